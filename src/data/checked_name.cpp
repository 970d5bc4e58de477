/*
 * Builds a CheckedName by normalising the name once, refusing names the safety test rejects, and
 * recording whether the normalised form is an archive index name.
 */
#include "data/checked_name.h"

#include <utility>

#include "data/mpq_names.h"

namespace qvt::host::mpq {

std::optional<CheckedName> CheckedName::Check(std::string_view name) {
  std::string normalized = NormalizeName(name);
  if (!IsSafeNormalizedName(normalized)) return std::nullopt;
  const bool archiveIndex = IsArchiveIndexName(normalized);
  return CheckedName(std::move(normalized), archiveIndex);
}

}  // namespace qvt::host::mpq

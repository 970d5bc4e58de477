#pragma once
// A client file name that passed the store's safety rules, held in the normalised form every
// look-up uses. Check is the only way to make one, so a look-up given a CheckedName neither
// checks nor normalises the name again: a request's name is checked once on its way in.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qvt::host::mpq {

class CheckedName {
 public:
  // The name normalised (NormalizeName), or nothing when it fails IsSafeGameName.
  static std::optional<CheckedName> Check(std::string_view name);

  const std::string& Normalized() const { return normalized_; }
  // An archive table-index name (IsArchiveIndexName): only loose folders may hold it.
  bool IsArchiveIndex() const { return archiveIndex_; }

 private:
  CheckedName(std::string normalized, bool archiveIndex)
      : normalized_(std::move(normalized)), archiveIndex_(archiveIndex) {}

  std::string normalized_;
  bool archiveIndex_;
};

}  // namespace qvt::host::mpq

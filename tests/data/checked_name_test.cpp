#include "data/checked_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/mpq_names.h"

namespace qvt::host::mpq {
namespace {

// A checked name is the name normalised once, refused exactly where the store's safety rule
// refuses it, and marked when the archive library would read it as a table index.
TEST(CheckedName, NormalisesOnceAndRefusesWhatTheStoreRefuses) {
  struct Case {
    std::string name;
    const char* normalized;  // null: refused
    bool archiveIndex;
  };
  const Case cases[] = {
      {"Item\\x.m2", "Item\\x.m2", false},
      {"/Item/x.m2", "Item\\x.m2", false},
      {"\\\\item/X.M2", "item\\X.M2", false},  // case is kept
      {"a/b\\c", "a\\b\\c", false},
      {" Item/ x.M2 ", " Item\\ x.M2 ", false},
      {"File00000001.blp", "File00000001.blp", true},
      {"/file12345678.m2", "file12345678.m2", true},  // at the root once normalised
      {"Item\\File00000001.blp", "Item\\File00000001.blp", false},
      {"", nullptr, false},
      {"//", nullptr, false},
      {"..\\secret.txt", nullptr, false},
      {"Item/../x.m2", nullptr, false},
      {"Item\\.. \\x", nullptr, false},
      {"C:x", nullptr, false},
      {"Item\\x.m2\\", nullptr, false},
      {std::string("Item\\x\0\\..\\y", 12), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CheckedName> checked = CheckedName::Check(c.name);
    // The text look-ups and the checked ones must never disagree on what is refused.
    EXPECT_EQ(checked.has_value(), IsSafeGameName(c.name));
    ASSERT_EQ(checked.has_value(), c.normalized != nullptr);
    if (!checked) continue;
    EXPECT_EQ(checked->Normalized(), c.normalized);
    EXPECT_EQ(checked->Normalized(), NormalizeName(c.name));
    EXPECT_EQ(checked->IsArchiveIndex(), c.archiveIndex);
  }
}

}  // namespace
}  // namespace qvt::host::mpq

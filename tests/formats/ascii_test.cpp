#include "formats/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace qvt::modern::assets::common {
namespace {

// The client's names fold through tolower in the default ("C") locale; the helper must agree
// on every byte, those from 0x80 up included.
TEST(Ascii, LowerMatchesTheDefaultLocaleOnEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<char>(byte);
    EXPECT_EQ(static_cast<unsigned char>(AsciiLower(c)), std::tolower(byte)) << byte;
  }
}

TEST(Ascii, ComparisonsIgnoreOnlyAsciiCase) {
  struct Case {
    std::string_view text, other;
    bool equal, endsWith;
  } const cases[] = {
      {"World\\Tree.M2", "world\\tree.m2", true, true},
      {"Tree.M2", ".m2", false, true},
      {"Tree.M2", ".m3", false, false},
      {".m2", "tree.m2", false, false},  // a suffix longer than the text
      {"", "", true, true},
      {"x", "", false, true},
      {"\xC4.blp", "\xE4.blp", false, false},  // Latin-1 letters do not fold
      {"@[`{", "@[`{", true, true},
      {"@", "`", false, false},  // 0x40 and 0x60 differ by 0x20 but are no letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiIEquals(c.text, c.other), c.equal) << c.text << " " << c.other;
    EXPECT_EQ(AsciiEndsWithI(c.text, c.other), c.endsWith) << c.text << " " << c.other;
  }
}

TEST(Ascii, LoweredFormsKeepLengthAndOtherBytes) {
  std::string text("Item/ObjectComponents\\HEAD\xC9.BLP");
  EXPECT_EQ(AsciiLowered(text), "item/objectcomponents\\head\xC9.blp");
  EXPECT_EQ(LoweredGamePath(text), "item\\objectcomponents\\head\xC9.blp");
  AsciiLowerInPlace(text);
  EXPECT_EQ(text, "item/objectcomponents\\head\xC9.blp");
}

}  // namespace
}  // namespace qvt::modern::assets::common

/*
 * Tests the name rules used for patch archives and game files: the order of patch archive names,
 * how a name is normalised, which names are refused as unsafe, which names match the archive
 * library's table-index form, and how a listfile is split into lines. A sort helper applies
 * PatchNameBefore through std::sort, so that order must be a strict total order. Item-line
 * extraction is checked against a reference that splits the text and then filters it, using fixed
 * texts and 2000 random ones.
 */
#include "data/mpq_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qvt::host::mpq {
namespace {

// The names are taken by value, sorted and returned, so callers can pass temporaries and keep
// their own vectors unchanged.
std::vector<std::string> SortedPatchNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return PatchNameBefore(a, b);
  });
  return names;
}

// Descending by lower-cased bytes: "patch.mpq" comes first because '.' (0x2E) is above '-' (0x2D),
// and "patch-10.mpq" precedes "patch-1.mpq" because '0' (0x30) is above '.'.
TEST(PatchNameOrder, DescendingLowerCaseBytesWhateverTheInputOrder) {
  const std::vector<std::string> expected = {
      "patch.mpq", "patch-x.mpq", "patch-enUS-4.mpq", "Patch-A.MPQ",
      "patch-9.mpq", "patch-2.mpq", "patch-10.mpq", "patch-1.mpq"};
  std::vector<std::string> input = {
      "patch-2.mpq", "Patch-A.MPQ", "patch-10.mpq", "patch-9.mpq",
      "patch.mpq", "patch-enUS-4.mpq", "patch-x.mpq", "patch-1.mpq"};
  // Eight rotations put each of the eight names first once, and the reversal below adds another
  // input order; the result must never change.
  for (int rotation = 0; rotation < 8; ++rotation) {
    EXPECT_EQ(SortedPatchNames(input), expected) << "rotation " << rotation;
    std::rotate(input.begin(), input.begin() + 1, input.end());
  }
  std::reverse(input.begin(), input.end());
  EXPECT_EQ(SortedPatchNames(input), expected);
}

TEST(PatchNameOrder, ProperPrefixComesAfterAndCaseTwinsAreOrderedByRawBytes) {
  // Under descending order a proper prefix sorts after the longer name.
  EXPECT_TRUE(PatchNameBefore("patch-1.mpqx", "patch-1.mpq"));
  EXPECT_FALSE(PatchNameBefore("patch-1.mpq", "patch-1.mpqx"));
  // Bytes above 0x7F compare as unsigned values.
  EXPECT_TRUE(PatchNameBefore("patch-\xC3.mpq", "patch-z.mpq"));
  // Names equal but for case: a strict, total order (raw bytes, descending).
  EXPECT_TRUE(PatchNameBefore("patch-7.mpq", "PATCH-7.mpq"));
  EXPECT_FALSE(PatchNameBefore("PATCH-7.mpq", "patch-7.mpq"));
  EXPECT_FALSE(PatchNameBefore("patch-7.mpq", "patch-7.mpq"));
  // The lower-cased names tie, so raw bytes decide: 'p' (0x70) beats 'P' (0x50), and in the second
  // character "Pa" beats "PA" because 'a' (0x61) beats 'A' (0x41).
  EXPECT_EQ(SortedPatchNames({"PATCH-7.mpq", "Patch-7.MPQ", "patch-7.mpq"}),
            (std::vector<std::string>{"patch-7.mpq", "Patch-7.MPQ", "PATCH-7.mpq"}));
}

TEST(NormalizeName, TurnsSlashesAndDropsLeadingSeparatorsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Item/x.m2", "Item\\x.m2"},   {"\\Item\\x.m2", "Item\\x.m2"},
      {"Item/x.m2", "Item\\x.m2"},    {"a/b\\c", "a\\b\\c"},
      {"//", ""},                     {"", ""},
      {"\\/\\a//b", "a\\\\b"},         {" Item/ x.M2 ", " Item\\ x.M2 "},
      {"a/../b", "a\\..\\b"},
  };
  // Only leading separators are dropped; inner doubled separators, blanks, case and ".." survive,
  // so "\\/\\a//b" becomes "a\\\\b".
  for (const auto& [name, expected] : cases) EXPECT_EQ(NormalizeName(name), expected) << name;
}

TEST(IsSafeGameName, RejectsTraversalDrivesAndEmptyNames) {
  const std::pair<std::string, bool> cases[] = {
      {"Item\\x.m2", true},
      {"/Item/x.m2", true},
      {"a\\\\b", true},  // an empty component is harmless
      {"x..m2", true},
      {"...x", true},
      {".hidden", true},
      {"", false},
      {"//", false},
      {"..\\secret.txt", false},
      {"Item\\..\\..\\secret.txt", false},
      {"Item/../x.m2", false},
      {"./Item/x.m2", false},
      {"Item\\.", false},
      {"Item\\..", false},
      {"Item\\...\\x", false},   // Windows drops trailing dots: "..." would act like ".."
      {"Item\\.. \\x", false},   // ... and trailing blanks
      {"C:\\Windows\\x", false},
      {"C:x", false},
      {"Item\\x.m2:stream", false},
      {"Item\\x.m2\\", false},  // a folder spelling of a file name
      {"item/X.M2//", false},
      {std::string("Item\\x\0\\..\\..\\y", 14), false},  // a NUL would cut the name short
  };
  // The NUL case is built with an explicit length of 14 so the NUL and the text after it stay in
  // the string.
  for (const auto& [name, safe] : cases) EXPECT_EQ(IsSafeGameName(name), safe) << name;
}

TEST(IsArchiveIndexName, MatchesTheLibrarysTableIndexForm) {
  const std::pair<const char*, bool> cases[] = {
      {"File00000000.xxx", true}, {"file00000001.abc", true}, {"FILE12345678.", true},
      {"File00000001", false},    {"File0000001.x", false},   {"File00000001x", false},
      {"File0000000a.x", false},  {"dir\\File00000000.xxx", false}, {"Files0000000.x", false},
  };
  // The accepted form is "File" in any case, exactly eight decimal digits, a dot and any
  // extension, possibly empty, with no folder in front.
  for (const auto& [name, expected] : cases) EXPECT_EQ(IsArchiveIndexName(name), expected) << name;
}

TEST(SplitListfile, SplitsAtEveryLineEndSkipsEmptyLinesAndNormalises) {
  // CR, LF and CRLF each end a line, and empty lines vanish before normalisation is applied to
  // each line.
  EXPECT_EQ(SplitListfile("Item\\a.m2\r\n\r\nitem/b.m2\rc\n\n/d\\e"),
            (std::vector<std::string>{"Item\\a.m2", "item\\b.m2", "c", "d\\e"}));
  EXPECT_EQ(SplitListfile(""), std::vector<std::string>{});
  EXPECT_EQ(SplitListfile("\r\n\n\r"), std::vector<std::string>{});
  EXPECT_EQ(SplitListfile("x\n"), std::vector<std::string>{"x"});
  // A line of separators only normalises to an empty name, which the index ignores.
  EXPECT_EQ(SplitListfile("//\n"), std::vector<std::string>{""});
}

}  // namespace
// The item lines taken in place are exactly the "Item\\" lines of SplitListfile, in order:
// fixed cases, then random texts over the bytes that matter.
std::vector<std::string> ItemLinesBySplitting(std::string_view text) {
  std::vector<std::string> lines;
  // A line shorter than five bytes compares whole against "item\\", so a bare "item" never
  // matches.
  for (std::string& line : SplitListfile(text)) {
    if (LowerAscii(line).compare(0, 5, "item\\") == 0) lines.push_back(std::move(line));
  }
  return lines;
}

TEST(ItemListfileLines, AreTheItemLinesOfSplitListfile) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Item\\a.m2\r\nWorld\\b.adt\n//ITEM/c.blp\rItems\\d\nitem\\\nitem",
       {"Item\\a.m2", "ITEM\\c.blp", "item\\"}},
      {"", {}},
      {"\\\\iTeM\\x", {"iTeM\\x"}},
      {"ite\nm\\x\n", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ItemListfileLines(text), expected) << text;
    // Each fixed text must match both its written answer and the split-then-filter reference.
    EXPECT_EQ(ItemListfileLines(text), ItemLinesBySplitting(text)) << text;
  }
  // The fixed seed keeps the texts repeatable. The alphabet mixes both cases of the "item"
  // letters, both separators, CR and LF, so prefixes and line ends fall at random places in texts
  // of 0 to 39 bytes.
  std::mt19937 random(5);
  const std::string alphabet = "iItTeEmM\\/\r\nx.";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, '\0');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    // ASSERT stops at the first mismatch, so one failing text is reported.
    ASSERT_EQ(ItemListfileLines(text), ItemLinesBySplitting(text)) << text;
  }
}

}  // namespace qvt::host::mpq

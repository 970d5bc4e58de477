#include "world/wmo_names.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace qvt::modern::assets::wmo {
namespace {

// The look-up as the legacy client's name blocks are read: names from offset 0, each up to
// its zero byte or the end; the first equal one wins; else the text is appended.
uint32_t ScanFindOrAppend(std::vector<uint8_t>& block, const std::string& text) {
  size_t start = 0;
  while (start < block.size()) {
    size_t end = start;
    while (end < block.size() && block[end] != 0) ++end;
    if (std::string(block.begin() + static_cast<ptrdiff_t>(start), block.begin() + static_cast<ptrdiff_t>(end)) ==
        text) {
      return static_cast<uint32_t>(start);
    }
    start = end + 1;
  }
  const auto at = static_cast<uint32_t>(block.size());
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0);
  return at;
}

TEST(NameBlock, AnswersAsAScanFromOffsetZero) {
  std::mt19937 random(7);
  const std::vector<std::string> texts = {"a", "b", "ab", "", std::string("a\0b", 3), "tail", "taila", "x.blp"};
  for (int round = 0; round < 300; ++round) {
    // A start block of names from the same alphabet, terminated or not.
    std::vector<uint8_t> reference;
    for (int n = static_cast<int>(random() % 4); n > 0; --n) {
      const std::string& t = texts[random() % texts.size()];
      reference.insert(reference.end(), t.begin(), t.end());
      if (random() % 3 != 0) reference.push_back(0);
    }
    NameBlock block(reference);
    for (int op = 0; op < 12; ++op) {
      if (random() % 6 == 0) {
        block.AppendZero();
        reference.push_back(0);
        continue;
      }
      const std::string& text = texts[random() % texts.size()];
      ASSERT_EQ(block.FindOrAppend(text), ScanFindOrAppend(reference, text)) << "round " << round << " op " << op;
      ASSERT_EQ(block.Bytes(), reference);
    }
  }
}

TEST(NameBlock, ManyNamesKeepTheirFirstOffsets) {
  std::vector<uint8_t> reference = {'d', 'u', 'p', 0, 'd', 'u', 'p', 0};
  NameBlock block(reference);
  for (int round = 0; round < 2; ++round) {  // the second round finds every name
    for (int i = 0; i < 1000; ++i) {
      const std::string text = "world\\texture\\t" + std::to_string(i * 7919 % 1009) + ".blp";
      ASSERT_EQ(block.FindOrAppend(text), ScanFindOrAppend(reference, text)) << text;
    }
  }
  EXPECT_EQ(block.FindOrAppend("dup"), 0u);
  EXPECT_EQ(block.Bytes(), reference);
}

TEST(NameBlock, RepeatedNamesInTheFileKeepTheFirstOffsetThroughEveryGrow) {
  // Every name twice, the copy a few names later: as the index grows, some pair's probe run
  // wraps past the end of the table, and the first copy must stay the one found.
  std::vector<uint8_t> bytes;
  std::map<std::string, uint32_t> first;
  const auto put = [&](int i) {
    const std::string text = "x\\t" + std::to_string(i) + ".blp";
    first.emplace(text, static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  for (int i = 0; i < 20000; ++i) {
    put(i);
    if (i >= 3) put(i - 3);
  }
  NameBlock block(bytes);
  for (const auto& [text, offset] : first) ASSERT_EQ(block.FindOrAppend(text), offset) << text;
  EXPECT_EQ(block.Bytes(), bytes);
}

}  // namespace
}  // namespace qvt::modern::assets::wmo

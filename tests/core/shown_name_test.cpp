/*
 * Checks that ShownLength gives the smaller of a name's length and the caller's limit, and that
 * the default limit cuts a 3000-character name to 1024.
 */
#include "core/shown_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace qvt::core::log {
namespace {

TEST(ShownLength, IsTheNameCappedAtTheLogsMessageOrTheCallersLimit) {
  const std::string longName(3000, 'x');
  const struct {
    std::string_view name;
    size_t limit;
    int shown;
  } cases[] = {
      {"", kShownNameChars, 0},
      {"World\\Maps\\Test\\Test_32_48.adt", kShownNameChars, 30},
      {longName, kShownNameChars, 1024},
      {longName, 260, 260},
      {longName, SIZE_MAX, 3000},
  };
  // The streamed name size and limit say which case failed.
  for (const auto& c : cases) EXPECT_EQ(ShownLength(c.name, c.limit), c.shown) << c.name.size() << " " << c.limit;
  EXPECT_EQ(ShownLength(longName), 1024);
}

}  // namespace
}  // namespace qvt::core::log

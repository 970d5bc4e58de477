// A reader over the front of a larger buffer stops at the end of its view, never at the end
// of the buffer: bytes past the view are not the reader's to see.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/byte_reader.h"

namespace qvt::modern::assets::common {
namespace {

TEST(ByteReaderViewEnd, AStringWithoutAZeroEndsWithTheView) {
  const std::vector<uint8_t> buffer = {'a', 'b', 'c', 'X', 'Y', 'Z', 0};
  const ByteReader r(ByteView(buffer.data(), 3));
  const struct {
    uint64_t offset, maxLength;
    std::string_view expected;
  } cases[] = {{0, 100, "abc"}, {1, 100, "bc"}, {2, 100, "c"}, {1, 2, "bc"}};
  for (const auto& c : cases) EXPECT_EQ(r.StringAt(c.offset, c.maxLength), c.expected) << c.offset;
}

}  // namespace
}  // namespace qvt::modern::assets::common

// The MOHD flag byte of a translated root: cleared of 0x08 only when one of the chunks that
// only newer roots hold is present.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/wmo_builder.h"
#include "world/wmo_root.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::wmo::Chunk;

TEST(WmoRootFlags, OnlyANewerChunkClearsFlag08) {
  std::vector<Chunk> base = fixtures::wmo::LegacyRootChunks({{.shader = 6}}, {"a.blp"});  // shader 6: translated
  for (Chunk& c : base) {
    if (c.letters == "MOHD") c.payload = fixtures::wmo::RootHeader(64, 0xFF);
  }
  const struct {
    const char* added;  // nullptr: none
    uint8_t flags;
  } cases[] = {{nullptr, 0xFF}, {"MODI", 0xF7}, {"MOSI", 0xF7}, {"MOUV", 0xF7}, {"GFID", 0xF7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added ? c.added : "none");
    std::vector<Chunk> chunks = base;
    if (c.added) chunks.push_back({c.added, fixtures::wmo::U32s({1})});
    ByteVec out;
    ASSERT_TRUE(TranslateWmoRoot(fixtures::wmo::Root(chunks), ResolveCtx{}, out));
    EXPECT_EQ(test::wmo::ChunkData(out, "MOHD"), fixtures::wmo::RootHeader(64, c.flags));
  }
}

}  // namespace
}  // namespace qvt::modern::assets::wmo

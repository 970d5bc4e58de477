// Edges of the WDT and WDL fixes that the table tests leave open: where the size and magic
// checks fall.

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "world/wdl_fix.h"
#include "world/wdt_fix.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

TEST(FixWdtEdges, AFileOfMverAndMphdAloneHasItsFlagsCleared) {
  // 12 bytes of MVER, 8 of MPHD header, 40 of MPHD: flags at 20, MAIN would start at 60.
  Bytes wdt = fixtures::BuildWdt(0x8F, {});
  wdt.resize(60);
  Bytes out;
  ASSERT_TRUE(FixWdt(wdt, false, out));
  Bytes expected = wdt;
  expected[20] = 0x0F;
  EXPECT_EQ(out, expected);
}

TEST(FixWdlEdges, OnlyAFileThatOpensWithMverIsReshaped) {
  // A foreign chunk and an offset table: reshaped behind an MVER, left alone without one.
  const auto build = [](bool version) {
    ChunkFileBuilder b;
    if (version) b.Add("MVER", Payload().U32(18));
    b.Add("MLDX", Payload().U32(1));
    b.Add("MAOF", Bytes(4096 * 4, 0));
    return b.Build();
  };
  const struct {
    const char* name;
    bool version;
    bool reshaped;
  } cases[] = {{"MVER first", true, true}, {"no MVER", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = {4};
    EXPECT_EQ(FixWdl(build(c.version), out), c.reshaped);
    if (!c.reshaped) {
      EXPECT_EQ(out, Bytes{4});
    }
  }
}

}  // namespace
}  // namespace qvt::modern::adt

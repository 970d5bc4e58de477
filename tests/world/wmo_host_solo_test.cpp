// The "modern-wmo" transform through the registry's dispatch, with a resolver of the test's
// own. A test executable of its own: it registers hooks in the process-wide registry.

#include "world/wmo_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry.h"
#include "fixtures/wmo_builder.h"
#include "fixtures/wmo_validator.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::wmo::Chunk;
using fixtures::wmo::Group;
using fixtures::wmo::LegacyGroupChunks;
using fixtures::wmo::LegacyRootChunks;
using fixtures::wmo::Material;
using fixtures::wmo::Root;

// Ids 1000 and 1001 resolve; 1002 writes a path but reports failure, so its path must not be
// treated as resolved.
bool FakeResolver(uint32_t fileDataId, std::string& path) {
  switch (fileDataId) {
    case 1000: path = "World\\X.BLP"; return true;
    case 1001: path = "world\\model.m2"; return true;
    case 1002: path = "world\\refused.blp"; return false;  // written, but not resolved
    default: return false;
  }
}

// SetUpTestSuite registers the hooks and resolver once for the suite in the process-wide registry;
// log_ collects the lines the transform logs.
class WmoHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterWmoHooks();
    host::RegisterResolver("fake", &FakeResolver);
  }
  test::wmo::LogCapture log_;
};

const std::vector<std::array<float, 3>> kVertices = {{0, 0, 0}, {1, 2, 3}};

// Swapping the first and third legacy chunks puts MOVT before MOPY, so the group needs reordering
// and is claimed.
ByteVec GroupMovtFirst(uint32_t flags) {
  std::vector<Chunk> chunks = LegacyGroupChunks(kVertices);
  std::swap(chunks[0], chunks[2]);
  return Group({.flags = flags}, chunks);
}

TEST_F(WmoHost, Table) {
  const ByteVec legacyRoot = Root(LegacyRootChunks({{.shader = 1}}, {"a.blp"}));
  const ByteVec modernRoot = Root(LegacyRootChunks({{.shader = 6}}, {"a.blp"}));
  ByteVec twentyBytes = Group({}, {});
  twentyBytes.resize(20);  // MVER of 4 bytes and the MOGP chunk header
  twentyBytes[16] = 0;     // MOGP size 0
  // MOGP's size bytes are zeroed, so the group has no header to read: not claimed and no line
  // logged.
  twentyBytes[17] = twentyBytes[18] = twentyBytes[19] = 0;
  // The flags line needs only the group header's flags within the file, not the whole MOGP.
  ByteVec flagsOnly = GroupMovtFirst(0x2008);
  // 12 bytes of MVER, 8 of the MOGP chunk header and 12 header bytes reach the flags at file
  // offset 28..31; flagsCut ends one byte before the flags do.
  flagsOnly.resize(32);
  ByteVec flagsCut = flagsOnly;
  flagsCut.resize(31);
  ByteVec noVersion = legacyRoot;
  // Spoiling the first tag byte means no MVER chunk is found.
  noVersion[0] = 'X';
  // A valid MVER followed by MOMT, a tag that is neither MOHD nor MOGP.
  fixtures::ChunkFileBuilder otherSecond;
  otherSecond.Add("MVER", fixtures::wmo::U32s({17}));
  otherSecond.Add("MOMT", ByteVec(64, 0));

  const struct {
    const char* name;
    ByteVec input;
    bool claimed;
    std::vector<std::string> lines;
  } cases[] = {
      {"World\\Big.WMO", modernRoot, true,
       {"modern-wmo root: World\\Big.WMO", "wmo-mat: mats=1 collapsed=1 mat0 shader=6 tex1= tex2="}},
      {"world\\plain.wmo", legacyRoot, false,
       {"modern-wmo root: world\\plain.wmo", "wmo-mat: mats=1 collapsed=0 mat0 shader=1 tex1= tex2="}},
      {"world\\plain.wmo.bak", modernRoot, false, {}},
      {"world\\big_000.wmo", GroupMovtFirst(0x2008), true,
       {"modern-wmo grp: world\\big_000.wmo flags=0x00002008 ext=1 int=1"}},
      {"world\\big_001.wmo", Group({.flags = 0x10}, LegacyGroupChunks(kVertices)), false,
       {"modern-wmo grp: world\\big_001.wmo flags=0x00000010 ext=0 int=0"}},
      {"world\\tiny_000.wmo", twentyBytes, false, {}},
      {"world\\cut_000.wmo", flagsOnly, false, {"modern-wmo grp: world\\cut_000.wmo flags=0x00002008 ext=1 int=1"}},
      {"world\\cut_001.wmo", flagsCut, false, {}},
      {"world\\noversion.wmo", noVersion, false, {}},
      {"world\\other.wmo", otherSecond.Build(), false, {}},
  };
  // Take is called first to discard any lines from earlier cases, so each case sees only its own.
  for (const auto& c : cases) {
    ByteVec out;
    log_.Take();
    EXPECT_EQ(host::Transform(c.name, c.input, out), c.claimed) << c.name;
    EXPECT_EQ(log_.Take(), c.lines) << c.name;
  }
}

TEST_F(WmoHost, ResolvedBlpPathsAreMarkedModern) {
  const ByteVec root = Root(LegacyRootChunks({{.shader = 1, .texture1 = 1000, .texture2 = 1001},
                                              {.shader = 1, .texture1 = 1002, .texture2 = 0}},
                                             {"a.blp"}));
  // Queried with lower case and forward slashes, yet after the transform it matches the resolved
  // World\X.BLP, so the lookup here ignores case and separator.
  EXPECT_FALSE(host::IsModernTexture("world/x.blp"));
  ByteVec out;
  ASSERT_TRUE(host::Transform("world\\marked.wmo", root, out));
  EXPECT_EQ(fixtures::wmo::CheckRoot(out, fixtures::wmo::Check::kWellFormed), "");
  EXPECT_TRUE(host::IsModernTexture("world/x.blp"));
  // A resolved .m2 path is not marked, and neither is the path id 1002 wrote while failing.
  EXPECT_FALSE(host::IsModernTexture("world\\model.m2"));
  EXPECT_FALSE(host::IsModernTexture("world\\refused.blp"));
}

}  // namespace
}  // namespace qvt::modern::assets::wmo

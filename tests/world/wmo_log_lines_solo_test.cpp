// The "modern-wmo" transform's log lines word for word, through the registry's dispatch: the
// root and group lines, the material pass and the doodad names. A process of its own: it
// registers hooks and a resolver in the process-wide registry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registry.h"
#include "fixtures/wmo_builder.h"
#include "world/wmo_host.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using namespace fixtures::wmo;

bool DemoResolver(uint32_t fileDataId, std::string& path) {
  if (fileDataId == 500) path = "World\\Demo\\Tree.m2";
  if (fileDataId == 501) path = "World\\Demo\\Wall.BLP";
  return fileDataId == 500 || fileDataId == 501;
}

TEST(WmoLogLines, Table) {
  RegisterWmoHooks();
  host::RegisterResolver("demo", &DemoResolver);
  // Material 0: shader 6 (collapsed to 0), a texture that resolves and one that does not.
  // Doodads: MODI {500, 900}, three definitions; MODN = "" + "World\Demo\Tree.m2" = 20 bytes.
  const ByteVec root = Root({{"MOHD", RootHeader()},
                             {"MOTX", Names({"a.blp"})},
                             {"MOMT", Materials({{.shader = 6, .texture1 = 501, .texture2 = 77}})},
                             {"MODI", U32s({500, 900})},
                             {"MODD", DoodadDefs({0, 1, 5})}});
  const ByteVec legacyRoot = Root(LegacyRootChunks({{.shader = 1}}, {"a.blp"}));
  const std::vector<std::array<float, 3>> vertices = {{0, 0, 0}, {1, 2, 3}};
  ByteVec headerOnly = Group({}, {});
  headerOnly.resize(20);  // MVER of 4 bytes and the MOGP chunk header: no flags to read
  const struct {
    std::string name;
    ByteVec input;
    std::vector<std::string> lines;
  } cases[] = {
      {"World\\Demo\\Keep.WMO", root,
       {"modern-wmo root: World\\Demo\\Keep.WMO",
        "wmo-mat: mats=1 collapsed=1 mat0 shader=6 tex1=World\\Demo\\Wall.BLP tex2=<fdid 77>",
        "wmo-doodad: MODI 2 (resolved 1) -> MODN names, 3 defs (blob 20 B)"}},
      {"World\\Demo\\Hut.wmo", legacyRoot,
       {"modern-wmo root: World\\Demo\\Hut.wmo", "wmo-mat: mats=1 collapsed=0 mat0 shader=1 tex1= tex2="}},
      {"World\\Demo\\Keep_000.wmo", Group({.flags = 0x9B08}, LegacyGroupChunks(vertices)),
       {"modern-wmo grp: World\\Demo\\Keep_000.wmo flags=0x00009B08 ext=1 int=0"}},
      {"World\\Demo\\Keep_001.wmo", Group({.flags = 0xC0002000}, LegacyGroupChunks(vertices)),
       {"modern-wmo grp: World\\Demo\\Keep_001.wmo flags=0xC0002000 ext=0 int=1"}},
      {"World\\Demo\\Keep_002.wmo", headerOnly, {}},
      {"World\\Demo\\Keep.wmo.bak", root, {}},
  };
  test::wmo::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Take();
    ByteVec out;
    host::Transform(c.name, c.input, out);
    EXPECT_EQ(log.Take(), c.lines);
  }
}

}  // namespace
}  // namespace qvt::modern::assets::wmo

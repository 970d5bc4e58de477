// WMO root translation. A test executable of its own: the cases read the lines they log.

#include "world/wmo_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/wmo_builder.h"
#include "fixtures/wmo_validator.h"
#include "world/wmo_test_support.h"

namespace qvt::modern::assets::wmo {
namespace {

using fixtures::ByteVec;
using fixtures::wmo::Chunk;
using fixtures::wmo::DoodadDefs;
using fixtures::wmo::LegacyRootChunks;
using fixtures::wmo::Material;
using fixtures::wmo::Materials;
using fixtures::wmo::Names;
using fixtures::wmo::RootHeader;
using fixtures::wmo::U32s;
using test::wmo::ChunkData;
using test::wmo::ChunksOf;
using test::wmo::U32At;

// "a.blp" at 0, "bb.blp" at 6; the names end at 13.
const std::vector<std::string> kTwoNames = {"a.blp", "bb.blp"};

// Returns a copy of the list in which a chunk with these letters carries `payload`; letters that
// match no chunk leave the copy as it was, and the caller's list is never changed.
std::vector<Chunk> With(std::vector<Chunk> chunks, const std::string& letters, ByteVec payload) {
  for (Chunk& c : chunks) {
    if (c.letters == letters) c.payload = std::move(payload);
  }
  return chunks;
}

// Returns a copy with every chunk of these letters removed; the cases use it to build roots that
// lack MOTX or MOMT.
std::vector<Chunk> Without(std::vector<Chunk> chunks, const std::string& letters) {
  std::erase_if(chunks, [&](const Chunk& c) { return c.letters == letters; });
  return chunks;
}

// Appends `more` after the existing chunks, so an added chunk that repeats a tag comes after the
// legacy one, which is what the "two MOGN" and "two MOMT" cases rely on to tell the first from the
// last.
std::vector<Chunk> Plus(std::vector<Chunk> chunks, std::vector<Chunk> more) {
  chunks.insert(chunks.end(), more.begin(), more.end());
  return chunks;
}

// Byte concatenation; Cat({0}, Names(...)) builds a MODN block whose first byte is a lone zero.
ByteVec Cat(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads a little-endian 32-bit field of a material, taking each material as 64 bytes: material 3
// at offset 12 is byte 204; the cases compare offset 4 with shaders and offsets 12 and 24 with the
// two texture fields.
uint32_t Field(const ByteVec& momt, size_t material, size_t offset) { return U32At(momt, material * 64 + offset); }

// One row of the table: `chunks` are wrapped with MVER by fixtures::wmo::Root, `translated` is the
// expected return, `lines` the exact log messages, and `check` runs only on a translated output.
struct RootCase {
  const char* name;
  std::vector<Chunk> chunks;  // after MVER
  bool translated;
  std::vector<std::string> lines;
  std::function<void(const ByteVec& out)> check;
};

class WmoRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids 0, 1000, 1001, 2000 and 2001 resolve; 3000 resolves to an empty path, which translation
    // treats as unresolved; any other id, such as 5555, does not resolve.
    resolver_.paths = {{0, "zero.blp"},        {1000, "world\\wall.blp"}, {1001, "world\\floor.blp"},
                       {2000, "doodad\\chair.m2"}, {2001, "doodad\\lamp.m2"}, {3000, ""}};
  }
  // The static resolver gets `resolver_` as its user pointer, so every lookup reads this fixture's
  // table and bumps its call count.
  ResolveCtx Ctx() { return ResolveCtx{&test::wmo::TableResolver::Resolve, &resolver_}; }

  void Run(const RootCase& c) {
    SCOPED_TRACE(c.name);
    const ByteVec input = fixtures::wmo::Root(c.chunks);
    // A one-byte output that translation must leave as it is when it reports nothing to translate.
    const ByteVec sentinel = {0xEE};
    ByteVec out = sentinel;
    // Drops lines logged by earlier cases, so the comparison below sees only this call's lines.
    log_.Take();
    EXPECT_EQ(TranslateWmoRoot(input, Ctx(), out), c.translated);
    EXPECT_EQ(log_.Take(), c.lines);
    // An untranslated root skips the well-formedness check and the case's own check.
    if (!c.translated) {
      EXPECT_EQ(out, sentinel);
      return;
    }
    // CheckRoot yields an empty string for a well-formed root and a description otherwise, so a
    // failure prints the problem.
    EXPECT_EQ(fixtures::wmo::CheckRoot(out, fixtures::wmo::Check::kWellFormed), "");
    if (c.check) c.check(out);
  }

  test::wmo::TableResolver resolver_;
  test::wmo::LogCapture log_;
};

TEST_F(WmoRoot, Table) {
  // Texture fields 0 and 6 are the offsets of "a.blp" and "bb.blp" in kTwoNames; the filler byte
  // lets the shader-6 case show that untouched bytes come through.
  const std::vector<Material> legacyMats = {{.shader = 1, .texture1 = 0, .texture2 = 6, .filler = 0x5A},
                                            {.shader = 5, .texture1 = 6, .texture2 = 0}};
  const auto legacy = LegacyRootChunks(legacyMats, kTwoNames);

  std::vector<Material> allShaders;
  // 27 materials, all pointing their second texture at 40, the start of "forty.blp" in longNames:
  // 6 bytes of "a.blp", 7 of "bb.blp" and 27 of the x run.
  for (uint32_t s = 0; s <= 25; ++s) allShaders.push_back({.shader = s, .texture1 = 6, .texture2 = 40});
  allShaders.push_back({.shader = 200, .texture1 = 6, .texture2 = 40});
  // 0..22 as the legacy client knows them, then 23, 24, 25 and 200.
  const std::vector<uint32_t> expectedShaders = {0, 1, 2, 3, 4, 5, 0, 5, 0, 0, 4, 5, 5, 4,
                                                 4, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A name starts at 40.
  const std::vector<std::string> longNames = {"a.blp", "bb.blp", std::string(26, 'x'), "forty.blp"};

  // Each row is run on its own by Run; the log lines show the material count, how many shaders
  // changed and material 0 as read.
  const RootCase cases[] = {
      {"a legacy root needs nothing", legacy, false,
       {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1= tex2="}, nullptr},
      {"shader 6 collapses to 0",
       With(legacy, "MOMT", Materials({{.shader = 6, .texture1 = 0, .texture2 = 6, .filler = 0x5A}})), true,
       {"wmo-mat: mats=1 collapsed=1 mat0 shader=6 tex1= tex2="},
       [&](const ByteVec& out) {
         // Everything else as read: only the shader field differs.
         const auto expected = fixtures::wmo::Root(With(
             legacy, "MOMT", Materials({{.shader = 0, .texture1 = 0, .texture2 = 6, .filler = 0x5A}})));
         EXPECT_EQ(out, expected);
       }},
      {"shaders 0 to 25 and 200", With(With(legacy, "MOTX", Names(longNames)), "MOMT", Materials(allShaders)),
       true, {"wmo-mat: mats=27 collapsed=21 mat0 shader=0 tex1= tex2="},
       [&](const ByteVec& out) {
         // The log's collapsed=21 is the number of expected shaders that differ from the input:
         // materials 6 to 22 give 17 and 23, 24, 25 and 200 give 4.
         const ByteVec momt = ChunkData(out, "MOMT");
         for (size_t i = 0; i < expectedShaders.size(); ++i) {
           EXPECT_EQ(Field(momt, i, 4), expectedShaders[i]) << "material " << i;
           // Material 23 alone is expected to read 40 in its first texture field; every other
           // material keeps 6.
           EXPECT_EQ(Field(momt, i, 12), i == 23 ? 40u : 6u) << "material " << i;
           EXPECT_EQ(Field(momt, i, 24), 40u) << "material " << i;
         }
       }},
      {"two materials with one FileDataID share one name",
       With(legacy, "MOMT", Materials({{.shader = 1, .texture1 = 1000, .texture2 = 0},
                                       {.shader = 1, .texture1 = 1000, .texture2 = 1000}})),
       true, {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1=world\\wall.blp tex2="},
       [&](const ByteVec& out) {
         // The resolved path is appended once, at 13, the end of "a.blp\0bb.blp\0"; both fields
         // with id 1000 point there, while material 0's id 0 keeps offset 0 because a MOTX is
         // present.
         EXPECT_EQ(ChunkData(out, "MOTX"), Names({"a.blp", "bb.blp", "world\\wall.blp"}));
         const ByteVec momt = ChunkData(out, "MOMT");
         EXPECT_EQ(Field(momt, 0, 12), 13u);
         EXPECT_EQ(Field(momt, 0, 24), 0u);
         EXPECT_EQ(Field(momt, 1, 12), 13u);
         EXPECT_EQ(Field(momt, 1, 24), 13u);
       }},
      {"unresolved ids in material 0 append the fallback once",
       With(legacy, "MOMT", Materials({{.shader = 1, .texture1 = 5555, .texture2 = 6666},
                                       {.shader = 1, .texture1 = 7777, .texture2 = 3000}})),
       true, {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1=<fdid 5555> tex2=<fdid 6666>"},
       [&](const ByteVec& out) {
         // Every unresolved field in both materials points at the one fallback name appended at
         // 13, and the log shows unresolved ids as <fdid N>.
         EXPECT_EQ(ChunkData(out, "MOTX"), Names({"a.blp", "bb.blp", kFallbackTexture}));
         const ByteVec momt = ChunkData(out, "MOMT");
         for (size_t f : {12, 24}) {
           EXPECT_EQ(Field(momt, 0, f), 13u);
           EXPECT_EQ(Field(momt, 1, f), 13u);  // 3000 resolves to an empty path: unresolved
         }
       }},
      {"an unresolved id in material 3 takes material 0's first texture",
       With(legacy, "MOMT", Materials({{.shader = 1, .texture1 = 6, .texture2 = 0},
                                       {.shader = 1, .texture1 = 0, .texture2 = 0},
                                       {.shader = 1, .texture1 = 0, .texture2 = 0},
                                       {.shader = 1, .texture1 = 7777, .texture2 = 0}})),
       true, {"wmo-mat: mats=4 collapsed=0 mat0 shader=1 tex1= tex2="},
       [&](const ByteVec& out) {
         // MOTX comes out unchanged: id 7777 in material 3 takes offset 6, material 0's first
         // texture, so nothing is appended.
         EXPECT_EQ(ChunkData(out, "MOTX"), Names(kTwoNames));
         EXPECT_EQ(Field(ChunkData(out, "MOMT"), 3, 12), 6u);
       }},
      {"no MOTX and no MOMT", Without(Without(legacy, "MOTX"), "MOMT"), true, {},
       [&](const ByteVec& out) {
         // With both chunks absent the output still carries a MOTX of one zero byte and an empty
         // MOMT, and no material line is logged.
         EXPECT_EQ(ChunkData(out, "MOTX"), ByteVec{0});
         EXPECT_EQ(ChunkData(out, "MOMT"), ByteVec{});
       }},
      {"no MOTX: FileDataID 0 is asked for as it is",
       With(Without(legacy, "MOTX"), "MOMT", Materials({{.shader = 1, .texture1 = 0, .texture2 = 0}})), true,
       {"wmo-mat: mats=1 collapsed=0 mat0 shader=1 tex1=zero.blp tex2="},
       [&](const ByteVec& out) { EXPECT_EQ(ChunkData(out, "MOTX"), Names({"zero.blp"})); }},
      {"MODD without MODI is copied", Plus(legacy, {{"MOSI", U32s({5})}}), true,
       {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1= tex2="},
       [&](const ByteVec& out) {
         // MOSI alone does not trigger doodad naming: MODN and MODD come out as the legacy fixture
         // had them and no doodad line is logged.
         EXPECT_EQ(ChunkData(out, "MODN"), Names({"chair.m2", "table.m2"}));
         EXPECT_EQ(ChunkData(out, "MODD"), DoodadDefs({0, 9}));
       }},
      {"MODI names the doodads; an index past MODI gets the empty name",
       Plus(With(legacy, "MODD", DoodadDefs({0x7F000000, 0x12000001, 0x34000002, 0xAB000003})),
            {{"MODI", U32s({2000, 0, 2000})}}),
       true,
       {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1= tex2=",
        "wmo-doodad: MODI 3 (resolved 2) -> MODN names, 4 defs (blob 17 B)"},
       [&](const ByteVec& out) {
         // Ids 2000, 0, 2000 resolve twice; MODN is a zero byte then "doodad\chair.m2" at 1 (17
         // bytes in all), and each def's low index picks 1 for a resolved id and 0 for id 0 or for
         // index 3 past MODI, keeping the high byte.
         EXPECT_EQ(ChunkData(out, "MODN"), Cat({0}, Names({"doodad\\chair.m2"})));
         EXPECT_EQ(ChunkData(out, "MODD"), DoodadDefs({0x7F000001, 0x12000000, 0x34000001, 0xAB000000}));
       }},
      {"a 60-byte MOHD in a root with GFID is copied", Plus(With(legacy, "MOHD", RootHeader(60)), {{"GFID", U32s({1})}}),
       true, {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1= tex2="},
       [&](const ByteVec& out) { EXPECT_EQ(ChunkData(out, "MOHD"), RootHeader(60)); }},
      {"a modern 62-byte MOHD loses flag 0x08", Plus(With(legacy, "MOHD", RootHeader(62, 0xFF)), {{"GFID", U32s({1})}}),
       true, {"wmo-mat: mats=2 collapsed=0 mat0 shader=1 tex1= tex2="},
       [&](const ByteVec& out) { EXPECT_EQ(ChunkData(out, "MOHD"), RootHeader(62, 0xF7)); }},
      {"two MOGN: the first is written",
       Plus(With(legacy, "MOMT", Materials({{.shader = 6}})), {{"MOGN", Names({"second"})}}), true,
       {"wmo-mat: mats=1 collapsed=1 mat0 shader=6 tex1= tex2="},
       [&](const ByteVec& out) { EXPECT_EQ(ChunkData(out, "MOGN"), Names({"hall"})); }},
      {"two MOMT: the last is translated",
       Plus(legacy, {{"MOMT", Materials({{.shader = 7, .texture1 = 1001, .texture2 = 6}})}}), true,
       {"wmo-mat: mats=1 collapsed=1 mat0 shader=7 tex1=world\\floor.blp tex2="},
       [&](const ByteVec& out) {
         // The first MOMT of the output holds the second input MOMT translated: shader 7 becomes
         // 5, id 1001 is appended at 13 and offset 6 is kept.
         EXPECT_EQ(ChunkData(out, "MOMT"), Materials({{.shader = 5, .texture1 = 13, .texture2 = 6}}));
       }},
  };
  // Every row runs under its own trace, so a failing expectation names its case.
  for (const RootCase& c : cases) Run(c);
}

TEST_F(WmoRoot, AFullModernRootBecomesLegacy) {
  std::vector<Chunk> modern = {
      {"MOHD", RootHeader(64, 0x09)},
      {"MOMT", Materials({{.shader = 20, .texture1 = 1000, .texture2 = 1001, .tail = 3},
                          {.shader = 2, .texture1 = 1001, .texture2 = 9999, .tail = 0}})},
      {"MOUV", ByteVec(16, 1)},
      {"MOGN", Names({"hall"})},
      {"MOGI", ByteVec(32, 2)},
      {"MOSB", ByteVec(4, 0)},
      {"MOPV", ByteVec(48, 3)},
      {"MOPT", ByteVec(20, 4)},
      {"MOPR", ByteVec(8, 5)},
      {"MOLT", ByteVec(48, 6)},
      {"MODS", ByteVec(32, 7)},
      {"MODI", U32s({2001, 2000})},
      {"MODD", DoodadDefs({1, 0, 1})},
      {"MFOG", ByteVec(48, 8)},
      {"MCVP", ByteVec(16, 9)},
      {"GFID", U32s({11, 12})},
      {"MOSI", U32s({77})},
  };
  ByteVec out;
  log_.Take();
  ASSERT_TRUE(TranslateWmoRoot(fixtures::wmo::Root(modern), Ctx(), out));
  // collapsed=1: only material 0's shader 20 changes; shader 2 stays.
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{
                             "wmo-mat: mats=2 collapsed=1 mat0 shader=20 tex1=world\\wall.blp tex2=world\\floor.blp",
                             "wmo-doodad: MODI 2 (resolved 2) -> MODN names, 3 defs (blob 32 B)"}));
  EXPECT_EQ(fixtures::wmo::CheckRoot(out, fixtures::wmo::Check::kWellFormed), "");
  std::vector<std::string> tags;
  for (const auto& c : ChunksOf(out)) tags.push_back(c.letters);
  // MOUV, MODI, GFID and MOSI are gone; MVER leads, and MOTX, MOVV, MOVB and MODN are written into
  // their places, 18 chunks in all.
  EXPECT_EQ(tags, (std::vector<std::string>{"MVER", "MOHD", "MOTX", "MOMT", "MOGN", "MOGI", "MOSB", "MOPV",
                                            "MOPT", "MOPR", "MOVV", "MOVB", "MOLT", "MODS", "MODN", "MODD",
                                            "MFOG", "MCVP"}));
  // Material 1's unresolved texture takes material 0's first: no fallback name.
  EXPECT_EQ(ChunkData(out, "MOTX"), Names({"world\\wall.blp", "world\\floor.blp"}));
  // "world\wall.blp" takes 15 bytes, so floor sits at 15; material 1's id 9999 takes material 0's
  // first texture, offset 0.
  EXPECT_EQ(ChunkData(out, "MOMT"), Materials({{.shader = 0, .texture1 = 0, .texture2 = 15},
                                               {.shader = 2, .texture1 = 15, .texture2 = 0}}));
  // Lamp (14 characters) sits at 1 and chair at 16, so MODI entries 0 and 1 map defs {1, 0, 1} to
  // {16, 1, 16}; 1 + 15 + 16 makes the logged 32-byte blob.
  EXPECT_EQ(ChunkData(out, "MODN"), Cat({0}, Names({"doodad\\lamp.m2", "doodad\\chair.m2"})));
  EXPECT_EQ(ChunkData(out, "MODD"), DoodadDefs({16, 1, 16}));
  // Flags 0x09 lose 0x08 because the root held chunks only newer roots carry.
  EXPECT_EQ(ChunkData(out, "MOHD"), RootHeader(64, 0x01));
  EXPECT_EQ(ChunkData(out, "MCVP"), ByteVec(16, 9));
  // MOVV is written but holds nothing.
  EXPECT_EQ(ChunkData(out, "MOVV"), ByteVec{});
}

TEST_F(WmoRoot, AppendedNamesJoinAnUnterminatedLastName) {
  // "a.blp\0tail" has no zero byte after "tail": the appended path runs on from it, as the
  // legacy client would read the block.
  ByteVec motx = Names({"a.blp"});
  // Six bytes of "a.blp\0" then four of "tail" with no terminator: the block ends at 10.
  for (char c : std::string("tail")) motx.push_back(static_cast<uint8_t>(c));
  const auto chunks = With(LegacyRootChunks({{.shader = 1, .texture1 = 1000, .texture2 = 1000}}, {}), "MOTX", motx);
  ByteVec out;
  ASSERT_TRUE(TranslateWmoRoot(fixtures::wmo::Root(chunks), Ctx(), out));
  // A scan from offset 0 sees "tailworld\wall.blp" at 6 and no name at 10, so the second
  // field appends the path again.
  const ByteVec path = Names({"world\\wall.blp"});
  // The first copy lands at 10 and, being 15 bytes with its zero, puts the second at 25.
  EXPECT_EQ(ChunkData(out, "MOTX"), Cat(Cat(motx, path), path));
  const ByteVec momt = ChunkData(out, "MOMT");
  EXPECT_EQ(Field(momt, 0, 12), 10u);
  EXPECT_EQ(Field(momt, 0, 24), 25u);
}

TEST_F(WmoRoot, WalksEndAtSizesThatCannotBeFollowed) {
  // A MOTX whose size field says 0xFFFFFFF8 ends the walk: nothing after it is seen.
  fixtures::ChunkFileBuilder b;
  b.Add("MVER", U32s({17}));
  b.Add("MOHD", RootHeader());
  b.Add("MOMT", Materials({{.shader = 9}}));
  const size_t bad = b.Add("MOTX", Names({"a.blp"}));
  // Sizes the MOTX header past any length the file could hold, so the walker cannot step over it.
  b.LieAboutSize(bad, 0xFFFFFFF8);
  ByteVec out;
  log_.Take();
  ASSERT_TRUE(TranslateWmoRoot(b.Build(), ResolveCtx{}, out));
  // With no resolver and the MOTX unreadable, texture id 0 is logged as <fdid 0> and shader 9
  // counts as changed.
  EXPECT_EQ(log_.Take(), std::vector<std::string>{"wmo-mat: mats=1 collapsed=1 mat0 shader=9 tex1=<fdid 0> tex2="});
  EXPECT_EQ(ChunkData(out, "MOTX"), Names({"createcrappygreentexture.blp"}));
}

}  // namespace
}  // namespace qvt::modern::assets::wmo

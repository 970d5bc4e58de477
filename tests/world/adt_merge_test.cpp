/*
 * Tests of MergeSplitAdt, which merges a modern root, texture and object file into one legacy
 * tile. Inputs are built chunk by chunk with ChunkFileBuilder, and Merge runs the merge with a
 * fixed tile name, then parses and validates the output. The cases check three things. Declined
 * inputs must leave the output buffer untouched. Root content must survive unchanged where it
 * should. Texture names, placements, liquid instances and per-chunk fields must come out rewritten
 * in the legacy form.
 */
#include "world/adt_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "formats/byte_reader.h"
#include "formats/chunk_reader.h"
#include "world/adt_alpha.h"

namespace qvt::modern::adt {
namespace {

using assets::common::ByteReader;
using assets::common::ByteView;
using Bytes = std::vector<uint8_t>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

// Every merge here uses this context, so FileDataIDs are named by FixtureResolve; the null is its
// user pointer.
const ResolveCtx kResolver{fixtures::FixtureResolve, nullptr};

// The outcome of one merge; parsed and problems are filled only when ok is true.
struct Merged {
  bool ok = false;
  Bytes out;
  fixtures::ParsedAdt parsed;
  std::vector<std::string> problems;
};

// The Merged is built once on the heap and handed back by pointer, so out is never copied after
// parsed has been taken from it.
std::unique_ptr<Merged> Merge(const Bytes& root, const Bytes& tex, const Bytes& obj) {
  auto m = std::make_unique<Merged>();
  m->ok = MergeSplitAdt(root, tex, obj, m->out, "World\\Maps\\T\\T_1_2.adt", kResolver);
  // On a declined merge parsed and problems stay empty, so callers assert ok before reading them.
  if (m->ok) {
    fixtures::ParseLegacyAdt(m->out, m->parsed);
    m->problems = fixtures::ValidateLegacyAdt(m->out);
  }
  return m;
}

// Copies a view into owned bytes so EXPECT_EQ can compare and print it.
Bytes Of(ByteView view) { return Bytes(view.begin(), view.end()); }

// The first sub-chunk with the tag in a modern MCNK's data, from byte `from`.
Bytes SubChunk(ByteView mcnk, size_t from, const char* letters) {
  assets::common::Chunk c;
  // A from beyond the data and an absent tag both give empty bytes, so a missing sub-chunk and an
  // empty one look the same to callers.
  if (mcnk.size() < from || !assets::common::FirstChunk(mcnk.subspan(from), fixtures::TagValue(letters, fixtures::TagOrder::kReversed), c)) {
    return {};
  }
  return Of(c.payload);
}

// The data of every MCNK of a modern file.
std::vector<ByteView> MapChunks(const Bytes& file) {
  std::vector<ByteView> chunks;
  // Chunks come in file order, so entry k of the result is the k-th MCNK.
  assets::common::ChunkWalker walker(file);
  for (assets::common::Chunk c; walker.Next(c);) {
    if (c.tag == fixtures::TagValue("MCNK", fixtures::TagOrder::kReversed)) chunks.push_back(c.payload);
  }
  return chunks;
}

// A file of top-level chunks, `count` MCNKs made by `mcnk`, then more chunks.
using Top = std::vector<std::pair<std::string, Bytes>>;
// Layout is: the chunks of before, then count MCNKs from mcnk(0) to mcnk(count - 1), then the
// chunks of after.
Bytes File(const Top& before, size_t count, const std::function<Bytes(size_t)>& mcnk, const Top& after = {}) {
  ChunkFileBuilder b;
  for (const auto& [tag, data] : before) b.Add(tag, data);
  for (size_t m = 0; m < count; ++m) b.Add("MCNK", mcnk(m));
  for (const auto& [tag, data] : after) b.Add(tag, data);
  return b.Build();
}

Bytes Sub(std::initializer_list<std::pair<const char*, Bytes>> subs) {
  ChunkFileBuilder b;
  for (const auto& [tag, data] : subs) b.Add(tag, data);
  return b.Build();
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A header of 128 zero bytes, then MCVT of 580 bytes and MCNR of 448; the chunk index is ignored.
Bytes PlainRootChunk(size_t) { return Concat(Bytes(128, 0), Sub({{"MCVT", Bytes(580, 1)}, {"MCNR", Bytes(448, 2)}})); }
Bytes PlainRoot() { return File({{"MVER", Payload().U32(18).Bytes()}}, 256, PlainRootChunk); }
// For texture and object files whose map chunks carry nothing under test.
Bytes EmptyChunks(const Top& before, const Top& after = {}) {
  return File(before, 256, [](size_t) { return Bytes{}; }, after);
}

TEST(MergeSplitAdt, AFullTileValidatesAndKeepsItsContent) {
  // The second tile gives 435-byte normals, to check the padding below.
  for (const bool shortNormals : {false, true}) {
    SCOPED_TRACE(shortNormals ? "MCNR of 435" : "MCNR of 448");
    fixtures::SplitTileOptions options;
    options.seed = shortNormals ? 7 : 3;
    options.shortNormals = shortNormals;
    options.minLayers = 1;
    options.maxLayers = 8;
    const fixtures::SplitTile tile = fixtures::MakeSplitTile(options);
    const auto m = Merge(tile.root, tile.tex, tile.obj);
    ASSERT_TRUE(m->ok);
    EXPECT_EQ(m->problems, std::vector<std::string>{});
    ASSERT_EQ(m->parsed.chunks.size(), 256u);

    // Sub-chunks of a root MCNK start after its 128-byte header, hence the from of 128 below.
    const std::vector<ByteView> roots = MapChunks(tile.root);
    size_t extraLayers = 0;
    for (size_t c = 0; c < 256; ++c) {
      SCOPED_TRACE(c);
      const auto& out = m->parsed.chunks[c];
      for (const char* tag : {"MCVT", "MCCV", "MCSE"}) {
        const Bytes want = SubChunk(roots[c], 128, tag);
        // A sub-chunk absent from both root and output passes; otherwise the output must hold
        // exactly one, equal to the root's.
        if (want.empty() && out.sub.count(tag) == 0) continue;
        ASSERT_EQ(out.sub.count(tag), 1u) << tag;
        EXPECT_EQ(Of(out.sub.at(tag)), want) << tag;
      }
      Bytes normals = SubChunk(roots[c], 128, "MCNR");
      // The output MCNR is always 448 bytes: a 435-byte root MCNR gains 13 zero bytes.
      normals.resize(448, 0);
      EXPECT_EQ(Of(out.sub.at("MCNR")), normals);
      // Root header fields that are kept.
      const ByteView header = out.header;
      // Header bytes 0x3E to 0x57 and 0x68 to 0x73 pass from root to output unchanged.
      EXPECT_EQ(Bytes(header.begin() + 0x3E, header.begin() + 0x58), Bytes(roots[c].begin() + 0x3E, roots[c].begin() + 0x58));
      EXPECT_EQ(Bytes(header.begin() + 0x68, header.begin() + 0x74), Bytes(roots[c].begin() + 0x68, roots[c].begin() + 0x74));

      const auto& layers = tile.layers[c];
      const Bytes mcly = Of(out.sub.at("MCLY"));
      // At most four MCLY entries of 16 bytes each: a chunk of six layers gives 64 bytes, and its
      // other two go to ATL2.
      ASSERT_EQ(mcly.size(), 16 * std::min<size_t>(layers.size(), 4));
      ByteReader r(mcly);
      for (size_t i = 0; i < mcly.size() / 16; ++i) {
        EXPECT_EQ(r.U32At(16 * i), layers[i].texture);
        // Flags are reduced to the bits in 0x5FF.
        EXPECT_EQ(r.U32At(16 * i + 4), layers[i].flags & 0x5FF);
        // A layer without cells has no alpha map to compare.
        if (layers[i].cells.empty()) continue;
        const uint32_t offset = r.U32At(16 * i + 8);
        const ByteView mcal = out.sub.at("MCAL");
        // The MCLY offset points into the merged MCAL, where each map is 4096 bytes, one per cell.
        EXPECT_EQ(Bytes(mcal.begin() + offset, mcal.begin() + offset + 4096), layers[i].cells) << "layer " << i;
      }
      extraLayers += layers.size() > 4 ? layers.size() - 4 : 0;
    }
    // Extra layers in ATL2: the packed reference maps, in chunk order.
    ASSERT_EQ(m->parsed.top.count("ATL2"), 1u);
    ByteReader atl2(m->parsed.top.at("ATL2"));
    // ATL2 layout: a chunk count, then per chunk a u16 index, a u8 layer count and a u8 shadow
    // flag followed by 512 shadow bytes when it is 1. Then per layer come a name length, the name,
    // flags, effect and 2048 packed alpha bytes.
    const uint32_t chunks = atl2.U32();
    size_t seen = 0;
    for (uint32_t k = 0; k < chunks; ++k) {
      const uint16_t index = atl2.U16();
      const uint8_t count = atl2.U8();
      if (atl2.U8() == 1) atl2.Skip(512);
      for (uint8_t l = 0; l < count; ++l) {
        // Extra layer l of a chunk is layer 4 + l of the tile.
        const auto& layer = tile.layers[index][4 + l];
        const uint8_t nameLength = atl2.U8();
        const ByteView name = atl2.Take(nameLength);
        EXPECT_EQ(std::string(name.begin(), name.end()), "tileset\\fixture\\tex_" + std::to_string(layer.texture) + ".blp");
        EXPECT_EQ(atl2.U32(), layer.flags & 0x5FF);
        EXPECT_EQ(atl2.U32(), layer.effectId);
        Bytes packed(2048);
        // PackAlpha4 stores the 4096 cells two to a byte, hence 2048 bytes.
        PackAlpha4(layer.cells.data(), packed.data());
        EXPECT_EQ(Of(atl2.Take(2048)), packed) << "chunk " << index << " layer " << 4 + l;
        ++seen;
      }
    }
    // Every layer beyond the fourth shows up in ATL2, each once.
    EXPECT_EQ(seen, extraLayers);
  }
}

TEST(MergeSplitAdt, DeclinesWithoutSiblingsOrWithout256MapChunks) {
  // Prefilled so the checks can show that a declined merge leaves out as it was.
  Bytes out = {1, 2, 3};
  // A root alone, with neither texture nor object file, is declined.
  EXPECT_FALSE(MergeSplitAdt(PlainRoot(), {}, {}, out, "t", kResolver));
  const Bytes tex = EmptyChunks({{"MVER", Payload().U32(18).Bytes()}});
  const Bytes short255 = File({}, 255, PlainRootChunk);
  // A root of 255 map chunks is declined even with a texture file.
  EXPECT_FALSE(MergeSplitAdt(short255, tex, {}, out, "t", kResolver));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  // More than 256 map chunks is still merged, and validates.
  const auto m = Merge(File({}, 300, PlainRootChunk), tex, {});
  ASSERT_TRUE(m->ok);
  EXPECT_EQ(m->problems, std::vector<std::string>{});
}

// The MTEX names and the ATHB rows a texture file gives.
struct TextureCase {
  const char* name;
  Top before;
  Top after;
  std::string mtex;          // the merged MTEX data, NULs as '|'
  // The row count at the start of ATHB, or 0 when the output has no ATHB.
  uint32_t athbRows;
};

TEST(MergeSplitAdt, TextureSources) {
  // FixtureResolve names 100000; ids 0 and 950000 come out as the green fallback name. MHID has
  // two ids against MDID's three, and the expected ATHB has two rows.
  const Bytes mdid = Payload().U32(100000).U32(0).U32(950000).Bytes();
  const Bytes mhid = Payload().U32(110000).U32(110001).Bytes();  // shorter than MDID
  const Bytes mtex = Payload().Text("A\\One.blp").Text("B/Two.BLP").Bytes();
  const TextureCase cases[] = {
      {"MTEX copied", {{"MTEX", mtex}}, {}, "A\\One.blp|B/Two.BLP|", 0},
      {"an empty MTEX falls through to MDID", {{"MTEX", {}}, {"MDID", mdid}}, {},
       "Tileset\\Fixture\\Tex_0.blp|createcrappygreentexture.blp|createcrappygreentexture.blp|", 0},
      {"MDID with MHID: height names", {{"MDID", mdid}, {"MHID", mhid}}, {},
       "Tileset\\Fixture\\Tex_0.blp|createcrappygreentexture.blp|createcrappygreentexture.blp|", 2},
      {"MTEX ignores MHID", {{"MTEX", mtex}, {"MHID", mhid}}, {}, "A\\One.blp|B/Two.BLP|", 0},
      {"neither", {{"MAMP", Bytes(4, 0)}}, {}, "", 0},
  };
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = Merge(PlainRoot(), EmptyChunks(c.before, c.after), {});
    ASSERT_TRUE(m->ok);
    EXPECT_EQ(m->problems, std::vector<std::string>{});
    std::string names(m->parsed.top.at("MTEX").begin(), m->parsed.top.at("MTEX").end());
    std::replace(names.begin(), names.end(), '\0', '|');
    EXPECT_EQ(names, c.mtex);
    // MTXF holds 4 bytes per MTEX name, and each name ends in one '|': two names give 8 bytes.
    EXPECT_EQ(m->parsed.top.at("MTXF").size(), 4 * static_cast<size_t>(std::count(names.begin(), names.end(), '|')));
    const uint32_t rows = m->parsed.top.count("ATHB") ? ByteReader(m->parsed.top.at("ATHB")).U32At(0) : 0;
    EXPECT_EQ(rows, c.athbRows);
  }
}

TEST(MergeSplitAdt, OnlyAnObjectFileGivesEmptyTexturesAndNoLayers) {
  // An object file with an empty MDDF and 256 empty map chunks.
  const Bytes obj = EmptyChunks({{"MDDF", {}}});
  const auto m = Merge(PlainRoot(), {}, obj);
  ASSERT_TRUE(m->ok);
  EXPECT_EQ(m->problems, std::vector<std::string>{});
  EXPECT_TRUE(m->parsed.top.at("MTEX").empty());
  EXPECT_TRUE(m->parsed.top.at("MTXF").empty());
  for (const auto& chunk : m->parsed.chunks) {
    EXPECT_EQ(chunk.sub.count("MCLY"), 0u);
    EXPECT_TRUE(chunk.sub.at("MCAL").empty());
    // Header offset 0x28 holds the MCAL size plus 8, so an empty MCAL gives 8.
    EXPECT_EQ(ByteReader(chunk.header).U32At(0x28), 8u);
  }
}

// A doodad record is 36 bytes with flags at 34; a world object record is 64 bytes with flags at
// 56.
Bytes Doodad(uint32_t id, uint16_t flags) { return Payload().U32(id).Zeros(30).U16(flags).Bytes(); }
Bytes WorldObject(uint32_t id, uint16_t flags) { return Payload().U32(id).Zeros(52).U16(flags).Zeros(6).Bytes(); }

TEST(MergeSplitAdt, Placements) {
  struct Case {
    const char* name;
    Top obj;
    std::string mmdx, mwmo;  // NULs as '|'
    Bytes mmid, mddf, modf;
  };
  const Bytes twoDoodads = Concat(Doodad(200007, 0xFFFF), Doodad(200007, 0x0102));
  // Flags 0xFFFF and 0x0102 become 0x0007 and 0x0002, and the world object's 0xFFFF becomes
  // 0xFFF3. Both 200007 doodads share name 0, while unresolved 999999 gets missing.m2 as name 1.
  // MMID offsets 0 and 20 follow from the 19 characters plus NUL of the first name.
  const Case cases[] = {
      {"one FileDataID twice: one name",
       {{"MDDF", Concat(twoDoodads, Doodad(999999, 0))}, {"MODF", WorldObject(300001, 0xFFFF)}},
       "World\\Doodad\\D_7.m2|missing.m2|",
       "World\\Wmo\\W_1.wmo|",
       Payload().U32(0).U32(20).Bytes(),
       Concat(Concat(Doodad(0, 0x0007), Doodad(0, 0x0002)), Doodad(1, 0)),
       WorldObject(0, 0xFFF3)},
      {"legacy names: copied, flags masked",
       {{"MMDX", Payload().Text("a.m2").Bytes()}, {"MMID", Payload().U32(0).Bytes()}, {"MDDF", twoDoodads},
        {"MODF", Concat(WorldObject(300001, 0xFFFF), Bytes(5, 0xEE))}},
       "a.m2|",
       "",
       Payload().U32(0).Bytes(),
       Concat(Doodad(200007, 0x0007), Doodad(200007, 0x0002)),
       Concat(WorldObject(300001, 0xFFF3), Bytes(5, 0xEE))},
      {"tail bytes after the last whole entry are kept",
       {{"MDDF", Concat(Doodad(200003, 0xFFFF), Bytes(7, 0xAA))}},
       "World\\Doodad\\D_3.m2|",
       "",
       Payload().U32(0).Bytes(),
       Concat(Doodad(0, 0x0007), Bytes(7, 0xAA)),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only an object file, so no texture data reaches the output.
    const auto m = Merge(PlainRoot(), {}, EmptyChunks(c.obj));
    ASSERT_TRUE(m->ok);
    const auto text = [&](const char* tag) {
      std::string s(m->parsed.top.at(tag).begin(), m->parsed.top.at(tag).end());
      std::replace(s.begin(), s.end(), '\0', '|');
      return s;
    };
    EXPECT_EQ(text("MMDX"), c.mmdx);
    EXPECT_EQ(text("MWMO"), c.mwmo);
    EXPECT_EQ(Of(m->parsed.top.at("MMID")), c.mmid);
    EXPECT_EQ(Of(m->parsed.top.at("MDDF")), c.mddf);
    EXPECT_EQ(Of(m->parsed.top.at("MODF")), c.modf);
  }
}

TEST(MergeSplitAdt, LiquidInstances) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    uint16_t type, format;
    float height;  // one of the four heights of a 1 x 1 instance
    uint16_t wantType, wantFormat;
    bool keepsVertices;
  };
  // Expected outcomes per row. Type 101 becomes 2 and format 3 becomes 2. Format 3 with heights in
  // range becomes 0 and keeps its vertex offset. A height of 4096 or a NaN clears the vertex
  // offset. Format 1 keeps the offset, and its type 586 becomes 4.
  const Case cases[] = {
      {"water with heights", 101, 3, 1.0f, 2, 2, false},
      {"heights within range", 1, 3, -4095.9f, 1, 0, true},
      {"a height of 4096", 1, 3, 4096.0f, 1, 2, false},
      {"a NaN height", 14, 2, nan, 14, 2, false},
      {"format 1: only the type", 586, 1, nan, 4, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Header of chunk 0 -> one instance at 3072; vertex data at 3096.
    Payload mh2o;
    // A header of 256 entries of 12 bytes ends at 3072; chunk 0 points to one instance there with
    // no attributes.
    mh2o.U32(3072).U32(1).U32(0).Zeros(255 * 12);
    // The 24-byte instance: type, format, min and max height, x and y offsets, width 1, height 1,
    // no mask, and vertex data at 3072 + 24 = 3096.
    mh2o.U16(c.type).U16(c.format).F32(0).F32(1).U8(0).U8(0).U8(1).U8(1).U32(0).U32(3096);
    // A 1 x 1 instance has 2 x 2 vertices, hence four heights.
    mh2o.F32(0.0f).F32(c.height).F32(2.0f).F32(3.0f);
    const Bytes root = File({{"MVER", Payload().U32(18).Bytes()}, {"MH2O", mh2o.Bytes()}}, 256, PlainRootChunk);
    const auto m = Merge(root, EmptyChunks({}), {});
    ASSERT_TRUE(m->ok);
    const ByteView out = m->parsed.top.at("MH2O");
    // The merge rewrites MH2O fields in place, so the size is unchanged.
    ASSERT_EQ(out.size(), mh2o.Bytes().size());
    ByteReader r(out);
    EXPECT_EQ(r.U16At(3072), c.wantType);
    EXPECT_EQ(r.U16At(3074), c.wantFormat);
    // Offset 3092 is the instance's vertex offset, 20 bytes past its start.
    EXPECT_EQ(r.U32At(3092), c.keepsVertices ? 3096u : 0u);
  }
}

// One 16-byte MCLY entry: texture, flags, alpha offset, effect.
Bytes Layer(uint32_t texture, uint32_t flags, uint32_t offset, uint32_t effect = 0) {
  return Payload().U32(texture).U32(flags).U32(offset).U32(effect).Bytes();
}

TEST(MergeSplitAdt, MapChunkDetails) {
  const Bytes cellsA(4096, 0x21);
  const Bytes mcal = Concat(Concat(cellsA, Bytes(4096, 0x42)), Bytes(4096, 0x63));
  struct Case {
    const char* name;
    std::function<Bytes(size_t)> root;
    std::function<Bytes(size_t)> tex;
    Top texAfter;
    std::function<void(const Merged&)> check;
  };
  // Every map chunk gets the same MCLY, with the 3 x 4096-byte MCAL unless withMcal is false.
  const auto texChunk = [&](Bytes mcly, bool withMcal = true) {
    return [=](size_t) { return withMcal ? Sub({{"MCLY", mcly}, {"MCAL", mcal}}) : Sub({{"MCLY", mcly}}); };
  };
  // A 128-byte zero header edited by the callback, then the given sub-chunks.
  const auto rootWith = [](std::function<void(Bytes&)> header, Bytes subs) {
    return [=](size_t) {
      Bytes h(128, 0);
      header(h);
      return Concat(h, subs);
    };
  };
  const auto atl2 = [](const Merged& m) {
    ByteReader r(m.parsed.top.at("ATL2"));
    // Byte 6 is the first chunk's layer count: 4 bytes of count plus a 2-byte index.
    return std::make_pair(r.U32At(0), r.U8At(6));  // chunks, layers of the first
  };
  Bytes fiveLayers, tenLayers, backwards;
  for (uint32_t i = 0; i < 5; ++i) fiveLayers = Concat(fiveLayers, Layer(0, 0, 0));
  for (uint32_t i = 0; i < 10; ++i) tenLayers = Concat(tenLayers, Layer(0, 0, 0));
  // Offsets 4096, 0 and 12388. The first layer's next offset, 0, is smaller, so it runs to the
  // MCAL end, 8192 bytes. The third starts past the 12288-byte MCAL.
  backwards = Concat(Concat(Layer(0, 0x100, 4096), Layer(0, 0x100, 0)), Layer(0, 0x100, 3 * 4096 + 100));
  const Case cases[] = {
      {"an MCLY of 80 bytes: four entries and one extra layer", PlainRootChunk, texChunk(fiveLayers), {{"MTEX", Payload().Text("t").Bytes()}},
       [&](const Merged& m) {
         // Four entries of 16 bytes.
         EXPECT_EQ(m.parsed.chunks[0].sub.at("MCLY").size(), 64u);
         // Every one of the 256 chunks carries its fifth layer into ATL2.
         EXPECT_EQ(atl2(m), std::make_pair(256u, uint8_t{1}));
       }},
      {"ten entries: four extra layers, the ninth and tenth ignored", PlainRootChunk, texChunk(tenLayers),
       {{"MTEX", Payload().Text("t").Bytes()}},
       [&](const Merged& m) { EXPECT_EQ(atl2(m), std::make_pair(256u, uint8_t{4})); }},
      {"a smaller next offset runs to the end; an offset beyond MCAL gives zeros", PlainRootChunk, texChunk(backwards), {},
       [&](const Merged& m) {
         const ByteView out = m.parsed.chunks[9].sub.at("MCAL");
         ASSERT_EQ(out.size(), 3 * 4096u);
         // The first layer's 8192 bytes are read as an 8-bit map, so only its first 4096 bytes,
         // all 0x42, are kept.
         EXPECT_EQ(Bytes(out.begin(), out.begin() + 4096), Bytes(4096, 0x42));  // 8192 bytes read as 8-bit
         EXPECT_EQ(Bytes(out.begin() + 4096, out.begin() + 8192), cellsA);
         EXPECT_EQ(Bytes(out.begin() + 8192, out.end()), Bytes(4096, 0));
       }},
      {"alpha flagged without MCAL: a map of zeros", PlainRootChunk, texChunk(Layer(0, 0x300, 0), false), {},
       [&](const Merged& m) {
         EXPECT_EQ(Of(m.parsed.chunks[0].sub.at("MCAL")), Bytes(4096, 0));
         // Flags 0x300 masked by 0x5FF leave 0x100.
         EXPECT_EQ(ByteReader(m.parsed.chunks[0].sub.at("MCLY")).U32At(4), 0x100u);
       }},
      {"high-resolution holes fold into the low-resolution map",
       rootWith([](Bytes& h) {
         // Byte 2 sets flag 0x10000, the mark of a high-resolution hole map.
         h[2] = 0x01;  // flags 0x10000
         h[0x14] = 0x01;
         // Bytes 0x14 and 0x15 form the high-resolution map 0x0201, bits 0 and 9.
         h[0x15] = 0x02;  // bits 0 and 9
         // The root's own low-resolution map, which the fold replaces.
         h[0x3C] = 0xFF;
       }, Sub({{"MCVT", {}}, {"MCNR", {}}})),
       [](size_t) { return Bytes{}; }, {},
       [](const Merged& m) {
         ByteReader h(m.parsed.chunks[5].header);
         // Folding 2 x 2, bit 0 (row 0, column 0) and bit 9 (row 1, column 1) both land in
         // low-resolution bit 0, giving 1.
         EXPECT_EQ(h.U16At(0x3C), 1u);
         // The high-resolution map is written at 0x78.
         EXPECT_EQ(h.U64At(0x78), 0x201u);
         // Only the low 16 bits of the root flags are kept, plus 0x8000, so 0x10000 is gone.
         EXPECT_EQ(h.U32At(0), 0x8000u);
       }},
      {"no high-resolution flag: the root's hole map stays",
       rootWith([](Bytes& h) { h[0x3C] = 0x34; h[0x14] = 0xFF; }, Sub({{"MCNR", Bytes(435, 7)}, {"MCSE", Bytes(60, 1)}})),
       [](size_t) { return Bytes{}; }, {{"MTXF", Bytes(10, 0xF1)}},
       [](const Merged& m) {
         const auto& c = m.parsed.chunks[3];
         ByteReader h(c.header);
         EXPECT_EQ(h.U16At(0x3C), 0x34u);
         // Without flag 0x10000 the 0xFF at 0x14 is not taken as a high-resolution map.
         EXPECT_EQ(h.U64At(0x78), 0u);
         // Offset 0x5C counts MCSE emitters of 28 bytes: 60 bytes give 2.
         EXPECT_EQ(h.U32At(0x5C), 2u);
         EXPECT_EQ(Of(c.sub.at("MCNR")), Concat(Bytes(435, 7), Bytes(13, 0)));
         // The 10-byte legacy MTXF gives two whole 4-byte entries, each reduced to flags & 1, and
         // the last 2 bytes are dropped.
         EXPECT_EQ(Of(m.parsed.top.at("MTXF")), Payload().U32(1).U32(1).Bytes());
       }},
      {"a root chunk shorter than its header is padded", [](size_t m) { return m == 4 ? Bytes(20, 0x0F) : PlainRootChunk(m); },
       [](size_t) { return Bytes{}; }, {},
       [](const Merged& m) {
         ByteReader h(m.parsed.chunks[4].header);
         // Flags 0x0F0F0F0F keep their low 16 bits, 0x0F0F, with 0x8000 set.
         EXPECT_EQ(h.U32At(0), 0x8F0Fu);
         // The root holds 0x0F bytes here, yet the output field is 0.
         EXPECT_EQ(h.U32At(0x10), 0u);
         // Offset 0x40 lies past the 20 given bytes, so it comes from the zero padding.
         EXPECT_EQ(h.U8At(0x40), 0u);
         // The root chunk has no MCVT, so an empty one is written.
         EXPECT_TRUE(m.parsed.chunks[4].sub.at("MCVT").empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes root = File({}, 256, c.root);
    const Bytes tex = File({}, 256, c.tex, c.texAfter);
    const auto m = Merge(root, tex, {});
    ASSERT_TRUE(m->ok);
    // Only structural checks; the check callback covers the content.
    EXPECT_EQ(fixtures::ValidateLegacyAdt(m->out, fixtures::AdtChecks::kStructure), std::vector<std::string>{});
    c.check(*m);
  }
}

}  // namespace
}  // namespace qvt::modern::adt

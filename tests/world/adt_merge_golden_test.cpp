// The merged tile of a small hand-laid split tile, byte for byte. Every expected byte below
// is written out from the legacy ADT layout and the contents of the demo tile
// (fixtures::MakeDemoSplitTile), so a field read from the wrong place, two fields swapped or
// a chunk written out of order changes a byte the test names.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/terrain_fixtures.h"
#include "fixtures/terrain_validator.h"
#include "formats/byte_reader.h"
#include "world/adt_merge.h"

namespace qvt::modern::adt {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::ChunkFileBuilder;
using fixtures::Payload;

const ResolveCtx kResolver{fixtures::FixtureResolve, nullptr};

// "" when equal, else where the first difference lies.
std::string Difference(const Bytes& got, const Bytes& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + ", expected " + std::to_string(want[i]);
    }
  }
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  }
  return "";
}

Bytes Counting(size_t n, uint32_t first, uint32_t step = 1) {
  Bytes bytes(n);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(first + step * k);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A file assembled chunk by chunk; Add returns the offset of the chunk's tag.
class FileBytes {
 public:
  size_t Add(const char* letters, const Bytes& data) {
    const size_t at = bytes.size();
    const Bytes head = Payload().U32(fixtures::TagValue(letters, fixtures::TagOrder::kReversed))
                           .U32(static_cast<uint32_t>(data.size()))
                           .Bytes();
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return at;
  }
  void PutU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  Bytes bytes;
};

const std::string kTex0 = "tileset\\fixture\\tex_0.blp";
const std::string kTex2 = "tileset\\fixture\\tex_2.blp";
const std::string kGreen = "createcrappygreentexture.blp";

// A plain map chunk m: the root header of zeros (byte 0x40 = m), MCVT of 8 bytes, the
// default MCNR, an empty MCRF and an empty MCAL.
Bytes PlainMapChunk(uint32_t m) {
  Payload header;
  header.U32(0x8000).U32(m & 15).U32(m >> 4).U32(0).U32(0);
  header.U32(136).U32(152).U32(0).U32(608).U32(616).U32(8).U32(0).U32(0);
  header.U32(0).U32(0).U16(0).Zeros(2).U8(static_cast<uint8_t>(m)).Zeros(0x80 - 0x41);
  FileBytes subs;
  subs.Add("MCVT", Bytes(8, 0x5A));
  subs.Add("MCNR", Bytes(448, 0));
  subs.PutU32(subs.bytes.size() - 452, 435);  // the MCNR size field says 435
  subs.Add("MCRF", {});
  subs.Add("MCAL", {});
  return Concat({header.Bytes(), subs.bytes});
}

// Map chunk 37 (x 5, y 2), every sub-chunk present. Offsets from the MCNK tag:
// MCVT 136, MCCV 180, MCNR 208, MCLY 664, MCRF 736, MCSH 764, MCAL 1284, MCSE 13580.
Bytes FullMapChunk() {
  Payload header;
  header.U32(0x8201)  // root flags 0x04030201: low 16 bits kept, 0x8000 set
      .U32(5).U32(2)  // x, y
      .U32(4)         // MCLY entries written
      .U32(3)         // MCRD refs
      .U32(136).U32(208).U32(664).U32(736).U32(1284)
      .U32(3 * 4096 + 8)  // MCAL size + 8
      .U32(764).U32(512 + 8)
      .Raw(Counting(4, 0x35))  // 0x34 kept
      .U32(2)                  // MCRW refs
      .U16(0x7777)             // high-resolution mask folded 2 x 2
      .Raw(Counting(26, 0x3F))  // 0x3E to 0x57 kept
      .U32(13580).U32(2)        // MCSE, 59 / 28 emitters
      .U32(0).U32(0)
      .Raw(Counting(12, 0x69))  // 0x68 to 0x73 kept
      .U32(180)                 // MCCV
      .U32(0x18171615).U32(0x1C1B1A19);

  Payload layers;
  layers.U32(0).U32(0x440).U32(0).U32(0x11);
  layers.U32(1).U32(0x100).U32(0).U32(0x22);
  layers.U32(2).U32(0x140).U32(4096).U32(0x33);  // 0x5FF drops the compression bit
  layers.U32(1).U32(0x107).U32(8192).U32(0x44);

  Bytes runLength(4096, 0);
  runLength[0] = runLength[1] = runLength[2] = 0x40;
  runLength[3] = 0x11;
  runLength[4] = 0x22;
  Bytes fourBit(4096);
  for (size_t k = 0; k < 4096; ++k) fourBit[k] = k % 2 == 0 ? 0xCC : 0x33;

  FileBytes subs;
  subs.Add("MCVT", Counting(36, 0x30));
  subs.Add("MCCV", Counting(20, 0xC0));
  subs.Add("MCNR", Concat({Counting(440, 0), Bytes(8, 0)}));
  subs.PutU32(subs.bytes.size() - 452, 435);
  subs.Add("MCLY", layers.Bytes());
  subs.Add("MCRF", Payload().U32(4).U32(5).U32(6).U32(7).U32(8).Bytes());  // MCRD, then MCRW
  subs.Add("MCSH", Counting(512, 0, 3));
  subs.Add("MCAL", Concat({Counting(4096, 1, 5), runLength, fourBit}));
  subs.Add("MCSE", Counting(59, 0x90));
  return Concat({header.Bytes(), subs.bytes});
}

Bytes Doodad(uint32_t index, uint32_t filler, uint16_t flags) {
  return Payload().U32(index).Raw(Counting(30, filler)).U16(flags).Bytes();
}

Bytes ExpectedDemoTile() {
  FileBytes f;
  f.Add("MVER", Payload().U32(18).Bytes());
  f.Add("MHDR", Bytes(64, 0));
  const size_t mcin = f.Add("MCIN", Bytes(4096, 0));
  const size_t mtex = f.Add("MTEX", Payload()
                                        .Text("Tileset\\Fixture\\Tex_0.blp")
                                        .Text(kGreen)
                                        .Text("Tileset\\Fixture\\Tex_2.blp")
                                        .Bytes());
  const size_t mmdx = f.Add("MMDX", Payload().Text("World\\Doodad\\D_1.m2").Text("missing.m2").Bytes());
  const size_t mmid = f.Add("MMID", Payload().U32(0).U32(20).Bytes());
  const size_t mwmo = f.Add("MWMO", Payload().Text("World\\Wmo\\W_2.wmo").Bytes());
  const size_t mwid = f.Add("MWID", Payload().U32(0).Bytes());
  const size_t mddf = f.Add("MDDF", Concat({Doodad(0, 0x40, 0x0007), Doodad(1, 0x50, 0x0002)}));
  const size_t modf =
      f.Add("MODF", Payload().U32(0).Raw(Counting(52, 0x80)).U16(0xFFF3).Raw(Counting(6, 0xE0)).Bytes());
  for (uint32_t m = 0; m < 256; ++m) {
    const size_t at = f.Add("MCNK", m == 37 ? FullMapChunk() : PlainMapChunk(m));
    f.PutU32(92 + 16 * m, static_cast<uint32_t>(at));
    f.PutU32(96 + 16 * m, static_cast<uint32_t>(f.bytes.size() - at));
  }
  const size_t mfbo = f.Add("MFBO", Counting(36, 0xF0));
  const size_t mtxf = f.Add("MTXF", Payload().U32(1).U32(0).U32(1).Bytes());  // flags & 1 of each MTXP entry
  f.Add("ATSC", Payload()
                    .U32(2)
                    .U8(7).U8(25).Text(kTex0, false)  // 0xA73: scale in bits 4 to 7
                    .U8(3).U8(28).Text(kGreen, false)
                    .Bytes());
  f.Add("ATHB", Payload()
                    .U32(2)
                    .F32(0.5f).F32(2.25f).U8(25).Text(kTex0, false).U8(27).Text("tileset\\fixture\\tex_0_h.blp", false)
                    .F32(-1.5f).F32(0.75f).U8(25).Text(kTex2, false).U8(0)
                    .Bytes());
  f.Add("ATL2", Payload()
                    .U32(1)
                    .U16(37).U8(1).U8(1).Raw(Counting(512, 0, 3))
                    .U8(25).Text(kTex2, false).U32(0x109).U32(0x55).Raw(Bytes(2048, 0xE1))
                    .Bytes());

  f.PutU32(20, 1);  // MHDR flags: the tile has an MFBO
  const size_t listed[] = {mcin, mtex, mmdx, mmid, mwmo, mwid, mddf, modf, mfbo, 0, mtxf};  // no MH2O
  for (size_t i = 0; i < 11; ++i) f.PutU32(24 + 4 * i, listed[i] == 0 ? 0 : static_cast<uint32_t>(listed[i] - 20));
  return f.bytes;
}

TEST(MergeSplitAdtGolden, TheDemoTileByteForByte) {
  const fixtures::SplitTile tile = fixtures::MakeDemoSplitTile();
  Bytes out;
  ASSERT_TRUE(MergeSplitAdt(tile.root, tile.tex, tile.obj, out, "World\\Maps\\Demo\\Demo_5_2.adt", kResolver));
  EXPECT_EQ(Difference(out, ExpectedDemoTile()), "");
  EXPECT_EQ(fixtures::ValidateLegacyAdt(out), std::vector<std::string>{});
}

// A texture file whose map chunk 3 has five layers and a shadow map of the given size.
Bytes TextureFileWithShadow(size_t shadowBytes) {
  Payload layers;
  for (uint32_t i = 0; i < 5; ++i) layers.U32(0).U32(0x0C0 + i).U32(0).U32(0x70 + i);
  ChunkFileBuilder b;
  b.Add("MTEX", Payload().Text("X\\A.blp"));
  for (uint32_t m = 0; m < 256; ++m) {
    ChunkFileBuilder sub;
    if (m == 3) {
      sub.Add("MCLY", layers);
      sub.Add("MCSH", Counting(shadowBytes, 0x10, 7));
    }
    b.Add("MCNK", m == 3 ? sub.Build() : Bytes{});
  }
  return b.Build();
}

TEST(MergeSplitAdtGolden, AShadowMapReachesAtl2OnlyWhenItHolds512Bytes) {
  const struct {
    size_t shadowBytes;
    bool hasShadow;
  } cases[] = {{511, false}, {512, true}, {600, true}};
  const fixtures::SplitTile demo = fixtures::MakeDemoSplitTile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shadowBytes);
    Bytes out;
    ASSERT_TRUE(MergeSplitAdt(demo.root, TextureFileWithShadow(c.shadowBytes), {}, out, "t", kResolver));
    fixtures::ParsedAdt parsed;
    ASSERT_TRUE(fixtures::ParseLegacyAdt(out, parsed));
    Payload atl2;
    atl2.U32(1).U16(3).U8(1).U8(c.hasShadow ? 1 : 0);
    if (c.hasShadow) atl2.Raw(Counting(512, 0x10, 7));
    atl2.U8(7).Text("x\\a.blp", false).U32(0x0C4).U32(0x74).Raw(Bytes(2048, 0xFF));
    const auto got = parsed.top.at("ATL2");
    EXPECT_EQ(Difference(Bytes(got.begin(), got.end()), atl2.Bytes()), "");
    // The MCSH itself is copied whole, whatever its size.
    const auto& chunk = parsed.chunks[3];
    const auto mcsh = chunk.sub.at("MCSH");
    EXPECT_EQ(Bytes(mcsh.begin(), mcsh.end()), Counting(c.shadowBytes, 0x10, 7));
    assets::common::ByteReader header(chunk.header);
    EXPECT_EQ(header.U32At(0x30), c.shadowBytes + 8);
  }
}

TEST(MergeSplitAdtGolden, ALegacyMtxfAndShortListsGiveTheDefaultHeightBlend) {
  // Three textures with height textures, but an MTXF of one entry: texture 0 takes its scale
  // from the MTXF (0x25 -> 2) with height scale 0 and offset 1.0; textures 1 and 2 lie beyond
  // the list and take the same defaults.
  ChunkFileBuilder tex;
  tex.Add("MDID", Payload().U32(100000).U32(100001).U32(100002));
  tex.Add("MHID", Payload().U32(110000).U32(110001).U32(110002));
  tex.Add("MTXF", Payload().U32(0x25));
  const fixtures::SplitTile demo = fixtures::MakeDemoSplitTile();
  Bytes out;
  ASSERT_TRUE(MergeSplitAdt(demo.root, tex.Build(), {}, out, "t", kResolver));
  fixtures::ParsedAdt parsed;
  ASSERT_TRUE(fixtures::ParseLegacyAdt(out, parsed));
  const auto bytes = [&](const char* tag) { return Bytes(parsed.top.at(tag).begin(), parsed.top.at(tag).end()); };
  EXPECT_EQ(bytes("MTXF"), Payload().U32(1).Bytes());
  EXPECT_EQ(bytes("ATSC"), Payload().U32(1).U8(2).U8(25).Text(kTex0, false).Bytes());
  Payload athb;
  athb.U32(3);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "tileset\\fixture\\tex_" + std::to_string(i);
    athb.F32(0.0f).F32(1.0f).U8(25).Text(name + ".blp", false).U8(27).Text(name + "_h.blp", false);
  }
  EXPECT_EQ(bytes("ATHB"), athb.Bytes());
}

}  // namespace
}  // namespace qvt::modern::adt

/*
 * Tests for Scan, which reads a file's bytes and appends the names of files it depends on,
 * choosing the format by the file name's extension. The helpers build small byte images: chunked
 * ADT and WMO files, with reversed four-letter tags and little-endian u32 sizes, and legacy MD20
 * models with a texture table. Each test compares ScanOf's output with an exact list, so the order
 * of names and which names are dropped are both fixed here.
 */
#include "data/depscan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qvt::scripts::hostext::depscan {
namespace {

using namespace std::literals;
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// Writes little-endian and grows the vector first, so passing offset == size() appends. For
// example, 18 becomes bytes 12 00 00 00.
void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Append(Bytes& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// A chunk as ADT and WMO files store it: letters reversed, u32 size, payload.
void AddChunk(Bytes& file, const char* letters, std::string_view payload) {
  // "MVER" is stored as "REVM" on disk.
  for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(letters[i]));
  // Passing file.size() as the offset makes PutU32 append the size field.
  PutU32(file, file.size(), static_cast<uint32_t>(payload.size()));
  Append(file, payload);
}

// A chunk header whose size claims more than the file holds.
void AddOverrunningChunk(Bytes& file, const char* letters, uint32_t size, std::string_view payload) {
  for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(letters[i]));
  // The size may exceed the payload that follows, so a reader has to check it against the bytes
  // left.
  PutU32(file, file.size(), size);
  Append(file, payload);
}

// Each name is followed by a zero, so an empty name adds a lone zero, which gives two zeros in a
// row in the blob.
std::string Blob(std::initializer_list<std::string_view> names) {
  std::string blob;
  for (const auto name : names) {
    blob += name;
    blob += '\0';
  }
  return blob;
}

// The little-endian form of a u32 as text, for use inside chunk payloads.
std::string U32Text(uint32_t value) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(value >> (8 * i));
  return text;
}

// Starts from an empty vector; the last test checks separately that Scan appends to what is
// already there.
Names ScanOf(std::string_view name, const Bytes& bytes) {
  Names out;
  Scan(name, bytes, out);
  return out;
}

TEST(DepScan, AdtNameChunksUntilAChunkOverruns) {
  // 2 + 254 + 4 = 260 characters; at261 is one longer, and only at260 is expected back.
  const std::string at260 = "t\\" + std::string(254, 'x') + ".blp";
  const std::string at261 = "t\\" + std::string(255, 'x') + ".blp";
  ASSERT_EQ(at260.size(), 260u);
  Bytes file;
  AddChunk(file, "MVER", U32Text(18));
  // Of this list only Grass, sky.BLP and at260 are expected. The empty name, plainword, at261, the
  // control byte, the parent step, the drive letter and the dot component are all dropped.
  AddChunk(file, "MTEX", Blob({"Tileset\\Grass.blp", "", "plainword", "sky.BLP", at260, at261,
                               std::string("bad\x01name.blp"), "..\\..\\secret.blp", "C:\\x.blp",
                               "Tileset\\.\\odd.blp"}));
  // Only the MTEX, MMDX and MWMO chunks contribute names; this MCNK name is not expected.
  AddChunk(file, "MCNK", Blob({"Ignored\\chunk.blp"}));
  AddChunk(file, "MMDX", Blob({"World\\Tree.m2", "World\\Rock.MDX"}));
  // The sv literal keeps the embedded zero, and the name with no zero after it is still expected.
  AddChunk(file, "MWMO", "World\\Keep.wmo\0Last\\Unterminated.wmo"sv);  // last name lacks its zero
  // An empty chunk adds nothing and does not end the walk.
  AddChunk(file, "MTEX", "");
  // A size of 1000 reaches past the end of the file, so this chunk's name must not appear.
  AddOverrunningChunk(file, "MTEX", 1000, Blob({"After\\Overrun.blp"}));
  const Names expected = {"Tileset\\Grass.blp", "sky.BLP",           at260,
                          "World\\Tree.m2",     "World\\Rock.MDX",   "World\\Keep.wmo",
                          "Last\\Unterminated.wmo"};
  EXPECT_EQ(ScanOf("World\\Maps\\Test\\Test_32_48.ADT", file), expected);
}

TEST(DepScan, AdtSizeFieldCannotWrap) {
  Bytes file;
  AddChunk(file, "MTEX", Blob({"a\\first.blp"}));
  // 0xFFFFFFFF plus the header offset would wrap to a small in-range value if the arithmetic were
  // done in 32 bits.
  AddOverrunningChunk(file, "MTEX", 0xFFFFFFFFu, Blob({"b\\second.blp"}));
  EXPECT_EQ(ScanOf("x.adt", file), (Names{"a\\first.blp"}));
}

// Builds an MVER chunk, then a 16-byte MOHD whose bytes 4 to 7 hold the group count.
Bytes Mohd(uint32_t groups) {
  std::string payload(16, '\0');
  const std::string count = U32Text(groups);
  payload.replace(4, 4, count);
  Bytes file;
  AddChunk(file, "MVER", U32Text(17));
  AddChunk(file, "MOHD", payload);
  return file;
}

TEST(DepScan, WmoRootNamesAndGroups) {
  Bytes file = Mohd(3);
  AddChunk(file, "MOTX", Blob({"Dungeon\\Wall.blp", "", "Dungeon\\Floor.blp"}));
  AddChunk(file, "MODN", Blob({"Doodad\\Torch.m2"}));
  // Group names come from the root's name: stem, then _ and three digits, then a lower-case .wmo
  // even though the input ends in .WMO. Three groups give _000 to _002, listed after the MOTX and
  // MODN names.
  const Names expected = {"Dungeon\\Wall.blp", "Dungeon\\Floor.blp", "Doodad\\Torch.m2",
                          "World\\Keep_000.wmo", "World\\Keep_001.wmo", "World\\Keep_002.wmo"};
  EXPECT_EQ(ScanOf("World\\Keep.WMO", file), expected);
}

TEST(DepScan, WmoGroupCountsAndFallBacks) {
  struct Case {
    const char* what;
    Bytes file;
    size_t groups;
  };
  Bytes mogiOnly;
  // 95 bytes hold two whole 32-byte records plus 31 spare bytes, so the count is 2.
  AddChunk(mogiOnly, "MOGI", std::string(2 * 32 + 31, '\0'));
  Bytes zeroThenMogi = Mohd(0);
  AddChunk(zeroThenMogi, "MOGI", std::string(4 * 32, '\0'));
  Bytes mogiThenMohd = mogiOnly;
  // An 8-byte MOHD with count 5 that arrives after MOGI.
  AddChunk(mogiThenMohd, "MOHD", std::string("\0\0\0\0\x05\0\0\0", 8));
  Bytes shortMohd;
  // Only 7 bytes, too short to reach the count field, so the later MOGI's single record decides.
  AddChunk(shortMohd, "MOHD", std::string("\0\0\0\0\x05\0\0", 7));
  AddChunk(shortMohd, "MOGI", std::string(32, '\0'));
  Bytes mohdThenMogi = Mohd(3);
  AddChunk(mohdThenMogi, "MOGI", std::string(9 * 32, '\0'));
  const Case cases[] = {
      {"600 capped", Mohd(600), 512},
      {"MOGI only", mogiOnly, 2},
      {"MOHD of 0, then MOGI", zeroThenMogi, 4},
      {"later MOHD replaces", mogiThenMohd, 5},
      {"MOHD under 8 bytes ignored", shortMohd, 1},
      {"MOGI after MOHD ignored", mohdThenMogi, 3},
  };
  for (const Case& c : cases) {
    const Names names = ScanOf("W\\Big.wmo", c.file);
    ASSERT_EQ(names.size(), c.groups) << c.what;
    EXPECT_EQ(names.front(), "W\\Big_000.wmo") << c.what;
    char last[32];
    // %03zu pads the index, so 512 groups end at W\Big_511.wmo.
    std::snprintf(last, sizeof last, "W\\Big_%03zu.wmo", c.groups - 1);
    EXPECT_EQ(names.back(), last) << c.what;
  }
}

// A name ending in _000 counts as a group file and yields nothing, even though it has MOTX names.
TEST(DepScan, WmoGroupFileGivesNothing) {
  Bytes file = Mohd(3);
  AddChunk(file, "MOTX", Blob({"Dungeon\\Wall.blp"}));
  EXPECT_TRUE(ScanOf("World\\Keep_000.wmo", file).empty());
}

// A legacy M2: "MD20", texture count at 0x50, table offset at 0x54, records of type, flags,
// name length, name offset.
struct Texture {
  uint32_t type;
  std::string name;         // stored after the table, with a zero after it
  int32_t lengthDelta = 1;  // name length field = name size + delta
  // When set, the record points 100000 bytes past the end and no name is written.
  bool offsetPastEnd = false;
};

// The header is 0x130 zero bytes, with version 264 at 0x04, the count at 0x50 and the table offset
// 0x130 at 0x54. The 16-byte records follow, then each name in turn, ending in a zero.
Bytes Model(const std::vector<Texture>& textures) {
  constexpr size_t kTable = 0x130;
  Bytes file(kTable, 0);
  std::memcpy(file.data(), "MD20", 4);
  PutU32(file, 0x04, 264);
  PutU32(file, 0x50, static_cast<uint32_t>(textures.size()));
  PutU32(file, 0x54, static_cast<uint32_t>(kTable));
  file.resize(kTable + textures.size() * 16, 0);
  for (size_t i = 0; i < textures.size(); ++i) {
    const Texture& t = textures[i];
    const size_t record = kTable + i * 16;
    PutU32(file, record, t.type);
    // The sum is taken in int64 so that negative deltas work. Zero.blp is 22 characters, so a
    // delta of -22 gives a length of 0.
    PutU32(file, record + 8, static_cast<uint32_t>(static_cast<int64_t>(t.name.size()) + t.lengthDelta));
    // The current end of the file is where this record's name is about to be appended.
    PutU32(file, record + 12, static_cast<uint32_t>(file.size() + (t.offsetPastEnd ? 100000 : 0)));
    if (t.offsetPastEnd) continue;
    Append(file, t.name);
    file.push_back(0);
  }
  return file;
}

TEST(DepScan, ModelSkinAndTextureNames) {
  const Bytes file = Model({{0, "Creature\\Bear\\Fur.blp"},
                            {1, "Creature\\Bear\\Skin.blp"},       // not a file texture
                            {0, "Creature\\Bear\\Eyes.blp", -4},   // name length cuts it
                            {0, "NoSeparator.BLP"},
                            {0, "plainword"},
                            {0, "..\\Outside\\Evil.blp"},
                            {0, "Creature\\Bear\\Zero.blp", -22},  // name length 0
                            {0, "Creature\\Bear\\Gone.blp", 1, true}});
  // The skin name, stem plus 00.skin in the same folder, comes first. With delta -4, Eyes.blp's 22
  // characters become a length of 18, which is "Creature\Bear\Eyes". Type 1, plainword, the parent
  // step, the zero length and the past-end offset are all dropped.
  const Names expected = {"Creature\\Bear\\Bear00.skin", "Creature\\Bear\\Fur.blp",
                          "Creature\\Bear\\Eyes", "NoSeparator.BLP"};
  EXPECT_EQ(ScanOf("Creature\\Bear\\Bear.M2", file), expected);
}

TEST(DepScan, ModelTextureTableLimits) {
  struct Case {
    const char* what;
    std::string name;
    Bytes file;
    Names expected;
  };
  Bytes tooMany = Model({{0, "a\\b.blp"}});
  PutU32(tooMany, 0x50, 4097);
  Bytes nearWrap = Model({{0, "a\\b.blp"}});
  PutU32(nearWrap, 0x54, 0xFFFFFFF0u);  // 1 x 16 + offset is 2^32: must not wrap to 0
  Bytes tableShort = Model({{0, "a\\b.blp"}});
  // The table starts 15 bytes before the end, one byte short of a 16-byte record.
  PutU32(tableShort, 0x54, static_cast<uint32_t>(tableShort.size() - 15));
  Bytes notMd20 = Model({{0, "a\\b.blp"}});
  std::memcpy(notMd20.data(), "MD21", 4);
  // 87 bytes end one byte before the last byte of the table offset field at 0x54.
  Bytes shortHeader(87, 0);
  std::memcpy(shortHeader.data(), "MD20", 4);
  // A length of 100 reaches past the end, yet the name is still expected up to the end of the
  // file.
  Bytes nameAtFileEnd = Model({{0, "a\\end.blp", 100}});
  nameAtFileEnd.pop_back();  // the last name has no zero and a length beyond the file
  const Case cases[] = {
      {"count 0", "m.m2", Model({}), {"m00.skin"}},
      {"count 4097", "m.m2", tooMany, {"m00.skin"}},
      {"offset near 2^32", "m.m2", nearWrap, {"m00.skin"}},
      {"table one byte short", "m.m2", tableShort, {"m00.skin"}},
      {"not MD20", "m.m2", notMd20, {"m00.skin"}},
      {"87-byte file", "dir.x\\m.mdx", shortHeader, {"dir.x\\m00.skin"}},
      {"8-byte file", "m.m2", Bytes(8, 0), {"m00.skin"}},  // 7 bytes give nothing
      {"name runs to the end", "m.m2", nameAtFileEnd, {"m00.skin", "a\\end.blp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanOf(c.name, c.file), c.expected) << c.what;

  // 4096 textures is the largest accepted count: 4096 names plus the skin give 4097.
  const Names most = ScanOf("m.m2", Model(std::vector<Texture>(4096, {0, "t\\x.blp"})));
  ASSERT_EQ(most.size(), 4097u);
  EXPECT_EQ(most.back(), "t\\x.blp");
}

TEST(DepScan, OtherNamesAndShortFilesGiveNothing) {
  const Bytes model = Model({{0, "a\\b.blp"}});
  Bytes adt;
  AddChunk(adt, "MTEX", Blob({"a\\b.blp"}));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // .blp, .skin and .m2x give nothing even with valid model bytes, nor do a trailing .bak, 7-byte
  // files or an empty .wmo.
  const Case cases[] = {
      {"a.blp", model},       {"a.skin", model},  {"a.m2x", model},
      {"a.m2", Bytes(7, 0)},  {"a.adt", Bytes(7, 0)}, {"a.adt.bak", adt},
      {"a.wmo", Bytes()},
  };
  for (const Case& c : cases) EXPECT_TRUE(ScanOf(c.name, c.bytes).empty()) << c.name;
  Names out = {"kept"};
  Scan("a.adt", adt, out);
  EXPECT_EQ(out, (Names{"kept", "a\\b.blp"}));  // appends
}

}  // namespace
}  // namespace qvt::scripts::hostext::depscan

// Bake mode through the real executable, on a client whose modern layer holds every kind of
// modern file: what is baked is what the one-shot mode writes for each name, sources stay
// out, and the baked archive answers for the modern layer it was baked from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data/mpq_store.h"
#include "fixtures/blp_writer.h"
#include "fixtures/client_folder.h"
#include "fixtures/mpq_damage.h"
#include "fixtures/modern_client.h"
#include "fixtures/terrain_fixtures.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {
namespace {

namespace fs = std::filesystem;
using fixtures::ModernDropinName;
using fixtures::ModernModelName;
using fixtures::ModernTextureName;
using fixtures::ModernTileName;
using fixtures::ModernWmoName;

constexpr const char* kLoose = "patch-5.mpq";
const std::string kHostileTile = "World\\Maps\\Bake\\Bake_40_40.adt";
const std::string kHostileModel = "Creature\\Broken\\Broken.m2";
const std::string kArchiveTile = "World\\Maps\\Bake\\Bake_31_31.adt";   // root in patch-4.MPQ
const std::string kNativeTile = "World\\Maps\\Bake\\Bake_32_32.adt";    // root in common.MPQ
const std::string kArchivePlain = "World\\Extra\\Plain.txt";            // in patch-4.MPQ
const std::string kHugeFile = "World\\Huge\\Huge.bin";                 // sparse, 5 GiB
const std::string kAliasProvided = "Creature\\Drop0\\sample;other.blp";  // unreadable in patch-7.MPQ
constexpr uint64_t kHugeSize = 5ull << 30;

struct ManifestLine {
  std::string source;
  std::string what;
  std::string in;
  std::string out;
};

// name -> its line, and the names in the manifest's order.
struct Manifest {
  std::map<std::string, ManifestLine> lines;
  std::vector<std::string> order;
};

Manifest ParseManifest(const std::string& text) {
  Manifest manifest;
  for (const std::string& line : Lines(text)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() != 5) {
      ADD_FAILURE() << "manifest line: " << line;
      continue;
    }
    manifest.order.push_back(fields[0]);
    manifest.lines[fields[0]] = {fields[1], fields[2], fields[3], fields[4]};
  }
  return manifest;
}

bool Written(const ManifestLine& line) {
  return line.what.rfind("left out", 0) != 0;
}

// The files below a folder, as client names ("\" separators).
std::vector<std::string> TreeNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), folder).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class BakeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::ClientFolder client(dir_.Sub("client"));
    ASSERT_TRUE(fixtures::WriteModernClient(client, kLoose));
    // Hostile files no transform can translate: the tile's merge and the model's downport
    // decline, and the drop-in model does not parse.
    ASSERT_TRUE(client.AddLooseFile(kLoose, kHostileTile, std::string("REVM\x04\0\0\0\x12\0\0\0", 12) + "broken"));
    ASSERT_TRUE(client.AddLooseFile(kLoose, "World\\Maps\\Bake\\Bake_40_40_tex0.adt", "REVM broken"));
    ASSERT_TRUE(client.AddLooseFile(kLoose, kHostileModel, std::string("MD21\x40\0\0\0", 8) + "not a model"));
    ASSERT_TRUE(client.AddLooseFile(kLoose, "Creature\\BadDrop\\BadDrop.m3", "MD34 not a model"));
    // A file serve mode cannot serve (its size does not fit a reply): listed and left out.
    ASSERT_TRUE(client.AddLooseFile(kLoose, kHugeFile, ""));
    fs::resize_file(client.DataPath(std::string(kLoose) + "/" + kHugeFile), kHugeSize);
    // A tile whose root lies in an extra archive and one whose root the client's own archive
    // holds, both with their siblings in the loose folder.
    const fixtures::SplitTile archived = fixtures::MakeSplitTile({.seed = 31});
    const fixtures::SplitTile native = fixtures::MakeSplitTile({.seed = 32});
    for (const auto& [root, tile] : {std::pair{kArchiveTile, &archived}, std::pair{kNativeTile, &native}}) {
      const std::string stem = root.substr(0, root.size() - 4);
      ASSERT_TRUE(client.AddLooseFile(kLoose, stem + "_tex0.adt", AsText(tile->tex)));
      ASSERT_TRUE(client.AddLooseFile(kLoose, stem + "_obj0.adt", AsText(tile->obj)));
    }
    ASSERT_TRUE(client.AddArchive("patch-4.MPQ", {{kArchiveTile, AsText(archived.root)},
                                                  {kArchivePlain, "Plain text of an extra archive."},
                                                  {"Interface\\Bake\\Notes.txt", "Hidden by the loose copy."}}));
    const fixtures::ByteVec hidden = fixtures::MakeBlp2(fixtures::BgraTexture(64, 64, 7, 4));
    ASSERT_TRUE(client.AddArchive("patch-6.MPQ", {{"World\\Extra\\Hidden.blp", AsText(hidden)}}, {.listfile = false}));
    // A listed name the archive cannot read (a damaged block entry), whose alias ("a;b.blp":
    // each texture on its own) the drop-in provider supplies.
    ASSERT_TRUE(client.AddArchive("patch-7.MPQ", {{kAliasProvided, "unread"}}));
    fixtures::BlockEntry entry;
    ASSERT_TRUE(fixtures::ReadBlockEntry(client.DataPath("patch-7.MPQ"), 0, entry));
    entry.flags ^= 0x00100000;
    ASSERT_TRUE(fixtures::WriteBlockEntry(client.DataPath("patch-7.MPQ"), 0, entry));
    ASSERT_TRUE(client.AddArchive("common.MPQ", {{kNativeTile, AsText(native.root)},
                                                 {"World\\Demo\\Readme.txt", "The client's own file."}}));
    ASSERT_TRUE(fixtures::MakeFolders(dir_.Sub("work")));
  }

  RunResult Bake(const std::string& out, const std::string& jobs, const std::string& manifest = "") {
    RunOptions options;
    options.workDir = dir_.Sub("work");
    options.args = {"--data", dir_.Sub("client/Data"), "--bake", out, "--jobs", jobs};
    if (!manifest.empty()) options.args.insert(options.args.end(), {"--manifest", manifest});
    options.timeout = std::chrono::seconds(120);
    return test::Run(options);
  }

  TempDir dir_;
};

TEST_F(BakeMode, EveryBakedFileIsWhatTheOneShotModeWritesForItsName) {
  const RunResult bake = Bake("tree", "4", "manifest.tsv");
  ASSERT_EQ(bake.status, 0) << bake.err;
  EXPECT_NE(bake.out.find("bake: 20 files baked (17 translated, 3 copied), 4 declined, 18 sources left out, 1 left "
                          "to their archives;"),
            std::string::npos)
      << bake.out;
  const Manifest manifest = ParseManifest(ReadFileText(dir_.Sub("work/manifest.tsv")));
  // The translators say why they declined the hostile files; the bake what it could not list.
  const auto log = LogMessages(ReadFileText(dir_.Sub("client/Data/QuorvantisHost.log")));
  const auto logged = [&log](const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(logged("modern-adt: merge declined for " + kHostileTile));
  EXPECT_TRUE(logged("modern-blp: " + ModernTextureName(0) + " capped+BGRA->DXT5"));
  EXPECT_TRUE(logged("bake: Data\\patch-6.MPQ has no name list; its files are left to it"));
  EXPECT_TRUE(logged("bake: figures jobs=4 "));

  const std::string translated = "translated by ";
  const std::string source = "left out: a translation's source";
  const std::string copied = "served as read: no transform changed it";
  struct Expected {
    std::string name;
    std::string what;
  };
  const Expected expected[] = {
      {ModernTileName(0), translated + "modern-adt"},
      {ModernTileName(0, "_tex0"), source},
      {ModernTileName(1, "_obj0"), source},
      {"World\\Maps\\Bake\\Bake.wdt", translated + "modern-wdt"},
      {"World\\Maps\\Bake\\Bake.wdl", translated + "modern-wdl"},
      {ModernModelName(0), translated + "modern-m2"},
      {"Creature\\Bake0\\Bake0.skel", source},
      {"Creature\\Bake1\\Bake10000-00.anim", translated + "modern-anim"},
      {ModernTextureName(0), translated + "modern-blp"},
      {ModernWmoName(0), translated + "modern-wmo"},
      {ModernWmoName(0, "_000"), translated + "modern-wmo"},
      {ModernDropinName(0, ".m2"), "provided by modern-m3"},
      {ModernDropinName(0, "00.skin"), "provided by modern-m3"},
      {"Creature\\Drop0\\sample.blp", "provided by modern-m3"},
      {kAliasProvided, "provided by modern-m3"},
      {ModernDropinName(0, ".m3"), source},
      {ModernDropinName(0, ".m3a"), source},
      {ModernDropinName(0, ".m3cfg"), source},
      {"Creature\\Drop0\\sample.dds", source},
      {"DBFilesClient\\TextureFilePath.db2", source},
      {"Interface\\Bake\\Notes.txt", copied},
      {kHostileTile, copied},
      {kHostileModel, copied},
      {"Creature\\BadDrop\\BadDrop.m2", "left out: a miss"},
      {kArchiveTile, translated + "modern-adt"},
      {kArchivePlain, "left out: no transform changed it, the client reads it from its archive"},
      {kNativeTile, "left out: a miss, left to the client's own archives"},
      {kHugeFile, "left out: unreadable"},
  };
  for (const Expected& e : expected) {
    const auto it = manifest.lines.find(e.name);
    ASSERT_NE(it, manifest.lines.end()) << e.name;
    EXPECT_EQ(it->second.what, e.what) << e.name;
  }
  EXPECT_EQ(manifest.lines.at(kArchiveTile).source, "Data\\patch-4.MPQ");
  EXPECT_EQ(manifest.lines.at("Interface\\Bake\\Notes.txt").source, "Data\\patch-5.mpq");
  EXPECT_EQ(manifest.lines.at(kHugeFile).in, std::to_string(kHugeSize));
  EXPECT_EQ(manifest.lines.count("World\\Extra\\Hidden.blp"), 0u);  // no name list to find it by
  EXPECT_EQ(manifest.lines.count("World\\Demo\\Readme.txt"), 0u);   // not in the modern layer

  // The tree holds exactly the written names, and nothing that only fed a translation.
  std::vector<std::string> written;
  for (const std::string& name : manifest.order) {
    if (Written(manifest.lines.at(name))) written.push_back(name);
  }
  std::vector<std::string> lowered;
  for (const std::string& name : written) lowered.push_back(Lowered(name));
  std::sort(lowered.begin(), lowered.end());
  std::vector<std::string> tree;
  for (const std::string& name : TreeNames(dir_.Sub("work/tree"))) tree.push_back(Lowered(name));
  EXPECT_EQ(tree, lowered);

  // One provide run in the manifest's order (the textures after every model and world
  // object, so that the textures they name are capped) writes the same bytes.
  RunOptions provide;
  provide.workDir = dir_.Sub("work");
  provide.args = {"--data", dir_.Sub("client/Data")};
  for (size_t i = 0; i < written.size(); ++i) {
    provide.args.insert(provide.args.end(), {"--provide", written[i], "--out", "p" + std::to_string(i)});
  }
  provide.timeout = std::chrono::seconds(120);
  const RunResult provided = test::Run(provide);
  ASSERT_EQ(provided.status, 0) << provided.err;
  for (size_t i = 0; i < written.size(); ++i) {
    std::string path = written[i];
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string baked = ReadFileText(dir_.Sub("work/tree/" + path));
    EXPECT_TRUE(baked == ReadFileText(dir_.Sub("work/p" + std::to_string(i)))) << written[i];
    EXPECT_EQ(manifest.lines.at(written[i]).out, std::to_string(baked.size())) << written[i];
  }
  EXPECT_EQ(ReadFileText(dir_.Sub("work/tree/Interface/Bake/Notes.txt")), "Notes no transform changes.\n");

}

// Two bakes of one client give the same archive whatever the number of jobs, and that
// archive, read through the store as the highest extra patch archive of the client without
// its loose folder, answers every baked name with the baked bytes.
TEST_F(BakeMode, TheArchiveIsReproducibleAndStandsInForTheLooseFolder) {
  for (const char* jobs : {"1", "8"}) {
    const RunResult r = Bake(std::string("baked-") + jobs + ".MPQ", jobs);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const RunResult tree = Bake("tree", "8");
  ASSERT_EQ(tree.status, 0) << tree.err;
  const std::string archive = ReadFileText(dir_.Sub("work/baked-1.MPQ"));
  EXPECT_FALSE(archive.empty());
  EXPECT_TRUE(archive == ReadFileText(dir_.Sub("work/baked-8.MPQ")));

  fixtures::ClientFolder stripped(dir_.Sub("stripped"));
  for (const char* kept : {"common.MPQ", "patch-4.MPQ", "patch-6.MPQ"}) {
    fs::copy_file(dir_.Sub("client/Data/") + kept, stripped.DataPath(kept));
  }
  fs::copy_file(dir_.Sub("work/baked-1.MPQ"), stripped.DataPath("patch-z.mpq"));
  host::mpq::MpqStore store;
  ASSERT_TRUE(store.Mount(stripped.Root()));
  ASSERT_EQ(store.ArchiveNames().front(), "Data\\patch-z.mpq");
  const std::vector<std::string> names = TreeNames(dir_.Sub("work/tree"));
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<uint8_t> bytes;
    EXPECT_EQ(store.LocateAndRead(name, false, bytes), host::mpq::FileSource::ExtraPatchArchive) << name;
    EXPECT_TRUE(AsText(bytes) == ReadFileText(dir_.Sub("work/tree/" + path))) << name;
  }
}

}  // namespace
}  // namespace qvt::test

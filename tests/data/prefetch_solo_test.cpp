#include "support/poll.h"
#include "data/prefetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/cache_hooks.h"
#include "data/lru_cache.h"
#include "fixtures/client_folder.h"
#include "core/log.h"
#include "core/registry.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::scripts::hostext::prefetch {
namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

Names Numbered(const std::string& prefix, size_t from, size_t count) {
  Names names;
  for (size_t i = from; i < from + count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

TEST(NameQueue, QueuesEachNameOnce) {
  NameQueue queue;
  EXPECT_EQ(queue.Enqueue({"a", "b", "a"}), 2u);
  EXPECT_EQ(queue.Enqueue({"a", "c"}), 1u);
  EXPECT_EQ(queue.Pop(), "a");
  EXPECT_EQ(queue.Enqueue({"a"}), 0u);  // taken, but still seen
  EXPECT_EQ(queue.Pop(), "b");
  EXPECT_EQ(queue.Pop(), "c");
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(NameQueue, FullQueueQueuesAndMarksNothing) {
  NameQueue queue;
  EXPECT_EQ(queue.Enqueue(Numbered("n", 0, NameQueue::kQueueLimit - 8)), NameQueue::kQueueLimit - 8);
  // One scan stops at the limit; the names after it are not remembered.
  EXPECT_EQ(queue.Enqueue(Numbered("late", 0, 20)), 8u);
  EXPECT_EQ(queue.Size(), NameQueue::kQueueLimit);
  const size_t seen = queue.SeenSize();
  EXPECT_EQ(queue.Enqueue({"x"}), 0u);
  EXPECT_EQ(queue.SeenSize(), seen);
  for (int i = 0; i < 12; ++i) queue.Pop();
  EXPECT_EQ(queue.Enqueue(Numbered("late", 0, 20)), 12u);  // the 12 that did not fit
}

TEST(NameQueue, SeenSetIsBounded) {
  NameQueue queue;
  size_t offered = 0;
  while (offered < NameQueue::kSeenLimit) {
    const Names batch = Numbered("s", offered, 16384);
    ASSERT_EQ(queue.Enqueue(batch), batch.size());
    offered += batch.size();
    while (queue.Size() > 0) queue.Pop();
  }
  EXPECT_EQ(queue.SeenSize(), NameQueue::kSeenLimit);
  EXPECT_EQ(queue.Enqueue({"s0"}), 0u);      // still remembered
  EXPECT_EQ(queue.Enqueue({"fresh"}), 1u);   // would pass the bound: the set starts over
  EXPECT_EQ(queue.SeenSize(), 1u);
  EXPECT_EQ(queue.Enqueue({"s0", "fresh"}), 1u);
}

TEST(NameQueue, PopWaitsForAName) {
  NameQueue queue;
  std::string taken;
  std::thread worker([&] { taken = queue.Pop(); });
  queue.Enqueue({"woken"});
  worker.join();
  EXPECT_EQ(taken, "woken");
}

// --- The pool, against a client folder of its own -------------------------------------

using test::WaitFor;

void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A legacy model naming its textures in the texture table.
Bytes Model(const Names& textures) {
  Bytes file(0x130 + textures.size() * 16, 0);
  std::memcpy(file.data(), "MD20", 4);
  PutU32(file, 0x04, 264);
  PutU32(file, 0x50, static_cast<uint32_t>(textures.size()));
  PutU32(file, 0x54, 0x130);
  for (size_t i = 0; i < textures.size(); ++i) {
    PutU32(file, 0x130 + i * 16 + 8, static_cast<uint32_t>(textures[i].size() + 1));
    PutU32(file, 0x130 + i * 16 + 12, static_cast<uint32_t>(file.size()));
    file.insert(file.end(), textures[i].begin(), textures[i].end());
    file.push_back(0);
  }
  return file;
}

// A world-object root with two groups (chunk letters stored reversed).
std::string WmoRoot() {
  std::string file = "DHOM";
  file += std::string("\x10\0\0\0", 4);
  file += std::string("\0\0\0\0\x02\0\0\0", 8) + std::string(8, '\0');
  return file;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Claims skin files, so the test sees that prefetched files pass the transform chain.
bool MarkSkins(std::string_view path, host::ByteSpan input, host::Bytes& output) {
  if (!path.ends_with(".skin")) return false;
  const std::string mark = "XFORM:";
  output.assign(mark.begin(), mark.end());
  output.insert(output.end(), input.begin(), input.end());
  return true;
}

TEST(PrefetchPool, ServedModelWarmsItsDependencies) {
  host::RegisterTransform("mark-skins", &MarkSkins);
  RegisterPrefetchHooks();
  RegisterCacheHooks();

  test::TempDir dir;
  const fixtures::ClientFolder client(dir.Sub("client"));
  const std::string logPath = dir.Sub("QuorvantisHost.log");
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"Creature\\Bear\\Bear00.skin", "SKIN-BYTES"},
                                               {"Creature\\Bear\\Fur.blp", "BLP2-FUR"},
                                               {"World\\Keep.wmo", WmoRoot()},
                                               {"World\\Keep_000.wmo", "GROUP-0"},
                                               {"Creature\\Bear\\Pre.blp", "FROM-ARCHIVE"}}));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "World\\Keep_001.wmo", "GROUP-1"));
  ASSERT_TRUE(client.AddFile("secret.blp", "OUTSIDE"));
  ASSERT_TRUE(client.AddFile("Data/secret.blp", "OUTSIDE"));
  log::SetMinLevel(log::Level::Info);
  log::Open(logPath.c_str());
  host::SetClientRoot(client.Root());

  LruCache& cache = Cache();
  const std::string pre(6, 'P');
  cache.Put("Creature\\Bear\\Pre.blp", Bytes(pre.begin(), pre.end()));

  const Bytes model = Model({"..\\secret.blp", "Creature\\Bear\\Fur.blp", "World\\Keep.wmo",
                             "Creature\\Bear\\Pre.blp", "Creature\\Bear\\Missing.blp"});
  host::NotifyServed("Creature\\Bear\\Bear.m2", model);

  const Names expected = {"Creature\\Bear\\Bear00.skin", "Creature\\Bear\\Fur.blp",
                          "World\\Keep.wmo", "World\\Keep_000.wmo", "World\\Keep_001.wmo"};
  for (const std::string& name : expected) {
    EXPECT_TRUE(WaitFor([&] { return cache.Contains(name); })) << name;
  }
  // The next open of the skin is answered by the "cache" provider, transformed.
  host::Bytes out;
  ASSERT_TRUE(host::Provide("Creature\\Bear\\Bear00.skin", out));
  EXPECT_EQ(AsText(out), "XFORM:SKIN-BYTES");
  ASSERT_TRUE(host::Provide("World\\Keep_001.wmo", out));
  EXPECT_EQ(AsText(out), "GROUP-1");
  // The served model itself went to the byte cache through the "cache" served hook.
  EXPECT_TRUE(cache.Contains("Creature\\Bear\\Bear.m2"));
  // Present entries keep their bytes; names leaving the game data are never read.
  EXPECT_EQ(AsText(*cache.Get("Creature\\Bear\\Pre.blp")), pre);
  EXPECT_FALSE(cache.Contains("..\\secret.blp"));
  EXPECT_FALSE(cache.Contains("Creature\\Bear\\Missing.blp"));

  core::log::Flush();
  const auto messages = test::LogMessages(test::ReadFileText(logPath));
  size_t started = 0;
  size_t warmedLines = 0;
  for (const std::string& line : messages) {
    started += line == "prefetch: pool started (3 threads)";
    warmedLines += line.rfind("prefetch: warmed=", 0) == 0;
  }
  EXPECT_EQ(started, 1u);
  EXPECT_EQ(warmedLines, 0u);  // one line with every 1,000th file warmed
  // The process ends with the workers still waiting: nothing they use is destroyed.
}

}  // namespace
}  // namespace qvt::scripts::hostext::prefetch

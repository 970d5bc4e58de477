// The byte cache end to end: a model served through the client link makes the prefetch
// pool warm its skin, and the next open of the skin is answered from memory by the "cache"
// provider. The serve worker runs on a thread of this process, the companion stand-in talks
// to it through a channel window of its own; the hooks are registered here, in the order
// the executable registers them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"
#include "companion/companion.h"
#include "data/cache_hooks.h"
#include "data/db2_resolver.h"
#include "data/lru_cache.h"
#include "data/mpq_store.h"
#include "data/prefetch.h"
#include "fixtures/client_folder.h"
#include "host/blob_table.h"
#include "host/host_state.h"
#include "host/ipc.h"
#include "core/registry.h"
#include "host/serve_worker.h"
#include "platform/threads.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using Bytes = std::vector<uint8_t>;
using Numbers = std::vector<uint64_t>;

constexpr const char* kModel = "Creature\\Bear\\Bear.m2";
constexpr const char* kSkin = "Creature\\Bear\\Bear00.skin";
constexpr const char* kTexture = "Creature\\Bear\\Fur.blp";

using test::WaitFor;

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// A legacy model whose texture table names one texture.
std::string Model(const std::string& texture) {
  std::string file(0x140, '\0');
  std::memcpy(file.data(), "MD20", 4);
  PutU32(file, 0x04, 264);
  PutU32(file, 0x50, 1);      // texture count
  PutU32(file, 0x54, 0x130);  // texture table
  PutU32(file, 0x130 + 8, static_cast<uint32_t>(texture.size() + 1));
  PutU32(file, 0x130 + 12, static_cast<uint32_t>(file.size()));
  file += texture;
  file.push_back('\0');
  return file;
}

std::string Filled(size_t size, char first) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 251);
  return bytes;
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes OpenRequest(const std::string& path) {
  return companion::PathRequest(companion::kOpcodeOpen, path);
}

TEST(CacheEndToEnd, APrefetchedSkinIsAnsweredByTheCacheProvider) {
  scripts::hostext::RegisterPrefetchHooks();  // served "prefetch"
  db2::RegisterDb2Resolver();                 // resolver "db2"
  scripts::hostext::RegisterCacheHooks();     // provider "cache", served "cache"

  test::TempDir dir;
  const fixtures::ClientFolder client(dir.Sub("client"));
  const std::string model = Model(kTexture);
  // Larger than an inline reply, so the cached copy travels in a blob section.
  const std::string skin = Filled(kInlineLimit + 4000, 'a');
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"Interface\\Readme.txt", "unrelated"}}));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", kModel, model));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", kSkin, skin));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", kTexture, "BLP2-FUR"));

  // What serve mode sets up before its workers start.
  g_clientRoot = client.Root();
  SetClientRoot(g_clientRoot);
  g_mpq = new mpq::MpqStore();
  ASSERT_TRUE(g_mpq->Mount(g_clientRoot));
  const uint32_t session = 0x60000000u | static_cast<uint32_t>(getpid());
  ASSERT_TRUE(ipc::Create(session));
  SessionBlobs();
  ASSERT_TRUE(platform::StartDetachedThread(&ServeWorker));

  companion::Companion link;
  ASSERT_TRUE(link.Connect(session));
  const companion::Fetched served = link.Fetch(0, kModel, companion::FetchVia::Map);
  ASSERT_TRUE(served.ok) << served.error;
  ASSERT_TRUE(served.found);
  EXPECT_EQ(served.bytes, AsBytes(model));

  scripts::hostext::LruCache& cache = scripts::hostext::Cache();
  EXPECT_TRUE(cache.Contains(kModel));  // stored by the served hook "cache"
  ASSERT_TRUE(WaitFor([&] { return cache.Contains(kSkin); }));
  ASSERT_TRUE(WaitFor([&] { return cache.Contains(kTexture); }));

  // The store's copy changes; the cached one is what the client gets now.
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", kSkin, Filled(skin.size() + 1, 'z')));

  profile::RequestTrace trace;
  const companion::Reply placed =
      companion::DecodeReply(HandleRequest(OpenRequest(kSkin), trace, SessionBlobs()));
  EXPECT_EQ(trace.open.providerTries, 1u);
  EXPECT_EQ(trace.open.providerHits, 1u);
  EXPECT_EQ(trace.open.notify, 0u);  // provider results are not shown to the served hooks
  ASSERT_EQ(placed.numbers.size(), 3u);
  EXPECT_EQ(placed.numbers[2], skin.size());
  profile::RequestTrace closeTrace;
  HandleRequest(companion::NumberRequest({companion::kOpcodeClose, placed.numbers[1]}), closeTrace,
                SessionBlobs());

  for (const companion::FetchVia via : {companion::FetchVia::Map, companion::FetchVia::Read}) {
    const companion::Fetched cached = link.Fetch(1, kSkin, via);
    ASSERT_TRUE(cached.ok) << cached.error;
    EXPECT_NE(cached.handle, 0u);
    EXPECT_TRUE(cached.bytes == AsBytes(skin)) << "not the cached bytes";
  }
  const companion::Fetched texture = link.Fetch(0, kTexture, companion::FetchVia::Map);
  EXPECT_EQ(texture.bytes, AsBytes("BLP2-FUR"));

  link.Disconnect();
  SessionBlobs().UnlinkAll();
  ipc::RemoveNames();
  // The worker and the prefetch pool stay blocked until the process ends; nothing they use
  // is destroyed.
}

}  // namespace
}  // namespace qvt::host

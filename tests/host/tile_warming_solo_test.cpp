// The tile warmer thread produces queued neighbours into the transform cache. Registers a
// test transform and sets g_mpq, so it runs in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "host/host_state.h"
#include "host/open_road.h"
#include "core/registry.h"
#include "host/tile_warming.h"
#include "host/transform_cache.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

bool MergeTransform(std::string_view path, ByteSpan input, Bytes& output) {
  if (!path.ends_with(".adt")) return false;
  output.assign({'m', ':'});
  output.insert(output.end(), input.begin(), input.end());
  return true;
}

struct RegisterTestHooks {
  RegisterTestHooks() { RegisterTransform("test-merge", MergeTransform); }
} const g_registerTestHooks;

bool Cached(const std::string& key) {
  const auto keys = GlobalTransformCache().KeysInLruOrder();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

TEST(TileWarmer, ProducesQueuedNeighboursIntoTheCache) {
  test::TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  // The first neighbour in queue order lies only in a standard archive: the native rule
  // applies to the warmer too (request and candidate are the same name).
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\Maps\\W\\W_0_0.adt", "native"}}));
  for (const char* tile : {"W_1_1.adt", "W_1_0.adt", "W_2_2.adt"}) {
    ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", std::string("World\\Maps\\W\\") + tile, tile));
  }
  g_mpq = new mpq::MpqStore;
  ASSERT_TRUE(g_mpq->Mount(client.Root()));

  Bytes out;
  profile::OpenTrace trace{};
  ASSERT_TRUE(ProduceServed("World\\Maps\\W\\W_1_1.adt", out, trace));
  ASSERT_EQ(WarmQueue().Queued().size(), 8u);
  ASSERT_TRUE(StartTileWarmer());

  // The last name in queue order; once it is cached, every earlier one was handled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Cached("world\\maps\\w\\w_2_2.adt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(Cached("world\\maps\\w\\w_2_2.adt"));
  EXPECT_TRUE(Cached("world\\maps\\w\\w_1_0.adt"));
  EXPECT_FALSE(Cached("world\\maps\\w\\w_0_0.adt"));

  // The client's own request for a warmed tile is then a cache hit.
  profile::OpenTrace hit{};
  ASSERT_TRUE(ProduceServed("world\\maps\\w\\w_1_0.adt", out, hit));
  EXPECT_EQ(std::string(out.begin(), out.end()), "m:W_1_0.adt");
  EXPECT_EQ(hit.xcacheHits, 1u);
  EXPECT_EQ(hit.archiveTries, 0u);
}

}  // namespace
}  // namespace qvt::host

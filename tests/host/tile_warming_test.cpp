#include "host/tile_warming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"

namespace qvt::host {
namespace {

using Names = std::vector<std::string>;

// "<map><number><rest>", built by appending (string operator+ chains trip a false
// -Wrestrict in GCC 12 at -O3).
std::string Tile(const char* map, size_t number, const char* rest) {
  std::string name(map);
  name += std::to_string(number);
  name += rest;
  return name;
}

struct WarmCase {
  const char* produced;
  Names queued;
};

const WarmCase kCases[] = {
    {R"(World\Maps\Test\Test_32_48.adt)",
     {R"(world\maps\test\test_31_47.adt)", R"(world\maps\test\test_32_47.adt)",
      R"(world\maps\test\test_33_47.adt)", R"(world\maps\test\test_31_48.adt)",
      R"(world\maps\test\test_33_48.adt)", R"(world\maps\test\test_31_49.adt)",
      R"(world\maps\test\test_32_49.adt)", R"(world\maps\test\test_33_49.adt)"}},
    {"World/Maps/Test/Test_0_0.ADT",
     {R"(world\maps\test\test_1_0.adt)", R"(world\maps\test\test_0_1.adt)",
      R"(world\maps\test\test_1_1.adt)"}},
    {"Test_63_63.adt", {"test_62_62.adt", "test_63_62.adt", "test_62_63.adt"}},
    // Leading zeros are read; the queued numbers have none. The prefix may be empty.
    {"_007_00.adt", {"_6_0.adt", "_8_0.adt", "_6_1.adt", "_7_1.adt", "_8_1.adt"}},
    {"Test_9_19.adt",
     {"test_8_18.adt", "test_9_18.adt", "test_10_18.adt", "test_8_19.adt", "test_10_19.adt", "test_8_20.adt",
      "test_9_20.adt", "test_10_20.adt"}},
    {R"(World\Maps\Test\Test_32_48_obj0.adt)", {}},
    {R"(World\Maps\Test\Test_32_48_tex0.adt)", {}},
    {R"(World\Maps\Test\Test.wdt)", {}},
    {R"(World\Maps\Test\Test_32_.adt)", {}},
    {R"(World\Maps\Test\Test__48.adt)", {}},
    {R"(World\Maps\Test\Test_3a_48.adt)", {}},
    {R"(World\Maps\Test\Test_1:_48.adt)", {}},  // ':' would count as the digit 10
    {"abcd_48.adt", {}},  // no "_" before A
    // Numbers beyond the map, including digit runs that overflow 32 and 64 bits.
    {R"(World\Maps\Test\Test_64_5.adt)", {}},
    {R"(World\Maps\Test\Test_5_64.adt)", {}},
    {R"(World\Maps\Test\x_1_99999999999.adt)", {}},
    {R"(World\Maps\Test\x_4294967297_1.adt)", {}},
    {R"(World\Maps\Test\x_1_184467440737095516170.adt)", {}},
};

TEST(TileWarming, QueuesTheNeighboursInOrder) {
  for (const WarmCase& c : kCases) {
    TileWarmQueue queue;
    EXPECT_EQ(queue.QueueNeighbours(c.produced), c.queued.size()) << c.produced;
    EXPECT_EQ(queue.Queued(), c.queued) << c.produced;
  }
}

TEST(TileWarming, ParsesTileNames) {
  const auto tile = ParseTileName(R"(World/Maps/Demo/Demo_12_34.adt)");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->prefix, R"(world\maps\demo\demo)");
  EXPECT_EQ(tile->a, 12u);
  EXPECT_EQ(tile->b, 34u);
  EXPECT_FALSE(ParseTileName("x_1_99999999999.adt"));
}

TEST(TileWarming, QueuesEachNameOnce) {
  TileWarmQueue queue;
  EXPECT_EQ(queue.QueueNeighbours("m_10_10.adt"), 8u);
  EXPECT_EQ(queue.QueueNeighbours("M_10_10.ADT"), 0u);
  // Only the part of the ring that the first tile did not queue (its own name included).
  EXPECT_EQ(queue.QueueNeighbours("m_11_10.adt"), 4u);
  EXPECT_EQ(queue.Queued().size(), 12u);
  EXPECT_EQ(queue.WaitAndTake(), "m_9_9.adt");
  EXPECT_EQ(queue.Queued().size(), 11u);
}

// A taker asleep on the empty queue wakes for a step that queues a single name.
TEST(TileWarming, ASleepingTakerWakesForOneQueuedName) {
  using namespace std::chrono_literals;
  TileWarmQueue queue;
  ASSERT_EQ(queue.QueueNeighbours("m_1_1.adt"), 8u);
  while (!queue.Queued().empty()) queue.WaitAndTake();
  std::atomic<pid_t> tid{0};
  std::promise<std::string> taken;
  std::future<std::string> name = taken.get_future();
  std::thread taker([&] {
    tid = test::CurrentThreadId();
    taken.set_value(queue.WaitAndTake());
  });
  test::WaitFor([&] { return tid != 0 && test::ThreadState(tid) == 'S'; }, 20s);
  EXPECT_EQ(queue.QueueNeighbours("m_0_0.adt"), 1u);  // of its ring only m_1_1 is new
  const bool woke = name.wait_for(20s) == std::future_status::ready;
  if (!woke) queue.QueueNeighbours("m_5_5.adt");  // lets the taker go
  taker.join();
  ASSERT_TRUE(woke);
  EXPECT_EQ(name.get(), "m_1_1.adt");
}

TEST(TileWarming, FullQueueDropsNamesWithoutMarkingThem) {
  TileWarmQueue queue;
  // Eight neighbours each for tiles far apart: 64 names after 8 tiles.
  for (uint32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(queue.QueueNeighbours(Tile("m_", 1 + 3 * i, "_1.adt")), 8u);
  }
  ASSERT_EQ(queue.Queued().size(), TileWarmQueue::kMaxQueued);
  EXPECT_EQ(queue.QueueNeighbours("m_40_40.adt"), 0u);
  EXPECT_EQ(queue.SeenCount(), 64u);
  queue.WaitAndTake();
  // Room for one: the first neighbour of the dropped ring, which was never marked seen.
  EXPECT_EQ(queue.QueueNeighbours("m_40_40.adt"), 1u);
  EXPECT_EQ(queue.Queued().back(), "m_39_39.adt");
}

TEST(TileWarming, SeenSetIsClearedAboveItsBound) {
  TileWarmQueue queue;
  // Distinct maps keep names distinct; the queue is drained so it never fills.
  size_t map = 0;
  while (queue.SeenCount() <= TileWarmQueue::kMaxSeen) {
    queue.QueueNeighbours(Tile("m", map++, "_10_10.adt"));
    while (!queue.Queued().empty()) queue.WaitAndTake();
  }
  const size_t above = queue.SeenCount();
  EXPECT_GT(above, TileWarmQueue::kMaxSeen);
  // The first map's ring is queued again after the clear.
  EXPECT_EQ(queue.QueueNeighbours("m0_10_10.adt"), 8u);
  EXPECT_EQ(queue.SeenCount(), 8u);
}

TEST(TileWarming, SeenSetAtItsBoundIsKept) {
  TileWarmQueue queue;
  for (size_t map = 0; map < TileWarmQueue::kMaxSeen / 8; ++map) {
    queue.QueueNeighbours(Tile("m", map, "_10_10.adt"));
    while (!queue.Queued().empty()) queue.WaitAndTake();
  }
  ASSERT_EQ(queue.SeenCount(), TileWarmQueue::kMaxSeen);
  EXPECT_EQ(queue.QueueNeighbours("m0_10_10.adt"), 0u);
}

}  // namespace
}  // namespace qvt::host

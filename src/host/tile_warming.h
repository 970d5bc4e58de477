#pragma once
// Warming of neighbouring terrain tiles: after a tile "<map>_<A>_<B>.adt" was produced under
// its own name, the names of its eight neighbours are queued for a background thread, which
// produces them so that translated tiles wait in the transform cache when the client asks.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qvt::host {

// A terrain tile name split into its lowered folder-and-map prefix and its two numbers.
struct TileName {
  std::string prefix;  // lowered, "\" separators, without the "_" before the first number
  uint32_t a = 0;
  uint32_t b = 0;
};

inline constexpr uint32_t kMaxTileNumber = 63;

// Parses "<prefix>_<A>_<B>.adt" (any letter case, either separator). Fails for anything
// else, and for numbers above 63 (overflowing digit runs included).
std::optional<TileName> ParseTileName(std::string_view path);

// The bounded queue of tile names to warm, with the set of names ever queued.
class TileWarmQueue {
 public:
  static constexpr size_t kMaxQueued = 64;
  static constexpr size_t kMaxSeen = 8192;

  // Queues the neighbours of a tile produced under its own name: the row B-1 (A-1, A, A+1),
  // then A-1 and A+1 of row B, then the row B+1. Returns how many names were appended.
  size_t QueueNeighbours(std::string_view producedPath);

  // Blocks until a name is queued and takes it.
  std::string WaitAndTake();

  std::vector<std::string> Queued() const;
  size_t SeenCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> seen_;
};

// The process-wide queue (created on first use, never destroyed).
TileWarmQueue& WarmQueue();

// The warming step of the open road, on the process-wide queue. Does nothing while products
// are not kept (ProductsKept): nothing warmed would wait for the client. Never throws.
void WarmNeighbourTiles(std::string_view producedPath);

// Thread entry: lowers its priority, then produces queued tiles forever. The parameter is
// ignored.
void TileWarmer(void* unused);

// Starts TileWarmer on a detached thread (serve mode, once). False when no thread started.
bool StartTileWarmer();

}  // namespace qvt::host

#include "host/tile_warming.h"

#include "core/profile.h"
#include "core/registry.h"
#include "data/archive_table.h"
#include "formats/ascii.h"
#include "host/open_road.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace qvt::host {
namespace {

using modern::assets::common::LoweredGamePath;

// A non-empty run of decimal digits no larger than the largest tile number. Stops as soon
// as the value passes it, so no digit run can overflow.
std::optional<uint32_t> ParseTileNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > kMaxTileNumber) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<TileName> ParseTileName(std::string_view path) {
  const std::string lowered = LoweredGamePath(path);
  if (lowered.size() < 9 || !lowered.ends_with(".adt")) return std::nullopt;
  const size_t end = lowered.size() - 4;
  const size_t second = lowered.rfind('_', end - 1);
  if (second == std::string::npos || second == 0) return std::nullopt;
  const size_t first = lowered.rfind('_', second - 1);
  if (first == std::string::npos) return std::nullopt;
  const std::string_view view(lowered);
  const auto a = ParseTileNumber(view.substr(first + 1, second - first - 1));
  const auto b = ParseTileNumber(view.substr(second + 1, end - second - 1));
  if (!a || !b) return std::nullopt;
  return TileName{lowered.substr(0, first), *a, *b};
}

size_t TileWarmQueue::QueueNeighbours(std::string_view producedPath) {
  const std::optional<TileName> tile = ParseTileName(producedPath);
  if (!tile) return 0;
  size_t appended = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.size() > kMaxSeen) seen_.clear();
    for (int db = -1; db <= 1; ++db) {
      for (int da = -1; da <= 1; ++da) {
        if (da == 0 && db == 0) continue;
        const int64_t a = int64_t{tile->a} + da;
        const int64_t b = int64_t{tile->b} + db;
        if (a < 0 || a > kMaxTileNumber || b < 0 || b > kMaxTileNumber) continue;
        // A name dropped for a full queue is not remembered, so a later step may queue it.
        if (queue_.size() >= kMaxQueued) continue;
        std::string name = tile->prefix + "_" + std::to_string(a) + "_" + std::to_string(b) + ".adt";
        if (!seen_.insert(name).second) continue;
        queue_.push_back(std::move(name));
        ++appended;
      }
    }
  }
  if (appended != 0) wake_.notify_one();
  return appended;
}

std::string TileWarmQueue::WaitAndTake() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return !queue_.empty(); });
  std::string name = std::move(queue_.front());
  queue_.pop_front();
  return name;
}

std::vector<std::string> TileWarmQueue::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {queue_.begin(), queue_.end()};
}

size_t TileWarmQueue::SeenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_.size();
}

TileWarmQueue& WarmQueue() {
  static TileWarmQueue* const queue = new TileWarmQueue;
  return *queue;
}

void WarmNeighbourTiles(std::string_view producedPath) {
  // A head start only pays when what it produces is kept for the client's opens.
  if (!ProductsKept()) return;
  try {
    WarmQueue().QueueNeighbours(producedPath);
  } catch (...) {
    // Warming is only a head start; an allocation failure here costs nothing but that.
  }
}

void TileWarmer(void*) {
  platform::SetCurrentThreadBelowNormal();
  mpq::SetBackgroundReads(true);  // a head start only: served reads of an archive go first
  for (;;) {
    const std::string name = WarmQueue().WaitAndTake();
    SharedBytes scratch;
    profile::OpenTrace trace{};
    bool native = false;
    ProduceCandidate(name, name, scratch, trace, native);
  }
}

bool StartTileWarmer() {
  return platform::StartDetachedThread([] { TileWarmer(nullptr); });
}

}  // namespace qvt::host

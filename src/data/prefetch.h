#pragma once
// The prefetch module: the served hook "prefetch" scans every produced file for the files
// it names and queues the names not seen before; three background workers at below-normal
// priority read each queued file through a game data store of their own, pass it through
// the transform chain and store the result in the process-wide byte cache, whose provider
// then answers the client's request from memory.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qvt::scripts::hostext {
namespace prefetch {

// The bounded queue of names waiting to be read, with the set of names already queued.
class NameQueue {
 public:
  // No name is queued while this many wait.
  static constexpr size_t kQueueLimit = 32768;
  // The seen set is emptied before a name would make it larger than this, so a long
  // session cannot grow it without limit; a name may then be queued once more.
  static constexpr size_t kSeenLimit = 65536;

  // Queues, in order, each name not seen before, until the queue is full; a name that did
  // not fit is not remembered. Wakes the waiting workers when any was queued. Returns the
  // number of names queued.
  size_t Enqueue(const std::vector<std::string>& names);
  // Waits until a name is queued and takes the first.
  std::string Pop();

  size_t Size() const;
  size_t SeenSize() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::unordered_set<std::string> seen_;
};

// Served hook "prefetch": starts the worker pool at the first call, then queues the
// dependencies of the file.
void OnServed(std::string_view path, std::span<const uint8_t> bytes);

}  // namespace prefetch

// Registers served hook "prefetch". Called once, from the registration of all hooks in their
// fixed order.
void RegisterPrefetchHooks();

}  // namespace qvt::scripts::hostext

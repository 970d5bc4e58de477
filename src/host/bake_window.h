#pragma once
// The ordered window between a bake's workers and its writer: the workers claim items
// 0 to count - 1 and finish them in any order; the one writer takes their results in item
// order.
//
// Claim order. Items from `barrier` on are handed out only once every item before it is
// finished (the textures of a bake wait for every model and world object that names them).
// Within each side of the barrier the serial items (those whose production runs one at a
// time elsewhere, behind one lock) go first, one at a time, in item order, and the others in
// item order beside them: a serial chain then runs beside the parallel work instead of
// after it, and never holds more than one worker waiting at its lock.
//
// Limits. A worker takes no further item while `maxAhead` items are handed out and not yet
// taken by the writer, or while the finished results waiting for the writer hold
// `maxHeldBytes` or more (with none waiting, a worker may always take one). Whatever the
// limits, the item the writer waits for is handed out at the next claim, so the writer
// never waits for a worker that waits for it. An output that takes files in any order keeps
// no bytes in the results and needs no limits (WindowLimits{}).
//
// Thread-safe: any number of workers, one writer.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qvt::host::bake {

struct WindowLimits {
  size_t maxAhead = std::numeric_limits<size_t>::max();  // handed out and not yet taken
  uint64_t maxHeldBytes = std::numeric_limits<uint64_t>::max();  // finished, waiting for the writer
};

// Result: movable, with `uint64_t HeldBytes() const`, the memory it keeps.
template <typename Result>
class OrderedWindow {
 public:
  // `serial`: the serial items, each below `count` (any order, no repeats).
  OrderedWindow(size_t count, size_t barrier, const std::vector<size_t>& serial, WindowLimits limits)
      : count_(count), barrier_(barrier), maxAhead_(limits.maxAhead < 1 ? 1 : limits.maxAhead),
        maxHeldBytes_(limits.maxHeldBytes), serial_(serial), isSerial_(count, false) {
    std::sort(serial_.begin(), serial_.end());
    for (const size_t item : serial_) isSerial_[item] = true;
    SkipSerial();
  }

  // A worker's next item; nothing when every item is handed out or the window stopped.
  std::optional<size_t> Claim() {
    std::unique_lock lock(mutex_);
    workerWake_.wait(lock, [this] { return Ended() || Pick().has_value(); });
    return HandOutLocked(lock);
  }

  // Claim without waiting: nothing also when no item may be handed out yet.
  std::optional<size_t> TryClaim() {
    std::unique_lock lock(mutex_);
    return HandOutLocked(lock);
  }

  // A worker's result for an item it claimed.
  void Finish(size_t item, Result result) {
    bool head = false;
    bool workerMayGo = false;
    {
      std::lock_guard lock(mutex_);
      held_ += result.HeldBytes();
      waiting_.emplace(item, std::move(result));
      head = item == taken_;
      const bool barrierOpened = item < barrier_ && ++finishedBeforeBarrier_ == barrier_;
      const bool serialDone = isSerial_[item] && --serialInFlight_ == 0 && nextSerial_ < serial_.size();
      workerMayGo = barrierOpened || serialDone;
    }
    // The writer only ever waits for the next result in order; a result held adds to the
    // bytes held and can only let a worker on when it opens the barrier or frees the serial
    // chain. Waking every thread on every result instead costs each a trip through the mutex.
    if (head) writerWake_.notify_one();
    if (workerMayGo) workerWake_.notify_one();
  }

  // The writer's next result in order, waiting up to `timeout`; nothing on a time-out or
  // once every result was taken.
  std::optional<Result> TakeNext(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!writerWake_.wait_for(lock, timeout, [this] { return Ready() || taken_ >= count_; }) || !Ready()) {
      return std::nullopt;
    }
    Result result = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    ++taken_;
    held_ -= result.HeldBytes();
    lock.unlock();
    workerWake_.notify_one();  // a place is free; Claim hands the wake on if there are more
    return result;
  }

  // Hands out nothing more; workers waiting for an item get none.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    workerWake_.notify_all();
  }

  size_t Taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  bool Ended() const { return stopped_ || handed_ >= count_; }
  bool Open(size_t item) const { return item < barrier_ || finishedBeforeBarrier_ == barrier_; }
  bool WithinLimits() const {
    return handed_ - taken_ < maxAhead_ && (held_ == 0 || held_ < maxHeldBytes_);
  }

  // The item the next claim gets, if any may be handed out now.
  std::optional<size_t> Pick() const {
    const bool serialNext = nextSerial_ < serial_.size();
    if (WithinLimits()) {
      if (serialNext && serialInFlight_ == 0 && Open(serial_[nextSerial_])) return serial_[nextSerial_];
      if (nextOther_ < count_ && Open(nextOther_)) return nextOther_;
    }
    // Every item before the writer's is taken, so it is the next of its kind and open.
    if (serialNext && serial_[nextSerial_] == taken_) return taken_;
    if (nextOther_ == taken_ && taken_ < count_) return taken_;
    return std::nullopt;
  }

  // Hands out the picked item, if any, and lets the lock go.
  std::optional<size_t> HandOutLocked(std::unique_lock<std::mutex>& lock) {
    const std::optional<size_t> item = Ended() ? std::nullopt : Pick();
    if (item) HandOut(*item);
    // Wakes are handed on one worker at a time: the next waiter is woken only when there is
    // something for it (an item, or the end).
    const bool more = Ended() || Pick().has_value();
    lock.unlock();
    if (more) workerWake_.notify_one();
    return item;
  }

  void HandOut(size_t item) {
    ++handed_;
    if (isSerial_[item]) {
      ++nextSerial_;
      ++serialInFlight_;
    } else {
      ++nextOther_;
      SkipSerial();
    }
  }

  void SkipSerial() {
    while (nextOther_ < count_ && isSerial_[nextOther_]) ++nextOther_;
  }

  bool Ready() const { return !waiting_.empty() && waiting_.begin()->first == taken_; }

  const size_t count_;
  const size_t barrier_;
  const size_t maxAhead_;
  const uint64_t maxHeldBytes_;
  std::vector<size_t> serial_;  // sorted
  std::vector<bool> isSerial_;
  mutable std::mutex mutex_;
  std::condition_variable workerWake_;
  std::condition_variable writerWake_;
  size_t nextSerial_ = 0;  // the next serial item to hand out, in serial_
  size_t nextOther_ = 0;   // the next item to hand out that is not serial
  size_t serialInFlight_ = 0;
  size_t handed_ = 0;  // items handed out
  size_t taken_ = 0;   // items the writer has taken
  size_t finishedBeforeBarrier_ = 0;
  uint64_t held_ = 0;  // bytes of finished results waiting for the writer
  bool stopped_ = false;
  std::map<size_t, Result> waiting_;  // finished results the writer has not taken
};

}  // namespace qvt::host::bake

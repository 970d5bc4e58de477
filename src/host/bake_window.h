#pragma once
// The ordered window between a bake's workers and its writer: items 0 to count - 1 are
// handed to the workers in order, and their results go to the one writer in the same order,
// however the workers finish. Memory stays bounded: a worker takes no further item while
// `maxAhead` items past the writer's are handed out, or while the finished results waiting
// for the writer hold `maxHeldBytes` or more (with none waiting, a worker may always take
// one). The item the writer waits for is always handed out already, so the writer never
// waits for a worker that waits for it.
//
// Items from `barrier` on are handed out only once every item before it is finished (the
// textures of a bake wait for every model and world object that names them).
//
// Thread-safe: any number of workers, one writer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qvt::host::bake {

// Result: movable, with `uint64_t HeldBytes() const`, the memory it keeps.
template <typename Result>
class OrderedWindow {
 public:
  OrderedWindow(size_t count, size_t barrier, size_t maxAhead, uint64_t maxHeldBytes)
      : count_(count), barrier_(barrier), maxAhead_(maxAhead < 1 ? 1 : maxAhead), maxHeldBytes_(maxHeldBytes) {}

  // A worker's next item; nothing when every item is handed out or the window stopped.
  std::optional<size_t> Claim() {
    std::unique_lock lock(mutex_);
    workerWake_.wait(lock, [this] { return stopped_ || next_ >= count_ || MayHandOut(); });
    std::optional<size_t> item;
    if (!stopped_ && next_ < count_) {
      pending_.emplace_back();
      item = next_++;
    }
    // Wakes are handed on one worker at a time: the next waiter is woken only when there is
    // something for it (an item, or the end).
    const bool more = stopped_ || next_ >= count_ || MayHandOut();
    lock.unlock();
    if (more) workerWake_.notify_one();
    return item;
  }

  // A worker's result for an item it claimed.
  void Finish(size_t item, Result result) {
    bool head = false;
    bool barrierOpened = false;
    {
      std::lock_guard lock(mutex_);
      held_ += result.HeldBytes();
      pending_[item - taken_] = std::move(result);
      head = item == taken_;
      barrierOpened = item < barrier_ && ++finishedBeforeBarrier_ == barrier_;
    }
    // The writer only ever waits for the next result in order; a result held adds to the
    // bytes held and can only let a worker on when it opens the barrier. Waking every thread
    // on every result instead costs each of them a trip through the mutex.
    if (head) writerWake_.notify_one();
    if (barrierOpened) workerWake_.notify_one();
  }

  // The writer's next result in order, waiting up to `timeout`; nothing on a time-out or
  // once every result was taken.
  std::optional<Result> TakeNext(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!writerWake_.wait_for(lock, timeout, [this] { return Ready() || taken_ >= count_; }) || !Ready()) {
      return std::nullopt;
    }
    Result result = std::move(*pending_.front());
    pending_.pop_front();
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
  bool MayHandOut() const {
    if (next_ >= taken_ + maxAhead_ || (held_ != 0 && held_ >= maxHeldBytes_)) return false;
    return next_ < barrier_ || finishedBeforeBarrier_ == barrier_;
  }
  bool Ready() const { return !pending_.empty() && pending_.front().has_value(); }

  const size_t count_;
  const size_t barrier_;
  const size_t maxAhead_;
  const uint64_t maxHeldBytes_;
  mutable std::mutex mutex_;
  std::condition_variable workerWake_;
  std::condition_variable writerWake_;
  size_t next_ = 0;   // the next item to hand out
  size_t taken_ = 0;  // items the writer has taken
  size_t finishedBeforeBarrier_ = 0;
  uint64_t held_ = 0;  // bytes of finished results waiting for the writer
  bool stopped_ = false;
  std::deque<std::optional<Result>> pending_;  // items taken_ .. next_ - 1
};

}  // namespace qvt::host::bake

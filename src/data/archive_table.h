#pragma once
// The process's open MPQ archives: every store that mounts the same archive file shares one
// open handle of the archive library and the lock that serialises its use, so a further
// store of the same client costs no further archive tables (the library keeps some 80 bytes
// per hash-table slot for every open handle).
//
// An archive is known by its path and the identity of the file behind it (device, inode,
// size, modification time): a file replaced on disk is opened anew by the next store that
// mounts it, while earlier stores keep the handle they have. The handle is closed when the
// last store that shares it lets go.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "data/mpq_archive_check.h"

namespace qvt::host::mpq {

// A lock taken in the order it was asked for. Long reads give it up between pieces; being
// fair, the lock then goes to a short read that waits (a served file) instead of back to
// the long reader, so a served read waits for one piece, not for a whole large file.
class FairLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

class SharedArchive {
 public:
  SharedArchive(void* handle, std::unique_ptr<ArchiveCheck> check)
      : handle_(handle), check_(std::move(check)) {}
  ~SharedArchive();
  SharedArchive(const SharedArchive&) = delete;
  SharedArchive& operator=(const SharedArchive&) = delete;

  // The archive library's handle; every use happens with Lock() held.
  void* Handle() const { return handle_; }
  FairLock& Lock() const { return lock_; }
  // What was checked before the library saw the archive; member checks run with Lock() held.
  const ArchiveCheck& Check() const { return *check_; }
  // Lets go of the check's in-memory copy of a small archive once the mount has read it.
  void DropCheckCopy() {
    std::lock_guard guard(lock_);
    check_->DropCopy();
  }

 private:
  void* const handle_;
  const std::unique_ptr<ArchiveCheck> check_;
  mutable FairLock lock_;
};

// The archive at `native` (a path in the host's form), checked (ArchiveCheck) and then opened
// read-only without its own listfile and attributes, or shared with the stores that opened it
// before. Null when the checks refuse it (`why` says why) or the library cannot open it
// (`why` empty, `error` the library's last error code). Thread-safe: different archives are
// checked and opened at the same time, one archive once.
std::shared_ptr<SharedArchive> OpenSharedArchive(const std::string& native, uint32_t& error,
                                                 std::string& why);

}  // namespace qvt::host::mpq

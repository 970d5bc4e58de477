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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/mpq_archive_check.h"

namespace qvt::host::mpq {

// Reads made on this thread yield to served reads: they take an archive only while no
// other reader waits for it, give it up between pieces of one sector as soon as one does, and
// so delay a served read by one sector's work at most. The prefetch workers read this way.
void SetBackgroundReads(bool background);
bool BackgroundReads();

// The lock over one open archive. A reader on a background thread (SetBackgroundReads) takes
// it only when it is free, no other reader waits, and no other reader let go of it within
// the last 50 us (a served read is often followed by another of the same archive, which then
// finds it free instead of waiting for a background piece). Any other reader counts
// itself as waiting, spins a little (a background piece is short) and then sleeps. Long
// readers give the lock up between pieces when such a reader waits (Contended, then Yield),
// and it then goes to the waiting reader, not back to them.
class ArchiveLock {
 public:
  void lock();
  void unlock();
  // True when a reader that is not a background reader waits for the lock.
  bool Contended() const { return state_.load(std::memory_order_relaxed) >= kWaiter; }
  // Unlocks, waits until a waiting reader took the lock, and locks again. The caller holds
  // the lock and saw Contended.
  void Yield();

 private:
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kWaiter = 2;
  void LockServed();
  void LockBackground();

  // Bit 0: held. The bits above count the waiting readers that are not background readers.
  std::atomic<uint32_t> state_{0};
  // When a reader other than a background one last let go (steady clock, nanoseconds).
  std::atomic<int64_t> servedAt_{0};
};

class SharedArchive {
 public:
  SharedArchive(void* handle, std::unique_ptr<ArchiveCheck> check, uint32_t sectorSize,
                std::vector<uint64_t> nameFilter)
      : handle_(handle),
        check_(std::move(check)),
        sectorSize_(sectorSize),
        nameFilter_(std::move(nameFilter)) {}
  ~SharedArchive();
  SharedArchive(const SharedArchive&) = delete;
  SharedArchive& operator=(const SharedArchive&) = delete;

  // The archive library's handle; every use happens with Lock() held.
  void* Handle() const { return handle_; }
  ArchiveLock& Lock() const { return lock_; }
  // The archive's sector size in bytes, as its header declares it (0 when unknown).
  uint32_t SectorSize() const { return sectorSize_; }
  // What was checked before the library saw the archive; member checks run with Lock() held.
  const ArchiveCheck& Check() const { return *check_; }
  // False when the library would surely not find a member whose name has these two name
  // hashes (cipher::kHashNameA, kHashNameB): no entry of the archive's hash table carries
  // them. True when it may (a small share of absent names pass too). Needs no lock.
  bool MayHold(uint32_t nameA, uint32_t nameB) const {
    if (nameFilter_.empty()) return true;
    const uint64_t word = nameFilter_[nameA & (nameFilter_.size() - 1)];
    const uint64_t bits = FilterBits(nameB);
    return (word & bits) == bits;
  }
  static uint64_t FilterBits(uint32_t nameB) {
    return (uint64_t{1} << (nameB & 63)) | (uint64_t{1} << ((nameB >> 6) & 63));
  }

  // Whether the member of that block entry passed its checks before; both with Lock() held.
  // A member is checked once: the archive file does not change while it is open.
  bool MemberPassed(uint32_t blockIndex) const {
    return blockIndex < passed_.size() && passed_[blockIndex];
  }
  void NoteMemberPassed(uint32_t blockIndex) const {
    if (blockIndex >= passed_.size()) passed_.resize(static_cast<size_t>(blockIndex) + 1);
    passed_[blockIndex] = true;
  }
  // Lets go of the check's in-memory copy of a small archive once the mount has read it.
  void DropCheckCopy() {
    std::lock_guard guard(lock_);
    check_->DropCopy();
  }

 private:
  void* const handle_;
  const std::unique_ptr<ArchiveCheck> check_;
  const uint32_t sectorSize_;
  // Bits set from the hash table's name hashes, a power of two of words; empty: no filter.
  const std::vector<uint64_t> nameFilter_;
  mutable std::vector<bool> passed_;  // per block entry; guarded by lock_
  mutable ArchiveLock lock_;
};

// The archive at `native` (a path in the host's form), checked (ArchiveCheck) and then opened
// read-only without its own listfile and attributes, or shared with the stores that opened it
// before. Null when the checks refuse it (`why` says why, `error` is the library's code for
// that kind of failure) or the library cannot open it (`why` empty, `error` the library's
// last error code). Thread-safe: different archives are
// checked and opened at the same time, one archive once.
std::shared_ptr<SharedArchive> OpenSharedArchive(const std::string& native, uint32_t& error,
                                                 std::string& why);

}  // namespace qvt::host::mpq

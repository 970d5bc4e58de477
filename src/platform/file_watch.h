#pragma once
// Change notices for folders: which watched folder saw an entry created, removed, renamed or
// written, or that notices were lost. Used to keep indexes of loose files current without
// asking the file system at every look-up.
//
// POSIX form: one inotify queue per FolderWatch. A folder is watched for its own entries,
// not for its subfolders'. Two paths that reach one folder (through a link) share one watch.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::platform {

struct FolderChange {
  int watch = -1;     // the folder's watch (-1 with `lost`)
  std::string name;   // the entry inside the folder that changed; empty for the folder itself
  bool lost = false;  // notices were dropped (the queue overflowed): anything may have changed
  bool written = false;  // only the entry's content changed; the set of entries is the same
};

class FolderWatch {
 public:
  // Opens the notice queue; Valid() tells whether the platform gave one.
  // Not thread-safe (a constructor). When !Valid(), LastErrorCode: EMFILE (the process or user
  // limit of queues), ENFILE, ENOMEM.
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Thread-safe; cannot fail.
  bool Valid() const { return fd_ >= 0; }

  // Starts watching a folder (links followed); its watch, the same one for a folder already
  // watched through another path, or -1.
  // Thread-safe. On -1 (also when !Valid()), LastErrorCode: ENOENT, ENOTDIR (no such folder),
  // EACCES, ENOSPC (the system's limit of watches reached).
  int Add(std::string_view folder);
  // Stops a watch from Add; -1 and unknown watches are ignored. Thread-safe; cannot fail.
  void Remove(int watch);

  // Waits up to timeoutMs for notices and appends what arrived. False when the queue is gone.
  // One thread at a time (two waiting threads would split the notices between them). On false,
  // LastErrorCode: EBADF, or the errno of a failed poll or read; stale when !Valid().
  bool Wait(uint32_t timeoutMs, std::vector<FolderChange>& changes);

  // Makes the next Wait report lost notices, as after an overflow of the queue. Thread-safe.
  void ReportLostForTesting() { lostForTesting_.store(true); }

 private:
  int fd_ = -1;
  std::atomic<bool> lostForTesting_{false};
};

}  // namespace qvt::platform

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
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Valid() const { return fd_ >= 0; }

  // Starts watching a folder (links followed); its watch, the same one for a folder already
  // watched through another path, or -1.
  int Add(std::string_view folder);
  void Remove(int watch);

  // Waits up to timeoutMs for notices and appends what arrived. False when the queue is gone.
  bool Wait(uint32_t timeoutMs, std::vector<FolderChange>& changes);

  // Makes the next Wait report lost notices, as after an overflow of the queue. Thread-safe.
  void ReportLostForTesting() { lostForTesting_.store(true); }

 private:
  int fd_ = -1;
  std::atomic<bool> lostForTesting_{false};
};

}  // namespace qvt::platform

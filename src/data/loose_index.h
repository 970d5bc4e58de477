#pragma once
// The regular files below a loose patch folder, indexed once per process and kept current by
// folder change notices, so that a look-up costs one hash probe instead of a status query
// per path component.
//
// Keys are client paths in lower case with "\" separators. Folders are walked with links
// followed, as the look-ups follow them (users link mod folders into Data); a folder that is
// its own ancestor through a link is walked once. Names holding a "\" are left out: no
// client path can name them. Where names equal but for case exist side by side (a folder
// holding World/ and world/), every file is found: a request spelled exactly as on disk gets
// that file, any other spelling the first in byte order.
//
// Every store of the process that mounts a folder shares its index. One watcher thread
// applies the notices (a change is seen well within a second); lost notices rebuild the
// folder's index. Listeners hear the lower-case name of every file that appeared,
// disappeared or was written, so that caches drop what they hold for it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvt::host::mpq {

class LooseIndex {
 public:
  // The files of one walk of the folder.
  struct Snapshot {
    // lower-case client path -> the relative paths spelled as on disk, in byte order
    std::unordered_map<std::string, std::vector<std::string>> files;
    // every relative path in walk order: the folder's files, then its subfolders depth
    // first, the last listed first
    std::vector<std::string> order;
  };

  // An index of `folder` (a native path) that is walked only by Rebuild.
  explicit LooseIndex(std::string folder);

  const std::string& Folder() const { return folder_; }

  // The native path of the file a normalised client name names; false when the folder holds
  // no regular file of that name.
  bool Find(std::string_view normalized, std::string& native) const;

  // The current walk.
  std::shared_ptr<const Snapshot> Current() const;

  // The client path of every file of the current walk, relative to the folder with "\"
  // separators, once per lower-case name: spelled as on disk, the first in byte order where
  // several spellings exist. In no particular order.
  std::vector<std::string> Names() const;

  // Walks the folder again and returns the snapshot it replaced. `folders` receives every
  // folder walked (native path, relative client path), for watching.
  std::shared_ptr<const Snapshot> Rebuild(
      std::vector<std::pair<std::string, std::string>>* folders = nullptr);

 private:
  const std::string folder_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> current_;
};

// The lower-case key of a client path: "/" as "\", empty components dropped, ASCII lower
// case.
std::string LooseKey(std::string_view name);

// The process's index of a loose folder (native path), walked at the first call and kept
// current from then on.
std::shared_ptr<const LooseIndex> LooseIndexOf(const std::string& folder);

// Called on the watcher thread with the lower-case client names of the loose files that
// appeared, disappeared or were written (and once more a moment later, for reads that were
// under way). Listeners are added before the first folder is indexed and never removed.
using LooseChangeListener = void (*)(const std::set<std::string>& lowerNames);
void AddLooseChangeListener(LooseChangeListener listener);

// Makes the watcher behave as after an overflow of its notice queue (tests).
void SimulateLostNoticesForTesting();

}  // namespace qvt::host::mpq

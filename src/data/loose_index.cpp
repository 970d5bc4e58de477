#include "data/loose_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "formats/ascii.h"
#include "platform/file_watch.h"
#include "platform/folders.h"
#include "platform/threads.h"

namespace qvt::host::mpq {
namespace {

// Bounds of one walk: deeper folders and further files are left out, so that a folder
// linked into itself many ways cannot make the walk endless.
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxFiles = size_t{1} << 22;

// How long the watcher waits for notices at a time, how long it lets a burst of them settle
// before it applies them, and when it tells the listeners a second time (a read that was
// under way when the file changed may have cached the old bytes after the first time).
constexpr uint32_t kWaitMs = 100;
constexpr uint32_t kSettleMs = 20;
constexpr auto kRepeatAfter = std::chrono::milliseconds(300);
constexpr auto kPollInterval = std::chrono::seconds(1);

// The components of a client path joined by "\", empty ones dropped; folded when asked.
std::string JoinComponents(std::string_view name, bool fold) {
  std::string joined;
  joined.reserve(name.size());
  bool separator = false;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      separator = !joined.empty();
      continue;
    }
    if (separator) joined += '\\';
    separator = false;
    joined += fold ? modern::assets::common::AsciiLower(c) : c;
  }
  return joined;
}

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

std::shared_ptr<LooseIndex::Snapshot> Walk(
    const std::string& root, std::vector<std::pair<std::string, std::string>>* folders) {
  auto snapshot = std::make_shared<LooseIndex::Snapshot>();
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return snapshot;
  struct Pending {
    std::string native;
    std::string relative;
    std::vector<FolderId> ancestors;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{root, {}, {FolderId{st.st_dev, st.st_ino}}});
  std::vector<platform::FolderEntry> entries;
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    if (folders != nullptr) folders->emplace_back(at.native, at.relative);
    if (!platform::ListFolder(at.native, entries)) continue;
    for (const platform::FolderEntry& entry : entries) {
      if (entry.name.find('\\') != std::string::npos) continue;
      std::string relative = at.relative.empty() ? entry.name : at.relative + "\\" + entry.name;
      if (entry.isFolder) {
        std::string native = at.native + "/" + entry.name;
        if (at.ancestors.size() >= kMaxDepth || stat(native.c_str(), &st) != 0) continue;
        const FolderId id{st.st_dev, st.st_ino};
        // A link back to a folder on the way here: its files are indexed already.
        if (std::find(at.ancestors.begin(), at.ancestors.end(), id) != at.ancestors.end()) continue;
        Pending child{std::move(native), std::move(relative), at.ancestors};
        child.ancestors.push_back(id);
        stack.push_back(std::move(child));
      } else if (entry.isRegular && snapshot->order.size() < kMaxFiles) {
        snapshot->files[LooseKey(relative)].push_back(relative);
        snapshot->order.push_back(std::move(relative));
      }
    }
  }
  for (auto& [key, spellings] : snapshot->files) {
    if (spellings.size() > 1) std::sort(spellings.begin(), spellings.end());
  }
  return snapshot;
}

// Keys whose files differ between two walks (appeared, disappeared, spelled otherwise).
void Differences(const LooseIndex::Snapshot& before, const LooseIndex::Snapshot& after,
                 std::set<std::string>& names) {
  for (const auto& [key, spellings] : before.files) {
    const auto it = after.files.find(key);
    if (it == after.files.end() || it->second != spellings) names.insert(key);
  }
  for (const auto& [key, spellings] : after.files) {
    if (before.files.find(key) == before.files.end()) names.insert(key);
  }
}

std::mutex& ListenerMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<LooseChangeListener>& Listeners() {
  static auto* listeners = new std::vector<LooseChangeListener>;
  return *listeners;
}

void Announce(const std::set<std::string>& names) {
  std::vector<LooseChangeListener> listeners;
  {
    std::lock_guard lock(ListenerMutex());
    listeners = Listeners();
  }
  for (LooseChangeListener listener : listeners) listener(names);
}

// The process's indexes and the one thread that keeps them current.
class Watcher {
 public:
  std::shared_ptr<const LooseIndex> IndexOf(const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (const auto it = indexes_.find(folder); it != indexes_.end()) return it->second;
    auto index = std::make_shared<LooseIndex>(folder);
    std::vector<std::pair<std::string, std::string>> folders;
    index->Rebuild(&folders);
    indexes_.emplace(folder, index);
    WatchLocked(index.get(), folders);
    if (!started_) started_ = platform::StartDetachedThread([this] { Run(); });
    return index;
  }

  void ReportLost() { watch_.ReportLostForTesting(); }

 private:
  struct Use {
    LooseIndex* index;
    std::string relative;  // the folder's client path below the index's folder
  };

  void WatchLocked(LooseIndex* index, const std::vector<std::pair<std::string, std::string>>& folders) {
    for (auto& [watch, uses] : uses_) {
      std::erase_if(uses, [index](const Use& use) { return use.index == index; });
    }
    bool complete = true;
    for (const auto& [native, relative] : folders) {
      const int watch = watch_.Add(native);
      if (watch >= 0) {
        uses_[watch].push_back(Use{index, relative});
      } else {
        complete = false;  // out of watches (a per-user limit), or the folder just went
      }
    }
    // A folder that cannot be watched whole is walked again every second instead.
    if (complete) {
      unwatched_.erase(index);
    } else {
      unwatched_.insert(index);
    }
    for (auto it = uses_.begin(); it != uses_.end();) {
      if (it->second.empty()) {
        watch_.Remove(it->first);
        it = uses_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Run() {
    std::vector<platform::FolderChange> changes;
    for (;;) {
      changes.clear();
      if (watch_.Valid()) {
        watch_.Wait(kWaitMs, changes);
        if (!changes.empty()) {
          platform::SleepMilliseconds(kSettleMs);
          watch_.Wait(0, changes);
        }
      } else {
        platform::SleepMilliseconds(kWaitMs);
      }
      const auto now = std::chrono::steady_clock::now();
      std::set<std::string> names;
      {
        std::lock_guard lock(mutex_);
        // Without notices for some folder (none on this system, or too few watches), its
        // index is walked again each second.
        const bool poll = !unwatched_.empty() || !watch_.Valid();
        if (poll && now >= nextPoll_) {
          nextPoll_ = now + kPollInterval;
          for (const auto& [folder, index] : indexes_) {
            if (!watch_.Valid() || unwatched_.count(index.get()) != 0) {
              pollDue_.insert(index.get());
            }
          }
        }
        ApplyLocked(changes, names);
      }
      if (!names.empty()) {
        Announce(names);
        repeats_.emplace_back(now + kRepeatAfter, std::move(names));
      }
      while (!repeats_.empty() && repeats_.front().first <= now) {
        Announce(repeats_.front().second);
        repeats_.pop_front();
      }
    }
  }

  void ApplyLocked(const std::vector<platform::FolderChange>& changes,
                   std::set<std::string>& names) {
    std::set<LooseIndex*> dirty;
    bool lost = false;
    for (const platform::FolderChange& change : changes) {
      if (change.lost) {
        lost = true;
        continue;
      }
      const auto it = uses_.find(change.watch);
      if (it == uses_.end()) continue;
      for (const Use& use : it->second) {
        if (!change.name.empty()) {
          names.insert(LooseKey(use.relative.empty() ? change.name
                                                     : use.relative + "\\" + change.name));
        }
        if (!change.written) dirty.insert(use.index);
      }
    }
    if (lost) {
      for (const auto& [folder, index] : indexes_) dirty.insert(index.get());
    }
    dirty.insert(pollDue_.begin(), pollDue_.end());
    pollDue_.clear();
    for (LooseIndex* index : dirty) {
      std::vector<std::pair<std::string, std::string>> folders;
      const std::shared_ptr<const LooseIndex::Snapshot> before = index->Rebuild(&folders);
      const std::shared_ptr<const LooseIndex::Snapshot> after = index->Current();
      if (lost) {
        // Writes may have gone unnoticed too: every file of the folder counts as changed.
        for (const auto& [key, spellings] : before->files) names.insert(key);
        for (const auto& [key, spellings] : after->files) names.insert(key);
      } else {
        Differences(*before, *after, names);
      }
      WatchLocked(index, folders);
    }
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<LooseIndex>> indexes_;
  std::unordered_map<int, std::vector<Use>> uses_;
  platform::FolderWatch watch_;
  bool started_ = false;
  std::set<LooseIndex*> unwatched_;  // indexes with a folder no watch covers
  std::set<LooseIndex*> pollDue_;    // to be walked again at once
  std::chrono::steady_clock::time_point nextPoll_{};
  // Watcher thread only.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::set<std::string>>> repeats_;
};

Watcher& TheWatcher() {
  static auto* watcher = new Watcher;  // its thread runs until the process ends
  return *watcher;
}

}  // namespace

std::string LooseKey(std::string_view name) { return JoinComponents(name, true); }

LooseIndex::LooseIndex(std::string folder)
    : folder_(std::move(folder)), current_(std::make_shared<Snapshot>()) {}

std::shared_ptr<const LooseIndex::Snapshot> LooseIndex::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::shared_ptr<const LooseIndex::Snapshot> LooseIndex::Rebuild(
    std::vector<std::pair<std::string, std::string>>* folders) {
  std::shared_ptr<const Snapshot> fresh = Walk(folder_, folders);
  std::lock_guard lock(mutex_);
  std::swap(current_, fresh);
  return fresh;
}

std::vector<std::string> LooseIndex::Names() const {
  const std::shared_ptr<const Snapshot> snapshot = Current();
  std::vector<std::string> names;
  names.reserve(snapshot->files.size());
  for (const auto& [key, spellings] : snapshot->files) names.push_back(spellings.front());
  return names;
}

bool LooseIndex::Find(std::string_view normalized, std::string& native) const {
  const std::shared_ptr<const Snapshot> snapshot = Current();
  const auto it = snapshot->files.find(LooseKey(normalized));
  if (it == snapshot->files.end()) return false;
  const std::vector<std::string>& spellings = it->second;
  const std::string* chosen = &spellings.front();
  if (spellings.size() > 1) {
    const std::string exact = JoinComponents(normalized, false);
    for (const std::string& spelling : spellings) {
      if (spelling == exact) chosen = &spelling;
    }
  }
  native = folder_;
  native += '/';
  for (char c : *chosen) native += c == '\\' ? '/' : c;
  return true;
}

std::shared_ptr<const LooseIndex> LooseIndexOf(const std::string& folder) {
  return TheWatcher().IndexOf(folder);
}

void AddLooseChangeListener(LooseChangeListener listener) {
  std::lock_guard lock(ListenerMutex());
  Listeners().push_back(listener);
}

void SimulateLostNoticesForTesting() { TheWatcher().ReportLost(); }

}  // namespace qvt::host::mpq

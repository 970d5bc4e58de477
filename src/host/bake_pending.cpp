/*
 * Keeps a process-wide list of the temporary files and folders a bake is writing, with the two
 * locks that guard them, all allocated once and never freed. Callers note and forget paths while
 * holding HoldOutputs. RemovePendingForEnd takes the completion lock and then the outputs lock,
 * never releasing them, and removes each registered path: a folder is abandoned and a file is
 * removed.
 */
#include "host/bake_pending.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/folder_replace.h"

namespace qvt::host::bake {
namespace {

struct Pending {
  std::string path;
  bool folder = false;
};

// Never destroyed: the signal watcher may use them while the process ends.
std::shared_mutex& OutputsMutex() {
  static auto* mutex = new std::shared_mutex();
  return *mutex;
}
std::mutex& CompletionMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<Pending>& PendingPaths() {
  static auto* paths = new std::vector<Pending>();
  return *paths;
}

}  // namespace

std::unique_lock<std::shared_mutex> HoldOutputs() { return std::unique_lock(OutputsMutex()); }
std::shared_lock<std::shared_mutex> ShareOutputs() { return std::shared_lock(OutputsMutex()); }
std::unique_lock<std::mutex> HoldCompletion() { return std::unique_lock(CompletionMutex()); }

void NotePendingFile(const std::string& path) { PendingPaths().push_back({path, false}); }
void NotePendingFolder(const std::string& path) { PendingPaths().push_back({path, true}); }

// Removes every entry with that path, so a path noted twice is forgotten in one call.
void ForgetPending(const std::string& path) {
  std::erase_if(PendingPaths(), [&path](const Pending& p) { return p.path == path; });
}

void RemovePendingForEnd() {
  CompletionMutex().lock();  // never released: the process ends after this
  // Taken after CompletionMutex, the same order HoldCompletion's callers keep, so the two never
  // deadlock.
  OutputsMutex().lock();
  for (const Pending& pending : PendingPaths()) {
    if (pending.folder) {
      platform::FolderReplacement temp{pending.path, {}};
      platform::AbandonFolderReplace(temp);
    } else {
      platform::RemoveFile(pending.path);
    }
  }
}

}  // namespace qvt::host::bake

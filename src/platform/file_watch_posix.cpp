/*
 * Implements FolderWatch over one non-blocking inotify descriptor. The constructor opens it, Add
 * and Remove register and drop kernel watches, and Wait polls it and then drains it into
 * FolderChange records. The numbers Add returns are the kernel's watch descriptors, which come
 * back in each event's wd.
 */
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace qvt::platform {
namespace {

// Entries made, removed, renamed, written or changed in their attributes (a link retargeted,
// a file made unreadable), and the folder itself removed or renamed.
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF;

}  // namespace

// IN_NONBLOCK lets Wait keep reading until the queue is empty (EAGAIN) instead of blocking after
// the last event.
FolderWatch::FolderWatch() : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

int FolderWatch::Add(std::string_view folder) {
  if (fd_ < 0) return -1;
  // With IN_ONLYDIR a path naming a file fails with ENOTDIR rather than being watched.
  return inotify_add_watch(fd_, NativePath(folder).c_str(), kWatchedEvents | IN_ONLYDIR);
}

void FolderWatch::Remove(int watch) {
  if (fd_ >= 0 && watch >= 0) inotify_rm_watch(fd_, watch);
}

bool FolderWatch::Wait(uint32_t timeoutMs, std::vector<FolderChange>& changes) {
  if (fd_ < 0) return false;
  // exchange clears the flag, so one request yields one lost notice.
  if (lostForTesting_.exchange(false)) {
    changes.push_back(FolderChange{-1, {}, true});
    return true;
  }
  pollfd pending{fd_, POLLIN, 0};
  const int ready = poll(&pending, 1, static_cast<int>(timeoutMs));
  // An interrupted poll counts as a wait in which nothing arrived; any other poll failure returns
  // false.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  // Whole events only: the kernel never splits one across reads of a buffer this large.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // EAGAIN means the queue is drained, which is the normal way out of the loop.
    if (got <= 0) return got == 0 || errno == EAGAIN || errno == EINTR;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      // memcpy reads the header at any offset without an aligned cast. The name follows it, padded
      // with NULs to len bytes, which is why strnlen trims it.
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (at > got) break;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        changes.push_back(FolderChange{-1, {}, true});
        continue;
      }
      // IN_IGNORED follows a watch's end (Remove, or the folder gone) and tells nothing about
      // entries.
      if ((event.mask & IN_IGNORED) != 0) continue;
      FolderChange change;
      change.watch = event.wd;
      if (event.len > 0) change.name.assign(name, strnlen(name, event.len));
      // The mask may hold only content writes, plus the folder flag. IN_MODIFY alone is a write,
      // and IN_CREATE|IN_ISDIR is not.
      change.written = (event.mask & ~(IN_MODIFY | IN_CLOSE_WRITE | IN_ISDIR)) == 0;
      changes.push_back(std::move(change));
    }
  }
}

}  // namespace qvt::platform

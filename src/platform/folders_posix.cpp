#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "formats/ascii.h"
#include "platform/files.h"

namespace qvt::platform {
namespace {

using modern::assets::common::AsciiLower;
using modern::assets::common::AsciiLowered;

// Case-insensitive order, names equal but for case in raw byte order.
bool NameLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto la = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto lb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (la != lb) return la < lb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A folder path without trailing separators (the file-system root stays "/").
std::string TrimmedFolder(std::string_view path) {
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

// The names of one folder, keyed by their lower-case form. Several on-disk names can share
// a key on a case-sensitive file system; they are kept in raw byte order.
struct Listing {
  struct timespec mtime {};
  dev_t device = 0;
  ino_t inode = 0;
  // False when the folder changed too recently for its time stamp to prove that a later
  // change would be visible (time stamps are coarse); such a listing is read again next time.
  bool settled = false;
  std::unordered_map<std::string, std::vector<std::string>> names;
};

// Time stamps of folder changes may lag real time by a clock tick and have one- or
// two-second resolution on some file systems.
constexpr time_t kSettleSeconds = 2;

class ListingCache {
 public:
  // The listing of `folder` (a native path), current as of its status `st`.
  std::shared_ptr<const Listing> Get(const std::string& folder, const struct stat& st) {
    {
      std::shared_lock lock(mutex_);
      auto it = entries_.find(folder);
      if (it != entries_.end() && IsCurrent(*it->second, st)) return it->second;
    }
    std::shared_ptr<const Listing> fresh = Read(folder, st);
    if (!fresh) return nullptr;
    std::unique_lock lock(mutex_);
    if (entries_.size() >= kMaxFolders) entries_.clear();
    entries_[folder] = fresh;
    return fresh;
  }

 private:
  static constexpr size_t kMaxFolders = 1u << 16;

  static bool IsCurrent(const Listing& listing, const struct stat& st) {
    return listing.settled && listing.device == st.st_dev && listing.inode == st.st_ino &&
           listing.mtime.tv_sec == st.st_mtim.tv_sec && listing.mtime.tv_nsec == st.st_mtim.tv_nsec;
  }

  static std::shared_ptr<const Listing> Read(const std::string& folder, const struct stat& st) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return nullptr;
    auto listing = std::make_shared<Listing>();
    listing->mtime = st.st_mtim;
    listing->device = st.st_dev;
    listing->inode = st.st_ino;
    // A time stamp in the future (clock skew, foreign file systems) is settled as well: a
    // later change writes a time near now, which differs from it.
    listing->settled = st.st_mtim.tv_sec + kSettleSeconds <= now.tv_sec ||
                       st.st_mtim.tv_sec > now.tv_sec + kSettleSeconds;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      listing->names[AsciiLowered(name)].emplace_back(name);
    }
    closedir(dir);
    for (auto& [key, spellings] : listing->names) std::sort(spellings.begin(), spellings.end());
    return listing;
  }

  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Listing>> entries_;
};

ListingCache& Cache() {
  static ListingCache* cache = new ListingCache;
  return *cache;
}

// The on-disk spelling of `component` in the folder `folder`, or null.
const std::string* MatchComponent(const Listing& listing, std::string_view component) {
  auto it = listing.names.find(AsciiLowered(component));
  if (it == listing.names.end()) return nullptr;
  for (const std::string& spelling : it->second) {
    if (spelling == component) return &spelling;
  }
  return &it->second.front();
}

}  // namespace

bool ResolveNoCase(std::string_view base, std::string_view relative, std::string& resolved) {
  // The system calls would stop at a NUL and resolve a shorter name than was asked for.
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  std::string current = TrimmedFolder(base);
  if (current.empty()) current = "/";  // an empty base is the root, as for the exact spelling
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    if (end > start) components.push_back(relative.substr(start, end - start));
    start = end + 1;
  }

  // Exact spelling first: one status query, the common case for well-formed clients.
  std::string exact = current;
  for (std::string_view component : components) {
    if (exact.empty() || exact.back() != '/') exact += '/';
    exact.append(component);
  }
  struct stat st {};
  if (stat(exact.c_str(), &st) == 0) {
    resolved = std::move(exact);
    return true;
  }

  for (std::string_view component : components) {
    if (stat(current.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    std::shared_ptr<const Listing> listing = Cache().Get(current, st);
    if (!listing) return false;
    const std::string* spelling = MatchComponent(*listing, component);
    if (spelling == nullptr) {
      errno = ENOENT;
      return false;
    }
    if (current.empty() || current.back() != '/') current += '/';
    current += *spelling;
  }
  // The last component came from a listing; make sure it still exists.
  if (stat(current.c_str(), &st) != 0) return false;
  resolved = std::move(current);
  return true;
}

uint32_t FileAttributesNoCase(std::string_view base, std::string_view relative) {
  std::string resolved;
  if (!ResolveNoCase(base, relative, resolved)) return kInvalidAttributes;
  return FileAttributes(resolved);
}

bool ListFolder(std::string_view path, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* dir = opendir(TrimmedFolder(path).c_str());
  if (dir == nullptr) return false;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry item;
    item.name = std::string(name);
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    item.isLink = S_ISLNK(st.st_mode);
    if (item.isLink && fstatat(dirFd, entry->d_name, &st, 0) != 0) {
      entries.push_back(std::move(item));  // a dangling link: neither file nor folder
      continue;
    }
    item.isFolder = S_ISDIR(st.st_mode);
    item.isRegular = S_ISREG(st.st_mode);
    entries.push_back(std::move(item));
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NameLess(a.name, b.name); });
  return true;
}

std::FILE* OpenRegularFile(std::string_view path, uint64_t& size) {
  // Non-blocking, so that a named pipe cannot stall the open; reads of regular files are
  // unaffected by the flag.
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    error = EINVAL;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  size = static_cast<uint64_t>(st.st_size);
  return file;
}

bool IsRegularFile(std::string_view path) {
  struct stat st {};
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SeekFile(std::FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace qvt::platform

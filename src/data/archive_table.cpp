#include "data/archive_table.h"

// StormLib defines Windows-style types (DWORD, HANDLE, ...) and, on this platform, its own
// global GetLastError/SetLastError; it stays inside the store's source files.
#include <StormLib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <tuple>

namespace qvt::host::mpq {
namespace {

// Read-only stream, and neither the archive's own listfile nor its attributes loaded.
constexpr DWORD kOpenArchiveFlags = 0x30100;
static_assert(kOpenArchiveFlags ==
              (STREAM_FLAG_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES));

using ArchiveKey = std::tuple<std::string, uint64_t, uint64_t, int64_t, int64_t, int64_t>;

// One archive file as known to the table. Its own mutex is held while it is checked and
// opened, so that stores mounting at once open it once, while different archives open side
// by side (a mount opens its archives on several threads).
struct Slot {
  std::mutex opening;
  std::weak_ptr<SharedArchive> archive;  // read and written with the table's mutex held
};

// The library's last-error value is one process-wide variable, so the code reported for a
// failed open is the best available: an open or read on another thread may have replaced it.
struct Table {
  std::mutex mutex;
  std::map<ArchiveKey, std::shared_ptr<Slot>> open;
};

Table& TheTable() {
  static auto* table = new Table;  // stores of background threads use it until the end
  return *table;
}

// The library fills its cipher table in its first archive open (before it opens the file),
// without a guard: that first open runs alone, later ones at once.
bool LibraryOpen(const std::string& native, HANDLE& handle, uint32_t& error) {
  static auto* first = new std::mutex;
  static std::atomic<bool> prepared{false};
  std::unique_lock<std::mutex> alone;
  if (!prepared.load(std::memory_order_acquire)) alone = std::unique_lock(*first);
  handle = nullptr;
  // When the library cannot open the file itself it closes descriptor 0 on its way out,
  // whatever this process holds there (a log, an archive, a section). A file that does not
  // open here is not handed to it.
  const int probe = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) {
    error = static_cast<uint32_t>(errno);  // the library reports the same errno values
    return false;
  }
  close(probe);
  const bool opened = SFileOpenArchive(native.c_str(), 0, kOpenArchiveFlags, &handle);
  error = static_cast<uint32_t>(GetLastError());
  if (!native.empty()) prepared.store(true, std::memory_order_release);
  return opened && handle != nullptr;
}

// The library found the header where the checks did (it looks at the same places).
bool SameHeader(HANDLE archive, const ArchiveCheck& check) {
  if (!check.Checked()) return true;
  ULONGLONG offset = 0;
  return SFileGetFileInfo(archive, SFileMpqHeaderOffset, &offset, sizeof offset, nullptr) &&
         offset == check.HeaderOffset();
}

}  // namespace

SharedArchive::~SharedArchive() {
  if (handle_ != nullptr) SFileCloseArchive(handle_);
}

namespace {

std::shared_ptr<SharedArchive> CheckAndOpen(const std::string& native, uint32_t& error,
                                            std::string& why) {
  auto check = std::make_unique<ArchiveCheck>();
  if (!check->Open(native, why)) return nullptr;
  HANDLE handle = nullptr;
  if (!LibraryOpen(native, handle, error)) return nullptr;
  if (!SameHeader(handle, *check)) {
    SFileCloseArchive(handle);
    why = "header found elsewhere";
    return nullptr;
  }
  error = 0;
  return std::make_shared<SharedArchive>(handle, std::move(check));
}

}  // namespace

std::shared_ptr<SharedArchive> OpenSharedArchive(const std::string& native, uint32_t& error,
                                                 std::string& why) {
  error = 0;
  why.clear();
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return CheckAndOpen(native, error, why);  // not shared
  const ArchiveKey key{native, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec};
  Table& table = TheTable();
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(table.mutex);
    std::shared_ptr<Slot>& entry = table.open[key];
    if (!entry) entry = std::make_shared<Slot>();
    if (std::shared_ptr<SharedArchive> shared = entry->archive.lock()) return shared;
    slot = entry;
  }
  std::lock_guard opening(slot->opening);
  {
    std::lock_guard lock(table.mutex);  // another store may have opened it meanwhile
    if (std::shared_ptr<SharedArchive> shared = slot->archive.lock()) return shared;
  }
  std::shared_ptr<SharedArchive> shared = CheckAndOpen(native, error, why);
  std::lock_guard lock(table.mutex);
  if (shared) slot->archive = shared;
  // Entries of archives nobody holds or opens any more go when a later open passes by.
  std::erase_if(table.open, [](const auto& entry) {
    return entry.second.use_count() == 1 && entry.second->archive.expired();
  });
  return shared;
}

}  // namespace qvt::host::mpq

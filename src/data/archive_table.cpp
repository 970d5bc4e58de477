#include "data/archive_table.h"

// StormLib defines Windows-style types (DWORD, HANDLE, ...) and, on this platform, its own
// global GetLastError/SetLastError; it stays inside the store's source files.
#include <StormLib.h>
#include <sys/stat.h>

#include <map>
#include <tuple>

namespace qvt::host::mpq {
namespace {

// Read-only stream, and neither the archive's own listfile nor its attributes loaded.
constexpr DWORD kOpenArchiveFlags = 0x30100;
static_assert(kOpenArchiveFlags ==
              (STREAM_FLAG_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES));

using ArchiveKey = std::tuple<std::string, uint64_t, uint64_t, int64_t, int64_t, int64_t>;

// Opens are rare (mount only) and serialised by this table's mutex, which also keeps the
// library's one-time setup consistent when several stores mount at once. The library's
// last-error value is one process-wide variable, so the code reported for a failed open is
// the best available: a read on another thread may have replaced it.
struct Table {
  std::mutex mutex;
  std::map<ArchiveKey, std::weak_ptr<SharedArchive>> open;
};

Table& TheTable() {
  static auto* table = new Table;  // stores of background threads use it until the end
  return *table;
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

std::shared_ptr<SharedArchive> OpenSharedArchive(const std::string& native, uint32_t& error,
                                                 std::string& why) {
  error = 0;
  why.clear();
  struct stat st {};
  const bool known = stat(native.c_str(), &st) == 0;
  const ArchiveKey key{native, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec};
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  if (known) {
    if (const auto it = table.open.find(key); it != table.open.end()) {
      if (std::shared_ptr<SharedArchive> shared = it->second.lock()) return shared;
    }
  }
  auto check = std::make_unique<ArchiveCheck>();
  if (!check->Open(native, why)) return nullptr;
  HANDLE handle = nullptr;
  const bool opened = SFileOpenArchive(native.c_str(), 0, kOpenArchiveFlags, &handle);
  error = static_cast<uint32_t>(GetLastError());
  if (!opened || handle == nullptr) return nullptr;
  if (!SameHeader(handle, *check)) {
    SFileCloseArchive(handle);
    why = "header found elsewhere";
    return nullptr;
  }
  auto shared = std::make_shared<SharedArchive>(handle, std::move(check));
  // Entries of archives nobody holds any more go when a later open passes by.
  std::erase_if(table.open, [](const auto& entry) { return entry.second.expired(); });
  if (known) table.open[key] = shared;
  error = 0;
  return shared;
}

}  // namespace qvt::host::mpq

#include "data/archive_table.h"

// StormLib defines Windows-style types (DWORD, HANDLE, ...) and, on this platform, its own
// global GetLastError/SetLastError; it stays inside the store's source files.
#include <StormLib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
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

thread_local bool t_backgroundReads = false;

// How long a waiting reader that is not a background reader spins before it sleeps: longer
// than a background reader holds the lock for one sector, so the common wait ends without
// the cost of going to sleep and being woken.
constexpr auto kSpinFor = std::chrono::microseconds(50);

// How long after a reader other than a background one let go of an archive a background
// reader still leaves it alone: a served read is often followed at once by another of the
// same archive (the next file of a model or a tile), which then does not wait for a
// background piece.
constexpr int64_t kServedGraceNs = 50'000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

uint32_t SectorSizeOf(HANDLE archive) {
  DWORD size = 0;
  if (!SFileGetFileInfo(archive, SFileMpqSectorSize, &size, sizeof size, nullptr)) return 0;
  return size;
}

// The name filter of SharedArchive::MayHold, from the hash table the library holds in
// memory (the table its look-ups search): one byte per table slot, so that some 3 in 100
// absent names pass. Archives whose look-ups may also go through the newer (HET) table get
// no filter.
std::vector<uint64_t> NameFilterOf(HANDLE archive) {
  ULONGLONG hetOffset = 1;
  DWORD slots = 0;
  if (!SFileGetFileInfo(archive, SFileMpqHetTableOffset, &hetOffset, sizeof hetOffset, nullptr) ||
      hetOffset != 0 ||
      !SFileGetFileInfo(archive, SFileMpqHashTableSize, &slots, sizeof slots, nullptr) ||
      slots == 0) {
    return {};
  }
  std::vector<TMPQHash> table(slots);
  DWORD written = 0;
  if (!SFileGetFileInfo(archive, SFileMpqHashTable, table.data(),
                        static_cast<DWORD>(table.size() * sizeof(TMPQHash)), &written) ||
      written != table.size() * sizeof(TMPQHash)) {
    return {};
  }
  size_t words = 1;
  while (words < slots / 8) words *= 2;
  std::vector<uint64_t> filter(words, 0);
  for (const TMPQHash& entry : table) {
    if (entry.dwBlockIndex == HASH_ENTRY_FREE) continue;
    filter[entry.dwName1 & (words - 1)] |= SharedArchive::FilterBits(entry.dwName2);
  }
  return filter;
}

}  // namespace

void SetBackgroundReads(bool background) { t_backgroundReads = background; }
bool BackgroundReads() { return t_backgroundReads; }

void ArchiveLock::lock() {
  if (t_backgroundReads) {
    LockBackground();
    return;
  }
  uint32_t free = 0;
  if (state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    return;
  }
  LockServed();
}

void ArchiveLock::LockServed() {
  state_.fetch_add(kWaiter, std::memory_order_relaxed);
  const auto spinUntil = std::chrono::steady_clock::now() + kSpinFor;
  bool spinning = true;
  for (uint32_t round = 1;; ++round) {
    uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state & kHeld) == 0) {
      if (state_.compare_exchange_weak(state, (state - kWaiter) | kHeld,
                                       std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if (spinning) {
      // Past the first rounds the CPU is offered to others: the holder may be a background
      // reader of lower priority waiting for this very CPU.
      if (round < 256) {
        Pause();
      } else {
        std::this_thread::yield();
      }
      if (round % 64 == 0) spinning = std::chrono::steady_clock::now() < spinUntil;
      continue;
    }
    state_.wait(state, std::memory_order_relaxed);
  }
}

void ArchiveLock::LockBackground() {
  for (;;) {
    const int64_t since = NowNs() - servedAt_.load(std::memory_order_relaxed);
    if (since < kServedGraceNs) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(kServedGraceNs - since));
      continue;
    }
    uint32_t state = 0;
    if (state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      return;
    }
    state_.wait(state, std::memory_order_relaxed);
  }
}

void ArchiveLock::unlock() {
  if (!t_backgroundReads) servedAt_.store(NowNs(), std::memory_order_relaxed);
  state_.fetch_and(~kHeld, std::memory_order_release);
  state_.notify_all();
}

void ArchiveLock::Yield() {
  const uint32_t left = state_.fetch_and(~kHeld, std::memory_order_release) & ~kHeld;
  state_.notify_all();
  if (left < kWaiter) {
    lock();
    return;
  }
  // The waiters counted in `left` keep trying until one of them holds the lock, which
  // changes the word; only then does this reader queue up again.
  for (uint32_t round = 0; state_.load(std::memory_order_relaxed) == left; ++round) {
    if (round < 4096) {
      Pause();
    } else {
      state_.wait(left, std::memory_order_relaxed);
    }
  }
  lock();
}

SharedArchive::~SharedArchive() {
  if (handle_ != nullptr) SFileCloseArchive(handle_);
}

namespace {

std::shared_ptr<SharedArchive> CheckAndOpen(const std::string& native, uint32_t& error,
                                            std::string& why) {
  auto check = std::make_unique<ArchiveCheck>();
  if (!check->Open(native, why, error)) return nullptr;
  HANDLE handle = nullptr;
  if (!LibraryOpen(native, handle, error)) return nullptr;
  if (!SameHeader(handle, *check)) {
    SFileCloseArchive(handle);
    why = "header found elsewhere";
    error = ERROR_BAD_FORMAT;
    return nullptr;
  }
  error = 0;
  return std::make_shared<SharedArchive>(handle, std::move(check), SectorSizeOf(handle),
                                         NameFilterOf(handle));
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

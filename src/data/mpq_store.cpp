#include "data/mpq_store.h"

// StormLib defines Windows-style types (DWORD, HANDLE, ...) and, on this platform, its own
// global GetLastError/SetLastError; it stays inside the store's source files.
#include <StormLib.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/log.h"
#include "formats/ascii.h"
#include "data/mpq_archive_check.h"
#include "data/mpq_cipher.h"
#include "platform/clock.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/parallel_for.h"

namespace qvt::host::mpq {
namespace {

// Bytes asked of a reader in its first call. Sizes come from the archive (or the disk) and
// are not trusted for allocation: the buffer grows only as bytes actually arrive.
constexpr uint64_t kFirstChunk = 8u << 20;

bool IsPatchLike(const std::string& lower) {
  return lower.size() >= 9 && lower.compare(0, 5, "patch") == 0 &&
         lower.compare(lower.size() - 4, 4, ".mpq") == 0;
}

// The 18 standard archives in priority order; "%L" stands for the locale.
constexpr const char* kStandardArchives[] = {
    "Data\\%L\\patch-%L-3.MPQ",
    "Data\\patch-3.MPQ",
    "Data\\%L\\patch-%L-2.MPQ",
    "Data\\patch-2.MPQ",
    "Data\\%L\\patch-%L.MPQ",
    "Data\\patch.MPQ",
    "Data\\%L\\locale-%L.MPQ",
    "Data\\%L\\base-%L.MPQ",
    "Data\\%L\\expansion-locale-%L.MPQ",
    "Data\\%L\\lichking-locale-%L.MPQ",
    "Data\\%L\\speech-%L.MPQ",
    "Data\\%L\\expansion-speech-%L.MPQ",
    "Data\\%L\\lichking-speech-%L.MPQ",
    "Data\\%L\\backup-%L.MPQ",
    "Data\\lichking.MPQ",
    "Data\\expansion.MPQ",
    "Data\\common-2.MPQ",
    "Data\\common.MPQ",
};

std::string WithLocale(std::string_view pattern, const std::string& locale) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'L') {
      name += locale;
      ++i;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

// Calls read(buffer, count) -> delivered until `wanted` bytes arrived or a call delivers
// less than asked; out holds exactly the delivered bytes. grow(size) makes out that large.
template <typename Grow, typename Read>
void ReadGrowing(uint64_t wanted, std::vector<uint8_t>& out, Grow&& grow, Read&& read) {
  out.clear();
  uint64_t chunk = std::min(wanted, kFirstChunk);
  while (out.size() < wanted && chunk > 0) {
    const size_t start = out.size();
    grow(start + chunk);
    const uint64_t delivered = read(out.data() + start, chunk);
    out.resize(start + std::min(delivered, chunk));
    if (delivered < chunk) break;
    chunk = std::min(wanted - out.size(), std::max<uint64_t>(chunk, out.size()));
  }
}

// Most bytes a member read takes from the archive at a time while other threads wait for it.
constexpr uint64_t kLockedPiece = 64u << 10;
// The least a background reader takes at a time.
constexpr uint64_t kLeastPiece = 4u << 10;

// Reads a member whose file pointer stands at `position`. With `held` (the archive's lock,
// owned), the lock is given up between pieces whenever a reader other than a background one
// waits for it (ArchiveLock::Contended).
// A background reader (SetBackgroundReads) reads one sector at a time, each piece ending on
// a sector boundary so that no sector is decompressed twice; any other reader takes up to
// kLockedPiece.
void ReadMember(HANDLE file, uint64_t wanted, std::vector<uint8_t>& out,
                std::unique_lock<ArchiveLock>* held, uint32_t sectorSize, uint64_t position = 0) {
  const uint64_t step =
      BackgroundReads() ? std::clamp<uint64_t>(sectorSize, kLeastPiece, kLockedPiece) : kLockedPiece;
  // A large buffer is made (and its fresh pages touched, some microseconds each) with the
  // archive given up meanwhile.
  const auto grow = [&](size_t size) {
    const bool large = size - out.size() > kLockedPiece;
    if (held != nullptr && large) held->unlock();
    out.resize(size);
    if (held != nullptr && large) held->lock();
  };
  ReadGrowing(wanted, out, grow, [&](uint8_t* buffer, uint64_t count) -> uint64_t {
    uint64_t total = 0;
    while (total < count) {
      if (held != nullptr && total > 0 && held->mutex()->Contended()) held->mutex()->Yield();
      const uint64_t toBoundary = step - position % step;
      const auto piece = static_cast<DWORD>(std::min(count - total, toBoundary));
      DWORD delivered = 0;
      SFileReadFile(file, buffer + total, piece, &delivered, nullptr);
      total += delivered;
      position += delivered;
      if (delivered < piece) break;
    }
    return total;
  });
}

// Opens the plain file `name` (normalised) below a loose folder; false when it is missing or
// not a regular file. A loose file's size comes from the file system, not from a file's
// contents: its buffer is made that size at once (a growing one would pass through twice
// the size on the way), and what a file that shrank meanwhile still has is read.
bool OpenLoose(const LooseIndex& folder, const std::string& name, platform::FileReader& file) {
  std::string path;
  return folder.Find(name, path) && file.Open(path);
}

// A plain file, readable or not; folders, pipes and devices do not count.
bool LooseFileExists(const LooseIndex& folder, const std::string& name) {
  std::string path;
  return folder.Find(name, path) && platform::IsRegularFile(path);
}

// Item indexes by what they were built from: the open archives and the loose folders' walks,
// in search order. Stores that mount the same client share one index. The walks are held
// here so that their addresses stay unique while an entry lives.
struct ItemIndexSources {
  std::vector<const void*> keys;
  std::vector<std::shared_ptr<const LooseIndex::Snapshot>> walks;
};
struct SharedItemIndexes {
  std::mutex mutex;
  std::map<std::vector<const void*>,
           std::pair<std::weak_ptr<const std::unordered_map<std::string, std::vector<std::string>>>,
                     std::vector<std::shared_ptr<const LooseIndex::Snapshot>>>>
      built;
};
SharedItemIndexes& ItemIndexes() {
  static auto* indexes = new SharedItemIndexes;
  return *indexes;
}

// The open member's block entry as the library holds it, with its sector offset table, is
// checked before the library reads the member, once per member of an open archive (the
// archive's lock is held). False, with `why` set, when it fails.
bool MemberChecked(HANDLE file, const SharedArchive& archive, std::string& why) {
  const ArchiveCheck& check = archive.Check();
  if (!check.Checked()) return true;
  MemberFacts member;
  ULONGLONG offset = 0;
  DWORD blockIndex = 0, compressedSize = 0, fileSize = 0, flags = 0, key = 0;
  why = "no block entry";
  const bool indexed =
      SFileGetFileInfo(file, SFileInfoFileIndex, &blockIndex, sizeof blockIndex, nullptr);
  if (indexed && archive.MemberPassed(blockIndex)) return true;
  if (indexed &&
      SFileGetFileInfo(file, SFileInfoByteOffset, &offset, sizeof offset, nullptr) &&
      SFileGetFileInfo(file, SFileInfoCompressedSize, &compressedSize, sizeof compressedSize, nullptr) &&
      SFileGetFileInfo(file, SFileInfoFileSize, &fileSize, sizeof fileSize, nullptr) &&
      SFileGetFileInfo(file, SFileInfoFlags, &flags, sizeof flags, nullptr) &&
      SFileGetFileInfo(file, SFileInfoEncryptionKey, &key, sizeof key, nullptr)) {
    member.blockIndex = blockIndex;
    member.position = check.HeaderOffset() + offset;  // the library counts from the header
    member.compressedSize = compressedSize;
    member.fileSize = fileSize;
    member.flags = flags;
    member.key = key;
    if (check.CheckMember(member, why)) {
      archive.NoteMemberPassed(blockIndex);
      return true;
    }
  }
  return false;
}

void WarnMemberNotRead(const std::string& name, const std::string& archive,
                       const std::string& why) {
  core::log::Warnf("mpq: %s in %s not read (%s)", name.c_str(), archive.c_str(), why.c_str());
}

// MemberChecked, with a warning when the member fails.
bool MemberPassesChecks(HANDLE file, const SharedArchive& archive, const std::string& name,
                        const std::string& archiveName) {
  std::string why;
  if (MemberChecked(file, archive, why)) return true;
  WarnMemberNotRead(name, archiveName, why);
  return false;
}

// Bytes of a listfile read at a time: a large listfile (megabytes) passes through one small
// buffer instead of a fresh one of its size, whose every page would be touched for the first
// time.
constexpr uint64_t kListfilePiece = 256u << 10;

// The lines of an archive's listfile that a splitter keeps, normalised; whether the archive
// has a listfile at all; and why it was not read when its checks refused it (empty
// otherwise). Runs beside the reads of other archives' listfiles; the caller logs.
struct ListfileItems {
  std::vector<std::string> lines;
  bool found = false;
  std::string refused;
};
using ListfileSplitter = std::vector<std::string> (*)(std::string_view text);

// Splits a listfile that arrives in pieces: only the line cut by a piece's end is kept over.
class ListfilePieces {
 public:
  ListfilePieces(std::vector<std::string>& lines, ListfileSplitter split) : lines_(lines), split_(split) {}
  void Add(std::string_view piece) {
    const size_t first = std::min(piece.find('\r'), piece.find('\n'));
    if (first == std::string_view::npos) {
      cut_.append(piece);
      return;
    }
    cut_.append(piece.substr(0, first));
    Split(cut_);
    const size_t last = piece.find_last_of("\r\n");
    Split(piece.substr(first, last - first));
    cut_.assign(piece.substr(last + 1));
  }
  void End() { Split(cut_); }

 private:
  void Split(std::string_view text) {
    for (std::string& line : split_(text)) lines_.push_back(std::move(line));
  }
  std::vector<std::string>& lines_;
  const ListfileSplitter split_;
  std::string cut_;
};

ListfileItems ReadListfile(const SharedArchive& archive, ListfileSplitter split) {
  ListfileItems items;
  ListfilePieces pieces(items.lines, split);
  // Other stores may be reading the shared archive already.
  std::unique_lock lock(archive.Lock());
  HANDLE file = nullptr;
  if (!SFileOpenFileEx(archive.Handle(), "(listfile)", SFILE_OPEN_FROM_MPQ, &file) ||
      file == nullptr) {
    return items;
  }
  items.found = true;
  const DWORD size = SFileGetFileSize(file, nullptr);
  if (size != 0 && size != SFILE_INVALID_SIZE) {
    if (MemberChecked(file, archive, items.refused)) {
      items.refused.clear();
      std::vector<uint8_t> piece;
      for (uint64_t left = size; left > 0;) {
        const uint64_t wanted = std::min<uint64_t>(left, kListfilePiece);
        ReadMember(file, wanted, piece, &lock, archive.SectorSize(), size - left);
        lock.unlock();  // the split needs no archive
        pieces.Add(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        lock.lock();
        if (piece.size() < wanted) break;
        left -= wanted;
      }
    }
  }
  SFileCloseFile(file);
  lock.unlock();
  pieces.End();
  return items;
}

// The two name hashes the archive library compares, computed once per look-up: most archives
// of a client are passed over on them alone (SharedArchive::MayHold), without their lock.
struct NameHashes {
  explicit NameHashes(const std::string& name)
      : a(cipher::HashString(name, cipher::kHashNameA)),
        b(cipher::HashString(name, cipher::kHashNameB)) {}
  uint32_t a;
  uint32_t b;
};

uint64_t MillisecondsSince(uint32_t start) {
  return static_cast<uint32_t>(platform::TickCountMs() - start);
}

// The client root without one trailing separator of either kind (a root ending in two keeps
// the first).
std::string WithoutTrailingSeparator(std::string_view clientRoot) {
  std::string root(clientRoot);
  if (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root;
}

// What the data folder's listing offers the mount, in listing order.
struct DataFolderScan {
  std::string native;  // the data folder in the host's form
  std::string locale;  // the first folder holding its locale archive; empty when none does
  std::vector<std::string> patchFolders;
  std::vector<std::string> extraArchives;  // Data\patch*.mpq files but the standard three
};

// Lists the data folder under `root`; nothing is found when it is missing or unreadable.
DataFolderScan ScanDataFolder(const std::string& root) {
  DataFolderScan scan;
  std::vector<platform::FolderEntry> entries;
  if (!platform::ResolveNoCase(root, "Data", scan.native) ||
      !platform::ListFolder(scan.native, entries)) {
    return scan;
  }
  for (const platform::FolderEntry& entry : entries) {
    // A "\" inside a name (possible on this file system, not on the client's) would read as
    // a separator in every path built from it.
    if (entry.name.find('\\') != std::string::npos) continue;
    const std::string lower = LowerAscii(entry.name);
    const bool patchLike = IsPatchLike(lower);
    if (entry.isFolder) {
      if (scan.locale.empty()) {
        const uint32_t attributes = platform::FileAttributesNoCase(
            scan.native, entry.name + "\\locale-" + entry.name + ".MPQ");
        if ((attributes & platform::kAttributeDirectory) == 0) scan.locale = entry.name;
      }
      if (patchLike) scan.patchFolders.push_back(entry.name);
    } else if (patchLike && lower != "patch.mpq" && lower != "patch-2.mpq" &&
               lower != "patch-3.mpq") {
      scan.extraArchives.push_back(entry.name);
    }
  }
  return scan;
}

// Into search order: descending byte order of the lower-cased names.
void SortPatchNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return PatchNameBefore(a, b); });
}

}  // namespace

struct MpqStore::Candidate {
  std::string relative;  // e.g. Data\patch-3.MPQ
  bool extraPatch = false;
};

// What came of one candidate, found on one of several threads and taken in candidate order.
struct MpqStore::Opening {
  std::string native;
  bool present = false;  // a regular file, given to the checks and the library
  std::shared_ptr<SharedArchive> archive;
  uint32_t error = 0;
  std::string why;
};

MpqStore::MpqStore() = default;

MpqStore::~MpqStore() {
  for (MountedArchive& mounted : archives) mounted.archive.reset();
}

std::vector<std::string> MpqStore::ArchiveNames() const {
  std::vector<std::string> names;
  names.reserve(archives.size());
  for (const MountedArchive& mounted : archives) names.push_back(mounted.name);
  return names;
}

bool MpqStore::Mount(std::string_view clientRoot) {
  const std::string root = WithoutTrailingSeparator(clientRoot);
  DataFolderScan scan = ScanDataFolder(root);
  SortPatchNames(scan.patchFolders);
  SortPatchNames(scan.extraArchives);
  locale = scan.locale;
  for (const std::string& folder : scan.patchFolders) {
    looseRoots.push_back(root + "\\Data\\" + folder + "\\");
  }
  const std::vector<Candidate> candidates = ArchiveCandidates(scan.extraArchives, locale);

  const uint32_t mountStart = platform::TickCountMs();
  std::vector<Opening> openings = OpenCandidates(root, scan.native, scan.patchFolders, candidates);
  KeepOpenedArchives(candidates, openings);
  const uint64_t mountMs = MillisecondsSince(mountStart);

  const uint32_t indexStart = platform::TickCountMs();
  itemIndex = SharedItemIndex();
  // The checks kept small archives in memory for the listfile reads; later reads use the file.
  for (const MountedArchive& mounted : archives) mounted.archive->DropCheckCopy();
  const uint64_t indexMs = MillisecondsSince(indexStart);

  LogMountSummary(mountMs, indexMs);
  return !archives.empty() || !looseRoots.empty();
}

// The extra patch archives (sorted) and then the standard archives, in priority order.
std::vector<MpqStore::Candidate> MpqStore::ArchiveCandidates(
    const std::vector<std::string>& extraArchives, const std::string& locale) {
  std::vector<Candidate> candidates;
  for (const std::string& name : extraArchives) candidates.push_back({"Data\\" + name, true});
  for (const char* pattern : kStandardArchives) {
    candidates.push_back({WithLocale(pattern, locale), false});
  }
  return candidates;
}

// The candidates are checked and opened on several threads (opening a large archive is
// mostly the library building its tables), beside the walks of loose folders no store of the
// process has indexed yet, which go to looseIndexes in patchFolders order.
std::vector<MpqStore::Opening> MpqStore::OpenCandidates(
    const std::string& root, const std::string& dataNative,
    const std::vector<std::string>& patchFolders, const std::vector<Candidate>& candidates) {
  std::vector<Opening> openings(candidates.size());
  looseIndexes.resize(patchFolders.size());
  const size_t looseCount = patchFolders.size();
  const size_t tasks = looseCount + candidates.size();
  platform::ParallelFor(tasks, platform::BusyThreadCount(), [&](size_t task) {
    if (task < looseCount) {
      looseIndexes[task] = LooseIndexOf(dataNative + "/" + patchFolders[task]);
      return;
    }
    const size_t i = task - looseCount;
    Opening& opening = openings[i];
    if (!platform::ResolveNoCase(root, candidates[i].relative, opening.native)) return;
    if ((platform::FileAttributes(opening.native) & platform::kAttributeDirectory) != 0) return;
    // Devices and pipes named like archives are passed over like folders: opening one could
    // block or read without end.
    if (!platform::IsRegularFile(opening.native)) return;
    opening.present = true;
    opening.archive = OpenSharedArchive(opening.native, opening.error, opening.why);
  });
  return openings;
}

// Takes what came of each candidate in candidate order: an archive that opened joins the
// search order (with a warning when its tables are damaged), one that did not is logged.
void MpqStore::KeepOpenedArchives(const std::vector<Candidate>& candidates,
                                  std::vector<Opening>& openings) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    Opening& opening = openings[i];
    if (!opening.present) continue;
    if (!opening.archive && opening.why.empty()) {
      // Tried again alone: the library's error code is one process-wide value, which an open
      // beside this one may have replaced.
      opening.archive = OpenSharedArchive(opening.native, opening.error, opening.why);
    }
    if (std::shared_ptr<SharedArchive>& archive = opening.archive) {
      const ArchiveCheck& check = archive->Check();
      if (check.DamagedBlockEntries() != 0 || check.StrayHashEntries() != 0) {
        core::log::Warnf("mpq: %s: %u damaged block entries, %u hash entries past the block table",
                         candidate.relative.c_str(), check.DamagedBlockEntries(),
                         check.StrayHashEntries());
      }
      archives.push_back({std::move(archive), candidate.extraPatch, candidate.relative});
    } else {
      // The number is the library's code even when the checks refused the archive (tools
      // that read the log parse it); their reason follows on a line of its own.
      core::log::Printf("mpq: open failed (%lu) %s", static_cast<unsigned long>(opening.error),
                        candidate.relative.c_str());
      if (!opening.why.empty()) core::log::Printf("mpq:   reason: %s", opening.why.c_str());
    }
  }
}

// The item index of this store's loose folders and archives: the one another store of the
// process built from the same sources, or a new one. It is built under the registry's lock,
// so stores that mount the same client at once build it once.
std::shared_ptr<const MpqStore::ItemIndex> MpqStore::SharedItemIndex() const {
  ItemIndexSources sources;
  for (const auto& folder : looseIndexes) {
    sources.walks.push_back(folder->Current());
    sources.keys.push_back(sources.walks.back().get());
  }
  for (const MountedArchive& mounted : archives) sources.keys.push_back(mounted.archive.get());
  SharedItemIndexes& shared = ItemIndexes();
  std::lock_guard lock(shared.mutex);
  if (const auto it = shared.built.find(sources.keys); it != shared.built.end()) {
    if (std::shared_ptr<const ItemIndex> known = it->second.first.lock()) return known;
  }
  std::shared_ptr<const ItemIndex> built = BuildItemIndex();
  std::erase_if(shared.built, [](const auto& entry) { return entry.second.first.expired(); });
  shared.built[sources.keys] = {built, std::move(sources.walks)};
  return built;
}

// The loose folders' files and then the archives' listfiles, in search order. Listfiles are
// read and split on several threads; their names go in in search order.
std::shared_ptr<const MpqStore::ItemIndex> MpqStore::BuildItemIndex() const {
  auto built = std::make_shared<ItemIndex>();
  std::vector<ListfileItems> listfiles(archives.size());
  platform::ParallelFor(archives.size(), platform::BusyThreadCount(),
                        [&](size_t i) { listfiles[i] = ReadListfile(*archives[i].archive, &ItemListfileLines); });
  for (const auto& folder : looseIndexes) IndexLooseRoot(*folder, *built);
  for (size_t i = 0; i < archives.size(); ++i) {
    if (!listfiles[i].refused.empty()) {
      WarnMemberNotRead("(listfile)", archives[i].name, listfiles[i].refused);
    }
    for (const std::string& line : listfiles[i].lines) AddIndexEntry(line, *built);
  }
  return built;
}

void MpqStore::LogMountSummary(uint64_t mountMs, uint64_t indexMs) const {
  core::log::Printf("mpq: locale=%s, %zu archives, %zu loose roots, mounted in %llu ms",
                    locale.empty() ? "(none)" : locale.c_str(), archives.size(),
                    looseRoots.size(), static_cast<unsigned long long>(mountMs));
  core::log::Printf("mpq: item index: %zu names in %llu ms", itemIndex->size(),
                    static_cast<unsigned long long>(indexMs));
  for (size_t i = 0; i < archives.size(); ++i) {
    core::log::Printf("mpq:   [%zu] %s", i, archives[i].name.c_str());
  }
  for (const std::string& looseRoot : looseRoots) {
    core::log::Printf("mpq:   loose <- %s", looseRoot.c_str());
  }
}

// Finds the first archive holding `checked` and, unless it is a standard archive that need
// not be read, calls read(handle, declaredSize) with the member open. The archive's mutex is
// held from the member's open to its close.
template <typename ReadMember>
bool MpqStore::ReadFromArchives(const CheckedName& checked, bool readStandard, FileSource& source,
                                ReadMember&& read) const {
  if (checked.IsArchiveIndex()) return false;
  const std::string& name = checked.Normalized();
  const NameHashes hashes(name);
  for (const MountedArchive& mounted : archives) {
    const SharedArchive& archive = *mounted.archive;
    if (!archive.MayHold(hashes.a, hashes.b)) continue;
    std::unique_lock lock(archive.Lock());
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive.Handle(), name.c_str(), SFILE_OPEN_FROM_MPQ, &file) ||
        file == nullptr) {
      continue;
    }
    const FileSource holder = mounted.Holder();
    if (holder == FileSource::StandardArchive && !readStandard) {
      SFileCloseFile(file);
      source = holder;
      return true;
    }
    const DWORD size = SFileGetFileSize(file, nullptr);
    if (size == SFILE_INVALID_SIZE || !MemberPassesChecks(file, archive, name, mounted.name)) {
      SFileCloseFile(file);
      continue;
    }
    read(file, size, lock, archive.SectorSize());
    SFileCloseFile(file);
    source = holder;
    return true;
  }
  return false;
}

bool MpqStore::Exists(std::string_view name) const {
  return Locate(name) != FileSource::NotFound;
}

bool MpqStore::Exists(const CheckedName& name) const {
  return Locate(name) != FileSource::NotFound;
}

FileSource MpqStore::Locate(std::string_view name) const {
  const std::optional<CheckedName> checked = CheckedName::Check(name);
  return checked ? Locate(*checked) : FileSource::NotFound;
}

FileSource MpqStore::Locate(const CheckedName& checked) const {
  const std::string& normalized = checked.Normalized();
  for (const auto& folder : looseIndexes) {
    if (LooseFileExists(*folder, normalized)) return FileSource::LooseFolder;
  }
  if (checked.IsArchiveIndex()) return FileSource::NotFound;
  const NameHashes hashes(normalized);
  for (const MountedArchive& mounted : archives) {
    const SharedArchive& archive = *mounted.archive;
    if (!archive.MayHold(hashes.a, hashes.b)) continue;
    std::lock_guard lock(archive.Lock());
    if (SFileHasFile(archive.Handle(), normalized.c_str())) return mounted.Holder();
  }
  return FileSource::NotFound;
}

FileSource MpqStore::LocateAndRead(std::string_view name, bool readStandard,
                                   std::vector<uint8_t>& out) const {
  uint64_t refusedSize = 0;
  return LocateAndRead(name, readStandard, out, UINT64_MAX, refusedSize);
}

FileSource MpqStore::LocateAndRead(std::string_view name, bool readStandard,
                                   std::vector<uint8_t>& out, uint64_t largest,
                                   uint64_t& refusedSize) const {
  refusedSize = 0;
  const std::optional<CheckedName> checked = CheckedName::Check(name);
  if (!checked) return FileSource::NotFound;
  return LocateAndRead(*checked, readStandard, out, largest, refusedSize);
}

FileSource MpqStore::LocateAndRead(const CheckedName& checked, bool readStandard,
                                   std::vector<uint8_t>& out, uint64_t largest,
                                   uint64_t& refusedSize) const {
  refusedSize = 0;
  const std::string& normalized = checked.Normalized();
  for (const auto& folder : looseIndexes) {
    platform::FileReader file;
    if (!OpenLoose(*folder, normalized, file)) continue;
    const uint64_t size = file.Size();
    if (size > largest) {
      refusedSize = size;
    } else {
      file.ReadInto(0, static_cast<size_t>(size), out);
    }
    return FileSource::LooseFolder;
  }
  FileSource source = FileSource::NotFound;
  ReadFromArchives(checked, readStandard, source,
                   [&](HANDLE file, DWORD size, std::unique_lock<ArchiveLock>& lock,
                       uint32_t sectorSize) {
                     if (size > largest) {
                       refusedSize = size;
                     } else {
                       ReadMember(file, size, out, &lock, sectorSize);
                     }
                   });
  return source;
}

bool MpqStore::FileSize(const CheckedName& checked, uint64_t& size) const {
  const std::string& normalized = checked.Normalized();
  for (const auto& folder : looseIndexes) {
    platform::FileReader file;
    if (!OpenLoose(*folder, normalized, file)) continue;
    size = file.Size();
    return true;
  }
  FileSource source = FileSource::NotFound;
  return ReadFromArchives(checked, true, source,
                          [&](HANDLE, DWORD declared, std::unique_lock<ArchiveLock>&, uint32_t) {
                            size = declared;
                          });
}

namespace {

// The library's own members, which its name lists may carry.
bool IsLibraryMember(std::string_view name) {
  return name == "(listfile)" || name == "(attributes)" || name == "(signature)";
}

// The lines of an archive's name list that name a member of it.
std::vector<std::string> MembersNamed(const SharedArchive& archive, std::vector<std::string> lines) {
  std::vector<std::string> members;
  for (std::string& line : lines) {
    if (line.empty() || IsLibraryMember(line) || IsArchiveIndexName(line)) continue;
    const NameHashes hashes(line);
    if (!archive.MayHold(hashes.a, hashes.b)) continue;
    std::lock_guard lock(archive.Lock());
    if (SFileHasFile(archive.Handle(), line.c_str())) members.push_back(std::move(line));
  }
  return members;
}

// "Data\<folder>" of a loose root ("<root>\Data\<folder>\").
std::string LooseFolderLabel(const std::string& looseRoot) {
  const size_t end = looseRoot.size() - 1;
  const size_t start = looseRoot.rfind('\\', end - 1);
  return "Data\\" + looseRoot.substr(start + 1, end - start - 1);
}

}  // namespace

std::vector<MpqStore::LayerNames> MpqStore::ModernLayerNames() const {
  std::vector<LayerNames> layer;
  for (size_t i = 0; i < looseIndexes.size(); ++i) {
    layer.push_back({LooseFolderLabel(looseRoots[i]), FileSource::LooseFolder, true, looseIndexes[i]->Names()});
  }
  for (const MountedArchive& mounted : archives) {
    if (!mounted.extraPatch) continue;
    ListfileItems listfile = ReadListfile(*mounted.archive, &SplitListfile);
    if (!listfile.refused.empty()) WarnMemberNotRead("(listfile)", mounted.name, listfile.refused);
    const bool listed = listfile.found && listfile.refused.empty();
    layer.push_back({mounted.name, FileSource::ExtraPatchArchive, listed,
                     listed ? MembersNamed(*mounted.archive, std::move(listfile.lines)) : std::vector<std::string>{}});
  }
  return layer;
}

bool MpqStore::ReadAll(std::string_view name, std::vector<uint8_t>& out) const {
  return LocateAndRead(name, true, out) != FileSource::NotFound;
}

bool MpqStore::ReadRange(std::string_view name, uint32_t offset, uint32_t length,
                         std::vector<uint8_t>& out) const {
  const std::optional<CheckedName> checked = CheckedName::Check(name);
  if (!checked) return false;
  const std::string& normalized = checked->Normalized();
  for (const auto& folder : looseIndexes) {
    platform::FileReader file;
    if (!OpenLoose(*folder, normalized, file)) continue;
    const uint64_t size = file.Size();
    if (offset < size) {
      file.ReadInto(offset, static_cast<size_t>(std::min<uint64_t>(length, size - offset)), out);
    } else {
      out.clear();
    }
    return true;
  }
  FileSource source = FileSource::NotFound;
  return ReadFromArchives(*checked, true, source,
                          [&](HANDLE file, DWORD size, std::unique_lock<ArchiveLock>& lock,
                              uint32_t sectorSize) {
    out.clear();
    if (offset >= size) return;
    LONG high = 0;
    if (SFileSetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN) ==
        SFILE_INVALID_SIZE) {
      return;
    }
    ReadMember(file, std::min<uint64_t>(length, size - offset), out, &lock, sectorSize, offset);
  });
}

// The files of the folder's "Item" tree, in the order of a depth-first walk that lists each
// folder's files before it descends (the index walks in that order), links followed as by
// every look-up.
void MpqStore::IndexLooseRoot(const LooseIndex& index, ItemIndex& into) {
  const std::shared_ptr<const LooseIndex::Snapshot> files = index.Current();
  for (const std::string& path : files->order) {
    if (path.size() > 5 && LowerAscii(std::string_view(path).substr(0, 5)) == "item\\") {
      AddIndexEntry(path, into);
    }
  }
}

void MpqStore::AddIndexEntry(const std::string& path, ItemIndex& into) {
  const std::string lower = LowerAscii(path);
  if (lower.compare(0, 5, "item\\") != 0) return;
  const std::string key = lower.substr(lower.rfind('\\') + 1);
  if (key.empty()) return;
  std::vector<std::string>& paths = into[key];
  for (const std::string& known : paths) {
    if (modern::assets::common::AsciiIEquals(known, lower)) return;
  }
  paths.push_back(path);
}

const std::string* MpqStore::FindIndexed(const std::string& request,
                                         const std::string& key) const {
  if (!itemIndex) return nullptr;
  auto it = itemIndex->find(key);
  if (it == itemIndex->end()) return nullptr;
  const std::string* best = nullptr;
  size_t bestShared = 0;
  for (const std::string& path : it->second) {
    const std::string lower = LowerAscii(path);
    if (lower == request) continue;
    const size_t limit = std::min(lower.size(), request.size());
    size_t shared = 0;
    while (shared < limit && lower[shared] == request[shared]) ++shared;
    if (best == nullptr || shared > bestShared) {
      best = &path;
      bestShared = shared;
    }
  }
  return best;
}

std::string MpqStore::ResolveByFileName(std::string_view name) const {
  const std::string request = LowerAscii(NormalizeName(name));
  if (request.compare(0, 5, "item\\") != 0) return {};
  const std::string key = request.substr(request.rfind('\\') + 1);
  if (key.empty()) return {};
  if (const std::string* found = FindIndexed(request, key)) return *found;

  const size_t dot = key.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string extension = key.substr(dot);
  std::string alternate;
  if (extension == ".m2") alternate = ".mdx";
  else if (extension == ".mdx") alternate = ".m2";
  else if (extension == ".blp") alternate = ".tga";
  else if (extension == ".tga") alternate = ".blp";
  else return {};
  if (const std::string* found = FindIndexed(request, key.substr(0, dot) + alternate)) {
    return *found;
  }
  return {};
}

}  // namespace qvt::host::mpq

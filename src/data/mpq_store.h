#pragma once
// The game data store: one mounted view of the legacy client's game data under the client
// root (loose patch folders, extra patch archives, the 18 standard MPQ archives in the
// client's priority order, the locale) and the index of file names under "Item\".
//
// Each instance is built empty, mounted once by its owner before any other thread sees it,
// and is read-only afterwards; any number of threads may then call the look-ups at once.
// Instances share the process's open archives (data/archive_table.h) and loose-folder
// indexes; each keeps its own mount order, log lines and item index. Archive access is
// serialised per archive (one lock per open archive, held from a member's open to its close
// except between the pieces of a long read; reads of background threads yield to the
// others, see SetBackgroundReads).
//
// Names are looked up in their normalised form (NormalizeName), loose files case-insensitively
// through the process's index of each loose folder (data/loose_index.h),
// in the order loose patch folders, extra patch archives, standard archives. A name that fails
// IsSafeGameName is found nowhere, and archives never answer a table-index name
// (IsArchiveIndexName). A look-up given the name as text checks it first (CheckedName); one
// given a CheckedName checks and normalises nothing again.
// An archive whose hash table holds no entry with the name's two name
// hashes is passed over without asking the library (SharedArchive::MayHold), which would not
// find the name there either. Sizes declared by archive members are not trusted for allocation.
// Archives and members are checked before the archive library reads them (ArchiveCheck): a
// damaged archive is not mounted, a damaged member is passed over with a warning.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/archive_table.h"
#include "data/checked_name.h"
#include "data/loose_index.h"
#include "data/mpq_names.h"  // NormalizeName, IsSafeGameName, PatchNameBefore, SplitListfile

namespace qvt::host::mpq {

class ArchiveCheck;

// Where a look-up found a file.
enum class FileSource : uint8_t {
  NotFound = 0,           // in no loose patch folder and no archive
  LooseFolder = 1,        // a plain file in a loose patch folder
  ExtraPatchArchive = 2,  // an extra patch archive (Data\patch*.mpq other than the standard three)
  StandardArchive = 3,    // one of the 18 standard archives, which the client reads itself
};

class MpqStore {
 public:
  // An empty, unmounted store: every look-up misses.
  MpqStore();
  // Lets go of the archives, first to last (the last store to hold one closes it). No
  // look-up may run meanwhile.
  ~MpqStore();
  MpqStore(const MpqStore&) = delete;
  MpqStore& operator=(const MpqStore&) = delete;

  // Finds and opens everything under the client root (the folder that holds "Data") and
  // builds the item index; logs its progress. True when at least one archive was opened or
  // one loose patch folder was found. Call once per instance, before sharing it.
  bool Mount(std::string_view clientRoot);

  // True when a loose patch folder holds a plain file of that name or an archive has a
  // member of that name.
  bool Exists(std::string_view name) const;
  bool Exists(const CheckedName& name) const;

  // Reads the file from its first holder into out. A first holder that is a standard archive
  // is only reported (out untouched) when readStandard is false. out is untouched on NotFound.
  FileSource LocateAndRead(std::string_view name, bool readStandard,
                           std::vector<uint8_t>& out) const;
  // The same, but a first holder whose file is larger than `largest` bytes is not read: out
  // stays untouched and refusedSize gets the file's size (otherwise it is set to 0).
  FileSource LocateAndRead(std::string_view name, bool readStandard, std::vector<uint8_t>& out,
                           uint64_t largest, uint64_t& refusedSize) const;
  FileSource LocateAndRead(const CheckedName& name, bool readStandard, std::vector<uint8_t>& out,
                           uint64_t largest, uint64_t& refusedSize) const;

  // Reads the file from its first holder, whatever its kind. False (out untouched) when none.
  bool ReadAll(std::string_view name, std::vector<uint8_t>& out) const;

  // Where the file would be found, without reading it.
  FileSource Locate(std::string_view name) const;
  FileSource Locate(const CheckedName& name) const;

  // Reads up to length bytes from offset of the file's first holder. An offset at or beyond
  // the end gives true with out empty. False (out untouched) when no holder has the file.
  bool ReadRange(std::string_view name, uint32_t offset, uint32_t length,
                 std::vector<uint8_t>& out) const;

  // The size of the file at its first holder, whatever its kind, without reading it. False
  // (size untouched) when no holder has it.
  bool FileSize(const CheckedName& name, uint64_t& size) const;

  // The names of the modern layer: one entry per loose patch folder and per extra patch
  // archive, in search order. A loose folder lists every file it holds (LooseIndex::Names);
  // an archive the lines of its name list that name a member it holds, without the
  // library's own "(listfile)" and "(attributes)" entries. An archive without a readable
  // name list cannot be listed: `listed` is false and `names` empty.
  struct LayerNames {
    std::string source;  // the loose folder as logged (client form) or the archive's relative path
    FileSource kind = FileSource::LooseFolder;  // LooseFolder or ExtraPatchArchive
    bool listed = true;
    std::vector<std::string> names;  // normalised ("\" separators), as spelled in their source
  };
  std::vector<LayerNames> ModernLayerNames() const;

  // An indexed "Item\" path carrying the requested file name (or its .m2/.mdx, .blp/.tga
  // alternate), preferring the longest common prefix with the request; empty when none.
  std::string ResolveByFileName(std::string_view name) const;

  // Mounted state, for diagnostics and tests. The archives' paths relative to the client
  // root, in search order (a copy: the names live in the archives' records).
  std::vector<std::string> ArchiveNames() const;
  const std::vector<std::string>& LooseRoots() const { return looseRoots; }
  const std::string& Locale() const { return locale; }
  bool IsExtraPatch(size_t archive) const {
    return archive < archives.size() && archives[archive].extraPatch;
  }
  size_t ItemIndexSize() const { return itemIndex ? itemIndex->size() : 0; }

 private:
  // One open archive of the search order.
  struct MountedArchive {
    // Shared with the other stores of the process that mount the same file; it carries the
    // lock that serialises its use.
    std::shared_ptr<SharedArchive> archive;
    bool extraPatch = false;  // an extra patch archive, not one of the 18 standard ones
    std::string name;         // relative to the client root, as the candidate list spells it
    FileSource Holder() const {
      return extraPatch ? FileSource::ExtraPatchArchive : FileSource::StandardArchive;
    }
  };
  using ItemIndex = std::unordered_map<std::string, std::vector<std::string>>;
  // An archive Mount looks for, and what came of it; see the source.
  struct Candidate;
  struct Opening;

  // Mount's phases after the data folder's scan and sort, in the order Mount runs them.
  static std::vector<Candidate> ArchiveCandidates(const std::vector<std::string>& extraArchives,
                                                  const std::string& locale);
  std::vector<Opening> OpenCandidates(const std::string& root, const std::string& dataNative,
                                      const std::vector<std::string>& patchFolders,
                                      const std::vector<Candidate>& candidates);
  void KeepOpenedArchives(const std::vector<Candidate>& candidates,
                          std::vector<Opening>& openings);
  std::shared_ptr<const ItemIndex> SharedItemIndex() const;
  void LogMountSummary(uint64_t mountMs, uint64_t indexMs) const;

  // The member read shared by LocateAndRead and ReadRange; see the source.
  template <typename ReadMember>
  bool ReadFromArchives(const CheckedName& name, bool readStandard, FileSource& source,
                        ReadMember&& read) const;

  // Index build, run by Mount only.
  std::shared_ptr<const ItemIndex> BuildItemIndex() const;
  static void IndexLooseRoot(const LooseIndex& index, ItemIndex& into);
  static void AddIndexEntry(const std::string& path, ItemIndex& into);
  const std::string* FindIndexed(const std::string& request, const std::string& key) const;

  // Open archives in priority order: index 0 is searched first.
  std::vector<MountedArchive> archives;
  std::vector<std::string> looseRoots;  // client form: root\Data\<folder>\ (logged)
  // The indexes of the same folders, shared by every store of the process that mounts them.
  std::vector<std::shared_ptr<const LooseIndex>> looseIndexes;
  std::string locale;
  // lower-case file name -> the "Item\" paths that carry it; shared by the stores of the
  // process that mounted the same archives and loose folder contents
  std::shared_ptr<const ItemIndex> itemIndex;
};

}  // namespace qvt::host::mpq

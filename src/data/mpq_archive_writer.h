#pragma once
// A new MPQ archive written through the archive library's own create and write calls:
// format version 2 (read by every client of this kind, and not limited to 4 GiB), a name list
// and an attributes file (CRC32 and MD5 of every member, no time stamps), members compressed
// with zlib in 4 KiB sectors, nothing encrypted, every member's time 0. The archive's bytes
// depend only on the members and the order in which they are added.
//
// One thread uses a writer at a time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvt::host::mpq {

class MpqArchiveWriter {
 public:
  MpqArchiveWriter() = default;
  // Closes an archive still open without caring whether its tables could be written.
  ~MpqArchiveWriter();
  MpqArchiveWriter(const MpqArchiveWriter&) = delete;
  MpqArchiveWriter& operator=(const MpqArchiveWriter&) = delete;

  // Makes the existing, empty file at `path` (native form) an archive with room for
  // `maxFiles` members besides its name list and attributes. The file must exist: the
  // library then writes into it, keeping its permission bits. False when the library refuses.
  // Each call that returns false leaves the system error behind the failure in
  // platform::LastErrorCode (ENOSPC, EFBIG, ...).
  bool Create(const std::string& path, uint64_t maxFiles);

  // Adds one member. Names are stored as given ("\" separators). False when it could not be
  // written (a full disk, the file-size limit, more members than Create made room for).
  bool Add(std::string_view name, std::span<const uint8_t> bytes);

  // Writes the archive's tables, name list and attributes and closes it. False when that
  // failed; the file is then incomplete.
  bool Close();

  // Time spent inside the archive library so far, in nanoseconds.
  uint64_t LibraryNanoseconds() const { return libraryNs_; }

  // The most members an archive of this kind can hold.
  static uint64_t MaxMembers();

  // False for the names the library keeps for the archive's own tables ("(listfile)",
  // "(attributes)", "(signature)", in any letter case, as member names go): it adds no
  // member under them.
  static bool TakesName(std::string_view name);

 private:
  void* archive_ = nullptr;
  uint64_t libraryNs_ = 0;
};

}  // namespace qvt::host::mpq

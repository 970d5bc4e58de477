#pragma once
// Checks of an MPQ archive made before the archive library trusts it. The library runs in
// this process and takes the archive's numbers as they stand: a sector size shift past the
// format's range divides by zero, table counts near 2^32 make it allocate and clear
// gigabytes, and a damaged block entry or sector offset table makes it read out of bounds.
//
// Two stages, each on the archive's own bytes (read through its own file handle):
// - Open, before the library opens the archive: the header (found where the library looks for
//   it, at offsets that are multiples of 512), its format version and size, the sector size
//   shift, and the positions and entry counts of the hash table, the block table and the high
//   block-position table, which must lie inside the file. The hash and block tables are read
//   and decrypted with the format's table keys; block entries that could not be read safely
//   are remembered by index.
// - CheckMember, after the library opened a member and before it reads it: the member's block
//   entry as the library holds it (position and sizes inside the file, flags the reader
//   supports) and, for a member split into compressed sectors, its sector offset table.
//
// An archive that fails Open is not handed to the library; a member that fails CheckMember
// is not read. Both come with a short reason for the log; Open also gives the error code the
// library itself reports on this platform for that kind of failure, so that the log's
// "open failed" line carries the same number whichever of the two refused the archive.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_reader.h"

namespace qvt::host::mpq {

// A member's block entry as the archive library holds it once the member is open.
struct MemberFacts {
  uint32_t blockIndex = 0;
  uint64_t position = 0;  // of the member's data, from the start of the file
  uint32_t compressedSize = 0;
  uint32_t fileSize = 0;
  uint32_t flags = 0;
  uint32_t key = 0;  // the member's file key (used only for an encrypted member)
};

class ArchiveCheck {
 public:
  ArchiveCheck() = default;
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;

  // Opens the archive file and checks its header and tables. False, with `why` and `error`
  // set, when the library must not see it: `error` is the library's ERROR_BAD_FORMAT for a
  // header it would not take, ERROR_FILE_CORRUPT for damaged tables, and the read's errno
  // when the file cannot be read. With the checks switched off, true without reading
  // anything.
  bool Open(const std::string& nativePath, std::string& why, uint32_t& error);

  // Checks a member before it is read. False, with `why` set, when it must not be read.
  // Reads the sector offset table: the caller serialises calls for one archive.
  bool CheckMember(const MemberFacts& member, std::string& why) const;

  // Lets go of the copy a small archive was read into (kept for the member checks made
  // while mounting; later ones read the file).
  void DropCopy();

  // Where the header was found (the library must have found it there too).
  uint64_t HeaderOffset() const { return headerOffset_; }
  // Whether Open ran the checks (false when they were switched off).
  bool Checked() const { return checked_; }
  // Block entries in use that fail the entry checks, and hash entries that point past the
  // block table: counted at Open, for the log.
  uint32_t DamagedBlockEntries() const { return damagedBlocks_; }
  uint32_t StrayHashEntries() const { return strayHashes_; }

 private:
  bool Read(uint64_t offset, void* buffer, size_t count) const;
  bool ReadWords(uint64_t offset, std::vector<uint32_t>& words) const;
  bool FindHeader(std::string& why, uint32_t& error);
  bool CheckHeader(std::string& why, uint32_t& error);
  bool CheckTables(std::string& why, uint32_t& error);
  bool CheckEntry(uint64_t position, uint32_t compressedSize, uint32_t fileSize, uint32_t flags,
                  std::string& why) const;
  bool CheckSectorOffsets(const MemberFacts& member, std::string& why) const;
  bool CheckCompressionMask(const MemberFacts& member, uint64_t offset, uint32_t span,
                            uint32_t sector, std::vector<uint8_t>& window,
                            uint64_t& windowStart, std::string& why) const;

  platform::FileReader file_;
  std::vector<uint8_t> small_;  // the whole file when it is small, read once
  bool checked_ = false;
  uint8_t header_[44] = {};  // the header's bytes as found (zero past the end of the file)
  uint64_t fileSize_ = 0;
  uint64_t headerOffset_ = 0;
  uint32_t headerSize_ = 0;
  uint32_t sectorSize_ = 0;
  uint64_t hashTablePos_ = 0;  // from the header
  uint64_t blockTablePos_ = 0;
  uint64_t hiBlockTablePos_ = 0;  // 0: none
  uint32_t hashCount_ = 0;
  uint32_t blockCount_ = 0;
  std::vector<bool> damaged_;  // per block entry
  uint32_t damagedBlocks_ = 0;
  uint32_t strayHashes_ = 0;
};

// The checks are on unless switched off; only the benchmark that measures their cost
// switches them off. Takes effect for archives opened afterwards.
void SetArchiveChecksEnabled(bool enabled);
bool ArchiveChecksEnabled();

}  // namespace qvt::host::mpq

#include "data/mpq_archive_check.h"

#include <StormLib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <span>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/mpq_cipher.h"
#include "formats/byte_reader.h"
#include "platform/last_error.h"

namespace qvt::host::mpq {
namespace {

using modern::assets::common::ByteReader;
using modern::assets::common::ByteView;
using modern::assets::common::Fits;
using modern::assets::common::FitsArray;

constexpr uint32_t kHeaderMagic = 0x1A51504D;    // "MPQ\x1A"
constexpr uint32_t kUserDataMagic = 0x1B51504D;  // "MPQ\x1B"
constexpr uint64_t kHeaderAlignment = 512;       // where headers may start
constexpr size_t kFirstScan = 4096;              // multiples of the alignment
constexpr size_t kScanChunk = 64 * 1024;
// Small enough for the heap to reuse its memory from one archive to the next.
constexpr uint64_t kSmallArchive = 96 * 1024;
constexpr uint32_t kTableChunkEntries = 4096;  // 64 KiB of table per read

// The two format versions of the legacy client's archives, with their header sizes.
constexpr uint32_t kHeaderSizeV1 = 32;
constexpr uint32_t kHeaderSizeV2 = 44;

// Sectors are 512 << shift bytes. The reader keeps one sector in memory per open member, and
// 512 << 23 no longer fits 32 bits (the library then divides by zero); the format's writers
// use shifts up to 15 (16 MiB sectors).
constexpr uint32_t kLargestSectorShift = 15;

// Block entry flags.
constexpr uint32_t kImplode = 0x00000100;
constexpr uint32_t kCompress = 0x00000200;
constexpr uint32_t kEncrypted = 0x00010000;
constexpr uint32_t kFixKey = 0x00020000;
constexpr uint32_t kPatchFile = 0x00100000;
constexpr uint32_t kSingleUnit = 0x01000000;
constexpr uint32_t kDeleteMarker = 0x02000000;
constexpr uint32_t kSectorCrc = 0x04000000;
constexpr uint32_t kExists = 0x80000000;
constexpr uint32_t kReadableFlags =
    kImplode | kCompress | kEncrypted | kFixKey | kSingleUnit | kSectorCrc | kExists;

// The first byte of a sector packed with the format's multi-method compression names its
// methods. 0x12 means LZMA, which archives of these format versions cannot hold: the library
// stops the process on it (an assertion) instead of refusing the sector.
constexpr uint8_t kCompressionLzma = 0x12;
constexpr uint8_t kCompressionMethods = 0x01 | 0x02 | 0x08 | 0x10 | 0x20 | 0x40 | 0x80;
constexpr size_t kMaskWindow = 64 * 1024;  // bytes of member data read at a time for the masks

// Hash entries that hold no file.
constexpr uint32_t kHashFree = 0xFFFFFFFF;
constexpr uint32_t kHashDeleted = 0xFFFFFFFE;

// A compressed member stored whole is unpacked into one buffer of its declared size; the
// legacy client keeps such members small, and a larger declared size is a damaged entry.
constexpr uint32_t kLargestSingleUnit = 64u << 20;

std::atomic<bool> g_checksEnabled{true};

// The codes the archive library reports for the same failures on this platform.
constexpr uint32_t kBadFormat = ERROR_BAD_FORMAT;      // a header it would not take
constexpr uint32_t kFileCorrupt = ERROR_FILE_CORRUPT;  // damaged sizes or tables

// A read of the file itself that failed: its errno, or EIO for a file that ended early.
uint32_t ReadError() {
  const uint32_t code = platform::LastErrorCode();
  return code != 0 ? code : static_cast<uint32_t>(EIO);
}

}  // namespace

void SetArchiveChecksEnabled(bool enabled) { g_checksEnabled.store(enabled); }
bool ArchiveChecksEnabled() { return g_checksEnabled.load(); }

// Reads from the copy of a small file, else from the file.
bool ArchiveCheck::Read(uint64_t offset, void* buffer, size_t count) const {
  if (!small_.empty()) {
    if (!Fits(small_.size(), offset, count)) return false;
    if (count != 0) std::memcpy(buffer, small_.data() + offset, count);
    return true;
  }
  return file_.ReadAt(offset, buffer, count);
}

void ArchiveCheck::DropCopy() { std::vector<uint8_t>().swap(small_); }

// The tables and sector offset tables are arrays of little-endian words: on this
// little-endian host they are read straight into the words, with no per-word pass (the
// tables of a large archive are megabytes, read at every mount).
static_assert(std::endian::native == std::endian::little);
bool ArchiveCheck::ReadWords(uint64_t offset, std::vector<uint32_t>& words) const {
  return Read(offset, words.data(), words.size() * sizeof(uint32_t));
}

bool ArchiveCheck::Open(const std::string& nativePath, std::string& why, uint32_t& error) {
  checked_ = false;
  if (!ArchiveChecksEnabled()) return true;
  errno = 0;
  if (!file_.Open(nativePath)) {
    why = "cannot be read";
    error = ReadError();
    return false;
  }
  fileSize_ = file_.Size();
  // A small archive is read in one go: header, tables and sector tables come from the copy.
  if (fileSize_ <= kSmallArchive && fileSize_ != 0) {
    small_.resize(static_cast<size_t>(fileSize_));
    if (!file_.ReadAt(0, small_.data(), small_.size())) {
      why = "cannot be read";
      error = ReadError();
      return false;
    }
  }
  checked_ = true;
  return FindHeader(why, error) && CheckHeader(why, error) && CheckTables(why, error);
}

// The first signature at a multiple of 512 bytes, where the library looks for it too. The
// first read is small: the header of a client archive is at its start.
bool ArchiveCheck::FindHeader(std::string& why, uint32_t& error) {
  const auto unreadable = [&] {
    why = "cannot be read";
    error = ReadError();
    return false;
  };
  std::vector<uint8_t> chunk(kFirstScan);
  for (uint64_t base = 0; base < fileSize_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), fileSize_ - base));
    errno = 0;
    if (!Read(base, chunk.data(), n)) return unreadable();
    ByteReader reader(ByteView(chunk.data(), n));
    for (uint64_t at = 0; at + 4 <= n; at += kHeaderAlignment) {
      const uint32_t magic = reader.U32At(at);
      if (magic == kHeaderMagic) {
        headerOffset_ = base + at;
        const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof header_, n - at));
        std::memcpy(header_, chunk.data() + at, have);
        const size_t more = static_cast<size_t>(
            std::min<uint64_t>(sizeof header_, fileSize_ - headerOffset_) - have);
        errno = 0;
        return more == 0 || Read(headerOffset_ + have, header_ + have, more) || unreadable();
      }
      if (magic == kUserDataMagic) {
        // A later format's prefix; the legacy client's archives never carry one.
        why = "user data header";
        error = kBadFormat;
        return false;
      }
    }
    base += n;
    chunk.resize(kScanChunk);
  }
  why = "no archive header";
  error = kBadFormat;
  return false;
}

bool ArchiveCheck::CheckHeader(std::string& why, uint32_t& error) {
  const size_t available = static_cast<size_t>(
      std::min<uint64_t>(sizeof header_, fileSize_ - headerOffset_));
  ByteReader header(ByteView(header_, available));
  header.Seek(4);
  headerSize_ = header.U32();
  header.U32();  // the archive size: the file's own size is used instead
  const uint16_t version = header.U16();
  const uint16_t sectorShift = header.U16();
  const uint32_t hashTablePos = header.U32();
  const uint32_t blockTablePos = header.U32();
  hashCount_ = header.U32();
  blockCount_ = header.U32();
  uint64_t hiBlockTablePos = 0;
  uint16_t hashTablePosHigh = 0;
  uint16_t blockTablePosHigh = 0;
  if (version == 1) {
    hiBlockTablePos = header.U64();
    hashTablePosHigh = header.U16();
    blockTablePosHigh = header.U16();
  }
  if (header.Failed()) {
    why = "header cut short";
    error = kBadFormat;
    return false;
  }
  if (!(version == 0 && headerSize_ == kHeaderSizeV1) &&
      !(version == 1 && headerSize_ == kHeaderSizeV2)) {
    why = "format version " + std::to_string(version) + " with a header of " +
          std::to_string(headerSize_) + " bytes";
    error = kBadFormat;
    return false;
  }
  if (sectorShift > kLargestSectorShift) {
    why = "sector size shift " + std::to_string(sectorShift);
    error = kFileCorrupt;
    return false;
  }
  sectorSize_ = 512u << sectorShift;
  hashTablePos_ = hashTablePos | static_cast<uint64_t>(hashTablePosHigh) << 32;
  blockTablePos_ = blockTablePos | static_cast<uint64_t>(blockTablePosHigh) << 32;
  hiBlockTablePos_ = hiBlockTablePos;

  // Table positions count from the header; every table lies whole inside the file.
  const uint64_t archiveBytes = fileSize_ - headerOffset_;
  // The library finds names by masking hashes with count - 1.
  if (hashCount_ == 0 || (hashCount_ & (hashCount_ - 1)) != 0 ||
      !FitsArray(archiveBytes, hashTablePos_, hashCount_, 16)) {
    why = "hash table of " + std::to_string(hashCount_) + " entries at " +
          std::to_string(hashTablePos_);
    error = kFileCorrupt;
    return false;
  }
  if (!FitsArray(archiveBytes, blockTablePos_, blockCount_, 16)) {
    why = "block table of " + std::to_string(blockCount_) + " entries at " +
          std::to_string(blockTablePos_);
    error = kFileCorrupt;
    return false;
  }
  if (hiBlockTablePos_ != 0 && !FitsArray(archiveBytes, hiBlockTablePos_, blockCount_, 2)) {
    why = "high block table at " + std::to_string(hiBlockTablePos_);
    error = kFileCorrupt;
    return false;
  }
  return true;
}

// Decrypts both tables and notes the block entries that must not be read. A damaged entry
// spoils only its own member, so the archive stays; the counts go to the log.
bool ArchiveCheck::CheckTables(std::string& why, uint32_t& error) {
  // Tables are walked a piece at a time through buffers each thread keeps: the tables of a
  // large archive are megabytes, and fresh buffers of that size cost a page fault per page at
  // every mount.
  thread_local std::vector<uint32_t> words(kTableChunkEntries * 4);
  thread_local std::vector<uint16_t> highWords(kTableChunkEntries);

  cipher::Decryptor hashes(cipher::HashTableKey());
  for (uint32_t first = 0; first < hashCount_; first += kTableChunkEntries) {
    const uint32_t n = std::min<uint32_t>(kTableChunkEntries, hashCount_ - first);
    const std::span<uint32_t> piece(words.data(), static_cast<size_t>(n) * 4);
    if (!Read(headerOffset_ + hashTablePos_ + 16ull * first, piece.data(), piece.size_bytes())) {
      why = "tables cannot be read";
      error = kFileCorrupt;
      return false;
    }
    hashes.Next(piece);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t block = piece[static_cast<size_t>(k) * 4 + 3];
      if (block != kHashFree && block != kHashDeleted && block >= blockCount_) ++strayHashes_;
    }
  }

  damaged_.assign(blockCount_, false);
  cipher::Decryptor blocks(cipher::BlockTableKey());
  std::string ignored;
  for (uint32_t first = 0; first < blockCount_; first += kTableChunkEntries) {
    const uint32_t n = std::min<uint32_t>(kTableChunkEntries, blockCount_ - first);
    const std::span<uint32_t> piece(words.data(), static_cast<size_t>(n) * 4);
    const std::span<uint16_t> high(highWords.data(), n);
    if (!Read(headerOffset_ + blockTablePos_ + 16ull * first, piece.data(), piece.size_bytes()) ||
        (hiBlockTablePos_ != 0 &&
         !Read(headerOffset_ + hiBlockTablePos_ + 2ull * first, high.data(), high.size_bytes()))) {
      why = "tables cannot be read";
      error = kFileCorrupt;
      return false;
    }
    if (hiBlockTablePos_ == 0) std::fill(high.begin(), high.end(), uint16_t{0});
    blocks.Next(piece);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t* entry = piece.data() + static_cast<size_t>(k) * 4;
      const uint32_t flags = entry[3];
      if ((flags & kExists) == 0) continue;  // an unused entry is never opened
      const uint64_t position = headerOffset_ + (entry[0] | static_cast<uint64_t>(high[k]) << 32);
      if (!CheckEntry(position, entry[1], entry[2], flags, ignored)) {
        damaged_[first + k] = true;
        ++damagedBlocks_;
      }
    }
  }
  return true;
}

bool ArchiveCheck::CheckEntry(uint64_t position, uint32_t compressedSize, uint32_t fileSize,
                              uint32_t flags, std::string& why) const {
  if ((flags & ~kReadableFlags) != 0 || ((flags & kImplode) != 0 && (flags & kCompress) != 0)) {
    char text[32];
    std::snprintf(text, sizeof text, "flags 0x%08X", flags);
    why = text;
    if ((flags & kPatchFile) != 0) why += " (patch file)";
    if ((flags & kDeleteMarker) != 0) why += " (deletion marker)";
    return false;
  }
  if (!Fits(fileSize_, position, compressedSize)) {
    why = "data outside the archive";
    return false;
  }
  const bool compressed = (flags & (kImplode | kCompress)) != 0;
  if (!compressed) {
    // Stored bytes are read as they lie: all of them must be there.
    if (fileSize > compressedSize) {
      why = "stored size beyond its data";
      return false;
    }
    return true;
  }
  if ((flags & kSingleUnit) != 0) {
    if (fileSize > kLargestSingleUnit) {
      why = "whole-member size " + std::to_string(fileSize);
      return false;
    }
    return true;
  }
  // One offset per sector, one for the end, one more for the sector checksums.
  const uint64_t sectors = (static_cast<uint64_t>(fileSize) + sectorSize_ - 1) / sectorSize_;
  const uint64_t tableBytes = (sectors + 1 + ((flags & kSectorCrc) != 0 ? 1 : 0)) * 4;
  if (fileSize != 0 && tableBytes > compressedSize) {
    why = "sector table larger than its data";
    return false;
  }
  return true;
}

bool ArchiveCheck::CheckMember(const MemberFacts& member, std::string& why) const {
  if (!checked_) return true;
  if (member.blockIndex >= damaged_.size() || damaged_[member.blockIndex]) {
    why = "damaged block entry " + std::to_string(member.blockIndex);
    return false;
  }
  if (!CheckEntry(member.position, member.compressedSize, member.fileSize, member.flags, why)) {
    return false;
  }
  if ((member.flags & kCompress) != 0 && (member.flags & kSingleUnit) != 0 &&
      member.compressedSize < member.fileSize) {
    thread_local std::vector<uint8_t> window;
    window.clear();
    uint64_t windowStart = 0;
    return CheckCompressionMask(member, 0, member.compressedSize, 0, window, windowStart, why);
  }
  return CheckSectorOffsets(member, why);
}

// The method byte of one compressed sector at `offset` of the member's data (`span` bytes),
// read through a window of the member's data that moves forward as the sectors do.
bool ArchiveCheck::CheckCompressionMask(const MemberFacts& member, uint64_t offset,
                                        uint32_t span, uint32_t sector,
                                        std::vector<uint8_t>& window, uint64_t& windowStart,
                                        std::string& why) const {
  const uint64_t wanted = std::min<uint64_t>(span, 4);
  if (window.empty() || offset < windowStart || offset + wanted > windowStart + window.size()) {
    windowStart = offset;
    window.resize(static_cast<size_t>(
        std::min<uint64_t>(kMaskWindow, std::max<uint64_t>(member.compressedSize - offset, wanted))));
    if (!Read(member.position + offset, window.data(), window.size())) {
      why = "sector " + std::to_string(sector) + " cannot be read";
      return false;
    }
  }
  const uint8_t* bytes = window.data() + (offset - windowStart);
  uint8_t method = bytes[0];
  if ((member.flags & kEncrypted) != 0 && span >= 4) {
    // Each sector is encrypted on its own with the file key plus its number; the first word
    // decrypts without the rest.
    uint32_t word[1];
    std::memcpy(word, bytes, 4);
    cipher::Decrypt(word, member.key + sector);
    method = static_cast<uint8_t>(word[0]);
  }
  if (method == kCompressionLzma || (method & ~kCompressionMethods) != 0) {
    char text[48];
    std::snprintf(text, sizeof text, "sector %u compression 0x%02X", sector, method);
    why = text;
    return false;
  }
  return true;
}

// The table of a member split into compressed sectors: the library reads every sector at the
// offsets it gives, so each must lie inside the member's data, in order, no larger than a
// sector.
bool ArchiveCheck::CheckSectorOffsets(const MemberFacts& member, std::string& why) const {
  const uint32_t flags = member.flags;
  if ((flags & (kImplode | kCompress)) == 0 || (flags & kSingleUnit) != 0 ||
      member.fileSize == 0) {
    return true;
  }
  const uint64_t sectors = (static_cast<uint64_t>(member.fileSize) + sectorSize_ - 1) / sectorSize_;
  const uint64_t entries = sectors + 1 + ((flags & kSectorCrc) != 0 ? 1 : 0);
  // CheckEntry has bounded the table by the member's data, which lies inside the file.
  std::vector<uint32_t> offsets(static_cast<size_t>(entries));
  if (!ReadWords(member.position, offsets)) {
    why = "sector table cannot be read";
    return false;
  }
  if ((flags & kEncrypted) != 0) cipher::Decrypt(offsets, member.key - 1);
  if (offsets[0] != entries * 4) {
    why = "sector table starts at " + std::to_string(offsets[0]);
    return false;
  }
  for (uint64_t i = 0; i + 1 < entries; ++i) {
    const bool sector = i < sectors;
    const uint32_t from = offsets[static_cast<size_t>(i)];
    const uint32_t to = offsets[static_cast<size_t>(i) + 1];
    const bool inOrder = sector ? to > from && to - from <= sectorSize_ : to >= from;
    if (!inOrder || to > member.compressedSize) {
      why = "sector offset " + std::to_string(i + 1) + " is " + std::to_string(to);
      return false;
    }
  }
  if ((flags & kCompress) == 0) return true;  // imploded sectors carry no method byte
  // A sector stored shorter than its share of the member is compressed.
  thread_local std::vector<uint8_t> window;  // kept: a fresh one costs its page faults
  window.clear();
  uint64_t windowStart = 0;
  for (uint64_t i = 0; i < sectors; ++i) {
    const uint32_t span = offsets[static_cast<size_t>(i) + 1] - offsets[static_cast<size_t>(i)];
    const uint64_t share = std::min<uint64_t>(sectorSize_, member.fileSize - i * sectorSize_);
    if (span >= share) continue;
    if (!CheckCompressionMask(member, offsets[static_cast<size_t>(i)], span,
                              static_cast<uint32_t>(i), window, windowStart, why)) {
      return false;
    }
  }
  return true;
}

}  // namespace qvt::host::mpq

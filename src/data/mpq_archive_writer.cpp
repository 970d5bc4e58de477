#include "data/mpq_archive_writer.h"

// StormLib stays inside the store's source files (see mpq_store.cpp).
#include <StormLib.h>

#include <algorithm>
#include <cerrno>

#include "formats/ascii.h"
#include "platform/clock.h"
#include "platform/last_error.h"

namespace qvt::host::mpq {
namespace {

constexpr DWORD kSectorSize = 0x1000;
// The library's largest hash table for archives of format version 1 and 2.
constexpr uint64_t kMaxMembers = 0x80000;
// The name list and the attributes take a slot each.
constexpr uint64_t kInternalFiles = 2;
// Bytes handed to the library per write call: its sizes are 32-bit.
constexpr size_t kWritePiece = 1u << 20;

// Adds the time a library call takes to a running total.
class LibraryTime {
 public:
  explicit LibraryTime(uint64_t& total) : total_(total), start_(platform::PerformanceCounter()) {}
  ~LibraryTime() { total_ += platform::PerformanceCounter() - start_; }
  LibraryTime(const LibraryTime&) = delete;
  LibraryTime& operator=(const LibraryTime&) = delete;

 private:
  uint64_t& total_;
  const uint64_t start_;
};

// The library's own record of why its last call failed (on this platform an errno value),
// where the caller looks for it.
bool Failed() {
  platform::SetLastErrorCode(GetLastError());
  return false;
}

}  // namespace

MpqArchiveWriter::~MpqArchiveWriter() {
  if (archive_ != nullptr) SFileCloseArchive(archive_);
}

uint64_t MpqArchiveWriter::MaxMembers() { return kMaxMembers - kInternalFiles; }

bool MpqArchiveWriter::TakesName(std::string_view name) {
  constexpr std::string_view kOwnNames[] = {"(listfile)", "(attributes)", "(signature)"};
  return std::none_of(std::begin(kOwnNames), std::end(kOwnNames), [name](std::string_view own) {
    return modern::assets::common::AsciiIEquals(name, own);
  });
}

bool MpqArchiveWriter::Create(const std::string& path, uint64_t maxFiles) {
  SFILE_CREATE_MPQ create{};
  create.cbSize = sizeof create;
  create.dwMpqVersion = MPQ_FORMAT_VERSION_2;
  create.dwFileFlags1 = MPQ_FILE_DEFAULT_INTERNAL;  // "(listfile)"
  create.dwFileFlags2 = MPQ_FILE_DEFAULT_INTERNAL;  // "(attributes)"
  create.dwAttrFlags = MPQ_ATTRIBUTE_CRC32 | MPQ_ATTRIBUTE_MD5;
  create.dwSectorSize = kSectorSize;
  // The library sizes its hash table from this count; it is the same for every bake of the
  // same files, so the tables are too.
  create.dwMaxFileCount = static_cast<DWORD>(std::clamp<uint64_t>(maxFiles + kInternalFiles, 16, kMaxMembers));
  // The file exists: the library's create then opens it instead of creating a new one (its
  // create of a missing file also closes descriptor 0 once).
  LibraryTime time(libraryNs_);
  HANDLE archive = nullptr;
  if (!SFileCreateArchive2(path.c_str(), &create, &archive) || archive == nullptr) return Failed();
  archive_ = archive;
  return true;
}

bool MpqArchiveWriter::Add(std::string_view name, std::span<const uint8_t> bytes) {
  if (archive_ == nullptr || bytes.size() > UINT32_MAX) {
    platform::SetLastErrorCode(archive_ == nullptr ? EINVAL : EFBIG);  // no archive; no 32-bit size
    return false;
  }
  LibraryTime time(libraryNs_);
  const std::string member(name);
  HANDLE file = nullptr;
  if (!SFileCreateFile(archive_, member.c_str(), 0, static_cast<DWORD>(bytes.size()), 0, MPQ_FILE_COMPRESS,
                       &file) ||
      file == nullptr) {
    return Failed();
  }
  bool written = true;
  for (size_t at = 0; at < bytes.size() && written; at += kWritePiece) {
    const size_t piece = std::min(kWritePiece, bytes.size() - at);
    written = SFileWriteFile(file, bytes.data() + at, static_cast<DWORD>(piece), MPQ_COMPRESSION_ZLIB);
  }
  // The write's own error, taken before finishing (which releases the member's handle after a
  // failed write too) can replace it.
  const DWORD writeError = written ? 0 : GetLastError();
  const bool finished = SFileFinishFile(file);
  if (!written) {
    platform::SetLastErrorCode(writeError);
    return false;
  }
  return finished || Failed();
}

bool MpqArchiveWriter::Close() {
  if (archive_ == nullptr) {
    platform::SetLastErrorCode(EINVAL);
    return false;
  }
  LibraryTime time(libraryNs_);
  void* archive = archive_;
  archive_ = nullptr;
  return SFileCloseArchive(archive) || Failed();
}

}  // namespace qvt::host::mpq

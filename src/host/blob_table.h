#pragma once
// Blob sections: files too large for an inline reply travel in named shared-memory
// sections "Local\QuorvantisBlob_<session>_<handle>" that the companion reads with read
// requests and releases with close requests. A live section is shared by later opens of the
// same path with the same size, counted by references.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/shared_memory.h"

namespace qvt::host {

inline constexpr uint32_t kInlineLimit = 262144;   // largest file answered inline
inline constexpr uint32_t kReadChunkMax = 524288;  // most bytes one read returns

// Ends the making of blob sections for good, in every table of the process: a section being
// made finishes first (so a sweep of the session's names that follows finds it), later
// Place calls make none and return 0. A host calls it when its session is over, before it
// removes the session's names and ends.
void StopMakingSections();

class BlobTable {
 public:
  explicit BlobTable(uint32_t sessionId) : sessionId_(sessionId) {}
  // Releases every live section and removes its name.
  ~BlobTable();
  BlobTable(const BlobTable&) = delete;
  BlobTable& operator=(const BlobTable&) = delete;

  // Puts the file in a section (a live one of the same name and size is shared) and returns
  // its handle, or 0 when no section could be made. `reused` tells whether it was shared.
  uint32_t Place(const std::string& name, std::span<const uint8_t> bytes, bool& reused);

  // Where a read reply of a given byte count goes: at least that many writable bytes.
  using ReplySpace = std::function<std::span<uint8_t>(size_t bytes)>;

  // Writes the reply of a read request straight from the section into the space `space`
  // gives; `bad` is set for a handle that is not live.
  void Read(uint32_t handle, uint32_t offset, uint32_t length, bool& bad, const ReplySpace& space);

  // Drops one reference; the last one releases the section and removes its name.
  void Close(uint32_t handle);

  struct Usage {
    size_t blobs = 0;
    uint64_t bytes = 0;
    uint64_t refs = 0;
  };
  Usage ReadUsage() const;

  // Removes the names of every live section (the session is over); views stay mapped.
  void UnlinkAll();

  // Lets a test start the handle counter elsewhere (to reach the wrap).
  void SetLastHandleForTest(uint32_t handle) { nextHandle_ = handle; }

 private:
  struct Blob {
    platform::SharedMemory section;
    uint32_t size = 0;
    uint32_t refs = 0;
    std::string name;
  };

  std::string SectionName(uint32_t handle) const;
  uint32_t FindReusableLocked(const std::string& name, uint32_t size, bool& reused);
  uint32_t IssueHandleLocked();
  void ReleaseLocked(uint32_t handle, Blob& blob);

  const uint32_t sessionId_;
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Blob> blobs_;
  std::unordered_map<std::string, uint32_t> byName_;
  uint32_t nextHandle_ = 0;
  uint64_t bytes_ = 0;
  uint64_t refs_ = 0;
};

}  // namespace qvt::host

#pragma once
// Blob sections: files too large for an inline reply travel in named shared-memory
// sections "Local\QuorvantisBlob_<session>_<handle>" that the companion reads with read
// requests and releases with close requests. A live section is shared by later opens of the
// same path with the same bytes (the very bytes a cache shares, or equal ones), counted by
// references. Once the file has changed, later opens of the path get a section of the new
// bytes, while the opens that hold the old section read its old bytes until they close it.
//
// A section made from bytes that a cache keeps shared is not thrown away at its last close:
// its name goes at once (the handle is closed for good), but the filled section is parked
// for a short grace time under a private name of the session. A later open of the same path
// with the very same bytes (still held by the cache, so unchanged) gets it back under a new
// handle by a rename, without making or filling anything. Parked sections count in the
// gauges; they go when the grace time ends, when their bytes leave the cache, or when the
// parked total would pass its cap.

#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hooks.h"
#include "platform/shared_memory.h"

namespace qvt::host {

inline constexpr uint32_t kInlineLimit = 262144;   // largest file answered inline
inline constexpr uint32_t kReadChunkMax = 524288;  // most bytes one read returns
inline constexpr uint32_t kParkedGraceMs = 5000;   // how long a closed section waits for reuse
inline constexpr uint64_t kParkedBytesCap = 512ull << 20;  // most bytes parked at once

// Ends the making of blob sections for good, in every table of the process: a section being
// made finishes first (so a sweep of the session's names that follows finds it), later
// Place calls make none and return 0. A host calls it when its session is over, before it
// removes the session's names and ends.
void StopMakingSections();

class BlobTable {
 public:
  // Millisecond tick count that times the grace of parked sections; tests inject their own.
  using TickSource = uint32_t (*)();

  // ticks null: the process's millisecond tick count.
  explicit BlobTable(uint32_t sessionId, uint32_t parkedGraceMs = kParkedGraceMs,
                     TickSource ticks = nullptr);
  // Releases every live and parked section and removes its name.
  ~BlobTable();
  BlobTable(const BlobTable&) = delete;
  BlobTable& operator=(const BlobTable&) = delete;

  // Puts the file in a section (a live one of the same name holding the same bytes is
  // shared) and returns its handle, or 0 when no section could be made. `reused` tells
  // whether it was shared.
  uint32_t Place(const std::string& name, std::span<const uint8_t> bytes, bool& reused);
  // The same for bytes a cache shares: a live section filled from these very bytes is shared
  // without comparing them, and a section parked with them is handed out again (`reused`
  // set) instead of a new one being made.
  uint32_t Place(const std::string& name, const SharedBytes& bytes, bool& reused);

  // Where a read reply of a given byte count goes: at least that many writable bytes.
  using ReplySpace = std::function<std::span<uint8_t>(size_t bytes)>;

  // Writes the reply of a read request straight from the section into the space `space`
  // gives; `bad` is set for a handle that is not live.
  void Read(uint32_t handle, uint32_t offset, uint32_t length, bool& bad, const ReplySpace& space);

  // Drops one reference; the last one removes the section's name and releases it, or parks
  // it when its bytes are still shared.
  void Close(uint32_t handle);

  struct Usage {
    size_t blobs = 0;    // live and parked sections
    uint64_t bytes = 0;  // their sizes
    uint64_t refs = 0;
    size_t parked = 0;   // of `blobs`, the parked ones
  };
  Usage ReadUsage() const;

  // Removes the names of every live and parked section (the session is over); views stay
  // mapped.
  void UnlinkAll();

  // Lets a test start the handle counter elsewhere (to reach the wrap).
  void SetLastHandleForTest(uint32_t handle) { nextHandle_ = handle; }

 private:
  struct Blob {
    platform::SharedMemory section;
    uint32_t size = 0;
    uint32_t refs = 0;
    std::string name;
    std::weak_ptr<const Bytes> source;  // the shared bytes it was filled from, if any
  };
  // A parked section; destroying one unmaps it and removes its parked name.
  struct Parked {
    Blob blob;
    std::string parkedName;  // the section's name while parked
    uint32_t since = 0;      // tick of its last close
    Parked() = default;
    Parked(Blob b, std::string n, uint32_t t) : blob(std::move(b)), parkedName(std::move(n)), since(t) {}
    Parked(Parked&& other) noexcept
        : blob(std::move(other.blob)), parkedName(std::move(other.parkedName)), since(other.since) {
      other.blob.section = {};
    }
    Parked& operator=(Parked&& other) noexcept;
    ~Parked();
    void Release();
  };

  std::string SectionName(uint32_t handle) const;
  uint32_t PlaceFrom(const std::string& name, std::span<const uint8_t> bytes,
                     const SharedBytes& source, bool& reused);
  // The live section later opens of `name` may share if its bytes match: 0 when none (a
  // stale name entry is dropped on the way).
  uint32_t LiveOfNameLocked(const std::string& name, uint32_t size);
  // Whether the live section was filled from these very shared bytes.
  bool SameSourceLocked(uint32_t handle, const SharedBytes& source) const;
  void AddReferenceLocked(uint32_t handle);
  // A live section of the name holding these bytes, with a reference taken for the caller;
  // 0 when there is none.
  uint32_t ShareLive(const std::string& name, std::span<const uint8_t> bytes, const SharedBytes& source);
  // Drops one reference; the last one parks or releases the section.
  void DropReferenceLocked(std::unordered_map<uint32_t, Blob>::iterator it);
  uint32_t IssueHandleLocked();
  void ReleaseLocked(uint32_t handle, Blob& blob);
  bool ParkLocked(uint32_t handle, Blob& blob);
  bool TakeParkedLocked(const std::string& name, const SharedBytes& source, Parked& out);
  void ExpireParkedLocked(std::vector<Parked>& doomed);

  const uint32_t sessionId_;
  const uint32_t graceMs_;
  const TickSource ticks_;
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Blob> blobs_;
  std::unordered_map<std::string, uint32_t> byName_;
  uint32_t nextHandle_ = 0;
  uint64_t bytes_ = 0;
  uint64_t refs_ = 0;
  std::deque<Parked> parked_;  // oldest first
  uint64_t parkedBytes_ = 0;
  uint64_t parkedSerial_ = 0;
};

}  // namespace qvt::host

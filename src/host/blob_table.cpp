#include "host/blob_table.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <shared_mutex>

#include "host/ipc.h"
#include "host/protocol.h"
#include "platform/clock.h"

namespace qvt::host {
namespace {

// Shared by every section being made, taken whole by StopMakingSections.
struct SectionMaking {
  std::shared_mutex lock;
  bool stopped = false;
};

SectionMaking& Making() {
  static auto* making = new SectionMaking();  // workers may still run at exit: never destroyed
  return *making;
}

}  // namespace

void StopMakingSections() {
  std::lock_guard lock(Making().lock);
  Making().stopped = true;
}

BlobTable::BlobTable(uint32_t sessionId, uint32_t parkedGraceMs, TickSource ticks)
    : sessionId_(sessionId),
      graceMs_(parkedGraceMs),
      ticks_(ticks != nullptr ? ticks : &platform::TickCountMs) {}

std::string BlobTable::SectionName(uint32_t handle) const { return ipc::names::Blob(sessionId_, handle); }

uint32_t BlobTable::LiveOfNameLocked(const std::string& name, uint32_t size) {
  const auto byName = byName_.find(name);
  if (byName == byName_.end()) return 0;
  const auto live = blobs_.find(byName->second);
  if (live != blobs_.end() && live->second.size == size && live->second.section.view != nullptr) {
    return live->first;
  }
  // Gone, or holding another size: later opens of this name get a section of their own.
  byName_.erase(byName);
  return 0;
}

bool BlobTable::SameSourceLocked(uint32_t handle, const SharedBytes& source) const {
  // The weak reference keeps the bytes' control block, so a live match is the same bytes,
  // never new ones that happen to sit at the same address.
  return source != nullptr && blobs_.at(handle).source.lock() == source;
}

void BlobTable::AddReferenceLocked(uint32_t handle) {
  ++blobs_.at(handle).refs;
  ++refs_;
}

uint32_t BlobTable::ShareLive(const std::string& name, std::span<const uint8_t> bytes,
                              const SharedBytes& source) {
  const auto size = static_cast<uint32_t>(bytes.size());
  uint32_t handle = 0;
  const uint8_t* view = nullptr;
  {
    std::vector<Parked> expired;  // released after the lock, declared before it
    std::lock_guard lock(mutex_);
    ExpireParkedLocked(expired);
    handle = LiveOfNameLocked(name, size);
    if (handle == 0) return 0;
    // Taken at once: the section stays mapped while it is compared without the lock.
    AddReferenceLocked(handle);
    if (SameSourceLocked(handle, source)) return handle;
    view = blobs_.at(handle).section.view;
  }
  // Other bytes than the section was filled from, or bytes nobody shares: the file may have
  // changed since. Compared without the lock, which every read takes, since a large file
  // takes a while; still far less than making and filling a section.
  const bool same = size == 0 || std::memcmp(view, bytes.data(), size) == 0;
  std::lock_guard lock(mutex_);
  if (same) {
    // The cache that shares these bytes now is the one a parked section waits for.
    if (source != nullptr) blobs_.at(handle).source = source;
    return handle;
  }
  // Changed: later opens of the name get the new bytes in a section of their own, while the
  // opens that hold this one read its old bytes until they close it.
  if (const auto byName = byName_.find(name); byName != byName_.end() && byName->second == handle) {
    byName_.erase(byName);
  }
  DropReferenceLocked(blobs_.find(handle));
  return 0;
}

uint32_t BlobTable::IssueHandleLocked() {
  // Handles run 1 .. 2^32-1 and wrap to 1; a handle still live after the wrap is skipped.
  for (size_t tries = 0; tries <= blobs_.size(); ++tries) {
    ++nextHandle_;
    if (nextHandle_ == 0) nextHandle_ = 1;
    if (blobs_.find(nextHandle_) == blobs_.end()) return nextHandle_;
  }
  return 0;
}

uint32_t BlobTable::Place(const std::string& name, std::span<const uint8_t> bytes, bool& reused) {
  return PlaceFrom(name, bytes, nullptr, reused);
}

uint32_t BlobTable::Place(const std::string& name, const SharedBytes& bytes, bool& reused) {
  if (bytes == nullptr) return PlaceFrom(name, {}, nullptr, reused);
  return PlaceFrom(name, std::span<const uint8_t>(bytes->data(), bytes->size()), bytes, reused);
}

uint32_t BlobTable::PlaceFrom(const std::string& name, std::span<const uint8_t> bytes,
                              const SharedBytes& source, bool& reused) {
  reused = false;
  if (const uint32_t shared = ShareLive(name, bytes, source); shared != 0) {
    reused = true;
    return shared;
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  uint32_t handle = 0;
  Parked parked;
  bool haveParked = false;
  {
    std::vector<Parked> expired;  // released after the lock, declared before it
    std::lock_guard lock(mutex_);
    ExpireParkedLocked(expired);
    if (source != nullptr) haveParked = TakeParkedLocked(name, source, parked);
    handle = IssueHandleLocked();
    if (handle == 0) return 0;  // `parked`, if any, is released on the way out
  }

  // Making the section needs no lock: nobody knows the handle yet.
  const std::string sectionName = SectionName(handle);
  platform::SharedMemory section;
  bool revived = false;
  {
    // The host that ends its session sweeps the section names right after stopping: a name
    // made after that sweep would outlive every host of the session.
    std::shared_lock making(Making().lock);
    if (Making().stopped) return 0;
    // A parked section with these very bytes only needs its new name.
    if (haveParked && platform::RenameSharedName(parked.parkedName, sectionName)) {
      section = std::exchange(parked.blob.section, {});
      revived = true;
    } else if (!platform::CreateSharedMemoryExclusive(sectionName, std::max<size_t>(size, 1), section,
                                                      bytes)) {
      return 0;
    }
  }

  std::lock_guard lock(mutex_);
  // Another worker may have placed the same bytes meanwhile: share that one. A section of
  // other bytes (or of bytes nobody shares) gives its name over to this one.
  if (const uint32_t live = LiveOfNameLocked(name, size); live != 0 && SameSourceLocked(live, source)) {
    AddReferenceLocked(live);
    reused = true;
    platform::CloseSharedMemory(section);
    platform::UnlinkSharedName(sectionName);
    return live;
  }
  Blob& blob = blobs_[handle];
  blob.section = section;
  blob.size = size;
  blob.refs = 1;
  blob.name = name;
  blob.source = source;
  byName_[name] = handle;
  bytes_ += size;
  refs_ += 1;
  reused = revived;
  return handle;
}

bool BlobTable::ParkLocked(uint32_t handle, Blob& blob) {
  if (graceMs_ == 0 || blob.section.view == nullptr || blob.source.expired() ||
      blob.size > kParkedBytesCap) {
    return false;
  }
  // Held across the rename: a parked name made after the session's sweep would outlive it.
  std::shared_lock making(Making().lock);
  if (Making().stopped) return false;
  // Handle 0 is never issued, so no peer ever asks for a name under it.
  std::string parkedName = SectionName(0) + "_" + std::to_string(++parkedSerial_);
  if (!platform::RenameSharedName(SectionName(handle), parkedName)) return false;
  if (const auto byName = byName_.find(blob.name); byName != byName_.end() && byName->second == handle) {
    byName_.erase(byName);
  }
  bytes_ -= blob.size;
  refs_ -= 1;
  parkedBytes_ += blob.size;
  parked_.push_back(Parked{std::move(blob), std::move(parkedName), ticks_()});
  return true;
}

bool BlobTable::TakeParkedLocked(const std::string& name, const SharedBytes& source, Parked& out) {
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    // A live match is the same bytes (see SameSourceLocked).
    if (it->blob.name != name || it->blob.source.lock() != source) continue;
    parkedBytes_ -= it->blob.size;
    out = std::move(*it);
    parked_.erase(it);
    return true;
  }
  return false;
}

void BlobTable::ExpireParkedLocked(std::vector<Parked>& doomed) {
  if (parked_.empty()) return;
  const uint32_t now = ticks_();
  for (auto it = parked_.begin(); it != parked_.end();) {
    const bool overCap = parkedBytes_ > kParkedBytesCap;  // the oldest go first
    if (overCap || now - it->since >= graceMs_ || it->blob.source.expired()) {
      parkedBytes_ -= it->blob.size;
      doomed.push_back(std::move(*it));
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

void BlobTable::Read(uint32_t handle, uint32_t offset, uint32_t length, bool& bad,
                     const ReplySpace& space) {
  std::lock_guard lock(mutex_);
  auto status = protocol::ReplyStatus::Ok;
  std::span<const uint8_t> bytes;
  const auto it = blobs_.find(handle);
  if (it == blobs_.end()) {
    bad = true;
    status = protocol::ReplyStatus::Bad;
  } else if (const Blob& blob = it->second; blob.size > offset && blob.section.view != nullptr) {
    const uint32_t n = std::min({length, blob.size - offset, kReadChunkMax});
    bytes = std::span<const uint8_t>(blob.section.view + offset, n);
  }
  // The copy is taken under the lock, so a concurrent close cannot unmap the view meanwhile.
  const size_t size = protocol::ReadReplySize(static_cast<uint32_t>(bytes.size()));
  protocol::WriteReadReply(status, bytes, space(size));
}

void BlobTable::ReleaseLocked(uint32_t handle, Blob& blob) {
  if (const auto byName = byName_.find(blob.name); byName != byName_.end() && byName->second == handle) {
    byName_.erase(byName);
  }
  bytes_ -= blob.size;
  refs_ -= 1;
  platform::CloseSharedMemory(blob.section);
  platform::UnlinkSharedName(SectionName(handle));
}

void BlobTable::DropReferenceLocked(std::unordered_map<uint32_t, Blob>::iterator it) {
  if (it->second.refs >= 2) {
    --it->second.refs;
    --refs_;
    return;
  }
  if (!ParkLocked(it->first, it->second)) ReleaseLocked(it->first, it->second);
  blobs_.erase(it);
}

void BlobTable::Close(uint32_t handle) {
  std::vector<Parked> expired;  // released after the lock, declared before it
  std::lock_guard lock(mutex_);
  ExpireParkedLocked(expired);
  const auto it = blobs_.find(handle);
  if (it != blobs_.end()) DropReferenceLocked(it);
}

BlobTable::Usage BlobTable::ReadUsage() const {
  std::lock_guard lock(mutex_);
  return Usage{blobs_.size() + parked_.size(), bytes_ + parkedBytes_, refs_, parked_.size()};
}

void BlobTable::Parked::Release() {
  if (blob.section.view == nullptr) return;
  platform::CloseSharedMemory(blob.section);
  platform::UnlinkSharedName(parkedName);
}

BlobTable::Parked::~Parked() { Release(); }

BlobTable::Parked& BlobTable::Parked::operator=(Parked&& other) noexcept {
  if (this == &other) return *this;
  Release();
  blob = std::move(other.blob);
  parkedName = std::move(other.parkedName);
  since = other.since;
  other.blob.section = {};
  return *this;
}

BlobTable::~BlobTable() {
  std::lock_guard lock(mutex_);
  for (auto& [handle, blob] : blobs_) ReleaseLocked(handle, blob);
  parked_.clear();
}

void BlobTable::UnlinkAll() {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, blob] : blobs_) platform::UnlinkSharedName(SectionName(handle));
  for (const Parked& entry : parked_) platform::UnlinkSharedName(entry.parkedName);
}

}  // namespace qvt::host

/*
 * Keeps NameBlock's hash index in step with its bytes. The first FindOrAppend builds the index.
 * Find probes linearly from the hash, AddIfNew inserts only unseen texts, and Grow rehashes into a
 * doubled table and drops erased slots. After each append, FindOrAppend calls IndexFrom to rescan,
 * restarting at an open last name so that the name the append lengthens is indexed anew.
 */
#include "world/wmo_names.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qvt::modern::assets::wmo {
namespace {

constexpr size_t kFirstSlots = 64;

uint64_t HashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::string_view NameBlock::NameAt(uint32_t offset, uint32_t length) const {
  // Names are bytes; a char view of them reads no number, it only compares.
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + offset, length);
}

NameBlock::Slot* NameBlock::Find(std::string_view text, uint64_t hash) {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // The slot count is a power of two, so masking wraps the probe; an erased slot does not end it.
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.offset == kEmpty) return nullptr;
    if (slot.offset != kErased && slot.hash == hash && slot.length == text.size() &&
        NameAt(slot.offset, slot.length) == text) {
      return &slot;
    }
  }
}

void NameBlock::Grow() {
  std::vector<Slot> old = std::move(slots_);
  // The table starts at 64 slots and then doubles. Erased slots are not carried over, so taken_
  // restarts from the live ones.
  slots_.assign(std::max(kFirstSlots, old.size() * 2), Slot{});
  taken_ = 0;
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.offset == kEmpty || slot.offset == kErased) continue;
    size_t i = static_cast<size_t>(slot.hash) & mask;
    while (slots_[i].offset != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
    ++taken_;
  }
}

void NameBlock::AddIfNew(uint32_t offset, uint32_t length) {
  // Grows before an insert would pass three quarters: with 64 slots, an insert with 48 taken grows
  // the table to 128. An empty table grows to 64 here.
  if ((taken_ + 1) * 4 > slots_.size() * 3) Grow();
  const uint64_t hash = HashOf(NameAt(offset, length));
  if (Find(NameAt(offset, length), hash) != nullptr) return;
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots_[i].offset != kEmpty) i = (i + 1) & mask;
  slots_[i] = Slot{hash, offset, length};
  ++taken_;
}

void NameBlock::IndexFrom(size_t start) {
  const size_t size = bytes_.size();
  open_ = false;
  while (start < size) {
    const auto zero = std::find(bytes_.begin() + static_cast<ptrdiff_t>(start), bytes_.end(), 0);
    const size_t end = static_cast<size_t>(zero - bytes_.begin());
    AddIfNew(static_cast<uint32_t>(start), static_cast<uint32_t>(end - start));
    // No zero byte before the end: this name is the open last one.
    if (end == size) {
      open_ = true;
      openStart_ = static_cast<uint32_t>(start);
    }
    start = end + 1;
  }
}

uint32_t NameBlock::FindOrAppend(std::string_view text) {
  if (!indexed_) {
    indexed_ = true;
    IndexFrom(0);
  }
  if (const Slot* found = Find(text, HashOf(text))) return found->offset;

  const auto at = static_cast<uint32_t>(bytes_.size());
  size_t reindexFrom = at;
  if (open_) {
    // The unterminated last name runs on through the appended text: a scan sees that
    // longer name at its start and no name at `at`.
    const std::string_view before = NameAt(openStart_, at - openStart_);
    // Only the slot of the open name itself is erased; an earlier equal name keeps its slot.
    if (Slot* slot = Find(before, HashOf(before)); slot != nullptr && slot->offset == openStart_) {
      slot->offset = kErased;
    }
    reindexFrom = openStart_;
  }
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  IndexFrom(reindexFrom);
  return at;
}

void NameBlock::AppendZero() {
  // An open last name keeps its text; otherwise the new zero byte is an empty name.
  const auto at = static_cast<uint32_t>(bytes_.size());
  // Before the first look-up nothing is indexed, and IndexFrom(0) will see this zero later.
  const bool newName = indexed_ && !open_;
  open_ = false;
  bytes_.push_back(0);
  if (newName) AddIfNew(at, 0);
}

}  // namespace qvt::modern::assets::wmo

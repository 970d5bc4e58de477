#include <algorithm>
#include <array>
#include <vector>

#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2::animations {
namespace {

namespace header = structure::m2::header;
namespace sequence = structure::m2::sequence;
using structure::m2::ArrayRef;
using structure::m2::LoadU16LE;
using structure::m2::StoreU16LE;
using structure::m2::StoreU32LE;

struct Remap {
  uint16_t modern;
  uint16_t legacy;
};

// Newer animation ids the legacy client does not know, and the legacy ids that play the
// same motion.
constexpr std::array<Remap, 8> kRemaps = {{{548, 41},
                                           {552, 43},
                                           {554, 44},
                                           {556, 42},
                                           {562, 45},
                                           {564, 37},
                                           {572, 39},
                                           {574, 187}}};

constexpr uint16_t kNone = 0xFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFF;

int RemapSlot(uint16_t id) {
  for (size_t k = 0; k < kRemaps.size(); ++k) {
    if (kRemaps[k].modern == id) return static_cast<int>(k);
  }
  return -1;
}

// Finds "the first lookup entry equal to v" in time linear over the whole pass, while entries
// change. Built on first use: every value's initial positions in ascending order, skipped
// lazily once they hold another value. An entry that takes value v later does so only in the
// step that writes v (v is a sequence index), and is remembered for v then. Only values that
// can be asked for are indexed: sequence indexes and 0xFFFF.
class LookupIndex {
 public:
  LookupIndex(uint8_t* entries, uint32_t count, uint32_t sequences)
      : entries_(entries), count_(count), slots_(std::min<uint32_t>(sequences, kNone) + 1) {}

  // The position of the first entry equal to v, or kEnd.
  uint32_t First(uint16_t v) {
    Build();
    const uint32_t slot = SlotOf(v);
    if (slot == kEnd) return kEnd;
    uint32_t& head = heads_[slot];
    while (head != kEnd && At(head) != v) head = next_[head];
    uint32_t best = head;
    for (uint32_t node = extraHeads_[slot]; node != kEnd; node = extras_[node].next) {
      const uint32_t pos = extras_[node].position;
      if (pos < best && At(pos) == v) best = pos;
    }
    return best;
  }

  // Sets entry `position` to v, keeping the index true.
  void Set(uint32_t position, uint16_t v) {
    StoreU16LE(entries_ + uint64_t{2} * position, v);
    const uint32_t slot = SlotOf(v);
    if (!built_ || slot == kEnd) return;
    extras_.push_back({position, extraHeads_[slot]});
    extraHeads_[slot] = static_cast<uint32_t>(extras_.size() - 1);
  }

 private:
  struct Extra {
    uint32_t position;
    uint32_t next;
  };

  uint16_t At(uint32_t position) const { return LoadU16LE(entries_ + uint64_t{2} * position); }

  uint32_t SlotOf(uint16_t v) const {
    if (v == kNone) return slots_ - 1;
    return v < slots_ - 1 ? v : kEnd;
  }

  void Build() {
    if (built_) return;
    built_ = true;
    heads_.assign(slots_, kEnd);
    extraHeads_.assign(slots_, kEnd);
    next_.assign(count_, kEnd);
    for (uint32_t p = count_; p-- > 0;) {
      const uint32_t slot = SlotOf(At(p));
      if (slot == kEnd) continue;
      next_[p] = heads_[slot];
      heads_[slot] = p;
    }
  }

  uint8_t* entries_;
  uint32_t count_;
  uint32_t slots_;
  bool built_ = false;
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> next_;
  std::vector<uint32_t> extraHeads_;
  std::vector<Extra> extras_;
};

void RemapIds(uint8_t* records, uint32_t count, uint8_t* lookup, uint32_t lookupCount) {
  // The first sequence carrying each legacy id of the table. Ids only ever change into these
  // legacy ids, so a remapped sequence can only become the first holder of its new id.
  std::array<uint32_t, kRemaps.size()> firstHolder;
  firstHolder.fill(kEnd);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t id = LoadU16LE(records + uint64_t{sequence::kSize} * i);
    for (size_t k = 0; k < kRemaps.size(); ++k) {
      if (kRemaps[k].legacy == id && firstHolder[k] == kEnd) firstHolder[k] = i;
    }
  }
  LookupIndex index(lookup, lookupCount, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* record = records + uint64_t{sequence::kSize} * i;
    const int slot = RemapSlot(LoadU16LE(record + sequence::kId));
    if (slot < 0) continue;
    const uint16_t legacy = kRemaps[static_cast<size_t>(slot)].legacy;
    uint32_t& holder = firstHolder[static_cast<size_t>(slot)];
    const uint16_t first = holder == kEnd ? kNone : static_cast<uint16_t>(holder);
    const auto self = static_cast<uint16_t>(i);
    if (legacy < lookupCount && LoadU16LE(lookup + uint64_t{2} * legacy) == first) {
      index.Set(legacy, self);
    } else if (const uint32_t at = index.First(first); at != kEnd) {
      index.Set(at, self);
    }
    StoreU16LE(record + sequence::kId, legacy);
    holder = std::min(holder, i);
  }
}

// The rule word for word, for the hostile image whose lookup overlaps its sequences (writes
// to one then change the other, which the index above does not follow). Such an image is
// built by hand, never by a model tool; the cost is count x (count + lookup count).
void RemapIdsLiterally(uint8_t* records, uint32_t count, uint8_t* lookup, uint32_t lookupCount) {
  const auto idOf = [records](uint32_t i) { return LoadU16LE(records + uint64_t{sequence::kSize} * i); };
  const auto entry = [lookup](uint32_t k) { return lookup + uint64_t{2} * k; };
  for (uint32_t i = 0; i < count; ++i) {
    const int slot = RemapSlot(idOf(i));
    if (slot < 0) continue;
    const uint16_t legacy = kRemaps[static_cast<size_t>(slot)].legacy;
    uint16_t first = kNone;
    for (uint32_t j = 0; j < count; ++j) {
      if (idOf(j) == legacy) {
        first = static_cast<uint16_t>(j);
        break;
      }
    }
    const auto self = static_cast<uint16_t>(i);
    if (legacy < lookupCount && LoadU16LE(entry(legacy)) == first) {
      StoreU16LE(entry(legacy), self);
    } else {
      for (uint32_t k = 0; k < lookupCount; ++k) {
        if (LoadU16LE(entry(k)) == first) {
          StoreU16LE(entry(k), self);
          break;
        }
      }
    }
    StoreU16LE(records + uint64_t{sequence::kSize} * i + sequence::kId, legacy);
  }
}

bool Overlap(ArrayRef a, uint64_t aSize, ArrayRef b, uint64_t bSize) {
  const uint64_t aEnd = a.offset + uint64_t{a.count} * aSize;
  const uint64_t bEnd = b.offset + uint64_t{b.count} * bSize;
  return a.offset < bEnd && b.offset < aEnd;
}

}  // namespace

uint16_t LegacyAnimationId(uint16_t id) {
  const int slot = RemapSlot(id);
  return slot < 0 ? id : kRemaps[static_cast<size_t>(slot)].legacy;
}

void Fix(M2Header h, uint32_t size) {
  const ArrayRef seq = h.Array(header::kSequences);
  if (!structure::m2::ArrayUsable(size, seq, sequence::kSize)) return;
  uint8_t* records = h.bytes + seq.offset;
  const ArrayRef lookup = h.Array(header::kSequenceLookup);
  if (structure::m2::ArrayUsable(size, lookup, 2)) {
    if (Overlap(seq, sequence::kSize, lookup, 2)) {
      RemapIdsLiterally(records, seq.count, h.bytes + lookup.offset, lookup.count);
    } else {
      RemapIds(records, seq.count, h.bytes + lookup.offset, lookup.count);
    }
  }
  // The modern u16 blend-in time becomes the legacy u32 blend time; blend-out is dropped.
  for (uint32_t i = 0; i < seq.count; ++i) {
    uint8_t* blend = records + uint64_t{sequence::kSize} * i + sequence::kBlendTime;
    StoreU32LE(blend, LoadU16LE(blend));
  }
}

}  // namespace qvt::modern::assets::m2::animations

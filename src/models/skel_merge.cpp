#include "models/skel_merge.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/log.h"
#include "formats/chunk_reader.h"
#include "formats/m2_layout.h"

namespace qvt::modern::assets::m2::skel {
namespace {

namespace layout = structure::m2;
namespace header = structure::m2::header;
namespace sequence = structure::m2::sequence;
using common::ByteView;
using common::Chunk;
using common::ChunkWalker;
using common::FitsArray;
using common::ForwardTag;
using common::LoadU32LE;
using layout::ArrayRef;

// The image must hold every header field a merge writes (the last, attachment lookup, ends
// at 0x100).
constexpr size_t kMinImage = header::kAttachmentLookup + layout::kArrayRefSize;
constexpr uint64_t kMaxImage = 0xFFFFFFFFu;

struct Field {
  uint32_t header;       // the header ArrayRef the (count, offset) pair lands in
  uint32_t elementSize;  // bytes per element of the array
};

struct Track {
  uint32_t at;         // TrackRef offset inside the record
  uint32_t valueSize;  // bytes per key value
};

struct Kind {
  uint32_t tag;
  uint32_t minPayload;
  std::array<Field, 3> fields;  // in payload order; elementSize 0 ends the list
  std::array<Track, 3> tracks;  // tracks of each record of fields[0]; valueSize 0 ends
};

constexpr std::array<Kind, 3> kKinds = {{
    {ForwardTag("SKS1"), 32,
     {{{header::kGlobalLoops, 4}, {header::kSequences, sequence::kSize}, {header::kSequenceLookup, 2}}},
     {}},
    {ForwardTag("SKB1"), 16,
     {{{header::kBones, layout::bone::kSize}, {header::kKeyBoneLookup, 2}, {}}},
     {{{layout::bone::kTranslation, 12}, {layout::bone::kRotation, layout::kCompressedRotationSize},
       {layout::bone::kScale, 12}}}},
    {ForwardTag("SKA1"), 16,
     {{{header::kAttachments, layout::attachment::kSize}, {header::kAttachmentLookup, 2}, {}}},
     {{{layout::attachment::kAnimated, 1}, {}, {}}}},
}};

// The header count that says the image already has the kind: sequences for "SKS1" (whose
// first field, the global loops, it overwrites whatever they held), else the first field.
uint32_t ControlField(const Kind& kind) {
  return kind.fields[0].header == header::kGlobalLoops ? header::kSequences : kind.fields[0].header;
}

const Kind* KindOf(const Chunk& chunk) {
  for (const Kind& kind : kKinds) {
    if (chunk.tag == kind.tag && chunk.payload.size() >= kind.minPayload) return &kind;
  }
  return nullptr;
}

ArrayRef PairAt(ByteView payload, size_t index) {
  return {LoadU32LE(payload.data() + 8 * index), LoadU32LE(payload.data() + 8 * index + 4)};
}

// Which per-sequence entries of a track hold keys of this file: those of sequences with flag
// 0x20, those past the sequence count, and all of them when there is no sequence table.
// Entries of the other sequences point into ".anim" files.
class SequenceTable {
 public:
  void Set(ByteView records, uint32_t count) {
    records_ = records;
    count_ = count;
  }
  bool KeysInFile(uint32_t j) const {
    if (count_ == 0 || j >= count_) return true;
    return (LoadU32LE(records_.data() + uint64_t{sequence::kSize} * j + sequence::kFlags) &
            sequence::kFlagKeysInFile) != 0;
  }

 private:
  ByteView records_;
  uint32_t count_ = 0;
};

// Visits every nested ArrayRef of a record's tracks that is rebased: the two outer arrays
// with a non-zero count, and inside them the per-sequence entries with a non-zero count of
// sequences whose keys lie in the file. `visit(at, elementSize)` gets the ArrayRef's position
// in the payload; it returns false to stop (an array that does not fit).
template <typename Visit>
bool ForEachNested(ByteView payload, const Kind& kind, ArrayRef records, const SequenceTable& sequences,
                   Visit&& visit) {
  if (kind.tracks[0].valueSize == 0) return true;  // records without tracks
  for (uint32_t r = 0; r < records.count; ++r) {
    const uint64_t record = records.offset + uint64_t{kind.fields[0].elementSize} * r;
    for (const Track& track : kind.tracks) {
      if (track.valueSize == 0) break;
      for (const auto& [at, keySize] : {std::pair<uint32_t, uint32_t>{layout::track::kTimestamps, 4},
                                       std::pair<uint32_t, uint32_t>{layout::track::kValues, track.valueSize}}) {
        const uint64_t outerAt = record + track.at + at;
        const ArrayRef outer{LoadU32LE(payload.data() + outerAt), LoadU32LE(payload.data() + outerAt + 4)};
        if (outer.count == 0) continue;
        if (!FitsArray(payload.size(), outer.offset, outer.count, layout::kArrayRefSize)) return false;
        for (uint32_t j = 0; j < outer.count; ++j) {
          if (!sequences.KeysInFile(j)) continue;
          const uint64_t innerAt = outer.offset + uint64_t{8} * j;
          if (LoadU32LE(payload.data() + innerAt) == 0) continue;
          if (!visit(innerAt, keySize)) return false;
        }
        if (!visit(outerAt, 0)) return false;
      }
    }
  }
  return true;
}

// True when every array the record names, and every nested array it would rebase, lies
// inside its payload.
bool FitsPayload(ByteView payload, const Kind& kind, const SequenceTable& sequences) {
  for (size_t f = 0; f < kind.fields.size() && kind.fields[f].elementSize != 0; ++f) {
    const ArrayRef ref = PairAt(payload, f);
    if (!FitsArray(payload.size(), ref.offset, ref.count, kind.fields[f].elementSize)) return false;
  }
  return ForEachNested(payload, kind, PairAt(payload, 0), sequences,
                       [&payload](uint64_t at, uint32_t elementSize) {
                         if (elementSize == 0) return true;  // an outer array, checked already
                         return FitsArray(payload.size(), LoadU32LE(payload.data() + at + 4),
                                          LoadU32LE(payload.data() + at), elementSize);
                       });
}

// The sequence table the image ends with: its own when it has sequences, else that of the
// last "SKS1" record the walk merges. Only "SKS1" records change the sequence count, so this
// is known before the walk.
SequenceTable FinalSequences(ByteView skel, const std::vector<uint8_t>& md20) {
  SequenceTable table;
  const ArrayRef own = layout::LoadArrayRef(md20.data() + header::kSequences);
  if (own.count != 0) {
    if (layout::ArrayUsable(md20.size(), own, sequence::kSize)) {
      table.Set(ByteView(md20).subspan(own.offset), own.count);
    }
    return table;
  }
  const Kind& sks1 = kKinds[0];
  uint32_t count = 0;
  ChunkWalker walker(skel);
  for (Chunk chunk; walker.Next(chunk);) {
    if (KindOf(chunk) != &sks1 || count != 0 || !FitsPayload(chunk.payload, sks1, table)) continue;
    const ArrayRef seq = PairAt(chunk.payload, 1);
    count = seq.count;
    table.Set(chunk.payload.subspan(seq.offset), seq.count);
  }
  return table;
}

void Rebase(uint8_t* at, uint64_t base) {
  layout::StoreU32LE(at + 4, static_cast<uint32_t>(LoadU32LE(at + 4) + base));
}

}  // namespace

bool Merge(std::span<const uint8_t> skel, std::vector<uint8_t>& md20) {
  if (skel.size() < 8 || md20.size() < kMinImage) return false;
  // With both together below 4 GiB every rebased offset fits its u32.
  if (md20.size() + uint64_t{skel.size()} > kMaxImage) return false;

  // Everything appended comes from the skeleton file: with room for all of it the image's
  // own sequence table stays where the views below see it.
  md20.reserve(md20.size() + skel.size());
  const SequenceTable sequences = FinalSequences(skel, md20);
  bool merged = false;
  ChunkWalker walker(skel);
  for (Chunk chunk; walker.Next(chunk);) {
    const Kind* kind = KindOf(chunk);
    if (kind == nullptr || LoadU32LE(md20.data() + ControlField(*kind)) != 0) continue;
    if (!FitsPayload(chunk.payload, *kind, sequences)) continue;  // as a payload too short

    const uint64_t base = md20.size();
    md20.insert(md20.end(), chunk.payload.begin(), chunk.payload.end());
    const layout::M2Header h{md20.data()};
    for (size_t f = 0; f < kind->fields.size() && kind->fields[f].elementSize != 0; ++f) {
      const ArrayRef stored = PairAt(chunk.payload, f);
      h.SetArray(kind->fields[f].header, {stored.count, static_cast<uint32_t>(base + stored.offset)});
    }
    // Each ArrayRef is rebased once, even when a hand-made file lets two tracks share one.
    std::vector<uint64_t> nested;
    ForEachNested(chunk.payload, *kind, PairAt(chunk.payload, 0), sequences, [&nested](uint64_t at, uint32_t) {
      nested.push_back(at);
      return true;
    });
    std::sort(nested.begin(), nested.end());
    nested.erase(std::unique(nested.begin(), nested.end()), nested.end());
    for (const uint64_t at : nested) Rebase(md20.data() + base + at, base);
    merged = true;
  }
  if (merged) core::log::Printf("modern-m2 skel: merged (md20 now %zu bytes)", md20.size());
  return merged;
}

}  // namespace qvt::modern::assets::m2::skel

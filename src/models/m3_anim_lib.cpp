#include "models/m3_anim_lib.h"

#include <algorithm>

#include "formats/byte_reader.h"
#include "models/m3_reader.h"

namespace qvt::modern::assets::m3 {

using common::ByteReader;

namespace {

// The library's reference rule: an index outside the table names offset 0 of the file.
constexpr BadIndex kRule = BadIndex::kOffsetZero;

constexpr uint64_t kRootSize = 88;
constexpr uint64_t kBoneSize = 160;
constexpr uint64_t kSequenceSize = 92;
constexpr uint64_t kStcListSize = 24;
constexpr uint64_t kStcSize = 204;
constexpr uint64_t kKeyBlockSize = 32;

ByteView Element(ByteView array, size_t i, uint64_t size) {
  return array.subspan(static_cast<size_t>(i * size), static_cast<size_t>(size));
}

size_t Count(ByteView array, uint64_t size) { return static_cast<size_t>(array.size() / size); }

class LibParser {
 public:
  LibParser(const Reader& reader, AnimLib& lib) : reader_(reader), lib_(lib) {}

  void Run() {
    Bones();
    Sequences();
    Stcs();
  }

 private:
  uint64_t Offset(ByteView inside) const {
    return static_cast<uint64_t>(inside.data() - reader_.Bytes().data());
  }
  uint32_t RootU32(uint64_t at) const { return reader_.At().U32At(reader_.Root() + at); }
  // A root array whose count and reference index are stored as separate fields.
  ByteView RootArray(uint64_t countAt, uint64_t indexAt, uint64_t size) const {
    return reader_.Array(Ref{RootU32(countAt), RootU32(indexAt)}, size, kRule);
  }
  Ref RefIn(ByteView record, uint64_t at) const { return reader_.RefAt(Offset(record) + at); }

  std::vector<uint32_t> U32Array(Ref ref) const {
    const ByteView bytes = reader_.Array(ref, 4, kRule);
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = common::LoadU32LE(bytes.data() + 4 * i);
    return out;
  }

  void Bones() {
    const ByteView bones = RootArray(80, 84, kBoneSize);
    for (size_t i = 0; i < Count(bones, kBoneSize); ++i) {
      const ByteView record = Element(bones, i, kBoneSize);
      ByteReader b(record);
      // try_emplace keeps the first bone of a name.
      lib_.bones.try_emplace(reader_.String(RefIn(record, 4)),
                             LibBone{b.U32At(28), b.U32At(64), b.U32At(108)});
    }
  }

  void Sequences() {
    const ByteView sequences = RootArray(16, 20, kSequenceSize);
    const size_t count = Count(sequences, kSequenceSize);
    // The STC lists pair with the sequences one to one; their own count is not stored
    // reliably, so the sequence count sizes their array.
    const ByteView lists =
        reader_.Array(Ref{static_cast<uint32_t>(count), RootU32(44)}, kStcListSize, kRule);
    lib_.seqs.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const ByteView record = Element(sequences, i, kSequenceSize);
      ByteReader s(record);
      LibSeq& seq = lib_.seqs[i];
      seq.name = reader_.String(RefIn(record, 8));
      seq.startMs = s.U32At(20);
      seq.endMs = s.U32At(24);
      if (!lists.empty()) seq.stcIndices = U32Array(RefIn(Element(lists, i, kStcListSize), 12));
    }
  }

  void Stcs() {
    const ByteView stcs = RootArray(28, 32, kStcSize);
    lib_.stcs.resize(Count(stcs, kStcSize));
    for (size_t i = 0; i < lib_.stcs.size(); ++i) {
      const ByteView record = Element(stcs, i, kStcSize);
      LibStc& stc = lib_.stcs[i];
      stc.priority = ByteReader(record).U16At(12);
      const std::vector<uint32_t> ids = U32Array(RefIn(record, 20));
      const std::vector<uint32_t> refs = U32Array(RefIn(record, 32));
      const size_t pairs = std::min(ids.size(), refs.size());
      for (size_t n = 0; n < pairs; ++n) stc.animRefs.try_emplace(ids[n], refs[n]);
      for (size_t k = 0; k < LibStc::kKeyTypes; ++k) {
        const Ref ref = RefIn(record, 48 + 12 * k);
        uint64_t offset = 0;
        reader_.Resolve(ref.index, kRule, offset);
        stc.keyBlockOffsets[k] = static_cast<uint32_t>(offset);
        stc.keyBlockCounts[k] = ref.count;
      }
    }
  }

  const Reader& reader_;
  AnimLib& lib_;
};

}  // namespace

bool ParseAnimLib(std::vector<uint8_t> bytes, AnimLib& lib) {
  lib.bytes = std::move(bytes);
  lib.keyBlockStride = static_cast<uint32_t>(kKeyBlockSize);
  Reader reader;
  if (!reader.Open(lib.bytes.data(), lib.bytes.size())) return false;
  if (!reader.At().Has(reader.Root(), kRootSize)) return false;
  LibParser(reader, lib).Run();
  return true;
}

bool AnimLib::Track(uint32_t stcIndex, uint32_t animId, uint32_t keyType, uint32_t keySize,
                    LibTrack& track) const {
  if (stcIndex >= stcs.size()) return false;
  const LibStc& stc = stcs[stcIndex];
  const auto found = stc.animRefs.find(animId);
  if (found == stc.animRefs.end()) return false;
  const uint32_t type = found->second >> 16;
  const uint32_t block = found->second & 0xFFFF;
  // A type past the thirteen stored ones has no key blocks.
  if (type != keyType || type >= LibStc::kKeyTypes) return false;
  if (block >= stc.keyBlockCounts[type]) return false;

  ByteReader file(ByteView(bytes.data(), bytes.size()));
  const uint64_t at = stc.keyBlockOffsets[type] + static_cast<uint64_t>(block) * keyBlockStride;
  if (!file.Has(at, kKeyBlockSize)) return false;
  const uint32_t frameCount = file.U32At(at);
  const uint32_t frameIndex = file.U32At(at + 4);
  const uint32_t keyCount = file.U32At(at + 20);
  const uint32_t keyIndex = file.U32At(at + 24);
  // The reference table as the header gives it (it lay inside the file when parsed).
  const uint64_t table = file.U32At(4);
  const uint32_t entries = file.U32At(8);
  if (frameIndex >= entries || keyIndex >= entries) return false;
  const uint64_t frames = file.U32At(table + 16ull * frameIndex + 4);
  const uint64_t keys = file.U32At(table + 16ull * keyIndex + 4);
  if (file.Failed()) return false;
  const uint32_t count = std::min(frameCount, keyCount);
  if (!common::FitsArray(bytes.size(), frames, count, 4) ||
      !common::FitsArray(bytes.size(), keys, count, keySize)) {
    return false;
  }
  track.frames = bytes.data() + frames;
  track.keys = bytes.data() + keys;
  track.count = count;
  track.keySize = keySize;
  return count != 0;
}

}  // namespace qvt::modern::assets::m3

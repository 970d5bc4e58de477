/*
 * Parses an M3 animation library into AnimLib: bones by name with their three animation ids,
 * sequences with their time range and STC index list, and STCs with an id-to-reference map plus a
 * key-block offset and count per key type. ParseAnimLib first moves the bytes into the library and
 * then runs LibParser over bones, sequences and STCs in turn. Under kRule, a reference whose index
 * falls outside the table names offset 0. Track later uses the stored bytes to locate one
 * animation's frames and keys. The STC maps the id to a packed type and block; that key block
 * gives frame and key table indexes, whose offsets must fit inside the bytes.
 */
#include "models/m3_anim_lib.h"

#include <algorithm>

#include "formats/byte_reader.h"
#include "models/m3_reader.h"

namespace qvt::modern::assets::m3 {

using common::ByteReader;

namespace {

namespace layout = structure::m3;
namespace model = layout::model;
namespace bone = layout::bone;
namespace sequence = layout::sequence;
namespace stc = layout::stc;
namespace key_block = layout::key_block;

// The library's reference rule: an index outside the table names offset 0 of the file.
constexpr BadIndex kRule = BadIndex::kOffsetZero;

// Element picks record i; Count counts whole records only, so 100 bytes of 24-byte records give 4.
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
  // Valid only for views into the reader's own buffer.
  uint64_t Offset(ByteView inside) const {
    return static_cast<uint64_t>(inside.data() - reader_.Bytes().data());
  }
  uint32_t RootU32(uint64_t at) const { return reader_.At().U32At(reader_.Root() + at); }
  // The array a root reference names, its count and index read as separate fields.
  ByteView RootArray(uint64_t at, uint64_t size) const {
    // For example, this reads the count at at + kCount and the index at at + kIndex, then asks the
    // reader for that array.
    return reader_.Array(Ref{RootU32(at + layout::ref::kCount), RootU32(at + layout::ref::kIndex)}, size, kRule);
  }
  Ref RefIn(ByteView record, uint64_t at) const { return reader_.RefAt(Offset(record) + at); }

  // The entry count comes from the bytes the reader returns, so a short or absent array gives
  // fewer or no values.
  std::vector<uint32_t> U32Array(Ref ref) const {
    const ByteView bytes = reader_.Array(ref, 4, kRule);
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = common::LoadU32LE(bytes.data() + 4 * i);
    return out;
  }

  void Bones() {
    const ByteView bones = RootArray(model::kBones, bone::kSize);
    for (size_t i = 0; i < Count(bones, bone::kSize); ++i) {
      const ByteView record = Element(bones, i, bone::kSize);
      ByteReader b(record);
      // try_emplace keeps the first bone of a name.
      lib_.bones.try_emplace(
          reader_.String(RefIn(record, bone::kName)),
          LibBone{b.U32At(bone::kTranslationAnimId), b.U32At(bone::kRotationAnimId), b.U32At(bone::kScaleAnimId)});
    }
  }

  void Sequences() {
    namespace stc_list = layout::stc_list;
    const ByteView sequences = RootArray(model::kSequences, sequence::kSize);
    const size_t count = Count(sequences, sequence::kSize);
    // The STC lists pair with the sequences one to one; their own count is not stored
    // reliably, so the sequence count sizes their array.
    const ByteView lists = reader_.Array(
        Ref{static_cast<uint32_t>(count), RootU32(model::kStcLists + layout::ref::kIndex)}, stc_list::kSize, kRule);
    // Sequences are stored by position, so seqs[i] pairs with STC list i.
    lib_.seqs.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const ByteView record = Element(sequences, i, sequence::kSize);
      ByteReader s(record);
      LibSeq& seq = lib_.seqs[i];
      seq.name = reader_.String(RefIn(record, sequence::kName));
      seq.startMs = s.U32At(sequence::kStartMs);
      seq.endMs = s.U32At(sequence::kEndMs);
      // When the lists array is empty, every sequence keeps an empty stcIndices.
      if (!lists.empty()) {
        seq.stcIndices = U32Array(RefIn(Element(lists, i, stc_list::kSize), stc_list::kStcIndices));
      }
    }
  }

  void Stcs() {
    const ByteView stcs = RootArray(model::kStcs, stc::kSize);
    lib_.stcs.resize(Count(stcs, stc::kSize));
    for (size_t i = 0; i < lib_.stcs.size(); ++i) {
      const ByteView record = Element(stcs, i, stc::kSize);
      LibStc& rec = lib_.stcs[i];
      rec.priority = ByteReader(record).U16At(stc::kPriority);
      const std::vector<uint32_t> ids = U32Array(RefIn(record, stc::kAnimIds));
      const std::vector<uint32_t> refs = U32Array(RefIn(record, stc::kAnimRefs));
      const size_t pairs = std::min(ids.size(), refs.size());
      // For a repeated id, the first reference is kept. Ids or references past the shorter array
      // are dropped.
      for (size_t n = 0; n < pairs; ++n) rec.animRefs.try_emplace(ids[n], refs[n]);
      for (size_t k = 0; k < LibStc::kKeyTypes; ++k) {
        const Ref ref = RefIn(record, stc::kKeyBlocks + stc::kKeyBlocksStride * k);
        uint64_t offset = 0;
        // offset starts at 0, so 0 is stored when Resolve does not set it.
        reader_.Resolve(ref.index, kRule, offset);
        rec.keyBlockOffsets[k] = static_cast<uint32_t>(offset);
        rec.keyBlockCounts[k] = ref.count;
      }
    }
  }

  const Reader& reader_;
  AnimLib& lib_;
};

}  // namespace

// The bytes are moved in before the reader opens them, so every view and offset refers to
// lib.bytes, which outlives this call. On failure, only bytes and keyBlockStride have been set.
bool ParseAnimLib(std::vector<uint8_t> bytes, AnimLib& lib) {
  lib.bytes = std::move(bytes);
  lib.keyBlockStride = key_block::kSize;
  Reader reader;
  if (!reader.Open(lib.bytes.data(), lib.bytes.size())) return false;
  if (!reader.At().Has(reader.Root(), model::kAnimationUsedSize)) return false;
  LibParser(reader, lib).Run();
  return true;
}

bool AnimLib::Track(uint32_t stcIndex, uint32_t animId, uint32_t keyType, uint32_t keySize,
                    LibTrack& track) const {
  if (stcIndex >= stcs.size()) return false;
  const LibStc& stc = stcs[stcIndex];
  const auto found = stc.animRefs.find(animId);
  if (found == stc.animRefs.end()) return false;
  // The high 16 bits give the key type and the low 16 the block; for example, 0x00030005 gives
  // type 3, block 5.
  const uint32_t type = found->second >> 16;
  const uint32_t block = found->second & 0xFFFF;
  // A type past the thirteen stored ones has no key blocks.
  if (type != keyType || type >= LibStc::kKeyTypes) return false;
  if (block >= stc.keyBlockCounts[type]) return false;

  ByteReader file(ByteView(bytes.data(), bytes.size()));
  // Computed in 64 bits so that a large block times the stride cannot wrap.
  const uint64_t at = stc.keyBlockOffsets[type] + static_cast<uint64_t>(block) * keyBlockStride;
  if (!file.Has(at, key_block::kSize)) return false;
  const uint32_t frameCount = file.U32At(at + key_block::kFrameCount);
  const uint32_t frameIndex = file.U32At(at + key_block::kFrameIndex);
  const uint32_t keyCount = file.U32At(at + key_block::kKeyCount);
  const uint32_t keyIndex = file.U32At(at + key_block::kKeyIndex);
  // The reference table as the header gives it (it lay inside the file when parsed).
  namespace entry = layout::table_entry;
  // Re-read from the header on each call; the frame and key indexes must fall below its entry
  // count.
  const uint64_t table = file.U32At(layout::header::kTableOffset);
  const uint32_t entries = file.U32At(layout::header::kTableCount);
  if (frameIndex >= entries || keyIndex >= entries) return false;
  const uint64_t frames = file.U32At(table + uint64_t{entry::kSize} * frameIndex + entry::kOffset);
  const uint64_t keys = file.U32At(table + uint64_t{entry::kSize} * keyIndex + entry::kOffset);
  if (file.Failed()) return false;
  // Frames and keys are paired, so only the shorter count is used.
  const uint32_t count = std::min(frameCount, keyCount);
  if (!common::FitsArray(bytes.size(), frames, count, 4) ||
      !common::FitsArray(bytes.size(), keys, count, keySize)) {
    return false;
  }
  // These pointers stay valid only while lib.bytes is not changed.
  track.frames = bytes.data() + frames;
  track.keys = bytes.data() + keys;
  track.count = count;
  track.keySize = keySize;
  // A track with zero keys reports false, even though its fields have been filled.
  return count != 0;
}

}  // namespace qvt::modern::assets::m3

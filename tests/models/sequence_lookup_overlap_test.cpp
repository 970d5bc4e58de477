// Animation id remapping on a hostile image whose sequence lookup lies inside the sequence
// records: every step reads the ids and the entries as the earlier steps left the shared
// bytes, so a lookup write can change a later sequence's id, and the place after the last
// record can hold what reads as an id.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixtures/m2_builder.h"
#include "formats/m2_layout.h"
#include "models/m2_downport_steps.h"

namespace qvt::modern::assets::m2 {
namespace {

using fixtures::ByteVec;
using fixtures::Md20Builder;
namespace header = structure::m2::header;
namespace sequence = structure::m2::sequence;

// Above the byte size of every sequence array below: an overlap test that subtracted the
// size from the offset instead of adding it would no longer see the lookup inside.
constexpr uint32_t kSequences = 0x1000;

struct Put16 {
  uint32_t at;  // from the first sequence record
  uint16_t value;
};

// The u16 place of lookup entry k for a lookup that starts `start` bytes into the records.
constexpr uint32_t Entry(uint32_t start, uint32_t k) { return start + 2 * k; }
constexpr uint32_t Id(uint32_t record) { return sequence::kSize * record + sequence::kId; }

TEST(SequenceLookupOverlap, EachStepSeesTheBytesAsTheEarlierStepsLeftThem) {
  struct Case {
    const char* what;
    uint32_t sequences;
    uint32_t lookupStart;  // from the first sequence record
    uint32_t lookupCount;
    std::vector<Put16> input;  // over zero records and entries
    std::vector<Put16> changes;
  };
  // A modern id 552 becomes 43; with no sequence holding 43, entries holding 0xFFFF are the
  // ones repointed to it. Entry 32 of a lookup at the records' start is the u16 right after
  // the first record.
  const Case cases[] = {
      {"no sequence holds 43: the u16 after the last record is no sequence's id", 1, 0, 44,
       {{Id(0), 552}, {Entry(0, 32), 43}, {Entry(0, 43), 0xFFFF}},
       {{Id(0), 43}, {Entry(0, 43), 0}}},
      {"entry 43 holds the first holder: it is repointed, not an earlier one holding the same", 1, 0, 44,
       {{Id(0), 552}, {Entry(0, 33), 0xFFFF}, {Entry(0, 43), 0xFFFF}},
       {{Id(0), 43}, {Entry(0, 43), 0}}},
      {"entry 43 holds another value: the first entry holding the first holder is repointed", 1, 0, 44,
       {{Id(0), 552}, {Entry(0, 33), 0xFFFF}, {Entry(0, 43), 7}},
       {{Id(0), 43}, {Entry(0, 33), 0}}},
      {"a lookup of 40 entries has no entry 43, whatever the u16 where it would lie", 1, 0, 40,
       {{Id(0), 552}, {Entry(0, 35), 0xFFFF}, {Entry(0, 43), 0xFFFF}},
       {{Id(0), 43}, {Entry(0, 35), 0}}},
      // Sequence 0 (548 becomes 41; sequence 37 holds 41) repoints entry 41, which is
      // sequence 2's id 37. Sequence 1 (564 becomes 37) then finds no holder of 37 and
      // repoints the first 0xFFFF entry, sequence 1's own variation field.
      {"a lookup write changes a later sequence's id", 38, 46, 64,
       {{Id(0), 548}, {Id(1), 564}, {Id(2), 37}, {Id(37), 41}, {Entry(46, 10), 0xFFFF}},
       {{Id(0), 41}, {Id(1), 37}, {Entry(46, 10), 1}, {Entry(46, 41), 0}}},
  };
  for (const Case& c : cases) {
    uint32_t end = std::max(sequence::kSize * c.sequences, c.lookupStart + 2 * c.lookupCount);
    for (const Put16& p : c.input) end = std::max(end, p.at + 2);
    Md20Builder b(274);
    b.Put(kSequences, ByteVec(end, 0));
    b.SetArrayRef(header::kSequences, c.sequences, kSequences);
    b.SetArrayRef(header::kSequenceLookup, c.lookupCount, kSequences + c.lookupStart);
    for (const Put16& p : c.input) b.SetU16(kSequences + p.at, p.value);
    ByteVec expected = b.Bytes();
    for (const Put16& p : c.changes) structure::m2::StoreU16LE(expected.data() + kSequences + p.at, p.value);

    ByteVec image = b.Bytes();
    animations::Fix(M2Header{image.data()}, static_cast<uint32_t>(image.size()));
    const auto [got, want] = std::mismatch(image.begin(), image.end(), expected.begin(), expected.end());
    EXPECT_TRUE(got == image.end() && want == expected.end())
        << c.what << ": first difference at byte 0x" << std::hex << (got - image.begin());
  }
}

}  // namespace
}  // namespace qvt::modern::assets::m2

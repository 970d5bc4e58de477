/*
 * Checks the host protocol's flexbuffers encoding in both directions. Requests, built with the
 * library's builder or by hand, go through DecodeRequest, which gives a Request with a bad flag,
 * an opcode, a path and three numbers. The table test shows how loosely each field is read, and
 * two more tests cover a buffer without a string terminator and a buffer of widely shared vectors.
 * Replies are read back with the library's reader or compared byte for byte with what
 * flexbuffers::Builder writes. The in-place read reply is also checked against ReadReplySize and
 * the library's verifier.
 */
#include "host/protocol.h"

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qvt::host::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the body, then Finish seals the root, so GetBuffer returns a complete buffer.
Bytes Build(const std::function<void(flexbuffers::Builder&)>& body) {
  flexbuffers::Builder fbb;
  body(fbb);
  fbb.Finish();
  return fbb.GetBuffer();
}

// Wraps the elements in an untyped vector root, the shape every request and reply here takes.
Bytes Vec(const std::function<void(flexbuffers::Builder&)>& elements) {
  return Build([&](flexbuffers::Builder& fbb) { fbb.Vector([&] { elements(fbb); }); });
}

TEST(Protocol, DecodeTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool bad;
    Opcode opcode;
    std::string path;
    std::vector<uint32_t> numbers;
  };
  // Open is opcode 4, Read 5, Close 6 and Exists 7, while 3 and 8 are bad. Opcodes given as text
  // or as a float are accepted. Bits above 32 are dropped, so 4 + 2^32 gives 4. A float of 2^64 or
  // 1e300 as the opcode is bad. Read numbers are cut in the same ways: (2^32 + 3) gives 3, 3.9
  // gives 3, -1.0 gives 0xFFFFFFFF and 2^64 gives 0. Numbers that are missing read as 0. A map is
  // read in key order, so the opcode must sit under the first key.
  const Case cases[] = {
      {"empty", {}, true, Opcode::Open, "", {}},
      {"one byte", {0x01}, true, Opcode::Open, "", {}},
      {"garbage", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x7f}, true, Opcode::Open, "", {}},
      {"scalar root", Build([](auto& f) { f.UInt(4); }), true, Opcode::Open, "", {}},
      {"typed vector", Build([](auto& f) { f.TypedVector([&] { f.UInt(4); f.UInt(1); }); }), true,
       Opcode::Open, "", {}},
      {"open", Vec([](auto& f) { f.UInt(4); f.String("World\\a.adt"); }), false, Opcode::Open,
       "World\\a.adt", {}},
      {"open without path", Vec([](auto& f) { f.UInt(4); }), false, Opcode::Open, "", {}},
      {"open with number path", Vec([](auto& f) { f.UInt(4); f.UInt(17); }), false, Opcode::Open, "", {}},
      {"open with key path", Vec([](auto& f) { f.UInt(4); f.Key("k\\p.m2"); }), false, Opcode::Open,
       "k\\p.m2", {}},
      {"high bits ignored", Vec([](auto& f) { f.UInt(4ull + (1ull << 32)); f.String("p"); }), false,
       Opcode::Open, "p", {}},
      {"opcode as text", Vec([](auto& f) { f.String("4"); f.String("p"); }), false, Opcode::Open, "p", {}},
      {"opcode 3", Vec([](auto& f) { f.UInt(3); }), true, Opcode::Open, "", {}},
      {"opcode 8", Vec([](auto& f) { f.UInt(8); }), true, Opcode::Open, "", {}},
      {"negative opcode", Vec([](auto& f) { f.Int(-4); }), true, Opcode::Open, "", {}},
      {"huge float opcode", Vec([](auto& f) { f.Double(1e300); }), true, Opcode::Open, "", {}},
      {"float opcode", Vec([](auto& f) { f.Double(7.0); f.String("x"); }), false, Opcode::Exists, "x", {}},
      {"opcode 2^64 as a float", Vec([](auto& f) { f.Double(18446744073709551616.0); }), true, Opcode::Open, "",
       {}},
      {"exists", Vec([](auto& f) { f.UInt(7); f.String("a.blp"); }), false, Opcode::Exists, "a.blp", {}},
      {"read", Vec([](auto& f) { f.UInt(5); f.UInt(9); f.UInt(100); f.UInt(4096); }), false,
       Opcode::Read, "", {9, 100, 4096}},
      {"read cut to u32", Vec([](auto& f) { f.UInt(5); f.UInt((1ull << 32) + 3); }), false, Opcode::Read,
       "", {3, 0, 0}},
      {"read with float numbers",
       Vec([](auto& f) { f.UInt(5); f.Double(3.9); f.Double(-1.0); f.Double(18446744073709551616.0); }), false,
       Opcode::Read, "", {3, 0xFFFFFFFF, 0}},
      {"close without handle", Vec([](auto& f) { f.UInt(6); }), false, Opcode::Close, "", {0, 0, 0}},
      {"map in key order", Build([](auto& f) { f.Map([&] { f.UInt("a", 4); f.String("b", "m.m2"); }); }),
       false, Opcode::Open, "m.m2", {}},
      {"map in another order", Build([](auto& f) { f.Map([&] { f.String("a", "m.m2"); f.UInt("b", 4); }); }),
       true, Opcode::Open, "", {}},
  };
  for (const auto& c : cases) {
    const Request r = DecodeRequest(c.bytes);
    EXPECT_EQ(r.bad, c.bad) << c.name;
    // A bad request is checked for the flag alone.
    if (c.bad) continue;
    EXPECT_EQ(r.opcode, c.opcode) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    // Only as many numbers as a row lists are compared, so rows with no numbers skip this check.
    for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(r.numbers[i], c.numbers[i]) << c.name;
  }
}

// A key element whose bytes run to the end of the buffer without a NUL passes the library's
// verifier; it must not be read past the buffer.
TEST(Protocol, KeyWithoutTerminatorIsAnEmptyPath) {
  const Bytes bytes = {'k', 2, 4, 3, 8, 16, 4, 40, 1};
  const Request r = DecodeRequest(bytes);
  // The missing terminator costs only the path: the request still decodes as Open and is not
  // marked bad.
  ASSERT_FALSE(r.bad);
  EXPECT_EQ(r.opcode, Opcode::Open);
  EXPECT_EQ(r.path, "");
}

// A request whose root holds 700 references to a vector that holds 700 references to one
// vector of 60,000 elements: verifying each reference anew would walk 29 billion elements.
Bytes SharedVectorBomb() {
  // 700 × 700 × 60,000 is 29.4 billion element visits if every reference were verified anew.
  constexpr uint32_t kLeaf = 60000;
  constexpr uint32_t kFan = 700;
  constexpr uint8_t kUInt32 = (2 << 2) | 2;    // FBT_UINT, 32 bits wide
  constexpr uint8_t kVector32 = (10 << 2) | 2;  // FBT_VECTOR, 32 bits wide
  Bytes out;
  // Writes little-endian 32-bit words, the byte order flexbuffers uses.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto pad = [&] {
    while (out.size() % 4 != 0) out.push_back(0);
  };
  put32(kLeaf);
  // The elements start after the size word, and references point at the elements rather than at
  // the size word.
  const size_t leaf = out.size();
  for (uint32_t i = 0; i < kLeaf; ++i) put32(0);
  // A flexbuffers untyped vector stores one type byte per element after the elements, then pads to
  // 4 bytes.
  out.insert(out.end(), kLeaf, kUInt32);
  pad();
  auto fan = [&](size_t target) {
    put32(kFan);
    const size_t start = out.size();
    // Each element holds a backward offset from its own position, which is out.size() just before
    // it is written, to the first element of the target vector.
    for (uint32_t i = 0; i < kFan; ++i) put32(static_cast<uint32_t>(out.size() - target));
    out.insert(out.end(), kFan, kVector32);
    pad();
    return start;
  };
  const size_t middle = fan(leaf);
  const size_t root = fan(middle);
  // The root offset is measured back from its own position to the first element of the root
  // vector.
  put32(static_cast<uint32_t>(out.size() - root));
  out.push_back(kVector32);
  // The buffer ends with the root's type byte and then its byte width of 4, because flexbuffers
  // finds the root from the end.
  out.push_back(4);
  return out;
}

TEST(Protocol, SharedVectorsAreVerifiedOnce) {
  const Bytes bomb = SharedVectorBomb();
  // The leaf takes about 300,004 bytes and each fan about 3,504 bytes, so the request stays under
  // the 768 KiB bound.
  ASSERT_LT(bomb.size(), 786432u);
  // Decodes at once (the opcode is a vector's size, so the request is bad).
  EXPECT_TRUE(DecodeRequest(bomb).bad);
}

TEST(Protocol, RepliesDecodeAsTheClientReadsThem) {
  const Bytes file = {1, 2, 3};
  // The inline open reply holds four elements: status 0, 0, the file size and the bytes as a blob.
  const Bytes inlineReply = InlineOpenReply(file);
  auto v = flexbuffers::GetRoot(inlineReply).AsVector();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].AsUInt64(), 0u);
  EXPECT_EQ(v[1].AsUInt64(), 0u);
  EXPECT_EQ(v[2].AsUInt64(), 3u);
  const auto blob = v[3].AsBlob();
  EXPECT_EQ(Bytes(blob.data(), blob.data() + blob.size()), file);

  // The section reply carries 7 and 300000 as its second and third elements.
  const Bytes section = SectionOpenReply(7, 300000);
  v = flexbuffers::GetRoot(section).AsVector();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].AsUInt64(), 7u);
  EXPECT_EQ(v[2].AsUInt64(), 300000u);

  const Bytes miss = MissOpenReply();
  v = flexbuffers::GetRoot(miss).AsVector();
  ASSERT_EQ(v.size(), 3u);
  // Miss replies with status 1 and bad replies with status 2. A bad read reply still carries an
  // empty blob.
  EXPECT_EQ(v[0].AsUInt64(), 1u);

  const Bytes bad = BadReply();
  v = flexbuffers::GetRoot(bad).AsVector();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].AsUInt64(), 2u);

  const Bytes read = ReadReply(ReplyStatus::Bad, {});
  v = flexbuffers::GetRoot(read).AsVector();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].AsUInt64(), 2u);
  EXPECT_EQ(v[1].AsBlob().size(), 0u);
}

// The read reply written into a caller's buffer is byte for byte the builder's, at every
// size where a width of the layout changes (and the largest chunk a read returns).
TEST(Protocol, ReadReplyWrittenInPlaceMatchesTheBuilder) {
  struct Case {
    uint32_t size;
    ReplyStatus status;
  };
  // Sizes 255 and 256, and 65535 and 65536, lie on each side of a change in the byte width of the
  // blob's size, and 524288 is the largest chunk.
  const Case cases[] = {{0, ReplyStatus::Ok},      {0, ReplyStatus::Bad},      {1, ReplyStatus::Ok},
                        {255, ReplyStatus::Ok},    {256, ReplyStatus::Ok},     {65535, ReplyStatus::Ok},
                        {65536, ReplyStatus::Ok},  {524288, ReplyStatus::Ok}};
  for (const Case& c : cases) {
    Bytes file(c.size);
    // A varied byte pattern, i × 7 + 1 taken mod 256, so bytes written at a wrong offset would not
    // compare equal.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes built = Vec([&](flexbuffers::Builder& fbb) {
      fbb.UInt(static_cast<uint64_t>(c.status));
      fbb.Blob(file.data(), file.size());
    });
    // The predicted size must equal the builder's, because the caller sizes its buffer from it
    // before writing.
    ASSERT_EQ(ReadReplySize(c.size), built.size()) << c.size;
    // Written into a larger buffer filled with noise: only the reply's bytes are touched.
    Bytes out(built.size() + 8, 0xA5);
    WriteReadReply(c.status, file, out);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(built.size())), built) << c.size;
    EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xA5)) << c.size;
    EXPECT_EQ(ReadReply(c.status, file), built) << c.size;

    std::vector<uint8_t> verified;
    // Verifies only the reply's own length within the larger buffer, where the trailing noise
    // bytes are left out.
    ASSERT_TRUE(flexbuffers::VerifyBuffer(out.data(), built.size(), &verified)) << c.size;
    const auto v = flexbuffers::GetRoot(out.data(), built.size()).AsVector();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].AsUInt64(), static_cast<uint64_t>(c.status));
    const auto blob = v[1].AsBlob();
    EXPECT_EQ(Bytes(blob.data(), blob.data() + blob.size()), file) << c.size;
  }
}

TEST(Protocol, StatusRepliesAreTheBuildersBytes) {
  for (const ReplyStatus status : {ReplyStatus::Ok, ReplyStatus::Miss, ReplyStatus::Bad}) {
    // Each status reply must be exactly the builder's one-element vector holding the status
    // number.
    EXPECT_EQ(StatusReply(status), Vec([&](flexbuffers::Builder& fbb) {
                fbb.UInt(static_cast<uint64_t>(status));
              }));
  }
  EXPECT_EQ(BadReply(), StatusReply(ReplyStatus::Bad));
}

}  // namespace
}  // namespace qvt::host

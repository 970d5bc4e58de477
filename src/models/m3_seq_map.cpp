/*
 * Parses the text sequence map into SeqMap entries. ParseSeqMap splits on ',', takes the name up
 * to each piece's last ':', reads the id through ReadU32 and the speeds through std::stof. Any
 * conversion that throws abandons the whole parse.
 */
#include "models/m3_seq_map.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qvt::modern::assets::m3 {

const std::string_view kDefaultMap =
    "Stand:0,Stand 01:0,Fidget:0,Stand S:0,Walk A:4,Walk A:5,Walk Ready A:13,Attack:16@0.65,"
    "Attack:17@0.65,Stun:14,Flail:1,Stand Cover:6,Stand Cover End:7,Flail Back:8,"
    "Flail Forward:9,Spell A:2,Spell B:32,Spell E:33,Spell E Start:31,Spell E End:35,"
    "Spell Omni:54,Spell Forward:53,Spell Channel:51,Stand Ready:25,Stand Ready:26,"
    "Stand Ready End:3,Stand Start Ready:56,Stand Ready S:52,Stand Ready Start S:34,"
    "Stand Ready End S:30,Stand Cover Start:40,Walk Start:37,Stand Victory:68,Stand Dance:69,"
    "Stand Dance S:69,Stand Start:66,GLstand:71,Custom A:60,Custom B:70,Custom C:77,Taunt:55,"
    "Taunt:74";

namespace {

// A decimal number read like a 32-bit strtoul: blanks skipped, an optional sign (a minus
// negates modulo 2^32), the longest run of digits; std::stoul on a 64-bit long would accept
// values up to 2^64 - 1, which a 32-bit conversion refuses.
uint32_t ReadU32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') throw std::invalid_argument("stoul");
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after every digit, so the 64-bit accumulator never overflows: a value one digit too
    // long throws before it grows further.
    if (value > UINT32_MAX) throw std::out_of_range("stoul");
  }
  const auto narrow = static_cast<uint32_t>(value);
  // As with strtoul, "-1" gives 4294967295; the cast at the call keeps the low 16 bits, so that
  // entry's animId is 65535.
  return negative ? 0u - narrow : narrow;
}

}  // namespace

std::vector<SeqMap> ParseSeqMap(std::string_view text) {
  if (text.empty()) text = kDefaultMap;
  std::vector<SeqMap> entries;
  size_t start = 0;
  // The <= lets the piece after the last ',' be read; a trailing ',' yields an empty piece that is
  // skipped, and start then passes the size.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    // rfind lets a name contain ':': "A:B:3" names "A:B" with id 3.
    const size_t colon = piece.rfind(':');
    if (piece.empty() || colon == std::string_view::npos) continue;

    SeqMap entry;
    entry.name = std::string(piece.substr(0, colon));
    std::string rest(piece.substr(colon + 1));
    const size_t at1 = rest.find('@');
    if (at1 != std::string::npos) {
      const size_t at2 = rest.find('@', at1 + 1);
      if (at2 != std::string::npos) {
        entry.moveSpeed = std::stof(rest.substr(at2 + 1));
        rest.resize(at2);
      }
      // "16@" leaves speed at 1.0 because nothing follows the '@', while "16@@7" sets only
      // moveSpeed to 7.
      if (rest.size() > at1 + 1) entry.speed = std::stof(rest.substr(at1 + 1));
      rest.resize(at1);
    }
    // The id text is whatever precedes the first '@', with the speeds already cut off.
    entry.animId = static_cast<uint16_t>(ReadU32(rest));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qvt::modern::assets::m3

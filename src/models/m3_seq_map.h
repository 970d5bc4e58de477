#pragma once
// The sequence map of a drop-in model: which named M3 sequence becomes which legacy
// animation id, at which playback speed and move speed. Text form:
//   "Stand:0,Walk A:4,Attack:16@0.65,Run:5@1.2@7"
// (name ':' id ['@' speed ['@' moveSpeed]], entries separated by ',').

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::modern::assets::m3 {

struct SeqMap {
  std::string name;         // compared exactly: case and blanks count
  uint16_t animId = 0;      // legacy animation id
  float speed = 1.0f;       // durations and key times are multiplied by it
  float moveSpeed = -1.0f;  // -1: the M2 writer's default
};

// The map used when a model names none: 42 entries.
extern const std::string_view kDefaultMap;

// Parses a map; an empty text stands for kDefaultMap. Numbers are read as the standard
// conversions read them (leading blanks skipped, the longest numeric prefix taken); a piece
// whose id or speed has no numeric prefix, or is out of range, throws std::invalid_argument
// or std::out_of_range and no entry is returned.
std::vector<SeqMap> ParseSeqMap(std::string_view text);

}  // namespace qvt::modern::assets::m3

#pragma once
// Drop-in model sources and their ".m3cfg" option files.
//
// An option file is text: one "key = value" per line, white space around both trimmed;
// empty lines, lines starting with '#' or ';' and lines without '=' are skipped; keys are
// case-sensitive, unknown keys ignored, and a later line wins.

#include <array>
#include <string>
#include <string_view>

namespace qvt::modern::assets::m3 {

struct ModelSource {
  std::string name;     // the model's normalised name, "creature\foo\foo.m2"
  std::string m3;       // the M3 file
  std::string m3a;      // the animation library, empty for none
  std::string map;      // sequence map text; empty for the built-in map
  std::string tex;      // texture prefix for the model writer
  std::string texroot;  // kept for the option file's sake; nothing reads it
  float lift = 0.0f;    // vertical offset of the import matrix
  std::array<float, 3> parcolor = {255.0f, 255.0f, 255.0f};  // particle colour factors
  bool ribmesh = false;      // mesh ribbons as strips
  float ribtilt = 30.0f;     // strip tilt, degrees
  float riblen = 1.0f;       // strip length scale
  float ribbasewidth = 1.0f;  // strip width at the bone, relative
  std::string ambient;       // a sequence of the model's own animations to overlay
};

// Applies an option file's lines to `source`. Numbers are read as std::stof reads them; a
// value with no leading number, or one out of the float range, throws std::invalid_argument
// or std::out_of_range.
void ParseOptions(std::string_view text, ModelSource& source);

// White space of the default locale (blank, \t, \n, \v, \f, \r) removed at both ends.
std::string_view Trim(std::string_view text);

// '/' to '\' and ASCII letters lowered: the one spelling every key of the module uses.
std::string NormalizePath(std::string_view path);

// "creature\x\x.m2" -> "creature\x\x00.skin": the name without its last three characters,
// then "00.skin".
std::string SkinName(std::string_view modelName);

}  // namespace qvt::modern::assets::m3

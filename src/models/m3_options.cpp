/*
 * Reads a drop-in model's option text into a ModelSource and derives two names from a model path.
 * ParseOptions splits the text into lines, trims each with Trim, and sends each known key to one
 * field. Numbers go through Number and the colour through ParseColour, so if a conversion throws,
 * the fields set by earlier lines have already been applied.
 */
#include "models/m3_options.h"

#include <string>

#include "formats/ascii.h"

namespace qvt::modern::assets::m3 {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// std::stof skips leading white space and stops at the first character that cannot continue the
// number, so "1.5x" gives 1.5; the copy is needed because stof takes no string_view.
float Number(std::string_view text) { return std::stof(std::string(text)); }

// "r,g,b": each number read from just after the previous ','; missing ones keep their
// value, extra ones are ignored.
void ParseColour(std::string_view value, std::array<float, 3>& colour) {
  size_t start = 0;
  for (size_t i = 0; i < colour.size(); ++i) {
    // Each substr runs to the end of the value, so stof stops at the comma: for "128, 64" the
    // reads give 128, then 64 from " 64", and the third channel keeps its value.
    colour[i] = Number(value.substr(start));
    const size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

void ParseOptions(std::string_view text, ModelSource& source) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // With no newline left the remainder was this line and the loop ends; a CRLF line's '\r' is
    // removed by Trim.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (key == "m3a") {
      source.m3a = value;
    } else if (key == "map") {
      source.map = value;
    } else if (key == "tex") {
      source.tex = value;
    } else if (key == "texroot") {
      source.texroot = value;
    } else if (key == "lift") {
      source.lift = Number(value);
    } else if (key == "parcolor") {
      ParseColour(value, source.parcolor);
    } else if (key == "ribmesh") {
      // Any value other than exactly "0" turns strip meshing on, an empty value included.
      source.ribmesh = value != "0";
    } else if (key == "ribtilt") {
      source.ribtilt = Number(value);
    } else if (key == "riblen") {
      source.riblen = Number(value);
    } else if (key == "ribbasewidth") {
      source.ribbasewidth = Number(value);
    } else if (key == "ambient") {
      source.ambient = value;
    }
  }
}

std::string NormalizePath(std::string_view path) { return common::LoweredGamePath(path); }

std::string SkinName(std::string_view modelName) {
  // A name shorter than three characters is dropped entirely: "ab" gives "00.skin".
  std::string skin(modelName.substr(0, modelName.size() >= 3 ? modelName.size() - 3 : 0));
  skin += "00.skin";
  return skin;
}

}  // namespace qvt::modern::assets::m3

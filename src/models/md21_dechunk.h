#pragma once
// MD21 model files: chunked records (four letters in reading order, u32 size, payload) whose
// first record "MD21" holds the MD20 image and whose "TXID" records list one FileDataID per
// texture. Dechunk takes the image out and names the textures that only a FileDataID names.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvt::modern::assets::m2::md21 {

// Turns a FileDataID into a game path; false when it does not resolve.
using Resolver = bool (*)(uint32_t fileDataId, std::string& path);

// At least 8 bytes and the first four are "MD21".
bool IsMd21(std::span<const uint8_t> bytes);

// Writes the MD20 image into out (replacing its contents) with every nameless type-0 texture
// whose FileDataID resolves given the path, appended with its NUL after the image. resolve
// may be null (textures are then only counted). False, out untouched, when the first record
// is not an "MD21" record of at least 312 bytes that lies inside the file.
bool Dechunk(std::span<const uint8_t> bytes, Resolver resolve, std::vector<uint8_t>& out);

}  // namespace qvt::modern::assets::m2::md21

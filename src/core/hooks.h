#pragma once
// The function types through which modules supply, translate and observe files.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::host {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// Claims a file and writes the translated bytes into the output.
using TransformFn = bool (*)(std::string_view path, ByteSpan input, Bytes& output);
// Supplies a file's bytes in the output.
using ProviderFn = bool (*)(std::string_view path, Bytes& output);
// Whether the module can supply the path.
using ExistsFn = bool (*)(std::string_view path);
// Sees every file the serve loop produced.
using ServedFn = void (*)(std::string_view path, ByteSpan bytes);
// Turns a FileDataID into a path.
using ResolverFn = bool (*)(uint32_t fileDataId, std::string& path);

}  // namespace qvt::host

#pragma once
// The function types through which modules supply, translate and observe files.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::host {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;
// Produced bytes that several holders keep at once (a cache, a reply in progress): never
// changed once shared, so nobody copies them to keep them.
using SharedBytes = std::shared_ptr<const Bytes>;

// Claims a file and writes the translated bytes into the output.
using TransformFn = bool (*)(std::string_view path, ByteSpan input, Bytes& output);
// Supplies a file's bytes in the output.
using ProviderFn = bool (*)(std::string_view path, Bytes& output);
// The same supply without a copy, for a module that keeps the bytes shared (a cache).
using SharedProviderFn = bool (*)(std::string_view path, SharedBytes& output);
// Whether the module can supply the path.
using ExistsFn = bool (*)(std::string_view path);
// Sees every file the serve loop produced.
using ServedFn = void (*)(std::string_view path, ByteSpan bytes);
// The same, for a module that keeps the bytes it sees (a cache): it may hold on to them.
using SharedServedFn = void (*)(std::string_view path, const SharedBytes& bytes);
// Turns a FileDataID into a path.
using ResolverFn = bool (*)(uint32_t fileDataId, std::string& path);

}  // namespace qvt::host

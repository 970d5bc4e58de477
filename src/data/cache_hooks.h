#pragma once
// The byte-cache module: the provider hook "cache", which answers opens from the
// process-wide byte cache, and the served hook "cache", which stores every produced file in
// it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hooks.h"

namespace qvt::scripts::hostext {
namespace cache {

// Provider "cache": the cached bytes of path, copied into out (replacing its content).
// False on a miss, out untouched.
bool Provide(std::string_view path, std::vector<uint8_t>& out);
// The same without a copy: the cached bytes themselves.
bool ProvideShared(std::string_view path, host::SharedBytes& out);

// Served hook "cache": stores the file under path and logs the cache statistics every
// 2,000th call.
void OnServed(std::string_view path, std::span<const uint8_t> bytes);
// The same for bytes the serve loop shares: the cache keeps them as they are.
void OnServedShared(std::string_view path, const host::SharedBytes& bytes);

}  // namespace cache

// Registers provider "cache" and then served hook "cache". Called once, from the
// registration of all hooks in their fixed order.
void RegisterCacheHooks();

}  // namespace qvt::scripts::hostext

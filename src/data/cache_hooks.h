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
// 2,000th call. After BeginOpen on the same thread, the file is stored with the origin the
// open noted, and not at all when a loose file changed since the open began.
void OnServed(std::string_view path, std::span<const uint8_t> bytes);
// The same for bytes the serve loop shares: the cache keeps them as they are.
void OnServedShared(std::string_view path, const host::SharedBytes& bytes);

// The serve loop runs an open and its served hooks on one thread, and the hooks hear only
// the path and the bytes. So an open notes here, for its thread, when it began (the cache's
// generation) and under which name it produced the file (the request or an alias); the
// served hook takes both as the file's origin. A hit of the provider above notes the name
// the cached bytes came from.
void BeginOpen();
void NoteProducedUnder(std::string_view name);

}  // namespace cache

// Registers provider "cache" and then served hook "cache". Called once, from the
// registration of all hooks in their fixed order.
void RegisterCacheHooks();

}  // namespace qvt::scripts::hostext

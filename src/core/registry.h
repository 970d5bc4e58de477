#pragma once
// The hook registry: the one seam between the host runtime and the modules that supply,
// translate, observe and resolve files.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hooks.h"

namespace qvt::host {

// Registration, from static initialisation only. A null function is ignored; a null name
// shows as "(unnamed)".
void RegisterTransform(const char* name, TransformFn fn);
void RegisterProvider(const char* name, ProviderFn fn);
// A hook that can also hand over the bytes it keeps without a copy: the serve loop calls
// `shared`, every other caller `fn`. One hook, one place in the order, one set of figures.
void RegisterProvider(const char* name, ProviderFn fn, SharedProviderFn shared);
void RegisterExists(const char* name, ExistsFn fn);
void RegisterServed(const char* name, ServedFn fn);
void RegisterServed(const char* name, ServedFn fn, SharedServedFn shared);
void RegisterResolver(const char* name, ResolverFn fn);

// Dispatch in registration order; the first hook that claims wins.
bool Provide(std::string_view path, Bytes& output);
bool Transform(std::string_view path, ByteSpan input, Bytes& output);
bool Exists(std::string_view path);
void NotifyServed(std::string_view path, ByteSpan bytes);
// The same dispatches on shared bytes: a hook registered with a shared variant gets the
// bytes themselves, any other hook a copy (providers) or a view (served hooks).
bool ProvideShared(std::string_view path, SharedBytes& output);
void NotifyServedShared(std::string_view path, const SharedBytes& bytes);
bool ResolveFdid(uint32_t fileDataId, std::string& path);
void WarmResolvers();

// The hook that claimed the last provider, transform or exists dispatch that any hook
// claimed on the calling thread: its kind word ("provider", "transform", "exists") and its
// name, both null when none has since ForgetLastClaim. Lets a caller say which hook produced
// a file without changing what the dispatch does.
struct HookClaim {
  const char* kind = nullptr;
  const char* name = nullptr;  // may be null for an unnamed hook even when kind is set
};
HookClaim LastClaim();
void ForgetLastClaim();

// Shared services.
void SetClientRoot(std::string root);
std::string ClientRoot();
void MarkModernTexture(std::string_view path);
bool IsModernTexture(std::string_view path);
// Whether what the host produced is kept for later opens (the transform cache, the drop-in
// provider's converted files, warmed tiles). On by default. A run that produces every name
// once (bake mode) turns it off before any work starts, so that its memory stays bounded by
// the work in flight.
void SetProductsKept(bool kept);
bool ProductsKept();

// Reporting.
uint32_t HandlerCount();
void LogRegisteredHandlers();
void LogAndResetHandlerProfile();
bool ProfilingEnabled();

}  // namespace qvt::host

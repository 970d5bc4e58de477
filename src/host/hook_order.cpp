// Registers every module's hooks, in their fixed dispatch order, before main runs. This
// file belongs to the executable itself so that the linker keeps every registration: a
// self-registering static object inside a static library would be dropped silently.
//
// Everything a registration touches (hook lists, settings, log state) is created on first
// use, so the order of static initialisation across files does not matter.

#include "data/cache_hooks.h"
#include "data/db2_resolver.h"
#include "data/prefetch.h"
#include "world/adt_host.h"

namespace {

struct RegisterAllHooks {
  RegisterAllHooks() {
    // Transforms 1 to 6 (textures and models) come first, here.
    qvt::modern::adt::RegisterAdtHooks();            // transforms 7-9 "modern-adt", "modern-wdt", "modern-wdl"
    qvt::scripts::hostext::RegisterPrefetchHooks();  // served "prefetch"
    qvt::host::db2::RegisterDb2Resolver();           // resolver "db2"
    qvt::scripts::hostext::RegisterCacheHooks();     // provider "cache", served "cache"
  }
};

const RegisterAllHooks g_registerAllHooks;

}  // namespace

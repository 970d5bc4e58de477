// Registers every module's hooks, in their fixed dispatch order, before main runs. This
// file belongs to the executable itself so that the linker keeps every registration: a
// self-registering static object inside a static library would be dropped silently.
//
// Everything a registration touches (hook lists, settings, log state) is created on first
// use, so the order of static initialisation across files does not matter.

#include "data/cache_hooks.h"
#include "data/db2_resolver.h"
#include "data/prefetch.h"
#include "models/anim_host.h"
#include "models/m3_host.h"
#include "models/modern_m2_register.h"
#include "textures/blp_host.h"
#include "world/adt_host.h"
#include "world/wmo_host.h"

namespace {

// The fixed registration order; dispatch within each kind follows it.
struct RegisterAllHooks {
  RegisterAllHooks() {
    qvt::modern::assets::textures::blp::RegisterBlpHost();  // 1 transform "modern-blp"
    qvt::modern::assets::wmo::RegisterWmoHooks();           // 2 transform "modern-wmo"
    qvt::modern::assets::m3::RegisterM3Provider();          // 3 provider "modern-m3"
    qvt::modern::assets::m3::RegisterM3Exists();            // 4 exists "modern-m3"
    qvt::scripts::hostext::RegisterModernM2Hook();          // 5 transform "modern-m2"
    qvt::scripts::hostext::RegisterModernAnimHook();        // 6 transform "modern-anim"
    qvt::modern::adt::RegisterAdtHooks();                   // 7-9 transforms "modern-adt", "modern-wdt", "modern-wdl"
    qvt::scripts::hostext::RegisterPrefetchHooks();         // 10 served "prefetch"
    qvt::host::db2::RegisterDb2Resolver();                  // 11 resolver "db2"
    qvt::scripts::hostext::RegisterCacheHooks();            // 12 provider "cache", 13 served "cache"
  }
};

const RegisterAllHooks g_registerAllHooks;

}  // namespace

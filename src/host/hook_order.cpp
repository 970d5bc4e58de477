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
#include "models/modern_m2_register.h"

namespace {

struct RegisterAllHooks {
  RegisterAllHooks() {
    qvt::scripts::hostext::RegisterPrefetchHooks();  // served "prefetch"
    qvt::host::db2::RegisterDb2Resolver();           // resolver "db2"
    qvt::scripts::hostext::RegisterCacheHooks();     // provider "cache", served "cache"
    // Transforms are offered a file in this order; the model transforms are the third and
    // fourth, after "modern-blp" and "modern-wmo".
    qvt::scripts::hostext::RegisterModernM2Hook();    // transform "modern-m2" (third transform)
    qvt::scripts::hostext::RegisterModernAnimHook();  // transform "modern-anim" (fourth transform)
  }
};

const RegisterAllHooks g_registerAllHooks;

}  // namespace

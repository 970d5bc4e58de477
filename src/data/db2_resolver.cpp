#include "data/db2_resolver.h"

#include <exception>
#include <mutex>
#include <new>

#include "data/db2_store.h"
#include "data/mpq_store.h"
#include "core/log.h"
#include "core/registry.h"

namespace qvt::scripts::hostext {
namespace {

// The module's state: used from any thread until the process ends, so it is created once
// and never destroyed.
struct ResolverState {
  host::mpq::MpqStore store;  // mounted by the load only
  host::db2::Db2Store db2;
  std::once_flag once;
  bool ready = false;  // written by the load, read after the once flag is passed
};

ResolverState& State() {
  static ResolverState* const state = new ResolverState();
  return *state;
}

void LoadTablesUnguarded(ResolverState& s) {
  const std::string root = host::ClientRoot();
  if (root.empty() || !s.store.Mount(root)) {
    core::log::Printf("db2-resolver: archive mount FAILED (root '%s')", root.c_str());
    return;
  }
  s.ready = s.db2.Load(s.store);
  core::log::Printf("db2-resolver: %s",
                    s.ready ? "path tables loaded" : "no resolution tables (FDID resolution disabled)");
}

// Runs at most once. An exception (say, out of memory on a huge table) must not leave the
// once flag unset, or the next caller would load again over a half-loaded store; it is
// logged and the resolver stays off.
void LoadTables(ResolverState& s) {
  try {
    LoadTablesUnguarded(s);
  } catch (const std::exception& e) {
    s.ready = false;
    core::log::Printf("db2-resolver: table load FAILED (%s); FDID resolution disabled", e.what());
  } catch (...) {
    s.ready = false;
    core::log::Printf("db2-resolver: table load FAILED (unknown exception); FDID resolution disabled");
  }
}

}  // namespace

bool Resolve(uint32_t fileDataId, std::string& out) {
  ResolverState& s = State();
  std::call_once(s.once, [&s] { LoadTables(s); });
  return s.ready && s.db2.ResolveFile(fileDataId, out);
}

}  // namespace qvt::scripts::hostext

namespace qvt::host::db2 {

void RegisterDb2Resolver() { RegisterResolver("db2", scripts::hostext::Resolve); }

}  // namespace qvt::host::db2

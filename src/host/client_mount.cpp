#include "host/client_mount.h"

#include "core/registry.h"
#include "data/mpq_store.h"
#include "host/host_state.h"

namespace qvt::host {

void MountClientData() {
  g_clientRoot = ClientRootOfDataDir();
  SetClientRoot(g_clientRoot);
  g_mpq = new mpq::MpqStore();  // never destroyed: background threads read it until the end
  g_mpq->Mount(g_clientRoot);
  LogRegisteredHandlers();
}

}  // namespace qvt::host

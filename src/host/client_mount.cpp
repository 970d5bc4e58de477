#include "host/client_mount.h"

#include "core/registry.h"
#include "data/mpq_store.h"
#include "host/host_state.h"
#include "host/notice.h"
#include "platform/files.h"

namespace qvt::host {

void MountClientData() {
  g_clientRoot = ClientRootOfDataDir();
  SetClientRoot(g_clientRoot);
  g_mpq = new mpq::MpqStore();  // never destroyed: background threads read it until the end
  if (!g_mpq->Mount(g_clientRoot)) {
    // Mostly a data folder that is not the client's Data folder (the client root itself,
    // or Data with a trailing separator): say where the host looked.
    Notice(log::Level::Warn,
           "no game data under %s: %zu archives, %zu loose roots; --data names the client's Data "
           "folder",
           platform::FullPath(g_clientRoot).c_str(), g_mpq->ArchiveNames().size(),
           g_mpq->LooseRoots().size());
  }
  LogRegisteredHandlers();
}

}  // namespace qvt::host

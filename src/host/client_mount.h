#pragma once
// The start-up both modes share once they know they will run: the client's data is found
// and mounted, and the translators are listed in the log.

namespace qvt::host {

// Derives the client root from the data folder (g_clientRoot), hands it to the registry,
// mounts the client's archives and loose folders as the serve loop's store (g_mpq, kept for
// the life of the process) and logs the registered handlers.
// Main thread only, once, before the mode starts threads of its own. Cannot fail: a client
// with nothing to mount is still served, every look-up a miss; the store logs why, and a
// line on standard error names the client root searched.
void MountClientData();

}  // namespace qvt::host

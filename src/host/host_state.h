#pragma once
// Process-wide state of the entry point, shared by the modes and the open road. Written
// only by the main thread before any other thread starts (g_serveNativeForced: by provide
// mode while still single-threaded). Never destroyed: background threads read it until the
// process ends.

#include <cstdint>
#include <string>

namespace qvt::host::mpq {
class MpqStore;
}

namespace qvt::host {

extern std::string& g_dataDir;
extern std::string& g_clientRoot;
extern uint32_t g_clientPid;
extern bool g_console;
extern bool g_consoleOpenLog;
extern bool g_serveNativeForced;
extern mpq::MpqStore* g_mpq;  // the serve loop's store, created when a mode starts

// The client root derived from g_dataDir (ClientRootOf).
std::string ClientRootOfDataDir();

// Read-once settings of the open road.
uint64_t TransformCacheMaxBytes();
uint64_t TransformCacheMaxEntry();
bool ServeNativeArchives();

}  // namespace qvt::host

/*
 * Holds the entry point's process-wide state and three settings read from the environment once, on
 * first call, and then kept for the process's life.
 */
#include "host/host_state.h"

#include "host/command_line.h"
#include "core/config.h"

namespace qvt::host {

// Allocated and never freed, so threads still reading it at exit never meet a destroyed string.
std::string& g_dataDir = *new std::string(".");
std::string& g_clientRoot = *new std::string();
uint32_t g_clientPid = 0;
bool g_console = false;
bool g_consoleOpenLog = false;
bool g_serveNativeForced = false;
mpq::MpqStore* g_mpq = nullptr;

std::string ClientRootOfDataDir() { return ClientRootOf(g_dataDir); }

uint64_t TransformCacheMaxBytes() {
  // The setting counts megabytes: 512 becomes 536,870,912 bytes.
  static const uint64_t value = config::U64("QVT_TRANSFORM_CACHE_MB", 512, 32, 8192) * 1048576ull;
  return value;
}

uint64_t TransformCacheMaxEntry() {
  static const uint64_t value = config::U64("QVT_TRANSFORM_CACHE_ENTRY_MB", 64, 1, 512) * 1048576ull;
  return value;
}

bool ServeNativeArchives() {
  static const bool value = config::Env("QVT_HOST_SERVE_NATIVE", false);
  return value;
}

}  // namespace qvt::host

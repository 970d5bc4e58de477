#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "host/blob_table.h"
#include "host/client_mount.h"
#include "host/host_state.h"
#include "host/ipc.h"
#include "host/loose_change_drops.h"
#include "core/log.h"
#include "host/modes.h"
#include "host/notice.h"
#include "core/registry.h"
#include "host/serve_worker.h"
#include "host/tile_warming.h"
#include "data/mpq_store.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/shared_memory.h"
#include "platform/shared_name_sweep.h"
#include "platform/single_instance.h"
#include "platform/threads.h"

namespace qvt::host {
namespace {

// Held while the session's guard is claimed and while the channels and the blob table come
// into being, and by the ending (the client's end or a signal) from the moment it starts:
// the ending then either finds the session's objects complete or ends the process before
// any of them is made, so no name is left behind.
std::mutex& SessionSetUpMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
// POSIX names outlive their processes: when this host leaves, the names of its window,
// events and sections go with it. Sections are found by name, not through the blob table, so
// one a worker has made but not yet registered goes too, and so do those of an earlier host
// of the session that was killed.
void RemoveSessionNames(uint32_t session) {
  platform::UnlinkSharedNamesWithPrefix(ipc::names::BlobPrefix(session));
  ipc::RemoveNamesOf(session);
}

// The session is over, so no host can serve it any more: its guard's name goes too. (While
// the client lives the name stays: a host that opened the old object just before an unlink
// could lock it while a newer host locks a fresh one.)
void RemoveEndedSessionNames(uint32_t session) {
  RemoveSessionNames(session);
  platform::UnlinkSharedName(ipc::names::Singleton(session));
}

// The session whose names this host may remove: set, under the set-up mutex, together with
// the claim of the session's guard (or going on without one); 0 before that and for a host
// that found another one serving.
constinit uint32_t g_ownedSession = 0;

// The end of the host while workers may still be serving: the client's end and an ending
// signal both come here, whatever the start-up has reached. From here on no name of the
// session is made, and those made are gone. Nothing here writes to the console, which may
// block. The caller ends the process right after; whoever comes second waits on the mutex
// until then.
void EndSession() {
  log::StopConsoleCopies();
  SessionSetUpMutex().lock();  // never released: the process ends after this
  if (g_ownedSession != 0) {
    StopMakingSections();  // workers still serving make no section after the sweep
    RemoveEndedSessionNames(g_ownedSession);
  }
  core::log::Flush();
}

void ClientWatcher(platform::ProcessHandle client) {
  bool reported = false;
  while (platform::WaitProcessExit(client, platform::kInfinite) != platform::WaitResult::Signalled) {
    if (!reported) core::log::Warnf("host: waiting for the client process failed; retrying");
    reported = true;
    platform::SleepMilliseconds(100);
  }
  EndSession();
  platform::ExitProcessNow(0);
}

void ResolverWarmer() {
  platform::SetCurrentThreadBelowNormal();
  WarmResolvers();
}

// Who this host is, for the person who started it: the session number, the data folder and
// what was found under the client root.
std::string SessionLine(uint32_t session) {
  std::string dataDir = platform::FullPath(g_dataDir);
  log::MaskControlBytes(dataDir.data());
  return "session " + std::to_string(session) + ", data folder " + dataDir + ": " +
         std::to_string(g_mpq->ArchiveNames().size()) + " archives, " +
         std::to_string(g_mpq->LooseRoots().size()) + " loose roots\n";
}

uint32_t WorkerCount(uint32_t channels) {
  const uint64_t wanted = config::U64("QVT_HOST_WORKERS", 0, 0, 16);
  if (wanted != 0) return static_cast<uint32_t>(std::min<uint64_t>(wanted, channels));
  return channels > 1 ? channels - 1 : 1;
}

}  // namespace

int RunServeMode() {
  const uint32_t session = g_clientPid != 0 ? g_clientPid : platform::CurrentProcessId();

  static platform::SingleInstance guard;
  platform::InstanceClaim claim;
  {
    // An ending signal that came first holds the mutex for good: no guard is claimed then.
    std::lock_guard lock(SessionSetUpMutex());
    claim = platform::ClaimSingleInstance(ipc::names::Singleton(session), guard);
    if (claim != platform::InstanceClaim::AlreadyRunning) g_ownedSession = session;
  }
  if (claim == platform::InstanceClaim::AlreadyRunning) {
    Notice(log::Level::Info, "host: another instance is running for session %u, exiting", session);
    return 0;
  }

  // Only the guard's holder may touch the session's objects: what a killed host of the
  // session left behind goes before this one makes its own.
  if (claim == platform::InstanceClaim::Acquired) RemoveSessionNames(session);

  platform::ProcessHandle client;
  if (g_clientPid != 0) {
    if (platform::OpenProcessForWait(g_clientPid, client)) {
      platform::StartDetachedThread([client] { ClientWatcher(client); });
    } else if (!platform::ProcessExists(g_clientPid)) {
      // The client died while this host was starting: its session is over already. (A
      // client that exists but cannot be watched is served without a watcher.)
      Notice(log::Level::Info, "host: client process %u has already ended, exiting", g_clientPid);
      if (claim == platform::InstanceClaim::Acquired) RemoveEndedSessionNames(session);
      core::log::Flush();
      return 0;
    }
  }

  DropCachedOnLooseChanges();
  MountClientData();

  platform::StartDetachedThread(&ResolverWarmer);
  StartTileWarmer();

  {
    std::lock_guard lock(SessionSetUpMutex());
    if (!ipc::Create(session)) {
      const uint32_t error = platform::LastErrorCode();
      RemoveSessionNames(session);
      core::log::Printf("host: ShmServer.Create failed (err %lu)", static_cast<unsigned long>(error));
      return 1;
    }
    SessionBlobs();  // numbered by the session the window now carries
  }

  const std::string identity = SessionLine(session);
  if (g_console) {
    platform::SetConsoleTitle("QuorvantisHost  -  client <-> host IPC");
    std::printf("QuorvantisHost serving. Waiting for requests...\n\n%s", identity.c_str());
    std::fflush(stdout);
  } else if (platform::StandardErrorIsTerminal()) {
    std::fputs(identity.c_str(), stderr);
  }

  const uint32_t channels = ipc::ChannelCount();
  const uint32_t workers = WorkerCount(channels);
  core::log::Printf("host: serving (%u channels, %u worker thread(s))", channels, workers);

  std::vector<std::thread> extra;
  for (uint32_t i = 1; i < workers; ++i) {
    std::thread thread;
    if (platform::StartThread(&ServeWorker, thread)) {
      extra.push_back(std::move(thread));
    } else {
      core::log::Warnf("host: worker thread %u could not be started; serving with fewer", i);
    }
  }
  ServeWorker();
  for (auto& thread : extra) thread.join();
  {
    std::lock_guard lock(SessionSetUpMutex());
    RemoveSessionNames(session);
  }
  return 0;
}

void EndServeModeOnSignal() { EndSession(); }

}  // namespace qvt::host

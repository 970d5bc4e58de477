/*
 * Helpers for session tests. ClientStandIn forks a `sleep 120` process whose id can stand for a
 * client, and Stop kills and reaps it. ServingLines builds the exact console text a serving host
 * is expected to print. SessionNames lists the "Quorvantis" objects in /dev/shm that carry a
 * session's number, and SessionNamesSince keeps only those changed recently. SectionNameExists
 * checks whether a blob section's object is still in that folder.
 */
#include "support/session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/ipc.h"

namespace qvt::test {

ClientStandIn::ClientStandIn() {
  pid_ = fork();
  if (pid_ == 0) {
    execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
    _exit(127);
  }
}

ClientStandIn::~ClientStandIn() { Stop(); }

void ClientStandIn::Stop() {
  // Returns early if fork failed (-1) or the process was already stopped, so the destructor can
  // call Stop again safely.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ServingLines(uint32_t session, const std::string& dataDir, size_t archives,
                         size_t looseRoots) {
  return "QuorvantisHost serving. Waiting for requests...\n\nsession " + std::to_string(session) +
         ", data folder " + dataDir + ": " + std::to_string(archives) + " archives, " +
         std::to_string(looseRoots) + " loose roots\n";
}

std::vector<std::string> SessionNames(uint32_t session) {
  std::vector<std::string> names;
  const std::string tag = "_" + std::to_string(session);
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    // For session 12, "Quorvantis_a_12_3" matches through "_12_" and "Quorvantis_a_12" matches
    // through the ending. "Quorvantis_a_123" matches neither.
    if (name.rfind("Quorvantis", 0) == 0 &&
        (name.find(tag + "_") != std::string::npos || name.ends_with(tag))) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> SessionNamesSince(uint32_t session, std::filesystem::file_time_type since) {
  std::vector<std::string> names;
  for (const std::string& name : SessionNames(session)) {
    std::error_code gone;
    const auto changed = std::filesystem::last_write_time("/dev/shm/" + name, gone);
    // A name removed between the listing and this check sets `gone` and is skipped rather than
    // throwing.
    if (!gone && changed >= since - std::chrono::seconds(1)) names.push_back(name);
  }
  return names;
}

bool SectionNameExists(uint32_t session, uint32_t handle) {
  const std::string name = host::ipc::names::Blob(session, handle).substr(6);  // without "Local\"
  return std::filesystem::exists("/dev/shm/" + name);
}

}  // namespace qvt::test

#pragma once
// Helpers for tests that run a host session: a stand-in client process and the names a
// session leaves in the shared-memory folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvt::test {

// A `sleep` process whose id stands for the client's; a host watching it ends when it ends.
class ClientStandIn {
 public:
  ClientStandIn();
  ~ClientStandIn();
  ClientStandIn(const ClientStandIn&) = delete;
  ClientStandIn& operator=(const ClientStandIn&) = delete;

  void Stop();
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

// What a host started with "--console" prints once it serves: the ready line, an empty line
// and the line naming the session, its data folder (absolute) and what was mounted.
std::string ServingLines(uint32_t session, const std::string& dataDir, size_t archives,
                         size_t looseRoots);

// The "Quorvantis..." names of a session present in the shared-memory folder.
std::vector<std::string> SessionNames(uint32_t session);

// Those of them made or changed since `since`. Process ids are used again: a name that a
// killed process of an earlier test left under the same id is older. (The folder's stamps are
// coarse: a second of slack, far less than it takes to use up the process ids.)
std::vector<std::string> SessionNamesSince(uint32_t session, std::filesystem::file_time_type since);

// Whether the blob section of that session and handle still has its name.
bool SectionNameExists(uint32_t session, uint32_t handle);

}  // namespace qvt::test

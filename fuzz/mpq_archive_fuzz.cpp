// Archive bytes through the game data store: the bytes become Data\patch-7.MPQ of a client
// folder (a link to a memory file), which is mounted and whose members are read. Damaged
// archives must be refused or read without a crash, an over-read or a large allocation.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/mpq_store.h"

namespace {

// The member names the seed archives use.
constexpr const char* kNames[] = {"World\\Bad.bin", "World\\Other.txt", "World\\Good.txt",
                                  "Item\\Armor\\a.m2", "(listfile)"};

// A client folder made once: <tmp>/Data/patch-7.MPQ links to a memory file that each input
// replaces.
struct Client {
  std::string root;
  int memory = -1;
};

const Client& TheClient();

// The folder goes when the run ends (the memory file goes with the process).
void RemoveClient() {
  const std::string& root = TheClient().root;
  unlink((root + "/Data/patch-7.MPQ").c_str());
  rmdir((root + "/Data").c_str());
  rmdir(root.c_str());
}

const Client& TheClient() {
  static const Client* client = [] {  // never destroyed: RemoveClient runs at exit
    auto* made = new Client;
    Client& c = *made;
    char folder[] = "/tmp/qvt-mpq-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    c.root = folder;
    c.memory = memfd_create("archive", 0);
    if (c.memory < 0) std::abort();
    const std::string data = c.root + "/Data";
    const std::string target = "/proc/self/fd/" + std::to_string(c.memory);
    if (mkdir(data.c_str(), 0700) != 0 || symlink(target.c_str(), (data + "/patch-7.MPQ").c_str()) != 0) {
      std::abort();
    }
    std::atexit(RemoveClient);
    return made;
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Client& client = TheClient();
  if (ftruncate(client.memory, 0) != 0 || pwrite(client.memory, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  qvt::host::mpq::MpqStore store;
  store.Mount(client.root);
  std::vector<uint8_t> out;
  for (const char* name : kNames) {
    store.Exists(name);
    store.ReadAll(name, out);
    store.ReadRange(name, 100, 5000, out);
  }
  return 0;
}

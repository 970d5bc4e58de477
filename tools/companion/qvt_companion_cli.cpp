// qvt_companion: asks a running host for one file the way the companion inside the game
// client does, to check a host by hand.
//
//   qvt_companion <session> open <path> [--out <file>] [--by map|read]
//   qvt_companion <session> exists <path>
//
// <session> is the client's process id the host was started with ("--client-pid"), or the
// host's own process id. An open takes the file inline, or from its blob section by mapping
// it (the default) or by read requests, and closes the section. One result line goes to
// standard output. Exit status: 0 found, 1 not found, 2 bad arguments or a failed exchange.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "companion/companion.h"
#include "platform/files.h"

namespace {

using qvt::companion::Companion;
using qvt::companion::FetchVia;

constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kFailed = 2;

int Usage() {
  std::fprintf(stderr,
               "usage: qvt_companion <session> open <path> [--out <file>] [--by map|read]\n"
               "       qvt_companion <session> exists <path>\n");
  return kFailed;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qvt_companion: %s\n", message.c_str());
  return kFailed;
}

bool ParseSession(const char* text, uint32_t& session) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > UINT32_MAX) return false;
  session = static_cast<uint32_t>(value);
  return true;
}

bool WriteOut(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = qvt::platform::OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

struct Arguments {
  uint32_t session = 0;
  std::string command;
  std::string path;
  std::string out;
  FetchVia via = FetchVia::Map;
};

bool Parse(int argc, char** argv, Arguments& args) {
  if (argc < 4 || !ParseSession(argv[1], args.session)) return false;
  args.command = argv[2];
  args.path = argv[3];
  if (args.command != "open" && args.command != "exists") return false;
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc || args.command != "open") return false;
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--out") {
      args.out = value;
    } else if (option == "--by" && (value == "map" || value == "read")) {
      args.via = value == "map" ? FetchVia::Map : FetchVia::Read;
    } else {
      return false;
    }
  }
  return true;
}

int Exists(Companion& link, const Arguments& args) {
  const qvt::companion::Reply reply = link.Exists(0, args.path);
  if (!reply.ok) return Fail(reply.error);
  if (reply.Status() == qvt::companion::kStatusBad) return Fail("exists answered as a bad request");
  const bool known = reply.Status() == qvt::companion::kStatusOk;
  std::printf("exists %s -> %s\n", args.path.c_str(), known ? "yes" : "no");
  return known ? kFound : kNotFound;
}

int Open(Companion& link, const Arguments& args) {
  const qvt::companion::Fetched file = link.Fetch(0, args.path, args.via);
  if (!file.ok) return Fail(file.error);
  if (!file.found) {
    std::printf("open %s -> MISS\n", args.path.c_str());
    return kNotFound;
  }
  std::string how = "inline";
  if (file.handle != 0) {
    how = "id=" + std::to_string(file.handle) +
          (args.via == FetchVia::Map ? " by map" : " by read requests");
  }
  std::string written;
  if (!args.out.empty()) {
    if (!WriteOut(args.out, file.bytes)) return Fail("cannot write " + args.out);
    written = " -> " + args.out;
  }
  std::printf("open %s -> OK %s (%zu B)%s\n", args.path.c_str(), how.c_str(), file.bytes.size(),
              written.c_str());
  return kFound;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) return Usage();
  Companion link;
  if (!link.Connect(args.session)) {
    return Fail("no host serves session " + std::to_string(args.session));
  }
  return args.command == "exists" ? Exists(link, args) : Open(link, args);
}

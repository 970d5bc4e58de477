// Damaged archives through the real executable: each archive below once crashed the host or
// made it allocate gigabytes inside the archive library, or is one the library refuses. Now
// a damaged archive is not mounted and a damaged member is not read, each with a log line,
// and the host goes on. An archive refused at its open is logged with the library's error
// code for that kind of failure on this platform (1000: bad format, 1004: file corrupt),
// then the reason on a line of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/mpq_damage.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;
using fixtures::BlockEntry;

constexpr const char* kDamaged = "Data\\patch-7.MPQ";
constexpr const char* kMember = "World\\Bad.bin";  // block entry 0 of the damaged archive

// Compressible, several sectors long.
std::string MemberBytes() {
  std::string bytes(20000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 % 13));
  return bytes;
}

struct Damage {
  const char* what;
  std::function<bool(const std::string&)> apply;
  const char* logged;            // the start of the line the host logs
  const char* reason = nullptr;  // the start of the line right after it, when there is one
};

constexpr const char* kBadFormat = "mpq: open failed (1000) Data\\patch-7.MPQ";
constexpr const char* kCorrupt = "mpq: open failed (1004) Data\\patch-7.MPQ";

bool CutTo(const std::string& path, uintmax_t size) {
  std::error_code failed;
  std::filesystem::resize_file(path, size, failed);
  return !failed;
}

bool EditEntry(const std::string& path, const std::function<void(BlockEntry&)>& edit) {
  BlockEntry entry;
  if (!fixtures::ReadBlockEntry(path, 0, entry)) return false;
  edit(entry);
  return fixtures::WriteBlockEntry(path, 0, entry);
}

const Damage kDamages[] = {
    {"no archive header",
     [](const std::string& p) { return fixtures::SetHeaderU32(p, 0, 0x54534554); },
     kBadFormat, "mpq:   reason: no archive header"},
    {"a later format's user data header",
     [](const std::string& p) { return fixtures::SetHeaderU32(p, 0, 0x1B51504D); },
     kBadFormat, "mpq:   reason: user data header"},
    {"header cut short", [](const std::string& p) { return CutTo(p, 24); },
     kBadFormat, "mpq:   reason: header cut short"},
    {"unsupported format version",
     [](const std::string& p) { return fixtures::SetHeaderU16(p, 12, 3); },
     kBadFormat, "mpq:   reason: format version 3 with a header of 32 bytes"},
    {"sector size shift out of range (the library divided by zero)",
     [](const std::string& p) { return fixtures::SetHeaderU16(p, 14, 23); },
     kCorrupt, "mpq:   reason: sector size shift 23"},
    {"hash table count near 2^32 (the library took 4 GB)",
     [](const std::string& p) { return fixtures::SetHeaderU32(p, 24, 0xFFFFFFF0); },
     kCorrupt, "mpq:   reason: hash table of 4294967280 entries at "},
    {"block table count near 2^32 (the library took 5 GB)",
     [](const std::string& p) { return fixtures::SetHeaderU32(p, 28, 0xFFFFFFF0); },
     kCorrupt, "mpq:   reason: block table of 4294967280 entries at "},
    {"block entry position flipped",
     [](const std::string& p) { return EditEntry(p, [](BlockEntry& e) { e.position ^= 0x7F000000; }); },
     "WARN: mpq: Data\\patch-7.MPQ: 1 damaged block entries"},
    {"block entry sizes flipped",
     [](const std::string& p) {
       return EditEntry(p, [](BlockEntry& e) { e.fileSize ^= 0x7FFF0000; e.compressedSize ^= 0x00100000; });
     },
     "WARN: mpq: World\\Bad.bin in Data\\patch-7.MPQ not read (damaged block entry 0)"},
    {"block entry flags flipped",
     [](const std::string& p) { return EditEntry(p, [](BlockEntry& e) { e.flags ^= 0x00100000; }); },
     "WARN: mpq: World\\Bad.bin in Data\\patch-7.MPQ not read (damaged block entry 0)"},
    {"sector offset past the member",
     [](const std::string& p) { return fixtures::SetSectorOffset(p, 0, 1, 0xFFFFFF00); },
     "WARN: mpq: World\\Bad.bin in Data\\patch-7.MPQ not read (sector offset 1 is 4294967040)"},
    {"sector offsets out of order",
     [](const std::string& p) { return fixtures::SetSectorOffset(p, 0, 3, 30); },
     "WARN: mpq: World\\Bad.bin in Data\\patch-7.MPQ not read (sector offset 3 is 30)"},
    {"sector compressed with LZMA, which this format version cannot hold (the library asserted)",
     [](const std::string& p) { return fixtures::SetSectorMethod(p, 0, 1, 0x12); },
     "WARN: mpq: World\\Bad.bin in Data\\patch-7.MPQ not read (sector 1 compression 0x12)"},
    {"sector table start",
     [](const std::string& p) { return fixtures::SetSectorOffset(p, 0, 0, 0); },
     "WARN: mpq: World\\Bad.bin in Data\\patch-7.MPQ not read (sector table starts at 0)"},
};

class DamagedArchive : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    fixtures::ClientFolder client(dir_.Sub("client"));
    ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\Good.txt", "good"}}));
    ASSERT_TRUE(client.AddArchive("patch-7.MPQ", {{kMember, MemberBytes()}, {"World\\Other.txt", "other"}},
                                  {.listfile = true, .compress = true}));
    ASSERT_TRUE(Damage().apply(client.DataPath("patch-7.MPQ"))) << Damage().what;
  }
  const ::qvt::host::Damage& Damage() const { return kDamages[GetParam()]; }
  std::string DataDir() const { return dir_.Sub("client/Data"); }
  bool Logged() const {
    const auto log = test::LogMessages(test::ReadFileText(dir_.Sub("client/Data/QuorvantisHost.log")));
    for (size_t i = 0; i < log.size(); ++i) {
      if (!log[i].starts_with(Damage().logged)) continue;
      if (Damage().reason == nullptr) return true;
      return i + 1 < log.size() && log[i + 1].starts_with(Damage().reason);
    }
    return false;
  }
  // Runs the host under an address-space limit far below what the library used to allocate
  // (the sanitizers reserve terabytes of address space, so they run without it).
  test::RunOptions Limited(std::vector<std::string> args) const {
    test::RunOptions run;
    run.workDir = dir_.path();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    run.program = "/bin/sh";
    args.insert(args.begin(), {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", QVT_HOST_EXE});
#endif
    run.args = std::move(args);
    return run;
  }

  test::TempDir dir_;
};

TEST_P(DamagedArchive, ProvideModeMissesTheDamagedMemberAndServesTheRest) {
  const test::RunResult r = test::Run(Limited({"--data", DataDir(), "--provide", "World\\Good.txt",
                                               "--out", "good.bin", "--provide", kMember, "--out", "bad.bin"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "OK 4 bytes -> good.bin\n");
  EXPECT_EQ(r.err, "MISS World\\Bad.bin\n");
  EXPECT_TRUE(Logged()) << Damage().logged << "\n" << (Damage().reason ? Damage().reason : "") << "\n"
                        << test::ReadFileText(dir_.Sub("client/Data/QuorvantisHost.log"));
}

TEST_P(DamagedArchive, ServeModeStartsAndEndsWithItsClient) {
  test::ClientStandIn client;
  test::Background host(Limited({"--data", DataDir(), "--console", "--client-pid", std::to_string(client.pid())}));
  ASSERT_TRUE(host.WaitForOutput("Waiting for requests...", 20s));
  client.Stop();
  const test::RunResult r = host.Wait(20s);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(test::SessionNames(client.pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchive, ::testing::Range<size_t>(0, std::size(kDamages)));

}  // namespace
}  // namespace qvt::host

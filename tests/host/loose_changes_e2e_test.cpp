// Loose files edited while the real executable serves them: the next open, in any letter
// case, gets the new bytes within a second, also when the old ones were cached.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "companion/companion.h"
#include "fixtures/client_folder.h"
#include "support/poll.h"
#include "support/session.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

using namespace std::chrono_literals;

// Changes show within a second on a quiet machine; the tests allow for a loaded one (the
// sanitizer build beside seven other test processes).
constexpr auto kSeen = 5s;

constexpr const char* kReadyLine = "QuorvantisHost serving. Waiting for requests...\n\n";

// A host serving a client folder to a stand-in client, with the companion's link to it; the
// client ends, and with it the host, when the object goes.
class ServingHost {
 public:
  ServingHost(const fixtures::ClientFolder& client, const std::string& workDir)
      : host_(Options(client, workDir, standIn_.pid())) {}
  ~ServingHost() {
    link.Disconnect();
    standIn_.Stop();
    host_.Wait(10s);
  }
  bool Ready() { return host_.WaitForOutput(kReadyLine, 20s) && link.Connect(standIn_.pid()); }

  companion::Companion link;

 private:
  static test::RunOptions Options(const fixtures::ClientFolder& client, const std::string& workDir,
                                  uint32_t clientPid) {
    test::RunOptions run;
    run.args = {"--data", client.Root() + "/Data", "--console", "--client-pid", std::to_string(clientPid)};
    run.workDir = workDir;
    return run;
  }

  test::ClientStandIn standIn_;  // made before the host that watches it
  test::Background host_;
};

std::string Fetch(companion::Companion& link, const std::string& path) {
  const companion::Fetched file = link.Fetch(0, path, companion::FetchVia::Map);
  if (!file.ok || !file.found) return "(miss)";
  return std::string(file.bytes.begin(), file.bytes.end());
}

TEST(LooseChangesEndToEnd, AnEditedFileIsServedInItsNewFormWithinASecond) {
  test::TempDir dir;
  const fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\Stone.txt", "stone"}}, {}));
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Text\\Note.txt", "first"));
  const std::string file = client.DataPath("patch-5.mpq") + "/Text/Note.txt";
  // Larger than an inline reply, so that the blob section's reuse is covered too.
  const std::string big(300000, 'b');
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Text\\Big.bin", big));
  const std::string bigFile = client.DataPath("patch-5.mpq") + "/Text/Big.bin";

  ServingHost serving(client, dir.path());
  ASSERT_TRUE(serving.Ready());
  companion::Companion& link = serving.link;

  // Served twice, so that the byte cache holds it.
  ASSERT_EQ(Fetch(link, "Text\\Note.txt"), "first");
  ASSERT_EQ(Fetch(link, "Text\\Note.txt"), "first");
  ASSERT_EQ(Fetch(link, "Text\\Big.bin"), big);
  test::WriteFileText(file, "second, longer");
  EXPECT_TRUE(test::WaitFor([&] { return Fetch(link, "Text\\Note.txt") == "second, longer"; }, kSeen));
  EXPECT_EQ(Fetch(link, "TEXT/NOTE.TXT"), "second, longer");
  // Every spelling the cache holds, not only the one asked first, is served anew.
  test::WriteFileText(file, "third");
  EXPECT_TRUE(test::WaitFor(
      [&] {
        return Fetch(link, "text\\note.txt") == "third" &&
               Fetch(link, "Text\\Note.txt") == "third" && Fetch(link, "TEXT/NOTE.TXT") == "third";
      },
      kSeen));

  const std::string changed(300000, 'c');
  test::WriteFileText(bigFile, changed);
  EXPECT_TRUE(test::WaitFor([&] { return Fetch(link, "Text\\Big.bin") == changed; }, kSeen));
}

// A file held open in a blob section and then rewritten with the same size: once the change
// is seen, the next open gets the new bytes in a section of its own, while the first handle
// still reads the old ones until it is closed.
TEST(LooseChangesEndToEnd, AHeldSectionKeepsItsBytesWhileLaterOpensGetTheNewOnes) {
  test::TempDir dir;
  const fixtures::ClientFolder client(dir.Sub("client"));
  const std::string before(400000, 'A'), after(400000, 'B');
  ASSERT_TRUE(client.AddLooseFile("patch-5.mpq", "Text\\Big.bin", before));
  const std::string file = client.DataPath("patch-5.mpq") + "/Text/Big.bin";

  ServingHost serving(client, dir.path());
  ASSERT_TRUE(serving.Ready());
  companion::Companion& link = serving.link;

  const companion::Reply held = link.Open(0, "Text\\Big.bin");
  ASSERT_TRUE(held.ok) << held.error;
  ASSERT_EQ(held.numbers.size(), 3u);  // [status, handle, size]
  ASSERT_EQ(held.Status(), companion::kStatusOk);
  ASSERT_EQ(held.numbers[2], before.size());
  const auto handle = static_cast<uint32_t>(held.numbers[1]);
  ASSERT_NE(handle, 0u);
  const auto heldBytes = [&] {
    std::vector<uint8_t> mapped, read;
    std::string error;
    if (!link.ReadSectionByMap(handle, 400000, mapped, error) ||
        !link.ReadSectionByRequests(0, handle, 400000, read, error) || mapped != read) {
      return "(unreadable) " + error;
    }
    return test::AsText(read);
  };
  ASSERT_TRUE(heldBytes() == before);

  test::WriteFileText(file, after);
  uint32_t lastHandle = 0;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        const companion::Fetched fetched = link.Fetch(0, "Text\\Big.bin", companion::FetchVia::Read);
        lastHandle = fetched.handle;
        return fetched.ok && fetched.found && test::AsText(fetched.bytes) == after;
      },
      kSeen))
      << "the open still gets the old bytes";
  EXPECT_NE(lastHandle, handle);
  EXPECT_TRUE(heldBytes() == before) << "the held section changed";
  EXPECT_EQ(link.Close(0, handle).numbers, std::vector<uint64_t>{0});
}

}  // namespace
}  // namespace qvt::host

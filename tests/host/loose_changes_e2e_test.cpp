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

  test::ClientStandIn standIn;
  test::RunOptions run;
  run.args = {"--data", client.Root() + "/Data", "--console", "--client-pid",
              std::to_string(standIn.pid())};
  run.workDir = dir.path();
  test::Background host(run);
  companion::Companion link;
  ASSERT_TRUE(host.WaitForOutput(kReadyLine, 20s) && link.Connect(standIn.pid()));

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

  link.Disconnect();
  standIn.Stop();
  host.Wait(10s);
}

}  // namespace
}  // namespace qvt::host

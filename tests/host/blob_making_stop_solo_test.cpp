// Its own executable: stopping the making of sections holds for the whole process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/blob_table.h"
#include "support/session.h"

namespace qvt::host {
namespace {

// A host whose client ended sweeps the session's section names and exits; a worker still
// answering an open at that moment made its section after the sweep, a name that outlived
// every host of the session. Once stopped, no section is made, and the live ones stay.
TEST(BlobMakingStop, NoSectionIsMadeOnceStopped) {
  const uint32_t session = 3000000000u + static_cast<uint32_t>(getpid());
  BlobTable table(session);
  const std::vector<uint8_t> bytes(kInlineLimit + 1, 7);
  const SharedBytes cached = std::make_shared<const Bytes>(kInlineLimit + 1, 8);
  bool reused = false;
  const uint32_t before = table.Place("World\\Before.bin", bytes, reused);
  ASSERT_NE(before, 0u);
  const uint32_t kept = table.Place("World\\Cached.bin", cached, reused);
  ASSERT_NE(kept, 0u);
  ASSERT_TRUE(test::SectionNameExists(session, before));

  StopMakingSections();
  // A closed section whose bytes are still cached is released, not parked under a new name.
  table.Close(kept);
  EXPECT_EQ(table.ReadUsage().parked, 0u);
  EXPECT_EQ(table.Place("World\\After.bin", bytes, reused), 0u);
  EXPECT_FALSE(test::SectionNameExists(session, kept + 1));
  EXPECT_EQ(test::SessionNames(session), std::vector<std::string>{"QuorvantisBlob_" +
                                                                  std::to_string(session) + "_" +
                                                                  std::to_string(before)});
  // A live section is still shared.
  EXPECT_EQ(table.Place("World\\Before.bin", bytes, reused), before);
  EXPECT_TRUE(reused);
  EXPECT_EQ(table.ReadUsage().blobs, 1u);
  EXPECT_EQ(table.ReadUsage().refs, 2u);
}

}  // namespace
}  // namespace qvt::host

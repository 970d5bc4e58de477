// With QVT_HOST_SERVE_NATIVE on, files of the client's own archives are read and served
// like any other. The setting is read once per process, so this runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "data/mpq_store.h"
#include "fixtures/client_folder.h"
#include "host/host_state.h"
#include "host/open_road.h"
#include "core/registry.h"
#include "support/temp_dir.h"

namespace qvt::host {
namespace {

bool WrapTransform(std::string_view path, ByteSpan input, Bytes& output) {
  if (!path.ends_with(".wrap")) return false;
  output.assign({'w', ':'});
  output.insert(output.end(), input.begin(), input.end());
  return true;
}

struct Setup {
  Setup() {
    // Before anything reads the setting.
    setenv("QVT_HOST_SERVE_NATIVE", "1", 1);
    RegisterTransform("test-wrap", WrapTransform);
  }
} const g_setup;

TEST(OpenRoadServeNative, StandardArchiveFilesAreReadAndTransformed) {
  ASSERT_TRUE(ServeNativeArchives());
  ASSERT_FALSE(g_serveNativeForced);
  test::TempDir dir;
  fixtures::ClientFolder client(dir.Sub("client"));
  ASSERT_TRUE(client.AddArchive("common.MPQ", {{"World\\Native.dat", "native bytes"},
                                               {"World\\Native.wrap", "native"}}));
  g_mpq = new mpq::MpqStore;
  ASSERT_TRUE(g_mpq->Mount(client.Root()));

  Bytes out;
  profile::OpenTrace trace{};
  ASSERT_TRUE(ProduceServed("World\\Native.dat", out, trace));
  EXPECT_EQ(std::string(out.begin(), out.end()), "native bytes");
  ASSERT_TRUE(ProduceServed("World\\Native.wrap", out, trace));
  EXPECT_EQ(std::string(out.begin(), out.end()), "w:native");
  EXPECT_EQ(trace.native, 0u);
  EXPECT_EQ(trace.transformHits, 1u);
}

}  // namespace
}  // namespace qvt::host

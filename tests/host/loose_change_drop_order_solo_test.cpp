// The order of the two caches' drops after a loose change, held by an open that runs in the
// middle of them. Registers the byte cache's hooks and fills the process's caches, so it runs
// in a process of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/registry.h"
#include "data/cache_hooks.h"
#include "data/lru_cache.h"
#include "host/loose_change_drops.h"
#include "host/open_road.h"
#include "host/transform_cache.h"

namespace qvt::host {
namespace {

constexpr const char* kName = "Creature\\Demo\\Demo.m2";

struct OpenAmidTheDrops {
  bool ran = false;
  SharedBytes produced;
};

// What the serve loop does for one open: the road, then the served hooks (the byte cache
// stores the file there).
void OpenAsTheServeLoopDoes(OpenAmidTheDrops& open) {
  open.ran = true;
  profile::OpenTrace trace{};
  if (ProduceOpen(kName, open.produced, trace) == OpenOutcome::Produced) {
    NotifyServedShared(kName, open.produced);
  }
}

TEST(LooseChangeDropOrder, AnOpenAmidTheDropsNeverStoresTheOldProductAgain) {
  scripts::hostext::RegisterCacheHooks();
  scripts::hostext::LruCache& bytes = scripts::hostext::Cache();
  TransformCache& transforms = GlobalTransformCache();

  // Both caches hold the model as translated from the old file.
  const auto old = std::make_shared<const Bytes>(64, uint8_t{'o'});
  profile::OpenTrace trace{};
  const ProductOrigin origin{kName, transforms.Generation()};
  ASSERT_TRUE(transforms.Remember(kName, old, trace, &origin));
  // The byte cache's entry runs an open when the drop lets go of its bytes: in the middle of
  // the drops, with the entry gone from the byte cache.
  OpenAmidTheDrops open;
  bytes.PutShared(kName, std::shared_ptr<const Bytes>(new Bytes(*old), [&open](const Bytes* entry) {
                    delete entry;
                    OpenAsTheServeLoopDoes(open);
                  }));
  ASSERT_TRUE(bytes.Contains(kName));

  DropProductsOf({"creature\\demo\\demo.m2"});

  ASSERT_TRUE(open.ran);
  EXPECT_TRUE(open.produced != old) << "the open amid the drops got the old product";
  EXPECT_FALSE(bytes.Contains(kName)) << "the old product is back in the byte cache";
  EXPECT_EQ(transforms.ReadUsage().entries, 0u);
}

}  // namespace
}  // namespace qvt::host

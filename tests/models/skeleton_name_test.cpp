/*
 * Checks that SkeletonName drops the model name's last three characters and appends ".skel", so a
 * name of three characters or fewer yields just ".skel".
 */
#include "models/model_names.h"

#include <gtest/gtest.h>

namespace qvt::models {
namespace {

TEST(SkeletonName, ReplacesTheLastThreeCharacters) {
  const struct {
    const char* model;
    const char* skeleton;
  } cases[] = {
      {"Creature\\Test\\Test.m2", "Creature\\Test\\Test.skel"},
      {"Demo.M2", "Demo.skel"},
      {"abc", ".skel"},
      // Shorter names have nothing left to keep.
      {"ab", ".skel"},
      {"a", ".skel"},
      {"", ".skel"},
  };
  for (const auto& c : cases) EXPECT_EQ(SkeletonName(c.model), c.skeleton) << c.model;
}

}  // namespace
}  // namespace qvt::models

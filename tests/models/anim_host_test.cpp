/*
 * Tests TransformAnim, which accepts a path ending in ".anim" in any case and a chunked file whose
 * first chunk has the expected tag and a size within the data; it then writes that chunk's payload
 * to `out` and returns true. Every refusal returns false and leaves `out` as it was.
 */
#include "models/anim_host.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/chunk_builder.h"
#include "fixtures/m2_builder.h"

namespace qvt::scripts::hostext::modern_anim {
namespace {

using fixtures::ByteVec;

TEST(ModernAnim, UnwrapsTheFirstRecord) {
  const ByteVec legacy = {1, 2, 3, 4};
  ByteVec out = {9};
  // The earlier contents of out are replaced, not appended to; an empty payload still succeeds,
  // with an empty result.
  ASSERT_TRUE(TransformAnim("creature.ANIM", fixtures::BuildAnim(legacy), out));
  EXPECT_EQ(out, legacy);
  ASSERT_TRUE(TransformAnim(".anim", fixtures::BuildAnim({}), out));
  EXPECT_TRUE(out.empty());
}

TEST(ModernAnim, NotClaimed) {
  fixtures::ChunkFileBuilder lying(fixtures::TagOrder::kForward);
  lying.LieAboutSize(lying.Add("AFM2", ByteVec{1, 2, 3, 4}), 5);
  fixtures::ChunkFileBuilder other(fixtures::TagOrder::kForward);
  other.Add("AFSB", ByteVec{1, 2, 3, 4});
  other.Add("AFM2", ByteVec{1, 2, 3, 4});
  const struct {
    const char* what;
    const char* path;
    ByteVec bytes;
  } cases[] = {
      {"another first tag", "a.anim", other.Build()},
      {"size past the end", "a.anim", lying.Build()},
      {"7 bytes", "a.anim", ByteVec{'A', 'F', 'M', '2', 0, 0, 0}},
      {"another extension", "a.anim2", fixtures::BuildAnim(ByteVec{1})},
      {"too short a name", "anim", fixtures::BuildAnim(ByteVec{1})},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a refusal can be seen to leave out unchanged.
    ByteVec out = {7, 7};
    EXPECT_FALSE(TransformAnim(c.path, c.bytes, out)) << c.what;
    EXPECT_EQ(out, (ByteVec{7, 7})) << c.what;
  }
}

}  // namespace
}  // namespace qvt::scripts::hostext::modern_anim

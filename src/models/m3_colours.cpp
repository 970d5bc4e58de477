#include "models/m3_colours.h"

namespace qvt::modern::assets::m3 {

ColourTable::ColourTable(const Model& model) {
  for (const Batch& batch : model.batches) {
    // `<` is false for a NaN, so it is never collected.
    if (!(batch.alpha < 1.0f)) continue;
    if (index_.emplace(batch.alpha, static_cast<uint32_t>(alphas_.size())).second) {
      alphas_.push_back(batch.alpha);
    }
  }
}

uint32_t ColourTable::Index(float alpha) const {
  if (!(alpha < 1.0f)) return 0xFFFFFFFF;
  const auto found = index_.find(alpha);
  return found == index_.end() ? 0xFFFFFFFF : found->second;
}

}  // namespace qvt::modern::assets::m3

#pragma once
// The colour table a converted model and its skin agree on: the distinct batch alphas
// below 1.0, in the order they first occur. The model file writes one colour record per
// entry; each texture unit of the skin names its batch's entry.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "models/m3_model.h"

namespace qvt::modern::assets::m3 {

class ColourTable {
 public:
  // Exact float equality; a NaN alpha is never collected and never matches.
  explicit ColourTable(const Model& model);

  const std::vector<float>& Alphas() const { return alphas_; }
  // The position of `alpha` in the table, or 0xFFFFFFFF for an alpha of 1.0 or more, a NaN
  // or one not collected.
  uint32_t Index(float alpha) const;

 private:
  std::vector<float> alphas_;
  std::unordered_map<float, uint32_t> index_;  // hashes +0.0 and -0.0 alike, as == does
};

}  // namespace qvt::modern::assets::m3

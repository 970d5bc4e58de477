#include "world/wmo_names.h"

#include <algorithm>

namespace qvt::modern::assets::wmo {

void NameBlock::IndexFrom(size_t start) {
  const size_t size = bytes_.size();
  open_ = false;
  while (start < size) {
    const auto zero = std::find(bytes_.begin() + static_cast<ptrdiff_t>(start), bytes_.end(), 0);
    first_.try_emplace(std::string(bytes_.begin() + static_cast<ptrdiff_t>(start), zero),
                       static_cast<uint32_t>(start));
    const size_t end = static_cast<size_t>(zero - bytes_.begin());
    if (end == size) {
      open_ = true;
      openStart_ = static_cast<uint32_t>(start);
    }
    start = end + 1;
  }
}

uint32_t NameBlock::FindOrAppend(std::string_view text) {
  if (!indexed_) {
    indexed_ = true;
    IndexFrom(0);
  }
  if (const auto found = first_.find(std::string(text)); found != first_.end()) return found->second;

  const auto at = static_cast<uint32_t>(bytes_.size());
  size_t reindexFrom = at;
  if (open_) {
    // The unterminated last name runs on through the appended text: a scan sees that
    // longer name at its start and no name at `at`.
    const std::string before(bytes_.begin() + openStart_, bytes_.end());
    if (const auto it = first_.find(before); it != first_.end() && it->second == openStart_) {
      first_.erase(it);
    }
    reindexFrom = openStart_;
  }
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  IndexFrom(reindexFrom);
  return at;
}

void NameBlock::AppendZero() {
  // An open last name keeps its text; otherwise the new zero byte is an empty name.
  if (indexed_ && !open_) first_.try_emplace(std::string(), static_cast<uint32_t>(bytes_.size()));
  open_ = false;
  bytes_.push_back(0);
}

}  // namespace qvt::modern::assets::wmo

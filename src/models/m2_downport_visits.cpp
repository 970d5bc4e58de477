#include "models/m2_downport_visits.h"

namespace qvt::modern::assets::m2 {

uint32_t ValueVisits::LinkOf(uint32_t alignment, uint32_t index) const {
  const std::vector<Page>& pages = pages_[alignment];
  const uint32_t page = index >> kPageBits;
  if (page >= pages.size() || !pages[page]) return index;
  return pages[page][index & (kPageSize - 1)];
}

void ValueVisits::Link(uint32_t alignment, uint32_t index, uint32_t next) {
  std::vector<Page>& pages = pages_[alignment];
  // One index past the last value ends every run, so it never gets a link of its own.
  if (pages.empty()) pages.resize((size_ / 4 + 1) / kPageSize + 1);
  Page& page = pages[index >> kPageBits];
  if (!page) {
    page = std::make_unique<uint32_t[]>(kPageSize);
    const uint32_t first = index & ~(kPageSize - 1);
    for (uint32_t k = 0; k < kPageSize; ++k) page[k] = first + k;
  }
  page[index & (kPageSize - 1)] = next;
}

uint32_t ValueVisits::Find(uint32_t alignment, uint32_t index) {
  for (;;) {
    const uint32_t next = LinkOf(alignment, index);
    if (next == index) return index;
    const uint32_t after = LinkOf(alignment, next);
    if (after != next) Link(alignment, index, after);  // halve the path
    index = after;
  }
}

}  // namespace qvt::modern::assets::m2

#include "platform/memory_reuse.h"

#include <malloc.h>

#include <climits>

namespace qvt::platform {

void KeepFreedBlocksForReuse(size_t largestKept) {
  const int bytes = largestKept > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(largestKept);
  // Blocks below the threshold come from the heap rather than from mappings of their own;
  // the heap returns its free top only above four times that, so that one thread's next
  // file finds the pages of its last one still there.
  mallopt(M_MMAP_THRESHOLD, bytes);
  mallopt(M_TRIM_THRESHOLD, bytes > INT_MAX / 4 ? INT_MAX : bytes * 4);
}

}  // namespace qvt::platform

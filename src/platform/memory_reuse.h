#pragma once
// How the process's heap treats large blocks once they are freed.

#include <cstddef>

namespace qvt::platform {

// Keeps freed blocks of up to `largestKept` bytes in the heap for the next allocation instead
// of handing them back to the system. A process that allocates and frees many blocks of a
// few megabytes on several threads (each file read, translated and written) otherwise maps
// fresh pages for each, and pays a page fault for every page touched and, when it unmaps
// them, a flush of the other threads' address translations. Memory stays bounded by what
// the threads hold at once: a freed block is reused by the same heap's next allocations.
// Call before the threads that allocate start. Reports no failure: the heap then keeps its
// own policy.
void KeepFreedBlocksForReuse(size_t largestKept);

}  // namespace qvt::platform

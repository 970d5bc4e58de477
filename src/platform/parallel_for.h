#pragma once
// Runs independent pieces of work on several threads at once and waits for all of them.

#include <cstddef>
#include <functional>

namespace qvt::platform {

// Calls body(i) once for every i in [0, count), on up to `threads` threads (the calling one
// among them), each taking the next unclaimed i; returns when every call has returned. With
// threads <= 1, or when no further thread can be started, the calling thread does the rest
// alone. The calls must not throw. Thread-safe.
void ParallelFor(size_t count, size_t threads, const std::function<void(size_t)>& body);

// The threads worth using for work that keeps each one busy: the processors, at least 1.
size_t BusyThreadCount();

}  // namespace qvt::platform

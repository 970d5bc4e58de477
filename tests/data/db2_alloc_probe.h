#pragma once
// Replaces the global allocation functions of the test executable that includes this header
// (in exactly one source file) so that tests can see the largest single allocation and make
// one allocation size fail with std::bad_alloc. Everything goes to malloc and free, so the
// sanitizers still see matching pairs.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qvt::test::db2 {

// Watching starts at ArmProbe and ends at DisarmProbe.
inline std::atomic<bool> g_probeArmed{false};
inline std::atomic<size_t> g_largestAllocation{0};
inline std::atomic<size_t> g_failingSize{0};  // 0: nothing fails

inline void ArmProbe(size_t failingSize = 0) {
  g_largestAllocation = 0;
  g_failingSize = failingSize;
  g_probeArmed = true;
}
inline size_t DisarmProbe() {
  g_probeArmed = false;
  return g_largestAllocation;
}

inline void* ProbedAllocate(size_t size) {
  if (g_probeArmed.load(std::memory_order_relaxed)) {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (size == g_failingSize.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

inline void* ProbedAllocateNoThrow(size_t size) noexcept {
  try {
    return ProbedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qvt::test::db2

void* operator new(std::size_t size) { return qvt::test::db2::ProbedAllocate(size); }
void* operator new[](std::size_t size) { return qvt::test::db2::ProbedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return qvt::test::db2::ProbedAllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return qvt::test::db2::ProbedAllocateNoThrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

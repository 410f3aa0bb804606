#pragma once
// Allocation counts of a test program that links quorvane_test_alloc_counter,
// which replaces the global operator new and delete (and, outside sanitizer
// builds, the C allocation functions for the flagged-thread counts). They show that real-time
// paths neither allocate nor free. Counting never stops; a test takes the
// difference of two readings.
#include <cstddef>

namespace quorvane::test {

// Allocations and frees made by the calling thread since it started.
std::size_t allocations_on_this_thread() noexcept;
std::size_t frees_on_this_thread() noexcept;

// Allocations made by every thread of the program, and the bytes they asked for.
std::size_t allocations_in_process() noexcept;
std::size_t bytes_allocated_in_process() noexcept;

// Counting on flagged threads: once a test names its flag (the audio-thread
// flag, say), every allocation and free made by any thread while that flag is
// set on it is counted, through operator new and delete and through malloc,
// calloc, realloc, aligned_alloc, posix_memalign and free as well (libraries
// such as a thread pool allocate with malloc). `is_flagged` runs inside the
// allocator: it must not allocate. Null stops the counting.
void count_flagged_threads(bool (*is_flagged)() noexcept) noexcept;
std::size_t allocations_on_flagged_threads() noexcept;
std::size_t frees_on_flagged_threads() noexcept;

// Makes every single request of at least `bytes` bytes fail while the scope
// lives, as on a machine out of memory (the throwing forms throw
// std::bad_alloc, the nothrow forms give null).
class RefuseAllocationsFrom {
public:
    explicit RefuseAllocationsFrom(std::size_t bytes) noexcept;
    ~RefuseAllocationsFrom();
    RefuseAllocationsFrom(const RefuseAllocationsFrom&) = delete;
    RefuseAllocationsFrom& operator=(const RefuseAllocationsFrom&) = delete;
};

}  // namespace quorvane::test

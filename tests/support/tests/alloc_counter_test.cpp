/*
 * Checks the allocation counters by taking a reading, allocating in known ways and comparing the
 * difference. Readings are stored in locals before the assertions that use them, since an
 * assertion may allocate and would then count itself. The cases cover the calling thread, a second
 * thread, refused requests and threads marked by a flag. The last case installs a process-wide
 * flag query and has to remove it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"

namespace quorvane::test {
namespace {

TEST(AllocationCounter, CountsEveryFormOnThisThread) {
    // Stricter than the usual alignment of operator new, so `new Wide` goes through the aligned
    // form and its delete through the matching one.
    struct alignas(64) Wide {
        char c[64];
    };
    const std::size_t a0 = allocations_on_this_thread(), f0 = frees_on_this_thread();
    const std::size_t p0 = allocations_in_process(), b0 = bytes_allocated_in_process();
    auto* one = new int(1);
    auto* many = new int[10];
    auto* wide = new Wide;
    const bool aligned = reinterpret_cast<std::uintptr_t>(wide) % 64 == 0;
    auto* quiet = new (std::nothrow) double(2.0);
    const std::size_t allocated = allocations_on_this_thread() - a0, in_process = allocations_in_process() - p0;
    const std::size_t bytes = bytes_allocated_in_process() - b0, freed_early = frees_on_this_thread() - f0;
    delete one;
    delete[] many;
    delete wide;
    delete quiet;
    delete static_cast<int*>(nullptr);  // freeing nothing is not a free
    const std::size_t freed = frees_on_this_thread() - f0;

    EXPECT_TRUE(aligned);
    EXPECT_EQ(allocated, 4u);
    EXPECT_EQ(in_process, 4u);
    // Requested bytes, not what the allocator rounds them up to: with a 4-byte int and an 8-byte
    // double, 4 + 40 + 64 + 8 = 116.
    EXPECT_EQ(bytes, sizeof(int) + 10 * sizeof(int) + sizeof(Wide) + sizeof(double));
    EXPECT_EQ(freed_early, 0u);
    EXPECT_EQ(freed, 4u);
}

TEST(AllocationCounter, OtherThreadsCountOnlyForTheProcess) {
    const std::size_t a0 = allocations_on_this_thread();
    std::size_t there = 0;
    std::thread worker;
    const std::size_t p0 = allocations_in_process();
    worker = std::thread([&there] {
        const std::size_t before = allocations_on_this_thread();
        std::vector<int> v(100);
        // Read while the vector is still alive; its single buffer for 100 ints is the one
        // allocation expected.
        there = allocations_on_this_thread() - before;
    });
    worker.join();
    EXPECT_EQ(there, 1u);
    // The thread's own state may allocate too, so at least the vector's buffer.
    EXPECT_GE(allocations_in_process() - p0, 1u);
    EXPECT_LE(allocations_on_this_thread() - a0, 1u);  // starting the thread, at most
}

TEST(AllocationCounter, RefusesLargeRequestsWhileTheScopeLives) {
    {
        // The bound is inclusive: 1024 bytes are refused and 1023 still pass. The arrays are of
        // char so that the element count is the byte count.
        RefuseAllocationsFrom refuse(1024);
        EXPECT_THROW((void)std::make_unique<char[]>(1024), std::bad_alloc);
        EXPECT_EQ(new (std::nothrow) char[4096], nullptr);
        auto small = std::make_unique<char[]>(1023);
        EXPECT_NE(small, nullptr);
    }
    // Far above the bound, so this succeeds only if the end of the scope lifted the refusal.
    auto large = std::make_unique<char[]>(1 << 20);
    EXPECT_NE(large, nullptr);
}

// One flag per thread: setting it in the worker leaves the main thread unflagged. The query only
// reads it, so it can run inside the allocator without allocating.
thread_local bool t_flag = false;
// Lets a pointer escape, so a malloc and free pair is not optimised away.
void* keep(void* p) {
    asm volatile("" : "+r"(p) : : "memory");
    return p;
}
bool flag_set() noexcept { return t_flag; }

TEST(AllocationCounter, CountsNewAndTheCFunctionsOnFlaggedThreadsOnly) {
    count_flagged_threads(&flag_set);
    const std::size_t a0 = allocations_on_flagged_threads(), f0 = frees_on_flagged_threads();
    // Unflagged: nothing counts.
    std::free(keep(std::malloc(16)));
    EXPECT_EQ(allocations_on_flagged_threads() - a0, 0u);
    EXPECT_EQ(frees_on_flagged_threads() - f0, 0u);

    std::size_t allocated = 0, freed = 0;
    std::thread flagged([&] {
        t_flag = true;
        // Taken after the flag is set, inside the thread, so that what starting the thread
        // allocated stays out of the difference.
        const std::size_t a = allocations_on_flagged_threads(), f = frees_on_flagged_threads();
        void* m = keep(std::malloc(32));
        void* c = keep(std::calloc(4, 8));
        m = keep(std::realloc(m, 4096));  // a free and an allocation
        void* al = keep(std::aligned_alloc(64, 128));
        void* pm = nullptr;
        const int rc = posix_memalign(&pm, 64, 64);
        auto* n = new int(3);
        std::free(m);
        std::free(c);
        std::free(al);
        std::free(pm);
        std::free(nullptr);  // freeing nothing is not a free
        delete n;
        // Both differences are taken before the flag drops and before the assertion below, which
        // could allocate.
        allocated = allocations_on_flagged_threads() - a;
        freed = frees_on_flagged_threads() - f;
        t_flag = false;
        EXPECT_EQ(rc, 0);
    });
    flagged.join();
    count_flagged_threads(nullptr);
    // Allocations: malloc, calloc, realloc, aligned_alloc, posix_memalign and new. Frees: the
    // block realloc gave up, then m, c, al, pm and n. Six of each.
    EXPECT_EQ(allocated, 6u);
    EXPECT_EQ(freed, 6u);
    // Without a flag query nothing counts, flagged or not.
    t_flag = true;
    // The totals are kept when the query is removed, so this too compares two readings and not a
    // reading with zero.
    const std::size_t a1 = allocations_on_flagged_threads();
    std::free(keep(std::malloc(8)));
    t_flag = false;
    EXPECT_EQ(allocations_on_flagged_threads(), a1);
}

}  // namespace
}  // namespace quorvane::test

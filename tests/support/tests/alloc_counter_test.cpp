#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"

namespace quorvane::test {
namespace {

TEST(AllocationCounter, CountsEveryFormOnThisThread) {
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
        RefuseAllocationsFrom refuse(1024);
        EXPECT_THROW((void)std::make_unique<char[]>(1024), std::bad_alloc);
        EXPECT_EQ(new (std::nothrow) char[4096], nullptr);
        auto small = std::make_unique<char[]>(1023);
        EXPECT_NE(small, nullptr);
    }
    auto large = std::make_unique<char[]>(1 << 20);
    EXPECT_NE(large, nullptr);
}

}  // namespace
}  // namespace quorvane::test

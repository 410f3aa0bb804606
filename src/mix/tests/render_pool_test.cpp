// The live render pool: every item runs once in every run however threads
// race for them, workers take part and sleep when idle, an item's exception
// reaches the caller after the other items, and workers that cannot take the
// caller's scheduling keep out.
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mix/render_pool.h"
#include "support/patience.h"

namespace quorvane::mix {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Clock ticks of CPU time (user and system) the pool's threads of this
// process have used so far.
long render_thread_ticks() {
    long ticks = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != "quorvane-render") continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // utime and stime are fields 14 and 15; the fields after the name start at 3.
        for (int k = 3; k <= 15 && rest >> field; ++k) {
            if (k == 14) utime = std::stol(field);
            if (k == 15) stime = std::stol(field);
        }
        ticks += utime + stime;
    }
    return ticks;
}

TEST(RenderPool, EveryItemRunsOnceInEveryRunAlsoWithTwoCallersAtOnce) {
    RenderPool pool(3);
    ASSERT_TRUE(eventually([&] { return pool.sharing() == 3; }));
    constexpr std::size_t kItems = 64;
    constexpr std::uint32_t kRuns = 3000;
    const auto caller = [&](std::uint32_t& bad_runs) {
        std::vector<std::atomic<std::uint32_t>> hits(kItems);
        for (std::uint32_t r = 1; r <= kRuns; ++r) {
            pool.run(kItems, [&](std::size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); });
            for (const auto& h : hits) {
                if (h.load(std::memory_order_relaxed) != r) {
                    ++bad_runs;
                    break;
                }
            }
        }
    };
    std::uint32_t bad_here = 0, bad_there = 0;
    std::thread other([&] { caller(bad_there); });
    caller(bad_here);
    other.join();
    EXPECT_EQ(bad_here, 0u);
    EXPECT_EQ(bad_there, 0u);
}

// Two items that each wait for the other to start can only finish when a
// worker takes one while the caller runs the other. With a worker they wait
// as long as a late one may take; without one, the wait is cut short (the
// caller runs both whatever it lasts).
TEST(RenderPool, AWorkerTakesPartAndTheCallerAloneWithoutOne) {
    const auto meet = [](RenderPool& pool, std::chrono::milliseconds patience) {
        std::atomic<int> started{0};
        std::set<std::thread::id> threads;
        std::vector<std::thread::id> ids(2);
        pool.run(2, [&](std::size_t i) {
            ids[i] = std::this_thread::get_id();
            started.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + patience;
            while (started.load() < 2 && std::chrono::steady_clock::now() < until) {
            }
        });
        return std::set<std::thread::id>(ids.begin(), ids.end());
    };
    RenderPool one(1);
    ASSERT_TRUE(eventually([&] { return one.sharing() == 1; }));
    EXPECT_EQ(meet(one, quorvane::test::kPatience).size(), 2u);
    EXPECT_TRUE(one.times().shared);
    EXPECT_EQ(one.times().own_items, 1u);

    RenderPool none(0);
    EXPECT_EQ(meet(none, 50ms), std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_FALSE(none.times().shared);
}

TEST(RenderPool, AnItemsExceptionReachesTheCallerAfterTheOtherItemsAndThePoolGoesOn) {
    RenderPool pool(3);
    ASSERT_TRUE(eventually([&] { return pool.sharing() == 3; }));
    for (const std::size_t throwing : {std::size_t{0}, std::size_t{5}, std::size_t{15}}) {
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.run(16,
                              [&](std::size_t i) {
                                  std::this_thread::sleep_for(200us);
                                  if (i == throwing) throw std::runtime_error("item failed");
                                  ran.fetch_add(1);
                              }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 15) << throwing;
    }
    std::atomic<int> ran{0};
    pool.run(16, [&](std::size_t) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 16);
}

TEST(RenderPool, WorkersThatCannotTakeTheCallersSchedulingKeepOutUntilServedOneTheyCan) {
    RenderPool pool(2);
    ASSERT_TRUE(eventually([&] { return pool.sharing() == 2; }));
    // No system grants a real-time priority of 1000.
    pool.serve(SCHED_FIFO, 1000);
    ASSERT_TRUE(eventually([&] { return pool.answered() == 2; }));
    EXPECT_EQ(pool.sharing(), 0u);
    std::set<std::thread::id> threads;
    pool.run(8, [&](std::size_t) {
        threads.insert(std::this_thread::get_id());
        std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_FALSE(pool.times().shared);

    pool.serve(SCHED_OTHER, 0);
    EXPECT_TRUE(eventually([&] { return pool.sharing() == 2; }));
}

TEST(RenderPool, IdleWorkersSleep) {
    RenderPool pool(3);
    ASSERT_TRUE(eventually([&] { return pool.sharing() == 3; }));
    for (int r = 0; r < 50; ++r) pool.run(8, [](std::size_t) { std::this_thread::sleep_for(50us); });
    const long before = render_thread_ticks();
    // The window is this thread's own CPU time, not the wall clock's: it
    // competes with the workers for the same processors, so a loaded machine
    // lengthens the window instead of starving spinning workers out of it.
    // Three spinning threads would take some 60 ticks in it; sleeping ones
    // none, bar a tick each for a late wake-up.
    const auto cpu_now = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    for (const auto until = cpu_now() + 200ms; cpu_now() < until;) {
    }
    EXPECT_LE(render_thread_ticks() - before, 3);
}

}  // namespace
}  // namespace quorvane::mix

// Setting up an audio thread: denormals flushed, real-time scheduling asked
// for only when wanted, and the mode reported as the thread really has it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "playback/realtime.h"

namespace quorvane::playback {
namespace {

// Runs `f` on a fresh thread at ordinary priority and returns its result.
template <class F>
auto on_thread(F f) {
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

bool system_allows_fifo() {
    return on_thread([] {
        sched_param p{};
        p.sched_priority = realtime::kPriority;
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
}

TEST(Realtime, AnAudioThreadFlushesDenormalsToZero) {
    const bool flushed = on_thread([] {
        (void)realtime::enter_audio_thread(false);
        volatile float tiny = 1e-39f;  // a denormal
        volatile float half = tiny * 0.5f;
        return tiny * 1.0f == 0.0f && half == 0.0f;
    });
    EXPECT_TRUE(flushed);
    // The setting belongs to the audio thread only.
    volatile float tiny = 1e-39f;
    EXPECT_NE(tiny * 1.0f, 0.0f);
}

TEST(Realtime, SchedulingIsAskedForOnlyWhenWantedAndReportedAsItIs) {
    struct Seen {
        realtime::ThreadMode returned;
        realtime::ThreadMode actual;
    };
    const Seen kept = on_thread([] {
        const auto m = realtime::enter_audio_thread(false);
        return Seen{m, realtime::current_thread()};
    });
    EXPECT_EQ(kept.returned.policy, SCHED_OTHER);
    EXPECT_FALSE(kept.actual.realtime());

    const Seen asked = on_thread([] {
        const auto m = realtime::enter_audio_thread(true);
        return Seen{m, realtime::current_thread()};
    });
    EXPECT_EQ(asked.returned.policy, asked.actual.policy);
    EXPECT_EQ(asked.returned.priority, asked.actual.priority);
    if (system_allows_fifo()) {
        EXPECT_EQ(asked.actual.policy, SCHED_FIFO);
        EXPECT_EQ(asked.actual.priority, realtime::kPriority);
    } else {
        EXPECT_FALSE(asked.actual.realtime());
    }
}

TEST(Realtime, AThreadAlreadyInRealTimeKeepsItsPriority) {
    if (!system_allows_fifo()) GTEST_SKIP() << "SCHED_FIFO not allowed here";
    const realtime::ThreadMode mode = on_thread([] {
        sched_param p{};
        p.sched_priority = realtime::kPriority + 3;
        (void)pthread_setschedparam(pthread_self(), SCHED_RR, &p);
        return realtime::enter_audio_thread(true);
    });
    EXPECT_EQ(mode.policy, SCHED_RR);
    EXPECT_EQ(mode.priority, realtime::kPriority + 3);
}

}  // namespace
}  // namespace quorvane::playback

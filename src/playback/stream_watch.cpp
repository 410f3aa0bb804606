/*
 * Runs a thread that wakes every 200 ms, compares the stream's callback count with the last one it
 * saw, and reports the stream gone when the count stalls or the caller's own check says so.
 */
#include "playback/stream_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quorvane::playback {

namespace {

// Far longer than any period, short enough to tell the user promptly.
constexpr auto kWatchPoll = std::chrono::milliseconds(200);
constexpr int kQuietPollsForGone = 15;

}  // namespace

// The thread keeps a reference to `beat`, so that object must outlive the returned jthread, whose
// destructor requests a stop and joins.
std::jthread watch_stream(const CallbackBeat& beat, bool jack, std::function<bool()> gone,
                          std::function<void()> on_gone) {
    return std::jthread([&beat, jack, gone = std::move(gone), on_gone = std::move(on_gone)](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        std::uint64_t last_beat = beat.beats.load(std::memory_order_relaxed);
        int quiet_polls = 0;
        bool reported = false;
        // The predicate stays false, so a wait lasts the whole poll unless a stop request wakes it
        // early.
        while (!cv.wait_for(lock, stop, kWatchPoll, [] { return false; })) {
            if (stop.stop_requested()) return;
            // The acquire pairs with the release store in `beat()`, so `mode` is fully written
            // before it is read here.
            if (!reported && beat.mode_known.load(std::memory_order_acquire)) {
                realtime::report_audio_thread(beat.mode, jack);
                reported = true;
            }
            const std::uint64_t now = beat.beats.load(std::memory_order_relaxed);
            quiet_polls = now == last_beat ? quiet_polls + 1 : 0;
            last_beat = now;
            if (gone() || quiet_polls >= kQuietPollsForGone) {
                on_gone();
                return;
            }
        }
    });
}

}  // namespace quorvane::playback

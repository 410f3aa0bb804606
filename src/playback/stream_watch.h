#pragma once
// What a device layer's audio callback shares with the watcher of its stream:
// a beat per callback, and the thread's scheduling as the first callback set
// it up. Used by the JACK and RtAudio layers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "playback/realtime.h"

namespace quorvane::playback {

struct CallbackBeat {
    std::atomic<std::uint64_t> beats{0};
    bool entered = false;
    std::atomic<bool> mode_known{false};
    realtime::ThreadMode mode;

    // On the audio thread, at the start of each callback. The first sets the
    // thread up (scheduling where `ask_realtime`, stack, floating-point modes).
    void beat(bool ask_realtime) noexcept {
        if (!entered) {
            entered = true;
            mode = realtime::enter_audio_thread(ask_realtime);
            mode_known.store(true, std::memory_order_release);
        }
        beats.fetch_add(1, std::memory_order_relaxed);
    }
};

// Watches a running stream: says once in the log how its callback thread is
// scheduled, and calls `on_gone` once, then ends, when `gone()` says the
// device went or the callbacks have stopped coming for three seconds (some
// backends never say: a frozen server only stops calling back). `jack` says
// whose scheduling the thread has.
std::jthread watch_stream(const CallbackBeat& beat, bool jack, std::function<bool()> gone,
                          std::function<void()> on_gone);

}  // namespace quorvane::playback

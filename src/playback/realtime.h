#pragma once
// What an audio thread needs from the system before it plays: real-time
// scheduling, memory that does not page-fault, and floating-point modes under
// which decaying tails do not turn into slow denormal arithmetic.
#include <string_view>

namespace quorvane::playback::realtime {

// The SCHED_FIFO priority asked for where the sound system leaves it to the
// client (JACK clients run at their server's): moderate, below the kernel's
// interrupt threads and a JACK server's own.
inline constexpr int kPriority = 10;

struct ThreadMode {
    int policy = 0;
    int priority = 0;
    bool realtime() const noexcept;
};

// The calling thread's scheduling policy and priority.
ThreadMode current_thread() noexcept;

// Locks the process's memory, once per process: what is mapped now is faulted
// in and stays; later mappings stay once touched. Later mappings are locked
// only where no finite limit could make a later allocation fail. Says in the
// log once what it did or why it was refused.
void lock_memory() noexcept;

// On an audio thread's first callback: flushes denormals to zero, faults in
// the stack pages its callbacks use, and, when `ask` and the thread is not
// real-time already, asks for SCHED_FIFO at kPriority. Logs nothing (the
// caller reports from another thread). Returns the thread's mode afterwards.
ThreadMode enter_audio_thread(bool ask) noexcept;

// Says in the log, once per process, which mode the audio thread plays in;
// on JACK the hint for a thread that is not real-time names the server.
void report_audio_thread(ThreadMode mode, bool jack) noexcept;

}  // namespace quorvane::playback::realtime

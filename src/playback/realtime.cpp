/*
 * Prepares a thread for playback and reports the outcome in two halves, so that the audio thread
 * itself never logs. The audio thread calls enter_audio_thread, which sets its floating-point
 * mode, touches its stack and may ask for SCHED_FIFO, and gets back a ThreadMode. Another thread
 * then hands that value to report_audio_thread. lock_memory works on the whole process and stands
 * apart from both. It and the report each hold a static flag, so later calls return at once.
 */
#include "playback/realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "base/parallel.h"
#include "log/log.h"

namespace quorvane::playback::realtime {

namespace {

constexpr std::string_view kTarget = "quorvane_playback";

// The mode belongs to the calling thread, so this has to run on the audio thread itself. On other
// architectures it does nothing.
void flush_denormals() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    // Flush-to-zero and denormals-are-zero.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
    std::uint64_t fpcr = 0;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (std::uint64_t{1} << 24)));
#endif
}

// Whether the process may lock memory beyond RLIMIT_MEMLOCK (CAP_IPC_LOCK).
bool may_lock_beyond_limit() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // The field is a hexadecimal mask in which CAP_IPC_LOCK is bit 14: 0000000000004000
        // shifted right by 14 leaves 1, so the answer is true. Text that is no number makes stoull
        // throw, which lock_memory catches.
        const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
        return (caps >> 14) & 1u;
    }
    return false;
}

}  // namespace

bool ThreadMode::realtime() const noexcept { return policy == SCHED_FIFO || policy == SCHED_RR; }

ThreadMode current_thread() noexcept {
    ThreadMode mode;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &mode.policy, &param) == 0) mode.priority = param.sched_priority;
    return mode;
}

void lock_memory() noexcept {
    static std::atomic<bool> done{false};
    // The exchange lets one caller through even when several arrive together. A refused attempt
    // counts too and is not repeated.
    if (done.exchange(true)) return;
    try {
        rlimit limit{};
        const bool unlimited =
            (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) || may_lock_beyond_limit();
        // Whatever is mapped now is faulted in and locked. Later mappings are
        // locked as they are touched (locking them whole would fill every new
        // thread's stack), and only without a limit: with one, an allocation
        // past it would fail instead of merely going unlocked.
        if (::mlockall(MCL_CURRENT) != 0) {
            // errno is saved first because the logging call may change it.
            const int err = errno;
            log::warn(kTarget, "memory locking refused ({}); audio may drop out while pages are read back",
                      std::strerror(err));
            return;
        }
        if (unlimited && ::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0) {
            log::info(kTarget, "memory locked, and memory allocated later as it is first used");
        } else {
            log::info(kTarget, "memory mapped now locked; memory allocated later is not (memory lock limit {} KiB)",
                      limit.rlim_cur / 1024);
        }
    } catch (...) {
        // Reading the process status failed: nothing is locked, playback goes on.
    }
}

ThreadMode enter_audio_thread(bool ask) noexcept {
    flush_denormals();
    base::touch_stack();
    ThreadMode mode = current_thread();
    if (ask && !mode.realtime()) {
        sched_param param{};
        param.sched_priority = kPriority;
        // The mode is read back after a successful request, so the caller sees what the system
        // set. After a refusal the earlier mode stands, and playback goes on with it.
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) mode = current_thread();
    }
    return mode;
}

void report_audio_thread(ThreadMode mode, bool jack) noexcept {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    if (mode.realtime()) {
        log::info(kTarget, "audio thread: real-time scheduling ({} priority {})",
                  mode.policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR", mode.priority);
    } else if (jack) {
        log::warn(kTarget, "audio thread: no real-time scheduling, as the JACK server runs without it (jackd -R); "
                           "audio may drop out under load");
    } else {
        log::warn(kTarget, "audio thread: real-time scheduling refused by the system (SCHED_FIFO priority {}); "
                           "audio may drop out under load",
                  kPriority);
    }
}

}  // namespace quorvane::playback::realtime

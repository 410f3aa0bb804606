#include "mix/render_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/parallel.h"
#include "log/log.h"

namespace quorvane::mix {
namespace {

constexpr std::string_view kTarget = "quorvane_mix";
// The item count and index share the claim word with the generation.
constexpr std::size_t kMaxItems = 0xffff;
// Spins between yields while the rendering thread waits for claimed items: a
// worker at the same real-time priority preempted on this processor then
// gets to finish. Some 100 µs of pausing.
constexpr unsigned kSpinsPerYield = 4096;

void cpu_pause() noexcept {
#if defined(__SSE2__) || defined(__x86_64__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Sleeps while `word` holds `expected`; wakes for a post or spuriously.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
#if defined(__linux__)
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    word.wait(expected, std::memory_order_acquire);
#endif
}

// Wakes every thread asleep on `word`; never blocks.
void futex_wake_all(std::atomic<std::uint32_t>& word) noexcept {
#if defined(__linux__)
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

std::uint64_t nanoseconds(std::chrono::steady_clock::duration d) noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

std::string_view policy_name(int policy) noexcept {
    switch (policy) {
        case SCHED_FIFO: return "SCHED_FIFO";
        case SCHED_RR: return "SCHED_RR";
        default: return "ordinary";
    }
}

constexpr std::uint32_t answered_of(std::uint64_t mode) noexcept { return (mode >> 16) & 0xffff; }
constexpr std::uint32_t matched_of(std::uint64_t mode) noexcept { return mode & 0xffff; }
constexpr std::uint32_t gen_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 32); }

std::atomic<int> g_refusal{0};

}  // namespace

RenderPool::RenderPool(std::size_t workers) {
    workers = std::min(workers, kMaxItems);
    try {
        threads_.reserve(workers);
        for (std::size_t k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer threads than asked for: the rest of the blocks' items stay
        // with the rendering thread.
    }
    // Back only once the threads have set their scheduling and wait for
    // work, so that the first blocks are shared already. Bounded, should a
    // thread not get a processor for long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (answered() < threads_.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (threads_.empty()) {
        log::info(kTarget, "render pool: no threads beside the rendering thread (one processor, or none could be "
                           "started); it renders every strip alone");
    }
}

RenderPool::~RenderPool() {
    stop_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    futex_wake_all(wake_);
    for (auto& t : threads_) t.join();
}

void RenderPool::serve(int policy, int priority) noexcept {
    if (policy == policy_.load(std::memory_order_relaxed) && priority == priority_.load(std::memory_order_relaxed) &&
        gen_of(mode_.load(std::memory_order_relaxed)) > 0) {
        return;
    }
    policy_.store(policy, std::memory_order_relaxed);
    priority_.store(priority, std::memory_order_relaxed);
    const std::uint32_t gen = gen_of(mode_.load(std::memory_order_relaxed)) + 1;
    mode_.store(std::uint64_t{gen} << 32, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    futex_wake_all(wake_);
}

std::size_t RenderPool::answered() const noexcept { return answered_of(mode_.load(std::memory_order_acquire)); }

std::size_t RenderPool::sharing() const noexcept { return matched_of(mode_.load(std::memory_order_acquire)); }

// A worker's answer to the served scheduling; the one that completes a
// generation after `serve` says in the log how it went.
void RenderPool::answer(std::uint32_t gen, bool ok, int err) noexcept {
    if (!ok) g_refusal.store(err, std::memory_order_relaxed);
    std::uint64_t m = mode_.load(std::memory_order_acquire);
    while (gen_of(m) == gen) {
        const std::uint64_t next = m + (std::uint64_t{1} << 16) + (ok ? 1u : 0u);
        if (!mode_.compare_exchange_weak(m, next, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        if (gen == 0 || answered_of(next) != threads_.size()) return;
        const std::size_t matched = matched_of(next);
        const int policy = policy_.load(std::memory_order_relaxed);
        const int priority = priority_.load(std::memory_order_relaxed);
        if (matched == threads_.size()) {
            if (policy == SCHED_FIFO || policy == SCHED_RR) {
                log::info(kTarget, "render pool: {} threads render beside the audio thread at {} priority {}",
                          matched, policy_name(policy), priority);
            } else {
                log::info(kTarget, "render pool: {} threads render beside the audio thread at ordinary priority",
                          matched);
            }
        } else if (matched == 0) {
            log::warn(kTarget, "render pool: its threads cannot take the audio thread's {} priority {} ({}); the "
                               "audio thread renders every strip alone",
                      policy_name(policy), priority, std::strerror(g_refusal.load(std::memory_order_relaxed)));
        } else {
            log::warn(kTarget, "render pool: {} of {} threads cannot take the audio thread's {} priority {} ({}); "
                               "the other {} render beside it",
                      threads_.size() - matched, threads_.size(), policy_name(policy), priority,
                      std::strerror(g_refusal.load(std::memory_order_relaxed)), matched);
        }
        return;
    }
}

void RenderPool::work() {
    log::set_thread_name("quorvane-render");
    base::touch_stack();
    std::uint32_t seen = 0;
    bool ok = false;
    bool first = true;
    for (;;) {
        const std::uint32_t w = wake_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;
        const std::uint32_t gen = gen_of(mode_.load(std::memory_order_acquire));
        if (first || gen != seen) {
            // The thread sets its own scheduling, so the rendering thread
            // only ever posts.
            first = false;
            seen = gen;
            sched_param param{};
            param.sched_priority = priority_.load(std::memory_order_relaxed);
            const int err = ::pthread_setschedparam(::pthread_self(), policy_.load(std::memory_order_relaxed), &param);
            ok = err == 0;
            answer(gen, ok, err);
        }
        if (ok) (void)help(false);
        futex_wait(wake_, w);
    }
}

void RenderPool::fail() noexcept {
    if (!failed_.exchange(true, std::memory_order_relaxed)) failure_ = std::current_exception();
}

std::uint32_t RenderPool::help(bool caller) {
    std::uint32_t ran = 0;
    bool entered = false;
    std::uint32_t entered_gen = 0;
    std::fenv_t own_env{};
    bool own_flag = false;
    std::uint64_t s = claim_.load(std::memory_order_acquire);
    for (;;) {
        const std::uint64_t next = s & 0xffff;
        if (next >= ((s >> 16) & 0xffff)) break;
        if (!claim_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        // The claim holds the job open: its fields stay as published until
        // this item is counted done.
        if (!caller && (!entered || gen_of(s) != entered_gen)) {
            if (!entered) {
                std::fegetenv(&own_env);
                own_flag = log::is_audio_thread();
            }
            std::fesetenv(&env_);
            log::set_audio_thread(audio_);
            entered = true;
            entered_gen = gen_of(s);
        }
        try {
            fn_(ctx_, static_cast<std::size_t>(next));
        } catch (...) {
            fail();
        }
        ++ran;
        done_.fetch_add(1, std::memory_order_release);
        s = claim_.load(std::memory_order_acquire);
    }
    if (entered) {
        std::fesetenv(&own_env);
        log::set_audio_thread(own_flag);
    }
    return ran;
}

void RenderPool::run_erased(std::size_t count, ItemFn fn, void* ctx) {
    if (count == 0) return;
    // Another thread rendering on the pool right now: this one goes alone.
    if (busy_.exchange(true, std::memory_order_acquire)) {
        for (std::size_t i = 0; i < count; ++i) fn(ctx, i);
        return;
    }
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy.store(false, std::memory_order_release); }
    } release{busy_};
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const auto items = static_cast<std::uint32_t>(std::min(count, kMaxItems));
    if (count == 1 || count > kMaxItems || sharing() == 0) {
        for (std::size_t i = 0; i < count; ++i) fn(ctx, i);
        times_ = {times_.runs + 1, nanoseconds(clock::now() - t0), 0, items, items, false};
        return;
    }
    fn_ = fn;
    ctx_ = ctx;
    std::fegetenv(&env_);
    audio_ = log::is_audio_thread();
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t gen = gen_of(claim_.load(std::memory_order_relaxed)) + 1u;
    claim_.store((gen << 32) | (std::uint64_t{items} << 16), std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    futex_wake_all(wake_);
    const std::uint32_t own = help(true);
    const auto t1 = clock::now();
    // Every item is claimed: wait only for those other threads are running.
    for (unsigned spins = 1; done_.load(std::memory_order_acquire) < items; ++spins) {
        cpu_pause();
        if (spins % kSpinsPerYield == 0) ::sched_yield();
    }
    const auto t2 = clock::now();
    times_ = {times_.runs + 1, nanoseconds(t2 - t0), nanoseconds(t2 - t1), items, own, true};
    if (failed_.exchange(false, std::memory_order_acquire)) std::rethrow_exception(std::exchange(failure_, nullptr));
}

RenderPool& live_render_pool() {
    // Never destroyed: an output stream may still render while the process exits.
    static RenderPool* pool = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return new RenderPool(cores > 1 ? std::min<std::size_t>(cores - 1, 15) : 0);
    }();
    return *pool;
}

}  // namespace quorvane::mix

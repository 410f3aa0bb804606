#pragma once
// The live render pool: a fixed set of threads that share a block's
// independent items (the source strips) with the thread that renders it.
//
// The rendering thread never waits on another thread the way a fork-join
// does. It publishes the block's items, wakes the workers with a futex post
// and claims items itself like any worker; once none is left unclaimed it
// spins (with a CPU pause) only for items another thread is already running,
// which one item's work bounds. A worker that wakes late finds nothing left
// and sleeps again. Workers run at the rendering thread's scheduling (see
// `serve`); those that cannot get it keep out, and with none left the
// rendering thread runs every item alone: the same samples either way, since
// each item is processed on its own.
#include <atomic>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvane::mix {

class RenderPool {
public:
    // What the runs on the rendering thread took, for benchmarks that show
    // where a block's time went. Read on the rendering thread.
    struct Times {
        std::uint64_t runs = 0;
        // The last run: from publishing to the last item done, and of it the
        // spinning for items other threads were still running.
        std::uint64_t total_ns = 0;
        std::uint64_t waited_ns = 0;
        std::uint32_t items = 0;
        std::uint32_t own_items = 0;
        bool shared = false;
    };

    // Starts `workers` threads and returns once they are ready (at most some
    // seconds); threads the system refuses are left out.
    explicit RenderPool(std::size_t workers);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    // The rendering thread's scheduling (a SCHED_* policy and its priority),
    // told once before its first block. Never blocks: the workers take it on
    // themselves when woken and say once in the log how it went. Workers
    // start at ordinary scheduling, which serves an ordinary caller.
    void serve(int policy, int priority) noexcept;

    // Runs item(0) .. item(count - 1) on the calling thread and the workers
    // at the served scheduling, and returns once all are done; the first
    // exception an item threw is rethrown then. Workers run items with the
    // caller's floating-point environment and audio-thread flag. Allocates
    // nothing. A second thread calling while the pool is busy runs its
    // items alone.
    template <class F>
    void run(std::size_t count, F&& item) {
        using Fn = std::remove_reference_t<F>;
        run_erased(
            count, [](void* f, std::size_t i) { (*static_cast<Fn*>(f))(i); },
            const_cast<void*>(static_cast<const void*>(&item)));
    }

    // Threads started; of them those that have taken up or refused the
    // scheduling last served, and those that run at it (and take items).
    std::size_t workers() const noexcept { return threads_.size(); }
    std::size_t answered() const noexcept;
    std::size_t sharing() const noexcept;
    const Times& times() const noexcept { return times_; }

private:
    using ItemFn = void (*)(void*, std::size_t);
    void run_erased(std::size_t count, ItemFn fn, void* ctx);
    void work();
    // Claims and runs items of the published job until none is left; `caller`
    // for the rendering thread. Returns the items run.
    std::uint32_t help(bool caller);
    void fail() noexcept;
    void answer(std::uint32_t gen, bool ok, int err) noexcept;

    std::vector<std::thread> threads_;
    // The job: generation (32 bits), item count (16) and next unclaimed item
    // (16) in one word, so that a claim is valid only for the job it read.
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::uint32_t> done_{0};
    // The futex word the workers sleep on: bumped for every job and for stop.
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    // Written before a job is published, read only by holders of its claims.
    ItemFn fn_ = nullptr;
    void* ctx_ = nullptr;
    std::fenv_t env_{};
    bool audio_ = false;
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    // The served scheduling: generation (32 bits), workers that answered
    // (16), workers that run at it (16).
    std::atomic<std::uint64_t> mode_{0};
    std::atomic<int> policy_{0};
    std::atomic<int> priority_{0};
    Times times_;
};

// The pool of live engines: one worker per processor beside the rendering
// thread (none on one processor). Made on first use; the player asks for it
// on the GUI thread before its stream starts, so no thread is started from
// the audio thread.
RenderPool& live_render_pool();

}  // namespace quorvane::mix

#pragma once
// Splitting one large piece of work (reading or converting a long file) over a
// few short-lived threads. For work of a gigabyte the threads' start-up is
// nothing; for small work callers stay on one thread.
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::base {

// Runs fn(0) .. fn(workers - 1), all but the first on their own threads, and
// rethrows the first failure once every thread has been joined. When no
// thread can be had, the calling thread takes that share itself.
template <class Fn>
void run_parallel(std::size_t workers, Fn fn) {
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto guarded = [&](std::size_t w) {
        try {
            fn(w);
        } catch (...) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers);
    } catch (...) {
        workers = 1;
    }
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(guarded, w);
        } catch (...) {
            guarded(w);
        }
    }
    guarded(0);
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// The workers for memory-bound work large enough to split: the cores, at most
// eight (more only queue at the memory).
inline std::size_t memory_workers() noexcept {
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : (hw < 8 ? hw : 8);
}

// The same for work of that many bytes: one below 32 MiB.
inline std::size_t memory_workers(std::size_t bytes) noexcept {
    return bytes < (std::size_t{32} << 20) ? 1 : memory_workers();
}

// Asks for huge pages over the whole 2 MiB pages inside [p, p + bytes) when
// that is at least 32 MiB, before the memory is first touched: where the
// kernel gives them only on request, a gigabyte then takes 512 times fewer page
// faults, which otherwise cost more than the work done on the memory.
void ask_for_huge_pages(void* p, std::size_t bytes) noexcept;

// Faults in 128 KiB of the calling thread's stack, more than a render's
// deepest call chain uses (processors keep their scratch on the heap), so a
// real-time thread takes no page fault on its stack once it renders.
void touch_stack() noexcept;

}  // namespace quorvane::base

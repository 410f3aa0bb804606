/*
 * Combines a CPU check, made once on first use, with a process-wide switch that starts on and may
 * be changed from any thread.
 */
#include "dsp/simd_paths.h"

#include <atomic>

namespace quorvane::dsp::simd {

namespace {
std::atomic<bool> allowed{true};
}  // namespace

bool wide_available() noexcept {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool wide() noexcept { return wide_available() && allowed.load(std::memory_order_relaxed); }

void allow_wide(bool a) noexcept { allowed.store(a, std::memory_order_relaxed); }

}  // namespace quorvane::dsp::simd

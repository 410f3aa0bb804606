/*
 * Holds the current hook in one atomic pointer and calls it on the logging thread.
 */
#include "audio-io/log_hook.h"

#include <atomic>

namespace quorvane::audio_io {

namespace {
std::atomic<LogHook> g_hook{nullptr};
}

void set_log_hook(LogHook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    // One load, so the null test and the call use the same pointer.
    if (const LogHook hook = g_hook.load(std::memory_order_acquire)) hook(level, target, message);
}

}  // namespace quorvane::audio_io

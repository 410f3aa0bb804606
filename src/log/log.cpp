/*
 * Holds one logger pointer and one level ceiling for the whole process, plus an audio flag and a
 * name for each thread. A log call that passes the ceiling in the header reaches dispatch, which
 * asks the logger and then hands it the record. Nothing gets through until both a logger and a
 * ceiling above Off are set.
 */
#include "log/log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/ascii.h"
#include "log/line.h"

namespace quorvane::log {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Off)};

thread_local bool t_audio_thread = false;

constexpr std::size_t kNameCapacity = 63;
thread_local char t_name[kNameCapacity + 1] = {};
thread_local std::size_t t_name_len = 0;


}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept {
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
    };
    for (const auto& [name, filter] : kNames)
        if (base::iequals(text, name)) return filter;
    return std::nullopt;
}

bool set_logger(Logger* logger) noexcept {
    // The exchange succeeds only while the pointer is still null, so of two racing callers one
    // wins. Its release half pairs with the acquire load in logger(), so other threads see a fully
    // built logger.
    Logger* expected = nullptr;
    return g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

Logger* logger() noexcept { return g_logger.load(std::memory_order_acquire); }

void set_max_level(LevelFilter ceiling) noexcept {
    // Relaxed is enough because the ceiling guards no other data; another thread may briefly use
    // the old one.
    g_max_level.store(static_cast<std::uint8_t>(ceiling), std::memory_order_relaxed);
}

LevelFilter max_level() noexcept { return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed)); }

void dispatch(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept {
    Logger* l = logger();
    if (l == nullptr || !l->enabled(level, target)) return;
    l->log(Record{level, target, format, args});
}

void set_audio_thread(bool on) noexcept { t_audio_thread = on; }
bool is_audio_thread() noexcept { return t_audio_thread; }

void set_thread_name(std::string_view name) noexcept {
    const std::size_t n = base::utf8_prefix_length(name, kNameCapacity);
    std::memcpy(t_name, name.data(), n);
    t_name[n] = '\0';
    t_name_len = n;
    // The kernel keeps at most 15 bytes plus the terminator.
    char kernel[16] = {};
    // Stopping at 15 bytes leaves the zeroed array its terminator; pthread_setname_np refuses a
    // longer name.
    const std::size_t k = std::min<std::size_t>(n, 15);
    std::memcpy(kernel, name.data(), k);
    pthread_setname_np(pthread_self(), kernel);
}

// The view points into the calling thread's own buffer, so it changes with the next
// set_thread_name and must not outlive the thread.
std::string_view thread_name() noexcept { return std::string_view(t_name, t_name_len); }

// On Linux the initial thread's id equals the process id.
bool is_main_thread() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace quorvane::log

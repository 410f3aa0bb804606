#pragma once
// The logging facade every library calls: levels, targets, the process-wide
// logger behind it, the per-thread audio-thread flag and per-thread names.
//
//   quorvane::log::info("quorvane::engine", "opened {}", path);
//
// Nothing is formatted unless the installed logger accepts the level and
// target, and the arguments are handed over unformatted, so a logger can
// format into fixed memory on the real-time audio thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace quorvane::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A level threshold; Off lets nothing through. Ordered Off < Error < ... < Trace.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) noexcept {
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// Capitalised name: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// Parses "off", "error", "warn", "info", "debug", "trace" in any letter case.
std::optional<LevelFilter> parse_level_filter(std::string_view text) noexcept;

// One record as the facade hands it over; `args` refer to the caller's
// arguments and are valid only during Logger::log.
struct Record {
    Level level;
    std::string_view target;
    fmt::string_view format;
    fmt::format_args args;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
    virtual void log(const Record& record) noexcept = 0;
    virtual void flush() noexcept = 0;
};

// Registers the process-wide logger; false when one is registered already
// (the first one stays). The logger must outlive every later log call.
bool set_logger(Logger* logger) noexcept;
Logger* logger() noexcept;

// The overall ceiling checked before the logger is asked at all (Off until set).
void set_max_level(LevelFilter ceiling) noexcept;
LevelFilter max_level() noexcept;

void dispatch(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept;

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (!passes(level, max_level())) return;
    dispatch(level, target, format, fmt::make_format_args(args...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}

// The audio-thread flag: set on real-time audio threads (and copied into the
// workers that render for them), so that code which could block does not.
void set_audio_thread(bool on) noexcept;
bool is_audio_thread() noexcept;

// Names the calling thread. The full name (up to 63 bytes) is kept for the
// logger; the kernel's copy is cut to its 15-byte limit.
void set_thread_name(std::string_view name) noexcept;
// The name given with set_thread_name, or empty text when none was given.
std::string_view thread_name() noexcept;
// True on the process's initial thread.
bool is_main_thread() noexcept;

}  // namespace quorvane::log

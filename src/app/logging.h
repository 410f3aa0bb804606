#pragma once
// The application's logger behind the logging facade: filters by level and
// target, echoes each line to standard error and writes it to a rotating log
// file. The real-time audio thread never waits here: its first record is
// parked in a fixed slot and written out later by an ordinary thread.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/filter.h"
#include "log/line.h"
#include "log/log.h"

namespace quorvane::app {

class AppLogger final : public log::Logger {
public:
    static constexpr std::size_t kMaxPendingLines = 512;
    static constexpr std::uint64_t kFileByteLimit = 16u * 1024u * 1024u;
    static constexpr std::size_t kTargetCapacity = 96;
    static constexpr std::size_t kMessageCapacity = 480;
    static constexpr std::string_view kFileName = "quorvane.log";

    // `echo_fd` receives every line (standard error in the program).
    explicit AppLogger(log::Filter filter, int echo_fd = STDERR_FILENO);
    ~AppLogger() override;
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    bool enabled(log::Level level, std::string_view target) const noexcept override;
    void log(const log::Record& record) noexcept override;
    void flush() noexcept override {}

    // Rotates quorvane.log -> quorvane.1.log -> quorvane.2.log in `folder`,
    // opens a fresh quorvane.log and writes the lines buffered so far.
    // Returns the log file's path, or "<folder>: <system error>".
    std::expected<std::filesystem::path, std::string> attach_dir(const std::filesystem::path& folder) noexcept;

    // No log file for this run: closes it, drops buffered lines, stops buffering.
    void no_file() noexcept;

    // Writes finished text (one or more lines) to standard error and the file.
    void emit(std::string_view text) noexcept;

    // Writes out the parked audio-thread record and how many were not kept.
    // Ordinary threads only.
    void report_audio_thread() noexcept;

    const log::Filter& filter() const noexcept { return filter_; }

private:
    struct Sink {
        std::vector<std::string> pending;
        std::uint64_t dropped_before_open = 0;
        std::uint64_t bytes_written = 0;
        std::uint64_t byte_limit = kFileByteLimit;
        int fd = -1;
        bool disabled = false;

        void append(std::string_view text) noexcept;
        void write_all(std::string_view text) noexcept;
        void close_file() noexcept;
    };

    struct Held {
        bool full = false;
        log::Level level = log::Level::Error;
        log::WallTime time;
        log::Bounded<kTargetCapacity> target;
        log::Bounded<kMessageCapacity> message;
    };

    friend struct AppLoggerTestAccess;  // lets tests hold the locks

    void log_on_audio_thread(const log::Record& record) noexcept;

    log::Filter filter_;
    std::mutex sink_lock_;
    Sink sink_;
    std::atomic<std::uint64_t> audio_attempts_{0};
    std::mutex slot_lock_;
    Held held_;
    int echo_fd_;
};

// Creates the process-wide logger (first call only; it is never destroyed),
// with its filter from QUORVANE_LOG, and registers it with the facade.
// Returns it when this call registered it, nothing when the facade already
// had a logger.
AppLogger* install() noexcept;

}  // namespace quorvane::app

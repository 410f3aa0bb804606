/*
 * Filters log records, formats them into lines and sends the lines to an echo descriptor and a log
 * file that may not be open yet. Until attach_dir() opens the file or no_file() gives it up, text
 * waits in a bounded list. Audio-thread records take another path: log() counts each attempt and
 * parks one record in held_, and the next enabled record from an ordinary thread writes that out
 * ahead of its own line. sink_lock_ guards the file state, slot_lock_ the parked record.
 */
#include "app/logging.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/numeric.h"

namespace quorvane::app {
namespace {

// Loops because write() may take only part of the text: if 60 of 100 bytes are accepted, the next
// round sends the other 40. An error or a zero result drops the rest silently.
void write_fd_ignoring_errors(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = base::retry_eintr([&] { return ::write(fd, text.data(), text.size()); });
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A name that was set wins even on the main thread; "?" marks an unnamed thread other than the
// main one.
std::string_view current_thread_name() noexcept {
    const std::string_view name = log::thread_name();
    if (!name.empty()) return name;
    return log::is_main_thread() ? "main" : "?";
}

std::string rotated_name(int number) { return fmt::format("quorvane.{}.log", number); }

}  // namespace

AppLogger::AppLogger(log::Filter filter, int echo_fd) : filter_(std::move(filter)), echo_fd_(echo_fd) {}

AppLogger::~AppLogger() {
    std::lock_guard lock(sink_lock_);
    sink_.close_file();
}

bool AppLogger::enabled(log::Level level, std::string_view target) const noexcept {
    return filter_.enabled(level, target);
}

void AppLogger::log(const log::Record& record) noexcept {
    if (!enabled(record.level, record.target)) return;
    if (log::is_audio_thread()) {
        log_on_audio_thread(record);
        return;
    }
    // Comes before this record is formatted, so the older audio record precedes it in the output.
    report_audio_thread();
    try {
        std::string message;
        try {
            message = fmt::vformat(record.format, record.args);
        } catch (const fmt::format_error& e) {
            // A bad runtime format string still leaves a trace of what was meant.
            message = fmt::format("{} (format error: {})", std::string_view(record.format.data(), record.format.size()),
                                  e.what());
        }
        emit(log::format_line(log::wall_clock_now(), record.level, current_thread_name(), record.target, message));
    } catch (...) {
        // Out of memory: the record is lost, the caller goes on.
    }
}

void AppLogger::log_on_audio_thread(const log::Record& record) noexcept {
    // Counted before try_lock(), so a record given up because the slot is busy still shows in the
    // dropped total.
    audio_attempts_.fetch_add(1, std::memory_order_relaxed);
    if (!slot_lock_.try_lock()) return;
    // A full slot is left alone, which keeps the earlier record until an ordinary thread empties
    // it.
    if (!held_.full) {
        held_.target.clear();
        held_.target.append(record.target);
        held_.message.clear();
        held_.message.vformat(record.format, record.args);
        held_.time = log::wall_clock_now();
        held_.level = record.level;
        held_.full = true;
    }
    slot_lock_.unlock();
}

void AppLogger::report_audio_thread() noexcept {
    if (audio_attempts_.load(std::memory_order_relaxed) == 0) return;
    Held held;
    {
        // Only the copy and the reset of the flag happen under the lock. Formatting and writing
        // follow after it, which keeps the time in which the audio thread's try_lock() can fail
        // short.
        std::lock_guard lock(slot_lock_);
        held = held_;
        held_.full = false;
    }
    const std::uint64_t n = audio_attempts_.exchange(0, std::memory_order_relaxed);
    try {
        std::string text;
        if (held.full) {
            std::string message(held.message.view());
            if (held.message.truncated()) message += "\u2026";
            text = log::format_line(held.time, held.level, "audio", held.target.view(), message);
        }
        // The parked record is itself one of the n attempts, so 5 attempts with one kept report 4.
        // Two threads reporting at once can split the record and the count between them; the n > 0
        // test then stops 0 - 1 from wrapping to a huge number.
        const std::uint64_t dropped = held.full ? (n > 0 ? n - 1 : 0) : n;
        if (dropped > 0) {
            text += log::format_line(log::wall_clock_now(), log::Level::Warn, current_thread_name(), "quorvane::logging",
                                     fmt::format("{} more log records from the realtime audio thread were not "
                                                 "written (only the first is kept)",
                                                 dropped));
        }
        if (!text.empty()) emit(text);
    } catch (...) {
    }
}

void AppLogger::emit(std::string_view text) noexcept {
    // Written before sink_lock_ is taken, so lines of concurrent threads may stand in a different
    // order here than in the file.
    write_fd_ignoring_errors(echo_fd_, text);
    std::lock_guard lock(sink_lock_);
    if (sink_.fd >= 0) {
        sink_.append(text);
    } else if (!sink_.disabled) {
        bool kept = false;
        // One call takes one place, however many lines its text holds. Beyond 512 entries, or when
        // the copy cannot be allocated, the text is only counted.
        if (sink_.pending.size() < kMaxPendingLines) {
            try {
                sink_.pending.emplace_back(text);
                kept = true;
            } catch (...) {
            }
        }
        if (!kept) sink_.dropped_before_open = base::sat_add_u64(sink_.dropped_before_open, 1);
    }
}

void AppLogger::no_file() noexcept {
    std::lock_guard lock(sink_lock_);
    sink_.close_file();
    sink_.pending.clear();
    sink_.dropped_before_open = 0;
    // With this set and no descriptor open, emit() neither writes nor buffers. A later successful
    // attach_dir() clears it.
    sink_.disabled = true;
}

std::expected<std::filesystem::path, std::string> AppLogger::attach_dir(const std::filesystem::path& folder) noexcept {
    namespace fs = std::filesystem;
    // Takes sink_lock_ through no_file(), and std::mutex is not recursive, so it must not be
    // called with that lock held. In the catch block below, unwinding has already released it.
    const auto fail = [&](int err) -> std::expected<fs::path, std::string> {
        no_file();
        try {
            return std::unexpected(fmt::format("{}: {}", folder.string(), std::system_category().message(err)));
        } catch (...) {
            return std::unexpected(std::string("log folder: out of memory"));
        }
    };
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(ec.value());
        // Oldest first, so the first copy becomes the second before it is replaced.
        const std::pair<fs::path, fs::path> renames[] = {
            {folder / rotated_name(1), folder / rotated_name(2)},
            {folder / kFileName, folder / rotated_name(1)},
        };
        for (const auto& [from, to] : renames) {
            // ENOENT is normal: on a first run there is nothing to rotate. rename() replaces an
            // existing target, which is how the oldest log goes away.
            if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) return fail(errno);
        }
        const fs::path file = folder / kFileName;
        const int fd =
            base::retry_eintr([&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
        if (fd < 0) return fail(errno);

        // Held until the buffered text is in the file, so a line emitted meanwhile by another
        // thread lands after it.
        std::lock_guard lock(sink_lock_);
        sink_.close_file();
        sink_.fd = fd;
        sink_.disabled = false;
        std::vector<std::string> pending = std::move(sink_.pending);
        sink_.pending.clear();
        for (const std::string& line : pending) sink_.append(line);
        // Follows the buffered lines because a full list turns away the newer ones.
        if (sink_.dropped_before_open != 0) {
            sink_.append(fmt::format("{} earlier log lines were dropped before the log file was opened\n",
                                     sink_.dropped_before_open));
            sink_.dropped_before_open = 0;
        }
        return file;
    } catch (...) {
        return fail(ENOMEM);
    }
}

void AppLogger::Sink::append(std::string_view text) noexcept {
    if (disabled || fd < 0) return;
    // A text is written whole or not at all: with 16777200 bytes written, 20 more would pass the
    // limit of 16777216, so the notice goes out instead. The saturating sum cannot wrap back below
    // the limit.
    if (base::sat_add_u64(bytes_written, text.size()) > byte_limit) {
        disabled = true;
        char notice[128];
        const auto r = fmt::format_to_n(notice, sizeof notice,
                                        "log file reached {} bytes; later records go to standard error only\n",
                                        byte_limit);
        // Goes to write_all() directly, since append() would now refuse it; the notice may
        // therefore take the file past the limit.
        write_all(std::string_view(notice, r.size));
        return;
    }
    bytes_written += text.size();
    write_all(text);
}

void AppLogger::Sink::write_all(std::string_view text) noexcept {
    while (!text.empty() && fd >= 0) {
        const ssize_t n = base::retry_eintr([&] { return ::write(fd, text.data(), text.size()); });
        // Zero counts as failure too, or the loop might never end. The file is then given up for
        // good unless attach_dir() opens another.
        if (n <= 0) {
            close_file();
            disabled = true;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AppLogger::Sink::close_file() noexcept {
    if (fd >= 0) ::close(fd);
    // Makes a second call harmless and tells emit() that no file is open.
    fd = -1;
}

AppLogger* install() noexcept {
    static AppLogger* const instance = [] {
        const char* value = std::getenv("QUORVANE_LOG");
        std::optional<std::string_view> text;
        // An unset variable stays nullopt, distinct from one set to an empty text.
        if (value != nullptr) text = std::string_view(value);
        // Created once and never destroyed: threads may log until the process ends.
        return new AppLogger(log::Filter::from_variable(text));
    }();
    if (!log::set_logger(instance)) return nullptr;
    log::set_max_level(instance->filter().ceiling());
    return instance;
}

}  // namespace quorvane::app

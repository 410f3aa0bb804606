/*
 * Reads the wall clock and renders a log record as one newline-terminated line that starts with a
 * UTC timestamp.
 */
#include "log/line.h"

#include <time.h>

#include "base/utf8.h"

namespace quorvane::log {

WallTime wall_clock_now() noexcept {
    // Zeroed first, so a failed clock read gives the epoch, not indeterminate values.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string timestamp(WallTime time) {
    std::int64_t secs = time.seconds;
    std::uint32_t nanos = time.nanos % 1'000'000'000u;
    // Times before 1970 clamp to the epoch, which keeps the divisions below on non-negative
    // numbers.
    if (secs < 0) {
        secs = 0;
        nanos = 0;
    }
    const std::int64_t days = secs / 86'400;
    const std::int64_t of_day = secs % 86'400;

    // Civil date from a day count (proleptic Gregorian), counting from 0000-03-01.
    const std::int64_t z = days + 719'468;
    // Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10: January 1 of a March-based
    // 1969, which the final increment makes 1970.
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;                                // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                        // March = 0
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;

    // Milliseconds are truncated, so 999,999,999 ns prints .999 and never carries into the
    // seconds.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, of_day / 3600,
                       (of_day / 60) % 60, of_day % 60, nanos / 1'000'000u);
}

std::string format_line(WallTime time, Level level, std::string_view thread, std::string_view target,
                        std::string_view message) {
    // Only one trailing line break is dropped; the format adds its own.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return fmt::format("{} {:<5} [{}] {}: {}\n", timestamp(time), level_name(level), base::printable_line(thread),
                       base::printable_line(target), base::printable_line(message));
}

}  // namespace quorvane::log

#pragma once
// Pieces of a log line: the UTC timestamp, the line layout and a fixed-size
// text buffer that formats without allocating (used on the audio thread).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8.h"
#include "log/log.h"

namespace quorvane::log {

// A wall-clock time as seconds and nanoseconds since the Unix epoch
// (seconds may be negative for times before it).
struct WallTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
};

WallTime wall_clock_now() noexcept;

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; times before the epoch print as the epoch.
std::string timestamp(WallTime time);

// "<timestamp> <LEVEL> [<thread>] <target>: <message>\n" with the level padded
// to five characters and one trailing newline of the message removed. One
// record is one line: the rest is written as base::printable_line writes it,
// so a file name holding a newline or an ESC byte can neither forge a record
// nor command the terminal that shows standard error.
std::string format_line(WallTime time, Level level, std::string_view thread, std::string_view target,
                        std::string_view message);

// A fixed-capacity text sink: appending copies what still fits, cut back to the
// last complete UTF-8 character, and sets `truncated` when anything was left out.
// Never allocates.
template <std::size_t Capacity>
class Bounded {
public:
    void clear() noexcept {
        len_ = 0;
        truncated_ = false;
    }

    void append(std::string_view text) noexcept {
        if (truncated_) return;  // a cut text stays cut; later pieces would leave a hole
        const std::size_t room = Capacity - len_;
        std::size_t n = text.size();
        if (n > room) {
            n = base::utf8_prefix_length(text, room);
            truncated_ = true;
        }
        for (std::size_t i = 0; i < n; ++i) data_[len_ + i] = text[i];
        len_ += n;
    }

    // Formats straight into the buffer; formatting errors leave what was written.
    void vformat(fmt::string_view format, fmt::format_args args) noexcept {
        Writer w{this};
        try {
            w = fmt::vformat_to(w, format, args);
        } catch (...) {
        }
        w.finish();
    }

    std::string_view view() const noexcept { return std::string_view(data_.data(), len_); }
    bool truncated() const noexcept { return truncated_; }
    std::size_t size() const noexcept { return len_; }
    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    // Output iterator for fmt: keeps bytes while there is room and remembers the
    // first byte that did not fit, so the cut can back up to a character start.
    struct Writer {
        using iterator_category = std::output_iterator_tag;
        using value_type = void;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = void;

        Bounded* b;
        Writer& operator*() noexcept { return *this; }
        Writer& operator++() noexcept { return *this; }
        Writer operator++(int) noexcept { return *this; }
        Writer& operator=(char c) noexcept {
            if (b->truncated_ || b->overflowed_) return *this;
            if (b->len_ < Capacity) {
                b->data_[b->len_++] = c;
            } else {
                b->overflowed_ = true;
                b->first_dropped_ = c;
            }
            return *this;
        }
        void finish() noexcept {
            if (!b->overflowed_) return;
            b->overflowed_ = false;
            b->truncated_ = true;
            // The first dropped byte continues a character: drop that character's kept bytes too.
            if ((static_cast<unsigned char>(b->first_dropped_) & 0xC0) == 0x80) {
                while (b->len_ > 0 && (static_cast<unsigned char>(b->data_[b->len_ - 1]) & 0xC0) == 0x80) --b->len_;
                if (b->len_ > 0) --b->len_;  // the lead byte
            }
        }
    };

    std::array<char, Capacity> data_{};
    std::size_t len_ = 0;
    bool truncated_ = false;
    bool overflowed_ = false;
    char first_dropped_ = 0;
};

}  // namespace quorvane::log

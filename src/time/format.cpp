/*
 * Converts sample positions and lengths to text and reads positions back, in bars and beats,
 * minutes and seconds, timecode, feet and frames, or plain samples. The sample is the common unit:
 * a switch on the format picks a writer or a parser, and the rate, tempo map and frame rate come
 * in with each call, so nothing is remembered between calls. Parsers get text already trimmed and
 * return an error for what they cannot read. One constant table supplies the names used for JSON,
 * lookup and display.
 */
#include "time/format.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "json/record.h"
#include "json/writer.h"
#include "time/text_scan.h"

namespace quorvane::time {

namespace {

struct FormatInfo {
    std::string_view name;
    std::string_view id;
    std::string_view display;
};

// Rows are found by the enum's numeric value, so their order must follow TimeFormat. The first
// column is what JSON holds, so changing it changes what stored data can be read.
constexpr std::array<FormatInfo, 5> kFormats = {{
    {"BarsBeats", "bars_beats", "Bars|Beats"},
    {"MinSecs", "min_secs", "Min:Secs"},
    {"Timecode", "timecode", "Timecode"},
    {"FeetFrames", "feet_frames", "Feet+Frames"},
    {"Samples", "samples", "Samples"},
}};

// Same order as the table, because read_json turns an index into this array straight into a
// TimeFormat.
constexpr std::array<std::string_view, 5> kFormatNames = {kFormats[0].name, kFormats[1].name, kFormats[2].name,
                                                          kFormats[3].name, kFormats[4].name};

// A value outside the table gets the first row instead of reading past its end.
const FormatInfo& format_info(TimeFormat f) {
    const auto i = static_cast<std::size_t>(f);
    return kFormats[i < kFormats.size() ? i : 0];
}

// |v| with the most negative value taken as the largest.
std::int64_t abs_saturating(std::int64_t v) {
    // Negating this value would overflow, as its magnitude has no signed 64-bit counterpart.
    if (v == base::kI64Min) return base::kI64Max;
    return v < 0 ? -v : v;
}

// Division in C++ truncates towards zero; this rounds down instead. For -1 and 16 the quotient 0
// has remainder -1 and the signs differ, so the result is -1.
base::i128 floor_div(base::i128 a, base::i128 b) {
    base::i128 q = a / b;
    if ((a % b) != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string bars_beats_text(std::int64_t bar, std::int64_t beat, std::int64_t tick) {
    return fmt::format("{}| {}| {:03}", bar, beat, tick);
}

// Drop-frame rates are marked by a semicolon before the frames, as in 01:02:03;04.
std::string timecode_text(const Timecode& tc, FrameRate frame_rate) {
    return fmt::format("{}{:02}:{:02}:{:02}{}{:02}", tc.negative ? "-" : "", tc.hours, tc.minutes, tc.seconds,
                       is_drop_frame(frame_rate) ? ";" : ":", tc.frames);
}

// Splits at bars, dots and spaces, and skips empty pieces, so the padded form that bars_beats_text
// writes reads back. Missing parts keep their defaults: "5" is bar 5, beat 1, tick 0, and "3.2" is
// bar 3, beat 2.
TimeResult<Position> parse_bars_beats(std::string_view text, std::uint32_t rate, const TempoMap& tempo) {
    const auto fail = [&] { return std::unexpected(TimeError::parse(std::string(text), "Bars|Beats")); };
    std::int64_t numbers[3] = {0, 1, 0};
    std::size_t count = 0;
    std::size_t begin = 0;
    // Runs one step past the end so that the last piece is closed like the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '|' && text[i] != '.' && text[i] != ' ') continue;
        const std::string_view piece = text.substr(begin, i - begin);
        begin = i + 1;
        if (piece.empty()) continue;
        // Every piece must read, also those past the third that are then ignored.
        const std::optional<std::int64_t> v = parse_int(piece);
        if (!v) return fail();
        if (count < 3) numbers[count] = *v;
        ++count;
    }
    if (count == 0) return fail();
    // Beats count from 1 and ticks from 0, so lower values are raised to those; the bar goes to
    // the tempo map as typed.
    const BarBeatTick p{numbers[0], std::max<std::int64_t>(numbers[1], 1), std::max<std::int64_t>(numbers[2], 0)};
    return tempo.samples_at_bar_beat(p, rate);
}

// Without a colon the whole text is seconds. Seconds may exceed 59: "1:75" is 135 seconds, or
// 6480000 samples at 48000.
TimeResult<Position> parse_min_secs(std::string_view text, std::uint32_t rate) {
    const auto fail = [&] { return std::unexpected(TimeError::parse(std::string(text), "Min:Secs")); };
    std::string_view rest = text;
    // The sign is taken off first and applied to the final sample count, so it covers minutes and
    // seconds together; a second minus sign then fails the range check.
    const bool negative = !rest.empty() && rest.front() == '-';
    if (negative) rest.remove_prefix(1);
    std::optional<double> minutes = 0.0;
    std::optional<double> seconds;
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        minutes = parse_real(trim_space(rest.substr(0, colon)));
        seconds = parse_real(trim_space(rest.substr(colon + 1)));
    } else {
        seconds = parse_real(rest);
    }
    if (!minutes || !seconds) return fail();
    // A negative zero passes: only values below zero are refused.
    if (!std::isfinite(*minutes) || *minutes < 0.0 || !std::isfinite(*seconds) || *seconds < 0.0) return fail();
    const std::int64_t samples = base::saturating_round((*seconds + *minutes * 60.0) * static_cast<double>(rate));
    return negative ? -samples : samples;
}

TimeResult<Position> parse_feet_frames(std::string_view text, std::uint32_t rate, FrameRate frame_rate) {
    const auto fail = [&] { return std::unexpected(TimeError::parse(std::string(text), "Feet+Frames")); };
    const std::size_t plus = text.find('+');
    if (plus == std::string_view::npos) return fail();
    const std::optional<std::int64_t> feet = parse_int(trim_space(text.substr(0, plus)));
    const std::optional<std::int64_t> frames = parse_int(trim_space(text.substr(plus + 1)));
    if (!feet || !frames) return fail();
    // Sixteen frames make a foot, and only the feet carry the sign of a negative position: "-1+15"
    // is -16 + 15 = -1, which format_position writes the same way.
    const std::int64_t total = base::sat_add(base::sat_mul(*feet, 16), *frames);
    const base::i128 num = numerator(frame_rate);
    // The product needs 128 bits. With a rate of 48000 and a frame rate of 24/1, "1+08" is 24
    // frames: (24 * 48000 + 12) / 24 = 48000 samples.
    const base::i128 samples = (static_cast<base::i128>(total) * rate * denominator(frame_rate) + num / 2) / num;
    return base::narrow_i128(samples);
}

// Commas and underscores are dropped wherever they stand, so "1,234_567" reads as 1234567. The
// error still quotes the text as typed.
TimeResult<Position> parse_samples(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != ',' && c != '_') digits.push_back(c);
    }
    const std::optional<std::int64_t> v = parse_int(digits);
    if (!v) return std::unexpected(TimeError::parse(std::string(text), "Samples"));
    return *v;
}

}  // namespace

std::string_view id(TimeFormat f) { return format_info(f).id; }
std::string_view display_name(TimeFormat f) { return format_info(f).display; }
std::string_view name(TimeFormat f) { return format_info(f).name; }

// Exact ids are tried for all formats before display names, which match in any ASCII case.
// "BARS|BEATS" is found; the JSON name "BarsBeats" is not.
std::optional<TimeFormat> time_format_from_id(std::string_view text) {
    for (TimeFormat f : kTimeFormats) {
        if (text == id(f)) return f;
    }
    for (TimeFormat f : kTimeFormats) {
        if (base::iequals(text, display_name(f))) return f;
    }
    return std::nullopt;
}

std::string format_position(Position position, TimeFormat format, std::uint32_t rate, const TempoMap& tempo,
                            FrameRate frame_rate, Position timecode_offset) {
    switch (format) {
        case TimeFormat::BarsBeats: {
            const BarBeatTick p = bar_beat_at_tick_searched(tempo, tempo.samples_to_ticks(position, rate));
            return bars_beats_text(p.bar, p.beat, p.tick);
        }
        case TimeFormat::MinSecs: {
            const double a = static_cast<double>(abs_saturating(position));
            // Works on the magnitude, so both sides of zero round alike, with the sign added
            // separately. Minutes are not split into hours: 3723004 ms gives 62:03.004.
            const std::int64_t ms = base::saturating_floor(a / static_cast<double>(rate) * 1000.0);
            return fmt::format("{}{}:{:02}.{:03}", position < 0 ? "-" : "", ms / 60000, (ms / 1000) % 60, ms % 1000);
        }
        case TimeFormat::Timecode:
            // The offset moves only the timecode display; parse_position subtracts it again.
            return timecode_text(Timecode::from_samples(base::sat_add(position, timecode_offset), frame_rate, rate),
                                 frame_rate);
        case TimeFormat::FeetFrames: {
            // Shown as typed: the frame whose converted start is at or before the position.
            const std::int64_t g = frame_shown_at(frame_rate, position, rate);
            // Rounding down keeps the frames within 0 to 15 before zero too: frame -1 is foot -1,
            // frame 15.
            const std::int64_t feet = static_cast<std::int64_t>(floor_div(g, 16));
            const std::int64_t frames = static_cast<std::int64_t>(static_cast<base::i128>(g) - static_cast<base::i128>(feet) * 16);
            return fmt::format("{}+{:02}", feet, frames);
        }
        case TimeFormat::Samples:
            break;
    }
    return fmt::format("{}", position);
}

std::string format_length(Position start, Position length, TimeFormat format, std::uint32_t rate,
                          const TempoMap& tempo, FrameRate frame_rate) {
    switch (format) {
        case TimeFormat::BarsBeats: {
            const Tick t0 = tempo.samples_to_ticks(start, rate);
            // Both ends are converted, since the ticks in a given number of samples depend on the
            // tempo where they lie.
            const Tick t1 = tempo.samples_to_ticks(base::sat_add(start, length), rate);
            const std::int64_t d = std::max<std::int64_t>(base::sat_sub(t1, t0), 0);
            // The meter at the start measures the whole length, across meter changes too.
            const MeterEvent m = meter_at_searched(tempo, t0);
            const std::int64_t bar = m.bar_ticks();
            const std::int64_t beat = m.beat_ticks();
            // Counts whole units from zero, unlike a position. With 3840 ticks to the bar and 960
            // to the beat, 5000 ticks give 1| 1| 200.
            return bars_beats_text(d / bar, (d % bar) / beat, (d % bar) % beat);
        }
        case TimeFormat::Timecode:
            return timecode_text(Timecode::from_samples(length, frame_rate, rate), frame_rate);
        case TimeFormat::MinSecs:
        case TimeFormat::FeetFrames:
        case TimeFormat::Samples:
            break;
    }
    // These notations do not depend on where the length starts, so it is written like a position
    // counted from zero.
    return format_position(length, format, rate, tempo, frame_rate, 0);
}

TimeResult<Position> parse_position(std::string_view text, TimeFormat format, std::uint32_t rate,
                                    const TempoMap& tempo, FrameRate frame_rate, Position timecode_offset) {
    const std::string_view trimmed = trim_space(text);
    switch (format) {
        case TimeFormat::BarsBeats:
            return parse_bars_beats(trimmed, rate, tempo);
        case TimeFormat::MinSecs:
            return parse_min_secs(trimmed, rate);
        case TimeFormat::Timecode: {
            auto tc = Timecode::parse(trimmed);
            if (!tc) return std::unexpected(std::move(tc.error()));
            // Undoes the shift made for display: text equal to the offset's own timecode lands at
            // about sample 0.
            return base::sat_sub(tc->to_samples(frame_rate, rate), timecode_offset);
        }
        case TimeFormat::FeetFrames:
            return parse_feet_frames(trimmed, rate, frame_rate);
        case TimeFormat::Samples:
            break;
    }
    return parse_samples(trimmed);
}

void write_json(json::Writer& w, TimeFormat v) { w.string(name(v)); }

// On failure the error is passed on and the caller's value stays unchanged.
json::Result<void> read_json(const json::Value& v, TimeFormat& out) {
    auto index = json::read_unit_variant(v, kFormatNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<TimeFormat>(*index);
    return {};
}

}  // namespace quorvane::time

#pragma once
// Video frame rates and SMPTE timecode, with drop-frame counting for 29.97 and
// 59.94 drop. Conversions between samples and frames are exact (128-bit).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/error.h"
#include "json/value.h"
#include "time/time.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::time {

enum class FrameRate : std::uint8_t {
    Fps23_976,
    Fps24,
    Fps25,
    Fps29_97,
    Fps29_97Drop,
    Fps30,
    Fps47_952,
    Fps48,
    Fps50,
    Fps59_94,
    Fps59_94Drop,
    Fps60,
    Fps100,
    Fps119_88,
    Fps120,
};

inline constexpr std::array<FrameRate, 15> kFrameRates = {
    FrameRate::Fps23_976, FrameRate::Fps24,     FrameRate::Fps25,        FrameRate::Fps29_97,
    FrameRate::Fps29_97Drop, FrameRate::Fps30,  FrameRate::Fps47_952,    FrameRate::Fps48,
    FrameRate::Fps50,     FrameRate::Fps59_94,  FrameRate::Fps59_94Drop, FrameRate::Fps60,
    FrameRate::Fps100,    FrameRate::Fps119_88, FrameRate::Fps120,
};

// Exact rate numerator / denominator frames per second.
std::uint32_t numerator(FrameRate r);
std::uint16_t denominator(FrameRate r);
// The same numbers as reals, for the frame grid's floating-point step.
double numerator_real(FrameRate r);
double denominator_real(FrameRate r);
// Whole frames per second: (numerator + denominator / 2) / denominator, at least 1.
std::int64_t nominal_fps(FrameRate r);
bool is_drop_frame(FrameRate r);
// Frame numbers skipped per minute: 2 or 4 for the drop rates, else 0.
std::int64_t drop_count(FrameRate r);
// The JSON name ("Fps29_97Drop").
std::string_view name(FrameRate r);
// The display label ("23.976", "29.97 Drop", "120").
std::string_view label(FrameRate r);

// Whole frames in `samples` at sample rate `rate`, floored (−1 sample is frame −1);
// 0 for a zero rate or a count beyond signed 64-bit.
std::int64_t frames_at(FrameRate r, Position samples, std::uint32_t rate);

// The frame count a sample position is shown as, so that showing agrees with
// typing: from 0 on, the last frame whose start as typed text converts it
// (rounded to the nearest sample) is at or before the position; before 0, the
// floored count. 0 for a zero rate or a count beyond signed 64-bit.
std::int64_t frame_shown_at(FrameRate r, Position samples, std::uint32_t rate);

struct Timecode {
    std::int64_t hours = 0;  // not wrapped at 24
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frames = 0;
    bool negative = false;

    // Adds up whatever the fields hold (no range check); 0 when beyond 64 bits.
    Position to_samples(FrameRate frame_rate, std::uint32_t rate) const;
    // The frame `frame_shown_at` names, counted in drop-frame numbers where the rate drops.
    static Timecode from_samples(Position samples, FrameRate frame_rate, std::uint32_t rate);
    // "[-]h:m:s:f" with ":", ";" or "." between the fields; 1 to 4 fields filled
    // from the right. Errors name the text as passed and the format "timecode".
    static TimeResult<Timecode> parse(std::string_view text);

    friend bool operator==(const Timecode&, const Timecode&) = default;
};

void write_json(json::Writer& w, FrameRate v);
json::Result<void> read_json(const json::Value& v, FrameRate& out);

}  // namespace quorvane::time

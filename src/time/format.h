#pragma once
// Time display formats: the text of a position or a length in bars|beats,
// minutes:seconds, timecode, feet+frames or samples, and the reader of typed
// positions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"
#include "time/tempo.h"
#include "time/timecode.h"
#include "time/time.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::time {

enum class TimeFormat : std::uint8_t { BarsBeats, MinSecs, Timecode, FeetFrames, Samples };

inline constexpr std::array<TimeFormat, 5> kTimeFormats = {
    TimeFormat::BarsBeats, TimeFormat::MinSecs, TimeFormat::Timecode, TimeFormat::FeetFrames, TimeFormat::Samples,
};

// "bars_beats", "min_secs", "timecode", "feet_frames", "samples".
std::string_view id(TimeFormat f);
// "Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples".
std::string_view display_name(TimeFormat f);
// The JSON name ("MinSecs").
std::string_view name(TimeFormat f);

// An exact id, or a display name in any ASCII letter case; no trimming.
std::optional<TimeFormat> time_format_from_id(std::string_view text);

// `timecode_offset` (the session's timecode start) is added before a position is
// shown as timecode and subtracted from a typed timecode; other formats ignore it.
std::string format_position(Position position, TimeFormat format, std::uint32_t rate, const TempoMap& tempo,
                            FrameRate frame_rate, Position timecode_offset);
// A length starting at `start`; bars|beats lengths count from zero.
std::string format_length(Position start, Position length, TimeFormat format, std::uint32_t rate,
                          const TempoMap& tempo, FrameRate frame_rate);
TimeResult<Position> parse_position(std::string_view text, TimeFormat format, std::uint32_t rate,
                                    const TempoMap& tempo, FrameRate frame_rate, Position timecode_offset);

void write_json(json::Writer& w, TimeFormat v);
json::Result<void> read_json(const json::Value& v, TimeFormat& out);

}  // namespace quorvane::time

#pragma once
// The edit grid: grid lines, snapping and step lengths for musical note values
// (following the tempo and meter map) and for fixed steps in seconds, video
// frames or samples. None of these operations fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "time/tempo.h"
#include "time/timecode.h"
#include "time/time.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::time {

enum class NoteValue : std::uint8_t { Bar, Half, Quarter, Eighth, Sixteenth, ThirtySecond, SixtyFourth };

// "1 bar", "1/2 note", ... "1/64 note".
std::string_view label(NoteValue v);
// The JSON name ("Quarter").
std::string_view name(NoteValue v);

struct GridValue {
    struct Note {
        NoteValue value = NoteValue::Sixteenth;
        bool dotted = false;
        bool triplet = false;
        friend bool operator==(const Note&, const Note&) = default;
    };
    struct Seconds {
        double value = 1.0;
        friend bool operator==(const Seconds&, const Seconds&) = default;
    };
    struct Frames {
        std::int64_t count = 1;
        friend bool operator==(const Frames&, const Frames&) = default;
    };
    struct Samples {
        std::int64_t count = 1;
        friend bool operator==(const Samples&, const Samples&) = default;
    };
    using Kind = std::variant<Note, Seconds, Frames, Samples>;

    Kind kind = Note{};

    GridValue() = default;
    GridValue(Kind k) : kind(k) {}
    GridValue(Note v) : kind(v) {}
    GridValue(Seconds v) : kind(v) {}
    GridValue(Frames v) : kind(v) {}
    GridValue(Samples v) : kind(v) {}

    // Length of one grid step beginning at `position`, in samples, at least 1.
    std::int64_t step_samples(Position position, std::uint32_t rate, const TempoMap& tempo, FrameRate frame_rate) const;
    // The latest grid line at or before `position`.
    Position line_at_or_before(Position position, std::uint32_t rate, const TempoMap& tempo,
                               FrameRate frame_rate) const;
    // The nearer of the lines around `position`; a tie goes to the earlier line.
    Position snap(Position position, std::uint32_t rate, const TempoMap& tempo, FrameRate frame_rate) const;
    // The first grid line after `position`.
    Position next_line(Position position, std::uint32_t rate, const TempoMap& tempo, FrameRate frame_rate) const;
    // Lines L with start <= L < end, ascending, at most `largest` of them.
    std::vector<Position> lines(Position start, Position end, std::uint32_t rate, const TempoMap& tempo,
                                FrameRate frame_rate, std::size_t largest) const;
    // "1/4 note dotted triplet", "0.500 sec", "1 frame", "480 samples".
    std::string label() const;

    friend bool operator==(const GridValue&, const GridValue&) = default;
};

// Step length in ticks of a note grid, with the meter for `Bar` taken at `tick`.
std::int64_t note_ticks(const GridValue::Note& note, const TempoMap& tempo, Tick tick);

void write_json(json::Writer& w, NoteValue v);
json::Result<void> read_json(const json::Value& v, NoteValue& out);
void write_json(json::Writer& w, const GridValue& v);
json::Result<void> read_json(const json::Value& v, GridValue& out);

}  // namespace quorvane::time

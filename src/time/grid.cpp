#include "time/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::time {

// Saturating arithmetic comes from the base library.
using base::i128;
using base::saturate_i128;
using base::saturating_round;
using base::saturating_floor;
using base::sat_add;
using base::sat_sub;

namespace {

struct NoteInfo {
    std::string_view name;
    std::string_view label;
    std::int64_t ticks;  // 0 for Bar: it follows the meter
};

constexpr std::array<NoteInfo, 7> kNotes = {{
    {"Bar", "1 bar", 0},
    {"Half", "1/2 note", 1920},
    {"Quarter", "1/4 note", 960},
    {"Eighth", "1/8 note", 480},
    {"Sixteenth", "1/16 note", 240},
    {"ThirtySecond", "1/32 note", 120},
    {"SixtyFourth", "1/64 note", 60},
}};

constexpr std::array<std::string_view, 7> kNoteNames = {kNotes[0].name, kNotes[1].name, kNotes[2].name,
                                                        kNotes[3].name, kNotes[4].name, kNotes[5].name,
                                                        kNotes[6].name};

constexpr std::array<std::string_view, 4> kGridNames = {"Note", "Seconds", "Frames", "Samples"};

const NoteInfo& note_info(NoteValue v) {
    const auto i = static_cast<std::size_t>(v);
    return kNotes[i < kNotes.size() ? i : 0];
}

constexpr double kTwoPow63 = 9223372036854775808.0;

// A real step length in samples: NaN gives 1, at least 1, saturating.
std::int64_t real_step(double step) {
    if (std::isnan(step)) return 1;
    if (step >= kTwoPow63) return base::kI64Max;
    return std::max<std::int64_t>(base::saturating_round(step), 1);
}

base::i128 floor_div(base::i128 a, base::i128 b) {
    base::i128 q = a / b;
    if ((a % b) != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// The step of a note grid in ticks, with `meter` the one in force where it starts.
std::int64_t note_length(const GridValue::Note& note, const MeterEvent& meter) {
    std::int64_t len = note.value == NoteValue::Bar ? meter.bar_ticks() : note_info(note.value).ticks;
    if (note.dotted) len = len + len / 2;
    if (note.triplet) len = std::max<std::int64_t>((2 * len) / 3, 1);
    return len;
}

// Tick <-> sample conversions of one map at one rate: the map's own linear walks,
// or its cached segments for the many conversions of `lines`. Both give the same
// numbers.
struct LinearClock {
    const TempoMap& map;
    std::uint32_t rate;
    double ticks_real(Position p) const { return map.samples_to_ticks_real(p, rate); }
    Tick ticks(Position p) const { return map.samples_to_ticks(p, rate); }
    double samples(Tick t) const { return map.ticks_to_samples(t, rate); }
};

// Maps with more tempo changes than this convert through their segments, kept
// for the list's mark (tempo_segments_of): the Edit window asks for the lines
// and steps of the same map many times a frame (every track row), and no ask
// reads the list again while it is not written.
constexpr std::size_t kLongTempoList = 8;

// Holds its segments: another map converted meanwhile replaces the kept ones.
struct CachedClock {
    std::shared_ptr<const TempoSegments> segments;
    double ticks_real(Position p) const { return segments->samples_to_ticks_real(p); }
    Tick ticks(Position p) const { return segments->samples_to_ticks(p); }
    double samples(Tick t) const { return segments->ticks_to_samples(t); }
};

template <class Clock>
std::int64_t step_samples_with(const GridValue& grid, Position position, std::uint32_t rate, const TempoMap& tempo,
                               FrameRate frame_rate, const Clock& clock) {
    struct Visitor {
        Position position;
        std::uint32_t rate;
        const TempoMap& tempo;
        FrameRate frame_rate;
        const Clock& clock;

        std::int64_t operator()(const GridValue::Samples& s) const { return std::max<std::int64_t>(s.count, 1); }
        std::int64_t operator()(const GridValue::Frames& f) const {
            const std::int64_t k = std::clamp<std::int64_t>(f.count, 1, 1000000);
            const double step = denominator_real(frame_rate) * static_cast<double>(rate) /
                                numerator_real(frame_rate) * static_cast<double>(k);
            return real_step(step);
        }
        std::int64_t operator()(const GridValue::Seconds& s) const {
            double x = s.value;
            if (!std::isnan(x)) x = std::clamp(x, 0.00001, 3600.0);
            return real_step(x * static_cast<double>(rate));
        }
        std::int64_t operator()(const GridValue::Note& n) const {
            const Tick v = clock.ticks(position);
            const std::int64_t u = note_ticks(n, tempo, v);
            const std::int64_t end = base::saturating_round(clock.samples(base::sat_add(v, u)));
            const std::int64_t begin = base::saturating_round(clock.samples(v));
            return std::max<std::int64_t>(base::sat_sub(end, begin), 1);
        }
    };
    return std::visit(Visitor{position, rate, tempo, frame_rate, clock}, grid.kind);
}

// The lines of a note grid in ticks: every bar start is a line, and within a
// bar the lines follow from its start in steps of the note length at that start
// (so in 7/8 a quarter grid has lines at 0, 960, 1920, 2880 and the next bar
// starts at 3360).
// Bars and meters are looked up through the map's meter segments: a walk asks
// for several a line, and a walk over the map's own list for each would make
// the cost grow with the number of meter changes.
struct NoteTicks {
    const GridValue::Note& note;
    std::shared_ptr<const MeterSegments> meters;

    // The last line tick at or before tick e.
    Tick at_or_before(Tick e) const {
        const Tick g = meters->bar_start_tick(meters->bar_beat_at_tick(e).bar);
        const i128 h = note_length(note, meters->meter_at(g));
        return saturate_i128(static_cast<i128>(g) + h * floor_div(static_cast<i128>(e) - g, h));
    }
    // The first line tick after t; t itself when the range ends there. A step
    // longer than the bar stops at the next bar start.
    Tick after(Tick t) const {
        const std::int64_t bar = meters->bar_beat_at_tick(t).bar;
        const Tick g = meters->bar_start_tick(bar);
        const Tick next_bar = meters->bar_start_tick(sat_add(bar, std::int64_t{1}));
        const i128 h = note_length(note, meters->meter_at(g));
        i128 line = static_cast<i128>(g) + h * (floor_div(static_cast<i128>(t) - g, h) + 1);
        // Meters read from a file need not give a later bar start: then only the step counts.
        if (next_bar > t) line = std::min<i128>(line, next_bar);
        return std::max(t, saturate_i128(line));
    }
};

// A line's tick and the sample it is placed on.
struct PlacedLine {
    Tick tick;
    Position at;
};

// How many lines a walk may pass without moving to another sample before it
// ends. Lines lie at least a few samples apart at any usable rate and tempo;
// only degenerate maps (a zero rate, tempos no session keeps) pile up more.
constexpr int kMaxLinesOnOneSample = 256;

// Note-grid walks over the placed lines. Every walk ends: a step whose line
// does not lie later in ticks ends it, and so does one that lies earlier on the
// timeline (a map that runs backwards, which no repaired session holds).
template <class Clock>
struct NoteWalk {
    NoteTicks ticks;
    const Clock& clock;

    Position placed(Tick t) const { return saturating_round(clock.samples(t)); }

    // The latest line placed at or before the position. Lines are compared where
    // they are placed, at their rounded samples: a line whose exact place lies a
    // fraction after the position can be placed on it, and then it is at or
    // before the position (so a line is at or before itself). Such lines lie under
    // one sample after the position, so start from the line at or before the tick
    // one sample later and step back to the last one placed at or before it.
    PlacedLine at_or_before(Position position) const {
        PlacedLine line{};
        line.tick = ticks.at_or_before(saturating_floor(clock.ticks_real(sat_add(position, 1))));
        line.at = placed(line.tick);
        for (int i = 0; line.at > position && i < kMaxLinesOnOneSample; ++i) {
            const Tick previous = ticks.at_or_before(sat_sub(line.tick, 1));
            if (previous >= line.tick) break;
            const Position at = placed(previous);
            if (at > line.at) break;
            line = {previous, at};
        }
        return line;
    }

    // The line after `line` that is placed on a later sample; nullopt when the
    // walk ends first.
    std::optional<PlacedLine> next_after(PlacedLine line) const {
        for (int i = 0; i < kMaxLinesOnOneSample; ++i) {
            const Tick t = ticks.after(line.tick);
            if (t <= line.tick) return std::nullopt;
            const Position at = placed(t);
            if (at < line.at) return std::nullopt;
            if (at > line.at) return PlacedLine{t, at};
            line.tick = t;
        }
        return std::nullopt;
    }
};

// How many times a walk may seek forward to the view before it gives up. Only
// a map whose timeline runs back and forth (ticks out of order or before 0,
// tempos no session keeps) needs a seek at all: on any other map the first
// line after the one at or before the start is already inside the view.
constexpr int kMaxSeeks = 64;

// The last line at or before the tick where the placed timeline first passes
// `position` after `from` (a line placed before the position), found by
// doubling steps and halving back: at most a few hundred placements wherever
// the map puts that tick. nullopt when no tick after `from` is placed past the
// position, or the line found lies no later than `from`.
template <class Clock>
std::optional<PlacedLine> seek_to(const NoteWalk<Clock>& walk, PlacedLine from, Position position) {
    Tick lo = from.tick;  // placed at or before the position
    Tick hi = lo;
    for (i128 d = 1;; d *= 2) {
        if (static_cast<i128>(lo) + d > base::kI64Max) {
            if (hi == base::kI64Max || walk.placed(base::kI64Max) <= position) return std::nullopt;
            hi = base::kI64Max;
            break;
        }
        const Tick t = static_cast<Tick>(static_cast<i128>(lo) + d);
        if (walk.placed(t) > position) {
            hi = t;
            break;
        }
        lo = t;
    }
    while (static_cast<i128>(hi) - lo > 1) {
        const Tick mid = static_cast<Tick>(lo + (static_cast<i128>(hi) - lo) / 2);
        if (walk.placed(mid) > position) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const Tick line = walk.ticks.at_or_before(lo);
    if (line <= from.tick) return std::nullopt;
    return PlacedLine{line, walk.placed(line)};
}

template <class Clock>
NoteWalk<Clock> note_walk(const GridValue::Note& note, const TempoMap& tempo, const Clock& clock) {
    return NoteWalk<Clock>{NoteTicks{note, meter_segments_of(tempo)}, clock};
}

template <class Clock>
Position line_at_or_before_with(const GridValue& grid, Position position, std::uint32_t rate, const TempoMap& tempo,
                                FrameRate frame_rate, const Clock& clock) {
    if (const auto* note = std::get_if<GridValue::Note>(&grid.kind)) {
        return note_walk(*note, tempo, clock).at_or_before(position).at;
    }
    const base::i128 w = step_samples_with(grid, position, rate, tempo, frame_rate, clock);
    return base::saturate_i128(w * floor_div(position, w));
}

// The first line after the position: for note grids the walk over the lines
// (a bar start a step would pass is not skipped); for fixed steps the next
// multiple of the step.
template <class Clock>
Position next_line_with(const GridValue& grid, Position position, std::uint32_t rate, const TempoMap& tempo,
                        FrameRate frame_rate, const Clock& clock) {
    const Position a = base::sat_add(position, step_samples_with(grid, position, rate, tempo, frame_rate, clock));
    if (const auto* note = std::get_if<GridValue::Note>(&grid.kind)) {
        const auto walk = note_walk(*note, tempo, clock);
        PlacedLine line = walk.at_or_before(position);
        if (line.at > position) return line.at;
        const auto next = walk.next_after(line);
        return next && next->at > position ? next->at : a;
    }
    const Position f = line_at_or_before_with(grid, a, rate, tempo, frame_rate, clock);
    return f > position ? f : a;
}

template <class Clock>
Position snap_with(const GridValue& grid, Position position, std::uint32_t rate, const TempoMap& tempo,
                   FrameRate frame_rate, const Clock& clock) {
    const Position e = line_at_or_before_with(grid, position, rate, tempo, frame_rate, clock);
    Position g = 0;
    if (std::holds_alternative<GridValue::Note>(grid.kind)) {
        g = next_line_with(grid, position, rate, tempo, frame_rate, clock);
    } else {
        const Position f = base::sat_add(e, step_samples_with(grid, e, rate, tempo, frame_rate, clock));
        g = line_at_or_before_with(grid, f, rate, tempo, frame_rate, clock);
        if (g <= e) g = f;
    }
    // Distances in 128 bits: the lines may lie anywhere in the 64-bit range.
    const base::i128 after = static_cast<base::i128>(g) - position;
    const base::i128 before = static_cast<base::i128>(position) - e;
    return after < before ? g : e;
}

template <class Clock>
std::vector<Position> lines_with(const GridValue& grid, Position start, Position end, std::uint32_t rate,
                                 const TempoMap& tempo, FrameRate frame_rate, std::size_t largest,
                                 const Clock& clock) {
    std::vector<Position> out;
    if (const auto* note = std::get_if<GridValue::Note>(&grid.kind)) {
        const auto walk = note_walk(*note, tempo, clock);
        std::optional<PlacedLine> line = walk.at_or_before(start);
        int seeks = 0;
        while (line && line->at < end && out.size() < largest) {
            if (line->at >= start) out.push_back(line->at);
            std::optional<PlacedLine> next = walk.next_after(*line);
            if (next && next->at < start) {
                // Still before the view: the map's ticks and samples disagree, so
                // jump to where the timeline reaches the view instead of stepping
                // there line by line (that can be 10^13 steps).
                if (++seeks > kMaxSeeks) break;
                if (auto near = seek_to(walk, *next, start)) next = near;
            }
            line = next;
        }
        return out;
    }
    Position f = line_at_or_before_with(grid, start, rate, tempo, frame_rate, clock);
    while (f < end && out.size() < largest) {
        if (f >= start) out.push_back(f);
        const Position g = base::sat_add(f, step_samples_with(grid, f, rate, tempo, frame_rate, clock));
        Position h = line_at_or_before_with(grid, g, rate, tempo, frame_rate, clock);
        if (h <= f) h = g;
        if (h <= f) break;  // saturated: no further line
        f = h;
    }
    return out;
}

}  // namespace

std::string_view label(NoteValue v) { return note_info(v).label; }
std::string_view name(NoteValue v) { return note_info(v).name; }

std::int64_t note_ticks(const GridValue::Note& note, const TempoMap& tempo, Tick tick) {
    return note_length(note, note.value == NoteValue::Bar ? meter_at_searched(tempo, tick) : MeterEvent{});
}

std::int64_t GridValue::step_samples(Position position, std::uint32_t rate, const TempoMap& tempo,
                                     FrameRate frame_rate) const {
    if (std::holds_alternative<Note>(kind) && tempo.tempos.size() > kLongTempoList)
        return step_samples_with(*this, position, rate, tempo, frame_rate, CachedClock{tempo_segments_of(tempo, rate)});
    return step_samples_with(*this, position, rate, tempo, frame_rate, LinearClock{tempo, rate});
}

Position GridValue::line_at_or_before(Position position, std::uint32_t rate, const TempoMap& tempo,
                                      FrameRate frame_rate) const {
    if (std::holds_alternative<Note>(kind) && tempo.tempos.size() > kLongTempoList)
        return line_at_or_before_with(*this, position, rate, tempo, frame_rate, CachedClock{tempo_segments_of(tempo, rate)});
    return line_at_or_before_with(*this, position, rate, tempo, frame_rate, LinearClock{tempo, rate});
}

Position GridValue::snap(Position position, std::uint32_t rate, const TempoMap& tempo, FrameRate frame_rate) const {
    if (std::holds_alternative<Note>(kind) && tempo.tempos.size() > kLongTempoList)
        return snap_with(*this, position, rate, tempo, frame_rate, CachedClock{tempo_segments_of(tempo, rate)});
    return snap_with(*this, position, rate, tempo, frame_rate, LinearClock{tempo, rate});
}

Position GridValue::next_line(Position position, std::uint32_t rate, const TempoMap& tempo,
                              FrameRate frame_rate) const {
    if (std::holds_alternative<Note>(kind) && tempo.tempos.size() > kLongTempoList)
        return next_line_with(*this, position, rate, tempo, frame_rate, CachedClock{tempo_segments_of(tempo, rate)});
    return next_line_with(*this, position, rate, tempo, frame_rate, LinearClock{tempo, rate});
}

std::vector<Position> GridValue::lines(Position start, Position end, std::uint32_t rate, const TempoMap& tempo,
                                       FrameRate frame_rate, std::size_t largest) const {
    if (start >= end || largest == 0) return {};
    if (std::holds_alternative<Note>(kind) && tempo.tempos.size() > kLongTempoList) {
        // Many conversions of one map: find segments by binary search.
        return lines_with(*this, start, end, rate, tempo, frame_rate, largest, CachedClock{tempo_segments_of(tempo, rate)});
    }
    return lines_with(*this, start, end, rate, tempo, frame_rate, largest, LinearClock{tempo, rate});
}

std::string GridValue::label() const {
    struct Visitor {
        std::string operator()(const Note& n) const {
            std::string text(time::label(n.value));
            if (n.dotted) text += " dotted";
            if (n.triplet) text += " triplet";
            return text;
        }
        std::string operator()(const Seconds& s) const {
            if (!std::isfinite(s.value)) return format_real(s.value) + " sec";
            return fmt::format("{:.3f} sec", s.value);
        }
        std::string operator()(const Frames& f) const {
            return fmt::format("{} frame{}", f.count, f.count == 1 ? "" : "s");
        }
        std::string operator()(const Samples& s) const { return fmt::format("{} samples", s.count); }
    };
    return std::visit(Visitor{}, kind);
}

// ---- JSON --------------------------------------------------------------------

void write_json(json::Writer& w, NoteValue v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, NoteValue& out) {
    auto index = json::read_unit_variant(v, kNoteNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<NoteValue>(*index);
    return {};
}

void write_json(json::Writer& w, const GridValue& v) {
    struct Visitor {
        json::Writer& w;
        void operator()(const GridValue::Note& n) const {
            w.key("Note");
            w.begin_object();
            w.field("value", n.value);
            w.field("dotted", n.dotted);
            w.field("triplet", n.triplet);
            w.end_object();
        }
        void operator()(const GridValue::Seconds& s) const { w.field("Seconds", s.value); }
        void operator()(const GridValue::Frames& f) const { w.field("Frames", f.count); }
        void operator()(const GridValue::Samples& s) const { w.field("Samples", s.count); }
    };
    w.begin_object();
    std::visit(Visitor{w}, v.kind);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, GridValue& out) {
    auto ref = json::read_variant(v);
    if (!ref) return std::unexpected(ref.error());
    auto index = json::find_variant(ref->name, kGridNames);
    if (!index) return std::unexpected(index.error());
    // Every grid variant carries data; a bare name is refused.
    auto data_ref = json::variant_data(*ref);
    if (!data_ref) return std::unexpected(data_ref.error());
    const json::Value& data = **data_ref;
    switch (*index) {
        case 0: {
            static constexpr json::FieldSpec fields[] = {
                json::field<&GridValue::Note::value>("value"),
                json::field<&GridValue::Note::dotted>("dotted"),
                json::field<&GridValue::Note::triplet>("triplet"),
            };
            GridValue::Note note;
            if (auto r = json::read_record(data, note, "Note", fields); !r) return r;
            out = GridValue(note);
            return {};
        }
        case 1: {
            GridValue::Seconds s;
            if (auto r = json::read_json(data, s.value); !r) return r;
            out = GridValue(s);
            return {};
        }
        case 2: {
            GridValue::Frames f;
            if (auto r = json::read_json(data, f.count); !r) return r;
            out = GridValue(f);
            return {};
        }
        default: {
            GridValue::Samples s;
            if (auto r = json::read_json(data, s.count); !r) return r;
            out = GridValue(s);
            return {};
        }
    }
}

}  // namespace quorvane::time

#pragma once
// The tempo and meter map: converts between sample positions, ticks (960 per
// quarter note) and bar|beat|tick positions.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/cow.h"
#include "base/numeric.h"
#include "json/error.h"
#include "json/value.h"
#include "time/time.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::time {

inline constexpr Tick kTicksPerQuarter = 960;

struct TempoEvent {
    Tick tick = 0;
    double bpm = 120.0;  // quarter notes per minute
    friend bool operator==(const TempoEvent&, const TempoEvent&) = default;
};

struct MeterEvent {
    Tick tick = 0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    // 3840 / denominator, at least 1; a zero denominator (unchecked file data) counts as 1.
    std::int64_t beat_ticks() const;
    // beat_ticks() × numerator, a zero numerator counting as 1.
    std::int64_t bar_ticks() const;

    friend bool operator==(const MeterEvent&, const MeterEvent&) = default;
};

struct BarBeatTick {
    std::int64_t bar = 1;   // 1-based; bars before bar 1 are 0, -1, ...
    std::int64_t beat = 1;  // 1-based within the bar
    std::int64_t tick = 0;  // ticks within the beat
    friend bool operator==(const BarBeatTick&, const BarBeatTick&) = default;
};

// The tempo and the meter changes of a map: read as a const vector, written
// through mut(). Shared between copies of the map until one is written, and
// marked anew by every write, so what is read from a list (its segments) is
// kept by its mark.
using TempoList = base::CowVector<TempoEvent>;
using MeterList = base::CowVector<MeterEvent>;

struct TempoMap {
    TempoList tempos;
    MeterList meters;

    // One tempo and one meter at tick 0.
    static TimeResult<TempoMap> create(double bpm, std::uint32_t numerator, std::uint32_t denominator);
    // A new session's map: 120 bpm and 4/4 at tick 0.
    static TempoMap session_default();

    static bool valid_tempo(double bpm);
    static bool valid_meter(std::uint32_t numerator, std::uint32_t denominator);

    // Inserts or replaces the tempo at `tick` (negative ticks count as 0).
    TimeResult<void> set_tempo(Tick tick, double bpm);
    // Inserts or replaces a meter at the start of the bar holding `tick`.
    TimeResult<void> set_meter(Tick tick, std::uint32_t numerator, std::uint32_t denominator);
    // Multiplies every tempo; all or nothing.
    TimeResult<void> scale_tempos(double factor);

    // The meter event in force at `tick` (the first one before it, 4/4 at 0 with none).
    MeterEvent meter_at(Tick tick) const;
    Tick bar_start_tick(std::int64_t bar) const;
    BarBeatTick bar_beat_at_tick(Tick tick) const;

    // The tick at a sample position, as a real number, before any rounding.
    double samples_to_ticks_real(Position position, std::uint32_t rate) const;
    // The tick at a sample position, rounded half away from zero.
    Tick samples_to_ticks(Position position, std::uint32_t rate) const;
    // The sample position of a tick as a real number (callers round).
    double ticks_to_samples(Tick tick, std::uint32_t rate) const;
    Position samples_at_bar_beat(BarBeatTick position, std::uint32_t rate) const;

    friend bool operator==(const TempoMap&, const TempoMap&) = default;
};

// Samples per tick at a tempo: rate × 60 / (bpm × 960), in this order.
double samples_per_tick(std::uint32_t rate, double bpm);

// The tempo segments of a map at one sample rate, with their start samples
// accumulated once. Conversions give exactly the results of the TempoMap
// operations (the same arithmetic), but find the segment by binary search; for
// callers that convert many positions of one map (grid lines, rendering).
class TempoSegments {
public:
    TempoSegments(const TempoMap& map, std::uint32_t rate);

    double samples_to_ticks_real(Position position) const;
    Tick samples_to_ticks(Position position) const;
    double ticks_to_samples(Tick tick) const;

    // Whether a later tick never lies at an earlier sample: the changes in tick
    // order, each tempo above zero (every map the commands make).
    bool increasing() const noexcept { return increasing_; }

private:
    std::size_t segment_at_sample(Position position) const;
    std::size_t segment_at_tick(Tick tick) const;

    std::vector<Tick> ticks_;          // start tick of each segment (0 for the first)
    std::vector<double> samples_;      // start sample of each segment (0 for the first)
    std::vector<double> per_tick_;     // samples per tick in each segment
    bool samples_sorted_ = true;       // start samples non-decreasing and never NaN
    bool ticks_sorted_ = true;         // start ticks non-decreasing
    bool increasing_ = true;
};

// The tempo segments of a map's tempo list at a rate, built once for each
// written state of the list: kept for the list's mark (TempoList::mark) and the
// rate, so asking again for the same list, or a copy of it not written since,
// costs nothing and reads nothing of it. The last list asked for on this
// thread is kept.
std::shared_ptr<const TempoSegments> tempo_segments_of(const TempoMap& map, std::uint32_t rate);
// How many times tempo_segments_of built segments on this thread.
std::uint64_t tempo_segment_builds() noexcept;

// The meter changes of a map with the bar each one starts counted once.
// `meter_at`, `bar_beat_at_tick` and `bar_start_tick` give exactly the results
// of the TempoMap operations (the same arithmetic), but find the meter by
// binary search; for callers that ask many times of one map (grid lines, bar
// rulers, the score's bar list). A list out of tick order is walked as the map
// walks it.
class MeterSegments {
public:
    explicit MeterSegments(const TempoMap& map);

    MeterEvent meter_at(Tick tick) const;
    BarBeatTick bar_beat_at_tick(Tick tick) const;
    Tick bar_start_tick(std::int64_t bar) const;

    // Whether the list is in tick order (no tick below the one before it), as
    // the commands keep it.
    bool in_tick_order() const noexcept { return ticks_sorted_; }

private:
    const MeterEvent& event(std::size_t i) const;
    Tick segment_start(std::size_t i) const;

    TempoMap map_;                  // the meters alone, for lists out of order
    std::vector<base::i128> bars_;  // the bar number each segment starts with
    bool ticks_sorted_ = true;      // every tick non-decreasing
    bool later_ticks_sorted_ = true;  // the ticks from the second event on non-decreasing
    bool bars_sorted_ = true;       // the bar numbers from the second segment on non-decreasing
};

// The meter segments of a map's meter list, built once for each written
// state of the list: kept for the list's mark (MeterList::mark), so asking
// again for the same list, or a copy of it not written since, costs nothing
// and reads nothing of it. The last list asked for on this thread is kept.
std::shared_ptr<const MeterSegments> meter_segments_of(const TempoMap& map);
// How many times meter_segments_of built segments on this thread.
std::uint64_t meter_segment_builds() noexcept;

// Lists of more meter changes than this are looked up through their segments
// by the functions below; shorter ones are walked (nothing is kept or made).
inline constexpr std::size_t kLongMeterList = 8;
// map.meter_at(tick) and map.bar_beat_at_tick(tick), the same results, found
// by search in a long list's segments: for what a frame asks of the map
// (grid steps, positions written as bars and beats).
MeterEvent meter_at_searched(const TempoMap& map, Tick tick);
BarBeatTick bar_beat_at_tick_searched(const TempoMap& map, Tick tick);

void write_json(json::Writer& w, const TempoEvent& v);
void write_json(json::Writer& w, const MeterEvent& v);
void write_json(json::Writer& w, const TempoMap& v);
// The JSON form of a tempo or meter list is that of its vector.
void write_json(json::Writer& w, const TempoList& v);
void write_json(json::Writer& w, const MeterList& v);
json::Result<void> read_json(const json::Value& v, TempoList& out);
json::Result<void> read_json(const json::Value& v, MeterList& out);
json::Result<void> read_json(const json::Value& v, TempoEvent& out);
json::Result<void> read_json(const json::Value& v, MeterEvent& out);
json::Result<void> read_json(const json::Value& v, TempoMap& out);

}  // namespace quorvane::time

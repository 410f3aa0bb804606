#pragma once
// Tracks in ticks timebase follow the tempo map: when a command changes the map,
// their clips keep their musical places. A MIDI clip's notes count in ticks from
// its start on every track, so wherever one is placed (after a tempo change, as a
// copy, when moved) it keeps its length in ticks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "time/tempo.h"

namespace quorvane::model {
struct Clip;
struct Session;
}  // namespace quorvane::model

namespace quorvane::engine::edit {

// After the session's tempo map changed from `before`, re-places the clips of
// every Audio, MIDI, Instrument and Video track in ticks timebase (every
// playlist): each clip starts at the tick where it started before; a MIDI clip
// also ends at the tick where it ended, so its notes, which are counted in ticks,
// are neither cut off nor followed by silence. Other clips keep their length in
// samples (their audio or pictures play at their own speed); fades are kept
// within the clip. On every other track a MIDI clip keeps its start in samples
// and its notes, still counted in ticks from it, move with the map: its end
// moves with them, keeping the clip as many ticks long as it was. Returns the
// number of clips whose place or length changed.
std::size_t follow_tempo_change(model::Session& session, const time::TempoMap& before);

// The tick at a timeline position as a real number. A position placed on a
// whole tick (as imports and grid edits place clips) gives that tick exactly,
// so spans between such positions count whole ticks and never drift.
double tick_at(const time::TempoSegments& map, std::int64_t position);
// The timeline position of a real tick, rounded.
std::int64_t position_at(const time::TempoSegments& map, double tick);

// Where copied clips were taken: their starts count from `origin`, a timeline
// position under `tempo` at `rate`. Kept with the copies (on the clipboard) so
// a later paste still knows the ticks they spanned there.
struct CopySource {
    time::TempoMap tempo;
    std::uint32_t rate = 0;
    std::int64_t origin = 0;

    // The session's map and rate, copies counted from `origin`.
    static CopySource of(const model::Session& session, std::int64_t origin);
    // The ticks from the origin to `length` samples after it.
    double ticks_over(std::int64_t length) const;
    // The tick the k-th repeat of the `length` samples from the origin starts
    // at when repeats follow each other in ticks.
    double repeat_tick(std::int64_t length, std::int64_t k) const;

    friend bool operator==(const CopySource&, const CopySource&) = default;
};

// Readies copies taken at `from` (starts relative to its origin) to be placed
// with their starts relative to `at` on `to`. A MIDI clip keeps the ticks it
// had where it was taken: it starts as many ticks after `at_tick` (the tick the
// copy's origin lands on; by default the tick at `at`) as it started after the
// origin, and spans as many ticks as it spanned, however the tempo differs, so
// its notes all still sound and copies that followed each other still do.
// Audio and video clips keep their samples. Fades and the sync point are kept
// within a changed length.
void retime_copies(std::span<model::Clip> clips, const CopySource& from, const model::Session& to, std::int64_t at,
                   std::optional<double> at_tick = std::nullopt);

}  // namespace quorvane::engine::edit

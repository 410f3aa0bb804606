#pragma once
// Tracks in ticks timebase follow the tempo map. When a command changes the map
// their clips keep their musical places; copies placed on them count in ticks,
// moves in samples (the rule is written out in edit_ops.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/clipboard.h"
#include "model/clip.h"
#include "model/ids.h"
#include "time/tempo.h"

namespace quorvane::model {
struct Clip;
struct Session;
struct Track;
struct AutomationLane;
struct Playlist;
}  // namespace quorvane::model

namespace quorvane::engine::edit {

// Whether the track's clips follow the tempo map: its timebase is ticks and it
// holds clips (audio, MIDI, instrument or video).
bool follows_ticks(const model::Track& track);

// What a command needs of one tempo map to place clips in ticks: its segments,
// asked for every clip. Kept for the tempo list's mark (time::tempo_segments_of),
// so a command under a map that no command changed since builds nothing.
class TickMap {
public:
    TickMap(const time::TempoMap& tempo, std::uint32_t rate);
    explicit TickMap(const model::Session& session);

    // The tick at a timeline position as a real number. A position placed on a
    // whole tick (as imports and grid edits place clips) gives that tick
    // exactly, so spans between such positions count whole ticks and never drift.
    double tick_at(std::int64_t position) const;
    // The timeline position of a real tick, rounded.
    std::int64_t position_at(double tick) const;
    // The ticks at two positions, as whole ticks when both lie on whole ticks'
    // places, else both as real numbers, so a span counts alike wherever it lies.
    std::pair<double, double> ticks_between(std::int64_t a, std::int64_t b) const;
    // The ticks from `from` to `length` samples after it.
    double ticks_over(std::int64_t from, std::int64_t length) const;

    // Moves a clip on a track in ticks by `ticks`: its start moves that many
    // ticks (never before 0); a MIDI clip keeps spanning the ticks it spanned,
    // so its notes all still sound; other clips keep their samples. For a
    // command that aims one clip at a place (spacing).
    void move(model::Clip& clip, double ticks) const;
    // Moves a clip on a track in ticks by `by` samples (never before 0), as
    // every edit that moves by an amount of time does; a MIDI clip then spans
    // the ticks it spanned from where it lands, other clips keep their samples.
    void shift(model::Clip& clip, std::int64_t by) const;
    // Moves what lies at or after `from` on a track `length` samples later
    // (earlier when negative), as inserted or cut time does: the active
    // playlist's clips that start there and every lane's points. On a track in
    // ticks a MIDI clip then spans its ticks and stops at other material past
    // the length it had (`stop_moved_growth`). A playlist with no clip there
    // is left shared.
    void shift_later(model::Track& track, std::int64_t from, std::int64_t length) const;
    // Moves the clips of `playlist` that start at or after `from` by `by`
    // samples (never before 0) and sorts it; with `ticks` (the playlist of a
    // track in ticks) each as `shift` moves it, and a MIDI clip that grew
    // stops as `stop_moved_growth` stops moved clips.
    void shift_clips(model::Playlist& playlist, std::int64_t from, std::int64_t by, bool ticks) const;

    const time::TempoSegments& segments() const noexcept { return *segments_; }

private:
    std::shared_ptr<const time::TempoSegments> segments_;
};

// Where copied material was taken: its starts count from `origin`, a position
// under `map` (the session's map, or the one a clipboard kept in CopiedTempo
// so a later paste still knows the ticks the copies spanned).
struct CopySource {
    const TickMap& map;
    std::int64_t origin = 0;

    // The ticks the `length` samples from the origin span.
    double ticks_over(std::int64_t length) const { return map.ticks_over(origin, length); }
    // The ticks from the origin to a position `offset` samples after it.
    double offset_ticks(std::int64_t offset) const;
};

// A clip about to be placed on `onto` (clips in playlist order) stops at the
// first of them that reaches past `reach`, the end the clip would have had if
// it had been moved in samples, passing over the clip itself and those with an
// id in `passed` (sorted: the clips that move away; a locked clip never does).
// So a move never clears more of another clip than it would in samples (the
// clip's last notes may then fall silent, as they did in samples). Moves use
// it; copies, the merging paste's among them, replace what lies under their
// bars instead.
// Answers false, leaving the length at 0, when even its start lies inside such
// material; the clip is then not to be placed.
bool stop_growth(model::Clip& clip, std::int64_t reach, std::span<const model::Clip> onto,
                 std::span<const model::ClipId> passed = {});

// A clip a move lays on a track, where `TickMap::shift` put it (grown or not),
// and `reach`, where it would have ended had it been moved in samples.
struct MovedClip {
    model::Clip* clip = nullptr;
    std::int64_t reach = 0;
};

// Stops every clip of `moved` that grew past its reach, as every move does:
// each stops as `stop_growth` stops it at the material that is there once the
// move is done, namely `staying` (passing over the ids in `passed`, sorted:
// the clips that move, from here or away) and the other moved clips as they
// end after their own stops. All of them land on one track. Of two moved
// clips that could each stop the other (each starts before the other's reach
// and both reach alike), the first by start, then id, keeps its growth. The
// moved clips may be among `staying` itself (passed over there by id); a clip
// stopped only gets shorter. About N log N for N moved clips, plus what
// `GrowthStops` looks at.
void stop_moved_growth(std::span<const model::Clip> staying, std::span<const model::ClipId> passed,
                       std::span<const MovedClip> moved);

// The clips of a playlist ready for many `stop_growth` calls: a call looks
// only from the first clip whose end, or an earlier clip's, passes both the
// reach and the growing clip's start, since `stop_growth` passes over every
// clip before it. Clips out of order of start are all looked at. The clips
// may shorten between calls (never lengthen), as `stop_growth` leaves them.
class GrowthStops {
public:
    explicit GrowthStops(std::span<const model::Clip> onto);
    // What `stop_growth` of `clip` with `reach` needs to look at.
    std::span<const model::Clip> for_clip(const model::Clip& clip, std::int64_t reach) const;

private:
    std::span<const model::Clip> onto_;
    std::vector<std::int64_t> most_;  // the largest end up to each clip; empty when out of order
};

// Readies copies taken at `from` (starts relative to its origin) to be placed
// on a track with their starts relative to `at`. On a track in ticks (`ticks`
// set) every copy starts as many ticks after `at_tick` (the tick the origin
// lands on; by default the tick at `at`) as it started after the origin, so
// copies made together stay together and repeats follow each other by the
// range's ticks. A MIDI copy spans as many ticks as it spanned, however the
// tempo differs, so its notes all still sound; an audio or video copy keeps its
// samples but is cut where the ticks it spanned end, so no copy reaches past
// its bars. On a track in samples the copies are left as they are: they keep
// their samples. Fades and the sync point are kept within a changed length.
//
// Answers where each copy's bars end (relative to `at`, like the starts): the
// span a copy owns when placed, as a copy in samples owns the span its source
// clip covered. An audio or video copy shorter than its bars leaves silence up
// to that end, never what lay there. Empty on a track in samples, where each
// copy owns just its own span. `paste` takes the answer as it is.
std::vector<std::int64_t> retime_copies(std::span<model::Clip> clips, const CopySource& from, const TickMap& to,
                                        bool ticks, std::int64_t at, std::optional<double> at_tick = std::nullopt);

// How many instances of a clip starting at `start`, `each` samples long, fit
// in `length` samples from its start when the clip is repeated end to end: on
// a track in ticks (`map` given) copy k lies k times the clip's ticks after
// it, so the length's ticks over the clip's ticks, and the last instance's
// bars never end past the length; on a track in samples the length over the
// clip's samples. At least 1.
std::int64_t instances_within(const TickMap* map, std::int64_t start, std::int64_t each, std::int64_t length);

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

}  // namespace quorvane::engine::edit

namespace quorvane::engine {

// The tempo map a clipboard's span was copied under: its tempo list shared
// with the session's (a copy of the handle, cloned by whichever is written).
struct CopiedTempo {
    time::TempoList tempos;
    std::uint32_t rate = 0;
    edit::TickMap map;
};

// The session's map (its tempos alone; meters play no part in placing), as a
// clipboard keeps it, with copies counted from `origin`.
Clipboard::Source copy_source(const model::Session& session, std::int64_t origin);

}  // namespace quorvane::engine

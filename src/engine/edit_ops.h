#pragma once
// The clip editing primitives: every clip edit of the commands, import,
// recording and consolidation reaches a track through these.
//
// Each works on a session the caller already holds for writing and on one
// track's active playlist. A track id that names no track, or a track without
// an active playlist, leaves the session as it is and yields 0 or an empty
// list; the only failures are the lock refusals below. Selections and
// parameters are the callers' checks.
//
// Locked clips: a clip locked against editing or against moving in time is
// never lost to an edit aimed at other material. `paste`, `move_clips`,
// `land_clip` and `replace_clip` (every copy, move, merge and replacement of
// the commands, and every import aimed at a place on a track the session has,
// goes through one of them) refuse, changing nothing, when what they lay
// would cut or remove a locked clip, or when a Shuffle paste would move one;
// the refusal names the clip, and the command answers it as its error. A
// locked clip asked to move stays where it is and the others stop at it.
// Clearing a range (Cut, Clear, inserted or cut time, the Shuffle close-up)
// and `place_clip` (recording, renders and imports onto new tracks lay the
// program's own material) do not look at locks. Every lock test asks
// `is_locked` and `lays_over`.
//
// Only the tracks an operation changes are written (and so cloned when a
// snapshot shares them); a track that stays as it was stays shared.
//
// Placing and moving, one rule for every command:
// - An edit that moves by an amount of time (shift, nudge, drag, shuffles,
//   inserted or cut time, inserted silence) moves every clip it moves by that
//   many samples, on either timebase, with automation and memory locations, so
//   what sat together stays together. On a track in ticks (its clips follow
//   the tempo map, as MIDI and instrument tracks do by default) a MIDI clip
//   then spans its notes' ticks where it lands, and stops at other material
//   past where it would have ended in samples; audio and video clips keep
//   their samples; the other moved clips stop it where they end after their
//   own stops. `move_clips` never moves a locked clip: asked for or not, it
//   is material that stays.
// - A copy (paste, duplicate, repeat, loops, duplicate and extend, repeat to
//   fill, the merging paste's copies without a host) on a track in ticks does
//   in ticks what it does in samples: copy k starts k times the range's ticks
//   after the first, and each copy starts as many ticks after its paste point
//   as it started after the copied range's start; a loop of a given length
//   holds as many copies as the clip's ticks fit in the length's. A MIDI copy
//   spans its notes' ticks; an audio or video copy keeps its samples and is
//   cut where its bars end. Each replaces what lies under its bars (the ticks
//   its source clip spanned), as a copy in samples replaces what lies under
//   the span its source clip covered: an audio copy shorter than its bars
//   leaves silence there, and gaps between source clips stay gaps. Nothing
//   past the last copy's bars is touched. The bars are the source clip's,
//   not the copied range's: copied again, an audio copy shorter than its bars
//   owns only the ticks its own samples span, so what lies in the rest of the
//   range's bars stays and is copied on with the range (duplicating 4 bars of
//   audio three times into a slower tempo leaves part of a later clip inside
//   bars 9-12 and copies it into bars 13-16, where at a constant tempo the
//   copies replace it). The selection moves onto the copy in ticks. On a track
//   in samples copies count in samples and keep their length.
//   A copy the merging paste merges into a host lengthens the host only up to
//   the clip that follows it.
// - A Shuffle paste moves what follows on every track it pastes on by the
//   largest extent any track's copies take, so nothing pasted runs into it.
// - A command that aims a clip at a place (snap, spacing) computes the amount
//   so that the clip lands there; snap moves it with `move_clips`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "model/clip.h"
#include "model/ids.h"

namespace quorvane::time {
struct TempoMap;
}

namespace quorvane::engine::edit {
class TickMap;
}

namespace quorvane::model {
struct Session;
}

namespace quorvane::engine::edit {

// A locked clip an edit would have cut, removed, merged into or moved.
struct LockedClip {
    model::TrackId track;
    model::ClipId id;
    std::string name;
};
// The answer of a primitive that refuses rather than lose a locked clip.
template <class T>
using Checked = std::expected<T, LockedClip>;

// Locked against editing or against moving in time: the one test of either
// lock.
bool is_locked(const model::Clip& clip);
// Whether material laid over [start, end) would cut or remove the clip: they
// share a sample (an empty span lays over nothing). The one overlap test of
// every lock check.
bool lays_over(const model::Clip& clip, std::int64_t start, std::int64_t end);
// The command error of a refusal: Clip "Vox 3" is locked (a clip without a
// name is named by its id).
EngineError refused(const LockedClip& clip);

// The first locked clip of the track's active playlist that material laid over
// [start, end) would cut or remove; none when the span is empty or the track
// has no active playlist. The one test every refusal below makes.
[[nodiscard]] std::optional<LockedClip> locked_under(const model::Session& session, model::TrackId track,
                                                     std::int64_t start, std::int64_t end);
// Material about to be laid over [start, end) of a track.
struct Span {
    model::TrackId track;
    std::int64_t start = 0;
    std::int64_t end = 0;
};
// The same for many spans: the first span (in order) that would cut or remove
// a locked clip, and the first such clip by start (then id). Costs about
// N log N plus the clips of the tracks the spans lie on.
[[nodiscard]] std::optional<LockedClip> locked_under(const model::Session& session, std::span<const Span> spans);

// Copies of the clips under [start, end), trimmed to it, starts relative to
// `start`; ids kept. The session is not changed.
std::vector<model::Clip> copy_range(const model::Session& session, model::TrackId track, std::int64_t start,
                                    std::int64_t end);

// Separates at both edges and removes the clips inside [start, end); with
// `shift` later clips close the gap by its samples.
// Answers the removed clips, starts relative to `start`. An empty or inverted
// range changes nothing. `map`, the session's map, is built when not given.
std::vector<model::Clip> clear_range(model::Session& session, model::TrackId track, std::int64_t start,
                                     std::int64_t end, bool shift, const TickMap* map = nullptr);

// Splits every clip that holds `at` strictly inside; answers how many.
std::size_t separate_at(model::Session& session, model::TrackId track, std::int64_t at);

// The two pieces of a clip split at `at` (the left keeps the id, the right gets
// `new_id`); none unless `at` lies strictly inside the clip.
std::optional<std::pair<model::Clip, model::Clip>> split_clip(const model::Clip& clip, std::int64_t at,
                                                              model::ClipId new_id, const time::TempoMap& tempo,
                                                              std::uint32_t rate);

// Puts the clip on the track over whatever lies under its span, locked clips
// included: for material the program lays itself (import, recording, renders).
void place_clip(model::Session& session, model::TrackId track, model::Clip clip);
// As `place_clip` for a clip an edit copies or moves there: refused, changing
// nothing, when a locked clip lies under its span.
[[nodiscard]] Checked<void> land_clip(model::Session& session, model::TrackId track, model::Clip clip);

// Removes the clip `old` from the track's active playlist and puts `clip`
// (which may keep its id) there over whatever lies under it. Refused, changing
// nothing, when that would cut or remove a locked clip other than `old`.
[[nodiscard]] Checked<void> replace_clip(model::Session& session, model::TrackId track, model::ClipId old,
                                         model::Clip clip);

// Places copies of `clips` (starts relative, already readied for the track by
// `retime_copies`) at `at` with new ids, later ones over earlier ones; a copy
// without length is left out. Each replaces what lies under it, or under its
// bars when `bars` (what `retime_copies` answered, relative like the starts)
// gives a later end for it. With `shift`, clips from `at` on first move later
// by the larger of the pasted extent and `min_shift` samples (on a track in
// ticks as `TickMap::shift_clips` moves them). Answers the new ids in order.
// Refused, changing nothing, when a copy would cut or remove a locked clip or
// the shift would split or move one.
[[nodiscard]] Checked<std::vector<model::ClipId>> paste(model::Session& session, model::TrackId track,
                                                       std::int64_t at, std::span<const model::Clip> clips,
                                                       std::int64_t min_shift, bool shift,
                                                       const TickMap* map = nullptr,
                                                       std::span<const std::int64_t> bars = {});

// Moves the unlocked clips with these ids by `by` samples, onto `target` when
// given, else onto their own tracks: each starts `by` samples later (never
// before 0). On a track in samples each keeps its length; on a track in ticks
// a MIDI clip spans its notes' ticks where it lands, stopping at material past
// where it would have ended in samples that is there once the move is done
// (what stays on the track, locked clips among these ids included, and the
// other clips moved onto it as they end after their own stops:
// `stop_moved_growth`), and other clips keep their samples. Each clip is placed
// over what it lands on, later ones over earlier ones. Answers how many moved.
// A target that names no track with an active playlist moves nothing. `map`,
// the session's map, is built when not given. Refused, changing nothing, when
// a clip would land on a locked clip (`locked_by` of its landings).
// `only_on`, when given, is the one track the ids are looked for on: a command
// that moves clips one at a time already knows each one's track, and so does
// not look through the whole session for every clip.
[[nodiscard]] Checked<std::size_t> move_clips(model::Session& session, std::span<const model::ClipId> ids,
                                             std::int64_t by, std::optional<model::TrackId> target,
                                             const TickMap* map = nullptr,
                                             std::optional<model::TrackId> only_on = std::nullopt);

// Where `move_clips` with the same arguments puts each clip it moves, in the
// order it places them; the session is not changed. The drag outline draws these.
struct Landing {
    model::TrackId from;
    model::TrackId onto;
    model::Clip clip;
};
std::vector<Landing> landings(const model::Session& session, std::span<const model::ClipId> ids, std::int64_t by,
                              std::optional<model::TrackId> target, const TickMap* map = nullptr,
                              std::optional<model::TrackId> only_on = std::nullopt);
// The first locked clip these landings would cut or remove, for which
// `move_clips` refuses; the drag outline shows the refusal with it.
[[nodiscard]] std::optional<LockedClip> locked_by(const model::Session& session, std::span<const Landing> landed);

// How many clips of the track's active playlist hold `at` strictly inside.
std::size_t clips_inside(const model::Session& session, model::TrackId track, std::int64_t at);
// Trims the start or end of every clip holding `at` strictly inside to `at`.
std::size_t trim_start_to(model::Session& session, model::TrackId track, std::int64_t at);
std::size_t trim_end_to(model::Session& session, model::TrackId track, std::int64_t at);
// Trims the clips that reach out of [start, end) back to it; removes nothing.
std::size_t trim_to(model::Session& session, model::TrackId track, std::int64_t start, std::int64_t end);

// Fades at the clip edges inside [start, end) and crossfades at the joins of
// butting clips; answers how many were made.
std::size_t create_fades(model::Session& session, model::TrackId track, std::int64_t start, std::int64_t end,
                         model::FadeShape shape);
// Clears the fades of the clips in the range (or at the point `start`) and cuts
// every overlap of neighbours at its midpoint; answers the clips whose fades went.
std::size_t delete_fades(model::Session& session, model::TrackId track, std::int64_t start, std::int64_t end);

// Joins audio pieces that continue each other inside the range; answers the joins.
std::size_t heal(model::Session& session, model::TrackId track, std::int64_t start, std::int64_t end);

// After a MIDI clip's start moved from `previous_start`, moves its notes and
// controller events so they keep their timeline places, dropping those now
// before the start.
void rebase_midi_start(model::Clip& clip, std::int64_t previous_start, const time::TempoMap& tempo, std::uint32_t rate);

// The cleared fade the operations write.
inline constexpr model::Fade kNoFade{0, model::FadeShape::EqualPower};

}  // namespace quorvane::engine::edit

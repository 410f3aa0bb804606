#pragma once
// How the engine and its handlers reach into a session: the lookups the
// readers share, copy-on-write paths to what a command changes, and the
// whole-session deep copy that the reference engine uses.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/session.h"

namespace quorvane::engine {

inline const model::EditState& edit_of(const model::Session& s) { return s.edit; }
inline model::EditState& edit_mut(model::Session& s) { return s.edit; }
inline std::uint32_t sample_rate_of(const model::Session& s) { return s.sample_rate.hz; }
inline const time::TempoMap& tempo_of(const model::Session& s) { return s.tempo; }
inline time::FrameRate frame_rate_of(const model::Session& s) { return s.frame_rate; }
inline std::int64_t timecode_start_of(const model::Session& s) { return s.timecode_start; }
inline std::size_t track_count(const model::Session& s) { return s.tracks.size(); }
inline const std::vector<model::Group>& groups_of(const model::Session& s) { return s.groups; }
inline std::int64_t content_end(const model::Session& s) { return s.content_end(); }

template <class F>
void for_each_track(const model::Session& s, F&& f) {
    for (const auto& track : s.tracks) f(*track);
}

inline const model::Track* find_track(const model::Session& s, model::TrackId id) { return s.track(id); }
inline const model::Track* track_named(const model::Session& s, std::string_view name) { return s.track_by_name(name); }

// The clips of the track's active playlist; null when the index is out of range.
inline const std::vector<model::Clip>* active_clips(const model::Track& t) {
    const model::Playlist* p = t.active();
    return p == nullptr ? nullptr : &p->clips;
}

// The first clip with that id on an active playlist, with its track.
std::optional<std::pair<const model::Track*, const model::Clip*>> find_clip(const model::Session& s, model::ClipId id);

// Where a clip sits: the index of its track in `Session::tracks` and its index
// in that track's active playlist.
struct ClipPlace {
    std::size_t track = 0;
    std::size_t clip = 0;

    friend bool operator==(const ClipPlace&, const ClipPlace&) = default;
};

// For each of `ids`, in their order, where `find_clip` finds it; none where it
// finds nothing (a repeated id gets the same place each time). One pass over
// the active playlists whatever the number of ids, so a command given N ids
// costs about N log N plus the session's clips, never ids x clips.
std::vector<std::optional<ClipPlace>> clip_places(const model::Session& s, std::span<const model::ClipId> ids);

// The places of `ids` for a command that replaces clips as it goes: a
// replacement's landing may trim or remove other clips, so after one the ids
// still to come are found again (one pass over the session per replacement,
// which costs less than the render that made it).
class ReplacingWalk {
public:
    ReplacingWalk(const model::Session& s, std::span<const model::ClipId> ids) : ids_(ids), places_(clip_places(s, ids)) {}
    // `places` as clip_places gives them for `ids` on the session now.
    ReplacingWalk(std::span<const model::ClipId> ids, std::vector<std::optional<ClipPlace>> places)
        : ids_(ids), places_(std::move(places)) {}
    // Where the `i`th id is now; `i` only grows.
    const std::optional<ClipPlace>& place(std::size_t i) const { return places_[i - from_]; }
    // The clip of the `i`th id was replaced: the ids after it are found again.
    void replaced(const model::Session& s, std::size_t i) {
        from_ = i + 1;
        places_ = clip_places(s, ids_.subspan(from_));
    }

private:
    std::span<const model::ClipId> ids_;
    std::vector<std::optional<ClipPlace>> places_;
    std::size_t from_ = 0;
};

// The track and the clip at a place of `clip_places`, as the session holds
// them now (valid while no clip has been added to, removed from or reordered
// on that track's active playlist since).
inline const model::Track& track_at(const model::Session& s, ClipPlace p) { return *s.tracks[p.track]; }
inline const model::Clip& clip_at(const model::Session& s, ClipPlace p) {
    return s.tracks[p.track]->active()->clips[p.clip];
}
// The same clip for writing: the path to it is cloned where shared.
model::Clip& clip_at_mut(model::Session& s, ClipPlace p);

// A clip found with its track, by `find_clip` or `find_clips`.
using ClipHit = std::optional<std::pair<const model::Track*, const model::Clip*>>;

// For each of `ids`, in their order, what `find_clip` gives for it, found
// through `clip_places`. Commands given a list of ids use this (or
// clip_places), never find_clip once per id.
std::vector<ClipHit> find_clips(const model::Session& s, std::span<const model::ClipId> ids);

// What `find_clip` gives for `id` when the clip was found on the track at
// `track` before a command changed only that track's clips (moved or placed
// some, never another track's nor a clip's track): that track alone is read,
// and every track only once the clip is gone from it.
ClipHit find_clip_on(const model::Session& s, std::size_t track, model::ClipId id);

// The clip at each place (from `clip_places` on this session or on the
// snapshot it was taken from, its tracks unchanged since), for writing;
// null where a place is none. The path to the clips (track, playlist) is
// cloned where shared once per track, before any pointer is made, so every
// pointer stays valid until the session's tracks or playlists change again.
std::vector<model::Clip*> clips_mut(model::Session& s, std::span<const std::optional<ClipPlace>> places);

// find_clips for writing: clips_mut at the places of `ids`.
std::vector<model::Clip*> find_clips_mut(model::Session& s, std::span<const model::ClipId> ids);

// Whether a source of the session has that id.
bool has_source(const model::Session& s, model::SourceId id);

// The clip with that id on an active playlist, for writing: the path to it
// (track, playlist) is cloned where shared. Null when no active playlist has it.
model::Clip* find_clip_mut(model::Session& s, model::ClipId id);

// Every part copied: no copy-on-write handle of the result shares its value
// with the original (decoded audio in the pool, which never changes, excepted).
model::Session deep_copy(const model::Session& s);

}  // namespace quorvane::engine

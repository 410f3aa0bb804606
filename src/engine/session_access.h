#pragma once
// How the engine and its handlers reach into a session: the lookups the
// readers share, copy-on-write paths to what a command changes, and the
// whole-session deep copy that the reference engine uses.
#include <cstdint>
#include <optional>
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

// Whether a source of the session has that id.
bool has_source(const model::Session& s, model::SourceId id);

// The clip with that id on an active playlist, for writing: the path to it
// (track, playlist) is cloned where shared. Null when no active playlist has it.
model::Clip* find_clip_mut(model::Session& s, model::ClipId id);

// Every part copied: no copy-on-write handle of the result shares its value
// with the original (decoded audio in the pool, which never changes, excepted).
model::Session deep_copy(const model::Session& s);

}  // namespace quorvane::engine

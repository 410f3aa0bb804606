// The edit selection copied or moved to the target playlist or to a new or
// duplicated playlist. Every target is checked before the session is taken
// for change, so a refusal changes nothing.
#include "engine/cmd/edit_more/playlists.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/params.h"
#include "engine/cmd/track/playlists.h"
#include "engine/cmd/track/track.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::edit_more {

namespace {

// ---------------------------------------------------------------- selection to other playlists

enum class Destination : std::uint8_t { Target, New, Duplicate };

// Tracks of other kinds are skipped without an error, and they get no entry in the result. Both
// loops of to_playlist use this same test, so a track checked in the first is one written in the
// second.
bool takes_part(const model::Track& t) {
    using K = model::TrackKind;
    return t.kind == K::Audio || t.kind == K::Midi || t.kind == K::Instrument || t.kind == K::Video;
}

// Handles each track in turn: choose or append the destination playlist, copy the range out of the
// active one, make the destination active while the clips go in, then restore the active index. A
// move differs from a copy only in the clearing at the end.
CommandResult to_playlist(Engine& engine, std::string_view id, const json::Value& params, Destination destination,
                          bool move) {
    auto read = tracks_and_range(engine, id, params, "the selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto start = read->range.start;
    const auto end = read->range.end;
    if (destination == Destination::Target) {
        // Every track's target is checked first: one without a usable target
        // refuses the whole command before anything changes.
        for (auto t : read->tracks) {
            const model::Track* track = engine.session().track(t);
            if (track == nullptr || !takes_part(*track)) continue;
            const auto target = more_util::target_playlist(engine.session(), t);
            if (!target)
                return std::unexpected(
                    bad(id, "designate a target playlist first (Track \u203a Designate as Target Playlist)"));
            // If source and destination were the same playlist, a move would place the clips and
            // then clear them again with the same range.
            if (*target == track->active_playlist)
                return std::unexpected(bad(id, "the target playlist is the main playlist"));
        }
    }
    const bool shuffle = engine.session().edit.edit_mode == model::EditMode::Shuffle;
    auto& s = engine.session_mut();
    json::Value entries = json::Value::array();
    for (auto t : read->tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr || !takes_part(*found)) continue;
        std::size_t dest = 0;
        if (destination == Destination::Target) {
            // Dereferenced without a test because the first loop has already returned for any
            // participating track that lacks a target.
            dest = *more_util::target_playlist(s, t);
        } else {
            model::Track* track = track::track_mut(s, t);
            model::Playlist playlist;
            playlist.name = track::new_playlist_name(*track);
            // Duplicate starts from the active playlist's clips, each under a new id, while New
            // leaves the playlist empty.
            if (destination == Destination::Duplicate)
                if (const model::Playlist* active = track->active())
                    for (const auto& clip : active->clips) playlist.clips.push_back(track::with_new_id(s, clip));
            // Taken before the append, the size is the index of the new playlist: with three
            // playlists, dest is 3. Existing indices, including active_playlist, stay valid.
            dest = track->playlists.size();
            track->playlists.emplace_back(std::move(playlist));
        }
        // Copy while the source playlist is still active; after the switch below, the track would
        // point at the destination.
        auto material = engine::edit::copy_range(s, t, start, end);
        const std::uint64_t main = s.track(t)->active_playlist;
        // The placing calls take a track but no playlist, so the destination is made active for
        // their duration.
        track::track_mut(s, t)->active_playlist = dest;
        for (auto& clip : material) {
            clip = track::with_new_id(s, std::move(clip));
            // Copied clips are positioned relative to the range start. With a range from 1000, a
            // clip at 500 goes back to 1500, and the addition saturates instead of overflowing.
            clip.start = base::sat_add(clip.start, start);
            // A duplicated playlist holds this very material (its copies keep
            // their locks); only a target playlist holds the user's own.
            if (destination != Destination::Target) {
                engine::edit::place_clip(s, t, std::move(clip));
            } else if (auto landed = engine::edit::land_clip(s, t, std::move(clip)); !landed) {
                return std::unexpected(engine::edit::refused(landed.error()));
            }
        }
        track::track_mut(s, t)->active_playlist = main;
        // Clearing must follow the restore so that it removes the material from the source
        // playlist, not the copies just placed.
        if (move) engine::edit::clear_range(s, t, start, end, shuffle);
        json::Value entry = json::Value::object();
        entry["track"] = t.value;
        entry["playlist"] = dest;
        entries.push_back(std::move(entry));
    }
    return one("tracks", std::move(entries));
}

// Fixes destination and move at compile time, giving each row a plain function with the handler
// signature.
template <Destination D, bool Move>
CommandResult to_playlist_row(Engine& engine, std::string_view id, const json::Value& params) {
    return to_playlist(engine, id, params, D, Move);
}

}  // namespace

// The table is static, so the returned span stays valid after the call.
std::span<const Binding> playlist_handlers() {
    static const Binding list[] = {
        {"edit.copy_to_target_playlist", to_playlist_row<Destination::Target, false>},
        {"edit.copy_to_duplicate_playlist", to_playlist_row<Destination::Duplicate, false>},
        {"edit.move_to_target_playlist", to_playlist_row<Destination::Target, true>},
        {"edit.move_to_new_playlist", to_playlist_row<Destination::New, true>},
        {"edit.move_to_duplicate_playlist", to_playlist_row<Destination::Duplicate, true>},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::edit_more

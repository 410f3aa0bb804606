// Separate, heal and trim; move, mute, consolidate, strip and insert silence,
// copy to a new playlist. Each handler reads all of its
// parameters before it takes the session for change, so a parameter error
// leaves the session untouched.
#include "engine/cmd/edit/clip_edits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/cmd/track/playlists.h"
#include "engine/edit_ops.h"
#include "engine/tick_timebase.h"
#include "engine/engine.h"
#include "engine/renders/render.h"
#include "engine/session_access.h"
#include "engine/split_batch.h"
#include "engine/transients.h"

namespace quorvane::engine::cmd::edit {

// The mix engine renders at most 2^29 samples of a track's clips at once and
// cuts a longer render short; consolidating or stripping that would replace or
// remove the clips past the cut, so such a range is refused up front.
std::optional<EngineError> beyond_one_render(const Engine& engine, std::string_view id,
                                             const std::vector<model::TrackId>& tracks, time::Range range) {
    // Works on the const session, so a refusal changes nothing. Consolidate and strip_silence call
    // it before they ask for the renderer or touch a track.
    const auto& now = engine.session();
    for (auto track : tracks) {
        // An id that names no track is passed over here instead of being refused; the check is
        // about length alone.
        const model::Track* t = find_track(now, track);
        if (t == nullptr) continue;
        // What is measured is the bounded range, not the one given, so a long selection still
        // passes when the part bounded to the track fits.
        const time::Range r = renders::bounded_to_track(now, track, range.start, range.end);
        const std::int64_t most = renders::clip_render_frames(*t);
        // The limit itself is allowed: a part of exactly `most` samples passes, one sample more is
        // refused.
        if (r.end - r.start > most)
            return bad(id, fmt::format("the range on `{}` is longer than one render holds ({} samples)", t->name, most));
    }
    return std::nullopt;
}

namespace {

// Handed to the grid as its line limit in separate_on_grid, to bound the work that a fine grid
// over a long range can ask for.
constexpr std::size_t kGridLineLimit = 10000;
// Given to `need` by the handlers that render, so a missing renderer is reported in the same words
// by each.
constexpr std::string_view kMixEngine = "the mix engine";

// A result object with one key: answer("healed", 3) gives {"healed": 3}.
json::Value answer(std::string_view key, std::int64_t value) {
    json::Value out = json::Value::object();
    out[std::string(key)] = value;
    return out;
}

// A finite JSON number under `key`, else none.
std::optional<double> finite_number(const json::Value& params, std::string_view key) {
    // Parameters that are no object count as a missing value, not as an error; the caller's
    // default then applies.
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(std::string(key));
    if (it == params.end() || !it->is_number()) return std::nullopt;
    // Integers and fractions are both read as double, so 1 and 1.0 mean the same.
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// ---------------------------------------------------------------- separate

CommandResult separate(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    // The result has two layers: the outer one carries a parameter error, the inner one is empty
    // when no `at` was given.
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    std::vector<std::int64_t> points;
    // `at` goes before the range, which is not even read when `at` is there.
    if (*at) {
        points.push_back(**at);
    } else {
        auto range = range_param(engine, id, params);
        if (!range) return std::unexpected(range.error());
        points.push_back(range->start);
        // An insertion point yields one cut instead of the same one twice: 100 to 100 gives {100},
        // 100 to 200 gives {100, 200}.
        if (range->start < range->end) points.push_back(range->end);
    }
    auto& s = engine.session_mut();
    std::size_t count = 0;
    // The points of a track go over in one call, and the counts are added up over the tracks.
    for (auto track : *tracks) count += engine::edit::separate_at_each(s, track, points);
    return answer("separated", static_cast<std::int64_t>(count));
}

CommandResult separate_on_grid(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    const auto& now = engine.session();
    // The lines depend on the grid, sample rate, tempo and frame rate. They are worked out from
    // the session as it stands before the change, and the one list then serves each track.
    const auto lines = edit_of(now).grid.lines(read->range.start, read->range.end, sample_rate_of(now), tempo_of(now),
                                               frame_rate_of(now), kGridLineLimit);
    const std::vector<std::int64_t> points(lines.begin(), lines.end());
    auto& s = engine.session_mut();
    std::size_t count = 0;
    for (auto track : read->tracks) count += engine::edit::separate_at_each(s, track, points);
    return answer("separated", static_cast<std::int64_t>(count));
}

CommandResult separate_at_transients(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    // The middle of the scale stands in for a sensitivity that is missing or no finite number.
    float sensitivity = 0.5f;
    if (auto v = finite_number(params, "sensitivity")) sensitivity = static_cast<float>(*v);
    // A finite double can lie beyond what a float holds and turn infinite in the cast, hence the
    // second test: 3.0 is held to 1.0, while 1e300 falls back to 0.5.
    sensitivity = std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 1.0f) : 0.5f;
    // Asked for before the session is taken for change, so a missing renderer leaves the session
    // as it was.
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());
    auto& s = engine.session_mut();
    std::size_t count = 0;
    for (auto track : read->tracks) {
        // Each track is cut at its own transients, and they are looked up before that track is
        // split.
        const auto at =
            transients_in(s, **renderer, track, read->range.start, read->range.end, sensitivity);
        count += engine::edit::separate_at_each(s, track, at);
    }
    return answer("separated", static_cast<std::int64_t>(count));
}

CommandResult heal(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    std::int64_t lo = read->range.start;
    std::int64_t hi = read->range.end;
    // At an insertion point, look one sample either side so a separation
    // lying exactly there heals.
    if (lo >= hi) {
        // `hi` has to be set while `lo` still holds the insertion point: 1000 becomes 999 to 1001.
        // In the other order it would become 999 to 1000. Saturating arithmetic keeps the extreme
        // positions from wrapping round.
        hi = base::sat_add(lo, 1);
        lo = base::sat_sub(lo, 1);
    }
    auto& s = engine.session_mut();
    std::size_t count = 0;
    for (auto track : read->tracks) count += engine::edit::heal(s, track, lo, hi);
    return answer("healed", static_cast<std::int64_t>(count));
}

// Works on tracks and a range, where the two trims below work on listed clips. The session is
// taken for change here without first comparing old and new edges.
CommandResult trim_to_selection(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    auto& s = engine.session_mut();
    std::size_t count = 0;
    for (auto track : read->tracks) count += engine::edit::trim_to(s, track, read->range.start, read->range.end);
    return answer("trimmed", static_cast<std::int64_t>(count));
}

// A clip with its edges moved out to what it plays, held to [lo, hi): an audio
// clip stops at the ends of its file; a MIDI clip has no file, so with
// `midi_too` it takes the whole of [lo, hi), its notes keeping their places.
// None for a clip these trims pass over.
// `sources` maps a source id to the session's first source of that id.
std::optional<model::Clip> trimmed_out(const model::Session& s,
                                       const std::unordered_map<std::uint64_t, const model::Source*>& sources,
                                       const model::Clip& clip, std::int64_t lo, std::int64_t hi, bool midi_too) {
    // The work is done on a copy, so the caller can compare it with the clip as it was.
    model::Clip c = clip;
    if (const auto* audio = clip.content.audio()) {
        const auto found = sources.find(audio->source.value);
        // An audio clip whose source is not in the session has no known file ends and is passed
        // over.
        if (found == sources.end()) return std::nullopt;
        const model::Source* src = found->second;
        // The frame count is unsigned; capping it first keeps the cast from turning a huge count
        // negative.
        const auto frames = static_cast<std::int64_t>(std::min<std::uint64_t>(src->frames, base::kI64Max));
        // Where the file's first sample falls on the timeline: a clip that starts at 5000 and
        // plays from offset 2000 has its file start at 3000.
        const std::int64_t file_start = base::sat_sub(clip.start, audio->offset);
        // The later of the two limits wins, so the start does not go before the file's first
        // sample however low `lo` is.
        c.trim_start_to(std::max(lo, file_start));
        // The file's end limits the clip in the same way: with 10000 frames and a file start of
        // 3000, `hi` is at most 13000. `hi` is this function's own copy, so the next clip gets the
        // full limit again.
        hi = std::min(base::sat_add(file_start, frames), hi);
    } else if (clip.content.midi() != nullptr && midi_too) {
        // Nothing on a timeline lies before its start.
        c.trim_start_to(std::max<std::int64_t>(lo, 0));
        // Has to follow the trim, as it compares the clip's new start with the old one passed in
        // to keep the notes where they were on the timeline.
        engine::edit::rebase_midi_start(c, clip.start, s.tempo, s.sample_rate.hz);
    } else {
        return std::nullopt;
    }
    // At least one sample remains even when the limits miss the file: with a start of 3000 and
    // `hi` at 1000 the end becomes 3001 and the length 1.
    c.length = std::max(hi, base::sat_add(c.start, 1)) - c.start;
    // The new length can be shorter than the old one, so each fade is cut to fit inside it.
    c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, c.length);
    c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, c.length);
    return c;
}

// Trims each named clip out with `trimmed_out`; answers how many it treated.
// The session is taken for change only when a clip's edges or notes really
// move, so a trim that changes nothing leaves no undo step.
std::size_t trim_out_within(Engine& engine, const std::vector<model::ClipId>& ids, std::int64_t lo, std::int64_t hi,
                            bool midi_too) {
    const model::Session& now = engine.session();
    // The trimmed clips with their places (a repeated id is trimmed alike twice).
    std::vector<std::optional<ClipPlace>> where;
    // Runs in step with `where`: entry i of one belongs to entry i of the other, which the final
    // write relies on.
    std::vector<model::Clip> changed;
    std::size_t count = 0;
    std::unordered_map<std::uint64_t, const model::Source*> sources;
    // emplace keeps the entry already there, so the first source of a repeated id wins.
    for (const model::Source& src : *now.sources) sources.emplace(src.id.value, &src);
    const auto places = clip_places(now, ids);
    for (const auto& place : places) {
        if (!place) continue;
        // The place was looked up in this same session, so its track and clip positions can be
        // used as they are.
        const model::Clip& clip = now.tracks[place->track]->active()->clips[place->clip];
        auto trimmed = trimmed_out(now, sources, clip, lo, hi, midi_too);
        if (!trimmed) continue;
        // Counted before the comparison: a clip that already fills its limits is part of the
        // answer although it is not written.
        ++count;
        if (!(*trimmed == clip)) {
            where.push_back(place);
            changed.push_back(std::move(*trimmed));
        }
    }
    if (changed.empty()) return count;
    auto& s = engine.session_mut();
    // The targets come in the order of `where`. `changed` holds full copies, so the writes need
    // nothing from the references read before the session was taken for change.
    const auto targets = clips_mut(s, where);
    for (std::size_t i = 0; i < changed.size(); ++i) *targets[i] = std::move(changed[i]);
    return count;
}

CommandResult trim_to_file(Engine& engine, std::string_view, const json::Value& params) {
    // The limits passed on are the whole range of positions, so the file's own ends alone decide.
    // MIDI clips, which have no file, are left out by the last argument.
    const auto ids = clip_ids_param(engine, params);
    const std::size_t n =
        trim_out_within(engine, ids, std::numeric_limits<std::int64_t>::min(), base::kI64Max, false);
    return answer("trimmed", static_cast<std::int64_t>(n));
}

CommandResult trim_to_fill(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    const auto ids = clip_ids_param(engine, params);
    // An audio clip fills the range just as far as its file reaches, while a MIDI clip takes the
    // whole range.
    const std::size_t n = trim_out_within(engine, ids, range->start, range->end, true);
    return answer("trimmed", static_cast<std::int64_t>(n));
}

// ---------------------------------------------------------------- other clip edits

CommandResult move_clips(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    // The target track is optional; without one the empty value is passed on to the move.
    auto target = track_param(engine, id, params, "track");
    if (!target) return std::unexpected(target.error());
    const auto& now = engine.session();
    // The group's first start. `to` is measured from it, so the clips keep their distances from
    // one another.
    std::optional<std::int64_t> earliest;
    for (const auto& place : listed->places) {
        if (!place) continue;
        const std::int64_t start = clip_at(now, *place).start;
        earliest = earliest ? std::min(*earliest, start) : start;
    }
    const std::int64_t e = earliest.value_or(0);
    auto by = position_param(engine, id, params, "by");
    if (!by) return std::unexpected(by.error());
    auto to = position_param(engine, id, params, "to");
    if (!to) return std::unexpected(to.error());
    std::int64_t d = 0;
    // `by` wins when both are given. With `to`, clips at 1000 and 4000 sent to 6000 both move by
    // 5000 and land at 6000 and 9000. With neither the distance stays 0.
    if (*by) {
        d = **by;
    } else if (*to) {
        d = base::sat_sub(**to, e);
    }
    // In the two grid modes a move with `to` lands on the grid; a plain `by` keeps its exact
    // distance.
    const auto mode = edit_of(now).edit_mode;
    if (params.is_object() && params.contains("to") &&
        (mode == model::EditMode::Grid || mode == model::EditMode::GridRelative)) {
        // The place where the earliest clip would land is snapped, and the distance is taken anew
        // from that. With the earliest clip at 1000, `to` at 6100 and the nearest line at 6000,
        // 5100 becomes 5000.
        const std::int64_t snapped =
            edit_of(now).grid.snap(base::sat_add(e, d), sample_rate_of(now), tempo_of(now), frame_rate_of(now));
        d = base::sat_sub(snapped, e);
    }
    auto& s = engine.session_mut();
    const auto moved = engine::edit::move_clips(s, ids, d, *target);
    if (!moved) return std::unexpected(engine::edit::refused(moved.error()));
    // Done after the move has succeeded, so a refused move keeps the old clip selection.
    edit_mut(s).selected_clips = ids;
    json::Value out = json::Value::object();
    out["moved"] = *moved;
    // The distance really used, after snapping, which can differ from the one asked for.
    out["by"] = d;
    return out;
}

// Unlike the other clip commands, a list that names no clip is no error here:
// nothing changes, no undo step is recorded and "muted" is false.
CommandResult mute_clips(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    json::Value out = json::Value::object();
    if (!listed) {
        out["muted"] = false;
        out["clips"] = 0;
        return out;
    }
    // A copy, because places are struck out of it below while `listed` stays as it was.
    auto places = listed->places;
    const auto& now = engine.session();
    // One unmuted clip is enough to mute the whole list; it is unmuted when each clip found is
    // muted already. Two muted and one unmuted clip give true, and one clip is written.
    const bool state = std::any_of(places.begin(), places.end(), [&](const auto& p) { return p && !clip_at(now, *p).muted; });
    // Only clips whose state changes are written, so the other tracks stay shared.
    for (auto& place : places)
        if (place && clip_at(now, *place).muted == state) place.reset();
    // At least one place is left at this point: muting was chosen because some clip was unmuted,
    // and unmuting because each was muted. So the change is a real one.
    auto& s = engine.session_mut();
    // The places struck out above come back as null pointers.
    for (model::Clip* clip : clips_mut(s, places))
        if (clip != nullptr) clip->muted = state;
    out["muted"] = state;
    // The clips found, including those that were already in the new state.
    out["clips"] = listed->found;
    return out;
}

CommandResult consolidate(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params, "selection is empty");
    if (!read) return std::unexpected(read.error());
    // The tracks are checked together before the first is rendered, so a refusal cannot leave some
    // of them consolidated and the others not.
    if (auto refused = beyond_one_render(engine, id, read->tracks, read->range)) return std::unexpected(*refused);
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());
    // Each consolidation takes the session for change only when it makes a clip.
    std::int64_t count = 0;
    for (auto track : read->tracks)
        if (renders::consolidate(engine, **renderer, track, read->range.start, read->range.end)) ++count;
    return answer("consolidated", count);
}

CommandResult strip_silence(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    // The default stands in for a missing or non-finite number, and the result is then held to the
    // limits, so an odd value here is adjusted and not refused.
    const auto number = [&](std::string_view key, double fallback, double lo, double hi) {
        return std::clamp(finite_number(params, key).value_or(fallback), lo, hi);
    };
    const float threshold = static_cast<float>(number("threshold_db", -48.0, -96.0, 0.0));
    const double rate = sample_rate_of(engine.session());
    const auto samples = [&](std::string_view key, double fallback) {
        // Milliseconds to samples, rounded: 50 ms at 48000 Hz is 2400. The cap of 10000 ms keeps
        // the lengths to ten seconds.
        return static_cast<std::int64_t>(std::round(number(key, fallback, 0.0, 10000.0) / 1000.0 * rate));
    };
    const std::int64_t min_length = samples("min_length_ms", 50.0);
    const std::int64_t pad_before = samples("pad_before_ms", 5.0);
    const std::int64_t pad_after = samples("pad_after_ms", 20.0);
    // Needs to come before the loop below, which changes the tracks one after another.
    if (auto refused = beyond_one_render(engine, id, read->tracks, read->range)) return std::unexpected(*refused);
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());
    auto& s = engine.session_mut();
    std::size_t count = 0;
    for (auto track : read->tracks)
        count += renders::strip_silence(s, **renderer, track, read->range.start, read->range.end, threshold, min_length,
                                   pad_before, pad_after);
    return answer("clips", static_cast<std::int64_t>(count));
}

CommandResult insert_silence(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    const std::int64_t from = read->range.start;
    // An empty range gives length 0; the block below is then skipped and the answer is 0.
    const std::int64_t length = base::sat_sub(read->range.end, from);
    auto& s = engine.session_mut();
    if (from < read->range.end) {
        // What follows moves by the silence's samples on every track,
        // automation with it.
        const engine::edit::TickMap map(s);
        for (auto track : read->tracks) {
            // Splitting first gives a clip that lies across `from` a later part of its own, which
            // can then move while the earlier part stays. With a range of 1000 to 3000, what
            // starts at 1000 moves to 3000.
            engine::edit::separate_at(s, track, from);
            if (auto* h = s.tracks.find_mut(track)) map.shift_later(h->mut(), from, length);
        }
    }
    return answer("inserted", length);
}

CommandResult copy_to_new_playlist(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    auto& s = engine.session_mut();
    for (auto track : read->tracks) {
        // The copies have starts counted from the range start, which is why it is added back
        // below.
        auto copies = engine::edit::copy_range(s, track, read->range.start, read->range.end);
        if (auto* h = s.tracks.find_mut(track)) {
            for (auto& c : copies) {
                // The originals stay in their old playlist, so the copies need ids of their own.
                c.id = model::ClipId{s.alloc_id()};
                // With a range starting at 48000, a copy at 500 goes back to 48500, the place of
                // its original.
                c.start = base::sat_add(read->range.start, c.start);
            }
            auto& t = h->mut();
            model::Playlist playlist;
            // The name is worked out from the track before the new playlist is added to it.
            playlist.name = track::new_playlist_name(t);
            playlist.clips = std::move(copies);
            t.playlists.emplace_back(std::move(playlist));
            // The playlist just appended becomes the active one; the earlier ones stay on the
            // track. A range without clips gives an empty active playlist.
            t.active_playlist = t.playlists.size() - 1;
        }
    }
    return answer("tracks", static_cast<std::int64_t>(read->tracks.size()));
}

}  // namespace

std::span<const Binding> clip_edit_handlers() {
    // Static, because the returned span just points at the table and has to stay valid after the
    // call.
    static const Binding list[] = {
        {"edit.separate", separate},
        {"edit.separate_on_grid", separate_on_grid},
        {"edit.separate_at_transients", separate_at_transients},
        {"edit.heal", heal},
        {"edit.trim_to_selection", trim_to_selection},
        {"edit.trim_to_file_boundaries", trim_to_file},
        {"edit.trim_to_fill_selection", trim_to_fill},
        {"edit.move_clips", move_clips},
        {"edit.mute_clips", mute_clips},
        {"edit.consolidate", consolidate},
        {"edit.strip_silence", strip_silence},
        {"edit.insert_silence", insert_silence},
        {"edit.copy_to_new_playlist", copy_to_new_playlist},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::edit

// Selection extensions, marker ruler lanes, spacing and snapping. The play,
// member and marker-lane rows are journalled without an undo step; the clip
// rows are undoable. Each handler reads its parameters before it takes the
// session for change.
#include "engine/cmd/edit_more/selection.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/cmd/track/track.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"
#include "engine/transport.h"

namespace quorvane::engine::cmd::edit_more {

namespace {

using model::ClipId;
using model::TrackId;

// Carries out commands on the edit selection, the track selection, the marker lanes and the listed
// clips, with the session as their shared state. A handler works out its ranges or clips, writes
// the session through session_mut where it changes something, and answers with a small JSON object
// of what it selected, placed or moved. Playing only queues transport requests. Copying, spacing
// and snapping work in samples, but on a track that follows ticks they go through a TickMap, so
// that musical lengths survive a tempo change. The table at the end ties the handlers to their
// command ids.
json::Value range_json(std::int64_t start, std::int64_t end) {
    json::Value out = json::Value::object();
    out["start"] = start;
    out["end"] = end;
    return out;
}

// The timeline selection is used only when it has a length; otherwise the edit selection is taken,
// even if that is a bare point. Only the start reaches the transport: the end is reported in the
// answer and queues no stop.
CommandResult play_timeline(Engine& engine, std::string_view, const json::Value&) {
    const auto& edit = engine.session().edit;
    const time::Range range = edit.timeline_selection.end > edit.timeline_selection.start ? edit.timeline_selection
                                                                                          : edit.selection;
    // Locate is queued ahead of Play so that playback begins at the range's start and not at the
    // old position.
    engine.transport_requests.push_back(TransportRequest{TransportRequest::Kind::Locate, range.start});
    engine.transport_requests.push_back(TransportRequest{TransportRequest::Kind::Play, 0});
    return range_json(range.start, range.end);
}

// Pastes a copy of the range straight after itself on each track, then widens the selection over
// original and copy. With 1000 to 3000 selected on tracks in samples, the copy lands at 3000 and
// the selection becomes 1000 to 5000.
CommandResult duplicate_extend(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params, "the selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto start = read->range.start;
    const auto end = read->range.end;
    auto& s = engine.session_mut();
    const std::int64_t len = base::sat_sub(end, start);
    std::int64_t pasted = 0;
    // On a track in ticks the copy and its points land by ticks, as Duplicate
    // places them.
    const edit::TickMap map(s);
    const edit::CopySource source{map, start};
    // The origin of the copy in ticks. Offsets measured from the range's start are added to it, so
    // a point two beats into the original comes two beats into the copy even where the tempo
    // differs.
    const double end_tick = map.tick_at(end);
    bool ticks_seen = false;
    for (auto t : read->tracks) {
        const model::Track* now = s.track(t);
        if (now == nullptr) continue;
        const bool ticks = edit::follows_ticks(*now);
        ticks_seen = ticks_seen || ticks;
        auto material = edit::copy_range(s, t, start, end);
        std::vector<std::int64_t> bars;
        if (ticks) bars = edit::retime_copies(material, source, map, true, end, end_tick);
        const auto copies = edit::paste(s, t, end, material, len, false, nullptr, bars);
        if (!copies) return std::unexpected(edit::refused(copies.error()));
        pasted += static_cast<std::int64_t>(copies->size());
        // A track with no automation point inside the range is done once its clips are pasted, so
        // it is not taken for writing again.
        if (std::none_of(now->automation.begin(), now->automation.end(), [&](const model::AutomationLane& lane) {
                return std::any_of(lane.points->begin(), lane.points->end(),
                                   [&](const auto& p) { return p.at >= start && p.at < end; });
            }))
            continue;
        model::Track* track = track::track_mut(s, t);
        for (auto& lane : track->automation) {
            // The points are gathered before the first set_point, because that call changes the
            // very list being walked.
            std::vector<model::AutomationPoint> copied;
            for (const auto& p : *lane.points)
                if (p.at >= start && p.at < end) copied.push_back(p);
            for (const auto& p : copied) {
                // In samples, a point at 1500 in the range 1000 to 3000 is copied to 3500. In
                // ticks, its distance from the start is converted first and then counted on from
                // the end's tick.
                const std::int64_t at = ticks ? map.position_at(end_tick + source.offset_ticks(base::sat_sub(p.at, start)))
                                              : base::sat_add(p.at, len);
                lane.set_point(at, p.value);
            }
        }
    }
    // One track in ticks is enough to put the selection's new end at the tick position, for the
    // tracks in samples too. The two ends differ when the tempo changes across the copy.
    const auto far = ticks_seen ? map.position_at(end_tick + source.ticks_over(len)) : base::sat_add(end, len);
    const time::Range selection{std::min(start, far), std::max(start, far)};
    s.edit.selection = selection;
    if (s.edit.link_timeline_edit) s.edit.timeline_selection = selection;
    json::Value out = json::Value::object();
    out["clips"] = pasted;
    out["selection"] = range_json(selection.start, selection.end);
    return out;
}

// Adds folders and their members to the track selection: `up` from each
// selected member to its folder's whole content, else from each selected
// folder down through nested folders.
CommandResult extend_members(Engine& engine, bool up) {
    auto& s = engine.session_mut();
    // Holds the starting selection and whatever the walk adds. It also serves as the record of
    // visited tracks, so no track is listed twice.
    std::set<std::uint64_t> chosen;
    std::vector<TrackId> work;
    for (auto t : s.edit.selected_tracks) chosen.insert(t.value);
    // The upward case selects the folder itself and queues it, so the walk below brings in the
    // siblings as well. It climbs a single level: the folder's own parent is not added. The
    // downward case queues just the selected folders.
    for (auto t : s.edit.selected_tracks) {
        const model::Track* track = s.track(t);
        if (track == nullptr) continue;
        if (up && track->folder) {
            chosen.insert(track->folder->value);
            work.push_back(*track->folder);
        } else if (!up && track->kind == model::TrackKind::Folder) {
            work.push_back(t);
        }
    }
    // Folder links may run in a circle in a damaged session: the walk is bounded.
    std::size_t budget = 2 * s.tracks.size() + 8;
    while (!work.empty() && budget-- > 0) {
        const TrackId c = work.back();
        work.pop_back();
        for (const auto& track : s.tracks) {
            if (track->folder != c) continue;
            // A folder is queued only when it is new to the set, so folders that contain each
            // other are not queued again and again.
            const bool fresh = chosen.insert(track->id.value).second;
            if (fresh && track->kind == model::TrackKind::Folder) work.push_back(track->id);
        }
    }
    // The selection is rebuilt in the session's track order, whatever order the walk found the
    // tracks in. Ids that no longer belong to a track drop out here.
    std::vector<TrackId> selected;
    json::Value ids = json::Value::array();
    for (const auto& track : s.tracks)
        if (chosen.contains(track->id.value)) {
            selected.push_back(track->id);
            ids.push_back(track->id.value);
        }
    s.edit.selected_tracks = std::move(selected);
    json::Value out = json::Value::object();
    out["tracks"] = std::move(ids);
    return out;
}

CommandResult extend_up(Engine& engine, std::string_view, const json::Value&) { return extend_members(engine, true); }
CommandResult extend_down(Engine& engine, std::string_view, const json::Value&) {
    return extend_members(engine, false);
}

// ---------------------------------------------------------------- marker lanes

constexpr const char* kTopLane = "selection.marker_lane.top";
// The two keys hold the first and last selected lane as session values, each from 1 to 5, with the
// top never below the bottom on the ruler once they are written back.
constexpr const char* kBottomLane = "selection.marker_lane.bottom";

// Reads a stored lane as a whole number from 1 to 5: 3.7 gives 3 and 9 gives 5. Clamping comes
// before the cast, since converting a double too large for an int is undefined, and a value that
// is not finite takes the fallback.
int lane_of(std::optional<double> stored, int fallback) {
    if (!stored || !std::isfinite(*stored)) return fallback;
    return static_cast<int>(std::trunc(std::clamp(*stored, 1.0, 5.0)));
}

// The Move steps collapse the lane range to a single lane, while the Extend steps shift one edge
// and keep the other.
enum class LaneStep : std::uint8_t { MoveUp, MoveDown, ExtendUp, ExtendDown };

CommandResult marker_lane(Engine& engine, LaneStep step) {
    auto& s = engine.session_mut();
    const int top = lane_of(s.edit.value(kTopLane), 1);
    // A missing bottom takes the top's value, and one above the top is pulled down to it: a stored
    // top of 4 with a bottom of 2 reads as lane 4 alone.
    const int bottom = std::max(lane_of(s.edit.value(kBottomLane), top), top);
    int new_top = top;
    int new_bottom = bottom;
    switch (step) {
        // From lanes 2 to 4, moving up gives lane 1 alone and moving down gives lane 5 alone,
        // while extending gives 1 to 4 or 2 to 5. At the outer lanes the step stops instead of
        // wrapping.
        case LaneStep::MoveUp: new_top = new_bottom = std::max(top - 1, 1); break;
        case LaneStep::MoveDown: new_top = new_bottom = std::min(bottom + 1, 5); break;
        case LaneStep::ExtendUp: new_top = std::max(top - 1, 1); break;
        case LaneStep::ExtendDown: new_bottom = std::min(bottom + 1, 5); break;
    }
    s.edit.set_value(kTopLane, new_top, 1.0, 5.0);
    s.edit.set_value(kBottomLane, new_bottom, 1.0, 5.0);

    // A point selection takes a marker lying exactly on it; a marker at the
    // end of a longer selection lies outside.
    const time::Range sel = s.edit.selection;
    json::Value numbers = json::Value::array();
    for (const auto& m : s.markers) {
        // Markers are tested against the lanes after the step, so the answer describes the new
        // selection.
        if (m.ruler < new_top || m.ruler > new_bottom) continue;
        if (m.start == sel.start || (m.start > sel.start && m.start < sel.end)) numbers.push_back(m.number);
    }
    json::Value out = json::Value::object();
    out["lane"] = json::Value::array({new_top, new_bottom});
    out["markers"] = std::move(numbers);
    return out;
}

// Makes a separate function of the handler signature for each step, so the binding table can point
// at it without carrying an extra argument.
template <LaneStep Step>
CommandResult marker_lane_row(Engine& engine, std::string_view, const json::Value&) {
    return marker_lane(engine, Step);
}

// ---------------------------------------------------------------- spacing and snapping

CommandResult space_clips(Engine& engine, std::string_view id, const json::Value& params) {
    auto gap_read = position_param(engine, id, params, "gap");
    if (!gap_read) return std::unexpected(gap_read.error());
    const std::int64_t gap = gap_read->value_or(0);
    // The gap runs from the end of one clip to the start of the next unless the mode says
    // otherwise. A mode that is not a string is ignored, but an unknown name is refused.
    bool start_to_start = false;
    if (params.is_object()) {
        auto it = params.find("mode");
        if (it != params.end() && it->is_string()) {
            const auto& mode = it->get_ref<const std::string&>();
            if (mode == "start_to_start")
                start_to_start = true;
            else if (mode != "end_to_start")
                return std::unexpected(bad(id, fmt::format("unknown mode `{}`", mode)));
        }
    }
    const auto given = listed_clips(engine, id, params);
    if (!given) return std::unexpected(given.error());
    const auto& ids = given->ids;
    if (ids.size() < 2) return std::unexpected(bad(id, "select two or more clips"));

    auto& s = engine.session_mut();
    const std::set<ClipId> listed(ids.begin(), ids.end());
    std::int64_t placed = 0;
    std::vector<TrackId> order;
    for (const auto& track : s.tracks) order.push_back(track->id);
    std::optional<edit::TickMap> map;
    for (auto t : order) {
        const model::Track* track = s.track(t);
        const model::Playlist* active = track == nullptr ? nullptr : track->active();
        if (active == nullptr) continue;
        // Locked clips stay where they are.
        std::vector<model::Clip> spaced;
        for (const auto& clip : active->clips)
            if (listed.contains(clip.id) && !edit::is_locked(clip)) spaced.push_back(clip);
        // Spacing works within one track. Two listed clips on different tracks pass the earlier
        // check on the count, yet neither is moved.
        if (spaced.size() < 2) continue;
        const bool ticks = edit::follows_ticks(*track);
        std::stable_sort(spaced.begin(), spaced.end(), [](const model::Clip& a, const model::Clip& b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
        // The clips to be placed leave the track together before the first one lands, so none
        // meets the old position of another that is still waiting. The copies in `spaced` carry
        // them meanwhile.
        std::set<ClipId> moving;
        for (const auto& clip : spaced) moving.insert(clip.id);
        std::erase_if(track::track_mut(s, t)->active_mut()->clips,
                      [&](const model::Clip& c) { return moving.contains(c.id); });
        // On a track in ticks each clip moves by ticks to its place, so a MIDI
        // clip keeps spanning its notes and the next is spaced from its end.
        if (ticks && !map) map.emplace(s);
        std::int64_t reference = 0;
        for (std::size_t i = 0; i < spaced.size(); ++i) {
            model::Clip clip = std::move(spaced[i]);
            // The first clip anchors the row at its own start. With clips at 1000 (length 500) and
            // 4000 and a gap of 100, the second goes to 1600 end to start, or to 1100 start to
            // start.
            const std::int64_t to = i == 0 ? std::max<std::int64_t>(clip.start, 0)
                                           : std::max<std::int64_t>(base::sat_add(reference, gap), 0);
            if (ticks && to != clip.start) {
                // The length is noted before the move, which may change it. It gives stop_growth
                // the end the clip would have had at its old length in samples.
                const std::int64_t samples = clip.length;
                map->move(clip, map->ticks_over(clip.start, base::sat_sub(to, clip.start)));
                // Sets the exact sample asked for, whatever rounding the trip through ticks
                // brought.
                clip.start = to;
                if (const model::Track* now = s.track(t); now != nullptr && now->active() != nullptr)
                    edit::stop_growth(clip, base::sat_add(to, samples), now->active()->clips);
            } else {
                clip.start = to;
            }
            // Read after the move, so the next clip follows the length this one really has now,
            // and before the clip is handed to land_clip.
            reference = start_to_start ? clip.start : clip.end();
            if (auto landed = edit::land_clip(s, t, std::move(clip)); !landed)
                return std::unexpected(edit::refused(landed.error()));
            ++placed;
        }
    }
    json::Value out = json::Value::object();
    out["clips"] = placed;
    out["gap"] = gap;
    return out;
}

// A list that names no clip is no error here: it moves nothing and records no
// undo step.
CommandResult snap(Engine& engine, std::string_view id, const json::Value& params, bool next) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return one("moved", 0);
    const auto& ids = listed->ids;
    const auto& places = listed->places;
    auto& s = engine.session_mut();
    // Each clip with its start and its track's place; a move changes only the
    // moved clip's own track, so each clip is read again from there alone.
    struct Pending {
        ClipId clip;
        std::int64_t start;
        std::size_t track;
    };
    std::vector<Pending> pairs;
    // An id without a place was not found among the clips and is left out.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (places[i]) pairs.push_back({ids[i], clip_at(s, *places[i]).start, places[i]->track});
    // The clip nearest the direction of travel goes first, so the others close up to where it
    // settled. Snapping A (0 to 100) and B (200 to 300) towards a clip at 500 puts B at 400 and
    // then A at 300.
    std::stable_sort(pairs.begin(), pairs.end(), [next](const Pending& a, const Pending& b) {
        return next ? a.start > b.start : a.start < b.start;
    });
    std::int64_t moved_count = 0;
    std::optional<edit::TickMap> map;
    for (const auto& [c, ignored, on] : pairs) {
        (void)ignored;
        auto hit = find_clip_on(s, on, c);
        if (!hit) continue;
        const model::Track& track = *hit->first;
        const model::Clip& clip = *hit->second;
        std::optional<std::int64_t> target;
        // Looks for the nearest start at or after this clip's end, or the nearest end at or before
        // its start. Clips that overlap it do not count, and without a neighbour it stays put: the
        // session's start is no target.
        for (const auto& other : track.active()->clips) {
            if (other.id == clip.id) continue;
            if (next && other.start >= clip.end() && (!target || other.start < *target)) target = other.start;
            if (!next && other.end() <= clip.start && (!target || other.end() > *target)) target = other.end();
        }
        if (!target) continue;
        // The clip lands on the neighbour: it moves by the samples to it, or,
        // for a MIDI clip on a track in ticks snapped to the next one (it spans
        // its notes where it lands), by what puts its end there.
        std::int64_t by = base::sat_sub(*target, next ? clip.end() : clip.start);
        // A clip already touching its neighbour is neither moved nor counted.
        if (by == 0) continue;
        if (next && clip.content.midi() != nullptr && edit::follows_ticks(track)) {
            if (!map) map.emplace(s);
            // The clip's length is taken in ticks where it lies now and counted back from the
            // target. A clip of 960 ticks snapped to a neighbour at tick 4800 starts at tick 3840.
            const auto [first, last] = map->ticks_between(clip.start, clip.end());
            by = base::sat_sub(map->position_at(map->tick_at(*target) - (last - first)), clip.start);
        }
        const ClipId one[] = {c};
        const auto moved = edit::move_clips(s, one, by, std::nullopt, map ? &*map : nullptr, track.id);
        if (!moved) return std::unexpected(edit::refused(moved.error()));
        moved_count += static_cast<std::int64_t>(*moved);
    }
    json::Value out = json::Value::object();
    out["moved"] = moved_count;
    return out;
}

CommandResult snap_next(Engine& engine, std::string_view id, const json::Value& params) {
    return snap(engine, id, params, true);
}
CommandResult snap_previous(Engine& engine, std::string_view id, const json::Value& params) {
    return snap(engine, id, params, false);
}

}  // namespace

// The table is static, so the returned span stays valid after the call.
std::span<const Binding> selection_handlers() {
    static const Binding list[] = {
        {"edit.play_timeline", play_timeline},
        {"edit.duplicate_extend", duplicate_extend},
        {"edit.extend_up_to_members", extend_up},
        {"edit.extend_down_to_members", extend_down},
        {"edit.marker_lane_move_up", marker_lane_row<LaneStep::MoveUp>},
        {"edit.marker_lane_move_down", marker_lane_row<LaneStep::MoveDown>},
        {"edit.marker_lane_extend_up", marker_lane_row<LaneStep::ExtendUp>},
        {"edit.marker_lane_extend_down", marker_lane_row<LaneStep::ExtendDown>},
        {"edit.space_clips", space_clips},
        {"edit.snap_next", snap_next},
        {"edit.snap_previous", snap_previous},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::edit_more

// Editing: undo and redo, the edit selection, mode and tool, and the clip and
// automation editing of the Edit menu. The selection, mode and tool commands
// change only the edit state.
#include "engine/cmd/edit/edit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::edit {

namespace {

json::Value range_json(const time::Range& r) {
    json::Value out = json::Value::object();
    out["start"] = r.start;
    out["end"] = r.end;
    return out;
}

// Serves the track, clip and source ids alike, as each keeps its number in `value`. The order of
// the list is kept.
template <class Id>
json::Value ids_json(const std::vector<Id>& ids) {
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id.value);
    return out;
}

// The answer that restoring, moving and scaling the selection have in common.
json::Value selection_answer(const model::EditState& edit) {
    json::Value out = json::Value::object();
    out["selection"] = range_json(edit.selection);
    return out;
}

// The unsigned integers of a JSON array, in order; other elements are skipped.
template <class Id>
std::vector<Id> id_list(const json::Value& v) {
    std::vector<Id> out;
    // The caller has already made sure that this is an array. [3, -1, "x", 5] gives 3 and 5, and
    // repeated ids stay repeated.
    for (const auto& element : v) {
        if (element.is_number_unsigned()) {
            // A JSON value built in code from a signed integer is stored as signed even when
            // positive, so that form is accepted too; negative numbers cannot be ids.
            out.push_back(Id{element.get<std::uint64_t>()});
        } else if (element.is_number_integer() && element.get<std::int64_t>() >= 0) {
            out.push_back(Id{static_cast<std::uint64_t>(element.get<std::int64_t>())});
        }
    }
    return out;
}


// Undo and redo: {"undone": bool} / {"redone": bool}.
CommandResult undo(Engine& engine, std::string_view, const json::Value&) {
    // The engine's false is passed on as an answer, not as an error.
    json::Value out = json::Value::object();
    out["undone"] = engine.undo();
    return out;
}

CommandResult redo(Engine& engine, std::string_view, const json::Value&) {
    json::Value out = json::Value::object();
    out["redone"] = engine.redo();
    return out;
}

// Selection commands.
CommandResult restore_selection(Engine& engine, std::string_view, const json::Value&) {
    // Reads the session without taking it for change and answers the selection it holds now.
    return selection_answer(edit_of(engine.session()));
}

CommandResult select_all(Engine& engine, std::string_view, const json::Value&) {
    auto& session = engine.session_mut();
    std::vector<model::TrackId> tracks;
    // Hidden tracks are left out, so later commands on the selection do not reach tracks the user
    // cannot see.
    for_each_track(session, [&](const model::Track& track) {
        if (!track.hidden) tracks.push_back(track.id);
    });
    const std::int64_t end = content_end(session);
    auto& edit = edit_mut(session);
    edit.selected_tracks = tracks;
    // Taking the smaller and the larger of 0 and the end keeps the range in order even if the
    // content ends before 0. The usual case is 0 up to the content's end.
    edit.selection = time::Range{std::min<std::int64_t>(0, end), std::max<std::int64_t>(0, end)};
    json::Value out = json::Value::object();
    out["tracks"] = tracks.size();
    out["end"] = end;
    return out;
}

CommandResult select(Engine& engine, std::string_view id, const json::Value& params) {
    const bool object = params.is_object();
    // Empty optional and empty list differ here and for the clips and sources below: a parameter
    // that is missing leaves its part of the selection alone, an empty list clears it.
    std::optional<std::vector<model::TrackId>> tracks;
    if (object && (params.contains("tracks") || params.contains("track"))) {
        auto r = tracks_param(engine, id, params);
        if (!r) return std::unexpected(r.error());
        tracks = std::move(*r);
    }
    auto start = position_param(engine, id, params, "start");
    if (!start) return std::unexpected(start.error());
    auto end = position_param(engine, id, params, "end");
    if (!end) return std::unexpected(end.error());
    std::optional<std::vector<model::ClipId>> clips;
    // A value that is no array is treated as if it were missing, without an error.
    if (object && params.contains("clips") && params["clips"].is_array()) clips = id_list<model::ClipId>(params["clips"]);
    std::optional<std::vector<model::SourceId>> sources;
    if (object && params.contains("sources") && params["sources"].is_array())
        sources = id_list<model::SourceId>(params["sources"]);
    const bool exact = bool_or(params, "exact", false);

    const auto& session = engine.session();
    const model::EditState& present = edit_of(session);
    // Changes are collected in a copy, and the session is taken for change at the very end and
    // just when something differs. Selecting the same thing again leaves no undo step.
    model::EditState next = present;

    if (tracks) {
        std::vector<model::TrackId> list = *tracks;
        if (!exact) {
            // Looked up in sets made once, so many tracks cost no more than
            // their number times a lookup.
            std::unordered_set<std::uint64_t> listed;
            // Started with the tracks given, so that a group member already in the list is not
            // added a second time.
            for (auto t : list) listed.insert(t.value);
            // A group joins through the tracks given, not through members an
            // earlier group added, so overlapping groups do not chain.
            std::vector<model::TrackId> given = *tracks;
            // Sorted for the binary search below; it is a copy, so `list` keeps the order given.
            std::sort(given.begin(), given.end());
            auto was_given = [&](model::TrackId t) { return std::binary_search(given.begin(), given.end(), t); };
            for (const auto& group : groups_of(session)) {
                // A group has to be switched on and to cover editing before it brings in its
                // members.
                if (!group.active || !group.edit) continue;
                // With A given and the groups {A, B} and {B, C}, B is added but C is not, because
                // B was not among the tracks given.
                const bool touched = std::any_of(group.members.begin(), group.members.end(), was_given);
                if (!touched) continue;
                for (auto member : group.members)
                    if (listed.insert(member.value).second) list.push_back(member);
            }
            // Session order (a track's first place when an id repeats); tracks
            // not in the session go last, each list keeping its order.
            std::unordered_map<std::uint64_t, std::size_t> place;
            // After the walk this is the number of tracks, one more than the last place, and so
            // serves as the rank of ids not found in the session.
            std::size_t count = 0;
            for_each_track(session, [&](const model::Track& track) { place.emplace(track.id.value, count++); });
            std::vector<std::pair<std::size_t, model::TrackId>> ranked;
            ranked.reserve(list.size());
            for (auto t : list) {
                const auto it = place.find(t.value);
                ranked.emplace_back(it == place.end() ? count : it->second, t);
            }
            // Stable, because tracks not in the session share one rank and must keep their order.
            // In a session A, B, C the list C, X, A gets the ranks 2, 3, 0 and becomes A, C, X.
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i < ranked.size(); ++i) list[i] = ranked[i].second;
        }
        // With `exact` the list arrives here as given, in its own order and without group members.
        next.selected_tracks = std::move(list);
    }

    // `end` counts just together with `start`; alone it changes nothing.
    if (*start) {
        // Negative positions are raised to 0, and the two ends may come in either order: 500 and
        // 200 select 200 to 500. A start without an end sets an insertion point.
        const std::int64_t s = std::max<std::int64_t>(**start, 0);
        if (*end) {
            const std::int64_t e = std::max<std::int64_t>(**end, 0);
            next.selection = time::Range{std::min(s, e), std::max(s, e)};
        } else {
            next.selection = time::Range{s, s};
        }
    }

    if (clips) {
        // The ids are kept as given, even those that name no clip; the range and tracks below are
        // built from the clips that were found.
        next.selected_clips = *clips;
        bool found = false;
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        std::vector<model::TrackId> holders;
        // Tracks in the order their first clip was named, each once.
        std::unordered_set<std::uint64_t> held;
        const auto places = clip_places(session, *clips);
        for (const auto& place : places) {
            if (!place) continue;
            const model::Track& track = *session.tracks[place->track];
            const model::Clip& clip = track.active()->clips[place->clip];
            // The first clip found sets both ends; starting from 0 instead would drag the range
            // back to the start of the timeline.
            if (!found) {
                lo = clip.start;
                hi = clip.end();
                found = true;
            } else {
                lo = std::min(lo, clip.start);
                hi = std::max(hi, clip.end());
            }
            // insert reports whether the track is new, which keeps the order of first mention
            // without repeats.
            if (held.insert(track.id.value).second) holders.push_back(track.id);
        }
        if (found) {
            // Clips that were found overrule the tracks and range set above. Clips at 100 to 300
            // and 250 to 900 give a range of 100 to 900. If none was found, the earlier values
            // stand.
            next.selection = time::Range{lo, hi};
            next.selected_tracks = std::move(holders);
        }
    }

    // A new start, clip list or source list replaces the object selection: what was not named is
    // cleared. Changing the tracks alone keeps the selected clips and sources.
    if (*start || clips || sources) {
        if (!clips) next.selected_clips.clear();
        next.selected_sources.clear();
        if (sources) {
            std::vector<model::SourceId> known;
            for (const auto& src : *session.sources) known.push_back(src.id);
            // Sorted for the binary search below. In contrast to clips, sources are filtered: ids
            // unknown to the session and repeats are dropped, and the rest keep the order given.
            std::sort(known.begin(), known.end());
            std::unordered_set<std::uint64_t> taken;
            for (auto source : *sources)
                if (std::binary_search(known.begin(), known.end(), source) && taken.insert(source.value).second)
                    next.selected_sources.push_back(source);
        }
    }

    // Has to come after the start, end and clips have been applied, as each of them can still
    // change the range.
    if (next.link_timeline_edit) next.timeline_selection = next.selection;

    // The answer is written before the next state is moved into the session, since that leaves
    // `next` without its lists.
    json::Value out = json::Value::object();
    out["selection"] = range_json(next.selection);
    out["tracks"] = ids_json(next.selected_tracks);
    out["clips"] = ids_json(next.selected_clips);
    out["sources"] = ids_json(next.selected_sources);
    if (!(next == present)) edit_mut(engine.session_mut()) = std::move(next);
    return out;
}

CommandResult select_none(Engine& engine, std::string_view, const json::Value&) {
    auto& edit = edit_mut(engine.session_mut());
    edit.selected_tracks.clear();
    edit.selected_clips.clear();
    edit.selected_sources.clear();
    // The end is brought back to the start, so the insertion point survives while the range is
    // gone.
    edit.selection.end = edit.selection.start;
    return json::Value::object();
}

// A single copy, made whether or not the two selections are linked.
CommandResult selection_to_timeline(Engine& engine, std::string_view, const json::Value&) {
    auto& edit = edit_mut(engine.session_mut());
    edit.timeline_selection = edit.selection;
    return json::Value::object();
}

// The reverse copy: the timeline range becomes the edit range, and the selected tracks and clips
// stay as they are.
CommandResult timeline_to_selection(Engine& engine, std::string_view, const json::Value&) {
    auto& edit = edit_mut(engine.session_mut());
    edit.selection = edit.timeline_selection;
    return json::Value::object();
}

// Moves the selection by its own length (at least one sample) in `direction`.
CommandResult shift_selection(Engine& engine, int direction) {
    auto& edit = edit_mut(engine.session_mut());
    auto& sel = edit.selection;
    // An insertion point has no length and so moves by one sample.
    const std::int64_t step = std::max<std::int64_t>(base::sat_sub(sel.end, sel.start), 1);
    const std::int64_t by = direction < 0 ? -step : step;
    sel.start = base::sat_add(sel.start, by);
    sel.end = base::sat_add(sel.end, by);
    // Held at the start of the timeline with the length kept: 30 to 80 moved left by 50 gives -20
    // to 30, and shifting that back by 20 gives 0 to 50.
    if (sel.start < 0) {
        const std::int64_t back = base::sat_sub(0, sel.start);
        sel.start = base::sat_add(sel.start, back);
        sel.end = base::sat_add(sel.end, back);
    }
    return selection_answer(edit);
}

CommandResult move_selection_left(Engine& engine, std::string_view, const json::Value&) {
    return shift_selection(engine, -1);
}
CommandResult move_selection_right(Engine& engine, std::string_view, const json::Value&) {
    return shift_selection(engine, +1);
}

// Keeps the start; the length is scaled by `factor`, rounded half away from zero.
CommandResult scale_selection(Engine& engine, double factor) {
    auto& edit = edit_mut(engine.session_mut());
    auto& sel = edit.selection;
    // An insertion point has span 0 and therefore stays one under both factors.
    const double span = static_cast<double>(base::sat_sub(sel.end, sel.start));
    // 100 to 103 halved: 1.5 rounds to 2, so the end becomes 102. Doubled, it becomes 106. The
    // saturating calls hold very long spans at the limits instead of overflowing.
    sel.end = base::sat_add(sel.start, base::saturating_round(factor * span));
    return selection_answer(edit);
}

CommandResult halve_selection(Engine& engine, std::string_view, const json::Value&) {
    return scale_selection(engine, 0.5);
}
CommandResult double_selection(Engine& engine, std::string_view, const json::Value&) {
    return scale_selection(engine, 2.0);
}

// Adds the track above (direction -1) or below (+1) the selected ones.
CommandResult extend_tracks(Engine& engine, int direction) {
    auto& session = engine.session_mut();
    // The tracks in session order, whether hidden or not; the position in this list decides what
    // counts as above or below.
    std::vector<model::TrackId> order;
    for_each_track(session, [&](const model::Track& track) { order.push_back(track.id); });
    auto& edit = edit_mut(session);
    auto& selected = edit.selected_tracks;

    std::optional<std::size_t> lowest;
    std::optional<std::size_t> highest;
    for (auto id : selected) {
        auto it = std::find(order.begin(), order.end(), id);
        // Selected ids that the session does not hold have no position and do not count.
        if (it == order.end()) continue;
        const auto p = static_cast<std::size_t>(it - order.begin());
        if (!lowest || p < *lowest) lowest = p;
        if (!highest || p > *highest) highest = p;
    }
    // With no selected track in the session there is no neighbour to find, so both directions
    // start with the first track.
    if (!lowest) {
        if (!order.empty()) selected.push_back(order.front());
    } else if (direction < 0) {
        // At the top edge nothing is added. In A, B, C, D with B and C selected, going up puts A
        // at the front of the list, where remove_selection_top can take it off again.
        if (*lowest > 0) selected.insert(selected.begin(), order[*lowest - 1]);
    } else if (*highest + 1 < order.size()) {
        // In the same example going down appends D at the back, where remove_selection_bottom
        // would take it off. At the last track nothing is added.
        selected.push_back(order[*highest + 1]);
    }
    json::Value out = json::Value::object();
    out["tracks"] = ids_json(selected);
    return out;
}

CommandResult extend_selection_up(Engine& engine, std::string_view, const json::Value&) {
    return extend_tracks(engine, -1);
}
CommandResult extend_selection_down(Engine& engine, std::string_view, const json::Value&) {
    return extend_tracks(engine, +1);
}

CommandResult remove_selection_top(Engine& engine, std::string_view, const json::Value&) {
    // Goes by place in the list, not on screen: the first entry is the topmost track when the list
    // is in session order, as `select` leaves it without `exact`.
    auto& selected = edit_mut(engine.session_mut()).selected_tracks;
    if (!selected.empty()) selected.erase(selected.begin());
    return json::Value::object();
}

CommandResult remove_selection_bottom(Engine& engine, std::string_view, const json::Value&) {
    // The counterpart at the other end: the last entry goes, and an empty list stays as it is.
    auto& selected = edit_mut(engine.session_mut()).selected_tracks;
    if (!selected.empty()) selected.pop_back();
    return json::Value::object();
}

// Edit mode and tool: {"mode": name} / {"tool": name}.
CommandResult set_mode(Engine& engine, std::string_view id, const json::Value& params) {
    // Stays empty for a missing, non-text or unknown mode. These cases share one refusal, given
    // before the session is taken for change.
    std::optional<model::EditMode> mode;
    if (params.is_object() && params.contains("mode") && params["mode"].is_string())
        mode = model::edit_mode_from_id(params["mode"].get_ref<const std::string&>());
    if (!mode) return std::unexpected(bad(id, "mode must be shuffle|slip|spot|grid|relative_grid"));
    edit_mut(engine.session_mut()).edit_mode = *mode;
    json::Value out = json::Value::object();
    // Answers the model's name for the mode instead of repeating the text received.
    out["mode"] = std::string(model::name(*mode));
    return out;
}

CommandResult set_tool(Engine& engine, std::string_view id, const json::Value& params) {
    // As in set_mode, one refusal covers a missing, non-text and unknown tool, and it comes before
    // the change.
    std::optional<model::Tool> tool;
    if (params.is_object() && params.contains("tool") && params["tool"].is_string())
        tool = model::tool_from_id(params["tool"].get_ref<const std::string&>());
    if (!tool) return std::unexpected(bad(id, "unknown tool"));
    edit_mut(engine.session_mut()).tool = *tool;
    json::Value out = json::Value::object();
    out["tool"] = std::string(model::name(*tool));
    return out;
}

// Clip editing: cut, copy, paste, clear, duplicate, repeat, shift, nudge,
// trims and fades to the insertion point, fades, clip gain and automation clear.


namespace ops = quorvane::engine::edit;

// Decides for cut, paste and clear whether what follows on the track moves along.
bool shuffle(const model::Session& s) { return edit_of(s).edit_mode == model::EditMode::Shuffle; }

// The track for writing, cloned only now; null when the session has none with that id.
model::Track* track_mut(model::Session& s, model::TrackId id) {
    auto* handle = s.tracks.find_mut(id);
    return handle == nullptr ? nullptr : &handle->mut();
}

// The end is left out: in 100 to 200 the position 100 lies inside and 200 does not. An empty range
// holds nothing.
bool in_range(std::int64_t at, std::int64_t start, std::int64_t end) { return start <= at && at < end; }

// Lets callers find out from the read-only track whether there is work to do, before track_mut
// clones it.
bool lane_has_points_in(const model::AutomationLane& lane, std::int64_t start, std::int64_t end) {
    return std::any_of(lane.points->begin(), lane.points->end(),
                       [&](const model::AutomationPoint& p) { return in_range(p.at, start, end); });
}

// A copy of the lane holding its points in [start, end), moved to start at 0.
model::AutomationLane lane_copy(const model::AutomationLane& lane, std::int64_t start, std::int64_t end) {
    model::AutomationPoints points;
    // With a range from 1000, a point at 1200 is copied to 200.
    for (const auto& p : *lane.points)
        if (in_range(p.at, start, end)) points.push_back(model::AutomationPoint{base::sat_sub(p.at, start), p.value});
    // The lane is returned even when no point fell inside the range; it then has an empty point
    // list, which paste and has_automation_clipboard allow for.
    return model::AutomationLane{lane.param, model::Cow<model::AutomationPoints>(std::move(points)), lane.enabled};
}

// A JSON number under `key` that is finite, rounded half away from zero.
std::optional<std::int64_t> rounded(const json::Value& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_number()) return std::nullopt;
    // Integers do not pass through double, which could not hold large ones exactly.
    if (it->is_number_integer() || it->is_number_unsigned()) return i64_or(params, key, 0);
    const double v = it->get<double>();
    // Fractions are rounded below: 2.5 becomes 3 and -2.5 becomes -3.
    if (!std::isfinite(v)) return std::nullopt;
    return base::saturating_round(v);
}

std::int64_t count_param(const json::Value& params, std::int64_t high) {
    // A missing count means 1, and so do 0 and negative ones. With a limit of 999, 5000 becomes
    // 999.
    return std::clamp<std::int64_t>(rounded(params, "count").value_or(1), 1, high);
}

// Whether the track follows the tempo map, so that clips placed on it count in
// ticks; a track id that names no track counts in samples.
bool in_ticks(const model::Session& s, model::TrackId t) {
    const model::Track* track = s.track(t);
    return track != nullptr && ops::follows_ticks(*track);
}

// One track in ticks is enough for paste and duplicate to measure the resulting selection in
// ticks.
bool any_in_ticks(const model::Session& s, const std::vector<model::TrackId>& tracks) {
    return std::any_of(tracks.begin(), tracks.end(), [&](model::TrackId t) { return in_ticks(s, t); });
}

// Where a point `offset` samples after a copy's origin lands when the origin
// lands at `at` (tick `at_tick`): in ticks on a track in ticks, else in samples.
std::int64_t landing(const ops::CopySource* from, const ops::TickMap& to, std::int64_t at, double at_tick,
                     std::int64_t offset) {
    // Without a copy source `at_tick` plays no part: an origin at 48000 and an offset of 500 land
    // at 48500.
    if (from == nullptr) return base::sat_add(at, offset);
    // The offset is turned into ticks where it was copied and back into samples where it lands, so
    // a change of tempo between the two places changes its length in samples.
    return to.position_at(at_tick + from->offset_ticks(offset));
}

// Copies the automation points of [start, end) to land with the copy of the
// range at `at`, in ticks when `from` is given.
void copy_points(model::Track& track, std::int64_t start, std::int64_t end, std::int64_t at,
                 const ops::CopySource* from, const ops::TickMap& to) {
    const double at_tick = from == nullptr ? 0.0 : to.tick_at(at);
    for (auto& lane : track.automation) {
        // A copy, because set_point below changes the lane's own list. Walking that list directly
        // could break the loop or meet points just added.
        const model::AutomationPoints points = *lane.points;
        for (const auto& p : points)
            if (in_range(p.at, start, end))
                lane.set_point(landing(from, to, at, at_tick, base::sat_sub(p.at, start)), p.value);
    }
}

Clipboard copy_to_clipboard(const model::Session& s, const std::vector<model::TrackId>& tracks, std::int64_t start,
                            std::int64_t end) {
    Clipboard board;
    // One entry per track, in the order of `tracks`, here and for the lanes below. Paste relies on
    // this when it picks entries by the track's index.
    for (auto t : tracks) board.clips.push_back(ops::copy_range(s, t, start, end));
    for (auto t : tracks) {
        std::vector<model::AutomationLane> lanes;
        // A track the session does not hold still gets an empty lane list, so the indexes stay in
        // step.
        if (const model::Track* track = s.track(t))
            for (const auto& lane : track->automation) lanes.push_back(lane_copy(lane, start, end));
        board.automation.push_back(std::move(lanes));
    }
    for (const auto& m : s.markers) {
        // A marker belongs to the copy when its start lies inside the range; its end may reach
        // past it. Other kinds of memory location are skipped.
        if (m.kind != model::MarkerKind::Marker || !in_range(m.start, start, end)) continue;
        model::MemoryLocation copy = m;
        copy.start = base::sat_sub(m.start, start);
        copy.end = base::sat_sub(m.end, start);
        board.markers.push_back(std::move(copy));
    }
    board.length = base::sat_sub(end, start);
    // Keeps the timing the copy was made under together with its origin, from which paste works
    // out musical distances even after the session's tempo has changed.
    board.source = copy_source(s, start);
    return board;
}

// Removes the clips with these ids from every active playlist; answers how many.
std::size_t remove_clips(model::Session& s, const std::vector<model::ClipId>& ids) {
    // A sorted copy allows a binary search for each clip, while the caller's list keeps its order.
    std::vector<model::ClipId> wanted = ids;
    std::sort(wanted.begin(), wanted.end());
    const auto listed = [&](const model::Clip& c) { return std::binary_search(wanted.begin(), wanted.end(), c.id); };
    std::size_t removed = 0;
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        const model::Playlist* p = s.tracks[i]->active();
        // Looks first and writes later: a track without one of the listed clips is not cloned and
        // stays shared.
        if (p == nullptr || std::none_of(p->clips.begin(), p->clips.end(), listed)) continue;
        removed += std::erase_if(s.tracks.mut(i).mut().active_mut()->clips, listed);
    }
    return removed;
}


// Cut and copy of the edit range to the clipboard ({"clips", "length"}); cut
// also clears the range, closing the gap in Shuffle mode.
CommandResult cut_copy(Engine& engine, std::string_view id, const json::Value& params, bool cut) {
    // Copy and cut need a real range, so an insertion point is refused with this text.
    auto read = tracks_and_range(engine, id, params, "selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto& tracks = read->tracks;
    const auto [start, end] = read->range;

    // Taken before the clear, which removes the very material being copied. A plain copy does not
    // take the session for change at all.
    Clipboard board = copy_to_clipboard(engine.session(), tracks, start, end);
    if (cut) {
        auto& s = engine.session_mut();
        const bool ripple = shuffle(s);
        // In Shuffle mode what follows closes the gap by its samples,
        // automation with it.
        std::optional<ops::TickMap> map;
        // Built before the first track is cleared, and then used for each of them.
        if (ripple) map.emplace(s);
        for (auto t : tracks) ops::clear_range(s, t, start, end, ripple, map ? &*map : nullptr);
        if (edit_of(s).automation_follows_edit) {
            const std::int64_t gap = base::sat_sub(end, start);
            for (auto t : tracks) {
                const model::Track* track = s.track(t);
                if (track == nullptr) continue;
                // A lane matters if it has a point inside the range or, in Shuffle mode, one at or
                // after the end that has to move. Testing just the last point for that relies on
                // points being kept in time order.
                const auto moves = [&](const model::AutomationLane& l) {
                    return lane_has_points_in(l, start, end) ||
                           (ripple && !l.points->empty() && l.points->back().at >= end);
                };
                const bool touched = std::any_of(track->automation.begin(), track->automation.end(), moves);
                if (!touched) continue;
                for (auto& lane : track_mut(s, t)->automation) {
                    // Clearing has to come before the shift. With a range of 1000 to 3000, the
                    // point at 1500 goes and the one at 3500 then moves to 1500. In the other
                    // order the moved point would be cleared as well.
                    lane.clear_range(start, end);
                    if (ripple) lane.shift_from(end, -gap);
                }
            }
        }
        // The range that was cut is gone, so what remains is an insertion point at its start.
        edit_mut(s).selection = time::Range{start, start};
    }
    // Counted now, because the board is moved away on the next step.
    std::size_t clips = 0;
    for (const auto& list : board.clips) clips += list.size();
    // The clipboard is replaced as a whole and at the end, so a refused command keeps the earlier
    // content.
    engine.clipboard = std::move(board);
    json::Value out = json::Value::object();
    out["clips"] = clips;
    out["length"] = base::sat_sub(end, start);
    return out;
}

CommandResult cut(Engine& engine, std::string_view id, const json::Value& params) {
    return cut_copy(engine, id, params, true);
}
CommandResult copy(Engine& engine, std::string_view id, const json::Value& params) {
    return cut_copy(engine, id, params, false);
}

// Pastes the clipboard at "at" or the insertion point: {"pasted"}.
CommandResult paste(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());

    // The clipboard is read, never changed, while the session changes.
    const Clipboard& board = engine.clipboard;
    auto& s = engine.session_mut();
    const bool ripple = shuffle(s);
    const bool follow = edit_of(s).automation_follows_edit;
    // Without `at` the start of the edit selection is used, read before the selection is changed
    // below.
    const std::int64_t p = at->value_or(edit_of(s).selection.start);
    const ops::TickMap map(s);
    const std::optional<ops::CopySource> source =
        board.source ? std::optional<ops::CopySource>(ops::CopySource{board.source->map(), board.source->origin})
                     : std::nullopt;
    // On a track in ticks the pasted span ends as many ticks after `p` as it
    // spanned where it was copied.
    const double p_tick = map.tick_at(p);
    // Zero when the clipboard carries no copy source; positions are then counted in samples on
    // each track.
    const double span_ticks = source ? source->ticks_over(board.length) : 0.0;
    // 48000 samples copied at 120 beats per minute and 48000 Hz are two beats. Pasted where the
    // tempo is 60, they end 96000 samples after `p` on a track in ticks and 48000 after it on a
    // track in samples.
    const auto span_end = [&](bool ticks) {
        return ticks && source ? map.position_at(p_tick + span_ticks) : base::sat_add(p, board.length);
    };
    // Each track's copies, readied for it: on a track in ticks they keep their
    // musical place. In Shuffle mode what lies after `p` then moves on every
    // track by the largest extent any track's copies take (at least the
    // pasted span), by samples as every move by an amount of time, so nothing
    // pasted runs into what moved and what sat together stays together.
    std::vector<std::vector<model::Clip>> lists;
    // One list per track, left empty for tracks in samples, whose clips are not retimed.
    std::vector<std::vector<std::int64_t>> bars(tracks->size());
    std::int64_t by = 0;
    // The first of two passes: it readies the copies and finds the largest extent without changing
    // a track, as the first paste already needs the final distance.
    if (!board.clips.empty()) {
        lists.reserve(tracks->size());
        for (std::size_t i = 0; i < tracks->size(); ++i) {
            const bool ticks = source && in_ticks(s, (*tracks)[i]);
            // With more target tracks than copied ones the lists start over: two lists on three
            // tracks are used as 0, 1, 0.
            auto& copies = lists.emplace_back(board.clips[i % board.clips.size()]);
            if (ticks) bars[i] = ops::retime_copies(copies, *source, map, true, p, p_tick);
            by = std::max(by, base::sat_sub(span_end(ticks), p));
            // The copies still count from 0 at the paste point, so the end of a clip is directly
            // the extent it needs after `p`.
            for (const model::Clip& c : copies) by = std::max(by, c.end());
        }
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < tracks->size(); ++i) {
        const model::TrackId t = (*tracks)[i];
        const bool ticks = source && in_ticks(s, t);
        // Stays empty when the clipboard has no clip lists; the automation below is still pasted
        // then.
        if (!lists.empty()) {
            auto pasted = ops::paste(s, t, p, lists[i], by, ripple, &map, bars[i]);
            if (!pasted) return std::unexpected(ops::refused(pasted.error()));
            total += pasted->size();
        }
        // Automation needs the follow setting, copied lanes and a track to write to. The clips
        // have been pasted by now whatever the outcome.
        if (!follow || board.automation.empty() || s.track(t) == nullptr) continue;
        // Chosen by the same cycle as the clips, so a track gets the clips and the automation of
        // one copied track.
        const auto& lanes = board.automation[i % board.automation.size()];
        if (lanes.empty()) continue;
        const std::int64_t p_end = span_end(ticks);
        model::Track& track = *track_mut(s, t);
        for (const auto& copied : lanes) {
            model::AutomationLane& lane = track.lane_mut(copied.param);
            // A lane that held no points in the copied range leaves the target's points alone
            // instead of wiping the span.
            if (copied.points->empty()) continue;
            // The old points go first, so they do not mix with the pasted curve. Points outside
            // the pasted span stay.
            lane.clear_range(p, p_end);
            for (const auto& point : *copied.points)
                lane.set_point(landing(ticks ? &*source : nullptr, map, p, p_tick, point.at), point.value);
        }
    }
    // The selection covers what was placed.
    const std::int64_t p_end = span_end(any_in_ticks(s, *tracks));
    // The smaller and larger value keep the range in order. If one target track counts in ticks,
    // the end is the one measured in ticks.
    edit_mut(s).selection = time::Range{std::min(p, p_end), std::max(p, p_end)};
    json::Value out = json::Value::object();
    out["pasted"] = total;
    return out;
}

// Clears the edit range, or the listed clips at an insertion point: {"removed"}.
CommandResult clear(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    // The clip ids matter at an insertion point; with a real range it is the range that is
    // cleared.
    const auto ids = clip_ids_param(engine, params);
    const auto [start, end] = read->range;
    // At an insertion point the listed clips are what goes; a list that names
    // none is refused rather than answered with an emptied selection.
    if (start >= end && !ids.empty()) {
        if (auto listed = listed_clips(engine, id, ids); !listed) return std::unexpected(listed.error());
    }
    // An empty range without clips removes nothing and records no step.
    if (start >= end && ids.empty()) return one("removed", 0);

    // Reached just with a range to clear or with a list that names at least one clip.
    auto& s = engine.session_mut();
    std::size_t removed = 0;
    if (start >= end && !ids.empty()) {
        removed = remove_clips(s, ids);
        // The ids removed would otherwise stay selected although their clips are gone.
        edit_mut(s).selected_clips.clear();
    } else {
        const bool ripple = shuffle(s);
        std::optional<ops::TickMap> map;
        if (ripple) map.emplace(s);
        // In Shuffle mode the gap is closed as well. The clipboard keeps its content, which is the
        // difference from cut.
        for (auto t : read->tracks) removed += ops::clear_range(s, t, start, end, ripple, map ? &*map : nullptr).size();
    }
    json::Value out = json::Value::object();
    out["removed"] = removed;
    return out;
}

// Pastes the clipboard again and again over the edit range: {"repeats"}.
CommandResult repeat_to_fill(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto [start, end] = *range;

    const Clipboard& board = engine.clipboard;
    auto& s = engine.session_mut();
    json::Value out = json::Value::object();
    if (start >= end) {
        out["repeats"] = 0;
        return out;
    }
    // Bounds the loop when a very short clipboard meets a very long range.
    constexpr std::int64_t kMostRepeats = 10'000;
    // At least one sample, so that the position moves on with each pass even if the clipboard has
    // no length.
    const std::int64_t step = std::max<std::int64_t>(board.length, 1);
    // On a track in ticks the copies follow each other by the span's ticks
    // and fill the range until a copy would start at or after its end; on a
    // track in samples every `step` samples. The command repeats as long as
    // some track takes a copy.
    const ops::TickMap map(s);
    const std::optional<ops::CopySource> source =
        board.source ? std::optional<ops::CopySource>(ops::CopySource{board.source->map(), board.source->origin})
                     : std::nullopt;
    // Stays 0 without a copy source, and the test for tracks in ticks then fails for each of them.
    // A tick position that does not advance would keep the loop running up to its cap.
    const double tick_step = source ? source->ticks_over(board.length) : 0.0;
    const double first_tick = map.tick_at(start);
    std::vector<bool> ticks;
    for (auto t : *tracks) ticks.push_back(tick_step > 0.0 && in_ticks(s, t));
    std::int64_t count = 0;
    while (count < kMostRepeats) {
        // Worked out from the start on each pass: start 1000, step 500 and count 3 give 2500. For
        // ticks this also keeps rounding from adding up over many copies.
        const std::int64_t in_samples = base::sat_add(start, base::sat_mul(count, step));
        const double tick = first_tick + static_cast<double>(count) * tick_step;
        const std::int64_t in_ticks_at = map.position_at(tick);
        bool any = false;
        for (std::size_t i = 0; i < tracks->size(); ++i) {
            const std::int64_t pos = ticks[i] ? in_ticks_at : in_samples;
            // Tracks can fill up at different passes, since the step in ticks and the step in
            // samples need not be equally long.
            if (pos >= end) continue;
            any = true;
            // `any` is set already, so passes are counted even when the clipboard has no clips to
            // place.
            if (board.clips.empty()) continue;
            const std::int64_t room = base::sat_sub(end, pos);
            // A fresh copy for each pass, because retiming and cutting back change the clips.
            std::vector<model::Clip> copies = board.clips[i % board.clips.size()];
            std::vector<std::int64_t> bars;
            if (ticks[i]) bars = ops::retime_copies(copies, *source, map, true, pos, tick);
            std::vector<model::Clip> pieces;
            // Matches `pieces` by index, not `copies`: clips that start past the end are skipped,
            // which would put the two out of step.
            std::vector<std::int64_t> owned;
            for (std::size_t j = 0; j < copies.size(); ++j) {
                const auto& c = copies[j];
                // Starts count from `pos`, as does `room`, so a clip at or past `room` would begin
                // outside the range.
                if (c.start >= room) continue;
                model::Clip piece = c;
                // Cut back to end at the range end; a clip that already ends
                // before it keeps its length.
                const std::int64_t length =
                    std::min(c.length, base::sat_sub(std::max(room, base::sat_add(c.start, 1)), c.start));
                // With 300 samples of room, a clip at 200 with length 500 is cut to 100. A clip
                // always keeps at least one sample.
                piece.trim_end_to(base::sat_add(piece.start, length));
                // Its bars, too, stop at the range end.
                if (j < bars.size()) owned.push_back(std::max(std::min(bars[j], room), piece.end()));
                pieces.push_back(std::move(piece));
            }
            // The last copy covers just the room that is left, and nothing behind the range moves,
            // whatever the edit mode.
            if (auto pasted = ops::paste(s, (*tracks)[i], pos, pieces, std::min(step, room), false, nullptr, owned);
                !pasted)
                return std::unexpected(ops::refused(pasted.error()));
        }
        // A pass in which no track had room is not counted. For 1000 to 2200 with a step of 500,
        // copies go to 1000, 1500 and 2000, the last with 200 samples of room, and the answer is
        // 3.
        if (!any) break;
        ++count;
    }
    out["repeats"] = count;
    return out;
}

// Copies the range right after itself, automation included: {"clips"}.
CommandResult duplicate(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params, "selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto [start, end] = read->range;

    auto& s = engine.session_mut();
    const std::int64_t len = base::sat_sub(end, start);
    std::size_t total = 0;
    const ops::TickMap map(s);
    // Source and target share one tempo map here; what differs is the place, so a tempo change
    // between the two can still alter lengths in samples.
    const ops::CopySource source{map, start};
    for (auto t : read->tracks) {
        const bool ticks = in_ticks(s, t);
        // Taken from the track before anything is pasted on it.
        auto copies = ops::copy_range(s, t, start, end);
        std::vector<std::int64_t> bars;
        if (ticks) bars = ops::retime_copies(copies, source, map, true, end);
        // Placed directly at the range end without moving what lies there, in Shuffle mode too.
        auto pasted = ops::paste(s, t, end, copies, len, false, nullptr, bars);
        if (!pasted) return std::unexpected(ops::refused(pasted.error()));
        total += pasted->size();
        const model::Track* track = s.track(t);
        // Looks for points before track_mut, so a track without automation in the range is not
        // written for its lanes.
        if (track == nullptr ||
            std::none_of(track->automation.begin(), track->automation.end(),
                         [&](const auto& l) { return lane_has_points_in(l, start, end); }))
            continue;
        // The end of the range serves both as the limit of what is read and as the place where the
        // copy begins.
        copy_points(*track_mut(s, t), start, end, end, ticks ? &source : nullptr, map);
    }
    // The selection moves onto the copy: on a track in ticks by the range's ticks.
    auto& sel = edit_mut(s).selection;
    if (any_in_ticks(s, read->tracks)) {
        // Measured once over the range and then added to both ends, so the selection keeps its
        // length in ticks even if its length in samples changes.
        const double by = map.ticks_over(start, len);
        sel = time::Range{map.position_at(map.tick_at(sel.start) + by), map.position_at(map.tick_at(sel.end) + by)};
    } else {
        // For a range of 1000 to 3000 that is also the selection, it becomes 3000 to 5000, which
        // lets the command be given again to continue the row.
        sel = time::Range{base::sat_add(sel.start, len), base::sat_add(sel.end, len)};
    }
    json::Value out = json::Value::object();
    out["clips"] = total;
    return out;
}

// Copies the range "count" times after itself: {"repeats"}.
CommandResult repeat(Engine& engine, std::string_view id, const json::Value& params) {
    // Held to 1 to 999; a missing count means one copy.
    const std::int64_t n = count_param(params, 999);
    auto read = tracks_and_range(engine, id, params, "selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto [start, end] = read->range;

    auto& s = engine.session_mut();
    const std::int64_t len = base::sat_sub(end, start);
    // On a track in ticks the copies follow each other by the range's ticks.
    const ops::TickMap map(s);
    const ops::CopySource source{map, start};
    // Both ends are read once here, and their distance is the step from one copy to the next on
    // tracks in ticks.
    const auto [first_tick, last_tick] = map.ticks_between(start, end);
    for (auto t : read->tracks) {
        const bool ticks = in_ticks(s, t);
        // Taken once before the first paste, so each repeat holds the original material and not
        // copies made on the way.
        const auto copies = ops::copy_range(s, t, start, end);
        // Counts from 1 because the original is number 0: with start 1000 and length 500 the
        // copies go to 1500, 2000 and 2500.
        for (std::int64_t k = 1; k <= n; ++k) {
            const std::int64_t at = base::sat_add(start, base::sat_mul(k, len));
            if (!ticks) {
                if (auto pasted = ops::paste(s, t, at, copies, len, false); !pasted)
                    return std::unexpected(ops::refused(pasted.error()));
                continue;
            }
            // Retiming works in place and depends on where the copy lands, so each repeat begins
            // with the untouched list.
            auto placed = copies;
            // Multiplied out from the first tick instead of added up, so rounding does not grow
            // from copy to copy.
            const double at_tick = first_tick + static_cast<double>(k) * (last_tick - first_tick);
            const auto bars = ops::retime_copies(placed, source, map, true, at, at_tick);
            if (auto pasted = ops::paste(s, t, at, placed, len, false, nullptr, bars); !pasted)
                return std::unexpected(ops::refused(pasted.error()));
        }
    }
    json::Value out = json::Value::object();
    // The count after it was held to its limits, which can be lower than the one asked for.
    out["repeats"] = n;
    return out;
}

// Moves clips by "by", earlier unless "later": {"moved"}.
CommandResult shift(Engine& engine, std::string_view id, const json::Value& params) {
    auto by = position_param(engine, id, params, "by");
    if (!by) return std::unexpected(by.error());
    // Missing is an error here, since no distance could be assumed.
    if (!*by) return std::unexpected(bad(id, "`by` is required"));
    // Without a boolean `later` the clips move by `by` as it stands.
    bool later = true;
    if (params.is_object() && params.contains("later") && params["later"].is_boolean())
        later = params["later"].get<bool>();
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());

    auto& s = engine.session_mut();
    // The saturating subtraction turns the sign without overflow, which a plain minus could not do
    // for the lowest value.
    const std::int64_t offset = later ? **by : base::sat_sub(0, **by);
    // No target track is given, so the clips stay on their tracks. The selection is left where it
    // is, in contrast to nudge.
    const auto moved = ops::move_clips(s, listed->ids, offset, std::nullopt);
    if (!moved) return std::unexpected(ops::refused(moved.error()));
    json::Value out = json::Value::object();
    out["moved"] = *moved;
    return out;
}

// Moves clips and the selection by nudge steps: {"moved", "by"}.
CommandResult nudge(Engine& engine, std::string_view, const json::Value& params) {
    // Rounded first, then just the sign counts: -3 means one direction step earlier, while 0, a
    // missing value and -0.4, which rounds to 0, mean later.
    const std::int64_t direction = rounded(params, "direction").value_or(0);
    const std::int64_t sign = direction < 0 ? -1 : 1;
    const std::int64_t count = count_param(params, 1000);
    const auto ids = clip_ids_param(engine, params);

    const model::Session& now = engine.session();
    const auto& edit = edit_of(now);
    // A step in musical units has a different length in samples at different tempos, so the
    // position it is measured from matters.
    const std::int64_t step =
        edit.nudge.step_samples(edit.selection.start, sample_rate_of(now), tempo_of(now), frame_rate_of(now));
    auto& s = engine.session_mut();
    // The step is measured at the insertion point; clips and the selection
    // all move by its samples.
    const std::int64_t by = base::sat_mul(base::sat_mul(step, count), sign);
    // Without clip ids the selection alone moves and 0 clips are reported. A step of 100, count 3
    // and a negative direction give a distance of -300.
    const auto moved = ids.empty() ? ops::Checked<std::size_t>(0) : ops::move_clips(s, ids, by, std::nullopt);
    if (!moved) return std::unexpected(ops::refused(moved.error()));
    auto& sel = edit_mut(s).selection;
    sel = time::Range{base::sat_add(sel.start, by), base::sat_add(sel.end, by)};
    // As in shift_selection, a range pushed past 0 is set back to begin there and keeps its
    // length.
    if (sel.start < 0) {
        const std::int64_t back = base::sat_sub(0, sel.start);
        sel = time::Range{base::sat_add(sel.start, back), base::sat_add(sel.end, back)};
    }
    json::Value out = json::Value::object();
    out["moved"] = *moved;
    out["by"] = by;
    return out;
}

// Trims clip starts or ends to the insertion point: {"trimmed"}. Both rows
// report their errors as "edit.trim".
CommandResult trim_edge(Engine& engine, const json::Value& params, bool start) {
    // A fixed id instead of the caller's, so the two commands give the same error text.
    constexpr std::string_view id = "edit.trim";
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    const std::int64_t p = at->value_or(edit_of(engine.session()).selection.start);
    // A point on no clip's inside trims nothing: the session is not taken, so
    // no undo step is left behind.
    std::size_t total = 0;
    // Asks the unchanged session how many clips the point lies inside; the result serves just to
    // decide whether to go on.
    for (auto t : *tracks) total += ops::clips_inside(engine.session(), t, p);
    if (total == 0) {
        json::Value out = json::Value::object();
        out["trimmed"] = 0;
        return out;
    }
    auto& s = engine.session_mut();
    // Starts over, because until now it held the clips to be trimmed, not those that were.
    total = 0;
    for (auto t : *tracks) total += start ? ops::trim_start_to(s, t, p) : ops::trim_end_to(s, t, p);
    json::Value out = json::Value::object();
    out["trimmed"] = total;
    return out;
}

CommandResult trim_start_to_insertion(Engine& engine, std::string_view, const json::Value& params) {
    return trim_edge(engine, params, true);
}
CommandResult trim_end_to_insertion(Engine& engine, std::string_view, const json::Value& params) {
    return trim_edge(engine, params, false);
}

// Fades the clip under the insertion point from its start or to its end:
// {"fades"}. Both rows report their errors as "edit.fade_to".
CommandResult fade_to(Engine& engine, const json::Value& params, bool start) {
    auto tracks = tracks_required(engine, "edit.fade_to", params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    // The point comes from the edit selection; an `at` parameter is not read here.
    const std::int64_t p = edit_of(s).selection.start;
    std::size_t total = 0;
    for (auto t : *tracks) {
        const model::Track* track = s.track(t);
        const auto* clips = track == nullptr ? nullptr : active_clips(*track);
        if (clips == nullptr) continue;
        // The first clip that covers the point is taken. The end is left out, so at the seam of
        // two clips the later one counts.
        auto under = std::find_if(clips->begin(), clips->end(),
                                  [&](const model::Clip& c) { return c.start <= p && p < c.end(); });
        if (under == clips->end()) continue;
        // For a clip from 1000 to 5000 and a point at 2000, the start fade spans 1000 to 2000 and
        // the end fade 2000 to 5000. Both ends are copied out before create_fades changes the
        // clips they were read from.
        const std::int64_t lo = start ? under->start : p;
        const std::int64_t hi = start ? p : under->end();
        total += ops::create_fades(s, t, lo, hi, model::FadeShape::EqualPower);
    }
    json::Value out = json::Value::object();
    out["fades"] = total;
    return out;
}

CommandResult fade_to_start(Engine& engine, std::string_view, const json::Value& params) {
    return fade_to(engine, params, true);
}
CommandResult fade_to_end(Engine& engine, std::string_view, const json::Value& params) {
    return fade_to(engine, params, false);
}

// Fades and crossfades over the edit range: {"fades"}; fails when none is made.
CommandResult fades_create(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    model::FadeShape shape = model::FadeShape::EqualPower;
    // A shape that is text but unknown is refused, while one that is missing or no text falls back
    // to equal power.
    if (params.is_object() && params.contains("shape") && params["shape"].is_string()) {
        auto named = model::fade_shape_from_id(params["shape"].get_ref<const std::string&>());
        if (!named) return std::unexpected(bad(id, "unknown fade shape"));
        shape = *named;
    }
    auto& s = engine.session_mut();
    std::size_t total = 0;
    for (auto t : read->tracks) total += ops::create_fades(s, t, read->range.start, read->range.end, shape);
    if (total == 0)
        return std::unexpected(bad(id, "the selection must cover a clip start, end or the boundary between two clips"));
    json::Value out = json::Value::object();
    out["fades"] = total;
    return out;
}

// Removes fades in the edit range: {"deleted"}.
CommandResult fades_delete(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    auto& s = engine.session_mut();
    // A total of 0 is a normal answer here, whereas fades_create reports it as an error.
    std::size_t total = 0;
    for (auto t : read->tracks) total += ops::delete_fades(s, t, read->range.start, read->range.end);
    json::Value out = json::Value::object();
    out["deleted"] = total;
    return out;
}

// Clip gain back to 0 dB without envelope: {"clips": ids given}, which counts
// the listed ids that name no clip as well.
CommandResult reset_clip_gain(Engine& engine, std::string_view id, const json::Value& params) {
    auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    auto& s = engine.session_mut();
    // Only the clips with gain are written, so the other tracks stay shared.
    auto& places = listed->places;
    for (auto& place : places) {
        if (!place) continue;
        const model::Clip& c = s.tracks[place->track]->active()->clips[place->clip];
        // Both parts have to be neutral: a clip at 0 dB can still have an envelope that needs
        // removing.
        if (c.gain_db == 0.0f && c.gain_env.empty()) place.reset();
    }
    // The places struck out above come back as null.
    for (model::Clip* clip : clips_mut(s, places)) {
        if (clip == nullptr) continue;
        clip->gain_db = 0.0f;
        clip->gain_env.clear();
    }
    json::Value out = json::Value::object();
    out["clips"] = ids.size();
    return out;
}

// Whether an automation copy, cut or clear of this kind takes the lane.
bool takes(LaneKind kind, const model::AutomationLane& lane) {
    // There is no default case, so a compiler that checks enums can point here when a kind is
    // added.
    switch (kind) {
        case LaneKind::Pan: return lane.param.kind() == model::AutoParam::Kind::Pan;
        case LaneKind::Plugin: return lane.param.kind() == model::AutoParam::Kind::Plugin;
        case LaneKind::All: break;
    }
    return true;
}

// Removes breakpoints of that kind in the edit range: {"points_removed"}.
CommandResult clear_automation(Engine& engine, std::string_view id, const json::Value& params, LaneKind kind) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    const auto [start, end] = read->range;
    auto& s = engine.session_mut();
    std::size_t removed = 0;
    for (auto t : read->tracks) {
        const model::Track* track = s.track(t);
        // The same test as the write below, applied to the read-only track first.
        const auto touched = [&](const model::AutomationLane& l) {
            return takes(kind, l) && lane_has_points_in(l, start, end);
        };
        // A track without a matching point is not cloned. Unknown track ids are passed over.
        if (track == nullptr || std::none_of(track->automation.begin(), track->automation.end(), touched)) continue;
        for (auto& lane : track_mut(s, t)->automation)
            if (takes(kind, lane)) removed += lane.clear_range(start, end);
    }
    json::Value out = json::Value::object();
    out["points_removed"] = removed;
    return out;
}

CommandResult clear_all_automation(Engine& engine, std::string_view id, const json::Value& params) {
    return clear_automation(engine, id, params, LaneKind::All);
}
CommandResult clear_pan_automation(Engine& engine, std::string_view id, const json::Value& params) {
    return clear_automation(engine, id, params, LaneKind::Pan);
}
CommandResult clear_plugin_automation(Engine& engine, std::string_view id, const json::Value& params) {
    return clear_automation(engine, id, params, LaneKind::Plugin);
}

CommandResult cut_all_automation(Engine& engine, std::string_view id, const json::Value& params) {
    // The automation goes to the clipboard and its points in the range are then removed, where
    // clear_all_automation just removes them.
    return auto_copy(engine, id, params, LaneKind::All, true);
}

}  // namespace

Reason has_marker_clipboard(const Engine& engine) {
    // An empty result means the command may run; a text is the reason why it may not. The other
    // clipboard checks below work in the same way.
    if (engine.clipboard.markers.empty()) return "no markers on the clipboard";
    return std::nullopt;
}

Reason has_clip_gain_clipboard(const Engine& engine) {
    if (engine.clipboard.clip_gain.empty()) return "no clip gain has been copied";
    return std::nullopt;
}

Reason has_automation_clipboard(const Engine& engine) {
    // Lanes have to be looked into one by one: a plain copy also stores lanes without points, so a
    // list that is not empty proves nothing yet.
    for (const auto& lanes : engine.clipboard.automation)
        for (const auto& lane : lanes)
            if (!lane.points->empty()) return std::nullopt;
    return "no automation has been copied";
}

Reason has_clip_effects_clipboard(const Engine& engine) {
    if (engine.clipboard.clip_effects.empty()) return "no clip effects have been copied";
    return std::nullopt;
}

CommandResult auto_copy(Engine& engine, std::string_view id, const json::Value& params, LaneKind kind, bool cut) {
    auto read = tracks_and_range(engine, id, params, "the selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto& tracks = read->tracks;
    const auto [start, end] = read->range;
    const auto inside = [&](const model::AutomationPoint& p) { return start <= p.at && p.at < end; };

    // Stays without a copy source, so paste places these points by samples on each track, even on
    // one in ticks.
    Clipboard board;
    std::size_t lanes = 0;
    for (auto t : tracks) {
        // An empty clip list per track keeps the lists as long as the track list, so paste runs
        // its usual way and places no clips.
        board.clips.emplace_back();
        std::vector<model::AutomationLane> copied;
        if (const model::Track* track = engine.session().track(t)) {
            // Each copied lane holds its values at both ends of the range, so a
            // paste reproduces the curve there even without a point inside.
            const std::int64_t length = base::sat_sub(end, start);
            for (const auto& lane : track->automation) {
                // A lane without points has no curve to copy. One with points just outside the
                // range is still taken, as its curve passes through it.
                if (!takes(kind, lane) || lane.points->empty()) continue;
                model::AutomationLane copy{lane.param, model::Cow<model::AutomationPoints>(model::AutomationPoints{}),
                                           lane.enabled};
                copy.set_point(0, lane.value_at(start, 0.0f));
                // The start itself is left out because the value set at 0 already stands for it.
                // For a range of 1000 to 2000 and a point at 1500, the copy has points at 0, 500
                // and 999.
                for (const auto& p : *lane.points)
                    if (start < p.at && p.at < end) copy.set_point(p.at - start, p.value);
                // The range end is not part of the range, so the closing value belongs to the last
                // sample inside it. In a range of one sample it falls on 0, together with the
                // first.
                copy.set_point(base::sat_sub(length, 1), lane.value_at(base::sat_sub(end, 1), 0.0f));
                copied.push_back(std::move(copy));
            }
        }
        lanes += copied.size();
        board.automation.push_back(std::move(copied));
    }
    board.length = base::sat_sub(end, start);

    // Comes after the copy, which needs the points. The points are removed without closing the
    // gap, in Shuffle mode too.
    if (cut) {
        auto& s = engine.session_mut();
        for (auto t : tracks) {
            const model::Track* track = s.track(t);
            const auto touched = [&](const model::AutomationLane& l) {
                // Tested on the read-only track, so one with nothing to remove is not cloned.
                return takes(kind, l) && std::any_of(l.points->begin(), l.points->end(), inside);
            };
            if (track == nullptr || std::none_of(track->automation.begin(), track->automation.end(), touched))
                continue;
            for (auto& lane : track_mut(s, t)->automation)
                if (takes(kind, lane)) lane.clear_range(start, end);
        }
    }
    // Replaced as a whole once the command can no longer be refused, so clips copied earlier are
    // gone from it.
    engine.clipboard = std::move(board);
    json::Value out = json::Value::object();
    out["lanes"] = lanes;
    out["length"] = base::sat_sub(end, start);
    return out;
}

std::span<const Binding> handlers() {
    // Static, so the returned span stays valid after the call. A handler may serve several rows,
    // as reset_clip_gain does, and it gets the row's id for its error texts.
    static constexpr Binding list[] = {
        {"edit.undo", undo},
        {"edit.redo", redo},
        {"edit.restore_last_selection", restore_selection},
        {"edit.cut", cut},
        {"edit.copy", copy},
        {"edit.paste", paste},
        {"edit.clear", clear},
        {"edit.cut_clip_gain", reset_clip_gain},
        {"edit.clear_clip_gain", reset_clip_gain},
        {"edit.cut_all_automation", cut_all_automation},
        {"edit.clear_all_automation", clear_all_automation},
        {"edit.clear_pan_automation", clear_pan_automation},
        {"edit.clear_plugin_automation", clear_plugin_automation},
        {"edit.paste_repeat_to_fill", repeat_to_fill},
        {"edit.select_all", select_all},
        {"edit.select", select},
        {"edit.select_none", select_none},
        {"edit.selection_to_timeline", selection_to_timeline},
        {"edit.timeline_to_selection", timeline_to_selection},
        {"edit.move_selection_left", move_selection_left},
        {"edit.move_selection_right", move_selection_right},
        {"edit.halve_selection", halve_selection},
        {"edit.double_selection", double_selection},
        {"edit.extend_selection_up", extend_selection_up},
        {"edit.extend_selection_down", extend_selection_down},
        {"edit.remove_selection_top", remove_selection_top},
        {"edit.remove_selection_bottom", remove_selection_bottom},
        {"edit.duplicate", duplicate},
        {"edit.repeat", repeat},
        {"edit.shift", shift},
        {"edit.trim_start_to_insertion", trim_start_to_insertion},
        {"edit.trim_end_to_insertion", trim_end_to_insertion},
        {"edit.fades_create", fades_create},
        {"edit.fades_delete", fades_delete},
        {"edit.fade_to_start", fade_to_start},
        {"edit.fade_to_end", fade_to_end},
        {"edit.nudge", nudge},
        {"edit.mode", set_mode},
        {"edit.tool", set_tool},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::edit

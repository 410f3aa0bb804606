// Undo, redo, edit mode, tool and selection commands. None of them touches
// clips; the selection commands change only the edit state.
#include "engine/cmd/edit.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "time/numeric.h"

namespace quorvane::engine::cmd::edit {

namespace {

json::Value range_json(const time::Range& r) {
    json::Value out = json::Value::object();
    out["start"] = r.start;
    out["end"] = r.end;
    return out;
}

template <class Id>
json::Value ids_json(const std::vector<Id>& ids) {
    // Starting from an array makes an empty list answer `[]` rather than null.
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id.value);
    return out;
}

json::Value selection_answer(const model::EditState& edit) {
    json::Value out = json::Value::object();
    out["selection"] = range_json(edit.selection);
    return out;
}

// The unsigned integers of a JSON array, in order; other elements are skipped.
template <class Id>
std::vector<Id> id_list(const json::Value& v) {
    // Callers check that the value is an array first. Repeats are kept and bad elements don't fail
    // the call: [3, -1, 2.5, "a", 3] gives 3, 3.
    std::vector<Id> out;
    for (const auto& element : v) {
        if (element.is_number_unsigned()) {
            out.push_back(Id{element.get<std::uint64_t>()});
        } else if (element.is_number_integer() && element.get<std::int64_t>() >= 0) {
            out.push_back(Id{static_cast<std::uint64_t>(element.get<std::int64_t>())});
        }
    }
    return out;
}

}  // namespace

CommandResult undo(Engine& engine, const json::Value&) {
    json::Value out = json::Value::object();
    out["undone"] = engine.undo();
    return out;
}

CommandResult redo(Engine& engine, const json::Value&) {
    json::Value out = json::Value::object();
    out["redone"] = engine.redo();
    return out;
}

// Reads through `session()` and changes nothing; it only answers the present range.
CommandResult restore_selection(Engine& engine, const json::Value&) {
    return selection_answer(edit_of(engine.session()));
}

// Replaces the track selection and the range, but leaves selected clips, selected sources and the
// timeline selection alone, even when the two selections are linked.
CommandResult select_all(Engine& engine, const json::Value&) {
    auto& session = engine.session_mut();
    std::vector<model::TrackId> tracks;
    for_each_track(session, [&](const model::Track& track) {
        if (!track.hidden) tracks.push_back(track.id);
    });
    const std::int64_t end = content_end(session);
    auto& edit = edit_mut(session);
    edit.selected_tracks = tracks;
    // The min and max keep start at or before end whatever the sign: a content end of 48000 gives
    // 0..48000, one of -100 gives -100..0. The answer's `end` is the content end itself.
    edit.selection = time::Range{std::min<std::int64_t>(0, end), std::max<std::int64_t>(0, end)};
    json::Value out = json::Value::object();
    out["tracks"] = tracks.size();
    out["end"] = end;
    return out;
}

// Works on a copy of the edit state in a fixed order: tracks, range, clips, then sources. Later
// steps override earlier ones, so found clips win over both `tracks` and `start`/`end`. Nothing is
// written until all params have been read without error.
CommandResult select(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.select";
    const bool object = params.is_object();
    std::optional<std::vector<model::TrackId>> tracks;
    // Keeps "no tracks given" apart from an empty list: the first leaves the track selection
    // alone, the second replaces it.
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
    // Indexing a const JSON object needs the key to exist, hence `contains` first. A value that is
    // not an array counts as not given.
    if (object && params.contains("clips") && params["clips"].is_array()) clips = id_list<model::ClipId>(params["clips"]);
    std::optional<std::vector<model::SourceId>> sources;
    if (object && params.contains("sources") && params["sources"].is_array())
        sources = id_list<model::SourceId>(params["sources"]);
    const bool exact = bool_or(params, "exact", false);

    const auto& session = engine.session();
    const model::EditState& present = edit_of(session);
    model::EditState next = present;

    if (tracks) {
        std::vector<model::TrackId> list = *tracks;
        // Unless `exact` is set, touching one member of an active edit group selects the whole
        // group. `contains` reads the growing list, so groups can chain in one pass: with groups
        // {1,2} and then {2,3}, selecting 1 gives 1, 2, 3.
        if (!exact) {
            auto contains = [&](model::TrackId t) { return std::find(list.begin(), list.end(), t) != list.end(); };
            for (const auto& group : groups_of(session)) {
                if (!group.active || !group.edit) continue;
                const bool touched = std::any_of(group.members.begin(), group.members.end(), contains);
                if (!touched) continue;
                for (auto member : group.members)
                    if (!contains(member)) list.push_back(member);
            }
            std::vector<model::TrackId> order;
            for_each_track(session, [&](const model::Track& track) { order.push_back(track.id); });
            // Sorts by session order; ids the session doesn't have rank last and keep their
            // relative order. With tracks 5, 2, 9, the list 9, 7, 5 becomes 5, 9, 7.
            auto rank = [&](model::TrackId t) {
                auto it = std::find(order.begin(), order.end(), t);
                return it == order.end() ? order.size() : static_cast<std::size_t>(it - order.begin());
            };
            std::stable_sort(list.begin(), list.end(),
                             [&](model::TrackId a, model::TrackId b) { return rank(a) < rank(b); });
        }
        next.selected_tracks = std::move(list);
    }

    // `end` alone has no effect, and `start` alone gives an empty range at that place. Both are
    // raised to zero before being ordered: -50 and 200 give 0..200, 300 and 100 give 100..300.
    if (*start) {
        const std::int64_t s = std::max<std::int64_t>(**start, 0);
        if (*end) {
            const std::int64_t e = std::max<std::int64_t>(**end, 0);
            next.selection = time::Range{std::min(s, e), std::max(s, e)};
        } else {
            next.selection = time::Range{s, s};
        }
    }

    // The ids are stored as given, found or not. Only found clips shape the range and the tracks:
    // clips at 100..200 and 150..400 select 100..400 and the tracks holding them. If none is
    // found, the range and tracks set above stand.
    if (clips) {
        next.selected_clips = *clips;
        bool found = false;
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        std::vector<model::TrackId> holders;
        for (auto clip_id : *clips) {
            auto hit = find_clip(session, clip_id);
            if (!hit) continue;
            const auto& [track, clip] = *hit;
            // The first found clip has to seed both bounds; starting from the zeros would stretch
            // every range back to 0.
            if (!found) {
                lo = clip->start;
                hi = clip->end();
                found = true;
            } else {
                lo = std::min(lo, clip->start);
                hi = std::max(hi, clip->end());
            }
            // Each holding track is listed once, in the order its first clip was given.
            if (std::find(holders.begin(), holders.end(), track->id) == holders.end()) holders.push_back(track->id);
        }
        if (found) {
            next.selection = time::Range{lo, hi};
            next.selected_tracks = std::move(holders);
        }
    }

    // A new range, clip list or source list replaces the old clip and source selection, so
    // whichever of the two wasn't passed ends up empty. A call with only `tracks` keeps both.
    if (*start || clips || sources) {
        if (!clips) next.selected_clips.clear();
        next.selected_sources.clear();
        if (sources) {
            for (auto source : *sources) {
                const bool known = has_source(session, source);
                const bool repeated = std::find(next.selected_sources.begin(), next.selected_sources.end(), source) !=
                                      next.selected_sources.end();
                // Unlike clips, unknown and repeated sources are dropped.
                if (known && !repeated) next.selected_sources.push_back(source);
            }
        }
    }

    // Has to follow the clip step, which may have replaced the range.
    if (next.link_timeline_edit) next.timeline_selection = next.selection;

    // The answer is built before `next` is moved from below.
    json::Value out = json::Value::object();
    out["selection"] = range_json(next.selection);
    out["tracks"] = ids_json(next.selected_tracks);
    out["clips"] = ids_json(next.selected_clips);
    out["sources"] = ids_json(next.selected_sources);
    // A selection equal to the present one never asks for the mutable session.
    if (!(next == present)) edit_mut(engine.session_mut()) = std::move(next);
    return out;
}

// The range collapses to its start instead of going to zero, so the edit position survives. The
// timeline selection is untouched.
CommandResult select_none(Engine& engine, const json::Value&) {
    auto& edit = edit_mut(engine.session_mut());
    edit.selected_tracks.clear();
    edit.selected_clips.clear();
    edit.selected_sources.clear();
    edit.selection.end = edit.selection.start;
    return json::Value::object();
}

CommandResult selection_to_timeline(Engine& engine, const json::Value&) {
    auto& edit = edit_mut(engine.session_mut());
    edit.timeline_selection = edit.selection;
    return json::Value::object();
}

CommandResult timeline_to_selection(Engine& engine, const json::Value&) {
    auto& edit = edit_mut(engine.session_mut());
    edit.selection = edit.timeline_selection;
    return json::Value::object();
}

// Moves the range by its own length, so it lands right beside its old place. An empty range moves
// by 1, as a step of 0 would leave it stuck.
CommandResult shift_selection(Engine& engine, int direction) {
    auto& edit = edit_mut(engine.session_mut());
    auto& sel = edit.selection;
    const std::int64_t step = std::max<std::int64_t>(time::sat_sub(sel.end, sel.start), 1);
    const std::int64_t by = direction < 0 ? -step : step;
    sel.start = time::sat_add(sel.start, by);
    sel.end = time::sat_add(sel.end, by);
    // A range pushed below zero is shifted back whole, which keeps its length: 100..300 moved left
    // becomes -100..100, then 0..200.
    if (sel.start < 0) {
        const std::int64_t back = time::sat_sub(0, sel.start);
        sel.start = time::sat_add(sel.start, back);
        sel.end = time::sat_add(sel.end, back);
    }
    return selection_answer(edit);
}

CommandResult move_selection_left(Engine& engine, const json::Value&) { return shift_selection(engine, -1); }
CommandResult move_selection_right(Engine& engine, const json::Value&) { return shift_selection(engine, +1); }

// The start stays put and only the end moves: 100..300 becomes 100..200 at 0.5 and 100..500 at
// 2.0. An empty range stays empty, and an end too large for the type saturates instead of
// wrapping.
CommandResult scale_selection(Engine& engine, double factor) {
    auto& edit = edit_mut(engine.session_mut());
    auto& sel = edit.selection;
    const double span = static_cast<double>(time::sat_sub(sel.end, sel.start));
    sel.end = time::sat_add(sel.start, time::saturating_round(factor * span));
    return selection_answer(edit);
}

CommandResult halve_selection(Engine& engine, const json::Value&) { return scale_selection(engine, 0.5); }
CommandResult double_selection(Engine& engine, const json::Value&) { return scale_selection(engine, 2.0); }

// Adds one neighbour above or below the selected tracks, judged by session order and not by the
// order of the selection list. Hidden tracks take part too.
CommandResult extend_tracks(Engine& engine, int direction) {
    auto& session = engine.session_mut();
    std::vector<model::TrackId> order;
    for_each_track(session, [&](const model::Track& track) { order.push_back(track.id); });
    auto& edit = edit_mut(session);
    auto& selected = edit.selected_tracks;

    std::optional<std::size_t> lowest;
    std::optional<std::size_t> highest;
    // Selected ids that the session no longer has are passed over here but stay in the list.
    for (auto id : selected) {
        auto it = std::find(order.begin(), order.end(), id);
        if (it == order.end()) continue;
        const auto p = static_cast<std::size_t>(it - order.begin());
        if (!lowest || p < *lowest) lowest = p;
        if (!highest || p > *highest) highest = p;
    }
    // With no known track selected, either direction starts from the first track. Otherwise, in
    // tracks 1..5 with 2 and 4 selected, up adds 1 and down adds 5. At the edge nothing is added,
    // and a track beyond the outermost selected one can't already be in the list.
    if (!lowest) {
        if (!order.empty()) selected.push_back(order.front());
    } else if (direction < 0) {
        // Goes to the front, as the downward case goes to the back, so a list in session order
        // stays so and the two remove commands below still take off its ends.
        if (*lowest > 0) selected.insert(selected.begin(), order[*lowest - 1]);
    } else if (*highest + 1 < order.size()) {
        selected.push_back(order[*highest + 1]);
    }
    json::Value out = json::Value::object();
    out["tracks"] = ids_json(selected);
    return out;
}

CommandResult extend_selection_up(Engine& engine, const json::Value&) { return extend_tracks(engine, -1); }
CommandResult extend_selection_down(Engine& engine, const json::Value&) { return extend_tracks(engine, +1); }

// Takes the first entry of the stored list, which is the topmost track only while the list is in
// session order; `select` with `exact` or with clips doesn't sort it.
CommandResult remove_selection_top(Engine& engine, const json::Value&) {
    auto& selected = edit_mut(engine.session_mut()).selected_tracks;
    if (!selected.empty()) selected.erase(selected.begin());
    return json::Value::object();
}

CommandResult remove_selection_bottom(Engine& engine, const json::Value&) {
    auto& selected = edit_mut(engine.session_mut()).selected_tracks;
    // `pop_back` on an empty vector is undefined, so an empty selection is left as it is.
    if (!selected.empty()) selected.pop_back();
    return json::Value::object();
}

CommandResult set_mode(Engine& engine, const json::Value& params) {
    std::optional<model::EditMode> mode;
    if (params.is_object() && params.contains("mode") && params["mode"].is_string())
        mode = model::edit_mode_from_id(params["mode"].get_ref<const std::string&>());
    // A missing, non-text or unknown mode all end here, before the session is opened for change.
    if (!mode) return std::unexpected(bad("edit.mode", "mode must be shuffle|slip|spot|grid|relative_grid"));
    edit_mut(engine.session_mut()).edit_mode = *mode;
    json::Value out = json::Value::object();
    out["mode"] = std::string(model::name(*mode));
    return out;
}

CommandResult set_tool(Engine& engine, const json::Value& params) {
    std::optional<model::Tool> tool;
    if (params.is_object() && params.contains("tool") && params["tool"].is_string())
        tool = model::tool_from_id(params["tool"].get_ref<const std::string&>());
    // As with the mode, the present tool stays when the id isn't recognised.
    if (!tool) return std::unexpected(bad("edit.tool", "unknown tool"));
    edit_mut(engine.session_mut()).tool = *tool;
    json::Value out = json::Value::object();
    out["tool"] = std::string(model::name(*tool));
    return out;
}

}  // namespace quorvane::engine::cmd::edit

// Markers and tempo: memory locations, tempo and meter changes, key changes,
// bar numbers and time inserted or cut across every track.
//
// Tempo and meter changes are stored in ticks; clips, automation, memory
// locations and key signatures in samples. So a tempo edit never moves
// material in time, and inserting or cutting time leaves the tempo map alone.
// Parameters and the tempo checks are decided on the session as it stands,
// before it is taken for change, so a refusal leaves the revision alone.
#include "engine/cmd/event/markers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/notes.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::event {

namespace {

using notes::real;
using notes::rounded;
using notes::whole;

// Looks at the order first and asks for the writable range only when something is out of place, so
// a list that is already in order is not written. The sort is stable: locations with the same
// start keep their relative order.
void sort_by_start(model::ChunkedList<model::MemoryLocation>& list) {
    const auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
    if (!std::is_sorted(list.begin(), list.end(), by_start)) std::ranges::stable_sort(list.mut_range(), by_start);
}

// Only queues a request. The transport itself is not touched here, so its position reads the same
// until the request is carried out.
void locate(Engine& engine, std::int64_t at) {
    engine.transport_requests.push_back(TransportRequest{TransportRequest::Kind::Locate, at});
}

// ---- Memory locations ----------------------------------------------------------------

CommandResult add_marker(Engine& engine, std::string_view id, const json::Value& params) {
    // Each read has two layers: the outer one carries an error, the inner one is empty when the
    // key is absent. All three are read before anything changes, so a bad `end` is refused even
    // when `at` would decide the position.
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    auto start = position_param(engine, id, params, "start");
    if (!start) return std::unexpected(start.error());
    auto end = position_param(engine, id, params, "end");
    if (!end) return std::unexpected(end.error());

    // Text other than "none" or "selection" is not an error; the kind then stays Marker.
    model::MarkerKind kind = model::MarkerKind::Marker;
    if (params.is_object() && params.contains("kind") && params["kind"].is_string()) {
        const auto& text = params["kind"].get_ref<const std::string&>();
        if (text == "none") kind = model::MarkerKind::None;
        if (text == "selection") kind = model::MarkerKind::Selection;
    }

    const auto& present = engine.session();
    const auto& selection = edit_of(present).selection;
    std::int64_t s = 0;
    std::int64_t e = 0;
    // `at` wins and gives a location of no length. `start` and `end` count only as a pair: with
    // just one of them given, the kind decides where the location goes, as if neither had been
    // there.
    if (*at) {
        s = e = **at;
    } else if (*start && *end) {
        s = **start;
        e = **end;
    } else if (kind == model::MarkerKind::Selection) {
        s = selection.start;
        e = selection.end;
    } else {
        s = engine.transport.playing ? engine.transport.position : selection.start;
        e = selection.start;
    }

    std::string name;
    if (params.is_object() && params.contains("name") && params["name"].is_string()) {
        name = params["name"].get<std::string>();
    } else {
        // With three locations present the default is "Marker 4". It comes from the count, not
        // from the highest number in use, so names need not be unique; marker_index takes the
        // first match.
        name = fmt::format("Marker {}", present.markers.size() + 1);
    }

    std::uint8_t ruler = 1;
    if (auto r = real(params, "ruler")) {
        // Limited while still a double, because converting an out-of-range double to an 8-bit
        // integer is undefined. 2.5 becomes 3, 9 becomes 5, and an infinity or NaN becomes 1.
        const double v = std::isfinite(*r) ? std::round(*r) : 1.0;
        ruler = static_cast<std::uint8_t>(std::clamp(v, 1.0, 5.0));
    }

    auto& session = engine.session_mut();
    // A start before the session's zero becomes 0, and in the call below the end is raised to at
    // least the start: -500 and -200 become 0 and 0, 100 and 50 become 100 and 100.
    s = std::max<std::int64_t>(s, 0);
    const model::MarkerId made = session.add_marker(name, kind, s, std::max(e, s));
    json::Value out = json::Value::object();
    // Only the new location's chunk is written.
    for (std::size_t i = 0; i < session.markers.size(); ++i) {
        // add_marker hands back only an id, so the new location is looked up by it and no place in
        // the list is assumed.
        if (session.markers[i].id != made) continue;
        model::MemoryLocation& m = session.markers.mut(i);
        m.ruler = ruler;
        out["id"] = m.id.value;
        out["number"] = m.number;
    }
    return out;
}

// The index is found on the session as it stands and then used on the one taken for change, which
// holds because nothing alters the list in between. An unknown location returns before the session
// is taken.
CommandResult delete_marker(Engine& engine, std::string_view id, const json::Value& params) {
    auto index = marker_index(engine.session(), params, id);
    if (!index) return std::unexpected(index.error());
    auto& list = engine.session_mut().markers;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    return json::Value::object();
}

CommandResult edit_marker(Engine& engine, std::string_view id, const json::Value& params) {
    auto index = marker_index(engine.session(), params, id);
    if (!index) return std::unexpected(index.error());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());

    auto& list = engine.session_mut().markers;
    auto& m = list.mut(*index);
    // The new name comes under `rename` because `name` is already one of the keys marker_index
    // uses to choose the location.
    if (params.contains("rename") && params["rename"].is_string()) m.name = params["rename"].get<std::string>();
    if (params.contains("comments") && params["comments"].is_string())
        m.comments = params["comments"].get<std::string>();
    if (*at) {
        // The length stays: the end moves by as much as the start.
        const std::int64_t to = std::max<std::int64_t>(**at, 0);
        // The end must be worked out while m.start still holds the old start. A location from 1000
        // to 3000 moved to 4000 gets the end 3000 + (4000 - 1000) = 6000, and only then its new
        // start.
        m.end = base::sat_add(m.end, base::sat_sub(to, m.start));
        m.start = to;
    }
    // Moving the start can break the list's order. After the sort `m` may refer to a different
    // location, so use it only above this line.
    sort_by_start(list);
    return json::Value::object();
}

CommandResult recall_marker(Engine& engine, std::string_view id, const json::Value& params) {
    auto index = marker_index(engine.session(), params, id);
    if (!index) return std::unexpected(index.error());
    auto& session = engine.session_mut();
    // Copied by value, so the writes to the session below cannot affect the location being
    // recalled.
    const model::MemoryLocation m = session.markers[*index];
    auto& edit = edit_mut(session);
    // A Marker collapses the selection to its start and a Selection restores its range, with the
    // ends put in order. Any other kind leaves the selection alone; the playhead and the transport
    // still go to the start.
    if (m.kind == model::MarkerKind::Marker) edit.selection = time::Range{m.start, m.start};
    if (m.kind == model::MarkerKind::Selection)
        edit.selection = time::Range{std::min(m.start, m.end), std::max(m.start, m.end)};
    edit.playhead = m.start;
    locate(engine, m.start);
    json::Value out = json::Value::object();
    out["at"] = m.start;
    return out;
}

// Finds the nearest location strictly before or after the selection's start, not the playhead. The
// whole list is scanned, so the result does not depend on its order. With starts 100, 500 and 900
// and the selection at 500, +1 gives 900 and -1 gives 100. The selection then collapses onto the
// location found, so the next call goes on from there.
CommandResult step_marker(Engine& engine, int direction) {
    const auto& present = engine.session();
    const std::int64_t reference = edit_of(present).selection.start;
    std::optional<std::int64_t> found;
    for (const auto& m : present.markers) {
        const bool beyond = direction > 0 ? m.start > reference : m.start < reference;
        if (!beyond) continue;
        if (!found || (direction > 0 ? m.start < *found : m.start > *found)) found = m.start;
    }
    json::Value out = json::Value::object();
    // Returns before session_mut, so a step with nowhere to go changes nothing in the session.
    if (!found) {
        out["moved"] = false;
        return out;
    }
    auto& edit = edit_mut(engine.session_mut());
    edit.selection = time::Range{*found, *found};
    edit.playhead = *found;
    locate(engine, *found);
    out["at"] = *found;
    return out;
}

CommandResult next_marker(Engine& engine, std::string_view, const json::Value&) { return step_marker(engine, +1); }
CommandResult previous_marker(Engine& engine, std::string_view, const json::Value&) {
    return step_marker(engine, -1);
}

// ---- Tempo, meter and key ------------------------------------------------------------

// A position parameter with a default of 0.
Read<std::int64_t> position_or_zero(const Engine& engine, std::string_view id, const json::Value& params,
                                    std::string_view key) {
    auto p = position_param(engine, id, params, key);
    if (!p) return std::unexpected(p.error());
    return p->value_or(0);
}

// Converts with the tempo map the session holds at the time of the call. Callers must ask before
// they edit the tempo list, or the same sample position could give another tick.
time::Tick tick_at(const model::Session& session, std::int64_t position) {
    return tempo_of(session).samples_to_ticks(position, sample_rate_of(session));
}

// "event.tempo" and "event.tempo_constant": one tempo change at the position.
// Both rows report their errors as "event.tempo".
CommandResult tempo(Engine& engine, std::string_view, const json::Value& params) {
    constexpr std::string_view id = "event.tempo";
    // No default tempo is chosen: a missing bpm becomes NaN and goes through the same valid_tempo
    // test as a given number.
    const double bpm = real(params, "bpm").value_or(std::numeric_limits<double>::quiet_NaN());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    auto start = position_param(engine, id, params, "start");
    if (!start) return std::unexpected(start.error());
    // `at` comes first, then `start`, then the beginning of the session.
    const std::int64_t position = at->value_or(start->value_or(0));
    if (!time::TempoMap::valid_tempo(bpm))
        return std::unexpected(bad(id, time::TimeError::invalid_tempo(bpm).message()));
    const time::Tick t = tick_at(engine.session(), position);

    // A copy, not a reference: set_tempo changes the session's map, and follow_tempo_change needs
    // the map as it was.
    const time::TempoMap before = tempo_of(engine.session());
    auto& session = engine.session_mut();
    if (auto set = session.tempo.set_tempo(std::max<time::Tick>(t, 0), bpm); !set)
        return std::unexpected(bad(id, set.error().message()));
    // Each command here that changes tempos makes this call after its edit and passes the earlier
    // map. A new tempo command has to do the same.
    edit::follow_tempo_change(session, before);
    json::Value out = json::Value::object();
    out["tick"] = t;
    out["bpm"] = bpm;
    return out;
}

CommandResult tempo_remove(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = position_or_zero(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    // Taken for change even when nothing goes, so the run is an undo step.
    auto& session = engine.session_mut();
    // A change is removed only when its tick equals the converted position exactly; one a single
    // tick away stays. The test below leaves out tick 0, so a change there is kept and `removed`
    // comes back false.
    const time::Tick t = tick_at(session, *at);
    bool removed = false;
    const auto at_tick = [&](const time::TempoEvent& e) { return e.tick == t; };
    // The list is written only when a change goes: a write gives it a fresh
    // mark, and every cache keyed on the tempo list would be built again.
    if (t != 0 && std::ranges::any_of(session.tempo.tempos, at_tick)) {
        // Copied before the erase, since follow_tempo_change compares against the state with the
        // change still in place.
        const time::TempoMap before = session.tempo;
        std::erase_if(session.tempo.tempos.mut(), at_tick);
        removed = true;
        edit::follow_tempo_change(session, before);
    }
    json::Value out = json::Value::object();
    out["removed"] = removed;
    return out;
}

CommandResult tempo_scale(Engine& engine, std::string_view id, const json::Value& params) {
    auto factor = real(params, "factor");
    // A missing or non-finite factor counts as 1.
    const double f = factor && std::isfinite(*factor) ? *factor : 1.0;
    // The scaling is tried on a copy, so a refused factor returns before the session is taken for
    // change.
    time::TempoMap scaled = tempo_of(engine.session());
    if (auto r = scaled.scale_tempos(f); !r) return std::unexpected(bad(id, r.error().message()));
    // Copied before the scaled map replaces the session's own, while the earlier tempos can still
    // be read.
    const time::TempoMap before = tempo_of(engine.session());
    auto& session = engine.session_mut();
    session.tempo = std::move(scaled);
    edit::follow_tempo_change(session, before);
    return json::Value::object();
}

CommandResult meter(Engine& engine, std::string_view id, const json::Value& params) {
    // A part that cannot be read counts as 4. The limits apply before the cast to unsigned, so -3
    // becomes 1 and not a huge number, and 100 becomes 64. valid_meter below judges the limited
    // values.
    auto part = [&](std::string_view key) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(rounded(params, key).value_or(4), 1, 64));
    };
    const std::uint32_t numerator = part("numerator");
    const std::uint32_t denominator = part("denominator");
    auto at = position_or_zero(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    if (!time::TempoMap::valid_meter(numerator, denominator))
        return std::unexpected(bad(id, time::TimeError::invalid_meter(numerator, denominator).message()));

    auto& session = engine.session_mut();
    const time::Tick t = tick_at(session, *at);
    // No follow_tempo_change here, unlike in the tempo commands: a meter changes how ticks are
    // grouped into bars, not how long a tick lasts.
    if (auto r = session.tempo.set_meter(t, numerator, denominator); !r)
        return std::unexpected(bad(id, r.error().message()));
    json::Value out = json::Value::object();
    out["meter"] = fmt::format("{}/{}", numerator, denominator);
    return out;
}

CommandResult add_key_change(Engine& engine, std::string_view id, const json::Value& params) {
    std::string key = "C major";
    if (params.is_object() && params.contains("key") && params["key"].is_string()) key = params["key"].get<std::string>();
    auto at = position_or_zero(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    auto& list = engine.session_mut().key_signatures;
    // Keeps one key signature per position: whatever sits at exactly this sample goes before the
    // new one is added, so repeating the command replaces the key.
    std::erase_if(list, [&](const model::KeySignature& k) { return k.position == *at; });
    list.push_back(model::KeySignature{*at, std::move(key)});
    // The new entry was appended at the end, so the list is put back in order of position.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
    return json::Value::object();
}

CommandResult renumber_bars(Engine&, std::string_view, const json::Value&) {
    json::Value out = json::Value::object();
    out["note"] = "bars start at 1";
    return out;
}

// ---- Time inserted and cut -----------------------------------------------------------

std::vector<model::TrackId> all_tracks(const model::Session& session) {
    // Ids are collected, not pointers, so insert_time and cut_time can change tracks while they
    // loop and look each one up afresh.
    std::vector<model::TrackId> out;
    for_each_track(session, [&](const model::Track& t) { out.push_back(t.id); });
    return out;
}

// Gives write access to a track, or null for an unknown id. Asking for it ends the track's
// sharing, so callers first test with the read-only helpers below whether there is anything to
// change.
model::Track* track_mut(model::Session& session, model::TrackId id) {
    auto* handle = session.tracks.find_mut(id);
    return handle == nullptr ? nullptr : &handle->mut();
}

// True when some lane has a point at or after `at`; a point exactly on it counts.
bool has_point_from(const model::Track& track, std::int64_t at) {
    return std::any_of(track.automation.begin(), track.automation.end(), [&](const model::AutomationLane& lane) {
        return std::any_of(lane.points->begin(), lane.points->end(),
                           [&](const model::AutomationPoint& p) { return p.at >= at; });
    });
}

// Looks only at the clips active_clips returns; a track for which that is null has none. The
// clip's start decides, so one that begins earlier and reaches past `at` does not count.
bool has_clip_from(const model::Track& track, std::int64_t at) {
    const auto* clips = active_clips(track);
    return clips != nullptr &&
           std::any_of(clips->begin(), clips->end(), [&](const model::Clip& c) { return c.start >= at; });
}

CommandResult insert_time(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    if (range->start >= range->end) return std::unexpected(bad(id, "give `start` and `length` or `end`"));
    const auto [start, end] = *range;
    // The check above makes this greater than zero, so the shifts below only ever move material
    // later.
    const std::int64_t length = base::sat_sub(end, start);

    auto& session = engine.session_mut();
    // What follows moves by the inserted samples on every track, automation
    // and memory locations with it, so what sat together stays together.
    const edit::TickMap map(session);
    for (auto track_id : all_tracks(session)) {
        // Separated before the test below, so has_clip_from sees the clip starts that result. The
        // track is also looked up after this call, because the call may have changed it.
        edit::separate_at(session, track_id, start);
        // Tracks with nothing at or after the start stay shared.
        const model::Track* track = find_track(session, track_id);
        const bool clips = has_clip_from(*track, start);
        if (!clips && !has_point_from(*track, start)) continue;
        map.shift_later(*track_mut(session, track_id), start, length);
    }

    // Inserting 1000 samples at 48000 moves a location from 48000..50000 to 49000..51000, while
    // one at 40000..60000 keeps both ends. All the later ones move by the same amount, so the list
    // needs no new sort.
    for (std::size_t i = 0; i < session.markers.size(); ++i) {
        if (session.markers[i].start < start) continue;
        auto& m = session.markers.mut(i);
        m.start = base::sat_add(m.start, length);
        m.end = base::sat_add(m.end, length);
    }
    json::Value out = json::Value::object();
    out["inserted"] = length;
    return out;
}

CommandResult cut_time(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    if (range->start >= range->end) return std::unexpected(bad(id, "selection is empty"));
    const auto [start, end] = *range;
    const std::int64_t length = base::sat_sub(end, start);

    auto& session = engine.session_mut();
    // What follows moves back by the range's samples on every track.
    const edit::TickMap map(session);
    for (auto track_id : all_tracks(session)) {
        edit::clear_range(session, track_id, start, end, true, &map);
        const model::Track* track = find_track(session, track_id);
        // Tested after the clips are cleared, on a freshly looked-up track. With no point at or
        // after the start there is nothing to clear or move, and the lanes are not taken for
        // writing.
        if (!has_point_from(*track, start)) continue;
        for (auto& lane : track_mut(session, track_id)->automation) {
            // Clearing has to come first. Cutting 100 to 300 moves a point at 350 to 150; were the
            // shift done first, that point would lie inside the range and be cleared as well.
            lane.clear_range(start, end);
            lane.shift_from(end, base::sat_sub(0, length));
        }
    }
    // Only a location's start decides: one that begins before the range and
    // reaches into it stays.
    erase_if(session.markers, [&](const model::MemoryLocation& m) { return m.start >= start && m.start < end; });
    // Runs after the erase for the same reason: a location moved from 350 to 150 would otherwise
    // be removed. One that starts exactly at the range's end lands on its start, and the order is
    // kept.
    for (std::size_t i = 0; i < session.markers.size(); ++i) {
        if (session.markers[i].start < end) continue;
        auto& m = session.markers.mut(i);
        m.start = base::sat_sub(m.start, length);
        m.end = base::sat_sub(m.end, length);
    }
    json::Value out = json::Value::object();
    out["removed"] = length;
    return out;
}

}  // namespace

// Returns an index and not a pointer, so a caller can search the session as it stands and use the
// result on the one from session_mut, as delete, edit and recall do.
Read<std::size_t> marker_index(const model::Session& session, const json::Value& params, std::string_view id) {
    const auto& list = session.markers;
    auto position = [&](auto&& match) -> std::optional<std::size_t> {
        auto it = std::find_if(list.begin(), list.end(), match);
        if (it == list.end()) return std::nullopt;
        return static_cast<std::size_t>(it - list.begin());
    };
    std::optional<std::size_t> found;
    // The first key given decides; a later key is not tried when it finds nothing.
    if (auto number = whole(params, "number")) {
        found = position([&](const model::MemoryLocation& m) { return m.number == *number; });
    } else if (auto marker = whole(params, "id")) {
        found = position([&](const model::MemoryLocation& m) { return m.id.value == *marker; });
    } else if (params.is_object() && params.contains("name") && params["name"].is_string()) {
        const auto& name = params["name"].get_ref<const std::string&>();
        found = position([&](const model::MemoryLocation& m) { return m.name == name; });
    }
    // The error is the same whether no key was given or the given key matched nothing.
    if (!found) return std::unexpected(bad(id, "unknown memory location (give `number`, `id` or `name`)"));
    return *found;
}

std::span<const Binding> marker_handlers() {
    // Static because the returned span points into this array and outlives the call.
    static constexpr Binding list[] = {
        {"event.tempo", tempo},
        {"event.tempo_remove", tempo_remove},
        {"event.meter", meter},
        {"event.tempo_scale", tempo_scale},
        {"event.tempo_constant", tempo},
        {"event.insert_time", insert_time},
        {"event.cut_time", cut_time},
        {"event.add_key_change", add_key_change},
        {"event.renumber_bars", renumber_bars},
        {"markers.add", add_marker},
        {"markers.delete", delete_marker},
        {"markers.edit", edit_marker},
        {"markers.recall", recall_marker},
        {"markers.next", next_marker},
        {"markers.previous", previous_marker},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::event

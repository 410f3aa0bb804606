// Mixer strip: fader, pan, the strip switches, trim and automation mode.
// Volume, mute, solo and record follow active mix groups whose attributes name
// the control. Parameters are read before the session is taken for change.
#include "engine/cmd/mix/mix.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "engine/cmd/track/track.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::mix {

// Applies mixer strip commands to the tracks a request names and, for volume, mute, solo and
// record enable, to the tracks grouped with them. Each handler resolves its targets, reads its
// parameters, then takes the session for change and writes through `put`, which leaves a track
// alone when the value is already there. The group expansion here supplies the list of tracks to
// write, with the requested track first. The plain switches share `toggle`; solo has its own
// handler because it may first have to clear other solos. Targets missing from the session are
// skipped, so a command can succeed without changing anything.
std::vector<model::TrackId> group_expansion(const model::Session& session, model::TrackId track,
                                            std::string_view control) {
    std::vector<model::TrackId> out{track};
    for (const auto& g : session.groups) {
        if (!g.active || !g.mix) continue;
        // Membership is tested for the requested track alone, so groups do not chain. With groups
        // {1, 2} and {2, 3}, expanding track 1 gives 1 and 2; track 3 is reached from 2 but not
        // from 1.
        if (std::find(g.members.begin(), g.members.end(), track) == g.members.end()) continue;
        if (std::find(g.attributes.begin(), g.attributes.end(), control) == g.attributes.end()) continue;
        for (auto member : g.members)
            if (std::find(out.begin(), out.end(), member) == out.end()) out.push_back(member);
    }
    return out;
}

namespace {

// Accepts JSON integers and floats. A number sent as text, such as "3", is treated as absent, and
// each caller decides whether that means a refusal or a default.
std::optional<double> number_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// The handle of the track with that id; null when none.
model::Cow<model::Track>* handle_of(model::Session& session, model::TrackId id) { return session.tracks.find_mut(id); }

// Writes `value` into `field` of the track, cloning it only when it changes.
template <class T>
void put(model::Cow<model::Track>& handle, T model::Mixer::*field, const T& value) {
    // Comparing through the read side first matters because mut() is what clones a shared track;
    // the test needs nothing from T but ==.
    if (!(handle->mixer.*field == value)) handle.mut().mixer.*field = value;
}

// The same write by track id. An id with no track is passed over silently, so callers such as trim
// can loop over targets without checking them.
template <class T>
void put(model::Session& session, model::TrackId id, T model::Mixer::*field, const T& value) {
    if (auto* handle = handle_of(session, id)) put(*handle, field, value);
}

// Sets the fader absolutely with "db" or relatively with "delta_db"; when both are given, "db"
// wins. Grouped tracks are shifted by the distance the target moved and are not set to its level,
// which keeps the balance within the group.
CommandResult volume(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const auto db = number_param(params, "db");
    const auto delta = db ? std::nullopt : number_param(params, "delta_db");
    if (!db && !delta) return std::unexpected(bad(id, "`db` or `delta_db` required"));

    auto& session = engine.session_mut();
    for (auto target : *targets) {
        auto* handle = handle_of(session, target);
        if (handle == nullptr) continue;
        const float current = (*handle)->mixer.volume_db;
        const float wanted = static_cast<float>(db ? *db : static_cast<double>(current) + *delta);
        // A value beyond what the strip can hold leaves the fader where it is.
        const float value = std::isfinite(wanted) ? std::clamp(wanted, -144.0f, 12.0f) : current;
        put(*handle, &model::Mixer::volume_db, value);
        // Measured after limiting, so the group follows the real movement. A fader at 10 with a
        // delta of 6 stops at 12 and gives 2, and a member at -10 goes to -8. Each member is
        // limited on its own, so one that hits an end of the range loses its distance to the
        // others.
        const float moved = value - current;
        const auto members = group_expansion(session, target, "volume");
        // Starts at 1 because entry 0 is the target itself, which has already been written.
        for (std::size_t i = 1; i < members.size(); ++i) {
            auto* member = handle_of(session, members[i]);
            if (member == nullptr) continue;
            put(*member, &model::Mixer::volume_db, std::clamp((*member)->mixer.volume_db + moved, -144.0f, 12.0f));
        }
    }
    // Counts the requested targets; group members moved along with them are not included.
    return one("tracks", targets->size());
}

// Pan does not follow groups. A missing or non-numeric "pan" centres the track.
CommandResult pan(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    // Limited while still a double, so a huge number becomes 1 or -1 before the narrowing to
    // float.
    const float value = static_cast<float>(std::clamp(number_param(params, "pan").value_or(0.0), -1.0, 1.0));
    // Any positive index selects the second pan value and anything else the first: 5 gives 1, -1
    // gives 0.
    const std::size_t index = i64_or(params, "index", 0) > 0 ? 1 : 0;
    auto& session = engine.session_mut();
    for (auto target : *targets) {
        const model::Track* t = find_track(session, target);
        // A track with a single pan value has no second one to set, so it is skipped for index 1.
        // An equal value is skipped before track_mut is called.
        if (t == nullptr || t->mixer.pan.size() <= index || t->mixer.pan[index] == value) continue;
        track::track_mut(session, target)->mixer.pan[index] = value;
    }
    return one("pan", value);
}

// A switch's new state: "value" when a boolean; otherwise on, unless every
// target exists and is on already.
bool switch_state(const Engine& engine, const json::Value& params, const std::vector<model::TrackId>& targets,
                  bool model::Mixer::*field) {
    // A given boolean wins outright; other types, such as the number 1, are ignored and the state
    // is derived instead. With one target on and one off the result is on for both, and a second
    // call then finds both on and gives off.
    if (const json::Value* v = member(params, "value"); v != nullptr && v->is_boolean()) return v->get<bool>();
    const auto& session = engine.session();
    return !std::all_of(targets.begin(), targets.end(), [&](model::TrackId t) {
        const model::Track* track = find_track(session, t);
        return track != nullptr && track->mixer.*field;
    });
}

// toggle asks this for each track about to be written, so a track of another kind keeps its record
// switch even when a group brings it in.
bool can_record(model::TrackKind kind) {
    return kind == model::TrackKind::Audio || kind == model::TrackKind::Midi ||
           kind == model::TrackKind::Instrument || kind == model::TrackKind::Video;
}

// The shared switch: `control` names the group attribute the switch follows
// (empty: no group expansion); record enable only reaches recordable kinds.
CommandResult toggle(Engine& engine, const json::Value& params, std::string_view id, bool model::Mixer::*field,
                     std::string_view control) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    // Decided once, before the first write. Deciding per track would flip mixed targets in
    // opposite directions and let early writes affect later ones.
    const bool value = switch_state(engine, params, *targets, field);
    auto& session = engine.session_mut();
    for (auto target : *targets) {
        // Checked before the expansion, because group_expansion does not ask whether the track
        // exists: an id still listed in a group would otherwise switch the remaining members.
        if (find_track(session, target) == nullptr) continue;
        const auto written = control.empty() ? std::vector<model::TrackId>{target}
                                             : group_expansion(session, target, control);
        for (auto w : written) {
            const model::Track* t = find_track(session, w);
            if (t == nullptr || (field == &model::Mixer::record_arm && !can_record(t->kind))) continue;
            put(session, w, field, value);
        }
    }
    return one("value", value);
}

CommandResult mute(Engine& engine, std::string_view id, const json::Value& params) {
    return toggle(engine, params, id, &model::Mixer::mute, "mute");
}
// The group attribute is called "record" while the field is record_arm; the text has to match what
// the groups store, not the field name.
CommandResult record_arm(Engine& engine, std::string_view id, const json::Value& params) {
    return toggle(engine, params, id, &model::Mixer::record_arm, "record");
}
// An empty control name makes toggle write the targets alone, as do the two switches below.
CommandResult solo_safe(Engine& engine, std::string_view id, const json::Value& params) {
    return toggle(engine, params, id, &model::Mixer::solo_safe, {});
}
CommandResult input_monitor(Engine& engine, std::string_view id, const json::Value& params) {
    return toggle(engine, params, id, &model::Mixer::input_monitor, {});
}
CommandResult phase_invert(Engine& engine, std::string_view id, const json::Value& params) {
    return toggle(engine, params, id, &model::Mixer::phase_invert, {});
}

CommandResult solo(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    // The session's solo mode supplies the default, and a boolean "exclusive" in the request
    // overrides it.
    bool exclusive = edit_of(engine.session()).solo_mode.find("xor") != std::string::npos;
    exclusive = bool_or(params, "exclusive", exclusive);
    // The new state must be worked out before the clearing below. Afterwards no target would be
    // on, and a request without "value" could never switch a solo off.
    const bool value = switch_state(engine, params, *targets, &model::Mixer::solo);
    auto& session = engine.session_mut();
    // Clearing comes before setting, so the targets and their group members end up on while other
    // solos go off. When the command switches solo off, exclusive mode has no effect and the
    // remaining solos stay.
    if (value && exclusive)
        for (const auto& t : session.tracks) put(session, t->id, &model::Mixer::solo, false);
    for (auto target : *targets) {
        if (find_track(session, target) == nullptr) continue;
        for (auto w : group_expansion(session, target, "solo")) put(session, w, &model::Mixer::solo, value);
    }
    return one("value", value);
}

// Clears one switch across the session, without regard to targets or groups. Tracks where it is
// already off are not cloned, since put compares first.
CommandResult clear_all(Engine& engine, bool model::Mixer::*field) {
    auto& session = engine.session_mut();
    for (const auto& t : session.tracks) put(session, t->id, field, false);
    return json::Value::object();
}

CommandResult clear_solos(Engine& engine, std::string_view, const json::Value&) {
    return clear_all(engine, &model::Mixer::solo);
}
CommandResult clear_mutes(Engine& engine, std::string_view, const json::Value&) {
    return clear_all(engine, &model::Mixer::mute);
}

// Trim reaches up to 24 dB, twice the fader's upper limit of 12, and does not follow groups.
// Without a number it goes to 0, so an empty request resets it.
CommandResult trim(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const float db = static_cast<float>(std::clamp(number_param(params, "db").value_or(0.0), -144.0, 24.0));
    auto& session = engine.session_mut();
    for (auto target : *targets) put(session, target, &model::Mixer::trim_db, db);
    return one("db", db);
}

CommandResult automation_mode(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const json::Value* v = member(params, "mode");
    const auto mode = v != nullptr && v->is_string() ? model::automation_mode_from_id(v->get_ref<const std::string&>())
                                                     : std::nullopt;
    // An unknown text, a value that is not text and a missing "mode" are refused alike, before the
    // session is taken for change.
    if (!mode) return std::unexpected(bad(id, "unknown mode"));
    auto& session = engine.session_mut();
    for (auto target : *targets) put(session, target, &model::Mixer::automation_mode, *mode);
    // Answers with the model's name for the mode, which need not be the text that was sent.
    return one("mode", std::string(model::name(*mode)));
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"mix.volume", volume},
        {"mix.pan", pan},
        {"mix.mute", mute},
        {"mix.solo", solo},
        {"mix.solo_safe", solo_safe},
        {"mix.clear_solos", clear_solos},
        {"mix.clear_mutes", clear_mutes},
        {"mix.record_arm", record_arm},
        {"mix.input_monitor", input_monitor},
        {"mix.phase_invert", phase_invert},
        {"mix.trim", trim},
        {"mix.automation_mode", automation_mode},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::mix

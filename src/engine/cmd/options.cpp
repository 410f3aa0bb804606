// Options and the session setup. The options journal without an undo step;
// "setup.session" is one undo step even when it changes nothing.
#include "engine/cmd/options.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "json/writer.h"
#include "model/session.h"
#include "time/timecode.h"

namespace quorvane::engine::cmd::options {

namespace {

using std::string_view;
using model::EditState;

// Each row drives both the binding and the write: `handlers` binds every id here to `switch_row`,
// which finds the row again by id and writes through the member pointer. A new plain switch
// therefore needs only a row here, kept in registry order.
constexpr SwitchRow kSwitches[] = {
    {"options.loop_record", &EditState::loop_record},
    {"options.quickpunch", &EditState::quickpunch},
    {"options.pre_post_roll", &EditState::pre_post_roll},
    {"options.loop_playback", &EditState::loop_playback},
    {"options.link_timeline_edit", &EditState::link_timeline_edit},
    {"options.link_track_edit", &EditState::link_track_edit},
    {"options.insertion_follows_playback", &EditState::insertion_follows_playback},
    {"options.tab_to_transient", &EditState::tab_to_transient},
    {"options.mirrored_midi", &EditState::mirrored_midi},
    {"options.automation_follows_edit", &EditState::automation_follows_edit},
    {"options.markers_follow_edit", &EditState::markers_follow_edit},
    {"options.layered_editing", &EditState::layered_editing},
    {"options.click", &EditState::click},
    {"options.countoff", &EditState::countoff},
    {"options.midi_merge", &EditState::midi_merge},
    {"options.pre_fader_metering", &EditState::pre_fader_metering},
    {"options.delay_compensation", &EditState::delay_compensation},
};

constexpr std::array<string_view, 5> kScrolling = {"none", "page", "center", "continuous", "after_playback"};
constexpr std::array<string_view, 4> kFocus = {"none", "clips", "groups", "commands"};

// Only a real JSON boolean counts. A number or string gives none, so callers that toggle on a
// missing value toggle on those as well.
std::optional<bool> boolean(const json::Value& params, string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// The text under `key` when it is a string.
std::optional<string_view> text(const json::Value& params, string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return string_view(v->get_ref<const std::string&>());
}

// One handler serves every switch, which is why it needs the id it was called with. With no
// boolean "value" it flips the field: `click` at false becomes true, and the answer carries the
// new state.
CommandResult switch_row(Engine& engine, string_view id, const json::Value& params) {
    const auto row = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                  [&](const SwitchRow& r) { return r.id == id; });
    // Only reachable through a row this module did not bind: refuse rather than guess.
    if (row == std::end(kSwitches)) return std::unexpected(EngineError::unsupported(fmt::format("`{}`", id)));
    // The session is taken for writing only after the row is known, so an unbound id is refused
    // without touching it.
    EditState& edit = edit_mut(engine.session_mut());
    bool& field = edit.*(row->field);
    field = boolean(params, "value").value_or(!field);
    return one("value", field);
}

CommandResult destructive_record(Engine& engine, string_view, const json::Value& params) {
    return record_mode(engine, params, "destructive");
}

CommandResult trackpunch(Engine& engine, string_view, const json::Value& params) {
    return record_mode(engine, params, "trackpunch");
}

// The mode is required and must match a listed name exactly, case included. The check stands
// before `session_mut`, so a refusal changes nothing.
CommandResult scrolling(Engine& engine, string_view id, const json::Value& params) {
    const auto mode = text(params, "mode");
    if (!mode || std::find(kScrolling.begin(), kScrolling.end(), *mode) == kScrolling.end())
        return std::unexpected(bad(id, "unknown mode"));
    auto& edit = edit_mut(engine.session_mut());
    edit.scrolling = std::string(*mode);
    return one("mode", edit.scrolling);
}

CommandResult solo_mode(Engine& engine, string_view, const json::Value& params) {
    // Any text is kept as given: the mix reads the modes it knows.
    std::string mode(text(params, "mode").value_or("sip"));
    // Comparing the optional with true means that a missing "xor" and a false one both leave the
    // mode bare. A mode of "afl" with "xor" true is stored as "afl+xor".
    if (boolean(params, "xor") == true) mode += "+xor";
    auto& edit = edit_mut(engine.session_mut());
    edit.solo_mode = mode;
    return one("mode", edit.solo_mode);
}

CommandResult keyboard_focus(Engine& engine, string_view id, const json::Value& params) {
    // Checked before the session is taken, so a refusal leaves the revision alone.
    const auto focus = text(params, "focus");
    if (focus && std::find(kFocus.begin(), kFocus.end(), *focus) == kFocus.end())
        return std::unexpected(bad(id, fmt::format("unknown focus `{}`", *focus)));
    auto& edit = edit_mut(engine.session_mut());
    if (focus) {
        edit.keyboard_focus = std::string(*focus);
    } else {
        // Without a focus text this is a toggle around "commands": from "clips" it goes to
        // "commands", and from there to "none", not back to "clips".
        edit.keyboard_focus = edit.keyboard_focus == "commands" ? "none" : "commands";
    }
    return one("focus", edit.keyboard_focus);
}

// The pre- or post-roll length: a position that is not negative, else 0.
template <std::int64_t EditState::*Field>
CommandResult roll(Engine& engine, string_view id, const json::Value& params) {
    // The length may take any form `position_param` reads, such as samples, {"seconds"} or a time
    // string. An unreadable one is refused before the session is taken, so the stored roll stays.
    auto length = position_param(engine, id, params, "length");
    if (!length) return std::unexpected(length.error());
    // The outer optional is the success of the read, the inner one the presence of the key. A
    // missing length and a negative one such as -480 both store 0.
    const std::int64_t n = *length && **length >= 0 ? **length : 0;
    edit_mut(engine.session_mut()).*Field = n;
    return one(Field == &EditState::pre_roll ? "pre_roll" : "post_roll", n);
}

// Works on the JSON text of the value so that the number 24 and the string "24" read alike. The
// string "32F" dumps with its quotes, loses them, is lowered to "32f" and gives Float32. The float
// 24.0 dumps as "24.0" and gives none.
std::optional<model::BitDepthSetting> bit_depth_of(const json::Value& v) {
    std::string t = v.dump();
    const auto first = t.find_first_not_of('"');
    // Nothing but quotes, as an empty string dumps, has no text to match; leaving here also keeps
    // the length arithmetic below valid.
    if (first == std::string::npos) return std::nullopt;
    t = base::ascii_lower(string_view(t).substr(first, t.find_last_not_of('"') - first + 1));
    if (t == "16") return model::BitDepthSetting::Int16;
    if (t == "24") return model::BitDepthSetting::Int24;
    if (t.starts_with("32")) return model::BitDepthSetting::Float32;
    return std::nullopt;
}

// Reads through the const session, so listing the preferences does not mark the session changed.
CommandResult preferences(Engine& engine, string_view, const json::Value&) {
    json::Value edit;
    json::to_value_of(edit_of(engine.session()), edit);
    return one("edit", std::move(edit));
}

// Puts every edit-state field back to its new-session value except the selected tracks and the
// selection.
CommandResult reset_edit_state(Engine& engine, string_view, const json::Value&) {
    model::Session& session = engine.session_mut();
    const std::uint32_t rate = sample_rate_of(session);
    model::EditState& edit = edit_mut(session);
    // Both kept values must be taken out before the assignment below overwrites the whole edit
    // state, and are put back after it.
    auto tracks = std::move(edit.selected_tracks);
    const time::Range selection = edit.selection;
    // A new session's edit state at this rate, so the rolls are two seconds of it.
    edit = edit_of(model::Session::make(session.name, rate));
    edit.selected_tracks = std::move(tracks);
    edit.selection = selection;
    return json::Value::object();
}

}  // namespace

std::span<const SwitchRow> switch_rows() { return kSwitches; }

// Both record-mode rows write the same text field, so the modes exclude each other. Toggling
// "trackpunch" while "destructive" is set switches to "trackpunch", and a false "value" gives
// "normal" whichever mode was active.
CommandResult record_mode(Engine& engine, const json::Value& params, std::string_view mode) {
    auto& edit = edit_mut(engine.session_mut());
    if (auto value = boolean(params, "value")) {
        edit.record_mode = *value ? std::string(mode) : "normal";
    } else {
        edit.record_mode = edit.record_mode == mode ? "normal" : std::string(mode);
    }
    return one("record_mode", edit.record_mode);
}

// Reads and checks every parameter that can be refused before taking the session for writing, so a
// bad one leaves the earlier ones unapplied too. Missing parameters keep the session's current
// values.
CommandResult session_setup(Engine& engine, std::string_view id, const json::Value& params) {
    std::optional<time::FrameRate> frame_rate;
    if (auto label = text(params, "frame_rate")) {
        for (auto rate : time::kFrameRates) {
            // Labels match without regard to case. A "frame_rate" that is not a string counts as
            // missing and is not refused.
            if (base::iequals(*label, time::label(rate))) {
                frame_rate = rate;
                break;
            }
        }
        if (!frame_rate) return std::unexpected(bad(id, "unknown frame rate"));
    }
    std::optional<model::BitDepthSetting> bit_depth;
    // Unlike the frame rate, a bit depth of any JSON type is examined, so a present but unsuitable
    // value is refused.
    if (const json::Value* v = member(params, "bit_depth")) {
        bit_depth = bit_depth_of(*v);
        if (!bit_depth) return std::unexpected(bad(id, "bit_depth must be 16, 24 or 32f"));
    }
    // This runs before the new frame rate is stored, so a time string here is read at the
    // session's current rate.
    auto timecode_start = position_param(engine, id, params, "timecode_start");
    if (!timecode_start) return std::unexpected(timecode_start.error());

    model::Session& session = engine.session_mut();
    if (frame_rate) session.frame_rate = *frame_rate;
    if (bit_depth) session.bit_depth = *bit_depth;
    if (*timecode_start) session.timecode_start = **timecode_start;
    if (auto name = text(params, "name")) session.name = std::string(*name);

    json::Value out = json::Value::object();
    // The answer is read back from the session, so it reports the settings now in force, including
    // those the call did not pass.
    out["frame_rate"] = std::string(time::label(session.frame_rate));
    out["bit_depth"] = std::string(model::name(session.bit_depth));
    out["sample_rate"] = sample_rate_of(session);
    return out;
}

// Built once on the first call and kept for the life of the program, so the returned span stays
// valid. Each row id bound here must also stand in the registry list in the header.
std::span<const Binding> handlers() {
    static const std::vector<Binding> list = [] {
        std::vector<Binding> out;
        for (const auto& row : kSwitches) out.push_back({row.id, switch_row});
        out.push_back({"options.destructive_record", destructive_record});
        out.push_back({"options.trackpunch", trackpunch});
        out.push_back({"options.scrolling", scrolling});
        out.push_back({"options.solo_mode", solo_mode});
        out.push_back({"options.keyboard_focus", keyboard_focus});
        out.push_back({"options.pre_roll", roll<&EditState::pre_roll>});
        out.push_back({"options.post_roll", roll<&EditState::post_roll>});
        out.push_back({"setup.session", session_setup});
        out.push_back({"setup.preferences", preferences});
        out.push_back({"setup.reset_edit_state", reset_edit_state});
        return out;
    }();
    return list;
}

}  // namespace quorvane::engine::cmd::options

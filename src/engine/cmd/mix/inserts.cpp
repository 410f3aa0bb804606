// Inserts, sends and buses. Every handler checks its
// parameters and targets before it takes the session for change, so a refusal
// leaves the revision and the undo list alone (and "mix.send" never leaves a
// new bus behind a refused slot).
#include "engine/cmd/mix/inserts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/cmd/track/track.h"
#include "engine/engine.h"
#include "engine/services.h"
#include "engine/session_access.h"
#include "json/writer.h"

namespace quorvane::engine::cmd {

namespace {

using strip::member;
using strip::one;

// Decimal digits with an optional leading "+", read without overflow; none for
// anything else (an empty text, a lone "+", a sign "-").
std::optional<std::uint64_t> plus_digits(std::string_view text) {
    // Just one plus is removed: "+7" reads as 7, while "++7" stops at the second sign and gives
    // none. Leading zeros are harmless, so "007" is 7 too.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests the next step before doing it, since unsigned arithmetic would wrap silently. With
        // value 1844674407370955161 a digit 5 still fits and gives exactly UINT64_MAX, while a
        // digit 6 saturates. The return leaves the remaining characters unread, which does not
        // matter to slot_text: a huge number and a malformed text both end as no slot.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;  // far beyond any slot
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

namespace mix {

// A slot text, trimmed and in lower case: a letter a..j or digits below 10.
std::optional<std::size_t> slot_text(std::string_view raw) {
    // Trimming and lowering come first so the tests below see one form: " C " becomes "c" and
    // gives slot 2, "+3" gives 3, and "10" or "k" gives none.
    const std::string text = base::ascii_lower(base::trim_unicode_space(raw));
    if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'j') return static_cast<std::size_t>(text[0] - 'a');
    if (auto n = plus_digits(text); n && *n < model::kStripSlots) return static_cast<std::size_t>(*n);
    return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
    // The unsigned test has to come first. is_number_integer is also true for unsigned values, and
    // one above INT64_MAX read as int64_t could turn negative and be rejected. The signed branch
    // below serves values stored as signed integers, such as those built in code from an int.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::size_t> slot_of(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::nullopt;
    // An integer is decided here for good: 10 returns none without being tried as text. A negative
    // integer or a float such as 3.0 falls through and fails the string test as well.
    if (auto n = non_negative_integer(*v)) {
        if (*n < model::kStripSlots) return static_cast<std::size_t>(*n);
        return std::nullopt;
    }
    if (v->is_string()) return slot_text(v->get_ref<const std::string&>());
    return std::nullopt;
}

// Targets are resolved before the slot, so a request wrong in both reports the track problem.
// Success says nothing about the session's contents: the track may not exist and the slot may be
// empty, so handlers look the place up with insert_at or find_track before they dereference it.
Read<TrackSlot> track_slot(const Engine& engine, const json::Value& params, std::string_view id) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    if (targets->empty()) return std::unexpected(bad(id, "no track"));
    const auto slot = slot_of(params, "slot");
    if (!slot) return std::unexpected(bad(id, fmt::format("`slot` must be 0..{} or a..{}", 9, 'j')));
    return TrackSlot{targets->front(), *slot};
}



namespace {

// Wraps the out parameter of to_value_of as a return value, so send_level can hand the result
// straight to `one`.
template <class T>
json::Value serialised(const T& v) {
    json::Value out;
    json::to_value_of(v, out);
    return out;
}

// The first target track, which must be in the session.
Read<const model::Track*> first_track(const Engine& engine, std::string_view id, const json::Value& params) {
    // An empty target list and an id that find_track does not know end in the same "no track"
    // refusal, so callers can dereference the result. The pointer belongs to the session as read;
    // insert and send copy the id from it before they take the session for change and then look
    // the track up again.
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const model::Track* track = targets->empty() ? nullptr : find_track(engine.session(), targets->front());
    if (track == nullptr) return std::unexpected(bad(id, "no track"));
    return track;
}

// The insert in the slot, or null when the slot is empty or the track missing.
const model::Insert* insert_at(const Engine& engine, const mix::TrackSlot& at) {
    const model::Track* track = find_track(engine.session(), at.track);
    if (track == nullptr) return nullptr;
    // The index is not checked here. It relies on TrackSlot values coming from track_slot, which
    // lets through slots 0..9 alone.
    const auto& slot = track->mixer.inserts[at.slot];
    return slot ? &*slot : nullptr;
}

// Precondition: the track exists and the slot is filled, because both are dereferenced without a
// test. The handlers establish this by calling insert_at first and refusing with "empty slot" when
// it returns null.
model::Insert& insert_mut(Engine& engine, const mix::TrackSlot& at) {
    return *strip::track_mut(engine.session_mut(), at.track)->mixer.inserts[at.slot];
}

// A finite number limited to the parameter's range.
float clamped(const dsp::ParamInfo& param, double value) { return strip::clamp_to(value, param.min, param.max); }

// Puts a new processor into a slot of the first target track. The plugin, track, slot and
// parameters are settled in that order against the session as read, and the finished insert is
// written in one assignment at the end. A bad parameter name therefore cannot leave a
// half-configured insert behind.
CommandResult insert(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* plugin = strip::text(params, "plugin");
    if (plugin == nullptr) return std::unexpected(bad(id, "`plugin` required"));
    const auto info = find_processor(engine.services, *plugin);
    if (!info) return std::unexpected(bad(id, fmt::format("unknown plugin `{}`", *plugin)));
    auto track = first_track(engine, id, params);
    if (!track) return std::unexpected(track.error());

    // This reference is for reading while the slot is chosen. The write further down goes through
    // track_mut again.
    const auto& slots = (*track)->mixer.inserts;
    std::optional<std::size_t> slot = mix::slot_of(params, "slot");
    if (!slot) {
        // An unusable slot is taken as none given: the lowest empty one.
        const auto empty = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s.has_value(); });
        if (empty == slots.end()) return std::unexpected(bad(id, "all insert slots are in use"));
        slot = static_cast<std::size_t>(empty - slots.begin());
    }

    model::Insert made = model::Insert::make(*plugin);
    model::ParamMap values;
    // Starting from the defaults gives each parameter of the processor an entry in the map, also
    // when the request names a few or none of them.
    for (const auto& p : info->params) values[std::string(p.id)] = p.default_value;
    if (const json::Value* given = member(params, "params"); given != nullptr && given->is_object()) {
        for (const auto& [key, value] : given->items()) {
            const dsp::ParamInfo* p = info->param(key);
            if (p == nullptr) return std::unexpected(bad(id, fmt::format("`{}` has no parameter `{}`", *plugin, key)));
            // An unknown name refuses the whole command, but a known name with a value that is not
            // a number falls back to its default. With a range of 0..1, a given 3 is stored as 1
            // and a given "loud" as the default.
            values[key] = value.is_number() ? clamped(*p, value.get<double>()) : p->default_value;
        }
    }
    made.params = std::move(values);

    const model::TrackId target = (*track)->id;
    // The assignment replaces whatever a named slot held, including its bypass state, preset and
    // parameters. Nothing from the old insert is merged into the new one.
    strip::track_mut(engine.session_mut(), target)->mixer.inserts[*slot] = std::move(made);
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["slot"] = *slot;
    out["plugin"] = *plugin;
    return out;
}

// Removing from an empty slot or a missing track succeeds with an empty object, so repeating the
// command is not an error. The insert is looked up first so that track_mut is reached just when
// there is something to reset.
CommandResult insert_remove(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = mix::track_slot(engine, params, id);
    if (!at) return std::unexpected(at.error());
    auto& session = engine.session_mut();
    if (insert_at(engine, *at) != nullptr) strip::track_mut(session, at->track)->mixer.inserts[at->slot].reset();
    return json::Value::object();
}

// Without a boolean "value" the command flips the present state, so an insert that is bypassed
// becomes active. The new state is worked out from `current` before insert_mut takes the session
// for change, and `current` is not used after that.
CommandResult insert_bypass(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = mix::track_slot(engine, params, id);
    if (!at) return std::unexpected(at.error());
    const model::Insert* current = insert_at(engine, *at);
    if (current == nullptr) return std::unexpected(bad(id, "empty slot"));
    const bool value = strip::boolean(params, "value").value_or(!current->bypass);
    insert_mut(engine, *at).bypass = value;
    return one("bypass", value);
}

// Sets one parameter of a filled slot and is strict: an unknown name or a missing number refuses.
// Compare insert_params, which skips such entries. The answer carries the value as stored, so with
// a range of 0..1 a request for 5 answers 1.
CommandResult insert_param(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = mix::track_slot(engine, params, id);
    if (!at) return std::unexpected(at.error());
    const std::string* param = strip::text(params, "param");
    if (param == nullptr) return std::unexpected(bad(id, "`param` required"));
    const auto value = strip::finite(params, "value");
    if (!value) return std::unexpected(bad(id, "`value` must be a number"));
    const model::Insert* current = insert_at(engine, *at);
    if (current == nullptr) return std::unexpected(bad(id, "empty slot"));
    const auto info = find_processor(engine.services, current->plugin);
    if (!info) return std::unexpected(bad(id, "unknown plugin"));
    const dsp::ParamInfo* p = info->param(*param);
    if (p == nullptr)
        return std::unexpected(bad(id, fmt::format("`{}` has no parameter `{}`", current->plugin, *param)));

    // Computed before insert_mut, while the parameter's range is at hand, so the write below
    // cannot fail halfway.
    const float stored = clamped(*p, *value);
    insert_mut(engine, *at).params.mut()[*param] = stored;
    return one("value", stored);
}

// Sets several parameters at once and tolerates entries it cannot use. Unknown names, values that
// are not numbers and numbers that are not finite are skipped, and "set" tells how many were
// accepted: {"a": 1, "b": "x"} with both names known answers 1.
CommandResult insert_params(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = mix::track_slot(engine, params, id);
    if (!at) return std::unexpected(at.error());
    const json::Value* given = member(params, "params");
    if (given == nullptr || !given->is_object()) return std::unexpected(bad(id, "`params` must be an object"));
    const std::string* preset = strip::text(params, "preset");
    const model::Insert* current = insert_at(engine, *at);
    if (current == nullptr) return std::unexpected(bad(id, "empty slot"));
    const auto info = find_processor(engine.services, current->plugin);
    if (!info) return std::unexpected(bad(id, "unknown plugin"));

    // The accepted values are gathered while the insert is only read, and they are applied
    // together once the session is taken for change.
    std::vector<std::pair<std::string, float>> updates;
    for (const auto& [key, value] : given->items()) {
        const dsp::ParamInfo* p = info->param(key);
        if (p == nullptr || !value.is_number()) continue;
        const double d = value.get<double>();
        if (!std::isfinite(d)) continue;
        updates.emplace_back(key, clamped(*p, d));
    }
    model::Insert& target = insert_mut(engine, *at);
    // With nothing accepted the parameter map is not opened for writing. The preset name below is
    // stored independently of this, so a request with an empty "params" object can still change
    // it.
    if (!updates.empty()) {
        auto& map = target.params.mut();
        for (auto& [key, v] : updates) map[key] = v;
    }
    if (preset != nullptr) target.preset = *preset;
    return one("set", updates.size());
}

// The move is a swap: if "to" is filled, its insert lands in "from", so nothing is overwritten.
// Moving 2 to 5 with both filled exchanges them; with 5 empty, slot 2 ends up empty.
CommandResult insert_move(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    if (targets->empty()) return std::unexpected(bad(id, "no track"));
    const auto from = mix::slot_of(params, "from");
    if (!from) return std::unexpected(bad(id, "`from` slot"));
    const auto to = mix::slot_of(params, "to");
    if (!to) return std::unexpected(bad(id, "`to` slot"));
    auto& session = engine.session_mut();
    const model::Track* track = find_track(session, targets->front());
    // Equal slots and a missing track both count as success with no change.
    if (track != nullptr && *from != *to) {
        auto& slots = strip::track_mut(session, track->id)->mixer.inserts;
        std::swap(slots[*from], slots[*to]);
    }
    return json::Value::object();
}

// --- sends and buses -------------------------------------------------------

constexpr float kSendFloorDb = -144.0f;

// Points a send slot of the first target track at a named bus. An absent or unusable "slot" picks
// the lowest empty one. A filled slot can be named explicitly to change its target, which works
// even when all ten are in use.
CommandResult send(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* bus = strip::text(params, "bus");
    if (bus == nullptr) return std::unexpected(bad(id, "`bus` required"));
    auto track = first_track(engine, id, params);
    if (!track) return std::unexpected(track.error());

    const auto& slots = (*track)->mixer.sends;
    std::optional<std::size_t> slot = mix::slot_of(params, "slot");
    if (!slot) {
        const auto empty = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s.has_value(); });
        if (empty == slots.end()) return std::unexpected(bad(id, "all send slots are in use"));
        slot = static_cast<std::size_t>(empty - slots.begin());
    }

    // A re-targeted send keeps its controls; a new one starts silent.
    model::SendSlot made;
    // The whole old slot is copied, so its pan, mute and surround settings survive; its target is
    // overwritten below once the bus id is known.
    if (slots[*slot]) {
        made = *slots[*slot];
    } else {
        made.level_db = kSendFloorDb;
        made.pan = 0.0f;
        made.mute = false;
        made.pre_fader = false;
        made.follow_main_pan = true;
        made.surround.reset();
    }
    if (auto level = strip::finite(params, "level_db")) made.level_db = strip::clamp_to(*level, kSendFloorDb, 12.0f);
    // Runs even when no level was given, so a level carried over from the old slot is also brought
    // into -144..12. A given 20 was already limited to 12 by the line above.
    made.level_db = std::clamp(made.level_db, kSendFloorDb, 12.0f);
    if (auto pre = strip::boolean(params, "pre_fader")) made.pre_fader = *pre;

    const model::TrackId target = (*track)->id;
    auto& session = engine.session_mut();
    // add_bus has to wait until here, after the last possible refusal, because it changes the
    // session. Its id is needed before the slot can be stored.
    const model::BusId bus_id = session.add_bus(*bus, model::ChannelFormat::Stereo);
    made.target = model::Route::Bus{bus_id};
    strip::track_mut(session, target)->mixer.sends[*slot] = std::move(made);
    json::Value out = json::Value::object();
    out["slot"] = *slot;
    out["bus"] = bus_id.value;
    return out;
}

// An empty slot or a missing track gives the same empty object as a real removal, and track_mut is
// not called for it.
CommandResult send_remove(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = mix::track_slot(engine, params, id);
    if (!at) return std::unexpected(at.error());
    auto& session = engine.session_mut();
    const model::Track* track = find_track(session, at->track);
    if (track != nullptr && track->mixer.sends[at->slot])
        strip::track_mut(session, at->track)->mixer.sends[at->slot].reset();
    return json::Value::object();
}

// Changes the controls of an existing send and leaves its target alone. Each of the four
// parameters is optional, and one that is missing or unusable keeps its old value, so {"db": -6}
// leaves pan, mute and pre_fader as they were.
CommandResult send_level(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = mix::track_slot(engine, params, id);
    if (!at) return std::unexpected(at.error());
    const model::Track* track = find_track(engine.session(), at->track);
    if (track == nullptr || !track->mixer.sends[at->slot]) return std::unexpected(bad(id, "empty send slot"));

    // The edits go into a copy that replaces the slot in one step, so the session is taken for
    // change after all parameters have been read.
    model::SendSlot changed = *track->mixer.sends[at->slot];
    if (auto db = strip::finite(params, "db")) changed.level_db = strip::clamp_to(*db, kSendFloorDb, 12.0f);
    if (auto pan = strip::finite(params, "pan")) changed.pan = strip::clamp_to(*pan, -1.0f, 1.0f);
    if (auto mute = strip::boolean(params, "mute")) changed.mute = *mute;
    if (auto pre = strip::boolean(params, "pre_fader")) changed.pre_fader = *pre;

    auto& stored = strip::track_mut(engine.session_mut(), at->track)->mixer.sends[at->slot];
    stored = std::move(changed);
    // Serialises the slot after the write, so the caller sees the limited values: a pan of 2 comes
    // back as 1.
    return one("send", serialised(*stored));
}

// The trimmed name serves just to reject blank text; add_bus receives the name as given, with any
// surrounding spaces. A missing or unrecognised "format" is taken as stereo and does not refuse.
CommandResult new_bus(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* name = strip::text(params, "name");
    if (name == nullptr || base::trim_unicode_space(*name).empty()) return std::unexpected(bad(id, "`name` required"));
    model::ChannelFormat format = model::ChannelFormat::Stereo;
    if (const std::string* text = strip::text(params, "format"))
        format = track::channel_format_param(*text).value_or(model::ChannelFormat::Stereo);
    const model::BusId bus = engine.session_mut().add_bus(*name, format);
    return one("bus", bus.value);
}

}  // namespace

std::span<const Binding> insert_handlers() {
    // Static storage keeps the array alive after the return, which the span needs because it does
    // not own its elements.
    static constexpr Binding list[] = {
        {"mix.insert", insert},
        {"mix.insert_remove", insert_remove},
        {"mix.insert_bypass", insert_bypass},
        {"mix.insert_param", insert_param},
        {"mix.insert_params", insert_params},
        {"mix.insert_move", insert_move},
        {"mix.send", send},
        {"mix.send_remove", send_remove},
        {"mix.send_level", send_level},
        {"mix.new_bus", new_bus},
    };
    return list;
}

}  // namespace mix

}  // namespace quorvane::engine::cmd

// Clips: properties of existing clips (locks, layering, rating, grouping,
// name, clip gain, sync point, colour). Ids that match no clip are passed over,
// and a call none of whose ids names a clip is refused; a clip is the first
// with its id on the active playlists.
#include "engine/cmd/clip/clip.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dsp/offline.h"
#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::clip {

namespace {

// Both ways of setting the level in gain clamp to this range, so a request for 60 dB stores 36 and
// one for -200 stores -144.
constexpr float kGainLow = -144.0f;
constexpr float kGainHigh = 36.0f;

// `f` on the clip of each listed id in their order (twice for an id given
// twice), at the places found before the session was taken for change.
template <class F>
void for_each_listed(model::Session& session, const ListedClips& listed, F&& f) {
    // An entry can be null when its id has no clip, so the check is what lets ids that match
    // nothing pass without stopping the rest.
    for (model::Clip* clip : clips_mut(session, listed.places))
        if (clip != nullptr) f(*clip);
}

// The answer's "clips": the listed ids that name a clip, which are the ones
// the command set.
json::Value clips_set(const ListedClips& listed) { return listed.found; }

// Handing out the address of the flag lets one lambda in lock write either of the two locks.
bool* lock_field(model::Clip& clip, bool time) { return time ? &clip.time_locked : &clip.edit_locked; }

// Locks: "value" when a bool; otherwise false only when every listed id names
// a clip whose flag is already set.
CommandResult lock(Engine& engine, std::string_view id, const json::Value& params, bool time) {
    // The ids are resolved before session_mut is called, so a refusal returns with the session not
    // yet taken for change. The other commands on listed clips keep the same order.
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    bool value = false;
    if (params.is_object() && params.contains("value") && params["value"].is_boolean()) {
        value = params["value"].get<bool>();
    } else {
        const auto& now = engine.session();
        // A mixed selection becomes locked as a whole: with flags set, set, clear the test fails
        // and value is true, and a second call then finds all three set and unlocks them. An id
        // without a clip has an empty place and counts as not locked, so it also pushes the result
        // to true.
        value = !std::all_of(listed->places.begin(), listed->places.end(), [&](const std::optional<ClipPlace>& p) {
            return p && (time ? clip_at(now, *p).time_locked : clip_at(now, *p).edit_locked);
        });
    }
    auto& session = engine.session_mut();
    for_each_listed(session, *listed, [&](model::Clip& clip) { *lock_field(clip, time) = value; });
    json::Value out = json::Value::object();
    out["value"] = value;
    out["clips"] = clips_set(*listed);
    return out;
}

CommandResult edit_lock(Engine& engine, std::string_view id, const json::Value& params) {
    return lock(engine, id, params, false);
}
CommandResult time_lock(Engine& engine, std::string_view id, const json::Value& params) {
    return lock(engine, id, params, true);
}

// Listed clips go after (front) or before (back) the others on every active
// playlist; each part keeps its order.
CommandResult layer(Engine& engine, std::string_view id, const json::Value& params, bool front) {
    // The order of the ids in the request has no effect here. They serve as a set, and the clips'
    // own order on the playlist decides the result.
    const auto given = listed_clips(engine, id, params);
    if (!given) return std::unexpected(given.error());
    auto& session = engine.session_mut();
    std::vector<model::ClipId> sorted = given->ids;
    // binary_search needs sorted input. The lookup runs for clip after clip on the tracks, so
    // sorting once keeps it cheap for a long list.
    std::sort(sorted.begin(), sorted.end());
    auto listed = [&](const model::Clip& c) { return std::binary_search(sorted.begin(), sorted.end(), c.id); };
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const model::Playlist* p = session.tracks[i]->active();
        // The playlist is searched through its read-only view first, so a track without a listed
        // clip, or without an active playlist, is not opened for change.
        if (p == nullptr || std::none_of(p->clips.begin(), p->clips.end(), listed)) continue;
        auto& clips = session.tracks.mut(i).mut().active_mut()->clips;
        // Later in the vector means further to the front. With clips A B C D and B, D listed, this
        // gives A C B D, while the other branch gives B D A C. The partition must be stable, or
        // clips within a part could swap layers.
        if (front) {
            std::stable_partition(clips.begin(), clips.end(), [&](const model::Clip& c) { return !listed(c); });
        } else {
            std::stable_partition(clips.begin(), clips.end(), listed);
        }
    }
    return json::Value::object();
}

CommandResult send_to_back(Engine& engine, std::string_view id, const json::Value& params) {
    return layer(engine, id, params, false);
}
CommandResult bring_to_front(Engine& engine, std::string_view id, const json::Value& params) {
    return layer(engine, id, params, true);
}

CommandResult rating(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    // A request without a rating reads as 0 and so resets it. Clamping comes before the narrowing
    // to eight bits: 9 is stored as 5 and -2 as 0.
    const std::int64_t value = std::clamp<std::int64_t>(i64_or(params, "rating", 0), 0, 5);
    auto& session = engine.session_mut();
    for_each_listed(session, *listed, [&](model::Clip& clip) { clip.rating = static_cast<std::uint8_t>(value); });
    json::Value out = json::Value::object();
    out["rating"] = value;
    return out;
}

CommandResult group(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    // The size test comes before alloc_id, so a refused call uses up no number.
    if (listed->ids.size() < 2) return std::unexpected(bad(id, "select two or more clips"));
    auto& session = engine.session_mut();
    // One number is drawn for the whole call and shared by the listed clips. A clip holds a single
    // group value, so this replaces any group it was in before.
    const std::uint64_t number = session.alloc_id();
    for_each_listed(session, *listed, [&](model::Clip& clip) { clip.group = number; });
    json::Value out = json::Value::object();
    out["group"] = number;
    return out;
}

CommandResult ungroup(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    // Clips of the same group that are not listed keep their number and stay grouped with one
    // another.
    for_each_listed(session, *listed, [&](model::Clip& clip) { clip.group.reset(); });
    return json::Value::object();
}

// Takes no ids and refuses nothing. It covers all playlists of a track, the inactive ones too,
// unlike the commands that work on listed clips.
CommandResult ungroup_all(Engine& engine, std::string_view, const json::Value&) {
    auto& session = engine.session_mut();
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const auto& handle = session.tracks[i];
        // Looks for a grouped clip through the read-only handle, so that tracks with nothing to
        // clear are skipped before mut is called on them.
        const bool grouped = std::any_of(handle->playlists.begin(), handle->playlists.end(), [](const auto& p) {
            return std::any_of(p->clips.begin(), p->clips.end(), [](const model::Clip& c) { return c.group.has_value(); });
        });
        if (!grouped) continue;
        for (auto& playlist : session.tracks.mut(i).mut().playlists)
            for (auto& clip : playlist.mut().clips) clip.group.reset();
    }
    return json::Value::object();
}

// Strips blanks from both ends and leaves those inside: "  Kick in \n" becomes "Kick in". Text
// made of blanks alone comes back empty, which rename relies on for its refusal.
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

CommandResult rename(Engine& engine, std::string_view id, const json::Value& params) {
    std::string name;
    if (params.is_object() && params.contains("name") && params["name"].is_string())
        name = trimmed(params["name"].get_ref<const std::string&>());
    // One test covers a missing name, a name that is not a string and a name of blanks, since all
    // three leave the string empty.
    if (name.empty()) return std::unexpected(bad(id, "`name` required"));
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    for_each_listed(session, *listed, [&](model::Clip& clip) { clip.name = name; });
    json::Value out = json::Value::object();
    out["clips"] = clips_set(*listed);
    return out;
}

// Sets the name like rename, but without trimming: a string is used as given, and a missing or
// non-string name falls back to the default, so the name itself is no cause for refusal.
CommandResult capture(Engine& engine, std::string_view id, const json::Value& params) {
    std::string name = "Captured";
    if (params.is_object() && params.contains("name") && params["name"].is_string())
        name = params["name"].get<std::string>();
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    for_each_listed(session, *listed, [&](model::Clip& clip) { clip.name = name; });
    json::Value out = json::Value::object();
    out["clips"] = clips_set(*listed);
    return out;
}

// {"db"} sets, {"delta_db"} adds; clamped to -144..36 dB.
CommandResult gain(Engine& engine, std::string_view id, const json::Value& params) {
    std::optional<double> db;
    std::optional<double> delta;
    if (params.is_object()) {
        // A value that is not a number counts as absent, so it leads to the refusal below unless
        // the other key holds a number.
        if (params.contains("db") && params["db"].is_number()) db = params["db"].get<double>();
        if (params.contains("delta_db") && params["delta_db"].is_number()) delta = params["delta_db"].get<double>();
    }
    if (!db && !delta) return std::unexpected(bad(id, "`db` or `delta_db` required"));
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    // When both keys are given the absolute level wins and the delta is ignored.
    if (db) {
        const float level = std::clamp(static_cast<float>(*db), kGainLow, kGainHigh);
        for_each_listed(session, *listed, [&](model::Clip& clip) { clip.gain_db = level; });
    } else {
        for_each_listed(session, *listed, [&](model::Clip& clip) {
            // The delta applies to the clip's own level, so differences between clips survive
            // until a limit is reached: 0 and -6 dB raised by 3 become 3 and -3, while 30 raised
            // by 10 stops at 36. An id listed twice is raised twice. A sum that is not finite
            // leaves the clip's level as it was.
            const double sum = static_cast<double>(clip.gain_db) + *delta;
            if (std::isfinite(sum)) clip.gain_db = std::clamp(static_cast<float>(sum), kGainLow, kGainHigh);
        });
    }
    json::Value out = json::Value::object();
    out["clips"] = clips_set(*listed);
    return out;
}

// Builds a fresh request and passes it to gain, so the clamping, refusals and answer are the same.
// Because the caller's params are not forwarded, a "db" among them cannot override the step.
CommandResult nudge_gain(Engine& engine, std::string_view id, const json::Value& params, double step) {
    json::Value forwarded = json::Value::object();
    forwarded["clips"] = json::Value::array();
    // Inside this loop `id` is a clip id and hides the command id, which is in force again for the
    // call to gain below.
    for (auto id : clip_ids_param(engine, params)) forwarded["clips"].push_back(id.value);
    forwarded["delta_db"] = step;
    return gain(engine, id, forwarded);
}

CommandResult nudge_up(Engine& engine, std::string_view id, const json::Value& params) {
    return nudge_gain(engine, id, params, 1.0);
}
CommandResult nudge_down(Engine& engine, std::string_view id, const json::Value& params) {
    return nudge_gain(engine, id, params, -1.0);
}

CommandResult gain_bypass(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    // The fixed level and the envelope must both go, since either one alone could still alter the
    // clip's gain. The former values are not kept by this command.
    for_each_listed(session, *listed, [&](model::Clip& clip) {
        clip.gain_db = 0.0f;
        clip.gain_env.clear();
    });
    return json::Value::object();
}

CommandResult sync_point(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    // Without "at" the start of the edit selection is used. The value is a timeline position, not
    // yet one within a clip.
    const std::int64_t position = at->value_or(edit_of(engine.session()).selection.start);
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    for_each_listed(session, *listed, [&](model::Clip& clip) {
        // The stored point is relative to the clip's start and kept inside the clip. For a clip at
        // 1000 of length 500, position 1200 gives 200, 900 gives 0 and 2000 gives 500. The
        // subtraction saturates, so extreme positions cannot wrap around before the clamp.
        clip.sync_point = std::clamp<std::int64_t>(base::sat_sub(position, clip.start), 0, clip.length);
    });
    return json::Value::object();
}

CommandResult color(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    // Stays empty when "color" is missing or not an array, and storing the empty value removes the
    // clips' own colour.
    std::optional<model::Rgb> rgb;
    if (params.is_object() && params.contains("color") && params["color"].is_array()) {
        const auto& list = params["color"];
        std::uint8_t parts[3] = {0, 0, 0};
        for (std::size_t i = 0; i < 3 && i < list.size(); ++i) {
            const auto& e = list[i];
            // A negative, fractional or non-numeric part keeps its 0, as does one missing from a
            // short list, and larger numbers stop at 255: [300, -5] gives 255, 0, 0. The sign is
            // tested before the unsigned read, where a negative number would turn into a huge one.
            if (e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0))
                parts[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(e.get<std::uint64_t>(), 255));
        }
        rgb = model::Rgb{parts[0], parts[1], parts[2]};
    }
    auto& session = engine.session_mut();
    for_each_listed(session, *listed, [&](model::Clip& clip) { clip.color = rgb; });
    return json::Value::object();
}

}  // namespace

std::span<const Binding> handlers() {
    // The list is static because the returned span only points at it and must stay valid after the
    // call.
    static constexpr Binding list[] = {
        {"clip.edit_lock", edit_lock},
        {"clip.time_lock", time_lock},
        {"clip.send_to_back", send_to_back},
        {"clip.bring_to_front", bring_to_front},
        {"clip.rating", rating},
        {"clip.group", group},
        {"clip.ungroup", ungroup},
        {"clip.ungroup_all", ungroup_all},
        {"clip.rename", rename},
        {"clip.gain", gain},
        {"clip.gain_nudge_up", nudge_up},
        {"clip.gain_nudge_down", nudge_down},
        {"clip.gain_bypass", gain_bypass},
        {"clip.identify_sync_point", sync_point},
        {"clip.color", color},
        {"clip.capture", capture},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::clip

/*
 * Turns the loosely typed JSON parameters of a command into tracks, clips, positions and ranges,
 * using the session for lookups and the selection as a fallback. The readers build on `member`;
 * those that return `Read` separate a missing parameter, which leads to an empty optional or a
 * fallback, from an unusable one, which becomes a bad-parameters error. The combined readers call
 * the single ones and pass their first error on. They only read the engine, so a command can run
 * them all before it takes the session for writing.
 */
#include "engine/cmd/params.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "engine/session_access.h"
#include "time/format.h"

namespace quorvane::engine::cmd {

// The pointer leads into `params` and lasts no longer than it does. A key holding JSON null is
// present and gives a non-null pointer, so `track_param` refuses a null track but accepts a
// missing one.
const json::Value* member(const json::Value& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> string_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

json::Value one(std::string_view key, json::Value value) {
    json::Value out = json::Value::object();
    out[std::string(key)] = std::move(value);
    return out;
}

namespace {

// A JSON integer that is not negative.
std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
    // Unsigned values are taken first, as the signed read below could not hold one above the
    // signed maximum. A float such as 3.0 passes neither test and is no id.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

// Any JSON number as a signed integer: too large unsigned values give the
// largest one, fractions round half away from zero, saturating.
std::int64_t number_to_i64(const json::Value& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(base::kI64Max) ? base::kI64Max : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return base::saturating_round(v.get<double>());
}

const model::Track* track_with_id(const model::Session& session, std::uint64_t id) {
    return find_track(session, model::TrackId{id});
}

}  // namespace

EngineError bad(std::string_view id, std::string_view message) { return EngineError::bad_params(id, message); }

// An empty optional means the key is missing; an id or name that matches no track is an error. A
// string is only ever looked up as a name, so "3" finds a track called 3, not the one with id 3.
Read<std::optional<model::TrackId>> track_param(const Engine& engine, std::string_view id, const json::Value& params,
                                                std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::optional<model::TrackId>{};
    const auto& session = engine.session();
    if (auto n = non_negative_integer(*v)) {
        if (const auto* track = track_with_id(session, *n)) return std::optional<model::TrackId>{track->id};
        return std::unexpected(bad(id, fmt::format("no track with id {}", *n)));
    }
    if (v->is_string()) {
        const auto& name = v->get_ref<const std::string&>();
        if (const auto* track = track_named(session, name)) return std::optional<model::TrackId>{track->id};
        return std::unexpected(bad(id, fmt::format("no track named `{}`", name)));
    }
    return std::unexpected(bad(id, fmt::format("`{}` must be a track id or name", key)));
}

// Tries the "tracks" array, then the single "track", then the engine's target tracks. An empty
// array is an answer in itself and gives an empty list without falling back. Order and duplicates
// are kept as passed.
Read<std::vector<model::TrackId>> tracks_param(const Engine& engine, std::string_view id, const json::Value& params) {
    const auto& session = engine.session();
    if (const json::Value* list = member(params, "tracks"); list != nullptr && list->is_array()) {
        std::vector<model::TrackId> out;
        out.reserve(list->size());
        for (const auto& element : *list) {
            const model::Track* track = nullptr;
            if (auto n = non_negative_integer(element)) {
                track = track_with_id(session, *n);
            } else if (element.is_string()) {
                track = track_named(session, element.get_ref<const std::string&>());
            }
            // One unknown element refuses the whole list, so a command never runs on part of the
            // tracks it was given.
            if (track == nullptr) return std::unexpected(bad(id, fmt::format("unknown track {}", element.dump())));
            out.push_back(track->id);
        }
        return out;
    }
    auto one = track_param(engine, id, params, "track");
    if (!one) return std::unexpected(one.error());
    if (*one) return std::vector<model::TrackId>{**one};
    return engine.target_tracks();
}

Read<std::vector<model::TrackId>> tracks_required(const Engine& engine, std::string_view id,
                                                  const json::Value& params) {
    auto tracks = tracks_param(engine, id, params);
    // Catches both an empty "tracks" array and a fallback that found no target tracks.
    if (tracks && tracks->empty()) return std::unexpected(bad(id, "no tracks: pass `track`/`tracks` or select tracks"));
    return tracks;
}

// Elements that are not non-negative integers are skipped, and ids are not checked against the
// session: [5, "x", 9] gives 5 and 9. Clips that do not exist show up later, as empty places in
// `listed_clips`.
std::vector<model::ClipId> clip_ids_param(const Engine& engine, const json::Value& params) {
    std::vector<model::ClipId> out;
    if (const json::Value* list = member(params, "clips"); list != nullptr && list->is_array()) {
        for (const auto& element : *list)
            if (auto n = non_negative_integer(element)) out.push_back(model::ClipId{*n});
        return out;
    }
    if (const json::Value* one = member(params, "clip"); one != nullptr) {
        if (auto n = non_negative_integer(*one)) return {model::ClipId{*n}};
    }
    return inspect::target_clips(engine);
}

Read<ListedClips> listed_clips(const Engine& engine, std::string_view id, const json::Value& params) {
    return listed_clips(engine, id, clip_ids_param(engine, params));
}

Read<ListedClips> listed_clips(const Engine& engine, std::string_view id, std::vector<model::ClipId> ids) {
    ListedClips out;
    out.ids = std::move(ids);
    // Looks up `out.ids`, because `ids` has already been moved from.
    out.places = clip_places(engine.session(), out.ids);
    out.found = static_cast<std::size_t>(
        std::count_if(out.places.begin(), out.places.end(), [](const auto& p) { return p.has_value(); }));
    // Missing clips are tolerated as long as one is found. With three ids and two places `found`
    // is 2 and the call succeeds, so callers must test each place before using it.
    if (out.found == 0) return std::unexpected(bad(id, "no clips"));
    return out;
}

// Accepts a number of samples, an object with "seconds", or a time string. A missing key gives an
// empty optional, and any other shape is an error.
Read<std::optional<std::int64_t>> position_param(const Engine& engine, std::string_view id, const json::Value& params,
                                                 std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::optional<std::int64_t>{};
    const auto& session = engine.session();
    std::int64_t position = 0;
    if (v->is_number()) {
        position = number_to_i64(*v);
    } else if (const json::Value* seconds = v->is_object() ? member(*v, "seconds") : nullptr;
               seconds != nullptr && seconds->is_number()) {
        // At 48000 Hz, 1.5 seconds gives sample 72000.
        position = base::saturating_round(seconds->get<double>() * static_cast<double>(sample_rate_of(session)));
    } else if (v->is_string()) {
        const auto& text = v->get_ref<const std::string&>();
        const auto& edit = edit_of(session);
        std::vector<time::TimeFormat> formats;
        std::string_view body = text;
        if (auto colon = text.find(':'); colon != std::string::npos) {
            // Only a known format id before the first colon counts as a prefix, and then that
            // format alone is tried. In a text like "1:02" the part before the colon is no such
            // id, so the whole text stays the body.
            if (auto only = time::time_format_from_id(std::string_view(text).substr(0, colon))) {
                formats.push_back(*only);
                body = std::string_view(text).substr(colon + 1);
            }
        }
        if (formats.empty()) {
            // The main counter's format goes first, so a text that several formats could read is
            // taken the way the session's counter shows it.
            formats.push_back(edit.main_counter);
            for (auto f : time::kTimeFormats) formats.push_back(f);
        }
        bool parsed = false;
        for (auto format : formats) {
            auto r = time::parse_position(body, format, sample_rate_of(session), tempo_of(session),
                                          frame_rate_of(session), timecode_start_of(session));
            if (r) {
                position = *r;
                parsed = true;
                break;
            }
        }
        if (!parsed) return std::unexpected(bad(id, fmt::format("cannot parse position `{}`", text)));
    } else {
        return std::unexpected(bad(id, fmt::format("`{}` must be samples, {{seconds}}, or a time string", key)));
    }
    // Every form passes through this clamp, so callers can rely on a position within the limit in
    // either direction.
    return std::optional<std::int64_t>{std::clamp(position, -kPositionLimit, kPositionLimit)};
}

Read<time::Range> range_param(const Engine& engine, std::string_view id, const json::Value& params) {
    // All three are read before any is used, so an unreadable "end" is refused even when no
    // "start" is given.
    auto start = position_param(engine, id, params, "start");
    if (!start) return std::unexpected(start.error());
    auto end = position_param(engine, id, params, "end");
    if (!end) return std::unexpected(end.error());
    auto length = position_param(engine, id, params, "length");
    if (!length) return std::unexpected(length.error());
    // Without a start the other two are ignored and the edit selection is the range.
    if (!*start) return edit_of(engine.session()).selection;
    const std::int64_t s = **start;
    std::int64_t e = s;
    // "end" wins over "length", and a start alone gives an empty range.
    if (*end) {
        e = **end;
    } else if (*length) {
        e = base::sat_add(s, **length);
    }
    // Sorting the ends lets a range be given backwards: start 1000 with length -200 gives
    // 800..1000.
    return time::Range{std::min(s, e), std::max(s, e)};
}

Read<time::Range> render_range_param(const Engine& engine, std::string_view id, const json::Value& params) {
    auto range = range_param(engine, id, params);
    if (!range) return range;
    // An empty range means the whole session, from 0 to the end of its content. The minimum of 1
    // keeps the result non-empty when there is no content.
    if (range->end <= range->start) return time::Range{0, std::max<std::int64_t>(engine.session().content_end(), 1)};
    return range;
}

// Tracks are checked before the range, so their error is reported when both are bad. An empty
// range is refused only when the caller passes a message for it; otherwise it goes through.
Read<TracksAndRange> tracks_and_range(const Engine& engine, std::string_view id, const json::Value& params,
                                      std::optional<std::string_view> refuse_empty) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    if (refuse_empty && range->start >= range->end) return std::unexpected(bad(id, *refuse_empty));
    return TracksAndRange{std::move(*tracks), *range};
}

// Lenient by design of its fallback: a value of another type is treated like a missing one, while
// a float is rounded and not rejected.
std::int64_t i64_or(const json::Value& params, std::string_view key, std::int64_t fallback) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number()) return fallback;
    return number_to_i64(*v);
}

// Numbers are not taken as truth values, so 1 gives the fallback.
bool bool_or(const json::Value& params, std::string_view key, bool fallback) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_boolean()) return fallback;
    return v->get<bool>();
}

}  // namespace quorvane::engine::cmd

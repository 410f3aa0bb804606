// Tracks: creation, duplication, deletion and order; names, colours and the
// other per-track properties and switches; groups, folders, VCA assignment
// and routes. Every handler reads all its parameters before it takes the
// session for change, so a refused call leaves even the revision alone. Ids
// of the target list that name no track are passed over.
#include "engine/cmd/track/track.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "json/writer.h"
#include "model/text_utf8.h"

namespace quorvane::engine::cmd::track {

// The exact id is tried first, on the text as given. Only then are the format names compared, with
// outer spaces trimmed and ASCII case ignored, so " surround51 " finds "Surround51". Text that
// matches neither gives an empty result, which new_track turns into a refusal.
std::optional<model::ChannelFormat> channel_format_param(std::string_view text) {
    if (auto f = model::ChannelFormat::from_id(text)) return f;
    // Formats are also known by their session-file names ("Surround51").
    const std::string_view trimmed = base::trim_unicode_space(text);
    for (const auto format : model::ChannelFormat::ALL)
        if (base::iequals(format.name(), trimmed)) return format;
    return std::nullopt;
}

// Gives null when the id names no track. Since mut() clones a shared track before handing it out,
// call this only for a track that is about to change, and use find_track for reading.
model::Track* track_mut(model::Session& session, model::TrackId id) {
    auto* handle = session.tracks.find_mut(id);
    return handle == nullptr ? nullptr : &handle->mut();
}

namespace {

// The pointer leads into `params` and lives no longer than it. A key that is missing and one that
// holds something other than text both give null, while an empty string gives a valid pointer, so
// callers that need content must test for that themselves.
const std::string* text_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Keeps "not given" apart from false, which bypass_inserts and folder_toggle need to choose
// between setting and toggling. A value of another type counts as not given.
std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
    // Unsigned values are taken first because is_number_integer() holds for them too, and one
    // above the signed 64-bit maximum would come out of the signed branch as negative. The second
    // branch serves signed values of 0 or more; floats such as 3.0 fail both.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

template <class T>
json::Value serialised(const T& v) {
    json::Value out;
    json::to_value_of(v, out);
    return out;
}

json::Value id_list(const std::vector<model::TrackId>& ids) {
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id.value);
    return out;
}

// Applies `f` to every existing target track, cloning only those it visits.
template <class F>
void for_targets(model::Session& session, const std::vector<model::TrackId>& ids, F&& f) {
    // The sorted copy serves the binary search and leaves the caller's list in its own order.
    // Tracks are visited in session order and once each, even when an id is repeated: ids {7, 3,
    // 7} over tracks 3, 5, 7 call `f` for 3 and then 7.
    std::vector<model::TrackId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // The id is read through the shared handle, and mut() is called only on a match, so the
    // remaining tracks stay shared.
    for (std::size_t i = 0; i < session.tracks.size(); ++i)
        if (std::binary_search(sorted.begin(), sorted.end(), session.tracks[i]->id)) f(session.tracks.mut(i).mut());
}

// The colour index a new track or group would get now.
model::Rgb next_palette_color(const model::Session& session) {
    // Counts the tracks other than Master tracks, so five audio tracks and a Master give index 5.
    // Groups do not count, though they take their colour from here too: two groups made with no
    // track added between them get the same one.
    const auto others = std::count_if(session.tracks.begin(), session.tracks.end(),
                                      [](const auto& t) { return t->kind != model::TrackKind::Master; });
    return model::track_palette(static_cast<std::size_t>(others));
}

// ---- Creation, duplication, deletion, order ------------------------------------------

CommandResult new_track(Engine& engine, std::string_view id, const json::Value& params) {
    // Out-of-range counts are pulled into 1 to 128 rather than refused: 0 makes one track and 500
    // makes 128.
    const std::int64_t count = std::clamp<std::int64_t>(i64_or(params, "count", 1), 1, 128);
    model::TrackKind kind = model::TrackKind::Audio;
    if (const std::string* text = text_param(params, "kind")) {
        auto parsed = model::track_kind_from_id(*text);
        if (!parsed) return std::unexpected(bad(id, fmt::format("unknown kind `{}`", *text)));
        kind = *parsed;
    }
    model::ChannelFormat format(model::ChannelFormat::Mono);
    // These kinds start out stereo and the others mono. An explicit "format" below replaces this
    // default whatever the kind.
    switch (kind) {
        case model::TrackKind::Aux:
        case model::TrackKind::Master:
        case model::TrackKind::Instrument:
        case model::TrackKind::Folder: format = model::ChannelFormat::Stereo; break;
        default: break;
    }
    if (const std::string* text = text_param(params, "format")) {
        auto parsed = channel_format_param(*text);
        if (!parsed) return std::unexpected(bad(id, fmt::format("unknown format `{}`", *text)));
        format = *parsed;
    }
    const std::string* name = text_param(params, "name");
    std::optional<bool> ticks;
    // Stays empty when no timebase is given, so the tracks keep what add_track set. Any text other
    // than "ticks" means false and is not refused.
    if (const std::string* text = text_param(params, "timebase")) ticks = *text == "ticks";
    const std::string* instrument_text = text_param(params, "instrument");
    // Read for any kind but used only for instrument tracks; the name is not checked here.
    const std::string instrument = instrument_text ? *instrument_text : std::string("subtractive_synth");

    auto& session = engine.session_mut();
    std::vector<model::TrackId> made;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto track_id = session.add_track(kind, format, name ? std::optional<std::string_view>(*name)
                                                                    : std::nullopt);
        // No null check is needed, as add_track has just returned this id.
        model::Track& track = *track_mut(session, track_id);
        if (ticks) track.ticks_timebase = *ticks;
        if (kind == model::TrackKind::Instrument) track.instrument = model::Insert::make(instrument);
        made.push_back(track_id);
    }
    // The new tracks replace the selection instead of joining it.
    session.edit.selected_tracks = made;
    return one("tracks", id_list(made));
}

// Each copy goes directly after its source, so duplicating both tracks of A, B gives A, A's copy,
// B, B's copy. The four switches default to true and are read before the loop; each one set to
// false empties that part of the copy while the source keeps it.
CommandResult duplicate(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const bool playlists = bool_or(params, "playlists", true);
    const bool automation = bool_or(params, "automation", true);
    const bool inserts = bool_or(params, "inserts", true);
    const bool sends = bool_or(params, "sends", true);

    auto& session = engine.session_mut();
    std::vector<model::TrackId> copies;
    for (auto source : *targets) {
        // Searched anew for each source, because the insertion at the end of the loop shifts the
        // tracks behind it. A source that no longer exists is skipped and adds nothing to the
        // answer.
        auto at = std::find_if(session.tracks.begin(), session.tracks.end(),
                               [&](const auto& t) { return t->id == source; });
        if (at == session.tracks.end()) continue;
        model::Track copy = **at;
        // The copy still carries the source's id at this point and needs its own before it enters
        // the session, where tracks are looked up by id.
        copy.id = model::TrackId{session.alloc_id()};
        copy.name = session.unique_track_name(fmt::format("{}.dup", copy.name));
        for (auto& playlist : copy.playlists) {
            // The copied track shares its playlists with the source until mut() separates them.
            // Without this, new clip ids or the clearing below would reach the source's clips as
            // well.
            auto& list = playlist.mut();
            if (playlists) {
                // Fresh ids in clip order keep the playlist's (start, id) order.
                for (auto& clip : list.clips) clip.id = model::ClipId{session.alloc_id()};
            } else {
                // Only the clips go; the playlists themselves remain, so the copy has as many as
                // its source.
                list.clips.clear();
            }
        }
        if (!automation) copy.automation.clear();
        // Filled with empty slots rather than cleared, so the strip keeps its kStripSlots
        // positions. The sends below follow the same rule.
        if (!inserts) copy.mixer.inserts.assign(model::kStripSlots, std::nullopt);
        if (!sends) copy.mixer.sends.assign(model::kStripSlots, std::nullopt);
        copies.push_back(copy.id);
        session.tracks.insert(at + 1, model::Cow<model::Track>(std::move(copy)));
    }
    session.edit.selected_tracks = copies;
    return one("tracks", id_list(copies));
}

CommandResult delete_tracks(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    // Also serves the clean-up below, which removes the deleted ids from the selection, the groups
    // and the folder links. A new place that stores track ids needs the same treatment here.
    const auto listed = [&](model::TrackId t) { return std::find(targets->begin(), targets->end(), t) != targets->end(); };

    auto& session = engine.session_mut();
    model::erase_if(session.tracks, [&](const auto& t) { return listed(t->id); });
    std::erase_if(session.edit.selected_tracks, listed);
    for (auto& group : session.groups) std::erase_if(group.members, listed);
    // Tracks inside a deleted folder survive and merely lose their link to it. The link is tested
    // through the shared handle first, so only tracks that had a deleted folder are cloned.
    for (std::size_t i = 0; i < session.tracks.size(); ++i)
        if (session.tracks[i]->folder && listed(*session.tracks[i]->folder)) session.tracks.mut(i).mut().folder.reset();
    return one("deleted", targets->size());
}

CommandResult move_track(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::unexpected(bad(id, "`track` required"));
    // A missing "to" means 0 and a negative one is raised to 0, which makes the later cast to
    // unsigned valid.
    const std::int64_t to = std::max<std::int64_t>(i64_or(params, "to", 0), 0);

    auto& session = engine.session_mut();
    auto at = std::find_if(session.tracks.begin(), session.tracks.end(), [&](const auto& t) { return t->id == **track; });
    model::Cow<model::Track> moved = std::move(*at);
    session.tracks.erase(at);
    // The index counts positions after the track has been taken out. Moving A to 2 in A, B, C, D
    // leaves B, C, D and then gives B, C, A, D. Anything past the end is cut to the shortened
    // size, which puts the track last.
    const auto index = std::min(static_cast<std::uint64_t>(to), static_cast<std::uint64_t>(session.tracks.size()));
    session.tracks.insert(session.tracks.begin() + static_cast<std::ptrdiff_t>(index), std::move(moved));
    return json::Value::object();
}

CommandResult create_click(Engine& engine, std::string_view, const json::Value&) {
    auto& session = engine.session_mut();
    const auto track_id = session.add_track(model::TrackKind::Aux, model::ChannelFormat::Mono, "Click");
    track_mut(session, track_id)->comments = "click";
    session.edit.click = true;
    return one("track", track_id.value);
}

// ---- Properties ------------------------------------------------------------------------

Read<model::TrackId> required_track(const Engine& engine, std::string_view id, const json::Value& params) {
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::unexpected(bad(id, "`track` required"));
    return **track;
}

// Names are kept to 64 characters; uniqueness is checked on the name as it
// will be stored, so two long names that share their first 64 characters
// cannot end up equal.
constexpr std::size_t kNameChars = 64;

CommandResult rename(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = required_track(engine, id, params);
    if (!track) return std::unexpected(track.error());
    const std::string* text = text_param(params, "name");
    // A missing name, a value that is not text and one made only of spaces all become an empty
    // view and share a single refusal.
    const std::string_view trimmed = text ? base::trim_unicode_space(*text) : std::string_view{};
    if (trimmed.empty()) return std::unexpected(bad(id, "`name` required"));
    const std::string stored(model::first_chars(trimmed, kNameChars));
    const auto& tracks = engine.session().tracks;
    // The track itself is left out of the comparison, so renaming it to the name it already has
    // succeeds. The comparison is exact, so names differing only in case may coexist.
    if (std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t->id != *track && t->name == stored; }))
        return std::unexpected(bad(id, fmt::format("a track named `{}` already exists", stored)));

    auto& session = engine.session_mut();
    track_mut(session, *track)->name = stored;
    return one("name", std::string(trimmed));
}

CommandResult comments(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = required_track(engine, id, params);
    if (!track) return std::unexpected(track.error());
    const std::string* text = text_param(params, "comments");
    auto& session = engine.session_mut();
    // A missing text, or a value that is not text, clears the comments instead of being refused.
    track_mut(session, *track)->comments = text ? *text : std::string();
    return json::Value::object();
}

// Reads either a palette index or three channels. An empty result covers a missing key as well as
// a wrong shape, and color refuses both with the same message.
std::optional<model::Rgb> color_param(const json::Value& params) {
    const json::Value* v = member(params, "color");
    if (v == nullptr) return std::nullopt;
    // Indices wrap at 16, so 18 picks the same colour as 2.
    if (auto n = non_negative_integer(*v)) return model::track_palette(static_cast<std::size_t>(*n % 16));
    if (!v->is_array() || v->size() != 3) return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = non_negative_integer((*v)[i]);
        // Channels above 255 are cut to 255, and anything that is not a non-negative integer
        // becomes 0: [300, -5, 10] reads as (255, 0, 10).
        rgb[i] = n ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 255)) : 0;
    }
    return model::Rgb{rgb[0], rgb[1], rgb[2]};
}

CommandResult color(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    auto rgb = color_param(params);
    if (!rgb) return std::unexpected(bad(id, "`color` must be [r,g,b] or a palette index"));
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) { t.color = *rgb; });
    // Answers with the resolved channels, so a caller that sent a palette index learns the colour
    // it got.
    return one("color", json::Value::array({rgb->r, rgb->g, rgb->b}));
}

CommandResult height(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const std::string* text = text_param(params, "height");
    // A missing height and an unknown one both end up empty here and meet the same refusal.
    const auto h = text ? model::track_height_from_id(*text) : std::nullopt;
    if (!h) return std::unexpected(bad(id, "unknown height"));
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) { t.height = *h; });
    return one("height", std::string(model::name(*h)));
}

constexpr std::array<std::string_view, 6> kViews = {"notes", "blocks", "regions", "waveform", "clip_gain", "playlists"};

CommandResult view(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const std::string* text = text_param(params, "view");
    if (text == nullptr) return std::unexpected(bad(id, "`view` required"));
    // Apart from the fixed views, any text that parses as an automation parameter is accepted,
    // since a track can show that parameter's lane. The text is stored as given.
    if (std::find(kViews.begin(), kViews.end(), *text) == kViews.end() && !model::AutoParam::parse(*text))
        return std::unexpected(bad(id, fmt::format("unknown view `{}`", *text)));
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) { t.view = *text; });
    return one("view", *text);
}

// The five switches share one reading of their value: the first of
// "inactive", "hidden" and "value" present decides, else "ticks"; a present
// key that holds no boolean means toggle.
std::optional<bool> switch_value(const json::Value& params) {
    // The order of the keys matters: {"hidden": "x", "value": true} stops at "hidden" and toggles,
    // without looking at "value".
    for (std::string_view key : {"inactive", "hidden", "value"}) {
        if (const json::Value* v = member(params, key)) return v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
    }
    if (const json::Value* v = member(params, "ticks"); v != nullptr && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

// One body for the switch rows; the template argument names the track member it reads and writes.
// Its signature is that of a handler, so each instance can stand directly in the table of
// handlers().
template <bool model::Track::*Field>
CommandResult flag(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    std::optional<bool> value = switch_value(params);
    if (!value) {
        const auto& session = engine.session();
        // The toggle works on the targets as one: they are switched off only if the member is set
        // on each of them, otherwise on. With two pinned tracks and one unpinned, the first call
        // pins the third and the next unpins them together. The value is settled before the first
        // write, so it cannot shift while tracks change.
        value = !std::all_of(targets->begin(), targets->end(), [&](model::TrackId t) {
            const model::Track* track = find_track(session, t);
            return track != nullptr && track->*Field;
        });
    }
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) { t.*Field = *value; });
    json::Value out = json::Value::object();
    out["value"] = *value;
    out["tracks"] = id_list(*targets);
    return out;
}

CommandResult elastic(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    std::optional<std::string> algorithm;
    // An empty algorithm switches elastic processing off. A missing key, a value that is not text
    // and "none" lead there alike; other names are stored without a check here.
    if (const std::string* text = text_param(params, "algorithm"); text != nullptr && *text != "none") algorithm = *text;
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) { t.elastic = algorithm; });
    return one("algorithm", algorithm ? json::Value(*algorithm) : json::Value(nullptr));
}

CommandResult bypass_inserts(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    std::optional<bool> bypass = bool_param(params, "bypass");
    if (!bypass) {
        const auto& session = engine.session();
        // Without an explicit value the inserts toggle as one across the targets: if one is still
        // active, they are all bypassed, otherwise all are enabled. Empty slots count as bypassed;
        // if they did not, a strip with a free slot could never be toggled back.
        bypass = !std::all_of(targets->begin(), targets->end(), [&](model::TrackId t) {
            const model::Track* track = find_track(session, t);
            return track != nullptr && std::all_of(track->mixer.inserts.begin(), track->mixer.inserts.end(),
                                                   [](const auto& slot) { return !slot || slot->bypass; });
        });
    }
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) {
        for (auto& slot : t.mixer.inserts)
            if (slot) slot->bypass = *bypass;
    });
    return one("bypass", *bypass);
}

CommandResult mute_sends(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    // Unlike bypass_inserts this does not toggle: leaving "mute" out mutes the sends, and false is
    // needed to unmute them.
    const bool mute = bool_or(params, "mute", true);
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) {
        for (auto& slot : t.mixer.sends)
            if (slot) slot->mute = mute;
    });
    return one("mute", mute);
}

// Works on the whole session and takes no target list. The answer counts the armed tracks, not the
// changed ones: with three armed and one of them already monitoring its input, it reports 3 and
// changes 2.
CommandResult record_to_input_only(Engine& engine, std::string_view, const json::Value&) {
    auto& session = engine.session_mut();
    std::size_t armed = 0;
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        if (!session.tracks[i]->mixer.record_arm) continue;
        ++armed;
        // Tested first so that a track already monitoring is not cloned for nothing.
        if (!session.tracks[i]->mixer.input_monitor) session.tracks.mut(i).mut().mixer.input_monitor = true;
    }
    return one("tracks", armed);
}

CommandResult scroll_to(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = required_track(engine, id, params);
    if (!track) return std::unexpected(track.error());
    // Scrolling is expressed as selection: the track becomes the only selected one.
    engine.session_mut().edit.selected_tracks = {*track};
    return one("track", track->value);
}

CommandResult clear_clip_indicators(Engine&, std::string_view, const json::Value&) { return one("cleared", true); }

// The trim lanes: the processor parameter "trim" on slot 255.
CommandResult clear_trim_automation(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const model::AutoParam trim = model::AutoParam::Plugin{255, "trim"};
    auto& session = engine.session_mut();
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const auto& handle = session.tracks[i];
        // The lane is looked up through the shared handle, so targets without a trim lane are not
        // cloned.
        if (std::find(targets->begin(), targets->end(), handle->id) == targets->end() || handle->lane(trim) == nullptr)
            continue;
        std::erase_if(session.tracks.mut(i).mut().automation, [&](const model::AutomationLane& l) { return l.param == trim; });
    }
    return json::Value::object();
}

// ---- Groups, folders, VCAs, routes ----------------------------------------------------

Read<model::GroupId> find_group(const model::Session& session, const json::Value& params, std::string_view id) {
    const json::Value* v = member(params, "group");
    const auto& groups = session.groups;
    if (v != nullptr) {
        if (auto n = non_negative_integer(*v)) {
            for (const auto& g : groups)
                if (g.id.value == *n) return g.id;
        } else if (v->is_string()) {
            const auto& text = v->get_ref<const std::string&>();
            for (const auto& g : groups)
                if (g.name == text || g.letter_text() == text) return g.id;
        }
    }
    return std::unexpected(bad(id, "unknown `group`"));
}

CommandResult group(Engine& engine, std::string_view id, const json::Value& params) {
    auto members = tracks_required(engine, id, params);
    if (!members) return std::unexpected(members.error());
    const std::string* name = text_param(params, "name");
    const bool edit = bool_or(params, "edit", true);
    const bool mix = bool_or(params, "mix", true);

    auto& session = engine.session_mut();
    model::Group g;
    g.id = model::GroupId{session.alloc_id()};
    // The loop tries a to y and takes the first letter no group has; with groups a and c present
    // the new one gets b. z is the fallback when those 25 are taken, and is given without a check.
    g.letter = U'z';
    for (char32_t letter = U'a'; letter < U'z'; ++letter) {
        if (std::none_of(session.groups.begin(), session.groups.end(), [&](const auto& o) { return o.letter == letter; })) {
            g.letter = letter;
            break;
        }
    }
    // Counted before the new group is added, hence the plus one: with two groups present the name
    // is "Group 3".
    g.name = name ? *name : fmt::format("Group {}", session.groups.size() + 1);
    g.members = std::move(*members);
    g.edit = edit;
    g.mix = mix;
    g.active = true;
    g.color = next_palette_color(session);
    g.attributes = {"volume", "mute", "solo", "record"};
    session.groups.push_back(g);
    return one("group", g.id.value);
}

CommandResult delete_group(Engine& engine, std::string_view id, const json::Value& params) {
    auto g = find_group(engine.session(), params, id);
    if (!g) return std::unexpected(g.error());
    // Only the group entry goes; its member tracks are not touched.
    std::erase_if(engine.session_mut().groups, [&](const model::Group& o) { return o.id == *g; });
    return json::Value::object();
}

CommandResult toggle_group(Engine& engine, std::string_view id, const json::Value& params) {
    auto g = find_group(engine.session(), params, id);
    if (!g) return std::unexpected(g.error());
    auto& groups = engine.session_mut().groups;
    // The id, not a pointer, is carried over from the read-only session, as taking the session for
    // change may hand out different storage. find_group has just seen this id, so the search finds
    // it.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const model::Group& o) { return o.id == *g; });
    it->active = !it->active;
    return one("active", it->active);
}

CommandResult move_to_folder(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const std::string* name = text_param(params, "name");

    auto& session = engine.session_mut();
    // Looks for the target that comes first in session order, whatever the order of the list:
    // targets D and B among A, B, C, D give position 1. The folder then lands just above B. If
    // none of the targets exists, it goes to the top.
    std::size_t position = session.tracks.size();
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        if (std::find(targets->begin(), targets->end(), session.tracks[i]->id) != targets->end()) {
            position = i;
            break;
        }
    }
    if (position == session.tracks.size()) position = 0;

    const auto folder = session.add_track(model::TrackKind::Folder, model::ChannelFormat::Stereo,
                                          name ? std::string_view(*name) : std::string_view("Folder"));
    // Found by id, so it does not matter where add_track placed the folder. It is lifted out and
    // put back at the position worked out before it was added.
    auto at = std::find_if(session.tracks.begin(), session.tracks.end(), [&](const auto& t) { return t->id == folder; });
    model::Cow<model::Track> handle = std::move(*at);
    session.tracks.erase(at);
    position = std::min(position, session.tracks.size());
    session.tracks.insert(session.tracks.begin() + static_cast<std::ptrdiff_t>(position), std::move(handle));

    model::Track& folder_track = *track_mut(session, folder);
    // Uses the name the folder track really has, not the requested one. The bus feeds the folder's
    // input, so what the targets send there passes through the folder's strip.
    const auto bus = session.add_bus(fmt::format("{} Bus", folder_track.name), model::ChannelFormat::Stereo);
    track_mut(session, folder)->mixer.input = model::Route::Bus{bus};
    for_targets(session, *targets, [&](model::Track& t) {
        t.folder = folder;
        // Only tracks that went to the main output are sent to the folder's bus. One already
        // routed to another bus, to hardware or to nothing keeps its route, though it still
        // becomes a member of the folder.
        if (t.mixer.output.kind() == model::Route::Kind::Main) t.mixer.output = model::Route::Bus{bus};
    });
    json::Value out = json::Value::object();
    out["folder"] = folder.value;
    out["bus"] = bus.value;
    return out;
}

CommandResult folder_toggle(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = required_track(engine, id, params);
    if (!track) return std::unexpected(track.error());
    const std::optional<bool> open = bool_param(params, "open");
    model::Track* t = track_mut(engine.session_mut(), *track);
    if (t == nullptr) return std::unexpected(bad(id, "no track"));
    // An explicit "open" sets the state; a missing one, or one that is not a boolean, flips it.
    t->folder_open = open ? *open : !t->folder_open;
    return one("open", t->folder_open);
}

CommandResult vca(Engine& engine, std::string_view id, const json::Value& params) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    auto master = track_param(engine, id, params, "vca");
    if (!master) return std::unexpected(master.error());
    if (*master && find_track(engine.session(), **master)->kind != model::TrackKind::Vca)
        return std::unexpected(bad(id, "`vca` must be a VCA Master track"));
    // A call without "vca" is valid: `*master` is then empty, which removes the assignment from
    // the targets, and the answer holds null.
    for_targets(engine.session_mut(), *targets, [&](model::Track& t) { t.mixer.vca = *master; });
    return one("vca", *master ? json::Value((*master)->value) : json::Value(nullptr));
}

}  // namespace

// Shared by the input and output rows, with `is_input` choosing both the parameter key and the
// mixer field. The name is resolved to a single route before any track is touched, so the targets
// all get the same one and at most one bus is created.
CommandResult route(Engine& engine, const json::Value& params, bool is_input) {
    constexpr std::string_view id = "track.route";
    const std::string_view key = is_input ? "input" : "output";
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const std::string* text = text_param(params, key);
    if (text == nullptr) return std::unexpected(bad(id, fmt::format("`{}` required", key)));
    const bool create_bus = bool_or(params, "create_bus", true);

    auto& session = engine.session_mut();
    // Only the fixed words are compared in lower case. The bus search, a new bus and a hardware
    // route use the text as the caller wrote it.
    const std::string folded = base::ascii_lower(*text);
    model::Route target;
    if (folded == "none" || folded == "no input" || folded == "no output") {
        target = model::Route::None{};
    } else if (folded == "main" || folded == "master" || folded == "out 1-2") {
        target = model::Route::Main{};
    } else if (const model::Bus* bus = session.bus_by_name(*text)) {
        target = model::Route::Bus{bus->id};
    } else if (create_bus && !folded.starts_with("in ")) {
        model::ChannelFormat format = model::ChannelFormat::Stereo;
        // Only the first target that exists decides the format: if it is an Aux track the bus
        // takes its format, otherwise the bus stays stereo, even when an Aux track follows later
        // in the list.
        for (auto t : *targets) {
            if (const model::Track* first = find_track(session, t)) {
                if (first->kind == model::TrackKind::Aux) format = first->format;
                break;
            }
        }
        target = model::Route::Bus{session.add_bus(*text, format)};
    } else {
        target = model::Route::Hardware{*text};
    }
    for_targets(session, *targets, [&](model::Track& t) { (is_input ? t.mixer.input : t.mixer.output) = target; });
    return one(key, serialised(target));
}

namespace {

CommandResult input(Engine& engine, std::string_view, const json::Value& params) { return route(engine, params, true); }
CommandResult output(Engine& engine, std::string_view, const json::Value& params) {
    return route(engine, params, false);
}

}  // namespace

std::span<const Binding> handlers() {
    // Static, because the returned span only points at the list and must stay valid after the
    // call.
    static constexpr Binding list[] = {
        {"track.new", new_track},
        {"track.duplicate", duplicate},
        {"track.delete", delete_tracks},
        {"track.move", move_track},
        {"track.create_click", create_click},
        {"track.rename", rename},
        {"track.comments", comments},
        {"track.color", color},
        {"track.height", height},
        {"track.view", view},
        {"track.make_inactive", flag<&model::Track::inactive>},
        {"track.hide", flag<&model::Track::hidden>},
        {"track.pin", flag<&model::Track::pinned>},
        {"track.freeze", flag<&model::Track::frozen>},
        {"track.timebase", flag<&model::Track::ticks_timebase>},
        {"track.elastic", elastic},
        {"track.bypass_inserts", bypass_inserts},
        {"track.mute_sends", mute_sends},
        {"track.set_record_to_input_only", record_to_input_only},
        {"track.scroll_to", scroll_to},
        {"track.clear_clip_indicators", clear_clip_indicators},
        {"track.clear_trim_automation", clear_trim_automation},
        {"track.group", group},
        {"track.ungroup", delete_group},
        {"track.group_toggle", toggle_group},
        {"track.move_to_new_folder", move_to_folder},
        {"track.folder_toggle", folder_toggle},
        {"track.vca", vca},
        {"track.input", input},
        {"track.output", output},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track

// Target and recently shown playlists, and MIDI real-time properties written
// into the notes. Where a command can refuse a track, every track is checked
// before the session is taken for change, so a refusal changes nothing.
#include "engine/cmd/track_more/playlists.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/params.h"
#include "engine/cmd/track/playlists.h"
#include "engine/cmd/track/track.h"
#include "engine/engine.h"

namespace quorvane::engine::cmd::track_more {

namespace {

using model::TrackId;

// Indices and counts kept in the settings store stay far below this.
constexpr double kIndexLimit = 1e15;

// Keys hold the track's id, not its name or position, so renaming or moving a track keeps the
// setting: track 12 uses "playlist.target.12".
std::string target_key(TrackId t) { return fmt::format("playlist.target.{}", t.value); }
std::string recent_key(TrackId t) { return fmt::format("playlist.recent.{}", t.value); }

// A stored playlist index of the track: finite, not below zero (so -0 counts
// as 0), truncated, and naming one of its playlists.
std::optional<std::size_t> stored_index(const model::Session& s, const std::string& key, const model::Track& t) {
    const auto v = s.edit.value(key);
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    const double whole = std::trunc(*v);
    // Compared as doubles before the cast, since casting a value too large for size_t is
    // undefined. With 3 playlists, a stored 2.9 gives index 2 and a stored 3.0 gives none.
    if (whole >= static_cast<double>(t.playlists.size())) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

void store_index(model::Session& s, const std::string& key, std::size_t index) {
    // The settings store holds doubles, which represent whole numbers exactly well beyond
    // kIndexLimit, so an index comes back from stored_index unchanged.
    s.edit.set_value(key, static_cast<double>(index), 0.0, kIndexLimit);
}

// ---------------------------------------------------------------- target and recent playlists

CommandResult designate_target(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto index = track::index_param(params, "index");
    // Collects the checked choices first; the store is written in a second loop once no track can
    // refuse any more.
    std::vector<std::pair<TrackId, std::uint64_t>> chosen;
    for (auto t : *tracks) {
        const model::Track* track = engine.session().track(t);
        if (track == nullptr) continue;
        // A given index applies to all the targets, while without one each track uses its own
        // active playlist.
        const std::uint64_t target = index.value_or(track->active_playlist);
        // With index 2 and two tracks of 3 and 2 playlists, the second track is refused here and
        // the first one's target is not stored either.
        if (target >= track->playlists.size()) return std::unexpected(bad(id, "no such playlist"));
        chosen.emplace_back(t, target);
    }
    auto& s = engine.session_mut();
    json::Value list = json::Value::array();
    for (const auto& [t, target] : chosen) {
        store_index(s, target_key(t), static_cast<std::size_t>(target));
        json::Value entry = json::Value::object();
        entry["track"] = t.value;
        entry["target"] = target;
        list.push_back(std::move(entry));
    }
    return one("tracks", std::move(list));
}

// Makes `index` the track's active playlist and remembers the one it replaces.
void switch_to(model::Session& s, TrackId t, std::size_t index) {
    // Neither the track nor the index is checked here: callers must have found the track and must
    // pass an index that names one of its playlists.
    model::Track* track = track::track_mut(s, t);
    // Read before the assignment below, which would otherwise make the remembered playlist the new
    // one.
    const auto previous = static_cast<std::size_t>(track->active_playlist);
    track->active_playlist = index;
    store_index(s, recent_key(t), previous);
}

CommandResult show_target(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::int64_t shown = 0;
    for (auto t : *tracks) {
        const model::Track* track = s.track(t);
        const auto target = more_util::target_playlist(s, t);
        // A track already showing its target is left out. Switching it would store the active
        // playlist as its own recent one and lose the way back for toggle_recent.
        if (track == nullptr || !target || *target == track->active_playlist) continue;
        switch_to(s, t, *target);
        ++shown;
    }
    return one("shown", shown);
}

CommandResult toggle_recent(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::int64_t toggled = 0;
    for (auto t : *tracks) {
        const model::Track* track = s.track(t);
        if (track == nullptr) continue;
        // The index was stored by an earlier switch, so it is checked again against the playlists
        // the track has now; one that no longer fits counts as none.
        const auto recent = stored_index(s, recent_key(t), *track);
        if (!recent || *recent == track->active_playlist) continue;
        // switch_to stores the replaced playlist, which makes the command its own reverse: active
        // 0 with recent 2 becomes active 2 with recent 0, and a second call swaps them back.
        switch_to(s, t, *recent);
        ++toggled;
    }
    return one("toggled", toggled);
}

// ---------------------------------------------------------------- MIDI real-time properties

double rtp_value(const model::Session& s, TrackId t, std::string_view what, double fallback) {
    // A missing or non-finite setting yields the fallback, which the callers choose so that the
    // notes stay as they are: 0 for the offsets, 100 for the duration.
    const auto v = s.edit.value(fmt::format("rtp.{}.{}", t.value, what));
    return v && std::isfinite(*v) ? *v : fallback;
}

CommandResult write_rtp(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::int64_t notes = 0;
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        // A track without an active playlist is skipped and keeps its properties.
        if (found == nullptr || found->active() == nullptr) continue;
        // Clamped before the cast so that the value fits an int. Truncation goes towards zero:
        // -2.7 becomes -2.
        const auto velocity = static_cast<int>(std::trunc(std::clamp(rtp_value(s, t, "velocity", 0.0), -127.0, 127.0)));
        const auto transpose =
            static_cast<int>(std::trunc(std::clamp(rtp_value(s, t, "transpose", 0.0), -127.0, 127.0)));
        // A percentage, held between 1 and 1000; 100 leaves the lengths alone.
        const double factor = std::clamp(rtp_value(s, t, "duration", 100.0), 1.0, 1000.0);
        const auto delay =
            static_cast<std::int64_t>(std::trunc(std::clamp(rtp_value(s, t, "delay", 0.0), -10000000.0, 10000000.0)));
        model::Track* track = track::track_mut(s, t);
        // Only clips of the active playlist are rewritten, and those without MIDI content are
        // passed over.
        for (auto& clip : track->active_mut()->clips) {
            auto* content = clip.content.midi();
            if (content == nullptr) continue;
            auto& sequence = content->sequence.mut();
            for (auto& n : sequence.notes) {
                // Summed as int because the stored byte could wrap. The floor is 1, as a MIDI
                // note-on with velocity 0 means note-off: 5 with -20 gives 1, and 120 with +20
                // gives 127.
                n.velocity = static_cast<std::uint8_t>(std::clamp(int{n.velocity} + velocity, 1, 127));
                n.pitch = static_cast<std::uint8_t>(std::clamp(int{n.pitch} + transpose, 0, 127));
                // A length of 480 at 150 percent becomes 720. A length of 3 at 1 percent rounds to
                // 0 and is raised to 1, so no note vanishes.
                n.length = std::max<std::int64_t>(
                    base::saturating_round(static_cast<double>(n.length) * factor / 100.0), 1);
                // Saturating addition avoids overflow, and a note cannot begin before its
                // sequence: start 100 with delay -240 gives 0.
                n.start = std::max<std::int64_t>(base::sat_add(n.start, delay), 0);
            }
            // Clamping can give equal starts or pitches to notes that differed before, so the
            // order is set again.
            sequence.sort();
            notes += static_cast<std::int64_t>(sequence.notes.size());
        }
        // The track's properties go back to their defaults.
        const std::string prefix = fmt::format("rtp.{}.", t.value);
        // Without this reset a second call would apply the same offsets again. Keys sharing a
        // prefix lie next to each other in the ordered map, so the walk starts at the first and
        // stops at the first mismatch. The dot that ends the prefix keeps track 1 from matching
        // the keys of track 12.
        auto& values = s.edit.values.mut();
        for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
            it = values.erase(it);
    }
    return one("notes", notes);
}

}  // namespace

std::span<const Binding> playlist_handlers() {
    static const Binding list[] = {
        {"track.designate_target_playlist", designate_target},
        {"track.show_target_playlist", show_target},
        {"track.toggle_recent_playlist", toggle_recent},
        {"track.write_midi_rtp", write_rtp},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track_more

// Playlist, width, split-into-mono, target-playlist and MIDI real-time
// property commands. Where a command can refuse a track, every track is
// checked before the session is taken for change, so a refusal leaves the
// session, the revision and the undo list alone.
#include "engine/cmd/playlists.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/cmd/track.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/import.h"
#include "engine/session_access.h"
#include "json/writer.h"

namespace quorvane::engine::cmd::playlists {

std::string new_playlist_name(const model::Track& track) {
    return fmt::format("{}.{:02}", track.name, track.playlists.size() + 1);
}

namespace {

using model::TrackId;

// Indices and counts kept in the settings store stay far below this.
constexpr double kIndexLimit = 1e15;

// A JSON integer of at least 0; floats, texts and negative numbers are none.
std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

json::Value ids_json(const std::vector<std::uint64_t>& ids) {
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id);
    return out;
}

std::string target_key(TrackId t) { return fmt::format("playlist.target.{}", t.value); }
std::string recent_key(TrackId t) { return fmt::format("playlist.recent.{}", t.value); }

// A stored playlist index of the track: finite, not below zero (so -0 counts
// as 0), truncated, and naming one of its playlists.
std::optional<std::size_t> stored_index(const model::Session& s, const std::string& key, const model::Track& t) {
    const auto v = s.edit.value(key);
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    const double whole = std::trunc(*v);
    if (whole >= static_cast<double>(t.playlists.size())) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

void store_index(model::Session& s, const std::string& key, std::size_t index) {
    s.edit.set_value(key, static_cast<double>(index), 0.0, kIndexLimit);
}

model::Clip with_new_id(model::Session& s, model::Clip clip) {
    clip.id = model::ClipId{s.alloc_id()};
    return clip;
}

// ---------------------------------------------------------------- playlists

// "track.playlist_new" (empty) and "track.playlist_duplicate" (a copy of the
// active playlist); both read their tracks as "track.playlist_new".
CommandResult new_playlist(Engine& engine, const json::Value& params, bool copy) {
    auto tracks = tracks_required(engine, "track.playlist_new", params);
    if (!tracks) return std::unexpected(tracks.error());
    const json::Value* name = member(params, "name");
    const bool named = name != nullptr && name->is_string();
    auto& s = engine.session_mut();
    std::vector<std::uint64_t> done;
    for (auto id : *tracks) {
        model::Track* t = track::track_mut(s, id);
        if (t == nullptr) continue;
        model::Playlist playlist;
        playlist.name = named ? name->get<std::string>() : new_playlist_name(*t);
        if (copy)
            if (const model::Playlist* active = t->active())
                for (const auto& clip : active->clips) playlist.clips.push_back(with_new_id(s, clip));
        t->playlists.emplace_back(std::move(playlist));
        t->active_playlist = t->playlists.size() - 1;
        done.push_back(id.value);
    }
    return one("tracks", ids_json(done));
}

CommandResult playlist_new(Engine& engine, std::string_view, const json::Value& params) {
    return new_playlist(engine, params, false);
}

CommandResult playlist_duplicate(Engine& engine, std::string_view, const json::Value& params) {
    return new_playlist(engine, params, true);
}

CommandResult playlist_select(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto index = index_param(params, "index");
    const json::Value* name = member(params, "name");
    const bool named = name != nullptr && name->is_string();
    // Every track is resolved before anything changes.
    std::vector<std::pair<TrackId, std::size_t>> choice;
    for (auto t : *tracks) {
        const model::Track* track = engine.session().track(t);
        if (track == nullptr) continue;
        std::optional<std::size_t> chosen;
        if (index) {
            if (*index < track->playlists.size()) chosen = static_cast<std::size_t>(*index);
        } else if (named) {
            const auto& wanted = name->get_ref<const std::string&>();
            for (std::size_t i = 0; i < track->playlists.size(); ++i)
                if (track->playlists[i]->name == wanted) {
                    chosen = i;
                    break;
                }
        }
        if (!chosen) return std::unexpected(bad(id, "no such playlist"));
        choice.emplace_back(t, *chosen);
    }
    auto& s = engine.session_mut();
    for (const auto& [t, i] : choice) track::track_mut(s, t)->active_playlist = i;
    return json::Value::object();
}

CommandResult playlist_delete_unused(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::int64_t deleted = 0;
    for (auto t : *tracks) {
        model::Track* track = track::track_mut(s, t);
        if (track == nullptr || track->active_playlist >= track->playlists.size()) continue;
        deleted += static_cast<std::int64_t>(track->playlists.size() - 1);
        auto kept = track->playlists[track->active_playlist];
        track->playlists.clear();
        track->playlists.push_back(std::move(kept));
        track->active_playlist = 0;
    }
    return one("deleted", deleted);
}

CommandResult playlist_promote(Engine& engine, std::string_view id, const json::Value& params) {
    auto track_id = track_param(engine, id, params, "track");
    if (!track_id) return std::unexpected(track_id.error());
    if (!*track_id) return std::unexpected(bad(id, "`track` required"));
    const auto index = index_param(params, "playlist");
    if (!index) return std::unexpected(bad(id, "`playlist` index required"));
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    if (range->start >= range->end) return std::unexpected(bad(id, "give `start` and `end`"));
    // Checked before the session is taken, so these refusals change nothing.
    const model::Track* track = engine.session().track(**track_id);
    if (track == nullptr) return std::unexpected(bad(id, "no track"));
    if (*index >= track->playlists.size()) return std::unexpected(bad(id, "no such playlist"));
    if (*index == track->active_playlist) return std::unexpected(bad(id, "that playlist is already active"));

    auto& s = engine.session_mut();
    model::Track* t = track::track_mut(s, **track_id);
    const std::uint64_t main = t->active_playlist;
    t->active_playlist = *index;
    auto clips = edit::copy_range(s, **track_id, range->start, range->end);
    track::track_mut(s, **track_id)->active_playlist = main;
    const auto pasted =
        edit::paste(s, **track_id, range->start, clips, base::sat_sub(range->end, range->start), false);
    std::vector<std::uint64_t> ids;
    for (auto c : pasted) ids.push_back(c.value);
    return one("clips", ids_json(ids));
}

// ---------------------------------------------------------------- width and mono

CommandResult change_width(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const json::Value* text = member(params, "format");
    std::optional<model::ChannelFormat> format;
    if (text != nullptr && text->is_string()) format = model::ChannelFormat::from_id(text->get_ref<const std::string&>());
    if (!format) return std::unexpected(bad(id, "`format` required"));
    auto& s = engine.session_mut();
    for (auto t : *tracks) {
        model::Track* track = track::track_mut(s, t);
        if (track == nullptr) continue;
        track->format = *format;
        track->mixer.pan = model::Mixer::make(*format).pan;
    }
    json::Value out;
    json::to_value_of(*format, out);
    return one("format", std::move(out));
}

bool splits(const model::Track& t) { return t.kind == model::TrackKind::Audio && t.format != model::ChannelFormat::Mono; }

std::string channel_suffix(model::ChannelFormat format, std::size_t c) {
    if (format == model::ChannelFormat::Stereo) return c == 0 ? "L" : "R";
    return std::to_string(c + 1);
}

std::string source_label(const model::Session& s, model::SourceId source) {
    for (const auto& src : *s.sources)
        if (src.id == source) return src.name;
    return std::to_string(source.value);
}

// Each new mono track plays its own channel: per source and channel a mono
// source is made from the loaded audio (a source with fewer channels gives its
// last), and the track's clip copies play it at the same offset.
CommandResult split_into_mono(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const model::Session& now = engine.session();
    for (auto t : *tracks) {
        const model::Track* track = now.track(t);
        if (track == nullptr || !splits(*track) || track->active() == nullptr) continue;
        for (const auto& clip : track->active()->clips)
            if (const auto* audio = clip.content.audio(); audio != nullptr && now.pool.find(audio->source) == nullptr)
                return std::unexpected(
                    EngineError::failed(fmt::format("the audio of `{}` is not loaded", source_label(now, audio->source))));
    }

    auto& s = engine.session_mut();
    std::map<std::pair<model::SourceId, std::size_t>, model::SourceId> made;
    const auto mono_source = [&](model::SourceId source, std::size_t c, const std::string& suffix) {
        const auto key = std::make_pair(source, c);
        if (auto it = made.find(key); it != made.end()) return it->second;
        const auto entry = s.pool.shared(source);  // kept alive while add_source changes the pool
        const auto& audio = entry->audio();
        audio_io::AudioBuffer one;
        one.sample_rate = s.sample_rate.hz;
        one.channels.push_back(audio.channels.empty() ? std::vector<float>{}
                                                      : audio.channels[std::min(c, audio.channels.size() - 1)]);
        // add_source names a source after the stem of the name it is given, so
        // the extension keeps a dotted source name whole.
        const auto fresh = io::add_source(s, fmt::format("{}-{}.wav", source_label(s, source), suffix),
                                          std::move(one), std::nullopt, audio_io::FileFormat::Wav);
        made.emplace(key, fresh);
        return fresh;
    };

    std::vector<std::uint64_t> added;
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr || !splits(*found)) continue;
        const model::Track source = *found;  // new tracks move the vector under `found`
        const std::size_t channels = source.format.channels();
        for (std::size_t c = 0; c < channels; ++c) {
            const std::string suffix = channel_suffix(source.format, c);
            std::vector<model::Clip> clips;
            if (const model::Playlist* active = source.active())
                for (const auto& clip : active->clips) {
                    model::Clip copy = with_new_id(s, clip);
                    copy.name = fmt::format("{}.{}", clip.name, suffix);
                    if (auto* audio = copy.content.audio()) audio->source = mono_source(audio->source, c, suffix);
                    clips.push_back(std::move(copy));
                }
            const TrackId mono = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono,
                                             fmt::format("{}.{}", source.name, suffix));
            model::Track* t_new = track::track_mut(s, mono);
            t_new->active_mut()->clips = std::move(clips);
            t_new->mixer.pan = {c == 0 ? -1.0f : 1.0f};
            t_new->comments = fmt::format("source_channel={}", c);
            added.push_back(mono.value);
        }
    }
    return one("tracks", ids_json(added));
}

// ---------------------------------------------------------------- target and recent playlists

CommandResult designate_target(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto index = index_param(params, "index");
    std::vector<std::pair<TrackId, std::uint64_t>> chosen;
    for (auto t : *tracks) {
        const model::Track* track = engine.session().track(t);
        if (track == nullptr) continue;
        const std::uint64_t target = index.value_or(track->active_playlist);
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
    model::Track* track = track::track_mut(s, t);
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
        const auto target = track::target_playlist(s, t);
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
        const auto recent = stored_index(s, recent_key(t), *track);
        if (!recent || *recent == track->active_playlist) continue;
        switch_to(s, t, *recent);
        ++toggled;
    }
    return one("toggled", toggled);
}

// ---------------------------------------------------------------- MIDI real-time properties

double rtp_value(const model::Session& s, TrackId t, std::string_view what, double fallback) {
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
        if (found == nullptr || found->active() == nullptr) continue;
        const auto velocity = static_cast<int>(std::trunc(std::clamp(rtp_value(s, t, "velocity", 0.0), -127.0, 127.0)));
        const auto transpose =
            static_cast<int>(std::trunc(std::clamp(rtp_value(s, t, "transpose", 0.0), -127.0, 127.0)));
        const double factor = std::clamp(rtp_value(s, t, "duration", 100.0), 1.0, 1000.0);
        const auto delay =
            static_cast<std::int64_t>(std::trunc(std::clamp(rtp_value(s, t, "delay", 0.0), -10000000.0, 10000000.0)));
        model::Track* track = track::track_mut(s, t);
        for (auto& clip : track->active_mut()->clips) {
            auto* content = clip.content.midi();
            if (content == nullptr) continue;
            auto& sequence = content->sequence.mut();
            for (auto& n : sequence.notes) {
                n.velocity = static_cast<std::uint8_t>(std::clamp(int{n.velocity} + velocity, 1, 127));
                n.pitch = static_cast<std::uint8_t>(std::clamp(int{n.pitch} + transpose, 0, 127));
                n.length = std::max<std::int64_t>(
                    base::saturating_round(static_cast<double>(n.length) * factor / 100.0), 1);
                n.start = std::max<std::int64_t>(base::sat_add(n.start, delay), 0);
            }
            sequence.sort();
            notes += static_cast<std::int64_t>(sequence.notes.size());
        }
        // The track's properties go back to their defaults.
        const std::string prefix = fmt::format("rtp.{}.", t.value);
        auto& values = s.edit.values.mut();
        for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
            it = values.erase(it);
    }
    return one("notes", notes);
}

// ---------------------------------------------------------------- selection to other playlists

enum class Destination : std::uint8_t { Target, New, Duplicate };

bool takes_part(const model::Track& t) {
    using K = model::TrackKind;
    return t.kind == K::Audio || t.kind == K::Midi || t.kind == K::Instrument || t.kind == K::Video;
}

CommandResult to_playlist(Engine& engine, std::string_view id, const json::Value& params, Destination destination,
                          bool move) {
    auto read = tracks_and_range(engine, id, params, "the selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto start = read->range.start;
    const auto end = read->range.end;
    if (destination == Destination::Target) {
        // Every track's target is checked first: one without a usable target
        // refuses the whole command before anything changes.
        for (auto t : read->tracks) {
            const model::Track* track = engine.session().track(t);
            if (track == nullptr || !takes_part(*track)) continue;
            const auto target = track::target_playlist(engine.session(), t);
            if (!target)
                return std::unexpected(
                    bad(id, "designate a target playlist first (Track \u203a Designate as Target Playlist)"));
            if (*target == track->active_playlist)
                return std::unexpected(bad(id, "the target playlist is the main playlist"));
        }
    }
    const bool shuffle = engine.session().edit.edit_mode == model::EditMode::Shuffle;
    auto& s = engine.session_mut();
    json::Value entries = json::Value::array();
    for (auto t : read->tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr || !takes_part(*found)) continue;
        std::size_t dest = 0;
        if (destination == Destination::Target) {
            dest = *track::target_playlist(s, t);
        } else {
            model::Track* track = track::track_mut(s, t);
            model::Playlist playlist;
            playlist.name = new_playlist_name(*track);
            if (destination == Destination::Duplicate)
                if (const model::Playlist* active = track->active())
                    for (const auto& clip : active->clips) playlist.clips.push_back(with_new_id(s, clip));
            dest = track->playlists.size();
            track->playlists.emplace_back(std::move(playlist));
        }
        auto material = edit::copy_range(s, t, start, end);
        const std::uint64_t main = s.track(t)->active_playlist;
        track::track_mut(s, t)->active_playlist = dest;
        for (auto& clip : material) {
            clip = with_new_id(s, std::move(clip));
            clip.start = base::sat_add(clip.start, start);
            edit::place_clip(s, t, std::move(clip));
        }
        track::track_mut(s, t)->active_playlist = main;
        if (move) edit::clear_range(s, t, start, end, shuffle);
        json::Value entry = json::Value::object();
        entry["track"] = t.value;
        entry["playlist"] = dest;
        entries.push_back(std::move(entry));
    }
    return one("tracks", std::move(entries));
}

template <Destination D, bool Move>
CommandResult to_playlist_row(Engine& engine, std::string_view id, const json::Value& params) {
    return to_playlist(engine, id, params, D, Move);
}

}  // namespace

std::span<const Binding> handlers() {
    static const Binding list[] = {
        {"track.playlist_new", playlist_new},
        {"track.playlist_duplicate", playlist_duplicate},
        {"track.playlist_select", playlist_select},
        {"track.playlist_delete_unused", playlist_delete_unused},
        {"track.playlist_promote", playlist_promote},
        {"track.split_into_mono", split_into_mono},
        {"track.change_width", change_width},
        {"track.designate_target_playlist", designate_target},
        {"track.show_target_playlist", show_target},
        {"track.toggle_recent_playlist", toggle_recent},
        {"track.write_midi_rtp", write_rtp},
        {"edit.copy_to_target_playlist", to_playlist_row<Destination::Target, false>},
        {"edit.copy_to_duplicate_playlist", to_playlist_row<Destination::Duplicate, false>},
        {"edit.move_to_target_playlist", to_playlist_row<Destination::Target, true>},
        {"edit.move_to_new_playlist", to_playlist_row<Destination::New, true>},
        {"edit.move_to_duplicate_playlist", to_playlist_row<Destination::Duplicate, true>},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::playlists

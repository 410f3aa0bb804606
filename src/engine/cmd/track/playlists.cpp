// Playlist, width and split-into-mono commands. Where a command can refuse a
// track, every track is checked before the session is taken for change, so a
// refusal leaves the session, the revision and the undo list alone.
#include "engine/cmd/track/playlists.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/cmd/track/track.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/session_access.h"
#include "json/writer.h"

namespace quorvane::engine::cmd::track {

// Answers commands that add, copy, choose, thin out and merge a track's playlists, set its channel
// format, or split it into mono tracks. Each handler reads its parameters first and returns an
// error before calling `session_mut`, then edits the tracks and reports ids, a count or the format
// as JSON. New clips get their ids from the session's own counter through `with_new_id`. The name
// built here counts the playlists already there, so it must be asked for before the new one is
// added: "Gtr" with two playlists gives "Gtr.03".
std::string new_playlist_name(const model::Track& track) {
    return fmt::format("{}.{:02}", track.name, track.playlists.size() + 1);
}

// A JSON integer of at least 0; floats, texts and negative numbers are none.
std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key) {
    // The parser stores plain non-negative integers as unsigned, but a value built from a signed
    // C++ integer keeps the signed type, so both are accepted. No upper limit is checked here;
    // callers compare the result with the playlist count.
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// Takes the clip by value, so the caller's clip keeps its id and only the copy is renumbered.
model::Clip with_new_id(model::Session& s, model::Clip clip) {
    clip.id = model::ClipId{s.alloc_id()};
    return clip;
}

namespace {

using model::TrackId;

// Starting from an explicit array makes an empty list come out as [] and not as null.
json::Value ids_json(const std::vector<std::uint64_t>& ids) {
    json::Value out = json::Value::array();
    for (auto id : ids) out.push_back(id);
    return out;
}

// ---------------------------------------------------------------- playlists

// "track.playlist_new" (empty) and "track.playlist_duplicate" (a copy of the
// active playlist); both read their tracks as "track.playlist_new".
CommandResult new_playlist(Engine& engine, const json::Value& params, bool copy) {
    // A `name` that is not text is ignored, and a given name goes to every listed track alike.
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
        // The clips are copied while the old playlist is still the active one; the new playlist is
        // added only afterwards, since growing the vector could invalidate `active`. A track
        // without an active playlist gets an empty one.
        if (copy)
            if (const model::Playlist* active = t->active())
                for (const auto& clip : active->clips) playlist.clips.push_back(with_new_id(s, clip));
        t->playlists.emplace_back(std::move(playlist));
        // The new playlist goes last and becomes active, so a track with two playlists ends with
        // three and active index 2.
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

// Works in two passes: the first turns `index` or `name` into a position on each track, the second
// writes them. One track without a match refuses the whole command.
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
        // `index` wins over `name`: when it is out of range the name is not tried. The comparison
        // is made in 64 bits before narrowing to size_t.
        if (index) {
            if (*index < track->playlists.size()) chosen = static_cast<std::size_t>(*index);
        } else if (named) {
            const auto& wanted = name->get_ref<const std::string&>();
            // With duplicate names the first playlist in order is chosen.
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
    // Only tracks found in the first pass are in `choice`, so the lookup is used without a null
    // check.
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
        // An active index outside the list names no playlist to keep, so such a track is left as
        // it is. The check also keeps the subtraction below from wrapping on an empty list.
        if (track == nullptr || track->active_playlist >= track->playlists.size()) continue;
        deleted += static_cast<std::int64_t>(track->playlists.size() - 1);
        // Taken out before `clear`, which destroys the elements. With four playlists and index 2
        // active, the third survives at index 0 and three are counted as deleted.
        auto kept = track->playlists[track->active_playlist];
        track->playlists.clear();
        track->playlists.push_back(std::move(kept));
        track->active_playlist = 0;
    }
    return one("deleted", deleted);
}

// Copies a time range from another playlist of the track into the active one. The answer lists the
// ids of the pasted clips.
CommandResult playlist_promote(Engine& engine, std::string_view id, const json::Value& params) {
    auto track_id = track_param(engine, id, params, "track");
    if (!track_id) return std::unexpected(track_id.error());
    // The lookup has two layers: an error for a bad parameter, and an empty value when none was
    // given. Both must be ruled out before the double dereference below.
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
    // `copy_range` is given a track and no playlist, so the chosen playlist is made active just
    // for the copy. The old index must be back before `paste`, or the clips would land in the
    // playlist they came from.
    const std::uint64_t main = t->active_playlist;
    t->active_playlist = *index;
    auto clips = edit::copy_range(s, **track_id, range->start, range->end);
    track::track_mut(s, **track_id)->active_playlist = main;
    // The paste starts at the range's own start, so material keeps its position. The length passed
    // is that of the range and not of the clips: 100 to 250 gives 150.
    const auto pasted =
        edit::paste(s, **track_id, range->start, clips, base::sat_sub(range->end, range->start), false);
    if (!pasted) return std::unexpected(edit::refused(pasted.error()));
    std::vector<std::uint64_t> ids;
    for (auto c : *pasted) ids.push_back(c.value);
    return one("clips", ids_json(ids));
}

// ---------------------------------------------------------------- width and mono

CommandResult change_width(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const json::Value* text = member(params, "format");
    std::optional<model::ChannelFormat> format;
    // A missing or non-text `format` leaves this empty and meets the same refusal below.
    if (text != nullptr && text->is_string()) format = model::ChannelFormat::from_id(text->get_ref<const std::string&>());
    if (!format) return std::unexpected(bad(id, "`format` required"));
    auto& s = engine.session_mut();
    for (auto t : *tracks) {
        model::Track* track = track::track_mut(s, t);
        if (track == nullptr) continue;
        track->format = *format;
        // Pan values depend on the channel format, so they are replaced by the defaults of a new
        // mixer; other mixer settings and the clips stay untouched.
        track->mixer.pan = model::Mixer::make(*format).pan;
    }
    json::Value out;
    json::to_value_of(*format, out);
    return one("format", std::move(out));
}

bool splits(const model::Track& t) { return t.kind == model::TrackKind::Audio && t.format != model::ChannelFormat::Mono; }

// Stereo gives L and R; other formats count from one, so channel index 2 becomes "3".
std::string channel_suffix(model::ChannelFormat format, std::size_t c) {
    if (format == model::ChannelFormat::Stereo) return c == 0 ? "L" : "R";
    return std::to_string(c + 1);
}

// Falls back to the id as text when the source is not in the list, so names and error messages
// still have something to show.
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
        // Clips without audio content pass. The check has to cover every clip that is split below,
        // because `mono_source` uses the pool entry without testing it for null.
        for (const auto& clip : track->active()->clips)
            if (const auto* audio = clip.content.audio(); audio != nullptr && now.pool.find(audio->source) == nullptr)
                return std::unexpected(
                    EngineError::failed(fmt::format("the audio of `{}` is not loaded", source_label(now, audio->source))));
    }

    auto& s = engine.session_mut();
    // Shared by all tracks of the command, so clips that play the same source and channel reuse
    // one mono source. The suffix is not part of the key: the first request decides the name.
    std::map<std::pair<model::SourceId, std::size_t>, model::SourceId> made;
    const auto mono_source = [&](model::SourceId source, std::size_t c, const std::string& suffix) {
        const auto key = std::make_pair(source, c);
        if (auto it = made.find(key); it != made.end()) return it->second;
        const auto entry = s.pool.shared(source);  // kept alive while add_source changes the pool
        const auto& audio = entry->audio();
        audio_io::AudioBuffer one;
        one.sample_rate = s.sample_rate.hz;
        // For a one-channel source on a stereo track, channel 1 becomes min(1, 0) = 0, so both new
        // tracks play the same audio. The empty case is tested first because size() - 1 would
        // wrap.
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
        // Adds one track per channel of the track's format, whatever its sources hold. The
        // original track stays in place: stereo "Gtr" gains "Gtr.L" and "Gtr.R" beside it.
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
            // Looked up by id after the track has been added, since each addition can move the
            // tracks in memory.
            model::Track* t_new = track::track_mut(s, mono);
            t_new->active_mut()->clips = std::move(clips);
            t_new->mixer.pan = {c == 0 ? -1.0f : 1.0f};
            // The channel is recorded from zero, unlike the suffix: the track ending in ".R"
            // carries source_channel=1.
            t_new->comments = fmt::format("source_channel={}", c);
            added.push_back(mono.value);
        }
    }
    return one("tracks", ids_json(added));
}

}  // namespace

std::span<const Binding> playlist_handlers() {
    // Static because the returned span only points at the array, which must outlive the call.
    static const Binding list[] = {
        {"track.playlist_new", playlist_new},
        {"track.playlist_duplicate", playlist_duplicate},
        {"track.playlist_select", playlist_select},
        {"track.playlist_delete_unused", playlist_delete_unused},
        {"track.playlist_promote", playlist_promote},
        {"track.split_into_mono", split_into_mono},
        {"track.change_width", change_width},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track

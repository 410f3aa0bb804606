// Clip-group files. Export never changes the session; import reads, decodes
// and checks every audio file before it takes the session for change, so a
// failure leaves the session as it was. The record and its WAV files are
// written through a temporary file and a rename, so a failed write keeps the
// file that was there.
#include "engine/io/clip_group_file.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio-io/decode.h"
#include "audio-io/encode.h"
#include "base/file.h"
#include "base/numeric.h"
#include "base/utf8.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "engine/io/source_loader.h"
#include "engine/session_access.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"
#include "model/session.h"

namespace quorvane::engine::io::clip_group_file {

namespace fs = std::filesystem;

namespace {

EngineError bad_export(std::string_view message) { return EngineError::bad_params(kExportId, message); }
EngineError bad_import(std::string_view message) { return EngineError::bad_params(kImportId, message); }

// Line and column (both from 1) of the last character that is not white space:
// where a reader of the whole record stands when it finds the record wrong.
std::pair<std::size_t, std::size_t> end_position(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    end = end == std::string_view::npos ? 0 : end + 1;
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// The file name has no extension: no dot, or only a leading one.
bool lacks_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0;
}

std::string audio_folder_name(const fs::path& path) {
    const auto stem = io::file_stem(io::path_text(path));
    return stem ? io::sanitize_name(*stem) + " Audio" : std::string("Clip Group Audio");
}

std::expected<void, EngineError> replace(const fs::path& target, std::span<const std::uint8_t> bytes,
                                         std::string_view shown) {
    if (auto r = base::replace_file(target, bytes); !r)
        return std::unexpected(EngineError::io(fmt::format("{}: {}", shown, r.error().message())));
    return {};
}

// Whether `inner`'s components begin with all of `outer`'s.
bool lies_under(const fs::path& inner, const fs::path& outer) {
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) continue;  // a trailing separator
        if (a == inner.end() || *a != *b) return false;
    }
    return true;
}

// Where an "audio" entry's file lies, when it lies inside the group folder:
// its resolved path.
std::expected<fs::path, EngineError> entry_file(const fs::path& group, const std::string& entry) {
    const auto escapes = [&] {
        return std::unexpected(bad_import(fmt::format("audio path escapes the group folder: {}", entry)));
    };
    if (entry.starts_with("/") || entry.find("..") != std::string::npos) return escapes();
    const fs::path joined = group / fs::path(entry);
    if (!lies_under(joined, group)) return escapes();
    // The lexical checks alone would let a link inside the group folder pull
    // in any file: the resolved path must lie under the resolved folder too.
    std::error_code ec;
    const fs::path real = fs::canonical(joined, ec);
    if (ec) return std::unexpected(EngineError::io(fmt::format("{}: {}", io::path_text(joined), ec.message())));
    const fs::path real_group = fs::canonical(group.empty() ? fs::path(".") : group, ec);
    if (ec || !lies_under(real, real_group) || real == real_group) return escapes();
    if (!fs::is_regular_file(fs::symlink_status(real, ec))) return escapes();
    return real;
}

// The name new tracks of an import are made from.
constexpr std::string_view kTrackName = "Clip Group";

}  // namespace

void write_json(json::Writer& w, const GroupFile& v) {
    w.begin_object();
    w.field("format", v.format);
    w.field("version", v.version);
    w.field("sample_rate", v.sample_rate);
    w.field("length", v.length);
    w.key("lanes");
    w.begin_array();
    for (const auto& lane : v.lanes) {
        w.begin_array();
        for (const auto& clip : lane) write_json(w, clip);
        w.end_array();
    }
    w.end_array();
    w.key("audio");
    w.begin_object();
    for (const auto& [id, path] : v.audio) {
        w.key(fmt::format("{}", id));
        w.string(path);
    }
    w.end_object();
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, GroupFile& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&GroupFile::format>("format"),   json::field<&GroupFile::version>("version"),
        json::field<&GroupFile::sample_rate>("sample_rate"), json::field<&GroupFile::length>("length"),
        json::field<&GroupFile::lanes>("lanes"),     json::field<&GroupFile::audio>("audio"),
    };
    return json::read_record(v, out, "GroupFile", kFields);
}

std::string to_text(const GroupFile& file) {
    std::string out;
    json::Writer w(out, json::Style::Pretty);
    write_json(w, file);
    return out;
}

std::expected<GroupFile, std::string> from_text(std::string_view text) {
    json::ParseOptions options;
    options.reject_duplicate_keys = true;
    auto parsed = json::parse(text, options);
    if (!parsed) return std::unexpected(json::describe_with_position(parsed.error()));
    GroupFile file;
    if (auto r = read_json(*parsed, file); !r) {
        const auto [line, column] = end_position(text);
        return std::unexpected(fmt::format("{} at line {} column {}", r.error().message, line, column));
    }
    // Numbers beyond a float's range read as infinities, which the written form
    // cannot carry: as a session's repair does, such a clip gain is 0 dB, and a
    // gain point without a finite level is dropped.
    for (auto& lane : file.lanes)
        for (model::Clip& clip : lane) {
            if (!std::isfinite(clip.gain_db)) clip.gain_db = 0.0f;
            std::erase_if(clip.gain_env, [](const model::GainPoint& p) { return !std::isfinite(p.db); });
        }
    return file;
}

GroupFile collect(const model::Session& session, std::span<const model::ClipId> ids) {
    GroupFile file;
    file.sample_rate = session.sample_rate.hz;
    // The clips, grouped by their track's place in the track list: found in
    // one pass over the session whatever the number of ids, then ordered by
    // track (stable, so each lane keeps the order its ids were given in).
    const auto places = clip_places(session, ids);
    std::vector<ClipPlace> found;
    found.reserve(ids.size());
    for (const auto& place : places)
        if (place) found.push_back(*place);
    if (found.empty()) return file;
    std::stable_sort(found.begin(), found.end(), [](const ClipPlace& a, const ClipPlace& b) { return a.track < b.track; });
    std::int64_t origin = base::kI64Max;
    std::int64_t end = base::kI64Min;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i == 0 || found[i].track != found[i - 1].track) file.lanes.emplace_back();
        const model::Clip& clip = clip_at(session, found[i]);
        origin = std::min(origin, clip.start);
        end = std::max(end, clip.end());
        file.lanes.back().push_back(clip);
    }
    file.length = base::sat_sub(end, origin);
    for (auto& lane : file.lanes)
        for (model::Clip& clip : lane) clip.start = base::sat_sub(clip.start, origin);
    return file;
}

std::expected<std::size_t, EngineError> export_group(const Engine& engine, std::span<const model::ClipId> ids,
                                                     const fs::path& path) {
    const model::Session& session = engine.session();

    // 1-4. The clips in their lanes.
    GroupFile file = collect(session, ids);
    std::size_t collected = 0;
    for (const auto& lane : file.lanes) collected += lane.size();
    if (collected == 0) return std::unexpected(bad_export("no clips to export"));

    // 5-6. Where it all goes.
    fs::path target = path;
    if (lacks_extension(target)) target += ".swgrp";
    const std::string folder_name = audio_folder_name(target);
    const fs::path group_folder = target.parent_path();

    // 7. The audio, each source written once.
    bool folder_made = false;
    // Each source is looked at once, written or not: clips of a source whose
    // audio is not held (a missing file) would otherwise search the sources
    // again each.
    std::map<std::uint64_t, const model::Source*> records;
    for (const model::Source& s : *session.sources) records.emplace(s.id.value, &s);
    std::set<std::uint64_t> looked_at;
    for (const auto& lane : file.lanes) {
        for (const model::Clip& clip : lane) {
            const auto* content = clip.content.audio();
            if (content == nullptr || !looked_at.insert(content->source.value).second) continue;
            const model::SourceAudio* held = session.pool.find(content->source);
            const auto record = records.find(content->source.value);
            if (held == nullptr || record == records.end()) continue;
            const std::string relative =
                fmt::format("{}/{}_{}.wav", folder_name, io::sanitize_name(record->second->name), content->source.value);
            if (!folder_made) {
                // Walked as every output's folder: another user's link in a
                // shared sticky folder is not followed to make it.
                if (auto made = base::open_folder(group_folder / folder_name, true); !made)
                    return std::unexpected(EngineError::io(fmt::format("{}: {}", folder_name, made.error().message())));
                folder_made = true;
            }
            audio_io::EncodeOptions options;
            options.pcm = audio_io::PcmFormat::Float32;
            options.format = audio_io::FileFormat::Wav;
            options.dither = false;
            auto bytes = audio_io::encode(held->audio(), options);
            if (!bytes) return std::unexpected(EngineError::io(bytes.error().message()));
            if (auto w = replace(group_folder / relative, *bytes, relative); !w) return std::unexpected(w.error());
            file.audio.emplace(content->source.value, relative);
        }
    }

    const std::string text = to_text(file);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto w = replace(target, bytes, io::path_text(target)); !w) return std::unexpected(w.error());
    return collected;
}

std::expected<ReadGroup, EngineError> read_group(const fs::path& path, std::uint32_t rate, std::uint64_t held,
                                                 io::LoadProgress* progress) {
    // 1-4. The record, bounded like a session file.
    auto text = base::read_regular_file(path, io::kMaxSessionFileBytes);
    if (!text) return std::unexpected(EngineError::io(fmt::format("{}: {}", io::path_text(path), text.error().message())));
    auto file = from_text(*text);
    if (!file) return std::unexpected(bad_import(fmt::format("not a clip group file: {}", file.error())));
    if (file->format != kFormat) return std::unexpected(bad_import("not a Quorvane clip group file"));
    std::size_t clips = 0;
    for (const auto& lane : file->lanes) clips += lane.size();
    if (clips > kMaxClips) return std::unexpected(bad_import("clip group file has too many clips"));
    if (file->lanes.size() > kMaxLanes) return std::unexpected(bad_import("clip group file has too many lanes"));

    // 5. Every audio file, before anything changes, failing at the first entry
    // that fails: those before an entry that leaves the folder are loaded
    // first, so that their failures come first.
    const fs::path group = path.parent_path();
    std::vector<io::AudioFileRequest> requests;
    std::optional<EngineError> outside;
    for (const auto& [id, entry] : file->audio) {
        auto real = entry_file(group, entry);
        if (!real) {
            outside = real.error();
            break;
        }
        requests.push_back({*real, "wav", entry});
    }
    auto loaded = io::load_files(requests, rate, held, progress, true, true);
    if (!loaded) {
        if (loaded.error().cancelled)
            return std::unexpected(EngineError::io(fmt::format("{}: cancelled", io::path_text(path))));
        return std::unexpected(EngineError::io(io::over_budget_message(io::path_text(path), loaded.error().samples, rate)));
    }
    ReadGroup read;
    auto entry = file->audio.begin();
    std::set<const model::SourceAudio*> counted;
    for (std::size_t i = 0; i < loaded->size(); ++i, ++entry) {
        io::LoadedFile& one = (*loaded)[i];
        switch (one.failure) {
            case io::LoadedFile::Failure::None: break;
            case io::LoadedFile::Failure::Read:
                return std::unexpected(EngineError::io(
                    fmt::format("{}: {}", io::path_text(group / fs::path(entry->second)), one.message)));
            case io::LoadedFile::Failure::Decode:
                return std::unexpected(EngineError::io(fmt::format("{}: {}", entry->second, one.message)));
            case io::LoadedFile::Failure::Refused: return std::unexpected(EngineError::io(one.message));
        }
        if (counted.insert(one.audio.get()).second)
            for (const auto& channel : one.audio->audio().channels) read.samples += channel.size();
        read.audio.emplace(entry->first, ReadGroup::Audio{entry->second, std::move(one.audio)});
    }
    if (outside) return std::unexpected(*outside);
    read.file = std::move(*file);
    return read;
}

std::expected<std::vector<model::ClipId>, EngineError> import_group(Engine& engine, const fs::path& path,
                                                                    std::optional<model::TrackId> target,
                                                                    std::int64_t at, const PreparedGroup* prepared) {
    const std::uint32_t session_rate = engine.session().sample_rate.hz;
    const std::string shown = io::path_text(path);
    std::expected<ReadGroup, EngineError> read =
        prepared != nullptr ? prepared->read : read_group(path, session_rate, io::held_samples(engine.session().pool));
    if (!read) return std::unexpected(read.error());
    // The session may have taken in more audio since the file was read.
    const std::uint64_t total = base::sat_add_u64(io::held_samples(engine.session().pool), read->samples);
    if (total > io::kSessionAudioBudget)
        return std::unexpected(EngineError::io(io::over_budget_message(shown, total, session_rate)));
    const GroupFile* file = &read->file;
    const double ratio =
        static_cast<double>(session_rate) / static_cast<double>(file->sample_rate == 0 ? 1 : file->sample_rate);
    const auto placed_start = [&](const model::Clip& clip) {
        return base::sat_add(at, base::saturating_round(static_cast<double>(std::max<std::int64_t>(clip.start, 0)) * ratio));
    };
    const auto placed_length = [&](const model::Clip& clip) {
        return std::max<std::int64_t>(base::saturating_round(static_cast<double>(clip.length) * ratio), 1);
    };
    const auto placed = [&](const model::Clip& clip) {
        if (clip.content.video() != nullptr) return false;
        const auto* a = clip.content.audio();
        return a == nullptr || read->audio.contains(a->source.value);
    };

    // The lanes land on the tracks from the anchor on, as many as the session
    // has from there (a Master track included); each lane after those gets a
    // new track, put in before the first Master track, so none of those meets
    // a track the session had.
    const auto anchor_in = [&](const model::Session& s) {
        std::optional<std::size_t> at;
        if (target)
            for (std::size_t i = 0; i < s.tracks.size(); ++i)
                if (s.tracks[i]->id == *target) at = i;
        return at;
    };
    const std::optional<std::size_t> anchor = anchor_in(engine.session());
    const std::size_t on_tracks = anchor ? std::min(file->lanes.size(), engine.session().tracks.size() - *anchor) : 0;

    // Lanes laid on tracks the session has land as a placed clip does: the
    // import is refused, changing nothing, where a clip would cut or remove a
    // locked clip there. Checked before anything is added, against the
    // session's clips alone (the group's own clips may lie over each other).
    if (on_tracks > 0) {
        const model::Session& now = engine.session();
        std::vector<edit::Span> spans;
        for (std::size_t i = 0; i < on_tracks; ++i) {
            const model::TrackId track = now.tracks[*anchor + i]->id;
            for (const model::Clip& clip : file->lanes[i])
                if (placed(clip)) {
                    const std::int64_t start = placed_start(clip);
                    spans.push_back(edit::Span{track, start, base::sat_add(start, placed_length(clip))});
                }
        }
        if (auto locked = edit::locked_under(now, spans)) return std::unexpected(edit::refused(*locked));
    }

    // 6-7. The sources.
    model::Session& session = engine.session_mut();
    std::map<std::uint64_t, model::SourceId> new_source;
    std::map<std::uint64_t, std::size_t> channels;
    for (auto& [id, entry] : read->audio) {
        const std::string last = fs::path(entry.path).filename().string();
        const std::string name = !last.empty() && base::is_valid_utf8(last) ? last : std::string("clip group");
        channels[id] = entry.audio->audio().channels.size();
        new_source[id] =
            io::add_source_audio(session, name, std::move(entry.audio), std::nullopt, audio_io::FileFormat::Wav);
    }

    // 8-9. The anchor and the group id.
    const std::optional<std::size_t> first = anchor_in(session);
    const std::uint64_t group_id = session.alloc_id();

    // 10-11. Lane by lane.
    // One adder for every new track, so each costs the same however many
    // lanes came before it.
    model::TrackAdder added(session);
    std::vector<model::ClipId> laid;
    std::vector<model::Clip> clips;
    for (std::size_t i = 0; i < file->lanes.size(); ++i) {
        const auto& lane = file->lanes[i];
        std::optional<std::size_t> made;  // the new track's place
        if (i >= on_tracks) {
            bool has_audio = false;
            std::optional<std::size_t> first_channels;
            for (const auto& clip : lane) {
                const auto* a = clip.content.audio();
                if (a == nullptr) continue;
                has_audio = true;
                if (!first_channels && channels.contains(a->source.value)) first_channels = channels[a->source.value];
            }
            made = added
                       .add(has_audio ? model::TrackKind::Audio : model::TrackKind::Midi,
                            first_channels == 1u ? model::ChannelFormat::Mono : model::ChannelFormat::Stereo,
                            kTrackName)
                       .at;
        }
        const model::TrackId track = session.tracks[made ? *made : *first + i]->id;
        clips.clear();
        for (model::Clip clip : lane) {
            if (!placed(clip)) continue;
            if (auto* a = clip.content.audio()) {
                a->source = new_source.at(a->source.value);
                a->offset = base::saturating_round(static_cast<double>(a->offset) * ratio);
            }
            clip.start = placed_start(clip);
            clip.length = placed_length(clip);
            clip.fade_in.len = std::clamp<std::int64_t>(clip.fade_in.len, 0, clip.length);
            clip.fade_out.len = std::clamp<std::int64_t>(clip.fade_out.len, 0, clip.length);
            clip.group = group_id;
            clips.push_back(std::move(clip));
        }
        // On a new track, clips that lie apart are laid as placing them one
        // by one lays them, in start order, without asking for the track by
        // id: the session's track table is made again every few tracks
        // written that way, a cost that grows with the tracks. Apart: none
        // empty (its end saturated), none starting before the one ahead of it
        // ends, so placing one never splits or removes another.
        if (made) {
            std::vector<std::size_t> order(clips.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return clips[a].start < clips[b].start; });
            bool apart = true;
            for (std::size_t k = 0; k < order.size() && apart; ++k) {
                const model::Clip& c = clips[order[k]];
                apart = c.start < c.end() && (k == 0 || clips[order[k - 1]].end() <= c.start);
            }
            if (apart) {
                for (model::Clip& clip : clips) {
                    clip.id = model::ClipId{session.alloc_id()};
                    laid.push_back(clip.id);
                }
                std::vector<model::Clip> sorted;
                sorted.reserve(clips.size());
                for (const std::size_t k : order) sorted.push_back(std::move(clips[k]));
                session.tracks.mut(*made).mut().active_mut()->clips = std::move(sorted);
                continue;
            }
        }
        // Each clip's id is drawn just before it is placed, so the pieces of
        // the clips it splits draw theirs after it.
        for (model::Clip& clip : clips) {
            clip.id = model::ClipId{session.alloc_id()};
            laid.push_back(clip.id);
            edit::place_clip(session, track, std::move(clip));
        }
    }
    return laid;
}

}  // namespace quorvane::engine::io::clip_group_file

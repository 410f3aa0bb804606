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

std::expected<std::size_t, EngineError> export_group(const Engine& engine, std::span<const model::ClipId> ids,
                                                     const fs::path& path) {
    const model::Session& session = engine.session();

    // 1. The clips, grouped by their track's place in the track list.
    std::vector<std::pair<std::size_t, std::vector<model::Clip>>> groups;
    std::size_t collected = 0;
    for (const model::ClipId id : ids) {
        for (std::size_t t = 0; t < session.tracks.size(); ++t) {
            const model::Playlist* playlist = session.tracks[t]->active();
            if (playlist == nullptr) continue;
            const auto it = std::find_if(playlist->clips.begin(), playlist->clips.end(),
                                         [&](const model::Clip& c) { return c.id == id; });
            if (it == playlist->clips.end()) continue;
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == t; });
            if (group == groups.end()) group = groups.insert(groups.end(), {t, {}});
            group->second.push_back(*it);
            ++collected;
            break;
        }
    }
    if (collected == 0) return std::unexpected(bad_export("no clips to export"));

    // 2. Bounds.
    std::int64_t origin = base::kI64Max;
    std::int64_t end = base::kI64Min;
    for (const auto& g : groups)
        for (const auto& c : g.second) {
            origin = std::min(origin, c.start);
            end = std::max(end, c.end());
        }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // 3. Where it all goes.
    fs::path target = path;
    if (lacks_extension(target)) target += ".swgrp";
    const std::string folder_name = audio_folder_name(target);
    const fs::path group_folder = target.parent_path();

    GroupFile file;
    file.sample_rate = session.sample_rate.hz;
    file.length = base::sat_sub(end, origin);
    bool folder_made = false;
    for (auto& [track_index, clips] : groups) {
        for (model::Clip& clip : clips) {
            clip.start = base::sat_sub(clip.start, origin);
            const auto* content = clip.content.audio();
            if (content == nullptr || file.audio.contains(content->source.value)) continue;
            const model::SourceAudio* held = session.pool.find(content->source);
            const auto record = std::find_if(session.sources->begin(), session.sources->end(),
                                             [&](const model::Source& s) { return s.id == content->source; });
            if (held == nullptr || record == session.sources->end()) continue;
            const std::string relative =
                fmt::format("{}/{}_{}.wav", folder_name, io::sanitize_name(record->name), content->source.value);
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
        file.lanes.push_back(std::move(clips));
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

    // Lanes laid on tracks the session has land as a placed clip does: the
    // import is refused, changing nothing, where a clip would cut or remove a
    // locked clip there. Checked before anything is added, against the
    // session's clips alone (the group's own clips may lie over each other).
    if (target) {
        const model::Session& now = engine.session();
        // The tracks as the lanes below meet them: a lane past the last track
        // adds one before the first Master track.
        std::vector<std::optional<model::TrackId>> order;
        order.reserve(now.tracks.size() + file->lanes.size());
        std::optional<std::size_t> anchor;
        for (std::size_t i = 0; i < now.tracks.size(); ++i) {
            order.emplace_back(now.tracks[i]->id);
            if (now.tracks[i]->id == *target) anchor = i;
        }
        std::vector<edit::Span> spans;
        for (std::size_t i = 0; anchor && i < file->lanes.size(); ++i) {
            if (*anchor + i >= order.size()) {
                const auto master = std::find_if(order.begin(), order.end(), [&](const auto& id) {
                    const model::Track* t = id ? now.track(*id) : nullptr;
                    return t != nullptr && t->kind == model::TrackKind::Master;
                });
                order.insert(master, std::nullopt);
                continue;
            }
            const std::optional<model::TrackId> track = order[*anchor + i];
            if (!track) continue;
            for (const model::Clip& clip : file->lanes[i])
                if (placed(clip)) {
                    const std::int64_t start = placed_start(clip);
                    spans.push_back(edit::Span{*track, start, base::sat_add(start, placed_length(clip))});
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
    std::optional<std::size_t> anchor;
    if (target)
        for (std::size_t i = 0; i < session.tracks.size(); ++i)
            if (session.tracks[i]->id == *target) anchor = i;
    const std::uint64_t group_id = session.alloc_id();

    // 10-11. Lane by lane.
    std::vector<model::ClipId> laid;
    for (std::size_t i = 0; i < file->lanes.size(); ++i) {
        const auto& lane = file->lanes[i];
        model::TrackId track;
        if (anchor && *anchor + i < session.tracks.size()) {
            track = session.tracks[*anchor + i]->id;
        } else {
            bool has_audio = false;
            std::optional<std::size_t> first_channels;
            for (const auto& clip : lane) {
                const auto* a = clip.content.audio();
                if (a == nullptr) continue;
                has_audio = true;
                if (!first_channels && channels.contains(a->source.value)) first_channels = channels[a->source.value];
            }
            track = session.add_track(has_audio ? model::TrackKind::Audio : model::TrackKind::Midi,
                                      first_channels == 1u ? model::ChannelFormat::Mono : model::ChannelFormat::Stereo,
                                      "Clip Group");
        }
        for (model::Clip clip : lane) {
            if (!placed(clip)) continue;
            if (auto* a = clip.content.audio()) {
                a->source = new_source.at(a->source.value);
                a->offset = base::saturating_round(static_cast<double>(a->offset) * ratio);
            }
            clip.id = model::ClipId{session.alloc_id()};
            clip.start = placed_start(clip);
            clip.length = placed_length(clip);
            clip.fade_in.len = std::clamp<std::int64_t>(clip.fade_in.len, 0, clip.length);
            clip.fade_out.len = std::clamp<std::int64_t>(clip.fade_out.len, 0, clip.length);
            clip.group = group_id;
            laid.push_back(clip.id);
            edit::place_clip(session, track, std::move(clip));
        }
    }
    return laid;
}

}  // namespace quorvane::engine::io::clip_group_file

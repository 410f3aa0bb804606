// The session and file commands: sessions, media import and export. Parameters
// are read and checked first; the files themselves are written and read by the
// engine's save, open and import modules.
#include "engine/cmd/file/file.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/try.h"
#include "engine/cmd/params.h"
#include "engine/demo.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/import_job.h"
#include "engine/inspect.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::file {

namespace {

namespace fs = std::filesystem;

// Only the JSON true allows overwriting.
bool replace_param(const json::Value& params) {
    // The type is tested before the value is read, since reading a boolean from another JSON type
    // throws. The text "true" and the number 1 therefore do not allow replacing.
    if (!params.is_object()) return false;
    auto it = params.find("replace");
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

Read<std::string> required_path(std::string_view id, const json::Value& params) {
    if (auto p = string_param(params, "path")) return *p;
    return std::unexpected(bad(id, "`path` required"));
}

// The overwrite rule: an existing completed target needs "replace": true,
// except (when allowed) the engine's own session file.
std::optional<EngineError> overwrite_check(const Engine& engine, std::string_view id, const json::Value& params,
                                           const std::string& path, bool own_file_allowed) {
    // The check looks at the name io::session_file derives from the path, not at the path as
    // typed.
    const fs::path target = io::session_file(fs::path(path));
    std::error_code ec;
    // Does not follow symbolic links, so a link whose target is gone still counts as an existing
    // file. The error code keeps a failed lookup from throwing.
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (!exists || replace_param(params)) return std::nullopt;
    // Saving over the session's own file needs no `replace`, or each plain save would be refused
    // after the first.
    if (own_file_allowed && engine.path && io::same_path(fs::path(*engine.path), target)) return std::nullopt;
    return bad(id, fmt::format("{} already exists: pass `replace: true` to replace it", io::path_text(target)));
}

// Shared by save and save_as. The overwrite check runs before anything is written, and the engine
// is passed on whole, not just its session.
CommandResult save_to(Engine& engine, std::string_view id, const json::Value& params, const std::string& path) {
    if (auto e = overwrite_check(engine, id, params, path, true)) return std::unexpected(*e);
    std::vector<std::string> not_kept;
    auto written = io::save_session(engine, fs::path(path), &not_kept);
    if (!written) return std::unexpected(written.error());
    json::Value out = json::Value::object();
    out["path"] = path;
    out["audio_files_written"] = *written;
    // Only when a file could not be copied, so that other answers stay as they were.
    if (!not_kept.empty()) out["not_kept"] = not_kept;
    return out;
}

// Reads a whole file of at most `limit` bytes into memory. The path is put in front of the error
// so the user can tell which file failed.
Read<std::vector<std::uint8_t>> read_bytes(const std::string& path, std::uint64_t limit) {
    auto text = io::read_regular_file(fs::path(path), limit);
    if (!text) return std::unexpected(EngineError::io(fmt::format("{}: {}", path, text.error())));
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// "at" as a position, 0 when absent or negative.
Read<std::int64_t> start_position(const Engine& engine, std::string_view id, const json::Value& params) {
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    return std::max<std::int64_t>(at->value_or(0), 0);
}

// Every parameter is read and checked before the present session is replaced, so a refusal leaves
// it open.
CommandResult new_session(Engine& engine, std::string_view id, const json::Value& params) {
    std::string name = string_param(params, "name").value_or("Untitled");
    std::uint32_t rate = 48000;
    if (params.is_object()) {
        if (auto it = params.find("sample_rate"); it != params.end() && it->is_number()) {
            double v = 0.0;
            // Unsigned must be tested first: the integer test is also true for unsigned numbers,
            // and a very large one does not fit the signed type.
            if (it->is_number_unsigned()) {
                v = static_cast<double>(it->get<std::uint64_t>());
            } else if (it->is_number_integer()) {
                v = static_cast<double>(it->get<std::int64_t>());
            } else {
                v = it->get<double>();
            }
            // Rounding and clamping come before the narrowing: 44100.4 becomes 44100, -5 becomes 0
            // and 1e12 becomes 4294967295. The check below then decides whether the rate is
            // allowed.
            const std::int64_t rounded = base::saturating_round(v);
            rate = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(rounded, 0, std::numeric_limits<std::uint32_t>::max()));
        }
    }
    // Called only for its verdict. The plain number is what goes into the new session.
    if (auto checked = time::SampleRate::create(rate); !checked)
        return std::unexpected(bad(id, checked.error().message()));

    // Stays empty when `bit_depth` is absent, so the session keeps the depth it was made with. A
    // value that is present but not recognised, even null, means 24-bit.
    std::optional<model::BitDepthSetting> depth;
    if (params.is_object()) {
        if (auto it = params.find("bit_depth"); it != params.end()) {
            // The number 16 and the text "16" become the same once the quotes are off.
            std::string text = it->dump();
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
            depth = text == "16"                    ? model::BitDepthSetting::Int16
                    : text == "32" || text == "32f" ? model::BitDepthSetting::Float32
                                                    : model::BitDepthSetting::Int24;
        }
    }
    // An absent `template` compares unequal, and the text must match exactly, so anything else
    // makes an ordinary session.
    const bool demo_template = string_param(params, "template") == std::optional<std::string>("demo");

    // The demo session brings its own sample rate, and a given `sample_rate` is checked but does
    // not reach it. The name applies to both.
    model::Session session = demo_template ? demo::demo_session() : model::Session::make(name, rate);
    session.name = name;
    if (depth) session.bit_depth = *depth;
    // Taken from the session, not from the parameter, so the answer is right for the demo too. It
    // must be read before the session is moved away.
    const std::uint32_t session_rate = session.sample_rate.hz;
    engine.replace_session(std::move(session));
    // The new session has no file yet. With the old path left in place, a plain save would write
    // over the previous session.
    engine.path.reset();

    json::Value out = json::Value::object();
    out["name"] = name;
    out["sample_rate"] = session_rate;
    return out;
}

// The answer is built after open_session succeeds, so the name and track count are those of the
// newly opened session. `missing` passes on what open_session returned.
CommandResult open(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    model::RepairNotes repaired;
    auto missing =
        io::open_session(engine, fs::path(*path), &repaired, io::prepared_work<io::PreparedOpen>(engine, id, params));
    if (!missing) return std::unexpected(missing.error());
    json::Value out = json::Value::object();
    out["name"] = engine.session().name;
    out["tracks"] = track_count(engine.session());
    out["missing"] = *missing;
    // Only when the file needed it, so a sound file's answer stays as it was.
    if (!repaired.empty()) out["repaired"] = repaired;
    return out;
}

// The engine is left with a default session, not with none, and without a path, so the next save
// must be given one.
CommandResult close(Engine& engine, std::string_view, const json::Value&) {
    engine.replace_session(model::Session::make_default());
    engine.path.reset();
    return json::Value::object();
}

// A given `path` wins over the session's own. With neither there is nowhere to write, and the
// command is refused.
CommandResult save(Engine& engine, std::string_view id, const json::Value& params) {
    std::optional<std::string> path = string_param(params, "path");
    if (!path) path = engine.path;
    if (!path) return std::unexpected(bad(id, "no path yet: pass `path` (Save As)"));
    return save_to(engine, id, params, *path);
}

CommandResult save_as(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    return save_to(engine, id, params, *path);
}

// Hands over only the session, not the engine as save_to does, so the engine's path stays and
// later saves still go to the original file.
CommandResult save_copy(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    if (auto e = overwrite_check(engine, id, params, *path, true)) return std::unexpected(*e);
    auto saved = io::write_session(engine.session(), fs::path(*path), false);
    if (!saved) return std::unexpected(saved.error());
    json::Value out = json::Value::object();
    out["path"] = *path;
    out["audio_files_written"] = saved->audio_files_written;
    if (!saved->not_kept.empty()) out["not_kept"] = saved->not_kept;
    return out;
}

// Writes a copy of the session without its clips, sources and videos. The tracks and their
// playlists remain, but the playlists are empty.
CommandResult save_template(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    // The session's own file is not exempt here: a template without clips would take the place of
    // the full session, so `replace` must be given.
    if (auto e = overwrite_check(engine, id, params, *path, false)) return std::unexpected(*e);

    // The stripping below is done on this copy, so the open session keeps its clips.
    model::Session copy = engine.session();
    for (std::size_t i = 0; i < copy.tracks.size(); ++i) {
        const auto& handle = copy.tracks[i];
        // Looks at all playlists of the track, not just the active one. Testing first means that
        // only tracks with clips are taken for writing.
        const bool has_clips = std::any_of(handle->playlists.begin(), handle->playlists.end(),
                                           [](const model::Cow<model::Playlist>& p) { return !p->clips.empty(); });
        if (!has_clips) continue;
        for (auto& playlist : copy.tracks.mut(i).mut().playlists)
            if (!playlist->clips.empty()) playlist.mut().clips.clear();
    }
    // With all clips gone nothing on the tracks uses the sources or videos, so they are left out
    // of the template.
    copy.sources = model::Cow<std::vector<model::Source>>();
    copy.videos.clear();
    auto text = copy.to_json();
    if (!text) return std::unexpected(EngineError::io(text.error().message()));

    const fs::path target = io::session_file(fs::path(*path));
    // Only a view of the text, which must stay alive until the file has been replaced.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    QV_TRY_VOID(io::replace_file(target, bytes));
    json::Value out = json::Value::object();
    // Answers with the derived target, which may differ from the path that was passed.
    out["path"] = io::path_text(target);
    return out;
}

// Opens the session's own file again in place of the present state, so it needs a path from an
// earlier save or open.
CommandResult revert(Engine& engine, std::string_view id, const json::Value& params) {
    if (!engine.path) return std::unexpected(bad(id, "the session has not been saved"));
    // Copied because open_session is given the engine that owns this string and may change it
    // while reading.
    const std::string path = *engine.path;
    auto missing =
        io::open_session(engine, fs::path(path), nullptr, io::prepared_work<io::PreparedOpen>(engine, id, params));
    if (!missing) return std::unexpected(missing.error());
    return json::Value::object();
}

// Puts the files on the given track or, with `new_tracks: false`, on the first selected audio
// track. Otherwise no track is passed on. All files get the same start position.
CommandResult import_audio(Engine& engine, std::string_view id, const json::Value& params) {
    const std::vector<std::string> paths = io::import_paths(params);
    if (paths.empty()) return std::unexpected(bad(id, "`path` or `paths` required"));

    auto at = start_position(engine, id, params);
    if (!at) return std::unexpected(at.error());
    auto given = track_param(engine, id, params, "track");
    if (!given) return std::unexpected(given.error());

    std::optional<model::TrackId> track = *given;
    // Only the JSON false turns this off. Absent, null, 0 or the text "false" leave it on.
    const bool new_tracks = !(params.is_object() && params.contains("new_tracks") &&
                              params["new_tracks"].is_boolean() && !params["new_tracks"].get<bool>());
    if (!track && !new_tracks) {
        const model::Session& session = engine.session();
        // Takes the first match in the order of the selection. Ids without a track and tracks of
        // other kinds are passed over.
        for (auto tid : edit_of(session).selected_tracks) {
            const model::Track* t = find_track(session, tid);
            if (t != nullptr && t->kind == model::TrackKind::Audio) {
                track = tid;
                break;
            }
        }
        if (!track) return std::unexpected(bad(id, "`new_tracks: false` needs `track` or a selected audio track"));
    }

    const auto* prepared = io::prepared_work<io::PreparedImport>(engine, id, params);
    json::Value imported = json::Value::array();
    for (const auto& path : paths) {
        const std::string name = io::import_name(path);
        // The flag tells whether the track id counts. Without a track an empty id merely fills the
        // place.
        auto result = io::import_audio_file(engine, path, name, track.has_value(), track.value_or(model::TrackId{}),
                                            *at, prepared);
        // The first file that fails ends the command with its error, and no list of the earlier
        // ones is returned.
        if (!result) return std::unexpected(result.error());
        imported.push_back(std::move(*result));
    }
    json::Value out = json::Value::object();
    out["imported"] = std::move(imported);
    return out;
}

CommandResult import_midi(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    // The file's tempo map is asked for unless `tempo_map` turns it off.
    const bool tempo_map = bool_or(params, "tempo_map", true);
    auto bytes = read_bytes(*path, io::kMaxMidiFileBytes);
    if (!bytes) return std::unexpected(bytes.error());
    auto tracks = io::import_midi_bytes(engine, *bytes, at->value_or(0), tempo_map);
    if (!tracks) return std::unexpected(tracks.error());
    json::Value list = json::Value::array();
    // Ids are answered as their plain values, in the order the import returned them.
    for (auto t : *tracks) list.push_back(t.value);
    json::Value out = json::Value::object();
    out["tracks"] = std::move(list);
    return out;
}

CommandResult import_video(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    auto at = start_position(engine, id, params);
    if (!at) return std::unexpected(at.error());
    auto bytes = read_bytes(*path, io::kMaxMovieFileBytes);
    if (!bytes) return std::unexpected(bytes.error());
    // The bytes are moved because a movie can be large and they are not needed here afterwards.
    return io::import_video_bytes(engine, *path, std::move(*bytes), *at);
}

// Copies the session, drops the tracks that were not chosen and saves the rest as a session of its
// own.
CommandResult export_selected_tracks_as_session(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required_path(id, params);
    if (!path) return std::unexpected(path.error());
    // Even the open session's own file needs `replace` here, since the export would leave it with
    // only part of its tracks.
    if (auto e = overwrite_check(engine, id, params, *path, false)) return std::unexpected(*e);
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());

    model::Session copy = engine.session();
    // Master tracks stay whether chosen or not. All others must be in the list.
    model::erase_if(copy.tracks, [&](const model::Cow<model::Track>& t) {
        return t->kind != model::TrackKind::Master && std::find(tracks->begin(), tracks->end(), t->id) == tracks->end();
    });
    // save_session works on an engine, so the copy gets a temporary one. The open engine keeps its
    // session and path.
    Engine other(std::move(copy));
    auto written = io::save_session(other, fs::path(*path));
    if (!written) return std::unexpected(written.error());
    json::Value out = json::Value::object();
    out["path"] = *path;
    return out;
}

CommandResult get_info(Engine& engine, std::string_view, const json::Value&) { return inspect::session(engine, false); }

// Changes nothing itself: the answer only carries the wish to quit back to the caller.
CommandResult quit(Engine&, std::string_view, const json::Value&) {
    json::Value out = json::Value::object();
    out["quit"] = true;
    return out;
}

}  // namespace

// An empty result means there is no objection. revert makes the same test itself and refuses with
// the same words.
Reason has_path(const Engine& engine) {
    if (!engine.path) return "the session has not been saved";
    return std::nullopt;
}

// The list must be static, as the returned span only refers to it.
std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"session.new", new_session},
        {"session.open", open},
        {"session.close", close},
        {"session.save", save},
        {"session.save_as", save_as},
        {"session.save_copy", save_copy},
        {"session.save_template", save_template},
        {"session.revert", revert},
        {"file.import_audio", import_audio},
        {"file.import_midi", import_midi},
        {"file.import_video", import_video},
        {"file.export_selected_tracks_as_session", export_selected_tracks_as_session},
        {"file.get_info", get_info},
        {"app.quit", quit},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::file

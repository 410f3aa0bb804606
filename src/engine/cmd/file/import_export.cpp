// Exports only write files and leave the session alone; the score setup and the
// clip-group import are undoable changes. Parameters are read and checked
// before anything is rendered, written or changed.
#include "engine/cmd/file/import_export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/io/clip_group_file.h"
#include "engine/cmd/file/bounce.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "engine/renders/render_tracks.h"
#include "engine/io/save.h"
#include "engine/score.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::file {

namespace {

namespace fs = std::filesystem;

// Turns JSON parameters into calls on the render, score and clip-group code, and turns their
// results back into a JSON object. Values pass through expected-style results, and the first one
// that fails is returned as the command's error, so later steps run only on values that were
// accepted. The handlers keep no state of their own; they share only the engine they are given,
// and the two audio exports take their mix renderer from its services. The table at the end ties
// the handlers to their command ids, and the id passed in serves to word errors and find prepared
// work.
constexpr std::string_view kMixEngine = "the mix engine";

// Fails with an error naming the key when string_param gives nothing. Only the presence of a value
// is tested here, not its content.
Read<std::string> required(std::string_view id, const json::Value& params, std::string_view key) {
    if (auto v = string_param(params, key)) return *v;
    return std::unexpected(bad(id, fmt::format("`{}` required", key)));
}

// A view, not a copy: the text must outlive the span, as the local string in export_session_text
// does during its write.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Folder, range, fold-down and renderer are all settled before the bounce starts, so a bad
// parameter is refused without any rendering.
CommandResult bounce_stems(Engine& engine, std::string_view id, const json::Value& params) {
    auto dir = required(id, params, "dir");
    if (!dir) return std::unexpected(dir.error());
    auto range = render_range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    const std::int64_t start = range->start;
    const std::int64_t end = range->end;

    audio_io::EncodeOptions options;
    // Stem formats are matched exactly; anything else is WAV rather than an error.
    const auto format = string_param(params, "format");
    // A missing format compares unequal to each literal and so takes the same default as an
    // unknown one; "FLAC" in capitals does too.
    if (format == "aif" || format == "aiff") {
        options.format = audio_io::FileFormat::Aiff;
    } else if (format == "flac") {
        options.format = audio_io::FileFormat::Flac;
    }
    options.pcm = bit_depth_param(params);
    options.dither = true;
    auto fold = fold_down_param(params, id);
    if (!fold) return std::unexpected(fold.error());
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());

    // The first star opens the expected result, the second follows the renderer it holds; both are
    // sound only after the check above.
    auto files = renders::bounce_stems_with(engine, **renderer, fs::path(*dir), start, end, options, *fold);
    if (!files) return std::unexpected(files.error());
    json::Value list = json::Value::array();
    for (auto& f : *files) list.push_back(std::move(f));
    json::Value out = json::Value::object();
    out["files"] = std::move(list);
    return out;
}

CommandResult export_midi(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required(id, params, "path");
    if (!path) return std::unexpected(path.error());
    // Only named tracks narrow the export; a selection alone does not.
    std::optional<std::vector<model::TrackId>> tracks;
    // Without either key the optional stays empty, which the renderer can tell apart from a list
    // that holds no tracks.
    if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
        auto chosen = tracks_param(engine, id, params);
        if (!chosen) return std::unexpected(chosen.error());
        tracks = std::move(*chosen);
    }
    // The whole MIDI file is built in memory first, so a failed export never touches the target
    // path.
    auto bytes = renders::export_midi(engine, tracks);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto w = io::write_file(fs::path(*path), *bytes); !w) return std::unexpected(w.error());
    json::Value out = json::Value::object();
    out["path"] = *path;
    out["bytes"] = bytes->size();
    return out;
}

// The path is optional: the report text is returned with or without it, but a failed write returns
// the error in place of the text.
CommandResult export_session_text(Engine& engine, std::string_view, const json::Value& params) {
    const std::string text = inspect::session_text(engine);
    if (auto path = string_param(params, "path")) {
        if (auto w = io::write_file(fs::path(*path), bytes_of(text)); !w) return std::unexpected(w.error());
    }
    json::Value out = json::Value::object();
    out["text"] = text;
    return out;
}

CommandResult export_clips(Engine& engine, std::string_view id, const json::Value& params) {
    auto dir = required(id, params, "dir");
    if (!dir) return std::unexpected(dir.error());
    // A list that names no clip writes nothing: refused like an empty one.
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(bad(id, "no clips selected"));
    // The renderer is looked up only after the clip list is accepted, so an empty request is
    // reported as such even when there is no mix engine.
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());
    auto written = renders::export_clips(engine, **renderer, listed->ids, fs::path(*dir));
    if (!written) return std::unexpected(written.error());
    json::Value out = json::Value::object();
    out["written"] = *written;
    out["dir"] = *dir;
    return out;
}

// Starts from the stored setup, so a field that is absent or of the wrong type keeps its present
// value instead of causing an error.
CommandResult score_setup(Engine& engine, std::string_view, const json::Value& params) {
    score::ScoreSetup setup = score::ScoreSetup::from_session(engine.session());
    if (params.is_object()) {
        if (auto t = string_param(params, "title")) setup.title = *t;
        if (auto c = string_param(params, "composer")) setup.composer = *c;
        if (auto it = params.find("bars_per_system"); it != params.end() && it->is_number()) {
            // Clamped first, because converting a double outside the integer's range is undefined,
            // then cut to a whole number: 0.4 gives 1, 7.9 gives 7 and 40 gives 16.
            const double bars = std::trunc(std::clamp(it->get<double>(), 1.0, 16.0));
            setup.bars_per_system = static_cast<std::uint32_t>(bars);
        }
        if (auto it = params.find("show_track_names"); it != params.end() && it->is_boolean())
            setup.show_track_names = it->get<bool>();
    }
    model::Session& session = engine.session_mut();
    setup.store(session);
    // Answer what the store kept (texts are cleaned on the way in).
    const score::ScoreSetup stored = score::ScoreSetup::from_session(session);
    json::Value out = json::Value::object();
    out["title"] = stored.title;
    out["composer"] = stored.composer;
    out["bars_per_system"] = stored.bars_per_system;
    out["show_track_names"] = stored.show_track_names;
    return out;
}

CommandResult export_clip_groups(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required(id, params, "path");
    if (!path) return std::unexpected(path.error());
    const std::vector<model::ClipId> clips = clip_ids_param(engine, params);
    // Unlike export_clips, this handler does not refuse an empty clip list itself; the list goes
    // on as it was read.
    auto written = io::clip_group_file::export_group(engine, clips, fs::path(*path));
    if (!written) return std::unexpected(written.error());
    json::Value out = json::Value::object();
    out["path"] = *path;
    out["clips"] = *written;
    return out;
}

CommandResult import_clip_groups(Engine& engine, std::string_view id, const json::Value& params) {
    auto path = required(id, params, "path");
    if (!path) return std::unexpected(path.error());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    // Without "at" the import lands at the start of the selection. Either source is held at zero
    // or later, so -480 becomes 0.
    const std::int64_t position = std::max<std::int64_t>(at->value_or(edit_of(engine.session()).selection.start), 0);
    auto targets = tracks_param(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    std::optional<model::TrackId> target;
    // Only the first named track is used; with none, the import receives an empty target.
    if (!targets->empty()) target = targets->front();

    const auto* prepared = io::prepared_work<io::clip_group_file::PreparedGroup>(engine, id, params);
    auto clips = io::clip_group_file::import_group(engine, fs::path(*path), target, position, prepared);
    if (!clips) return std::unexpected(clips.error());
    // Replaces the selection instead of adding to it, and only once the import has succeeded, so a
    // failed one keeps the old selection.
    edit_mut(engine.session_mut()).selected_clips = *clips;
    json::Value list = json::Value::array();
    for (auto c : *clips) list.push_back(c.value);
    json::Value out = json::Value::object();
    out["clips"] = std::move(list);
    return out;
}

}  // namespace

// The table is static, so the returned span stays valid after the call.
std::span<const Binding> import_export_handlers() {
    static constexpr Binding list[] = {
        {"file.bounce_stems", bounce_stems},
        {"file.export_midi", export_midi},
        {"file.export_session_text", export_session_text},
        {"file.export_clips", export_clips},
        {"file.score_setup", score_setup},
        {"file.export_clip_groups", export_clip_groups},
        {"file.import_clip_groups", import_clip_groups},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::file

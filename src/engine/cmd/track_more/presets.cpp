// The preset file is outside input on loading: it is read through the size
// limit of session files and checked whole before the session is taken for
// change. Saving replaces the file through a temporary one, so a failed write
// never leaves a cut-off preset where a good one was.
#include "engine/cmd/track_more/presets.h"

#include <filesystem>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "engine/session_access.h"
#include "engine/io/track_preset.h"

namespace quorvane::engine::cmd::track_more {

namespace {

namespace fs = std::filesystem;

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

const std::string* string_at(const json::Value& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

CommandResult save_preset(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* path = string_at(params, "path");
    if (path == nullptr || blank(*path)) return std::unexpected(bad(id, "`path` required"));
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const model::Track* track = find_track(engine.session(), tracks->front());
    if (track == nullptr) return std::unexpected(bad(id, "no track"));

    const std::string text = io::track_preset::to_text(*track);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto w = io::replace_file(fs::path(*path), bytes); !w) return std::unexpected(w.error());
    json::Value out = json::Value::object();
    out["path"] = *path;
    out["track"] = track->id.value;
    return out;
}

CommandResult load_preset(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* path = string_at(params, "path");
    if (path == nullptr) return std::unexpected(bad(id, "`path` required"));
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());

    auto text = io::read_regular_file(fs::path(*path), io::kMaxSessionFileBytes);
    if (!text) return std::unexpected(EngineError::io(fmt::format("{}: {}", *path, text.error())));
    if (!base::is_valid_utf8(*text))
        return std::unexpected(EngineError::io(fmt::format("{}: stream did not contain valid UTF-8", *path)));
    auto preset = io::track_preset::from_text(*text);
    if (!preset) return std::unexpected(EngineError::io(fmt::format("{}: {}", *path, preset.error().message)));

    model::Session& session = engine.session_mut();
    for (auto target : *tracks) {
        if (auto* handle = session.tracks.find_mut(target)) {
            model::Track& track = handle->mut();
            const model::Mixer kept = track.mixer;
            track.mixer = preset->mixer;
            // Routing, VCA membership and arming belong to this session's
            // studio, not to the sound of the strip.
            track.mixer.input = kept.input;
            track.mixer.output = kept.output;
            track.mixer.vca = kept.vca;
            track.mixer.record_arm = kept.record_arm;
            // Pan values only carry over between strips of one channel count.
            if (track.mixer.pan.size() != kept.pan.size()) track.mixer.pan = kept.pan;
            if (track.kind == model::TrackKind::Instrument && preset->instrument) track.instrument = preset->instrument;
        }
    }
    json::Value list = json::Value::array();
    for (auto t : *tracks) list.push_back(t.value);
    json::Value out = json::Value::object();
    out["tracks"] = std::move(list);
    return out;
}

std::span<const Binding> preset_handlers() {
    static constexpr Binding list[] = {
        {"track.save_preset", save_preset},
        {"track.load_preset", load_preset},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track_more

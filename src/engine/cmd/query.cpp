// Query commands: registry rows and the handlers built so far.
#include "engine/cmd/query.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "engine/cmd/params.h"
#include "engine/cmd/rows.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "engine/session_access.h"
#include "time/format.h"

namespace quorvane::engine::cmd::query {

using namespace rows;

namespace {

CommandResult format_time(Engine& engine, const json::Value& params) {
    auto at = position_param(engine, "session.format_time", params, "at");
    if (!at) return std::unexpected(at.error());
    const auto& session = engine.session();
    time::TimeFormat format = edit_of(session).main_counter;
    if (params.is_object() && params.contains("format") && params["format"].is_string()) {
        if (auto f = time::time_format_from_id(params["format"].get_ref<const std::string&>())) format = *f;
    }
    json::Value out = json::Value::object();
    out["text"] = time::format_position(at->value_or(0), format, sample_rate_of(session), tempo_of(session),
                                        frame_rate_of(session), timecode_start_of(session));
    return out;
}

CommandResult inspect_session(Engine& engine, const json::Value& params) {
    const bool full = params.is_object() && params.contains("detail") && params["detail"].is_string() &&
                      params["detail"].get_ref<const std::string&>() == "full";
    return inspect::session(engine, full);
}

CommandResult inspect_track(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.inspect";
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::unexpected(bad(id, "no such track"));
    return inspect::track_json(engine, *find_track(engine.session(), **track), true);
}

CommandResult inspect_clip(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "clip.inspect";
    std::optional<std::uint64_t> clip;
    if (params.is_object() && params.contains("clip")) {
        const auto& v = params["clip"];
        if (v.is_number_unsigned()) {
            clip = v.get<std::uint64_t>();
        } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
            clip = static_cast<std::uint64_t>(v.get<std::int64_t>());
        }
    }
    if (!clip) return std::unexpected(bad(id, "`clip` id required"));
    auto view = inspect::clip(engine, model::ClipId{*clip});
    if (!view) return std::unexpected(bad(id, "no such clip"));
    return std::move(*view);
}

}  // namespace

CommandResult commands(Engine& engine, const json::Value& params) {
    std::optional<std::string> filter;
    if (params.is_object() && params.contains("filter") && params["filter"].is_string())
        filter = base::ascii_lower(params["filter"].get_ref<const std::string&>());
    json::Value out = json::Value::array();
    for (const auto& spec : command_specs()) {
        if (filter && spec.id.find(*filter) == std::string_view::npos &&
            base::ascii_lower(spec.label).find(*filter) == std::string::npos)
            continue;
        out.push_back(to_json(spec.info(engine)));
    }
    return out;
}

CommandResult history(Engine& engine, const json::Value&) {
    json::Value out = json::Value::object();
    out["undo"] = json::Value::array();
    for (const auto& label : engine.undo_history()) out["undo"].push_back(label);
    out["can_redo"] = !engine.redo_entries().empty();
    return out;
}

std::vector<CommandSpec> specs() {
    return {
        row(none, "session.inspect", "Inspect Session", {}, "{detail?: summary|full}", always, N, inspect_session),
        row(none, "track.inspect", "Inspect Track", {}, "{track}", has_tracks, N, inspect_track),
        row(none, "clip.inspect", "Inspect Clip", {}, "{clip}", always, N, inspect_clip),
        row(none, "engine.commands", "List Commands", {}, "{filter?}", always, N, commands),
        row(none, "engine.history", "Undo History", {"Window"}, "{}", always, N, history),
        row(none, "engine.plugins", "List Plugins", {}, "{}", always, N),
        row(none, "engine.parity", "Parity Report", {}, "{}", always, N),
        row(none, "session.format_time", "Format Time", {},
            "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}", always, N, format_time),
    };
}

}  // namespace quorvane::engine::cmd::query

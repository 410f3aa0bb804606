// Query commands: registry rows and the handlers built so far.
#include "engine/cmd/query.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "engine/cmd/rows.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "time/format.h"

namespace quorvane::engine::cmd::query {

using namespace rows;

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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

}  // namespace

CommandResult commands(Engine& engine, const json::Value& params) {
    std::optional<std::string> filter;
    if (params.is_object() && params.contains("filter") && params["filter"].is_string())
        filter = ascii_lower(params["filter"].get_ref<const std::string&>());
    json::Value out = json::Value::array();
    for (const auto& spec : command_specs()) {
        if (filter && spec.id.find(*filter) == std::string_view::npos &&
            ascii_lower(spec.label).find(*filter) == std::string::npos)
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
        row(none, "session.inspect", "Inspect Session", {}, "{detail?: summary|full}", always, N),
        row(none, "track.inspect", "Inspect Track", {}, "{track}", has_tracks, N),
        row(none, "clip.inspect", "Inspect Clip", {}, "{clip}", always, N),
        row(none, "engine.commands", "List Commands", {}, "{filter?}", always, N, commands),
        row(none, "engine.history", "Undo History", {"Window"}, "{}", always, N, history),
        row(none, "engine.plugins", "List Plugins", {}, "{}", always, N),
        row(none, "engine.parity", "Parity Report", {}, "{}", always, N),
        row(none, "session.format_time", "Format Time", {},
            "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}", always, N, format_time),
    };
}

}  // namespace quorvane::engine::cmd::query

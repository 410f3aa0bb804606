// Queries: inspection views, the command listing, the undo history, time
// formatting and the built-in processors; the hosted plug-in listing both
// plug-in hosts' commands share.
#include "engine/cmd/query.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "dsp/catalog.h"
#include "engine/cmd/catalog.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "engine/plugin_failures.h"
#include "engine/session_access.h"
#include "time/format.h"

namespace quorvane::engine::cmd::query {

namespace {

// An absent `at` formats position 0. The format starts as the session's main counter, and a
// `format` id that is not recognised keeps that default instead of failing.
CommandResult format_time(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    const auto& session = engine.session();
    time::TimeFormat format = edit_of(session).main_counter;
    // The `contains` test has to come before the index: on a const JSON object, `[]` with a
    // missing key is undefined behaviour in nlohmann::json.
    if (params.is_object() && params.contains("format") && params["format"].is_string()) {
        if (auto f = time::time_format_from_id(params["format"].get_ref<const std::string&>())) format = *f;
    }
    json::Value out = json::Value::object();
    // Rate, tempo, frame rate and timecode start come from the same session as the default format,
    // so the text follows the session's current settings.
    out["text"] = time::format_position(at->value_or(0), format, sample_rate_of(session), tempo_of(session),
                                        frame_rate_of(session), timecode_start_of(session));
    return out;
}

CommandResult inspect_session(Engine& engine, std::string_view, const json::Value& params) {
    // Only the exact lower-case text "full" turns this on; another value or another type is not an
    // error and leaves it off.
    const bool full = params.is_object() && params.contains("detail") && params["detail"].is_string() &&
                      params["detail"].get_ref<const std::string&>() == "full";
    return inspect::session(engine, full);
}

CommandResult inspect_track(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    // `track_param` reports an absent parameter as an empty optional and not as an error, so that
    // case needs its own refusal.
    if (!*track) return std::unexpected(bad(id, "no such track"));
    return inspect::track_json(engine, *find_track(engine.session(), **track), true);
}

CommandResult inspect_clip(Engine& engine, std::string_view id, const json::Value& params) {
    std::optional<std::uint64_t> clip;
    if (params.is_object() && params.contains("clip")) {
        // An integer can be held as signed or unsigned in the JSON value, depending on how it was
        // made, so both kinds are accepted. With -1, 2.0 or "7" the id stays empty, and the answer
        // is the same "id required" error as for an absent one.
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
    // The view is a local that is not used again, so it is moved out to spare a copy of the whole
    // JSON tree.
    return std::move(*view);
}

// One CommandInfo object per registry row in registry order, narrowed by an
// optional "filter" text.
CommandResult commands(Engine& engine, std::string_view, const json::Value& params) {
    // Lowered once here and then searched for as a substring. "INSPECT" becomes "inspect" and so
    // finds a row with the id "session.inspect". A filter that is not a string is ignored, and
    // every row is listed.
    std::optional<std::string> filter;
    if (params.is_object() && params.contains("filter") && params["filter"].is_string())
        filter = base::ascii_lower(params["filter"].get_ref<const std::string&>());
    json::Value out = json::Value::array();
    for (const auto& spec : command_specs()) {
        // A row is dropped only when both its id and its label miss. The label is lowered for the
        // comparison, while the id is compared as it stands.
        if (filter && spec.id.find(*filter) == std::string_view::npos &&
            base::ascii_lower(spec.label).find(*filter) == std::string::npos)
            continue;
        // `info` runs the row's availability check against the engine, so `enabled` holds for the
        // moment of this call; rows filtered out above are not checked.
        out.push_back(to_json(spec.info(engine)));
    }
    return out;
}

// {"undo": [labels, oldest first], "can_redo": bool}.
CommandResult history(Engine& engine, std::string_view, const json::Value&) {
    json::Value out = json::Value::object();
    // Created as an array up front, so an empty history answers [] and not null.
    out["undo"] = json::Value::array();
    for (const auto& label : engine.undo_history()) out["undo"].push_back(label);
    out["can_redo"] = !engine.redo_entries().empty();
    return out;
}

// The built-in processors in catalogue order, each with its parameter table.
CommandResult plugins(Engine&, std::string_view, const json::Value&) {
    json::Value out = json::Value::array();
    for (const dsp::PluginInfo* info : dsp::catalogue()) {
        json::Value params = json::Value::array();
        for (const auto& p : info->params) {
            // Made anew for each parameter, because it is moved into the entry below; a parameter
            // without choices lists [].
            json::Value choices = json::Value::array();
            for (auto c : p.choices) choices.push_back(c);
            params.push_back(json::Value::object({{"id", p.id},
                                                  {"name", p.name},
                                                  {"min", p.min},
                                                  {"max", p.max},
                                                  {"default", p.default_value},
                                                  {"unit", dsp::to_string(p.unit)},
                                                  {"taper", dsp::to_string(p.taper)},
                                                  {"choices", std::move(choices)}}));
        }
        // Unit, taper and category go out as text through `dsp::to_string`, so a listing carries
        // no raw enum values.
        out.push_back(json::Value::object({{"id", info->id},
                                           {"name", info->name},
                                           {"category", dsp::to_string(info->category)},
                                           {"instrument", info->is_instrument},
                                           {"params", std::move(params)}}));
    }
    return out;
}

// The reference menu catalogue beside the registry, with no aliases beyond the catalogue's own.
CommandResult parity(Engine&, std::string_view, const json::Value&) { return catalog::parity_with({}); }

}  // namespace

// A host's descriptor list: rescanned when "rescan" is the JSON true, else
// the cached one; with "failures" true, {plugins, failures}.
CommandResult plugin_list(const std::shared_ptr<PluginRegistry>& host, std::string_view what, std::string_view id,
                          const json::Value& params) {
    // `need` turns a missing host into the error for `id`, so the pointer is used only after this
    // check.
    auto registry = need(host, id, what);
    if (!registry) return std::unexpected(registry.error());
    // The scan comes before the failures are asked for, so that they can reflect it. Without
    // "failures" the answer is the bare list, and with it the list moves under "plugins"; callers
    // see two different shapes.
    json::Value list = bool_or(params, "rescan", false) ? (*registry)->rescan() : (*registry)->scan();
    if (!bool_or(params, "failures", false)) return list;
    // With "failures": the list and the bundles the scan could not use.
    json::Value out = json::Value::object();
    out["plugins"] = std::move(list);
    // A registry that does not implement `ScanFailures` gives null here, and the answer then has
    // an empty array, so the key is present whenever failures were asked for.
    auto* listed = dynamic_cast<ScanFailures*>(*registry);
    out["failures"] = listed ? listed->failures() : json::Value::array();
    return out;
}

std::span<const Binding> handlers() {
    // Static, because the returned span only points at the array and must outlive the call. The
    // order here does not set the listing order, since handlers are attached by id.
    static constexpr Binding list[] = {
        {"session.inspect", inspect_session},
        {"track.inspect", inspect_track},
        {"clip.inspect", inspect_clip},
        {"engine.commands", commands},
        {"engine.history", history},
        {"engine.plugins", plugins},
        {"engine.parity", parity},
        {"session.format_time", format_time},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::query

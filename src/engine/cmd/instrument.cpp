// Instruments: choosing one for an instrument track and setting a parameter
// of a built-in one. Parameters and targets are checked before the session
// is taken for change, so a refused call leaves the revision alone.
#include "engine/cmd/instrument.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/services.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::instrument {

// The first target track, which must be in the session and an instrument track.
Read<const model::Track*> instrument_track(const Engine& engine, std::string_view id, const json::Value& params,
                                           std::string_view not_instrument) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    if (targets->empty()) return std::unexpected(bad(id, "no track"));
    const model::Track* track = find_track(engine.session(), targets->front());
    if (track == nullptr || track->kind != model::TrackKind::Instrument)
        return std::unexpected(bad(id, not_instrument));
    return track;
}

// A new insert for the processor with every parameter at its default.
model::Insert fresh(const dsp::PluginInfo& info, std::string_view id) {
    model::Insert made = model::Insert::make(std::string(id));
    model::ParamMap values;
    for (const auto& p : info.params) values[std::string(p.id)] = p.default_value;
    made.params = std::move(values);
    return made;
}

// A finite value clamped into the parameter's range, whole for toggles and
// choices. Limited before narrowing, so no double overflows the float.
float clamp_param(const dsp::ParamInfo& p, double value) { return p.clamp(strip::clamp_to(value, p.min, p.max)); }

namespace {

CommandResult set_instrument(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* plugin = strip::text(params, "plugin");
    if (plugin == nullptr) return std::unexpected(bad(id, "`plugin` required"));
    const auto info = find_processor(engine.services, *plugin);
    if (!info) return std::unexpected(bad(id, fmt::format("unknown plugin `{}`", *plugin)));
    if (!info->is_instrument) return std::unexpected(bad(id, fmt::format("`{}` is not an instrument", *plugin)));
    auto track = instrument_track(engine, id, params, "only instrument tracks have an instrument");
    if (!track) return std::unexpected(track.error());

    const model::TrackId target = (*track)->id;
    // The previous instrument goes whole, with its state and sample.
    strip::track_mut(engine.session_mut(), target)->instrument = fresh(*info, *plugin);
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["plugin"] = *plugin;
    return out;
}

CommandResult set_instrument_param(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* param = strip::text(params, "param");
    if (param == nullptr) return std::unexpected(bad(id, "`param` required"));
    const auto value = strip::finite(params, "value");
    if (!value) return std::unexpected(bad(id, "`value` must be a number"));
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const model::Track* track = targets->empty() ? nullptr : find_track(engine.session(), targets->front());
    if (targets->empty()) return std::unexpected(bad(id, "no track"));
    if (track == nullptr || !track->instrument) return std::unexpected(bad(id, "the track has no instrument"));
    const std::string& plugin = track->instrument->plugin;
    // Hosted instruments keep their parameters in their own state.
    const dsp::PluginInfo* info = dsp::plugin_info(plugin);
    if (info == nullptr) return std::unexpected(bad(id, fmt::format("`{}` is not a built-in instrument", plugin)));
    const dsp::ParamInfo* p = info->param(*param);
    if (p == nullptr) return std::unexpected(bad(id, fmt::format("`{}` has no parameter `{}`", plugin, *param)));

    const float stored = clamp_param(*p, *value);
    const model::TrackId target = track->id;
    strip::track_mut(engine.session_mut(), target)->instrument->params.mut()[*param] = stored;
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["param"] = *param;
    out["value"] = stored;
    return out;
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"mix.instrument", set_instrument},
        {"mix.instrument_param", set_instrument_param},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::instrument

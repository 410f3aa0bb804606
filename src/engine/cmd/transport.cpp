// The transport commands: they queue requests on the engine for the shell
// and never touch audio. All are always available and journal only.
#include "engine/cmd/transport.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::transport {

using Kind = TransportRequest::Kind;

namespace {

template <Kind kind>
CommandResult queue(Engine& engine, std::string_view, const json::Value&) {
    engine.transport_requests.push_back(TransportRequest{kind, 0});
    return json::Value::object();
}

CommandResult play(Engine& engine, std::string_view id, const json::Value& params) {
    auto from = position_param(engine, id, params, "from");
    if (!from) return std::unexpected(from.error());
    if (*from) engine.transport_requests.push_back(TransportRequest{Kind::Locate, std::max<std::int64_t>(**from, 0)});
    engine.transport_requests.push_back(TransportRequest{Kind::Play, 0});
    return json::Value::object();
}

// "seconds" (default 1, clamped into 0..86400) as samples at the session rate.
std::int64_t wind_samples(const Engine& engine, const json::Value& params) {
    double seconds = 1.0;
    if (params.is_object() && params.contains("seconds") && params["seconds"].is_number()) {
        const double v = params["seconds"].get<double>();
        if (std::isfinite(v)) seconds = v;
    }
    seconds = std::clamp(seconds, 0.0, 86400.0);
    return base::saturating_round(seconds * static_cast<double>(sample_rate_of(engine.session())));
}

std::int64_t wind_base(const Engine& engine) {
    return engine.transport.playing ? engine.transport.position : edit_of(engine.session()).selection.start;
}

CommandResult rtz(Engine& engine, std::string_view, const json::Value&) { return locate(engine, 0); }

CommandResult go_to_end(Engine& engine, std::string_view, const json::Value&) {
    return locate(engine, content_end(engine.session()));
}

CommandResult rewind(Engine& engine, std::string_view, const json::Value& params) {
    const std::int64_t d = wind_samples(engine, params);
    return locate(engine, std::max<std::int64_t>(base::sat_sub(wind_base(engine), d), 0));
}

CommandResult fast_forward(Engine& engine, std::string_view, const json::Value& params) {
    const std::int64_t d = wind_samples(engine, params);
    return locate(engine, base::sat_add(wind_base(engine), d));
}

CommandResult locate_command(Engine& engine, std::string_view id, const json::Value& params) {
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    if (!*at) return std::unexpected(bad(id, "`at` required"));
    return locate(engine, std::max<std::int64_t>(**at, 0));
}

CommandResult status(Engine& engine, std::string_view, const json::Value&) { return to_json(engine.transport); }

}  // namespace

CommandResult locate(Engine& engine, std::int64_t at) {
    auto& edit = edit_mut(engine.session_mut());
    edit.playhead = at;
    auto& sel = edit.selection;
    const bool inside = sel.start < sel.end && sel.start <= at && at < sel.end;
    if (!inside) sel = time::Range{at, at};
    engine.transport_requests.push_back(TransportRequest{Kind::Locate, at});
    json::Value out = json::Value::object();
    out["at"] = at;
    return out;
}

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"transport.play", play},
        {"transport.stop", queue<Kind::Stop>},
        {"transport.toggle", queue<Kind::Toggle>},
        {"transport.record", queue<Kind::Record>},
        {"transport.pause", queue<Kind::Pause>},
        {"transport.half_speed", queue<Kind::HalfSpeed>},
        {"transport.play_selection", queue<Kind::PlaySelection>},
        {"transport.rtz", rtz},
        {"transport.go_to_end", go_to_end},
        {"transport.rewind", rewind},
        {"transport.fast_forward", fast_forward},
        {"transport.locate", locate_command},
        {"transport.status", status},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::transport

// The transport commands: they queue requests on the engine for the shell
// and never touch audio. All are always available and journal only.
#include "engine/cmd/transport.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/cmd/rows.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::transport {

using namespace rows;
using Kind = TransportRequest::Kind;

namespace {

// Each instance is a handler for one Kind with the signature the rows expect. It ignores its
// parameters, appends a single request with position 0 and leaves playhead and selection alone.
template <Kind kind>
CommandResult queue(Engine& engine, const json::Value&) {
    engine.transport_requests.push_back(TransportRequest{kind, 0});
    return json::Value::object();
}

// With "from", the Locate request must be queued before Play, so that a reader taking the queue in
// order moves first and then starts. This path does not go through locate(), so the edit's
// playhead and selection stay as they were.
CommandResult play(Engine& engine, const json::Value& params) {
    // The result has two layers: the outer one carries a parse error, the inner one is empty when
    // no position was given. Here an empty one just means Play alone.
    auto from = position_param(engine, "transport.play", params, "from");
    if (!from) return std::unexpected(from.error());
    if (*from) engine.transport_requests.push_back(TransportRequest{Kind::Locate, std::max<std::int64_t>(**from, 0)});
    engine.transport_requests.push_back(TransportRequest{Kind::Play, 0});
    return json::Value::object();
}

// "seconds" (default 1, clamped into 0..86400) as samples at the session rate.
std::int64_t wind_samples(const Engine& engine, const json::Value& params) {
    double seconds = 1.0;
    // A missing, non-numeric or non-finite value leaves the default of one second instead of
    // failing the command.
    if (params.is_object() && params.contains("seconds") && params["seconds"].is_number()) {
        const double v = params["seconds"].get<double>();
        if (std::isfinite(v)) seconds = v;
    }
    // Clamping turns a negative length into 0, so a wind cannot reverse its direction. For
    // example, 2 seconds at 48000 Hz gives 96000 samples.
    seconds = std::clamp(seconds, 0.0, 86400.0);
    return base::saturating_round(seconds * static_cast<double>(sample_rate_of(engine.session())));
}

// Winding starts from the running position during playback, but from the selection's start when
// stopped, not from the edit's playhead.
std::int64_t wind_base(const Engine& engine) {
    return engine.transport.playing ? engine.transport.position : edit_of(engine.session()).selection.start;
}

CommandResult rtz(Engine& engine, const json::Value&) { return locate(engine, 0); }

CommandResult go_to_end(Engine& engine, const json::Value&) { return locate(engine, content_end(engine.session())); }

CommandResult rewind(Engine& engine, const json::Value& params) {
    const std::int64_t d = wind_samples(engine, params);
    // The floor at 0 is applied here because locate() takes its position as given. From 48000,
    // going back 96000 samples gives -48000, which becomes 0.
    return locate(engine, std::max<std::int64_t>(base::sat_sub(wind_base(engine), d), 0));
}

// The target saturates at the largest 64-bit value and is not held to the end of the content.
CommandResult fast_forward(Engine& engine, const json::Value& params) {
    const std::int64_t d = wind_samples(engine, params);
    return locate(engine, base::sat_add(wind_base(engine), d));
}

CommandResult locate_command(Engine& engine, const json::Value& params) {
    auto at = position_param(engine, "transport.locate", params, "at");
    if (!at) return std::unexpected(at.error());
    // The same empty inner value that transport.play accepts is an error here, since there is
    // nowhere to go without a position.
    if (!*at) return std::unexpected(bad("transport.locate", "`at` required"));
    return locate(engine, std::max<std::int64_t>(**at, 0));
}

// Only reads the engine's transport state; unlike the other handlers it queues nothing.
CommandResult status(Engine& engine, const json::Value&) { return to_json(engine.transport); }

}  // namespace

// `at` is stored and queued unchanged, so a caller with a position that may be negative has to
// clamp it first.
CommandResult locate(Engine& engine, std::int64_t at) {
    auto& edit = edit_mut(engine.session_mut());
    edit.playhead = at;
    auto& sel = edit.selection;
    // The range is half-open: with a selection of 100..200, locating to 100 or 199 keeps it, while
    // 200 collapses it to 200..200. An empty selection fails the first test and so follows the
    // playhead.
    const bool inside = sel.start < sel.end && sel.start <= at && at < sel.end;
    if (!inside) sel = time::Range{at, at};
    engine.transport_requests.push_back(TransportRequest{Kind::Locate, at});
    json::Value out = json::Value::object();
    out["at"] = at;
    return out;
}

// Rows that merely pass a request on bind an instance of queue; the others need a function of
// their own to read parameters, move the playhead or report state.
std::vector<CommandSpec> specs() {
    return {
        row("Space", "transport.play", "Play", {}, "{from?: position}", always, J, play),
        row("Space", "transport.stop", "Stop", {}, "{}", always, J, queue<Kind::Stop>),
        row("Space", "transport.toggle", "Play/Stop", {}, "{}", always, J, queue<Kind::Toggle>),
        row("Cmd+Space", "transport.record", "Record", {}, "{}", always, J, queue<Kind::Record>),
        row(none, "transport.pause", "Pause", {}, "{}", always, J, queue<Kind::Pause>),
        row("Shift+Space", "transport.half_speed", "Half-Speed Playback", {}, "{}", always, J, queue<Kind::HalfSpeed>),
        row("Alt+[", "transport.play_selection", "Play Edit", {"Edit", "Selection"}, "{}", always, J,
            queue<Kind::PlaySelection>),
        row("Home", "transport.rtz", "Return to Zero", {}, "{}", always, J, rtz),
        row("End", "transport.go_to_end", "Go to End", {}, "{}", always, J, go_to_end),
        row(none, "transport.rewind", "Rewind", {}, "{seconds?: 1}", always, J, rewind),
        row(none, "transport.fast_forward", "Fast Forward", {}, "{seconds?: 1}", always, J, fast_forward),
        row(none, "transport.locate", "Locate", {}, "{at: position}", always, J, locate_command),
        row(none, "transport.status", "Transport Status", {}, "{}", always, J, status),
    };
}

}  // namespace quorvane::engine::cmd::transport

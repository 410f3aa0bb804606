// Committing tracks through the mix engine.
#include "engine/cmd/track/renders.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/renders/render_tracks.h"

namespace quorvane::engine::cmd::track {

namespace {

constexpr std::string_view kMixEngine = "the mix engine";

// "track.commit" and "track.bounce" alike; both read their tracks as
// "track.commit".
CommandResult commit(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, "track.commit", params);
    if (!tracks) return std::unexpected(tracks.error());
    // The error, if there is one, carries the id of the row that was called, unlike the track
    // errors above.
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());
    // The returned session is dropped: the call only takes the session for change, once both
    // refusals are behind it.
    engine.session_mut();
    json::Value made = json::Value::array();
    // Tracks are committed one by one in target order. One that yields nothing is left out, so
    // "tracks" can be shorter than the target list or empty.
    for (auto track : *tracks)
        if (auto fresh = renders::commit_track(engine, **renderer, track)) made.push_back(fresh->value);
    json::Value out = json::Value::object();
    out["tracks"] = std::move(made);
    return out;
}

}  // namespace

std::span<const Binding> render_handlers() {
    static const Binding list[] = {
        {"track.commit", commit},
        {"track.bounce", commit},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track

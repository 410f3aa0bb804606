// Preparing tracks for destructive punch-in. The tracks and the length are
// checked before the session is taken for change, so a refusal changes nothing.
#include "engine/cmd/setup_more/dpe_tracks.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cmd/edit/clip_edits.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/renders/render.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::setup_more {

namespace {

// Chooses audio tracks, either those passed in or the record-armed ones, and consolidates each
// from sample 0 to the end of the session's content. It then sets a flag in the edit state and
// replies with the number of tracks for which consolidate reported success.
constexpr std::string_view kMixEngine = "the mix engine";

CommandResult prepare_dpe_tracks(Engine& engine, std::string_view id, const json::Value& params) {
    std::vector<model::TrackId> candidates;
    const auto& now = engine.session();
    if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
        auto given = tracks_param(engine, id, params);
        if (!given) return std::unexpected(given.error());
        candidates = std::move(*given);
    } else {
        for_each_track(now, [&](const model::Track& t) {
            if (t.mixer.record_arm) candidates.push_back(t.id);
        });
    }
    // Both ways of choosing pass through this filter, since given or armed tracks may be of
    // another kind. Those drop out silently; only an empty remainder is refused.
    std::erase_if(candidates, [&](model::TrackId t) {
        const model::Track* track = find_track(now, t);
        return track == nullptr || track->kind != model::TrackKind::Audio;
    });
    if (candidates.empty()) return std::unexpected(bad(id, "record-enable (or pass) the audio tracks to prepare"));
    // The end belongs to the whole session, not to one track, so all candidates are consolidated
    // over the same range, including those whose own clips stop earlier.
    const std::int64_t end = content_end(now);
    if (end < 1) return std::unexpected(bad(id, "there is no audio to prepare"));
    if (auto refused = edit::beyond_one_render(engine, id, candidates, time::Range{0, end})) return std::unexpected(*refused);
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());
    engine.session_mut();
    std::int64_t count = 0;
    // A track that consolidate turns down is not counted and does not stop the loop.
    for (auto track : candidates)
        if (renders::consolidate(engine, **renderer, track, 0, end)) ++count;
    edit_mut(engine.session_mut()).set_flag("options.dpe_prepared", true);
    return one("prepared", count);
}

}  // namespace

std::span<const Binding> dpe_handlers() {
    static const Binding list[] = {
        {"options.prepare_dpe_tracks", prepare_dpe_tracks},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::setup_more

// Tracks.
#include "engine/cmd/track.h"

#include <cmath>

#include <fmt/format.h>

namespace quorvane::engine::cmd::track {

// Looks up a number stored in the session's edit values under the track's id and accepts it only
// when finite, not negative and within the track's playlists.
std::optional<std::size_t> target_playlist(const model::Session& session, model::TrackId track) {
    const auto v = session.edit.value(fmt::format("playlist.target.{}", track.value));
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    const model::Track* t = session.track(track);
    if (t == nullptr) return std::nullopt;
    // Compared as a double before the cast: 2.7 becomes 2, which needs three playlists.
    const double whole = std::trunc(*v);
    if (whole >= static_cast<double>(t->playlists.size())) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

std::span<const Binding> handlers() { return {}; }

}  // namespace quorvane::engine::cmd::track

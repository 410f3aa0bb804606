#pragma once
// Transient positions of one track's audio, found on the clips rendered by
// the mix engine's offline service.
#include <cstdint>
#include <vector>

#include "model/ids.h"

namespace quorvane::model {
struct Session;
}

namespace quorvane::engine {
class MixRenderer;
}

namespace quorvane::engine {

// The onsets of the track's clips inside [start, end), as timeline sample
// positions in ascending order; `sensitivity` runs from 0 (only the strongest)
// to 1. An empty range means the whole session length. The range is held to
// the track's content plus one second, so a long range over a short track
// renders no silence; a track that does not exist gives nothing. Never fails.
std::vector<std::int64_t> transients_in(const model::Session& session, MixRenderer& renderer, model::TrackId track,
                                        std::int64_t start, std::int64_t end, float sensitivity);

}  // namespace quorvane::engine

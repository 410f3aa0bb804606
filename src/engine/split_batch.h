#pragma once
// Separating one track at many positions in one pass. Repeated
// edit::separate_at rebuilds and re-sorts the playlist per position, which
// turns a fine grid over a long track quadratic; this walks the positions
// once and ends with the very clips and ids the repeated calls give.
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/ids.h"

namespace quorvane::model {
struct Session;
}

namespace quorvane::engine::edit {

// The same as edit::separate_at at each position in turn; `points` must be
// ascending (repeats allowed). Answers the number of splits.
std::size_t separate_at_each(model::Session& session, model::TrackId track, std::span<const std::int64_t> points);

}  // namespace quorvane::engine::edit

#pragma once
// Where moved MIDI clips that grew in ticks stop, worked out straight from
// the rule with a look at every clip: a grown clip stops at the first material
// past its reach (where it would have ended in samples) that is there once the
// move is done, namely what stays and the other moved clips where they end
// after their own stops. Quadratic, for tests only.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "model/ids.h"

namespace quorvane::engine::test {

// One clip on the track once the move is done: `end` where it lies (grown or
// not), `reach` where it would have ended in samples. Material that stays,
// or a moved clip that did not grow, has `reach` at or past its end.
struct Piece {
    model::ClipId id;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t reach = 0;
};

// Where a grown piece ends with the others ending at `ends`: material that
// ends past its reach (and past its start) and starts before its grown end
// stops it at that start, never before its reach.
inline std::int64_t stopped_end(const Piece& p, const std::vector<Piece>& all, const std::vector<std::int64_t>& ends,
                                std::size_t self) {
    const std::int64_t past = std::max(p.reach, p.start);
    std::int64_t end = p.end;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i != self && ends[i] > past && all[i].start < p.end) end = std::min(end, std::max(all[i].start, p.reach));
    return end;
}

// Each grown piece's end once every one has stopped: ends that are stable
// (every grown piece ends where the others' ends stop it), found by looking
// again until nothing changes, in order of start. Each grown piece begins at
// its reach, where no stop cuts it, so of two that could each stop the other
// the first keeps its growth. `converged` says whether the ends are stable.
inline std::map<std::uint64_t, std::int64_t> stopped_ends(std::vector<Piece> all, bool& converged) {
    std::sort(all.begin(), all.end(), [](const Piece& a, const Piece& b) {
        return a.start != b.start ? a.start < b.start : a.id < b.id;
    });
    std::vector<std::int64_t> ends;
    for (const Piece& p : all) ends.push_back(p.end > p.reach ? p.reach : p.end);
    converged = false;
    for (std::size_t pass = 0; pass <= all.size() + 1 && !converged; ++pass) {
        converged = true;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].end <= all[i].reach) continue;
            const std::int64_t end = stopped_end(all[i], all, ends, i);
            if (end != ends[i]) converged = false;
            ends[i] = end;
        }
    }
    std::map<std::uint64_t, std::int64_t> out;
    for (std::size_t i = 0; i < all.size(); ++i) out[all[i].id.value] = ends[i];
    return out;
}

}  // namespace quorvane::engine::test

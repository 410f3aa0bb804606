#include "engine/split_batch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/edit_ops.h"
#include "model/session.h"

namespace quorvane::engine::edit {

namespace {

using model::Clip;

// The playlist order the editing primitives keep: start, then id.
bool before(const Clip& a, const Clip& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.id.value < b.id.value;
}

}  // namespace

std::size_t separate_at_each(model::Session& s, model::TrackId track, std::span<const std::int64_t> points) {
    model::Cow<model::Track>* handle = s.tracks.find_mut(track);
    if (handle == nullptr || points.empty() || (*handle)->active() == nullptr) return 0;

    // Out of order, the first cut visits the clips in their present order and
    // leaves the playlist sorted; the pass below relies on sorted clips.
    if (const auto& present = (*handle)->active()->clips; !std::is_sorted(present.begin(), present.end(), before)) {
        const std::size_t first = separate_at(s, track, points.front());
        return first + separate_at_each(s, track, points.subspan(1));
    }
    std::vector<Clip> pending = (*handle)->active()->clips;

    // Only the clips that began before the last position can still be split;
    // `open` holds them in playlist order, the rest wait in `pending`.
    std::vector<Clip> done;
    std::vector<Clip> open;
    std::vector<Clip> rights;
    std::vector<model::ClipId> drawn;
    done.reserve(pending.size() + points.size());
    std::size_t next = 0;
    std::size_t splits = 0;
    std::optional<std::int64_t> last;
    for (const std::int64_t at : points) {
        // Nothing holds a position strictly inside once it has been cut there.
        if (last == at) continue;
        last = at;
        while (next < pending.size() && pending[next].start < at) {
            auto where = std::upper_bound(open.begin(), open.end(), pending[next], before);
            open.insert(where, std::move(pending[next++]));
        }
        // Clips that end at or before this position stay as they are.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].end() <= at) {
                done.push_back(std::move(open[i]));
            } else {
                if (kept != i) open[kept] = std::move(open[i]);
                ++kept;
            }
        }
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(kept), open.end());
        if (open.empty()) continue;

        // Every open clip now holds the position strictly inside. Ids are
        // drawn as separate_at draws them: the first clip gets the last id.
        drawn.clear();
        for (std::size_t i = 0; i < open.size(); ++i) drawn.push_back(model::ClipId{s.alloc_id()});
        rights.clear();
        for (std::size_t i = 0; i < open.size(); ++i) {
            auto pieces = split_clip(open[i], at, drawn[open.size() - 1 - i], s.tempo, s.sample_rate.hz);
            done.push_back(std::move(pieces->first));
            rights.push_back(std::move(pieces->second));
        }
        splits += open.size();
        if (rights.size() > 1) std::sort(rights.begin(), rights.end(), before);
        std::swap(open, rights);
    }
    if (splits == 0) return 0;

    for (auto& c : open) done.push_back(std::move(c));
    for (std::size_t i = next; i < pending.size(); ++i) done.push_back(std::move(pending[i]));
    // Mostly in order already: pieces come out as the positions advance.
    if (!std::is_sorted(done.begin(), done.end(), before)) std::stable_sort(done.begin(), done.end(), before);
    handle->mut().active_mut()->clips = std::move(done);
    return splits;
}

}  // namespace quorvane::engine::edit

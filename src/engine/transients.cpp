/*
 * Finds the onsets in one track by rendering the stretch that can hold its clips, running the
 * offline detector over that buffer and shifting the results to timeline positions.
 */
#include "engine/transients.h"

#include <algorithm>

#include "base/numeric.h"
#include "dsp/offline_process.h"
#include "engine/services.h"
#include "engine/session_access.h"

namespace quorvane::engine {

std::vector<std::int64_t> transients_in(const model::Session& session, MixRenderer& renderer, model::TrackId track,
                                        std::int64_t start, std::int64_t end, float sensitivity) {
    std::vector<std::int64_t> out;
    const model::Track* t = find_track(session, track);
    if (t == nullptr) return out;
    if (end <= start) {
        start = 0;
        end = content_end(session);
    }
    std::int64_t last = 0;
    if (const auto* clips = active_clips(*t))
        for (const auto& clip : *clips) last = std::max(last, clip.end());
    // Saturating, so a clip ending near the top of the 64-bit range cannot wrap the limit to a
    // negative value.
    const std::int64_t limit = base::sat_add(last, sample_rate_of(session));
    const std::int64_t s = std::min(std::max<std::int64_t>(start, 0), limit);
    const std::int64_t e = std::max(std::min(end, limit), s);
    if (e <= s) return out;

    const auto audio = renderer.render_clips(session, track, s, e);
    const auto onsets =
        dsp::offline::detect_transients(audio, static_cast<float>(sample_rate_of(session)), sensitivity);
    out.reserve(onsets.size());
    // Onsets count from the start of the rendered buffer: with s = 48000, one at 100 becomes
    // 48100. The cap keeps the cast from turning negative.
    for (auto at : onsets) out.push_back(base::sat_add(s, static_cast<std::int64_t>(std::min<std::uint64_t>(at, base::kI64Max))));
    return out;
}

}  // namespace quorvane::engine

#include "audio-io/peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::audio_io {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Four lanes of floats: one SSE or NEON register.
typedef float Lanes __attribute__((vector_size(16)));

// `x < m ? x : m` keeps m when x is NaN, so NaN samples drop out of both folds.
inline Lanes lane_min(Lanes x, Lanes m) { return x < m ? x : m; }
inline Lanes lane_max(Lanes x, Lanes m) { return x > m ? x : m; }

inline MinMax finish(float mn, float mx) {
    if (mn > mx) return MinMax{};
    return MinMax{mn, mx};
}

// One full 32-sample chunk, four vectors at a time.
inline MinMax full_chunk(const float* p) {
    Lanes v[8];
    __builtin_memcpy(v, p, sizeof v);
    // Folding into +inf / -inf keeps every lane free of NaN: a NaN sample never
    // wins a comparison, so it never replaces the running value. Two accumulators
    // of each kind keep the dependency chains short.
    const Lanes pos = {kInf, kInf, kInf, kInf};
    Lanes mn0 = pos, mn1 = pos;
    Lanes mx0 = -pos, mx1 = -pos;
    for (int i = 0; i < 8; i += 2) {
        mn0 = lane_min(v[i], mn0);
        mx0 = lane_max(v[i], mx0);
        mn1 = lane_min(v[i + 1], mn1);
        mx1 = lane_max(v[i + 1], mx1);
    }
    const Lanes mn = lane_min(mn0, mn1);
    const Lanes mx = lane_max(mx0, mx1);
    float lo = kInf;
    float hi = -kInf;
    for (int i = 0; i < 4; ++i) {
        lo = mn[i] < lo ? mn[i] : lo;
        hi = mx[i] > hi ? mx[i] : hi;
    }
    return finish(lo, hi);
}

inline MinMax partial_chunk(const float* p, std::size_t n) {
    float lo = kInf;
    float hi = -kInf;
    for (std::size_t i = 0; i < n; ++i) {
        lo = p[i] < lo ? p[i] : lo;
        hi = p[i] > hi ? p[i] : hi;
    }
    return finish(lo, hi);
}

}  // namespace

Peaks Peaks::build(std::span<const float> samples) {
    Peaks peaks;
    if (samples.empty()) return peaks;
    peaks.len = samples.size();

    const std::size_t full = samples.size() / kChunk;
    const std::size_t rest = samples.size() % kChunk;
    std::vector<MinMax> level0(full + (rest != 0 ? 1 : 0));
    const float* p = samples.data();
    for (std::size_t c = 0; c < full; ++c) level0[c] = full_chunk(p + c * kChunk);
    if (rest != 0) level0[full] = partial_chunk(p + full * kChunk, rest);
    peaks.levels.push_back(std::move(level0));

    while (peaks.levels.back().size() >= 2) {
        const auto& below = peaks.levels.back();
        std::vector<MinMax> next((below.size() + kFanout - 1) / kFanout);
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::size_t first = i * kFanout;
            const std::size_t last = std::min(first + kFanout, below.size());
            MinMax m = below[first];
            for (std::size_t k = first + 1; k < last; ++k) {
                m.min = std::min(m.min, below[k].min);
                m.max = std::max(m.max, below[k].max);
            }
            next[i] = m;
        }
        peaks.levels.push_back(std::move(next));
    }
    return peaks;
}

MinMax Peaks::minmax(std::uint64_t start, std::uint64_t end) const {
    end = std::min(end, len);
    if (start >= end || levels.empty()) return MinMax{};

    float mn = kInf;
    float mx = -kInf;
    std::size_t level = 0;
    auto fold = [&](std::uint64_t i) {
        const auto& pairs = levels[level];
        if (i >= pairs.size()) return;  // past the level's end: (+inf, -inf)
        mn = std::min(mn, pairs[i].min);
        mx = std::max(mx, pairs[i].max);
    };

    std::uint64_t lo = start / kChunk;
    std::uint64_t hi = end / kChunk + (end % kChunk != 0 ? 1 : 0);
    while (level + 1 < levels.size() && hi - lo >= 8) {
        while (lo < hi && lo % kFanout != 0) fold(lo++);
        while (hi > lo && hi % kFanout != 0) fold(--hi);
        lo /= kFanout;
        hi /= kFanout;
        ++level;
        if (lo >= hi) break;
    }
    if (lo < hi) {
        const std::uint64_t stop = std::min<std::uint64_t>(hi, levels[level].size());
        for (std::uint64_t i = lo; i < stop; ++i) fold(i);
    }
    return finish(mn, mx);
}

std::vector<MinMax> Peaks::columns(std::size_t count, double start, double end) const {
    const std::size_t n = std::min(count, kMaxColumns);
    std::vector<MinMax> out(n);
    if (n == 0 || len == 0 || !std::isfinite(start) || !std::isfinite(end) || !(end > start)) return out;

    const double length = static_cast<double>(len);
    const double step = (end - start) / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The first column starts at `start` itself: a span wider than the double
        // range makes the step infinite, and infinity times 0 is NaN, which no
        // integer conversion below may see.
        const double a = i == 0 ? start : start + step * static_cast<double>(i);
        const double b = start + step * static_cast<double>(i + 1);
        if (a >= length || b <= 0.0) continue;
        // 0 <= a < len and 0 < b here, so both conversions stay within u64.
        const auto lo = static_cast<std::uint64_t>(std::floor(std::max(a, 0.0)));
        const auto hi = std::max(static_cast<std::uint64_t>(std::ceil(std::min(b, length))), lo + 1);
        out[i] = minmax(lo, hi);
    }
    return out;
}

}  // namespace quorvane::audio_io

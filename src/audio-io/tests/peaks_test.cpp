/*
 * Checks the min/max pyramid that Peaks::build makes from samples and the two queries that read
 * it. Expected values come from a slow scan over the same samples, run on seeded noise, so a
 * failing case comes back on the next run. The levels and minmax are held against that scan, and
 * columns is then mostly held against minmax. Pairs are compared exactly, since a minimum or
 * maximum is one of the samples and involves no rounding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "audio-io/peaks.h"

namespace quorvane::audio_io {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The pair over samples [first, last) the slow way: NaN ignored, (0, 0) when
// nothing but NaN was seen.
MinMax naive(const std::vector<float>& s, std::size_t first, std::size_t last) {
    // The bounds start at opposite infinities, so the first real sample replaces both.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (std::size_t i = first; i < last; ++i) {
        if (std::isnan(s[i])) continue;
        lo = std::min(lo, s[i]);
        hi = std::max(hi, s[i]);
    }
    // Still crossed means no sample passed the NaN test. A lone infinity does not end up here, as
    // it sets both bounds to the same value.
    if (lo > hi) return {};
    return {lo, hi};
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> s(n);
    for (auto& x : s) x = d(rng);
    return s;
}

// Finest level first: levels[0] holds one pair for each 32-sample chunk.
std::vector<std::size_t> level_sizes(const Peaks& p) {
    std::vector<std::size_t> sizes;
    for (const auto& l : p.levels) sizes.push_back(l.size());
    return sizes;
}

TEST(Peaks, PyramidShapeFollowsTheSampleCount) {
    struct Case {
        std::size_t samples;
        std::vector<std::size_t> sizes;
    };
    // Each level rounds up, and the pyramid stops at a single pair. 129 samples need 5 chunks, the
    // fifth holding one sample; 5 pairs group by four into 2, and those into 1. No samples give no
    // level at all.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {32, {1}},
        {33, {2, 1}},
        {100, {4, 1}},
        {128, {4, 1}},
        {129, {5, 2, 1}},
        {1000, {32, 8, 2, 1}},
    };
    for (const auto& c : cases) {
        const auto p = Peaks::build(noise(c.samples, 7));
        EXPECT_EQ(level_sizes(p), c.sizes) << c.samples << " samples";
        EXPECT_EQ(p.len, c.samples);
    }
}

TEST(Peaks, EveryPairHoldsTheExtremesOfItsSpan) {
    const auto s = noise(5000, 3);
    const auto p = Peaks::build(s);
    // Samples under one pair of the current level: 32 at the bottom, then 128, 512 and so on.
    std::size_t span = Peaks::kChunk;
    for (const auto& level : p.levels) {
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::size_t first = i * span;
            // The last pair may cover less than a full span. With 5000 samples, pair 156 of the
            // bottom level starts at 4992 and covers 8.
            const std::size_t last = std::min(first + span, s.size());
            ASSERT_EQ(level[i], naive(s, first, last)) << "span " << span << " pair " << i;
        }
        span *= Peaks::kFanout;
    }
}

TEST(Peaks, NaNSamplesAreIgnoredWhereverTheyStand) {
    // All NaN: (0, 0); one real sample among NaN: that sample, at any place in a
    // full chunk and in a short last chunk.
    EXPECT_EQ(Peaks::build(std::vector<float>(32, kNaN)).levels[0][0], (MinMax{0.0f, 0.0f}));
    // 32 fills the chunk; 20 leaves it short.
    for (std::size_t n : {32u, 20u}) {
        for (std::size_t at = 0; at < n; ++at) {
            std::vector<float> s(n, kNaN);
            s[at] = 0.5f;
            EXPECT_EQ(Peaks::build(s).levels[0][0], (MinMax{0.5f, 0.5f})) << n << " samples, real one at " << at;
        }
    }
    // A NaN among real samples never hides them, in any lane.
    for (std::size_t at = 0; at < 32; ++at) {
        std::vector<float> s(32);
        for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<float>(i) - 10.0f;
        s[at] = kNaN;
        // The samples run from -10 to 21, so losing the first moves the minimum to -9 and losing
        // the last moves the maximum to 20. A NaN elsewhere changes neither.
        const float lo = at == 0 ? -9.0f : -10.0f;
        const float hi = at == 31 ? 20.0f : 21.0f;
        EXPECT_EQ(Peaks::build(s).levels[0][0], (MinMax{lo, hi})) << "NaN at " << at;
    }
    // An all-NaN chunk counts as (0, 0) in the levels above.
    std::vector<float> s(64, kNaN);
    // Chunk 0 stays all NaN and chunk 1 is 0.25 throughout. Were the first left out when merging,
    // the pair above would be (0.25, 0.25).
    for (std::size_t i = 32; i < 64; ++i) s[i] = 0.25f;
    const auto p = Peaks::build(s);
    EXPECT_EQ(p.levels[1][0], (MinMax{0.0f, 0.25f}));
}

TEST(Peaks, InfinitiesAreSamplesLikeAnyOther) {
    std::vector<float> s(40, 0.0f);
    // Index 3 lies in the first chunk and 35 in the second, so the full-range query has to merge
    // two pairs to see both infinities.
    s[3] = std::numeric_limits<float>::infinity();
    s[35] = -std::numeric_limits<float>::infinity();
    const auto p = Peaks::build(s);
    EXPECT_EQ(p.levels[0][0].max, std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.levels[0][1].min, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.minmax(0, 40), (MinMax{-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}));
}

TEST(Peaks, RangeQueriesMatchTheChunkAlignedSpan) {
    // The answer covers exactly the 32-sample chunks the range touches, however
    // many levels the query climbs.
    for (std::size_t n : {1u, 31u, 33u, 257u, 4096u, 100'003u}) {
        const auto s = noise(n, static_cast<std::uint32_t>(n));
        const auto p = Peaks::build(s);
        std::mt19937_64 rng(n);
        for (int k = 0; k < 400; ++k) {
            // Both ends are drawn from a little beyond the length and in no order, so reversed
            // ranges and ranges past the end come up too.
            std::uint64_t a = rng() % (n + 50);
            std::uint64_t b = rng() % (n + 50);
            if (k % 4 == 0) b = a + rng() % 300;  // short ranges, too
            const MinMax got = p.minmax(a, b);
            const std::uint64_t end = std::min<std::uint64_t>(b, n);
            // One test covers empty, reversed and wholly past-the-end ranges, because the end is
            // clipped to the length first.
            if (a >= end) {
                EXPECT_EQ(got, MinMax{}) << a << ".." << b;
                continue;
            }
            // The start rounds down and the end up to a chunk edge, clipped to the length. With
            // 257 samples, 40..70 becomes 32..96.
            const std::size_t first = a / 32 * 32;
            const std::size_t last = std::min<std::size_t>((end + 31) / 32 * 32, n);
            ASSERT_EQ(got, naive(s, first, last)) << n << " samples, " << a << ".." << b;
        }
    }
}

TEST(Peaks, RangeQueryEdgeCases) {
    std::vector<float> s(300, 0.0f);
    s[20] = 0.9f;   // inside the first chunk, after the asked range
    s[250] = -0.7f;
    const auto p = Peaks::build(s);
    EXPECT_EQ(p.minmax(0, 10), (MinMax{0.0f, 0.9f}));
    EXPECT_EQ(p.minmax(5, 5), MinMax{});
    EXPECT_EQ(p.minmax(7, 3), MinMax{});
    // The end is clipped to 300 and the start falls back to 224, the edge of its chunk, so the
    // sample at 250 is seen.
    EXPECT_EQ(p.minmax(240, 1'000'000), (MinMax{-0.7f, 0.0f}));
    EXPECT_EQ(p.minmax(300, 400), MinMax{});
    // A default-made object has no levels to read.
    EXPECT_EQ(Peaks{}.minmax(0, 10), MinMax{});
}

TEST(Peaks, ColumnsSplitTheSpanEvenly) {
    std::vector<float> s(300);
    // The swing grows from 1 to about 4 along the signal, so columns taken from different places
    // differ.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(static_cast<float>(i) * 0.05f) * (1.0f + i / 100.0f);
    const auto p = Peaks::build(s);

    const auto three = p.columns(3, 0.0, 300.0);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], p.minmax(0, 100));
    EXPECT_EQ(three[1], p.minmax(100, 200));
    EXPECT_EQ(three[2], p.minmax(200, 300));

    // Columns before the audio and past its end stay (0, 0).
    const auto four = p.columns(4, -100.0, 300.0);
    EXPECT_EQ(four[0], MinMax{});
    EXPECT_EQ(four[1], p.minmax(0, 100));
    // Each column is 150 samples wide: the first, 200..350, is clipped to the audio, and the
    // second starts at 350, past its end.
    const auto late = p.columns(2, 200.0, 500.0);
    EXPECT_EQ(late[0], p.minmax(200, 300));
    EXPECT_EQ(late[1], MinMax{});

    // Fractional edges round outwards.
    EXPECT_EQ(p.columns(1, 10.5, 40.2)[0], p.minmax(10, 41));
}

TEST(Peaks, NarrowColumnsStillCoverASample) {
    const auto s = noise(10'000, 11);
    const auto p = Peaks::build(s);
    // Each column is a tenth of a sample wide. Rounding outwards widens it to sample 0, and the
    // pair returned is that of the whole first chunk.
    const auto cols = p.columns(10, 0.0, 1.0);
    ASSERT_EQ(cols.size(), 10u);
    for (const auto& c : cols) EXPECT_EQ(c, p.levels[0][0]);
}

TEST(Peaks, ColumnsRefuseDegenerateRequests) {
    const auto p = Peaks::build(noise(1000, 5));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(p.columns(0, 0.0, 100.0).empty());
    // Non-finite, empty and reversed spans still give the requested number of columns, so a caller
    // can index them without a check.
    for (const auto& [a, b] : std::vector<std::pair<double, double>>{{nan, 10}, {0, nan}, {0, inf}, {-inf, 5}, {50, 50}, {60, 10}}) {
        const auto cols = p.columns(5, a, b);
        ASSERT_EQ(cols.size(), 5u);
        for (const auto& c : cols) EXPECT_EQ(c, MinMax{}) << a << ".." << b;
    }
    const auto none = Peaks::build({}).columns(5, 0.0, 10.0);
    ASSERT_EQ(none.size(), 5u);
    EXPECT_EQ(none[0], MinMax{});
}

TEST(Peaks, ColumnsOfASpanWiderThanTheDoubleRange) {
    // The column width overflows to infinity: the first column still starts at
    // `start` and so covers the whole channel; every later one starts past its end.
    const auto p = Peaks::build(noise(1000, 13));
    // The difference huge - -huge is already infinite before any division, so even one column
    // meets the overflow. Zero times an infinite width is NaN, which is why the first column needs
    // its start kept apart from that product.
    const double huge = std::numeric_limits<double>::max();
    for (std::size_t n : {1u, 3u}) {
        const auto cols = p.columns(n, -huge, huge);
        ASSERT_EQ(cols.size(), n);
        EXPECT_EQ(cols[0], p.minmax(0, 1000)) << n << " columns";
        for (std::size_t i = 1; i < n; ++i) EXPECT_EQ(cols[i], MinMax{}) << i;
    }
}

TEST(Peaks, ColumnCountIsCapped) {
    const auto p = Peaks::build(noise(64, 1));
    const auto cols = p.columns(2'000'000, 0.0, 64.0);
    EXPECT_EQ(cols.size(), Peaks::kMaxColumns);
    EXPECT_EQ(cols.front(), p.levels[0][0]);
    // The last column has to land in samples 32 to 63, so the capped columns must still reach the
    // end of the span.
    EXPECT_EQ(cols.back(), p.levels[0][1]);
}

}  // namespace
}  // namespace quorvane::audio_io

// Rate conversion: lengths round to the nearest frame, content below the new
// Nyquist frequency keeps its level, content above it is removed.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/resample.h"
#include "files_support.h"

namespace quorvane::engine::test {
namespace {

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(to - from));
}

TEST(Resample, LengthsRoundToTheNearestFrame) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t from, to;
        std::uint64_t out;
    } cases[] = {{44100, 44100, 48000, 48000}, {1, 48000, 44100, 1},  {1, 48000, 8000, 0},
                 {3, 48000, 8000, 1},          {7, 44100, 44100, 7}, {100, 0, 48000, 100}};
    for (const auto& c : cases) EXPECT_EQ(offline::resampled_length(c.frames, c.from, c.to), c.out);
    const auto out = offline::resample({std::vector<float>(441, 0.25f), {}}, 44100, 48000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 480u);
    EXPECT_TRUE(out[1].empty());
    // A constant stays constant away from the edges.
    for (std::size_t i = 60; i < 420; ++i) EXPECT_NEAR(out[0][i], 0.25f, 1e-4f);
}

TEST(Resample, KeepsThePassBandAndRemovesWhatWouldAlias) {
    const std::size_t n = 48000;
    const auto pass = offline::resample(sine(1, n, 48000, 1000).channels, 48000, 8000)[0];
    const auto stop = offline::resample(sine(1, n, 48000, 10000).channels, 48000, 8000)[0];
    ASSERT_EQ(pass.size(), 8000u);
    EXPECT_NEAR(rms(pass, 500, 7500), 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_LT(rms(stop, 500, 7500), 0.001);
    // An odd ratio with more phases than the table holds still converts cleanly.
    const auto odd = offline::resample(sine(1, n, 48000, 1000).channels, 48000, 44101)[0];
    EXPECT_EQ(odd.size(), 44101u);
    double worst = 0.0;
    for (std::size_t i = 1000; i < 43000; ++i)
        worst = std::max(worst, std::abs(odd[i] - 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44101.0)));
    EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace quorvane::engine::test

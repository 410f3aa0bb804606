// Long interleaved data takes the threaded path (slices of frames, channels
// sized before conversion); it must give what the per-sample general path
// gives for the same samples in the other byte order, in every layout, with
// blocks that do not divide the length and a trailing partial frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "audio-io/pcm.h"

namespace quorvane::audio_io {
namespace {

// The same samples with each sample's bytes reversed (whole frames only).
std::vector<std::uint8_t> swapped(const std::vector<std::uint8_t>& le, std::size_t bytes, std::size_t whole) {
    std::vector<std::uint8_t> be(le.begin(), le.begin() + static_cast<std::ptrdiff_t>(whole));
    for (std::size_t i = 0; i + bytes <= whole; i += bytes) std::reverse(be.begin() + i, be.begin() + i + bytes);
    return be;
}

TEST(PcmLong, ThreadedConversionEqualsTheGeneralPathInEveryLayout) {
    struct Case {
        const char* name;
        bool is_float, is_unsigned;
        std::uint32_t bytes;
        std::uint16_t channels;
    };
    const Case cases[] = {
        {"8-bit unsigned stereo", false, true, 1, 2}, {"16-bit mono", false, false, 2, 1},
        {"24-bit mono", false, false, 3, 1},           {"24-bit stereo", false, false, 3, 2},
        {"24-bit 5.1", false, false, 3, 6},            {"24-bit three channels", false, false, 3, 3},
        {"32-bit stereo", false, false, 4, 2},         {"float stereo", true, false, 4, 2},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        for (const std::size_t tail : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.name << (tail ? ", partial frame after" : ""));
            // Over the threading threshold, and no multiple of the block.
            const std::size_t frames = (std::size_t{1} << 20) / c.channels + 4097;
            const std::size_t frame_size = std::size_t{c.bytes} * c.channels;
            std::vector<std::uint8_t> le(frames * frame_size + tail);
            for (auto& b : le) b = static_cast<std::uint8_t>(rng());
            if (c.is_float) {
                // Some non-finite values among the samples, which read as 0.
                const float specials[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
                for (std::size_t i = 0; i < 2; ++i) std::memcpy(le.data() + (i * 977 + 5) * 4, &specials[i], 4);
            }
            PcmLayout layout;
            layout.is_float = c.is_float;
            layout.is_unsigned = c.is_unsigned;
            layout.bytes_per_sample = c.bytes;
            auto fast = pcm::deinterleave(le, layout, c.channels, frames + 10);
            ASSERT_TRUE(fast);
            layout.big_endian = true;
            auto general = pcm::deinterleave(swapped(le, c.bytes, frames * frame_size), layout, c.channels, frames);
            ASSERT_TRUE(general);
            ASSERT_EQ(fast->size(), c.channels);
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                ASSERT_EQ((*fast)[ch].size(), frames);
                // Bit patterns, so -0 against +0 would show too.
                const auto& a = (*fast)[ch];
                const auto& g = (*general)[ch];
                std::size_t differ = 0;
                for (std::size_t i = 0; i < frames; ++i)
                    differ += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(g[i]);
                EXPECT_EQ(differ, 0u) << "channel " << ch;
            }
            if (!c.is_float && c.bytes == 3) {
                // The last sample of the first channel, from its own bytes.
                const std::uint8_t* p = le.data() + (frames - 1) * frame_size;
                const auto v = static_cast<std::int32_t>(std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 |
                                                         std::uint32_t{p[2]} << 24) >> 8;
                EXPECT_EQ((*fast)[0].back(), static_cast<float>(v) / 8388608.0f);
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::audio_io

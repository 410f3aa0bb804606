#pragma once
// Integrated loudness (ITU-R BS.1770 gating) and true peak of a whole programme,
// fed in pieces. Memory stays fixed however long the programme is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::audio_io {

class LoudnessMeter {
public:
    // `channels` is clamped to 1..64; a rate that is not finite or below 1 kHz counts as 48 kHz.
    LoudnessMeter(std::uint32_t channels, float sample_rate);

    // Feeds `frames` frames of the first `count` planar channels.
    void process(std::span<const std::vector<float>> channels, std::size_t count, std::size_t frames);
    void process(std::span<const std::span<const float>> channels, std::size_t count, std::size_t frames);

    // Gated integrated loudness in LUFS, -144 when there is nothing to measure.
    float integrated_lufs() const;

    // The largest true-peak magnitude seen (linear).
    float true_peak = 0.0f;

    // 20 log10 of the true peak, at least -144 dB.
    float true_peak_db() const;

    std::size_t metered_channels() const noexcept { return weights_.size(); }
    std::uint32_t step_len() const noexcept { return step_len_; }

private:
    struct Stage {
        float b0, b1, b2, a1, a2;
        float z1 = 0.0f, z2 = 0.0f;
    };
    struct Channel {
        Stage shelf;
        Stage highpass;
        double sum = 0.0;
        std::array<float, 12> history{};
    };
    static constexpr std::size_t kBins = 1800;

    void run_channel(std::size_t c, const float* x, std::size_t n);
    void close_step();

    std::vector<float> weights_;
    std::vector<Channel> ch_;
    std::uint32_t step_len_ = 1;
    std::uint32_t in_step_ = 0;
    std::array<double, 4> steps_{};
    std::uint64_t steps_recorded_ = 0;
    std::array<std::uint64_t, kBins> bin_count_{};
    std::array<double, kBins> bin_energy_{};
    std::array<std::array<float, 12>, 4> taps_{};
};

}  // namespace quorvane::audio_io

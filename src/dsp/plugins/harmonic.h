/*
 * Each effect keeps smoothed parameter values, shared by all channels, apart from per-channel
 * state held in vectors. Those vectors are empty until do_prepare sizes them; reset() then clears
 * their contents but keeps their size.
 */
#pragma once
// The harmonic effects: Saturator (normalised tanh waveshaper), Lo-Fi
// (sample-and-hold with bit-depth quantisation) and Rectifier.
#include <cstdint>
#include <vector>

#include "dsp/plugin.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::harmonic {

// First-order DC blocker with a 10 Hz corner at the prepared rate.
struct DcBlocker {
    // Feedback factor, just under 1 once set; at 0 the filter is a plain difference of
    // neighbouring samples.
    float r = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;

    static float coefficient(float rate) noexcept;
    float process(float v) noexcept;
};

class Saturator final : public ParamPlugin {
public:
    Saturator();

    const PluginInfo& info() const override;
    void reset() override;

    float tone_coefficient() const noexcept { return tone_; }
    const Smoother& drive() const noexcept { return drive_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void update() noexcept;

    std::vector<DcBlocker> dc_;
    std::vector<float> tone_state_;
    float rate_ = kDefaultRate;
    Smoother drive_, bias_, mix_, output_;
    // Feedback factor of the tone low-pass; 0 means the filter is skipped.
    float tone_ = 0.0f;
};

class LoFi final : public ParamPlugin {
public:
    LoFi();

    const PluginInfo& info() const override;
    void reset() override;

    std::uint32_t noise_state() const noexcept { return rng_; }
    float hold_phase() const noexcept { return phase_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;

    // The last quantised value of each channel, repeated until the next capture.
    std::vector<float> held_;
    float rate_ = kDefaultRate;
    // Starts at 1 so that the first frame captures at once instead of playing the zeros in held_.
    float phase_ = 1.0f;
    // Must not be zero, because a xorshift generator stays at zero forever. reset() leaves it
    // alone, so the noise carries on rather than repeating.
    std::uint32_t rng_ = 77;
    Smoother mix_, noise_;
};

class Rectifier final : public ParamPlugin {
public:
    Rectifier();

    const PluginInfo& info() const override;
    void reset() override;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;

    std::vector<DcBlocker> dc_;
    float rate_ = kDefaultRate;
    Smoother mix_, output_;
};

}  // namespace quorvane::dsp::plugins::harmonic

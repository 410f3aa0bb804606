#pragma once
// The dynamics processors. Each treats its channels as one linked group: one
// detector over all channels and one gain applied to all of them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/delay_line.h"
#include "dsp/plugin.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins {

// Level of a linear amplitude in dB as the detectors see it: at least -144,
// NaN counts as -144 and infinity as the largest float.
float detector_db(float amplitude) noexcept;
// The linear gain of a reduction of r dB; 0 from 144 dB on.
float reduction_gain(float r) noexcept;

class Compressor final : public ParamPlugin {
public:
    Compressor();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t latency() const override { return lookahead_; }
    float gain_reduction_db() const override { return reported_; }

    // The static curve: desired reduction in dB for a detector level in dB.
    float desired_reduction(float level_db) const noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void derive() noexcept;

    std::vector<Section> sidechain_;
    std::vector<util::DelayLine> lines_;
    std::uint64_t lookahead_ = 0;
    float rate_ = kDefaultRate;
    float state_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    Smoother makeup_;
    Smoother mix_;
    float reported_ = 0.0f;
};

class ExpanderGate final : public ParamPlugin {
public:
    ExpanderGate();

    const PluginInfo& info() const override;
    void reset() override;
    float gain_reduction_db() const override { return reported_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void derive() noexcept;

    std::uint64_t hold_ = 2400;
    std::uint64_t counter_ = 0;
    float rate_ = kDefaultRate;
    float envelope_ = 0.0f;
    float envelope_coeff_ = 0.0f;
    float state_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float reported_ = 0.0f;
};

class DeEsser final : public ParamPlugin {
public:
    DeEsser();

    const PluginInfo& info() const override;
    void reset() override;
    float gain_reduction_db() const override { return reported_; }

    // The reduction the shelf is designed for now, in dB.
    float current_reduction() const noexcept { return reduction_; }
    // The reduction section of the first channel (identity without channels).
    Coeffs reduction_section() const noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void derive() noexcept;
    void design_reduction() noexcept;
    void clear_signal() noexcept;

    std::vector<Section> detectors_;
    std::vector<Section> reducers_;
    float rate_ = kDefaultRate;
    float envelope_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float reduction_ = 0.0f;
    float reported_ = 0.0f;
};

class Maximizer final : public ParamPlugin {
public:
    Maximizer();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t latency() const override { return window_len_ - 1; }
    float gain_reduction_db() const override { return reported_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void derive() noexcept;
    void clear_signal() noexcept;

    std::vector<util::DelayLine> lines_;
    std::vector<float> requested_;
    std::vector<float> held_window_;
    std::size_t window_len_ = 1;
    std::size_t window_pos_ = 0;
    double held_sum_ = 1.0;
    float rate_ = kDefaultRate;
    float held_ = 1.0f;
    float release_ = 0.0f;
    Smoother drive_;
    float ceiling_ = 0.0f;
    float reported_ = 0.0f;
};

}  // namespace quorvane::dsp::plugins

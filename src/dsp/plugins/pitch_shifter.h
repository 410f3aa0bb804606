#pragma once
// Real-time pitch shifter: two crossfaded taps sweeping through a short delay
// line per channel; the dry path sits at the taps' mean delay.
#include <vector>

#include "dsp/delay_line.h"
#include "dsp/plugin.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins {

class PitchShifter final : public ParamPlugin {
public:
    PitchShifter();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t latency() const override;

    float phase() const noexcept { return phase_; }
    float window() const noexcept { return window_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;

    std::vector<util::DelayLine> lines_;
    float rate_ = kDefaultRate;
    float window_ = 2400.0f;
    float phase_ = 0.0f;
    Smoother pitch_;
    Smoother mix_;
};

}  // namespace quorvane::dsp::plugins

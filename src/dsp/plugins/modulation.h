#pragma once
// The modulation and delay effects: Mod Delay, Chorus and Flanger (one type),
// and Phaser, all driven by a sine LFO shared by the channels.
#include <array>
#include <vector>

#include "dsp/delay_line.h"
#include "dsp/plugin.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::modulation {

// The LFO increment per sample for a rate in Hz: clamped to [0, 0.5], 0 when not finite.
float lfo_increment(float hz, float sample_rate) noexcept;

// Chorus (flanger flag off) or Flanger (flag on).
class ModFx final : public ParamPlugin {
public:
    explicit ModFx(bool flanger);
    static ModFx build(bool flanger) { return ModFx(flanger); }

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t tail_samples() const override;

    bool flanger() const noexcept { return flanger_; }
    float lfo_phase() const noexcept { return phase_; }
    // The delay in ms for an LFO value s with the current smoothed settings.
    float delay_ms(float s) const noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;
    void snap() noexcept;

    std::vector<util::DelayLine> lines_;
    std::vector<float> feedback_state_;
    float rate_ = kDefaultRate;
    float phase_ = 0.0f;
    Smoother delay_, depth_, feedback_, mix_;
    bool flanger_;
};

class ModDelay final : public ParamPlugin {
public:
    ModDelay();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t tail_samples() const override;

    const Smoother& time() const noexcept { return time_; }
    float lfo_phase() const noexcept { return phase_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;
    bool steady() const noexcept;
    void process_steady(Buffers buffers, std::size_t from, std::size_t frames, float inc) noexcept;

    std::vector<util::DelayLine> lines_;
    std::vector<float> lowpass_;
    float rate_ = kDefaultRate;
    float phase_ = 0.0f;
    Smoother time_, feedback_, mix_, depth_;
    float lowpass_coefficient_ = 0.0f;
};

class Phaser final : public ParamPlugin {
public:
    static constexpr std::size_t kMaxStages = 12;

    Phaser();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t tail_samples() const override;

    // Number of all-pass stages for a `stages` choice value.
    static std::size_t stage_count(float choice) noexcept;
    // The swept all-pass frequency: center * 2^(2 * depth * s), inside [20, 0.45 * rate].
    static float sweep_frequency(float center, float depth, float s, float sample_rate) noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;

    std::vector<std::array<float, kMaxStages>> states_;
    std::vector<float> feedback_state_;
    float rate_ = kDefaultRate;
    float phase_ = 0.0f;
    Smoother depth_, feedback_, center_, mix_;
};

}  // namespace quorvane::dsp::plugins::modulation

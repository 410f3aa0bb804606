/*
 * Declares processors that run on whole blocks and keep between calls only what the next sample
 * needs, such as a smoother, a filter's last values or a delay line. Those with parameters build
 * on ParamPlugin and turn changes into targets or coefficients in params_changed or read them at
 * the start of a block; Invert has none and derives from Plugin directly. Preparing comes before
 * processing because it sets the channel count or sizes the state held per channel.
 */
#pragma once
// Small utility processors: Gain, Trim, Invert, DC Offset Removal, Signal
// Generator, Dither and Time Shift.
#include <cstdint>
#include <vector>

#include "dsp/delay_line.h"
#include "dsp/plugin.h"
#include "dsp/plugins/oscillator.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::utility {

// Gain in dB for these processors: NaN or <= -96 dB is silence.
float utility_gain(float db) noexcept;

// Multiplies the first min(buffers, channels) buffers by a smoothed gain; at a
// settled unity gain the samples stay untouched.
void apply_gain(Buffers buffers, std::size_t frames, std::size_t channels, Smoother& smoother) noexcept;

// Gain (`trim` false) or Trim (`trim` true: 12 dB range, 10 ms glide and phase invert).
class Gain final : public ParamPlugin {
public:
    explicit Gain(bool trim = false);

    const PluginInfo& info() const override;
    void reset() override;

    // Read access to the gain in use and its target, which differ while a change is still gliding.
    const Smoother& smoother() const noexcept { return gain_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    float target() const noexcept;

    Smoother gain_;
    // Picks the parameter table, the plugin info and the glide time, and decides whether the
    // invert parameter is read at all.
    bool trim_;
};

inline Gain make_trim() { return Gain(true); }

class Invert final : public Plugin {
public:
    const PluginInfo& info() const override;
    void reset() override {}
    // With no parameters to offer, every name is refused here and has no value below.
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
};

class DcRemoval final : public ParamPlugin {
public:
    struct Record {
        // Feedback coefficient, the same in each channel's record; x1 and y1 hold that channel's
        // previous input and output.
        float r = 0.0f;
        float x1 = 0.0f;
        float y1 = 0.0f;
    };

    DcRemoval();

    const PluginInfo& info() const override;
    void reset() override;

    static float coefficient(float cutoff_hz, float rate) noexcept;
    const std::vector<Record>& records() const noexcept { return records_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;

    // One entry per prepared channel; empty until then, so an unprepared instance processes no
    // channels.
    std::vector<Record> records_;
    float rate_ = kDefaultRate;
};

class SignalGenerator final : public ParamPlugin {
public:
    SignalGenerator();

    const PluginInfo& info() const override;
    void reset() override;

    // The waveform a `waveform` value selects.
    static osc::OscWave wave(float value) noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;

    float rate_ = kDefaultRate;
    // A fixed seed makes new instances start from the same random sequence.
    osc::Osc osc_{12648430u};
    // Smoothed once per frame, so level and pitch changes glide instead of clicking.
    Smoother level_, freq_;
};

class Dither final : public ParamPlugin {
public:
    Dither();

    const PluginInfo& info() const override;
    void reset() override;

    // The quantisation step for a `bits` choice value.
    static float step(float bits_choice) noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    // The last quantisation error of each channel, subtracted from its next sample when noise
    // shaping is on.
    std::vector<float> errors_;
    // Shared by the channels and advanced twice per dithered sample, so they draw different noise.
    std::uint32_t rng_ = 53630;
};

// Delays the signal by a settable amount. A change does not move the read position at once: both
// the old and the new position are read and blended until the fade is over.
class TimeShift final : public ParamPlugin {
public:
    // Length of the fade in frames, about 5.3 ms at 48 kHz.
    static constexpr std::uint64_t kCrossfade = 256;

    TimeShift();

    const PluginInfo& info() const override;
    void reset() override;
    // The delay being moved to is reported, even while the old one is still fading out.
    std::uint64_t tail_samples() const override { return target_; }

    std::uint64_t current_delay() const noexcept { return current_; }
    std::uint64_t target_delay() const noexcept { return target_; }
    std::uint64_t crossfade_left() const noexcept { return counter_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    std::uint64_t computed_delay() const noexcept;

    std::vector<util::DelayLine> lines_;
    std::uint64_t current_ = 0;
    std::uint64_t target_ = 0;
    // Frames left in the crossfade; at 0 only target_ is read.
    std::uint64_t counter_ = 0;
    float rate_ = kDefaultRate;
};

}  // namespace quorvane::dsp::plugins::utility

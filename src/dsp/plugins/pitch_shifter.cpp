/*
 * Shifts pitch by sweeping the read position through each channel's delay line, so samples come
 * back faster or slower than they went in. Two taps half a window apart take turns, each silent
 * while its position jumps. Preparing sizes the lines, and parameter changes only move smoother
 * targets, which processing follows frame by frame.
 */
#include "dsp/plugins/pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"

namespace quorvane::dsp::plugins {

PitchShifter::PitchShifter() : ParamPlugin(PITCH_PARAMS) {
    pitch_.current = pitch_.target = 0.0f;
    mix_.current = mix_.target = 1.0f;
}

const PluginInfo& PitchShifter::info() const { return PITCH_INFO; }

// A 2400-sample window reports 1201. The dry read at w / 2 + 2 has that same delay, since position
// 1 is the sample just written.
std::uint64_t PitchShifter::latency() const {
    const std::int64_t n = base::saturating_round(static_cast<double>(window_) / 2.0 + 1.0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

void PitchShifter::refresh_targets() noexcept {
    const float pitch = params_[0] + params_[1] / 100.0f;
    const float mix = params_[2] / 100.0f;
    if (std::isfinite(pitch)) pitch_.target = pitch;
    if (std::isfinite(mix)) mix_.target = mix;
}

void PitchShifter::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    window_ = std::max(0.05f * rate_, 16.0f);
    // The farthest tap reads at w + 2; the margin also covers its interpolation neighbour.
    const auto longest = static_cast<std::uint64_t>(base::saturating_floor(window_)) + 8;
    lines_.assign(cap_channels(channels), util::DelayLine(longest));
    pitch_.set_time(0.03, rate_);
    mix_.set_time(0.02, rate_);
    // Must precede reset, which snaps the smoothers to these targets.
    refresh_targets();
    reset();
}

void PitchShifter::reset() {
    for (auto& l : lines_) l.clear();
    phase_ = 0.0f;
    pitch_.snap();
    mix_.snap();
}

void PitchShifter::params_changed(std::size_t) { refresh_targets(); }

void PitchShifter::process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = std::min(buffers.size(), lines_.size());
    frames = block_frames(buffers, channels, frames);
    const float w = window_;
    const double dry_pos = static_cast<double>(w) / 2.0 + 2.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float ratio = std::exp2(pitch_.step() / 12.0f);
        const float mix = mix_.step();
        // The tap delay changes by 1 - ratio samples per frame: an octave up has ratio 2, so it
        // shrinks by one. Subtracting the floor wraps the phase in both directions.
        phase_ += (1.0f - ratio) / w;
        phase_ -= std::floor(phase_);
        if (!std::isfinite(phase_)) phase_ = 0.0f;
        const float s = std::sin(std::numbers::pi_v<float> * phase_);
        // wa is 0 at phase 0, where tap A jumps, and wb is 0 at 0.5, where tap B does; they sum to
        // 1.
        const float wa = s * s;
        const float wb = 1.0f - wa;
        const double pos_a = static_cast<double>(w) * phase_ + 2.0;
        const double pos_b = static_cast<double>(w) * (phase_ < 0.5f ? phase_ + 0.5f : phase_ - 0.5f) + 2.0;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            float& x = buffers[ch][i];
            util::DelayLine& line = lines_[ch];
            line.write(finite_or_zero(x));
            const float wet = wa * line.read_linear(pos_a) + wb * line.read_linear(pos_b);
            x = mix * wet + (1.0f - mix) * line.read_linear(dry_pos);
        }
    }
}

}  // namespace quorvane::dsp::plugins

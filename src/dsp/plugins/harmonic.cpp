/*
 * Shapes audio in place with three effects that follow one flow: a parameter change moves smoother
 * targets, and the sample loop steps each smoother once per frame and uses that value for every
 * channel, so the channels stay matched. Preparing has to come before processing, because it sizes
 * the per-channel filter and hold state that the loops index by channel. It also stores the rate
 * before working out targets and ends in reset(), so a prepared effect starts from silence with no
 * glide under way.
 */
#include "dsp/plugins/harmonic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/catalog.h"
#include "dsp/plugins/oscillator.h"

namespace quorvane::dsp::plugins::harmonic {

namespace {

// A NaN or infinite value leaves the last good target in place, so it can't enter the smoother and
// spoil every later sample.
void set_if_finite(Smoother& s, float v) noexcept {
    if (std::isfinite(v)) s.target = v;
}

}  // namespace

// At 48000 Hz this gives exp(-0.001309), about 0.9987; a higher rate moves it closer to 1, which
// keeps the corner at the same frequency.
float DcBlocker::coefficient(float rate) noexcept { return std::exp(-62.83185f / rate); }

float DcBlocker::process(float v) noexcept {
    // For a constant input v - x1 is 0, so the output only shrinks by the factor r per sample and
    // the offset dies away.
    const float y = flush_state(v - x1 + r * y1);
    x1 = v;
    y1 = y;
    return y;
}

// ---- Saturator ----

Saturator::Saturator() : ParamPlugin(SAT_PARAMS) {
    update();
    for (Smoother* s : {&drive_, &bias_, &mix_, &output_}) s->snap();
}

const PluginInfo& Saturator::info() const { return SAT_INFO; }

void Saturator::update() noexcept {
    set_if_finite(drive_, db_to_gain(params_[0]));
    // Halved so that 100 percent moves the working point on the tanh curve to 0.5.
    set_if_finite(bias_, params_[1] / 100.0f * 0.5f);
    set_if_finite(mix_, params_[3] / 100.0f);
    set_if_finite(output_, db_to_gain(params_[4]));
    const float tone = params_[2];
    // From 19999 up the coefficient is 0, which do_process takes as filter off. Otherwise it
    // depends on rate_: a tone of 1000 at 48000 Hz gives exp(-0.1309), about 0.877. It isn't
    // smoothed, so a change takes effect at the next block.
    tone_ = tone >= 19999.0f ? 0.0f : std::exp(-2.0f * std::numbers::pi_v<float> * tone / rate_);
}

void Saturator::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    dc_.assign(channels, DcBlocker{DcBlocker::coefficient(rate_)});
    tone_state_.assign(channels, 0.0f);
    for (Smoother* s : {&drive_, &bias_, &mix_, &output_}) s->set_time(0.02, rate_);
    update();
    reset();
}

void Saturator::reset() {
    for (DcBlocker& d : dc_) d.x1 = d.y1 = 0.0f;
    std::fill(tone_state_.begin(), tone_state_.end(), 0.0f);
    for (Smoother* s : {&drive_, &bias_, &mix_, &output_}) s->snap();
}

void Saturator::params_changed(std::size_t) { update(); }

void Saturator::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const float c = tone_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = drive_.step();
        const float b = bias_.step();
        const float mix = mix_.step();
        const float out = output_.step();
        const float t0 = std::tanh(b);
        // Scales the curve so that an input of 1 comes out as 1 whatever the drive. With g = 1 and
        // b = 0, k is 1 / 0.7616 = 1.313, and an input of 0.5 gives 0.4621 * 1.313 = 0.607. The
        // floor limits k to 1000 when the drive is so low that the difference nears zero.
        const float k = 1.0f / std::max(std::tanh(g + b) - t0, 0.001f);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            float& x = buffers[ch][i];
            const float in = finite_or_zero(x);
            // Subtracting t0 makes silence map to exactly 0 even with a bias.
            float s = (std::tanh(b + g * in) - t0) * k;
            // Without bias the curve is symmetric about zero and adds no offset of its own, so the
            // blocker is needed only when b is positive.
            if (b > 0.0f) s = dc_[ch].process(s);
            if (c > 0.0f) {
                s = flush_state(s + c * (tone_state_[ch] - s));
                tone_state_[ch] = s;
            }
            x = out * ((1.0f - mix) * in + mix * s);
        }
    }
}

// ---- Lo-Fi ----

LoFi::LoFi() : ParamPlugin(LOFI_PARAMS) {
    mix_.current = mix_.target = 1.0f;
    refresh_targets();
    for (Smoother* s : {&mix_, &noise_}) s->snap();
}

const PluginInfo& LoFi::info() const { return LOFI_INFO; }

void LoFi::refresh_targets() noexcept {
    set_if_finite(mix_, params_[3] / 100.0f);
    // Squaring gives finer control at the low end: 50 percent is 0.025 and 100 percent is 0.1.
    const float n = params_[2] / 100.0f;
    set_if_finite(noise_, n * n * 0.1f);
}

void LoFi::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    held_.assign(channels, 0.0f);
    for (Smoother* s : {&mix_, &noise_}) s->set_time(0.02, rate_);
    refresh_targets();
    reset();
}

void LoFi::reset() {
    std::fill(held_.begin(), held_.end(), 0.0f);
    phase_ = 1.0f;
    for (Smoother* s : {&mix_, &noise_}) s->snap();
}

void LoFi::params_changed(std::size_t) { refresh_targets(); }

void LoFi::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    // The step between output levels. A value of 8 gives 2^-7 = 0.0078125, so 0.3 becomes 38.4
    // steps, rounds to 38 and is held as 0.296875.
    const float q = std::exp2(1.0f - params_[0]);
    // The share of a hold period covered by one frame: 12000 at 48000 Hz is 0.25, a capture every
    // fourth frame. The limit of 1 means one subtraction per frame is enough.
    const float a = std::min(params_[1] / rate_, 1.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        const float m = mix_.step();
        const float n = noise_.step();
        phase_ += a;
        const bool capture = phase_ >= 1.0f;
        // Keeps the remainder instead of zeroing it, so uneven ratios still average the right
        // capture rate.
        if (capture) phase_ -= 1.0f;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            float& x = buffers[ch][i];
            const float in = finite_or_zero(x);
            if (capture) {
                float w = 0.0f;
                if (n > 0.0f) {
                    // Steps once per channel, so channels get different noise. With no noise the
                    // generator stands still.
                    rng_ = osc::xorshift32(rng_);
                    w = n * osc::noise_value(rng_);
                }
                held_[ch] = q * std::round((in + w) / q);
            }
            x = (1.0f - m) * in + m * held_[ch];
        }
    }
}

// ---- Rectifier ----

Rectifier::Rectifier() : ParamPlugin(RECT_PARAMS) {
    mix_.current = mix_.target = 1.0f;
    output_.current = output_.target = 1.0f;
    refresh_targets();
    mix_.snap();
    output_.snap();
}

const PluginInfo& Rectifier::info() const { return RECT_INFO; }

void Rectifier::refresh_targets() noexcept {
    set_if_finite(mix_, params_[1] / 100.0f);
    set_if_finite(output_, db_to_gain(params_[2]));
}

void Rectifier::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    dc_.assign(channels, DcBlocker{DcBlocker::coefficient(rate_)});
    mix_.set_time(0.02, rate_);
    output_.set_time(0.02, rate_);
    refresh_targets();
    reset();
}

void Rectifier::reset() {
    for (DcBlocker& d : dc_) d.x1 = d.y1 = 0.0f;
    mix_.snap();
    output_.snap();
}

void Rectifier::params_changed(std::size_t) { refresh_targets(); }

void Rectifier::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const float mode = params_[0];
    // Modes outside 0.5 to 1.5 count as half-wave, NaN included, since it fails both comparisons.
    const bool full = mode >= 0.5f && mode < 1.5f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float mix = mix_.step();
        const float out = output_.step();
        for (std::size_t ch = 0; ch < channels; ++ch) {
            float& x = buffers[ch][i];
            const float in = finite_or_zero(x);
            const float r = full ? std::fabs(in) : std::max(in, 0.0f);
            // A rectified signal never goes below zero, so it carries an offset that has to be
            // removed before the mix.
            const float y = dc_[ch].process(r);
            x = out * ((1.0f - mix) * in + mix * y);
        }
    }
}

}  // namespace quorvane::dsp::plugins::harmonic

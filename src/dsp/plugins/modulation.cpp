/*
 * Mixes each input with a copy of itself that an LFO moves in time or phase, and feeds part of
 * that copy back. The three effects share a layout: one phase, counted in cycles from 0 up to 1,
 * serves all channels, and odd channels read it at an offset to give stereo width. Parameters set
 * smoother targets, and the loops step the smoothers once per frame before any channel uses them.
 * Preparing must come first, since it allocates the delay lines and filter states.
 */
#include "dsp/plugins/modulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/simd4.h"

namespace quorvane::dsp::plugins::modulation {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

void set_if_finite(Smoother& s, float v) noexcept {
    if (std::isfinite(v)) s.target = v;
}

// Cubic read of a delay of `ms` milliseconds, kept inside the line.
float read_ms(const util::DelayLine& line, float ms, float rate) noexcept {
    // 5 ms at 48000 Hz is a delay of 240 samples; the fraction is kept for the interpolation.
    double d = static_cast<double>(ms) * 0.001 * rate;
    // std::clamp would let NaN through, so it is replaced first.
    if (!std::isfinite(d)) d = 2.0;
    // The cubic read uses one sample nearer than the whole delay and two further back, hence the
    // margins at both ends. The inner max keeps the upper bound from falling below the lower one
    // on a very short line, which std::clamp doesn't allow.
    d = std::clamp(d, 2.0, std::max(static_cast<double>(line.length()) - 4.0, 2.0));
    return line.read_cubic(d);
}

// A single subtraction is enough because callers add at most a fraction of a cycle to a phase
// below 1.
float wrap(float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }

// Relies on lfo_increment's limit of 0.5: a phase below 1 stays below 1 after one subtraction.
void advance(float& phase, float inc) noexcept {
    phase += inc;
    if (phase >= 1.0f) phase -= 1.0f;
}

// Infinite, NaN and negative lengths all become 0, since converting them to an unsigned integer
// directly would be undefined.
std::uint64_t truncate(double v) noexcept {
    if (!std::isfinite(v) || v < 0.0) return 0;
    return static_cast<std::uint64_t>(base::saturating_trunc(v));
}

}  // namespace

// Cycles per sample: 2 Hz at 48000 Hz is about 0.0000417. A result that isn't finite stops the LFO
// rather than spoiling the phase for good.
float lfo_increment(float hz, float sample_rate) noexcept {
    const float inc = hz / sample_rate;
    if (!std::isfinite(inc)) return 0.0f;
    return std::clamp(inc, 0.0f, 0.5f);
}

// ---- Chorus / Flanger ----

ModFx::ModFx(bool flanger) : ParamPlugin(flanger ? std::span<const ParamInfo>(FLANGER_PARAMS) : CHORUS_PARAMS), flanger_(flanger) {
    refresh_targets();
}

const PluginInfo& ModFx::info() const { return flanger_ ? FLANGER_INFO : CHORUS_INFO; }

void ModFx::refresh_targets() noexcept {
    set_if_finite(delay_, params_[2]);
    set_if_finite(depth_, params_[1] / 100.0f);
    set_if_finite(feedback_, params_[3] / 100.0f);
    set_if_finite(mix_, params_[4] / 100.0f);
}

void ModFx::snap() noexcept {
    delay_.snap();
    depth_.snap();
    feedback_.snap();
    mix_.snap();
}

void ModFx::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    // Room for 45 ms plus 8 spare samples: 2160 + 8 = 2168 at 48000 Hz. A longer delay is cut to
    // the line's length by read_ms.
    const auto longest = static_cast<std::uint64_t>(std::max<std::int64_t>(base::saturating_floor(0.045 * rate_), 0)) + 8;
    lines_.assign(channels, util::DelayLine(longest));
    feedback_state_.assign(channels, 0.0f);
    for (Smoother* s : {&delay_, &depth_, &feedback_, &mix_}) s->set_time(0.03, rate_);
    refresh_targets();
    phase_ = 0.0f;
    snap();
}

void ModFx::reset() {
    for (auto& l : lines_) l.clear();
    std::fill(feedback_state_.begin(), feedback_state_.end(), 0.0f);
    phase_ = 0.0f;
    snap();
}

void ModFx::params_changed(std::size_t) { refresh_targets(); }

std::uint64_t ModFx::tail_samples() const { return truncate(0.2 * rate_); }

// Uses the smoothers' current values, so delay_ and depth_ must already be stepped for this frame.
// The flanger sweeps down from the set delay: 4 ms at depth 0.5 moves between 2 and 4 ms, never
// below 0.05. The chorus sweeps up: 10 ms at depth 1 moves between 10 and 16 ms.
float ModFx::delay_ms(float s) const noexcept {
    const float delay = delay_.current, depth = depth_.current;
    if (flanger_) return std::max(delay * (1.0f - depth / 2.0f * (1.0f - s)), 0.05f);
    return delay + depth * 3.0f * (1.0f + s);
}

void ModFx::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const float inc = lfo_increment(params_[0], rate_);
    // A quarter cycle puts the odd channels 90 degrees ahead. The flanger always uses it; the
    // chorus scales it by params_[5], where 0 makes both sides move together.
    const float offset = flanger_ ? 0.25f : params_[5] / 100.0f * 0.25f;
    for (std::size_t i = 0; i < frames; ++i) {
        advance(phase_, inc);
        delay_.step();
        depth_.step();
        const float fb = feedback_.step();
        const float mix = mix_.step();
        const float s_even = std::sin(kTwoPi * phase_);
        const float s_odd = channels > 1 ? std::sin(kTwoPi * wrap(phase_ + offset)) : s_even;
        const float d_even = delay_ms(s_even);
        const float d_odd = delay_ms(s_odd);
        for (std::size_t c = 0; c < channels; ++c) {
            float& x = buffers[c][i];
            const float dry = finite_or_zero(x);
            util::DelayLine& line = lines_[c];
            // The line is written before it is read, so this frame's wet value isn't known yet and
            // the feedback comes from the frame before.
            line.write(flush_state(dry + fb * feedback_state_[c]));
            const float wet = read_ms(line, (c & 1) ? d_odd : d_even, rate_);
            feedback_state_[c] = flush_state(wet);
            x = (1.0f - mix) * dry + mix * wet;
        }
    }
}

// ---- Mod Delay ----

ModDelay::ModDelay() : ParamPlugin(DELAY_PARAMS) {
    time_.current = 250.0f;
    refresh_targets();
}

const PluginInfo& ModDelay::info() const { return DELAY_INFO; }

void ModDelay::refresh_targets() noexcept {
    set_if_finite(time_, params_[0]);
    set_if_finite(feedback_, params_[1] / 100.0f);
    set_if_finite(mix_, params_[2] / 100.0f);
    set_if_finite(depth_, params_[4] / 100.0f * 5.0f);
    // Needs rate_, so do_prepare stores the rate before calling here. A cutoff of 4000 at 48000 Hz
    // gives exp(-0.5236), about 0.592. A result that isn't finite keeps the previous coefficient.
    const float c = std::exp(-kTwoPi * params_[5] / rate_);
    if (std::isfinite(c)) lowpass_coefficient_ = c;
}

void ModDelay::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    // Room for 2.01 seconds, 96480 samples at 48000 Hz, plus 8 spare.
    const double want = std::floor(2.01 * rate_);
    const std::uint64_t longest =
        std::isfinite(want) ? static_cast<std::uint64_t>(std::max<std::int64_t>(base::saturating_floor(want), 0)) + 8 : 8;
    // Each line made in place: a two-second line is half a megabyte, and a
    // copy of a template line would write it twice.
    lines_.clear();
    lines_.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c) lines_.emplace_back(longest);
    lowpass_.assign(channels, 0.0f);
    // Moving the read position bends the pitch of the echoes, so the delay time glides more slowly
    // than the other values.
    time_.set_time(0.12, rate_);
    for (Smoother* s : {&feedback_, &mix_, &depth_}) s->set_time(0.02, rate_);
    refresh_targets();
    phase_ = 0.0f;
    for (Smoother* s : {&time_, &feedback_, &mix_, &depth_}) s->snap();
}

void ModDelay::reset() {
    for (auto& l : lines_) l.clear();
    std::fill(lowpass_.begin(), lowpass_.end(), 0.0f);
    phase_ = 0.0f;
    for (Smoother* s : {&time_, &feedback_, &mix_, &depth_}) s->snap();
}

void ModDelay::params_changed(std::size_t) { refresh_targets(); }

std::uint64_t ModDelay::tail_samples() const {
    // Counts how many repeats it takes to fall by 60 dB. Feedback of 50 percent loses 6.02 dB per
    // pass, so n is 1 + 9.97; with 250 ms at 48000 Hz the tail is about 131,600 samples. The sign
    // of the feedback doesn't affect the decay, hence fabs. Below 0.001 only one echo counts,
    // which also avoids the logarithm of 0, and high feedback stops at 500 repeats.
    const double g = std::min(std::fabs(static_cast<double>(params_[1])) / 100.0, 0.99);
    const double n = g < 0.001 ? 1.0 : 1.0 + std::min(-60.0 / (20.0 * std::log10(g)), 500.0);
    return truncate(static_cast<double>(params_[0]) / 1000.0 * rate_ * n);
}

// No smoother moving and no modulation depth: every read of a channel sits at
// one delay, whatever the LFO does (the depth multiplies it away exactly).
bool ModDelay::steady() const noexcept {
    return !time_.moving() && !feedback_.moving() && !mix_.moving() && !depth_.moving() && depth_.current == 0.0f;
}

// The steady form of the per-frame loop below, with the same arithmetic per
// sample: a run of frames whose reads only reach samples written before the
// run has its reads done first, four at a time, then the low-pass in order,
// then the writes and the outputs.
void ModDelay::process_steady(Buffers buffers, std::size_t from, std::size_t frames, float inc) noexcept {
    using simd::V4;
    // The LFO still turns; its steps ride in the first channel's low-pass
    // loop, beside that loop's own dependency chain.
    if (buffers.empty())
        for (std::size_t i = from; i < frames; ++i) advance(phase_, inc);
    // Worked on as a local copy and stored back once, after the first channel.
    float phase = phase_;
    const float time = time_.current, fb = feedback_.current, mix = mix_.current, k = lowpass_coefficient_;
    constexpr std::size_t kRun = 256;
    alignas(16) float window[kRun + 4];
    alignas(16) float wet[kRun];
    for (std::size_t c = 0; c < buffers.size(); ++c) {
        util::DelayLine& line = lines_[c];
        float* x = buffers[c].data();
        // read_ms's clamp, then the read's own split.
        double d = static_cast<double>(time) * 0.001 * rate_;
        if (!std::isfinite(d)) d = 2.0;
        d = std::clamp(d, 2.0, std::max(static_cast<double>(line.length()) - 4.0, 2.0));
        // 10.3 ms at 48000 Hz gives d = 494.4, so ki is 494 and f is 0.4. Both hold for the whole
        // call because the delay can't move here.
        const auto ki = static_cast<std::size_t>(d);
        const float f = static_cast<float>(d - static_cast<double>(ki));
        const std::size_t mask = line.mask();
        const float* ring = line.data();
        float& state = lowpass_[c];
        for (std::size_t i = from; i < frames;) {
            // behind(ki - 1) of the run's last frame must precede the run.
            const std::size_t run = std::min({frames - i, kRun, ki - 1});
            // window[j] = the sample ki + 2 - j behind the run's first write.
            const std::size_t start = (line.pos() - ki - 2) & mask;
            // Each read needs four neighbouring samples, so a run needs three more than its
            // length: at most 259, which fits window. The mask wraps both the index and the
            // unsigned subtraction in start around the ring.
            for (std::size_t j = 0; j < run + 3; ++j) window[j] = ring[(start + j) & mask];
            std::size_t n = 0;
            for (; n + 4 <= run; n += 4) {
                // The window runs from oldest to newest, so y2 is the first load and ym1 the last.
                // Each load is one sample further on, so lane m of all four belongs to frame n +
                // m. The copies are used because these addresses aren't all 16-byte aligned.
                V4 y2, y1, y0, ym1;
                __builtin_memcpy(&y2, window + n, sizeof y2);
                __builtin_memcpy(&y1, window + n + 1, sizeof y1);
                __builtin_memcpy(&y0, window + n + 2, sizeof y0);
                __builtin_memcpy(&ym1, window + n + 3, sizeof ym1);
                const V4 e = util::DelayLine::cubic(ym1, y0, y1, y2, f);
                __builtin_memcpy(wet + n, &e, sizeof e);
            }
            for (; n < run; ++n) wet[n] = util::DelayLine::cubic(window[n + 3], window[n + 2], window[n + 1], window[n], f);
            // The low-pass, the line inputs and the outputs in one loop, so
            // the outputs overlap the low-pass's chain.
            float* xi = x + i;
            float s = state;
            for (n = 0; n < run; ++n) {
                const float echo = wet[n];
                s = flush_state(echo + k * (s - echo));
                const float dry = finite_or_zero(xi[n]);
                // The window is reused for the line's new input. That works only because every
                // read of this run is already in wet.
                window[n] = flush_state(dry + fb * s);
                xi[n] = (1.0f - mix) * dry + mix * s;
                // Tied to one channel so that the phase moves once per frame, not once per
                // channel.
                if (c == 0) advance(phase, inc);
            }
            state = s;
            // Must follow the reads and come before the next run, which finds its start from the
            // new position and may read these samples.
            line.write_block(window, run);
            i += run;
        }
        if (c == 0) phase_ = phase;
    }
}

void ModDelay::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const float inc = lfo_increment(params_[3], rate_);
    const float k = lowpass_coefficient_;
    for (std::size_t i = 0; i < frames; ++i) {
        // Checked on every frame, so a block that begins with a glide switches over as soon as it
        // settles: if that happens at frame 100 of 512, frames 100 to 511 take the fast path.
        if (steady()) {
            process_steady(buffers, i, frames, inc);
            return;
        }
        advance(phase_, inc);
        const float time = time_.step();
        const float fb = feedback_.step();
        const float mix = mix_.step();
        const float depth = depth_.step();
        const float s_even = std::sin(kTwoPi * phase_);
        const float s_odd = channels > 1 ? std::sin(kTwoPi * wrap(phase_ + 0.25f)) : s_even;
        // The sweep only lengthens the delay: a depth of 2 ms moves it between time and time + 2
        // ms.
        const float d_even = time + depth / 2.0f * (1.0f + s_even);
        const float d_odd = time + depth / 2.0f * (1.0f + s_odd);
        for (std::size_t c = 0; c < channels; ++c) {
            float& x = buffers[c][i];
            const float dry = finite_or_zero(x);
            util::DelayLine& line = lines_[c];
            const float echo = read_ms(line, (c & 1) ? d_odd : d_even, rate_);
            float& state = lowpass_[c];
            state = flush_state(echo + k * (state - echo));
            const float wet = state;
            // The echo is read before this write, so its filtered value can go back in the same
            // frame. Feeding back the filtered value makes each repeat duller than the last.
            // process_steady has to keep the same order and arithmetic, or switching between the
            // paths would be heard.
            line.write(flush_state(dry + fb * wet));
            x = (1.0f - mix) * dry + mix * wet;
        }
    }
}

// ---- Phaser ----

Phaser::Phaser() : ParamPlugin(PHASER_PARAMS) {
    center_.current = 800.0f;
    refresh_targets();
}

const PluginInfo& Phaser::info() const { return PHASER_INFO; }

// Turns the choice index into a number of all-pass stages, with 6 for anything unknown. The steps
// aren't even: index 3 is 8 and index 4 is 12. The largest result must fit the per-channel state
// array, which do_process indexes up to this count.
std::size_t Phaser::stage_count(float choice) noexcept {
    if (!std::isfinite(choice)) return 6;
    switch (base::saturating_round(choice)) {
        case 0: return 2;
        case 1: return 4;
        case 2: return 6;
        case 3: return 8;
        case 4: return 12;
        default: return 6;
    }
}

// Sweeps up to two octaves either side of the centre: 800 Hz at depth 1 runs from 200 to 3200 Hz.
// The upper limit of 0.45 times the rate, 21600 Hz at 48000, keeps the later tangent away from its
// pole at half the rate.
float Phaser::sweep_frequency(float center, float depth, float s, float sample_rate) noexcept {
    float f = center * std::exp2(2.0f * depth * s);
    if (std::isnan(f)) f = 20.0f;
    return std::clamp(f, 20.0f, std::max(0.45f * sample_rate, 20.0f));
}

void Phaser::refresh_targets() noexcept {
    set_if_finite(depth_, params_[1] / 100.0f);
    set_if_finite(feedback_, params_[3] / 100.0f);
    set_if_finite(center_, params_[4]);
    set_if_finite(mix_, params_[5] / 100.0f);
}

void Phaser::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    states_.assign(channels, {});
    feedback_state_.assign(channels, 0.0f);
    for (Smoother* s : {&depth_, &feedback_, &center_, &mix_}) s->set_time(0.03, rate_);
    refresh_targets();
    phase_ = 0.0f;
    for (Smoother* s : {&depth_, &feedback_, &center_, &mix_}) s->snap();
}

void Phaser::reset() {
    for (auto& s : states_) s.fill(0.0f);
    std::fill(feedback_state_.begin(), feedback_state_.end(), 0.0f);
    phase_ = 0.0f;
    for (Smoother* s : {&depth_, &feedback_, &center_, &mix_}) s->snap();
}

void Phaser::params_changed(std::size_t) { refresh_targets(); }

std::uint64_t Phaser::tail_samples() const { return truncate(0.1 * rate_); }

void Phaser::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const float inc = lfo_increment(params_[0], rate_);
    const std::size_t n = stage_count(params_[2]);
    const float pi_over_rate = std::numbers::pi_v<float> / rate_;
    // Gives the all-pass coefficient that shifts the phase by 90 degrees at f. At a quarter of the
    // rate t is 1 and the result is 0; 800 Hz at 48000 gives about -0.900.
    const auto coefficient = [&](float f) {
        const float t = std::tan(f * pi_over_rate);
        return (t - 1.0f) / (t + 1.0f);
    };
    for (std::size_t i = 0; i < frames; ++i) {
        advance(phase_, inc);
        const float depth = depth_.step();
        const float fb = feedback_.step();
        const float center = center_.step();
        const float mix = mix_.step();
        const float a_even = coefficient(sweep_frequency(center, depth, std::sin(kTwoPi * phase_), rate_));
        const float a_odd = channels > 1
                                ? coefficient(sweep_frequency(center, depth, std::sin(kTwoPi * wrap(phase_ + 0.25f)), rate_))
                                : a_even;
        for (std::size_t c = 0; c < channels; ++c) {
            float& x = buffers[c][i];
            const float dry = finite_or_zero(x);
            const float a = (c & 1) ? a_odd : a_even;
            auto& z = states_[c];
            // Uses the chain's output from the previous frame, since this frame's output depends
            // on u itself.
            float u = dry + fb * feedback_state_[c];
            for (std::size_t k = 0; k < n; ++k) {
                // A first-order all-pass with one stored value: the level stays the same at every
                // frequency and only the phase turns. z[k] must be updated from this stage's input
                // and output before u moves on to the next stage.
                const float y = a * u + z[k];
                z[k] = flush_state(u - a * y);
                u = y;
            }
            feedback_state_[c] = flush_state(u);
            // The notches appear only here, where the shifted signal cancels the dry one; at full
            // mix there is no dry signal left to cancel.
            x = (1.0f - mix) * dry + mix * u;
        }
    }
}

}  // namespace quorvane::dsp::plugins::modulation

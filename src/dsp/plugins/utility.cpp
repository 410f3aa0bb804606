/*
 * Implements small processors that work in place on the caller's buffers, sharing set_up to limit
 * each block to the usable channels and frames. Parameter changes are turned into smoother
 * targets, coefficients or delays outside the sample loops, or read once at the start of a block.
 * Gain and the signal generator glide to new values through smoothers, and the time shift
 * crossfades between two delays. State kept per channel is sized in prepare, and the size of that
 * vector then serves as the channel limit.
 */
#include "dsp/plugins/utility.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/plugins/instrument_events.h"

namespace quorvane::dsp::plugins::utility {

namespace {

// Returns the number of channels to process and shortens frames through the reference, so callers
// must use the changed value afterwards.
std::size_t set_up(Buffers buffers, std::size_t channels, std::size_t& frames) noexcept {
    const std::size_t n = std::min(buffers.size(), channels);
    frames = block_frames(buffers, n, frames);
    return n;
}

}  // namespace

float utility_gain(float db) noexcept {
    // The NaN test comes first because a NaN would fail the comparison with -96 and reach pow.
    if (std::isnan(db) || db <= -96.0f) return 0.0f;
    // 20 dB gives 10 and -6 dB about 0.5. The cap at 200 dB limits the result to 1e10, so even an
    // infinite input yields a finite float.
    return static_cast<float>(std::pow(10.0, static_cast<double>(std::min(db, 200.0f)) / 20.0));
}

void apply_gain(Buffers buffers, std::size_t frames, std::size_t channels, Smoother& smoother) noexcept {
    const std::size_t n = set_up(buffers, channels, frames);
    // While the gain moves, frames form the outer loop: the smoother must step once per frame, and
    // the channels share that value. Once settled, a plain loop per channel is enough.
    if (smoother.moving()) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float g = smoother.step();
            for (std::size_t c = 0; c < n; ++c) buffers[c][i] *= g;
        }
        return;
    }
    const float g = smoother.current;
    // Skipping the multiplication also keeps unusual bit patterns, such as NaN payloads, as they
    // came in.
    if (g == 1.0f) return;
    for (std::size_t c = 0; c < n; ++c) {
        float* x = buffers[c].data();
        for (std::size_t i = 0; i < frames; ++i) x[i] *= g;
    }
}

// ---- Gain and Trim ----

Gain::Gain(bool trim) : ParamPlugin(trim ? std::span<const ParamInfo>(TRIM_PARAMS) : GAIN_PARAMS), trim_(trim) {
    gain_.current = gain_.target = 1.0f;
}

const PluginInfo& Gain::info() const { return trim_ ? TRIM_INFO : GAIN_INFO; }

float Gain::target() const noexcept {
    const float g = utility_gain(params_[0]);
    // Phase inversion is a negative gain, so switching it on while running glides from g through
    // zero to -g instead of jumping.
    return (trim_ && params_[1] >= 0.5f) ? -g : g;
}

void Gain::prepare(float sample_rate, std::size_t, std::size_t channels) {
    channels_ = cap_channels(channels);
    gain_.set_time(trim_ ? 0.01 : 0.02, sanitize_rate(sample_rate));
    const float t = target();
    if (std::isfinite(t)) gain_.target = t;
    // Snapping after the target is set starts playback at the chosen gain rather than fading in
    // from the old one.
    gain_.snap();
}

void Gain::reset() { gain_.snap(); }

void Gain::params_changed(std::size_t) {
    const float t = target();
    if (std::isfinite(t)) gain_.target = t;
}

void Gain::process(Buffers buffers, std::size_t frames) { apply_gain(buffers, frames, channels_, gain_); }

// ---- Invert ----

const PluginInfo& Invert::info() const { return INVERT_INFO; }

void Invert::prepare(float, std::size_t, std::size_t channels) { channels_ = cap_channels(channels); }

void Invert::process(Buffers buffers, std::size_t frames) {
    const std::size_t n = set_up(buffers, channels_, frames);
    for (std::size_t c = 0; c < n; ++c) {
        float* x = buffers[c].data();
        // Flipping the top bit of an IEEE float changes just its sign: 0.5 is 0x3F000000 and
        // becomes 0xBF000000, which is -0.5. Zeros change sign as well.
        for (std::size_t i = 0; i < frames; ++i) x[i] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x[i]) ^ 0x80000000u);
    }
}

// ---- DC Offset Removal ----

DcRemoval::DcRemoval() : ParamPlugin(DC_PARAMS) {}

const PluginInfo& DcRemoval::info() const { return DC_INFO; }

float DcRemoval::coefficient(float cutoff_hz, float rate) noexcept {
    // 31.415928 is 2 pi * 5, so a cutoff that is not finite falls back to 5 Hz.
    if (!std::isfinite(cutoff_hz)) return std::exp(-31.415928f / rate);
    const float fc = std::clamp(cutoff_hz, 0.1f, 1000.0f);
    // A 10 Hz cutoff at 48 kHz gives exp(-62.83 / 48000), about 0.9987. A lower cutoff brings the
    // value closer to 1 and lets an offset fade more slowly.
    return std::exp(-2.0f * std::numbers::pi_v<float> * fc / rate);
}

void DcRemoval::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    // Replaces the records, so preparing clears the filter history as well as setting the
    // coefficient.
    records_.assign(cap_channels(channels), Record{coefficient(params_[0], rate_), 0.0f, 0.0f});
}

void DcRemoval::reset() {
    for (Record& r : records_) r.x1 = r.y1 = 0.0f;
}

void DcRemoval::params_changed(std::size_t) {
    const float r = coefficient(params_[0], sanitize_rate(rate_));
    // Only the coefficient changes; x1 and y1 stay, so the filter carries on from its present
    // state.
    for (Record& rec : records_) rec.r = r;
}

void DcRemoval::process(Buffers buffers, std::size_t frames) {
    const std::size_t n = set_up(buffers, records_.size(), frames);
    for (std::size_t c = 0; c < n; ++c) {
        Record& rec = records_[c];
        float* x = buffers[c].data();
        for (std::size_t i = 0; i < frames; ++i) {
            // The input is cleaned before use because x1 and y1 feed later samples, and one NaN
            // would otherwise stay in the loop.
            const float in = finite_or_zero(x[i]);
            // A one-pole high-pass. A constant input of 1 from a cleared state gives 1, then r,
            // then r * r, fading towards zero.
            const float y = flush_state(in - rec.x1 + rec.r * rec.y1);
            rec.x1 = in;
            rec.y1 = y;
            x[i] = y;
        }
    }
}

// ---- Signal Generator ----

SignalGenerator::SignalGenerator() : ParamPlugin(GEN_PARAMS) {
    level_.current = level_.target = 0.1f;
    freq_.current = freq_.target = 1000.0f;
}

const PluginInfo& SignalGenerator::info() const { return GEN_INFO; }

osc::OscWave SignalGenerator::wave(float value) noexcept {
    const int i = synth::choice_index(value);
    // Indices up to 5 are cast directly, so the order of OscWave must match the parameter's
    // choices; larger ones give a sine.
    return i > 5 ? osc::OscWave::Sine : static_cast<osc::OscWave>(i);
}

void SignalGenerator::refresh_targets() noexcept {
    const float level = utility_gain(params_[2]);
    if (std::isfinite(level)) level_.target = level;
    if (std::isfinite(params_[1])) freq_.target = params_[1];
}

void SignalGenerator::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    channels_ = cap_channels(channels);
    level_.set_time(0.02, rate_);
    freq_.set_time(0.02, rate_);
    // The targets must be set before reset, which snaps level and frequency onto them.
    refresh_targets();
    reset();
}

void SignalGenerator::reset() {
    osc_.phase = 0.0f;
    osc_.clear_pink();
    level_.snap();
    freq_.snap();
}

void SignalGenerator::params_changed(std::size_t) { refresh_targets(); }

void SignalGenerator::process(Buffers buffers, std::size_t frames) {
    const std::size_t n = set_up(buffers, channels_, frames);
    const osc::OscWave w = wave(params_[0]);
    const float inv_rate = 1.0f / rate_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float level = level_.step();
        const float f = freq_.step();
        // The oscillator takes its frequency as a fraction of the sample rate: 1000 Hz at 48 kHz
        // is about 0.0208 per sample.
        const float s = level * osc_.next(f * inv_rate, w);
        for (std::size_t c = 0; c < n; ++c) buffers[c][i] = s;
    }
}

// ---- Dither ----

Dither::Dither() : ParamPlugin(DITHER_PARAMS) {}

const PluginInfo& Dither::info() const { return DITHER_INFO; }

float Dither::step(float bits_choice) noexcept {
    switch (synth::choice_index(bits_choice)) {
        // One step is the spacing of signed samples over -1 to 1: 2^-15 for 16 bits, 2^-19 for 20
        // and 2^-23 for 24.
        case 1: return 0x1p-19f;
        case 2: return 0x1p-23f;
        default: return 0x1p-15f;
    }
}

void Dither::prepare(float, std::size_t, std::size_t channels) { errors_.assign(cap_channels(channels), 0.0f); }

// The random generator is not rewound, so a second run after a reset gets different dither.
void Dither::reset() { std::fill(errors_.begin(), errors_.end(), 0.0f); }

void Dither::process(Buffers buffers, std::size_t frames) {
    const std::size_t n = set_up(buffers, errors_.size(), frames);
    const float q = step(params_[0]);
    const bool shaping = params_[1] >= 0.5f;
    for (std::size_t c = 0; c < n; ++c) {
        float& e = errors_[c];
        float* x = buffers[c].data();
        for (std::size_t i = 0; i < frames; ++i) {
            const float in = x[i];
            // Exact silence stays silent instead of turning into dither noise, and the stored
            // error is dropped so that it cannot leak into the next sound.
            if (in == 0.0f || !std::isfinite(in)) {
                x[i] = 0.0f;
                e = 0.0f;
                continue;
            }
            // Subtracting the previous sample's error pushes the quantisation noise towards high
            // frequencies.
            const float v = shaping ? in - e : in;
            rng_ = osc::xorshift32(rng_);
            const float u1 = osc::noise_value(rng_);
            rng_ = osc::xorshift32(rng_);
            const float u2 = osc::noise_value(rng_);
            // Two successive draws are averaged, which favours small offsets over large ones,
            // unlike a single draw.
            const float d = (u1 + u2) * 0.5f * q;
            // Rounds to a multiple of q: at 16 bits 0.00005 is 1.64 steps, so it becomes 2 steps,
            // about 0.000061.
            const float y = q * std::round((v + d) / q);
            // Taken before the clamp, so clipping at full scale does not build up in the error
            // feedback.
            e = y - v;
            // The positive limit is one step lower because signed samples reach -32768 but only
            // 32767 at 16 bits.
            x[i] = std::clamp(y, -1.0f, 1.0f - q);
        }
    }
}

// ---- Time Shift ----

TimeShift::TimeShift() : ParamPlugin(SHIFT_PARAMS) {}

const PluginInfo& TimeShift::info() const { return SHIFT_INFO; }

std::uint64_t TimeShift::computed_delay() const noexcept {
    // The delay is the sum of a time in milliseconds and a count of samples: 10 ms at 48 kHz plus
    // 20 samples gives 500.
    double m = static_cast<double>(params_[0]) * 0.001 * rate_;
    if (!std::isfinite(m) || m < 0.0) m = 0.0;
    double s = params_[1];
    if (std::isnan(s) || s < 0.0) s = 0.0;
    const std::int64_t d = std::max<std::int64_t>(base::saturating_round(m + s), 0);
    if (lines_.empty()) return 0;
    const std::size_t len = lines_.front().length();
    // Keeps the delay at least five samples short of the line's length; a shorter line allows no
    // delay.
    const std::uint64_t longest = len >= 5 ? len - 5 : 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(d), longest);
}

void TimeShift::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    const std::uint64_t whole = static_cast<std::uint64_t>(std::max<std::int64_t>(base::saturating_trunc(std::max(rate_, 0.0f)), 0));
    // Room for one second at the current rate plus 10008 samples. The lines must exist before
    // reset, since computed_delay reads their length.
    lines_.assign(cap_channels(channels), util::DelayLine(whole + 10000 + 8));
    reset();
}

void TimeShift::reset() {
    for (auto& l : lines_) l.clear();
    // Both delays are set equal, so no crossfade runs after a reset.
    current_ = target_ = computed_delay();
    counter_ = 0;
}

void TimeShift::params_changed(std::size_t) {
    const std::uint64_t d = computed_delay();
    if (d != target_) {
        target_ = d;
        if (counter_ == 0) counter_ = kCrossfade;
    }
}

void TimeShift::process(Buffers buffers, std::size_t frames) {
    const std::size_t n = set_up(buffers, lines_.size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint64_t c = counter_;
        // Weight of the old delay: 1 at a count of 256, 0.5 at 128 and 1/256 in the last faded
        // frame.
        const float w_old = static_cast<float>(c) / static_cast<float>(kCrossfade);
        for (std::size_t ch = 0; ch < n; ++ch) {
            util::DelayLine& line = lines_[ch];
            float& x = buffers[ch][i];
            // Written on every frame before reading, so the newest input is already in the line
            // when the delays are read.
            line.write(finite_or_zero(x));
            const float fresh = line.read(target_);
            x = c == 0 ? fresh : w_old * line.read(current_) + (1.0f - w_old) * fresh;
        }
        // Counted once per frame, after the channels, so they fade together. The old delay is
        // given up only when the fade ends.
        if (counter_ > 0 && --counter_ == 0) current_ = target_;
    }
}

}  // namespace quorvane::dsp::plugins::utility

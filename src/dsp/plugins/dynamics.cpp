/*
 * Four level-dependent processors: compressor, expander/gate, de-esser and maximizer. Each
 * measures the loudest channel, derives one gain or filter setting from it, smooths that over time
 * and applies it to the channels alike, so the stereo image does not shift. derive() turns
 * parameters into coefficients for the current rate; it runs at construction, on parameter changes
 * and in do_prepare once the rate and storage are set. The processing loops use those cached
 * values, and reported_ keeps the strongest reduction of the last block for metering.
 */
#include "dsp/plugins/dynamics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/fast_math.h"

namespace quorvane::dsp::plugins {

namespace {

// Whole samples of a non-negative count that may be NaN or huge (saturating).
std::uint64_t whole_samples(double v, bool round) noexcept {
    if (!std::isfinite(v) || v <= 0.0) return 0;
    const std::int64_t n = round ? base::saturating_round(v) : base::saturating_floor(v);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// A NaN in `a` fails the comparison and yields `b`, so callers pass the running peak second to
// skip bad samples.
float peak_of(float a, float b) noexcept { return a > b ? a : b; }

}  // namespace

float detector_db(float a) noexcept {
    // NaN counts as silence and infinity as the largest finite float, so later subtractions stay
    // finite. An amplitude of 0.5 gives about -6.02 dB; results below kSilenceDb are raised to it.
    if (std::isnan(a)) return kSilenceDb;
    const float m = std::fabs(a);
    if (std::isinf(m)) return std::numeric_limits<float>::max();
    if (m == 0.0f) return kSilenceDb;
    return std::max(20.0f * std::log10(m), kSilenceDb);
}

float reduction_gain(float r) noexcept {
    // Reductions of 144 dB and more mute completely. Below that 6 dB gives about 0.501, and the
    // min caps the boost a negative reduction could ask for at 200 dB.
    if (!(r < 144.0f)) return 0.0f;  // NaN falls here too
    return static_cast<float>(std::pow(10.0, static_cast<double>(std::min(-r, 200.0f)) / 20.0));
}

// ---------------------------------------------------------------- Compressor

Compressor::Compressor() : ParamPlugin(COMP_PARAMS) {
    makeup_.current = makeup_.target = 1.0f;
    mix_.current = mix_.target = 1.0f;
    derive();
}

const PluginInfo& Compressor::info() const { return COMP_INFO; }

void Compressor::derive() noexcept {
    attack_ = time_coefficient_ms(params_[2], rate_);
    release_ = time_coefficient_ms(params_[3], rate_);
    makeup_.target = db_to_gain(params_[5]);
    mix_.target = params_[10] / 100.0f;
    const Coeffs hp = Coeffs::design(FilterKind::HighPass, params_[7], 0.70710677f, 0.0f, rate_);
    // Only the coefficients are replaced; the filter memory stays, so a parameter change does not
    // restart the detector.
    for (Section& s : sidechain_) s.c = hp;
    // There are no delay lines before the first prepare, and the lookahead is then 0. Otherwise it
    // is limited to what the lines can hold: 5 ms at 48 kHz is 240 frames.
    const std::uint64_t room = lines_.empty() ? 0 : lines_.front().length() - 3;
    lookahead_ = std::min(room, whole_samples(static_cast<double>(rate_) * params_[9] / 1000.0, true));
}

void Compressor::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    sidechain_.assign(channels, Section{});
    const double ten_ms = std::ceil(std::max(0.01 * rate_, 0.0));
    // Room for 10 ms, 480 frames at 48 kHz, plus a margin. It must come before derive, which reads
    // the line length, and reset comes last to snap the gains to the targets derive has set.
    lines_.assign(channels, util::DelayLine(whole_samples(ten_ms, false) + 2));
    const float k = Smoother::coefficient_for(0.02, rate_);
    makeup_.coefficient = k;
    mix_.coefficient = k;
    derive();
    reset();
}

// Clears signal history only; coefficients and lookahead stay valid, so no derive is needed.
void Compressor::reset() {
    for (Section& s : sidechain_) s.clear();
    for (auto& l : lines_) l.clear();
    state_ = 0.0f;
    reported_ = 0.0f;
    makeup_.snap();
    mix_.snap();
}

void Compressor::params_changed(std::size_t) { derive(); }

float Compressor::desired_reduction(float level_db) const noexcept {
    // The limiter switch stands in a ratio of 1000. The floor of 1 keeps the slope from going
    // negative, which would boost.
    const float ratio = params_[8] >= 0.5f ? 1000.0f : std::max(params_[1], 1.0f);
    const float slope = 1.0f - 1.0f / ratio;
    const float over = level_db - params_[0];
    const float knee = params_[4];
    // Inside the knee the curve is quadratic and meets the straight lines at both ends. With ratio
    // 4 (slope 0.75) and knee 6, a level at the threshold gets 0.75 * 9 / 12 = 0.5625 dB, and 3 dB
    // over gets 2.25 dB, the same as the hard curve. The test on `knee` also avoids a division by
    // zero.
    if (knee > 0.001f && 2.0f * std::fabs(over) <= knee) {
        const float t = over + knee / 2.0f;
        return slope * t * t / (2.0f * knee);
    }
    return over > 0.0f ? slope * over : 0.0f;
}

void Compressor::do_process(Buffers buffers, std::size_t frames) {
    using simd::V4;
    const std::size_t channels = buffers.size();
    const bool use_sidechain = params_[6] >= 0.5f;
    const std::size_t delay = lookahead_;
    // The same curve as desired_reduction, prepared once per block; the two must be changed
    // together.
    const float ratio = params_[8] >= 0.5f ? 1000.0f : std::max(params_[1], 1.0f);
    const float slope = 1.0f - 1.0f / ratio;
    const float threshold = params_[0], knee = params_[4];
    const bool use_knee = knee > 0.001f;
    float largest = 0.0f;
    // In runs: the detector levels four at a time, the ballistics in order,
    // the gains four at a time, then the lines and outputs in order.
    constexpr std::size_t kRun = 64;
    // Reused from step to step: it holds the peak level, then the wanted reduction in dB, then the
    // gain.
    alignas(16) float level[kRun] = {};
    alignas(16) float states[kRun] = {};
    for (std::size_t from = 0; from < frames; from += kRun) {
        const std::size_t run = std::min(kRun, frames - from);
        // Rounded up to whole groups of four: 50 becomes 52. kRun is a multiple of four, so this
        // stays inside the arrays, and results past `run` are not used.
        const std::size_t padded = (run + 3) & ~std::size_t{3};
        if (use_sidechain) {
            // The filter needs its previous output for the next sample, so this path goes frame by
            // frame.
            for (std::size_t n = 0; n < run; ++n) {
                float peak = 0.0f;
                for (std::size_t ch = 0; ch < channels; ++ch)
                    peak = peak_of(std::fabs(sidechain_[ch].process(buffers[ch][from + n])), peak);
                level[n] = peak;
            }
        } else {
            for (std::size_t n = 0; n < run; n += 4) {
                V4 peak{};
                for (std::size_t ch = 0; ch < channels; ++ch) {
                    V4 x{};
                    const float* at = buffers[ch].data() + from + n;
                    // The last group may be short; copying only what is left avoids reading past
                    // the buffer, and the other lanes stay 0.
                    if (run - n >= 4)
                        __builtin_memcpy(&x, at, sizeof x);
                    else
                        __builtin_memcpy(&x, at, (run - n) * sizeof(float));
                    const V4 a = simd::v_abs(simd::v_finite(x));
                    peak = fast::select(a > peak, a, peak);
                }
                __builtin_memcpy(level + n, &peak, sizeof peak);
            }
        }
        // The level in dB and the reduction it asks for (desired_reduction
        // per lane).
        for (std::size_t n = 0; n < padded; n += 4) {
            V4 peak;
            __builtin_memcpy(&peak, level + n, sizeof peak);
            const V4 over = fast::level_db(peak, kSilenceDb) - threshold;
            const V4 t = over + knee / 2.0f;
            const V4 soft = slope * t * t / (2.0f * knee);
            const V4 hard = fast::select(over > 0.0f, slope * over, V4{});
            // Both curves are computed for the four lanes and one is picked per lane; without a
            // knee the soft result, which may come from a division by zero, is discarded.
            const V4 wanted = use_knee ? fast::select(2.0f * simd::v_abs(over) <= knee, soft, hard) : hard;
            __builtin_memcpy(level + n, &wanted, sizeof wanted);
        }
        // The state, one frame after another. A state that is not finite
        // becomes 0; the test is only noted, off the chain from one frame to
        // the next, and in the rare run where it mattered the run is redone
        // with it in place.
        const float attack = attack_, release = release_;
        float state = state_;
        const float largest_before = largest;
        bool bad = false;
        for (std::size_t n = 0; n < run; ++n) {
            const float g_target = level[n];
            // A rising reduction follows the attack, a falling one the release. With a coefficient
            // of 0.9 and a target of 10 dB the state goes 0, 1, 1.9.
            const float coeff = g_target > state ? attack : release;
            state = g_target + coeff * (state - g_target);
            // The comparison is false for NaN as well as for infinity, so one test catches both.
            bad |= !(std::fabs(state) <= std::numeric_limits<float>::max());
            largest = std::max(largest, state);
            states[n] = state;
        }
        if (bad) {
            // The redo can start from state_ because it is not written until the run is finished.
            state = state_;
            largest = largest_before;
            for (std::size_t n = 0; n < run; ++n) {
                const float g_target = level[n];
                const float coeff = g_target > state ? attack : release;
                state = g_target + coeff * (state - g_target);
                if (!std::isfinite(state)) state = 0.0f;
                largest = std::max(largest, state);
                states[n] = state;
            }
        }
        state_ = state;
        // and then the gain.
        for (std::size_t n = 0; n < padded; n += 4) {
            V4 state;
            __builtin_memcpy(&state, states + n, sizeof state);
            const V4 gain = fast::reduction_gain(state);
            __builtin_memcpy(level + n, &gain, sizeof gain);
        }
        // Shortcut for constant makeup and mix without lookahead; a moving gain or a delay needs
        // the frame-by-frame path below.
        if (delay == 0 && !makeup_.moving() && !mix_.moving()) {
            // The lines only keep the history for a later lookahead.
            const float makeup = makeup_.current, mix = mix_.current;
            for (std::size_t n = 0; n < padded; n += 4) {
                V4 gain;
                __builtin_memcpy(&gain, level + n, sizeof gain);
                const V4 wet = gain * makeup;
                __builtin_memcpy(level + n, &wet, sizeof wet);
            }
            for (std::size_t ch = 0; ch < channels; ++ch) {
                float* x = buffers[ch].data() + from;
                // Must come before the loops, which overwrite x in place; the lines have to store
                // the uncompressed input.
                lines_[ch].write_block(x, run);
                std::size_t n = 0;
                for (; n + 4 <= run; n += 4) {
                    V4 d, wet;
                    __builtin_memcpy(&d, x + n, sizeof d);
                    __builtin_memcpy(&wet, level + n, sizeof wet);
                    const V4 y = (1.0f - mix) * d + mix * (wet * d);
                    __builtin_memcpy(x + n, &y, sizeof y);
                }
                // The last one to three samples go singly, because storing four lanes would write
                // past the run.
                for (; n < run; ++n) x[n] = (1.0f - mix) * x[n] + mix * (level[n] * x[n]);
            }
            continue;
        }
        for (std::size_t n = 0; n < run; ++n) {
            // One step per frame, shared by the channels.
            const float makeup = makeup_.step();
            const float mix = mix_.step();
            const float wet = level[n] * makeup;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                float& x = buffers[ch][from + n];
                lines_[ch].write(x);
                // The gain comes from the current input but is applied to an older sample, so the
                // reduction begins before the peak arrives. The dry share uses the same delayed
                // sample and stays aligned with the wet one.
                const float d = delay == 0 ? x : lines_[ch].read(delay);
                x = (1.0f - mix) * d + mix * (wet * d);
            }
        }
    }
    reported_ = largest;
}

// -------------------------------------------------------------- ExpanderGate

ExpanderGate::ExpanderGate() : ParamPlugin(GATE_PARAMS) { derive(); }

const PluginInfo& ExpanderGate::info() const { return GATE_INFO; }

void ExpanderGate::derive() noexcept {
    attack_ = time_coefficient_ms(params_[3], rate_);
    release_ = time_coefficient_ms(params_[5], rate_);
    // Hold time in whole frames, rounded down: 50 ms at 48 kHz is 2400.
    hold_ = whole_samples(static_cast<double>(rate_) * params_[4] / 1000.0, false);
    envelope_coeff_ = time_coefficient_ms(5.0, rate_);
}

void ExpanderGate::do_prepare(float sample_rate, std::size_t, std::size_t) {
    rate_ = sample_rate;
    derive();
    reset();
}

void ExpanderGate::reset() {
    envelope_ = 0.0f;
    state_ = 0.0f;
    counter_ = 0;
    reported_ = 0.0f;
}

void ExpanderGate::params_changed(std::size_t) { derive(); }

void ExpanderGate::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const float threshold = params_[0];
    const float ratio = params_[1];
    const float range = params_[2];
    float largest = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        float peak = 0.0f;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const float x = buffers[ch][i];
            // NaN samples are left out of the peak; an infinite one makes the frame count as
            // silent below, so it cannot stick in the envelope.
            if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
        }
        if (!std::isfinite(peak)) peak = 0.0f;
        // Rises at once and falls with a 5 ms time, so zero crossings of a loud wave are not taken
        // for silence.
        envelope_ = std::max(peak, envelope_coeff_ * envelope_);
        const float level = detector_db(envelope_);

        float wanted = 0.0f;
        if (level >= threshold) {
            counter_ = hold_;
        } else {
            // Each dB below the threshold adds ratio - 1 dB: 10 dB under at ratio 2 asks for 10
            // dB, limited to the range.
            wanted = std::min((threshold - level) * (ratio - 1.0f), range);
            if (wanted <= 0.0f) {
                // A ratio of 1 asks for nothing, which counts as open and restarts the hold.
                counter_ = hold_;
            } else if (wanted > state_ && counter_ != 0) {
                // The hold only delays further closing: the state is frozen while the counter runs
                // down, but a smaller reduction takes effect at once.
                wanted = state_;  // holding open
                --counter_;
            }
        }
        // Attack means opening here, when the reduction shrinks; release means closing. The
        // compressor has it the other way round.
        const float coeff = wanted < state_ ? attack_ : release_;
        const float before = state_;
        state_ = wanted + coeff * (state_ - wanted);
        if (!std::isfinite(state_)) state_ = 0.0f;
        // Slow ballistics in 32 bits stall short of the aim (79.98 dB for 80);
        // ending them like a glide makes the gain reach it and hold still.
        settle(state_, before, wanted);
        const float gain = reduction_gain(state_);
        for (std::size_t ch = 0; ch < channels; ++ch) buffers[ch][i] *= gain;
        largest = std::max(largest, state_);
    }
    reported_ = largest;
}

// ------------------------------------------------------------------- DeEsser

DeEsser::DeEsser() : ParamPlugin(DEESS_PARAMS) { derive(); }

const PluginInfo& DeEsser::info() const { return DEESS_INFO; }

void DeEsser::design_reduction() noexcept {
    // A shelf set at 0.8 of the detector frequency, 4800 Hz for 6000, cuts by the current
    // reduction. Under 0.01 dB the section passes the signal unchanged.
    const Coeffs c = reduction_ < 0.01f
                         ? Coeffs::identity()
                         : Coeffs::design(FilterKind::HighShelf, 0.8f * params_[0], 0.8f, -reduction_, rate_);
    for (Section& s : reducers_) s.c = c;
}

void DeEsser::derive() noexcept {
    attack_ = time_coefficient_ms(0.5, rate_);
    release_ = time_coefficient_ms(60.0, rate_);
    const Coeffs hp = Coeffs::design(FilterKind::HighPass, params_[0], 0.70710677f, 0.0f, rate_);
    for (Section& s : detectors_) s.c = hp;
    // The shelf depends on the frequency and rate too, so it is redesigned with the reduction in
    // force.
    design_reduction();
}

void DeEsser::clear_signal() noexcept {
    for (Section& s : detectors_) s.clear();
    for (Section& s : reducers_) s.clear();
    envelope_ = 0.0f;
    reduction_ = 0.0f;
    reported_ = 0.0f;
    // Needed after reduction_ is set to 0, or the shelves would keep their last cut.
    design_reduction();
}

void DeEsser::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    // Filters are created before derive, which writes coefficients into those that exist.
    detectors_.assign(channels, Section{});
    reducers_.assign(channels, Section{});
    derive();
    clear_signal();
}

void DeEsser::reset() { clear_signal(); }

void DeEsser::params_changed(std::size_t) { derive(); }

// The channels share one design, so the first section speaks for them.
Coeffs DeEsser::reduction_section() const noexcept { return reducers_.empty() ? Coeffs::identity() : reducers_[0].c; }

void DeEsser::do_process(Buffers buffers, std::size_t frames) {
    // The detector runs on each sample, but the shelf is redesigned at most once per 16 frames,
    // which limits the costly filter design.
    constexpr std::size_t kSubBlock = 16;
    const std::size_t channels = buffers.size();
    const bool listen = params_[3] >= 0.5f;
    const float range = params_[1];
    const float threshold = params_[2];
    float largest = 0.0f;
    for (std::size_t start = 0; start < frames; start += kSubBlock) {
        const std::size_t n = std::min(kSubBlock, frames - start);
        for (std::size_t k = start; k < start + n; ++k) {
            float value = 0.0f;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                float& x = buffers[ch][k];
                const float y = detectors_[ch].process(x);
                // Listening puts the detector's band on the output and skips the shelf further
                // down, while the reduction is still tracked for the meter.
                if (listen) x = y;
                value = std::max(value, std::fabs(y));
            }
            const float coeff = value > envelope_ ? attack_ : release_;
            envelope_ = value + coeff * (envelope_ - value);
            if (!std::isfinite(envelope_)) envelope_ = 0.0f;
        }
        // With a threshold of -30 dB an envelope at -22 asks for 8 dB, or 6 if that is the range.
        const float r = std::clamp(detector_db(envelope_) - threshold, 0.0f, range);
        // Changes up to 0.05 dB are ignored to save redesigns. The second test lets the reduction
        // return to exactly 0; without it a last 0.04 dB would stay in place.
        if (std::fabs(r - reduction_) > 0.05f || (r == 0.0f && reduction_ != 0.0f)) {
            reduction_ = r;
            design_reduction();
        }
        // Runs after detection, so the cut applies to the very frames it was measured on.
        if (!listen) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                float* x = buffers[ch].data() + start;
                Section& s = reducers_[ch];
                for (std::size_t k = 0; k < n; ++k) x[k] = s.process(x[k]);
            }
        }
        largest = std::max(largest, r);
    }
    reported_ = largest;
}

// ----------------------------------------------------------------- Maximizer

Maximizer::Maximizer() : ParamPlugin(MAX_PARAMS), requested_(1, 1.0f), held_window_(1, 1.0f) {
    derive();
    drive_.snap();
}

const PluginInfo& Maximizer::info() const { return MAX_INFO; }

void Maximizer::derive() noexcept {
    // Lowering the threshold raises the drive: -6 dB gives about twice the level into the limiter.
    drive_.target = db_to_gain(-params_[0]);
    ceiling_ = db_to_gain(params_[1]);
    release_ = time_coefficient_ms(params_[2], rate_);
}

void Maximizer::clear_signal() noexcept {
    for (auto& l : lines_) l.clear();
    std::fill(requested_.begin(), requested_.end(), 1.0f);
    std::fill(held_window_.begin(), held_window_.end(), 1.0f);
    // Must equal the sum of held_window_, which has just been filled with ones.
    held_sum_ = static_cast<double>(window_len_);
    held_ = 1.0f;
    window_pos_ = 0;
    drive_.snap();
    reported_ = 0.0f;
}

void Maximizer::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    const std::uint64_t w = whole_samples(0.0015 * static_cast<double>(rate_), true);
    // 1.5 ms in frames, 72 at 48 kHz and never below 1. The delay lines and both windows are sized
    // from it and have to stay in step.
    window_len_ = w < 2 ? 1 : static_cast<std::size_t>(w);
    lines_.assign(channels, util::DelayLine(window_len_ + 2));
    requested_.assign(window_len_, 1.0f);
    held_window_.assign(window_len_, 1.0f);
    drive_.coefficient = Smoother::coefficient_for(0.02, rate_);
    // Sets the drive target that clear_signal then snaps to.
    derive();
    clear_signal();
}

void Maximizer::reset() { clear_signal(); }

void Maximizer::params_changed(std::size_t) { derive(); }

void Maximizer::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    const std::size_t w = window_len_;
    const float ceiling = ceiling_;
    float smallest = 1.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float drive = drive_.step();
        float peak = 0.0f;
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const float y = drive * finite_or_zero(buffers[ch][i]);
            lines_[ch].write(y);
            peak = std::max(peak, std::fabs(y));
        }
        // The gain that brings this frame's loudest channel to the ceiling: a peak of 1.8 with a
        // ceiling of 0.9 asks for 0.5.
        requested_[window_pos_] = peak > ceiling ? ceiling / peak : 1.0f;
        float m = 1.0f;
        // The minimum over the window keeps a peak's request in force for w frames, while the peak
        // travels through the delay.
        for (float r : requested_) m = std::min(m, r);
        // Drops at once to a lower request and recovers with the release time.
        held_ = m < held_ ? m : m + release_ * (held_ - m);
        // The slot at window_pos_ holds the oldest value; it has to be subtracted before the next
        // line overwrites it.
        held_sum_ += static_cast<double>(held_) - static_cast<double>(held_window_[window_pos_]);
        held_window_[window_pos_] = held_;
        if (++window_pos_ == w) {
            window_pos_ = 0;
            // Summed afresh once per round, so that rounding errors of the running sum cannot
            // build up.
            double sum = 0.0;
            for (float h : held_window_) sum += h;
            held_sum_ = sum;
        }
        // Averaging turns the sudden drop into a ramp: from 1 to 0.5 over 72 frames the gain falls
        // by about 0.007 per frame, ahead of the delayed peak. The clamp on the output below
        // enforces the ceiling exactly.
        const float applied = std::clamp(static_cast<float>(held_sum_ / static_cast<double>(w)), 0.0f, 1.0f);
        for (std::size_t ch = 0; ch < channels; ++ch)
            buffers[ch][i] = std::clamp(applied * lines_[ch].behind(w), -ceiling, ceiling);
        smallest = std::min(smallest, applied);
    }
    // An empty block has no gain to report, so the meter reads 0.
    if (frames == 0) {
        reported_ = 0.0f;
    } else {
        // The lowest gain as a positive reduction: 0.5 gives about 6.02 dB. A gain of 0 has no
        // logarithm and reads 144, the upper limit.
        reported_ = smallest <= 0.0f ? 144.0f : std::min(-20.0f * std::log10(smallest), 144.0f);
        if (reported_ == 0.0f) reported_ = 0.0f;  // no negative zero in the meters
    }
}

}  // namespace quorvane::dsp::plugins

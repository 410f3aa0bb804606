#include "dsp/plugins/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/fast_math.h"
#include "dsp/simd4.h"

namespace quorvane::dsp::plugins::reverb {

const ReverbVoicing ROOM_VOICING{
    {23.13f, 27.71f, 31.87f, 36.29f, 41.33f, 45.67f, 51.09f, 56.93f}, {4.71f, 3.59f, 12.73f, 9.31f}, 0.25f, 0.7f};
const ReverbVoicing PLATE_VOICING{
    {13.71f, 17.93f, 21.07f, 24.73f, 28.31f, 32.89f, 36.13f, 40.31f}, {3.13f, 4.27f, 7.93f, 11.29f}, 0.4f, 1.1f};

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// A buffer size in samples from a product that may not be finite (then 0).
std::uint64_t whole(double v) noexcept {
    if (!std::isfinite(v) || v < 0.0) return 0;
    return static_cast<std::uint64_t>(base::saturating_floor(v));
}

double finite_nonneg(double v) noexcept { return (std::isfinite(v) && v > 0.0) ? v : 0.0; }

void set_if_finite(Smoother& s, float v) noexcept {
    if (std::isfinite(v)) s.target = v;
}

using simd::V4;
using simd::V4i;
using simd::v_flush;

V4 load4(const float* p) noexcept {
    V4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, V4 v) noexcept { __builtin_memcpy(p, &v, sizeof v); }

// y = H x for the natural-order 8x8 Sylvester Hadamard matrix (fast
// transform), lines 0-3 in lo and 4-7 in hi.
void hadamard8(V4& lo, V4& hi) noexcept {
    for (V4* x : {&lo, &hi}) {
        V4 a = __builtin_shufflevector(*x, *x, 0, 0, 2, 2), b = __builtin_shufflevector(*x, *x, 1, 1, 3, 3);
        *x = __builtin_shufflevector(a + b, a - b, 0, 5, 2, 7);
        a = __builtin_shufflevector(*x, *x, 0, 1, 0, 1);
        b = __builtin_shufflevector(*x, *x, 2, 3, 2, 3);
        *x = __builtin_shufflevector(a + b, a - b, 0, 1, 6, 7);
    }
    const V4 a = lo, b = hi;
    lo = a + b;
    hi = a - b;
}

}  // namespace

void Diffuser::process_block(float* x, std::size_t count, float g) noexcept {
    const std::size_t size = buffer.size();
    if (count > size) {  // a read would meet a write of this block
        for (std::size_t k = 0; k < count; ++k) x[k] = process(x[k], g);
        return;
    }
    // Every sample read here was written before this block, so four at a time.
    const V4 gv = V4{} + g;
    std::size_t k = 0;
    while (k < count) {
        const std::size_t run = std::min(count - k, size - position);
        float* buf = buffer.data() + position;
        std::size_t j = 0;
        for (; j + 4 <= run; j += 4) {
            const V4 d = load4(buf + j);
            const V4 v = load4(x + k + j) + gv * d;
            store4(buf + j, v_flush(v));
            store4(x + k + j, d - gv * v);
        }
        for (; j < run; ++j) {
            const float d = buf[j];
            const float v = x[k + j] + g * d;
            buf[j] = flush_state(v);
            x[k + j] = d - g * v;
        }
        k += run;
        position += run;
        if (position == size) position = 0;
    }
}

Reverb::Reverb(const PluginInfo& record, const ReverbVoicing& voicing)
    : ParamPlugin(record.params), record_(&record), voicing_(&voicing) {
    update();
    for (Smoother* s : {&mix_, &size_, &pre_delay_, &width_}) s->snap();
    update_gains();
}

void Reverb::do_prepare(float sample_rate, std::size_t, std::size_t) {
    rate_ = sample_rate;
    const double r = rate_;
    pre_left_ = util::DelayLine(whole(0.25 * r) + 4);
    pre_right_ = util::DelayLine(whole(0.25 * r) + 4);
    for (std::size_t k = 0; k < 4; ++k) {
        const double ms = voicing_->diffuser_ms[k];
        diff_left_[k].buffer.assign(std::max<std::uint64_t>(whole(ms * 0.001 * r), 1), 0.0f);
        diff_right_[k].buffer.assign(std::max<std::uint64_t>(whole(ms * 1.071 * 0.001 * r), 1), 0.0f);
    }
    for (std::size_t i = 0; i < kLines; ++i) {
        const double base = finite_nonneg(static_cast<double>(voicing_->line_ms[i]) * kMaxScale * 0.001 * r);
        const double mod = finite_nonneg(static_cast<double>(voicing_->mod_depth_ms) * 0.001 * r);
        lines_[i] = util::DelayLine(whole(base + mod + 4.0));
    }
    mix_.set_time(0.03, r);
    size_.set_time(0.2, r);
    pre_delay_.set_time(0.1, r);
    width_.set_time(0.03, r);
    update();
    reset();
}

void Reverb::reset() {
    pre_left_.clear();
    pre_right_.clear();
    for (auto* side : {&diff_left_, &diff_right_})
        for (Diffuser& d : *side) {
            std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
            d.position = 0;
        }
    for (auto& l : lines_) l.clear();
    damping_.fill(0.0f);
    low_cut_left_.clear();
    low_cut_right_.clear();
    for (Smoother* s : {&mix_, &size_, &pre_delay_, &width_}) s->snap();
    update_gains();
    phase_ = 0.0f;
}

void Reverb::params_changed(std::size_t) { update(); }

std::uint64_t Reverb::tail_samples() const {
    const double t = (1.3 * params_[2] + params_[1] / 1000.0 + 0.1) * rate_;
    return whole(t);
}

void Reverb::update() noexcept {
    set_if_finite(mix_, params_[0] / 100.0f);
    set_if_finite(pre_delay_, params_[1]);
    set_if_finite(size_, 0.35f + 1.25f * params_[3] / 100.0f);
    set_if_finite(width_, params_[6] / 100.0f);
    const Coeffs lc = Coeffs::design(FilterKind::HighPass, params_[7], 0.70710677f, 0.0f, rate_);
    low_cut_left_.c = lc;
    low_cut_right_.c = lc;
    damping_coefficient_ = std::exp(-kTwoPi * params_[4] / rate_);
    update_gains();
}

void Reverb::update_gains() noexcept {
    const float t = std::max(params_[2], 0.05f);
    const float s = size_.current;
    for (std::size_t i = 0; i < kLines; ++i) {
        const float g = std::pow(10.0f, -3.0f * voicing_->line_ms[i] * s * 0.001f / t);
        gains_[i] = std::min(g, 0.9999f);
    }
}

void Reverb::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    if (channels == 0) return;  // the network reads the first channel

    const float size_before = size_.current;
    size_.advance(static_cast<unsigned>(std::min<std::size_t>(frames, 2147483647u)));
    if (size_.current != size_before) update_gains();

    const double r = rate_;
    std::array<double, kLines> base{};
    for (std::size_t i = 0; i < kLines; ++i)
        base[i] = finite_nonneg(static_cast<double>(voicing_->line_ms[i]) * size_.current * 0.001 * r);
    const double m = finite_nonneg(static_cast<double>(voicing_->mod_depth_ms) * 0.001 * r);
    const float inc = voicing_->mod_rate_hz / rate_;
    const float g = params_[5] / 100.0f * 0.7f;
    const float damp = damping_coefficient_;
    constexpr float k_mix = 0.35355338f;

    // Lines without modulation read at one position for the whole call.
    std::array<std::size_t, kLines> fixed_k{};
    std::array<float, kLines> fixed_f{};
    for (std::size_t i = 0; i < kLines; i += 2) {
        double pos = base[i] + m * (1.0 + 0.0);
        if (!std::isfinite(pos)) pos = 1.0;
        lines_[i].split(pos, fixed_k[i], fixed_f[i]);
    }

    // In chunks: the input stages (pre-delay, diffusers) and the modulator run
    // over a chunk stage by stage; the network reads a whole chunk of every
    // line first, mixes sample by sample, then writes the chunk. That needs
    // every read of a chunk to reach only samples written before it: a chunk
    // is never longer than the shortest read position (the modulation only
    // lengthens the odd lines' positions). Each stage keeps its own state, so
    // the order of the arithmetic per sample is that of a single pass.
    constexpr std::size_t kChunk = 64;
    std::size_t chunk = kChunk;
    for (std::size_t i = 0; i < kLines; ++i) {
        std::size_t shortest = fixed_k[i];
        if (i & 1) {
            const float hi = std::max(static_cast<float>(lines_[i].length()) - 3.0f, 1.0f);
            shortest = static_cast<std::size_t>(std::clamp(static_cast<float>(base[i]), 1.0f, hi));
        }
        chunk = std::clamp<std::size_t>(shortest, 1, chunk);
    }
    // Lanes past a chunk's end are computed and never used.
    alignas(16) float in_left[kChunk], in_right[kChunk], sines[kChunk + 3] = {}, cosines[kChunk + 3] = {};
    alignas(16) float taps[kLines][kChunk + 3];
    alignas(16) float feeds[kLines][kChunk];
    alignas(16) float window[kChunk + 1];
    for (std::size_t start = 0; start < frames; start += chunk) {
        const std::size_t count = std::min(chunk, frames - start);
        const float* x0 = buffers[0].data() + start;
        const float* x1 = channels > 1 ? buffers[1].data() + start : x0;
        for (std::size_t k = 0; k < count; ++k) {
            float left = finite_or_zero(x0[k]);
            float right = channels > 1 ? finite_or_zero(x1[k]) : left;
            const double p = finite_nonneg(static_cast<double>(pre_delay_.step()) * 0.001 * r);
            pre_left_.write(left);
            pre_right_.write(right);
            if (p >= 1.0) {
                left = pre_left_.read_linear(p);
                right = pre_right_.read_linear(p);
            }
            in_left[k] = left;
            in_right[k] = right;
        }
        for (Diffuser& d : diff_left_) d.process_block(in_left, count, g);
        for (Diffuser& d : diff_right_) d.process_block(in_right, count, g);
        for (std::size_t k = 0; k < count; ++k) {
            phase_ += inc;
            if (phase_ >= 1.0f) phase_ -= 1.0f;
            sines[k] = phase_;
        }
        for (std::size_t k = 0; k < count; k += 4) {
            V4 s, c;
            fast::sin_cos_turns(load4(sines + k), s, c);
            store4(sines + k, s);
            store4(cosines + k, c);
        }

        // Every line's reads for the chunk.
        for (std::size_t i = 0; i < kLines; ++i) {
            const util::DelayLine& line = lines_[i];
            const float* ring = line.data();
            const std::size_t mask = line.mask(), p0 = line.pos();
            float* t = taps[i];
            if ((i & 1) == 0) {
                // window[j] is the sample ki + 1 - j behind the chunk's first write.
                const std::size_t ki = fixed_k[i];
                const float f = fixed_f[i];
                const std::size_t from = (p0 - ki - 1) & mask;
                for (std::size_t j = 0; j <= count; ++j) window[j] = ring[(from + j) & mask];
                std::size_t k = 0;
                for (; k + 4 <= count; k += 4) {
                    const V4 s1 = load4(window + k), s0 = load4(window + k + 1);
                    store4(t + k, s0 + f * (s1 - s0));
                }
                for (; k < count; ++k) t[k] = window[k + 1] + f * (window[k] - window[k + 1]);
            } else {
                // Positions in 32-bit floats, four at a time: within 1e-4 of a
                // sample of the exact position over the longest line.
                const float* mod = (i & 2) ? cosines : sines;
                const float sign = (i & 4) != 0 ? -1.0f : 1.0f;
                const float hi = std::max(static_cast<float>(line.length()) - 3.0f, 1.0f);
                const float b = static_cast<float>(base[i]), mf = static_cast<float>(m);
                for (std::size_t k = 0; k < count; k += 4) {
                    V4 pos = b + mf * (1.0f + sign * load4(mod + k));
                    pos = fast::select(pos >= 1.0f, pos, V4{} + 1.0f);  // NaN included
                    pos = fast::select(pos <= hi, pos, V4{} + hi);
                    const V4i whole = __builtin_convertvector(pos, V4i);
                    const V4 f = pos - __builtin_convertvector(whole, V4);
                    const V4i at = (static_cast<std::int32_t>(p0) + V4i{0, 1, 2, 3} + static_cast<std::int32_t>(k) - whole) &
                                   static_cast<std::int32_t>(mask);
                    const V4 s0 = {ring[at[0]], ring[at[1]], ring[at[2]], ring[at[3]]};
                    const V4i before = (at - 1) & static_cast<std::int32_t>(mask);
                    const V4 s1 = {ring[before[0]], ring[before[1]], ring[before[2]], ring[before[3]]};
                    store4(t + k, s0 + f * (s1 - s0));
                }
            }
        }

        for (std::size_t k = 0; k < count; ++k) {
            const float left = in_left[k], right = in_right[k];
            // Damping, feedback gains, the mixing matrix and the line inputs,
            // four lines to a vector.
            const V4 t_lo = {taps[0][k], taps[1][k], taps[2][k], taps[3][k]};
            const V4 t_hi = {taps[4][k], taps[5][k], taps[6][k], taps[7][k]};
            const V4 d_lo = v_flush(t_lo + damp * (load4(damping_.data()) - t_lo));
            const V4 d_hi = v_flush(t_hi + damp * (load4(damping_.data() + 4) - t_hi));
            store4(damping_.data(), d_lo);
            store4(damping_.data() + 4, d_hi);
            V4 fb_lo = d_lo * load4(gains_.data()), fb_hi = d_hi * load4(gains_.data() + 4);
            hadamard8(fb_lo, fb_hi);
            const V4 feed = {0.5f * left, 0.5f * right, 0.5f * left, 0.5f * right};
            const V4 in_lo = v_flush(feed + k_mix * fb_lo), in_hi = v_flush(feed + k_mix * fb_hi);
            for (std::size_t i = 0; i < 4; ++i) {
                feeds[i][k] = in_lo[i];
                feeds[i + 4][k] = in_hi[i];
            }
        }
        for (std::size_t i = 0; i < kLines; ++i) lines_[i].write_block(feeds[i], count);

        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = start + k;
            float wl = 0.4f * (taps[0][k] - taps[2][k] + taps[4][k] - taps[6][k]);
            float wr = 0.4f * (taps[1][k] - taps[3][k] + taps[5][k] - taps[7][k]);
            wl = low_cut_left_.process(wl);
            wr = low_cut_right_.process(wr);

            const float width = width_.step();
            const float mix = mix_.step();
            const float mid = (wl + wr) * 0.5f;
            const float side = (wl - wr) * 0.5f * width;
            for (std::size_t j = 0; j < channels; ++j) {
                const float dry = finite_or_zero(buffers[j][n]);
                const float wet = channels == 1 ? mid : (j & 1) ? mid - side : mid + side;
                buffers[j][n] = mix * wet + (1.0f - mix) * dry;
            }
        }
    }
}

}  // namespace quorvane::dsp::plugins::reverb

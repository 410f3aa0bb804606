#include "dsp/plugins/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"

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

// y = H x for the natural-order 8x8 Sylvester Hadamard matrix (fast transform).
void hadamard8(std::array<float, 8>& x) noexcept {
    for (std::size_t h = 1; h < 8; h <<= 1)
        for (std::size_t i = 0; i < 8; i += 2 * h)
            for (std::size_t j = i; j < i + h; ++j) {
                const float a = x[j], b = x[j + h];
                x[j] = a + b;
                x[j + h] = a - b;
            }
}

}  // namespace

Reverb::Reverb(const PluginInfo& record, const ReverbVoicing& voicing)
    : ParamPlugin(record.params), record_(&record), voicing_(&voicing) {
    update();
    for (Smoother* s : {&mix_, &size_, &pre_delay_, &width_}) s->snap();
    update_gains();
}

void Reverb::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    const double r = rate_;
    channels_ = cap_channels(channels);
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

void Reverb::process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = std::min(buffers.size(), channels_);
    if (channels == 0) return;
    frames = block_frames(buffers, channels, frames);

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
    constexpr float k = 0.35355338f;

    for (std::size_t n = 0; n < frames; ++n) {
        float left = finite_or_zero(buffers[0][n]);
        float right = channels > 1 ? finite_or_zero(buffers[1][n]) : left;
        const float dry0 = left, dry1 = right;

        const double p = finite_nonneg(static_cast<double>(pre_delay_.step()) * 0.001 * r);
        pre_left_.write(left);
        pre_right_.write(right);
        if (p >= 1.0) {
            left = pre_left_.read_linear(p);
            right = pre_right_.read_linear(p);
        }
        for (Diffuser& d : diff_left_) left = d.process(left, g);
        for (Diffuser& d : diff_right_) right = d.process(right, g);

        phase_ += inc;
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        const float s = std::sin(kTwoPi * phase_), c = std::cos(kTwoPi * phase_);
        const std::array<float, kLines> mod = {0.0f, s, 0.0f, c, 0.0f, -s, 0.0f, -c};

        std::array<float, kLines> taps{};
        std::array<float, kLines> fb{};
        for (std::size_t i = 0; i < kLines; ++i) {
            double pos = base[i] + m * (1.0 + mod[i]);
            if (!std::isfinite(pos)) pos = 1.0;
            taps[i] = lines_[i].read_linear(pos);
            damping_[i] = flush_state(taps[i] + damp * (damping_[i] - taps[i]));
            fb[i] = damping_[i] * gains_[i];
        }
        hadamard8(fb);
        for (std::size_t i = 0; i < kLines; ++i)
            lines_[i].write(flush_state(((i & 1) ? 0.5f * right : 0.5f * left) + k * fb[i]));

        float wl = 0.4f * (taps[0] - taps[2] + taps[4] - taps[6]);
        float wr = 0.4f * (taps[1] - taps[3] + taps[5] - taps[7]);
        wl = low_cut_left_.process(wl);
        wr = low_cut_right_.process(wr);

        const float width = width_.step();
        const float mix = mix_.step();
        const float mid = (wl + wr) * 0.5f;
        const float side = (wl - wr) * 0.5f * width;
        for (std::size_t j = 0; j < channels; ++j) {
            const float dry = j == 0 ? dry0 : j == 1 ? dry1 : finite_or_zero(buffers[j][n]);
            const float wet = channels == 1 ? mid : (j & 1) ? mid - side : mid + side;
            buffers[j][n] = mix * wet + (1.0f - mix) * dry;
        }
    }
}

}  // namespace quorvane::dsp::plugins::reverb

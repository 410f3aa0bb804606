#include "dsp/plugins/eq.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/simd4.h"

namespace quorvane::dsp::plugins {

namespace {

// Coefficients follow moving parameters every kSubBlock samples; at rest the
// sections run for up to kRun samples at a time (the same arithmetic, with
// the setup and the pipeline's filling paid less often).
constexpr std::size_t kSubBlock = 32;
constexpr std::size_t kRun = 256;

// Four channels at a time in one vector (see dsp/simd4.h).
using simd::kLanes;
using simd::V4;
using simd::V4i;
using simd::v_abs;
using simd::v_finite;
using simd::v_flush;

constexpr std::array<std::size_t, 1> kEq1Gains = {4};
constexpr std::array<std::size_t, 2> kEq7Gains = {0, 22};

float at(std::span<const float> values, std::size_t i) noexcept { return i < values.size() ? values[i] : 0.0f; }

// A choice index as the designs read it: nearest whole number, halves away from
// zero; negative or NaN gives 0.
int choice_index(float v) noexcept {
    if (std::isnan(v)) return 0;
    const std::int64_t i = base::saturating_round(v);
    return i < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(i, 1'000'000));
}

std::array<Coeffs, 1> design_eq1_array(std::span<const float> values, float rate) noexcept {
    return {design_eq1(values, rate)};
}

}  // namespace

Coeffs design_eq1(std::span<const float> values, float rate) noexcept {
    FilterKind kind = FilterKind::Peak;
    switch (choice_index(at(values, 0))) {
        case 1: kind = FilterKind::LowShelf; break;
        case 2: kind = FilterKind::HighShelf; break;
        case 3: kind = FilterKind::HighPass; break;
        case 4: kind = FilterKind::LowPass; break;
        case 5: kind = FilterKind::Notch; break;
        case 6: kind = FilterKind::BandPass; break;
        default: kind = FilterKind::Peak; break;
    }
    const float gain = at(values, 2);
    if (kind == FilterKind::Peak && std::fabs(gain) < 0.0001f) return Coeffs::identity();
    return Coeffs::design(kind, at(values, 1), at(values, 3), gain, rate);
}

std::array<Coeffs, 2> pass_filter(int slope, bool high_pass, float f, float rate) noexcept {
    const FilterKind second = high_pass ? FilterKind::HighPass : FilterKind::LowPass;
    const FilterKind first = high_pass ? FilterKind::OnePoleHighPass : FilterKind::OnePoleLowPass;
    switch (slope) {
        case 0: return {Coeffs::design(first, f, 0.70710677f, 0.0f, rate), Coeffs::identity()};
        case 2: return {Coeffs::design(first, f, 0.70710677f, 0.0f, rate), Coeffs::design(second, f, 1.0f, 0.0f, rate)};
        case 3:
            return {Coeffs::design(second, f, 0.5411961f, 0.0f, rate), Coeffs::design(second, f, 1.306563f, 0.0f, rate)};
        default: return {Coeffs::design(second, f, 0.70710677f, 0.0f, rate), Coeffs::identity()};
    }
}

std::array<Coeffs, 9> design_eq7(std::span<const float> v, float rate) noexcept {
    std::array<Coeffs, 9> out{};
    if (at(v, 1) >= 0.5f) {
        const auto hp = pass_filter(choice_index(at(v, 3)), true, at(v, 2), rate);
        out[0] = hp[0];
        out[1] = hp[1];
    }
    auto band = [&](FilterKind kind, std::size_t f, std::size_t g, std::size_t q) {
        const float gain = at(v, g);
        return std::fabs(gain) > 0.0001f ? Coeffs::design(kind, at(v, f), at(v, q), gain, rate) : Coeffs::identity();
    };
    out[2] = band(FilterKind::LowShelf, 4, 5, 6);
    out[3] = band(FilterKind::Peak, 7, 8, 9);
    out[4] = band(FilterKind::Peak, 10, 11, 12);
    out[5] = band(FilterKind::Peak, 13, 14, 15);
    out[6] = band(FilterKind::HighShelf, 16, 17, 18);
    if (at(v, 19) >= 0.5f) {
        const auto lp = pass_filter(choice_index(at(v, 21)), false, at(v, 20), rate);
        out[7] = lp[0];
        out[8] = lp[1];
    }
    return out;
}

template <std::size_t N>
Eq<N>::Eq(const PluginInfo& info, Design design, std::span<const std::size_t> gain_params)
    : ParamPlugin(info.params), info_(&info), design_(design), gain_params_(gain_params) {
    for (const ParamInfo& p : info.params) {
        Smoother s;
        s.current = s.target = p.default_value;
        smoothers_.push_back(s);
        design_values_.push_back(p.default_value);
    }
    coeffs_ = design_(design_values_, kDefaultRate);
    out_gain_.current = out_gain_.target = 1.0f;
}

template <std::size_t N>
float Eq<N>::gain_target() const noexcept {
    float sum = 0.0f;
    for (std::size_t i : gain_params_) sum += params_[i];
    return db_to_gain(sum);
}

template <std::size_t N>
void Eq<N>::refresh_targets() noexcept {
    const auto values = params_.values();
    const auto infos = params_.infos();
    const std::size_t n = std::min(infos.size(), smoothers_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float v = i < values.size() ? values[i] : 0.0f;
        if (std::isfinite(v)) smoothers_[i].target = v;
        if (infos[i].unit == Unit::Toggle || infos[i].unit == Unit::Choice) smoothers_[i].snap();
    }
    out_gain_.target = gain_target();
}

template <std::size_t N>
void Eq<N>::redesign_from_currents() noexcept {
    for (std::size_t i = 0; i < smoothers_.size(); ++i) design_values_[i] = smoothers_[i].current;
    coeffs_ = design_(design_values_, rate_);
    for (auto& chain : chains_)
        for (std::size_t k = 0; k < N; ++k) chain[k].c = coeffs_[k];
}

template <std::size_t N>
void Eq<N>::do_prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sample_rate;
    const float k = Smoother::coefficient_for(0.02, rate_);
    for (auto& s : smoothers_) s.coefficient = k;
    out_gain_.coefficient = k;
    chains_.assign(channels, std::array<Section, N>{});
    refresh_targets();
    for (auto& s : smoothers_) s.snap();
    out_gain_.snap();
    redesign_from_currents();
}

template <std::size_t N>
void Eq<N>::reset() {
    for (auto& chain : chains_)
        for (auto& s : chain) s.clear();
    for (auto& s : smoothers_) s.snap();
    out_gain_.snap();
    redesign_from_currents();
}

template <std::size_t N>
void Eq<N>::params_changed(std::size_t) { refresh_targets(); }

template <std::size_t N>
void Eq<N>::do_process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = buffers.size();
    if (frames == 0) return;

    for (std::size_t start = 0; start < frames;) {
        bool redesign = false;
        for (std::size_t i = 0; i < smoothers_.size(); ++i)
            if (smoothers_[i].moving() || smoothers_[i].current != design_values_[i]) redesign = true;
        const bool at_rest = !redesign && !out_gain_.moving();
        const std::size_t n = std::min(at_rest ? kRun : kSubBlock, frames - start);
        if (redesign) {
            for (auto& s : smoothers_) s.advance(static_cast<unsigned>(n));
            redesign_from_currents();
        }

        float gain[kRun];
        for (std::size_t k = 0; k < n; ++k) gain[k] = out_gain_.step();

        // A section's step, per lane: y = b0*x + z1; z1' = z2 + (b1*x - a1*y);
        // z2' = b2*x - a2*y; a non-finite y makes both new states non-finite, so
        // flushing the states also covers the "y not finite" rule.
        for (std::size_t first = 0; first < channels; first += kLanes) {
            const std::size_t lanes = std::min(kLanes, channels - first);
            float* x[kLanes];
            for (std::size_t l = 0; l < kLanes; ++l) x[l] = l < lanes ? buffers[first + l].data() + start : nullptr;
            V4 b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
            for (std::size_t s = 0; s < N; ++s) {
                const Coeffs& c = chains_[first][s].c;
                b0[s] = V4{} + c.b0, b1[s] = V4{} + c.b1, b2[s] = V4{} + c.b2;
                a1[s] = V4{} + c.a1, a2[s] = V4{} + c.a2;
                for (std::size_t l = 0; l < kLanes; ++l) {
                    z1[s][l] = l < lanes ? chains_[first + l][s].z1 : 0.0f;
                    z2[s][l] = l < lanes ? chains_[first + l][s].z2 : 0.0f;
                }
            }
            // Fast pass: a non-finite section output is only noted, keeping the
            // check off the path from one section to the next. In the rare
            // sub-block where one occurred, the pass is redone from the saved
            // states with every output replaced by 0 as it happens.
            V4 z1_start[N], z2_start[N];
            for (std::size_t s = 0; s < N; ++s) z1_start[s] = z1[s], z2_start[s] = z2[s];
            // Sections that are the identity with zero states (bands at 0 dB, filters
            // off) pass a finite sample through as x + 0 and keep their states at
            // 0, so the fast pass leaves them out. Their only trace is that + 0,
            // which turns -0 into +0: a section in use already does that, so one
            // + 0 at the end stands for all of them.
            std::size_t active[N];
            std::size_t used = 0;
            bool skipped = false;
            for (std::size_t s = 0; s < N; ++s) {
                const Coeffs& c = chains_[first][s].c;
                bool idle = c.b0 == 1.0f && c.b1 == 0.0f && c.b2 == 0.0f && c.a1 == 0.0f && c.a2 == 0.0f;
                for (std::size_t l = 0; l < kLanes; ++l) idle = idle && z1[s][l] == 0.0f && z2[s][l] == 0.0f;
                if (idle)
                    skipped = true;
                else
                    active[used++] = s;
            }
            V4 out[kRun];
            V4i bad{};
            if (lanes == 1 && used >= 2 && used <= kLanes) {
                // One channel: its sections go in the lanes instead, as a
                // pipeline. At step t lane j steps section active[j] on sample
                // t - j with what lane j - 1 gave at step t - 1, so the sections'
                // dependency chains run side by side; each does the arithmetic
                // it does above. A lane outside its samples keeps its states.
                V4 pb0 = V4{} + 1.0f, pb1{}, pb2{}, pa1{}, pa2{}, pz1{}, pz2{};
                for (std::size_t j = 0; j < used; ++j) {
                    const std::size_t s = active[j];
                    pb0[j] = b0[s][0], pb1[j] = b1[s][0], pb2[j] = b2[s][0], pa1[j] = a1[s][0], pa2[j] = a2[s][0];
                    pz1[j] = z1[s][0], pz2[j] = z2[s][0];
                }
                const std::size_t last = used - 1;
                const V4i lane = {0, 1, 2, 3};
                const V4i in_use = lane <= static_cast<std::int32_t>(last);
                const auto count = static_cast<std::int32_t>(n);
                V4 v{};
                // A step at t: masked (the pipeline filling or draining) or,
                // with every lane on its samples, plain.
                const auto step = [&](std::size_t t, bool masked) __attribute__((always_inline)) {
                    v[0] = t < n ? x[0][t] : 0.0f;
                    const V4 y = pb0 * v + pz1;
                    const V4 n1 = pz2 + (pb1 * v - pa1 * y);
                    const V4 n2 = pb2 * v - pa2 * y;
                    if (masked) {
                        const V4i at = static_cast<std::int32_t>(t) - lane;
                        const V4i live = (at >= 0) & (at < count);
                        pz1 = reinterpret_cast<V4>((reinterpret_cast<V4i>(v_flush(n1)) & live) |
                                                   (reinterpret_cast<V4i>(pz1) & ~live));
                        pz2 = reinterpret_cast<V4>((reinterpret_cast<V4i>(v_flush(n2)) & live) |
                                                   (reinterpret_cast<V4i>(pz2) & ~live));
                    } else {
                        // The flush is only noted here, off the chain from
                        // one step to the next: where it would have changed
                        // a state in use (tiny or not finite, or -0), the
                        // sub-block is redone below, flushing as it goes.
                        pz1 = n1;
                        pz2 = n2;
                        const V4i changed = (reinterpret_cast<V4i>(v_flush(n1)) != reinterpret_cast<V4i>(n1)) |
                                            (reinterpret_cast<V4i>(v_flush(n2)) != reinterpret_cast<V4i>(n2));
                        bad |= changed & in_use;
                    }
                    if (t >= last) {
                        float o = y[last];
                        if (skipped) o = o + 0.0f;
                        if (!(std::fabs(o) <= std::numeric_limits<float>::max())) bad[0] = -1;
                        out[t - last][0] = o * gain[t - last];
                    }
                    v = __builtin_shufflevector(y, y, 0, 0, 1, 2);
                };
                // Lanes past the last section run the identity on states of
                // 0, which a plain step leaves at 0 too.
                std::size_t t = 0;
                for (; t < std::min(last, n); ++t) step(t, true);
                for (; t < n; ++t) step(t, false);
                for (; t < n + last; ++t) step(t, true);
                for (std::size_t j = 0; j < used; ++j) {
                    z1[active[j]][0] = pz1[j];
                    z2[active[j]][0] = pz2[j];
                }
            }
            for (std::size_t k = 0; k < n && !(lanes == 1 && used >= 2 && used <= kLanes); ++k) {
                V4 v{};
                for (std::size_t l = 0; l < lanes; ++l) v[l] = x[l][k];
                for (std::size_t j = 0; j < used; ++j) {
                    const std::size_t s = active[j];
                    const V4 y = b0[s] * v + z1[s];
                    const V4 n1 = z2[s] + (b1[s] * v - a1[s] * y);
                    const V4 n2 = b2[s] * v - a2[s] * y;
                    z1[s] = v_flush(n1);
                    z2[s] = v_flush(n2);
                    v = y;
                }
                if (skipped) v = v + 0.0f;
                // b0*v + z1 is not finite whenever v is not, so a non-finite
                // output anywhere in the chain reaches the last section.
                bad |= ~(v_abs(v) <= std::numeric_limits<float>::max());
                out[k] = v * gain[k];
            }
            if ((bad[0] | bad[1] | bad[2] | bad[3]) != 0) {
                for (std::size_t s = 0; s < N; ++s) z1[s] = z1_start[s], z2[s] = z2_start[s];
                for (std::size_t k = 0; k < n; ++k) {
                    V4 v{};
                    for (std::size_t l = 0; l < lanes; ++l) v[l] = x[l][k];
                    for (std::size_t s = 0; s < N; ++s) {
                        const V4 y = b0[s] * v + z1[s];
                        const V4 n1 = z2[s] + (b1[s] * v - a1[s] * y);
                        const V4 n2 = b2[s] * v - a2[s] * y;
                        z1[s] = v_flush(n1);
                        z2[s] = v_flush(n2);
                        v = v_finite(y);
                    }
                    out[k] = v * gain[k];
                }
            }
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t l = 0; l < lanes; ++l) x[l][k] = out[k][l];
            for (std::size_t s = 0; s < N; ++s)
                for (std::size_t l = 0; l < lanes; ++l) {
                    chains_[first + l][s].z1 = z1[s][l];
                    chains_[first + l][s].z2 = z2[s][l];
                }
        }
        start += n;
    }
}

template class Eq<1>;
template class Eq<9>;

Eq1 make_eq1() { return Eq1(EQ1_INFO, &design_eq1_array, kEq1Gains); }
Eq7 make_eq7() { return Eq7(EQ7_INFO, &design_eq7, kEq7Gains); }

std::vector<float> response_from(std::span<const ParamInfo> table, const DesignList& design,
                                 std::span<const std::size_t> gain_params, std::span<const ParamValue> values,
                                 float sample_rate, std::span<const float> frequencies) {
    Params params(table);
    for (const auto& [id, value] : values) params.set(id, value);
    const std::vector<Coeffs> sections = design(params.values(), sample_rate);
    float gain_db = 0.0f;
    if (!gain_params.empty()) gain_db += params[gain_params[0]];
    if (gain_params.size() > 1) gain_db += params[gain_params[1]];
    std::vector<float> out;
    out.reserve(frequencies.size());
    for (float f : frequencies) {
        float db = gain_db;
        for (const Coeffs& c : sections) db += c.magnitude_db(f, sample_rate);
        out.push_back(db);
    }
    return out;
}

std::vector<float> eq1_response(std::span<const ParamValue> values, std::span<const float> frequencies) {
    const DesignList design = [](std::span<const float> v, float r) { return std::vector<Coeffs>{design_eq1(v, r)}; };
    return response_from(EQ1_PARAMS, design, kEq1Gains, values, 48'000.0f, frequencies);
}

std::vector<float> eq7_response(std::span<const ParamValue> values, std::span<const float> frequencies) {
    const DesignList design = [](std::span<const float> v, float r) {
        const auto a = design_eq7(v, r);
        return std::vector<Coeffs>(a.begin(), a.end());
    };
    return response_from(EQ7_PARAMS, design, kEq7Gains, values, 48'000.0f, frequencies);
}

std::vector<float> response_frequencies(std::size_t n) {
    std::vector<float> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        out.push_back(static_cast<float>(20.0 * std::pow(1000.0, t)));
    }
    return out;
}

}  // namespace quorvane::dsp::plugins

#pragma once
// The equalisers: one generic processor holding N filter sections per channel,
// built with one section (EQ 1-Band) or nine (EQ 7-Band).
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/plugin.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins {

// Parameter values -> sections. A value beyond the end of the list reads as 0.
Coeffs design_eq1(std::span<const float> values, float sample_rate) noexcept;
std::array<Coeffs, 9> design_eq7(std::span<const float> values, float sample_rate) noexcept;
// The two sections of a high- or low-pass of the given slope choice.
std::array<Coeffs, 2> pass_filter(int slope, bool high_pass, float freq, float sample_rate) noexcept;

template <std::size_t N>
class Eq final : public ParamPlugin {
public:
    using Design = std::array<Coeffs, N> (*)(std::span<const float>, float) noexcept;

    Eq(const PluginInfo& info, Design design, std::span<const std::size_t> gain_params);

    const PluginInfo& info() const override { return *info_; }
    void reset() override;

    // The sections the filters run with now.
    const std::array<Coeffs, N>& coeffs() const noexcept { return coeffs_; }
    float sample_rate() const noexcept { return rate_; }
    // The smoothed values the current sections were designed from.
    std::span<const float> design_values() const noexcept { return design_values_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_targets() noexcept;
    float gain_target() const noexcept;
    void redesign_from_currents() noexcept;

    std::vector<Smoother> smoothers_;
    std::vector<float> design_values_;
    std::vector<std::array<Section, N>> chains_;
    const PluginInfo* info_;
    Design design_;
    std::span<const std::size_t> gain_params_;
    std::array<Coeffs, N> coeffs_;
    Smoother out_gain_;
    float rate_ = kDefaultRate;
};

extern template class Eq<1>;
extern template class Eq<9>;

using Eq1 = Eq<1>;
using Eq7 = Eq<9>;

Eq1 make_eq1();
Eq7 make_eq7();

// Response curves for drawing (dB at each frequency).
using ParamValue = std::pair<std::string_view, float>;
using DesignList = std::function<std::vector<Coeffs>(std::span<const float>, float)>;
std::vector<float> response_from(std::span<const ParamInfo> table, const DesignList& design,
                                 std::span<const std::size_t> gain_params, std::span<const ParamValue> values,
                                 float sample_rate, std::span<const float> frequencies);
std::vector<float> eq1_response(std::span<const ParamValue> values, std::span<const float> frequencies);
std::vector<float> eq7_response(std::span<const ParamValue> values, std::span<const float> frequencies);
// n frequencies from 20 Hz to 20 kHz, evenly spaced on a log scale.
std::vector<float> response_frequencies(std::size_t n);

}  // namespace quorvane::dsp::plugins

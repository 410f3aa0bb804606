#pragma once
// Channel Strip: input gain, expander/gate, compressor, seven-band EQ, output gain.
#include "dsp/plugin.h"
#include "dsp/plugins/dynamics.h"
#include "dsp/plugins/eq.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins {

class ChannelStrip final : public Plugin {
public:
    ChannelStrip();

    const PluginInfo& info() const override;
    void prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void reset() override;
    bool set_param(std::string_view id, float value) override;
    std::optional<float> param(std::string_view id) const override { return params_.get(id); }
    void process(Buffers buffers, std::size_t frames) override;
    float gain_reduction_db() const override;

    // The inner stages, for inspection.
    const ExpanderGate& gate() const noexcept { return gate_; }
    const Compressor& compressor() const noexcept { return comp_; }
    const Eq7& eq() const noexcept { return eq_; }

private:
    void forward(std::size_t index);
    void refresh_gains() noexcept;

    Params params_;
    ExpanderGate gate_;
    Compressor comp_;
    Eq7 eq_;
    std::size_t channels_ = 0;
    Smoother input_;
    Smoother output_;
};

}  // namespace quorvane::dsp::plugins

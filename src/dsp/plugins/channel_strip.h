/*
 * Declares a composite processor that holds one parameter table for the whole chain and owns the
 * inner processors, which receive their share of the values from it.
 */
#pragma once
// Channel Strip: input gain, expander/gate, compressor, seven-band EQ, output gain.
#include "dsp/plugin.h"
#include "dsp/plugins/dynamics.h"
#include "dsp/plugins/eq.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins {

class ChannelStrip final : public ParamPlugin {
public:
    ChannelStrip();

    const PluginInfo& info() const override;
    void reset() override;
    float gain_reduction_db() const override;

    // The inner stages, for inspection.
    const ExpanderGate& gate() const noexcept { return gate_; }
    const Compressor& compressor() const noexcept { return comp_; }
    const Eq7& eq() const noexcept { return eq_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers active, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    // Copies strip parameter `index` to the inner stage that uses it; the strip's own switches and
    // gains match no route.
    void forward(std::size_t index);
    void refresh_gains() noexcept;

    ExpanderGate gate_;
    Compressor comp_;
    Eq7 eq_;
    Smoother input_;
    Smoother output_;
};

}  // namespace quorvane::dsp::plugins

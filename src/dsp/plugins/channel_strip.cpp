/*
 * Runs the audio through input gain, gate, compressor, EQ and output gain in place, one after the
 * other. The strip's parameter table is the master copy: a change goes through params_changed,
 * which passes it to the inner processor that uses it and renews the two gain targets. The on/off
 * switches and gains stay with the strip and are read there.
 */
#include "dsp/plugins/channel_strip.h"

#include <algorithm>
#include <array>

#include "dsp/catalog.h"

namespace quorvane::dsp::plugins {

namespace {

enum class Stage { Gate, Comp, Eq };

// `index` is a position in the strip's table and `id` the name in the inner one. Ids repeat
// between stages ("threshold", "release"), so `stage` is needed to tell them apart.
struct Route {
    std::size_t index;
    Stage stage;
    std::string_view id;
};

// Strip parameters handed on to an inner processor, in strip order.
constexpr std::array<Route, 17> kRoutes = {{
    {2, Stage::Gate, "threshold"},
    {3, Stage::Gate, "range"},
    {4, Stage::Gate, "release"},
    {6, Stage::Comp, "threshold"},
    {7, Stage::Comp, "ratio"},
    {8, Stage::Comp, "attack"},
    {9, Stage::Comp, "release"},
    {10, Stage::Comp, "makeup"},
    {12, Stage::Eq, "hpf_on"},
    {13, Stage::Eq, "hpf_freq"},
    {14, Stage::Eq, "low_shelf_gain"},
    {15, Stage::Eq, "low_shelf_freq"},
    {16, Stage::Eq, "mid_gain"},
    {17, Stage::Eq, "mid_freq"},
    {18, Stage::Eq, "mid_q"},
    {19, Stage::Eq, "high_shelf_gain"},
    {20, Stage::Eq, "high_shelf_freq"},
}};

// The positions that kRoutes leaves out, because the strip handles them itself. Both lists depend
// on the order of STRIP_PARAMS and must change with it.
constexpr std::size_t kGateOn = 1, kCompOn = 5, kEqOn = 11, kInput = 0, kOutput = 21;

}  // namespace

ChannelStrip::ChannelStrip() : ParamPlugin(STRIP_PARAMS), eq_(make_eq7()) {
    input_.current = input_.target = 1.0f;
    output_.current = output_.target = 1.0f;
    // The knee has no strip parameter, so it is fixed here. The loop below then pushes the strip's
    // defaults over the inner processors' own.
    comp_.set_param("knee", 6.0f);
    for (const Route& r : kRoutes) forward(r.index);
    refresh_gains();
}

const PluginInfo& ChannelStrip::info() const { return STRIP_INFO; }

void ChannelStrip::forward(std::size_t index) {
    const float v = params_[index];
    for (const Route& r : kRoutes) {
        // An index without a route, such as a switch, matches nothing and changes no inner stage.
        // Index 9 reaches the compressor's "release".
        if (r.index != index) continue;
        switch (r.stage) {
            case Stage::Gate: gate_.set_param(r.id, v); break;
            case Stage::Comp: comp_.set_param(r.id, v); break;
            case Stage::Eq: eq_.set_param(r.id, v); break;
        }
    }
}

void ChannelStrip::refresh_gains() noexcept {
    input_.target = db_to_gain(params_[kInput]);
    output_.target = db_to_gain(params_[kOutput]);
}

void ChannelStrip::params_changed(std::size_t index) {
    forward(index);
    refresh_gains();
}

void ChannelStrip::do_prepare(float rate, std::size_t max_block, std::size_t channels) {
    gate_.prepare(rate, max_block, channels);
    comp_.prepare(rate, max_block, channels);
    eq_.prepare(rate, max_block, channels);
    const float k = Smoother::coefficient_for(0.02, rate);
    input_.coefficient = k;
    output_.coefficient = k;
    // Last, so that the gains snap to their targets and the first block does not fade in.
    reset();
}

void ChannelStrip::reset() {
    gate_.reset();
    comp_.reset();
    eq_.reset();
    input_.snap();
    output_.snap();
}

float ChannelStrip::gain_reduction_db() const {
    float r = 0.0f;
    // A stage that is off is not processed and would keep its last reading, so only running stages
    // count: 4 dB from the gate and 3 dB from the compressor give 7 dB.
    if (params_[kGateOn] >= 0.5f) r += gate_.gain_reduction_db();
    if (params_[kCompOn] >= 0.5f) r += comp_.gain_reduction_db();
    return r;
}

void ChannelStrip::do_process(Buffers active, std::size_t frames) {
    const std::size_t channels = active.size();
    const bool gate_on = params_[kGateOn] >= 0.5f;
    const bool comp_on = params_[kCompOn] >= 0.5f;
    const bool eq_on = params_[kEqOn] >= 0.5f;

    for (std::size_t i = 0; i < frames; ++i) {
        // One step per frame, outside the channel loop, keeps the channels at the same gain and
        // the glide time independent of their number.
        const float g = input_.step();
        for (std::size_t ch = 0; ch < channels; ++ch) active[ch][i] *= g;
    }
    // A skipped stage keeps its envelopes and filter memory as they were until it runs again or is
    // reset.
    if (gate_on) gate_.process(active, frames);
    if (comp_on) comp_.process(active, frames);
    if (eq_on) eq_.process(active, frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = output_.step();
        for (std::size_t ch = 0; ch < channels; ++ch) active[ch][i] *= g;
    }
}

}  // namespace quorvane::dsp::plugins

// An independent gain for the CLAP host tests, on the DPF framework (its own
// CLAP declarations, not ours): out = in × gain, with the gain also kept as a
// state text so that state round trips are visible.
#include <cstdlib>

#include "DistrhoPlugin.hpp"

START_NAMESPACE_DISTRHO

class DpfGain : public Plugin {
public:
    DpfGain() : Plugin(1, 0, 1) {}

protected:
    const char* getLabel() const override { return "DpfGain"; }
    const char* getMaker() const override { return "Quorvane Tests"; }
    const char* getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override { return d_version(1, 0, 0); }
    int64_t getUniqueId() const override { return d_cconst('Q', 'v', 'D', 'g'); }

    void initParameter(uint32_t, Parameter& p) override {
        p.hints = kParameterIsAutomatable;
        p.name = "Gain";
        p.symbol = "gain";
        p.ranges.def = 1.0f;
        p.ranges.min = 0.0f;
        p.ranges.max = 2.0f;
    }
    float getParameterValue(uint32_t) const override { return gain_; }
    void setParameterValue(uint32_t, float value) override { gain_ = value; }

    void initState(uint32_t, State& state) override {
        state.key = "note";
        state.defaultValue = "";
        state.hints = kStateIsOnlyForDSP;
    }
    String getState(const char*) const override { return note_; }
    void setState(const char*, const char* value) override { note_ = value; }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain_;
    }

private:
    float gain_ = 1.0f;
    String note_;
};

Plugin* createPlugin() { return new DpfGain(); }

END_NAMESPACE_DISTRHO

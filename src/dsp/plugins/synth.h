#pragma once
// The Subtractive Synth: 16 voices of two mixed oscillators through a resonant
// state-variable low-pass with its own envelope, an amp envelope and glide.
#include <array>
#include <cstdint>

#include "dsp/plugin.h"
#include "dsp/plugins/instrument_events.h"
#include "dsp/plugins/oscillator.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::synth {

struct SynthVoice {
    float z1 = 0.0f;
    float z2 = 0.0f;
    Adsr amp;
    Adsr filter;
    float velocity_gain = 0.0f;
    float frequency = 440.0f;
    float target_frequency = 440.0f;
    osc::Osc osc1;
    osc::Osc osc2;
    std::uint8_t note = 0;
    bool held = false;

    // The initial state of voice i, with its oscillator seeds.
    static SynthVoice initial(std::size_t i) noexcept;
    bool active() const noexcept { return amp.active(); }
};

class SubtractiveSynth final : public ParamPlugin {
public:
    static constexpr std::size_t kVoices = 16;

    SubtractiveSynth();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t tail_samples() const override;
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(std::uint32_t offset, std::uint8_t note) override;
    void all_notes_off() override;

    // Inspection for tests and meters.
    const std::array<SynthVoice, kVoices>& voices() const noexcept { return voices_; }
    std::size_t queued_events() const noexcept { return queue_.size(); }
    float sample_rate() const noexcept { return rate_; }
    float glide_coefficient() const noexcept { return glide_coefficient_; }
    const Smoother& gain() const noexcept { return gain_; }
    const Smoother& cutoff() const noexcept { return cutoff_; }
    const AdsrRates& amp_rates() const noexcept { return amp_rates_; }

    // Damping of the filter for a resonance in percent.
    static float damping(float resonance_percent) noexcept { return 2.0f - 1.95f * resonance_percent / 100.0f; }
    // The cutoff a voice's filter runs at: clamped to [20, 0.45 * rate].
    static float clamp_cutoff(float hz, float rate) noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void update() noexcept;
    void apply(const Event& e) noexcept;
    void render(float* out) noexcept;

    EventQueue queue_;
    EventQueue::Block scratch_{};
    bool has_last_note_ = false;
    float last_frequency_ = 440.0f;
    std::array<SynthVoice, kVoices> voices_;
    AdsrRates amp_rates_;
    AdsrRates filter_rates_;
    float rate_ = kDefaultRate;
    float glide_coefficient_ = 0.0f;
    Smoother gain_;
    Smoother cutoff_;
};

}  // namespace quorvane::dsp::plugins::synth

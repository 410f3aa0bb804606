/*
 * Declares the instrument together with its voice record, which holds the complete state of one
 * hit. A note passes from the event queue through map_note to a voice, and the voice then runs
 * without further reference to the note.
 */
#pragma once
// The Drum Synth: General MIDI drum notes trigger eight synthesised drums on 24
// voices; every hit plays out on its own.
#include <array>
#include <cstdint>
#include <optional>

#include "dsp/biquad.h"
#include "dsp/plugin.h"
#include "dsp/plugins/instrument_events.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::drums {

enum class DrumKind : std::uint8_t { Kick = 0, Snare = 1, Clap = 2, ClosedHat = 3, OpenHat = 4, Tom = 5, Crash = 6, Ride = 7 };

// One hit in progress, or a free slot while `kind` is empty. `amp` and `noise` are current levels
// and their coefficients the factors per sample; metallic drums use `noise` as a constant mix
// instead.
struct DrumVoice {
    std::optional<DrumKind> kind;
    float base_frequency = 0.0f;
    // Frames rendered since the trigger; the clap times its bursts by it.
    std::uint64_t elapsed = 0;
    std::array<float, 6> metal_phases{};
    // The value of counter_ at the trigger; the lowest marks the oldest voice, which is reused
    // first.
    std::uint64_t start_order = 0;
    float velocity = 0.0f;
    float amp = 0.0f;
    float amp_coefficient = 0.0f;
    float noise = 0.0f;
    float noise_coefficient = 0.0f;
    float pitch_envelope = 0.0f;
    float pitch_coefficient = 0.0f;
    float start_pitch = 0.0f;
    float end_pitch = 0.0f;
    float tone_phase = 0.0f;
    Section filter1;
    Section filter2;
    // Must be non-zero when noise is drawn and is kept when the voice is wiped.
    std::uint32_t rng = 0;

    bool free() const noexcept { return !kind.has_value(); }
};

// What a note plays: the drum and, for toms, the base pitch.
struct DrumNote {
    DrumKind kind;
    // In Hz; stays 0 for drums with built-in pitches.
    float base_frequency = 0.0f;
};
std::optional<DrumNote> map_note(std::uint8_t note) noexcept;

class DrumSynth final : public ParamPlugin {
public:
    static constexpr std::size_t kVoices = 24;

    DrumSynth();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t tail_samples() const override;
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
    void all_notes_off() override;

    const std::array<DrumVoice, kVoices>& voices() const noexcept { return voices_; }
    std::size_t queued_events() const noexcept { return queue_.size(); }

    // Per-sample factor that falls 60 dB in `seconds` at `rate`.
    static float decay_coefficient(float seconds, float rate) noexcept;

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void refresh_gain() noexcept;
    void free_all() noexcept;
    void apply(const synth::Event& e) noexcept;
    void trigger(DrumNote what, std::uint8_t velocity) noexcept;
    float render_voice(DrumVoice& v) noexcept;

    synth::EventQueue queue_;
    synth::EventQueue::Block scratch_{};
    std::array<DrumVoice, kVoices> voices_{};
    // Rises with each hit and is not cleared by reset, so later hits compare as newer.
    std::uint64_t counter_ = 0;
    float rate_ = kDefaultRate;
    Smoother gain_;
};

}  // namespace quorvane::dsp::plugins::drums

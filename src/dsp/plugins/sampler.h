/*
 * Holds the state behind queued, polyphonic sample playback. Note calls only add to the event
 * queue; processing a block applies those events to the voice array and mixes it. Parameter values
 * are cached in plain fields by update, so starting and rendering voices never reads the raw
 * parameters.
 */
#pragma once
// The Sampler: plays one shared sample chromatically on 32 voices with key and
// velocity zones, start offset, forward or ping-pong looping, Gate and One Shot
// modes, an ADSR envelope and four-point cubic interpolation.
#include <array>
#include <cstdint>
#include <memory>

#include "dsp/plugin.h"
#include "dsp/plugins/instrument_events.h"
#include "dsp/smoother.h"

namespace quorvane::dsp::plugins::sampler {

// One playing note. Position and step count source frames, not output samples, and the default
// value doubles as the silent state that voices are reset to.
struct SamplerVoice {
    double position = 0.0;
    double step = 1.0;
    synth::Adsr envelope;
    float velocity_gain = 0.0f;
    std::uint8_t note = 0;
    // True while a Gate note waits for its note-off; One Shot voices start with it false.
    bool held = false;
    // Direction of travel, turned around at the loop points in ping-pong mode.
    bool forward = true;
    // Decided at note-on; the loop must also still be valid when each frame is rendered.
    bool looping = false;

    bool active() const noexcept { return envelope.active(); }
};

class Sampler final : public ParamPlugin {
public:
    static constexpr std::size_t kVoices = 32;
    // Caps the pitch ratio at 256 source frames per output frame, eight octaves up when both rates
    // match.
    static constexpr double kMaxStep = 256.0;

    Sampler();

    const PluginInfo& info() const override;
    void reset() override;
    std::uint64_t tail_samples() const override;
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(std::uint32_t offset, std::uint8_t note) override;
    void all_notes_off() override;
    bool set_sample(std::shared_ptr<const SampleSource> sample) override;

    const std::array<SamplerVoice, kVoices>& voices() const noexcept { return voices_; }
    std::size_t queued_events() const noexcept { return queue_.size(); }
    std::uint64_t sample_frames() const noexcept { return frames_; }
    float sample_rate() const noexcept { return rate_; }
    float source_rate() const noexcept { return source_rate_; }

private:
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void do_process(Buffers buffers, std::size_t frames) override;
    void params_changed(std::size_t index) override;
    void update() noexcept;
    void apply(const synth::Event& e) noexcept;
    void render(Buffers buffers, std::size_t channels, std::size_t n) noexcept;
    void silence_voices() noexcept;

    synth::EventQueue queue_;
    synth::EventQueue::Block scratch_{};
    std::array<SamplerVoice, kVoices> voices_{};
    // Loop points and start offset are fractions of the sample from 0 to 1, so they stay valid
    // when it is replaced.
    double loop_start_ = 0.0;
    double loop_end_ = 1.0;
    double root_ = 60.0;
    double tuning_ = 0.0;
    double start_ = 0.0;
    float velocity_sens_ = 0.7f;
    std::uint8_t key_low_ = 0, key_high_ = 127, vel_low_ = 1, vel_high_ = 127;
    // 0 is no loop, 1 forward, 2 ping-pong.
    std::uint8_t loop_mode_ = 0;
    bool key_track_ = true;
    bool one_shot_ = false;
    std::shared_ptr<const SampleSource> sample_;
    // Zero without a usable sample, which makes apply ignore note-ons.
    std::uint64_t frames_ = 0;
    synth::AdsrRates env_;
    float rate_ = kDefaultRate;
    float source_rate_ = kDefaultRate;
    Smoother gain_;
};

}  // namespace quorvane::dsp::plugins::sampler

#pragma once
// A processor that records what the engine does to it, and session builders
// shared by the mix tests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsp/plugin.h"
#include "log/log.h"
#include "mix/engine.h"
#include "model/session.h"

namespace quorvane::mix::test {

// Destructions of probes, and how many ran on a thread flagged as audio thread.
struct ProbeCounts {
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyed_on_audio_thread{0};
};
ProbeCounts& probe_counts();

struct NoteEvent {
    bool on = true;
    std::uint32_t offset = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

// Multiplies every sample by its "gain" parameter (default 1), adds "offset";
// reports the configured latency and gain reduction; as an instrument it
// writes a constant per channel (channel c gets `instrument_level` * (c + 1)).
class Probe : public dsp::Plugin {
public:
    explicit Probe(std::string id = "clap:probe");
    ~Probe() override;

    const dsp::PluginInfo& info() const override;
    void do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) override;
    void reset() override { ++resets; }
    bool set_param(std::string_view id, float value) override;
    std::optional<float> param(std::string_view id) const override;
    void do_process(dsp::Buffers buffers, std::size_t frames) override;
    std::uint64_t latency() const override { return latency_samples; }
    float gain_reduction_db() const override { return reduction; }
    void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(std::uint32_t offset, std::uint8_t note) override;
    void all_notes_off() override { ++notes_off_all; }
    bool set_sample(std::shared_ptr<const dsp::SampleSource> sample) override;
    std::optional<std::vector<std::uint8_t>> save_state() const override { return state; }
    bool load_state(std::span<const std::uint8_t> bytes) override;

    std::string id;
    float rate = 0.0f;
    std::size_t block = 0;
    std::size_t prepared_channels = 0;
    int prepares = 0;
    int resets = 0;
    int notes_off_all = 0;
    int processes = 0;
    std::size_t last_process_channels = 0;
    std::vector<std::pair<std::string, float>> param_log;
    float gain = 1.0f;
    float offset = 0.0f;
    bool instrument = false;
    float instrument_level = 0.25f;
    std::uint64_t latency_samples = 0;
    float reduction = 0.0f;
    std::vector<NoteEvent> notes;
    std::vector<std::shared_ptr<const dsp::SampleSource>> samples;  // every set_sample argument
    std::optional<std::vector<std::uint8_t>> state;
    bool accept_state = true;
};

// A prepared instance of a probe for adopt.
PreparedInstance prepared_probe(model::TrackId track, std::size_t slot, std::size_t channels,
                                std::string id = "clap:probe", Probe** out = nullptr);

// The probe in a slot, or nullptr.
Probe* probe_in(const std::optional<PluginSlot>& slot);

// A send slot to a route.
model::SendSlot send_to(model::Route target, bool pre_fader = false);

// A session at 48 kHz with one stereo output path.
model::Session make_session();
// Adds a track and gives its index.
std::size_t add_track(model::Session& s, model::TrackKind kind, model::ChannelFormat format);
model::Track& track(model::Session& s, std::size_t index);

// Sets the audio-thread flag for the scope.
class AudioThreadScope {
public:
    AudioThreadScope() : was_(log::is_audio_thread()) { log::set_audio_thread(true); }
    ~AudioThreadScope() { log::set_audio_thread(was_); }

private:
    bool was_;
};

}  // namespace quorvane::mix::test

/*
 * Implements a plugin double that logs the calls made to it, along with helpers that build
 * sessions and tracks for the mix tests. A test usually gets a probe from prepared_probe, hands
 * the instance to an engine and keeps the raw pointer to read the logs afterwards. Destruction
 * counts live outside the probes, so they can still be read once a probe is gone.
 */
#include "probe.h"

#include <algorithm>

namespace quorvane::mix::test {
namespace {

dsp::ParamInfo param(std::string_view id, float default_value) {
    dsp::ParamInfo p;
    p.id = id;
    p.name = id;
    p.min = -100.0f;
    p.max = 100.0f;
    p.default_value = default_value;
    return p;
}

// Must stay above kProbeInfo, whose initialiser refers to it: objects at namespace scope in one
// file are initialised in order of definition.
const dsp::ParamInfo kProbeParams[] = {param("gain", 1.0f), param("offset", 0.0f)};

dsp::PluginInfo probe_info() {
    dsp::PluginInfo info;
    info.id = "clap:probe";
    info.name = "Probe";
    info.short_name = "Probe";
    info.params = kProbeParams;
    return info;
}
const dsp::PluginInfo kProbeInfo = probe_info();

}  // namespace

// The counts are shared by the whole process and nothing here resets them, so compare against a
// value taken beforehand.
ProbeCounts& probe_counts() {
    static ProbeCounts counts;
    return counts;
}

Probe::Probe(std::string id_) : id(std::move(id_)) {
    // Reserved so that recording calls does not allocate in real-time checks.
    param_log.reserve(4096);
    notes.reserve(4096);
}

Probe::~Probe() {
    ++probe_counts().destroyed;
    // The flag is read on the thread that runs the destructor, which shows where the last owner
    // let go.
    if (log::is_audio_thread()) ++probe_counts().destroyed_on_audio_thread;
}

const dsp::PluginInfo& Probe::info() const { return kProbeInfo; }

void Probe::do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    rate = sample_rate;
    block = max_block;
    prepared_channels = channels;
    ++prepares;
}

// Logs and accepts unknown ids too, though only gain and offset change anything. Values are not
// clamped to the declared range.
bool Probe::set_param(std::string_view pid, float value) {
    param_log.emplace_back(std::string(pid), value);
    if (pid == "gain") gain = value;
    else if (pid == "offset") offset = value;
    return true;
}

std::optional<float> Probe::param(std::string_view pid) const {
    if (pid == "gain") return gain;
    if (pid == "offset") return offset;
    return std::nullopt;
}

void Probe::do_process(dsp::Buffers buffers, std::size_t frames) {
    ++processes;
    // Channels beyond the prepared count are left untouched.
    last_process_channels = std::min(buffers.size(), prepared_channels);
    for (std::size_t c = 0; c < last_process_channels; ++c) {
        const std::size_t n = std::min(frames, buffers[c].size());
        for (std::size_t i = 0; i < n; ++i) {
            // At the default level of 0.25, channel 0 gets 0.25 and channel 1 gets 0.5, whatever
            // the input or notes.
            if (instrument) buffers[c][i] = instrument_level * static_cast<float>(c + 1);
            else buffers[c][i] = buffers[c][i] * gain + offset;
        }
    }
}

void Probe::note_on(std::uint32_t off, std::uint8_t note, std::uint8_t velocity) {
    notes.push_back({true, off, note, velocity});
}

void Probe::note_off(std::uint32_t off, std::uint8_t note) { notes.push_back({false, off, note, 0}); }

bool Probe::set_sample(std::shared_ptr<const dsp::SampleSource> sample) {
    samples.push_back(std::move(sample));
    return true;
}

// A refused load keeps the earlier state. Empty bytes that are accepted give an empty state, which
// differs from having none.
bool Probe::load_state(std::span<const std::uint8_t> bytes) {
    if (!accept_state) return false;
    state = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return true;
}

PreparedInstance prepared_probe(model::TrackId track, std::size_t slot, std::size_t channels, std::string id,
                                Probe** out) {
    auto p = std::make_unique<Probe>(id);
    p->prepare(48000.0f, 512, channels);
    // Taken before the move below, while p still owns the probe; the pointer lasts only as long as
    // the instance's owner keeps it.
    if (out != nullptr) *out = p.get();
    return PreparedInstance{std::move(id), std::move(p), track, slot, channels};
}

Probe* probe_in(const std::optional<PluginSlot>& slot) {
    if (!slot) return nullptr;
    // The cast also gives nullptr when the slot holds some other kind of plugin.
    return dynamic_cast<Probe*>(slot->plugin.get());
}

model::SendSlot send_to(model::Route target, bool pre_fader) {
    model::SendSlot s;
    s.target = std::move(target);
    s.pre_fader = pre_fader;
    return s;
}

model::Session make_session() { return model::Session::make("Mix", 48000); }

std::size_t add_track(model::Session& s, model::TrackKind kind, model::ChannelFormat format) {
    const model::TrackId id = s.add_track(kind, format);
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        if (s.tracks[i]->id == id) return i;
    }
    // Not found gives the track count, an index that track() rejects by throwing.
    return s.tracks.size();
}

model::Track& track(model::Session& s, std::size_t index) {
    (void)s.tracks.at(index);  // throws past the end
    return s.tracks.mut(index).mut();
}

}  // namespace quorvane::mix::test

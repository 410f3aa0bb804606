/*
 * Adapts a CLAP instance to the program's own plug-in interface, and its GUI link to the editor
 * interface. Parameter and note calls do not reach the plug-in at once: they fill one time-sorted
 * queue, which do_process() sends in pieces no larger than the prepared block, or serve_stopped()
 * drains of parameter changes while nothing plays. Parameter values are answered from a cache kept
 * beside the queue. do_prepare() must succeed before any audio runs. The queue, port buffers and
 * running time carry no lock here, so calls that use them must not overlap.
 */
#include "clap-host/plugin.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "log/log.h"

namespace quorvane::clap_host {

namespace {

constexpr std::string_view kPluginTarget = "quorvane_clap_host::plugin";

// The value is narrowed to float before it is clamped, so the bounds hold for the float that is
// actually stored.
float fit_to(const dsp::ParamInfo& p, double value) noexcept {
    // Non-finite answers never reach here; NaN from the host takes the default.
    return p.clamp(static_cast<float>(value));
}

}  // namespace

// Turns a decimal id text into the number CLAP uses: "+42" and "42" both give 42. Ten digits at
// most cannot overflow the 64-bit sum, and the final test catches those beyond 32 bits, such as
// "4294967296". Bad text gives kInvalidId.
std::uint32_t clap_param_id(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return abi::kInvalidId;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return abi::kInvalidId;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v > std::numeric_limits<std::uint32_t>::max() ? abi::kInvalidId : static_cast<std::uint32_t>(v);
}

// param_ids_ and values_ get one entry for each entry of info_.params, also for an id that does
// not parse, because the other methods use one index for all three. Where the plug-in gives no
// value, the cache starts at the default.
ClapPlugin::ClapPlugin(std::unique_ptr<Instance> instance, const dsp::PluginInfo& info)
    : instance_(std::move(instance)), info_(info) {
    for (const auto& p : info_.params) {
        const auto id = clap_param_id(p.id);
        param_ids_.push_back(id);
        const auto v = instance_->param_value(id);
        values_.push_back(v ? fit_to(p, *v) : p.default_value);
    }
    events_.reserve(kEventCapacity);
    stopped_events_.reserve(kEventCapacity);
}

std::optional<std::size_t> ClapPlugin::index_of(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < info_.params.size() && i < param_ids_.size(); ++i)
        if (info_.params[i].id == id) return i;
    return std::nullopt;
}

float ClapPlugin::fit(std::size_t index, double value) const noexcept { return fit_to(info_.params[index], value); }

// Keeps the queue sorted by time, which do_process() relies on when it takes events from the
// front. An event goes behind those with an equal time, so calls for the same frame keep their
// order. When the queue is full, the event is dropped.
void ClapPlugin::queue(const HostEvent& e) noexcept {
    if (events_.size() >= kEventCapacity) return;
    auto pos = events_.end();
    while (pos != events_.begin() && std::prev(pos)->time > e.time) --pos;
    events_.insert(pos, e);  // within the reserved storage: no allocation
}

// Prepares for a new rate and block size. The instance is deactivated before its ports are read,
// because the port layout may change only while it is inactive; the buffers are then sized from
// that layout. If activation fails, do_process() returns early and leaves the audio as it was.
void ClapPlugin::do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    const double rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? sample_rate : 48000.0;
    const std::size_t block = std::clamp<std::size_t>(max_block, 1, 65536);
    channels_ = std::clamp<std::size_t>(channels, 1, 64);
    instance_->deactivate();
    auto& hs = *instance_->host_state();
    // The exchange takes the request and clears it in one step, so one raised during the callback
    // stays set for later.
    if (hs.callback_requested.exchange(false)) instance_->on_main_thread();

    // Picks the first port marked main that has channels, or else the first with any channels. The
    // chosen port therefore has at least one channel, which do_process() relies on when it
    // computes c - 1.
    auto main_of = [](const std::vector<PortInfo>& ports) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (ports[i].main && ports[i].channels > 0) return i;
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (ports[i].channels > 0) return i;
        return std::nullopt;
    };
    const auto ins = instance_->audio_ports(true);
    const auto outs = instance_->audio_ports(false);
    main_in_ = main_of(ins);
    main_out_ = main_of(outs);
    std::vector<std::uint32_t> in_ch, out_ch;
    for (const auto& p : ins) in_ch.push_back(p.channels);
    for (const auto& p : outs) out_ch.push_back(p.channels);
    inputs_ = PortBuffers(in_ch, block);
    outputs_ = PortBuffers(out_ch, block);

    dialect_ = NoteDialect::None;
    if (const auto d = instance_->note_dialects()) {
        // CLAP notes are preferred when a port offers both dialects. With neither, the dialect
        // stays None and note calls do nothing.
        if (*d & abi::kNoteDialectClap) dialect_ = NoteDialect::Clap;
        else if (*d & abi::kNoteDialectMidi) dialect_ = NoteDialect::Midi;
    }
    max_block_ = block;
    // Cleared before activation, so a restart the plug-in asks for while activating is not lost.
    hs.restart_requested = false;
    if (auto ok = instance_->activate(rate, 1, static_cast<std::uint32_t>(block)); ok) {
        latency_ = instance_->latency_frames();
        hs.latency_changed = false;
    } else {
        log::warn(kPluginTarget, "{}: {}", info_.id, ok.error().message());
        latency_ = 0;
    }
}

// Works in place: the buffers hold the input and receive the output. Each piece reads and writes
// only its own range, so later pieces still find their input untouched. With max_block_ 512, a
// call for 1200 frames runs as 512, 512 and 176.
void ClapPlugin::do_process(dsp::Buffers buffers, std::size_t frames) {
    if (!instance_->active() || max_block_ == 0) return;
    const std::size_t n = std::min(buffers.size(), channels_);
    if (n == 0) return;
    for (std::size_t c = 0; c < n; ++c) frames = std::min(frames, buffers[c].size());
    if (frames == 0) return;
    const auto last = static_cast<std::uint32_t>(std::min<std::size_t>(frames - 1, std::numeric_limits<std::uint32_t>::max()));
    // Late events move to the last frame: in a 256-frame call, one at 300 plays at 255. This keeps
    // the order and makes sure the last piece uses up the queue.
    for (auto& e : events_) e.time = std::min(e.time, last);

    for (std::size_t start = 0; start < frames;) {
        const std::size_t len = std::min(max_block_, frames - start);
        const std::size_t end = start + len;
        if (main_in_) {
            const std::size_t port = *main_in_;
            // Surplus plug-in channels repeat the last given one, so a mono signal fills both
            // sides of a stereo input.
            for (std::size_t j = 0; j < inputs_.channels(port); ++j)
                std::copy_n(buffers[std::min(j, n - 1)].data() + start, len, inputs_.channel(port, j));
        }
        std::size_t count = 0;
        while (count < events_.size() && events_[count].time < end) ++count;
        auto result = instance_->process(static_cast<std::uint32_t>(len), steady_time_, inputs_, outputs_,
                                         std::span<const HostEvent>(events_.data(), count),
                                         static_cast<std::uint32_t>(start));
        // Removed even if the block failed, so the same events are not sent twice.
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
        // Tested before adding, since signed overflow is undefined; the time stays at the maximum
        // once it gets there.
        steady_time_ = steady_time_ > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(len)
                           ? std::numeric_limits<std::int64_t>::max()
                           : steady_time_ + static_cast<std::int64_t>(len);
        // After a failed block the buffers keep their input for this range, so the signal passes
        // through unprocessed.
        if (!result) {
            log::debug(kPluginTarget, "{}: {}", info_.id, result.error().message());
        } else if (main_out_) {
            const std::size_t port = *main_out_;
            const std::size_t c = outputs_.channels(port);
            // A mono caller gets the average of the first two outputs: 0.8 and 0.4 give 0.6. In
            // the other cases channels are copied one to one, and the last output repeats if the
            // caller has more.
            if (n == 1 && c >= 2) {
                const float* a = outputs_.channel(port, 0);
                const float* b = outputs_.channel(port, 1);
                float* dst = buffers[0].data() + start;
                for (std::size_t k = 0; k < len; ++k) dst[k] = (a[k] + b[k]) * 0.5f;
            } else {
                for (std::size_t j = 0; j < n; ++j)
                    std::copy_n(outputs_.channel(port, std::min(j, c - 1)), len, buffers[j].data() + start);
            }
        }
        start = end;
    }
}

void ClapPlugin::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
    if (note >= 128 || dialect_ == NoteDialect::None) return;
    const std::uint8_t vel = std::min<std::uint8_t>(velocity, 127);
    HostEvent e;
    e.time = offset;
    if (dialect_ == NoteDialect::Clap) {
        e.kind = HostEvent::Kind::NoteOn;
        e.key = note;
        // Scales the velocity to CLAP's 0 to 1 range: 127 gives 1.0 and 64 about 0.504.
        e.value = vel / 127.0;
    } else {
        e.kind = HostEvent::Kind::Midi;
        e.midi[0] = 0x90;
        e.midi[1] = note;
        e.midi[2] = vel;
    }
    queue(e);
    // Remembered so that all_notes_off() knows which keys need a note-off. The check against 128
    // above also bounds this index.
    held_[note] = true;
}

void ClapPlugin::note_off(std::uint32_t offset, std::uint8_t note) {
    if (note >= 128 || dialect_ == NoteDialect::None) return;
    HostEvent e;
    e.time = offset;
    if (dialect_ == NoteDialect::Clap) {
        e.kind = HostEvent::Kind::NoteOff;
        e.key = note;
    } else {
        e.kind = HostEvent::Kind::Midi;
        e.midi[0] = 0x80;
        e.midi[1] = note;
    }
    queue(e);
    held_[note] = false;
}

void ClapPlugin::all_notes_off() {
    for (std::size_t k = 0; k < held_.size(); ++k)
        if (held_[k]) note_off(0, static_cast<std::uint8_t>(k));
}

// Queued notes are dropped along with the held keys, as a reset ends the plug-in's voices. Queued
// parameter changes stay, because the cache already reports them and the plug-in has yet to
// receive them.
void ClapPlugin::reset() {
    instance_->reset();
    std::erase_if(events_, [](const HostEvent& e) { return e.kind != HostEvent::Kind::ParamValue; });
    held_.fill(false);
}

// Updates the cache at once and leaves the plug-in to the next block. A change still waiting for
// the same parameter is overwritten, so three moves between blocks send only the last value. False
// means an unknown id.
bool ClapPlugin::set_param(std::string_view id, float value) {
    const auto i = index_of(id);
    if (!i) return false;
    const float v = info_.params[*i].clamp(value);
    values_[*i] = v;
    for (auto& e : events_)
        if (e.kind == HostEvent::Kind::ParamValue && e.param_id == param_ids_[*i]) {
            e.value = v;
            return true;
        }
    if (events_.size() >= kEventCapacity) return true;  // cached, not sent
    HostEvent e;
    e.kind = HostEvent::Kind::ParamValue;
    e.time = 0;
    e.param_id = param_ids_[*i];
    e.value = v;
    queue(e);
    return true;
}

std::optional<float> ClapPlugin::param(std::string_view id) const {
    const auto i = index_of(id);
    if (!i) return std::nullopt;
    return values_[*i];
}

bool ClapPlugin::set_sample(std::shared_ptr<const dsp::SampleSource> sample) {
    sample.reset();
    return false;
}

std::optional<std::vector<std::uint8_t>> ClapPlugin::save_state() const { return instance_->save_state(); }

// After a successful load the cache is read again from the plug-in, and queued parameter changes
// are dropped, since they would overwrite the loaded values. Queued notes stay. On failure neither
// the cache nor the queue is touched.
bool ClapPlugin::load_state(std::span<const std::uint8_t> bytes) {
    if (!instance_->can_load_state()) return false;
    if (!instance_->load_state(bytes)) return false;
    for (std::size_t i = 0; i < param_ids_.size() && i < values_.size(); ++i)
        if (const auto v = instance_->param_value(param_ids_[i])) values_[i] = fit(i, *v);
    std::erase_if(events_, [](const HostEvent& e) { return e.kind == HostEvent::Kind::ParamValue; });
    return true;
}

// Keeps the plug-in served while no audio runs, sharing the queue, buffers and time with
// do_process(). It acts when parameter changes wait, the plug-in asked for processing or its
// editor is shown.
void ClapPlugin::serve_stopped() {
    if (!instance_->active() || max_block_ == 0) return;
    HostState& hs = *instance_->host_state();
    const bool asked = hs.process_requested.exchange(false);
    const bool shown = hs.editor_shown.load();
    // The queued parameter changes go now; notes wait for playing.
    stopped_events_.clear();
    for (const auto& e : events_)
        if (e.kind == HostEvent::Kind::ParamValue) {
            HostEvent now = e;
            // The original times refer to an audio buffer that will not come; one at 300 would lie
            // outside the short block used below.
            now.time = 0;
            stopped_events_.push_back(now);
        }
    if (stopped_events_.empty() && !asked && !shown) return;
    std::erase_if(events_, [](const HostEvent& e) { return e.kind == HostEvent::Kind::ParamValue; });
    // Without its editor on screen a plug-in that can flush does so. An open
    // editor may hand its changes to the processing side only in process
    // calls, so then a short silent block runs; its output goes nowhere.
    if (!shown && instance_->flush(stopped_events_)) return;
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(max_block_, 32));
    // The input buffers still hold the audio of the last real block, which would otherwise be
    // processed again.
    for (std::size_t port = 0; port < inputs_.ports(); ++port)
        for (std::size_t c = 0; c < inputs_.channels(port); ++c) std::fill_n(inputs_.channel(port, c), len, 0.0f);
    const auto result = instance_->process(len, steady_time_, inputs_, outputs_, stopped_events_, 0);
    steady_time_ = steady_time_ > std::numeric_limits<std::int64_t>::max() - len ? std::numeric_limits<std::int64_t>::max()
                                                                                  : steady_time_ + len;
    if (!result) log::debug(kPluginTarget, "{}: {}", info_.id, result.error().message());
}

std::expected<void, std::string> ClapPlugin::open_editor() {
    const auto link = instance_->gui();
    if (!link) return std::unexpected(std::string("this plugin has no editor"));
    return link->open(info_.name);
}

void ClapPlugin::close_editor() {
    if (const auto link = instance_->gui()) link->close();
}

// The editor gets its own copy of the ids and a share in the link, so the link object stays alive
// as long as the editor does.
std::unique_ptr<dsp::PluginEditor> ClapPlugin::editor() {
    auto link = instance_->gui();
    if (!link) return nullptr;
    return std::make_unique<ClapEditor>(param_ids_, std::move(link), info_);
}

ClapEditor::ClapEditor(std::vector<std::uint32_t> param_ids, std::shared_ptr<GuiLink> link, const dsp::PluginInfo& info)
    : param_ids_(std::move(param_ids)), link_(std::move(link)), info_(info) {}

std::expected<void, std::string> ClapEditor::open() {
    (void)link_->idle();
    return link_->open(title_.empty() ? std::string_view(info_.name) : std::string_view(title_));
}

void ClapEditor::set_title(std::string_view title) { title_ = title; }

bool ClapEditor::gesture_open() { return link_->gesture_open(); }

void ClapEditor::close() { link_->close(); }

bool ClapEditor::is_open() const { return link_->is_open(); }

std::vector<dsp::ParamEdit> ClapEditor::idle() {
    const auto reported = link_->idle();
    link_->host_state()->state_dirty = false;
    std::vector<dsp::ParamEdit> out;
    for (const auto& [id, value] : reported) {
        std::size_t i = 0;
        while (i < param_ids_.size() && param_ids_[i] != id) ++i;
        if (i >= param_ids_.size() || i >= info_.params.size()) continue;
        const float v = info_.params[i].clamp(static_cast<float>(value));
        auto it = std::find_if(out.begin(), out.end(), [&](const dsp::ParamEdit& e) { return e.id == info_.params[i].id; });
        if (it != out.end()) it->value = v;
        else out.push_back({std::string(info_.params[i].id), v});
    }
    return out;
}

}  // namespace quorvane::clap_host

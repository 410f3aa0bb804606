// One CLAP plug-in instance: activation, processing with sample-accurate
// events, port and parameter descriptions, state streams and destruction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "clap-host/ffi.h"
#include "log/log.h"

namespace quorvane::clap_host {

namespace {

// Gives null when the plug-in has no get_extension or answers with null, so each use of the stored
// pointer must test it first. The cast from void checks nothing: T has to be the struct that
// belongs to id.
template <class T>
const T* extension(const abi::clap_plugin* p, const char* id) {
    if (!p->get_extension) return nullptr;
    return static_cast<const T*>(guarded(static_cast<const void*>(nullptr), [&] { return p->get_extension(p, id); }));
}

}  // namespace

// Builds three parallel lists indexed by port: the samples, a table of raw channel pointers and
// the C structs handed to the plug-in. A port with zero channels keeps its place with an empty
// pointer table, so indexes here match the plug-in's port indexes.
PortBuffers::PortBuffers(std::span<const std::uint32_t> channels, std::size_t frames)
    : channels_(channels.begin(), channels.end()), frames_(frames) {
    samples_.resize(channels_.size());
    pointers_.resize(channels_.size());
    buffers_.resize(channels_.size());  // value-initialised: zero-filled
    for (std::size_t p = 0; p < channels_.size(); ++p) {
        samples_[p].assign(channels_[p], std::vector<float>(frames, 0.0f));
        // The pointers are taken only once assign has made all channels of the port; resizing
        // these vectors later would leave the table dangling.
        for (auto& ch : samples_[p]) pointers_[p].push_back(ch.data());
    }
}

// Runs before each process call, because the plug-in gets writable structs and may have changed
// latency or the constant mask during the previous block. Only the 32-bit pointers are offered, so
// processing is in single precision.
void PortBuffers::fill() noexcept {
    for (std::size_t p = 0; p < buffers_.size(); ++p) {
        auto& b = buffers_[p];
        b.data32 = pointers_[p].empty() ? nullptr : pointers_[p].data();
        b.data64 = nullptr;
        b.channel_count = channels_[p];
        b.latency = 0;
        b.constant_mask = 0;
    }
}

// Both event lists carry this object's address as their context, so the instance must stay at one
// address while the plug-in can use them. Reserving the full capacity here lets the audio path add
// events without allocating.
Instance::Instance(std::shared_ptr<Bundle> bundle, std::unique_ptr<HostRecord> host, const abi::clap_plugin* plugin)
    : bundle_(std::move(bundle)), host_(std::move(host)), gui_(std::make_shared<GuiLink>()), plugin_(plugin) {
    in_events_.reserve(kEventCapacity);
    out_events_.reserve(kEventCapacity);
    in_list_.ctx = this;
    in_list_.size = &in_events_size;
    in_list_.get = &in_events_get;
    out_list_.ctx = this;
    out_list_.try_push = &out_events_try_push;
}

Instance::~Instance() {
    // The link is shared with whoever called gui() and may outlive this object, so it is detached
    // while the plug-in still exists. After that the order is fixed by CLAP: stop processing,
    // deactivate, destroy.
    gui_->detach();
    stop_processing();
    deactivate();
    if (alive_ && plugin_->destroy) guarded_void([&] { plugin_->destroy(plugin_); });
    alive_ = false;
}

// Looks up the optional interfaces once; a missing one stays null and its methods then answer with
// an empty result, zero or false.
void Instance::query_extensions() {
    params_ = extension<abi::clap_plugin_params>(plugin_, abi::kExtParams);
    audio_ports_ = extension<abi::clap_plugin_audio_ports>(plugin_, abi::kExtAudioPorts);
    latency_ = extension<abi::clap_plugin_latency>(plugin_, abi::kExtLatency);
    note_ports_ = extension<abi::clap_plugin_note_ports>(plugin_, abi::kExtNotePorts);
    state_ = extension<abi::clap_plugin_state>(plugin_, abi::kExtState);
    const auto* gui = extension<abi::clap_plugin_gui>(plugin_, abi::kExtGui);
    // Replaces the placeholder link made in the constructor, which exists so that gui_ is never
    // null for gui() and the destructor. A caller who fetched a link earlier would still hold the
    // old one.
    gui_ = std::make_shared<GuiLink>(plugin_, gui, host_->state);
}

// The flag makes a repeated call harmless, which matters because the destructor reaches this both
// directly and through deactivate().
void Instance::stop_processing() noexcept {
    if (!processing_) return;
    if (plugin_->stop_processing) guarded_void([&] { plugin_->stop_processing(plugin_); });
    processing_ = false;
}

void Instance::deactivate() noexcept {
    stop_processing();
    if (!active_) return;
    if (plugin_->deactivate) guarded_void([&] { plugin_->deactivate(plugin_); });
    active_ = false;
}

// Rate and block limits can only change while a plug-in is inactive, so an active one is
// deactivated first. On failure the instance therefore stays inactive, and process() refuses to
// run until a later activation succeeds.
std::expected<void, ClapError> Instance::activate(double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    deactivate();
    if (!plugin_->activate) return std::unexpected(ClapError::process("plugin has no activate"));
    if (!guarded(false, [&] { return plugin_->activate(plugin_, rate, min_frames, max_frames); }))
        return std::unexpected(ClapError::process("activate failed"));
    active_ = true;
    max_frames_ = max_frames;
    return {};
}

// Runs one block: converts the events, refreshes the port structs, calls the plug-in and passes
// its parameter changes on. The offset is where this block starts within the caller's larger
// buffer, in the same count as the event times.
std::expected<std::int32_t, ClapError> Instance::process(std::uint32_t frames, std::int64_t steady_time,
                                                         PortBuffers& inputs, PortBuffers& outputs,
                                                         std::span<const HostEvent> events, std::uint32_t offset) {
    if (!active_) return std::unexpected(ClapError::process("not active"));
    // The plug-in receives bare channel pointers without a length, so this check is what keeps
    // frames within both buffers and within the size promised to activate().
    if (frames == 0 || frames > max_frames_ || frames > inputs.frames() || frames > outputs.frames())
        return std::unexpected(ClapError::process("block larger than the activated size"));
    // Processing starts lazily with the first block after activation, and a failed start is tried
    // again on the next call. A plug-in without start_processing counts as started.
    if (!processing_) {
        if (plugin_->start_processing && !guarded(false, [&] { return plugin_->start_processing(plugin_); }))
            return std::unexpected(ClapError::process("start_processing failed"));
        processing_ = true;
    }
    if (!plugin_->process) return std::unexpected(ClapError::process("plugin has no process"));

    fill_in_events(events, offset);
    inputs.fill();
    outputs.fill();
    abi::clap_process proc{};
    proc.steady_time = steady_time;
    proc.frames_count = frames;
    // A null transport tells the plug-in that no host timeline is available.
    proc.transport = nullptr;
    proc.audio_inputs = inputs.buffers();
    proc.audio_outputs = outputs.buffers();
    proc.audio_inputs_count = static_cast<std::uint32_t>(inputs.ports());
    proc.audio_outputs_count = static_cast<std::uint32_t>(outputs.ports());
    proc.in_events = &in_list_;
    proc.out_events = &out_list_;
    // The fallback given to guarded equals the plug-in's own error status, so both kinds of
    // failure take the same path below.
    const std::int32_t status = guarded(abi::kProcessError, [&] { return plugin_->process(plugin_, &proc); });
    // Done before the status is checked, so changes reported during a failed block, or kept from
    // an earlier one, still go out.
    hand_out_events();
    if (status == abi::kProcessError) return std::unexpected(ClapError::process("plugin reported a processing error"));
    return status;
}

// Rebuilds the input queue from scratch. Events past kEventCapacity are dropped, which keeps the
// vector within its reserved storage. The order is kept as given, so the caller must pass events
// sorted by time, as CLAP expects.
void Instance::fill_in_events(std::span<const HostEvent> events, std::uint32_t offset) noexcept {
    in_events_.clear();
    for (const auto& e : events) {
        if (in_events_.size() >= kEventCapacity) break;
        RawEvent raw;
        // Clears the whole record, so fields a case below leaves alone, and any padding, reach the
        // plug-in as zero.
        std::memset(static_cast<void*>(&raw), 0, sizeof raw);
        // Times become relative to the block: with offset 512, an event at 600 goes out at 88. One
        // that lies before the offset goes out at 0 instead of wrapping round to a huge unsigned
        // time.
        const std::uint32_t time = e.time > offset ? e.time - offset : 0;
        auto header = [&](std::uint32_t size, std::uint16_t type) {
            raw.header.size = size;
            raw.header.time = time;
            raw.header.space_id = abi::kCoreEventSpace;
            raw.header.type = type;
            raw.header.flags = 0;
        };
        switch (e.kind) {
            case HostEvent::Kind::ParamValue:
                header(sizeof(abi::clap_event_param_value), abi::kEventParamValue);
                raw.param.param_id = e.param_id;
                raw.param.cookie = nullptr;
                // In CLAP, -1 is the wildcard: the value applies to the parameter as a whole and
                // not to one note, port, channel or key.
                raw.param.note_id = -1;
                raw.param.port_index = -1;
                raw.param.channel = -1;
                raw.param.key = -1;
                raw.param.value = e.value;
                break;
            case HostEvent::Kind::NoteOn:
            case HostEvent::Kind::NoteOff:
                header(sizeof(abi::clap_event_note),
                       e.kind == HostEvent::Kind::NoteOn ? abi::kEventNoteOn : abi::kEventNoteOff);
                raw.note.note_id = -1;
                // Notes go to input port 0, the same port whose dialects note_dialects() reads.
                raw.note.port_index = 0;
                raw.note.channel = 0;
                raw.note.key = e.key;
                raw.note.velocity = e.kind == HostEvent::Kind::NoteOn ? e.value : 0.0;
                break;
            case HostEvent::Kind::Midi:
                header(sizeof(abi::clap_event_midi), abi::kEventMidi);
                raw.midi.port_index = 0;
                std::memcpy(raw.midi.data, e.midi, 3);
                break;
        }
        in_events_.push_back(raw);
    }
}

// Moves the collected parameter values to the list shared with the editor side. It only tries the
// lock, so the processing thread never waits for the GUI.
void Instance::hand_out_events() noexcept {
    if (out_events_.empty()) return;
    auto& hs = *host_->state;
    std::unique_lock lock(hs.edits_mutex, std::try_to_lock);
    // The GUI holds the lock only while it takes the edits: what it keeps
    // waiting goes out with the next block instead of being lost, or the
    // session would keep a value the plug-in no longer has.
    if (!lock.owns_lock()) return;
    for (const auto& pv : out_events_) {
        if (hs.edits.size() >= kEditsCapacity) break;
        hs.edits.push_back(pv);
    }
    // Cleared only once handed over; otherwise the next block would send the same edits again.
    out_events_.clear();
}

// Sends parameter changes without running audio. False means only that the plug-in cannot flush,
// which serve_stopped() takes as the cue to run a process call instead. No process call may run at
// the same time, since both use the same event lists.
bool Instance::flush(std::span<const HostEvent> events) {
    if (!params_ || !params_->flush) return false;
    fill_in_events(events, 0);
    guarded_void([&] { params_->flush(plugin_, &in_list_, &out_list_); });
    hand_out_events();
    return true;
}

std::uint32_t Instance::in_events_size(const abi::clap_input_events* list) noexcept {
    if (!list || !list->ctx) return 0;
    const auto& v = static_cast<const Instance*>(list->ctx)->in_events_;
    return static_cast<std::uint32_t>(std::min<std::size_t>(v.size(), std::numeric_limits<std::uint32_t>::max()));
}

// The pointer leads into in_events_ and holds until the next fill_in_events(). An index past the
// end gives null.
const abi::clap_event_header* Instance::in_events_get(const abi::clap_input_events* list, std::uint32_t index) noexcept {
    if (!list || !list->ctx) return nullptr;
    const auto& v = static_cast<const Instance*>(list->ctx)->in_events_;
    return index < v.size() ? &v[index].header : nullptr;
}

// Called by the plug-in during process or flush. Finite core parameter values are kept for
// hand_out_events(), gestures adjust a counter, and other kinds of event are accepted and ignored.
bool Instance::out_events_try_push(const abi::clap_output_events* list, const abi::clap_event_header* event) noexcept {
    if (!list || !list->ctx || !event) return true;
    auto& self = *static_cast<Instance*>(list->ctx);
    // Gestures only count open edits in the editor (begin and end carry a
    // parameter id after the header, like a value event).
    if (event->space_id == abi::kCoreEventSpace && event->size >= sizeof(abi::clap_event_header) + 4 &&
        (event->type == abi::kEventParamGestureBegin || event->type == abi::kEventParamGestureEnd)) {
        auto& open = self.host_->state->gestures;
        if (event->type == abi::kEventParamGestureBegin) {
            if (open.load(std::memory_order_relaxed) < 4096) open.fetch_add(1, std::memory_order_relaxed);
        } else {
            std::int32_t n = open.load(std::memory_order_relaxed);
            // A failed exchange reloads n, so the test against zero is repeated with the current
            // count. An end without a begin thus leaves 0; going to -1 would make the next begin
            // look like no open gesture.
            while (n > 0 && !open.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            }
        }
        return true;
    }
    if (event->space_id != abi::kCoreEventSpace || event->type != abi::kEventParamValue ||
        event->size < sizeof(abi::clap_event_param_value) || self.out_events_.size() >= kEventCapacity)
        return true;
    // The size check above guarantees that a whole value event lies behind the header, which makes
    // this cast readable to its end.
    const auto* pv = reinterpret_cast<const abi::clap_event_param_value*>(event);
    if (std::isfinite(pv->value)) self.out_events_.emplace_back(pv->param_id, pv->value);
    return true;
}

std::vector<PortInfo> Instance::audio_ports(bool input) const {
    std::vector<PortInfo> out;
    if (!audio_ports_ || !audio_ports_->count || !audio_ports_->get) return out;
    const std::uint32_t count = guarded(0u, [&] { return audio_ports_->count(plugin_, input); });
    for (std::uint32_t i = 0; i < std::min<std::size_t>(count, kMaxPorts); ++i) {
        abi::clap_audio_port_info info;
        std::memset(&info, 0, sizeof info);
        PortInfo p;
        if (guarded(false, [&] { return audio_ports_->get(plugin_, i, input, &info); })) {
            p.channels = std::min<std::uint32_t>(info.channel_count, kMaxPortChannels);
            p.main = (info.flags & abi::kAudioPortIsMain) != 0;
        }
        // Added even when the query failed, so that position i in the result remains the plug-in's
        // port i. Skipping one would shift all later ports in the process call.
        out.push_back(p);
    }
    return out;
}

// Parameters whose query fails or whose range is not finite and ordered are left out, so a
// position in the result may differ from the plug-in's index. Later calls must use the id.
std::vector<RawParam> Instance::params() const {
    std::vector<RawParam> out;
    if (!params_ || !params_->count || !params_->get_info) return out;
    const std::uint32_t count = guarded(0u, [&] { return params_->count(plugin_); });
    for (std::uint32_t i = 0; i < std::min<std::size_t>(count, kMaxParams); ++i) {
        abi::clap_param_info info;
        std::memset(&info, 0, sizeof info);
        if (!guarded(false, [&] { return params_->get_info(plugin_, i, &info); })) continue;
        if (!std::isfinite(info.min_value) || !std::isfinite(info.max_value) || info.max_value < info.min_value)
            continue;
        RawParam p;
        p.name = read_name(info.name, sizeof info.name);
        p.module = read_name(info.module, sizeof info.module);
        p.min = info.min_value;
        p.max = info.max_value;
        // Brings the default into the range: with limits 0 and 1, a default of 1.5 becomes 1, and
        // a non-finite one becomes 0.
        p.default_value = std::isfinite(info.default_value) ? std::clamp(info.default_value, p.min, p.max) : p.min;
        p.id = info.id;
        p.flags = info.flags;
        out.push_back(std::move(p));
    }
    return out;
}

std::shared_ptr<GuiLink> Instance::gui() const { return gui_->usable() ? gui_ : nullptr; }

// Nullopt covers a missing extension, an unknown id the plug-in refuses and a non-finite answer,
// so a caller needs a fallback of its own.
std::optional<double> Instance::param_value(std::uint32_t id) const {
    if (!params_ || !params_->get_value) return std::nullopt;
    double v = 0.0;
    if (!guarded(false, [&] { return params_->get_value(plugin_, id, &v); }) || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::string> Instance::value_to_text(std::uint32_t id, double value) const {
    if (!params_ || !params_->value_to_text) return std::nullopt;
    char buffer[128] = {};
    if (!guarded(false, [&] { return params_->value_to_text(plugin_, id, value, buffer, sizeof buffer); }))
        return std::nullopt;
    // Only the bytes given are read, whether or not the plug-in ended the text.
    std::string text = read_name(buffer, sizeof buffer);
    if (text.empty()) return std::nullopt;
    return text;
}

// Returns the dialect bit mask of the first input note port. Nullopt means there is no such port
// or it could not be read, unlike a mask of 0, where the port exists but names no dialect.
std::optional<std::uint32_t> Instance::note_dialects() const {
    if (!note_ports_ || !note_ports_->count || !note_ports_->get) return std::nullopt;
    if (guarded(0u, [&] { return note_ports_->count(plugin_, true); }) == 0) return std::nullopt;
    abi::clap_note_port_info info;
    std::memset(&info, 0, sizeof info);
    if (!guarded(false, [&] { return note_ports_->get(plugin_, 0, true, &info); })) return std::nullopt;
    return info.supported_dialects;
}

// CLAP ties the latency to the activated state, so it is read after activate() has succeeded. A
// plug-in without the extension counts as 0 frames.
std::uint32_t Instance::latency_frames() const {
    if (!latency_ || !latency_->get) return 0;
    return guarded(0u, [&] { return latency_->get(plugin_); });
}

// The plug-in writes through ostream_write into a local buffer. If it reports failure, the bytes
// written so far are discarded, so a caller never gets a partial state.
std::optional<std::vector<std::uint8_t>> Instance::save_state() const {
    if (!state_ || !state_->save) return std::nullopt;
    OutStream out;
    abi::clap_ostream stream{&out, &ostream_write};
    if (!guarded(false, [&] { return state_->save(plugin_, &stream); })) return std::nullopt;
    return std::move(out.bytes);
}

// The plug-in pulls the bytes through istream_read. They are only viewed, not copied, so they must
// stay valid until this returns.
bool Instance::load_state(std::span<const std::uint8_t> bytes) const {
    if (!state_ || !state_->load) return false;
    InStream in{bytes, 0};
    abi::clap_istream stream{&in, &istream_read};
    return guarded(false, [&] { return state_->load(plugin_, &stream); });
}

// Skipped while inactive, since CLAP allows reset only on an active plug-in.
void Instance::reset() noexcept {
    if (active_ && plugin_->reset) guarded_void([&] { plugin_->reset(plugin_); });
}

// To be called from the main thread, as CLAP requires for this callback.
void Instance::on_main_thread() noexcept {
    if (plugin_->on_main_thread) guarded_void([&] { plugin_->on_main_thread(plugin_); });
}

// Takes a chunk whole or not at all: the result is either size or -1.
std::int64_t ostream_write(const abi::clap_ostream* stream, const void* buffer, std::uint64_t size) noexcept {
    if (!stream || !stream->ctx || !buffer) return -1;
    auto& out = static_cast<OutStream*>(stream->ctx)->bytes;
    // The stored size never exceeds the limit, so the subtraction cannot wrap, while adding a huge
    // size to it could.
    if (size > kMaxStateBytes - out.size()) return -1;
    try {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        out.insert(out.end(), b, b + size);
    } catch (...) {
        // The caller is plug-in code behind a C interface, which an exception must not cross; a
        // failed allocation becomes the stream's error value.
        return -1;
    }
    return static_cast<std::int64_t>(size);
}

// May return less than asked, and 0 marks the end. With 10 bytes, position 8 and a request for 16,
// it gives 2, then 0. The position never passes the end, so the remaining count cannot wrap.
std::int64_t istream_read(const abi::clap_istream* stream, void* buffer, std::uint64_t size) noexcept {
    if (!stream || !stream->ctx || !buffer) return -1;
    auto& in = *static_cast<InStream*>(stream->ctx);
    const std::size_t left = in.bytes.size() - in.position;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    // Skipped for zero bytes, because an empty span may have a null data pointer.
    if (n) std::memcpy(buffer, in.bytes.data() + in.position, n);
    in.position += n;
    return static_cast<std::int64_t>(n);
}

}  // namespace quorvane::clap_host

/*
 * Runs one VST3 instance behind the program's own parameter, note and audio-buffer calls, and
 * drives its editor window. Parameter values are kept in plain units and converted, by a mapping
 * chosen per parameter, to the 0 to 1 range that VST3 uses. Changes wait in pending_ and notes in
 * notes_ until do_process hands them to the instance; audio flows only after do_prepare has
 * succeeded. param_ids_, mappings_ and values_ run parallel to description_.params, so one index
 * serves all four. The editor works on its own link and host context, and its idle call turns the
 * user's edits back into plain values.
 */
#include "vst3-host/plugin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "log/log.h"

namespace quorvane::vst3_host {

namespace {

constexpr std::string_view kTarget = "quorvane_vst3_host::plugin";
// Both limits are reserved in the constructor, so queueing during playback needs no allocation.
// Notes beyond the limit are dropped.
constexpr std::size_t kMaxNotes = 1024;
constexpr std::size_t kMaxChanges = 1024;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The whole text must be a decimal number that fits. Empty text, trailing characters as in "12a",
// a sign or an overflow all give the largest 32-bit value.
std::uint32_t parse_u32(std::string_view text) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 4294967295u;
    return v;
}

// Plain value of a Steps or Linear mapping (the Controller one asks the plug-in).
double simple_plain(const Mapping& m, const dsp::ParamInfo& p, double n) {
    // With 4 steps, 0.5 gives 2 and 0.7 gives round(2.8) = 3. The result counts from zero; p.min
    // is not added.
    if (m.kind == Mapping::Kind::Steps) return std::round(n * m.steps);
    return p.min + n * (static_cast<double>(p.max) - p.min);
}

// For a range of -60 to 0, the value -15 gives 45 / 60 = 0.75. An empty or inverted range gives 0
// rather than a division by zero. Nothing is clamped here; callers do that.
double linear_normalized(const dsp::ParamInfo& p, double v) {
    const double range = static_cast<double>(p.max) - p.min;
    return range > 0 ? (v - p.min) / range : 0.0;
}

// Inverse of the Steps case in simple_plain: 3 of 4 steps gives 0.75.
double steps_normalized(const Mapping& m, double v) { return m.steps > 0 ? v / m.steps : 0.0; }

}  // namespace

// Chooses a mapping for each parameter first, then reads the current values. The second loop calls
// to_plain, which looks up the mapping and id by index, so it cannot come before the first.
Vst3Plugin::Vst3Plugin(std::unique_ptr<Instance> instance, const dsp::PluginInfo& description)
    : instance_(std::move(instance)), description_(description) {
    auto* ctl = instance_->controller();
    for (const auto& p : description_.params) {
        const std::uint32_t id = parse_u32(p.id);
        param_ids_.push_back(id);
        Mapping m;
        if (p.unit == dsp::Unit::Toggle || p.unit == dsp::Unit::Choice) {
            // At least one step, so the division in steps_normalized has a usable divisor even
            // when max is 0.
            m = {Mapping::Kind::Steps, std::max<double>(p.max, 1.0)};
        } else if (ctl) {
            // Probes both ends of the range. The plug-in's own conversion is used only if it
            // agrees with the described min and max; otherwise its plain values would be in
            // another scale than description_ and clamping would distort them.
            const double lo = guarded(kNan, [&] { return ctl->normalizedParamToPlain(id, 0.0); });
            const double hi = guarded(kNan, [&] { return ctl->normalizedParamToPlain(id, 1.0); });
            const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
            // The tolerance is one millionth of the bound, but never less than one millionth: a
            // max of 20000 may differ by about 0.02, a min of 0 by 0.000001.
            const bool matches = std::isfinite(lo) && std::isfinite(hi) &&
                                 std::abs(flo - p.min) <= std::max(std::abs(p.min), 1.0f) * 0.000001f &&
                                 std::abs(fhi - p.max) <= std::max(std::abs(p.max), 1.0f) * 0.000001f;
            m.kind = matches ? Mapping::Kind::Controller : Mapping::Kind::Linear;
        }
        mappings_.push_back(m);
    }
    for (std::size_t i = 0; i < description_.params.size(); ++i) {
        const auto& p = description_.params[i];
        float value = p.default_value;
        if (ctl) {
            const double n = guarded(kNan, [&] { return ctl->getParamNormalized(param_ids_[i]); });
            if (std::isfinite(n)) {
                const double plain = to_plain(i, std::clamp(n, 0.0, 1.0));
                // Falls back to the described default when the controller gives no usable number.
                value = std::isfinite(plain) ? p.clamp(static_cast<float>(plain)) : p.default_value;
            }
        }
        values_.push_back(value);
    }
    // One slot per parameter, up to the limit; set_param reuses the slot of a parameter that is
    // already waiting.
    pending_capacity_ = std::min(description_.params.size(), kMaxChanges);
    pending_.reserve(pending_capacity_);
    notes_.reserve(kMaxNotes);
}

Vst3Plugin::~Vst3Plugin() = default;

// Returns NaN when a Controller mapping has no controller or the guarded call fails, so callers
// must test the result with isfinite.
double Vst3Plugin::to_plain(std::size_t index, double n) const {
    const auto& m = mappings_[index];
    if (m.kind == Mapping::Kind::Controller) {
        auto* ctl = instance_->controller();
        if (!ctl) return kNan;
        return guarded(kNan, [&] { return ctl->normalizedParamToPlain(param_ids_[index], n); });
    }
    return simple_plain(m, description_.params[index], n);
}

// Returns a value from 0 to 1, or nothing if the conversion is not finite. A Controller mapping
// falls back to the linear formula when the instance gives no answer.
std::optional<double> Vst3Plugin::to_normalized(std::size_t index, double plain) const {
    const auto& m = mappings_[index];
    const auto& p = description_.params[index];
    double n = kNan;
    switch (m.kind) {
        case Mapping::Kind::Steps: n = steps_normalized(m, plain); break;
        case Mapping::Kind::Controller:
            n = instance_->to_normalized(param_ids_[index], plain).value_or(linear_normalized(p, plain));
            break;
        case Mapping::Kind::Linear: n = linear_normalized(p, plain); break;
    }
    if (!std::isfinite(n)) return std::nullopt;
    return std::clamp(n, 0.0, 1.0);
}

std::optional<std::size_t> Vst3Plugin::index_of(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < description_.params.size(); ++i)
        if (description_.params[i].id == id) return i < param_ids_.size() ? std::optional(i) : std::nullopt;
    return std::nullopt;
}

// Configures the instance for a new rate, block size and channel count, then queues the tracked
// values for the first block.
void Vst3Plugin::do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    channels_ = std::clamp<std::size_t>(channels, 1, 64);
    // Zero marks the plug-in as not prepared. It is set to the real size only after configure
    // succeeds, so after a failure do_process and serve_stopped return without touching the
    // buffers.
    block_size_ = 0;
    const std::size_t block = std::clamp<std::size_t>(max_block, 1, 65536);
    // Replaces a NaN, infinite, zero or negative rate.
    const double rate = std::isfinite(sample_rate) && sample_rate > 0 ? sample_rate : 48000.0;
    auto layout = instance_->configure(block, channels_ == 1, rate);
    if (!layout) {
        log::warn(kTarget, "{}: {}", description_.id, layout.error().message());
        latency_ = 0;
    } else {
        inputs_ = BusBuffers::make(layout->input_channels, block);
        outputs_ = BusBuffers::make(layout->output_channels, block);
        // Only the first bus in each direction carries audio to and from the caller. These flags
        // guard the buffers[0] accesses in do_process.
        has_input_ = !layout->input_channels.empty() && layout->input_channels[0] != 0;
        has_output_ = !layout->output_channels.empty() && layout->output_channels[0] != 0;
        has_events_ = layout->has_event_input;
        block_size_ = block;
        auto* proc = instance_->processor();
        latency_ = proc ? guarded(0u, [&] { return proc->getLatencySamples(); }) : 0;
        tail_ = proc ? guarded(0u, [&] { return proc->getTailSamples(); }) : 0;
    }
    // Rebuilt from values_, which already holds the latest set_param results, so entries queued
    // earlier lose nothing.
    pending_.clear();
    auto* ctl = instance_->controller();
    for (std::size_t i = 0; i < std::min(values_.size(), kMaxChanges); ++i) {
        double n = kNan;
        if (mappings_[i].kind == Mapping::Kind::Controller) {
            if (ctl) n = guarded(kNan, [&] { return ctl->plainParamToNormalized(param_ids_[i], values_[i]); });
        } else if (mappings_[i].kind == Mapping::Kind::Steps) {
            n = steps_normalized(mappings_[i], values_[i]);
        } else {
            n = linear_normalized(description_.params[i], values_[i]);
        }
        if (std::isfinite(n) && pending_.size() < pending_capacity_)
            pending_.push_back({param_ids_[i], std::clamp(n, 0.0, 1.0)});
    }
}

// Drops waiting notes and forgets held keys. Parameter changes stay queued and the transport
// position is kept.
void Vst3Plugin::reset() {
    notes_.clear();
    held_.fill(false);
}

// Returns false only for an unknown id. The clamped value is stored even when it cannot be
// normalised; in that case nothing is queued.
bool Vst3Plugin::set_param(std::string_view id, float value) {
    const auto index = index_of(id);
    if (!index) return false;
    const auto& p = description_.params[*index];
    values_[*index] = p.clamp(value);
    const auto n = to_normalized(*index, values_[*index]);
    if (!n) return true;
    const std::uint32_t pid = param_ids_[*index];
    // A change that is still waiting is overwritten, so the plug-in gets just the latest value and
    // repeated moves of one control do not fill the queue.
    for (auto& c : pending_)
        if (c.id == pid) {
            c.value = *n;
            return true;
        }
    if (pending_.size() < pending_capacity_) pending_.push_back({pid, *n});
    return true;
}

std::optional<float> Vst3Plugin::param(std::string_view id) const {
    const auto index = index_of(id);
    if (!index) return std::nullopt;
    return values_[*index];
}

void Vst3Plugin::queue_note(Note note) {
    if (notes_.size() >= kMaxNotes) return;
    // upper_bound places a note after others at the same position, so an off and an on for the
    // same sample keep their call order. Into positions 0, 64, 64, 128, a new 64 goes fourth.
    // do_process relies on this sorting.
    auto at = std::upper_bound(notes_.begin(), notes_.end(), note.position,
                               [](std::uint32_t pos, const Note& n) { return pos < n.position; });
    notes_.insert(at, note);  // within the reserved capacity: no allocation
}

void Vst3Plugin::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
    if (note >= 128 || !has_events_) return;
    // The first field is 0 for a note on and 1 for a note off. Velocity is scaled to 0 to 1, so 64
    // becomes about 0.504.
    queue_note(Note{0, note, offset, std::min<std::uint8_t>(velocity, 127) / 127.0f});
    held_[note] = true;
}

void Vst3Plugin::note_off(std::uint32_t offset, std::uint8_t note) {
    if (note >= 128 || !has_events_) return;
    queue_note(Note{1, note, offset, 0.0f});
    held_[note] = false;
}

void Vst3Plugin::all_notes_off() {
    if (!has_events_) return;
    for (std::size_t pitch = 0; pitch < 128; ++pitch) {
        // Only pitches marked by note_on, and not released since, get a note off.
        if (!held_[pitch]) continue;
        queue_note(Note{1, static_cast<std::uint8_t>(pitch), 0, 0.0f});
        held_[pitch] = false;
    }
}

// Samples are not supported: the reference is dropped and the call reports false.
bool Vst3Plugin::set_sample(std::shared_ptr<const dsp::SampleSource> sample) {
    sample.reset();
    return false;
}

// Processes the buffers in place, in pieces of at most block_size_. With 1000 frames and a block
// of 512 the pieces are 0 to 512 and 512 to 1000, and a note at 600 waits for the second.
void Vst3Plugin::do_process(dsp::Buffers buffers, std::size_t frames) {
    const std::size_t n = std::min(buffers.size(), channels_);
    if (!instance_->active() || block_size_ == 0 || n == 0) return;
    std::size_t f = frames;
    // The shortest channel bounds the frame count, so no copy below runs past a buffer.
    for (std::size_t c = 0; c < n; ++c) f = std::min(f, buffers[c].size());
    if (f == 0) return;

    // The exchange clears the flag as it reads it, so each notice causes one new latency query.
    if (instance_->host().latency_changed.exchange(false)) {
        auto* proc = instance_->processor();
        latency_ = proc ? guarded(0u, [&] { return proc->getLatencySamples(); }) : 0;
    }
    // Notes placed past the end move to the last frame instead of being left over: with 256
    // frames, 300 becomes 255. Lowering positions to a common limit keeps the list sorted.
    const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::size_t>(f - 1, 4294967295u));
    for (auto& note : notes_) note.position = std::min(note.position, last);

    for (std::size_t start = 0; start < f; start += block_size_) {
        const std::size_t end = std::min(f, start + block_size_);
        const std::size_t len = end - start;
        if (has_input_) {
            auto& bus = inputs_.buffers[0];
            for (std::size_t c = 0; c < bus.size(); ++c) {
                // Extra bus channels repeat the last caller channel, so a mono buffer feeds both
                // sides of a stereo input.
                const auto& src = buffers[std::min(c, n - 1)];
                std::copy(src.begin() + static_cast<std::ptrdiff_t>(start),
                          src.begin() + static_cast<std::ptrdiff_t>(end), bus[c].begin());
            }
        }
        // The list is sorted, so the notes for this piece are a prefix. Their positions count from
        // the start of the whole buffer, which is why start is passed along.
        std::size_t taken = 0;
        while (taken < notes_.size() && notes_[taken].position < end) ++taken;
        auto result = instance_->process(len, inputs_, outputs_, pending_, std::span(notes_).first(taken),
                                         static_cast<std::uint32_t>(start), position_);
        // Changes go out with the first piece only. They and the taken notes are removed even when
        // the call fails, so they are not sent twice.
        pending_.clear();
        notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(taken));
        // Stops at the largest value instead of overflowing, which would be undefined for a signed
        // integer.
        position_ = position_ > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(len)
                        ? std::numeric_limits<std::int64_t>::max()
                        : position_ + static_cast<std::int64_t>(len);
        if (!result) {
            log::debug(kTarget, "{}: {}", description_.id, result.error().message());
            // The caller's samples for this piece stay as they were, and the next piece is still
            // tried.
            continue;
        }
        if (!has_output_) continue;
        const auto& out = outputs_.buffers[0];
        const std::size_t p = out.size();
        // A mono caller gets the average of the first two channels: 0.5 and 0.3 give 0.4.
        // Otherwise channels are copied one to one, and the last plug-in channel is repeated when
        // there are too few.
        if (n == 1 && p >= 2) {
            for (std::size_t i = 0; i < len; ++i) buffers[0][start + i] = (out[0][i] + out[1][i]) * 0.5f;
        } else {
            for (std::size_t c = 0; c < n; ++c) {
                const auto& src = out[std::min(c, p - 1)];
                std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(len),
                          buffers[c].begin() + static_cast<std::ptrdiff_t>(start));
            }
        }
    }
}

void Vst3Plugin::serve_stopped() {
    if (!instance_->active() || block_size_ == 0 || pending_.empty()) return;
    // A short silent block carries the queued changes: plug-ins read their
    // parameter changes only from a process call that has frames. Its output
    // goes nowhere, and the transport position stays where it is.
    const std::size_t len = std::min<std::size_t>(block_size_, 32);
    // The input buffers may still hold the last audio that was processed, so they are cleared
    // first.
    for (auto& bus : inputs_.buffers)
        for (auto& channel : bus) std::fill_n(channel.begin(), std::min(len, channel.size()), 0.0f);
    // No notes are passed; those waiting in notes_ are left for do_process.
    auto result = instance_->process(len, inputs_, outputs_, pending_, {}, 0, position_);
    pending_.clear();
    if (!result) log::debug(kTarget, "{}: {}", description_.id, result.error().message());
}

std::optional<std::vector<std::uint8_t>> Vst3Plugin::save_state() const { return instance_->save_state(); }

// After the instance accepts the state, values_ is read back from the controller so that param
// reports the loaded settings. A value that is not finite leaves the old one in place.
bool Vst3Plugin::load_state(std::span<const std::uint8_t> bytes) {
    if (!instance_->load_state(bytes)) return false;
    if (auto* ctl = instance_->controller()) {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const double n = guarded(kNan, [&] { return ctl->getParamNormalized(param_ids_[i]); });
            if (!std::isfinite(n)) continue;
            const double plain = to_plain(i, std::clamp(n, 0.0, 1.0));
            if (std::isfinite(plain)) values_[i] = description_.params[i].clamp(static_cast<float>(plain));
        }
    }
    // Changes queued before the load would otherwise overwrite the loaded state at the next block.
    pending_.clear();
    return true;
}

std::expected<void, std::string> Vst3Plugin::open_editor() {
    auto link = instance_->editor();
    if (!link) return std::unexpected(std::string("this plugin has no editor"));
    return link->open(description_.name);
}

void Vst3Plugin::close_editor() {
    if (auto link = instance_->editor()) link->close();
}

std::unique_ptr<dsp::PluginEditor> Vst3Plugin::editor() {
    auto link = instance_->editor();
    if (!link) return nullptr;
    // Passes ids and mappings by value, so the editor can convert edits without reaching back into
    // this object.
    return std::make_unique<Vst3Editor>(param_ids_, mappings_, std::move(link), instance_->host_ref(), description_);
}

// ---- editor

Vst3Editor::Vst3Editor(std::vector<std::uint32_t> param_ids, std::vector<Mapping> mappings,
                       std::shared_ptr<EditorLink> link, Ref<HostContext> host, const dsp::PluginInfo& description)
    : param_ids_(std::move(param_ids)),
      mappings_(std::move(mappings)),
      link_(std::move(link)),
      host_(std::move(host)),
      description_(description) {}

// Throws away edits and gestures left from before, so the first idle call does not report old
// changes. Without a title of its own, the window takes the plug-in's name.
std::expected<void, std::string> Vst3Editor::open() {
    (void)host_->take_edits();
    host_->end_gestures();
    return link_->open(title_.empty() ? std::string_view(description_.name) : std::string_view(title_));
}

void Vst3Editor::close() {
    link_->close();
    host_->end_gestures();
}

void Vst3Editor::set_title(std::string_view title) { title_ = title; }

bool Vst3Editor::gesture_open() { return host_->gesture_open(); }

bool Vst3Editor::is_open() const { return link_->is_open(); }

// Lets the window do its work, then returns the edits made since the last call as plain, clamped
// values. Edits with an unknown id or no finite value are skipped.
std::vector<dsp::ParamEdit> Vst3Editor::idle() {
    link_->idle();
    // A window closed in the middle of a drag never ends it.
    if (!link_->is_open()) host_->end_gestures();
    std::vector<dsp::ParamEdit> out;
    for (const auto& [id, value] : host_->take_edits()) {
        const auto it = std::find(param_ids_.begin(), param_ids_.end(), id);
        if (it == param_ids_.end()) continue;
        const auto index = static_cast<std::size_t>(it - param_ids_.begin());
        if (index >= mappings_.size() || index >= description_.params.size()) continue;
        const auto& p = description_.params[index];
        double plain = kNan;
        if (mappings_[index].kind == Mapping::Kind::Controller) {
            const auto v = link_->to_plain(id, value);
            if (!v) continue;
            plain = *v;
        } else {
            plain = simple_plain(mappings_[index], p, value);
        }
        if (!std::isfinite(plain)) continue;
        out.push_back({std::string(p.id), p.clamp(static_cast<float>(plain))});
    }
    return out;
}

void Vst3Editor::set_param(std::string_view id, float value) {
    // Starts one past the end, meaning not found; the bounds check below then returns.
    std::size_t index = description_.params.size();
    for (std::size_t i = 0; i < description_.params.size(); ++i)
        if (description_.params[i].id == id) {
            index = i;
            break;
        }
    if (index >= param_ids_.size() || index >= mappings_.size()) return;
    const auto& p = description_.params[index];
    // Computed up front because it is both the result for a Linear mapping and the fallback when
    // the link cannot convert.
    const double linear = linear_normalized(p, value);
    double n = linear;
    switch (mappings_[index].kind) {
        case Mapping::Kind::Steps: n = steps_normalized(mappings_[index], value); break;
        case Mapping::Kind::Controller: n = link_->to_normalized(param_ids_[index], value).value_or(linear); break;
        case Mapping::Kind::Linear: break;
    }
    if (std::isfinite(n)) link_->set_normalized(param_ids_[index], std::clamp(n, 0.0, 1.0));
}

}  // namespace quorvane::vst3_host

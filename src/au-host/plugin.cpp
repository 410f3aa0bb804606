/*
 * Runs an Audio Unit instance as a processor that works in place on the host's buffers.
 * do_prepare() configures the unit and sends it the cached parameter values; notes then collect in
 * a sorted queue until do_process() cuts the block into slices the unit can take, passing on input
 * and due events before each render. Parameter ids, descriptions and cached values share one
 * index. If the unit cannot run, effects leave the audio as it was and instruments give silence.
 */
#include "au-host/plugin.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "log/log.h"

namespace quorvane::au_host {

namespace {

constexpr std::string_view kPluginTarget = "quorvane_au_host::plugin";

// Decimal text to a parameter number: "42" gives 42. Empty, overlong or non-digit text gives the
// largest 32-bit value, as does a number above it. The limit of ten digits keeps the 64-bit sum
// from overflowing.
std::uint32_t au_param_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > 10) return std::numeric_limits<std::uint32_t>::max();
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::numeric_limits<std::uint32_t>::max();
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// Seconds to whole frames, limited, halves away from zero; 0 unless finite and positive.
std::uint64_t frames_of(std::optional<double> seconds, double limit, double rate) {
    // An infinite time counts as 0, not as the limit.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) return 0;
    // Limiting before the multiplication keeps the result small enough for the conversion: at
    // 48000 Hz a limit of 10 seconds gives at most 480000 frames.
    return static_cast<std::uint64_t>(std::round(std::min(*seconds, limit) * rate));
}

}  // namespace

AuPlugin::AuPlugin(ffi::Instance instance, const dsp::PluginInfo& info, bool takes_audio, bool takes_midi)
    : instance_(std::move(instance)), info_(info), takes_audio_(takes_audio), takes_midi_(takes_midi) {
    for (const auto& p : info_.params) param_ids_.push_back(au_param_id(p.id));
    for (std::size_t i = 0; i < info_.params.size() && i < param_ids_.size(); ++i) {
        const auto v = instance_.unit().get_parameter(param_ids_[i]);
        // The unit's current value is the starting point; the described default stands in when the
        // unit gives none or a non-finite one.
        values_.push_back(v && std::isfinite(*v) ? info_.params[i].clamp(*v) : info_.params[i].default_value);
    }
    events_.reserve(kMaxEvents);
}

std::optional<std::size_t> AuPlugin::index_of(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < info_.params.size() && i < param_ids_.size(); ++i)
        if (info_.params[i].id == id) return i;
    return std::nullopt;
}

void AuPlugin::do_prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    // This is the host's channel count. configure() may settle on another for the unit, and
    // do_process() maps between the two.
    channels_ = std::clamp<std::size_t>(channels, 1, 64);
    const double rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? static_cast<double>(sample_rate) : 48000.0;
    if (auto ok = instance_.configure(max_block, channels_, rate); ok) {
        // Asked only after configure() has succeeded, and converted at the rate the instance now
        // uses.
        latency_ = frames_of(instance_.unit().latency_seconds(), 10.0, instance_.sample_rate());
        tail_ = frames_of(instance_.unit().tail_seconds(), 60.0, instance_.sample_rate());
    } else {
        log::warn(kPluginTarget, "{}: {}", info_.id, ok.error());
        latency_ = 0;
        tail_ = 0;
    }
    // Sends the cached values again so that the unit agrees with param() after being configured
    // anew.
    for (std::size_t i = 0; i < param_ids_.size() && i < values_.size(); ++i)
        (void)instance_.unit().set_parameter(param_ids_[i], values_[i]);
}

void AuPlugin::reset() {
    events_.clear();
    held_.fill(false);
    (void)instance_.unit().reset();
}

// True means that the id is known. The value is clamped before it is cached and sent, so both
// sides get the same number.
bool AuPlugin::set_param(std::string_view id, float value) {
    const auto i = index_of(id);
    if (!i) return false;
    const float v = info_.params[*i].clamp(value);
    if (*i < values_.size()) values_[*i] = v;
    (void)instance_.unit().set_parameter(param_ids_[*i], v);
    return true;
}

// Answers from the cache without asking the unit.
std::optional<float> AuPlugin::param(std::string_view id) const {
    const auto i = index_of(id);
    if (!i || *i >= values_.size()) return std::nullopt;
    return values_[*i];
}

// Keeps events sorted by offset, which do_process() relies on when it takes them from the front.
// The strict comparison leaves equal offsets in arrival order: adding 10 to 0, 10, 20 puts it just
// before 20. A full queue drops the new event, so the insertion never has to allocate.
void AuPlugin::queue(MidiEvent e) noexcept {
    if (events_.size() >= kMaxEvents) return;
    auto pos = events_.end();
    while (pos != events_.begin() && std::prev(pos)->offset > e.offset) --pos;
    events_.insert(pos, e);  // within the reserved storage
}

void AuPlugin::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
    if (note >= 128) return;
    // MIDI reads a note-on with velocity 0 as a note-off, so the lowest velocity sent is 1.
    if (takes_midi_) queue({offset, 0x90, note, std::clamp<std::uint8_t>(velocity, 1, 127)});
    held_[note] = true;
}

void AuPlugin::note_off(std::uint32_t offset, std::uint8_t note) {
    if (note >= 128) return;
    if (takes_midi_) queue({offset, 0x80, note, 0});
    held_[note] = false;
}

// Sends a note-off for each held note and then controller 123, MIDI's All Notes Off. All carry
// offset 0, and the queue keeps them in this order.
void AuPlugin::all_notes_off() {
    if (!takes_midi_) {
        held_.fill(false);
        return;
    }
    for (std::size_t k = 0; k < held_.size(); ++k)
        if (held_[k]) {
            queue({0, 0x80, static_cast<std::uint8_t>(k), 0});
            held_[k] = false;
        }
    queue({0, 0xB0, 123, 0});
}

std::optional<std::vector<std::uint8_t>> AuPlugin::save_state() const { return instance_.save_state(); }

bool AuPlugin::load_state(std::span<const std::uint8_t> bytes) {
    if (!instance_.load_state(bytes)) return false;
    // The new state may have changed any parameter, so the cache is read back from the unit. A
    // value that can't be read keeps its previous entry.
    for (std::size_t i = 0; i < info_.params.size() && i < param_ids_.size() && i < values_.size(); ++i) {
        const auto v = instance_.unit().get_parameter(param_ids_[i]);
        if (v && std::isfinite(*v)) values_[i] = info_.params[i].clamp(*v);
    }
    return true;
}

void AuPlugin::do_process(dsp::Buffers buffers, std::size_t frames) {
    const std::size_t n = std::min(buffers.size(), channels_);
    if (n == 0) return;
    // The shortest buffer limits the block, so no channel is read or written past its end.
    for (std::size_t c = 0; c < n; ++c) frames = std::min(frames, buffers[c].size());
    if (frames == 0) return;
    auto& inst = instance_;
    if (!inst.initialized() || inst.max_frames() == 0) {
        if (!takes_audio_)
            for (std::size_t c = 0; c < n; ++c) std::fill_n(buffers[c].data(), frames, 0.0f);
        // Dropped so that old notes do not sound once the unit can run.
        events_.clear();
        return;
    }
    const auto last = static_cast<std::uint32_t>(std::min<std::size_t>(frames - 1, std::numeric_limits<std::uint32_t>::max()));
    // An event past the end moves to the last frame and so goes out within this block. Capping
    // keeps the queue sorted.
    for (auto& e : events_) e.offset = std::min(e.offset, last);
    const std::size_t u = inst.channels();
    const bool fold = n == 1 && u >= 2;
    auto& unit = inst.unit();
    auto& input = inst.input();
    auto& outputs = inst.outputs();
    auto& list = inst.buffer_list();

    for (std::size_t t = 0; t < frames;) {
        // With 1000 frames and a slice limit of 512, the slices are 512 and 488 frames long; an
        // event at frame 600 reaches the second one at offset 88.
        const std::size_t count = std::min(inst.max_frames(), frames - t);
        const std::size_t h = t + count;
        if (takes_audio_)
            for (std::size_t i = 0; i < u && i < input.buffers.size(); ++i) {
                // Surplus unit channels repeat the host's last one, so a mono host feeds both
                // sides of a stereo unit.
                const auto& host = buffers[std::min(i, n - 1)];
                auto& dst = input.buffers[i];
                if (host.size() >= h && dst.size() >= count) std::copy_n(host.data() + t, count, dst.data());
            }
        std::size_t sent = 0;
        while (sent < events_.size() && events_[sent].offset < h) {
            const auto& e = events_[sent];
            (void)unit.midi_event(e.status, e.data1, e.data2,
                                  e.offset >= t ? e.offset - static_cast<std::uint32_t>(t) : 0);
            ++sent;
        }
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(sent));
        input.frames = count;
        list.count = static_cast<std::uint32_t>(std::min(u, ffi::kMaxListBuffers));
        // Set up again for each slice because a unit may point the list at its own memory while
        // rendering. The results below are therefore read through the list, not from outputs.
        for (std::size_t j = 0; j < list.count; ++j)
            list.buffers[j] = ffi::Buffer{1, static_cast<std::uint32_t>(count * 4), outputs[j].data()};
        const std::int32_t status = unit.render(inst.sample_time(), static_cast<std::uint32_t>(count), list);
        // Advances even when the render failed, so the unit's timeline stays in step with the
        // host's.
        inst.sample_time() += static_cast<double>(count);
        if (status != 0) {
            log::debug(kPluginTarget, "{}: render failed ({})", info_.id, status);
            if (!takes_audio_)
                for (std::size_t c = 0; c < n; ++c)
                    if (buffers[c].size() >= h) std::fill(buffers[c].data() + t, buffers[c].data() + h, 0.0f);
            t = h;
            continue;
        }
        auto put = [](float v) { return std::isfinite(v) ? v : 0.0f; };
        // A mono host gets the average of the unit's first two channels: 0.8 and 0.4 give 0.6.
        if (fold && list.count >= 2 && list.buffers[0].data && list.buffers[1].data) {
            const std::size_t k_end =
                std::min({count, std::size_t{list.buffers[0].bytes / 4}, std::size_t{list.buffers[1].bytes / 4}});
            if (buffers[0].size() >= h)
                for (std::size_t k = 0; k < k_end; ++k)
                    buffers[0][t + k] = put((list.buffers[0].data[k] + list.buffers[1].data[k]) * 0.5f);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (buffers[i].size() < h) continue;
                // Surplus host channels repeat the unit's last one: four host channels on a stereo
                // unit read 0, 1, 1, 1.
                const std::size_t j = u == 0 ? 0 : std::min(i, u - 1);
                if (j >= list.count || j >= ffi::kMaxListBuffers) continue;
                const auto& b = list.buffers[j];
                if (!b.data || b.bytes < 4) continue;
                // The unit may have returned fewer bytes than requested, so the copy stops at
                // whichever is shorter.
                const std::size_t m = std::min<std::size_t>(count, b.bytes / 4);
                for (std::size_t k = 0; k < m; ++k) buffers[i][t + k] = put(b.data[k]);
            }
        }
        t = h;
    }
}

}  // namespace quorvane::au_host

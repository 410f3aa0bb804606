/*
 * Holds the shared behaviour of parameters and processors: limiting values and turning them into
 * text, storing them by id, and the defaults for a processor's optional abilities. A value set on
 * a ParamPlugin is clamped by its ParamInfo, stored in Params, and then announced through
 * params_changed. Plugin wraps the virtual do_prepare and do_process; process limits its buffers
 * by the channel count that prepare stored, so prepare has to come first.
 */
#include "dsp/plugin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/numeric.h"

namespace quorvane::dsp {

namespace {

// Fixed-point text with exactly `decimals` digits, rounded from the exact binary
// value with ties to even (C's %f does this), never with an exponent.
std::string fixed(float v, int decimals) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    if (n < 0) return {};
    // snprintf returns the length the full text needs, which may exceed what was written, so the
    // length is held to the buffer.
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// The shortest decimal that reads back as v, in plain notation (7.0 -> "7").
std::string shortest_plain(float v) {
    char buf[128];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc{}) return fixed(v, 0);
    return std::string(buf, r.ptr);
}

}  // namespace

float ParamInfo::clamp(float value) const noexcept {
    // NaN has to be replaced first: it compares false with both bounds, so std::clamp would let it
    // through.
    float v = std::isnan(value) ? default_value : value;
    v = std::clamp(v, min, max);
    if (unit == Unit::Toggle || unit == Unit::Choice) {
        v = std::round(v);  // halves away from zero
        // Rounding can step outside fractional bounds: with max 2.5, the value 2.5 rounds to 3 and
        // must come back.
        v = std::clamp(v, min, max);
    }
    return v;
}

std::string ParamInfo::format(float value) const {
    const float v = clamp(value);
    switch (unit) {
        case Unit::None: return fixed(v, 2);
        case Unit::Db: return v <= -95.9f ? std::string("-inf dB") : fixed(v, 1) + " dB";
        // The unit is chosen before rounding, so 1500 reads "1.50 kHz" while 999.96 reads "1000.0
        // Hz".
        case Unit::Hz: return v >= 1000.0f ? fixed(v / 1000.0f, 2) + " kHz" : fixed(v, 1) + " Hz";
        case Unit::Ms: return fixed(v, 1) + " ms";
        case Unit::Percent: return fixed(v, 0) + "%";
        case Unit::Ratio: return fixed(v, 1) + ":1";
        case Unit::Semitones: return fixed(v, 0) + " st";
        case Unit::Cents: return fixed(v, 0) + " ct";
        case Unit::Seconds: return fixed(v, 2) + " s";
        case Unit::Toggle: return v >= 0.5f ? "On" : "Off";
        case Unit::Choice: {
            const std::int64_t i = std::max<std::int64_t>(base::saturating_trunc(v), 0);
            // A value beyond the list of names is shown as a plain number instead.
            if (static_cast<std::uint64_t>(i) < choices.size()) return std::string(choices[static_cast<std::size_t>(i)]);
            return shortest_plain(v);
        }
    }
    return fixed(v, 2);
}

// Returns a pointer to the entry itself, or null for an unknown id, so callers must check it.
const ParamInfo* PluginInfo::param(std::string_view wanted) const noexcept {
    for (const ParamInfo& p : params)
        if (p.id == wanted) return &p;
    return nullptr;
}

// values_ runs parallel to infos_: one index addresses a parameter's description and its value.
// Defaults are stored as given, without clamping.
Params::Params(std::span<const ParamInfo> infos) : infos_(infos) {
    values_.reserve(infos.size());
    for (const ParamInfo& p : infos) values_.push_back(p.default_value);
}

// Returns the index so the caller can tell which parameter changed. The stored value may differ
// from the one passed in, and an unknown id changes nothing.
std::optional<std::size_t> Params::set(std::string_view id, float value) noexcept {
    for (std::size_t i = 0; i < infos_.size(); ++i) {
        if (infos_[i].id == id) {
            values_[i] = infos_[i].clamp(value);
            return i;
        }
    }
    return std::nullopt;
}

std::optional<float> Params::get(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < infos_.size(); ++i)
        if (infos_[i].id == id) return values_[i];
    return std::nullopt;
}

// The length that all channels can supply: one unavailable channel counts as 0 and makes the whole
// result 0.
std::size_t SampleSource::frames() const {
    const std::size_t n = num_channels();
    if (n == 0) return 0;
    std::size_t shortest = SIZE_MAX;
    for (std::size_t c = 0; c < n; ++c) {
        const auto ch = channel(c);
        shortest = std::min(shortest, ch ? ch->size() : std::size_t{0});
    }
    return shortest;
}

void PluginEditor::set_param(std::string_view, float) {}

void PluginEditor::set_title(std::string_view) {}

bool PluginEditor::gesture_open() { return false; }

bool ParamPlugin::set_param(std::string_view id, float value) {
    const auto index = params_.set(id, value);
    if (!index) return false;
    // Runs after the value is stored, so an override can already read the new one. It is called
    // even if the value is the same as before.
    params_changed(*index);
    return true;
}

void ParamPlugin::params_changed(std::size_t) {}

void Plugin::prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    // Stored before do_prepare runs, which receives the same capped count along with a sanitised
    // rate.
    channels_ = cap_channels(channels);
    max_block_ = max_block;
    do_prepare(sanitize_rate(sample_rate), max_block, channels_);
}

void Plugin::process(Buffers buffers, std::size_t frames) {
    // Buffers beyond the prepared channels are dropped, but fewer may arrive, so do_process must
    // go by the size of the span it gets.
    const Buffers active = buffers.first(std::min(buffers.size(), channels_));
    do_process(active, block_frames(active, active.size(), frames));
}

// From here on, defaults for processors that lack the ability: zero delay and tail, ignored notes,
// and a refusal for samples, saved state and editors. A processor overrides just what it supports.
std::uint64_t Plugin::latency() const { return 0; }
std::uint64_t Plugin::tail_samples() const { return 0; }
float Plugin::gain_reduction_db() const { return 0.0f; }
void Plugin::note_on(std::uint32_t, std::uint8_t, std::uint8_t) {}
void Plugin::note_off(std::uint32_t, std::uint8_t) {}
void Plugin::all_notes_off() {}
bool Plugin::set_sample(std::shared_ptr<const SampleSource> sample) {
    sample.reset();  // not a sampling processor: let go of it
    return false;
}
std::optional<std::vector<std::uint8_t>> Plugin::save_state() const { return std::nullopt; }
bool Plugin::load_state(std::span<const std::uint8_t>) { return false; }
std::expected<void, std::string> Plugin::open_editor() { return std::unexpected(std::string("no editor")); }
void Plugin::close_editor() {}
std::unique_ptr<PluginEditor> Plugin::editor() { return nullptr; }

void Plugin::serve_stopped() {}

}  // namespace quorvane::dsp

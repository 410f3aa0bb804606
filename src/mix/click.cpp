/*
 * Mixes decaying sine clicks into audio buffers, adding to what they already hold. The public
 * `render` overloads all end in the template `render_into`, whose buffer type picks the matching
 * `add_at`; the session overloads first gather tempo map, rate and settings. For a block, it goes
 * back one click length, finds the beat there and walks forward beat by beat, adding the part of
 * each click that falls inside.
 */
#include "mix/click.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "model/session.h"
#include "base/numeric.h"

namespace quorvane::mix::click {
namespace {

// Built at start-up so that looking them up on the audio thread makes no
// string: most of these names are too long for the short-string buffer.
const std::string kVolumeDb = "click.volume_db";
const std::string kAccentNote = "click.accent_note";
const std::string kAccentVelocity = "click.accent_velocity";
const std::string kNormalNote = "click.normal_note";
const std::string kNormalVelocity = "click.normal_velocity";

// Leaves `out` untouched when the name is missing or its value is not finite, so the defaults in
// `Settings` survive.
void read(const model::SettingValues& values, const std::string& name, float& out) noexcept {
    const auto it = values.find(name);
    if (it == values.end() || !std::isfinite(it->second)) return;
    out = static_cast<float>(it->second);
}

// The finite test must come first: comparisons with NaN are false, so `std::clamp` would hand it
// back. An infinity also gives the fallback, not the nearer bound.
float clamp_finite(float v, float lo, float hi, float fallback) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Adds `value` at block offset k of every buffer long enough.
void add_at(dsp::Buffers out, std::size_t k, float value) noexcept {
    for (const std::span<float>& b : out)
        if (k < b.size()) b[k] += value;
}

void add_at(std::span<std::vector<float>> out, std::size_t k, float value) noexcept {
    for (std::vector<float>& b : out)
        if (k < b.size()) b[k] += value;
}

template <class Out>
void render_into(const time::TempoMap& tempo, std::uint32_t rate, const Settings& settings, std::int64_t pos,
                 std::uint64_t frames, Out out) noexcept {
    using base::sat_add;
    using base::sat_sub;
    const std::int64_t len = length(rate);
    // A rate below 34 gives length 0 and stops here, before anything is divided by `fs` or `len`.
    if (len <= 0 || frames == 0 || out.empty()) return;
    const double fs = static_cast<double>(rate);
    // `frames` is capped before the cast, since a larger unsigned value would turn negative and
    // put the block's end before its start.
    const std::int64_t block_end =
        sat_add(pos, static_cast<std::int64_t>(std::min<std::uint64_t>(frames, base::kI64Max)));

    const float volume = clamp_finite(settings.volume_db, -60.0f, 12.0f, -6.0f);
    const float amp_base = std::pow(10.0f, volume / 20.0f);
    // Frequency as a ratio to note 69 at 440 Hz: note 72 gives 2^(3/12), about 1.189, so about 523
    // Hz.
    const auto ratio_of = [](float note, float fallback) {
        return std::exp2((static_cast<double>(clamp_finite(note, 0.0f, 127.0f, fallback)) - 69.0) / 12.0);
    };
    const double ratio_accent = ratio_of(settings.accent_note, 84.0f);
    const double ratio_normal = ratio_of(settings.normal_note, 72.0f);

    // Start one tick before the beat that holds the earliest sample whose click
    // could still sound in this block.
    time::Tick t = std::max<time::Tick>(tempo.samples_to_ticks(sat_sub(pos, len), rate), 0);
    // The clamp to 0 comes before this step, so `t` can be -1.
    t = t - 1;
    time::Tick b = sat_sub(t, tempo.bar_beat_at_tick(t).tick);

    // The bound limits the work on a huge block; beats beyond it get no click in this call.
    for (int beat = 0; beat < kMaxBeats; ++beat) {
        const std::int64_t s = base::saturating_round(tempo.ticks_to_samples(b, rate));
        if (s >= block_end) break;
        // At 48 kHz `len` is 1440. A beat at sample 1000 still sounds in a block at 2000, because
        // 2000 < 2440; one at 500 has ended, but the walk goes on to later beats.
        if (pos < sat_add(s, len)) {
            const bool accent = tempo.bar_beat_at_tick(b).beat == 1;
            const float velocity =
                clamp_finite(accent ? settings.accent_velocity : settings.normal_velocity, 1.0f, 127.0f,
                             accent ? 127.0f : 100.0f);
            const double ratio = accent ? ratio_accent : ratio_normal;
            const auto amp = static_cast<float>(static_cast<double>(amp_base) * velocity / 127.0);
            const double w = 2.0 * std::numbers::pi * 440.0 * ratio;
            // j runs over the click's own samples; k is where sample j lands in the block.
            for (std::int64_t j = std::max<std::int64_t>(sat_sub(pos, s), 0); j < len; ++j) {
                // With `s` 1000 and `pos` 2000, j starts at 1000 and k at 0. With `s` 2500, j
                // starts at 0 and k at 500.
                const std::int64_t k = sat_add(sat_sub(s, pos), j);
                if (k < 0) continue;
                if (static_cast<std::uint64_t>(k) >= frames) break;
                // Phase and envelope depend on j alone, not on a running value, so a click split
                // between two blocks gets the same samples as an unsplit one.
                const auto sine = static_cast<float>(std::sin(w * static_cast<double>(j) / fs));
                const auto env =
                    static_cast<float>(std::exp(-kDecay * static_cast<double>(j) / static_cast<double>(len)));
                add_at(out, static_cast<std::size_t>(k), sine * env * amp);
            }
        }
        // The meter is looked up at every beat, so the step follows a change of beat length along
        // the way.
        b = sat_add(b, tempo.meter_at(b).beat_ticks());
    }
}

}  // namespace

Settings settings_from(const model::SettingValues& values) noexcept {
    Settings s;
    read(values, kVolumeDb, s.volume_db);
    read(values, kAccentNote, s.accent_note);
    read(values, kAccentVelocity, s.accent_velocity);
    read(values, kNormalNote, s.normal_note);
    read(values, kNormalVelocity, s.normal_velocity);
    return s;
}

std::int64_t length(std::uint32_t rate) noexcept {
    return base::saturating_trunc(static_cast<double>(rate) * kLengthSeconds);
}

void render(const time::TempoMap& tempo, std::uint32_t rate, const Settings& settings, std::int64_t pos,
            std::uint64_t frames, dsp::Buffers out) noexcept {
    render_into(tempo, rate, settings, pos, frames, out);
}

void render(const time::TempoMap& tempo, std::uint32_t rate, const Settings& settings, std::int64_t pos,
            std::uint64_t frames, std::span<std::vector<float>> out) noexcept {
    render_into(tempo, rate, settings, pos, frames, out);
}

// Settings are read anew on every call. `edit.values` is dereferenced without a test, so it must
// point to a store.
void render(const model::Session& session, std::int64_t pos, std::uint64_t frames, dsp::Buffers out) noexcept {
    render(session.tempo, session.sample_rate.hz, settings_from(*session.edit.values), pos, frames, out);
}

void render(const model::Session& session, std::int64_t pos, std::uint64_t frames,
            std::span<std::vector<float>> out) noexcept {
    render(session.tempo, session.sample_rate.hz, settings_from(*session.edit.values), pos, frames, out);
}

}  // namespace quorvane::mix::click

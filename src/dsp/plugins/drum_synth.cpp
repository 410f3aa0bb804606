/*
 * Turns drum notes into synthesised hits, one sample at a time. Notes are queued as events; apply
 * maps a note to a drum, trigger claims a voice and fixes its pitches, envelopes and filters, and
 * render_voice runs the voice until it has faded and frees it. Envelopes are levels multiplied by
 * a constant factor per sample. Drum parameters are read only when a hit starts, so a change
 * affects later hits, while the output gain glides under voices already sounding.
 */
#include "dsp/plugins/drum_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"
#include "dsp/plugins/oscillator.h"

namespace quorvane::dsp::plugins::drums {

namespace {

using synth::Event;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr std::array<float, 6> kMetalHz = {263.0f, 400.0f, 421.0f, 474.0f, 587.0f, 845.0f};
// Start phases in cycles, spread 0.13 apart so that the six oscillators do not switch together at
// the start of a hit.
constexpr std::array<float, 6> kMetalStart = {0.0f, 0.13f, 0.26f, 0.39f, 0.52f, 0.65f};

// Wraps a phase to one cycle; floor rounds down, so negative input wraps too: -0.25 gives 0.75.
float frac(float x) noexcept { return x - std::floor(x); }

// Advances the caller's generator state by one step, so voices with their own state give
// independent noise.
float white(std::uint32_t& rng) noexcept {
    rng = osc::xorshift32(rng);
    return osc::noise_value(rng);
}

// Samples between the clap's bursts: 11 ms, at least 1.
std::uint64_t clap_spacing(float rate) noexcept {
    const float d = std::max(0.011f * rate, 1.0f);
    // Tested before the conversion to an integer, which needs a finite value. At 48 kHz the
    // spacing is 528 samples.
    if (!std::isfinite(d)) return 1;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(base::saturating_trunc(d), 1));
}

}  // namespace

// Notes outside the table give nothing and apply drops them. Only toms carry a pitch: note 45 is a
// tom at 110 Hz.
std::optional<DrumNote> map_note(std::uint8_t note) noexcept {
    switch (note) {
        case 35: case 36: return DrumNote{DrumKind::Kick};
        case 37: case 39: return DrumNote{DrumKind::Clap};
        case 38: case 40: return DrumNote{DrumKind::Snare};
        case 41: case 43: return DrumNote{DrumKind::Tom, 82.0f};
        case 42: case 44: return DrumNote{DrumKind::ClosedHat};
        case 45: return DrumNote{DrumKind::Tom, 110.0f};
        case 46: return DrumNote{DrumKind::OpenHat};
        case 47: case 48: return DrumNote{DrumKind::Tom, 147.0f};
        case 49: case 57: return DrumNote{DrumKind::Crash};
        case 50: return DrumNote{DrumKind::Tom, 196.0f};
        case 51: case 59: return DrumNote{DrumKind::Ride};
        default: return std::nullopt;
    }
}

// 6.9077554 is ln 1000, so after n samples the level has fallen to 1/1000. 0.12 s at 48 kHz is
// 5760 samples and a factor of about 0.9988. Times under one sample, or not finite, count as one
// sample and give 0.001.
float DrumSynth::decay_coefficient(float seconds, float rate) noexcept {
    float n = seconds * rate;
    if (!std::isfinite(n)) n = 1.0f;
    n = std::max(n, 1.0f);
    return std::exp(-6.9077554f / n);
}

DrumSynth::DrumSynth() : ParamPlugin(DRUM_PARAMS) {
    // Different seeds keep voices struck together from playing the same noise. They must not be
    // zero, since xorshift never leaves zero.
    for (std::size_t i = 0; i < kVoices; ++i) voices_[i].rng = static_cast<std::uint32_t>(48879 + 977 * i);
    gain_.current = 0.5f;
    gain_.target = db_to_gain(-6.0f);
}

const PluginInfo& DrumSynth::info() const { return DRUM_INFO; }

void DrumSynth::free_all() noexcept {
    for (std::size_t i = 0; i < kVoices; ++i) {
        // The noise generators run on across hits; only construction seeds them.
        const std::uint32_t rng = voices_[i].rng;
        // A default voice has no kind, which is what free() tests; the assignment also clears
        // envelopes and filter memory.
        voices_[i] = DrumVoice{};
        voices_[i].rng = rng;
    }
}

void DrumSynth::refresh_gain() noexcept {
    const float g = db_to_gain(params_[0]);
    // Only the target moves, so a running sound glides to the new level; a gain that is not finite
    // leaves the old target in place.
    if (std::isfinite(g)) gain_.target = g;
}

void DrumSynth::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    channels_ = cap_channels(channels);
    gain_.set_time(0.02, rate_);
    refresh_gain();
    reset();
}

void DrumSynth::reset() {
    free_all();
    // Events still waiting are dropped too, or they would sound after the reset.
    queue_.clear();
    gain_.snap();
}

void DrumSynth::params_changed(std::size_t) { refresh_gain(); }

std::uint64_t DrumSynth::tail_samples() const {
    // Takes the longer of the kick and crash decay times, in milliseconds, and converts it to
    // samples: 2000 ms at 48 kHz is 96000.
    const double t = static_cast<double>(std::max(params_[2], params_[10])) / 1000.0 * rate_;
    if (!std::isfinite(t) || t < 0.0) return 0;
    return static_cast<std::uint64_t>(base::saturating_trunc(t));
}

void DrumSynth::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
    queue_.push({offset, synth::kNoteOn, note, velocity});
}

void DrumSynth::all_notes_off() { queue_.push({0, synth::kAllNotesOff, 0, 0}); }

void DrumSynth::apply(const Event& e) noexcept {
    if (e.kind == synth::kAllNotesOff) {
        // Voices are faded over 30 ms rather than cut, which would click. A smaller factor decays
        // faster, so min never slows down a voice that is already fading more quickly.
        const float c = decay_coefficient(0.03f, rate_);
        for (DrumVoice& v : voices_) {
            v.amp_coefficient = std::min(v.amp_coefficient, c);
            v.noise_coefficient = std::min(v.noise_coefficient, c);
        }
        return;
    }
    // A note-on with velocity 0 is a note-off in MIDI, and hits here play out without one.
    if (e.kind != synth::kNoteOn || e.velocity == 0) return;
    const auto what = map_note(e.note);
    if (!what) return;
    // A closed hat chokes ringing open hats within 15 ms, as the two share one cymbal pair on a
    // real kit. It runs before trigger, so the new hit is not touched.
    if (what->kind == DrumKind::ClosedHat) {
        const float c = decay_coefficient(0.015f, rate_);
        for (DrumVoice& v : voices_) {
            if (v.kind == DrumKind::OpenHat) {
                v.amp_coefficient = std::min(v.amp_coefficient, c);
                v.noise_coefficient = std::min(v.noise_coefficient, c);
            }
        }
    }
    trigger(*what, e.velocity);
}

void DrumSynth::trigger(DrumNote what, std::uint8_t velocity) noexcept {
    const float r = rate_;
    ++counter_;
    // kVoices means "none found". The first free voice is taken; with none free, the one with the
    // lowest start_order, the oldest hit, is cut off and reused.
    std::size_t chosen = kVoices;
    for (std::size_t i = 0; i < kVoices && chosen == kVoices; ++i)
        if (voices_[i].free()) chosen = i;
    if (chosen == kVoices) {
        chosen = 0;
        for (std::size_t i = 1; i < kVoices; ++i)
            if (voices_[i].start_order < voices_[chosen].start_order) chosen = i;
    }
    DrumVoice& v = voices_[chosen];
    // Carried over the wipe below so that repeated hits on a voice differ in their noise; zero is
    // replaced because the generator would stay there.
    std::uint32_t rng = osc::xorshift32(v.rng);
    if (rng == 0) rng = 0x9E3779B9u;
    // Clears filter memory, phases and the elapsed count, so nothing of the previous hit leaks
    // into this one.
    v = DrumVoice{};
    v.rng = rng;
    v.kind = what.kind;
    v.base_frequency = what.base_frequency;
    v.start_order = counter_;
    // Scales to 0..1, with data above 127 capped: 64 gives about 0.504.
    v.velocity = static_cast<float>(std::min<std::uint8_t>(velocity, 127)) / 127.0f;
    v.amp = 1.0f;
    v.pitch_envelope = 1.0f;

    const auto coef = [r](float s) { return decay_coefficient(s, r); };
    // Semitones to a frequency factor: 12 gives 2, which would start the kick at 340 Hz instead of
    // 170.
    const auto ratio = [](float semis) { return std::exp2(semis / 12.0f); };
    const auto design = [r](FilterKind k, float hz) { return Coeffs::design(k, hz, 0.7f, 0.0f, r); };
    const auto metal = [&](float decay_s, float mix, float hz) {
        v.amp_coefficient = coef(decay_s);
        // For metallic drums `noise` is a fixed mix amount that render_voice does not decay; amp
        // alone fades them.
        v.noise = mix;
        v.noise_coefficient = v.amp_coefficient;
        // The same high-pass twice in series gives a steeper cut than one section.
        v.filter1.c = v.filter2.c = design(FilterKind::HighPass, hz);
        v.metal_phases = kMetalStart;
    };
    switch (what.kind) {
        case DrumKind::Kick: {
            const float k = ratio(params_[1]);
            v.start_pitch = 170.0f * k;
            v.end_pitch = 48.0f * k;
            // The pitch drops from start to end faster than a long body decays, and the 6 ms noise
            // below adds the click of the beater.
            v.pitch_coefficient = coef(0.12f);
            v.amp_coefficient = coef(params_[2] / 1000.0f);
            v.noise = 0.5f;
            v.noise_coefficient = coef(0.006f);
            v.filter1.c = design(FilterKind::LowPass, 3000.0f);
            break;
        }
        case DrumKind::Snare: {
            const float k = ratio(params_[3]);
            v.start_pitch = 260.0f * k;
            v.end_pitch = 185.0f * k;
            v.pitch_coefficient = coef(0.04f);
            // The tone gets 0.6 of the noise's decay time: a setting of 200 ms gives 120 ms of
            // tone under 200 ms of noise.
            v.amp_coefficient = coef(0.6f * params_[5] / 1000.0f);
            v.noise = params_[4] / 100.0f + 0.3f;
            v.noise_coefficient = coef(params_[5] / 1000.0f);
            v.filter1.c = design(FilterKind::HighPass, 1200.0f);
            v.filter2.c = design(FilterKind::LowPass, 9000.0f);
            break;
        }
        case DrumKind::Clap:
            // Starts at 0 because render_voice sets it to 1 on frame 0, the first burst.
            v.amp = 0.0f;
            v.amp_coefficient = coef(0.025f);
            v.noise = 1.0f;
            v.noise_coefficient = coef(0.25f);
            v.filter1.c = Coeffs::design(FilterKind::BandPass, 1150.0f, 1.6f, 0.0f, r);
            break;
        case DrumKind::Tom: {
            const float k = ratio(params_[8]);
            // Starts 1.6 times above the final pitch: a 110 Hz tom begins at 176 Hz when tuned to
            // 0 semitones.
            v.start_pitch = 1.6f * what.base_frequency * k;
            v.end_pitch = what.base_frequency * k;
            v.pitch_coefficient = coef(0.18f);
            v.amp_coefficient = coef(params_[9] / 1000.0f);
            v.noise = 0.15f;
            v.noise_coefficient = coef(0.01f);
            v.filter1.c = design(FilterKind::LowPass, 4000.0f);
            break;
        }
        case DrumKind::ClosedHat: metal(params_[6] / 1000.0f, 0.6f, 7000.0f); break;
        case DrumKind::OpenHat: metal(params_[7] / 1000.0f, 0.6f, 6500.0f); break;
        case DrumKind::Crash: metal(params_[10] / 1000.0f, 0.9f, 4500.0f); break;
        // Shares the crash's decay parameter at 0.6 of its length.
        case DrumKind::Ride: metal(0.6f * params_[10] / 1000.0f, 0.25f, 5500.0f); break;
    }
}

// Produces one sample and moves the voice on by one frame. The voice must be sounding, because its
// kind is read without a test.
float DrumSynth::render_voice(DrumVoice& v) noexcept {
    const float r = rate_;
    const float w = white(v.rng);
    float out = 0.0f;
    const DrumKind kind = *v.kind;
    switch (kind) {
        case DrumKind::Kick:
        case DrumKind::Tom:
        case DrumKind::Snare: {
            v.pitch_envelope *= v.pitch_coefficient;
            // An envelope of 1 gives the start pitch and 0 the end pitch. The phase is advanced by
            // f / r cycles, so a changing pitch leaves no jump in the waveform.
            const float f = v.end_pitch + v.pitch_envelope * (v.start_pitch - v.end_pitch);
            v.tone_phase = frac(v.tone_phase + f / r);
            const float tone = std::sin(kTwoPi * v.tone_phase) * v.amp;
            if (kind == DrumKind::Snare) {
                out = tone * 0.6f + v.filter2.process(v.filter1.process(w)) * v.noise * 0.7f;
            } else {
                out = tone + v.filter1.process(w) * v.noise;
            }
            v.amp *= v.amp_coefficient;
            v.noise *= v.noise_coefficient;
            break;
        }
        case DrumKind::Clap: {
            const std::uint64_t d = clap_spacing(r);
            const std::uint64_t e = v.elapsed;
            float burst = 0.0f;
            if (e < 3 * d) {
                // Restarts the burst at frames 0, 528 and 1056 at 48 kHz. The tail joins at the
                // third burst (frame 1056), and bursts stop at 1584.
                if (e % d == 0) v.amp = 1.0f;
                burst = v.amp;
            }
            const float tail = e >= 2 * d ? 0.6f * v.noise : 0.0f;
            const float y = v.filter1.process(w);
            // The larger of the two is used, not the sum, so the tail takes over where the burst
            // falls below it.
            out = 2.0f * std::max(burst, tail) * y;
            v.amp *= v.amp_coefficient;
            if (e >= 2 * d) v.noise *= v.noise_coefficient;
            break;
        }
        case DrumKind::ClosedHat:
        case DrumKind::OpenHat:
        case DrumKind::Crash:
        case DrumKind::Ride: {
            const float m = (kind == DrumKind::ClosedHat || kind == DrumKind::OpenHat) ? 1.9f : 1.0f;
            float metal = 0.0f;
            for (std::size_t k = 0; k < 6; ++k) {
                v.metal_phases[k] = frac(v.metal_phases[k] + m * kMetalHz[k] / r);
                // A square wave taken from the phase; dividing the sum by six keeps it within -1
                // to 1.
                metal += v.metal_phases[k] < 0.5f ? 1.0f : -1.0f;
            }
            metal /= 6.0f;
            // More noise means less metal: a mix of 0.6 gives 0.7 of the oscillators and 0.6 of
            // the noise.
            const float x = (1.0f - 0.5f * v.noise) * metal + v.noise * w;
            out = v.filter2.process(v.filter1.process(x)) * v.amp;
            v.amp *= v.amp_coefficient;
            break;
        }
    }
    ++v.elapsed;
    bool done;
    if (kind == DrumKind::Clap) {
        // The clap is judged by its tail, since amp is restarted by the bursts and the tail only
        // begins to decay at the third one.
        done = v.elapsed >= 3 * clap_spacing(r) && v.noise <= 1e-4f;
    } else {
        const auto min_len = static_cast<std::uint64_t>(std::max<std::int64_t>(base::saturating_floor(0.05 * r), 0));
        // An inaudible tone does not end the voice in its first 50 ms (2400 samples at 48 kHz)
        // while its noise part is still above 1e-4.
        done = v.amp <= 1e-4f && (v.elapsed >= min_len || v.noise * v.noise_coefficient <= 1e-4f);
    }
    const float result = out * v.velocity;
    // The sample is computed before the wipe, so the last one is still heard; only the generator
    // state outlives the hit.
    if (done) {
        const std::uint32_t rng = v.rng;
        v = DrumVoice{};
        v.rng = rng;
    }
    return result;
}

void DrumSynth::process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = std::min(buffers.size(), channels_);
    frames = block_frames(buffers, channels, frames);
    synth::run_block(
        queue_, scratch_, frames, [this](const Event& e) { apply(e); },
        [&](std::size_t i) {
            float sum = 0.0f;
            for (DrumVoice& v : voices_)
                if (!v.free()) sum += render_voice(v);
            const float s = sum * 0.5f * gain_.step();
            for (std::size_t c = 0; c < channels; ++c) buffers[c][i] = s;
        });
}

}  // namespace quorvane::dsp::plugins::drums

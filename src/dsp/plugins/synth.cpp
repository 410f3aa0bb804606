/*
 * Plays queued note events through a fixed pool of voices and writes the same mono signal to the
 * output channels. The note calls just push to queue_; process passes that queue to run_block
 * together with apply, which starts and releases voices, and render, which makes one sample per
 * frame. render reads the envelope rates, glide coefficient and smoother targets that update
 * derives from the parameters. Those depend on rate_, so prepare stores the rate first, then
 * updates, then resets.
 */
#include "dsp/plugins/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "dsp/catalog.h"

namespace quorvane::dsp::plugins::synth {

namespace {

osc::OscWave synth_wave(float value) noexcept {
    switch (choice_index(value)) {
        case 1: return osc::OscWave::Square;
        case 2: return osc::OscWave::Sine;
        case 3: return osc::OscWave::Triangle;
        default: return osc::OscWave::Saw;
    }
}

}  // namespace

SynthVoice SynthVoice::initial(std::size_t i) noexcept {
    SynthVoice v;
    // Each voice gets its own fixed seed, 4096 for voice 0 and 4127 for voice 1, so a reset gives
    // the same starting state again.
    const auto seed = static_cast<std::uint32_t>(4096 + 31 * i);
    v.osc1 = osc::Osc(seed);
    v.osc2 = osc::Osc(seed * 7919u);
    return v;
}

SubtractiveSynth::SubtractiveSynth() : ParamPlugin(SYNTH_PARAMS) {
    for (std::size_t i = 0; i < kVoices; ++i) voices_[i] = SynthVoice::initial(i);
    gain_.current = gain_.target = 0.5f;
    cutoff_.current = cutoff_.target = 2000.0f;
    update();
}

const PluginInfo& SubtractiveSynth::info() const { return SYNTH_INFO; }

float SubtractiveSynth::clamp_cutoff(float hz, float rate) noexcept {
    // std::clamp would hand a NaN straight back, so it is replaced first.
    if (std::isnan(hz)) hz = 20.0f;
    // The inner max keeps the upper bound at 20 or more, because std::clamp needs its bounds in
    // order.
    return std::clamp(hz, 20.0f, std::max(0.45f * rate, 20.0f));
}

void SubtractiveSynth::update() noexcept {
    const float r = rate_;
    amp_rates_ = AdsrRates::from(params_[8], params_[9], params_[10], params_[11], r);
    filter_rates_ = AdsrRates::from(params_[12], params_[13], params_[14], params_[15], r);
    const float glide = params_[16];
    // Written as a negated comparison so that a NaN glide also turns gliding off.
    if (!(glide >= 0.5f)) {
        glide_coefficient_ = 0.0f;
    } else {
        // The glide time covers three time constants: 300 ms at 48 kHz gives n = 4800 samples, and
        // after the full 300 ms about 5% of the distance (e^-3) is left.
        double n = (static_cast<double>(glide) / 3.0) * 0.001 * r;
        if (!std::isfinite(n) || n < 0.0) n = 0.0;
        glide_coefficient_ = n >= 0.001 ? static_cast<float>(std::exp(-1.0 / n)) : 0.0f;
    }
    const float g = db_to_gain(params_[18]);
    // A parameter that is not finite leaves the previous target in place, so the smoothers never
    // head for NaN or infinity.
    if (std::isfinite(g)) gain_.target = g;
    const float c = params_[5];
    if (std::isfinite(c)) cutoff_.target = c;
}

void SubtractiveSynth::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    channels_ = cap_channels(channels);
    gain_.set_time(0.02, rate_);
    cutoff_.set_time(0.02, rate_);
    // update must come before reset, which snaps gain and cutoff onto the targets set here.
    update();
    reset();
}

void SubtractiveSynth::reset() {
    for (std::size_t i = 0; i < kVoices; ++i) voices_[i] = SynthVoice::initial(i);
    queue_.clear();
    has_last_note_ = false;
    gain_.snap();
    cutoff_.snap();
}

void SubtractiveSynth::params_changed(std::size_t) { update(); }

std::uint64_t SubtractiveSynth::tail_samples() const {
    // The release time in milliseconds becomes samples: 500 ms at 48 kHz gives 24000.
    const double t = static_cast<double>(params_[11]) / 1000.0 * rate_;
    if (!std::isfinite(t) || t < 0.0) return 0;
    return static_cast<std::uint64_t>(base::saturating_trunc(t));
}

void SubtractiveSynth::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
    queue_.push({offset, kNoteOn, note, velocity});
}

void SubtractiveSynth::note_off(std::uint32_t offset, std::uint8_t note) { queue_.push({offset, kNoteOff, note, 0}); }

void SubtractiveSynth::all_notes_off() { queue_.push({0, kAllNotesOff, 0, 0}); }

void SubtractiveSynth::apply(const Event& e) noexcept {
    if (e.kind == kAllNotesOff) {
        for (SynthVoice& v : voices_) {
            v.held = false;
            v.amp.release();
            v.filter.release();
        }
        return;
    }
    // A note-on with velocity 0 counts as a note-off, as is usual in MIDI.
    if (e.kind == kNoteOff || (e.kind == kNoteOn && e.velocity == 0)) {
        for (SynthVoice& v : voices_) {
            // Checking held keeps a voice that is already fading from being released a second
            // time.
            if (v.held && v.note == e.note) {
                v.held = false;
                v.amp.release();
                v.filter.release();
            }
        }
        return;
    }
    if (e.kind != kNoteOn) return;
    const std::uint8_t k = std::min<std::uint8_t>(e.note, 127);
    // Equal temperament around A4: note 69 gives 440 Hz and note 81, twelve semitones higher,
    // gives 880 Hz.
    const float f = 440.0f * std::exp2((static_cast<float>(k) - 69.0f) / 12.0f);

    // Retrigger the same note, else a free voice, else steal the quietest
    // (released voices before held ones).
    std::size_t chosen = kVoices;
    // chosen == kVoices means that nothing has been found yet, so each search runs only if the one
    // before it failed.
    for (std::size_t i = 0; i < kVoices && chosen == kVoices; ++i)
        if (voices_[i].active() && voices_[i].note == k) chosen = i;
    for (std::size_t i = 0; i < kVoices && chosen == kVoices; ++i)
        if (!voices_[i].active()) chosen = i;
    if (chosen == kVoices) {
        chosen = 0;
        for (std::size_t i = 1; i < kVoices; ++i) {
            const SynthVoice& a = voices_[i];
            const SynthVoice& b = voices_[chosen];
            // false sorts before true, so a released voice at level 0.9 is taken before a held one
            // at 0.1. On a full tie the lower index stays.
            if (a.held < b.held || (a.held == b.held && a.amp.level < b.amp.level)) chosen = i;
        }
    }
    SynthVoice& v = voices_[chosen];
    const bool was_active = v.active();
    const float s = params_[17] / 100.0f;
    v.note = k;
    // The sensitivity s blends between full gain and gain proportional to velocity: s = 0.5 with
    // velocity 64 gives 0.5 + 0.5 * 64 / 127, about 0.75.
    v.velocity_gain = (1.0f - s) + s * static_cast<float>(std::min<std::uint8_t>(e.velocity, 127)) / 127.0f;
    v.target_frequency = f;
    // A sounding voice keeps its oscillator phase, filter state and envelope levels, which avoids
    // a jump in the waveform. With glide on it also slides from its present frequency.
    if (was_active) {
        if (!(glide_coefficient_ > 0.0f)) v.frequency = f;
    } else {
        // A fresh voice glides from the pitch of the last note played; the first note after a
        // reset has none and starts on its own pitch.
        v.frequency = (glide_coefficient_ > 0.0f && has_last_note_) ? last_frequency_ : f;
        v.osc1.phase = 0.0f;
        v.osc1.clear_pink();
        // The second oscillator starts at another phase than the first, so equal waves at the same
        // pitch do not begin in step.
        v.osc2.phase = 0.37f;
        v.z1 = v.z2 = 0.0f;
    }
    v.amp.stage = Stage::Attack;
    v.filter.stage = Stage::Attack;
    v.held = true;
    has_last_note_ = true;
    last_frequency_ = f;
}

void SubtractiveSynth::process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = std::min(buffers.size(), channels_);
    frames = block_frames(buffers, channels, frames);
    run_block(
        queue_, scratch_, frames, [this](const Event& e) { apply(e); },
        [&](std::size_t i) {
            float sample = 0.0f;
            render(&sample);
            for (std::size_t c = 0; c < channels; ++c) buffers[c][i] = sample;
        });
}

void SubtractiveSynth::render(float* out) noexcept {
    const osc::OscWave w1 = synth_wave(params_[0]);
    const osc::OscWave w2 = synth_wave(params_[1]);
    // Semitones plus cents as a frequency ratio: 12 and 0 give 2, 0 and 7 give about 1.004.
    const float ratio = std::exp2((params_[2] + params_[3] / 100.0f) / 12.0f);
    const float m = params_[4] / 100.0f;
    const float kf = damping(params_[6]);
    // Envelope depth in octaves, six at 100%. At 50% a full envelope raises the cutoff by 2^3, so
    // 1000 Hz becomes 8000 Hz.
    const float depth = params_[7] / 100.0f * 6.0f;
    const float rate = rate_;
    const float inv_rate = 1.0f / rate;
    // Stepped once per frame outside the voice loop, so the voices share one cutoff and smoothing
    // goes on while none sounds.
    const float cutoff = cutoff_.step();
    float sum = 0.0f;
    for (SynthVoice& v : voices_) {
        if (!v.active()) continue;
        v.frequency = glide_coefficient_ > 0.0f
                          ? v.target_frequency + glide_coefficient_ * (v.frequency - v.target_frequency)
                          : v.target_frequency;
        const float amp = v.amp.step(amp_rates_);
        const float fenv = v.filter.step(filter_rates_);
        const float s1 = v.osc1.next(v.frequency * inv_rate, w1);
        const float s2 = v.osc2.next(ratio * v.frequency * inv_rate, w2);
        const float x = (1.0f - m) * s1 + m * s2;
        const float c = clamp_cutoff(cutoff * std::exp2(depth * fenv), rate);
        // The clamp keeps the argument of tan at or below 0.45 pi, short of the pole at pi / 2, as
        // long as the rate is not so low that the 20 Hz floor takes over.
        const float g = std::tan(std::numbers::pi_v<float> * c / rate);
        const float a1 = 1.0f / (1.0f + g * (g + kf));
        const float a2 = g * a1;
        const float a3 = g * a2;
        const float t = x - v.z2;
        const float band = a1 * v.z1 + a2 * t;
        float low = v.z2 + a2 * v.z1 + a3 * t;
        // A filter that has blown up is cleared and adds nothing for this sample; otherwise the
        // bad state would feed back into every later one.
        if (std::isfinite(low)) {
            v.z1 = flush_state(2.0f * band - v.z1);
            v.z2 = flush_state(2.0f * low - v.z2);
        } else {
            v.z1 = v.z2 = 0.0f;
            low = 0.0f;
        }
        sum += amp * low * v.velocity_gain;
    }
    *out = sum * 0.3f * gain_.step();
}

}  // namespace quorvane::dsp::plugins::synth

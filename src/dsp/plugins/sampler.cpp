/*
 * Turns note events and a shared sample into audio. Note calls only push events on a queue;
 * processing a block clears the output, then run_block feeds events to apply, which starts or
 * releases voices, and frames to render, which mixes the active voices one frame at a time. Both
 * work from fields that update derives from the raw parameters, so update must run after a change
 * of parameter or output rate. Replacing the sample silences the voices, because their positions
 * count frames of the old one.
 */
#include "dsp/plugins/sampler.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "dsp/catalog.h"

namespace quorvane::dsp::plugins::sampler {

namespace {

using synth::Event;

// Rounds in 64 bits and clamps before narrowing, so 300 with a limit of 127 gives 127 instead of
// wrapping to 44.
std::uint8_t rounded_clamped(float v, int lo, int hi) noexcept {
    const std::int64_t r = base::saturating_round(static_cast<double>(v));
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(r, lo, hi));
}

}  // namespace

Sampler::Sampler() : ParamPlugin(SAMPLER_PARAMS) {
    gain_.current = gain_.target = 1.0f;
    update();
}

const PluginInfo& Sampler::info() const { return SAMPLER_INFO; }

void Sampler::update() noexcept {
    double ls = std::clamp(static_cast<double>(params_[16]) / 100.0, 0.0, 1.0);
    double le = std::clamp(static_cast<double>(params_[17]) / 100.0, 0.0, 1.0);
    // Sorting each pair lets the controls cross: a start of 80 % and an end of 20 % still loop
    // from 0.2 to 0.8.
    loop_start_ = std::min(ls, le);
    loop_end_ = std::max(ls, le);
    root_ = static_cast<double>(rounded_clamped(params_[0], 0, 127));
    tuning_ = static_cast<double>(params_[1]) + static_cast<double>(params_[2]) / 100.0;
    key_track_ = params_[3] >= 0.5f;
    const std::uint8_t k1 = rounded_clamped(params_[4], 0, 127), k2 = rounded_clamped(params_[5], 0, 127);
    key_low_ = std::min(k1, k2);
    key_high_ = std::max(k1, k2);
    // The velocity zone starts at 1 because a note-on with velocity 0 is handled as a note-off.
    const std::uint8_t v1 = rounded_clamped(params_[6], 1, 127), v2 = rounded_clamped(params_[7], 1, 127);
    vel_low_ = std::min(v1, v2);
    vel_high_ = std::max(v1, v2);
    velocity_sens_ = std::clamp(params_[8] / 100.0f, 0.0f, 1.0f);
    start_ = std::clamp(static_cast<double>(params_[14]) / 100.0, 0.0, 1.0);
    one_shot_ = synth::choice_index(params_[13]) == 1;
    const int lm = synth::choice_index(params_[15]);
    loop_mode_ = (lm == 1 || lm == 2) ? static_cast<std::uint8_t>(lm) : 0;
    env_ = synth::AdsrRates::from(params_[9], params_[10], params_[11], params_[12], rate_);
    const float g = db_to_gain(params_[18]);
    // Only the target moves, so the gain glides to it; a non-finite gain leaves the old target in
    // place.
    if (std::isfinite(g)) gain_.target = g;
}

void Sampler::silence_voices() noexcept { voices_.fill(SamplerVoice{}); }

// The rate must be stored before update, which derives the envelope rates from it, and reset comes
// last so that the gain snaps to the fresh target.
void Sampler::prepare(float sample_rate, std::size_t, std::size_t channels) {
    rate_ = sanitize_rate(sample_rate);
    channels_ = cap_channels(channels);
    gain_.set_time(0.02, rate_);
    update();
    reset();
}

void Sampler::reset() {
    silence_voices();
    queue_.clear();
    gain_.snap();
}

void Sampler::params_changed(std::size_t) { update(); }

bool Sampler::set_sample(std::shared_ptr<const SampleSource> sample) {
    silence_voices();
    if (sample && sample->num_channels() > 0) {
        frames_ = sample->frames();
        const float sr = sample->sample_rate();
        // A sample with an unusable rate is taken to be at the output rate, so its root key plays
        // one source frame per output frame when tuning is 0.
        source_rate_ = (std::isfinite(sr) && sr > 0.0f) ? std::min(sr, kMaxRate) : rate_;
    } else {
        frames_ = 0;
        source_rate_ = rate_;
    }
    sample_ = std::move(sample);
    return true;
}

// Release time, plus in One Shot mode the sample's length at untransposed speed: 88200 frames at
// 44100 Hz last 96000 samples at 48000 Hz. The cap is 1e9 samples.
std::uint64_t Sampler::tail_samples() const {
    double t = static_cast<double>(params_[12]) / 1000.0 * rate_;
    if (!std::isfinite(t) || t < 0.0) t = 0.0;
    if (one_shot_) t += static_cast<double>(frames_) * rate_ / source_rate_;
    if (!std::isfinite(t)) return 0;
    t = std::min(t, 1e9);
    return static_cast<std::uint64_t>(base::saturating_trunc(t));
}

void Sampler::note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) {
    queue_.push({offset, synth::kNoteOn, note, velocity});
}

void Sampler::note_off(std::uint32_t offset, std::uint8_t note) { queue_.push({offset, synth::kNoteOff, note, 0}); }

void Sampler::all_notes_off() { queue_.push({0, synth::kAllNotesOff, 0, 0}); }

void Sampler::apply(const Event& e) noexcept {
    // Releases One Shot voices too, which ordinary note-offs never match because they are not
    // marked as held.
    if (e.kind == synth::kAllNotesOff) {
        for (SamplerVoice& v : voices_) {
            v.held = false;
            v.envelope.release();
        }
        return;
    }
    if (e.kind == synth::kNoteOff || (e.kind == synth::kNoteOn && e.velocity == 0)) {
        for (SamplerVoice& v : voices_) {
            if (v.held && v.note == e.note) {
                v.held = false;
                v.envelope.release();
            }
        }
        return;
    }
    if (e.kind != synth::kNoteOn) return;
    const std::uint8_t k = std::min<std::uint8_t>(e.note, 127);
    const std::uint8_t vel = std::min<std::uint8_t>(e.velocity, 127);
    if (k < key_low_ || k > key_high_ || vel < vel_low_ || vel > vel_high_ || !sample_ || frames_ == 0) return;
    const double semis = tuning_ + (key_track_ ? static_cast<double>(k) - root_ : 0.0);
    // Source frames per output frame. One octave above the root, with a 44100 Hz sample and 48000
    // Hz output, this is 2 * 44100 / 48000 = 1.8375.
    double step = std::exp2(semis / 12.0) * static_cast<double>(source_rate_) / static_cast<double>(rate_);
    if (!(step > 0.0) || !std::isfinite(step)) return;
    step = std::min(step, kMaxStep);

    // In Gate mode a repeated key releases its earlier voice, which fades out under the new one,
    // so at most one voice per key is held. One Shot hits overlap freely.
    if (!one_shot_) {
        for (SamplerVoice& v : voices_) {
            if (v.held && v.note == k) {
                v.held = false;
                v.envelope.release();
            }
        }
    }
    // Takes the first idle voice. If there is none, a voice that is not held goes before a held
    // one, and among equals the quietest envelope is replaced.
    std::size_t chosen = kVoices;
    for (std::size_t i = 0; i < kVoices && chosen == kVoices; ++i)
        if (!voices_[i].active()) chosen = i;
    if (chosen == kVoices) {
        chosen = 0;
        for (std::size_t i = 1; i < kVoices; ++i) {
            const SamplerVoice& a = voices_[i];
            const SamplerVoice& b = voices_[chosen];
            if (a.held < b.held || (a.held == b.held && a.envelope.level < b.envelope.level)) chosen = i;
        }
    }
    const double frames = static_cast<double>(frames_);
    // Scaling by frames - 1 keeps a 100 % offset on the last frame; 50 % of 1000 frames gives
    // 499.5.
    const double start = frames_ > 1 ? start_ * (frames - 1.0) : 0.0;
    SamplerVoice& v = voices_[chosen];
    v.position = start;
    v.step = step;
    v.envelope.level = 0.0f;
    v.envelope.stage = synth::Stage::Attack;
    // With a sensitivity of 0.7, velocity 64 gives 0.3 + 0.7 * 64 / 127, about 0.65, and velocity
    // 127 gives 1.
    v.velocity_gain = (1.0f - velocity_sens_) + velocity_sens_ * static_cast<float>(vel) / 127.0f;
    v.note = k;
    v.held = !one_shot_;
    v.forward = true;
    // Looping needs a loop of at least one frame and a start before its end; otherwise the note
    // plays straight through.
    v.looping = loop_mode_ != 0 && (loop_end_ - loop_start_) * frames >= 1.0 && start < loop_end_ * frames;
}

void Sampler::process(Buffers buffers, std::size_t frames) {
    const std::size_t channels = std::min(buffers.size(), channels_);
    frames = block_frames(buffers, channels, frames);
    for (std::size_t c = 0; c < channels; ++c) std::fill_n(buffers[c].begin(), frames, 0.0f);
    synth::run_block(
        queue_, scratch_, frames, [this](const Event& e) { apply(e); },
        [&](std::size_t n) { render(buffers, channels, n); });
}

void Sampler::render(Buffers buffers, std::size_t channels, std::size_t n) noexcept {
    // Stepped even without a sample, so the gain smoother keeps moving.
    const float gain = gain_.step();
    if (!sample_) return;
    const SampleSource& src = *sample_;
    const std::size_t source_channels = src.num_channels();
    const double frames = static_cast<double>(frames_);
    const double l0 = loop_start_ * frames;
    const double l1 = loop_end_ * frames;
    const bool can_loop = loop_mode_ != 0 && l1 - l0 >= 1.0;
    for (SamplerVoice& v : voices_) {
        if (!v.active()) continue;
        const float a = v.envelope.step(env_) * v.velocity_gain * gain;
        const double p = v.position;
        const std::int64_t i = base::saturating_floor(p);
        const double frac = p - static_cast<double>(i);
        const float t = static_cast<float>(frac);
        for (std::size_t c = 0; c < channels; ++c) {
            // A mono sample feeds every output channel; otherwise channels pair by index, and one
            // without data gets nothing added.
            const std::size_t sc = source_channels == 1 ? 0 : c;
            const auto data = src.channel(sc);
            if (!data) continue;
            const std::span<const float> s = *data;
            const auto at = [&](std::int64_t k) -> float {
                return (k >= 0 && static_cast<std::uint64_t>(k) < s.size()) ? s[static_cast<std::size_t>(k)] : 0.0f;
            };
            float value;
            if (frac == 0.0) {
                value = at(i);
            } else {
                // The first frame stands in for its missing left neighbour, while reads past the
                // end give zero. For neighbours 0, 0, 1, 1 and t = 0.5 the cubic yields 0.5.
                const float ym1 = i == 0 ? at(0) : at(i - 1);
                const float y0 = at(i), y1 = at(i + 1), y2 = at(i + 2);
                const float c1 = 0.5f * (y1 - ym1);
                const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
                const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
                value = ((c3 * t + c2) * t + c1) * t + y0;
            }
            buffers[c][n] += a * finite_or_zero(value);
        }
        double q = v.forward ? p + v.step : p - v.step;
        bool handled = false;
        // The loop is checked again for each frame because its points or mode may change while the
        // voice sounds.
        if (v.looping && can_loop) {
            if (loop_mode_ == 2) {
                if (v.forward && q >= l1) {
                    // Reflects the overshoot: with a loop from 100 to 200, 203 becomes 197 going
                    // backward. The clamp covers steps longer than the loop.
                    q = std::max(2.0 * l1 - q, l0);
                    v.forward = false;
                } else if (!v.forward && q <= l0) {
                    q = std::min(2.0 * l0 - q, l1);
                    v.forward = true;
                }
            } else if (q >= l1) {
                // Keeps the fractional overshoot, so 203 in a loop from 100 to 200 continues at
                // 103; fmod also handles steps longer than the loop.
                q = l0 + std::fmod(q - l0, l1 - l0);
            }
            handled = true;
        }
        v.position = q;
        // Running off either end resets the voice, which frees its slot for a new note.
        if ((!handled && (q >= frames || !std::isfinite(q))) || q < 0.0 || !std::isfinite(q)) v = SamplerVoice{};
    }
}

}  // namespace quorvane::dsp::plugins::sampler

/*
 * Collects note events in arrival order until a block takes them out in time order, and turns
 * envelope times and choice values into numbers that are within range for the sample loop.
 */
#include "dsp/plugins/instrument_events.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "log/log.h"

namespace quorvane::dsp::plugins::synth {

void EventQueue::push(const Event& e) noexcept {
    if (size_ >= kCapacity) {
        log::warn("quorvane_dsp::plugins::synth", "instrument event queue full; dropping event");
        return;
    }
    events_[size_++] = e;
}

std::size_t EventQueue::take_sorted(Block& out) noexcept {
    // Insertion sort: stable, in place and without allocation; queues are short.
    for (std::size_t i = 1; i < size_; ++i) {
        const Event e = events_[i];
        std::size_t j = i;
        // The strict comparison keeps events with equal offsets in arrival order, so a note off
        // followed by a note on isn't swapped.
        while (j > 0 && events_[j - 1].offset > e.offset) {
            events_[j] = events_[j - 1];
            --j;
        }
        events_[j] = e;
    }
    const std::size_t n = size_;
    for (std::size_t i = 0; i < n; ++i) out[i] = events_[i];
    size_ = 0;
    return n;
}

float AdsrRates::samples(float ms, float rate) noexcept {
    // 10 ms at 48000 Hz is 480 samples, an attack step of 1/480. The minimum of 1 keeps the
    // divisions by n valid.
    float n = rate * (ms * 0.001f);
    if (!std::isfinite(n)) return 1.0f;
    return n < 1.0f ? 1.0f : n;
}

float AdsrRates::fall_coefficient(float n) noexcept { return std::exp(-6.9077554f / n); }

AdsrRates AdsrRates::from(float attack_ms, float decay_ms, float sustain_percent, float release_ms,
                          float rate) noexcept {
    AdsrRates r;
    r.attack_step = 1.0f / samples(attack_ms, rate);
    r.decay_coefficient = fall_coefficient(samples(decay_ms, rate));
    float s = sustain_percent / 100.0f;
    s = std::isnan(s) ? 0.0f : std::fmin(std::fmax(s, 0.0f), 1.0f);
    r.sustain = s;
    r.release_coefficient = fall_coefficient(samples(release_ms, rate));
    return r;
}

int choice_index(float value) noexcept {
    if (!std::isfinite(value) || value < 0.0f) return 0;
    // The cap keeps the rounded 64-bit value within int before the cast.
    return static_cast<int>(std::min<std::int64_t>(base::saturating_round(value), 1 << 30));
}

}  // namespace quorvane::dsp::plugins::synth

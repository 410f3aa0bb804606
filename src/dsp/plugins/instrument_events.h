#pragma once
// Pieces shared by the built-in instruments: the bounded note-event queue with
// its in-block dispatch, and the ADSR envelope.
#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane::dsp::plugins::synth {

struct Event {
    std::uint64_t offset = 0;
    std::uint8_t kind = 0;  // 0 note on, 1 note off, 2 all notes off
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
};

inline constexpr std::uint8_t kNoteOn = 0;
inline constexpr std::uint8_t kNoteOff = 1;
inline constexpr std::uint8_t kAllNotesOff = 2;

// Events queued between two process calls; fixed room, so queueing and the
// sorted copy never allocate.
class EventQueue {
public:
    static constexpr std::size_t kCapacity = 512;
    using Block = std::array<Event, kCapacity>;

    // Appends; a full queue drops the event and logs a warning.
    void push(const Event& e) noexcept;
    void clear() noexcept { size_ = 0; }
    std::size_t size() const noexcept { return size_; }
    const Event& operator[](std::size_t i) const noexcept { return events_[i]; }

    // Sorts by offset (stable), copies into `out`, empties the queue; the count.
    std::size_t take_sorted(Block& out) noexcept;

private:
    Block events_{};
    std::size_t size_ = 0;
};

// Runs one block: before sample i every pending event with offset <= i is
// applied, before the last sample all that remain; a zero-length block applies
// them all and renders nothing.
template <class Apply, class Render>
void run_block(EventQueue& queue, EventQueue::Block& scratch, std::size_t frames, Apply&& apply, Render&& render) {
    const std::size_t n = queue.take_sorted(scratch);
    std::size_t next = 0;
    if (frames == 0) {
        for (; next < n; ++next) apply(scratch[next]);
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const bool last = i + 1 == frames;
        while (next < n && (last || scratch[next].offset <= i)) apply(scratch[next++]);
        render(i);
    }
}

enum class Stage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// Per-sample rates of an envelope computed from its times.
struct AdsrRates {
    float attack_step = 1.0f;
    float decay_coefficient = 0.0f;
    float sustain = 1.0f;
    float release_coefficient = 0.0f;

    // Times in milliseconds, sustain in percent.
    static AdsrRates from(float attack_ms, float decay_ms, float sustain_percent, float release_ms, float rate) noexcept;
    // Samples for m milliseconds: at least 1, 1 when not finite.
    static float samples(float ms, float rate) noexcept;
    // exp(-6.9077554 / n): falls by a factor 1000 over n samples.
    static float fall_coefficient(float n) noexcept;
};

struct Adsr {
    float level = 0.0f;
    Stage stage = Stage::Idle;

    bool active() const noexcept { return stage != Stage::Idle; }
    void release() noexcept {
        if (stage != Stage::Idle) stage = Stage::Release;
    }
    // One sample; the new level.
    float step(const AdsrRates& r) noexcept {
        switch (stage) {
            case Stage::Idle: level = 0.0f; break;
            case Stage::Attack:
                level += r.attack_step;
                if (level >= 1.0f) {
                    level = 1.0f;
                    stage = Stage::Decay;
                }
                break;
            case Stage::Decay:
                level = r.sustain + (level - r.sustain) * r.decay_coefficient;
                if (level - r.sustain < 1e-4f && r.sustain - level < 1e-4f) stage = Stage::Sustain;
                break;
            case Stage::Sustain: level = r.sustain; break;
            case Stage::Release:
                level *= r.release_coefficient;
                if (level < 1e-5f) {
                    level = 0.0f;
                    stage = Stage::Idle;
                }
                break;
        }
        return level;
    }
};

// Rounds a choice or index parameter: halves away from zero, negative or
// non-finite values count as 0.
int choice_index(float value) noexcept;

}  // namespace quorvane::dsp::plugins::synth

#pragma once
// Monophonic pitch tracking: a YIN estimate of one frame's fundamental, and
// the conversion of a whole sample list into MIDI notes (runs of voiced frames
// of one pitch, with a velocity from their level). Offline; allocates.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvane::dsp::pitch_detect {

struct DetectedNote {
    std::uint64_t start = 0;  // sample of the note's first frame
    std::uint64_t end = 0;    // exclusive
    std::uint8_t pitch = 0;   // MIDI note
    std::uint8_t velocity = 0;  // 40..127

    friend bool operator==(const DetectedNote&, const DetectedNote&) = default;
};

// The fundamental of the frame in Hz, searched between min_freq and max_freq;
// none for fewer than 64 samples, an unusable rate or no dip of the
// normalised difference below `threshold`.
std::optional<float> yin(std::span<const float> samples, float sample_rate, float min_freq, float max_freq,
                         float threshold);

// Notes of at least three 46 ms frames (hop a quarter frame) whose level is
// above an RMS of 0.01, in time order. A rate that is not positive and finite
// counts as 48 kHz.
std::vector<DetectedNote> audio_to_notes(std::span<const float> samples, float sample_rate);

}  // namespace quorvane::dsp::pitch_detect

#pragma once
// Pan laws and surround panning: pan positions to per-speaker gains. Pure functions.
#include <array>
#include <cstdint>
#include <span>

namespace quorvane::dsp::pan {

struct SpeakerPos {
    float azimuth = 0.0f;    // degrees, 0 ahead, negative to the left, +-180 behind
    float elevation = 0.0f;  // degrees
    bool lfe = false;
    bool operator==(const SpeakerPos&) const = default;
};

// Position of a session speaker by its id (0 L ... 20 Rtr, the model's order);
// an unknown id gives a front-centre ear-level speaker.
SpeakerPos speaker_position(std::uint8_t speaker_id) noexcept;

// Pan laws: 0 = -3 dB, 1 = -4.5 dB, 2 = -6 dB centre attenuation, 3 = balance.
// Any other value is taken as the -3 dB law.
enum Law : std::uint8_t { Minus3Db = 0, Minus4_5Db = 1, Minus6Db = 2, Balance = 3 };

struct StereoGains {
    float left = 0.0f;
    float right = 0.0f;
};

struct Puck {
    float x = 0.0f;
    float y = 0.0f;
};

// A surround pan setting; `center` is the share kept in the centre speaker, 0..1.
struct SurroundPan {
    float x = 0.0f;
    float y = 1.0f;
    float z = 0.0f;
    float divergence = 0.0f;
    float center = 1.0f;
    float lfe_db = 0.0f;
};

// At most this many speakers of a list take part in surround panning.
inline constexpr std::size_t kMaxSpeakers = 16;
using PowerAccumulator = std::array<float, kMaxSpeakers>;

StereoGains gains(std::uint8_t law, float pan) noexcept;
float puck_azimuth(std::span<const SpeakerPos> speakers, float x, float y) noexcept;
Puck azimuth_to_puck(std::span<const SpeakerPos> speakers, float azimuth) noexcept;
bool pair_power(std::span<const SpeakerPos> speakers, bool height, PowerAccumulator& acc, float azimuth,
                float power) noexcept;
void direction_gains(std::span<const SpeakerPos> speakers, std::span<float> out, float azimuth,
                     float elevation) noexcept;
void surround_gains(std::span<const SpeakerPos> speakers, const SurroundPan& pan, std::span<float> out) noexcept;

}  // namespace quorvane::dsp::pan

#pragma once
// The metronome: a short decaying sine at every beat of the tempo and meter
// map, beat 1 of each bar with the accent note and velocity. It keeps no state:
// every block derives its clicks from the position alone, so a click begun in
// one block continues in the next, and locating or a tempo change take effect
// at once. Rendering allocates nothing and is meant for the audio thread.
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/level.h"
#include "model/edit_state.h"
#include "time/tempo.h"

namespace quorvane::model {
struct Session;
}

namespace quorvane::mix::click {

inline constexpr double kLengthSeconds = 0.03;
// The envelope falls to e^-kDecay at the end of the click.
inline constexpr double kDecay = 6.0;
// At most this many beats are looked at per call.
inline constexpr int kMaxBeats = 4096;

// The session's click settings; velocities are clamped where they are used.
struct Settings {
    float volume_db = -6.0f;       // clamped to -60 .. 12
    float accent_note = 84.0f;     // MIDI note, may be fractional; 0 .. 127
    float accent_velocity = 127.0f;
    float normal_note = 72.0f;
    float normal_velocity = 100.0f;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// "click.volume_db", "click.accent_note", "click.accent_velocity",
// "click.normal_note" and "click.normal_velocity", each where present and
// finite. Looks the names up without allocating.
Settings settings_from(const model::SettingValues& values) noexcept;

// The click's length in samples at a rate: rate × 0.03, truncated.
std::int64_t length(std::uint32_t rate) noexcept;

// Adds the clicks sounding in frames pos .. pos + frames - 1 to every buffer
// of `out` (sample k of the block to element k, where the buffer has it).
void render(const time::TempoMap& tempo, std::uint32_t rate, const Settings& settings, std::int64_t pos,
            std::uint64_t frames, dsp::Buffers out) noexcept;
void render(const time::TempoMap& tempo, std::uint32_t rate, const Settings& settings, std::int64_t pos,
            std::uint64_t frames, std::span<std::vector<float>> out) noexcept;

// The same with the session's tempo map, sample rate and click settings.
void render(const model::Session& session, std::int64_t pos, std::uint64_t frames, dsp::Buffers out) noexcept;
void render(const model::Session& session, std::int64_t pos, std::uint64_t frames,
            std::span<std::vector<float>> out) noexcept;

}  // namespace quorvane::mix::click

#pragma once
// Batch edits of note lists: quantizing, velocity and duration changes, and
// splitting by pitch. Randomised edits take their seed from the caller so the
// same call on the same notes always gives the same result.
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "midi/sequence.h"

namespace quorvane::midi {

struct QuantizeSettings {
    std::int64_t grid = 240;
    float strength = 1.0f;
    float swing = 0.0f;
    float include_within = 1.0f;
    float exclude_within = 0.0f;
    float randomize = 0.0f;
    bool quantize_ends = false;
    bool keep_length = true;
};

struct VelocityChange {
    struct Set { std::uint8_t value; };
    struct Add { std::int32_t amount; };
    struct Scale { float factor; };
    struct Limit { std::uint8_t min; std::uint8_t max; };
    struct Ramp { std::uint8_t from; std::uint8_t to; };
    struct Random { std::uint8_t amount; };
    using Mode = std::variant<Set, Add, Scale, Limit, Ramp, Random>;

    Mode mode;
};

struct DurationChange {
    struct Set { std::int64_t ticks; };
    struct Add { std::int64_t ticks; };
    struct Scale { float factor; };
    struct Legato { std::int64_t gap; };
    struct RemoveOverlaps {};
    using Mode = std::variant<Set, Add, Scale, Legato, RemoveOverlaps>;

    Mode mode;
};

namespace ops {

// Seed 0 stands for this state.
inline constexpr std::uint64_t kDefaultSeed = 0x9E3779B97F4A7C15ull;

// The xorshift64* generator of the randomised edits.
class Xorshift64Star {
public:
    explicit Xorshift64Star(std::uint64_t seed) : state_(seed == 0 ? kDefaultSeed : seed) {}
    // A real number in [0, 1).
    double next_unit();
    // A real number in [-1, 1).
    double next_signed() { return 2.0 * next_unit() - 1.0; }

private:
    std::uint64_t state_;
};

// The tick of the grid line nearest to `position`; odd lines are delayed by
// swing * grid / 3. `grid` must be at least 1. Ties go to the lower line.
std::int64_t nearest_line(std::int64_t position, std::int64_t grid, double swing);

void quantize_with_seed(std::vector<Note>& notes, const QuantizeSettings& settings, std::uint64_t seed);

void change_velocity_with_seed(std::vector<Note>& notes, const VelocityChange& change, std::uint64_t seed);

void change_duration(std::vector<Note>& notes, const DurationChange& change);

// The notes with pitch in from..to (inclusive), and all others; input order kept.
std::pair<std::vector<Note>, std::vector<Note>> split_notes(const std::vector<Note>& notes, std::uint8_t from,
                                                            std::uint8_t to);

}  // namespace ops

}  // namespace quorvane::midi

/*
 * Edits note lists in place, except for the split, which copies notes into two new lists.
 * Quantizing finds a line for each start with nearest_line, moves the start towards it and then
 * works out the length. Velocity and duration changes visit the variant in the change and run the
 * loop of the mode it holds. Tick sums saturate instead of wrapping, and written values are forced
 * into range: velocity 1..127, length at least 1. No edit sorts the list, so moved starts can
 * leave it out of canonical order.
 */
#include "midi/ops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <tuple>

#include "base/numeric.h"

namespace quorvane::midi::ops {

namespace {

using base::sat_add;
using base::sat_mul;
using base::sat_sub;
using base::saturating_round;

// The float settings are used clamped to 0..1, a value that is not finite as 0.
double unit_setting(float v) {
    // This test has to come first: std::clamp hands a NaN back unchanged, and +infinity would turn
    // into 1.
    if (!std::isfinite(v)) return 0.0;
    return std::clamp(static_cast<double>(v), 0.0, 1.0);
}

// The floor is 1 because a MIDI note-on with velocity 0 means note-off. Callers pass 64-bit sums,
// so nothing wraps before the clamp.
std::uint8_t clamp_velocity(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 1, 127)); }

// C++ division truncates towards zero, so an inexact quotient of mixed signs is one too high: -5 /
// 4 gives -1, corrected here to -2. Positions before tick 0 thus follow the same rule as later
// ones. `b` must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Merges the call operators of several lambdas into one object, so std::visit selects by the type
// of the held mode. A new mode without a lambda that accepts it fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

double Xorshift64Star::next_unit() {
    // These steps map a zero state to zero, so the generator would be stuck there; the constructor
    // therefore replaces seed 0.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t x = state_ * 0x2545F4914F6CDD1Dull;
    // 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding can't produce
    // 1.
    return static_cast<double>(x >> 11) / 9007199254740992.0;  // 2^53
}

std::int64_t nearest_line(std::int64_t position, std::int64_t grid, double swing) {
    if (grid < 1) grid = 1;
    const double raw_offset = swing * static_cast<double>(grid) / 3.0;
    const std::int64_t offset = std::isfinite(raw_offset) ? base::saturating_round(raw_offset) : 0;
    auto line = [&](std::int64_t j) {
        const std::int64_t at = base::sat_mul(j, grid);
        // The remainder of a negative odd number is -1, hence the comparison with 0 rather than 1.
        return (j % 2 != 0) ? base::sat_add(at, offset) : at;
    };
    const std::int64_t k = floor_div(base::sat_add(position, grid / 2), grid);
    std::int64_t best = line(base::sat_sub(k, 1));
    // The difference of two 64-bit ticks may need 65 bits, so distances are kept in 128.
    __int128 best_distance = static_cast<__int128>(best) - position;
    if (best_distance < 0) best_distance = -best_distance;
    for (const std::int64_t j : {k, base::sat_add(k, 1)}) {
        const std::int64_t l = line(j);
        __int128 distance = static_cast<__int128>(l) - position;
        if (distance < 0) distance = -distance;
        if (distance < best_distance) {
            best = l;
            best_distance = distance;
        }
    }
    return best;
}

void quantize_with_seed(std::vector<Note>& notes, const QuantizeSettings& s, std::uint64_t seed) {
    if (s.grid < 1) return;
    const double strength = unit_setting(s.strength);
    const double swing = unit_setting(s.swing);
    const double include_within = unit_setting(s.include_within);
    const double exclude_within = unit_setting(s.exclude_within);
    const double randomize = unit_setting(s.randomize);
    // Half the grid is the unit for both thresholds and for the random shift.
    const double h = static_cast<double>(s.grid) / 2.0;
    Xorshift64Star rng(seed);

    for (Note& note : notes) {
        const std::int64_t line = nearest_line(note.start, s.grid, swing);
        const std::int64_t d = base::sat_sub(line, note.start);
        const double dist = std::fabs(static_cast<double>(d));
        // At 1.0 the test is skipped, not merely wide: with swing a note can lie further than h
        // from its line. Grid 240 and swing 1 put lines at 0 and 320, so a note at 160 is 160 away
        // while h is 120.
        if (include_within < 1.0 && dist > include_within * h) continue;
        // Notes already close to a line keep their timing. With grid 240 and 0.25, those less than
        // 30 ticks away are left alone.
        if (dist < exclude_within * h) continue;

        // Taken before the start moves, since the two branches that don't keep the length need the
        // original end.
        const std::int64_t end = base::sat_add(note.start, note.length);
        std::int64_t start = base::sat_add(note.start, base::saturating_round(strength * static_cast<double>(d)));
        // Only notes that passed both thresholds draw a number, so changing a threshold also
        // changes the shifts of later notes.
        if (randomize > 0.0) start = base::sat_add(start, base::saturating_round(h * (randomize * rng.next_signed())));

        std::int64_t length;
        // This takes precedence over keep_length. The end is pulled with the same strength, but
        // neither the thresholds nor the random shift apply to it.
        if (s.quantize_ends) {
            const std::int64_t end_line = nearest_line(end, s.grid, swing);
            const std::int64_t new_end =
                base::sat_add(end, base::saturating_round(strength * static_cast<double>(base::sat_sub(end_line, end))));
            length = base::sat_sub(new_end, start);
        } else if (s.keep_length) {
            length = note.length;
        } else {
            length = base::sat_sub(end, start);
        }
        note.start = start;
        // Start and end can land on the same line or even cross, giving zero or less.
        note.length = std::max<std::int64_t>(length, 1);
    }
}

void change_velocity_with_seed(std::vector<Note>& notes, const VelocityChange& change, std::uint64_t seed) {
    std::visit(
        Overloaded{
            [&](const VelocityChange::Set& m) {
                for (Note& n : notes) n.velocity = clamp_velocity(m.value);
            },
            [&](const VelocityChange::Add& m) {
                for (Note& n : notes) n.velocity = clamp_velocity(std::int64_t{n.velocity} + m.amount);
            },
            [&](const VelocityChange::Scale& m) {
                if (!std::isfinite(m.factor)) return;
                for (Note& n : notes) {
                    n.velocity = clamp_velocity(base::saturating_round(static_cast<double>(n.velocity) * m.factor));
                }
            },
            [&](const VelocityChange::Limit& m) {
                // Bounds given in reverse are swapped, because std::clamp requires lo <= hi.
                const std::uint8_t lo = std::min(m.min, m.max);
                const std::uint8_t hi = std::max(m.min, m.max);
                for (Note& n : notes) n.velocity = clamp_velocity(std::clamp(n.velocity, lo, hi));
            },
            [&](const VelocityChange::Ramp& m) {
                if (notes.empty()) return;
                // The ramp follows time, not list position, so the notes need not be sorted.
                const auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
                    return a.start < b.start;
                });
                const std::int64_t s0 = lo->start;
                const std::int64_t s1 = hi->start;
                const double span = static_cast<double>(static_cast<__int128>(s1) - s0);
                const double from = m.from;
                const double to = m.to;
                for (Note& n : notes) {
                    // When all notes start together the span is 0, and each gets `from` instead of
                    // the result of 0 / 0. Otherwise a ramp from 40 to 100 over starts 0..960
                    // gives 70 at 480.
                    const double q = s1 == s0 ? 0.0 : static_cast<double>(static_cast<__int128>(n.start) - s0) / span;
                    n.velocity = clamp_velocity(base::saturating_round((to - from) * q + from));
                }
            },
            [&](const VelocityChange::Random& m) {
                Xorshift64Star rng(seed);
                for (Note& n : notes) {
                    // One draw per note in list order, so reordering the list changes which note
                    // gets which step. An amount of 10 gives steps from -10 to 10.
                    const std::int64_t step = base::saturating_round(rng.next_signed() * m.amount);
                    n.velocity = clamp_velocity(std::int64_t{n.velocity} + step);
                }
            },
        },
        change.mode);
}

void change_duration(std::vector<Note>& notes, const DurationChange& change) {
    auto at_least_one = [](std::int64_t v) { return std::max<std::int64_t>(v, 1); };
    std::visit(
        Overloaded{
            [&](const DurationChange::Set& m) {
                for (Note& n : notes) n.length = at_least_one(m.ticks);
            },
            [&](const DurationChange::Add& m) {
                for (Note& n : notes) n.length = at_least_one(base::sat_add(n.length, m.ticks));
            },
            [&](const DurationChange::Scale& m) {
                if (!std::isfinite(m.factor)) return;
                for (Note& n : notes) {
                    const double product = static_cast<double>(n.length) * m.factor;
                    n.length = std::isfinite(product) ? at_least_one(base::saturating_round(product)) : 1;
                }
            },
            [&](const DurationChange::Legato& m) {
                // Distinct sorted starts let each note find the next later start, skipping the
                // others of its own chord. Starts 0, 0 and 480 with a gap of 10 give both first
                // notes length 470; the last note has no successor and keeps its length.
                std::vector<std::int64_t> starts;
                starts.reserve(notes.size());
                for (const Note& n : notes) starts.push_back(n.start);
                std::sort(starts.begin(), starts.end());
                starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
                for (Note& n : notes) {
                    const auto next = std::upper_bound(starts.begin(), starts.end(), n.start);
                    if (next == starts.end()) continue;
                    n.length = at_least_one(base::sat_sub(base::sat_sub(*next, m.gap), n.start));
                }
            },
            [&](const DurationChange::RemoveOverlaps&) {
                // Indices are sorted instead of notes, so the caller's list order survives.
                std::vector<std::size_t> order(notes.size());
                std::iota(order.begin(), order.end(), std::size_t{0});
                std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                    return std::tie(notes[a].channel, notes[a].pitch, notes[a].start) <
                           std::tie(notes[b].channel, notes[b].pitch, notes[b].start);
                });
                for (std::size_t i = 0; i + 1 < order.size(); ++i) {
                    Note& first = notes[order[i]];
                    const Note& second = notes[order[i + 1]];
                    if (first.channel != second.channel || first.pitch != second.pitch) continue;
                    // Comparing neighbours is enough: a note cut at the next start of its key
                    // can't reach the one after. If both start together, the first is cut to
                    // length 1.
                    if (base::sat_add(first.start, first.length) > second.start) {
                        first.length = at_least_one(base::sat_sub(second.start, first.start));
                    }
                }
            },
        },
        change.mode);
}

std::pair<std::vector<Note>, std::vector<Note>> split_notes(const std::vector<Note>& notes, std::uint8_t from,
                                                            std::uint8_t to) {
    std::pair<std::vector<Note>, std::vector<Note>> out;
    for (const Note& n : notes) {
        // With `from` above `to` no pitch passes, and all notes go to the second list.
        if (n.pitch >= from && n.pitch <= to) {
            out.first.push_back(n);
        } else {
            out.second.push_back(n);
        }
    }
    return out;
}

}  // namespace quorvane::midi::ops

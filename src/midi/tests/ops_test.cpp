/*
 * Checks the note operations in ops against tables and hand-worked numbers: seeded random draws,
 * grid lines, quantizing, velocity and length changes, and splitting by pitch. In the table tests
 * note_at builds the input, an operation changes a copy of it in place, and starts, lengths or
 * velocities pull out one field to compare in list order. Quantizing and velocity changes are
 * called through variants that take a seed, which keeps the expected numbers repeatable. The edges
 * covered include results raised to 1, NaN and infinite factors, int64 limits and empty lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "midi/ops.h"

namespace quorvane::midi {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Note note_at(std::int64_t start, std::int64_t length = 100, std::uint8_t pitch = 60, std::uint8_t velocity = 100,
             std::uint8_t channel = 0) {
    // The braces follow the field order of Note, which differs from the parameter order here;
    // release velocity is fixed at 64.
    return Note{pitch, velocity, 64, channel, start, length};
}

std::vector<std::int64_t> starts(const std::vector<Note>& notes) {
    std::vector<std::int64_t> out;
    for (const Note& n : notes) out.push_back(n.start);
    return out;
}

std::vector<std::int64_t> lengths(const std::vector<Note>& notes) {
    std::vector<std::int64_t> out;
    for (const Note& n : notes) out.push_back(n.length);
    return out;
}

std::vector<int> velocities(const std::vector<Note>& notes) {
    std::vector<int> out;
    for (const Note& n : notes) out.push_back(n.velocity);
    return out;
}

TEST(Xorshift, MatchesTheReferenceSequence) {
    ops::Xorshift64Star rng(1);
    // The constant has six decimals, hence the tolerance. This same draw lies behind the 187 and
    // 427 in RandomisationIsSeeded and the 96 in the "random 10" row.
    EXPECT_NEAR(rng.next_unit(), 0.280835, 1e-6);
    // Seed 0 stands for the golden-ratio state.
    ops::Xorshift64Star zero(0);
    ops::Xorshift64Star golden(0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.next_unit(), golden.next_unit());
    // Every draw lies in [0, 1).
    ops::Xorshift64Star many(12345);
    for (int i = 0; i < 10000; ++i) {
        const double u = many.next_unit();
        // ASSERT ends the test at the first bad draw instead of reporting thousands of them.
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(NearestLine, Table) {
    struct Case {
        std::int64_t position, grid;
        double swing;
        std::int64_t line;
    };
    const std::vector<Case> cases = {
        {130, 240, 0, 240},  {120, 240, 0, 0},    {360, 240, 0, 240},   {-10, 240, 0, 0},
        {-130, 240, 0, -240}, {0, 240, 0, 0},     {250, 240, 1, 320},   {400, 240, 1, 320},
        {430, 240, 1, 480},  {-170, 240, 1, -160}, {250, 240, std::nan(""), 240},
        {250, 240, INFINITY, 240}, {7, 1, 0, 7},  {5, 3, 0.5, 4},  // odd line 1 at 3 + round(0.5) = 4 ties with 6: lower wins
        {kMax, 240, 0, kMax}, {kMin, 240, 0, kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops::nearest_line(c.position, c.grid, c.swing), c.line)
            << c.position << " grid " << c.grid << " swing " << c.swing;
    }
}

// The expected starts and lengths follow the list order of the input, not time order.
struct QuantizeCase {
    const char* name;
    QuantizeSettings settings;
    std::vector<Note> in;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> lengths;
};

// Baseline with full strength, no swing and no randomness; include_within 1 with exclude_within 0
// lets each note move. Setting the fields here keeps the expected numbers independent of the
// defaults in QuantizeSettings.
QuantizeSettings plain(std::int64_t grid = 240) {
    QuantizeSettings s;
    s.grid = grid;
    s.strength = 1;
    s.swing = 0;
    s.include_within = 1;
    s.exclude_within = 0;
    s.randomize = 0;
    s.quantize_ends = false;
    s.keep_length = true;
    return s;
}

// Half strength goes half of the way: 245 is 5 ticks from 240, and the move of 2.5 ends at 242,
// not 243. Strength above 1 is capped at 1, while NaN counts as 0 and leaves the note in place.
TEST(Quantize, Table) {
    // Each call edits its own copy of plain(), so one case's setting can't leak into the next.
    auto with = [](auto change) {
        QuantizeSettings s = plain();
        change(s);
        return s;
    };
    // A note at 250 of length 100 ends at 350. With keep_length off that end stays, giving 110
    // from 240. With quantize_ends on, the end snaps too, although keep_length is still true: 350
    // goes to 240, and the empty length is raised to 1. The two windows are fractions of half a
    // grid step, 120 here: exclude_within 0.1 is 12 ticks, so 250 (10 away) stays and 253 (13
    // away) moves; include_within 0.5 is 60 ticks, so 310 stays and 290 moves.
    const std::vector<QuantizeCase> cases = {
        {"keep length", plain(), {note_at(250, 100)}, {240}, {100}},
        {"keep the end", with([](auto& s) { s.keep_length = false; }), {note_at(250, 100)}, {240}, {110}},
        {"quantize ends down to one tick", with([](auto& s) { s.quantize_ends = true; }), {note_at(250, 100)}, {240}, {1}},
        {"quantize ends", with([](auto& s) { s.quantize_ends = true; }), {note_at(250, 400)}, {240}, {480}},
        {"half strength", with([](auto& s) { s.strength = 0.5f; }), {note_at(250), note_at(245)}, {245, 242}, {100, 100}},
        {"strength above 1 is 1", with([](auto& s) { s.strength = 2.0f; }), {note_at(250)}, {240}, {100}},
        {"strength NaN is 0", with([](auto& s) { s.strength = std::nanf(""); }), {note_at(250)}, {250}, {100}},
        {"exclude near notes", with([](auto& s) { s.exclude_within = 0.1f; }), {note_at(250), note_at(253)},
         {250, 240}, {100, 100}},
        {"include only near notes", with([](auto& s) { s.include_within = 0.5f; }), {note_at(310), note_at(290)},
         {310, 240}, {100, 100}},
        {"include 1 takes every note", plain(), {note_at(119)}, {0}, {100}},
        {"swing delays odd lines", with([](auto& s) { s.swing = 1.0f; }), {note_at(300), note_at(470)},
         {320, 480}, {100, 100}},
        {"grid 0 does nothing", plain(0), {note_at(250)}, {250}, {100}},
        {"negative grid does nothing", plain(-240), {note_at(250)}, {250}, {100}},
        {"negative positions", plain(), {note_at(-130, 50)}, {-240}, {50}},
        {"list order is kept", plain(), {note_at(500), note_at(10)}, {480, 0}, {100, 100}},
        {"saturating end", with([](auto& s) { s.keep_length = false; }), {note_at(kMax - 10, 100)}, {kMax},
         {1}},
    };
    for (const QuantizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Note> notes = c.in;
        ops::quantize_with_seed(notes, c.settings, 1);
        EXPECT_EQ(starts(notes), c.starts);
        EXPECT_EQ(lengths(notes), c.lengths);
    }
}

TEST(Quantize, RandomisationIsSeeded) {
    QuantizeSettings s = plain();
    s.randomize = 1;
    std::vector<Note> notes = {note_at(240)};
    ops::quantize_with_seed(notes, s, 1);
    // First draw of seed 1: u = 0.280835..., 240 + round(120 * (2u - 1)) = 187.
    EXPECT_EQ(notes[0].start, 187);

    // A note left alone draws nothing: the next note gets the first draw.
    s.include_within = 0.5f;
    std::vector<Note> two = {note_at(310), note_at(480)};
    ops::quantize_with_seed(two, s, 1);
    EXPECT_EQ(starts(two), (std::vector<std::int64_t>{310, 427}));

    // Seed 0 is the golden-ratio seed; the same call gives the same result.
    std::vector<Note> a(20, note_at(1000)), b(20, note_at(1000)), c(20, note_at(1000));
    s.include_within = 1;
    ops::quantize_with_seed(a, s, 0);
    ops::quantize_with_seed(b, s, 0x9E3779B97F4A7C15ull);
    ops::quantize_with_seed(c, s, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // Every start lies within half a grid step of its line.
    for (const Note& n : a) {
        EXPECT_GE(n.start, 960 - 120);
        EXPECT_LE(n.start, 960 + 120);
    }
}

TEST(Velocity, Table) {
    using VC = VelocityChange;
    struct Case {
        const char* name;
        VC change;
        std::vector<Note> in;
        std::vector<int> out;
    };
    // Results stay within 1..127; in MIDI a note-on with velocity 0 means note-off. Ramp goes by
    // start time, not list position: 480 is halfway from 0 to 960, so it gets 10 + 100 / 2 = 60.
    // When the starts coincide there is no span to divide by, and the first value is used. The
    // span from kMin to kMax doesn't fit in int64. Random 10 adds round(10 * (2u - 1)), so u =
    // 0.280835 gives -4 and velocity 96.
    const std::vector<Case> cases = {
        {"set 0", VC{VC::Set{0}}, {note_at(0)}, {1}},
        {"set 200", VC{VC::Set{200}}, {note_at(0)}, {127}},
        {"add -200", VC{VC::Add{-200}}, {note_at(0)}, {1}},
        {"add 50", VC{VC::Add{50}}, {note_at(0, 1, 60, 100), note_at(0, 1, 60, 20)}, {127, 70}},
        {"add extremes", VC{VC::Add{std::numeric_limits<std::int32_t>::min()}}, {note_at(0)}, {1}},
        {"scale 0.5 rounds away from zero", VC{VC::Scale{0.5f}}, {note_at(0, 1, 60, 101)}, {51}},
        {"scale NaN leaves", VC{VC::Scale{std::nanf("")}}, {note_at(0, 1, 60, 101)}, {101}},
        {"scale inf leaves", VC{VC::Scale{INFINITY}}, {note_at(0, 1, 60, 101)}, {101}},
        {"scale 0", VC{VC::Scale{0.0f}}, {note_at(0, 1, 60, 101)}, {1}},
        {"limit with swapped bounds", VC{VC::Limit{100, 80}},
         {note_at(0, 1, 60, 50), note_at(0, 1, 60, 90), note_at(0, 1, 60, 120)}, {80, 90, 100}},
        {"limit to 0", VC{VC::Limit{0, 0}}, {note_at(0)}, {1}},
        {"ramp", VC{VC::Ramp{10, 110}}, {note_at(960), note_at(0), note_at(480)}, {110, 10, 60}},
        {"ramp down", VC{VC::Ramp{110, 10}}, {note_at(0), note_at(240), note_at(960)}, {110, 85, 10}},
        {"ramp at one tick", VC{VC::Ramp{10, 110}}, {note_at(5), note_at(5)}, {10, 10}},
        {"ramp across the whole range", VC{VC::Ramp{1, 127}}, {note_at(kMin), note_at(kMax)}, {1, 127}},
        {"random 10", VC{VC::Random{10}}, {note_at(0), note_at(0), note_at(0)}, {96, 103, 105}},
        {"random 0", VC{VC::Random{0}}, {note_at(0)}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Note> notes = c.in;
        ops::change_velocity_with_seed(notes, c.change, 1);
        EXPECT_EQ(velocities(notes), c.out);
        // Ramp reads the start times, but must neither alter them nor reorder the list.
        EXPECT_EQ(starts(notes), starts(c.in));
    }
}

TEST(Duration, Table) {
    using DC = DurationChange;
    struct Case {
        const char* name;
        DC change;
        std::vector<Note> in;
        std::vector<std::int64_t> out;
    };
    // Two notes share start 0, so legato has to look past the chord partner to the next later
    // start, 480.
    const std::vector<Note> legato_in = {note_at(0, 10), note_at(0, 20), note_at(480, 30), note_at(960, 40)};
    // Legato sets the length to next start - own start - gap: 480 - 0 - 10 = 470, and a gap of
    // 1000 gives -520, raised to 1. The last note has no later start and keeps 40. RemoveOverlaps
    // compares a note only with the next one of the same pitch and channel. Among notes stacked at
    // one start, the earlier ones are cut to 0, raised to 1, and the last keeps its length.
    const std::vector<Case> cases = {
        {"set 0", DC{DC::Set{0}}, {note_at(0, 240)}, {1}},
        {"set 480", DC{DC::Set{480}}, {note_at(0, 240)}, {480}},
        {"add -1000", DC{DC::Add{-1000}}, {note_at(0, 240)}, {1}},
        {"add saturates", DC{DC::Add{kMax}}, {note_at(0, 240)}, {kMax}},
        {"scale 1.5", DC{DC::Scale{1.5f}}, {note_at(0, 101)}, {152}},
        {"scale 0", DC{DC::Scale{0.0f}}, {note_at(0, 101)}, {1}},
        {"scale NaN leaves", DC{DC::Scale{std::nanf("")}}, {note_at(0, 101)}, {101}},
        {"scale saturates", DC{DC::Scale{std::numeric_limits<float>::max()}}, {note_at(0, 101)}, {kMax}},
        {"legato 0", DC{DC::Legato{0}}, legato_in, {480, 480, 480, 40}},
        {"legato 10", DC{DC::Legato{10}}, legato_in, {470, 470, 470, 40}},
        {"legato negative gap overlaps", DC{DC::Legato{-20}}, legato_in, {500, 500, 500, 40}},
        {"legato gap beyond the next start", DC{DC::Legato{1000}}, legato_in, {1, 1, 1, 40}},
        {"legato in list order", DC{DC::Legato{0}}, {note_at(960, 5), note_at(0, 5)}, {5, 960}},
        {"remove overlaps", DC{DC::RemoveOverlaps{}}, {note_at(0, 500), note_at(480, 100)}, {480, 100}},
        {"remove overlaps, later note first in the list", DC{DC::RemoveOverlaps{}},
         {note_at(480, 100), note_at(0, 500)}, {100, 480}},
        {"touching notes do not overlap", DC{DC::RemoveOverlaps{}}, {note_at(0, 480), note_at(480, 100)},
         {480, 100}},
        {"other channel", DC{DC::RemoveOverlaps{}}, {note_at(0, 500), note_at(480, 100, 60, 100, 1)}, {500, 100}},
        {"other pitch", DC{DC::RemoveOverlaps{}}, {note_at(0, 500), note_at(480, 100, 61)}, {500, 100}},
        {"stacked notes", DC{DC::RemoveOverlaps{}}, {note_at(0, 300), note_at(0, 200), note_at(0, 100)},
         {1, 1, 100}},
        {"overlaps are only checked against the next note", DC{DC::RemoveOverlaps{}},
         {note_at(0, 1000), note_at(100, 10), note_at(500, 10)}, {100, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Note> notes = c.in;
        ops::change_duration(notes, c.change);
        EXPECT_EQ(lengths(notes), c.out);
        // Neighbours are found by time even when the later note comes first in the list, yet the
        // list order must survive.
        EXPECT_EQ(starts(notes), starts(c.in));
    }
}

TEST(SplitNotes, ByPitchRange) {
    // Pitches just below, on and just above the bounds show that both 60 and 64 belong to the
    // range.
    const std::vector<Note> in = {note_at(0, 1, 59), note_at(1, 1, 60), note_at(2, 1, 64), note_at(3, 1, 65)};
    auto [inside, outside] = ops::split_notes(in, 60, 64);
    EXPECT_EQ(inside, (std::vector<Note>{in[1], in[2]}));
    EXPECT_EQ(outside, (std::vector<Note>{in[0], in[3]}));

    // Reversed bounds match no pitch; they are not swapped as they are for VelocityChange::Limit.
    auto [none, all] = ops::split_notes(in, 64, 60);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(all, in);
}

TEST(NoteOps, EmptyListsStayEmpty) {
    std::vector<Note> notes;
    QuantizeSettings s = plain();
    // Picks the changes that depend on a random draw, a first and last start or a following note,
    // none of which an empty list can supply.
    s.randomize = 1;
    ops::quantize_with_seed(notes, s, 1);
    ops::change_velocity_with_seed(notes, VelocityChange{VelocityChange::Ramp{1, 127}}, 1);
    ops::change_velocity_with_seed(notes, VelocityChange{VelocityChange::Random{10}}, 1);
    ops::change_duration(notes, DurationChange{DurationChange::Legato{0}});
    ops::change_duration(notes, DurationChange{DurationChange::RemoveOverlaps{}});
    EXPECT_TRUE(notes.empty());
    auto [a, b] = ops::split_notes(notes, 0, 127);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace quorvane::midi

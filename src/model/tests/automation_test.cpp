/*
 * Exercises automation lanes, the parameters they control and the automation modes, mostly through
 * tables of inputs and expected results. Lanes are built straight from point lists, so unsorted,
 * non-finite and negative-position points can be fed to the edits as well. Edit tests compare the
 * stored points exactly, and check through shares_with that an edit which changes nothing leaves
 * copy-on-write storage shared. The JSON tests compare written text and error messages word for
 * word. Random tests use fixed seeds, so a failure repeats.
 */
#include "model/automation.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "model/tests/json_helpers.h"
#include "support/alloc_counter.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

using P = AutoParam;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The two ends of the position range; tests use them to reach sums and differences that do not fit
// in 64 bits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Stores the points exactly as given: set_point, with its ordering and range check, is not
// involved. Tests rely on this to build lanes that editing alone would not produce.
AutomationLane lane_of(AutoParam param, AutomationPoints points) {
    AutomationLane lane;
    lane.param = std::move(param);
    lane.points = std::move(points);
    return lane;
}

// Lists the positions in stored order with duplicates kept, so one comparison checks order and
// count together.
std::vector<std::int64_t> positions(const AutomationLane& lane) {
    std::vector<std::int64_t> out;
    for (const auto& p : *lane.points) out.push_back(p.at);
    return out;
}

// ---- set_point and value_at ---------------------------------------------------------

TEST(AutomationLane, SetPointReplacesOrInsertsInOrder) {
    AutomationLane lane = lane_of(P::Pan{0}, {});
    // The positions are set out of order on purpose; the lane must come out sorted without a
    // separate sorting call.
    lane.set_point(100, 0.5f);
    lane.set_point(0, -0.5f);
    lane.set_point(50, 0.0f);
    lane.set_point(200, 1.0f);
    EXPECT_EQ(positions(lane), (std::vector<std::int64_t>{0, 50, 100, 200}));

    // Writing at an occupied position replaces the value, so the count stays at 4 and no duplicate
    // position appears.
    lane.set_point(50, 0.25f);
    EXPECT_EQ(lane.points->size(), 4u);
    EXPECT_EQ((*lane.points)[1], (AutomationPoint{50, 0.25f}));

    // A search that compared positions by subtracting them would overflow at these two ends.
    lane.set_point(kMin, 0.0f);
    lane.set_point(kMax, 0.0f);
    EXPECT_EQ(positions(lane), (std::vector<std::int64_t>{kMin, 0, 50, 100, 200, kMax}));
}

// Volume is held to -144..12, pans to -1..1 and mutes to 0..1. A NaN becomes 0 instead of one of
// the limits, and an infinite plugin value becomes the largest finite float of its sign. Mute
// values are limited but not rounded: 0.5 stays 0.5.
TEST(AutomationLane, SetPointBringsValuesIntoTheParametersRange) {
    struct Case {
        AutoParam param;
        float value;
        float stored;
    };
    const Case cases[] = {
        {P::Volume{}, 20.0f, 12.0f},        {P::Volume{}, -200.0f, -144.0f},   {P::Volume{}, kNaN, 0.0f},
        {P::Volume{}, -kInf, -144.0f},      {P::Pan{1}, 1.5f, 1.0f},           {P::Pan{0}, -3.0f, -1.0f},
        {P::Mute{}, 2.0f, 1.0f},            {P::Mute{}, -1.0f, 0.0f},          {P::SendLevel{3}, 13.0f, 12.0f},
        {P::SendPan{0}, -9.0f, -1.0f},      {P::SendMute{9}, 0.5f, 0.5f},      {P::SendMute{9}, kNaN, 0.0f},
        {P::Plugin{0, "q"}, kInf, FLT_MAX}, {P::Plugin{0, "q"}, -kInf, -FLT_MAX},
        {P::Plugin{0, "q"}, 1e30f, 1e30f},  {P::Plugin{0, "q"}, kNaN, 0.0f},
    };
    for (const auto& c : cases) {
        AutomationLane lane = lane_of(c.param, {});
        lane.set_point(10, c.value);
        // Stops here when the point is not there, since the next line indexes it.
        ASSERT_EQ(lane.points->size(), 1u);
        EXPECT_EQ((*lane.points)[0].value, c.stored) << c.param.label() << " " << c.value;
    }
}

TEST(AutomationLane, ValueAt) {
    // Without points the second argument is the answer; with at least one point it is ignored.
    EXPECT_EQ(lane_of(P::Volume{}, {}).value_at(5, -3.0f), -3.0f);

    // A single point sets the value for the whole timeline, before it as well as after it.
    const AutomationLane one = lane_of(P::Volume{}, {{100, -6.0f}});
    for (const std::int64_t at : {kMin, std::int64_t{0}, std::int64_t{100}, kMax}) {
        EXPECT_EQ(one.value_at(at, 0.0f), -6.0f) << at;
    }

    // The first value holds before the first point and the last value after the last one. Between
    // them the line is straight: 200 lies half way from 100 to 300, so the value is 1 + 0.5 * (-1
    // - 1) = 0. The fallback 9 must not show up in a result.
    const AutomationLane pan = lane_of(P::Pan{0}, {{0, 0.0f}, {100, 1.0f}, {300, -1.0f}});
    const std::pair<std::int64_t, float> cases[] = {
        {kMin, 0.0f}, {-5, 0.0f}, {0, 0.0f},   {50, 0.5f},   {25, 0.25f},
        {100, 1.0f},  {200, 0.0f}, {300, -1.0f}, {301, -1.0f}, {kMax, -1.0f},
    };
    for (const auto& [at, value] : cases) EXPECT_FLOAT_EQ(pan.value_at(at, 9.0f), value) << at;

    // Mute lanes hold each value until the next point.
    for (const AutoParam& p : {AutoParam(P::Mute{}), AutoParam(P::SendMute{2})}) {
        const AutomationLane mute = lane_of(p, {{0, 0.0f}, {100, 1.0f}});
        EXPECT_EQ(mute.value_at(50, 0.0f), 0.0f);
        // One position before the next point the old value still holds in full; the change comes
        // exactly at 100.
        EXPECT_EQ(mute.value_at(99, 0.0f), 0.0f);
        EXPECT_EQ(mute.value_at(100, 0.0f), 1.0f);
    }

    // Points across the whole range of positions interpolate without overflow.
    const AutomationLane wide = lane_of(P::Pan{0}, {{kMin, -1.0f}, {kMax, 1.0f}});
    // The distance between the two points is 2^64 - 1, too large for int64_t. Position 0 lies half
    // way, so the value is about -1 + 0.5 * 2 = 0, with a tolerance for rounding.
    EXPECT_NEAR(wide.value_at(0, 0.0f), 0.0f, 1e-6f);
}

TEST(AutomationLane, ValueAtAgreesWithALinearScan) {
    // Lanes of every small length (where binary searches slip), random
    // positions including ones on, between and beyond the points.
    std::mt19937 rng(9);
    for (std::size_t n = 1; n <= 40; ++n) {
        AutomationPoints points;
        // Starting below 0 puts negative positions into the lanes too.
        std::int64_t at = -50;
        for (std::size_t i = 0; i < n; ++i) {
            // Steps of 1 to 20 keep the positions strictly rising, so the walk below has one clear
            // answer at each position.
            at += 1 + static_cast<std::int64_t>(rng() % 20);
            // Values run from -1.00 to 0.99. The mute lanes get the negative ones too, and
            // value_at must return them as stored.
            points.push_back({at, static_cast<float>(rng() % 200) / 100.0f - 1.0f});
        }
        for (const AutoParam& param : {AutoParam(P::Pan{0}), AutoParam(P::Mute{})}) {
            const AutomationLane lane = lane_of(param, points);
            // Three positions beyond each end cover the stretches where the first and the last
            // value are held.
            for (std::int64_t x = points.front().at - 3; x <= points.back().at + 3; ++x) {
                // The last point at or before x, found by walking.
                std::size_t prev = 0;
                while (prev + 1 < n && points[prev + 1].at <= x) ++prev;
                float expected = points[prev].value;
                // Before the first point prev is still 0, so without the first test the line would
                // be extended backwards instead of holding the first value. At the first point
                // itself the stored value is already right.
                if (x > points.front().at && prev + 1 < n && !param.steps()) {
                    const auto& a = points[prev];
                    const auto& b = points[prev + 1];
                    const float ratio = static_cast<float>(x - a.at) / static_cast<float>(b.at - a.at);
                    expected = a.value + ratio * (b.value - a.value);
                }
                // The comparison is exact, not within a tolerance, so the expected value must be
                // computed with the same float steps as in value_at. Regrouping the formula on
                // either side can change the last bit and fail the test.
                ASSERT_EQ(lane.value_at(x, 7.0f), expected) << "n " << n << " at " << x;
            }
        }
    }
}

TEST(AutomationLane, ValueAtDoesNotAllocate) {
    std::mt19937 rng(3);
    AutomationPoints points;
    // The points lie 480 apart from 0 to 479520. The reads below start before them, end after them
    // and advance by 97, so they fall mostly between points.
    for (std::int64_t i = 0; i < 1000; ++i) points.push_back({i * 480, static_cast<float>(rng() % 100) / 100.0f});
    // The long parameter name makes a hidden copy of the parameter show up as an allocation, which
    // a short name stored inside the string might not. The lane without points covers the fallback
    // path.
    const AutomationLane lanes[] = {lane_of(P::Plugin{3, "a long parameter id that lives on the heap"}, points),
                                    lane_of(P::Mute{}, points), lane_of(P::Volume{}, {})};
    float sum = 0.0f;
    // Taken after the lanes are built, so only the reads lie between the two counts.
    const auto before = quorvane::test::allocations_on_this_thread();
    for (const auto& lane : lanes) {
        for (std::int64_t at = -1000; at < 500000; at += 97) sum += lane.value_at(at, 0.5f);
    }
    EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    // Using the sum keeps the reads from being optimised away. It must be positive, because the
    // point values are not negative and the empty lane adds 0.5 for each read.
    EXPECT_GT(sum, 0.0f);
}

// ---- write_range, clear_range ---------------------------------------------------------

TEST(AutomationLane, WriteRangeKeepsTheCurveOutsideTheSpan) {
    const AutomationLane old = lane_of(P::Pan{0}, {{0, -1.0f}, {1000, 1.0f}});
    AutomationLane lane = old;
    // The written value holds from 100 to 200, with one extra point on each side to pin the old
    // curve. Without those, the lines to the points at 0 and 1000 would bend across the whole
    // lane.
    lane.write_range(100, 200, 0.5f, 0.0f);
    EXPECT_EQ(positions(lane), (std::vector<std::int64_t>{0, 99, 100, 200, 201, 1000}));
    const auto& p = *lane.points;
    EXPECT_EQ(p[0].value, -1.0f);
    // The old line rises by 2 over 1000 positions, so at 99 it stands at -1 + 0.099 * 2 = -0.802.
    EXPECT_EQ(p[1].value, old.value_at(99, 0.0f));
    EXPECT_NEAR(p[1].value, -0.802f, 1e-6f);
    EXPECT_EQ(p[2].value, 0.5f);
    EXPECT_EQ(p[3].value, 0.5f);
    // The point at 201 carries the old value of the span's end, 200, and not that of its own
    // position: -1 + 0.2 * 2 = -0.6.
    EXPECT_EQ(p[4].value, old.value_at(200, 0.0f));
    EXPECT_NEAR(p[4].value, -0.6f, 1e-6f);
    EXPECT_EQ(p[5].value, 1.0f);
    // The old lane, a snapshot, is unchanged.
    EXPECT_EQ(positions(old), (std::vector<std::int64_t>{0, 1000}));
}

TEST(AutomationLane, WriteRangeEdges) {
    // An empty lane gets the fallback around the span.
    AutomationLane lane = lane_of(P::Volume{}, {});
    // There is no old curve to sample here, so the points at 9 and 21 take the fallback -6.
    lane.write_range(10, 20, 3.0f, -6.0f);
    EXPECT_EQ(*lane.points, (AutomationPoints{{9, -6.0f}, {10, 3.0f}, {20, 3.0f}, {21, -6.0f}}));

    // From 0 there is no point before the span.
    AutomationLane from_zero = lane_of(P::Volume{}, {});
    // The point before the span would lie at -1, ahead of the timeline's start, so it is left out.
    from_zero.write_range(0, 20, 3.0f, -6.0f);
    EXPECT_EQ(*from_zero.points, (AutomationPoints{{0, 3.0f}, {20, 3.0f}, {21, -6.0f}}));

    // Values pass through the range check.
    AutomationLane clamped = lane_of(P::Volume{}, {});
    // The written 50 is cut to 12, and the NaN fallback becomes 0 in the points at 4 and 7.
    clamped.write_range(5, 6, 50.0f, kNaN);
    EXPECT_EQ(*clamped.points, (AutomationPoints{{4, 0.0f}, {5, 12.0f}, {6, 12.0f}, {7, 0.0f}}));

    // An empty span changes nothing and leaves a shared lane shared.
    const AutomationLane shared = lane_of(P::Volume{}, {{0, 1.0f}});
    // Covers a span of no length and one whose end comes before its start.
    for (const auto& [start, end] : {std::pair<std::int64_t, std::int64_t>{5, 5}, {6, 5}}) {
        AutomationLane copy = shared;
        copy.write_range(start, end, 2.0f, 0.0f);
        EXPECT_TRUE(copy.points.shares_with(shared.points));
    }

    // Up to the last position: nothing after the span, and the written value stays.
    AutomationLane to_end = lane_of(P::Volume{}, {{0, -10.0f}});
    // The point after the span would need kMax + 1, which does not fit. The one at 99 still keeps
    // the old value -10.
    to_end.write_range(100, kMax, 6.0f, 0.0f);
    EXPECT_EQ(*to_end.points, (AutomationPoints{{0, -10.0f}, {99, -10.0f}, {100, 6.0f}, {kMax, 6.0f}}));
    EXPECT_EQ(to_end.value_at(kMax, 0.0f), 6.0f);
}

TEST(AutomationLane, ClearRangeExcludesTheEnd) {
    AutomationLane lane = lane_of(P::Volume{}, {{50, 0}, {100, 1}, {150, 2}, {200, 3}, {250, 4}});
    // The start belongs to the span and the end does not: 100 and 150 go, 200 stays. The result is
    // the number of points removed.
    EXPECT_EQ(lane.clear_range(100, 200), 2u);
    EXPECT_EQ(positions(lane), (std::vector<std::int64_t>{50, 200, 250}));
    EXPECT_EQ(lane.clear_range(200, 200), 0u);
    EXPECT_EQ(lane.clear_range(300, 100), 0u);
    EXPECT_EQ(lane.clear_range(kMin, kMax), 3u);
    EXPECT_TRUE(lane.points->empty());

    const AutomationLane shared = lane_of(P::Volume{}, {{0, 1.0f}});
    AutomationLane copy = shared;
    // Nothing lies between 10 and 20, so the lane must find that out before it asks for a storage
    // copy of its own.
    EXPECT_EQ(copy.clear_range(10, 20), 0u);
    EXPECT_TRUE(copy.points.shares_with(shared.points));
}

// ---- shift_from ---------------------------------------------------------------------------

TEST(AutomationLane, ShiftFrom) {
    // Points at or after the given position move by the offset, and the results are held between 0
    // and the largest position. Where points meet, the first in order survives. In the first case
    // 600 - 1000 gives -400, which is raised to 0, where 0.1 already stands, so the moved point is
    // dropped.
    struct Case {
        AutomationPoints points;
        std::int64_t at;
        std::int64_t offset;
        AutomationPoints expected;
    };
    const Case cases[] = {
        // Raised to 0, where the point already there wins.
        {{{0, 0.1f}, {400, 0.4f}, {600, 0.6f}}, 500, -1000, {{0, 0.1f}, {400, 0.4f}}},
        {{{0, 0.1f}, {400, 0.4f}, {600, 0.6f}}, 500, 100, {{0, 0.1f}, {400, 0.4f}, {700, 0.6f}}},
        {{{0, 0.1f}, {400, 0.4f}, {600, 0.6f}}, 400, 100, {{0, 0.1f}, {500, 0.4f}, {700, 0.6f}}},
        // A moved point landing on one that stayed is dropped.
        {{{0, 0.1f}, {100, 0.2f}, {200, 0.3f}}, 200, -100, {{0, 0.1f}, {100, 0.2f}}},
        // Of several pushed onto 0, the earliest survives.
        {{{100, 0.1f}, {200, 0.2f}, {300, 0.3f}}, 100, -1000, {{0, 0.1f}}},
        // Saturating at the end of the timeline.
        {{{10, 0.1f}, {kMax - 5, 0.2f}}, 5, 100, {{110, 0.1f}, {kMax, 0.2f}}},
        {{{10, 0.1f}, {20, 0.2f}}, 0, kMin, {{0, 0.1f}}},
        {{}, 0, 100, {}},
        // Points before 0 (a lane read from a file) that the shift covers are
        // raised to 0 even by an offset of 0.
        {{{-30, 0.1f}, {-20, 0.2f}, {5, 0.3f}}, -25, 0, {{-30, 0.1f}, {0, 0.2f}, {5, 0.3f}}},
        {{{-30, 0.1f}, {-20, 0.2f}, {0, 0.3f}}, -100, 0, {{0, 0.1f}}},
    };
    for (const auto& c : cases) {
        AutomationLane lane = lane_of(P::Pan{0}, c.points);
        lane.shift_from(c.at, c.offset);
        EXPECT_EQ(*lane.points, c.expected) << c.at << " " << c.offset;
    }

    // Lanes that nothing moves stay shared with their snapshot.
    const AutomationLane shared = lane_of(P::Volume{}, {{0, 1.0f}, {10, 2.0f}});
    // In the first pair all points lie before 11; in the second the offset is 0 and no point is
    // negative, so there is nothing to raise either.
    for (const auto& [at, offset] : {std::pair<std::int64_t, std::int64_t>{11, 5}, {0, 0}}) {
        AutomationLane copy = shared;
        copy.shift_from(at, offset);
        EXPECT_TRUE(copy.points.shares_with(shared.points)) << at << " " << offset;
    }
    // A lane read out of order is put in order even when nothing moves.
    AutomationLane unsorted = lane_of(P::Volume{}, {{10, 1.0f}, {0, 2.0f}, {10, 3.0f}});
    // Of the two points at 10 the one listed first, with 1.0, is kept and the later 3.0 is
    // dropped, so the ordering must not swap equal positions.
    unsorted.shift_from(100, 5);
    EXPECT_EQ(*unsorted.points, (AutomationPoints{{0, 2.0f}, {10, 1.0f}}));
}

// ---- thin ------------------------------------------------------------------------------------

TEST(AutomationLane, Thin) {
    // A point goes when it lies within the tolerance of the line from the last kept point to the
    // next one; the two end points stay whatever the tolerance. With points at 0, 10, 20 and 30
    // valued 0, 0, 0 and 1, the one at 10 is on a flat line and goes. The one at 20 then faces a
    // line from 0 to 30 that stands at 0.667 there, more than 0.1 away, and stays.
    struct Case {
        AutomationPoints points;
        float tolerance;
        std::size_t removed;
        std::vector<std::int64_t> kept;
    };
    const Case cases[] = {
        {{{0, 0.0f}, {10, 0.5f}, {20, 1.0f}}, 0.0f, 1, {0, 20}},
        {{{0, 0.0f}, {20, 1.0f}}, 10.0f, 0, {0, 20}},
        {{{0, 0.0f}}, 10.0f, 0, {0}},
        // A deviation equal to the tolerance is removed.
        {{{0, 0.0f}, {10, 0.5f}, {20, 0.0f}}, 0.5f, 1, {0, 20}},
        {{{0, 0.0f}, {10, 0.5f}, {20, 0.0f}}, 0.25f, 0, {0, 10, 20}},
        // The line runs from the last kept point to the next point as the lane stands.
        {{{0, 0.0f}, {10, 0.0f}, {20, 0.0f}, {30, 1.0f}}, 0.1f, 1, {0, 20, 30}},
        {{{0, 1.0f}, {10, 1.0f}, {20, 1.0f}, {30, 1.0f}, {40, 1.0f}}, 0.0f, 3, {0, 40}},
        // Not comparable: the point stays and anchors the next line (which is
        // then not comparable either).
        {{{0, 0.0f}, {10, kNaN}, {20, 0.0f}, {30, 0.0f}}, 1.0f, 0, {0, 10, 20, 30}},
        {{{0, 0.0f}, {10, 0.0f}, {20, 0.0f}, {30, kNaN}}, 1.0f, 1, {0, 20, 30}},
        // Anchor and next point at one position: the anchor's value stands for the line.
        {{{10, 0.5f}, {10, 0.5f}, {10, 0.9f}}, 0.0f, 1, {10, 10}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        AutomationLane lane = lane_of(P::Pan{0}, c.points);
        EXPECT_EQ(lane.thin(c.tolerance), c.removed) << i;
        EXPECT_EQ(positions(lane), c.kept) << i;
    }

    // Mute lanes are thinned with the same straight-line test.
    AutomationLane mute = lane_of(P::Mute{}, {{0, 0.0f}, {10, 0.0f}, {20, 1.0f}, {30, 1.0f}});
    // Although the value at 10 only repeats what is held since 0, the line from 0 to 20 stands at
    // 0.5 there, so the point stays. The point at 20 stays for the same reason.
    EXPECT_EQ(mute.thin(0.0f), 0u);
    AutomationLane flat = lane_of(P::Mute{}, {{0, 1.0f}, {10, 1.0f}, {20, 1.0f}});
    EXPECT_EQ(flat.thin(0.0f), 1u);
}

// ---- Parameters ------------------------------------------------------------------------------

TEST(AutoParam, Parse) {
    // Surrounding blanks, the no-break space included, and letter case are ignored, and a plugin
    // parameter's name is lowercased. Pan numbers count from 1 but are stored from 0, while a
    // number in a send or plugin is the slot itself. Only the first two colons separate, so
    // "plugin:b:x:y" names the parameter "x:y".
    const std::pair<const char*, std::optional<AutoParam>> cases[] = {
        {"vol", P::Volume{}},
        {"Volume", P::Volume{}},
        {"\xC2\xA0volume\t", P::Volume{}},
        {"pan", P::Pan{0}},
        {"pan1", P::Pan{0}},
        {"  PAN2  ", P::Pan{1}},
        {"mute", P::Mute{}},
        {"Send_B_Level", P::SendLevel{1}},
        {"send_a_pan", P::SendPan{0}},
        {"send_10_pan", P::SendPan{10}},
        {"send_J_MUTE", P::SendMute{9}},
        {"send_+7_level", P::SendLevel{7}},
        {"plugin:c:Cutoff", P::Plugin{2, "cutoff"}},
        {"plugin:a:", P::Plugin{0, ""}},
        {"plugin:b:x:y", P::Plugin{1, "x:y"}},
        {"plugin:255:gain", P::Plugin{255, "gain"}},
        {"pan3", std::nullopt},
        {"pan 2", std::nullopt},
        {"send__level", std::nullopt},
        {"send_a", std::nullopt},
        {"send_a_volume", std::nullopt},
        {"send_a_level_", std::nullopt},
        {"send_256_level", std::nullopt},
        {"plugin:a", std::nullopt},
        {"plugin::gain", std::nullopt},
        {"plugin:ab:gain", std::nullopt},
        {"volume level", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The brackets make blanks at either end visible in a failure message.
        EXPECT_EQ(AutoParam::parse(text), expected) << "[" << text << "]";
    }
}

TEST(AutoParam, LetterSlot) {
    // Letters of either case give 0 to 25, and digits give their own number up to 255, with one
    // leading plus allowed. Nothing is trimmed here, so " 1" is refused. The longest number does
    // not fit in 32 bits and must be refused, not wrapped into range.
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"", std::nullopt},  {"a", 0},   {"A", 0},   {"j", 9},   {"z", 25},  {"Z", 25},
        {"0", 0},            {"9", 9},   {"+", std::nullopt},    {"-", std::nullopt},
        {"!", std::nullopt}, {"07", 7},  {"+12", 12}, {"255", 255}, {"0000255", 255},
        {"256", std::nullopt}, {"-1", std::nullopt}, {"1a", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"ab", std::nullopt}, {"++1", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, slot] : cases) EXPECT_EQ(letter_slot(text), slot) << "[" << text << "]";
}

TEST(AutoParam, Label) {
    // Pan labels count from 1, so slot 255 must show 256 and not wrap to 0 in eight bits. Send
    // letters stop at Z: slots 25 and 30 get the same letter, so a label does not identify a
    // parameter.
    const std::pair<AutoParam, const char*> cases[] = {
        {P::Volume{}, "volume"},           {P::Pan{0}, "pan"},
        {P::Pan{1}, "pan 2"},              {P::Pan{255}, "pan 256"},
        {P::Mute{}, "mute"},               {P::SendLevel{0}, "send A level"},
        {P::SendPan{25}, "send Z pan"},    {P::SendMute{30}, "send Z mute"},
        {P::Plugin{2, "cutoff"}, "insert C cutoff"},
    };
    for (const auto& [param, text] : cases) EXPECT_EQ(param.label(), text);
}

TEST(AutoParam, TotalOrderByVariantThenData) {
    // The kind decides first, then the slot, then the name. Names compare as unsigned bytes: the
    // two-byte character must come after "b", where a signed comparison would put it before "a".
    const std::vector<AutoParam> ordered = {
        P::Volume{},       P::Pan{0},        P::Pan{1},          P::Mute{},        P::SendLevel{0},
        P::SendLevel{9},   P::SendPan{0},    P::SendMute{0},     P::Plugin{0, "a"}, P::Plugin{0, "b"},
        P::Plugin{0, "\xC3\xA9"}, P::Plugin{1, ""},
    };
    std::vector<AutoParam> shuffled = ordered;
    std::mt19937 rng(7);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, ordered);
    // Neighbours must be strictly less and also unequal, so that ordering and equality agree, as
    // keys in a sorted container need.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(ordered[i], ordered[i + 1]) << i;
        EXPECT_NE(ordered[i], ordered[i + 1]) << i;
    }
    EXPECT_EQ(AutoParam(P::Plugin{1, "x"}), AutoParam(P::Plugin{1, "x"}));
}

TEST(AutoParam, JsonForm) {
    // A parameter without data is a bare string, one with a single number is a map with one key,
    // and a plugin holds a nested object.
    const std::pair<AutoParam, const char*> cases[] = {
        {P::Volume{}, R"("Volume")"},
        {P::Mute{}, R"("Mute")"},
        {P::Pan{1}, R"({"Pan":1})"},
        {P::SendLevel{0}, R"({"SendLevel":0})"},
        {P::SendPan{3}, R"({"SendPan":3})"},
        {P::SendMute{2}, R"({"SendMute":2})"},
        {P::Plugin{0, "gain"}, R"({"Plugin":{"slot":0,"param":"gain"}})"},
    };
    for (const auto& [param, text] : cases) {
        EXPECT_EQ(test::compact(param), text);
        test::expect_round_trips(param);
    }
    // Reading takes more forms than writing makes: null as the content of a variant without data,
    // and a plugin's fields as an array in the order slot, parameter.
    EXPECT_EQ(test::read_text<AutoParam>(R"({"Volume": null})"), AutoParam(P::Volume{}));
    EXPECT_EQ(test::read_text<AutoParam>(R"({"Plugin": [4, "q"]})"), AutoParam(P::Plugin{4, "q"}));

    // The messages are compared in full, so changing the reader's wording breaks these cases. 256
    // and 300 check that a slot too large for eight bits is refused and not cut down.
    const std::pair<const char*, const char*> errors[] = {
        {R"("Pan")", "invalid type: unit variant, expected newtype variant"},
        {R"("SendMute")", "invalid type: unit variant, expected newtype variant"},
        {R"("Plugin")", "invalid type: unit variant, expected struct variant"},
        {R"({"Volume": 1})", "invalid type: integer `1`, expected unit variant"},
        {R"({"Pan": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"Plugin": {"slot": 300, "param": "x"}})", "invalid value: integer `300`, expected u8"},
        {R"({"Plugin": {"slot": 0}})", "missing field `param`"},
        {R"({"Plugin": {"param": "x"}})", "missing field `slot`"},
        {R"({"Plugin": 3})", "invalid type: integer `3`, expected struct variant AutoParam::Plugin"},
        {R"("volume")",
         "unknown variant `volume`, expected one of `Volume`, `Pan`, `Mute`, `SendLevel`, `SendPan`, "
         "`SendMute`, `Plugin`"},
        {R"({"Pan": 1, "Mute": null})", "invalid value: map, expected map with a single key"},
        {"1", "invalid type: integer `1`, expected string or map"},
    };
    for (const auto& [text, message] : errors) EXPECT_EQ(test::read_error<AutoParam>(text), message) << text;
}

// ---- Lanes and points in JSON ---------------------------------------------------------------

TEST(AutomationLane, JsonForm) {
    AutomationLane lane = lane_of(P::SendPan{1}, {{0, -1.0f}, {48000, 0.5f}});
    // Set to true because false is also what a missing key reads as, which would hide a flag lost
    // on the way.
    lane.enabled = true;
    EXPECT_EQ(test::compact(lane),
              R"({"param":{"SendPan":1},"points":[{"at":0,"value":-1.0},{"at":48000,"value":0.5}],)"
              R"("enabled":true})");
    test::expect_round_trips(lane);

    auto minimal = test::read_text<AutomationLane>(R"({"param": "Volume", "points": []})");
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->enabled);
    EXPECT_TRUE(minimal->points->empty());

    // Points are taken as they stand; the load repair orders them.
    auto as_array = test::read_text<AutomationLane>(R"(["Mute", [[10, 1], [5, 0], {"value": 1, "at": 5}]])");
    ASSERT_TRUE(as_array) << as_array.error().message;
    // The array form takes the fields by place, and the last one, enabled, may be absent. Array
    // and object points may be mixed in one list, and the second point at 5 is kept too.
    EXPECT_EQ(*as_array->points, (AutomationPoints{{10, 1.0f}, {5, 0.0f}, {5, 1.0f}}));
    EXPECT_FALSE(as_array->enabled);

    // A lane needs both param and points, and a point needs both at and value. Positions must be
    // whole numbers, and null does not pass for a value.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"param": "Volume"})", "missing field `points`"},
        {R"({"points": []})", "missing field `param`"},
        {R"(["Volume"])", "invalid length 1, expected struct AutomationLane with 3 elements"},
        {R"({"param": "Volume", "points": [{"at": 1}]})", "missing field `value`"},
        {R"({"param": "Volume", "points": [{"value": 1}]})", "missing field `at`"},
        {R"({"param": "Volume", "points": [[5]]})", "invalid length 1, expected struct AutomationPoint with 2 elements"},
        {R"({"param": "Volume", "points": [[5, 1, 2]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"param": "Volume", "points": [{"at": 1.5, "value": 0}]})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"param": "Volume", "points": [{"at": 1, "value": null}]})", "invalid type: null, expected f32"},
        {R"({"param": "Volume", "points": {}})", "invalid type: map, expected a sequence"},
        {R"({"param": "Volume", "points": [], "enabled": 1})", "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& [text, message] : errors) {
        EXPECT_EQ(test::read_error<AutomationLane>(text), message) << text;
    }
}

TEST(AutomationLane, NonFinitePointsAreLeftOutWhenWritten) {
    AutomationLane lane = lane_of(P::Plugin{0, "x"}, {{0, 1.0f}, {5, kNaN}, {10, kInf}, {20, 2.0f}});
    auto& log = testing::WarningLog::instance();
    // The log is shared by the whole process; emptying it first makes the count below belong to
    // this lane alone.
    log.take();
    // Since the reader refuses null as a value, a NaN written that way would make the whole lane
    // unreadable. Leaving the point out keeps the others.
    auto back = test::read_text<AutomationLane>(json::to_text_of(lane));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back->points, (AutomationPoints{{0, 1.0f}, {20, 2.0f}}));
    // Each point left out is reported.
    const auto warnings = log.take();
    EXPECT_EQ(warnings.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& w : warnings) EXPECT_EQ(w.rfind("quorvane_model::session: ", 0), 0u) << w;
}

TEST(AutomationLane, CopiesShareTheirPointsUntilEdited) {
    AutomationLane a = lane_of(P::Volume{}, {{0, 0.0f}, {10, -6.0f}});
    AutomationLane b = a;
    EXPECT_TRUE(a.points.shares_with(b.points));
    EXPECT_EQ(a, b);
    // The first edit gives b storage of its own; a must keep its two points.
    b.set_point(5, 3.0f);
    EXPECT_EQ(a.points->size(), 2u);
    EXPECT_EQ(b.points->size(), 3u);
    EXPECT_NE(a, b);
    // The span 5 to 6 holds only position 5, so this undoes the edit above.
    b.clear_range(5, 6);
    EXPECT_EQ(a, b);  // equal contents in different storage
}

// ---- Automation mode ---------------------------------------------------------------------------

TEST(AutomationMode, FromIdLabelsAndJson) {
    using M = AutomationMode;
    // Case is ignored, and touch/latch may be written with a slash, an underscore or nothing
    // between the words. Unlike AutoParam::parse, surrounding blanks are not trimmed.
    const std::pair<const char*, std::optional<M>> cases[] = {
        {"Off", M::Off},          {"READ", M::Read},           {"touch", M::Touch},
        {"Latch", M::Latch},      {"touch/latch", M::TouchLatch}, {"touch_latch", M::TouchLatch},
        {"TouchLatch", M::TouchLatch}, {"write", M::Write},    {"trim", M::Trim},
        {" read", std::nullopt},  {"read ", std::nullopt},     {"touch latch", std::nullopt},
        {"", std::nullopt},       {"touch-latch", std::nullopt},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(automation_mode_from_id(text), mode) << "[" << text << "]";

    const std::pair<M, const char*> labels[] = {
        {M::Off, "off"},   {M::Read, "read"},   {M::Touch, "touch"}, {M::Latch, "latch"},
        {M::TouchLatch, "touch/latch"}, {M::Write, "write"}, {M::Trim, "trim"},
    };
    for (const auto& [mode, text] : labels) {
        EXPECT_EQ(label(mode), text);
        // The name differs from the label, "TouchLatch" against "touch/latch", and the id lookup
        // must accept both.
        EXPECT_EQ(automation_mode_from_id(name(mode)), mode);
        test::expect_round_trips(mode);
    }
    EXPECT_EQ(test::compact(M::TouchLatch), R"("TouchLatch")");
    // JSON takes only the exact name, so a spelling that automation_mode_from_id accepts is
    // refused here.
    EXPECT_EQ(test::read_error<M>(R"("touch/latch")"),
              "unknown variant `touch/latch`, expected one of `Off`, `Read`, `Touch`, `Latch`, `TouchLatch`, "
              "`Write`, `Trim`");
    EXPECT_EQ(test::read_error<M>(R"({"Read": 1})"), "invalid type: integer `1`, expected unit variant");
}

}  // namespace
}  // namespace quorvane::model

// Split arithmetic: how a split shares its rectangle, how a divider movement
// becomes a size of the same kind, and the range a divider may take.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "docking/surface/layout_geometry.h"

namespace wexel_ui {
namespace {

using imx::Rect;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The gap is taken off before the size is applied: 400 - 4 leaves 396, and a ratio of 0.25 gives
// the first pane 99. A size fixed for the second pane is subtracted from what is available, so 96
// leaves 300 for the first.
TEST(SplitRect, EachSizeKindPlacesTheDivider) {
    const Rect r{{10, 20}, {410, 320}};  // 400 x 300
    struct Case {
        SplitAxis axis;
        SplitSize size;
        float first_extent;
        float available;
    };
    const Case cases[] = {
        {SplitAxis::Horizontal, SplitSize::ratio(0.25f), 99.0f, 396.0f},
        {SplitAxis::Horizontal, SplitSize::fixed_first(150.0f), 150.0f, 396.0f},
        {SplitAxis::Horizontal, SplitSize::fixed_second(96.0f), 300.0f, 396.0f},
        {SplitAxis::Vertical, SplitSize::ratio(0.5f), 148.0f, 296.0f},
        {SplitAxis::Vertical, SplitSize::fixed_second(100.0f), 196.0f, 296.0f},
        // Beyond either end: clamped to the length.
        {SplitAxis::Horizontal, SplitSize::fixed_first(5000.0f), 396.0f, 396.0f},
        {SplitAxis::Horizontal, SplitSize::fixed_second(5000.0f), 0.0f, 396.0f},
    };
    for (const Case& c : cases) {
        const auto l = split_rect(r, c.axis, c.size, 4.0f, 0.0f);
        ASSERT_TRUE(l);
        EXPECT_FLOAT_EQ(l->first_extent, c.first_extent);
        EXPECT_FLOAT_EQ(l->available, c.available);
        if (c.axis == SplitAxis::Horizontal) {
            // The divider's leading edge in the coordinates of the rectangle, not relative to it:
            // 10 + 99 = 109, so the divider covers 109 to 113 and the second pane 113 to 410. The
            // three parts tile the rectangle without overlap.
            const float s = 10.0f + c.first_extent;
            EXPECT_EQ(l->first_rect, (Rect{{10, 20}, {s, 320}}));
            EXPECT_EQ(l->divider, (Rect{{s, 20}, {s + 4, 320}}));
            EXPECT_EQ(l->second_rect, (Rect{{s + 4, 20}, {410, 320}}));
        } else {
            const float s = 20.0f + c.first_extent;
            EXPECT_EQ(l->first_rect, (Rect{{10, 20}, {410, s}}));
            EXPECT_EQ(l->divider, (Rect{{10, s}, {410, s + 4}}));
            EXPECT_EQ(l->second_rect, (Rect{{10, s + 4}, {410, 320}}));
        }
    }
}

// An edge of 30 in a length of 100 lets the divider range from 30 to 70. An edge of 80 would ask
// for 80 to 20, an inverted range, so it is held to half the length, 50.
TEST(SplitRect, MinimumEdgeKeepsBothPanesButNeverPastTheMiddle) {
    const Rect r{{0, 0}, {100, 50}};
    EXPECT_FLOAT_EQ(split_rect(r, SplitAxis::Horizontal, SplitSize::fixed_first(5), 0, 30)->first_extent, 30.0f);
    EXPECT_FLOAT_EQ(split_rect(r, SplitAxis::Horizontal, SplitSize::fixed_first(95), 0, 30)->first_extent, 70.0f);
    // An edge larger than half the length meets in the middle.
    EXPECT_FLOAT_EQ(split_rect(r, SplitAxis::Horizontal, SplitSize::fixed_first(5), 0, 80)->first_extent, 50.0f);
}

TEST(SplitRect, FixedSecondKeepsTheSecondPaneWhenTheRectGrows) {
    // Growth goes to the first pane when the second is fixed: at width 500 the first gets 376, at
    // 800 it gets 676. A ratio shares the growth, with the first pane going from 124 to 199.
    for (float width : {500.0f, 800.0f, 1300.0f}) {
        const auto fixed = split_rect({{0, 0}, {width, 100}}, SplitAxis::Horizontal, SplitSize::fixed_second(120), 4, 0);
        ASSERT_TRUE(fixed);
        EXPECT_FLOAT_EQ(fixed->second_rect.width(), 120.0f) << width;
        const auto ratio = split_rect({{0, 0}, {width, 100}}, SplitAxis::Horizontal, SplitSize::ratio(0.25f), 4, 0);
        EXPECT_FLOAT_EQ(ratio->first_rect.width(), (width - 4) * 0.25f) << width;
    }
}

TEST(SplitRect, GapWiderThanTheRectTakesTheWholeLength) {
    const auto l = split_rect({{0, 0}, {10, 40}}, SplitAxis::Horizontal, SplitSize::ratio(0.5f), 20, 0);
    ASSERT_TRUE(l);
    // 10 - 20 must not become a negative length: the available length stops at zero and the
    // divider is cut to the rectangle's own width of 10.
    EXPECT_EQ(l->available, 0.0f);
    EXPECT_EQ(l->divider, (Rect{{0, 0}, {10, 40}}));
    EXPECT_EQ(l->first_rect.width(), 0.0f);
    EXPECT_EQ(l->second_rect.width(), 0.0f);
    // Both panes still exist as rectangles but count as not usable, which is how a caller can tell
    // that there is nothing to draw in them.
    EXPECT_FALSE(l->first_rect.usable());
    EXPECT_FALSE(l->second_rect.usable());
}

TEST(SplitRect, RefusesWhatCannotBeLaidOut) {
    const Rect ok{{0, 0}, {100, 100}};
    // True when the split is refused. The axis is fixed, since the checks concern the values and
    // not the direction.
    const auto none = [](Rect r, SplitSize s, float gap, float edge) {
        return !split_rect(r, SplitAxis::Horizontal, s, gap, edge).has_value();
    };
    EXPECT_TRUE(none({{kNaN, 0}, {100, 100}}, SplitSize::ratio(0.5f), 4, 0));
    EXPECT_TRUE(none({{0, 0}, {kInf, 100}}, SplitSize::ratio(0.5f), 4, 0));
    // Both corners are finite, but their distance of 6e38 is beyond the largest float, so checking
    // the coordinates alone would not catch it.
    EXPECT_TRUE(none({{-3e38f, 0}, {3e38f, 100}}, SplitSize::ratio(0.5f), 4, 0)) << "width overflows";
    EXPECT_TRUE(none({{50, 0}, {10, 100}}, SplitSize::ratio(0.5f), 4, 0)) << "inverted";
    EXPECT_TRUE(none(ok, SplitSize::ratio(0.5f), -1, 0));
    EXPECT_TRUE(none(ok, SplitSize::ratio(0.5f), kNaN, 0));
    EXPECT_TRUE(none(ok, SplitSize::ratio(0.5f), 4, -1));
    // Infinity is refused, while a size that is merely too large, such as 5000 above, is clamped.
    EXPECT_TRUE(none(ok, SplitSize::fixed_first(kInf), 4, 0));
    EXPECT_FALSE(none(ok, SplitSize::ratio(0.5f), -0.0f, -0.0f)) << "negative zero counts as zero";
    EXPECT_FALSE(none({{0, 0}, {0, 0}}, SplitSize::ratio(0.5f), 4, 0)) << "an empty rectangle still splits";
}

// The new size comes from the extent already laid out, here 100 of 400, plus the movement, and is
// then expressed in the kind asked for. Moving right by 50 grows a fixed first pane to 150 but
// shrinks a fixed second one from 300 to 250. A ratio becomes (100 + 100) / 400 = 0.5.
TEST(SplitResized, KeepsTheKindAndItsMeaning) {
    const auto l = split_rect({{0, 0}, {404, 100}}, SplitAxis::Horizontal, SplitSize::fixed_first(100), 4, 0);
    ASSERT_TRUE(l);  // available 400, first 100
    EXPECT_EQ(l->resized(SplitSize::Kind::FixedFirst, 100, 50, 0), SplitSize::fixed_first(150));
    EXPECT_EQ(l->resized(SplitSize::Kind::FixedSecond, 300, 50, 0), SplitSize::fixed_second(250));
    EXPECT_EQ(l->resized(SplitSize::Kind::Ratio, 0.25f, 100, 0), SplitSize::ratio(0.5f));
    // Clamped to the length, and to the edge.
    EXPECT_EQ(l->resized(SplitSize::Kind::FixedFirst, 100, 1e6f, 0), SplitSize::fixed_first(400));
    EXPECT_EQ(l->resized(SplitSize::Kind::Ratio, 0.25f, -1e6f, 0), SplitSize::ratio(0.0f));
    // 100 - 90 would leave 10, below the edge of 20, so the divider stops at 20.
    EXPECT_EQ(l->resized(SplitSize::Kind::FixedFirst, 100, -90, 20), SplitSize::fixed_first(20));
}

TEST(SplitResized, NothingForBadInput) {
    const auto l = split_rect({{0, 0}, {404, 100}}, SplitAxis::Horizontal, SplitSize::fixed_first(100), 4, 0);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->resized(SplitSize::Kind::Ratio, kNaN, 10, 0)) << "the old value is checked, not used";
    EXPECT_FALSE(l->resized(SplitSize::Kind::Ratio, 0.5f, kInf, 0));
    EXPECT_FALSE(l->resized(SplitSize::Kind::Ratio, 0.5f, 10, -1));
    EXPECT_FALSE(l->resized(SplitSize::Kind::Ratio, 0.5f, 10, kNaN));
    // A width of 4 less a gap of 4 leaves nothing. The split itself is still valid, but a new
    // ratio would mean dividing by zero.
    const auto flat = split_rect({{0, 0}, {4, 100}}, SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0);
    ASSERT_TRUE(flat);
    EXPECT_FALSE(flat->resized(SplitSize::Kind::Ratio, 0.5f, 1, 0)) << "nothing available";
}

// The low end is the larger of the first pane's smallest size and the length less the second's
// largest; the high end mirrors it. With 400 available and a second pane of 60 to 100, that gives
// 300 to 340.
TEST(DividerRange, ScalesSmallestAndGivesUpLargestWhenTheyConflict) {
    struct Case {
        float available, a_min, a_max, b_min, b_max, lo, hi;
    };
    // Smallest sizes of 300 and 500 are halved to 150 and 250, which meet at exactly 150. Largest
    // sizes of 100 and 100 cannot fill 400, so they are dropped and the smallest sizes alone give
    // 40 to 360. At 200 and 200 they just fill it and still hold.
    const Case cases[] = {
        {400, 50, 1e6f, 60, 1e6f, 50, 340},    // plain smallest sizes
        {400, 50, 120, 60, 1e6f, 50, 120},     // first's largest caps the divider
        {400, 50, 1e6f, 60, 100, 300, 340},    // second's largest pushes it right
        {400, 300, 1e6f, 500, 1e6f, 150, 150}, // too big together: scaled by 400 / 800
        {400, 40, 100, 40, 100, 40, 360},      // largest sizes cannot both hold: ignored
        {400, 50, 200, 60, 200, 200, 200},     // largest sizes met exactly: one place left
        {0, 40, 100, 40, 100, 0, 0},
    };
    for (const Case& c : cases) {
        const DividerRange r = divider_range(c.available, c.a_min, c.a_max, c.b_min, c.b_max);
        EXPECT_FLOAT_EQ(r.lo, c.lo) << c.available << " " << c.a_min << " " << c.b_min;
        EXPECT_FLOAT_EQ(r.hi, c.hi) << c.available << " " << c.a_min << " " << c.b_min;
        // Must hold even for conflicting sizes and for a length of zero, or there would be no
        // position left for the divider.
        EXPECT_LE(r.lo, r.hi);
    }
}

}  // namespace
}  // namespace wexel_ui

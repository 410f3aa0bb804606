// Fitting tabs into a strip, and the tab widget.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "docking/surface/tabs.h"
#include "imx/harness.h"
#include "input.h"

namespace wexel_ui::tabs {
namespace {

using Shown = std::vector<std::pair<std::size_t, float>>;
using Indices = std::vector<std::size_t>;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Every TabFit test uses 40 as the minimum a tab is normally squeezed to and 22 as the room for
// the overflow button, so the expected numbers below depend on both.
TabFit fit_of(std::vector<float> widths, std::size_t active, float available) {
    return fit(widths, active, available, 40.0f, 22.0f);
}

TEST(TabFit, EveryTabFitsAtItsDesiredWidth) {
    const TabFit f = fit_of({100, 30, 60}, 1, 190);
    EXPECT_EQ(f.shown, (Shown{{0, 100}, {1, 30}, {2, 60}}));
    EXPECT_TRUE(f.overflow.empty());
    EXPECT_EQ(f.overflow_width, 0.0f);
}

TEST(TabFit, SqueezedByOneCommonCap) {
    const TabFit f = fit_of({100, 100, 100}, 0, 250);
    ASSERT_EQ(f.shown.size(), 3u);
    double sum = 0.0;
    for (const auto& [i, w] : f.shown) {
        EXPECT_NEAR(w, 250.0 / 3.0, 1e-4) << i;
        sum += w;
    }
    EXPECT_LE(sum, 250.0 + 1e-4);
    EXPECT_TRUE(f.overflow.empty());
}

TEST(TabFit, MinimumWidthsAddingUpExactlyStillFit) {
    // Each width is cut to at most 40, and 40 + 30 + 40 = 110 is just the space given, so no
    // button is needed.
    const TabFit f = fit_of({100, 30, 100}, 0, 110);
    EXPECT_EQ(f.shown, (Shown{{0, 40}, {1, 30}, {2, 40}})) << "a narrow tab is never widened";
    EXPECT_TRUE(f.overflow.empty());
    EXPECT_EQ(f.overflow_width, 0.0f);
}

TEST(TabFit, OverflowTakesFirstFitAfterTheActiveTab) {
    struct Case {
        std::vector<float> widths;
        std::size_t active;
        float available;
        Shown shown;
        Indices overflow;
        float overflow_width;
    };
    // Overflow starts when the widths, each cut to 40, add up to more than the space. The button's
    // 22 then comes off first, the active tab is placed, and the others are tried in index order.
    // In the first case 110 is over 100, so 78 remain: tab 0 takes 40, tab 1 takes 30, and tab 2
    // no longer fits. Sharing out 78 leaves tab 1 at 30 and gives tab 0 the other 48.
    const Case cases[] = {
        {{100, 30, 100}, 0, 100, {{0, 48}, {1, 30}}, {2}, 22},
        // Tab 1 does not fit after tab 0, tab 2 still does.
        {{30, 100, 20}, 0, 80, {{0, 30}, {2, 20}}, {1}, 22},
        // The active tab alone exceeds the space: it alone gets exactly that space.
        {{20, 200}, 1, 50, {{1, 28}}, {0}, 22},
        // Nothing available: the active tab at width 0, no room for the button.
        {{50, 60}, 1, 0, {{1, 0}}, {0}, 0},
        // An active index past the end means the last tab.
        {{30, 50, 30}, 9, 70, {{2, 30}}, {0, 1}, 22},
    };
    for (const Case& c : cases) {
        const TabFit f = fit_of(c.widths, c.active, c.available);
        EXPECT_EQ(f.shown, c.shown) << c.available;
        EXPECT_EQ(f.overflow, c.overflow) << c.available;
        EXPECT_EQ(f.overflow_width, c.overflow_width) << c.available;
    }
}

TEST(TabFit, SingleTabTakesTheStripEvenBelowTheMinimum) {
    // A lone tab leaves nothing to list behind a button, so no 22 is taken off and the tab gets
    // all 25, though that is below 40.
    EXPECT_EQ(fit_of({300}, 0, 25).shown, (Shown{{0, 25}}));
    EXPECT_TRUE(fit_of({}, 0, 100).shown.empty());
    EXPECT_EQ(fit_of({}, 0, 100).overflow_width, 0.0f);
}

TEST(TabFit, WidthsThatAreNotFiniteOrNegativeCountAsZero) {
    // The first three widths become 0, so the sum is 50 and all four tabs fit into 60. The bad
    // ones keep their places in the result instead of being dropped.
    const TabFit f = fit_of({std::nanf(""), -20, kInf, 50}, 0, 60);
    EXPECT_EQ(f.shown, (Shown{{0, 0}, {1, 0}, {2, 0}, {3, 50}}));
    const TabFit g = fit_of({50, 50}, 0, std::nanf(""));
    EXPECT_EQ(g.shown, (Shown{{0, 0}})) << "a NaN strip has no room";
    EXPECT_EQ(g.overflow, (Indices{1}));
}

TEST(TabSqueeze, NarrowsOnlyWhatIsNeeded) {
    const std::vector<float> w{200, 30, 90};
    EXPECT_EQ(squeeze(w, Indices{0, 1, 2}, 400, 40), (Shown{{0, 200}, {1, 30}, {2, 90}}));
    // Cap 80: 80 + 30 + 80 = 190.
    const Shown s = squeeze(w, Indices{0, 1, 2}, 190, 40);
    ASSERT_EQ(s.size(), 3u);
    // Only the capped widths need a tolerance, as they are computed: (190 - 30) / 2 = 80. The
    // narrow tab must come back exactly as given.
    EXPECT_NEAR(s[0].second, 80, 1e-4);
    EXPECT_EQ(s[1].second, 30);
    EXPECT_NEAR(s[2].second, 80, 1e-4);
    // Never below the minimum, but the total never exceeds the space.
    EXPECT_EQ(squeeze(w, Indices{0, 2}, 50, 40), (Shown{{0, 40}, {2, 10}}));
    EXPECT_EQ(squeeze(w, Indices{7, 1}, 100, 40), (Shown{{7, 0}, {1, 30}})) << "an index out of range is width 0";
}

struct TabWidget : ::testing::Test {
    TabWidget() { h.frame(); }
    imx::Harness h;
    // Draws the tab in a frame of its own and hands the response out of the frame's callback. A
    // null painted skips the counting of paint calls.
    imx::Response show(const Tab& t, imx::Rect r, int* painted = nullptr) {
        imx::Response out;
        h.frame([&](imx::Ui& ui) {
            out = t.show_at(ui, r, [&](imx::Painter& p, const imx::Response&) {
                if (painted) ++*painted;
                p.rect_filled(r, 0, imx::Color32::from_rgb(1, 2, 3));
            });
        });
        return out;
    }
};

TEST_F(TabWidget, ClicksPaintsAndDescribesItself) {
    Tab t{imx::Id::of("t"), "Tracks", std::nullopt, true, imx::Sense::clicks()};
    const imx::Rect r{{10, 10}, {90, 36}};
    testing::press(h, {50, 20});
    testing::release(h, {50, 20});
    int painted = 0;
    EXPECT_TRUE(show(t, r, &painted).clicked);
    EXPECT_EQ(painted, 1);
    const imx::AccessNode* n = h.ctx().access().find(t.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, imx::Role::Tab);
    EXPECT_EQ(n->name, "Tracks");
    EXPECT_TRUE(n->selected);
}

TEST_F(TabWidget, UnusableRectangleIsInert) {
    Tab t{imx::Id::of("t"), "Tracks", std::nullopt, false, imx::Sense::clicks()};
    // Zero width, an infinite edge, and a width of 2e6. The click at x 10 lies on the left edge of
    // the first two and inside the third, so the missing click is due to the rectangle and not to
    // the aim.
    for (imx::Rect r : {imx::Rect{{10, 10}, {10, 36}}, imx::Rect{{10, 10}, {kInf, 36}},
                        imx::Rect{{0, 0}, {2e6f, 36}}}) {
        testing::press(h, {10, 20});
        testing::release(h, {10, 20});
        int painted = 0;
        EXPECT_FALSE(show(t, r, &painted).clicked);
        EXPECT_EQ(painted, 0);
        EXPECT_TRUE(h.shapes().empty());
    }
}

TEST_F(TabWidget, FocusRingOnlyWhileFocused) {
    const imx::Stroke ring{1.0f, imx::Color32::from_rgb(200, 100, 0)};
    Tab t{imx::Id::of("t"), "Tracks", ring, false, imx::Sense::clicks()};
    const imx::Rect r{{10, 10}, {90, 36}};
    show(t, r);
    // Reads the shapes of the latest frame at each call. The paint callback adds only a filled
    // rectangle, which can't be counted as a ring.
    auto ring_count = [&] {
        int n = 0;
        for (const imx::Shape& s : h.shapes())
            if (s.kind == imx::Shape::Kind::RectStroke && s.color == ring.color) ++n;
        return n;
    };
    EXPECT_EQ(ring_count(), 0);
    h.ctx().focus().request_focus(t.id);
    show(t, r);
    EXPECT_EQ(ring_count(), 1);
    testing::send(h, imx::event::Focus{false});
    show(t, r);
    EXPECT_EQ(ring_count(), 0) << "no ring while the window lacks keyboard focus";
}

}  // namespace
}  // namespace wexel_ui::tabs

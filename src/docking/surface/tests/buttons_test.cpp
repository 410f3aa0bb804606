// The icon button: its size check, the look per state, the host's icon, the
// focus ring and its entry in the accessibility tree.
#include <gtest/gtest.h>

#include <limits>

#include "docking/surface/buttons.h"
#include "imx/harness.h"

namespace wexel_ui::buttons {
namespace {

using imx::Color32;
using imx::Shape;

// Gives each state its own fill (red 10, 20, 30) and icon colour (blue 10, 20, 30), so a test can
// tell from a colour alone which look was used.
IconButtonStyle style() {
    IconButtonStyle s;
    s.normal = {1.0f, Color32::from_rgb(1, 1, 1), Color32::from_rgb(10, 0, 0), Color32::from_rgb(0, 0, 10)};
    s.hovered = {1.0f, Color32::from_rgb(1, 1, 1), Color32::from_rgb(20, 0, 0), Color32::from_rgb(0, 0, 20)};
    s.active = {2.0f, Color32::from_rgb(2, 2, 2), Color32::from_rgb(30, 0, 0), Color32::from_rgb(0, 0, 30)};
    s.rounding = 3.0f;
    s.focus_color = Color32::from_rgb(64, 132, 196);
    return s;
}

// Runs one button per frame in a harness and keeps what the icon callback was given. The id stays
// the same across frames, which lets hover, press and focus carry over from one frame to the next.
struct Bench {
    // The tests read back the painted shapes, so recording has to be on before the first frame.
    Bench() { h.ctx().set_recording(true); }
    imx::Response frame(imx::Rect r, bool active = false) {
        imx::Response out;
        h.frame([&](imx::Ui& ui) {
            out = IconButton(id, "Play", style()).active(active).show(ui, r, [&](imx::Painter& p, const imx::Rect& at, Color32 c) {
                icon_at = at;
                icon_color = c;
                p.circle_filled(at.center(), 2.0f, c);
            });
        });
        return out;
    }
    // Null when no filled rectangle has the colour. The result points into the harness's shapes,
    // so use it before running another frame.
    const Shape* fill(Color32 c) const {
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::RectFilled && s.color == c) return &s;
        return nullptr;
    }
    imx::Harness h;
    imx::Id id = imx::Id::of("button");
    imx::Rect icon_at;
    Color32 icon_color;
};

constexpr imx::Rect kRect{{20.0f, 20.0f}, {46.0f, 38.0f}};

TEST(IconButton, LookFollowsStateAndHostDrawsIcon) {
    Bench b;
    b.frame(kRect);
    ASSERT_NE(b.fill(Color32::from_rgb(10, 0, 0)), nullptr);
    EXPECT_EQ(b.fill(Color32::from_rgb(10, 0, 0))->rounding, 3.0f);
    EXPECT_EQ(b.icon_at, kRect);
    EXPECT_EQ(b.icon_color, Color32::from_rgb(0, 0, 10));

    b.h.move_to({30.0f, 30.0f});
    b.frame(kRect);
    // Only the second frame after the move is checked, so the test does not demand that hover
    // shows at once.
    b.frame(kRect);
    EXPECT_NE(b.fill(Color32::from_rgb(20, 0, 0)), nullptr) << "hovered";
    EXPECT_EQ(b.icon_color, Color32::from_rgb(0, 0, 20));

    b.frame(kRect, true);
    EXPECT_NE(b.fill(Color32::from_rgb(30, 0, 0)), nullptr) << "active wins over hovered";
    EXPECT_EQ(b.icon_color, Color32::from_rgb(0, 0, 30));
}

TEST(IconButton, ClickAndAccessEntry) {
    Bench b;
    b.frame(kRect);
    b.h.move_to({30.0f, 30.0f});
    b.frame(kRect);
    b.h.press({30.0f, 30.0f});
    // The press alone must not count; the click belongs to the frame that sees the release.
    EXPECT_FALSE(b.frame(kRect).clicked);
    b.h.release({30.0f, 30.0f});
    // Passing active here is what makes the node read below selected, since the button is shown
    // again with that flag in this frame.
    EXPECT_TRUE(b.frame(kRect, true).clicked);

    const imx::AccessNode* n = b.h.ctx().access().find(b.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, imx::Role::Button);
    EXPECT_EQ(n->name, "Play");
    EXPECT_EQ(n->bounds, kRect);
    EXPECT_TRUE(n->selected) << "a lit toggle reads as selected";
    EXPECT_TRUE(n->supports(imx::AccessAction::Click));

    // An assistive tool's click arrives as a click.
    b.h.ctx().actions().push({b.id, imx::AccessAction::Click, {}});
    // The pointer button is already up, so this click can come only from the queued action, which
    // is matched by the widget's id.
    EXPECT_TRUE(b.frame(kRect).clicked);
}

TEST(IconButton, FocusRingOnlyWhenFocused) {
    Bench b;
    b.frame(kRect);
    // Counts strokes in the focus colour, which no state in style() uses, so an ordinary border is
    // not mistaken for a ring.
    const auto rings = [&] {
        int n = 0;
        for (const Shape& s : b.h.shapes())
            if (s.kind == Shape::Kind::RectStroke && s.color == Color32::from_rgb(64, 132, 196)) ++n;
        return n;
    };
    EXPECT_EQ(rings(), 0);
    // Focus is requested between frames, so the ring is looked for after one more frame.
    b.h.ctx().focus().request_focus(b.id);
    b.frame(kRect);
    EXPECT_EQ(rings(), 1);
    EXPECT_TRUE(b.h.ctx().access().find(b.id)->focused);
}

TEST(IconButton, UnusableSizesTakeNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const imx::Rect bad[] = {
        {{10, 10}, {10, 30}},      // zero wide
        {{10, 10}, {5010, 30}},    // wider than 4096
        {{10, 10}, {30, 10}},      // zero high
        {{10, 10}, {inf, 30}},
        {{10, nan}, {30, 30}},
    };
    for (const imx::Rect& r : bad) {
        // A fresh bench for each rectangle keeps hover or press state from leaking into the next
        // case.
        Bench b;
        // This point lies inside the 5000-wide and the infinitely wide rectangle, so there it is
        // the size check, not a missed pointer, that must prevent hover and click.
        b.h.move_to({20.0f, 20.0f});
        b.frame(r);
        b.h.press({20.0f, 20.0f});
        b.frame(r);
        b.h.release({20.0f, 20.0f});
        const imx::Response resp = b.frame(r);
        EXPECT_FALSE(resp.clicked || resp.hovered);
        EXPECT_TRUE(b.h.shapes().empty());
        // A refused button must also stay out of the accessibility tree, or a tool could find
        // something that is not on screen.
        EXPECT_EQ(b.h.ctx().access().find(b.id), nullptr);
    }
}

}  // namespace
}  // namespace wexel_ui::buttons

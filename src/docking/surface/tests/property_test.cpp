// Random valid layouts drawn under random pointer, key and accessibility
// scripts and drags from tabs and window grips: no frame fails, no drag
// outlives its button, the given layout is never changed, and every action
// the surface returns applies to the layout it was drawn from, in order, as the
// host applies them.
#include <gtest/gtest.h>

#include "docking/tests/layout_generator.h"
#include "surface_fixture.h"

namespace wexel_ui::testing {
namespace {

// Some widget of the last frame to aim at, or a random point of the area.
imx::Vec2 target(Random& rnd, Surface& s, imx::Vec2 size) {
    // The nodes come from the last drawn frame, so an aimed point can miss if the next frame lays
    // its widgets out differently. With no nodes yet, as before the first layout is drawn, the
    // random point below is used.
    const auto& nodes = s.h.ctx().access().nodes();
    if (!nodes.empty() && rnd.chance(0.7)) {
        const imx::Rect b = nodes[static_cast<std::size_t>(rnd.below(static_cast<int>(nodes.size())))].bounds;
        return {b.min.x + rnd.real(0, 1) * b.width(), b.min.y + rnd.real(0, 1) * b.height()};
    }
    // Up to 20 points outside each edge, so the pointer also leaves the area and comes back.
    return {rnd.real(-20, size.x + 20), rnd.real(-20, size.y + 20)};
}

// Rectangles of the widgets a drag starts on: tabs and window grips.
std::vector<imx::Rect> handles(Surface& s) {
    std::vector<imx::Rect> out;
    // A button counts as a grip only when its width is exactly 12 points. If the grip were drawn
    // at another width, it would silently drop out of this list and only tabs would be dragged.
    for (const imx::AccessNode& n : s.h.ctx().access().nodes())
        if (n.role == imx::Role::Tab || (n.role == imx::Role::Button && n.bounds.width() == 12.0f))
            out.push_back(n.bounds);
    return out;
}

void script(Random& rnd, Surface& s, imx::Vec2 size) {
    // Zero to three events are queued before the next frame, all aimed at the widgets of the same
    // earlier frame. Several can therefore land in one frame, and a press may stay held over many
    // frames.
    const int events = rnd.below(4);
    for (int e = 0; e < events; ++e) {
        switch (rnd.below(8)) {
            case 0: move_to(s.h, target(rnd, s, size)); break;
            case 1: press(s.h, target(rnd, s, size)); break;
            case 2: release(s.h, target(rnd, s, size)); break;
            // Press and movement arrive in the same frame, with no release, so a later event or
            // gesture has to end whatever this starts.
            case 3: {
                const imx::Vec2 p = target(rnd, s, size);
                press(s.h, p);
                move_to(s.h, {p.x + rnd.real(-80, 80), p.y + rnd.real(-80, 80)});
                break;
            }
            case 4: {
                static constexpr imx::Key kKeys[] = {imx::Key::ArrowLeft, imx::Key::ArrowRight, imx::Key::ArrowUp,
                                                     imx::Key::ArrowDown, imx::Key::Tab, imx::Key::Escape};
                key(s.h, kKeys[rnd.below(6)], true);
                break;
            }
            case 5: send(s.h, imx::event::Focus{rnd.chance(0.8)}); break;
            // Draws 6 and 7 both end here, which makes accessibility requests twice as likely as
            // each other kind of event.
            default: {
                const auto& nodes = s.h.ctx().access().nodes();
                if (nodes.empty()) break;
                const imx::Id widget = nodes[static_cast<std::size_t>(rnd.below(static_cast<int>(nodes.size())))].id;
                static constexpr imx::AccessAction kActions[] = {imx::AccessAction::Click, imx::AccessAction::Focus,
                                                                 imx::AccessAction::Increment,
                                                                 imx::AccessAction::Decrement,
                                                                 imx::AccessAction::SetValue};
                const imx::AccessAction a = kActions[rnd.below(5)];
                std::variant<std::monostate, double, std::string> data;
                // Only SetValue carries data; the other actions keep the monostate. The range of
                // 2000 either way goes beyond the largest area, 1200 by 900, so out-of-range
                // values are requested too.
                if (a == imx::AccessAction::SetValue) data = static_cast<double>(rnd.real(-2000, 2000));
                s.h.ctx().actions().push({widget, a, data});
            }
        }
    }
}

TEST(SurfaceProperties, RandomLayoutsAndInputNeverBreakTheLayout) {
    int actions = 0;
    int frames = 0;
    int drops = 0;
    // Each seed gets its own generator and surface, so a failure can be repeated from the seed in
    // its message without running the seeds before it.
    for (unsigned seed = 1; seed <= 120; ++seed) {
        Random rnd(seed);
        const imx::Vec2 size{rnd.real(60, 1200), rnd.real(40, 900)};
        Surface s(size);
        if (rnd.chance(0.3)) {
            s.style.gap = rnd.real(0, 30);
            s.style.tab_height = rnd.real(1, 60);
            s.style.min_panel = rnd.real(0, 300);
        }
        const bool locked = rnd.chance(0.5);
        for (int i = 0; i < 12; ++i) {
            const Id p = "p" + std::to_string(i);
            if (locked && i == 0) s.permissions[p] = Permissions::none();
            if (rnd.chance(0.4)) {
                const imx::Vec2 lo{rnd.real(0, 400), rnd.real(0, 400)};
                // The largest size may fall below the smallest: a lower bound of 300 with an
                // offset of -100 gives a largest of 200. Such contradictory limits are part of the
                // input the surface must survive.
                s.limits[p] = SizeLimits{lo, {lo.x + rnd.real(-100, 600), lo.y + rnd.real(-100, 600)}};
            }
        }
        L current = rnd.layout();
        int gesture = 0;  // frames left in a drag from a tab or grip
        imx::Vec2 at;
        for (int f = 0; f < 30; ++f, ++frames) {
            // A gesture of n frames after the press makes n - 1 moves and then one release: with
            // 3, two frames move and the third lets go. No other script runs meanwhile, so apart
            // from the occasional Escape nothing disturbs the drag.
            if (gesture > 0) {
                at = {at.x + rnd.real(-150, 150), at.y + rnd.real(-150, 150)};
                if (rnd.chance(0.5)) at = target(rnd, s, size);
                // Escape does not reset the counter, so the pointer goes on moving and is released
                // later, as a user's hand would after cancelling.
                if (rnd.chance(0.05)) key(s.h, imx::Key::Escape, true);
                if (--gesture == 0) release(s.h, at);
                else move_to(s.h, at);
            } else if (const auto grips = handles(s); !grips.empty() && rnd.chance(0.3)) {
                const imx::Rect b = grips[static_cast<std::size_t>(rnd.below(static_cast<int>(grips.size())))];
                at = b.center();
                // The move comes before the press so that the pointer is already over the handle
                // when the button goes down.
                move_to(s.h, at);
                press(s.h, at);
                gesture = 1 + rnd.below(5);
            } else {
                script(rnd, s, size);
            }
            // A separate copy is drawn because the actions below change the current layout. It
            // serves both the comparison after the frame and the failure messages.
            const L drawn = current;
            const Out out = s.frame(drawn);
            ASSERT_FALSE(out.error) << "seed " << seed << " frame " << f << " " << json_text(drawn);
            ASSERT_EQ(drawn, current) << "seed " << seed;
            // No drag outlives the button that holds it.
            if (!s.h.ctx().input().primary_down()) {
                ASSERT_FALSE(s.dragging()) << "seed " << seed << " frame " << f;
                // The group drag is stored under its own key, so dragging(), which looks up only
                // the panel drag, would not notice one left behind.
                ASSERT_EQ(s.h.ctx().temp().get<GroupDrag<Id>>(group_drag_key(s.id)), nullptr) << "seed " << seed;
            }
            drops += out.window_released.has_value();
            for (const A& a : out.actions) drops += std::holds_alternative<A::Move>(a.kind) || std::holds_alternative<A::Float>(a.kind);
            for (const A& a : out.actions) {
                // Each action meets the layout as left by the actions before it, so a frame whose
                // second action is valid only on the drawn layout fails here. The permissions are
                // the ones the frame was drawn with.
                const auto r = current.apply_with_permissions(a, s.permissions_fn);
                ASSERT_TRUE(r) << "seed " << seed << " frame " << f << " " << json_text(a) << " on "
                               << json_text(drawn) << ": " << message(r.error());
                ++actions;
            }
        }
    }
    // The scripts must reach the widgets, or the property says little.
    EXPECT_GT(actions, 300);
    EXPECT_GT(drops, 20) << "the drags must end in drops and floats";
    EXPECT_EQ(frames, 120 * 30);
}

}  // namespace
}  // namespace wexel_ui::testing

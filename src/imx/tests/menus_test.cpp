// Context menus, submenus, menu entries and scroll areas over ImGui's popups,
// with texts that must not be read as labels.
#include <gtest/gtest.h>
#include <imgui.h>

#include "imx/harness.h"

namespace quorvane::imx {
namespace {

const Rect kOwner{{100, 100}, {200, 130}};
const Id kOwnerId = Id::of("tab");

// One frame per step. The three flags describe only the latest step, while item_bounds and
// scroll_height keep the last values seen, so a test can read them once the menu is closed.
struct Menu {
    Harness h;
    bool open = false;
    bool chosen = false;
    bool sub_open = false;
    Rect item_bounds;
    float scroll_height = 0;

    Menu() { h.frame(); }
    void step(bool close_on_choice = true) {
        open = chosen = sub_open = false;
        h.frame([&](Ui& ui) {
            Response r = ui.interact(kOwner, kOwnerId, Sense::click_and_drag());
            open = ui.context_menu(r, [&](Ui& m) {
                // ImGui hides what follows ## in a label and its text functions take % as a
                // format. The name has to reach the accessibility tree with both intact.
                if (m.menu_item("Close panel ##x %d", Id::of("close"))) {
                    chosen = true;
                    // Left out when a test passes false, to see whether the entry closes the menu
                    // without help from the drawing code.
                    if (close_on_choice) m.close_menu();
                }
                if (const AccessNode* n = m.ctx().access().find(Id::of("close"))) item_bounds = n->bounds;
                m.submenu("Move to group", Id::of("move"), [&](Ui& s) {
                    sub_open = true;
                    s.scroll_area(Id::of("list"), 60.0f, [&](Ui& list) {
                        for (int i = 0; i < 20; ++i) list.label("entry");
                        // Asked inside the scroll area, so this is the height of the list's own
                        // window and not that of the submenu around it.
                        scroll_height = ImGui::GetWindowHeight();
                    });
                });
            });
        });
    }
};

TEST(Menus, SecondaryClickOpensAndAChoiceCloses) {
    Menu m;
    m.step();
    EXPECT_FALSE(m.open);
    m.h.press({150, 115}, PointerButton::Secondary);
    m.h.release({150, 115}, PointerButton::Secondary);
    m.step();
    EXPECT_TRUE(m.open);
    m.step();
    ASSERT_TRUE(m.open) << "stays open";
    const AccessNode* n = m.h.ctx().access().find(Id::of("close"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, "Close panel ##x %d");
    const Vec2 at = m.item_bounds.center();
    m.h.press(at);
    m.h.release(at);
    // ImGui's entries act on the release, which it sees one frame after a
    // press and release that came in together.
    m.step();
    bool chosen = m.chosen;
    m.step();
    // The two steps must differ: one saw the choice and the other did not. This accepts either
    // frame but fails when the entry fires twice or not at all.
    EXPECT_NE(chosen, m.chosen) << "chosen exactly once";
    m.step();
    EXPECT_FALSE(m.open);
}

TEST(Menus, ChoosingThroughTheAccessibilityQueue) {
    Menu m;
    m.h.ctx().actions().push({kOwnerId, AccessAction::ShowContextMenu, {}});
    m.step();
    ASSERT_TRUE(m.open);
    // Addresses the entry by its id, so no pointer position or hover is needed for it to act.
    m.h.ctx().actions().push({Id::of("close"), AccessAction::Click, {}});
    // With false the callback does not call close_menu, so the closed menu checked below is the
    // work of the activated entry itself.
    m.step(false);
    EXPECT_TRUE(m.chosen);
    m.step();
    EXPECT_FALSE(m.open) << "an activated entry closes its menu";
}

TEST(Menus, SubmenuOpensOnHoverAndItsListScrollsWithinItsHeight) {
    Menu m;
    m.h.ctx().actions().push({kOwnerId, AccessAction::ShowContextMenu, {}});
    m.step();
    const AccessNode* sub = m.h.ctx().access().find(Id::of("move"));
    ASSERT_NE(sub, nullptr);
    // The bounds are read before the next step draws a new tree. Hovering is all that is done to
    // the entry: no button is pressed.
    m.h.move_to(sub->bounds.center());
    for (int i = 0; i < 4 && !m.sub_open; ++i) m.step();
    EXPECT_TRUE(m.sub_open);
    m.step();
    // Stays 0 if the list was never drawn, so this keeps the upper limit below from passing on an
    // empty result. Twenty entries are there to fill the 60 points.
    EXPECT_GT(m.scroll_height, 0.0f);
    EXPECT_LE(m.scroll_height, 60.0f);
}

}  // namespace
}  // namespace quorvane::imx

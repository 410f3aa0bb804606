// The harness's lookups in the accessibility tree the GUI tests read.
#include <string>

#include <gtest/gtest.h>

#include "imx/harness.h"

namespace quorvane::imx {
namespace {

// Puts labels and buttons that share the name "Go" into one frame, so the lookups have to tell
// them apart by role and by drawing order.
TEST(HarnessLookups, FindByRoleAndNameInDrawingOrder) {
    Harness h;
    // Labels leave no node of their own in imx; the GUI's texts do.
    const auto label = [](Ui& ui, const char* salt, std::string text) {
        // The salt gives the id and the text gives the name, so nodes of one name can still be
        // told apart by id.
        ui.ctx().access().set(AccessNode::make(Id::of(salt), Role::Label, std::move(text), Rect{{0, 0}, {10, 10}}));
    };
    h.frame([&](Ui& ui) {
        label(ui, "title", "Title");
        ui.button("Go", Id::of("first"));
        label(ui, "caption", "Go");
        ui.button("Go", Id::of("second"));
        ui.button("Stop", Id::of("third"));
    });

    const AccessNode* go = h.node(Role::Button, "Go");
    // Ends the test here when nothing was found, because the next line reads through the pointer.
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->id, Id::of("first")) << "the first of two buttons of one name";
    ASSERT_NE(h.node(Role::Label, "Go"), nullptr);
    EXPECT_EQ(h.node(Role::Label, "Go")->id, Id::of("caption"));
    EXPECT_EQ(h.node(Role::Button, "Title"), nullptr) << "a label is not a button";
    EXPECT_EQ(h.node(Role::Button, "Go "), nullptr) << "names match whole";

    const auto buttons = h.nodes(Role::Button);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[1]->id, Id::of("second"));
    EXPECT_EQ(h.names(Role::Label), (std::vector<std::string>{"Title", "Go"}));
    // The three "Go" entries are the first button, the caption and the second button. Equal names
    // are kept, not merged.
    EXPECT_EQ(h.names({Role::Label, Role::Button}), (std::vector<std::string>{"Title", "Go", "Go", "Go", "Stop"}));
    EXPECT_TRUE(h.nodes(Role::Slider).empty());

    // Nothing is drawn in this frame, so a button found afterwards could only come from the frame
    // before.
    h.frame();
    EXPECT_EQ(h.node(Role::Button, "Go"), nullptr) << "only the last frame's tree";
}

}  // namespace
}  // namespace quorvane::imx

// The accessibility tree's bookkeeping and the focus order: a node set again
// in a frame replaces the first in its place, lookups find the latest, and a
// new frame starts empty.
#include <string>

#include <gtest/gtest.h>

#include "imx/access.h"
#include "imx/focus.h"
#include "imx/input.h"

namespace quorvane::imx {
namespace {

TEST(AccessTree, SetAgainReplacesInPlaceAndClearForgets) {
    AccessTree tree;
    const Rect r{{0, 0}, {10, 10}};
    constexpr int kNodes = 50000;
    for (int i = 0; i < kNodes; ++i)
        tree.set(AccessNode::make(Id::of("row").with(i), Role::Button, "row " + std::to_string(i), r));
    // Described again later in the frame: the newer description, in the first place.
    tree.set(AccessNode::make(Id::of("row").with(7), Role::CheckBox, "seven", r)).selected = true;
    ASSERT_EQ(tree.nodes().size(), static_cast<std::size_t>(kNodes));
    EXPECT_EQ(tree.nodes()[7].name, "seven");
    EXPECT_EQ(tree.nodes()[8].name, "row 8");
    const AccessNode* seven = tree.find(Id::of("row").with(7));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven, &tree.nodes()[7]);
    EXPECT_EQ(seven->role, Role::CheckBox);
    EXPECT_TRUE(seven->selected);
    EXPECT_EQ(tree.find(Id::of("row").with(kNodes - 1))->name, "row " + std::to_string(kNodes - 1));
    EXPECT_EQ(tree.find(Id::of("row").with(kNodes)), nullptr);

    tree.clear();
    EXPECT_TRUE(tree.nodes().empty());
    EXPECT_EQ(tree.find(Id::of("row").with(7)), nullptr);
    tree.set(AccessNode::make(Id::of("row").with(7), Role::Button, "again", r));
    ASSERT_EQ(tree.nodes().size(), 1u);
    EXPECT_EQ(tree.find(Id::of("row").with(7))->name, "again");
}

TEST(FocusManager, OrderIsFirstRegistrationsAndFocusLapsesWithoutOne) {
    FocusManager focus;
    InputState input;
    focus.begin_frame(input);
    for (const char* w : {"a", "b", "a", "c", "b"}) focus.register_focusable(Id::of(w));
    focus.request_focus(Id::of("c"));
    focus.end_frame();
    EXPECT_EQ(focus.focused(), Id::of("c"));

    // The next frame the focused widget does not register: its focus lapses.
    focus.begin_frame(input);
    focus.register_focusable(Id::of("a"));
    focus.end_frame();
    EXPECT_EQ(focus.focused(), std::nullopt);

    // A widget registered last frame keeps focus through a frame that registers it again.
    focus.begin_frame(input);
    focus.register_focusable(Id::of("a"));
    focus.request_focus(Id::of("a"));
    focus.end_frame();
    focus.begin_frame(input);
    focus.register_focusable(Id::of("b"));
    focus.register_focusable(Id::of("a"));
    focus.end_frame();
    EXPECT_EQ(focus.focused(), Id::of("a"));
}

}  // namespace
}  // namespace quorvane::imx

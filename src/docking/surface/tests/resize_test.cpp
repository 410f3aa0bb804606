// The resize handle: pointer drags, arrow keys, accessibility requests,
// validity, painting, cursors and its accessibility description.
#include <limits>

#include <gtest/gtest.h>

#include "docking/surface/resize.h"
#include "imx/harness.h"
#include "input.h"

namespace wexel_ui {
namespace {

// Three different colours, so that the painted fill alone tells which state the handle was drawn
// in.
const imx::Color32 kHover = imx::Color32::from_rgb(10, 0, 0);
const imx::Color32 kDrag = imx::Color32::from_rgb(20, 0, 0);
const imx::Color32 kFocus = imx::Color32::from_rgb(30, 0, 0);

// A valid handle: a bar 4 points wide at x 100 to 104, which the margin of 3 widens to 97 to 107
// for the pointer. Its value starts at 100 in the range 40 to 300, and the expected movements
// below follow from these numbers.
ResizeHandle horizontal() {
    ResizeHandle h;
    h.value = HandleValue{100, 40, 300};
    h.id = imx::Id::of("divider");
    h.label = "Resize panels";
    h.rect = {{100, 0}, {104, 200}};
    h.hover_color = kHover;
    h.drag_color = kDrag;
    h.focus_color = kFocus;
    h.grab_margin = 3;
    h.step = 8;
    h.axis = SplitAxis::Horizontal;
    return h;
}

struct Handle : ::testing::Test {
    // ImGui finds what is hovered from the previous frame's windows, so one empty frame has to
    // come before any input.
    Handle() { h.frame(); }
    imx::Harness h;
    ResizeHandle handle = horizontal();
    bool enabled = true;
    imx::FrameOutput out;

    // Draws one frame and returns the movement the handle reports. The movement is not added to
    // the handle's value, so each step starts from the same value, 100, unless the test changes
    // it.
    float step() {
        float movement = 0;
        out = h.frame([&](imx::Ui& ui) {
            ui.set_enabled(enabled);
            movement = handle.show(ui).second;
        });
        return movement;
    }
    // Finds the bar by its exact corners, so a fill that included the grab margin would not be
    // found. An empty result means the bar was not painted.
    std::optional<imx::Color32> fill() const {
        for (const imx::Shape& s : h.shapes())
            if (s.kind == imx::Shape::Kind::RectFilled && s.points[0] == handle.rect.min && s.points[1] == handle.rect.max)
                return s.color;
        return std::nullopt;
    }
    // The request needs a frame with the handle in it before keys are sent, so one step is spent
    // here.
    void focus() {
        h.ctx().focus().request_focus(handle.id);
        step();
    }
    void request(imx::AccessAction a, std::variant<std::monostate, double, std::string> data = {}) {
        h.ctx().actions().push({handle.id, a, std::move(data)});
    }
};

TEST_F(Handle, DragMovesAlongItsAxisOnlyAndTakesFocus) {
    testing::move_to(h, {102, 50});
    EXPECT_EQ(step(), 0.0f);
    EXPECT_EQ(fill(), kHover);
    EXPECT_EQ(out.cursor, imx::CursorIcon::ResizeHorizontal);
    testing::press(h, {102, 50});
    step();
    EXPECT_TRUE(h.ctx().focus().has_focus(handle.id)) << "a drag start asks for focus";
    testing::move_to(h, {132, 90});
    // From x 102 to 132 is 30 points; the 40 points of vertical movement are ignored.
    EXPECT_EQ(step(), 30.0f);
    EXPECT_EQ(fill(), kDrag);
    testing::move_to(h, {600, 90});
    // Movement is counted from the last frame, not from the press: 600 - 132 = 468.
    EXPECT_EQ(step(), 468.0f) << "the pointer's movement, not bounded by the value";
    EXPECT_EQ(out.cursor, imx::CursorIcon::ResizeHorizontal) << "kept while dragged off the handle";
    testing::release(h, {600, 90});
    step();
    EXPECT_EQ(step(), 0.0f);
    EXPECT_EQ(fill(), kFocus) << "focused after the drag";
}

// The bar ends at 104 and its pointer area at 107, so 106.5 is inside and 107.5 outside.
TEST_F(Handle, GrabMarginWidensThePointerAreaNotThePaint) {
    testing::move_to(h, {106.5f, 50});  // 2.5 right of the bar
    step();
    EXPECT_EQ(fill(), kHover);
    testing::move_to(h, {107.5f, 50});
    step();
    EXPECT_FALSE(fill());
    EXPECT_EQ(out.cursor, imx::CursorIcon::Default);
}

TEST_F(Handle, VerticalHandleUsesYAndUpDownKeys) {
    handle.axis = SplitAxis::Vertical;
    handle.rect = {{0, 100}, {200, 104}};
    testing::move_to(h, {50, 102});
    step();
    EXPECT_EQ(out.cursor, imx::CursorIcon::ResizeVertical);
    testing::press(h, {50, 102});
    step();
    testing::move_to(h, {80, 90});
    // 90 - 102 = -12 along y; the 30 points moved along x do not count. The drag also leaves the
    // handle focused, which the arrow keys below depend on.
    EXPECT_EQ(step(), -12.0f);
    testing::release(h, {80, 90});
    step();
    testing::key(h, imx::Key::ArrowDown, true);
    EXPECT_EQ(step(), 8.0f);
    testing::key(h, imx::Key::ArrowLeft, true);
    EXPECT_EQ(step(), 0.0f) << "the other axis's keys do nothing";
    testing::key(h, imx::Key::ArrowUp, true);
    EXPECT_EQ(step(), -8.0f);
    EXPECT_TRUE(h.ctx().focus().has_focus(handle.id)) << "arrows along the axis do not move focus";
}

TEST_F(Handle, ArrowKeysCountOncePerFrameWithoutModifiers) {
    focus();
    testing::key(h, imx::Key::ArrowRight, true);
    testing::key(h, imx::Key::ArrowRight, false);
    testing::key(h, imx::Key::ArrowRight, true);
    // Two presses of the same key in one frame give one step of 8, not 16.
    EXPECT_EQ(step(), 8.0f);
    testing::key(h, imx::Key::ArrowLeft, true);
    testing::key(h, imx::Key::ArrowRight, true);
    EXPECT_EQ(step(), 0.0f) << "both directions cancel";
    EXPECT_EQ(fill(), kFocus);
    testing::send(h, imx::event::Focus{false});
    testing::key(h, imx::Key::ArrowLeft, true);
    EXPECT_EQ(step(), 0.0f) << "no keys while the window has no keyboard focus";
}

TEST_F(Handle, AccessibilityRequests) {
    request(imx::AccessAction::Increment);
    request(imx::AccessAction::Increment);
    request(imx::AccessAction::Decrement);
    // Requests add up, unlike key presses: two increments and one decrement leave one step of 8.
    EXPECT_EQ(step(), 8.0f);
    request(imx::AccessAction::SetValue, 1000.0);
    EXPECT_EQ(step(), 200.0f) << "clamped to the largest value, 300, from 100";
    request(imx::AccessAction::SetValue, -5.0);
    // The target -5 is clamped to the smallest value, 40, and 40 - 100 = -60.
    EXPECT_EQ(step(), -60.0f);
    // Text, NaN and an action the handle has no use for are all ignored, so together they move
    // nothing.
    request(imx::AccessAction::SetValue, std::string("7"));
    request(imx::AccessAction::SetValue, std::numeric_limits<double>::quiet_NaN());
    request(imx::AccessAction::Click);
    EXPECT_EQ(step(), 0.0f);
    EXPECT_EQ(h.ctx().actions().size(), 0u) << "the frame's end drops what nobody took";
    handle.value.reset();
    request(imx::AccessAction::SetValue, 50.0);
    request(imx::AccessAction::Increment);
    EXPECT_EQ(step(), 8.0f) << "set-value needs a value; increments do not";
}

TEST_F(Handle, SetValueReplacesTheDragOfTheSameFrame) {
    testing::press(h, {102, 50});
    step();
    testing::move_to(h, {140, 50});
    request(imx::AccessAction::SetValue, 150.0);
    // The drag alone would give 140 - 102 = 38. The requested value wins and is measured from the
    // current one, 150 - 100 = 50; the two are not added.
    EXPECT_EQ(step(), 50.0f);
}

TEST_F(Handle, DescribedAsASplitter) {
    step();
    const imx::AccessNode* n = h.ctx().access().find(handle.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, imx::Role::Splitter);
    EXPECT_EQ(n->name, "Resize panels");
    EXPECT_EQ(n->orientation, imx::Orientation::Vertical) << "a bar between panes side by side";
    EXPECT_EQ(n->value, 100.0);
    EXPECT_EQ(n->min, 40.0);
    EXPECT_EQ(n->max, 300.0);
    EXPECT_EQ(n->step, 8.0);
    EXPECT_TRUE(n->supports(imx::AccessAction::SetValue));
    EXPECT_TRUE(n->supports(imx::AccessAction::Increment));
    handle.value.reset();
    step();
    // The node is looked up again after the frame, since the earlier pointer belongs to the
    // previous frame's description.
    n = h.ctx().access().find(handle.id);
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->value);
    EXPECT_FALSE(n->supports(imx::AccessAction::SetValue));
    EXPECT_TRUE(n->supports(imx::AccessAction::Decrement));
}

TEST_F(Handle, InvalidHandlesAreInert) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::pair<const char*, ResizeHandle>> cases;
    // Each case starts from the valid handle and breaks one thing, so a failure points at that one
    // check.
    auto add = [&](const char* what, auto change) {
        ResizeHandle r = horizontal();
        change(r);
        cases.emplace_back(what, r);
    };
    add("min above max", [](ResizeHandle& r) { r.value = HandleValue{100, 300, 40}; });
    add("zero width", [](ResizeHandle& r) { r.rect.max.x = r.rect.min.x; });
    add("NaN current", [](ResizeHandle& r) { r.value->current = kNaN; });
    add("negative margin", [](ResizeHandle& r) { r.grab_margin = -1; });
    add("huge margin", [](ResizeHandle& r) { r.grab_margin = 5000; });
    add("zero step", [](ResizeHandle& r) { r.step = 0; });
    add("NaN step", [](ResizeHandle& r) { r.step = kNaN; });
    for (auto& [what, r] : cases) {
        // The handle then gets every kind of input at once: hover, press, drag, increment,
        // set-value and an arrow key. Any one that got through would show as movement, paint, a
        // cursor or a drag.
        handle = r;
        EXPECT_FALSE(handle.valid()) << what;
        testing::move_to(h, {102, 50});
        step();
        testing::press(h, {102, 50});
        step();
        testing::move_to(h, {150, 50});
        request(imx::AccessAction::Increment);
        request(imx::AccessAction::SetValue, 200.0);
        testing::key(h, imx::Key::ArrowRight, true);
        EXPECT_EQ(step(), 0.0f) << what;
        EXPECT_TRUE(h.shapes().empty()) << what;
        EXPECT_EQ(out.cursor, imx::CursorIcon::Default) << what;
        EXPECT_FALSE(h.ctx().dragged_id()) << what;
        // The button is released between cases; otherwise the next case would start with it
        // already held and its press would prove nothing.
        testing::release(h, {150, 50});
        step();
    }
}

// Unlike an invalid handle, a disabled one keeps its splitter node, marked as disabled and without
// its actions, so assistive tools can still find it.
TEST_F(Handle, DisabledAreaDescribesButNeverMovesOrPaints) {
    enabled = false;
    testing::move_to(h, {102, 50});
    step();
    testing::press(h, {102, 50});
    step();
    testing::move_to(h, {150, 50});
    request(imx::AccessAction::Increment);
    EXPECT_EQ(step(), 0.0f);
    EXPECT_TRUE(h.shapes().empty());
    EXPECT_EQ(out.cursor, imx::CursorIcon::Default);
    const imx::AccessNode* n = h.ctx().access().find(handle.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, imx::Role::Splitter);
    EXPECT_TRUE(n->disabled);
    EXPECT_FALSE(n->supports(imx::AccessAction::Increment));
}

}  // namespace
}  // namespace wexel_ui

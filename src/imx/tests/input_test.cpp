// Key names, GLFW key mapping, and the per-frame event queue as widgets and
// ImGui see it: consumption, repeats, one-frame presses, bad positions.
#include <cmath>
#include <limits>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "imx/harness.h"
#include "imx/keys.h"

namespace quorvane::imx {
namespace {

// Walks the enum by number from 1 to Key::Last, leaving out 0. A key in that range without a name,
// or with a name that parses to another key, fails with its number or name.
TEST(Keys, EveryNameParsesBackToItsKey) {
    for (int i = 1; i <= static_cast<int>(Key::Last); ++i) {
        Key k = static_cast<Key>(i);
        std::string_view name = key_name(k);
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_EQ(key_from_name(name), k) << name;
    }
    // The loop only proves that the two functions agree with each other. These fixed spellings
    // fail if a name is changed in both directions at once.
    EXPECT_EQ(key_from_name("Plus"), Key::Plus);
    EXPECT_EQ(key_from_name("Quote"), Key::Quote);
    EXPECT_EQ(key_from_name("0"), Key::Num0);
    // Exact names only: aliases and other cases belong to the caller.
    for (std::string_view bad : {"esc", "escape", "ESCAPE", "=", "a", "Num0", "", "Escape "})
        EXPECT_FALSE(key_from_name(bad)) << bad;
}

TEST(Keys, GlfwKeysMapToLogicalKeys) {
    struct Case {
        int key, mods;
        // Empty for a key that has no logical counterpart, such as Shift itself or an unknown key.
        std::optional<Key> want;
    };
    const Case cases[] = {
        {GLFW_KEY_EQUAL, 0, Key::Equals},
        {GLFW_KEY_EQUAL, GLFW_MOD_SHIFT, Key::Plus},  // + sits on = on a US keyboard
        {GLFW_KEY_KP_ADD, 0, Key::Plus},
        {GLFW_KEY_MINUS, 0, Key::Minus},
        {GLFW_KEY_KP_SUBTRACT, 0, Key::Minus},
        {GLFW_KEY_APOSTROPHE, 0, Key::Quote},
        {GLFW_KEY_SEMICOLON, 0, Key::Semicolon},
        {GLFW_KEY_A, GLFW_MOD_CONTROL, Key::A},
        {GLFW_KEY_Z, 0, Key::Z},
        {GLFW_KEY_9, 0, Key::Num9},
        {GLFW_KEY_KP_3, 0, Key::Num3},
        {GLFW_KEY_F20, 0, Key::F20},
        {GLFW_KEY_RIGHT, 0, Key::ArrowRight},
        {GLFW_KEY_KP_ENTER, 0, Key::KeypadEnter},
        {GLFW_KEY_LEFT_SHIFT, GLFW_MOD_SHIFT, std::nullopt},
        {GLFW_KEY_UNKNOWN, 0, std::nullopt},
    };
    // Of these rows only the = key changes its result with the modifiers: plain it is Equals, with
    // Shift it is Plus. Ctrl+A is still A, with the Ctrl reported apart from the key.
    for (const Case& c : cases) EXPECT_EQ(key_from_glfw(c.key, c.mods), c.want) << c.key;
    Modifiers m = modifiers_from_glfw(GLFW_MOD_CONTROL | GLFW_MOD_ALT);
    EXPECT_TRUE(m.ctrl);
    EXPECT_TRUE(m.alt);
    EXPECT_FALSE(m.shift);
    EXPECT_TRUE(m.command) << "Ctrl is the command key off macOS";
    EXPECT_FALSE(m.mac_cmd);
}

// Checks that the bits reported with a modifier key's own event are corrected to the state after
// it: a press or repeat adds the key's bit, a release removes it unless the twin key still holds
// it, and other bits pass through.
TEST(Keys, AModifierKeyCountsFromItsOwnEvent) {
    // The window system reports the state from before the event.
    struct Case {
        const char* what;
        int key, action, before;
        // Whether the other key of the same modifier is held. Releasing left Shift with the Shift
        // bit set gives 0 when this is false and keeps the bit when it is true.
        bool twin_down;
        int want;
    };
    const int shift = GLFW_MOD_SHIFT, ctrl = GLFW_MOD_CONTROL;
    const Case cases[] = {
        {"Shift pressed", GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, 0, false, shift},
        {"right Ctrl pressed with Shift held", GLFW_KEY_RIGHT_CONTROL, GLFW_PRESS, shift, false, shift | ctrl},
        {"Shift released", GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, shift, false, 0},
        {"Ctrl released with Shift held", GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, shift | ctrl, false, shift},
        {"left Shift released, right Shift held", GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, shift, true, shift},
        {"right Alt released, left Alt held", GLFW_KEY_RIGHT_ALT, GLFW_RELEASE, GLFW_MOD_ALT, true, GLFW_MOD_ALT},
        {"Super released", GLFW_KEY_RIGHT_SUPER, GLFW_RELEASE, GLFW_MOD_SUPER, false, 0},
        {"Shift repeating", GLFW_KEY_LEFT_SHIFT, GLFW_REPEAT, 0, false, shift},
        {"a letter leaves them be", GLFW_KEY_A, GLFW_RELEASE, shift | ctrl, false, shift | ctrl},
        {"Caps Lock is kept", GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, shift | GLFW_MOD_CAPS_LOCK, false,
         GLFW_MOD_CAPS_LOCK},
    };
    for (const Case& c : cases) EXPECT_EQ(glfw_mods_after_key(c.key, c.action, c.before, c.twin_down), c.want) << c.what;
    const std::pair<int, int> twins[] = {{GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT},
                                         {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL},
                                         {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT},
                                         {GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER}};
    // The pairing must work from either side, since either key of a pair may be the one released
    // first. A key that is no modifier gives -1.
    for (const auto& [l, r] : twins) {
        EXPECT_EQ(glfw_modifier_twin(l), r);
        EXPECT_EQ(glfw_modifier_twin(r), l);
    }
    EXPECT_EQ(glfw_modifier_twin(GLFW_KEY_A), -1);
}

// Consuming a key takes all of the frame's presses that match both key and modifiers, so a second
// widget asking for the same stroke in that frame gets nothing.
TEST(EventQueue, TwoPressesOfOneKeyAreConsumedOnce) {
    Harness h;
    h.key(Key::ArrowRight, true);
    h.key(Key::ArrowRight, false);
    h.key(Key::ArrowRight, true);
    h.key(Key::ArrowRight, false);
    Modifiers shift;
    shift.shift = true;
    h.key(Key::ArrowRight, true, shift);
    int taken = 0;
    h.frame([&](Ui& ui) {
        InputState& in = ui.ctx().input();
        // Five events were queued, but the two releases are not listed: two plain presses and one
        // with Shift remain.
        EXPECT_EQ(in.key_presses().size(), 3u);
        // This call removes both plain presses, so the same call on the next line finds none and
        // taken ends at 1.
        if (in.consume_key(Modifiers::none(), Key::ArrowRight)) ++taken;
        if (in.consume_key(Modifiers::none(), Key::ArrowRight)) ++taken;
        // The shifted press is another key stroke and stays.
        ASSERT_EQ(in.key_presses().size(), 1u);
        EXPECT_EQ(in.key_presses()[0], (KeyPress{Key::ArrowRight, shift}));
        EXPECT_TRUE(in.consume_key(shift, Key::ArrowRight));
        // Every press is consumed by now, so the key no longer counts as pressed even though its
        // last press has had no release.
        EXPECT_FALSE(in.key_pressed(Key::ArrowRight));
    });
    EXPECT_EQ(taken, 1);
}

// A repeat counts as pressed and can be consumed, but is not listed in key_presses, so code that
// reads the list acts once per stroke while code that asks key_pressed follows the repeats.
TEST(EventQueue, RepeatsAreKeptApartFromFirstPresses) {
    Harness h;
    h.key(Key::ArrowDown, true);
    h.frame();
    // The last argument marks a repeat. No release was sent after the first frame, so the key is
    // still held here.
    h.key(Key::ArrowDown, true, {}, true);
    h.key(Key::ArrowDown, true, {}, true);
    h.frame([&](Ui& ui) {
        InputState& in = ui.ctx().input();
        EXPECT_TRUE(in.key_presses().empty()) << "a held key is listed once, on its first press";
        EXPECT_TRUE(in.key_pressed(Key::ArrowDown));
        EXPECT_TRUE(in.key_down(Key::ArrowDown));
        EXPECT_TRUE(in.consume_key(Modifiers::none(), Key::ArrowDown)) << "a repeat moves like a press";
        // One consume took both repeats of the frame, not just one of them.
        EXPECT_FALSE(in.key_pressed(Key::ArrowDown));
    });
}

// A key or button that goes down and up between two frames must still show as down for one frame,
// or widgets that poll the state would miss it. The release then shows in the frame after.
TEST(EventQueue, PressAndReleaseInOneFrameAreDownForThatFrame) {
    Harness h;
    h.frame();
    // The ImGui calls below read whichever context is current, so it has to be the one this
    // harness owns.
    ImGui::SetCurrentContext(h.ctx().imgui());
    // ImGui is asked by the number of our own enum, so this relies on keys being handed to it
    // under that same number.
    const int key = static_cast<int>(Key::Enter);
    h.key(Key::Enter, true);
    h.key(Key::Enter, false);
    h.press({100, 100});
    h.release({100, 100});
    bool key_seen = false, click_seen = false;
    h.frame([&](Ui&) {
        // The false switches off ImGui's own repeats, so only a fresh press counts.
        key_seen = ImGui::IsKeyPressed(key, false) && ImGui::IsKeyDown(key);
        click_seen = ImGui::IsMouseClicked(0) && ImGui::IsMouseDown(0);
    });
    EXPECT_TRUE(key_seen);
    EXPECT_TRUE(click_seen);
    // Each flag starts at the opposite of what is expected, so the checks fail if the draw
    // function never runs.
    bool key_down = true, mouse_down = true, released = false;
    h.frame([&](Ui&) {
        key_down = ImGui::IsKeyDown(key);
        mouse_down = ImGui::IsMouseDown(0);
        released = ImGui::IsMouseReleased(0);
    });
    EXPECT_FALSE(key_down);
    EXPECT_FALSE(mouse_down);
    EXPECT_TRUE(released);
}

TEST(EventQueue, NonFinitePositionsNeverReachImGui) {
    Harness h;
    // A good position first, so the frame with the bad events has a known value to keep.
    h.move_to({50, 60});
    h.frame();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One bad component is enough to drop the whole event: the finite 10 must not move the pointer
    // to a new height.
    h.move_to({nan, 10});
    h.push(event::PointerButton{{inf, 0}, PointerButton::Primary, true, {}});
    h.push(event::Wheel{WheelUnit::Point, {0, nan}, TouchPhase::Move, {}});
    h.push(event::Zoom{nan});
    h.frame([&](Ui& ui) {
        InputState& in = ui.ctx().input();
        EXPECT_TRUE(in.events().empty());
        EXPECT_EQ(in.hover_pos(), (Vec2{50, 60}));
        // The press is dropped together with its position, so no button is left down by an event
        // that was refused.
        EXPECT_FALSE(in.primary_down());
        EXPECT_EQ(in.wheel_delta(), Vec2{});
        // The neutral zoom is 1, not 0, because zoom steps multiply.
        EXPECT_EQ(in.zoom_factor(), 1.0f);
        ImVec2 p = ImGui::GetIO().MousePos;
        EXPECT_EQ(p.x, 50.0f);
        EXPECT_EQ(p.y, 60.0f);
        EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    });
}

TEST(EventQueue, PositionIsKeptThroughTheReleaseFrame) {
    Harness h;
    h.press({30, 40});
    h.frame();
    h.release({35, 45});
    // The pointer goes away in the same frame as the release. Hovering ends at once, but the
    // interaction position stays at {35, 45} for this frame, so a widget can still tell where the
    // button went up. One frame later it is gone too.
    h.push(event::PointerGone{});
    h.frame([&](Ui& ui) {
        InputState& in = ui.ctx().input();
        EXPECT_FALSE(in.hover_pos());
        EXPECT_EQ(in.interact_pos(), (Vec2{35, 45}));
        EXPECT_TRUE(in.primary_released());
    });
    h.frame([&](Ui& ui) { EXPECT_FALSE(ui.ctx().input().interact_pos()); });
}

// Several events of one kind in a frame are folded into one value: wheel steps add up, texts join
// in order, zooms multiply. Wheel movement lasts one frame, while focus is a state that persists.
TEST(EventQueue, WheelTextZoomAndFocusAreFolded) {
    Harness h;
    h.push(event::Wheel{WheelUnit::Line, {0, 1}, TouchPhase::Move, {}});
    h.push(event::Wheel{WheelUnit::Point, {3, 4}, TouchPhase::Move, {}});
    h.push(event::Text{"é"});
    h.push(event::Text{"x"});
    h.push(event::Zoom{2.0f});
    h.push(event::Zoom{1.5f});
    h.push(event::Focus{false});
    h.frame([&](Ui& ui) {
        InputState& in = ui.ctx().input();
        // A line counts as 20 points here: {0, 1} lines give {0, 20}, and the {3, 4} points added
        // to that make {3, 24}.
        EXPECT_EQ(in.wheel_delta(), (Vec2{3, 24}));
        EXPECT_EQ(in.text(), "éx");
        // 2.0 times 1.5; adding the steps would give 3.5.
        EXPECT_FLOAT_EQ(in.zoom_factor(), 3.0f);
        EXPECT_FALSE(in.focused());
    });
    h.frame([&](Ui& ui) {
        EXPECT_FALSE(ui.ctx().input().focused()) << "focus stays until the next focus event";
        EXPECT_EQ(ui.ctx().input().wheel_delta(), Vec2{});
    });
}

// Shift moves a vertical step to the x axis only for wheels that report lines: {0, 1} becomes {20,
// 0}. Movement in points already has both axes and is left alone, and so is a line step that is
// sideways to begin with.
TEST(EventQueue, ShiftTurnsAMouseWheelSideways) {
    Modifiers shift;
    shift.shift = true;
    struct Case {
        const char* what;
        event::Wheel wheel;
        Vec2 want;
    };
    const Case cases[] = {
        {"mouse wheel with Shift", {WheelUnit::Line, {0, 1}, TouchPhase::Move, shift}, {20, 0}},
        {"mouse wheel without", {WheelUnit::Line, {0, -1}, TouchPhase::Move, {}}, {0, -20}},
        {"a sideways wheel with Shift stays", {WheelUnit::Line, {1, 0}, TouchPhase::Move, shift}, {20, 0}},
        {"a trackpad with Shift keeps its axes", {WheelUnit::Point, {0, 5}, TouchPhase::Move, shift}, {0, 5}},
    };
    for (const Case& c : cases) {
        // A new harness for each case, so no wheel movement or modifier carries over from the one
        // before.
        Harness h;
        h.push(c.wheel);
        h.frame([&](Ui& ui) { EXPECT_EQ(ui.ctx().input().wheel_delta(), c.want) << c.what; });
    }
}

}  // namespace
}  // namespace quorvane::imx

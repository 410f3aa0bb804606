// Input handed to frames whole: how much of a queue one frame takes, and what
// widgets and ImGui's own fields make of a burst of input that arrived during
// one slow frame.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imx/harness.h"
#include "imx/ui.h"

namespace quorvane::imx {
namespace {

Event move(float x, float y) { return event::PointerMoved{{x, y}}; }
Event button(bool pressed, PointerButton b = PointerButton::Primary, Modifiers m = {}) {
    return event::PointerButton{{10, 10}, b, pressed, m};
}
Event key(Key k, bool pressed, Modifiers m = {}) { return event::Key{k, pressed, false, m}; }
Event text(const char* t) { return event::Text{t}; }
Event wheel() { return event::Wheel{WheelUnit::Line, {0, 1}, TouchPhase::Move, {}}; }

Modifiers ctrl() { return Modifiers::from_ctrl(); }
Modifiers shift() {
    Modifiers m;
    m.shift = true;
    return m;
}

TEST(FrameShare, FrameStopsWhereTheToolkitWouldFoldOrReorder) {
    struct Case {
        const char* what;
        std::vector<Event> queue;
        std::size_t taken;
    };
    const Case cases[] = {
        {"nothing queued", {}, 0},
        {"a click", {button(true), button(false)}, 2},
        {"a double click: one click per frame", {button(true), button(false), button(true), button(false)}, 2},
        {"release, then press again", {button(false), button(true)}, 1},
        {"two buttons at once", {button(true), button(true, PointerButton::Secondary)}, 2},
        {"the press waits until the pointer has been shown there", {move(1, 1), move(2, 2), button(true)}, 2},
        {"a drag's motion comes after its press", {button(true), move(5, 5), button(false)}, 1},
        {"wheel after a press", {button(true), wheel()}, 1},
        {"press after wheel", {wheel(), button(true)}, 1},
        {"typing keeps its text together",
         {key(Key::A, true), text("a"), key(Key::A, false), key(Key::B, true), text("b"), key(Key::B, false)}, 6},
        {"shifted letters type too", {key(Key::A, true, shift()), text("A"), key(Key::A, false, shift())}, 3},
        {"one Backspace per frame",
         {key(Key::Backspace, true), key(Key::Backspace, false), key(Key::Backspace, true)}, 2},
        {"text then an editing key: fields take text first anyway", {text("x"), key(Key::Backspace, true)}, 2},
        {"an editing key then text", {key(Key::Backspace, true), key(Key::Backspace, false), text("x")}, 2},
        {"an editing key then a typing key", {key(Key::Delete, true), key(Key::A, true), text("a")}, 1},
        {"two editing keys", {key(Key::ArrowLeft, true), key(Key::ArrowLeft, false), key(Key::Delete, true)}, 2},
        {"a letter with Ctrl commands",
         {key(Key::A, true, ctrl()), key(Key::A, false, ctrl()), key(Key::X, true), text("x")}, 2},
        {"the same letter twice", {key(Key::A, true), text("a"), key(Key::A, false), key(Key::A, true)}, 3},
        {"text after a click goes to the field the click focused", {button(true), button(false), text("a")}, 2},
        {"a key after a click", {button(true), key(Key::Backspace, true)}, 1},
        {"modifiers change between events", {key(Key::B, true, shift()), key(Key::C, true)}, 1},
        {"a Ctrl-click after a plain key", {key(Key::Space, true), button(true, PointerButton::Primary, ctrl())}, 1},
        {"pointer gone after a press", {button(true), event::PointerGone{}}, 1},
        {"focus never stops a frame", {button(true), event::Focus{false}, button(false)}, 3},
    };
    const std::array<bool, kPointerButtons> none{};
    for (const Case& c : cases) EXPECT_EQ(frame_share(c.queue, none), c.taken) << c.what;

    std::array<bool, kPointerButtons> awaiting{};
    awaiting[0] = true;  // pressed and released in the last frame: the toolkit sees it go up first
    EXPECT_EQ(frame_share({button(true), button(false)}, awaiting), 0u);
    EXPECT_EQ(frame_share({button(true, PointerButton::Secondary)}, awaiting), 1u);
    // Keys wait too: the click may open the field they are typed for, and the
    // toolkit acts on the click only when it sees the button go up.
    EXPECT_EQ(frame_share({key(Key::A, true), button(true)}, awaiting), 0u);
    EXPECT_EQ(frame_share({move(1, 1), text("a")}, awaiting), 1u);
}

// Frames until the queue is empty, each `dt` seconds after the one before.
template <class Draw>
int drain(Harness& h, double dt, Draw draw) {
    int frames = 0;
    do {
        h.frame(draw);
        h.advance(dt - 1.0 / 60.0);
        ++frames;
    } while (h.queued() > 0 && frames < 100);
    h.frame(draw);  // the toolkit sees the last release
    return frames;
}

void text_field(Ui&, std::string& value, bool focus) {
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", value.data(), value.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                     string_resize, &value);
}

// A field holding `start` with the caret at its end.
std::string typed_into(const std::string& start, const std::vector<Event>& burst) {
    Harness h;
    h.set_trickle(true);
    std::string value = start;
    h.frame([&](Ui& ui) { text_field(ui, value, true); });
    h.frame([&](Ui& ui) { text_field(ui, value, false); });
    // Focusing selects it all: End puts the caret after the last character.
    h.key(Key::End, true);
    h.key(Key::End, false);
    h.frame([&](Ui& ui) { text_field(ui, value, false); });
    h.frame([&](Ui& ui) { text_field(ui, value, false); });
    for (const Event& e : burst) h.push(e);
    drain(h, 0.2, [&](Ui& ui) { text_field(ui, value, false); });
    return value;
}

TEST(FrameShare, EveryKeyOfABurstReachesATextField) {
    std::vector<Event> backspaces;
    for (int i = 0; i < 20; ++i) {
        backspaces.push_back(key(Key::Backspace, true));
        backspaces.push_back(key(Key::Backspace, false));
    }
    EXPECT_EQ(typed_into("abcdefghijklmnopqrstuvwxyz", backspaces), "abcdef");

    // Select all, then type over it: the Ctrl must still be held for the A.
    EXPECT_EQ(typed_into("/old/path", {key(Key::A, true, ctrl()), key(Key::A, false, ctrl()), key(Key::X, true),
                                       text("x"), key(Key::X, false), key(Key::Y, true), text("y"),
                                       key(Key::Y, false)}),
              "xy");

    // Order across kinds: the character typed before the Backspace is the one deleted.
    EXPECT_EQ(typed_into("ab", {key(Key::C, true), text("c"), key(Key::C, false), key(Key::Backspace, true),
                                key(Key::Backspace, false), key(Key::ArrowLeft, true), key(Key::ArrowLeft, false),
                                key(Key::D, true), text("d"), key(Key::D, false)}),
              "adb");

    // A held key's repeats each act, as the platform makes them.
    EXPECT_EQ(typed_into("abcd", {key(Key::Backspace, true), event::Key{Key::Backspace, true, true, {}},
                                  event::Key{Key::Backspace, true, true, {}}, key(Key::Backspace, false)}),
              "a");
}

TEST(FrameShare, ClicksOfASlowFrameAreEachSeenAndDoubleClicksStayDouble) {
    Harness h;
    h.set_trickle(true);
    const Rect target = Rect::from_min_size({100, 100}, {50, 20});
    int clicks = 0, doubles = 0, imgui_doubles = 0;
    auto draw = [&](Ui& ui) {
        const Response r = ui.interact(target, Id::of("target"), Sense::clicks());
        clicks += r.clicked;
        doubles += r.double_clicked;
        imgui_doubles += ImGui::IsMouseDoubleClicked(0);
    };
    h.move_to({120, 110});
    h.frame(draw);
    // Both clicks were made within one 200 ms frame.
    const double made = h.time();
    for (bool pressed : {true, false, true, false})
        h.push(event::PointerButton{{120, 110}, PointerButton::Primary, pressed, {}, made});
    drain(h, 0.2, draw);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(imgui_doubles, 1);

    // Two clicks made 0.4 s apart are two single clicks however they arrive.
    clicks = doubles = imgui_doubles = 0;
    h.advance(1.0);
    const double first = h.time();
    h.push(event::PointerButton{{120, 110}, PointerButton::Primary, true, {}, first});
    h.push(event::PointerButton{{120, 110}, PointerButton::Primary, false, {}, first});
    h.push(event::PointerButton{{120, 110}, PointerButton::Primary, true, {}, first + 0.4});
    h.push(event::PointerButton{{120, 110}, PointerButton::Primary, false, {}, first + 0.4});
    drain(h, 0.05, draw);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 0);
    EXPECT_EQ(imgui_doubles, 0);
}

TEST(FrameShare, AQuickDragStartsWhereItWasPressed) {
    Harness h;
    h.set_trickle(true);
    const Rect handle = Rect::from_min_size({100, 100}, {10, 10});
    const Rect under_end = Rect::from_min_size({200, 100}, {50, 50});
    Vec2 moved;
    int started = 0, stopped = 0, end_pressed = 0;
    auto draw = [&](Ui& ui) {
        const Response end = ui.interact(under_end, Id::of("end"), Sense::click_and_drag());
        end_pressed += end.pointer_down_on;
        const Response r = ui.interact(handle, Id::of("handle"), Sense::click_and_drag());
        started += r.drag_started;
        stopped += r.drag_stopped;
        if (r.dragged) moved = moved + r.drag_delta;
    };
    h.move_to({105, 105});
    h.frame(draw);
    // Press on the handle, move onto another widget and release, all within one frame.
    h.press({105, 105});
    h.move_to({150, 120});
    h.move_to({220, 125});
    h.release({220, 125});
    drain(h, 0.2, draw);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(end_pressed, 0);
    EXPECT_FLOAT_EQ(moved.x, 115.0f);
    EXPECT_FLOAT_EQ(moved.y, 20.0f);
}

}  // namespace
}  // namespace quorvane::imx

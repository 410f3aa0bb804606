// The value widgets: ranges that hold for dragged and typed values alike, the
// texts around a drag value's number, drop-down choices, and the nodes each
// widget leaves in the accessibility tree.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imx/harness.h"
#include "imx/values.h"

namespace quorvane::imx {
namespace {

// Ctrl+click turns the widget into a text field holding its value; the typed
// text replaces it and Enter commits.
void type_into(Harness& h, const std::function<void(Ui&)>& draw, Vec2 at, std::string_view text) {
    // A widget needs one drawn frame before the pointer can land on it, and another after the move
    // before the press counts as hovering it, so each input step here is followed by its own
    // frame.
    h.frame(draw);
    h.move_to(at);
    h.frame(draw);
    h.button(at, PointerButton::Primary, true, Modifiers::from_ctrl());
    h.hold(Modifiers::from_ctrl());
    h.frame(draw);
    h.button(at, PointerButton::Primary, false, Modifiers::from_ctrl());
    h.frame(draw);
    // Ctrl must be up before the text arrives: Dear ImGui's text fields drop characters typed
    // while Ctrl is held.
    h.hold({});
    h.frame(draw);
    h.push(event::Text{std::string(text)});
    h.frame(draw);
    h.key(Key::Enter, true);
    h.key(Key::Enter, false);
    h.frame(draw);
    h.frame(draw);
}

TEST(Values, TypedValuesAreClampedToTheRange) {
    struct Case {
        const char* typed;
        std::int64_t whole;
        double fraction;
        std::uint32_t count;
    };
    // -500 is the telling row for the unsigned count: it must end at 1, not wrap to a huge number
    // and be clamped to 64. No expected value equals a starting one (0, 100, 4), so text that
    // never reached a widget fails the row.
    const Case cases[] = {
        {"500", 48, 400.0, 64},
        {"-500", -48, 1.0, 1},
        {"7", 7, 7.0, 7},
    };
    for (const auto& c : cases) {
        Harness h;
        std::int64_t whole = 0;
        double fraction = 100.0;
        std::uint32_t count = 4;
        auto draw = [&](Ui& ui) {
            slider(ui, "Whole", whole, -48, 48);
            slider(ui, "Fraction", fraction, 1.0, 400.0);
            drag_value(ui, "##count", count, 1, 64);
        };
        h.frame(draw);
        const auto* w = h.node(Role::Slider, "Whole");
        const auto* f = h.node(Role::Slider, "Fraction");
        // Whatever follows "##" in a label serves only as its id, so the drag value's node has an
        // empty name.
        const auto* n = h.node(Role::Slider, "");
        ASSERT_TRUE(w && f && n);
        // The centres are copied out before type_into draws more frames, so nothing later depends
        // on the node pointers.
        const Vec2 wc = w->bounds.center(), fc = f->bounds.center(), nc = n->bounds.center();
        type_into(h, draw, wc, c.typed);
        type_into(h, draw, fc, c.typed);
        type_into(h, draw, nc, c.typed);
        EXPECT_EQ(whole, c.whole) << c.typed;
        EXPECT_EQ(fraction, c.fraction) << c.typed;
        EXPECT_EQ(count, c.count) << c.typed;
    }
}

// A plain click that does not move, then typing: what a user does with a number
// field. The click must open the text field by itself (no Ctrl, no double click).
TEST(Values, APlainClickOnADragValueTakesTypedText) {
    Harness h;
    std::uint32_t count = 1;
    double bpm = 120.0;
    auto draw = [&](Ui& ui) {
        drag_value(ui, "##count", count, 1, 128);
        drag_value(ui, "##bpm", bpm, 1.0, 999.0);
    };
    h.frame(draw);
    for (int which = 0; which < 2; ++which) {
        // Both fields have empty names, so they are told apart by drawing order: 0 is the count, 1
        // the bpm. They are looked up again on each pass because frames were drawn since.
        const auto fields = h.nodes(Role::Slider);
        ASSERT_EQ(fields.size(), 2u);
        const Vec2 at = fields[static_cast<std::size_t>(which)]->bounds.center();
        h.move_to(at);
        h.frame(draw);
        h.press(at);
        h.frame(draw);
        h.release(at);
        h.frame(draw);
        h.frame(draw);
        // Selecting everything makes the typed text replace the old number; appended to the
        // count's 1 it would read 137 and be clamped to 128.
        h.key(Key::A, true, Modifiers::from_ctrl());
        h.key(Key::A, false, Modifiers::from_ctrl());
        h.frame(draw);
        h.push(event::Text{"37"});
        h.frame(draw);
        h.key(Key::Enter, true);
        h.key(Key::Enter, false);
        h.frame(draw);
        h.frame(draw);
    }
    EXPECT_EQ(count, 37u);
    EXPECT_EQ(bpm, 37.0);
}

TEST(Values, DraggingStopsAtTheEnds) {
    Harness h;
    std::uint32_t bars = 3;
    auto draw = [&](Ui& ui) { drag_value(ui, "##bars", bars, 1, 64, DragLook{"", "", 0, 1.0f, 80.0f}); };
    h.frame(draw);
    const auto* n = h.node(Role::Slider, "");
    ASSERT_NE(n, nullptr);
    const Vec2 at = n->bounds.center();
    h.move_to(at);
    h.frame(draw);
    h.press(at);
    h.frame(draw);
    // The button stays down while the pointer goes 400 pixels left, far more than the two steps
    // from 3 to 1. The rest of the travel must neither go below 1 nor wrap the unsigned value.
    for (int i = 1; i <= 20; ++i) {
        h.move_to({at.x - 20.0f * static_cast<float>(i), at.y});
        h.frame(draw);
    }
    EXPECT_EQ(bars, 1u);
    // Still the same drag: the first step jumps from 400 pixels left of the start to 10 right of
    // it, and the last ends 400 right, well past what 64 needs.
    for (int i = 1; i <= 40; ++i) {
        h.move_to({at.x + 10.0f * static_cast<float>(i), at.y});
        h.frame(draw);
    }
    EXPECT_EQ(bars, 64u);
    h.release({at.x + 400.0f, at.y});
    h.frame(draw);
    EXPECT_EQ(h.node(Role::Slider, "")->value, 64.0);
    EXPECT_EQ(h.node(Role::Slider, "")->max, 64.0);
}

TEST(Values, DragFormatKeepsItsTextsAndEscapesPercent) {
    EXPECT_EQ(drag_format("start bpm ", "%.1f", ""), "start bpm %.1f");
    EXPECT_EQ(drag_format("", "%.2f", " s"), "%.2f s");
    // Only the surrounding texts are escaped: "100% " becomes "100%% " and " %d" becomes " %%d",
    // while "%u" passes through as the one live conversion. An unescaped %d would ask for an
    // argument nobody supplies.
    EXPECT_EQ(drag_format("100% ", "%u", " %d"), "100%% %u %%d");
}

TEST(Values, ComboAnswersThePickedEntryOnce) {
    Harness h;
    const std::string_view items[] = {"2", "4", "8", "16"};
    std::string shown = "4";
    int picks = 0;
    auto draw = [&](Ui& ui) {
        // The pick is fed back into the shown text, as a caller would do, and picks counts the
        // frames that answered, so an answer repeated in a later frame would show as 2.
        if (auto i = combo(ui, "##den", shown, items)) {
            shown = std::string(items[*i]);
            ++picks;
        }
    };
    h.frame(draw);
    const auto* box = h.node(Role::Button, "");
    ASSERT_NE(box, nullptr);
    const Vec2 at = box->bounds.center();
    h.move_to(at);
    h.frame(draw);
    h.press(at);
    h.frame(draw);
    h.release(at);
    h.frame(draw);
    h.frame(draw);
    // Entries have nodes only while the list is open, so this lookup also proves that the first
    // click opened it.
    const auto* entry = h.node(Role::MenuItem, "16");
    ASSERT_NE(entry, nullptr) << "the list is open";
    const Vec2 e = entry->bounds.center();
    h.move_to(e);
    h.frame(draw);
    h.press(e);
    h.frame(draw);
    h.release(e);
    h.frame(draw);
    h.frame(draw);
    EXPECT_EQ(shown, "16");
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(h.node(Role::MenuItem, "16"), nullptr) << "the list closed";
}

TEST(Values, CheckboxAndButtonNodes) {
    Harness h;
    bool on = false;
    int clicks = 0;
    auto draw = [&](Ui& ui) {
        checkbox(ui, "Snap", on);
        if (push_button(ui, "Go##first", Color32::from_rgb(255, 255, 255))) ++clicks;
    };
    h.frame(draw);
    const auto* box = h.node(Role::CheckBox, "Snap");
    const auto* go = h.node(Role::Button, "Go");
    ASSERT_TRUE(box && go);
    EXPECT_EQ(box->selected, false);
    // Both centres are computed when the list is built, before the loop draws a frame, so neither
    // node is read after the tree changes.
    for (const Vec2 at : {box->bounds.center(), go->bounds.center()}) {
        h.move_to(at);
        h.frame(draw);
        h.press(at);
        h.frame(draw);
        h.release(at);
        h.frame(draw);
    }
    EXPECT_TRUE(on);
    EXPECT_EQ(clicks, 1);
    // Looked up afresh, since the earlier pointer belongs to the tree from before the click.
    EXPECT_EQ(h.node(Role::CheckBox, "Snap")->selected, true);
}

}  // namespace
}  // namespace quorvane::imx

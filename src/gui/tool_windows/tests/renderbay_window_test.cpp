// The offline-processing window drawn by the dialog cycle: its title, the
// sliders each process shows, the remembered values and what "Render" sends.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/tests/app_fakes.h"
#include "gui/tool_windows/renderbay.h"
#include "imx/harness.h"
#include "imx/keys.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

// Queues one event; it reaches the window with the next frame drawn, so the helpers below draw a
// frame after each step.
[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

struct RenderbayFixture : AppFixture {
    imx::Harness h{{1200.0f, 800.0f}};

    // Goes through the dialog cycle rather than calling show_renderbay, so opening and closing are
    // tested as the program does them.
    void frame() {
        h.frame([&](imx::Ui& ui) { dialogs::show(*app, ui.ctx()); });
    }
    // Sets the process id as the program's state holds it. The second frame draws with the size
    // measured in the first, since the window's height follows its content.
    void open(std::string process) {
        app->ui_state.renderbay = std::move(process);
        frame();
        frame();
    }
    // A click when both points are equal, otherwise a drag. The pointer rests one frame over the
    // widget before the press so that the hover is known, and the modifiers are held until the
    // release has been drawn.
    void press_release(imx::Vec2 from, imx::Vec2 to, imx::Modifiers mods = {}) {
        h.hold(mods);
        send(h, imx::event::PointerMoved{from});
        frame();
        send(h, imx::event::PointerButton{from, imx::PointerButton::Primary, true, mods});
        frame();
        if (to.x != from.x || to.y != from.y) {
            send(h, imx::event::PointerMoved{to});
            frame();
        }
        send(h, imx::event::PointerButton{to, imx::PointerButton::Primary, false, mods});
        frame();
        h.hold({});
        frame();
    }
    void render() {
        const auto* button = h.node(imx::Role::Button, "Render");
        ASSERT_NE(button, nullptr);
        const auto c = button->bounds.center();
        press_release(c, c);
    }
    // The parameter object of the last "renderbay.process", as compact JSON.
    std::string sent() {
        const auto calls = port->calls_of("renderbay.process");
        if (calls.empty()) return "<none>";
        return calls.back().params.dump();
    }
};

TEST(Renderbay, NumbersStandBesideTheSlidersAndLabelsStayWhole) {
    RenderbayFixture f;
    // Two catalogue processes with their own parameters and one from kOwn, so both sources of
    // slider rows are laid out.
    for (const char* process : {"lofi", "channel_strip", "normalize"}) {
        SCOPED_TRACE(process);
        f.open(process);
        const auto* window = f.h.node(imx::Role::Window, std::string("Renderbay \u00b7 ") +
                                                            dialogs::renderbay_display_name(process));
        ASSERT_NE(window, nullptr);
        const auto sliders = f.h.nodes(imx::Role::Slider);
        ASSERT_FALSE(sliders.empty());
        // No label position seen yet; the first slider sets it and the others must match it.
        float label_left = -1.0f;
        for (const auto* slider : sliders) {
            SCOPED_TRACE(slider->name);
            const imx::AccessNode* label = testing::check_slider_row(f.h, *slider);
            ASSERT_NE(label, nullptr);
            EXPECT_LE(label->bounds.max.x, window->bounds.max.x - ImGui::GetStyle().WindowPadding.x + 0.5f)
                << "the whole label inside the window";
            if (label_left < 0.0f) label_left = label->bounds.min.x;
            EXPECT_FLOAT_EQ(label->bounds.min.x, label_left) << "labels in one column";
        }
        // Closes the window before the next process, so no node of this one is left to be found.
        f.app->ui_state.renderbay.reset();
        f.frame();
    }
}

TEST(Renderbay, DisplayNames) {
    EXPECT_EQ(dialogs::renderbay_display_name("gain"), "Gain");
    EXPECT_EQ(dialogs::renderbay_display_name("dc_offset_removal"), "DC Offset Removal");
    // No catalogue entry: the id is shown with spaces, and its case is left alone.
    EXPECT_EQ(dialogs::renderbay_display_name("time_stretch"), "time stretch");
    // The colon and the capitals of a plug-in id stay; the underscore is the one character
    // replaced.
    EXPECT_EQ(dialogs::renderbay_display_name("vst3:My_Plug"), "vst3:My Plug");
}

TEST(Renderbay, EachProcessShowsItsSlidersAndRendersItsValues) {
    struct Case {
        const char* process;
        std::vector<std::string> sliders;
        bool no_parameters;
        const char* sent;
    };
    // "reverse" and "invert" both have no slider, but "invert" is in the catalogue and so shows no
    // "No parameters." label. The number for "normalize" is the float -0.1 widened to double.
    const Case cases[] = {
        {"normalize", {"Peak dB"}, false, R"({"params":{"target_db":-0.10000000149011612},"process":"normalize"})"},
        {"reverse", {}, true, R"({"params":{},"process":"reverse"})"},
        {"gain", {"Gain"}, false, R"({"params":{"gain":0.0},"process":"gain"})"},
        {"invert", {}, false, R"({"params":{},"process":"invert"})"},
        {"vst3:Some.Plugin", {}, true, R"({"params":{},"process":"vst3:Some.Plugin"})"},
        {"time_stretch", {"Length ratio"}, false, R"({"params":{"ratio":1.0},"process":"time_stretch"})"},
        {"varispeed", {"Speed"}, false, R"({"params":{"speed":1.0},"process":"varispeed"})"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no remembered value or earlier call carries over.
        RenderbayFixture f;
        // An empty object as the answer makes the command succeed without selected clips.
        f.port->answers["renderbay.process"] = J::object();
        f.open(c.process);
        std::vector<std::string> sliders;
        for (const auto* n : f.h.nodes(imx::Role::Slider)) sliders.push_back(n->name);
        // Compares names and order, so an extra, missing or moved slider fails.
        EXPECT_EQ(sliders, c.sliders) << c.process;
        EXPECT_EQ(f.h.node(imx::Role::Label, "No parameters.") != nullptr, c.no_parameters) << c.process;
        EXPECT_NE(f.h.node(imx::Role::Label, "Processes the selected clips and replaces them with rendered audio."),
                  nullptr);
        f.render();
        EXPECT_EQ(f.sent(), c.sent) << c.process;
        EXPECT_EQ(f.app->ui_state.renderbay, c.process) << "the window stays open";
    }
    // The node must carry the catalogue's range and default, not just the name.
    RenderbayFixture f;
    f.open("gain");
    const auto* gain = f.h.node(imx::Role::Slider, "Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->min, -96.0);
    EXPECT_EQ(gain->max, 24.0);
    EXPECT_EQ(gain->value, 0.0);
    const auto* title = f.h.nodes(imx::Role::Window).empty() ? nullptr : f.h.nodes(imx::Role::Window).front();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->name, "Renderbay \u00b7 Gain");
}

TEST(Renderbay, TypedValueSurvivesReopeningAndOtherProcesses) {
    RenderbayFixture f;
    f.port->answers["renderbay.process"] = J::object();
    f.open("pitch_shift");
    const auto* semitones = f.h.node(imx::Role::Slider, "Semitones");
    ASSERT_NE(semitones, nullptr);
    EXPECT_EQ(semitones->value, 0.0);
    // Ctrl-click turns the slider into a field; the typed number replaces the value.
    const auto c = semitones->bounds.center();
    // Pointer and modifier go through the same helper as a plain click; the Ctrl held during the
    // press is what opens the field.
    f.press_release(c, c, imx::Modifiers::from_ctrl());
    send(f.h, imx::event::Text{"7"});
    f.frame();
    f.h.key(imx::Key::Enter, true);
    f.h.key(imx::Key::Enter, false);
    f.frame();
    f.frame();
    ASSERT_EQ(f.h.node(imx::Role::Slider, "Semitones")->value, 7.0);

    // Closing clears the process id but not the toolkit's memory, where the values are kept.
    f.app->ui_state.renderbay.reset();
    f.frame();
    EXPECT_TRUE(f.h.nodes(imx::Role::Window).empty());
    // Another process in between must start at its own default of 1 and must not take over the 7.
    f.open("time_stretch");
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Length ratio")->value, 1.0);
    // Switches without closing first; the 7 comes back because the values are stored under the
    // process id.
    f.open("pitch_shift");
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Semitones")->value, 7.0);
    f.render();
    EXPECT_EQ(f.sent(), R"({"params":{"semitones":7.0},"process":"pitch_shift"})");
}

TEST(Renderbay, DraggingPastTheEndKeepsTheEnd) {
    RenderbayFixture f;
    f.open("varispeed");
    const auto* speed = f.h.node(imx::Role::Slider, "Speed");
    ASSERT_NE(speed, nullptr);
    const auto c = speed->bounds.center();
    // Released 400 points past the right end: the value must stop at the maximum of 4, not run on
    // with the pointer.
    f.press_release(c, {speed->bounds.max.x + 400.0f, c.y});
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Speed")->value, 4.0);
    const auto low = f.h.node(imx::Role::Slider, "Speed")->bounds.center();
    f.press_release(low, {speed->bounds.min.x - 400.0f, low.y});
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Speed")->value, 0.25);
}

// With no answer set, the command runs on the real engine and fails for want of a selection. The
// test runs the same parameters once more to get the expected message, then checks that neither
// attempt changed the session.
TEST(Renderbay, NothingSelectedLeavesTheUnavailabilityOnTheStatusLine) {
    RenderbayFixture f;
    f.open("normalize");
    const auto before = f.app->engine->snapshot();
    f.render();
    ASSERT_EQ(f.port->calls_of("renderbay.process").size(), 1u);
    const auto expected = f.app->engine->execute("renderbay.process", f.port->calls.back().params);
    ASSERT_FALSE(expected);
    EXPECT_EQ(f.app->ui_state.status, expected.error().message());
    EXPECT_FALSE(f.app->ui_state.status.empty());
    EXPECT_EQ(f.app->engine->snapshot(), before);
}

TEST(Renderbay, CloseButtonClearsTheProcess) {
    RenderbayFixture f;
    f.open("reverse");
    // Direct toolkit calls act on the current context, so the harness's own is made current first.
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    // Found by its fixed "###" identity, which does not change with the process in the title.
    ImGuiWindow* w = ImGui::FindWindowByName("###quorvane_renderbay");
    ASSERT_NE(w, nullptr);
    // The width set for the first use; no saved size replaces it here.
    EXPECT_EQ(w->Size.x, 360.0f);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    const ImRect bar = w->TitleBarRect();
    // The middle of the close button, worked out from the right end of the title bar with the
    // toolkit's padding and font size.
    const imx::Vec2 close{bar.Max.x - st.FramePadding.x * 3.0f - font * 0.5f, bar.Min.y + st.FramePadding.y + font * 0.5f};
    f.press_release(close, close);
    EXPECT_FALSE(f.app->ui_state.renderbay.has_value());
}

}  // namespace
}  // namespace quorvane::gui

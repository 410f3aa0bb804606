// The floating panels through a headless toolkit: their order and first sizes,
// the close button clearing the saved flag, the big counter's position and
// size, the About tab kept for the run only, the links, the panel header.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;

[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

// Runs the floating windows alone in a headless toolkit, with the application and the toolkit
// context held apart so that either can outlast the other. Tests set flags on the application, run
// frames, then read the windows, nodes and shapes of the last frame.
struct PanelsFixture : AppFixture {
    std::unique_ptr<imx::Harness> h = std::make_unique<imx::Harness>(imx::Vec2{1400.0f, 900.0f});
    std::vector<std::string> opened;

    PanelsFixture() {
        h->ctx().set_recording(true);
        // The opener holds a pointer to this fixture, so the fixture must stay where it was built.
        // It records the address and opens nothing.
        app->services.open_url = [this](std::string_view url) {
            opened.emplace_back(url);
            return true;
        };
    }
    void frame() {
        h->frame([&](imx::Ui& ui) { side_and_floating_panels::floating(*app, ui.ctx()); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // A new toolkit context, as at the next start of the program.
    void restart() {
        // Only the toolkit's memory is lost: the application and its open flags stay. Recording is
        // a setting of the context, so it has to be turned on again.
        h = std::make_unique<imx::Harness>(imx::Vec2{1400.0f, 900.0f});
        h->ctx().set_recording(true);
    }
    std::vector<std::string> windows() { return h->names(imx::Role::Window); }
    // As a pair the value compares with EXPECT_EQ and is printed when a test fails.
    static std::pair<float, float> xy(ImVec2 v) { return {v.x, v.y}; }
    ImGuiWindow* window(std::string_view title) {
        // FindWindowByName searches the current context, so the harness's own is selected first.
        // ImGui keeps windows it has once created, so a result does not mean the window is still
        // shown; windows() tells that.
        ImGui::SetCurrentContext(h->ctx().imgui());
        return ImGui::FindWindowByName(std::string(title).c_str());
    }
    void click_at(imx::Vec2 p) {
        // The move gets a frame of its own so the item is hovered before the press. Press and
        // release are split too, because ImGui's close button acts on the release while a link
        // acts on the press. The last frame draws the outcome.
        send(*h, imx::event::PointerMoved{p});
        frame();
        send(*h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}});
        frame();
        send(*h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}});
        frame();
        frame();
    }
    void click(imx::Role role, std::string_view name) {
        const auto* n = h->node(role, name);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(n, nullptr) << name;
        click_at(n->bounds.center());
    }
    imx::Vec2 close_button(std::string_view title) {
        ImGuiWindow* w = window(title);
        EXPECT_NE(w, nullptr) << title;
        // EXPECT does not stop the function, so this return keeps the null window from being read.
        if (w == nullptr) return {};
        const ImGuiStyle& st = ImGui::GetStyle();
        const float font = ImGui::GetFontSize();
        const ImRect bar = w->TitleBarRect();
        // Follows ImGui's title bar layout, with the button at the right end. With the bar's right
        // edge at 500 and top at 100, padding of 4 by 3 and a 13-point font, the point is 481.5,
        // 109.5.
        return {bar.Max.x - st.FramePadding.x * 2.0f - font * 0.5f - st.FramePadding.x,
                bar.Min.y + st.FramePadding.y + font * 0.5f};
    }
    bool tab_selected(std::string_view tab) {
        ImGui::SetCurrentContext(h->ctx().imgui());
        // Reads the key that the About window writes, with the same fallback to the first tab, so
        // the two must change together.
        const std::uint8_t* stored = h->ctx().temp().get<std::uint8_t>(imx::Id::of("about_tab"));
        const std::uint8_t index = stored ? *stored : 0;
        return side_and_floating_panels::kAboutTabs[index] == tab;
    }
};

TEST(FloatingPanels, OpenWindowsInOrderAtTheirFirstPlaces) {
    PanelsFixture f;
    f.frame();
    EXPECT_TRUE(f.windows().empty());
    auto& s = f.app->ui_state;
    s.show_transport = s.show_big_counter = s.show_about = s.show_session_info = true;
    f.frames(2);
    // The whole list is compared, so the order counts and an extra window would fail the test.
    EXPECT_EQ(f.windows(), (std::vector<std::string>{"Transport", "Big Counter", "About Quorvane", "Session Info"}));
    // Only the position is checked here, since the Transport sizes itself to its contents.
    EXPECT_EQ(f.xy(f.window("Transport")->Pos), (std::pair{400.0f, 500.0f}));
    EXPECT_EQ(f.xy(f.window("Big Counter")->Size), (std::pair{520.0f, 110.0f}));
    EXPECT_EQ(f.xy(f.window("About Quorvane")->Size), (std::pair{640.0f, 420.0f}));
    EXPECT_TRUE(f.window("About Quorvane")->Flags & ImGuiWindowFlags_NoCollapse);
    EXPECT_EQ(f.xy(f.window("Session Info")->Size), (std::pair{480.0f, 360.0f}));
}

TEST(FloatingPanels, OnlyTheOpenWindowTakesTheFirstSize) {
    // A closed window must not hand its first-use size to the next one.
    PanelsFixture f;
    f.app->ui_state.show_session_info = true;
    f.frames(2);
    EXPECT_EQ(f.windows(), std::vector<std::string>{"Session Info"});
    // The Transport is closed but comes earlier in the order; had its position been set anyway,
    // this window would have opened at 400, 500.
    EXPECT_NE(f.xy(f.window("Session Info")->Pos), (std::pair{400.0f, 500.0f}));
    EXPECT_EQ(f.xy(f.window("Session Info")->Size), (std::pair{480.0f, 360.0f}));
}

TEST(FloatingPanels, CloseButtonClearsTheSavedFlag) {
    PanelsFixture f;
    f.app->ui_state.show_big_counter = true;
    // A second open window shows that the click clears one flag and leaves the other alone.
    f.app->ui_state.show_transport = true;
    f.frames(2);
    f.click_at(f.close_button("Big Counter"));
    EXPECT_FALSE(f.app->ui_state.show_big_counter);
    EXPECT_TRUE(f.app->ui_state.show_transport);
    EXPECT_EQ(f.windows(), std::vector<std::string>{"Transport"});
}

TEST(FloatingPanels, BigCounterFollowsSelectionWhenStoppedAndTransportWhilePlaying) {
    PanelsFixture f;
    auto& s = f.session();
    s.edit.main_counter = time::TimeFormat::Samples;
    s.edit.selection = {48000, 96000};
    // Differs from the selection's start, so the text shows which of the two positions was used.
    f.app->engine->transport.position = 7000;
    f.app->ui_state.show_big_counter = true;
    f.frames(2);
    EXPECT_EQ(side_and_floating_panels::counter_position(*f.app), 48000);
    EXPECT_NE(f.h->node(imx::Role::Label, side_and_floating_panels::counter_text(*f.app)), nullptr);
    EXPECT_EQ(side_and_floating_panels::counter_text(*f.app), "48000");
    s.edit.selection = {100, 200};
    f.frame();
    EXPECT_NE(f.h->node(imx::Role::Label, "100"), nullptr);
    // Set directly on the engine; the position stays at 7000 for the next frame, which makes the
    // expected text exact.
    f.app->engine->transport.playing = true;
    f.frame();
    EXPECT_NE(f.h->node(imx::Role::Label, "7000"), nullptr);
    // The digits stand on the counter's background.
    bool black = false, digits = false;
    // The exact colours expected are the dark theme's, so this relies on that theme being in
    // force.
    for (const auto& shape : f.h->shapes()) {
        if (shape.kind == imx::Shape::Kind::RectFilled && shape.color == imx::Color32::from_rgb(0, 0, 0)) black = true;
        if (shape.kind == imx::Shape::Kind::Text && shape.text == "7000" &&
            shape.color == imx::Color32::from_rgb(104, 220, 120))
            digits = true;
    }
    EXPECT_TRUE(black);
    EXPECT_TRUE(digits);
}

TEST(FloatingPanels, CounterTextSizeStaysWithinItsBounds) {
    // The edges matter most: 33.4 gives 20.04, just above the lower bound, and 200 lands exactly
    // on the upper one. Negative and non-finite heights must all give 20.
    const std::pair<float, float> cases[] = {
        {0.0f, 20.0f}, {10.0f, 20.0f}, {33.4f, 20.04f}, {100.0f, 60.0f}, {200.0f, 120.0f}, {2000.0f, 120.0f},
        {-5.0f, 20.0f}, {std::numeric_limits<float>::quiet_NaN(), 20.0f},
        {std::numeric_limits<float>::infinity(), 20.0f},
    };
    for (const auto& [height, size] : cases) EXPECT_FLOAT_EQ(side_and_floating_panels::counter_text_size(height), size) << height;
}

TEST(FloatingPanels, AboutTabLastsForTheRunOnly) {
    PanelsFixture f;
    f.app->ui_state.show_about = true;
    f.frames(2);
    EXPECT_NE(f.h->node(imx::Role::Label, "Version 0.6.0"), nullptr);
    f.click(imx::Role::Button, "Contributors");
    EXPECT_TRUE(f.tab_selected("Contributors"));
    // The version label belongs to the first tab's contents, so its absence shows that the body
    // changed and not just the stored index.
    EXPECT_EQ(f.h->node(imx::Role::Label, "Version 0.6.0"), nullptr);
    f.click_at(f.close_button("About Quorvane"));
    EXPECT_FALSE(f.app->ui_state.show_about);
    // Reopened in the same toolkit context, the window must come back on the tab it was closed
    // with.
    f.app->ui_state.show_about = true;
    f.frames(2);
    EXPECT_TRUE(f.tab_selected("Contributors"));
    EXPECT_EQ(f.h->node(imx::Role::Label, "Version 0.6.0"), nullptr);
    // The open flag survives in the application, so the window is drawn again at once, but the
    // stored tab is gone.
    f.restart();
    f.frames(2);
    EXPECT_TRUE(f.tab_selected("About"));
    EXPECT_NE(f.h->node(imx::Role::Label, "Version 0.6.0"), nullptr);
}

TEST(FloatingPanels, AboutLinksGoThroughTheBrowserOpener) {
    PanelsFixture f;
    f.app->ui_state.show_about = true;
    f.frames(2);
    f.click(imx::Role::Button, "quorvane.org");
    f.click(imx::Role::Button, "Contact the developers");
    // Comparing the whole list also shows that one click opens a page once, though click_at runs
    // four frames.
    EXPECT_EQ(f.opened, (std::vector<std::string>{"https://quorvane.org", "https://quorvane.org/contact"}));
}

TEST(PanelHeader, StripFillTitleAndBottomLineInBothThemes) {
    for (const bool light : {false, true}) {
        AppFixture app;
        imx::Harness h({300.0f, 200.0f});
        h.ctx().set_recording(true);
        theme::LIGHT_THEME = light;
        h.frame([&](imx::Ui& ui) {
            ImGui::SetNextWindowPos({10.0f, 10.0f});
            ImGui::SetNextWindowSize({200.0f, 100.0f});
            ImGui::Begin("panel");
            // An ImGui label would hide everything from "##" on, and a format call would read "%s"
            // as an argument. The strip must show both as they stand.
            side_and_floating_panels::panel_header(ui, "Tracks ##%s");
            ImGui::End();
        });
        // The theme is a global, so it is put back before the first ASSERT; an early return would
        // otherwise leave later tests in the light theme.
        theme::LIGHT_THEME = false;
        const imx::AccessNode* header = nullptr;
        for (const auto& n : h.ctx().access().nodes())
            if (n.name == "Tracks ##%s") header = &n;
        ASSERT_NE(header, nullptr);
        EXPECT_FLOAT_EQ(header->bounds.height(), 22.0f);
        const auto fill = light ? imx::Color32::from_rgb(255, 255, 255) : imx::Color32::from_rgb(44, 44, 45);
        const auto title = light ? imx::Color32::from_rgb(45, 47, 53) : imx::Color32::from_rgb(196, 196, 198);
        const auto line = light ? imx::Color32::from_rgb(190, 193, 200) : imx::Color32::from_rgb(14, 14, 14);
        int found = 0;
        for (const auto& s : h.shapes()) {
            // Exact comparison of the corners works because the fill and the node are given the
            // same rectangle.
            if (s.kind == imx::Shape::Kind::RectFilled && s.color == fill && s.points[0] == header->bounds.min &&
                s.points[1] == header->bounds.max)
                ++found;
            if (s.kind == imx::Shape::Kind::Text && s.text == "Tracks ##%s" && s.color == title &&
                s.points[0].x == header->bounds.min.x + 8.0f)
                ++found;
            if (s.kind == imx::Shape::Kind::Line && s.color == line && s.points[0].x == header->bounds.min.x &&
                s.points[1].x == header->bounds.max.x)
                ++found;
        }
        // One match each for fill, title and line; a part that is absent, or drawn twice, changes
        // the count.
        EXPECT_EQ(found, 3) << (light ? "light" : "dark");
    }
}

}  // namespace
}  // namespace quorvane::gui

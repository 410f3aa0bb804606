// The toolbar drawn headless over a real engine: click points from the box
// table, the commands each control sends, lit states, the MIDI readouts, the
// counters and the drop-down menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/edit_window/toolbar.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"
#include "time/tempo.h"
#include "gui/tests/meter_lists.h"

namespace quorvane::gui {
namespace {

using imx::Shape;
using imx::Vec2;
using testing::AppFixture;

// Below a 24-point in-window menu bar, as in the running program.
constexpr imx::Rect kArea{{0.0f, 24.0f}, {1600.0f, 102.0f}};

struct ToolbarFixture {
    explicit ToolbarFixture(bool with_player = true, Vec2 screen = {1600.0f, 900.0f})
        : f(with_player), h(screen) {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
    }
    model::Session& session() { return f.session(); }
    model::EditState& edit() { return session().edit; }
    imx::Rect box(int i) const { return toolbar::box_rect(kArea, i); }
    void draw() {
        h.frame([&](imx::Ui& ui) { toolbar::show(*f.app, ui, kArea); });
    }
    void click(Vec2 at, imx::Modifiers m = {}) {
        h.move_to(at);
        draw();
        h.button(at, imx::PointerButton::Primary, true, m);
        draw();
        h.button(at, imx::PointerButton::Primary, false, m);
        draw();
    }
    std::vector<testing::ObservingPort::Call> calls(std::string_view id) const { return f.port->calls_of(id); }
    json::Value last(std::string_view id) const {
        const auto c = calls(id);
        return c.empty() ? json::Value() : c.back().params;
    }
    std::size_t fills(imx::Color32 c, imx::Rect within) const {
        return static_cast<std::size_t>(std::count_if(h.shapes().begin(), h.shapes().end(), [&](const Shape& s) {
            return s.kind == Shape::Kind::RectFilled && s.color == c && within.contains(s.points[0]) &&
                   within.contains(s.points[1]);
        }));
    }
    bool has_color(imx::Color32 c, imx::Rect within) const {
        return std::any_of(h.shapes().begin(), h.shapes().end(), [&](const Shape& s) {
            return s.color == c && !s.points.empty() && within.contains(s.points[0]);
        });
    }
    const Shape* text(std::string_view t) const {
        for (const auto& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    // Opens the menu of a field and picks the entry named `name`.
    void pick(Vec2 field, std::string_view name) {
        click(field);
        const imx::AccessNode* item = h.node(imx::Role::MenuItem, name);
        ASSERT_NE(item, nullptr) << name;
        click(item->bounds.center());
    }

    AppFixture f;
    imx::Harness h;
};

constexpr imx::Color32 kLit{92, 196, 108, 255};
constexpr imx::Color32 kAccent{64, 132, 196, 255};

TEST(Toolbar, BoxesFollowTheRowTable) {
    // Eight boxes 8 points apart from x = 8, centred on a 64-point row 4 below the top.
    const float xs[] = {8, 128, 264, 578, 904, 1082, 1266, 1424};
    for (int i = 0; i < 8; ++i) {
        const imx::Rect r = toolbar::box_rect(kArea, i);
        EXPECT_EQ(r.min.x, xs[i]) << i;
        EXPECT_EQ(r.center().y, 24.0f + 4.0f + 32.0f) << i;
        EXPECT_EQ(r.width(), toolbar::kBoxes[i].w) << i;
    }
    ToolbarFixture t;
    t.draw();
    EXPECT_EQ(t.fills({30, 30, 31, 255}, kArea), 1u);
    EXPECT_EQ(t.fills({24, 24, 25, 255}, kArea), 4u);  // control boxes
    EXPECT_EQ(t.fills({4, 4, 4, 255}, kArea), 3u);     // display boxes
}

TEST(Toolbar, EditModeButtons) {
    ToolbarFixture t;
    // SLIP's centre below the menu bar.
    t.click({39.0f, 70.0f});
    EXPECT_EQ(t.last("edit.mode"), (json::Value{{"mode", "slip"}}));

    const Vec2 grid = {39.0f + 50.0f, 70.0f}, shuffle = {39.0f, 50.0f}, spot = {89.0f, 50.0f};
    struct Case {
        model::EditMode mode;
        const char* label;
        bool lit;
        const char* sends;
    };
    for (const Case& c : {Case{model::EditMode::Slip, "GRID", false, "grid"},
                          Case{model::EditMode::Grid, "GRID", true, "relative_grid"},
                          Case{model::EditMode::GridRelative, "REL GRID", true, "grid"},
                          Case{model::EditMode::Shuffle, "GRID", false, "grid"}}) {
        SCOPED_TRACE(c.label);
        t.f.port->answers["edit.mode"] = json::Value::object();  // keep the mode under test
        t.edit().edit_mode = c.mode;
        t.click(grid);
        EXPECT_EQ(t.last("edit.mode"), (json::Value{{"mode", c.sends}}));
        ASSERT_NE(t.text(c.label), nullptr);
        // One lit button in every mode; GRID is it in both grid modes.
        EXPECT_EQ(t.fills(kLit, t.box(0)), 1u);
        const imx::Rect grid_button{{grid.x - 24.0f, grid.y - 9.0f}, {grid.x + 24.0f, grid.y + 9.0f}};
        EXPECT_EQ(t.fills(kLit, grid_button), c.lit ? 1u : 0u);
    }
    t.click(shuffle);
    EXPECT_EQ(t.last("edit.mode"), (json::Value{{"mode", "shuffle"}}));
    t.click(spot);
    EXPECT_EQ(t.last("edit.mode"), (json::Value{{"mode", "spot"}}));
}

TEST(Toolbar, ZoomButtonsPresetsAndFit) {
    for (const auto& [width, want] : std::vector<std::pair<float, double>>{{1600.0f, 1180.0}, {400.0f, -20.0},
                                                                           {420.0f, 0.0}}) {
        ToolbarFixture t(true, {width, 900.0f});
        t.f.port->answers["view.zoom_fit"] = json::Value::object();
        const imx::Rect z = t.box(1).shrink(5.0f);
        // minus 28, wave 30, plus 28, zoom 28, two points apart.
        t.click({z.min.x + 28.0f + 2.0f + 30.0f + 2.0f + 28.0f + 2.0f + 14.0f, z.min.y + 11.0f});
        EXPECT_EQ(t.last("view.zoom_fit"), (json::Value{{"width_px", want}})) << width;
    }
    ToolbarFixture t;
    const imx::Rect z = t.box(1).shrink(5.0f);
    t.click({z.min.x + 14.0f, z.min.y + 11.0f});
    t.click({z.min.x + 30.0f + 15.0f, z.min.y + 11.0f});
    EXPECT_EQ(t.f.port->ids(), (std::vector<std::string>{"view.zoom_out", "view.waveform_zoom"}));
    EXPECT_EQ(t.last("view.waveform_zoom"), (json::Value{{"factor", 2.0}}));
    // Preset 3: the third 22-point toggle of the second row.
    const Vec2 three{z.min.x + 2.0f * 24.0f + 11.0f, z.min.y + 25.0f + 9.0f};
    t.click(three);
    EXPECT_EQ(t.last("view.zoom_preset"), (json::Value{{"preset", 3}, {"store", false}}));
    t.click(three, imx::Modifiers::from_ctrl());
    EXPECT_EQ(t.last("view.zoom_preset"), (json::Value{{"preset", 3}, {"store", true}}));
}

// The tooltips that name a shortcut name the command key of the platform:
// Ctrl off macOS. The toolkit draws a tooltip as wide as its text.
TEST(Toolbar, TooltipsNameThePlatformsCommandKey) {
    for (const bool mac : {false, true}) {
        ToolbarFixture t;
        ImGui::SetCurrentContext(t.h.ctx().imgui());
        ImGui::GetIO().ConfigMacOSXBehaviors = mac;
        const imx::Rect z = t.box(1).shrink(5.0f);
        const imx::Rect transport = t.box(5).shrink(5.0f);
        struct Case {
            Vec2 at;
            const char* off_mac;
            const char* on_mac;
        };
        const Case cases[] = {
            {{z.min.x + 14.0f, z.min.y + 11.0f}, "Zoom out (Ctrl+[)", "Zoom out (Cmd+[)"},
            {{z.min.x + 30.0f + 15.0f, z.min.y + 11.0f}, "Waveform zoom in (Ctrl+Alt+])", "Waveform zoom in (Cmd+Alt+])"},
            {{z.min.x + 11.0f, z.min.y + 25.0f + 9.0f}, "Zoom preset (click to recall, Ctrl-click to store)",
             "Zoom preset (click to recall, Cmd-click to store)"},
            {{transport.min.x + 19.0f, transport.min.y + 14.0f}, "Loop Playback (Ctrl+Shift+L)",
             "Loop Playback (Cmd+Shift+L)"},
            {{transport.min.x + 3.0f * 41.0f + 19.0f, transport.min.y + 14.0f}, "Record (Ctrl+Space)",
             "Record (Cmd+Space)"},
        };
        for (const Case& c : cases) {
            const char* want = mac ? c.on_mac : c.off_mac;
            SCOPED_TRACE(want);
            t.h.move_to(c.at);
            for (int i = 0; i < 40; ++i) t.draw();
            ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
            ASSERT_NE(tip, nullptr);
            EXPECT_TRUE(tip->WasActive);
            EXPECT_FLOAT_EQ(tip->ContentSize.x, ImGui::CalcTextSize(want).x);
            t.h.move_to({5.0f, 895.0f});
            for (int i = 0; i < 2; ++i) t.draw();
        }
        ImGui::GetIO().ConfigMacOSXBehaviors = false;
    }
}

TEST(Toolbar, ToolsSmartBarAndOptions) {
    ToolbarFixture t;
    t.f.port->answers["edit.tool"] = json::Value::object();
    t.edit().keyboard_focus = "clips";
    const imx::Rect in = t.box(2).shrink(5.0f);
    const auto tool_at = [&](int i) { return Vec2{in.min.x + 38.0f * static_cast<float>(i) + 18.0f, in.min.y + 13.0f}; };

    // The tool row and the bar above it (the option row has lit buttons of its own).
    const imx::Rect row1{{t.box(2).min.x, t.box(2).min.y - 2.0f}, {t.box(2).max.x, in.min.y + 26.5f}};
    // Smart: Trim, Selector and Grabber lit and the bar in the accent colour.
    t.edit().tool = model::Tool::Smart;
    t.draw();
    EXPECT_EQ(t.fills(kAccent, row1), 3u + 1u);
    for (int i : {1, 2, 3}) {
        t.click(tool_at(i));
        EXPECT_EQ(t.last("edit.tool"), (json::Value{{"tool", std::array{"trim", "selector", "grabber"}[i - 1]}}));
    }
    t.edit().tool = model::Tool::Pencil;
    t.draw();
    EXPECT_EQ(t.fills(kAccent, row1), 1u);
    EXPECT_EQ(t.fills({64, 64, 66, 255}, row1), 1u);  // the bar, inactive
    // The bar's sensitive strip reaches a point above the box.
    t.click({in.min.x + 94.0f, t.box(2).min.y - 0.5f});
    EXPECT_EQ(t.last("edit.tool"), (json::Value{{"tool", "smart"}}));
    t.click(tool_at(0));
    EXPECT_EQ(t.last("edit.tool"), (json::Value{{"tool", "zoom"}}));

    // Options: five icons, then "a-z", on only for the commands focus.
    const float y2 = in.min.y + 29.0f + 9.0f;
    const imx::Rect az = imx::Rect::from_min_size({in.min.x + 5.0f * 38.0f, in.min.y + 29.0f}, {36.0f, 18.0f});
    for (const auto& [focus, on] : std::vector<std::pair<std::string, bool>>{
             {"clips", false}, {"groups", false}, {"commands", true}, {"Commands", false}}) {
        t.edit().keyboard_focus = focus;
        t.draw();
        EXPECT_EQ(t.fills(kAccent, az), on ? 1u : 0u) << focus;
    }
    t.click(az.center());
    t.click({in.min.x + 38.0f + 18.0f, y2});
    EXPECT_EQ(t.calls("options.keyboard_focus").size(), 1u);
    EXPECT_EQ(t.last("options.link_timeline_edit"), json::Value::object());
}

TEST(Toolbar, TransportColoursAndCommands) {
    ToolbarFixture t;
    for (const char* id : {"transport.stop", "transport.play", "transport.record", "transport.rtz"})
        t.f.port->answers[id] = json::Value::object();
    const imx::Rect in = t.box(5).shrink(5.0f);
    const imx::Rect stop = imx::Rect::from_min_size({in.min.x + 41.0f, in.min.y}, {38.0f, 28.0f});
    const imx::Rect play = imx::Rect::from_min_size({in.min.x + 2.0f * 41.0f, in.min.y}, {38.0f, 28.0f});
    t.draw();
    EXPECT_EQ(t.fills({40, 90, 50, 255}, t.box(5)), 0u);
    EXPECT_TRUE(t.has_color({104, 220, 120, 255}, play));  // the play icon, green
    EXPECT_TRUE(t.has_color(kAccent, stop));
    EXPECT_FALSE(t.has_color({214, 214, 214, 255}, stop));

    t.f.app->engine->transport.playing = true;
    t.f.app->engine->transport.recording = true;
    t.draw();
    EXPECT_EQ(t.fills({40, 90, 50, 255}, play), 1u);
    EXPECT_TRUE(t.has_color({120, 255, 140, 255}, play));
    EXPECT_EQ(t.fills({110, 30, 30, 255}, t.box(5)), 1u);
    EXPECT_TRUE(t.has_color({214, 214, 214, 255}, stop));  // the stop icon in the strong text colour
    EXPECT_FALSE(t.has_color(kAccent, stop));

    t.click(play.center());
    t.click({in.min.x + 41.0f + 19.0f, in.min.y + 14.0f});
    t.click({in.min.x + 3.0f * 41.0f + 19.0f, in.min.y + 14.0f});
    t.click({in.min.x + 19.0f, in.min.y + 32.0f + 11.0f});
    t.click({in.min.x + 19.0f, in.min.y + 14.0f});
    EXPECT_EQ(t.f.port->ids(), (std::vector<std::string>{"transport.play", "transport.stop", "transport.record",
                                                          "transport.rtz", "options.loop_playback"}));
}

// A long meter list in tick order is searched, not walked; the readout stays
// the walk's: the last change at or before the position in list order, 4/4
// before the first.
TEST(Toolbar, MidiReadoutOfALongMeterListIsTheWalks) {
    model::Session s = model::Session::make("Song", 48000);
    const auto lists = testing::long_meter_lists();
    for (std::size_t n = 0; n < lists.size(); ++n) {
        const auto* list = &lists[n];
        s.tempo.meters = *list;
        for (const time::Tick t : testing::ticks_around(*list)) {
            const std::int64_t at = std::llround(s.tempo.ticks_to_samples(t, 48000));
            const time::Tick tick = s.tempo.samples_to_ticks(at, 48000);
            toolbar::MidiReadout want;
            for (const auto& m : *list)
                if (m.tick <= tick) want = {m.numerator, m.denominator, 120.0};
            ASSERT_EQ(toolbar::midi_readout(s, at), want) << "list " << n << ", tick " << t;
        }
    }
}

TEST(Toolbar, MidiReadoutLooksUpMeterAndTempo) {
    model::Session s = model::Session::make("Song", 48000);
    s.tempo.tempos = {{0, 100.0}, {3840, 150.0}};
    s.tempo.meters = {{0, 3, 4}, {7680, 6, 8}};
    // At 100 bpm a tick is 30 samples: tick 3840 is sample 115200; at 150 bpm
    // 20, so tick 7680 is sample 192000.
    struct Case {
        std::int64_t at;
        toolbar::MidiReadout want;
    };
    for (const Case& c : {Case{0, {3, 4, 100.0}}, Case{115180, {3, 4, 100.0}}, Case{115200, {3, 4, 150.0}},
                          Case{191980, {3, 4, 150.0}}, Case{192000, {6, 8, 150.0}}})
        EXPECT_EQ(toolbar::midi_readout(s, c.at), c.want) << c.at;
    // Before the first event of each kind: 4/4 and 120 (the rulers take the first event).
    s.tempo.tempos = {{1920, 90.0}};
    s.tempo.meters = {{1920, 7, 8}};
    EXPECT_EQ(toolbar::midi_readout(s, 0), (toolbar::MidiReadout{4, 4, 120.0}));
    s.tempo.tempos.clear();
    s.tempo.meters.clear();
    EXPECT_EQ(toolbar::midi_readout(s, 480000), (toolbar::MidiReadout{4, 4, 120.0}));

    // Drawn: the selection start while stopped, the transport while playing.
    ToolbarFixture t;
    t.session().tempo.tempos = {{0, 100.0}, {3840, 150.0}};
    t.edit().selection = {200000, 300000};
    t.f.app->engine->transport.position = 0;
    t.draw();
    EXPECT_NE(t.text("150.0000"), nullptr);
    EXPECT_NE(t.text("4/4"), nullptr);
    EXPECT_NE(t.text("2 bars"), nullptr);
    t.f.app->engine->transport.playing = true;
    t.draw();
    EXPECT_NE(t.text("100.0000"), nullptr);
    EXPECT_EQ(t.text("150.0000"), nullptr);

    t.f.app->engine->transport.playing = false;
    const imx::Rect b = t.box(6);
    t.click({b.min.x + 38.0f, b.min.y + 13.0f});
    t.click({b.min.x + 15.0f, b.min.y + 49.0f});
    EXPECT_EQ(t.f.port->ids(), (std::vector<std::string>{"options.countoff", "options.click"}));
}

// A double-click on the tempo opens the tempo dialog on the change it shows.
TEST(Toolbar, DoubleClickOnTheTempoEditsTheChangeShown) {
    struct Case {
        std::vector<time::TempoEvent> tempos;
        std::int64_t selection;
        std::int64_t at;
        double bpm;
    };
    // At 100 bpm a tick is 30 samples: tick 3840 is sample 115200.
    const Case cases[] = {
        {{{0, 100.0}, {3840, 150.0}}, 200000, 115200, 150.0},
        {{{0, 100.0}, {3840, 150.0}}, 1000, 0, 100.0},
        {{}, 5000, 0, 120.0},
        {{{1920, 90.0}}, 0, 0, 120.0},  // before the first change: the start, at 120
    };
    for (const auto& c : cases) {
        ToolbarFixture t;
        t.session().tempo.tempos = c.tempos;
        t.edit().selection = {c.selection, c.selection};
        t.draw();
        const imx::Rect b = t.box(6);
        const Vec2 at{b.max.x - 30.0f, b.min.y + 48.0f};
        t.click(at);
        EXPECT_FALSE(t.f.app->dialogs.dialog.has_value()) << "a single click opens nothing";
        t.click(at);
        ASSERT_TRUE(t.f.app->dialogs.dialog.has_value()) << c.selection;
        const auto* tc = std::get_if<TempoChange>(&*t.f.app->dialogs.dialog);
        ASSERT_NE(tc, nullptr);
        EXPECT_EQ(tc->at, c.at) << c.selection;
        EXPECT_EQ(tc->bpm, c.bpm) << c.selection;
        EXPECT_TRUE(t.f.port->ids().empty()) << "the dialog runs the command, not the toolbar";
    }
}

TEST(Toolbar, CountersFollowTransportOrSelection) {
    ToolbarFixture t;
    auto& e = t.edit();
    e.main_counter = time::TimeFormat::Samples;
    e.sub_counter.reset();
    e.selection = {48000, 96000};
    t.f.app->engine->transport.position = 12345;
    t.draw();
    // Stopped: the main and sub counters show the selection start (an unset sub counter counts samples).
    const Shape* main = t.text("48000");
    ASSERT_NE(main, nullptr);
    EXPECT_NE(t.text("96000"), nullptr);
    EXPECT_EQ(t.text("12345"), nullptr);
    std::size_t starts = 0;
    for (const auto& s : t.h.shapes()) starts += s.kind == Shape::Kind::Text && s.text == "48000";
    EXPECT_EQ(starts, 4u);  // main, Start, Length (48000 samples long) and Sub

    t.f.app->engine->transport.playing = true;
    t.draw();
    std::size_t playing = 0;
    for (const auto& s : t.h.shapes()) playing += s.kind == Shape::Kind::Text && s.text == "12345";
    EXPECT_EQ(playing, 2u);  // main and sub follow the transport
    EXPECT_NE(t.text("96000"), nullptr);  // End still shows the selection

    // An empty selection shows a zero length in the main counter's format.
    t.f.app->engine->transport.playing = false;
    e.main_counter = time::TimeFormat::MinSecs;
    e.selection = {96000, 96000};
    t.draw();
    const auto& s = t.session();
    EXPECT_NE(t.text(time::format_length(96000, 0, time::TimeFormat::MinSecs, 48000, s.tempo, s.frame_rate)), nullptr);

    ToolbarFixture fresh;
    fresh.draw();
    EXPECT_NE(fresh.text("saved \u00b7 audio on"), nullptr);
    ToolbarFixture none(false);
    none.draw();
    EXPECT_NE(none.text("saved \u00b7 no audio engine"), nullptr);
    EXPECT_EQ(toolbar::status_text(true, nullptr), "modified \u00b7 no audio engine");
}

TEST(Toolbar, FormatMenuMarksOneAndValueMenusNone) {
    ToolbarFixture t;
    for (const char* id : {"view.main_counter", "view.grid", "view.nudge"}) t.f.port->answers[id] = json::Value::object();
    t.edit().main_counter = time::TimeFormat::Timecode;
    const imx::Rect c = t.box(3);
    const Vec2 counter{c.min.x + 90.0f, c.min.y + 22.0f};
    t.click(counter);
    auto items = t.h.nodes(imx::Role::MenuItem);
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> names;
    for (const auto* n : items) {
        names.push_back(n->name);
        EXPECT_EQ(n->selected, n->name == "Timecode") << n->name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples"}));
    t.click(items[2]->bounds.center());  // the selected one runs again
    EXPECT_EQ(t.last("view.main_counter"), (json::Value{{"format", "timecode"}}));
    t.pick(counter, "Feet+Frames");
    EXPECT_EQ(t.last("view.main_counter"), (json::Value{{"format", "feet_frames"}}));

    const imx::Rect g = t.box(4);
    const Vec2 grid{g.max.x - 40.0f, g.min.y + 16.0f}, nudge{g.max.x - 40.0f, g.min.y + 44.0f};
    t.click(grid);
    items = t.h.nodes(imx::Role::MenuItem);
    ASSERT_EQ(items.size(), 16u);
    for (const auto* n : items) EXPECT_FALSE(n->selected) << n->name;
    t.click(items[7]->bounds.center());
    EXPECT_EQ(t.last("view.grid"), (json::Value{{"value", "1/8t"}}));
    t.pick(nudge, "1 frame");
    EXPECT_EQ(t.last("view.nudge"), (json::Value{{"value", {{"frames", 1}}}}));
    t.pick(nudge, "10 msec");
    EXPECT_EQ(t.last("view.nudge"), (json::Value{{"value", {{"seconds", 0.01}}}}));
    t.pick(grid, "100 samples");
    EXPECT_EQ(t.last("view.grid"), (json::Value{{"value", {{"samples", 100}}}}));
    EXPECT_EQ(t.calls("view.grid").size(), 2u);
    EXPECT_EQ(t.calls("view.nudge").size(), 2u);

    // The grid-lines switch toggles with {} and is lit while on.
    t.draw();
    const imx::Rect sw{{g.min.x + 6.0f, g.min.y + 8.0f}, {g.min.x + 54.0f, g.min.y + 24.0f}};
    EXPECT_EQ(t.fills(kLit, sw), 1u);
    t.edit().grid_lines = false;
    t.draw();
    EXPECT_EQ(t.fills(kLit, sw), 0u);
    t.click(sw.center());
    EXPECT_EQ(t.last("view.grid_lines"), json::Value::object());
}

// Escape closes the counter format menu and the grid and nudge value menus,
// as a click elsewhere does, and runs nothing.
TEST(Toolbar, ValueMenusCloseOnEscape) {
    ToolbarFixture t;
    const imx::Rect c = t.box(3), g = t.box(4);
    for (const Vec2 field : {Vec2{c.min.x + 90.0f, c.min.y + 22.0f}, Vec2{g.max.x - 40.0f, g.min.y + 16.0f},
                             Vec2{g.max.x - 40.0f, g.min.y + 44.0f}}) {
        t.click(field);
        ASSERT_FALSE(t.h.nodes(imx::Role::MenuItem).empty());
        t.h.key(imx::Key::Escape, true);
        t.h.key(imx::Key::Escape, false);
        t.draw();
        t.draw();
        EXPECT_TRUE(t.h.nodes(imx::Role::MenuItem).empty());
        EXPECT_EQ(t.h.ctx().imgui()->OpenPopupStack.Size, 0);
    }
    EXPECT_TRUE(t.f.port->calls.empty());
}

TEST(Toolbar, LightThemeColours) {
    testing::ThemeGuard guard;
    ToolbarFixture t;
    theme::LIGHT_THEME = true;
    t.edit().edit_mode = model::EditMode::Slip;
    t.draw();
    EXPECT_EQ(t.fills({230, 232, 236, 255}, kArea), 1u);
    EXPECT_EQ(t.fills({75, 158, 88, 255}, t.box(0)), 1u);
    EXPECT_EQ(t.fills({224, 226, 231, 255}, kArea), 3u);
}

}  // namespace
}  // namespace quorvane::gui

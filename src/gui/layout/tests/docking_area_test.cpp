// The docking area of the main windows: "ui.dock" operations and resets, the
// panel flags kept in step with the layouts, arranging floating windows, drags
// ended when a workspace is replaced from outside, and the area as drawn.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "docking/model_json.h"
#include "gui/shell/app.h"
#include "gui/layout/dock_ops.h"
#include "gui/layout/docking_area.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::gui::docking {

// Shared with the workspace tests.
void PrintTo(const Workspace& ws, std::ostream* os);

namespace {

using testing::AppFixture;
using wexel_ui::Floating;
using wexel_ui::Rect;
using wexel_ui::Zone;
using J = json::Value;
using Pl = wexel_ui::Placement<Panel>;

// The tests compare both messages whole, so rewording either one in the layout code fails them.
const std::string kEditOnly = "Clips and MIDI panels belong to the Edit window";
const std::string kOperations =
    "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack";

// Text that does not parse is recorded as a failure, but the test carries on with a default value.
J parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : J();
}

// Uses the writer that show() uses for its actions, so tests send commands an action in the same
// form as the docking area does.
J to_value(const auto& x) {
    J v;
    json::to_value_of(x, v);
    return v;
}

// The window's stored workspace after its flags were applied, as every
// operation starts from it.
Workspace synced(const UiState& state, bool edit) {
    // Works on a copy; the workspace in `state` keeps whatever mismatch with its flags it had.
    Workspace ws = workspace_of(state, edit);
    EXPECT_TRUE(sync(ws, state, edit));
    return ws;
}

// Runs each row against a fresh app and compares the whole settings record afterwards, so a
// refused operation may touch neither the layout, the flags nor the status line.
TEST(DockCommand, ErrorsChangeNothing) {
    // An empty `error` means that any non-empty text will do.
    struct Case {
        bool edit;
        bool reset;
        const char* params;
        std::string error;
    };
    // The rows also pin the order of the checks. An unknown operation without a panel answers
    // "panel is required", and only with a valid panel does the list of operations appear.
    // Operation and panel names are case sensitive, so "Open" and "Tracks" are refused.
    const Case cases[] = {
        // The Mix window refuses the Edit window's panels before anything else.
        {false, false, R"({"operation": "open", "panel": "midi"})", kEditOnly},
        {false, false, R"({"operation": "nonsense", "target": "clips"})", kEditOnly},
        {false, true, R"({"panel": "clips"})", kEditOnly},
        {true, false, R"({})", "operation is required"},
        {true, false, R"({"operation": 3, "panel": "tracks"})", "operation is required"},
        {true, false, R"([1, 2])", "operation is required"},
        {true, false, R"({"operation": "nonsense"})", "panel is required"},
        {true, false, R"({"operation": "nonsense", "panel": "tracks"})", kOperations},
        {true, false, R"({"operation": "Open", "panel": "tracks"})", kOperations},
        {true, false, R"({"operation": "open", "panel": "Tracks"})", "Unknown panel: Tracks"},
        {true, false, R"({"operation": "close", "panel": 4})", "panel is required"},
        {true, false, R"({"operation": "move", "panel": "tracks"})", "target is required"},
        {true, false, R"({"operation": "move", "panel": "tracks", "target": "nowhere"})", "Unknown panel: nowhere"},
        {true, false, R"({"operation": "move", "panel": "tracks", "target": "canvas", "zone": "middle"})",
         "zone must be center, left, right, top or bottom"},
        {true, false, R"({"operation": "move", "panel": "tracks", "target": "canvas", "zone": "left", "before": null})",
         "before only applies to a center move"},
        {true, false, R"({"operation": "move", "panel": "tracks", "target": "clips", "before": 2})",
         "before must be a panel ID or null"},
        {true, false, R"({"operation": "move", "panel": "tracks", "target": "clips", "before": "x"})",
         "Unknown panel: x"},
        {true, false, R"({"operation": "float", "panel": "history", "rect": [10, 10, 300]})",
         "rect must be [x,y,width,height]"},
        {true, false, R"({"operation": "float", "panel": "history"})", "rect must be [x,y,width,height]"},
        {true, false, R"({"operation": "float", "panel": "history", "rect": [10, 10, 300, 2000000]})",
         "rect values must be finite and bounded"},
        {true, false, R"({"operation": "moveFloating", "panel": "history", "rect": [10, "10", 300, 200]})",
         "rect values must be finite and bounded"},
        {true, false, R"({"operation": "setStackOpen", "panel": "tracks"})", "open must be a boolean"},
        {true, false, R"({"operation": "setStackOpen", "panel": "tracks", "open": 1})", "open must be a boolean"},
        {true, false, R"({"operation": "resizeStack", "panel": "tracks"})", "height is required"},
        {true, false, R"({"operation": "resizeStack", "panel": "tracks", "height": -5})",
         "height must be finite and bounded"},
        {true, false, R"({"operation": "resizeStack", "panel": "tracks", "height": "5"})",
         "height must be finite and bounded"},
        {true, false, R"({"operation": "resizeSplit"})", "path is required"},
        {true, false, R"({"operation": "resizeSplit", "path": [false]})", "size is required"},
        // The document view may not be moved, and a missing panel is the library's error.
        {true, false, R"({"operation": "move", "panel": "canvas", "target": "tracks", "zone": "left"})",
         "this panel does not allow the requested docking operation"},
        {true, false, R"({"operation": "activate", "panel": "history"})",
         "source panel is not present in the docking layout"},
        // An action wins over the operation, and its reading error is the answer.
        {true, false, R"({"action": {"Close": {"panel": "nobody"}}, "operation": "open", "panel": "tracks"})", ""},
        // A side-zone move into a split path the layout does not have.
        {true, false, R"({"operation": "resizeSplit", "path": [true, true, true], "size": {"Ratio": 0.5}})",
         "docking destination is no longer present"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        // A non-empty status makes it visible if a refused command clears or overwrites it.
        f.app->ui_state.status = "before";
        const UiState before = f.app->ui_state;
        // Calls command_for() and not command(), so the row picks the workspace whichever main
        // window is on show.
        const auto r = command_for(*f.app, c.reset, parse(c.params), c.edit);
        ASSERT_FALSE(r) << c.params;
        if (c.error.empty()) {
            EXPECT_FALSE(r.error().empty()) << c.params;
        } else {
            EXPECT_EQ(r.error(), c.error) << c.params;
        }
        EXPECT_EQ(f.app->ui_state, before) << c.params;
    }
}

// Works out the expected workspace by applying the action directly, then checks that the operation
// text leads to the same result.
TEST(DockCommand, OperationsMapOntoLayoutActions) {
    struct Case {
        const char* params;
        Action action;
        bool stacked = false;  // Tracks and History share a stack
    };
    // A "before" that names a panel settles the placement: the row with zone 7 is accepted and
    // gives a tab in front of Tracks. Compare the error test, where a side zone beside "before" is
    // refused.
    const Case cases[] = {
        {R"({"operation": "close", "panel": "clips"})", Action::Close{Panel::Clips}},
        {R"({"operation": "float", "panel": "clips", "rect": [10, 20, 300, 200.5]})",
         Action::Float{Panel::Clips, Rect{10, 20, 300, 200.5f}}},
        // No zone and no "before": the centre split; null: a tab at the end.
        {R"({"operation": "move", "panel": "clips", "target": "tracks"})",
         Action::Move{Panel::Clips, Panel::Tracks, Pl::split(Zone::Center)}},
        {R"({"operation": "move", "panel": "clips", "target": "tracks", "before": null})",
         Action::Move{Panel::Clips, Panel::Tracks, Pl::tab()}},
        {R"({"operation": "move", "panel": "clips", "target": "tracks", "zone": 7, "before": "tracks"})",
         Action::Move{Panel::Clips, Panel::Tracks, Pl::tab(Panel::Tracks)}},
        {R"({"operation": "move", "panel": "clips", "target": "canvas", "zone": "top"})",
         Action::Move{Panel::Clips, Panel::Canvas, Pl::split(Zone::Top)}},
        {R"({"operation": "resizeSplit", "path": [true], "size": {"FixedFirst": 200}})",
         Action::ResizeSplit{{true}, wexel_ui::SplitSize::fixed_first(200)}},
        {R"({"operation": "resizeStack", "panel": "history", "height": null})",
         Action::ResizeStack{Panel::History, std::nullopt}, true},
        {R"({"operation": "resizeStack", "panel": "history", "height": 120.5})",
         Action::ResizeStack{Panel::History, 120.5f}, true},
        {R"({"operation": "setStackOpen", "panel": "tracks", "open": false})",
         Action::SetStackOpen{Panel::Tracks, false}, true},
    };
    for (const Case& c : cases) {
        UiState state;
        if (c.stacked) {
            // History's flag has to be on, since operate() applies the flags first and would
            // otherwise take History out of the stack.
            state.show_undo_history = true;
            // Puts the Tracks and History stack at the left with 0.3 of the width, and splits the
            // rest 0.7 to the document view and the remainder to Clips.
            state.docking.layout.root =
                split(wexel_ui::SplitAxis::Horizontal, wexel_ui::SplitSize::ratio(0.3f),
                      Node::stack({{Panel::Tracks, true, 40.0f}, {Panel::History, true, 90.0f}}),
                      split(wexel_ui::SplitAxis::Horizontal, wexel_ui::SplitSize::ratio(0.7f),
                            Node::tabs({Panel::Canvas}), Node::tabs({Panel::Clips})));
            // The hand-made root replaces the default arrangement, so its floating windows and
            // hidden record go too; validate() then confirms that the result holds together.
            state.docking.layout.floating.clear();
            state.docking.hidden.clear();
            const auto valid = state.docking.validate();
            ASSERT_TRUE(valid) << valid.error();
        }
        // Starts from the synced workspace because operate() applies the flags before the
        // operation. Starting from the stored one could show differences that have nothing to do
        // with the action.
        Workspace expected = synced(state, true);
        const auto applied = expected.apply(c.action);
        const auto got = operate(state, false, parse(c.params), true);
        ASSERT_TRUE(applied) << c.params << ": " << applied.error();
        // `got` is an expected value, so an error answer fails this comparison as well.
        EXPECT_EQ(got, expected) << c.params;
        // Guards the table itself: a row whose action changes nothing would pass even if the
        // operation were ignored.
        EXPECT_NE(expected, synced(state, true)) << c.params << " changes the layout";
    }
}

// Goes through the app's command names, so the routing to the docking area is covered along with
// the result. The steps build on each other: later checks rely on flags set by earlier ones.
TEST(DockCommand, CommitsTheWorkspaceFlagsAndAnswer) {
    AppFixture f;
    UiState& s = f.app->ui_state;

    // Opening a panel turns its flag on; the answer is the stored workspace.
    auto r = f.app->run("ui.dock", parse(R"({"operation": "open", "panel": "memory"})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(s.show_memory_locations);
    EXPECT_TRUE(s.docking.layout.contains(Panel::Memory));
    // Compared with the workspace as stored after the command, so the answer cannot describe an
    // earlier state.
    EXPECT_EQ(*r, J({{"docking", to_value(s.docking)}}));

    // An action is applied as given and wins over an operation beside it.
    J params = parse(R"({"operation": "open", "panel": "history"})");
    // Closing Tracks is the action and opening History the operation beside it. Tracks going and
    // History staying absent shows that just the action ran.
    params["action"] = to_value(Action(Action::Close{Panel::Tracks}));
    ASSERT_TRUE(f.app->run("ui.dock", params));
    EXPECT_FALSE(s.show_tracks_list);
    EXPECT_FALSE(s.docking.layout.contains(Panel::Tracks));
    EXPECT_FALSE(s.docking.layout.contains(Panel::History));

    // A reset is followed by the flags: Tracks stays closed.
    r = f.app->run("ui.dock.reset", J::object());
    ASSERT_TRUE(r) << r.error();
    // By now the Tracks flag is off and the Memory flag on, so the expected layout is the default
    // with Tracks taken out and Memory present.
    Workspace expected = Workspace::defaults();
    ASSERT_TRUE(sync(expected, s, true));
    EXPECT_EQ(s.docking, expected);
    EXPECT_FALSE(s.docking.layout.contains(Panel::Tracks));
    EXPECT_TRUE(s.docking.layout.contains(Panel::Memory));

    // The Mix window: its own workspace, and the same answer key.
    s.window = MainWindow::Mix;
    // Kept to show that commands in the Mix window leave the Edit window's workspace alone.
    const Workspace edit_before = s.docking;
    r = f.app->run("ui.dock", parse(R"({"operation": "open", "panel": "tracks"})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(s.mix_docking.layout.contains(Panel::Tracks));
    EXPECT_EQ(*r, J({{"docking", to_value(s.mix_docking)}}));
    EXPECT_EQ(s.docking, edit_before);
    // The panel being moved is allowed here; naming MIDI as the target is enough for the refusal.
    EXPECT_EQ(f.app->run("ui.dock", parse(R"({"operation": "move", "panel": "tracks", "target": "midi"})")),
              std::unexpected(kEditOnly));
}

// The close request names no Edit-only panel. It is refused because the stored Mix workspace
// already holds Clips and MIDI, and a reset is the way out.
TEST(DockCommand, MixWindowRefusesAStoredEditOnlyPanel) {
    AppFixture f;
    UiState& s = f.app->ui_state;
    s.window = MainWindow::Mix;
    s.mix_docking = Workspace::defaults();  // holds Clips and MIDI
    const UiState before = s;
    EXPECT_EQ(command(*f.app, false, parse(R"({"operation": "close", "panel": "tracks"})")),
              std::unexpected(kEditOnly));
    EXPECT_EQ(s, before);
    // A reset replaces it whole.
    ASSERT_TRUE(command(*f.app, true, J::object()));
    // The reset starts from the Mix window's default and not from the stored layout, so the panels
    // that blocked the close are gone.
    EXPECT_TRUE(s.mix_docking.validate_mix());
}

// arrange() works on the layout as stored and does not apply the panel flags, so the three windows
// set up here reach the cascade whatever their flags say.
TEST(DockArrange, CascadesWindowsThatHoldPanels) {
    AppFixture f;
    UiState& s = f.app->ui_state;
    s.docking.layout.root = Node::tabs({Panel::Canvas});
    s.docking.layout.floating = {
        Floating<Panel>{{Panel::Memory}, 0, Rect{500, 400, 300, 200}},
        Floating<Panel>{{Panel::History}, 0, Rect{10, 10, 250, 260}},
        Floating<Panel>{{Panel::Clips, Panel::Tracks}, 1, Rect{700, 500, 200, 100}},
    };
    // Checked first, so a mistake in the hand-made layout is not taken for a failure of the
    // cascade.
    const auto valid = s.docking.validate();
    ASSERT_TRUE(valid) << valid.error();

    EXPECT_EQ(f.app->run("window.arrange_cascade", J::object()), J::object());
    const auto& w = s.docking.layout.floating;
    // (A window without panels never validates, so none reaches the cascade.)
    ASSERT_EQ(w.size(), 3u);
    // The first window goes to (32, 80) and each later one 28 further right and down: (60, 108),
    // then (88, 136). The old positions play no part, and the sizes are kept.
    EXPECT_EQ(w[0].rect, (Rect{32, 80, 300, 200}));
    EXPECT_EQ(w[1].rect, (Rect{60, 108, 250, 260}));
    EXPECT_EQ(w[2].rect, (Rect{88, 136, 200, 100}));
    // The second tab was active before the move and must still be, as arranging changes positions
    // and not tabs.
    EXPECT_EQ(w[2].active, 1u);
    EXPECT_TRUE(f.app->reset_areas_requested);
    EXPECT_TRUE(s.status.empty());

    // The Mix window holding Edit-only panels: a message, nothing moved.
    s.window = MainWindow::Mix;
    s.mix_docking = Workspace::defaults();
    // The command still answers with an empty object; the failure is reported through the status
    // line alone.
    EXPECT_EQ(f.app->run("window.arrange_tile", J::object()), J::object());
    EXPECT_EQ(s.status, "Panel windows could not be arranged: " + kEditOnly);
    EXPECT_EQ(s.mix_docking, Workspace::defaults());
}

// Checks the sizes that hold for both palettes and each colour on its own, which catches a swapped
// entry in the tables that colors() fills by position.
TEST(DockStyle, ShellSizesAndPaletteColours) {
    testing::ThemeGuard guard;
    imx::Harness h;
    for (const bool light : {false, true}) {
        // colors() reads this global at each call, so setting it before the frame is enough to
        // change the palette.
        theme::LIGHT_THEME = light;
        wexel_ui::DockStyle st;
        // The style needs a live Ui to start from, so it is made inside the frame and copied out
        // for the checks.
        h.frame([&](imx::Ui& ui) { st = dock_style(ui); });
        EXPECT_EQ(st.font.size, 11.5f);
        EXPECT_EQ(st.font.family, imx::FontFamily::proportional());
        EXPECT_EQ(st.stroke.width, 1.0f);
        EXPECT_EQ(st.tab_height, 26.0f);
        EXPECT_EQ(st.min_panel, 96.0f);
        EXPECT_TRUE(st.usable());
        auto rgb = [](int r, int g, int b) {
            return imx::Color32::from_rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                          static_cast<std::uint8_t>(b));
        };
        EXPECT_EQ(st.stroke.color, light ? rgb(190, 193, 200) : rgb(14, 14, 14));
        EXPECT_EQ(st.strip_fill, light ? rgb(255, 255, 255) : rgb(44, 44, 45));
        EXPECT_EQ(st.active_text, light ? rgb(35, 36, 40) : rgb(214, 214, 214));
        EXPECT_EQ(st.inactive_text, light ? rgb(95, 98, 106) : rgb(150, 150, 152));
        EXPECT_EQ(st.highlight, light ? rgb(62, 116, 180) : rgb(64, 132, 196));
        EXPECT_EQ(st.body_fill, light ? rgb(248, 249, 251) : rgb(37, 37, 38));
        EXPECT_EQ(st.active_tab_fill, light ? rgb(198, 216, 240) : rgb(52, 70, 96));
    }
}

// Never inlined: g++ loses track of the event's alternative where it is moved.
[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }
// This and the two helpers below just queue an event; the tests run a frame after it so that the
// docking area can respond.
void move_to(imx::Harness& h, imx::Vec2 p) { send(h, imx::event::PointerMoved{p}); }
void press(imx::Harness& h, imx::Vec2 p) { send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}}); }
void release(imx::Harness& h, imx::Vec2 p) {
    send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}});
}

// The app drawing one main window's docking area per frame in the harness.
struct AreaFixture {
    // `first_frame`: draws the Mix window once, as the toolkit finds hovered
    // windows from the previous frame; without it nothing is drawn yet.
    explicit AreaFixture(imx::Vec2 size = {800.0f, 600.0f}, bool first_frame = true) : h(size) {
        // Gives every panel a body that records where it was drawn, in the order of `kAllPanels`,
        // which draw_body() indexes by panel kind. The bodies capture `this`, so the fixture must
        // stay where it was made.
        for (std::size_t i = 0; i < Panel::kCount; ++i)
            f.app->panel_bodies[i] = [this, i](QuorvaneApp&, imx::Ui& ui, bool edit) {
                // This is the room the body was given, so for MIDI it is the size after
                // minimum_body() has enlarged it.
                bodies.push_back({kAllPanels[i], edit, ui.available_rect()});
            };
        if (first_frame) frame();
    }
    struct Body {
        Panel panel;
        bool edit;
        imx::Rect rect;
    };
    // Draws the Mix window by default, whatever `ui_state.window` says. Tests that also send
    // commands have to set that field, because commands follow it.
    void frame(bool mix = true) {
        // Cleared each time so that body() answers for the latest frame alone.
        bodies.clear();
        h.frame([&](imx::Ui& ui) { show(*f.app, ui, mix); });
    }
    // An empty result means that the panel's body was not drawn in the last frame, for instance
    // because the panel is closed.
    std::optional<Body> body(Panel p) const {
        for (const Body& b : bodies)
            if (b.panel == p) return b;
        return std::nullopt;
    }
    // Looks up the drag record under the key made from the area's id. The two windows have
    // different ids, so `edit` must match the window being drawn.
    bool dragging(bool edit = false) {
        return h.ctx().temp().get<wexel_ui::Drag<Panel>>(wexel_ui::drag_key(area_id(edit))) != nullptr;
    }
    // Presses the Tracks tab and drags it to `to`, button still held.
    void start_drag(imx::Vec2 to) {
        // A frame follows each event. The tab has to be hovered before the press, since hovered
        // windows are known from the frame before.
        const imx::Vec2 tab = body_tab();
        move_to(h, tab);
        frame();
        press(h, tab);
        frame();
        // A first step away from the tab, from (20, 13) to (60, 73), so that the drag is under way
        // before the pointer reaches its target.
        move_to(h, {tab.x + 40, tab.y + 60});
        frame();
        move_to(h, to);
        frame();
    }
    // Half of the 26 high tab strip is 13, and x 20 lies on the Tracks tab at the left edge. A
    // change of the tab height in dock_style() or of the default layout may need a new point.
    imx::Vec2 body_tab() const { return {20.0f, 13.0f}; }

    AppFixture f;
    imx::Harness h;
    std::vector<Body> bodies;
};

// The default layout and the default flags disagree at the start, so one drawn frame already has
// to change the workspace.
TEST(DockArea, MixWindowDrawsItsWorkspaceAndKeepsFlagsInStep) {
    AreaFixture a;
    UiState& s = a.f.app->ui_state;
    EXPECT_EQ(a.f.app->gui_context, &a.h.ctx());
    // The flags close the default's floating windows; Tracks sits left of the document view.
    EXPECT_EQ(s.mix_docking, synced(UiState{}, false));
    ASSERT_TRUE(a.body(Panel::Canvas));
    ASSERT_TRUE(a.body(Panel::Tracks));
    EXPECT_FALSE(a.body(Panel::Canvas)->edit);
    // The gap between the two bodies makes this strictly less: Tracks ends before the document
    // view begins.
    EXPECT_LT(a.body(Panel::Tracks)->rect.max.x, a.body(Panel::Canvas)->rect.min.x);
    EXPECT_FALSE(a.body(Panel::Memory));

    // A flag set by a command opens its panel on the next frame.
    ASSERT_TRUE(a.f.app->run("window.undo_history", J::object()));
    // The Edit window is still the one on show, but the flags are shared by both. sync() in the
    // Mix frame therefore picks up the History flag.
    a.frame();
    EXPECT_TRUE(s.mix_docking.layout.contains(Panel::History));
    EXPECT_TRUE(a.body(Panel::History));
    EXPECT_TRUE(s.status.empty());
}

// Each main window keeps its own panels: what floats over the Edit window is
// not shown over the Mix window's strips, and closing a panel in one window
// leaves it open in the other.
TEST(DockArea, EachMainWindowKeepsItsOwnPanels) {
    // From the start of a run: the Mix window is not drawn before the switch,
    // so its workspace is still the default that floats both panels.
    AreaFixture a({800.0f, 600.0f}, false);
    UiState& s = a.f.app->ui_state;
    // The rest depends on this. For an untouched default the switch takes the flags from the
    // default settings, where reading them from this layout would count its floating History and
    // Memory as open.
    ASSERT_EQ(s.mix_docking, mix_default());
    // Follows the window on show, unlike the fixture's own frame(), which draws the Mix window
    // unless told otherwise.
    const auto shown = [&] { a.frame(s.window == MainWindow::Mix); };
    // A failed ASSERT in a lambda leaves just the lambda, so the test itself goes on after a
    // command that fails here.
    const auto run = [&](std::string_view id, std::optional<bool> value = std::nullopt) {
        J params = J::object();
        if (value) params["value"] = *value;
        ASSERT_TRUE(a.f.app->run(id, params)) << id;
    };
    // contains() is also true for a docked panel; this one looks in the floating windows alone.
    const auto floats = [](const Workspace& ws, Panel p) {
        for (const auto& w : ws.layout.floating)
            if (std::find(w.panels.begin(), w.panels.end(), p) != w.panels.end()) return true;
        return false;
    };

    // The Edit window: Undo History and Memory Locations floating, Tracks closed.
    ASSERT_EQ(s.window, MainWindow::Edit);
    run("window.undo_history", true);
    run("window.memory_locations", true);
    run("window.track_list", false);
    shown();
    // A second frame passes the stored workspace through sync() and the flags again, and the
    // panels must still be where they were.
    shown();
    ASSERT_TRUE(floats(s.docking, Panel::History));
    ASSERT_TRUE(floats(s.docking, Panel::Memory));
    ASSERT_FALSE(s.docking.layout.contains(Panel::Tracks));
    // The reference for both later comparisons: nothing done in the Mix window may change it.
    const Workspace edit_before = s.docking;

    // The Mix window shows neither over its strips and keeps its Tracks.
    run("window.mix");
    shown();
    EXPECT_FALSE(s.mix_docking.layout.contains(Panel::History));
    EXPECT_FALSE(s.mix_docking.layout.contains(Panel::Memory));
    EXPECT_TRUE(s.mix_docking.layout.contains(Panel::Tracks));
    EXPECT_FALSE(a.body(Panel::History));
    EXPECT_FALSE(a.body(Panel::Memory));
    EXPECT_TRUE(a.body(Panel::Tracks));
    // The flags now describe the Mix window: History is off although the Edit window still floats
    // it, and Tracks is on although it is closed there.
    EXPECT_FALSE(s.show_undo_history);
    EXPECT_TRUE(s.show_tracks_list);

    // Opened and closed there, History stays open in the Edit window.
    run("window.undo_history");
    shown();
    ASSERT_TRUE(a.body(Panel::History));
    // command() works on the window on show, which is Mix at this point.
    ASSERT_TRUE(command(*a.f.app, false, parse(R"({"operation": "close", "panel": "history"})")));
    shown();
    EXPECT_FALSE(a.body(Panel::History));

    run("window.toggle_mix_edit");
    shown();
    EXPECT_EQ(s.window, MainWindow::Edit);
    // Holds because the switch back takes the flags from the Edit layout. With the Mix window's
    // flags still in place, the next sync() would have closed History and Memory here.
    EXPECT_EQ(s.docking, edit_before);
    EXPECT_TRUE(a.body(Panel::History));
    EXPECT_TRUE(a.body(Panel::Memory));
    EXPECT_FALSE(a.body(Panel::Tracks));
    EXPECT_TRUE(s.show_undo_history);
    EXPECT_FALSE(s.show_tracks_list);

    // A panel asked for right after the switch opens in the window switched to.
    run("window.edit");  // already shown: nothing changes
    EXPECT_TRUE(s.show_undo_history);
    // No frame is drawn between the switch and the next command. The switch itself has to change
    // the flags, or a later change of them would drop the Memory request.
    run("window.mix");
    run("window.memory_locations", true);
    shown();
    EXPECT_TRUE(a.body(Panel::Memory));
    EXPECT_TRUE(s.mix_docking.layout.contains(Panel::Memory));
    EXPECT_EQ(s.docking, edit_before);
    EXPECT_TRUE(s.status.empty());
}

// Stores a layout that fails the window's check, as a settings file might hold, and expects one
// frame to report it and draw the default in its place.
TEST(DockArea, InvalidStoredWorkspaceIsReplacedWithAMessage) {
    struct Case {
        bool mix;
        std::string error;
    };
    // The two windows fail for different reasons: a floating document view in the Edit window, and
    // the Edit window's own default stored for the Mix window.
    for (const Case& c : {Case{false, "The document view cannot float"}, Case{true, kEditOnly}}) {
        AreaFixture a;
        UiState& s = a.f.app->ui_state;
        Workspace bad;
        bad.layout.root = Node::tabs({Panel::Tracks});
        bad.layout.floating = {Floating<Panel>{{Panel::Canvas}, 0, Rect{10, 10, 400, 300}}};
        // Written after the fixture's first frame, so the next show() is the first to meet it.
        workspace_of(s, !c.mix) = c.mix ? Workspace::defaults() : bad;
        a.frame(c.mix);
        EXPECT_EQ(s.status, "Panel layout could not be restored: " + c.error);
        // The replacement has the flags applied, so it is the synced default and not the bare one.
        EXPECT_EQ(workspace_of(s, !c.mix), synced(UiState{}, !c.mix));
        // The fallback is drawn in the same frame that found the error, without an empty frame
        // between.
        EXPECT_TRUE(a.body(Panel::Canvas));
        EXPECT_EQ(a.body(Panel::Canvas)->edit, !c.mix);
    }
}

// Follows a drop from the pointer to the stored workspace and compares it with the same move
// applied directly.
TEST(DockArea, ADroppedTabIsAppliedToTheWorkspace) {
    AreaFixture a;
    UiState& s = a.f.app->ui_state;
    // Read before the drag starts, because the drop point must fit the layout as it is then.
    const imx::Rect canvas = a.body(Panel::Canvas)->rect;
    // Ten points inside the right edge at mid height, which falls in the right drop zone.
    const imx::Vec2 right_edge{canvas.max.x - 10.0f, canvas.center().y};
    Workspace expected = s.mix_docking;
    ASSERT_TRUE(expected.apply(Action::Move{Panel::Tracks, Panel::Canvas, Pl::split(Zone::Right)}));

    a.start_drag(right_edge);
    EXPECT_TRUE(a.dragging());
    release(a.h, right_edge);
    a.frame();
    EXPECT_FALSE(a.dragging());
    EXPECT_EQ(s.mix_docking, expected);
    // The move is applied after the drop frame has been drawn, so the bodies recorded in that
    // frame still have the old places. One more frame shows the new ones.
    a.frame();
    EXPECT_GT(a.body(Panel::Tracks)->rect.min.x, a.body(Panel::Canvas)->rect.max.x);
    EXPECT_TRUE(s.status.empty());
}

TEST(DockArea, AMoveTheWorkspaceNoLongerTakesShowsInTheStatusLine) {
    AreaFixture a;
    UiState& s = a.f.app->ui_state;
    const imx::Rect canvas = a.body(Panel::Canvas)->rect;
    const imx::Vec2 right_edge{canvas.max.x - 10.0f, canvas.center().y};
    a.start_drag(right_edge);
    // A body that turns the Tracks flag off while the drop is made: the panel
    // is gone when the move arrives.
    a.f.app->panel_bodies[0] = [](QuorvaneApp& app, imx::Ui&, bool) { app.ui_state.show_tracks_list = false; };
    release(a.h, right_edge);
    // In this frame the surface returns the move and the body clears the flag. The sync() after
    // drawing closes Tracks and the workspace is stored, so command_for() then looks for a panel
    // that is gone.
    a.frame();
    EXPECT_EQ(s.status, "Panel move was not applied: source panel is not present in the docking layout");
    EXPECT_FALSE(s.mix_docking.layout.contains(Panel::Tracks));
    EXPECT_FALSE(s.show_tracks_list);
}

// A drag survives a command that leaves its workspace equal or changes the other window's, and
// ends when its own workspace changes.
TEST(DockArea, ReplacingAWorkspaceEndsItsDrag) {
    struct Case {
        const char* name;
        std::function<void(QuorvaneApp&)> replace;
        bool ends;
    };
    const Case cases[] = {
        {"ui.dock", [](QuorvaneApp& app) { ASSERT_TRUE(app.run("ui.dock", parse(R"({"operation": "open", "panel": "memory"})"))); },
         true},
        {"ui.dock without a change",
         [](QuorvaneApp& app) { ASSERT_TRUE(app.run("ui.dock", parse(R"({"operation": "activate", "panel": "tracks"})"))); },
         false},
        {"ui.set of the Mix workspace",
         [](QuorvaneApp& app) {
             // The stored Mix workspace has lost the default's floating windows to the flags, so
             // the bare default counts as a change.
             J params = J::object();
             params["mix_docking"] = to_value(mix_default());
             ASSERT_TRUE(app.run("ui.set", params));
         },
         true},
        {"ui.set of the other window only",
         [](QuorvaneApp& app) {
             // The drag belongs to the Mix window's area. Both workspaces are compared, but the
             // one that differs has another area id, so the drag stays.
             Workspace edit = Workspace::defaults();
             ASSERT_TRUE(edit.apply(Action::Close{Panel::Clips}));
             J params = J::object();
             params["docking"] = to_value(edit);
             ASSERT_TRUE(app.run("ui.set", params));
         },
         false},
        {"ui.dock float",
         [](QuorvaneApp& app) {
             ASSERT_TRUE(app.run("ui.dock", parse(R"({"operation": "float", "panel": "tracks", "rect": [300, 300, 200, 200]})")));
         },
         true},
    };
    for (const Case& c : cases) {
        AreaFixture a;
        // The fixture draws the Mix window, but commands follow this field. Left at Edit,
        // "ui.dock" would change the other workspace and leave the drag alone.
        a.f.app->ui_state.window = MainWindow::Mix;
        a.start_drag({400, 300});
        // A drag lives in two places, the area's own record and the toolkit's dragged id. Both are
        // checked here and after the change, as they must end together.
        ASSERT_TRUE(a.dragging()) << c.name;
        ASSERT_TRUE(a.h.ctx().dragged_id()) << c.name;
        // No frame is drawn before the checks, so the drag has to be ended by the command itself
        // and not by the next show().
        c.replace(*a.f.app);
        EXPECT_EQ(!a.dragging(), c.ends) << c.name;
        EXPECT_EQ(!a.h.ctx().dragged_id().has_value(), c.ends) << c.name;
    }
    // Arranging moves a floating window: the drag ends too.
    AreaFixture a;
    a.f.app->ui_state.window = MainWindow::Mix;
    ASSERT_TRUE(a.f.app->run("window.undo_history", J::object()));
    // Floats History at (300, 300), away from the cascade's first place at (32, 80), so that
    // arranging has something to change.
    ASSERT_TRUE(a.f.app->run("ui.dock", parse(R"({"operation": "float", "panel": "history", "rect": [300, 300, 200, 200]})")));
    a.frame();
    a.start_drag({400, 200});
    ASSERT_TRUE(a.dragging());
    EXPECT_EQ(a.f.app->run("window.arrange_cascade", J::object()), J::object());
    EXPECT_FALSE(a.dragging());
}

TEST(DockArea, NoContextNoCancelling) {
    AppFixture f;
    // The context is set by show(), and nothing has been drawn here. The command must still change
    // the layout and the flag, and simply skip ending a drag.
    ASSERT_EQ(f.app->gui_context, nullptr);
    ASSERT_TRUE(f.app->run("ui.dock", parse(R"({"operation": "close", "panel": "clips"})")));
    EXPECT_FALSE(f.app->ui_state.show_clip_list);
}

// Compares the room a panel has with the size its body is given, for a minimum of 420 by 260.
TEST(MinimumBody, ScrollsBelowTheMinimumAndDrawsAsIsAbove) {
    struct Case {
        imx::Vec2 room;
        imx::Vec2 seen;
    };
    // The first room is too small both ways and becomes 420 by 260. The second is large enough and
    // stays as it is. The third is only too narrow, so its width rises to 420 and its height stays
    // 400.
    for (const Case c : {Case{{300, 200}, {420, 260}}, Case{{500, 300}, {500, 300}}, Case{{300, 400}, {420, 400}}}) {
        AppFixture f;
        imx::Harness h;
        // Stays empty if the body never runs, which the check after the frame turns into a
        // failure.
        std::optional<imx::Vec2> seen;
        h.frame([&](imx::Ui& ui) {
            ui.child(imx::Rect::from_min_size({10, 10}, c.room), imx::Id::of("room"), [&](imx::Ui& inner) {
                minimum_body(inner, *f.app, 420, 260,
                             [&](QuorvaneApp&, imx::Ui& body) { seen = body.available_rect().size(); });
            });
        });
        ASSERT_TRUE(seen) << c.room.x;
        // A scroll bar takes its share of the room it scrolls in.
        EXPECT_GE(seen->x, c.seen.x - 0.5f) << c.room.x << "x" << c.room.y;
        EXPECT_GE(seen->y, c.seen.y - 0.5f) << c.room.x << "x" << c.room.y;
        // The upper bounds keep the content from growing past the larger of the room and the
        // expected size; the half point allows for rounding.
        EXPECT_LE(seen->x, std::max(c.seen.x, c.room.x) + 0.5f) << c.room.x << "x" << c.room.y;
        EXPECT_LE(seen->y, std::max(c.seen.y, c.room.y) + 0.5f) << c.room.x << "x" << c.room.y;
    }
}

// Uses a window 400 wide, less than the 420 the MIDI body asks for, so draw_body() has to take the
// scrolling path.
TEST(MinimumBody, TheMidiEditorPanelScrollsWhenNarrow) {
    // The Edit default's MIDI editor spans the window's width.
    AreaFixture a({400.0f, 700.0f});
    UiState& s = a.f.app->ui_state;
    s.show_midi_editor = true;
    a.frame(false);
    // The first frame opens the panel through its flag; the checks read the second, when the
    // toolkit already knows the scroll area's content size.
    a.frame(false);
    const auto midi = a.body(Panel::Midi);
    ASSERT_TRUE(midi);
    EXPECT_TRUE(midi->edit);
    const imx::Rect* stored = a.h.ctx().temp().get<imx::Rect>(kMidiBodyKey);
    ASSERT_NE(stored, nullptr);
    // The stored rectangle is the visible room, at most 400 wide, while the body below gets the
    // full 420. This shows that the key is written before the room is enlarged.
    EXPECT_LE(stored->width(), 400.0f);
    EXPECT_GE(stored->height(), 260.0f);
    EXPECT_EQ(midi->rect.width(), 420.0f);
    EXPECT_GE(midi->rect.height(), 260.0f);
    // The horizontal scroll bar takes part of the visible height, so the body may be lower than
    // the stored rectangle but not higher.
    EXPECT_LE(midi->rect.height(), stored->height());
}

}  // namespace
}  // namespace quorvane::gui::docking

// Keyboard shortcuts: parsing and labels of shortcut texts, and the per-frame
// key handling driven through the headless toolkit.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/services.h"
#include "gui/shell/app.h"
#include "gui/commands/shortcuts.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "model/session.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using imx::Key;
using imx::Modifiers;
using testing::AppFixture;
using J = json::Value;

TEST(ShortcutParse, TokensTrimmedInAnyOrderWithExactlyOneKey) {
    using S = shortcuts::Shortcut;
    const std::pair<std::string_view, std::optional<S>> cases[] = {
        {"Cmd+Shift+S", S{Key::S, true, false, true, false}},
        {" Shift + Cmd +S ", S{Key::S, true, false, true, false}},
        {"Ctrl+Shift+Up", S{Key::ArrowUp, false, true, true, false}},
        {"Cmd+Alt+'", S{Key::Quote, true, false, false, true}},
        {"Cmd+]", S{Key::CloseBracket, true, false, false, false}},
        {"Cmd+=", S{Key::Equals, true, false, false, false}},
        {"Shift+/", S{Key::Slash, false, false, true, false}},
        {"Space", S{Key::Space, false, false, false, false}},
        {"F10", S{Key::F10, false, false, false, false}},
        {"Cmd++S", S{Key::S, true, false, false, false}},  // empty tokens are ignored
        {"Cmd+Alt+0-5", std::nullopt},
        {"F1-F4", std::nullopt},
        {"Plus/Minus", std::nullopt},
        {"Cmd+Shift", std::nullopt},
        {"Cmd+S+T", std::nullopt},
        {"cmd+S", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(shortcuts::parse(text), want) << "'" << text << "'";
}

TEST(ShortcutLabel, CommandReadsCtrlOffMacOs) {
    const std::tuple<std::string_view, std::string, std::string> cases[] = {
        // text, off macOS, on macOS
        {"Cmd+Shift+S", "Ctrl+Shift+S", "Cmd+Shift+S"},
        {"Cmd+Z", "Ctrl+Z", "Cmd+Z"},
        {"Cmd+=", "Ctrl+=", "Cmd+="},
        {"Cmd+Ctrl+W", "", "Cmd+Ctrl+W"},
        {"Alt+R", "Alt+R", "Alt+R"},
        {"Alt+5", "Alt+5", "Alt+5"},
        {"Cmd +Z", "Cmd +Z", "Cmd +Z"},  // tokens are not trimmed here
        {"", "", ""},
    };
    for (const auto& [text, off, on] : cases) {
        EXPECT_EQ(shortcuts::shortcut_label(text, false), off) << text;
        EXPECT_EQ(shortcuts::shortcut_label(text, true), on) << text;
    }
}

// Help texts name the platform's command key: a "Cmd" joined to a key or an
// action reads "Ctrl" off macOS; words that only contain it stay.
TEST(ShortcutLabel, HelpTextsNameCtrlOffMacOs) {
    const std::tuple<std::string_view, std::string, std::string> cases[] = {
        // text, off macOS, on macOS
        {"Zoom out (Cmd+[)", "Zoom out (Ctrl+[)", "Zoom out (Cmd+[)"},
        {"Waveform zoom in (Cmd+Alt+])", "Waveform zoom in (Ctrl+Alt+])", "Waveform zoom in (Cmd+Alt+])"},
        {"Zoom preset (click to recall, Cmd-click to store)", "Zoom preset (click to recall, Ctrl-click to store)",
         "Zoom preset (click to recall, Cmd-click to store)"},
        {"Cmd+Z or Cmd+Shift+Z", "Ctrl+Z or Ctrl+Shift+Z", "Cmd+Z or Cmd+Shift+Z"},
        {"Cmd+", "Ctrl+", "Cmd+"},
        {"Cmd", "Cmd", "Cmd"},
        {"Cmds+1", "Cmds+1", "Cmds+1"},
        {"XCmd+1", "XCmd+1", "XCmd+1"},
        {"Play (Space)", "Play (Space)", "Play (Space)"},
        {"", "", ""},
    };
    for (const auto& [text, off, on] : cases) {
        EXPECT_EQ(shortcuts::keys_for_platform(text, false), off) << text;
        EXPECT_EQ(shortcuts::keys_for_platform(text, true), on) << text;
    }
}

// One application, a headless toolkit, and a frame runner that reports the
// engine commands the frame's key events ran.
struct KeyFixture : AppFixture {
    imx::Harness h{{1200.0f, 800.0f}};
    bool mac = false;

    std::vector<std::string> frame(std::vector<imx::event::Key> keys) {
        port->calls.clear();
        for (const auto& k : keys) h.push(k);
        h.frame([&](imx::Ui&) { shortcuts::handle(*app, h.ctx(), mac); });
        return port->ids();
    }
    std::vector<std::string> press(Key key, Modifiers m = {}) { return frame({{key, true, false, m}, {key, false, false, m}}); }
};

Modifiers ctrl_off_mac() { return Modifiers::from_ctrl(); }
Modifiers with(bool alt, bool ctrl, bool shift, bool command) { return {alt, ctrl, shift, false, command}; }
Modifiers mac_cmd(bool alt = false, bool ctrl = false, bool shift = false) { return {alt, ctrl, shift, true, true}; }

TEST(ShortcutHandle, SpaceAndItsModifiers) {
    KeyFixture f;
    EXPECT_EQ(f.press(Key::Space), std::vector<std::string>{"transport.toggle"});
    EXPECT_EQ(f.press(Key::Space, ctrl_off_mac()), std::vector<std::string>{"transport.record"});
    EXPECT_EQ(f.press(Key::Space, with(false, false, true, false)), std::vector<std::string>{"transport.half_speed"});
    EXPECT_TRUE(f.press(Key::Space, with(true, false, false, false)).empty()) << "Alt+Space goes to the lists";
    f.mac = true;
    EXPECT_EQ(f.press(Key::Space, with(false, true, false, false)), std::vector<std::string>{"transport.toggle"})
        << "ctrl is ignored";
    EXPECT_EQ(f.press(Key::Space, mac_cmd()), std::vector<std::string>{"transport.record"});
}

TEST(ShortcutHandle, HeldSpaceTogglesOnce) {
    KeyFixture f;
    std::vector<std::string> all;
    auto add = [&](std::vector<std::string> ids) { all.insert(all.end(), ids.begin(), ids.end()); };
    add(f.frame({{Key::Space, true, false, {}}}));
    for (int i = 0; i < 4; ++i) add(f.frame({{Key::Space, true, true, {}}}));
    add(f.frame({{Key::Space, false, false, {}}}));
    EXPECT_EQ(all, std::vector<std::string>{"transport.toggle"});
}

TEST(ShortcutHandle, CommandEqualsSearchAndTheShellsList) {
    KeyFixture f;
    auto& ui = f.app->ui_state;
    EXPECT_TRUE(f.press(Key::Equals, ctrl_off_mac()).empty());
    EXPECT_EQ(ui.window, MainWindow::Mix);
    f.mac = true;
    f.press(Key::Equals, mac_cmd());
    EXPECT_EQ(ui.window, MainWindow::Edit) << "Cmd+= toggles on every platform";
    f.press(Key::Equals, mac_cmd(false, true));
    EXPECT_TRUE(ui.show_score) << "Cmd+Ctrl+= reaches the shell's window.score";
    EXPECT_EQ(ui.window, MainWindow::Edit);

    f.press(Key::S, mac_cmd(false, true));
    EXPECT_TRUE(ui.show_search);
    // The registry's Cmd+S: a session without a file asks where to save it.
    EXPECT_TRUE(f.press(Key::S, mac_cmd()).empty());
    ASSERT_TRUE(f.app->dialogs.dialog);
    EXPECT_EQ(std::get<PathPrompt>(*f.app->dialogs.dialog).command, "session.save_as");
    f.app->dialogs.dialog.reset();
    test::TempDir dir{"quorvane-shortcuts"};
    f.app->engine->path = (dir / "Song.swexel").string();
    EXPECT_EQ(f.press(Key::S, mac_cmd()), std::vector<std::string>{"session.save"}) << "with a file it saves in place";

    // Off macOS a text with Ctrl cannot match, and Ctrl+1 falls through to the shell's list.
    f.mac = false;
    ui.show_transport = false;
    EXPECT_TRUE(f.press(Key::Num1, ctrl_off_mac()).empty());
    EXPECT_TRUE(ui.show_transport);
    EXPECT_TRUE(f.press(Key::Num3, with(true, true, false, true)).empty()) << "Cmd+Alt+0-5 does not parse";
    EXPECT_FALSE(ui.show_big_counter);
}

TEST(ShortcutHandle, ArrowsWithCtrlPerPlatform) {
    KeyFixture f;
    const Modifiers ctrl_shift_off{false, true, true, false, true};
    EXPECT_EQ(f.press(Key::ArrowUp, ctrl_shift_off), std::vector<std::string>{"clip.gain_nudge_up"});
    EXPECT_EQ(f.press(Key::ArrowDown, ctrl_off_mac()), std::vector<std::string>{"edit.extend_selection_down"});
    f.mac = true;
    // The same press on macOS is the registry's Ctrl+Shift+Up, which runs the same command.
    EXPECT_EQ(f.press(Key::ArrowUp, with(false, true, true, false)), std::vector<std::string>{"clip.gain_nudge_up"});
    EXPECT_EQ(f.press(Key::ArrowUp, with(false, true, false, false)), std::vector<std::string>{"edit.extend_selection_up"});
}

TEST(ShortcutHandle, FunctionKeysEnterNudgeAndSingleKeys) {
    KeyFixture f;
    EXPECT_EQ(f.press(Key::Enter), std::vector<std::string>{"markers.add"});
    const std::tuple<Key, const char*, const char*> fkeys[] = {
        {Key::F1, "edit.mode", R"({"mode": "shuffle"})"}, {Key::F4, "edit.mode", R"({"mode": "grid"})"},
        {Key::F5, "edit.tool", R"({"tool": "zoom"})"},    {Key::F10, "edit.tool", R"({"tool": "pencil"})"},
    };
    for (const auto& [key, id, params] : fkeys) {
        ASSERT_EQ(f.press(key), std::vector<std::string>{id});
        EXPECT_EQ(f.port->calls[0].params, J::parse(params));
    }
    EXPECT_EQ(f.press(Key::Minus, with(true, false, true, false)), std::vector<std::string>{"edit.nudge"});
    EXPECT_EQ(f.port->calls[0].params, J::parse(R"({"direction": -1})"));
    EXPECT_EQ(f.press(Key::Plus), std::vector<std::string>{"edit.nudge"});
    EXPECT_EQ(f.port->calls[0].params, J::parse(R"({"direction": 1})"));

    const std::pair<Key, const char*> letters[] = {
        {Key::A, "edit.trim_start_to_insertion"}, {Key::B, "edit.separate"}, {Key::C, "edit.copy"},
        {Key::F, "edit.fades_create"},            {Key::S, "edit.trim_end_to_insertion"},
        {Key::X, "edit.cut"},                     {Key::Z, "edit.undo"},
    };
    for (const auto& [key, id] : letters) EXPECT_EQ(f.press(key), std::vector<std::string>{id}) << id;
    EXPECT_EQ(f.press(Key::R), std::vector<std::string>{"view.zoom_out"});

    // In the Mix window: no nudge, no single-key editing, but R and T still zoom.
    f.app->ui_state.window = MainWindow::Mix;
    EXPECT_TRUE(f.press(Key::Minus).empty());
    EXPECT_TRUE(f.press(Key::A).empty());
    EXPECT_EQ(f.press(Key::T), std::vector<std::string>{"view.zoom_in"});
    // In the Edit window without the commands focus letters do not edit.
    f.app->ui_state.window = MainWindow::Edit;
    f.session().edit.keyboard_focus = "clips";
    EXPECT_TRUE(f.press(Key::A).empty());
    EXPECT_EQ(f.press(Key::R), std::vector<std::string>{"view.zoom_out"});
}

TEST(ShortcutHandle, NothingWhileATextFieldOrADialogHasTheKeyboard) {
    KeyFixture f;
    f.app->dialogs.dialog = PathPrompt{};
    EXPECT_TRUE(f.press(Key::Space).empty());
    f.app->dialogs.dialog.reset();

    std::string text;
    char buffer[32] = "";
    auto field = [&](imx::Ui&) {
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof buffer);
    };
    f.h.frame(field);
    f.h.frame(field);
    f.port->calls.clear();
    f.h.key(Key::Space, true);
    f.h.frame([&](imx::Ui& ui) {
        shortcuts::handle(*f.app, f.h.ctx(), false);
        field(ui);
    });
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(ShortcutHandle, BoundaryJumpsBetweenClipsOfSelectedTracks) {
    KeyFixture f;
    const auto a = f.add_track();
    const auto b = f.add_track();
    auto add_clip = [&](model::TrackId t, std::int64_t start, std::int64_t length) {
        model::Clip clip;
        clip.id = model::ClipId{f.session().alloc_id()};
        clip.start = start;
        clip.length = length;
        f.track(t).active_mut()->clips.push_back(clip);
    };
    add_clip(a, 100, 100);  // 100..200
    add_clip(a, 200, 50);   // 200..250, touching the first
    add_clip(b, 1000, 10);  // on a track that is not selected

    EXPECT_TRUE(f.press(Key::Tab).empty()) << "no selected track, no boundary";
    f.session().edit.selected_tracks = {a};
    // A locate moves the insertion point, so each jump starts from a fresh one.
    auto jump = [&](std::int64_t from, Key key, Modifiers m = {}) -> std::optional<std::int64_t> {
        f.session().edit.selection = {from, from};
        const auto ids = f.press(key, m);
        if (ids.empty()) return std::nullopt;
        EXPECT_EQ(ids, std::vector<std::string>{"transport.locate"});
        return f.port->calls.at(0).params["at"].get<std::int64_t>();
    };
    EXPECT_EQ(jump(200, Key::Tab), 250) << "past both copies of the shared boundary";
    EXPECT_EQ(jump(200, Key::Tab, with(true, false, false, false)), 100);
    EXPECT_EQ(jump(200, Key::Tab, with(true, true, false, true)), 100)
        << "Cmd+Alt+Tab is the backward jump, not the registry's switch";
    EXPECT_EQ(jump(150, Key::Quote), 200);
    EXPECT_EQ(jump(150, Key::L), 100);
    EXPECT_EQ(jump(0, Key::L), std::nullopt) << "nothing before the first boundary";
    EXPECT_EQ(jump(250, Key::Tab), std::nullopt) << "nothing after the last boundary";

    // Without the mix engine's renders no transient is found: Tab falls back to the clip boundaries.
    f.session().edit.tab_to_transient = true;
    EXPECT_EQ(jump(120, Key::Tab), 200);
}

// The audio of a track's clips as the mix engine would render it: a decaying
// tone from each burst position on, silence elsewhere, whatever range is asked.
class BurstRenderer : public engine::MixRenderer {
public:
    std::vector<std::int64_t> bursts;
    struct Ask {
        model::TrackId track;
        std::int64_t start, end;
    };
    std::vector<Ask> asked;

    engine::RenderedAudio render_clips(const model::Session&, model::TrackId track, std::int64_t start,
                                       std::int64_t end) override {
        asked.push_back({track, start, end});
        std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(end - start, 0)), 0.0f);
        for (const std::int64_t b : bursts)
            for (std::int64_t i = std::max(b, start); i < std::min(b + 4800, end); ++i) {
                const double t = static_cast<double>(i - b) / 48000.0;
                out[static_cast<std::size_t>(i - start)] = static_cast<float>(0.8 * std::exp(-t * 40.0) *
                                                                              std::cos(2.0 * M_PI * 440.0 * t));
            }
        return {out, out};
    }
    engine::RenderedAudio render_range(const model::Session&, std::int64_t, std::int64_t, std::size_t) override {
        return {};
    }
    engine::RenderedAudio render_bus(const model::Session&, model::BusId, std::int64_t, std::int64_t,
                                     std::size_t) override {
        return {};
    }
    engine::RenderedAudio render_track_pre_fader(const model::Session&, model::TrackId, std::int64_t,
                                                 std::int64_t) override {
        return {};
    }
    engine::RenderedAudio fold_down_stereo(const engine::RenderedAudio& audio, const model::ChannelFormat&) override {
        return audio;
    }
};

TEST(ShortcutHandle, TabToTransientFindsTheNextOnsetOfTheFirstSelectedTrack) {
    KeyFixture f;
    const auto a = f.add_track();
    const auto b = f.add_track();
    for (const auto t : {a, b}) {
        model::Clip clip;
        clip.id = model::ClipId{f.session().alloc_id()};
        clip.start = 0;
        clip.length = t == a ? 96000 : 120000;
        f.track(t).active_mut()->clips.push_back(clip);
    }
    auto renderer = std::make_shared<BurstRenderer>();
    renderer->bursts = {12000, 30000};
    f.app->engine->services.mix = renderer;
    f.session().edit.tab_to_transient = true;
    f.session().edit.selected_tracks = {b, a};
    auto tab = [&](std::int64_t from) -> std::optional<std::int64_t> {
        f.session().edit.selection = {from, from};
        const auto ids = f.press(Key::Tab);
        if (ids.empty()) return std::nullopt;
        EXPECT_EQ(ids, std::vector<std::string>{"transport.locate"});
        return f.port->calls.at(0).params["at"].get<std::int64_t>();
    };
    const auto first = tab(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_NEAR(static_cast<double>(*first), 12000.0, 64.0) << "the first burst, not the clip end";
    ASSERT_FALSE(renderer->asked.empty());
    EXPECT_EQ(renderer->asked.front().track, b) << "the first selected track";
    EXPECT_EQ(renderer->asked.front().start, 1);
    EXPECT_EQ(renderer->asked.front().end, 120000) << "to the session's content end";

    // An onset within 64 samples of the point does not count: the next one does.
    const auto second = tab(*first);
    ASSERT_TRUE(second.has_value());
    EXPECT_NEAR(static_cast<double>(*second), 30000.0, 64.0);
    // Past the last onset the clip boundaries take over.
    EXPECT_EQ(tab(40000), 96000);
    // Only Tab forward looks for transients.
    f.session().edit.selection = {50000, 50000};
    const auto asked = renderer->asked.size();
    EXPECT_EQ(f.press(Key::Tab, with(true, false, false, false)), std::vector<std::string>{"transport.locate"});
    EXPECT_EQ(f.port->calls.at(0).params["at"], 0);
    EXPECT_EQ(renderer->asked.size(), asked);
}

TEST(ShortcutHandle, ClipBoundariesSaturateAtTheEnd) {
    AppFixture f;
    const auto t = f.add_track();
    model::Clip clip;
    clip.id = model::ClipId{f.session().alloc_id()};
    clip.start = std::numeric_limits<std::int64_t>::max() - 5;
    clip.length = 100;
    f.track(t).active_mut()->clips.push_back(clip);
    f.session().edit.selected_tracks = {t};
    EXPECT_EQ(shortcuts::clip_boundaries(f.session()),
              (std::vector<std::int64_t>{clip.start, std::numeric_limits<std::int64_t>::max()}));
}

TEST(ShortcutHandle, MoveSelectionTrackSkipsHiddenTracksAndClamps) {
    KeyFixture f;
    const auto a = f.add_track();
    const auto hidden = f.add_track();
    const auto c = f.add_track();
    f.track(hidden).hidden = true;
    f.session().edit.selection = {10, 20};

    EXPECT_TRUE(f.press(Key::P).empty()) << "no selected track";
    f.session().edit.selected_tracks = {a};
    ASSERT_EQ(f.press(Key::Semicolon), std::vector<std::string>{"edit.select"});
    EXPECT_EQ(f.port->calls[0].params,
              J::parse(R"({"tracks": [)" + std::to_string(c.value) + R"(], "start": 10, "end": 20, "exact": true})"));
    ASSERT_EQ(f.press(Key::P), std::vector<std::string>{"edit.select"});
    ASSERT_EQ(f.press(Key::P), std::vector<std::string>{"edit.select"}) << "on the top track the command still runs";
    EXPECT_EQ(f.port->calls[0].params["tracks"], J::array({a.value}));
    f.session().edit.selected_tracks = {hidden};
    EXPECT_TRUE(f.press(Key::P).empty()) << "a hidden first selected track is not in the list";
}

}  // namespace
}  // namespace quorvane::gui

// The frame step, shut-down, the creation step and opening paths, with a fake
// window shell and fakes for the player and the control server.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/startup.h"
#include "base/version.h"
#include "imx/png.h"
#include "gui/tests/app_fakes.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace quorvane::app {
namespace {

using J = json::Value;

// These tests drive the App through a window that only records. A test sets the fake's fields,
// runs frame(), then reads back the titles and close requests, the commands that reached the port
// and the questions put to ask_to_save. AppFixture owns those pieces and builds the App on them.
// State carries over from one frame to the next, so the order of the frame() calls within a test
// matters. The creation test goes through create_app with its own callbacks instead, and the
// window options and icon tests need no App.
class FakeWindow : public WindowShell {
public:
    std::vector<std::string> dropped;
    bool close_asked = false;
    bool is_maximized = false;
    std::optional<imx::Vec2> inner = imx::Vec2{1000, 700};
    float zoom_factor = 1.0f;
    std::vector<std::string> titles;
    std::vector<std::string> requests;
    imx::TempStore store;

    // Hands the list over and leaves it empty, so one drop reaches one frame only.
    std::vector<std::string> take_dropped() override { return std::exchange(dropped, {}); }
    bool close_requested() const override { return close_asked; }
    bool maximized() const override { return is_maximized; }
    std::optional<imx::Vec2> inner_size() const override { return inner; }
    float zoom() const override { return zoom_factor; }
    void close() override { requests.push_back("close"); }
    // Clears the request as well as noting it. Without that the next frame would see
    // close_requested() still true and ask about quitting again.
    void cancel_close() override {
        requests.push_back("cancel");
        close_asked = false;
    }
    void set_title(const std::string& title) override { titles.push_back(title); }
    imx::TempStore& temp() override { return store; }
};

// The base fixture lives only as long as the constructor: its app is moved into the App, and its
// port is kept here as a shared pointer so the calls stay readable. The seam below captures
// `this`, so a fixture has to stay at one address.
struct AppFixture {
    explicit AppFixture(std::optional<std::filesystem::path> settings = std::nullopt, bool no_prefs = false) {
        gui::testing::AppFixture base(false);
        port = base.port;
        // Has to be set before the App is made, which is given the seams. Returning true means the
        // prompt has taken over and the guarded action must not run now; false lets it go ahead.
        seams.ask_to_save = [this](gui::QuorvaneApp&, std::string_view id, const J& params) {
            asked.push_back(std::string(id) + " " + params.dump());
            return prompt_takes_over;
        };
        app = std::make_unique<App>(std::move(base.app), nullptr, nullptr, seams, std::move(settings), no_prefs);
    }
    // One string per call, the id and then the compact JSON of its parameters, so a test compares
    // whole commands and their order at once.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& c : port->calls) out.push_back(c.id + " " + c.params.dump());
        return out;
    }
    void frame() { app->logic(ctx, window); }

    std::shared_ptr<gui::testing::ObservingPort> port;
    Seams seams;
    std::unique_ptr<App> app;
    gui::testing::FakeFrame ctx;
    FakeWindow window;
    std::vector<std::string> asked;
    // Read when the question is asked, so a test can change the answer between two steps.
    bool prompt_takes_over = false;
};

TEST(FrameStep, TitleSentOnceAndNamedAfterTheSession) {
    AppFixture a;
    auto& gui = a.app->gui();
    gui.engine->session_mut().name = "Demo";  // unsaved from here on
    gui.ui_state.window = gui::MainWindow::Mix;
    a.frame();
    a.frame();
    // Two frames, one title: an unchanged title is not sent again. Though the session is unsaved
    // and the Mix window is up, neither shows while native_menu is off.
    EXPECT_EQ(a.window.titles, (std::vector<std::string>{"Demo \u2014 Quorvane"}));
    // Nothing else changes here, so the new title comes from this flag alone: it adds the unsaved
    // mark and the main window's name. Of the next two frames only the first sends, which makes
    // two titles in all.
    gui.native_menu = true;
    a.frame();
    a.frame();
    EXPECT_EQ(a.window.titles.back(), "Demo * \u2014 Quorvane \u2014 Mix");
    EXPECT_EQ(a.window.titles.size(), 2u);
    gui.engine->mark_saved();
    gui.ui_state.window = gui::MainWindow::Edit;
    a.frame();
    EXPECT_EQ(a.window.titles.back(), "Demo \u2014 Quorvane \u2014 Edit");
}

// The X title is one line the window manager shows and some terminals echo:
// the session's name reaches it escaped, while the session keeps it as typed.
TEST(FrameStep, TitleShowsTheSessionNameOnOneLine) {
    AppFixture a;
    auto& gui = a.app->gui();
    // The name holds a line feed, an escape sequence ended by a bell, and the right-to-left
    // override U+202E. Each \x escape is followed by a character that is no hex digit, so it ends
    // where it should.
    const std::string name = "Mix\nTwo\x1b]0;owned\x07\u202eevil";
    gui.engine->session_mut().name = name;
    a.frame();
    ASSERT_EQ(a.window.titles.size(), 1u);
    EXPECT_EQ(a.window.titles.back(), "Mix\\nTwo\\x1b]0;owned\\x07\\u{202e}evil \u2014 Quorvane");
    gui.native_menu = true;
    a.frame();
    EXPECT_EQ(a.window.titles.back(), "Mix\\nTwo\\x1b]0;owned\\x07\\u{202e}evil * \u2014 Quorvane \u2014 Edit");
    EXPECT_EQ(gui.engine->session().name, name);
}

TEST(FrameStep, WindowMemory) {
    AppFixture a;
    auto& ui = a.app->gui().ui_state;
    // The stored size is the inner size times the zoom, rounded: 1000.2 × 1.5 = 1500.3 gives 1500,
    // and 700 × 1.5 gives 1050.
    a.window.zoom_factor = 1.5f;
    a.window.inner = imx::Vec2{1000.2f, 700.0f};
    a.app->ui_scale = 1.25f;
    a.frame();
    EXPECT_EQ(ui.window_size.width, 1500.0f);
    EXPECT_EQ(ui.window_size.height, 1050.0f);
    EXPECT_FALSE(ui.window_maximized);
    EXPECT_EQ(ui.ui_scale, 1.25f);

    // Maximised frames keep the last unmaximised size.
    a.window.is_maximized = true;
    // Were this size stored, the width would become 1920 × 1.5 = 2880 instead of staying 1500.
    a.window.inner = imx::Vec2{1920, 1080};
    a.frame();
    EXPECT_TRUE(ui.window_maximized);
    EXPECT_EQ(ui.window_size.width, 1500.0f);

    // An unknown inner rectangle keeps it too; halves round away from zero.
    a.window.is_maximized = false;
    a.window.inner.reset();
    a.frame();
    EXPECT_EQ(ui.window_size.height, 1050.0f);
    // With a zoom of 1 only the rounding is left to see: 1200.5 goes up to 1201 and 800.49 down to
    // 800.
    a.window.zoom_factor = 1.0f;
    a.window.inner = imx::Vec2{1200.5f, 800.49f};
    a.frame();
    EXPECT_EQ(ui.window_size.width, 1201.0f);
    EXPECT_EQ(ui.window_size.height, 800.0f);
}

TEST(FrameStep, DroppedFilesOpenInOrder) {
    AppFixture a;
    // Four entries give three commands: the empty path is skipped without stopping those after it.
    // The upper-case ending still counts as MIDI, and the last name holds a byte that is not valid
    // UTF-8.
    a.window.dropped = {"/x/b.MID", "", "/x/a.wav", "/x/\xff.aif"};
    a.frame();
    const auto calls = a.commands();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], R"(file.import_midi {"path":"/x/b.MID"})");
    EXPECT_EQ(calls[1], R"(file.import_audio {"at":0,"path":"/x/a.wav"})");
    // The invalid byte arrives as EF BF BD, the UTF-8 form of the replacement character U+FFFD, so
    // the parameters remain valid JSON text.
    EXPECT_EQ(calls[2], "file.import_audio {\"at\":0,\"path\":\"/x/\xef\xbf\xbd.aif\"}");
}

TEST(FrameStep, QuitAndClose) {
    {
        AppFixture a;  // no unsaved changes: the close goes ahead
        a.window.close_asked = true;
        a.frame();
        EXPECT_EQ(a.window.requests, (std::vector<std::string>{"close"}));
        // The question is put even when nothing is unsaved; it is the seam's answer that lets the
        // close through.
        EXPECT_EQ(a.asked, (std::vector<std::string>{"app.quit {}"}));
    }
    {
        AppFixture a;  // the prompt takes over: the window stays open
        a.prompt_takes_over = true;
        a.window.close_asked = true;
        a.frame();
        EXPECT_EQ(a.window.requests, (std::vector<std::string>{"cancel"}));
        // The cancel has withdrawn the request, so this frame neither asks nor cancels a second
        // time.
        a.frame();
        EXPECT_EQ(a.window.requests.size(), 1u);
        // A confirmed quit closes on the next frame.
        a.app->gui().quit_requested = true;
        a.frame();
        EXPECT_EQ(a.window.requests.back(), "close");
        // Still the one question from the first frame: a confirmed quit closes without asking
        // again, or the user would never get out of the prompt.
        EXPECT_EQ(a.asked.size(), 1u);
    }
}

TEST(OpenPath, ChoosesTheCommandByTheEnding) {
    AppFixture a;
    // A playhead other than zero shows that "at" is taken from it; the MIDI commands carry no
    // position.
    a.app->gui().engine->session_mut().edit.playhead = 4800;
    // Audio imports fail and MIDI imports succeed, so the warnings further down also tell which
    // command each path was given.
    a.port->answers["file.import_audio"] = std::unexpected(engine::EngineError::failed("nope"));
    a.port->answers["file.import_midi"] = J::object();
    auto& capture = test::capture();
    // Throws away lines logged earlier, so that only those of the calls below are counted.
    capture.take();
    // Endings are matched whatever their case. An unknown ending ("a.b") or none at all ("-x")
    // falls back to the audio import, and a leading dash does not turn a path into an option. One
    // failure does not keep the next path from being tried.
    for (const char* path : {"TAKE.WAV", "Score.MIDI", "x.smf", "a.b", "-x"}) open_path(a.app->gui(), a.seams, path);
    EXPECT_EQ(a.commands(), (std::vector<std::string>{
                                R"(file.import_audio {"at":4800,"path":"TAKE.WAV"})",
                                R"(file.import_midi {"path":"Score.MIDI"})",
                                R"(file.import_midi {"path":"x.smf"})",
                                R"(file.import_audio {"at":4800,"path":"a.b"})",
                                R"(file.import_audio {"at":4800,"path":"-x"})"}));
    std::vector<std::string> warnings;
    for (const auto& l : capture.take())
        if (l.level == log::Level::Warn && l.target == "quorvane") warnings.push_back(l.text);
    // The status line holds the error without the path, while the log puts the path in front. All
    // three failures have the same answer, so the last status serves for each of them.
    const std::string error = a.app->gui().ui_state.status;
    EXPECT_EQ(warnings, (std::vector<std::string>{"TAKE.WAV: " + error, "a.b: " + error, "-x: " + error}));
}

TEST(OpenPath, SessionsAskAboutUnsavedChangesFirst) {
    AppFixture a;
    a.port->answers["session.open"] = J::object();
    a.prompt_takes_over = true;
    open_path(a.app->gui(), a.seams, "/s/Song.SWEXEL");
    // While the prompt is up no command may run. The question carries the command's id and
    // parameters, which is what is needed to carry it out later.
    EXPECT_TRUE(a.commands().empty());
    EXPECT_EQ(a.asked, (std::vector<std::string>{R"(session.open {"path":"/s/Song.SWEXEL"})"}));
    // Now the prompt lets it pass, and the same kind of path goes straight to the command.
    a.prompt_takes_over = false;
    open_path(a.app->gui(), a.seams, "/s/Song.swexel");
    EXPECT_EQ(a.commands(), (std::vector<std::string>{R"(session.open {"path":"/s/Song.swexel"})"}));
}

TEST(ShutDown, SavesTheSettingsUnlessPrefsAreOff) {
    test::TempDir dir;
    {
        AppFixture a(dir.path());
        a.app->gui().ui_state.window_size = {1234.0f, 777.0f};
        // A message of the moment: it must be written as empty, or the next start would show it
        // again.
        a.app->gui().ui_state.status = "transient";
        a.app->on_exit();
        const J saved = J::parse(test::read_text(dir.path() / "ui.json"));
        EXPECT_EQ(saved["window_size"], J::array({1234.0, 777.0}));
        EXPECT_EQ(saved["status"], "");
    }
    const test::TempDir off;
    // The folder is there and usable, so only the no_prefs flag keeps ui.json from being written.
    AppFixture prefs_off(off.path(), true);
    prefs_off.app->on_exit();
    // The other way round: saving is allowed but there is no folder, and on_exit has to cope with
    // that.
    AppFixture no_folder(std::nullopt, false);
    no_folder.app->on_exit();
    EXPECT_TRUE(std::filesystem::is_empty(off.path()));
}

TEST(ShutDown, ReleasesThePluginModulesOnceThePlayerIsGone) {
    gui::testing::AppFixture base(true);
    std::vector<std::string> steps;
    // The seam needs the App and the App needs the seam, so the pointer is filled in once the App
    // exists. That must happen before on_exit, which calls the seam.
    App* self = nullptr;
    Seams seams;
    // Notes whether the player still exists at the moment of release. Unloading a module whose
    // code a living player may still run would crash, so the player has to go first.
    seams.release_modules = [&] { steps.push_back(self->gui().player ? "release while playing" : "release"); };
    App app(std::move(base.app), nullptr, nullptr, seams, std::nullopt, true);
    self = &app;
    // Without a player to begin with, the order checked below would hold trivially.
    ASSERT_TRUE(app.gui().player);
    app.on_exit();
    EXPECT_EQ(steps, std::vector<std::string>{"release"});
}

TEST(Creation, WiresTheApplication) {
    test::TempDir dir;
    auto player_state = std::make_shared<gui::testing::FakePlayer::State>();
    std::vector<std::string> order;
    StartValues start;
    start.engine = std::make_unique<engine::Engine>(model::Session::make("Song", 48000));
    start.ui.ui_scale = 1.25f;
    start.ui.window = gui::MainWindow::Mix;
    // Zero is a port like any other here and start_control is called with it. The second half of
    // the test leaves the port unset and gets no control_rx.
    start.control_port = 0;
    start.paths = {"one.wav", "two.mid"};
    start.settings_dir = dir.path();
    start.autosave_dir = dir.path() / "data" / "Autosave";
    start.presets_dir = dir.path() / "data" / "Presets";
    CreateEnv env;
    env.open_player = [&](engine::Snapshot session) -> std::unique_ptr<gui::Player> {
        order.push_back("player " + session->name);
        return std::make_unique<gui::testing::FakePlayer>(player_state);
    };
    env.start_control = [&](std::uint16_t port) {
        order.push_back("control " + std::to_string(port));
        return gui::request_channel().second;
    };
    auto& capture = test::capture();
    capture.take();
    auto app = create_app(std::move(start), std::move(env), Seams{});
    auto& gui = app->gui();
    // The player is opened before the control server starts, each exactly once and with the values
    // from StartValues.
    EXPECT_EQ(order, (std::vector<std::string>{"player Song", "control 0"}));
    EXPECT_TRUE(gui.player);
    EXPECT_TRUE(gui.control_rx);
    EXPECT_EQ(gui.autosave.folder, dir.path() / "data" / "Autosave");
    EXPECT_EQ(gui.presets_dir, dir.path() / "data" / "Presets");
    EXPECT_EQ(gui.ui_state.window, gui::MainWindow::Mix);
    EXPECT_EQ(app->ui_scale, 1.25f);
    EXPECT_FALSE(gui.native_menu);
    EXPECT_TRUE(gui.control_drain && gui.collect_screenshots);
    std::vector<std::string> warnings;
    std::vector<std::string> debug;
    // All the lines are kept, not just the warnings, because the count further down runs over
    // these and the later ones together.
    auto lines = capture.take();
    for (const auto& l : lines) {
        if (l.level == log::Level::Warn && l.target == "quorvane") warnings.push_back(l.text);
        if (l.level == log::Level::Debug && l.target == "quorvane") debug.push_back(l.text);
    }
    // Both paths were tried, in order; the missing system menu bar is expected
    // here and no warning. The audio file is read off the GUI thread, so its
    // failure comes with the frames that follow.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("two.mid: "));
    EXPECT_EQ(debug, (std::vector<std::string>{
                         "system menu bar unavailable, using the in-window menu bar: no native menu bar on this platform"}));
    EXPECT_TRUE(gui.background_imports);
    // Still in flight, or already failed on its worker if that was quicker
    // than the first step: either way it ends with the frames.
    ASSERT_LE(gui.imports.size(), 1u);
    // A bound on the wait: an import that never ends fails the check after the loop rather than
    // hanging the test.
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (!gui.imports.empty() && std::chrono::steady_clock::now() < until) {
        // Stands in for the frames: a finished import is taken off the list by this call, and the
        // short sleep gives the worker time to run.
        gui.import_step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gui.imports.empty());
    // Its failure is reported once, whether it came before the MIDI file's
    // (which then has the status line) or with a later frame.
    for (auto& l : capture.take()) lines.push_back(std::move(l));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) {
                                return l.level == log::Level::Warn && l.text.find("one.wav: ") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(gui.ui_state.status.starts_with("one.wav: ") || gui.ui_state.status.starts_with("two.mid: "))
        << gui.ui_state.status;

    StartValues silent;
    // The first engine was moved into the first App, so this half needs one of its own.
    silent.engine = std::make_unique<engine::Engine>(model::Session::make("Song", 48000));
    silent.no_audio = true;
    CreateEnv env2;
    // Being called at all is the failure. ADD_FAILURE records it and carries on, so the null
    // return lets the remaining checks run.
    env2.open_player = [&](engine::Snapshot) -> std::unique_ptr<gui::Player> {
        ADD_FAILURE() << "a player with --no-audio";
        return nullptr;
    };
    auto quiet = create_app(std::move(silent), std::move(env2), Seams{});
    EXPECT_FALSE(quiet->gui().player);
    EXPECT_TRUE(quiet->gui().make_player) << "the Playback Engine window can still build one";
    EXPECT_FALSE(quiet->gui().control_rx);
    EXPECT_FALSE(quiet->gui().autosave.folder);
}

TEST(WindowOptions, StoredSizeWithinLimits) {
    struct Case {
        float w, h;
        int ow, oh;
    };
    // One side below its minimum discards both: 800 × 900 gives 1600 × 1000, not 1600 × 900. The
    // cap works on each side alone, so 20000 × 12000 keeps its height. The minimum is compared
    // before the fraction is dropped, so 959.9 is refused, while 1280.7 × 800.2 is cut to 1280 ×
    // 800. Infinity would pass the minimum and is refused for not being finite.
    const Case cases[] = {
        {800, 900, 1600, 1000},       {20000, 12000, 16384, 12000}, {960, 600, 960, 600},
        {959.9f, 700, 1600, 1000},    {1200, 599, 1600, 1000},      {NAN, 700, 1600, 1000},
        {INFINITY, 900, 1600, 1000},  {1280.7f, 800.2f, 1280, 800},
    };
    for (const auto& c : cases) {
        gui::UiState ui;
        ui.window_size = {c.w, c.h};
        // Set in each case, to show that the flag is kept even where the size falls back to the
        // default.
        ui.window_maximized = true;
        const auto o = window_options(ui);
        EXPECT_EQ(o.width, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(o.height, c.oh) << c.w << "x" << c.h;
        EXPECT_EQ(o.min_width, 960);
        EXPECT_EQ(o.min_height, 600);
        EXPECT_TRUE(o.maximized);
        EXPECT_EQ(o.title, "Quorvane");
    }
    EXPECT_EQ(App::kClearColor, (std::array<float, 4>{0.031372551f, 0.031372551f, 0.031372551f, 0.70588237f}));
}

TEST(Icon, EmbeddedPngDecodes) {
    auto icon = imx::decode_png(icon_png());
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(icon->width, 512u);
    EXPECT_EQ(icon->height, 512u);
    // A search that may match only at position 0, so this is a "starts with" check; the machine's
    // name after "linux" is left open.
    EXPECT_EQ(version_line().rfind(std::string(base::kVersionText) + " (linux ", 0), 0u);
}

}  // namespace
}  // namespace quorvane::app

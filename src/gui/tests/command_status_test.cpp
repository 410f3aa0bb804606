// The status line after a refused command: the refusal's message stays until
// a later command goes through, which replaces it; a message put up after the
// refusal (a recording notice, a repair report) is not the command's to end.
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

// The Fades dialog's command refused for its parameters, as the engine words
// it: the selection covers no clip boundary.
void refuse_fade(AppFixture& f) {
    const auto track = f.add_track();
    f.session().edit.selected_tracks = {track};
    f.session().edit.selection = {0, 48000};
    ASSERT_FALSE(f.app->run("edit.fades_create", J::object()));
    ASSERT_TRUE(f.app->ui_state.status.starts_with("bad parameters for `edit.fades_create`"))
        << f.app->ui_state.status;
}

// The same fade, now accepted.
void fade_works(AppFixture& f) {
    f.port->answers.insert_or_assign("edit.fades_create", J::object());
    ASSERT_TRUE(f.app->run("edit.fades_create", J::object()));
}

TEST(CommandStatus, ALaterSuccessReplacesARefusalButNotWhatCameAfterIt) {
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> between;
        std::string want;
    };
    const Case cases[] = {
        {"nothing between", [](AppFixture&) {}, ""},
        {"a notice put up after the refusal",
         [](AppFixture& f) { f.app->ui_state.status = "Recording stopped: the session can hold no more audio"; },
         "Recording stopped: the session can hold no more audio"},
        {"another command refused", [](AppFixture& f) { (void)f.app->run("no.such_command", J::object()); }, ""},
        {"a refusal that is then shown again by its dialog",
         [](AppFixture& f) { f.app->ui_state.status = std::string(f.app->ui_state.status); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        refuse_fade(f);
        c.between(f);
        fade_works(f);
        EXPECT_EQ(f.app->ui_state.status, c.want);
        // A second success finds nothing of the refusal left to replace.
        f.app->ui_state.status = "Saved preset Warm";
        fade_works(f);
        EXPECT_EQ(f.app->ui_state.status, "Saved preset Warm");
    }
}

// A command that only reads (an inspection, a listing, a report) leaves a
// refusal's message where it is, by whatever route it comes (a listing also
// after the scan it waits for): a client polling the session would otherwise
// hide every refusal. A command that changes the session ends it.
TEST(CommandStatus, OnlyACommandThatDoesSomethingEndsARefusal) {
    AppFixture f;
    refuse_fade(f);
    const std::string refusal = f.app->ui_state.status;
    for (const char* id : {"session.inspect", "engine.commands", "engine.history", "view.flags", "video.list",
                           "transport.status"}) {
        ASSERT_TRUE(f.app->run(id, J::object())) << id;
        EXPECT_EQ(f.app->ui_state.status, refusal) << id;
    }
    f.app->background_scans = true;
    f.port->answers.insert_or_assign("engine.clap_plugins", J::array());
    ASSERT_TRUE(f.app->run("engine.clap_plugins", J::object()));
    for (int i = 0; i < 100 && !f.app->plugin_scans.running.empty(); ++i) f.app->scan_step();
    ASSERT_TRUE(f.app->plugin_scans.running.empty());
    EXPECT_EQ(f.port->ids().back(), "engine.clap_plugins");
    EXPECT_EQ(f.app->ui_state.status, refusal) << "after the listing's scan";

    ASSERT_TRUE(f.app->run("edit.select_all", J::object()));
    EXPECT_EQ(f.app->ui_state.status, "");
}

// An import run off this thread is a command like any other: its success
// ends a refusal shown before it, and the progress line it showed goes too,
// also when another command went through while the progress was shown (the
// progress then gives the status line back to the refusal, which must not
// come back for good).
TEST(CommandStatus, ABackgroundImportThatWorksReplacesARefusal) {
    AppFixture f(false);
    f.app->background_imports = true;
    quorvane::test::TempDir dir{"quorvane-command-status"};
    const auto file = dir.path() / "Take.wav";
    const auto made = quorvane::test::run_tool(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.string(), "synth", "20", "sine", "440"});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    refuse_fade(f);
    J params = J::object();
    params["path"] = file.string();
    ASSERT_TRUE(f.app->run("file.import_audio", params));
    // Converted to the session's rate off this thread: the progress shows.
    ASSERT_TRUE(f.app->ui_state.status.starts_with("Importing Take.wav")) << f.app->ui_state.status;
    fade_works(f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!f.app->imports.empty() && std::chrono::steady_clock::now() < until) {
        f.app->import_step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(f.app->imports.empty());
    EXPECT_EQ(f.port->ids().back(), "file.import_audio");
    EXPECT_EQ(f.app->ui_state.status, "");
}

}  // namespace
}  // namespace quorvane::gui

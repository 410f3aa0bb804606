// The shell's own command table and its dispatcher, reached through
// QuorvaneApp::run as every front end reaches it.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/registry.h"
#include "gui/shell/app.h"
#include "gui/commands/menus.h"
#include "gui/commands/shortcuts.h"
#include "gui/tests/app_fakes.h"

namespace quorvane::gui {
namespace {

using menus::GUI_COMMANDS;
using testing::AppFixture;
using J = json::Value;

// Runs the shell's commands by id through `run` on a fresh AppFixture, then compares the JSON
// answer and the UI state left behind. An answer is either a value or an error text, so both kinds
// are compared with plain equality. The fixture's port records what goes on to the engine: an
// empty `calls` shows that the shell handled the id itself. Within a test the statements build on
// each other, because a toggle answers from the state the previous run left. The table case here
// needs no app and reads the rows directly.
TEST(GuiCommandTable, RowsAreDistinctAndTheirTextsUsable) {
    std::set<std::string_view> ids;
    std::size_t with_menu = 0;
    for (const auto& row : GUI_COMMANDS) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        // The two id sets must stay apart, since an id found in both would have two owners.
        EXPECT_EQ(engine::cmd::find_command(row.id), nullptr) << row.id << " is the shell's, not a registry row";
        EXPECT_FALSE(row.label.empty()) << row.id;
        if (!row.menu.empty()) ++with_menu;
        // A row may go without a shortcut, but a text that `parse` rejects could be shown in a
        // menu and would still name no key to match.
        if (!row.shortcut.empty()) {
            EXPECT_TRUE(shortcuts::parse(row.shortcut)) << row.shortcut;
        }
    }
    // Counts the rows that carry a menu path. The alias list in the menu tests starts with these
    // same 46, so a new row with a path changes both numbers.
    EXPECT_EQ(with_menu, 46u);
    EXPECT_EQ(GUI_COMMANDS.front().id, "ui.dock");
    // The fixed positions pin the order of the table: a row inserted above one of them shifts it
    // and fails here.
    EXPECT_EQ(GUI_COMMANDS[49].id, "window.search");
    EXPECT_EQ(GUI_COMMANDS[49].menu, engine::catalog::kSearchPath);
    EXPECT_EQ(GUI_COMMANDS.back().id, "ui.theme");
    EXPECT_EQ(GUI_COMMANDS[60].label, "New Tracks\u2026");
    EXPECT_EQ(menus::find_gui_command("window.score")->shortcut, "Cmd+Ctrl+=");
    // Lookup needs the whole id; a prefix of a real one finds nothing.
    EXPECT_EQ(menus::find_gui_command("window.scor"), nullptr);
}

TEST(GuiCommands, FlagCommandsSetWithABooleanAndToggleOtherwise) {
    AppFixture f;
    auto& ui = f.app->ui_state;
    EXPECT_EQ(f.app->run("window.transport", J::parse(R"({"value": true})")), J::parse(R"({"value": true})"));
    EXPECT_EQ(f.app->run("window.transport", J::parse(R"({"value": true})")), J::parse(R"({"value": true})"));
    EXPECT_TRUE(ui.show_transport);
    // Only a JSON boolean sets the flag. The text "yes" counts as no value, so the flag flips from
    // true to false, and the array on the next line flips it back to true.
    EXPECT_EQ(f.app->run("window.transport", J::parse(R"({"value": "yes"})")), J::parse(R"({"value": false})"));
    EXPECT_EQ(f.app->run("window.transport", J::parse("[1]")), J::parse(R"({"value": true})"));

    // Pairs of ids that share one switch.
    const std::pair<const char*, const char*> pairs[] = {{"window.clip_list", "window.clip_list_view"},
                                                         {"window.clip_effects", "window.clip_effects_dock"},
                                                         {"window.midi_editor", "window.midi_front"}};
    for (const auto& [a, b] : pairs) {
        const auto first = f.app->run(a, J::object());
        const auto second = f.app->run(b, J::object());
        // Stops here on an error, because the next line dereferences both answers.
        ASSERT_TRUE(first && second) << a;
        // The first run flips the shared flag and the second flips it back, so the answers differ.
        // Two separate flags that started equal would give the same answer twice.
        EXPECT_NE((*first)["value"], (*second)["value"]) << a << " and " << b << " toggle one switch";
    }

    // Flags beside the settings record.
    EXPECT_EQ(f.app->run("window.renderer", J::object()), J::parse(R"({"value": true})"));
    EXPECT_TRUE(f.app->appearance_renderer.renderer_open);
    EXPECT_EQ(f.app->run("window.config_auto_update", J::object()), J::parse(R"({"value": true})"));
    EXPECT_TRUE(f.app->appearance_renderer.config_auto_update);
    // Plants a finished report, so that opening the window can be seen to drop it. The null
    // pointer afterwards means no report is held.
    f.app->tool_windows.health_report = std::make_shared<const std::expected<J, std::string>>(J::object());
    EXPECT_EQ(f.app->run("window.audio_health", J::parse(R"({"value": true})")), J::parse(R"({"value": true})"));
    EXPECT_FALSE(f.app->tool_windows.health_report) << "a reopened health window computes a fresh report";
    EXPECT_TRUE(f.port->calls.empty()) << "no shell command reaches the engine";
}

TEST(GuiCommands, MainWindowAndFixedWindowCommands) {
    AppFixture f;
    auto& ui = f.app->ui_state;
    EXPECT_EQ(f.app->run("window.mix", J::object()), J::parse(R"({"window": "mix"})"));
    EXPECT_EQ(ui.window, MainWindow::Mix);
    // The toggle answers with the capitalised window name, while `window.mix` and `window.edit`
    // answer in lower case. A client comparing the text has to allow for both.
    EXPECT_EQ(f.app->run("window.toggle_mix_edit", J::object()), J::parse(R"({"window": "Edit"})"));
    EXPECT_EQ(f.app->run("window.toggle_mix_edit", J::object()), J::parse(R"({"window": "Mix"})"));
    EXPECT_EQ(f.app->run("window.edit", J::object()), J::parse(R"({"window": "edit"})"));
    EXPECT_EQ(ui.window, MainWindow::Edit);

    EXPECT_EQ(f.app->run("window.workspace_sounds", J::object()), J::parse(R"({"value": true})"));
    EXPECT_EQ(f.app->run("window.workspace_close", J::object()), J::parse(R"({"value": false})"));
    EXPECT_FALSE(ui.show_workspace);
    EXPECT_EQ(f.app->run("window.midi_back", J::object()), J::object());
    // Running it again gives the same empty object, without the `value` a toggle would report, and
    // the editor stays closed.
    EXPECT_EQ(f.app->run("window.midi_back", J::object()), J::object());
    EXPECT_FALSE(ui.show_midi_editor);

    // Closing the floating windows leaves the main window, the MIDI editor and
    // the auxiliary windows alone.
    ui.window = MainWindow::Mix;
    ui.show_transport = ui.show_big_counter = ui.show_session_info = true;
    // These two are raised along with the floating windows, so the checks below can tell a
    // selective close from one that clears everything.
    ui.show_midi_editor = ui.show_disk_usage = true;
    ui.plugin_windows = {{3, 1}};
    ui.renderbay = "gain";
    EXPECT_EQ(f.app->run("window.close", J::object()), J::object());
    EXPECT_FALSE(ui.show_transport || ui.show_big_counter || ui.show_session_info);
    EXPECT_TRUE(ui.plugin_windows.empty());
    // The process choice is an optional, and closing leaves it without a value, which is different
    // from holding an empty text.
    EXPECT_FALSE(ui.renderbay);
    EXPECT_EQ(ui.window, MainWindow::Mix);
    EXPECT_TRUE(ui.show_midi_editor && ui.show_disk_usage);
}

TEST(GuiCommands, MixSectionsThemeAndConfigurations) {
    AppFixture f;
    auto& ui = f.app->ui_state;
    // The label is stored as given and not turned into a short id such as "io".
    const auto appended = f.app->run("view.mix_section", J::parse(R"({"section": "Inserts A-E"})"));
    ASSERT_TRUE(appended);
    EXPECT_EQ((*appended)["mix_views"].back(), "Inserts A-E") << "not checked against known sections";
    // "minimal" is a special word: it empties the list, including the section appended just
    // before, and is not added itself.
    EXPECT_EQ(f.app->run("view.mix_section", J::parse(R"({"section": "minimal"})")),
              J::parse(R"({"mix_views": []})"));
    // An empty text, a missing key and a number all get the same error. The status is set anew in
    // each round, so a write by any one of them would show.
    for (const char* bad : {R"({"section": ""})", "{}", R"({"section": 3})"}) {
        f.app->ui_state.status = "kept";
        EXPECT_EQ(f.app->run("view.mix_section", J::parse(bad)), std::unexpected(std::string("`section` required")))
            << bad;
        EXPECT_EQ(f.app->ui_state.status, "kept") << "shell errors are answered, not put on the status line";
    }

    // The mode is trimmed and lower-cased before it is matched, so " Dark " is stored and answered
    // as "dark".
    EXPECT_EQ(f.app->run("ui.theme", J::parse(R"({"mode": " Dark "})")), J::parse(R"({"mode": "dark"})"));
    EXPECT_EQ(f.app->run("ui.theme", J::parse(R"({"mode": "LIGHT"})")), J::parse(R"({"mode": "light"})"));
    EXPECT_EQ(f.app->run("ui.theme", J::parse(R"({"mode": "blue"})")),
              std::unexpected(std::string("unknown theme `blue` (system, light or dark)")));
    // Without a mode the command reports the current theme. It is still "light", which also shows
    // that the refused "blue" changed nothing.
    EXPECT_EQ(f.app->run("ui.theme", J::object()), J::parse(R"({"mode": "light"})"));
    EXPECT_EQ(ui.theme, ThemeMode::Light);

    // With no configuration yet, an update creates the first one. After `window.config_new` has
    // added a second, another update works on what exists and the count stays at 2.
    EXPECT_EQ(f.app->run("window.config_update", J::object()), J::parse(R"({"configurations": 1})"));
    EXPECT_EQ(ui.configurations.at(0).name, "Configuration 1");
    EXPECT_EQ(f.app->run("window.config_new", J::object()), J::parse(R"({"configurations": 2})"));
    EXPECT_EQ(f.app->run("window.config_update", J::object()), J::parse(R"({"configurations": 2})"));
    EXPECT_EQ(ui.configurations.at(1).name, "Configuration 2");
}

TEST(GuiCommands, UiSetMergesOrFailsWholly) {
    AppFixture f;
    // A key the state does not know is skipped without failing the rest, and the answer carries
    // the complete state under "ui".
    const auto ok = f.app->run("ui.set", J::parse(R"({"window": "Mix", "no_such_key": 1})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(f.app->ui_state.window, MainWindow::Mix);
    EXPECT_EQ((*ok)["ui"], to_value(f.app->ui_state));

    const UiState before = f.app->ui_state;
    // `docking` has the wrong type while `show_transport` is valid. The comparison with the
    // earlier copy proves that the valid key was not applied either.
    const auto bad = f.app->run("ui.set", J::parse(R"({"docking": 5, "show_transport": true})"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("bad ui state: ")) << bad.error();
    EXPECT_EQ(f.app->ui_state, before);
}

TEST(GuiCommands, ArrangingAlwaysAnswersAndRequestsAnAreaReset) {
    AppFixture f;
    EXPECT_EQ(f.app->run("window.arrange_tile_v", J::object()), J::object());
    EXPECT_TRUE(f.app->reset_areas_requested);
    EXPECT_EQ(f.app->ui_state.status, "");

    // A workspace that cannot be arranged only reaches the status line.
    f.app->reset_areas_requested = false;
    f.app->ui_state.docking.layout.floating.push_back(
        {{docking::Panel::Memory}, 5, {0.0f, 0.0f, 100.0f, 100.0f}});
    // The flag was lowered first, so the last check sees this run's own request: the reset is
    // asked for, and an empty object answered, even when arranging fails.
    EXPECT_EQ(f.app->run("window.arrange_cascade", J::object()), J::object());
    EXPECT_TRUE(f.app->ui_state.status.starts_with("Panel windows could not be arranged: "))
        << f.app->ui_state.status;
    EXPECT_TRUE(f.app->reset_areas_requested);
}

TEST(GuiCommands, RefusedAndForeignIds) {
    AppFixture f;
    const std::pair<const char*, const char*> refused[] = {
        {"ui.new_tracks_dialog", "ui.new_tracks_dialog opens a dialog from the menu only; call track.new with parameters"},
        {"ui.bounce_dialog", "ui.bounce_dialog opens a dialog from the menu only; call file.bounce_mix with a path"},
    };
    const UiState before = f.app->ui_state;
    // Each refusal names the command to call instead. The copy taken above shows that no dialog or
    // window flag was touched on the way.
    for (const auto& [id, text] : refused) EXPECT_EQ(f.app->run(id, J::object()), std::unexpected(std::string(text)));
    EXPECT_EQ(f.app->ui_state, before);
    EXPECT_TRUE(f.port->calls.empty());

    // Unknown "window." ids are not the shell's: the engine refuses them.
    const auto foreign = f.app->run("window.nothing", J::object());
    // The "window." prefix alone does not claim an id for the shell. The call goes through to the
    // port, which records it, and the error comes back unchanged.
    EXPECT_EQ(foreign, std::unexpected(std::string("unknown command `window.nothing`")));
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"window.nothing"});
    EXPECT_FALSE(menus::run_ui_command(*f.app, "Window.mix", J::object())) << "ids compare exactly";
}

}  // namespace
}  // namespace quorvane::gui

// The menu tree, path resolution, item state, parameters and invocation.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/catalog.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/commands/menus.h"
#include "gui/event_operations/event_operations.h"
#include "gui/tests/app_fakes.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

// Follows a menu path from the catalogue to its effect. `tree` builds the nodes,
// `command_for_path` turns a path into a command id with the help of the shell's aliases, and
// `item_state` and `live_label` decide how the item looks. On a choice, `params_for` reads the
// parameters from the last path segment, and `invoke_menu` opens a window or dialog, selects a
// process or runs the command. The tests take these steps in that order, and use the port's
// recorded calls to tell what ran from what only opened something.
std::vector<std::string> labels(const std::vector<menus::MenuNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.label);
    return out;
}

// An undo step that renames the session, as a command would record it.
void change(QuorvaneApp& app, std::string name) {
    // The snapshot is taken before the rename so that undo has the old name to return to. The step
    // is called "Rename Session" whatever the new name is, and the undo labels below rely on that
    // text.
    auto before = app.engine->snapshot();
    app.engine->session_mut().name = std::move(name);
    app.engine->push_undo("Rename Session", before);
}

// Searches one level only and compares case exactly. The pointer leads into `nodes`, so the vector
// must outlive it.
const menus::MenuNode* child(const std::vector<menus::MenuNode>& nodes, std::string_view label) {
    for (const auto& n : nodes)
        if (n.label == label) return &n;
    return nullptr;
}

std::size_t leaves(const std::vector<menus::MenuNode>& nodes) {
    std::size_t n = 0;
    // A node without children counts as one; a parent adds only what lies beneath it. "Edit >
    // Separate > At Selection" is therefore one leaf, not three, and an empty list gives 0.
    for (const auto& node : nodes) n += node.children.empty() ? 1 : leaves(node.children);
    return n;
}

TEST(MenuTree, InsertPathExtendsItemsAndIgnoresRepeats) {
    std::vector<menus::MenuNode> nodes;
    menus::insert_path(nodes, "Edit > Separate");
    // "Separate" was a leaf until now and gains a child in place. Inserting it again, or only its
    // parent "Edit", neither adds a node nor removes that child.
    menus::insert_path(nodes, "Edit > Separate > At Selection");
    menus::insert_path(nodes, "Edit > Separate");
    menus::insert_path(nodes, "Edit");
    // Labels are matched by exact case, so this starts a second top-level menu.
    menus::insert_path(nodes, "edit > Cut");
    ASSERT_EQ(labels(nodes), (std::vector<std::string>{"Edit", "edit"}));
    const auto& separate = nodes[0].children.at(0);
    // Each node keeps its full path from the top, which is what resolves it to a command later.
    EXPECT_EQ(separate.path, "Edit > Separate");
    ASSERT_EQ(separate.children.size(), 1u);
    EXPECT_EQ(separate.children[0].path, "Edit > Separate > At Selection");
    EXPECT_TRUE(separate.children[0].children.empty());
    EXPECT_EQ(nodes[0].children.size(), 1u);
}

TEST(MenuTree, CatalogueMenusWithTheShellsTwoEntries) {
    const auto nodes = menus::tree();
    // The "Quorvane" menu seen in the bar is not part of this tree.
    EXPECT_EQ(labels(nodes), (std::vector<std::string>{"File", "Edit", "View", "Track", "Clip", "Event", "Renderbay",
                                                       "Options", "Setup", "Window"}));
    EXPECT_EQ(leaves(nodes), 514u) << "512 catalogue paths and two of the shell's own";
    // The shell's own entries come after the catalogue's, at the end of their menus.
    EXPECT_EQ(child(nodes, "Window")->children.back().path, "Window > Reset Panel Layout");
    EXPECT_EQ(child(nodes, "Setup")->children.back().path, "Setup > Appearance");
    EXPECT_EQ(menus::tree(), nodes) << "rebuilt the same each call";
}

TEST(MenuAliases, EightyEightPairsInTheirOrder) {
    const auto aliases = menus::ui_aliases();
    // 46 shell rows, 14 Mix Window Views, 28 offline processes: nothing else.
    ASSERT_EQ(aliases.size(), 88u);
    // The list runs in three blocks: 0 to 45 are shell rows, 46 to 59 the Mix Window Views and 60
    // to 87 the offline processes, 88 in all. The table's first row, `ui.dock`, has no menu path,
    // so the list starts with `ui.dock.reset`.
    EXPECT_EQ(aliases.front(), menus::Alias("Window > Reset Panel Layout", "ui.dock.reset"));
    EXPECT_EQ(std::count_if(aliases.begin(), aliases.end(), [](const auto& a) { return a.second == "ui.dock"; }), 0);
    EXPECT_EQ(aliases[46], menus::Alias("View > Mix Window Views > Inserts A-E", "view.mix_section"));
    EXPECT_EQ(aliases[50].first, "View > Mix Window Views > I/O");
    EXPECT_EQ(aliases[60].second, "renderbay.process");
    EXPECT_EQ(aliases[60].first, "Renderbay > EQ > Channel Strip");
    EXPECT_EQ(aliases.back().second, "renderbay.process");
    // Window paths are resolved by a source of their own, so listing one here as well would give
    // it two answers.
    for (const auto& window : menus::window_paths())
        EXPECT_EQ(std::find(aliases.begin(), aliases.end(), window), aliases.end()) << window.first;
    // Both calls must return a reference to the same object; equal contents in two copies would
    // fail.
    EXPECT_EQ(&menus::mix_view_aliases(), &menus::mix_view_aliases()) << "made once";

    // A shell path with no catalogue line resolves but has no node.
    const std::string dock = "View > Other Displays > Lower Dock > Clip Effects";
    EXPECT_EQ(menus::command_for_path(dock, aliases), "window.clip_effects_dock");
    const auto cat = engine::catalog::catalog();
    EXPECT_EQ(std::find(cat.begin(), cat.end(), dock), cat.end());
}

TEST(MenuAliases, CommandForPath) {
    // The cases cover each way a path can resolve: a registry row, a shell row, a window path, a
    // mix view and a process. The last two give nothing, one because the item has no command and
    // one because its case differs.
    const auto aliases = menus::ui_aliases();
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"Edit > Can't Undo", "edit.undo"},
        {"Window > Transport", "window.transport"},
        {"Setup > Session", "setup.session"},
        {"Setup > I/O...", "window.io_setup"},
        {"Renderbay > Other > Gain", "renderbay.process"},
        {"View > Mix Window Views > Track Color", "view.mix_section"},
        {"Window > Search", "window.search"},
        {"Window > Learn", std::nullopt},
        {"Window > transport", std::nullopt},
    };
    for (const auto& [path, id] : cases) EXPECT_EQ(menus::command_for_path(path, aliases), id) << path;
    // Without the shell's aliases every window path still resolves.
    for (const auto& [path, id] : menus::window_paths()) EXPECT_TRUE(menus::command_for_path(path, {})) << path;
}

TEST(MenuAliases, SectionAndRulerLabels) {
    EXPECT_EQ(menus::mix_section_id("Track Color"), "color");
    EXPECT_EQ(menus::mix_section_id("Meters and Faders"), "meters");
    // A label the mapping does not know gives an empty id, not an error. Callers pass that empty
    // id on, as the parameter tests below show.
    EXPECT_EQ(menus::mix_section_id("Delay Compensation"), "");
    EXPECT_EQ(menus::ruler_id("Key Signature"), "key");
    EXPECT_EQ(menus::ruler_id("Bars|Beats"), "bars_beats");
    // Neither function trims or folds case, so a trailing space or a lower-case letter is enough
    // to miss.
    EXPECT_EQ(menus::ruler_id("Bars|Beats "), "");
    EXPECT_EQ(menus::ruler_id("Timecode 2"), "");
    EXPECT_EQ(menus::ruler_id("markers"), "");
}

TEST(MenuParams, ReadFromTheLastSegment) {
    // A rating must fit in 0 to 255: "255" is kept, while "256" and "-1" fall back to 0 instead of
    // wrapping. A leading plus is accepted, but the extra space in ">  3" stays in the segment and
    // makes the number unreadable, so that gives 0 too.
    const std::tuple<std::string_view, std::string_view, const char*> cases[] = {
        {"View > Rulers > Timecode", "view.ruler", R"({"ruler": "timecode"})"},
        {"View > Rulers > Timecode 2", "view.ruler", R"({"ruler": ""})"},
        {"View > Main Counter > Samples", "view.main_counter", R"({"format": "samples"})"},
        {"View > Mix Window Views > I/O", "view.mix_section", R"({"section": "io"})"},
        {"Clip > Rating > none", "clip.rating", R"({"rating": 0})"},
        {"Clip > Rating > 5", "clip.rating", R"({"rating": 5})"},
        {"Clip > Rating > +7", "clip.rating", R"({"rating": 7})"},
        {"Clip > Rating > 255", "clip.rating", R"({"rating": 255})"},
        {"Clip > Rating > 256", "clip.rating", R"({"rating": 0})"},
        {"Clip > Rating > -1", "clip.rating", R"({"rating": 0})"},
        {"Clip > Rating >  3", "clip.rating", R"({"rating": 0})"},
        {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling", R"({"mode": "none"})"},
        {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling", R"({"mode": "center"})"},
        {"Options > Edit Window Scrolling > Page", "options.scrolling", R"({"mode": "page"})"},
        {"Options > Solo Mode > AFL (After Fader Listen)", "options.solo_mode", R"({"mode": "afl", "xor": false})"},
        {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode", R"({"mode": "sip", "xor": true})"},
        {"Options > Solo Mode > Latch", "options.solo_mode", R"({"mode": "sip", "xor": false})"},
        {"Track > Change Track Width > 7.1 SDDS", "track.change_width", R"({"format": "7.1 SDDS"})"},
        {"Renderbay > Dynamics > Peak Limiter", "renderbay.process", R"({"process": "maximizer"})"},
        {"Renderbay > Nowhere", "renderbay.process", R"({"process": ""})"},
        {"Edit > Cut", "edit.cut", "{}"},
    };
    // The command decides how the segment is read. A solo mode fills two keys: X-OR keeps "sip"
    // and sets `xor`, while AFL changes the mode and leaves `xor` false. An unknown ruler or
    // process becomes an empty text, and a command that takes nothing from its path gets an empty
    // object.
    for (const auto& [path, command, params] : cases)
        EXPECT_EQ(menus::params_for(path, command), J::parse(params)) << path;
}

TEST(MenuItemState, EnabledAndChecked) {
    AppFixture f;
    auto& app = *f.app;
    using S = menus::ItemState;
    // The pair is enabled, then checked. An item without a command is shown greyed out.
    EXPECT_EQ(menus::item_state(app, "Window > Learn", std::nullopt), (S{false, false}));
    // The shell's commands are enabled whatever path they are given; only the id counts here.
    EXPECT_EQ(menus::item_state(app, "x", "ui.dock"), (S{true, false}));
    EXPECT_EQ(menus::item_state(app, "Window > Reset Panel Layout", "ui.dock.reset"), (S{true, false}));
    EXPECT_EQ(menus::item_state(app, "Renderbay > Other > Gain", "renderbay.process"), (S{true, false}));
    EXPECT_EQ(menus::item_state(app, "x", "ui.set"), (S{false, false})) << "not a registry command";
    // Being a registry command is not enough: undo also needs a step in the history, as the label
    // test shows from the other side.
    EXPECT_EQ(menus::item_state(app, "Edit > Can't Undo", "edit.undo"), (S{false, false})) << "nothing to undo";
    EXPECT_EQ(menus::item_state(app, "Edit > Cut", "edit.cut").checked, false);

    EXPECT_EQ(menus::item_state(app, "Window > Edit", "window.edit"), (S{true, true}));
    EXPECT_EQ(menus::item_state(app, "Window > Mix", "window.mix"), (S{true, false}));
    app.ui_state.window = MainWindow::Mix;
    EXPECT_EQ(menus::item_state(app, "Window > Mix", "window.mix"), (S{true, true}));

    // Rulers, counters and sections read the last segment.
    auto& edit = f.session().edit;
    // The empty entry is planted on purpose. "Timecode 2" has no ruler id and maps to an empty
    // text, so the membership test finds it and the item is checked.
    edit.rulers = {"timecode", ""};
    edit.main_counter = time::TimeFormat::Samples;
    // The list holds short ids, so the label "I/O" has to be translated to "io" before it can
    // match.
    app.ui_state.mix_views = {"io"};
    EXPECT_TRUE(menus::item_state(app, "View > Rulers > Timecode", "view.ruler").checked);
    EXPECT_FALSE(menus::item_state(app, "View > Rulers > Bars|Beats", "view.ruler").checked);
    EXPECT_TRUE(menus::item_state(app, "View > Rulers > Timecode 2", "view.ruler").checked)
        << "the empty id is in the list";
    EXPECT_TRUE(menus::item_state(app, "View > Main Counter > Samples", "view.main_counter").checked);
    EXPECT_FALSE(menus::item_state(app, "View > Main Counter > Timecode", "view.main_counter").checked);
    EXPECT_TRUE(menus::item_state(app, "View > Mix Window Views > I/O", "view.mix_section").checked);
    EXPECT_FALSE(menus::item_state(app, "View > Mix Window Views > Comments", "view.mix_section").checked);

    edit.click = true;
    edit.delay_compensation = false;
    EXPECT_TRUE(menus::item_state(app, "Options > Click", "options.click").checked);
    EXPECT_FALSE(menus::item_state(app, "Options > Delay Compensation", "options.delay_compensation").checked);
    // This check mark reads the shell's own state, unlike the click and delay compensation marks
    // above, which come from the session.
    app.appearance_renderer.ui_customization_open = true;
    EXPECT_TRUE(menus::item_state(app, "Window > UI Customization", "window.ui_customization").checked);
    app.ui_state.show_transport = true;
    EXPECT_FALSE(menus::item_state(app, "Window > Transport", "window.transport").checked)
        << "window show flags carry no check mark";
}

TEST(MenuItemState, LiveUndoAndRedoLabels) {
    AppFixture f;
    auto& app = *f.app;
    EXPECT_EQ(menus::live_label(app, "edit.undo"), "Can't Undo");
    EXPECT_EQ(menus::live_label(app, "edit.redo"), "Can't Redo");
    EXPECT_EQ(menus::live_label(app, "edit.cut"), std::nullopt);
    // Nothing means that the item has no live text, which also covers an item without any command.
    EXPECT_EQ(menus::live_label(app, std::nullopt), std::nullopt);
    // The session becomes "Other", but the label shows the step's name.
    change(app, "Other");
    EXPECT_EQ(menus::live_label(app, "edit.undo"), "Undo Rename Session");
    EXPECT_TRUE(menus::item_state(app, "Edit > Can't Undo", "edit.undo").enabled);
    // Undoing the only step empties one side and fills the other, so the two labels swap roles.
    ASSERT_TRUE(app.engine->undo());
    EXPECT_EQ(menus::live_label(app, "edit.undo"), "Can't Undo");
    EXPECT_EQ(menus::live_label(app, "edit.redo"), "Redo Rename Session");
}

// A command's step is named by its row's label as it stands: "New..." under
// Track reads "Undo New...", with its ellipsis and without its menu.
TEST(MenuItemState, UndoAndRedoNameTheCommandsRowLabel) {
    AppFixture f;
    auto& app = *f.app;
    // Run directly, because choosing this command from the menu would open its dialog and record
    // no step.
    ASSERT_TRUE(app.run("track.new", J::object()));
    EXPECT_EQ(menus::live_label(app, "edit.undo"), "Undo New...");
    ASSERT_TRUE(app.run("setup.session", J::object()));
    EXPECT_EQ(menus::live_label(app, "edit.undo"), "Undo Session");
    // Only the newest step is taken back: the older "New..." becomes the next to undo, and
    // "Session" moves to redo.
    ASSERT_TRUE(app.run("edit.undo", J::object()));
    EXPECT_EQ(menus::live_label(app, "edit.undo"), "Undo New...");
    EXPECT_EQ(menus::live_label(app, "edit.redo"), "Redo Session");
}

TEST(MenuInvoke, WindowPathsOpenAndOtherItemsRunWithTheirParameters) {
    AppFixture f;
    auto& app = *f.app;
    // A Window menu item toggles; a Setup window path only opens.
    menus::invoke_menu(app, "window.transport", "Window > Transport");
    // The second choice hides the window again, which shows that this path toggles.
    menus::invoke_menu(app, "window.transport", "Window > Transport");
    EXPECT_FALSE(app.ui_state.show_transport);
    // The window is already open here. A toggle would close it, so the flag staying true shows
    // that a Setup path only opens.
    app.ui_state.show_io_setup = true;
    menus::invoke_menu(app, "window.io_setup", "Setup > I/O...");
    EXPECT_TRUE(app.ui_state.show_io_setup);
    menus::invoke_menu(app, "window.ui_customization", "Setup > Appearance");
    // Chosen twice for the same reason: after a toggle the window would be closed again.
    menus::invoke_menu(app, "window.ui_customization", "Setup > Appearance");
    EXPECT_TRUE(app.appearance_renderer.ui_customization_open);

    // A Renderbay item selects its process and runs nothing.
    menus::invoke_menu(app, "renderbay.process", "Renderbay > Harmonic > Lo-Fi");
    EXPECT_EQ(app.ui_state.renderbay, "lofi");
    menus::invoke_menu(app, "renderbay.process", "Renderbay > Nowhere");
    // An unknown process still sets the choice, to an empty text, and does not leave "lofi" from
    // the line before.
    EXPECT_EQ(app.ui_state.renderbay, "");
    EXPECT_TRUE(f.port->calls.empty());

    menus::invoke_menu(app, "options.solo_mode", "Options > Solo Mode > X-OR (Cancels Previous Solo)");
    menus::invoke_menu(app, "clip.rating", "Clip > Rating > 3");
    // The list holds these two alone and in order, each with the parameters taken from its path.
    ASSERT_EQ(f.port->ids(), (std::vector<std::string>{"options.solo_mode", "clip.rating"}));
    EXPECT_EQ(f.port->calls[0].params, J::parse(R"({"mode": "sip", "xor": true})"));
    EXPECT_EQ(f.port->calls[1].params, J::parse(R"({"rating": 3})"));

    // The dialogs are not built, so the dialog openers run nothing.
    f.port->calls.clear();
    menus::invoke_menu(app, "ui.bounce_dialog", "");
    menus::invoke_menu(app, "ui.new_tracks_dialog", "");
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(MenuInvoke, CommandsThatEndAChangedSessionOpenThePrompt) {
    AppFixture f;
    auto& app = *f.app;
    // Dialog-first means that a menu choice or shortcut opens a dialog before anything runs. A
    // command whose path is optional is not held back for it.
    EXPECT_TRUE(menus::is_dialog_first("track.new"));
    EXPECT_TRUE(menus::is_dialog_first("file.score_setup"));
    EXPECT_TRUE(menus::is_dialog_first("file.export_midi")) << "every command with a path asks for it";
    EXPECT_TRUE(menus::is_dialog_first("clip.clear"));
    EXPECT_FALSE(menus::is_dialog_first("file.export_session_text")) << "its path is optional";
    EXPECT_FALSE(menus::is_dialog_first("edit.cut"));

    // Unchanged: the command runs.
    menus::invoke_menu(app, "session.close", "File > Close Session");
    // The session has no changes yet, so closing it needs no prompt and goes straight to the port.
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"session.close"});
    f.port->calls.clear();

    change(app, "Changed");
    // The prompts below depend on this state; without unsaved changes the commands would simply
    // run.
    ASSERT_TRUE(app.engine->is_dirty());
    for (const char* id : {"session.close", "app.quit"}) {
        // Cleared in each round, so the dialog found afterwards was opened by this command and not
        // by the one before.
        app.dialogs.dialog.reset();
        menus::invoke_menu(app, id, "File > Whatever");
        ASSERT_TRUE(app.dialogs.dialog) << id;
        const auto* prompt = std::get_if<SaveChanges>(&*app.dialogs.dialog);
        ASSERT_NE(prompt, nullptr) << id;
        // The prompt carries the id of the command that raised it, so the two cases can be told
        // apart.
        EXPECT_EQ(prompt->command, id);
        app.dialogs.dialog.reset();
        // A true answer means that a dialog took the command over. The prompt is the same whether
        // the menu or a shortcut asked.
        EXPECT_TRUE(menus::invoke_shortcut_dialog(app, id)) << id;
        EXPECT_EQ(kind_of(*app.dialogs.dialog), DialogKind::SaveChanges) << id;
    }
    // New Session asks for its settings first; the prompt comes when it is confirmed.
    menus::invoke_menu(app, "session.new", "File > New Session...");
    EXPECT_EQ(kind_of(*app.dialogs.dialog), DialogKind::NewSession);
    EXPECT_TRUE(f.port->calls.empty());
    EXPECT_FALSE(app.quit_requested);
    // False tells the caller that no dialog or window belongs to this command, so it is still to
    // be run.
    EXPECT_FALSE(menus::invoke_shortcut_dialog(app, "edit.cut"));
}

TEST(MenuInvoke, DialogCommandsOpenTheirDialogInsteadOfRunning) {
    AppFixture f;
    auto& app = *f.app;
    const std::pair<const char*, DialogKind> cases[] = {
        {"track.new", DialogKind::NewTracks},       {"session.new", DialogKind::NewSession},
        {"file.bounce_mix", DialogKind::Bounce},    {"setup.session", DialogKind::Session},
        {"file.score_setup", DialogKind::ScoreSetup}, {"ui.new_tracks_dialog", DialogKind::NewTracks},
        {"ui.bounce_dialog", DialogKind::Bounce},
    };
    // The path is empty in every case, so the id alone must pick the dialog. `track.new` and
    // `ui.new_tracks_dialog` lead to the same one, as do `file.bounce_mix` and `ui.bounce_dialog`.
    for (const auto& [id, kind] : cases) {
        app.dialogs.dialog.reset();
        menus::invoke_menu(app, id, "");
        ASSERT_TRUE(app.dialogs.dialog) << id;
        EXPECT_EQ(kind_of(*app.dialogs.dialog), kind) << id;
    }
    EXPECT_TRUE(f.port->calls.empty());
}

// An ellipsis item whose values an operation window collects opens that
// window on its operation; nothing runs, so nothing lands in the history.
TEST(MenuInvoke, OperationWindowCommandsOpenTheirWindowOnTheirOperation) {
    // Pointers to members let one loop check three windows, each with its own visibility flag and
    // its own field for the chosen operation.
    struct Case {
        const char* id;
        const char* path;
        bool UiState::*flag;
        std::string event_operations::OpsState::*field;
        const char* op;
    };
    using event_operations::OpsState;
    const Case cases[] = {
        {"event.meter", "Event > Time Operations > Change Meter...", &UiState::show_time_ops, &OpsState::time_op,
         "change meter"},
        {"event.move_song_start", "Event > Time Operations > Move Song Start...", &UiState::show_time_ops,
         &OpsState::time_op, "move song start"},
        {"event.tempo_scale", "Event > Tempo Operations > Scale...", &UiState::show_tempo_ops, &OpsState::tempo_op,
         "scale"},
        {"event.tempo_constant", "Event > Tempo Operations > Constant...", &UiState::show_tempo_ops,
         &OpsState::tempo_op, "constant"},
        {"event.change_velocity", "Event > MIDI Operations > Change Velocity...", &UiState::show_midi_ops,
         &OpsState::midi_op, "change velocity"},
    };
    // Every case gets a new app, so a window opened by the one before cannot make this one pass.
    for (const auto& c : cases) {
        AppFixture f;
        auto& app = *f.app;
        const OpsState defaults;
        // If the default were already this operation, the later check would pass even if the menu
        // choice never set it.
        ASSERT_NE(defaults.*c.field, c.op) << c.id << ": the window would show it anyway";
        menus::invoke_menu(app, c.id, c.path);
        EXPECT_TRUE(app.ui_state.*c.flag) << c.id;
        EXPECT_EQ(app.ops.*c.field, c.op) << c.id;
        // The message is evaluated only when the check fails, and then the list has at least one
        // entry, so `front` is never asked of an empty one.
        EXPECT_TRUE(f.port->calls.empty()) << c.id << " ran " << f.port->ids().front();
        EXPECT_TRUE(app.engine->undo_history().empty()) << c.id;

        // Again while open: it stays open (the window command only opens).
        app.ops.*c.field = "other";
        // The field was changed to "other", so this also proves that a repeated choice puts the
        // operation back, not only that the window stays open.
        menus::invoke_menu(app, c.id, c.path);
        EXPECT_TRUE(app.ui_state.*c.flag) << c.id;
        EXPECT_EQ(app.ops.*c.field, c.op) << c.id;

        // The palette hands over the command with its menu only; a shortcut
        // goes the same way.
        app.ui_state.*c.flag = false;
        // No path is given here: the id alone has to find both the window and the operation. True
        // reports that the window took the command over.
        EXPECT_TRUE(menus::invoke_shortcut_dialog(app, c.id)) << c.id;
        EXPECT_TRUE(app.ui_state.*c.flag) << c.id;
        EXPECT_TRUE(f.port->calls.empty()) << c.id;
    }
    // The dialog-first MIDI operations keep their dialogs; other commands run.
    EXPECT_EQ(menus::ops_window_for("event.quantize"), std::nullopt);
    EXPECT_EQ(menus::ops_window_for("event.transpose"), std::nullopt);
    EXPECT_EQ(menus::ops_window_for("edit.cut"), std::nullopt);
    AppFixture f;
    menus::invoke_menu(*f.app, "event.add_key_change", "Event > Add Key Change...");
    // The ellipsis in a label does not decide anything by itself. This command has neither a
    // dialog nor an operation window, so it goes straight to the port.
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"event.add_key_change"});
    EXPECT_FALSE(f.app->ui_state.show_time_ops || f.app->ui_state.show_tempo_ops || f.app->ui_state.show_midi_ops);
}

// Every command an operation window is opened for is one its Apply button
// sends, so the window really collects that command's values.
TEST(MenuInvoke, OperationWindowsSendTheCommandsTheyAreOpenedFor) {
    // Counts the items that reached the comparison, so the loop cannot pass by skipping
    // everything.
    std::size_t items = 0;
    // Makes the round trip for every catalogue line: path to command, command to window and
    // operation, operation to the command the window would send. Lines without a command or
    // without an operation window drop out on the way.
    for (const auto& path : engine::catalog::catalog()) {
        const auto id = menus::command_for_path(path, menus::ui_aliases());
        if (!id) continue;
        const auto window = menus::ops_window_for(*id);
        if (!window) continue;
        // Starts from the defaults each time, so the operation name is the only thing that decides
        // which command is built.
        event_operations::OpsState s;
        std::string sent;
        if (window->first == "window.time_ops") {
            s.time_op = std::string(window->second);
            sent = event_operations::time_command(s, 0).id;
        } else if (window->first == "window.tempo_ops") {
            s.tempo_op = std::string(window->second);
            sent = event_operations::tempo_command(s).id;
        } else {
            // The last branch takes whatever is left, so it first makes sure that this is the MIDI
            // window and not a new one without a branch here.
            ASSERT_EQ(window->first, "window.midi_ops") << path;
            s.midi_op = std::string(window->second);
            sent = event_operations::midi_command(s).id;
        }
        EXPECT_EQ(sent, *id) << path;
        EXPECT_TRUE(path.ends_with("...")) << path << ": only items that ask for values";
        ++items;
    }
    // Four time operations, six tempo curves, three MIDI operations.
    EXPECT_EQ(items, 13u);
}

TEST(MenuInvoke, AnyTextFromAClientIsHandled) {
    AppFixture f;
    auto& app = *f.app;
    // The percent signs and separators in the path are plain text: only the id appears in the
    // message, and nothing is formatted from the path.
    menus::invoke_menu(app, "no.such", "%s%n ## > > ");
    EXPECT_EQ(app.ui_state.status, "unknown command `no.such`");
    menus::invoke_menu(app, "", "");
    EXPECT_EQ(app.ui_state.status, "unknown command ``");
    // The path ends in a separator, so the last segment is empty and reads as rating 0.
    EXPECT_EQ(menus::params_for("Clip > Rating > ", "clip.rating"), J::parse(R"({"rating": 0})"));
    EXPECT_EQ(menus::params_for("", "view.ruler"), J::parse(R"({"ruler": ""})"));
    // The bytes before the separator are not valid UTF-8 and are never looked at. The number is
    // too large for a rating and becomes 0, like any other unreadable one.
    EXPECT_EQ(menus::params_for("\xff\xfe > 99999999999999999999", "clip.rating"), J::parse(R"({"rating": 0})"));
    // There are no spaces around these signs, so the text matches no known path and resolves to
    // nothing, however long it is.
    EXPECT_EQ(menus::command_for_path(std::string(100000, '>'), menus::ui_aliases()), std::nullopt);
    EXPECT_EQ(menus::item_state(app, " > > ", "no.such"), (menus::ItemState{false, false}));
}

TEST(MenuInvoke, PathKeysFromParameterHints) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"session.open", "path"},          {"file.export_midi", "path"},
        {"file.bounce_stems", "dir"},      {"file.export_clips", "dir"},
        {"file.export_session_text", std::nullopt}, {"file.print_score", "path"},
        {"edit.nudge", std::nullopt},      {"no.such", std::nullopt},
    };
    // The key names the parameter that must receive a file or folder: "path" or "dir", depending
    // on the command. An optional path gives no key, which fits `file.export_session_text` not
    // being dialog-first, and an unknown id gives none either.
    for (const auto& [id, key] : cases) EXPECT_EQ(dialogs::path_key(id), key) << id;
}

}  // namespace
}  // namespace quorvane::gui

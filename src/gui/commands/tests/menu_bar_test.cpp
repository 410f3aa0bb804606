// The in-window menu bar drawn and clicked through the headless toolkit.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/commands/menus.h"
#include "gui/commands/shortcuts.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;

// Draws the menu bar without a screen, clicks it with a simulated pointer and reads the result
// back from the accessibility nodes of the last frame. Each test looks up a node by role and name,
// acts on it, draws again and then checks the nodes, the UI state or the calls that reached the
// port. A change becomes visible only after a frame, so the order of input, frame and lookup
// matters throughout. Top-level menus and submenus share the Menu role, while entries that can be
// chosen have the MenuItem role.
struct BarFixture : AppFixture {
    imx::Harness h{{1800.0f, 1400.0f}};

    void frame() {
        h.frame([&](imx::Ui& ui) { menus::menu_bar(*app, ui, false); });
    }
    void click(const imx::AccessNode* n) {
        // A missing node fails the test and leaves this helper only; the calling test carries on
        // with its next line.
        ASSERT_NE(n, nullptr);
        // The centre is copied before any frame runs, because the frames below draw the nodes
        // anew.
        const imx::Vec2 at = n->bounds.center();
        // Move, press and release each get a frame of their own, so the toolkit sees the pointer
        // over the item before the button goes down, and down before it goes up.
        h.move_to(at);
        frame();
        h.press(at);
        frame();
        h.release(at);
        frame();
    }
    // Opens a top-level menu and answers the item of that name.
    const imx::AccessNode* item(std::string_view menu, std::string_view name) {
        // The header has to be drawn once before it can be found. The menu must be closed at this
        // point: a click on the header of an open menu closes it, and the lookup would then answer
        // null.
        frame();
        click(h.node(imx::Role::Menu, menu));
        return h.node(imx::Role::MenuItem, name);
    }
    void change() {
        // The snapshot has to come before the edit, since it is the state that undo returns to.
        // The step also marks the session as changed, which the title and Quit depend on.
        auto before = app->engine->snapshot();
        app->engine->session_mut().name = "Tune";
        app->engine->push_undo("Rename", before);
    }
};

TEST(MenuBar, DrawsTheMenusAndTheTitle) {
    BarFixture f;
    f.frame();
    for (const char* menu : {"Quorvane", "File", "Edit", "View", "Track", "Clip", "Event", "Renderbay", "Options",
                             "Setup", "Window"})
        EXPECT_NE(f.h.node(imx::Role::Menu, menu), nullptr) << menu;
    EXPECT_NE(f.h.node(imx::Role::Label, "Song  \u2014  Edit"), nullptr);
    EXPECT_EQ(f.h.node(imx::Role::MenuItem, "Transport"), nullptr) << "closed menus draw no items";

    f.change();
    f.app->ui_state.window = MainWindow::Mix;
    f.frame();
    // The title is built from the session name, a star for unsaved changes, and the main window's
    // name.
    EXPECT_NE(f.h.node(imx::Role::Label, "Tune *  \u2014  Mix"), nullptr);
}

TEST(MenuBar, ChoosingWindowTransportTogglesIt) {
    BarFixture f;
    const auto* transport = f.item("Window", "Transport");
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->disabled);
    f.click(transport);
    EXPECT_TRUE(f.app->ui_state.show_transport);
    // The click has already toggled the flag; one more frame shows the bar with the menu gone.
    f.frame();
    EXPECT_EQ(f.h.node(imx::Role::MenuItem, "Transport"), nullptr) << "the menu closes after a choice";
    // The menu closed after the first choice, so it is opened afresh and the same item turns the
    // flag off.
    f.click(f.item("Window", "Transport"));
    EXPECT_FALSE(f.app->ui_state.show_transport);
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(MenuBar, CheckMarksLiveLabelsAndDisabledItems) {
    BarFixture f;
    f.app->ui_state.window = MainWindow::Mix;
    // The check mark is part of the item's name. A checked item is found only with the mark in
    // front, and finding the bare "Edit" proves that it has none.
    EXPECT_NE(f.item("Window", "\u2714 Mix"), nullptr);
    EXPECT_NE(f.h.node(imx::Role::MenuItem, "Edit"), nullptr) << "the Edit item is not checked";
    EXPECT_FALSE(f.h.node(imx::Role::MenuItem, "Learn") == nullptr) << "an item without a command is shown";
    EXPECT_TRUE(f.h.node(imx::Role::MenuItem, "Learn")->disabled);

    // Pointing at another header while a menu is open moves to that menu.
    f.h.move_to(f.h.node(imx::Role::Menu, "Edit")->bounds.center());
    // One frame notices the pointer on the new header, and the next is drawn with that menu open.
    f.frame();
    f.frame();
    const auto* undo = f.h.node(imx::Role::MenuItem, "Can't Undo");
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->disabled);
    // The history changes while the menu is open, and the next frame already shows the new label
    // without reopening it.
    f.change();
    f.frame();
    EXPECT_NE(f.h.node(imx::Role::MenuItem, "Undo Rename"), nullptr) << "the label follows the history";
}

TEST(MenuBar, AClickOnTheOpenMenusHeaderClosesIt) {
    BarFixture f;
    // Finding the item proves the menu was open, so its absence later is due to the second click.
    ASSERT_NE(f.item("File", "Close Session"), nullptr);
    f.click(f.h.node(imx::Role::Menu, "File"));
    f.frame();
    EXPECT_EQ(f.h.node(imx::Role::MenuItem, "Close Session"), nullptr);
}

TEST(MenuBar, EscapeClosesTheOpenMenuAndItsSubmenus) {
    BarFixture f;
    f.frame();
    f.click(f.h.node(imx::Role::Menu, "Track"));
    // Open a submenu of it by pointing at it.
    const std::vector<std::string> headers{"Quorvane", "File", "Edit", "View", "Track", "Clip",
                                           "Event", "Renderbay", "Options", "Setup", "Window"};
    const imx::AccessNode* sub = nullptr;
    // Any Menu node whose name is not a header's must be a submenu of the open menu. The last
    // match is kept; which one it is does not matter.
    for (const auto& n : f.h.ctx().access().nodes())
        if (n.role == imx::Role::Menu && std::find(headers.begin(), headers.end(), n.name) == headers.end()) sub = &n;
    ASSERT_NE(sub, nullptr) << "the Track menu has a submenu";
    // The name is copied because the frames that follow replace the nodes, and it is needed again
    // after Escape.
    const std::string sub_name = sub->name;
    f.h.move_to(sub->bounds.center());
    f.frame();
    f.frame();
    // Guards the check below: without items on show now, finding none after Escape would prove
    // nothing.
    std::size_t open_items = 0;
    for (const auto& n : f.h.ctx().access().nodes()) open_items += n.role == imx::Role::MenuItem;
    ASSERT_GT(open_items, 0u);

    f.h.key(imx::Key::Escape, true);
    f.h.key(imx::Key::Escape, false);
    f.frame();
    f.frame();
    // One Escape has to close both levels, so neither an item nor the submenu's own entry may
    // remain.
    for (const auto& n : f.h.ctx().access().nodes()) {
        EXPECT_NE(n.role, imx::Role::MenuItem) << n.name << " still shown";
        EXPECT_NE(n.name, sub_name);
    }
    EXPECT_NE(f.h.node(imx::Role::Menu, "Track"), nullptr) << "the bar itself stays";
}

TEST(MenuBar, RenderbayItemsSelectTheirProcess) {
    BarFixture f;
    // This lookup also opens the Renderbay menu, which the following lines rely on.
    const auto* dynamics = f.item("Renderbay", "Dynamics");
    EXPECT_EQ(dynamics, nullptr) << "a submenu is a menu, not an item";
    ASSERT_NE(f.h.node(imx::Role::Menu, "Dynamics"), nullptr);
    f.h.move_to(f.h.node(imx::Role::Menu, "Dynamics")->bounds.center());
    f.frame();
    f.frame();
    f.click(f.h.node(imx::Role::MenuItem, "De-Esser"));
    // The label "De-Esser" is stored as the process id, and choosing it only selects: no command
    // is sent.
    EXPECT_EQ(f.app->ui_state.renderbay, "de_esser");
    EXPECT_TRUE(f.port->calls.empty());
}

TEST(MenuBar, QuitAsksFirstWhenTheSessionChanged) {
    BarFixture f;
    f.change();
    // With unsaved changes Quit stops at the prompt, so neither the port nor the quit flag sees
    // anything.
    f.click(f.item("Quorvane", "Quit"));
    ASSERT_TRUE(f.app->dialogs.dialog);
    EXPECT_EQ(kind_of(*f.app->dialogs.dialog), DialogKind::SaveChanges);
    EXPECT_TRUE(f.port->calls.empty());
    EXPECT_FALSE(f.app->quit_requested);

    BarFixture clean;
    // The planted answer lets the engine call succeed, after which the quit flag is raised. This
    // session is unchanged, so no prompt comes first.
    clean.port->answers.emplace("app.quit", J::object());
    clean.click(clean.item("Quorvane", "Quit"));
    EXPECT_EQ(clean.port->ids(), std::vector<std::string>{"app.quit"});
    EXPECT_TRUE(clean.app->quit_requested);

    clean.click(clean.item("Quorvane", "About Quorvane"));
    EXPECT_TRUE(clean.app->ui_state.show_about);
    clean.click(clean.item("Quorvane", "About Quorvane"));
    EXPECT_TRUE(clean.app->ui_state.show_about) << "opens, never closes";
}

TEST(MenuBar, ShortcutTextsComeFromTheRegistryThenTheShellsRows) {
    EXPECT_EQ(menus::item_shortcut("edit.undo"), "Cmd+Z");
    EXPECT_EQ(menus::item_shortcut("window.mix"), "Cmd+=");
    EXPECT_EQ(menus::item_shortcut("window.undo_history"), "");
    // An unknown id gives an empty text, just like a command without a shortcut, so the result
    // cannot tell the two apart.
    EXPECT_EQ(menus::item_shortcut("no.such"), "");
    EXPECT_EQ(shortcuts::shortcut_label(menus::item_shortcut("window.mix"), false), "Ctrl+=");
    // Away from macOS "Cmd+Ctrl+W" would need Ctrl twice, so nothing is shown.
    EXPECT_EQ(shortcuts::shortcut_label(menus::item_shortcut("window.hide_floating"), false), "");
    EXPECT_EQ(shortcuts::shortcut_label(menus::item_shortcut("window.hide_floating"), true), "Cmd+Ctrl+W");
}

}  // namespace
}  // namespace quorvane::gui

// Palette rows that name a window, found from the menu catalogue: picked with
// Return and the value typed at once (all queued before the next frame, taken
// in the pieces the window hands over), each does what its menu item does in
// the menu bar. The window is open and holds the keys, and one that lay under
// another window comes to the front; its field, where it has one, takes the
// typed text and nothing reaches the shortcuts or the engine.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "engine/cmd/catalog.h"
#include "gui/commands/menus.h"
#include "gui/commands/palette.h"
#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "gui/tests/dialog_fixture.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using imx::Key;
using testing::type_keys;

// The whole application frame, with a plain window that can be laid over a
// chosen one and given the front once.
struct Shell {
    Shell() {
        f.app->draw_parts = frame_draw_parts();
        f.app->panel_bodies = docking_panel_bodies();
        f.app->fonts_ready = true;
        f.app->native_menu = false;
        f.app->ui_state.window = MainWindow::Edit;
        h.set_trickle(true);
        // A selected clip range: a "-" the shortcuts get nudges it.
        const model::TrackId track = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
        f.session().edit.selected_tracks = {track};
        f.session().edit.selection = {0, 48000};
        // Every operation window on an operation with a field.
        f.app->ops.midi_op = "change velocity";
        f.app->ops.time_op = "insert";
        drain();
    }
    void frame() {
        h.frame([&](imx::Ui& ui) {
            f.app->ui(ui);
            if (cover.empty()) return;
            if (const ImGuiWindow* under = ImGui::FindWindowByName(cover.c_str())) {
                ImGui::SetNextWindowPos(under->Pos);
                ImGui::SetNextWindowSize(under->Size);
                if (std::exchange(cover_to_front, false)) ImGui::SetNextWindowFocus();
                ImGui::Begin("Cover");
                ImGui::End();
            }
        });
    }
    void drain() {
        for (int i = 0; i < 300 && h.queued() > 0; ++i) frame();
        frame();
        frame();
    }
    // The root windows drawn in the last frame, back to front.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        const ImGuiContext& g = *h.ctx().imgui();
        for (int i = 0; i < g.Windows.Size; ++i) {
            const ImGuiWindow* w = g.Windows[i];
            if (w->WasActive && !w->Hidden && w->ParentWindow == nullptr &&
                (w->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) == 0)
                out.emplace_back(w->Name);
        }
        return out;
    }
    int depth(std::string_view title) {
        const auto list = shown();
        const auto it = std::find(list.begin(), list.end(), title);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }
    // The window that holds the keys, by its root's name.
    std::string focused() {
        const ImGuiContext& g = *h.ctx().imgui();
        return g.NavWindow ? std::string(g.NavWindow->RootWindow->Name) : std::string();
    }
    // The text of the field being edited, when one is.
    std::optional<std::string> field_text() {
        const ImGuiContext& g = *h.ctx().imgui();
        if (g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId) return std::nullopt;
        return std::string(g.InputTextState.TextA.Data, static_cast<std::size_t>(g.InputTextState.CurLenA));
    }
    void hide_under_cover(const std::string& title) {
        cover = title;
        cover_to_front = true;
        drain();
    }

    testing::AppFixture f{false};
    imx::Harness h{{1400.0f, 900.0f}};
    std::string cover;
    bool cover_to_front = false;
};

std::string menu_form(std::string_view palette_path) {
    std::string out(palette_path);
    for (std::size_t at; (at = out.find(palette::kPathJoin)) != std::string::npos;)
        out.replace(at, palette::kPathJoin.size(), menus::kPathSeparator);
    return out;
}

// The palette rows that stand for a catalogue item running `command`: the
// registry's row placed at it, the shell's row with its path, and a shell
// row of the same command with no menu place.
std::vector<palette::Entry> rows_for(std::string_view path, std::string_view command) {
    const auto registry = palette::registry_entries();
    std::vector<palette::Entry> out;
    for (const auto& e : palette::entries()) {
        const bool from_registry = std::find(registry.begin(), registry.end(), e) != registry.end();
        const std::string own = from_registry ? menu_form(e.menu_path) + std::string(menus::kPathSeparator) + e.label
                                              : menu_form(e.menu_path);
        if (own == path || (!from_registry && e.menu_path.empty() && e.id == command)) out.push_back(e);
    }
    return out;
}

// What the menu bar does with the item, from a fresh frame: the window it
// brings up, whether choosing it again leaves it open, and whether a field of
// it takes the keys typed at once.
struct MenuOutcome {
    std::string window;
    bool stays_open = false;
    bool has_field = false;
};

std::optional<MenuOutcome> menu_outcome(const std::string& path, const std::string& command) {
    Shell s;
    const auto before = s.shown();
    // Chosen in the menu bar, which is drawn before the windows: the window
    // takes the keys in that frame, before the typing.
    menus::invoke_menu(*s.f.app, command, path);
    s.frame();
    type_keys(s.h, "-20");
    s.drain();
    std::vector<std::string> opened;
    for (const auto& w : s.shown())
        if (std::find(before.begin(), before.end(), w) == before.end()) opened.push_back(w);
    if (opened.size() != 1) return std::nullopt;
    MenuOutcome out;
    out.window = opened.front();
    out.has_field = s.field_text() == "-20";
    menus::invoke_menu(*s.f.app, command, path);
    s.drain();
    out.stays_open = s.depth(out.window) >= 0;
    return out;
}

void pick_from_palette(Shell& s, const palette::Entry& row) {
    s.f.app->ui_state.show_search = true;
    // The row's whole search text matches it first, at offset 0.
    s.f.app->palette.query = row.label + " " + row.menu_path + " " + row.id;
    s.drain();
    const auto listed = palette::results(s.f.app->palette.query);
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(listed.front().second, row) << "the palette lists the row first";
    s.f.port->calls.clear();
    s.h.key(Key::Enter, true);
    s.h.key(Key::Enter, false);
    type_keys(s.h, "-20");
    s.drain();
}

TEST(PaletteWindowRows, EveryRowNamingAWindowOpensItWithTheKeysTypedAtOnce) {
    std::set<std::string> seen;
    int checked = 0, with_field = 0, raised = 0;
    const auto aliases = menus::ui_aliases();
    for (const auto path_view : engine::catalog::catalog()) {
        const std::string path(path_view);
        const auto command = menus::command_for_path(path, aliases);
        // The palette's own row: chosen from the palette, the palette is
        // what is open already.
        if (!command || !command->starts_with("window.") || *command == "window.search") continue;
        const auto menu = menu_outcome(path, *command);
        if (!menu) continue;  // no window of its own: a main window, a panel, an arrangement
        for (const auto& row : rows_for(path, *command)) {
            const std::string key = row.id + "|" + row.menu_path + "|" + path;
            if (!seen.insert(key).second) continue;
            for (const bool hidden : {false, true}) {
                // Chosen again while open: only where the menu item only opens.
                if (hidden && !menu->stays_open) continue;
                SCOPED_TRACE(fmt::format("{} -> row {} ({}){}", path, row.label, row.id,
                                         hidden ? ", open under another window" : ", closed"));
                Shell s;
                if (hidden) {
                    menus::invoke_menu(*s.f.app, *command, path);
                    s.drain();
                    ASSERT_GE(s.depth(menu->window), 0);
                    s.hide_under_cover(menu->window);
                    ASSERT_LT(s.depth(menu->window), s.depth("Cover")) << "the window starts hidden";
                }
                pick_from_palette(s, row);
                ++checked;
                EXPECT_FALSE(s.f.app->ui_state.show_search) << "the pick closes the palette";
                EXPECT_GE(s.depth(menu->window), 0) << "the window is open";
                EXPECT_EQ(s.focused(), menu->window) << "and holds the keys";
                if (hidden) {
                    ++raised;
                    EXPECT_GT(s.depth(menu->window), s.depth("Cover")) << "it comes to the front";
                }
                if (menu->has_field) {
                    ++with_field;
                    EXPECT_EQ(s.field_text(), "-20") << "its field takes the typed text";
                    s.h.key(Key::Enter, true);
                    s.h.key(Key::Enter, false);
                    s.drain();
                    EXPECT_EQ(s.f.port->ids(), std::vector<std::string>{})
                        << "nothing reached the shortcuts or the engine";
                }
            }
        }
    }
    // The sweep found the windows: some of them with a field, some chosen again.
    EXPECT_GT(checked, 0);
    EXPECT_GT(with_field, 0);
    EXPECT_GT(raised, 0);
    RecordProperty("rows_checked", checked);
    RecordProperty("fields_checked", with_field);
    RecordProperty("chosen_again", raised);
}

// The program's own menu opens its three windows outside the catalogue; one
// chosen again while it lies under another window comes to the front too.
TEST(PaletteWindowRows, TheProgramMenusWindowsComeToTheFrontChosenAgain) {
    for (const char* title : {"About Quorvane", "Session Info", "Session Audio Health"}) {
        SCOPED_TRACE(title);
        Shell s;
        const auto choose = [&] {
            const auto* menu = s.h.node(imx::Role::Menu, "Quorvane");
            ASSERT_NE(menu, nullptr);
            s.h.ctx().actions().push({menu->id, imx::AccessAction::Click, {}});
            s.drain();
            const auto* item = s.h.node(imx::Role::MenuItem, title);
            ASSERT_NE(item, nullptr);
            s.h.ctx().actions().push({item->id, imx::AccessAction::Click, {}});
            s.drain();
        };
        choose();
        ASSERT_GE(s.depth(title), 0) << "the window opens";
        s.hide_under_cover(title);
        ASSERT_LT(s.depth(title), s.depth("Cover")) << "the window starts hidden";
        choose();
        EXPECT_GT(s.depth(title), s.depth("Cover")) << "it comes to the front";
        EXPECT_EQ(s.focused(), title);
    }
}

}  // namespace
}  // namespace quorvane::gui

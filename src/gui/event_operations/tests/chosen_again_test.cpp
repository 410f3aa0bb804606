// An operation window chosen again while open, drawn by the whole
// application frame (shortcuts, menu bar, Edit window, every overlay in the
// shell's order): the gesture that chooses it, the value typed at once and
// Return are all queued before the next frame, and the frames take them in
// the pieces the window hands over (`Context::frame_share`). No timing is
// involved: whatever frames the events fall into, the window comes to the
// front and its field takes every key.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/commands/menus.h"
#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "gui/tests/dialog_fixture.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using imx::Key;
using imx::Role;
using testing::type_keys;

struct ShellFrame {
    ShellFrame() {
        f.app->draw_parts = frame_draw_parts();
        f.app->panel_bodies = docking_panel_bodies();
        f.app->fonts_ready = true;
        f.app->native_menu = false;  // the in-window menu bar
        f.app->ui_state.window = MainWindow::Edit;
        h.set_trickle(true);
        // A selected clip: "-" would nudge it.
        const model::TrackId track = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
        f.session().edit.selected_tracks = {track};
        f.session().edit.selection = {0, 48000};
        drain();
    }
    void frame() { h.frame([&](imx::Ui& ui) { f.app->ui(ui); }); }
    void drain() {
        for (int i = 0; i < 200 && h.queued() > 0; ++i) frame();
        frame();
        frame();
    }
    imx::Vec2 at(Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        EXPECT_NE(n, nullptr) << name;
        return n ? n->bounds.center() : imx::Vec2{};
    }
    // Where `title` stands in the back-to-front order of windows.
    int depth(std::string_view title) {
        const ImGuiContext& g = *h.ctx().imgui();
        for (int i = 0; i < g.Windows.Size; ++i)
            if (title == g.Windows[i]->Name) return i;
        return -1;
    }
    // MIDI Operations open on Change Velocity, Tempo Operations opened after
    // it at the same spot, over it.
    void hide_midi_ops() {
        ASSERT_TRUE(menus::open_ops_window(*f.app, "event.change_velocity"));
        drain();
        f.app->ui_state.show_tempo_ops = true;
        drain();
        ASSERT_LT(depth("MIDI Operations"), depth("Tempo Operations")) << "the window starts hidden";
    }
    void type_value() {
        type_keys(h, "-20");
        h.key(Key::Enter, true);
        h.key(Key::Enter, false);
    }

    testing::AppFixture f{false};
    imx::Harness h{{1400.0f, 900.0f}};
};

TEST(ChosenAgain, AMenuRowClickedWithTheValueTypedAtOnce) {
    for (const char* row : {"Change Velocity...", "MIDI Operations Window"}) {
        SCOPED_TRACE(row);
        ShellFrame s;
        s.hide_midi_ops();
        const imx::Vec2 event = s.at(Role::Menu, "Event");
        s.h.move_to(event);
        s.drain();
        s.h.press(event);
        s.h.release(event);
        s.drain();
        s.h.move_to(s.at(Role::Menu, "MIDI Operations"));
        s.drain();
        const imx::Vec2 item = s.at(Role::MenuItem, row);
        s.h.move_to(item);
        s.drain();
        s.h.press(item);
        s.h.release(item);
        s.type_value();
        s.drain();
        EXPECT_GT(s.depth("MIDI Operations"), s.depth("Tempo Operations")) << "the window comes to the front";
        EXPECT_EQ(s.f.app->ops.velocity_add, -20);
        EXPECT_EQ(s.f.port->ids(), std::vector<std::string>{});
    }
}

// The palette is drawn after the operation windows, so its choice comes
// after the window's turn in that frame, whether the window was open or
// closed: the frame is drawn again and the window takes the keys before the
// typing that followed Return.
TEST(ChosenAgain, APaletteRowPickedWithReturnAndTheValueTypedAtOnce) {
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "open under another window" : "closed");
        ShellFrame s;
        if (hidden) s.hide_midi_ops();
        s.f.app->ui_state.show_search = true;
        s.drain();
        type_keys(s.h, "change velocity");
        s.drain();
        const auto* first = s.h.node(Role::Button, "Change Velocity...");
        ASSERT_NE(first, nullptr) << "the palette offers the item";
        ASSERT_TRUE(first->selected) << "as its first row";
        s.h.key(Key::Enter, true);
        s.h.key(Key::Enter, false);
        s.type_value();
        s.drain();
        EXPECT_FALSE(s.f.app->ui_state.show_search);
        EXPECT_TRUE(s.f.app->ui_state.show_midi_ops);
        if (hidden) {
            EXPECT_GT(s.depth("MIDI Operations"), s.depth("Tempo Operations")) << "the window comes to the front";
        }
        EXPECT_EQ(s.f.app->ops.velocity_add, -20);
        EXPECT_EQ(s.f.port->ids(), std::vector<std::string>{});
        EXPECT_FALSE(s.f.app->raise.pending(s.f.app->ui_state.show_midi_ops)) << "taken, not left for later";
    }
}

}  // namespace
}  // namespace quorvane::gui

// Escape closes the menus opened from the Mix window's fields, drawn in the
// whole application frame: pressed on the keyboard, pressed again after a text
// field in the menu took focus, or sent by a control client as a key stroke.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

using imx::Vec2;
using testing::AppFixture;
namespace ev = imx::event;

// The Mix window with one audio track showing its inserts, sends and I/O.
struct MixFrame {
    MixFrame() {
        theme::LIGHT_THEME = false;
        f.app->draw_parts = frame_draw_parts();
        f.app->panel_bodies = docking_panel_bodies();
        f.app->fonts_ready = true;
        f.app->native_menu = true;
        f.app->ui_state.window = MainWindow::Mix;
        f.app->ui_state.mix_views = {"inserts_ae", "sends_ae", "io"};
        track = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Vox");
        const model::BusId verb = f.session().add_bus("Verb", model::ChannelFormat::Stereo);
        model::SendSlot send;
        send.target = model::Route::Bus{verb};
        f.track(track).mixer.sends[0] = send;
        frame();
        frame();
    }
    // One frame, the control client's queued input merged as the window shell does.
    void frame() {
        imx::RawInput raw;
        f.app->raw_input_hook(raw);
        for (auto& e : raw.events) h.push(std::move(e));
        h.frame([&](imx::Ui& ui) { f.app->ui(ui); });
    }
    void click(Vec2 at) {
        h.move_to(at);
        frame();
        h.press(at);
        frame();
        h.release(at);
        frame();
        frame();
    }
    int open_menus() { return h.ctx().imgui()->OpenPopupStack.Size; }
    // Entries and submenus of open menus in the last frame.
    std::size_t menu_entries() { return h.nodes(imx::Role::MenuItem).size() + h.nodes(imx::Role::Menu).size(); }
    const imx::AccessNode* node(imx::Id id) { return h.ctx().access().find(id); }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
    model::TrackId track;
};

TEST(MenuEscape, StripMenusCloseOnEscape) {
    enum class Press { Key, KeyTwice, ControlClient };
    struct Field {
        const char* name;
        std::function<const imx::AccessNode*(MixFrame&)> find;
    };
    const Field fields[] = {
        {"input selector", [](MixFrame& m) { return m.node(imx::Id::of("mix-input").with(m.track.value)); }},
        {"output selector", [](MixFrame& m) { return m.node(imx::Id::of("mix-output").with(m.track.value)); }},
        {"send popup",
         [](MixFrame& m) { return m.node(imx::Id::of("snd-route").with(m.track.value).with(std::size_t{0})); }},
        {"insert menu", [](MixFrame& m) { return m.h.node(imx::Role::Button, "Insert A"); }},
        {"automation menu", [](MixFrame& m) { return m.node(imx::Id::of("mix-automation").with(m.track.value)); }},
    };
    for (const Field& field : fields) {
        for (const Press press : {Press::Key, Press::KeyTwice, Press::ControlClient}) {
            SCOPED_TRACE(std::string(field.name) + " " + std::to_string(static_cast<int>(press)));
            MixFrame m;
            const imx::AccessNode* at = field.find(m);
            ASSERT_NE(at, nullptr);
            m.click(at->bounds.center());
            ASSERT_GE(m.open_menus(), 1) << "the click opens the menu";
            ASSERT_GT(m.menu_entries(), 0u);

            switch (press) {
                case Press::Key:
                    m.h.key(imx::Key::Escape, true);
                    m.h.key(imx::Key::Escape, false);
                    m.frame();
                    break;
                case Press::KeyTwice:
                    for (int i = 0; i < 2; ++i) {
                        m.h.key(imx::Key::Escape, true);
                        m.frame();
                        m.h.key(imx::Key::Escape, false);
                        m.frame();
                    }
                    break;
                case Press::ControlClient:
                    // What "ui.key" {"key": "Escape"} queues: the stroke whole.
                    m.f.app->synthetic_input = {ev::Key{imx::Key::Escape, true, false, {}},
                                                ev::Key{imx::Key::Escape, false, false, {}}};
                    m.frame();
                    EXPECT_TRUE(m.f.app->synthetic_input.empty());
                    break;
            }
            m.frame();
            EXPECT_EQ(m.open_menus(), 0);
            EXPECT_EQ(m.menu_entries(), 0u);
        }
    }
}

// A bus search field in the menu holds the keyboard: Escape still closes the
// menu at the first press.
TEST(MenuEscape, TheOutputMenuClosesWhileItsSearchHasFocus) {
    MixFrame m;
    m.click(m.node(imx::Id::of("mix-output").with(m.track.value))->bounds.center());
    const imx::AccessNode* search =
        m.node(imx::Id::of("route-bus-search").with(m.track.value).with(false));
    ASSERT_NE(search, nullptr);
    m.click(search->bounds.center());
    m.h.push(ev::Text{"ve"});
    m.frame();
    ASSERT_GE(m.open_menus(), 1);
    m.h.key(imx::Key::Escape, true);
    m.h.key(imx::Key::Escape, false);
    m.frame();
    m.frame();
    EXPECT_EQ(m.open_menus(), 0);
}

}  // namespace
}  // namespace quorvane::gui

// A plug-in window's "Open Plugin Editor" button over a real player on the
// silent clock, in a real X server: activated through its accessibility node
// it opens the test plug-in's editor in an X11 window of its own (found with
// xwininfo, its picture taken with xwd and decoded by ffmpeg); the button
// reads "Close Plugin Editor" until the user closes that window.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/live_player.h"
#include "app/plugin_windows.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "imx/access.h"
#include "imx/window.h"
#include "model/session.h"
#include "playback/device.h"
#include "support/run_tool.h"
#include "vst3-host/registry.h"
#include "vst3-host/service.h"

// Last: it brings the X headers, whose macros clash with others.
#include "support/x11_screen.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

const std::string kGain = "vst3:10A1A2A3A4A5A6A7A8A9AAABACAD0100";
const fs::path kBundles = QUORVANE_TEST_BUNDLES;
constexpr std::size_t kViewPixels = 320u * 200u;

// The id of the first top-level window xwininfo lists at 320 × 200, the
// test plug-in's view size.
std::optional<unsigned long> editor_window() {
    const auto run = test::run_tool({"xwininfo", "-root", "-tree"});
    if (run.exit_code != 0) return std::nullopt;
    // The tree lists a window before its children: the first match is the
    // host window, the view embedded in it comes after.
    static const std::regex line(R"((0x[0-9a-f]+) [^\n]* 320x200\+)");
    std::smatch m;
    if (!std::regex_search(run.out, m, line)) return std::nullopt;
    return std::stoul(m[1].str(), nullptr, 16);
}

// Pixels of the test plug-in's blue in the window's xwd picture, decoded by ffmpeg.
std::size_t blue_pixels(unsigned long window, const fs::path& folder) {
    const fs::path xwd = folder / "editor.xwd";
    if (test::run_tool({"xwd", "-silent", "-id", std::to_string(window), "-out", xwd.string()}).exit_code != 0) return 0;
    const auto raw = test::run_tool({"ffmpeg", "-v", "error", "-i", xwd.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (raw.exit_code != 0) return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < raw.out.size(); i += 3)
        if (static_cast<unsigned char>(raw.out[i]) == 0x11 && static_cast<unsigned char>(raw.out[i + 1]) == 0x88 &&
            static_cast<unsigned char>(raw.out[i + 2]) == 0xCC)
            ++n;
    return n;
}

TEST(EditorButton, OpensTheHostedEditorUntilTheUserClosesItsWindow) {
    ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
    ASSERT_TRUE(test::have_tool("xwininfo") && test::have_tool("xwd") && test::have_tool("ffmpeg"));
    ASSERT_NE(test::x11_display(), nullptr);
    auto w = imx::Window::open({"editor button test", 900, 700, false});
    ASSERT_TRUE(w) << w.error();
    auto window = std::move(*w);
    app::install_plugin_windows();
    setenv("HOME", "/nonexistent-quorvane-home", 1);
    setenv("VST3_PATH", (kBundles / "good").c_str(), 1);
    setenv("QUORVANE_TESTPLUG_X11", "1", 1);
    (void)vst3_host::registry::rescan();
    vst3_host::install_factory();

    auto engine = std::make_unique<engine::Engine>(model::Session::make("Song", 48000));
    engine->services.vst3 = vst3_host::registry_service();
    const model::TrackId track =
        engine->session_mut().add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Kick");
    for (auto& t : engine->session_mut().tracks.mut_range())
        if (t->id == track) {
            model::Insert insert;
            insert.plugin = kGain;
            insert.preset = "<factory default>";
            t.mut().mixer.inserts[0] = std::move(insert);
        }
    auto player = app::open_player(engine->snapshot(), std::make_unique<playback::NullDevice>());
    gui::QuorvaneApp app(std::move(engine), std::move(player), gui::Services{});
    app.ui_state.plugin_windows = {{track.value, 0}};

    const auto turn = [&] {
        window->run_frame([&](imx::Ui& ui) {
            gui::side_and_floating_panels::floating(app, ui.ctx());
            ui.ctx().request_repaint_after(0.005);
        });
        (void)app.player->idle();
    };
    const auto button = [&](std::string_view text) -> const imx::AccessNode* {
        for (const auto& n : window->ctx().access().nodes())
            if (n.role == imx::Role::Button && n.name == text) return &n;
        return nullptr;
    };
    // The player builds the processors on this thread; the button is enabled
    // once the plug-in's editor is there.
    const imx::AccessNode* open = nullptr;
    for (int i = 0; i < 400 && (open == nullptr || open->disabled); ++i) {
        turn();
        open = button("Open Plugin Editor");
    }
    ASSERT_NE(open, nullptr);
    ASSERT_FALSE(open->disabled);
    EXPECT_FALSE(editor_window().has_value());

    window->ctx().actions().push({open->id, imx::AccessAction::Click, {}});
    std::optional<unsigned long> found;
    std::size_t blue = 0;
    const fs::path shots = kBundles / "screenshots";
    fs::create_directories(shots);
    // The frame of the click still shows the old text; the next ones follow the editor.
    for (int i = 0; i < 200 && (blue < kViewPixels || button("Close Plugin Editor") == nullptr); ++i) {
        turn();
        if (!found) found = editor_window();
        if (found && i % 10 == 0) blue = blue_pixels(*found, shots);
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(blue, kViewPixels);
    EXPECT_NE(button("Close Plugin Editor"), nullptr);
    EXPECT_EQ(app.ui_state.status, "");

    // The user closes the editor's window, as a window manager reports it.
    Display* d = test::x11_display();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *found;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, *found, False, NoEventMask, &close);
    XFlush(d);
    for (int i = 0; i < 200 && button("Open Plugin Editor") == nullptr; ++i) turn();
    EXPECT_NE(button("Open Plugin Editor"), nullptr);
    EXPECT_EQ(button("Close Plugin Editor"), nullptr);
    unsetenv("QUORVANE_TESTPLUG_X11");
    app.player.reset();
}

}  // namespace

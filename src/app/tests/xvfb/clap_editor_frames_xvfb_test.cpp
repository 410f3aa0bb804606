// The program's frames with a CLAP editor drawing with OpenGL beside them, in
// a real X server: DPF's gain (built from tests/plugins) opened through its
// CLAP editor handle, its timer served from the frame as the program's
// logic does, hidden for a modal dialog and shown again, then dragged. Every
// frame's own screenshot (read back from the program's context) must show
// the picture the frame drew, whatever the editor made current meanwhile.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/plugin_windows.h"
#include "clap-host/registry.h"
#include "imx/window.h"
#include "support/dpf_build.h"
#include "support/run_tool.h"

// Last: it brings the X headers, whose macros clash with others.
#include "support/x11_screen.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

const fs::path kBundles = QUORVANE_TEST_BUNDLES;

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kBlock{250, 10, 20};
constexpr Rgb kOther{20, 60, 240};

Rgb rgb_at(const imx::Image& img, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * img.width + x) * 4;
    return {img.rgba[at], img.rgba[at + 1], img.rgba[at + 2]};
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_tool(args).exit_code == 0;
}

TEST(ClapEditorFrames, TheProgramsFramesKeepTheirPictureAcrossADialogAndAnEditorDrag) {
    ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
    ASSERT_NE(test::x11_display(), nullptr);
    if (!test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    ASSERT_TRUE(test::have_tool("xdotool"));
    setenv("CLAP_PATH", test::dpf_plugin("dpf_gain_ui", "clap").c_str(), 1);
    ASSERT_FALSE(clap_host::registry::rescan().empty());

    auto opened = imx::Window::open({"clap editor frames test", 300, 200, true});
    ASSERT_TRUE(opened) << opened.error();
    imx::Window& window = **opened;
    app::install_plugin_windows();

    auto made = clap_host::create("clap:org.quorvane.tests.dpf-gain-ui");
    ASSERT_NE(made, nullptr);
    dsp::Plugin& plugin = *made;
    plugin.prepare(48000.0f, 256, 2);
    auto editor = plugin.editor();
    ASSERT_NE(editor, nullptr);
    editor->set_title("DPF Gain UI - Snare");
    ASSERT_TRUE(editor->open());

    // One frame as the program runs it: the stopped audio side, the editor's
    // edits and timer from the logic, then `step` (a dialog opening or
    // closing), then the picture, read back each frame. Every few frames a
    // text size never drawn before, as a dialog's or a new label's.
    std::vector<std::pair<std::string, std::shared_ptr<const imx::Image>>> shots;
    std::string phase;
    int frame = 0;
    float size = 20.0f;
    const auto run = [&](int n, const std::function<void()>& step = {}) {
        for (int i = 0; i < n; ++i, ++frame) {
            window.run_frame([&](imx::Ui& ui) {
                imx::Context& ctx = ui.ctx();
                ctx.request_repaint_after(0.005);
                if (ctx.pass() == 0) {
                    plugin.serve_stopped();
                    (void)editor->idle();
                    if (step && i == 0) step();
                    if (frame % 4 == 0) {
                        size += 1.0f;
                        ctx.request_discard("a new text size");
                    }
                }
                ImFont* font = ctx.font({size, imx::FontFamily::proportional()});
                imx::Painter p = ctx.layer_painter({imx::Order::Background, imx::Id::of("bg")},
                                                   imx::Rect{{0, 0}, {300, 200}});
                p.rect_filled({{10, 10}, {110, 90}}, 0, imx::Color32::from_rgb(kBlock[0], kBlock[1], kBlock[2]));
                p.rect_filled({{150, 10}, {290, 90}}, 0, imx::Color32::from_rgb(kOther[0], kOther[1], kOther[2]));
                p.text({10, 120}, "Tempo", imx::Color32::from_rgb(255, 255, 255), font, size);
                ctx.request_screenshot(static_cast<std::uint64_t>(frame));
                for (const auto& s : ctx.input().screenshots()) shots.emplace_back(phase, s.image);
            });
        }
    };

    ::Window win = 0;
    phase = "open";
    for (int i = 0; i < 100 && win == 0; ++i) {
        run(2);
        win = test::x11_window_titled("DPF Gain UI - Snare");
    }
    ASSERT_NE(win, 0u) << "the editor's window never showed";
    run(20);

    phase = "dialog open";
    run(20, [] { app::modal_opened(); });
    phase = "dialog closed";
    run(30, [] { app::modal_closed(); });

    // A drag in the editor from gain 0.5 to 1.5: it draws its bar anew as it goes.
    phase = "editor drag";
    const std::string id = std::to_string(win);
    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "45", "50", "mousedown", "1"}));
    run(15);
    for (const char* x : {"75", "105", "135"}) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", id, x, "50"}));
        run(10);
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    run(30);
    // The editor did draw meanwhile: its bar shows the dragged value.
    EXPECT_EQ(test::x11_pixels_of(0x11CC33, (kBundles / "screenshots" / "clap-frames-dragged.ppm").string()), 1350u);

    ASSERT_GT(shots.size(), 100u);
    std::size_t wrong = 0;
    std::string when_wrong;
    for (const auto& [when, shot] : shots) {
        ASSERT_EQ(shot->width, 300u);
        std::size_t ink = 0;
        for (std::uint32_t y = 118; y < 160; ++y)
            for (std::uint32_t x = 10; x < 150; ++x)
                if (rgb_at(*shot, x, y) == Rgb{255, 255, 255}) ++ink;
        const bool right = rgb_at(*shot, 60, 50) == kBlock && rgb_at(*shot, 220, 50) == kOther && ink > 20;
        if (right) continue;
        ++wrong;
        if (when_wrong.find(when) == std::string::npos) when_wrong += " [" + when + "]";
    }
    EXPECT_EQ(wrong, 0u) << "of " << shots.size() << " frames, while" << when_wrong;
    editor->close();
}

}  // namespace

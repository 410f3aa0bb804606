// Editor windows in a real X server: the test plug-in's own and that of a gain
// built on the DPF framework (an editor we did not write, drawing with
// OpenGL), each opened through the processor's editor handle, its timer
// served by the GUI loop, seen in a screenshot of the screen (written next to
// the test bundles for a look), and gone after closing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "clap-host/plugin.h"
#include "clap-host/registry.h"
#include "../fixture.h"
#include "support/run_tool.h"

// Last: the X headers define macros (None, Bool, Status) that clash with others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace quorvane::clap_host;

namespace {

// One connection for the whole test: a server whose last client leaves
// resets, and a connection made meanwhile (the editor's) fails.
Display* display() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// Pixels of the editors' colour (204, 51, 17) on the whole screen; the shot is
// saved as PPM.
std::size_t editor_pixels(const std::string& shot) {
    Display* d = display();
    if (!d) return 0;
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XImage* img = XGetImage(d, RootWindow(d, screen), 0, 0, w, h, AllPlanes, ZPixmap);
    std::size_t count = 0;
    std::ofstream out(shot, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long px = XGetPixel(img, x, y);
            const char rgb[3] = {static_cast<char>((px >> 16) & 255), static_cast<char>((px >> 8) & 255),
                                 static_cast<char>(px & 255)};
            out.write(rgb, 3);
            if ((px & 0xFFFFFF) == 0xCC3311) ++count;
        }
    XDestroyImage(img);
    return count;
}

void pump(quorvane::dsp::PluginEditor& ed, int turns) {
    for (int i = 0; i < turns; ++i) {
        ed.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(ClapEditorXvfb, TheTestEditorShowsItsWindowAndItsTimersFire) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_NE(display(), nullptr) << "cannot open the X display " << std::getenv("DISPLAY");
    // HOME stays: the X client library may find its authority file there.
    setenv("CLAP_PATH", (clap_test::bundles() / "good").c_str(), 1);
    auto made = registry::instantiate("clap:org.quorvane.test.gain");
    ASSERT_TRUE(made) << made.error().message();
    auto ed = (*made)->editor();
    ASSERT_NE(ed, nullptr);
    const auto shots = clap_test::bundles() / "screenshots";
    std::filesystem::create_directories(shots);

    EXPECT_EQ(editor_pixels((shots / "before.ppm").string()), 0u);
    ASSERT_TRUE(ed->open());
    // The server maps the window in its own time: look again for up to 5 s.
    std::size_t shown = 0;
    for (int tries = 0; tries < 50 && shown != 200u * 120u; ++tries) {
        pump(*ed, 10);
        shown = editor_pixels((shots / "open.ppm").string());
    }
    EXPECT_TRUE(ed->is_open());
    EXPECT_EQ(shown, 200u * 120u);
    const int fired = clap_test::counter("testplug_timer_fired", clap_test::gain());
    pump(*ed, 10);
    EXPECT_EQ(clap_test::counter("testplug_timer_fired", clap_test::gain()), fired + 10);

    ed->close();
    EXPECT_FALSE(ed->is_open());
    std::size_t left = 1;
    for (int tries = 0; tries < 50 && left != 0; ++tries) {
        pump(*ed, 5);
        left = editor_pixels((shots / "closed.ppm").string());
    }
    EXPECT_EQ(left, 0u);
}

// The DPF gain with its editor, built once into the bundles folder. DPF builds
// its widget library inside the framework's own folder, so it builds from a
// copy of the installed framework; empty when the framework is missing.
std::filesystem::path build_dpf_gain_ui() {
    namespace fs = std::filesystem;
    const fs::path installed = "/usr/share/dpf";
    if (!fs::exists(installed / "Makefile.plugins.mk") || !quorvane::test::have_tool("make")) return {};
    const fs::path copy = clap_test::bundles() / "dpf-framework";
    if (!fs::exists(copy / "Makefile.plugins.mk")) {
        std::error_code ec;
        fs::remove_all(copy, ec);
        fs::copy(installed, copy, fs::copy_options::recursive, ec);
        if (ec) return {};
    }
    const fs::path out = clap_test::bundles() / "dpf-ui";
    const auto run = quorvane::test::run_tool(
        {"make", "-s", "clap", "DPF_PATH=" + copy.string(), "DPF_TARGET_DIR=" + out.string(),
         "DPF_BUILD_DIR=" + (clap_test::bundles() / "dpf-ui-build").string()},
        fs::path(QUORVANE_SOURCE_DIR) / "tests/plugins/dpf_gain_ui");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? out : fs::path{};
}

long count_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    long n = -1;
    in >> n;
    return n;
}

TEST(ClapEditorXvfb, TheDpfEditorDrawsInItsWindowAndTheHostTimerDrivesIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_NE(display(), nullptr);
    const auto dir = build_dpf_gain_ui();
    if (dir.empty() && !std::filesystem::exists("/usr/share/dpf")) GTEST_SKIP() << "dpf-source is not installed";
    ASSERT_TRUE(std::filesystem::exists(dir / "dpf_gain_ui.clap"));
    setenv("CLAP_PATH", dir.c_str(), 1);
    const auto idle_file = clap_test::bundles() / "dpf-ui-idles.txt";
    std::filesystem::remove(idle_file);
    setenv("QUORVANE_DPF_IDLE_FILE", idle_file.c_str(), 1);
    ASSERT_FALSE(registry::rescan().empty());
    auto made = registry::instantiate("clap:org.quorvane.tests.dpf-gain-ui");
    ASSERT_TRUE(made) << made.error().message();
    auto ed = (*made)->editor();
    ASSERT_NE(ed, nullptr);
    const auto shots = clap_test::bundles() / "screenshots";
    std::filesystem::create_directories(shots);

    ASSERT_EQ(editor_pixels((shots / "dpf-before.ppm").string()), 0u);
    ASSERT_TRUE(ed->open());
    std::size_t shown = 0;
    for (int tries = 0; tries < 50 && shown != 180u * 100u; ++tries) {
        pump(*ed, 10);
        shown = editor_pixels((shots / "dpf-open.ppm").string());
    }
    EXPECT_TRUE(ed->is_open());
    EXPECT_EQ(shown, 180u * 100u);  // the editor's whole window in its colour
    // The framework's idle runs only from the host's timer.
    const long before = count_in(idle_file);
    pump(*ed, 20);
    EXPECT_GT(count_in(idle_file), before);

    ed->close();
    EXPECT_FALSE(ed->is_open());
    std::size_t left = 1;
    for (int tries = 0; tries < 50 && left != 0; ++tries) {
        pump(*ed, 5);
        left = editor_pixels((shots / "dpf-closed.ppm").string());
    }
    EXPECT_EQ(left, 0u);
}

}  // namespace

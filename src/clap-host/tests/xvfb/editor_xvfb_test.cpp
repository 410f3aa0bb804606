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
#include "support/dpf_build.h"

// Last: it brings the X headers, whose macros clash with others.
#include "support/x11_screen.h"
#include "support/xvfb_display.h"

using namespace quorvane::clap_host;

namespace {

using quorvane::test::x11_display;

// Pixels of the editors' colour (204, 51, 17) on the whole screen; the shot is
// saved as PPM.
std::size_t editor_pixels(const std::string& shot) { return quorvane::test::x11_pixels_of(0xCC3311, shot); }

void pump(quorvane::dsp::PluginEditor& ed, int turns) {
    for (int i = 0; i < turns; ++i) {
        ed.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(ClapEditorXvfb, TheTestEditorShowsItsWindowAndItsTimersFire) {
    ASSERT_FALSE(quorvane::test::xvfb_display().empty()) << "no wrapper display: " << quorvane::test::xvfb_context();
    ASSERT_NE(x11_display(), nullptr) << "cannot open the X " << quorvane::test::xvfb_context();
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

long count_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    long n = -1;
    in >> n;
    return n;
}

TEST(ClapEditorXvfb, TheDpfEditorDrawsInItsWindowAndTheHostTimerDrivesIt) {
    ASSERT_FALSE(quorvane::test::xvfb_display().empty()) << "no wrapper display: " << quorvane::test::xvfb_context();
    ASSERT_NE(x11_display(), nullptr);
    if (!quorvane::test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    const auto built = quorvane::test::build_dpf_plugin("dpf_gain_ui", "clap", clap_test::bundles());
    ASSERT_TRUE(built.error.empty()) << built.error;
    const auto dir = built.out;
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

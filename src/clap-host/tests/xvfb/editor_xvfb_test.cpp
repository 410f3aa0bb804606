// Editor windows in a real X server: the test plug-in's own and that of a gain
// built on the DPF framework (an editor we did not write, drawing with
// OpenGL), each opened through the processor's editor handle, its timer
// served by the GUI loop, seen in a screenshot of the screen (written next to
// the test bundles for a look), and gone after closing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <span>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "clap-host/plugin.h"
#include "clap-host/registry.h"
#include "../fixture.h"
#include "support/dpf_build.h"
#include "support/patience.h"
#include "support/run_tool.h"

// Last: it brings the X headers, whose macros clash with others.
#include "support/x11_screen.h"
#include "support/xvfb_display.h"

using namespace quorvane::clap_host;

namespace {

using quorvane::test::x11_display;

// Pixels of the editors' colour (204, 51, 17) on the whole screen; the shot is
// saved as PPM.
std::size_t editor_pixels(const std::string& shot) { return quorvane::test::x11_pixels_of(0xCC3311, shot); }

// When a wait for the X server or the editor gives up: only a hang reaches it.
std::chrono::steady_clock::time_point patience_end() {
    return std::chrono::steady_clock::now() + quorvane::test::kPatience;
}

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
    auto made = registry::instantiate_plugin("clap:org.quorvane.test.gain");
    ASSERT_TRUE(made) << made.error().message();
    auto ed = (*made)->editor();
    ASSERT_NE(ed, nullptr);
    const auto shots = clap_test::bundles() / "screenshots";
    std::filesystem::create_directories(shots);

    EXPECT_EQ(editor_pixels((shots / "before.ppm").string()), 0u);
    ASSERT_TRUE(ed->open());
    // The server maps the window in its own time: look again until it has.
    std::size_t shown = 0;
    for (const auto until = patience_end(); (shown != 200u * 120u) && std::chrono::steady_clock::now() < until;) {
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
    for (const auto until = patience_end(); (left != 0) && std::chrono::steady_clock::now() < until;) {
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
    const auto dir = quorvane::test::dpf_plugin("dpf_gain_ui", "clap");
    ASSERT_TRUE(std::filesystem::exists(dir / "dpf_gain_ui.clap"));
    setenv("CLAP_PATH", dir.c_str(), 1);
    const auto idle_file = clap_test::bundles() / "dpf-ui-idles.txt";
    std::filesystem::remove(idle_file);
    setenv("QUORVANE_DPF_IDLE_FILE", idle_file.c_str(), 1);
    ASSERT_FALSE(registry::rescan().empty());
    auto made = registry::instantiate_plugin("clap:org.quorvane.tests.dpf-gain-ui");
    ASSERT_TRUE(made) << made.error().message();
    auto ed = (*made)->editor();
    ASSERT_NE(ed, nullptr);
    const auto shots = clap_test::bundles() / "screenshots";
    std::filesystem::create_directories(shots);

    ASSERT_EQ(editor_pixels((shots / "dpf-before.ppm").string()), 0u);
    ASSERT_TRUE(ed->open());
    std::size_t shown = 0;
    for (const auto until = patience_end(); (shown != 180u * 100u) && std::chrono::steady_clock::now() < until;) {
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
    for (const auto until = patience_end(); (left != 0) && std::chrono::steady_clock::now() < until;) {
        pump(*ed, 5);
        left = editor_pixels((shots / "dpf-closed.ppm").string());
    }
    EXPECT_EQ(left, 0u);
}

// The DPF editor's value bar: green pixels are 10 per 1/90 of the gain.
std::size_t bar_pixels(const std::string& shot) { return quorvane::test::x11_pixels_of(0x11CC33, shot); }

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return quorvane::test::run_tool(args).exit_code == 0;
}

// What the DPF editor changes reaches the host with the transport stopped
// (the stopped audio side serving the processor, the GUI loop its editor),
// one press-drag-release as one gesture; the processor hears the value; the
// editor's window is titled as asked and transient for the program's window;
// a restored state and a change made by the host show in the editor at once.
TEST(ClapEditorXvfb, DpfEditorEditsArriveWhileStoppedAndHostValuesShowAtOnce) {
    ASSERT_FALSE(quorvane::test::xvfb_display().empty()) << "no wrapper display: " << quorvane::test::xvfb_context();
    ASSERT_NE(x11_display(), nullptr);
    if (!quorvane::test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    ASSERT_TRUE(quorvane::test::have_tool("xdotool"));
    setenv("CLAP_PATH", quorvane::test::dpf_plugin("dpf_gain_ui", "clap").c_str(), 1);
    ASSERT_FALSE(registry::rescan().empty());
    const auto shots = clap_test::bundles() / "screenshots";
    std::filesystem::create_directories(shots);

    // The program's main window stands in as a plain window.
    Display* d = x11_display();
    const ::Window main = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 200, 200, 150, 0, 0, 0);
    XMapWindow(d, main);
    XSync(d, False);
    set_editor_transient_parent([main] { return static_cast<std::uintptr_t>(main); });

    auto made = registry::instantiate_plugin("clap:org.quorvane.tests.dpf-gain-ui");
    ASSERT_TRUE(made) << made.error().message();
    quorvane::dsp::Plugin& plugin = **made;
    plugin.prepare(48000.0f, 256, 2);
    auto ed = plugin.editor();
    ASSERT_NE(ed, nullptr);
    ed->set_title("DPF Gain UI - Kick");
    ASSERT_TRUE(ed->open());

    std::map<std::string, float> edits;
    bool held = false;
    const auto turn = [&](quorvane::dsp::Plugin& p, quorvane::dsp::PluginEditor& e, int n) {
        for (int i = 0; i < n; ++i) {
            p.serve_stopped();  // the audio side while stopped
            for (const auto& edit : e.idle()) edits[edit.id] = edit.value;
            held = held || e.gesture_open();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const auto until_bar = [&](quorvane::dsp::Plugin& p, quorvane::dsp::PluginEditor& e, std::size_t want,
                               const std::string& shot) {
        std::size_t seen = 0;
        for (const auto until = patience_end(); (seen != want) && std::chrono::steady_clock::now() < until;) {
            turn(p, e, 5);
            seen = bar_pixels((shots / shot).string());
        }
        return seen;
    };
    ::Window win = 0;
    for (const auto until = patience_end(); (win == 0) && std::chrono::steady_clock::now() < until;) {
        turn(plugin, *ed, 2);
        win = quorvane::test::x11_window_titled("DPF Gain UI - Kick");
    }
    ASSERT_NE(win, 0u) << "no editor window titled with the plug-in's and the track's names";
    ::Window parent = 0;
    ASSERT_TRUE(XGetTransientForHint(d, win, &parent));
    EXPECT_EQ(parent, main);
    EXPECT_EQ(until_bar(plugin, *ed, 900u, "dpf-bar-default.ppm"), 900u);  // gain 1: half the bar

    // Press at a quarter of the width (gain 0.5), drag to three quarters (1.5), let go.
    const std::string id = std::to_string(win);
    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "45", "50", "mousedown", "1"}));
    for (const auto until = patience_end(); !ed->gesture_open() && std::chrono::steady_clock::now() < until;)
        turn(plugin, *ed, 1);
    turn(plugin, *ed, 20);
    EXPECT_TRUE(ed->gesture_open());
    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "135", "50"}));
    turn(plugin, *ed, 20);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    for (const auto until = patience_end();
         (ed->gesture_open() || edits["0"] != 1.5f) && std::chrono::steady_clock::now() < until;)
        turn(plugin, *ed, 1);
    EXPECT_TRUE(held);
    EXPECT_FALSE(ed->gesture_open());
    EXPECT_EQ(edits, (std::map<std::string, float>{{"0", 1.5f}}));
    EXPECT_EQ(until_bar(plugin, *ed, 1350u, "dpf-bar-dragged.ppm"), 1350u);

    // Heard: the value sent back as the session does scales the signal by 1.5.
    ASSERT_TRUE(plugin.set_param("0", edits["0"]));
    std::vector<std::vector<float>> ch(2, std::vector<float>(256, 0.5f));
    std::vector<std::span<float>> spans(ch.begin(), ch.end());
    plugin.process(spans, 256);
    EXPECT_EQ(ch[0][255], 0.75f);
    EXPECT_EQ(ch[1][0], 0.75f);

    // Stored and restored: another instance's editor opens showing 1.5.
    const auto state = plugin.save_state();
    ASSERT_TRUE(state);
    ed->close();
    auto again = registry::instantiate_plugin("clap:org.quorvane.tests.dpf-gain-ui");
    ASSERT_TRUE(again) << again.error().message();
    quorvane::dsp::Plugin& restored = **again;
    ASSERT_TRUE(restored.load_state(*state));
    restored.prepare(48000.0f, 256, 2);
    EXPECT_EQ(restored.param("0"), 1.5f);
    auto red = restored.editor();
    ASSERT_NE(red, nullptr);
    ASSERT_TRUE(red->open());
    EXPECT_EQ(until_bar(restored, *red, 1350u, "dpf-bar-restored.ppm"), 1350u);
    // A change made by the host (an undo, say) while stopped shows at once.
    ASSERT_TRUE(restored.set_param("0", 0.5f));
    EXPECT_EQ(until_bar(restored, *red, 450u, "dpf-bar-host.ppm"), 450u);
    red->close();
    set_editor_transient_parent({});
    XDestroyWindow(d, main);
    XSync(d, False);
}

}  // namespace

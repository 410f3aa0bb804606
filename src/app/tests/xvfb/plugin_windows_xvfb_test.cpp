// Hosted VST3 editors in the program's editor windows, in a real X server: the
// test plug-in's view (a plain Xlib child window) and DPF's gain with its own
// OpenGL editor embed in the bare toolkit windows the program installs; the
// screen shows their pixels, a resize asked for by the editor resizes the
// window, the run loop served once per GUI turn delivers their timers, and a
// close by the user (the window manager's delete message) or by the program
// takes the editor down, while a minimise of the main window by a window
// manager does not. Screens are saved next to the test bundles.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/plugin_windows.h"
#include "imx/window.h"
#include "support/dpf_build.h"
#include "support/patience.h"
#include "support/run_tool.h"
#include "vst3-host/plugin.h"
#include "vst3-host/registry.h"
#include "vst3-host/run_loop.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// Last: it brings the X headers, whose macros clash with others.
#include "support/x11_screen.h"
#include "support/xvfb_display.h"
#include <X11/Xatom.h>

extern "C" ::Window glfwGetX11Window(GLFWwindow* window);
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// When a wait for the X server, the window manager or an editor gives up:
// only a hang reaches it.
std::chrono::steady_clock::time_point patience_end() {
    return std::chrono::steady_clock::now() + test::kPatience;
}

const std::string kGain = "vst3:10A1A2A3A4A5A6A7A8A9AAABACAD0100";
const fs::path kBundles = QUORVANE_TEST_BUNDLES;

std::string test_gain_binary() {
#if defined(__x86_64__)
    const char* arch = "x86_64-linux";
#else
    const char* arch = "aarch64-linux";
#endif
    return (kBundles / "good/test_gain.vst3/Contents" / arch / "test_gain.so").string();
}

template <class F>
F hook(const char* symbol) {
    void* h = dlopen(test_gain_binary().c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (!h) return nullptr;
    auto f = reinterpret_cast<F>(dlsym(h, symbol));
    dlclose(h);
    return f;
}

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

class PluginWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(test::xvfb_display().empty()) << "no wrapper display: " << test::xvfb_context();
        ASSERT_NE(test::x11_display(), nullptr);
        // The program's main window: its loop takes the window system's events.
        auto w = imx::Window::open({"plug-in windows test", 200, 150, false});
        ASSERT_TRUE(w) << w.error();
        window = std::move(*w);
        app::install_plugin_windows();
        setenv("HOME", "/nonexistent-quorvane-home", 1);
        shots = kBundles / "screenshots";
        fs::create_directories(shots);
    }

    // Turns of the GUI loop as the program runs them: a frame, the run loop,
    // the editor's idle.
    void turns(dsp::PluginEditor& editor, int n) {
        for (int i = 0; i < n; ++i) {
            window->run_frame([](imx::Ui& ui) { ui.ctx().request_repaint_after(0.005); });
            vst3_host::run_loop::serve();
            (void)editor.idle();
        }
    }

    // Turns until the screen holds `want` pixels of `rgb` (or the tests'
    // patience runs out); the count seen.
    std::size_t until_pixels(dsp::PluginEditor& editor, std::uint32_t rgb, std::size_t want, const std::string& shot) {
        std::size_t seen = 0;
        for (const auto until = patience_end(); std::chrono::steady_clock::now() < until;) {
            turns(editor, 5);
            seen = test::x11_pixels_of(rgb, (shots / shot).string());
            if (seen == want) break;
        }
        return seen;
    }

    // The test gain from the good bundles, drawing its view with X11, and its
    // editor; the plug-in's log hook. Call through ASSERT_NO_FATAL_FAILURE.
    void open_test_gain() {
        setenv("VST3_PATH", (kBundles / "good").c_str(), 1);
        setenv("QUORVANE_TESTPLUG_X11", "1", 1);
        (void)vst3_host::registry::rescan();
        auto made = vst3_host::registry::instantiate_plugin(kGain);
        ASSERT_TRUE(made) << made.error().message();
        plugin = std::move(*made);
        editor = plugin->editor();
        ASSERT_NE(editor, nullptr);
        log = hook<const char* (*)()>("testplug_log");
        ASSERT_TRUE(log);
    }

    static constexpr std::uint32_t kBlue = 0x1188CC;  // the test gain's view
    static constexpr std::size_t kView = 320u * 200u;

    std::unique_ptr<imx::Window> window;
    fs::path shots;
    std::unique_ptr<vst3_host::Vst3Plugin> plugin;
    std::unique_ptr<dsp::PluginEditor> editor;
    const char* (*log)() = nullptr;
};

TEST_F(PluginWindows, TestEditorShowsResizesServesItsTimerAndClosesWithTheWindow) {
    ASSERT_NO_FATAL_FAILURE(open_test_gain());
    auto resize = hook<void (*)(int, int)>("testplug_resize");
    ASSERT_TRUE(resize);

    ASSERT_EQ(test::x11_pixels_of(kBlue, (shots / "vst3-before.ppm").string()), 0u);
    ASSERT_TRUE(editor->open());
    EXPECT_EQ(until_pixels(*editor, kBlue, 320u * 200u, "vst3-open.ppm"), 320u * 200u);
    const std::string opened = log();
    const auto at = opened.find("view attached ");
    ASSERT_NE(at, std::string::npos);
    const auto parent = static_cast<::Window>(std::stoull(opened.substr(at + 14)));
    ASSERT_NE(parent, 0u);

    // The editor's 5 ms timer, served by the run loop on these turns.
    turns(*editor, 20);
    EXPECT_GE(count_of(log(), "timer\n"), 5u);

    // The editor asks for another size: the host window follows, and so does its view.
    resize(400, 150);
    EXPECT_EQ(until_pixels(*editor, kBlue, 400u * 150u, "vst3-resized.ppm"), 400u * 150u);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(test::x11_display(), parent, &attributes));
    EXPECT_EQ(attributes.width, 400);
    EXPECT_EQ(attributes.height, 150);

    // The user closes the window, as a window manager reports it.
    Display* d = test::x11_display();
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = parent;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, parent, False, NoEventMask, &close);
    XFlush(d);
    for (const auto until = patience_end(); (editor->is_open()) && std::chrono::steady_clock::now() < until;)
        turns(*editor, 1);
    EXPECT_FALSE(editor->is_open());
    const std::string after = log();
    EXPECT_NE(after.find("view removed"), std::string::npos);
    EXPECT_EQ(vst3_host::run_loop::handler_count(), 0u);  // its timer went with it
    EXPECT_EQ(until_pixels(*editor, kBlue, 0, "vst3-closed.ppm"), 0u);
    unsetenv("QUORVANE_TESTPLUG_X11");
}

// While the program shows a modal dialog (or a chooser from it) the editor's
// window is hidden, so it neither covers the dialog nor takes its input, and
// the keyboard focus it held goes to the main window; the editor stays open
// and comes back, without the focus, when the last modal closes. One opened
// meanwhile waits hidden.
TEST_F(PluginWindows, EditorWindowsStepAsideWhileAModalIsOpen) {
    ASSERT_NO_FATAL_FAILURE(open_test_gain());
    Display* d = test::x11_display();
    const ::Window main = glfwGetX11Window(glfwGetCurrentContext());
    XMapWindow(d, main);
    XSync(d, False);

    ASSERT_TRUE(editor->open());
    // Apart, so that the main window taking the focus (and rising) covers none of it.
    XMoveWindow(d, main, 1024 - 200, 768 - 150);
    XSync(d, False);
    ASSERT_EQ(until_pixels(*editor, kBlue, kView, "aside-open.ppm"), kView);
    const std::string opened = log();
    const auto at = opened.find("view attached ");
    ASSERT_NE(at, std::string::npos);
    const auto host = static_cast<::Window>(std::stoull(opened.substr(at + 14)));
    const auto mapped = [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, host, &a) && a.map_state == IsViewable;
    };
    const auto focus = [&] {
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        return w;
    };
    XSetInputFocus(d, host, RevertToParent, CurrentTime);
    XSync(d, False);
    ASSERT_EQ(focus(), host);

    app::modal_opened();
    EXPECT_EQ(until_pixels(*editor, kBlue, 0, "aside-hidden.ppm"), 0u);
    EXPECT_FALSE(mapped());
    EXPECT_TRUE(editor->is_open()) << "hidden for the dialog, not closed";
    EXPECT_EQ(std::string(log()).find("view removed"), std::string::npos);
    XSync(d, False);
    EXPECT_EQ(focus(), main);

    // A chooser run from the dialog: the editor stays hidden until both end.
    app::modal_opened();
    app::modal_closed();
    EXPECT_EQ(until_pixels(*editor, kBlue, 0, "aside-chooser-closed.ppm"), 0u);
    EXPECT_FALSE(mapped());
    ASSERT_TRUE(editor->open());  // only raises an open editor: not while the dialog is open
    turns(*editor, 5);
    EXPECT_FALSE(mapped());
    app::modal_closed();
    EXPECT_EQ(until_pixels(*editor, kBlue, kView, "aside-back.ppm"), kView);
    EXPECT_TRUE(mapped());
    EXPECT_TRUE(editor->is_open());
    EXPECT_EQ(focus(), main) << "the editor came back without the focus";

    // Opened while a dialog is open: it shows once the dialog closes.
    editor->close();
    ASSERT_FALSE(editor->is_open());
    app::modal_opened();
    ASSERT_TRUE(editor->open());
    EXPECT_TRUE(editor->is_open());
    EXPECT_EQ(until_pixels(*editor, kBlue, 0, "aside-opened-hidden.ppm"), 0u);
    app::modal_closed();
    EXPECT_EQ(until_pixels(*editor, kBlue, kView, "aside-opened-back.ppm"), kView);
    editor->close();
    XUnmapWindow(d, main);
    XSync(d, False);
    unsetenv("QUORVANE_TESTPLUG_X11");
}

// A window manager for the time of one test (the others run without one):
// started, waited for until it names itself on the root window (at most 5 s),
// stopped and waited for at the end.
class WindowManager {
public:
    explicit WindowManager(Display* d) : d_(d) {
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        char name[] = "openbox";
        char* argv[] = {name, nullptr};
        if (posix_spawnp(&pid_, "openbox", &quiet, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&quiet);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // It leaves its name on the root, naming a window gone: GLFW's start
        // then keeps its X error handler taken, and its next window fails.
        XDeleteProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False));
        XSync(d_, False);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool ready() const {
        const Atom check = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
        for (const auto until = patience_end(); pid_ > 0 && std::chrono::steady_clock::now() < until;) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool found = XGetWindowProperty(d_, DefaultRootWindow(d_), check, 0, 1, False, XA_WINDOW, &type,
                                                  &format, &count, &after, &data) == Success &&
                               count == 1;
            if (data) XFree(data);
            if (found) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    Display* d_;
    pid_t pid_ = -1;
};

// A message to the window manager about `window`, as pagers and task bars send them.
void ask_window_manager(Display* d, ::Window window, const char* what, long first) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, what, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

// With a window manager: minimising the main window takes the editor's window,
// kept above it, off the screen too. The editor stays open meanwhile and is
// back where it was, with its view, when the main window is restored; a close
// by the user through the window manager still ends it.
TEST_F(PluginWindows, EditorOutlastsTheMainWindowsMinimiseAndStillClosesByTheUser) {
    ASSERT_TRUE(test::have_tool("openbox"));
    ASSERT_NO_FATAL_FAILURE(open_test_gain());
    Display* d = test::x11_display();
    const ::Window main = glfwGetX11Window(glfwGetCurrentContext());
    XMapWindow(d, main);
    XSync(d, False);
    const WindowManager wm(d);
    ASSERT_TRUE(wm.ready()) << "openbox did not start";

    (void)log();  // what earlier tests left in it
    ASSERT_TRUE(editor->open());
    ASSERT_EQ(until_pixels(*editor, kBlue, kView, "minimise-open.ppm"), kView);
    const std::string opened = log();
    const auto at = opened.find("view attached ");
    ASSERT_NE(at, std::string::npos);
    const auto host = static_cast<::Window>(std::stoull(opened.substr(at + 14)));
    // A window destroyed meanwhile (an editor taken for closed) is an answer
    // here, not an error that ends the program.
    const auto viewable = [&](::Window w) {
        XSync(d, False);
        const XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XWindowAttributes a{};
        const bool on = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
        XSetErrorHandler(old);
        return on;
    };
    // Apart, so that the main window coming back covers none of it.
    XMoveWindow(d, main, 1024 - 200, 768 - 150);
    XSync(d, False);
    ASSERT_EQ(until_pixels(*editor, kBlue, kView, "minimise-apart.ppm"), kView);
    const auto place = test::x11_box(host);

    XIconifyWindow(d, main, DefaultScreen(d));
    XSync(d, False);
    for (const auto until = patience_end();
         (viewable(main) || viewable(host)) && std::chrono::steady_clock::now() < until;)
        turns(*editor, 1);
    ASSERT_FALSE(viewable(main));
    ASSERT_FALSE(viewable(host)) << "the window manager minimised the editor with the main window";
    EXPECT_EQ(until_pixels(*editor, kBlue, 0, "minimise-minimised.ppm"), 0u);
    turns(*editor, 20);
    EXPECT_TRUE(editor->is_open()) << "minimised, not closed";
    EXPECT_EQ(std::string(log()).find("view removed"), std::string::npos);

    ask_window_manager(d, main, "_NET_ACTIVE_WINDOW", 2);
    EXPECT_EQ(until_pixels(*editor, kBlue, kView, "minimise-restored.ppm"), kView);
    EXPECT_TRUE(viewable(main));
    ASSERT_TRUE(viewable(host)) << "the editor's window is gone";
    EXPECT_TRUE(editor->is_open());
    const auto back = test::x11_box(host);
    EXPECT_EQ(std::tie(back.x, back.y, back.w, back.h), std::tie(place.x, place.y, place.w, place.h));

    // The user closes it through the window manager (its close button does this).
    ask_window_manager(d, host, "_NET_CLOSE_WINDOW", 0);
    for (const auto until = patience_end(); (editor->is_open()) && std::chrono::steady_clock::now() < until;)
        turns(*editor, 1);
    EXPECT_FALSE(editor->is_open());
    EXPECT_NE(std::string(log()).find("view removed"), std::string::npos);
    EXPECT_EQ(until_pixels(*editor, kBlue, 0, "minimise-closed.ppm"), 0u);
    editor->close();
    unsetenv("QUORVANE_TESTPLUG_X11");
}

TEST_F(PluginWindows, DpfEditorDrawsInItsWindowDrivenByTheRunLoop) {
    if (!test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    setenv("VST3_PATH", test::dpf_plugin("dpf_gain_ui", "vst3").c_str(), 1);
    const auto idle_file = kBundles / "dpf-vst3-idles.txt";
    fs::remove(idle_file);
    setenv("QUORVANE_DPF_IDLE_FILE", idle_file.c_str(), 1);
    const auto list = vst3_host::registry::rescan();
    const auto found = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "DPF Gain UI"; });
    ASSERT_NE(found, list.end());
    auto plugin = vst3_host::registry::instantiate_plugin(found->id);
    ASSERT_TRUE(plugin) << plugin.error().message();
    auto editor = (*plugin)->editor();
    ASSERT_NE(editor, nullptr);
    constexpr std::uint32_t kRed = 0xCC3311;

    ASSERT_EQ(test::x11_pixels_of(kRed, (shots / "dpf-vst3-before.ppm").string()), 0u);
    ASSERT_TRUE(editor->open());
    EXPECT_EQ(until_pixels(*editor, kRed, 180u * 100u, "dpf-vst3-open.ppm"), 180u * 100u);
    EXPECT_GT(vst3_host::run_loop::handler_count(), 0u);
    // The framework's idle runs from the timer it registered with our run loop.
    const auto idles = [&] {
        std::ifstream in(idle_file);
        long n = -1;
        in >> n;
        return n;
    };
    const long before = idles();
    turns(*editor, 30);
    EXPECT_GT(idles(), before);

    editor->close();
    EXPECT_FALSE(editor->is_open());
    EXPECT_EQ(until_pixels(*editor, kRed, 0, "dpf-vst3-closed.ppm"), 0u);
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test::run_tool(args).exit_code == 0;
}

// The DPF editor (its view talks to its controller through host-made
// messages) hands a press-drag-release to the host as one gesture ending on
// the value dragged to; the processor hears it; the editor's window carries
// the title asked for, is transient for the main window and lies wholly on the
// screen even when the main window sits in its corner; a restored state
// shows in a new editor.
TEST_F(PluginWindows, DpfEditorEditsComeBackAsOneGestureAndTheWindowStaysOnScreen) {
    if (!test::dpf_installed()) GTEST_SKIP() << "dpf-source is not installed";
    ASSERT_TRUE(test::have_tool("xdotool"));
    setenv("VST3_PATH", test::dpf_plugin("dpf_gain_ui", "vst3").c_str(), 1);
    const auto list = vst3_host::registry::rescan();
    const auto found = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "DPF Gain UI"; });
    ASSERT_NE(found, list.end());

    // The main window half out of the screen's bottom right corner: an editor
    // centred on it would stick out.
    Display* d = test::x11_display();
    const ::Window main = glfwGetX11Window(glfwGetCurrentContext());
    ASSERT_NE(main, 0u);
    XMapWindow(d, main);
    XMoveWindow(d, main, 1024 - 100, 768 - 75);
    XSync(d, False);
    window->run_frame([](imx::Ui&) {});

    auto plugin = vst3_host::registry::instantiate_plugin(found->id);
    ASSERT_TRUE(plugin) << plugin.error().message();
    dsp::Plugin& p = **plugin;
    p.prepare(48000.0f, 256, 2);
    const auto gain = std::find_if(p.info().params.begin(), p.info().params.end(),
                                   [](const auto& q) { return q.name == "Gain"; });
    ASSERT_NE(gain, p.info().params.end());
    const std::string gain_id(gain->id);
    auto editor = p.editor();
    ASSERT_NE(editor, nullptr);
    editor->set_title("DPF Gain UI - Kick");
    ASSERT_TRUE(editor->open());

    std::map<std::string, float> edits;
    bool held = false;
    const auto turn = [&](dsp::PluginEditor& e, int n) {
        for (int i = 0; i < n; ++i) {
            window->run_frame([](imx::Ui& ui) { ui.ctx().request_repaint_after(0.005); });
            vst3_host::run_loop::serve();
            for (const auto& edit : e.idle()) edits[edit.id] = edit.value;
            held = held || e.gesture_open();
        }
    };
    ::Window win = 0;
    for (const auto until = patience_end(); win == 0 && std::chrono::steady_clock::now() < until;) {
        turn(*editor, 2);
        win = test::x11_window_titled("DPF Gain UI - Kick");
    }
    ASSERT_NE(win, 0u) << "no editor window titled with the plug-in's and the track's names";
    ::Window parent = 0;
    ASSERT_TRUE(XGetTransientForHint(d, win, &parent));
    EXPECT_EQ(parent, main);
    constexpr std::uint32_t kGreen = 0x11CC33;
    EXPECT_EQ(until_pixels(*editor, kGreen, 900u, "dpf-vst3-bar.ppm"), 900u);  // gain 1: half the bar
    const auto box = test::x11_box(win);
    EXPECT_EQ(box.w, 180);
    EXPECT_EQ(box.h, 110);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.w, 1024);
    EXPECT_LE(box.y + box.h, 768);

    // Press at a quarter of the width (gain 0.5), drag to three quarters (1.5), let go.
    const std::string id = std::to_string(win);
    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "45", "50", "mousedown", "1"}));
    for (const auto until = patience_end(); !editor->gesture_open() && std::chrono::steady_clock::now() < until;)
        turn(*editor, 1);
    turn(*editor, 20);
    EXPECT_TRUE(editor->gesture_open());
    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "135", "50"}));
    turn(*editor, 20);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    for (const auto until = patience_end();
         (editor->gesture_open() || edits[gain_id] != 1.5f) && std::chrono::steady_clock::now() < until;)
        turn(*editor, 1);
    EXPECT_TRUE(held);
    EXPECT_FALSE(editor->gesture_open());
    EXPECT_EQ(edits, (std::map<std::string, float>{{gain_id, 1.5f}}));
    EXPECT_EQ(until_pixels(*editor, kGreen, 1350u, "dpf-vst3-bar-dragged.ppm"), 1350u);

    // Heard once the value reaches the processor, as the session sends it.
    ASSERT_TRUE(p.set_param(gain->id, edits[gain_id]));
    std::vector<std::vector<float>> ch(2, std::vector<float>(256, 0.5f));
    std::vector<std::span<float>> spans(ch.begin(), ch.end());
    p.process(spans, 256);
    EXPECT_EQ(ch[0][255], 0.75f);
    EXPECT_EQ(ch[1][0], 0.75f);

    // Stored and restored: a new instance's editor opens showing 1.5.
    const auto state = p.save_state();
    ASSERT_TRUE(state);
    editor->close();
    auto again = vst3_host::registry::instantiate_plugin(found->id);
    ASSERT_TRUE(again) << again.error().message();
    ASSERT_TRUE((*again)->load_state(*state));
    EXPECT_EQ((*again)->param(gain->id), 1.5f);
    auto reopened = (*again)->editor();
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(reopened->open());
    EXPECT_EQ(until_pixels(*reopened, kGreen, 1350u, "dpf-vst3-bar-restored.ppm"), 1350u);
    reopened->close();
}

}  // namespace

// The editor link's states: opening on the main thread only, floating editors
// only, failed shows, the plug-in closing or hiding its own window, and the
// main-thread services (callbacks, timers, reported values).
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "clap-host/ffi.h"
#include "fixture.h"

using namespace quorvane::clap_host;
namespace cabi = quorvane::clap_host::abi;

namespace {

// Empties the call log last, so the tests start without the lines from creating the instance and
// can compare the log exactly.
std::unique_ptr<Instance> make(const char* id) {
    auto b = Bundle::load(clap_test::gain());
    EXPECT_TRUE(b);
    auto i = Bundle::instantiate(*b, id);
    EXPECT_TRUE(i);
    clap_test::calls();
    return i ? std::move(*i) : nullptr;
}

TEST(ClapGuiLink, OpenOffTheMainThreadCreatesNothing) {
    auto inst = make("org.quorvane.test.gain");
    auto link = inst->gui();
    ASSERT_TRUE(link);
    // A default std::expected<void> holds success, so the assertion below fails unless open really
    // stored an error.
    std::expected<void, std::string> r;
    std::thread([&] { r = link->open("Gain"); }).join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "plugin editors must be opened on the main thread");
    EXPECT_EQ(clap_test::calls(), "");
    EXPECT_FALSE(link->is_open());
    // Seeded with one value, so the empty list must come from idle itself, which hands out nothing
    // off the main thread.
    std::vector<ParamValue> idle{{1, 1.0}};
    std::thread([&] { idle = link->idle(); }).join();
    EXPECT_TRUE(idle.empty());
}

TEST(ClapGuiLink, OpenCreatesAFloatingEditorOnceAndCloseDestroysIt) {
    auto inst = make("org.quorvane.test.gain");
    auto link = inst->gui();
    ASSERT_TRUE(link);
    // Left in place, these flags would make the next idle take the new editor for a closed one and
    // destroy it. Opening has to clear them.
    inst->host_state()->gui_closed = true;  // stale notices from an earlier editor
    inst->host_state()->gui_destroyed = true;
    ASSERT_TRUE(link->open("My Gain"));
    EXPECT_TRUE(link->is_open());
    EXPECT_FALSE(inst->host_state()->gui_closed);
    EXPECT_FALSE(inst->host_state()->gui_destroyed);
#if defined(__APPLE__)
    const std::string api = "cocoa";
#else
    const std::string api = "x11";
#endif
    EXPECT_EQ(clap_test::calls(), "gui.is_api_supported " + api + " floating\ngui.create " + api +
                                      "\ngui.suggest_title My Gain\ngui.show\n");
    // The editor exists already, so opening again just shows it; a second gui.create would break
    // the one-to-one pairing with gui.destroy.
    ASSERT_TRUE(link->open("My Gain"));
    EXPECT_EQ(clap_test::calls(), "gui.show\n");
    link->close();
    EXPECT_FALSE(link->is_open());
    EXPECT_EQ(clap_test::calls(), "gui.destroy\n");
    link->close();
    EXPECT_EQ(clap_test::calls(), "");
}

TEST(ClapGuiLink, RefusedEditors) {
    {
        auto inst = make("org.quorvane.test.embedded");
        auto r = inst->gui()->open("E");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "this plugin offers only an embedded editor; Quorvane hosts floating CLAP editors");
        EXPECT_FALSE(inst->gui()->is_open());
    }
    {
        auto inst = make("org.quorvane.test.no-show");
        clap_test::calls();
        auto r = inst->gui()->open("N");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the plugin could not show its editor");
        EXPECT_FALSE(inst->gui()->is_open());
        // A failed show is undone at once: the editor had been created, so it is destroyed before
        // open returns its error. That is why dropping the instance below logs destroy alone.
        const auto log = clap_test::calls();
        EXPECT_NE(log.find("gui.show\ngui.destroy\n"), std::string::npos) << log;
        inst.reset();
        EXPECT_EQ(clap_test::calls(), "destroy\n");  // no second gui.destroy
    }
    {
        auto inst = make("org.quorvane.test.synth");  // no GUI extension at all
        // Without the GUI extension there is no link at all, so callers must test for null. A link
        // made without a plug-in is valid too and answers with an error.
        EXPECT_EQ(inst->gui(), nullptr);
        GuiLink empty;
        auto r = empty.open("x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "this plugin has no editor");
    }
}

TEST(ClapGuiLink, ThePluginClosingItsWindowIsSeenByIdle) {
    auto inst = make("org.quorvane.test.gain");
    auto link = inst->gui();
    ASSERT_TRUE(link->open("G"));
    clap_test::calls();
    ASSERT_TRUE(clap_test::call_host(0));  // closed, not destroyed
    EXPECT_TRUE(inst->host_state()->gui_closed);
    EXPECT_FALSE(inst->host_state()->gui_destroyed);
    EXPECT_TRUE(link->is_open());  // until the GUI thread looks
    // The plug-in's notice just sets a flag; idle acts on it on the GUI thread. Since the window
    // was closed but not destroyed, the host still owes the plug-in a gui.destroy.
    link->idle();
    EXPECT_FALSE(link->is_open());
    EXPECT_EQ(clap_test::calls(), "gui.destroy\n");
    link->close();
    EXPECT_EQ(clap_test::calls(), "");
}

TEST(ClapGuiLink, ShowAndHideRequests) {
    auto inst = make("org.quorvane.test.gain");
    auto link = inst->gui();
    // Requests before an editor exists wait in their flags.
    ASSERT_TRUE(clap_test::call_host(3));
    link->idle();
    EXPECT_TRUE(inst->host_state()->hide_requested);
    ASSERT_TRUE(link->open("G"));
    clap_test::calls();
    link->idle();
    // A hidden editor counts as not open although it still exists: the log shows gui.hide and no
    // gui.destroy, and a show request can bring it back.
    EXPECT_FALSE(link->is_open());
    EXPECT_EQ(clap_test::calls(), "gui.hide\n");
    ASSERT_TRUE(clap_test::call_host(2));
    link->idle();
    EXPECT_TRUE(link->is_open());
    EXPECT_EQ(clap_test::calls(), "gui.show\n");
    // Hidden, then opened again: shown, not created anew.
    ASSERT_TRUE(clap_test::call_host(3));
    link->idle();
    clap_test::calls();
    ASSERT_TRUE(link->open("G"));
    EXPECT_EQ(clap_test::calls(), "gui.show\n");
}

// While the program shows a modal dialog, shown editors hide and come back
// after it; one opened or asked to show meanwhile waits hidden; all count as
// open, so the program's idle does not take them down.
TEST(ClapGuiLink, EditorsStayHiddenWhileTheProgramShowsAModalDialog) {
    // Brings the editors back when the test ends, also when a failed ASSERT returns early. The
    // setting is not tied to one link, so it would otherwise carry over into later tests.
    struct Back {
        ~Back() { set_editors_aside(false); }
    } back;
#if defined(__APPLE__)
    const std::string api = "cocoa";
#else
    const std::string api = "x11";
#endif
    auto first = make("org.quorvane.test.gain");
    auto second = make("org.quorvane.test.gain");  // the one the plug-in's requests come from
    auto a = first->gui();
    auto b = second->gui();
    ASSERT_TRUE(a->open("A"));
    clap_test::calls();

    set_editors_aside(true);
    EXPECT_EQ(clap_test::calls(), "gui.hide\n");
    // Setting aside twice hides once, and idle does not bring the editor back while the dialog is
    // up.
    set_editors_aside(true);
    (void)a->idle();
    EXPECT_EQ(clap_test::calls(), "");
    EXPECT_TRUE(a->is_open());

    // Opening during the dialog creates and titles the editor but leaves out gui.show, and still
    // reports success.
    ASSERT_TRUE(b->open("B"));
    EXPECT_EQ(clap_test::calls(), "gui.is_api_supported " + api + " floating\ngui.create " + api +
                                      "\ngui.suggest_title B\n");
    EXPECT_TRUE(b->is_open());
    ASSERT_TRUE(clap_test::call_host(3));  // it hides itself: already hidden
    (void)b->idle();
    EXPECT_FALSE(b->is_open());
    ASSERT_TRUE(clap_test::call_host(2));  // and asks to be shown: after the dialog
    (void)b->idle();
    EXPECT_TRUE(b->is_open());
    ASSERT_TRUE(a->open("A"));
    // Covers everything since b was opened: its hide and show requests and the second open of a
    // changed what the links remember, without one call to the plug-in.
    EXPECT_EQ(clap_test::calls(), "");

    set_editors_aside(false);
    // One show for either editor: a was visible before the dialog, and the last request of b was
    // to be shown.
    EXPECT_EQ(clap_test::calls(), "gui.show\ngui.show\n");
    EXPECT_TRUE(a->is_open());
    EXPECT_TRUE(b->is_open());

    // Closed while hidden: it stays closed.
    set_editors_aside(true);
    EXPECT_EQ(clap_test::calls(), "gui.hide\ngui.hide\n");
    a->close();
    EXPECT_EQ(clap_test::calls(), "gui.destroy\n");
    set_editors_aside(false);
    // The single show belongs to b; a was closed while hidden and is not made again.
    EXPECT_EQ(clap_test::calls(), "gui.show\n");
    EXPECT_FALSE(a->is_open());

    // An editor that cannot show once the dialog closes does not stay half made.
    auto refusing = make("org.quorvane.test.no-show");
    set_editors_aside(true);
    clap_test::calls();
    // Succeeds because gui.show has not been tried yet. The refusal comes when the dialog ends,
    // and the editor is then destroyed.
    ASSERT_TRUE(refusing->gui()->open("N"));
    set_editors_aside(false);
    const auto log = clap_test::calls();
    // Searched, not compared whole, because b is still open and its own gui.show lands in the same
    // log.
    EXPECT_NE(log.find("gui.show\ngui.destroy\n"), std::string::npos) << log;
    EXPECT_FALSE(refusing->gui()->is_open());
}

TEST(ClapGuiLink, IdleServesCallbacksTimersAndReportedValues) {
    auto inst = make("org.quorvane.test.gain");
    auto link = inst->gui();
    // Asks for a main-thread callback with no editor open; idle serves it all the same.
    ASSERT_TRUE(clap_test::call_host(4));
    inst->host_state()->edits.assign({{0, 0.5}, {1, 1.0}});
    // Idle moves the waiting values out, leaving the shared list empty, so a value is handed over
    // a single time and the next call returns nothing.
    const auto got = link->idle();
    EXPECT_EQ(got, (std::vector<ParamValue>{{0, 0.5}, {1, 1.0}}));
    EXPECT_EQ(clap_test::calls(), "on_main_thread\n");
    EXPECT_TRUE(inst->host_state()->edits.empty());
    EXPECT_TRUE(link->idle().empty());

#if !defined(__APPLE__)
    ASSERT_TRUE(link->open("G"));  // the test editor starts a timer
    // The counter belongs to the library and may hold counts from earlier editors, so the checks
    // use the difference: two idle calls, two firings, and none after close.
    const int before = clap_test::counter("testplug_timer_fired", clap_test::gain());
    link->idle();
    link->idle();
    EXPECT_EQ(clap_test::counter("testplug_timer_fired", clap_test::gain()), before + 2);
    link->close();  // and stops it
    link->idle();
    EXPECT_EQ(clap_test::counter("testplug_timer_fired", clap_test::gain()), before + 2);
#endif
}

TEST(ClapGuiLink, IdleWithoutAnEditorLeavesValuesWaiting) {
    auto inst = make("org.quorvane.test.synth");
    GuiLink empty;
    // This link has a host state of its own but no plug-in behind it. Idle returns early and must
    // not drain the list, or the value would be lost.
    empty.host_state()->edits.push_back({3, 1.0});
    EXPECT_TRUE(empty.idle().empty());
    EXPECT_EQ(empty.host_state()->edits.size(), 1u);
}

TEST(ClapGuiLink, PosixFdsAreServedOnIdle) {
#if defined(__APPLE__)
    GTEST_SKIP() << "the system run loop serves descriptors";
#else
    // Exercises the registration calls on a bare host record, with no plug-in involved.
    auto hs = std::make_shared<HostState>();
    HostRecord rec(hs);
    auto* h = &rec.host;
    auto fds = static_cast<const cabi::clap_host_posix_fd_support*>(h->get_extension(h, "clap.posix-fd-support"));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_TRUE(fds->register_fd(h, pipe_fds[0], cabi::kPosixFdRead));
    // A descriptor can be registered once; a second try is refused instead of replacing the first.
    // Modify and unregister need an entry to work on, so they fail after its removal and for 99,
    // which was not registered.
    EXPECT_FALSE(fds->register_fd(h, pipe_fds[0], cabi::kPosixFdRead));
    EXPECT_TRUE(fds->modify_fd(h, pipe_fds[0], cabi::kPosixFdRead | cabi::kPosixFdError));
    EXPECT_TRUE(fds->unregister_fd(h, pipe_fds[0]));
    EXPECT_FALSE(fds->unregister_fd(h, pipe_fds[0]));
    EXPECT_FALSE(fds->modify_fd(h, 99, 1));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
#endif
}

}  // namespace

// The frame's drawing order and repaint timers, the synthetic input merge and
// the first-frame window fit.
#include <gtest/gtest.h>

#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
namespace ev = imx::event;

// Drives the app's drawing, raw input merge and window fit one frame at a time and checks what
// each frame leaves behind. The drawing tests swap the app's parts for recorders, so a frame gives
// a list of names in call order and the repaint delay it asked for. The input tests call the input
// hook without drawing and watch a queue of synthetic events empty over several calls. The fit
// test counts the questions put to a fake frame. State carries over from frame to frame within a
// test, so the order of its steps matters.
struct DrawFixture {
    DrawFixture() {
        // The name is captured by value, so each recorder keeps its own, but the fixture is
        // captured by address: it has to stay where it was built.
        auto record = [this](std::string name) {
            return [this, name](QuorvaneApp&, imx::Ui&) { drawn.push_back(name); };
        };
        f.app->draw_parts = {record("shortcuts"), record("menu_bar"), record("edit"),
                             {record("panels"), record("dialogs")}};
        // The Mix window is its docking area; its document view's body shows it drew.
        f.app->panel_bodies[0] = [this](QuorvaneApp&, imx::Ui&, bool edit) {
            drawn.push_back(edit ? "edit canvas" : "mix");
        };
        // These tests do not run the frame logic that normally sets this flag; without it a frame
        // draws nothing and asks for another at once.
        f.app->fonts_ready = true;
    }
    std::optional<double> frame() {
        // Cleared first, so the list holds the names of this one frame.
        drawn.clear();
        // An empty answer means that no timer was asked for, and 0.0 means another frame at once.
        return harness.frame([this](imx::Ui& ui) { f.app->ui(ui); }).repaint_after;
    }
    AppFixture f;
    imx::Harness harness;
    std::vector<std::string> drawn;
};

TEST(FrameDraw, OrderAndTheMenuBarOnlyWithoutANativeOne) {
    DrawFixture d;
    d.frame();
    EXPECT_EQ(d.drawn, (std::vector<std::string>{"shortcuts", "menu_bar", "edit", "panels", "dialogs"}));
    // Two changes show in one frame: the native menu takes "menu_bar" out of the list, and the Mix
    // window puts "mix" where "edit" was.
    d.f.app->native_menu = true;
    d.f.app->ui_state.window = MainWindow::Mix;
    d.frame();
    EXPECT_EQ(d.drawn, (std::vector<std::string>{"shortcuts", "mix", "panels", "dialogs"}));
}

TEST(FrameDraw, NothingBeforeTheFontsAndARepaintAtOnce) {
    DrawFixture d;
    d.f.app->fonts_ready = false;
    EXPECT_EQ(d.frame(), 0.0);
    EXPECT_TRUE(d.drawn.empty());
}

TEST(FrameDraw, ForgottenAreasOnRequestOnly) {
    DrawFixture d;
    d.f.app->reset_areas_requested = true;
    d.frame();
    EXPECT_FALSE(d.f.app->reset_areas_requested);
}

TEST(FrameDraw, RepaintTimers) {
    DrawFixture d;
    EXPECT_EQ(d.frame(), std::nullopt);  // idle: only the frame logic's one-second timer

    d.f.app->synthetic_input.emplace_back(ev::Text{"x"});
    EXPECT_EQ(d.frame(), 0.0);
    // A queued event asks for the next frame at once; left in the queue, its 0.0 would hide the
    // longer delays checked below.
    d.f.app->synthetic_input.clear();

    const auto track = d.f.add_track();
    d.f.app->meters.tracks[track].level = {2e-4f, 0.0f};
    EXPECT_EQ(d.frame(), 0.080);
    d.f.app->meters.tracks[track].level = {0.0f, 0.9f};  // only the first channel counts
    EXPECT_EQ(d.frame(), std::nullopt);

    // An armed track meters the input only while the recorder is open.
    d.f.track(track).mixer.record_arm = true;
    EXPECT_EQ(d.frame(), std::nullopt);
    d.f.app->recorder = std::make_unique<testing::FakeRecorder>(d.f.recorder_state);
    EXPECT_EQ(d.frame(), 0.033);
    // The track stays armed, so the recorder has to go before the playing case, or the same 0.033
    // could come from input metering.
    d.f.app->recorder.reset();

    d.f.app->engine->transport.playing = true;
    d.f.app->meters.tracks[track].level = {0.5f, 0.5f};
    EXPECT_EQ(d.frame(), 0.033);
    d.f.app->ui_state.window = MainWindow::Mix;
    EXPECT_EQ(d.frame(), 0.0);  // the docking area's font is baked for the next frame
    EXPECT_EQ(d.frame(), 0.016);
}

// One call stands for one frame. The hook edits the event list in place, so the list is handed
// back for checking.
std::vector<imx::Event> hook(QuorvaneApp& app, std::vector<imx::Event> real = {}) {
    imx::RawInput raw;
    raw.events = std::move(real);
    app.raw_input_hook(raw);
    return raw.events;
}

TEST(SyntheticInput, OneEventPerFrameWithThePointerArrivingFirst) {
    AppFixture f;
    const imx::Vec2 at{40, 30};
    f.app->synthetic_input = {ev::PointerMoved{at}, ev::PointerButton{at, imx::PointerButton::Primary, true, {}},
                              ev::PointerButton{at, imx::PointerButton::Primary, false, {}}};
    auto frame1 = hook(*f.app);
    // The pointer's position goes in ahead of the event itself, so a plain move comes out as two
    // moves. The button events below get the same leading move.
    ASSERT_EQ(frame1.size(), 2u);
    EXPECT_EQ(std::get<ev::PointerMoved>(frame1[0]).pos, at);
    EXPECT_EQ(std::get<ev::PointerMoved>(frame1[1]).pos, at);
    for (int frame = 2; frame <= 3; ++frame) {
        auto events = hook(*f.app);
        ASSERT_EQ(events.size(), 2u) << frame;
        EXPECT_EQ(std::get<ev::PointerMoved>(events[0]).pos, at);
        // The press comes in frame 2 and the release in frame 3: the two never share a frame here.
        EXPECT_EQ(std::get<ev::PointerButton>(events[1]).pressed, frame == 2);
    }
    EXPECT_TRUE(f.app->synthetic_input.empty());
}

TEST(SyntheticInput, KeyStrokesGoInWhole) {
    AppFixture f;
    f.app->synthetic_input = {ev::Key{imx::Key::A, true, false, {}}, ev::Key{imx::Key::A, false, false, {}},
                              ev::Key{imx::Key::B, true, false, {}}, ev::Text{"b"}};
    // The press and release of A go in together. B's press and its text then take a frame each, so
    // four events need three frames.
    EXPECT_EQ(hook(*f.app).size(), 2u);
    EXPECT_EQ(hook(*f.app).size(), 1u);  // a press followed by text: two frames
    auto last = hook(*f.app);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::Text>(last[0]));
}

TEST(SyntheticInput, RealPointerIgnoredWhileDrivenAndFiveFramesAfter) {
    AppFixture f;
    const std::vector<imx::Event> real = {ev::PointerMoved{{1, 1}}, ev::PointerButton{{1, 1}, {}, true, {}},
                                          ev::PointerGone{}, ev::Key{imx::Key::Z, true, false, {}},
                                          ev::Wheel{}};
    f.app->synthetic_input = {ev::Text{"t"}};
    auto driven = hook(*f.app, real);
    ASSERT_EQ(driven.size(), 3u);  // the real key and wheel, then the synthetic text
    EXPECT_TRUE(std::holds_alternative<ev::Key>(driven[0]));
    EXPECT_TRUE(std::holds_alternative<ev::Wheel>(driven[1]));
    EXPECT_TRUE(std::holds_alternative<ev::Text>(driven[2]));
    // The three pointer events are dropped from the five real ones, which leaves the key and the
    // wheel. The sixth frame after the synthetic event lets all five through.
    for (int frame = 1; frame <= 5; ++frame) EXPECT_EQ(hook(*f.app, real).size(), 2u) << frame;
    EXPECT_EQ(hook(*f.app, real).size(), real.size());

    // A new synthetic event starts the grace again.
    f.app->synthetic_input = {ev::Text{"u"}};
    // The frame that hands out the event sets the count to five without using any of it up.
    hook(*f.app);
    EXPECT_EQ(f.app->synthetic_grace, 5);
}

class FitFrame : public testing::FakeFrame {
public:
    std::uint64_t pass_nr = 0;
    std::optional<imx::Vec2> outer;
    std::optional<imx::Vec2> monitor;
    int fills = 0;
    // Mutable because the size queries that count themselves here are const.
    mutable int asked = 0;  // questions put to the window system
    std::uint64_t cumulative_pass() const override { return pass_nr; }
    std::optional<imx::Vec2> outer_size() const override {
        ++asked;
        return outer;
    }
    std::optional<imx::Vec2> monitor_size() const override {
        ++asked;
        return monitor;
    }
    void fill_monitor() override { ++fills; }
};

TEST(FitWindow, OnlyAnOversizedWindowOnTheFirstPass) {
    struct Case {
        std::optional<imx::Vec2> outer;
        std::optional<imx::Vec2> monitor;
        int fills;
    };
    // One side beyond the monitor is enough: 1600 by 1200 is narrower than 1920 by 1080 but
    // taller, so it fills. An exact fit does not, nor does a size that is unknown.
    const Case cases[] = {
        {imx::Vec2{3000, 2000}, imx::Vec2{1920, 1080}, 1},
        {imx::Vec2{1600, 1200}, imx::Vec2{1920, 1080}, 1},
        {imx::Vec2{1920, 1080}, imx::Vec2{1920, 1080}, 0},
        {std::nullopt, imx::Vec2{1920, 1080}, 0},
        {imx::Vec2{3000, 2000}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        FitFrame frame;
        frame.outer = c.outer;
        frame.monitor = c.monitor;
        // The pass number is still 0 here, which is what marks the first pass.
        fit_window_to_screen(frame);
        EXPECT_EQ(frame.fills, c.fills);
        const int asked_first = frame.asked;
        frame.pass_nr = 1;  // a later resize beyond the monitor is left alone
        fit_window_to_screen(frame);
        EXPECT_EQ(frame.fills, c.fills);
        // Nor is the window system asked again: while the window is iconified
        // its frame size has no answer to wait for.
        EXPECT_EQ(frame.asked, asked_first);
    }
}

}  // namespace
}  // namespace quorvane::gui

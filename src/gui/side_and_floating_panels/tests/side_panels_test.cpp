// The docked side panels and the Transport window's body through a headless
// toolkit over a real engine: what each shows from the session, which
// commands its clicks and fields send, and the selection rule it shares with
// the edit window, checked against a brute-force reference.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "gui/look/fonts.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "model/session.h"
#include "time/format.h"
#include "time/tempo.h"
#include "gui/tests/meter_lists.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using Body = std::function<void(QuorvaneApp&, imx::Ui&)>;

// The default colour for coloured_track. It differs from the grey that file rows use and from the
// colours the clip test gives by hand, so a swatch in this red can only come from a clip that has
// no colour of its own and falls back to its track's.
constexpr model::Rgb kTrackColour{200, 40, 40};

// Draws one panel body into a 600 by 900 point area, over and over. A test changes the session or
// queues input, calls frame(), then reads the nodes, shapes and sent commands that frame left
// behind. Nothing queued takes effect until the next frame, and a lookup before the first frame
// has nothing to find.
struct PanelFixture : AppFixture {
    imx::Harness h{imx::Vec2{600.0f, 900.0f}};
    Body body;

    explicit PanelFixture(Body b) : body(std::move(b)) {}

    void frame() {
        h.frame([&](imx::Ui& ui) { body(*app, ui); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Compares whole strings, so a search for "480" is not met by a drawn "96480". A text that the
    // panel joins with others into one shape has to be searched for in its joined form.
    bool has_text(std::string_view text) {
        for (const auto& s : h.shapes())
            if (s.kind == imx::Shape::Kind::Text && s.text == text) return true;
        return false;
    }
    // Returns the first match in drawing order, or null. The pointer refers to an element of the
    // harness's own shape list, so callers read it before they draw another frame.
    const imx::Shape* text_shape(std::string_view text) {
        for (const auto& s : h.shapes())
            if (s.kind == imx::Shape::Kind::Text && s.text == text) return &s;
        return nullptr;
    }
    // Hover, press and release each get a frame of their own, since the toolkit samples the
    // pointer once a frame and takes a click from a press and a later release. The modifiers go
    // both to the held state and to the button events.
    void click_at(imx::Vec2 p, imx::PointerButton b = imx::PointerButton::Primary, imx::Modifiers m = {}) {
        h.hold(m);
        h.move_to(p);
        frame();
        h.button(p, b, true, m);
        frame();
        h.button(p, b, false, m);
        frame();
        // Letting go of the modifiers keeps a shift or command click from leaking into the next
        // one. The frame after it draws the panel once more, so that callers see the state after
        // the command ran and not the one they clicked on.
        h.hold({});
        frame();
    }
    // The position comes from the node of the latest frame, so the panel must have been drawn
    // since the last change of layout. A missing node fails the test, but ASSERT returns only from
    // this helper: the caller's next lines still run.
    void click(imx::Role role, std::string_view name, imx::Modifiers m = {}) {
        const auto* n = h.node(role, name);
        ASSERT_NE(n, nullptr) << name;
        click_at(n->bounds.center(), imx::PointerButton::Primary, m);
    }
    // Two clicks well inside the double-click time.
    void double_click(imx::Vec2 p) {
        // The pointer is moved once and stays put, and no time is added between the two clicks
        // beyond the four frames they take. A test that has just clicked the same spot must first
        // advance the clock, or that click counts towards the double-click.
        h.move_to(p);
        frame();
        for (int i = 0; i < 2; ++i) {
            h.press(p);
            frame();
            h.release(p);
            frame();
        }
        frame();
    }
    // By the time click_at has drawn its last frame the menu is on screen, so menu_items can be
    // read straight after this call.
    void open_menu(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        ASSERT_NE(n, nullptr) << name;
        click_at(n->bounds.center(), imx::PointerButton::Secondary);
    }
    std::vector<testing::ObservingPort::Call> sent(std::string_view id) { return port->calls_of(id); }
    // Sends the whole string as a single text event. It reaches a field only if one has the
    // keyboard, so tests click the field first.
    void type(std::string_view text) {
        h.push(imx::event::Text{std::string(text)});
        frame();
    }
    // Down and up fall in separate frames, so that the toolkit sees a frame with the key held. The
    // second frame also shows what the key has changed.
    void key(imx::Key k) {
        h.key(k, true);
        frame();
        h.key(k, false);
        frame();
    }
};

// ---- Transport window -----------------------------------------------------------

struct TransportFixture : PanelFixture {
    TransportFixture() : PanelFixture([](QuorvaneApp& a, imx::Ui& ui) { side_and_floating_panels::transport_window(a, ui); }) {}
    // Replaces the whole set instead of adding to it. That matters because an empty set and a set
    // without any transport flag give different windows, so a flag left over from before would
    // change the result.
    void set_flags(std::initializer_list<std::string_view> flags) {
        auto& f = session().edit.flags.mut();
        f.clear();
        for (auto x : flags) f.emplace(x);
    }
    // The text the counter should show, built from the panel's own counter_position and the
    // session's format, rate, tempo and timecode start. It can tell whether the counter is drawn,
    // not whether its position is right; the tests with literal sample numbers do that.
    std::string counter() {
        const auto& s = app->engine->session();
        return time::format_position(side_and_floating_panels::counter_position(*app), s.edit.main_counter, s.sample_rate.hz, s.tempo,
                                     s.frame_rate, s.timecode_start);
    }
};

// The table spells out the rule: each flag turns on its own section, "expanded" turns on counter,
// grid and MIDI controls together, and the meters need their own flag even then. With no flags at
// all the counter alone is shown.
TEST(TransportWindow, SectionsFollowTheViewFlags) {
    struct Case {
        std::vector<std::string_view> flags;
        bool counter, grid, midi, meters;
    };
    const Case cases[] = {
        {{}, true, false, false, false},
        {{"view.transport.midi_controls"}, false, false, true, false},
        {{"view.transport.midi_controls", "view.transport.expanded"}, true, true, true, false},
        {{"view.transport.counters"}, true, false, false, false},
        {{"view.transport.output_meters"}, false, false, false, true},
        {{"view.transport.expanded", "view.transport.output_meters"}, true, true, true, true},
        {{"view.transport.expanded"}, true, true, true, false},
        // Some other flag: the set is not empty, so no counter.
        {{"view.clip.name"}, false, false, false, false},
    };
    for (const Case& c : cases) {
        TransportFixture f;
        auto& flags = f.session().edit.flags.mut();
        flags.clear();
        for (auto x : c.flags) flags.emplace(x);
        f.session().edit.selection = {48000, 96000};
        f.frames(2);
        const std::string where = fmt::format("flags {}", fmt::join(c.flags, ","));
        // Seven is the number of transport buttons looked up by name just below. They belong to
        // every layout, whatever the flags are.
        EXPECT_EQ(f.h.names(imx::Role::Button).size() >= 7, true) << where;
        for (auto cmd : {"transport.rtz", "transport.rewind", "transport.stop", "transport.play",
                         "transport.fast_forward", "transport.go_to_end", "transport.record"})
            EXPECT_NE(f.h.node(imx::Role::Button, cmd), nullptr) << where << " " << cmd;
        EXPECT_EQ(f.has_text(f.counter()), c.counter) << where;
        // Either sign of the grid, its label or a roll time, counts as the grid being shown. For a
        // hidden grid both have to be missing.
        EXPECT_EQ(f.h.node(imx::Role::Label, "Pre-roll") != nullptr || f.has_text("2.00 s"), c.grid) << where;
        EXPECT_EQ(f.h.node(imx::Role::CheckBox, "Click") != nullptr, c.midi) << where;
        // The tempo readout is part of the MIDI controls, so it is expected exactly where the
        // Click box is.
        EXPECT_EQ(f.has_text("\u2669 = 120.00   4/4"), c.midi) << where;
        EXPECT_EQ(f.h.node(imx::Role::Generic, "output meters") != nullptr, c.meters) << where;
    }
}

TEST(TransportWindow, CounterFollowsSelectionWhileStoppedAndTransportWhilePlaying) {
    TransportFixture f;
    f.set_flags({"view.transport.counters"});
    // In the Samples format the counter reads as the plain sample number, so the test can look for
    // literals instead of a formatted time.
    f.session().edit.main_counter = time::TimeFormat::Samples;
    f.session().edit.selection = {12345, 20000};
    f.frame();
    const imx::Shape* s = f.text_shape("12345");
    ASSERT_NE(s, nullptr) << "the selection start while stopped";
    EXPECT_EQ(s->color, imx::Color32::from_rgb(104, 220, 120));
    // The transport is set by hand: playing, not recording, at sample 777000. The selection is
    // left at 12345, so the change of text shows that the counter has switched its source.
    f.app->engine->transport = {true, false, 777000};
    f.frame();
    EXPECT_TRUE(f.has_text("777000")) << "the transport position while playing";
    EXPECT_FALSE(f.has_text("12345"));
    {
        // The theme is a global that other tests read too, so it is changed inside a block of its
        // own under a guard. The counter's green has to be a darker one on the light background.
        testing::ThemeGuard guard;
        theme::LIGHT_THEME = true;
        f.frame();
        ASSERT_NE(f.text_shape("777000"), nullptr);
        EXPECT_EQ(f.text_shape("777000")->color, imx::Color32::from_rgb(22, 116, 45));
    }
}

TEST(TransportWindow, ExpandedGridShowsSelectionAndRollsInSeconds) {
    TransportFixture f;
    f.set_flags({"view.transport.expanded"});
    f.session().edit.main_counter = time::TimeFormat::Samples;
    f.session().edit.selection = {480, 96480};
    // The rolls are lengths in samples and read as seconds at the session's rate: 96000 / 48000
    // gives "2.00 s" and 24000 / 48000 gives "0.50 s".
    f.session().edit.pre_roll = 96000;
    f.session().edit.post_roll = 24000;
    f.frame();
    for (auto t : {"480", "96480", "2.00 s", "0.50 s"}) EXPECT_TRUE(f.has_text(t)) << t;
    EXPECT_EQ(side_and_floating_panels::roll_text(96000, 48000), "2.00 s");
    // One sample at 48000 is about 0.00002 seconds, which two decimals round to zero.
    EXPECT_EQ(side_and_floating_panels::roll_text(1, 48000), "0.00 s");
    EXPECT_EQ(side_and_floating_panels::roll_text(100, 0), "0.00 s") << "a zero rate divides nothing";
}

TEST(TransportWindow, ButtonsRunTheirCommandsAndLightWhilePlayingOrRecording) {
    TransportFixture f;
    // Commands with an entry in answers get that reply and leave the session as it is. The clicks
    // below therefore test what is sent, and the lit buttons are tested apart from them by setting
    // the transport directly.
    f.port->answers["transport.play"] = json::Value::object();
    f.port->answers["transport.record"] = json::Value::object();
    f.port->answers["transport.stop"] = json::Value::object();
    f.frame();
    EXPECT_FALSE(f.h.node(imx::Role::Button, "transport.play")->selected);
    f.click(imx::Role::Button, "transport.play");
    f.click(imx::Role::Button, "transport.record");
    f.click(imx::Role::Button, "transport.stop");
    // One command for each click, in click order, with nothing sent on hover or on press.
    EXPECT_EQ(f.port->ids(), (std::vector<std::string>{"transport.play", "transport.record", "transport.stop"}));
    EXPECT_EQ(f.port->calls[0].params, json::Value::object());
    // Playing and recording at once lights both buttons, while Stop stays unlit.
    f.app->engine->transport = {true, true, 0};
    f.frame();
    EXPECT_TRUE(f.h.node(imx::Role::Button, "transport.play")->selected);
    EXPECT_TRUE(f.h.node(imx::Role::Button, "transport.record")->selected);
    EXPECT_FALSE(f.h.node(imx::Role::Button, "transport.stop")->selected);
}

TEST(TransportWindow, HoveringAButtonShowsItsCommandId) {
    TransportFixture f;
    f.frame();
    // The centre is copied out, because the frames that follow describe the panel anew.
    const imx::Vec2 at = f.h.node(imx::Role::Button, "transport.play")->bounds.center();
    f.h.move_to(at);
    // The pointer rests for 90 frames so that a hover delay has time to run out before the tooltip
    // is looked for.
    for (int i = 0; i < 90; ++i) f.frame();
    // The toolkit draws the tooltip itself: its window is up, as wide as the
    // command id.
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    // The name Dear ImGui itself gives to its first tooltip window. The harness lists no shape for
    // the tooltip's text, which is why the test measures the window and compares it with the width
    // of the expected text in the same context's font.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->WasActive);
    EXPECT_FLOAT_EQ(tip->ContentSize.x, ImGui::CalcTextSize("transport.play").x);
    // The far corner of the 600 by 900 area, away from the buttons. The toolkit keeps a window
    // object after it is no longer shown, so the tooltip's end is read from WasActive and not from
    // a failed lookup.
    f.h.move_to({590.0f, 890.0f});
    for (int i = 0; i < 3; ++i) f.frame();
    EXPECT_FALSE(tip->WasActive);
}

TEST(TransportWindow, MidiTogglesShowTheirFlagsAndRunTheOptionCommands) {
    TransportFixture f;
    f.set_flags({"view.transport.midi_controls"});
    f.session().edit.countoff = true;
    f.session().edit.loop_record = true;
    f.frame();
    // Two of the five options start on, so both states are checked, and flipping each one must
    // work in both directions. The order here is also the order of the clicks and of the command
    // ids expected below.
    const std::pair<const char*, bool> shown[] = {
        {"Click", false}, {"Count Off", true}, {"MIDI Merge", false}, {"Loop Rec", true}, {"Pre/Post", false}};
    for (auto [label, on] : shown) {
        ASSERT_NE(f.h.node(imx::Role::CheckBox, label), nullptr) << label;
        EXPECT_EQ(f.h.node(imx::Role::CheckBox, label)->selected, on) << label;
    }
    for (auto [label, on] : shown) f.click(imx::Role::CheckBox, label);
    EXPECT_EQ(f.port->ids(), (std::vector<std::string>{"options.click", "options.countoff", "options.midi_merge",
                                                       "options.loop_record", "options.pre_post_roll"}));
    // The real commands toggled each flag.
    const auto& e = f.app->engine->session().edit;
    EXPECT_TRUE(e.click);
    EXPECT_FALSE(e.countoff);
    EXPECT_TRUE(e.midi_merge);
    EXPECT_FALSE(e.loop_record);
    EXPECT_TRUE(e.pre_post_roll);
}

// Ticks at a sample position from the map's segments, computed here the long
// way: seconds × bpm / 60 × 960 within each segment.
double ticks_reference(const time::TempoMap& map, std::int64_t position, double rate) {
    // With tempos {0, 120} and {3840, 90} at 48000, position 144000 is 3 seconds. The first
    // segment lasts 3840 / 960 × 60 / 120 = 2 seconds, which leaves 1 second at 90 bpm, or 1440
    // ticks, so the result is 3840 + 1440 = 5280.
    double seconds_left = static_cast<double>(position) / rate;
    double tick = 0.0;
    for (std::size_t i = 0; i < map.tempos.size(); ++i) {
        const double bpm = map.tempos[i].bpm;
        if (i + 1 < map.tempos.size()) {
            // The map's time starts at tick 0, so a segment that begins at a negative tick counts
            // only from 0 on.
            const double span_ticks = static_cast<double>(map.tempos[i + 1].tick - std::max<std::int64_t>(map.tempos[i].tick, 0));
            const double span_seconds = span_ticks / 960.0 * 60.0 / bpm;
            // A position exactly on a boundary stays in the earlier segment and still comes out
            // right: 2 seconds at 120 bpm gives 3840 ticks, the same as moving on to the next
            // segment with nothing left.
            if (seconds_left > span_seconds) {
                seconds_left -= span_seconds;
                tick += span_ticks;
                continue;
            }
        }
        return tick + seconds_left * bpm / 60.0 * 960.0;
    }
    // Reached only for a map without tempos, since the last segment returns from inside the loop.
    // The tempo is then 120.
    return tick + seconds_left * 120.0 / 60.0 * 960.0;
}

// A long meter list in tick order is searched, not walked; the readout stays
// the walk's: the change of the latest tick at or before the position (the
// later in the list of two on one tick), the first change before every one.
TEST(TransportWindow, MeterOfALongListIsTheWalks) {
    model::Session s = model::Session::make("T", 48000);
    const auto lists = testing::long_meter_lists();
    for (std::size_t n = 0; n < lists.size(); ++n) {
        const auto* list = &lists[n];
        s.tempo.meters = *list;
        for (const time::Tick t : testing::ticks_around(*list)) {
            // The reference works on the tick the sample position maps back to, not on the tick it
            // started from. Rounding to a whole sample can land just before a change, and then the
            // earlier meter is the right answer.
            const std::int64_t at = std::llround(s.tempo.ticks_to_samples(t, 48000));
            const time::Tick tick = s.tempo.samples_to_ticks(at, 48000);
            const time::MeterEvent* found = nullptr;
            // The >= lets a later entry on the same tick replace an earlier one. If nothing lies
            // at or before the tick, the first entry stands in, so the lists must not be empty.
            for (const auto& m : *list)
                if (m.tick <= tick && (found == nullptr || m.tick >= found->tick)) found = &m;
            const time::MeterEvent& want = found != nullptr ? *found : list->front();
            const side_and_floating_panels::TempoMeter got = side_and_floating_panels::tempo_meter_at(s, at);
            // The tempo is expected to be 120 throughout because only the session's meters are
            // replaced here.
            ASSERT_EQ(got, (side_and_floating_panels::TempoMeter{120.0, want.numerator, want.denominator}))
                << "list " << n << ", tick " << t;
        }
    }
}

TEST(TransportWindow, TempoAndMeterInForceAgreeWithTicksFromTheSegments) {
    model::Session s = model::Session::make("T", 48000);
    s.tempo.tempos = {{0, 120.0}, {3840, 90.0}, {7680, 150.5}};
    s.tempo.meters = {{0, 4, 4}, {3840, 3, 4}, {7680, 7, 8}};
    std::mt19937 rng(7);
    // Twelve seconds cover all three segments. The change at tick 3840 lies at 2 seconds, or
    // sample 96000; the four quarters up to tick 7680 take 4 / 90 minutes more, or 128000 samples,
    // so the third segment starts at sample 224000 of 576000. The fixed seed gives the same
    // positions on each run.
    std::uniform_int_distribution<std::int64_t> pos(0, 48000 * 12);
    for (int i = 0; i < 400; ++i) {
        const std::int64_t p = pos(rng);
        // Both sides choose the event by whole ticks, so the reference rounds to the nearest one
        // before it compares.
        const auto ticks = static_cast<std::int64_t>(std::llround(ticks_reference(s.tempo, p, 48000.0)));
        double bpm = 120.0;
        time::MeterEvent meter;
        // The events are in tick order, so the last one that passes the test is the one in force.
        for (const auto& e : s.tempo.tempos)
            if (e.tick <= ticks) bpm = e.bpm;
        for (const auto& e : s.tempo.meters)
            if (e.tick <= ticks) meter = e;
        const side_and_floating_panels::TempoMeter got = side_and_floating_panels::tempo_meter_at(s, p);
        EXPECT_EQ(got, (side_and_floating_panels::TempoMeter{bpm, meter.numerator, meter.denominator})) << "position " << p;
    }
    // Before every event: the first one; no events: 120 and 4/4.
    s.tempo.tempos = {{1920, 100.0}};
    s.tempo.meters = {{1920, 6, 8}};
    EXPECT_EQ(side_and_floating_panels::tempo_meter_at(s, 0), (side_and_floating_panels::TempoMeter{100.0, 6, 8}));
    s.tempo.tempos.clear();
    s.tempo.meters.clear();
    EXPECT_EQ(side_and_floating_panels::tempo_text(side_and_floating_panels::tempo_meter_at(s, 480000)), "\u2669 = 120.00   4/4");
    // 97.125 lies exactly between two hundredths and has an exact binary form, so formatting
    // rounds it to the even digit, 97.12 and not 97.13.
    EXPECT_EQ(side_and_floating_panels::tempo_text({97.125, 5, 8}), "\u2669 = 97.12   5/8");
}

// ---- undo history -------------------------------------------------------------------

struct UndoFixture : PanelFixture {
    UndoFixture() : PanelFixture([](QuorvaneApp& a, imx::Ui& ui) { side_and_floating_panels::undo_history(a, ui); }) {}
    // Real undo steps with distinct labels.
    void steps(std::initializer_list<const char*> labels) {
        // The snapshot has to be taken before the change, since it is what undoing the step goes
        // back to. The added "+" gives each step a session that differs from the one before.
        for (const char* l : labels) {
            const engine::Snapshot before = app->engine->snapshot();
            session().name += "+";
            app->engine->push_undo(l, before);
        }
    }
    std::vector<std::string> buttons() { return h.names(imx::Role::Button); }
};

TEST(UndoHistory, EmptyStacksShowNothing) {
    UndoFixture f;
    f.frame();
    EXPECT_TRUE(f.buttons().empty());
    EXPECT_TRUE(f.h.names(imx::Role::Label).empty());
}

TEST(UndoHistory, ClickingTheThirdOfFiveUndoesTwiceAndNamesTheRedo) {
    UndoFixture f;
    f.steps({"One", "Two", "Three", "Four", "Five"});
    f.frame();
    // Rows are numbered from the oldest step, and the newest one, the state the session is in now,
    // is the selected row.
    EXPECT_EQ(f.buttons(), (std::vector<std::string>{"1  One", "2  Two", "3  Three", "4  Four", "5  Five"}));
    EXPECT_TRUE(f.h.node(imx::Role::Button, "5  Five")->selected);
    EXPECT_FALSE(f.h.node(imx::Role::Button, "3  Three")->selected);
    EXPECT_TRUE(f.h.names(imx::Role::Label).empty()) << "no redo line without a redo step";

    // Clicking a row makes it the newest step: 5 steps with row 3 clicked means 5 - 3 = 2 undos,
    // each sent as a command of its own. The redo line then names the step that redo would bring
    // back first, "Four", not the last one undone to the bottom of the stack.
    f.click(imx::Role::Button, "3  Three");
    EXPECT_EQ(f.port->ids(), (std::vector<std::string>{"edit.undo", "edit.undo"}));
    EXPECT_EQ(f.port->calls[0].params, json::Value::object());
    EXPECT_EQ(f.buttons(), (std::vector<std::string>{"1  One", "2  Two", "3  Three"}));
    ASSERT_NE(f.h.node(imx::Role::Button, "3  Three"), nullptr);
    EXPECT_TRUE(f.h.node(imx::Role::Button, "3  Three")->selected);
    const imx::AccessNode* redo = f.h.node(imx::Role::Label, "(redo) Four");
    ASSERT_NE(redo, nullptr);
    ASSERT_NE(f.text_shape("(redo) Four"), nullptr);
    EXPECT_EQ(f.text_shape("(redo) Four")->color, imx::Color32::from_rgb(150, 150, 152));

    // The count of undos is now 3 - 3 = 0, so the total of two commands must not grow.
    f.click(imx::Role::Button, "3  Three");
    EXPECT_EQ(f.port->ids().size(), 2u) << "the newest step runs nothing";
}

TEST(UndoHistory, LabelsAreDrawnAsGiven) {
    UndoFixture f;
    // Dear ImGui cuts a label at "##" and its text calls read "%s" as a format, so a label passed
    // on unescaped would come out shortened or garbled.
    f.steps({"A##B %s"});
    f.frame();
    EXPECT_NE(f.h.node(imx::Role::Button, "1  A##B %s"), nullptr);
}

// Steps recorded by real commands read as their rows' labels, ellipsis and all.
TEST(UndoHistory, CommandStepsShowTheirRowsLabels) {
    UndoFixture f;
    ASSERT_TRUE(f.app->run("track.new", json::Value::object()));
    ASSERT_TRUE(f.app->run("setup.session", json::Value::object()));
    f.frame();
    EXPECT_EQ(f.buttons(), (std::vector<std::string>{"1  New...", "2  Session"}));
    // Undone on the engine and not by a click in the panel: the list must follow the stacks
    // themselves whoever changed them.
    ASSERT_TRUE(f.app->engine->undo());
    f.frame();
    EXPECT_NE(f.h.node(imx::Role::Label, "(redo) Session"), nullptr);
}

// ---- clip list ----------------------------------------------------------------------

struct ClipFixture : PanelFixture {
    ClipFixture() : PanelFixture([](QuorvaneApp& a, imx::Ui& ui) { side_and_floating_panels::clip_list(a, ui); }) {}
    model::SourceId add_source(std::string name, std::uint16_t channels) {
        model::Source src;
        // Sources, clips, markers and groups made by these fixtures all draw from the session's
        // one counter. Their ids therefore never coincide, and a command that sent the wrong kind
        // of id would show up as a wrong number.
        src.id = model::SourceId{session().next_id++};
        src.name = std::move(name);
        src.channels = channels;
        session().sources.mut().push_back(src);
        return src.id;
    }
    // Without a colour the clip takes its track's in the list. A playlist index past the end first
    // adds empty playlists up to it, so index 1 on a track with one playlist adds one; the active
    // playlist stays as it was and has to be switched by the caller.
    model::ClipId add_clip(model::TrackId t, std::string name, std::optional<model::Rgb> colour = std::nullopt,
                           std::size_t playlist = 0) {
        model::Clip c;
        c.id = model::ClipId{session().next_id++};
        c.name = std::move(name);
        c.length = 1000;
        c.color = colour;
        auto& tr = track(t);
        while (tr.playlists.size() <= playlist) tr.playlists.emplace_back();
        tr.playlists[playlist].mut().clips.push_back(c);
        return c.id;
    }
    model::TrackId coloured_track(std::string name, model::Rgb colour = kTrackColour) {
        const model::TrackId id = add_track();
        track(id).name = std::move(name);
        track(id).color = colour;
        return id;
    }
};

TEST(ClipList, EntriesInOrderWithLabelsColoursAndSelection) {
    ClipFixture f;
    const auto vox = f.add_source("Vox", 2);
    const auto click = f.add_source("Click", 1);
    const auto t1 = f.coloured_track("One");
    const auto own = f.add_clip(t1, "a", model::Rgb{1, 2, 3});
    const auto plain = f.add_clip(t1, "a");
    const auto hidden = f.coloured_track("Hidden", {9, 9, 9});
    f.track(hidden).hidden = true;
    const auto h = f.add_clip(hidden, "h");
    const auto bad = f.coloured_track("Bad");
    f.add_clip(bad, "skipped");
    // The track has no playlist 5, so it has nothing active to list. Its clip must be left out
    // without disturbing the tracks after it.
    f.track(bad).active_playlist = 5;
    const auto alt = f.coloured_track("Alt");
    f.add_clip(alt, "inactive", std::nullopt, 0);
    const auto second = f.add_clip(alt, "second playlist", std::nullopt, 1);
    f.track(alt).active_playlist = 1;
    f.session().edit.selected_sources = {click};
    f.session().edit.selected_clips = {plain};

    // Files come first in session order, then the clips of each track's active playlist in track
    // order. Hidden tracks are included. Selection is taken from two separate lists, the selected
    // sources and the selected clips.
    const std::vector<side_and_floating_panels::ClipEntry> want{
        {vox.value, "Vox (2ch)", true, {150, 150, 150}, false},
        {click.value, "Click (1ch)", true, {150, 150, 150}, true},
        {own.value, "a", false, {1, 2, 3}, false},
        {plain.value, "a", false, kTrackColour, true},
        {h.value, "h", false, {9, 9, 9}, false},
        {second.value, "second playlist", false, kTrackColour, false},
    };
    EXPECT_EQ(side_and_floating_panels::clip_entries(f.app->engine->session()), want);

    f.frame();
    EXPECT_NE(f.h.node(imx::Role::Label, "CLIPS"), nullptr);
    EXPECT_NE(f.h.node(imx::Role::TextInput, "\U0001F50D Find clips"), nullptr);
    EXPECT_EQ(f.h.names(imx::Role::Button),
              (std::vector<std::string>{"Vox (2ch)", "Click (1ch)", "a", "a", "h", "second playlist"}));
    // Swatches: grey files, the clip's own colour, else the track's.
    std::vector<imx::Color32> swatches;
    // The swatches are the filled rectangles with a corner rounding of 1, which sets them apart
    // from the row fills. They are collected in drawing order, so the list also shows that each
    // colour is on the right row.
    for (const auto& s : f.h.shapes())
        if (s.kind == imx::Shape::Kind::RectFilled && s.rounding == 1.0f) swatches.push_back(s.color);
    const auto c = [](model::Rgb x) { return imx::Color32::from_rgb(x.r, x.g, x.b); };
    EXPECT_EQ(swatches, (std::vector<imx::Color32>{c({150, 150, 150}), c({150, 150, 150}), c({1, 2, 3}),
                                                   c(kTrackColour), c({9, 9, 9}), c(kTrackColour)}));
    // Selected rows are filled across the row.
    const auto* row = f.h.node(imx::Role::Button, "Click (1ch)");
    // The two corners must equal the row's bounds exactly, so a highlight behind the text alone
    // would not pass.
    const bool filled = std::ranges::any_of(f.h.shapes(), [&](const imx::Shape& s) {
        return s.kind == imx::Shape::Kind::RectFilled && s.color == imx::Color32::from_rgb(52, 70, 96) &&
               s.points[0] == row->bounds.min && s.points[1] == row->bounds.max;
    });
    EXPECT_TRUE(filled);
}

TEST(ClipList, FilterIsLowerCasedSubstringOverTheWholeLabel) {
    std::vector<side_and_floating_panels::ClipEntry> e{
        {1, "Vox (2ch)", true, {}, false},  {2, "Click (1ch)", true, {}, false}, {3, "vox take", false, {}, false},
        {4, "ÄRGER", false, {}, false},     {5, "Straße", false, {}, false},     {6, "A##B %s", false, {}, false},
    };
    struct Case {
        std::string filter;
        std::vector<std::size_t> kept;
    };
    // The kept numbers are positions in the entry list, counted from 0, and not the ids, which
    // count from 1. "CH)" keeps 0 and 1 because the channel count in "(2ch)" is part of the label
    // that is searched; "x " matches both "Vox (2ch)" and "vox take".
    const Case cases[] = {
        {"", {0, 1, 2, 3, 4, 5}},
        {"2ch", {0}},
        {"CH)", {0, 1}},
        {"VOX", {0, 2}},
        {" vox", {}},  // untrimmed: a leading blank does not match a leading word
        {"x ", {0, 2}},
        {"ärger", {3}},
        {"STRASSE", {}},  // lower-casing, not case folding
        {"STRAßE", {4}},
        {"##b %", {5}},
        {"nothing", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(side_and_floating_panels::filter_clips(e, c.filter), c.kept) << "filter '" << c.filter << "'";
}

TEST(ClipList, TypedFilterIsKeptInMemoryAndNarrowsTheRows) {
    ClipFixture f;
    f.add_source("Vox", 2);
    f.add_source("Kick", 1);
    f.frame();
    // The empty field is found by its hint text, and the click gives it the keyboard.
    f.click(imx::Role::TextInput, "\U0001F50D Find clips");
    f.type("KI");
    f.frame();
    EXPECT_EQ(f.h.names(imx::Role::Button), std::vector<std::string>{"Kick (1ch)"});
    // The filter lives in the toolkit's temporary memory under the panel's key, not in the
    // session. It is kept as typed, "KI"; lower-casing happens only in the comparison that finds
    // "Kick".
    const auto* kept = f.h.ctx().temp().get<std::string>(imx::Id::of(side_and_floating_panels::kClipFilterKey));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, "KI");
}

TEST(ClipList, ClicksSelectOneEntry) {
    ClipFixture f;
    const auto src = f.add_source("Vox", 2);
    const auto t = f.coloured_track("T");
    const auto clip = f.add_clip(t, "c");
    f.frame();
    // The third modifier is shift. In this list it extends nothing: the click still sends a
    // selection of this one file.
    f.click(imx::Role::Button, "Vox (2ch)", imx::Modifiers{false, false, true, false, false});
    f.click(imx::Role::Button, "c");
    f.click(imx::Role::Button, "c");
    const auto calls = f.sent("edit.select");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].params, json::Value({{"sources", {src.value}}}));
    EXPECT_EQ(calls[1].params, json::Value({{"clips", {clip.value}}}));
    EXPECT_EQ(calls[2].params, calls[1].params) << "an already selected row sends the same selection again";
    EXPECT_EQ(f.app->engine->session().edit.selected_clips, std::vector<model::ClipId>{clip});
}

// The menu entries of the latest frame, top to bottom. The list is empty when no menu is open,
// which is how the tests check that one has closed.
std::vector<std::string> menu_items(PanelFixture& f) { return f.h.names(imx::Role::MenuItem); }

TEST(ClipList, ContextMenusOfFilesAndClips) {
    ClipFixture f;
    f.port->answers["clip.place_source"] = json::Value::object();
    const auto src = f.add_source("Vox", 2);
    const auto a = f.coloured_track("A");
    const auto b = f.coloured_track("B");
    const auto clip = f.add_clip(a, "c");
    f.frame();

    f.open_menu(imx::Role::Button, "Vox (2ch)");
    // With no track selected, the entry for placing on a selected track is left out.
    EXPECT_EQ(menu_items(f), (std::vector<std::string>{"Place on New Track", "Clear\u2026"}));
    f.click(imx::Role::MenuItem, "Place on New Track");
    ASSERT_EQ(f.sent("clip.place_source").size(), 1u);
    EXPECT_EQ(f.sent("clip.place_source")[0].params, json::Value({{"source", src.value}}));
    EXPECT_TRUE(menu_items(f).empty()) << "the menu closes";

    // The first of the selected tracks in the list's order, not track order.
    f.session().edit.selected_tracks = {b, a};
    f.frame();
    f.open_menu(imx::Role::Button, "Vox (2ch)");
    EXPECT_EQ(menu_items(f),
              (std::vector<std::string>{"Place on New Track", "Place on Selected Track", "Clear\u2026"}));
    f.click(imx::Role::MenuItem, "Place on Selected Track");
    ASSERT_EQ(f.sent("clip.place_source").size(), 2u);
    EXPECT_EQ(f.sent("clip.place_source")[1].params, json::Value({{"source", src.value}, {"track", b.value}}));

    f.open_menu(imx::Role::Button, "c");
    EXPECT_EQ(menu_items(f), std::vector<std::string>{"Clear\u2026"});
    f.click(imx::Role::MenuItem, "Clear\u2026");
    // "Clear…" removes nothing by itself; it opens the dialog that asks what to clear.
    ASSERT_TRUE(f.app->dialogs.open());
    EXPECT_EQ(*f.app->dialogs.open(), DialogKind::ClearClips);
    (void)clip;
}

// The rows are packed without spacing; their menu keeps the toolkit's, so
// its entries and the separator before "Clear…" do not touch.
TEST(ClipList, ContextMenuKeepsTheToolkitsSpacing) {
    ClipFixture f;
    f.add_source("Vox", 2);
    f.session().edit.selected_tracks = {f.coloured_track("A")};
    f.frame();
    f.open_menu(imx::Role::Button, "Vox (2ch)");
    const auto* place = f.h.node(imx::Role::MenuItem, "Place on New Track");
    const auto* selected = f.h.node(imx::Role::MenuItem, "Place on Selected Track");
    const auto* clear = f.h.node(imx::Role::MenuItem, "Clear\u2026");
    ASSERT_TRUE(place && selected && clear);
    const float spacing = f.h.ctx().style().spacing.item_spacing.y;
    // Without this check a style with no spacing would let the comparisons below pass for entries
    // that touch.
    ASSERT_GT(spacing, 1.0f);
    // Half a point of slack allows for positions rounded to whole pixels.
    EXPECT_GE(selected->bounds.min.y - place->bounds.max.y, spacing - 0.5f);
    // The separator takes a line of its own with spacing on both sides.
    EXPECT_GE(clear->bounds.min.y - selected->bounds.max.y, 2.0f * spacing - 0.5f);
}

TEST(ClipList, DraggingAFileRowSetsThePayloadUntilReleased) {
    ClipFixture f;
    const auto src = f.add_source("Vox", 2);
    const auto t = f.coloured_track("T");
    f.add_clip(t, "c");
    f.frame();
    const imx::Vec2 at = f.h.node(imx::Role::Button, "Vox (2ch)")->bounds.center();
    f.h.move_to(at);
    f.frame();
    f.h.press(at);
    f.frame();
    // The move of 30 and 40 points is 50 in a straight line, far enough for the toolkit to take it
    // as a drag and not as a click with an unsteady hand.
    f.h.move_to({at.x + 30.0f, at.y + 40.0f});
    f.frame();
    f.frame();
    ASSERT_TRUE(f.app->edit_window.drag_source);
    EXPECT_EQ(f.app->edit_window.drag_source->source, src);
    EXPECT_FALSE(f.app->edit_window.drag_source->released);
    EXPECT_EQ(f.h.ctx().cursor(), imx::CursorIcon::Grabbing);
    // The payload outlives the button by one frame. In the release frame it is still there and
    // marked released, so that a lane drawn in that frame can take it; the frame after that drops
    // it. Clearing it on release would lose each drop.
    f.h.release({at.x + 30.0f, at.y + 40.0f});
    f.frame();
    ASSERT_TRUE(f.app->edit_window.drag_source);
    EXPECT_TRUE(f.app->edit_window.drag_source->released) << "a lane takes it in the release frame";
    f.frame();
    EXPECT_FALSE(f.app->edit_window.drag_source) << "nobody took it: dropped";
    EXPECT_TRUE(f.sent("edit.select").empty()) << "a drag is no click";

    // Clip rows do not drag.
    const imx::Vec2 c = f.h.node(imx::Role::Button, "c")->bounds.center();
    f.h.move_to(c);
    f.frame();
    f.h.press(c);
    f.frame();
    f.h.move_to({c.x + 30.0f, c.y + 40.0f});
    f.frame();
    // Only file rows carry a payload, so the same gesture on a clip row must leave it empty.
    EXPECT_FALSE(f.app->edit_window.drag_source);
    f.h.release({c.x + 30.0f, c.y + 40.0f});
    f.frame();
}

TEST(ClipList, TenThousandClipsBuildOnlyTheVisibleRows) {
    ClipFixture f;
    const auto t = f.coloured_track("T");
    // The clips go straight into the playlist through one reference, which stays valid because no
    // track or playlist is added in the loop.
    auto& clips = f.track(t).playlists[0].mut().clips;
    for (int i = 0; i < 10000; ++i) {
        model::Clip c;
        c.id = model::ClipId{f.session().next_id++};
        c.name = fmt::format("clip {}", i);
        clips.push_back(std::move(c));
    }
    f.frames(2);
    // Only rows in view become nodes. The limits leave room for headers and a few rows at the
    // edges: 900 / 17 is about 52.
    const std::size_t rows = f.h.names(imx::Role::Button).size();
    EXPECT_GT(rows, 10u);
    EXPECT_LT(rows, 80u) << "a 900-point panel shows about 50 rows of 17 points";
    EXPECT_NE(f.h.node(imx::Role::Button, "clip 0"), nullptr);
    EXPECT_EQ(f.h.node(imx::Role::Button, "clip 9999"), nullptr);
}

// ---- memory locations ---------------------------------------------------------------

struct MemoryFixture : PanelFixture {
    MemoryFixture() : PanelFixture([](QuorvaneApp& a, imx::Ui& ui) { side_and_floating_panels::memory_locations(a, ui); }) {}
    // The number is what the user sees and what the commands send; it is independent of the id and
    // of the position in the list. The end counts only for a Selection, so for other kinds any
    // value will do.
    void add(std::uint32_t number, std::string name, model::MarkerKind kind, std::int64_t start, std::int64_t end) {
        model::MemoryLocation m;
        m.id = model::MarkerId{session().next_id++};
        m.number = number;
        m.name = std::move(name);
        m.kind = kind;
        m.start = start;
        m.end = end;
        session().markers.push_back(std::move(m));
    }
    // A name field is described by the text it holds, so after an edit it has to be looked up by
    // the new text.
    const imx::AccessNode* field(std::string_view text) { return h.node(imx::Role::TextInput, text); }
};

TEST(MemoryLocations, EmptySessionShowsButtonsAndHeaderOnly) {
    MemoryFixture f;
    f.frame();
    EXPECT_EQ(f.h.names(imx::Role::Button), (std::vector<std::string>{"+ Marker", "+ Selection"}));
    // These six headers, the last one empty, come before the cells of the rows in the list of
    // labels. The tests that pick labels by index or count them rely on that.
    EXPECT_EQ(f.h.names(imx::Role::Label), (std::vector<std::string>{"#", "Name", "Location", "Length", "Type", ""}));
}

TEST(MemoryLocations, RowsInSessionOrderFollowTheMainCounterFormat) {
    MemoryFixture f;
    f.session().edit.main_counter = time::TimeFormat::Samples;
    f.add(3, "Verse", model::MarkerKind::Marker, 48000, 48000);
    f.add(1, "Loop", model::MarkerKind::Selection, 96000, 144000);
    f.add(2, "Spot", model::MarkerKind::None, 10, 20);
    // Rows keep the session's order and are not sorted by number. The length is filled for a
    // Selection alone, 144000 - 96000 = 48000; the None location from 10 to 20 leaves it blank.
    EXPECT_EQ(side_and_floating_panels::memory_rows(f.app->engine->session()),
              (std::vector<side_and_floating_panels::MemoryRow>{{3, "Verse", "48000", "", "marker"},
                                              {1, "Loop", "96000", "48000", "selection"},
                                              {2, "Spot", "10", "", "none"}}));
    f.frame();
    EXPECT_NE(f.field("Loop"), nullptr);
    // The end of a selection is not shown as such, only the length that results from it.
    EXPECT_TRUE(f.has_text("144000") == false && f.has_text("48000"));

    ASSERT_TRUE(f.app->run("view.main_counter", json::Value({{"format", "min_secs"}})));
    f.frame();
    const auto& s = f.app->engine->session();
    const std::string secs = time::format_position(96000, s.edit.main_counter, 48000, s.tempo, s.frame_rate, 0);
    // Makes sure the new format really reads differently; otherwise the checks after it would
    // prove nothing.
    EXPECT_NE(secs, "96000");
    EXPECT_TRUE(f.has_text(secs)) << secs;
    EXPECT_FALSE(f.has_text("96000"));
}

TEST(MemoryLocations, ButtonsSendTheirCommandsByNumber) {
    MemoryFixture f;
    f.add(7, "Seven", model::MarkerKind::Marker, 0, 0);
    f.frame();
    // Hover texts: the tooltip window is as wide as its text.
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    for (auto [button, tip] : {std::pair{"7", "Recall"}, std::pair{"\u2715", "Delete"}}) {
        // The same row holds both buttons: the one with the location's number recalls it, the
        // cross deletes it.
        f.h.move_to(f.h.node(imx::Role::Button, button)->bounds.center());
        f.frames(2);
        ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_NE(w, nullptr) << tip;
        EXPECT_TRUE(w->WasActive) << tip;
        EXPECT_FLOAT_EQ(w->ContentSize.x, ImGui::CalcTextSize(tip).x) << tip;
    }
    // Deleting comes last, because the click on "7" needs its row to be there.
    f.click(imx::Role::Button, "+ Marker");
    f.click(imx::Role::Button, "+ Selection");
    f.click(imx::Role::Button, "7");
    f.click(imx::Role::Button, "\u2715");
    const auto& c = f.port->calls;
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].id, "markers.add");
    EXPECT_EQ(c[0].params, json::Value::object());
    EXPECT_EQ(c[1].id, "markers.add");
    // Only the selection button names a kind; a plain marker is what the command gets with no
    // parameters.
    EXPECT_EQ(c[1].params, json::Value({{"kind", "selection"}}));
    EXPECT_EQ(c[2].id, "markers.recall");
    EXPECT_EQ(c[2].params, json::Value({{"number", 7}}));
    EXPECT_EQ(c[3].id, "markers.delete");
    EXPECT_EQ(c[3].params, json::Value({{"number", 7}}));
}

TEST(MemoryLocations, RenameIsSentOnceWhenTheFieldIsLeftWithADifferentText) {
    MemoryFixture f;
    f.add(4, "Intro", model::MarkerKind::Marker, 0, 0);
    f.add(5, "Outro", model::MarkerKind::Marker, 0, 0);
    f.frame();
    // In and out again without typing: nothing.
    f.click(imx::Role::TextInput, "Intro");
    // Clicking the second field leaves the first, and Enter leaves the second. Both still hold
    // their old names, so neither may send a rename.
    f.click(imx::Role::TextInput, "Outro");
    f.key(imx::Key::Enter);
    EXPECT_TRUE(f.sent("markers.edit").empty());

    f.click(imx::Role::TextInput, "Intro");
    // The click landed in the middle of the field, so the caret has to be moved to the end before
    // typing.
    f.key(imx::Key::End);
    f.type("  ");
    f.type("X ");
    EXPECT_NE(f.field("Intro  X "), nullptr) << "the typed text is kept while editing";
    f.key(imx::Key::Enter);
    const auto edits = f.sent("markers.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].params, json::Value({{"number", 4}, {"rename", "Intro  X "}})) << "not trimmed";
    // Leaving the field is a single event. Later frames see the same field with the new name and
    // must not send it again.
    f.frames(2);
    EXPECT_EQ(f.sent("markers.edit").size(), 1u);
    EXPECT_EQ(f.app->engine->session().markers[0].name, "Intro  X ");
}

// A name holding a line break shows whole on one line in its field, escaped
// as everywhere on screen, and typing lands where the caret shows: a click
// past the text puts the caret after "Chorus", not after "Verse". The line
// break nobody touched stays in the name sent.
TEST(MemoryLocations, ANameWithALineBreakShowsWholeAndTakesTypingAtTheCaret) {
    MemoryFixture f;
    f.add(4, "Verse\nChorus", model::MarkerKind::Marker, 0, 0);
    f.frame();
    const imx::AccessNode* name = f.field("Verse\nChorus");
    ASSERT_NE(name, nullptr);
    // Copied, because the frames drawn by the click describe the field anew.
    const imx::Rect bounds = name->bounds;
    f.click_at({bounds.max.x - 4.0f, bounds.center().y});
    ImGui::SetCurrentContext(f.h.ctx().imgui());
    // Dear ImGui keeps the state of the one text field being edited here. Its id must match the
    // active item, or the text read next would belong to some earlier edit.
    const ImGuiInputTextState& state = GImGui->InputTextState;
    ASSERT_EQ(state.ID, ImGui::GetActiveID()) << "the field has the keys";
    // The field holds a backslash and an "n" as two characters where the name has one line break.
    // The length is taken from the state and not from the buffer's size.
    EXPECT_EQ(std::string(state.TextA.Data, static_cast<std::size_t>(state.CurLenA)), "Verse\\nChorus");
    // With the caret at the very end, Backspace takes the "s" of "Chorus" and "X" follows "Choru".
    // A caret placed by the first line's length would have changed "Verse" instead.
    f.key(imx::Key::Backspace);
    f.type("X");
    f.key(imx::Key::Enter);
    const auto edits = f.sent("markers.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].params, json::Value({{"number", 4}, {"rename", "Verse\nChoruX"}}));
    EXPECT_EQ(f.app->engine->session().markers[0].name, "Verse\nChoruX");
}

// However narrow the panel, each column keeps the width of its widest cell
// and the table scrolls sideways: no header or value runs into the next
// column ("Locati Le Ty").
TEST(MemoryLocations, NarrowPanelsKeepHeadersAndValuesWhole) {
    for (const float width : {260.0f, 330.0f, 480.0f}) {
        // The formats give texts of different widths, so a column width that suits one of them
        // cannot pass for all three.
        for (const auto format : {time::TimeFormat::Timecode, time::TimeFormat::BarsBeats, time::TimeFormat::Samples}) {
            SCOPED_TRACE(fmt::format("{} points, format {}", width, time::id(format)));
            // The panel is drawn inside a child area of the tested width, while the harness itself
            // stays 600 points wide. The panel has to go by the space it is given, not by the
            // window.
            PanelFixture f([width](QuorvaneApp& a, imx::Ui& ui) {
                ui.child(imx::Rect::from_min_size({0.0f, 0.0f}, {width, 280.0f}), imx::Id::of("narrow"),
                         [&](imx::Ui& inner) { side_and_floating_panels::memory_locations(a, inner); });
            });
            f.session().edit.main_counter = format;
            model::MemoryLocation m;
            m.id = model::MarkerId{f.session().next_id++};
            m.number = 1;
            m.name = "Chorus";
            // A Selection fills the length cell too, so that every column has a value that could
            // run into its neighbour.
            m.kind = model::MarkerKind::Selection;
            m.start = 480000;
            m.end = 1440000;
            f.session().markers.push_back(std::move(m));
            f.frames(3);
            const auto labels = f.h.nodes(imx::Role::Label);
            // The headers, then the row's location, length and type.
            ASSERT_GE(labels.size(), 9u);
            const auto whole_before = [](const imx::AccessNode* a, const imx::AccessNode* b) {
                EXPECT_LE(a->bounds.max.x, b->bounds.min.x) << a->name << " runs into " << b->name;
            };
            // Runs over labels 2 to 5, from "Location" to the last, empty header. The row's own
            // labels follow at 6 to 8, and each must end before the next begins.
            for (std::size_t i = 2; i + 1 < 6; ++i) whole_before(labels[i], labels[i + 1]);
            whole_before(labels[6], labels[7]);
            whole_before(labels[7], labels[8]);
            EXPECT_EQ(labels[2]->name, "Location");
            EXPECT_EQ(labels[8]->name, "selection");
        }
    }
}

// Many locations: the table lays out and describes only the rows in its view,
// keeps its full length to scroll, and rows scrolled to work as any other.
struct ManyLocations : MemoryFixture {
    // Location i is named "Loc i" and starts at i × 4800, so tests can work out any row's texts:
    // number 20000 starts at sample 96000000. The product is computed as an int, which is enough
    // for up to 447392 locations.
    explicit ManyLocations(int n) {
        for (int i = 1; i <= n; ++i)
            add(static_cast<std::uint32_t>(i), "Loc " + std::to_string(i), model::MarkerKind::Marker, i * 4800, 0);
    }
    // Dear ImGui builds a child window's name from its parent's name, its own and an id, so the
    // table is found by a part of the name. It exists once a frame has been drawn; before that the
    // result is null.
    ImGuiWindow* table() {
        for (ImGuiWindow* w : h.ctx().imgui()->Windows)
            if (std::string_view(w->Name).find("mem_grid") != std::string_view::npos) return w;
        return nullptr;
    }
    // The scroll functions act on the current context, so the harness's is put in place and the
    // old one put back. The toolkit applies the new position in the next frame and limits it to
    // the end of the content, so callers may pass the full height to reach the last row.
    void scroll_to(float y) {
        ImGuiWindow* w = table();
        ASSERT_NE(w, nullptr);
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h.ctx().imgui());
        ImGui::SetScrollY(w, y);
        ImGui::SetCurrentContext(prev);
        frames(2);
    }
};

TEST(MemoryLocations, ManyLocationsLayOutTheRowsInView) {
    ManyLocations f(20000);
    f.frames(2);
    // A 900-point panel shows some 40 rows.
    auto fields = f.h.nodes(imx::Role::TextInput);
    EXPECT_GE(fields.size(), 20u);
    EXPECT_LE(fields.size(), 60u);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.front()->name, "Loc 1");
    EXPECT_LE(f.h.nodes(imx::Role::Label).size(), 6u + 3u * fields.size()) << "headers, then three cells a row";
    ASSERT_NE(f.table(), nullptr);
    // The rows out of view stand in with the height the rows in view take.
    const float row = fields[1]->bounds.min.y - fields[0]->bounds.min.y;
    EXPECT_GT(row, 10.0f);
    // One header row and 20000 locations make 20001 heights, measured from the distance between
    // the first two name fields. If the rows out of view took up no height, the scroll bar could
    // not reach them.
    EXPECT_NEAR(f.table()->ContentSize.y, 20001.0f * row, row) << "the table keeps the height of every row";

    f.scroll_to(f.table()->ContentSize.y);
    fields = f.h.nodes(imx::Role::TextInput);
    EXPECT_LE(fields.size(), 60u);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back()->name, "Loc 20000");
    const auto& s = f.app->engine->session();
    EXPECT_TRUE(f.has_text(time::format_position(20000 * 4800, s.edit.main_counter, s.sample_rate.hz, s.tempo,
                                                 s.frame_rate, s.timecode_start)));
    // A row that came into view by scrolling must answer with its own number, not with that of the
    // row that was at this place before.
    f.click(imx::Role::Button, "20000");
    const auto recalls = f.sent("markers.recall");
    ASSERT_EQ(recalls.size(), 1u);
    EXPECT_EQ(recalls[0].params, json::Value({{"number", 20000}}));
}

// A name being typed whose row scrolls out of view still sends its rename when
// the field is left: the row holding the keyboard is laid out wherever it is.
TEST(MemoryLocations, ANameTypedInARowScrolledAwayIsStillSent) {
    ManyLocations f(2000);
    f.frames(2);
    f.click(imx::Role::TextInput, "Loc 2");
    f.key(imx::Key::End);
    f.type("b");
    // The field still has the keyboard here: nothing has been sent yet, and its row is now far
    // above the view.
    f.scroll_to(f.table()->ContentSize.y);
    ASSERT_NE(f.h.node(imx::Role::TextInput, "Loc 2000"), nullptr);
    // Enter has to reach the field of location 2 although location 2000 is on screen. If its row
    // were skipped like the others out of view, the typed text would be lost.
    f.key(imx::Key::Enter);
    const auto edits = f.sent("markers.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].params, json::Value({{"number", 2}, {"rename", "Loc 2b"}}));
    f.frames(2);
    EXPECT_EQ(f.sent("markers.edit").size(), 1u);
    EXPECT_LE(f.h.nodes(imx::Role::TextInput).size(), 60u);
}

// ---- tracks and groups --------------------------------------------------------------

struct TracksFixture : PanelFixture {
    TracksFixture() : PanelFixture([](QuorvaneApp& a, imx::Ui& ui) { side_and_floating_panels::tracks_and_groups(a, ui); }) {}
    model::TrackId named(std::string name) {
        const auto id = add_track();
        track(id).name = std::move(name);
        return id;
    }
    // Members keep the order given, which the group's select command is checked against. The
    // colour is the same for each group, so a test can count badges by it.
    model::GroupId group(std::string name, std::vector<model::TrackId> members, bool active, char32_t letter) {
        model::Group g;
        g.id = model::GroupId{session().next_id++};
        g.name = std::move(name);
        g.members = std::move(members);
        g.active = active;
        g.letter = letter;
        g.color = {30, 160, 90};
        session().groups.push_back(std::move(g));
        // The local group has been moved from, so the id is read from the one stored in the
        // session.
        return session().groups.back().id;
    }
    // Each track gives two nodes with the same name, a check box for its dot and a button for its
    // row. The role tells them apart.
    const imx::AccessNode* dot(std::string_view name) { return h.node(imx::Role::CheckBox, name); }
    const imx::AccessNode* row(std::string_view name) { return h.node(imx::Role::Button, name); }
};

TEST(TracksAndGroups, EmptySessionShowsHeadersAndTheAllRow) {
    TracksFixture f;
    f.session().tracks.clear();
    f.frame();
    EXPECT_NE(f.h.node(imx::Role::Label, "TRACKS"), nullptr);
    EXPECT_NE(f.h.node(imx::Role::Label, "GROUPS"), nullptr);
    EXPECT_EQ(f.h.names(imx::Role::Button), std::vector<std::string>{"<ALL>"});
}

TEST(TracksAndGroups, HiddenTrackHasAnEmptyDotAndDimNameAndItsDotShowsIt) {
    TracksFixture f;
    // Names are drawn as given, "##" and "%s" included.
    const auto a = f.named("A##B %s");
    const auto b = f.named("Hidden");
    f.track(b).hidden = true;
    f.frame();
    // Counts the dots of shown tracks in the dark theme by shape and colour; a hidden track's dot
    // is not filled and so does not count.
    const auto filled_dots = [&] {
        std::size_t n = 0;
        for (const auto& s : f.h.shapes())
            if (s.kind == imx::Shape::Kind::CircleFilled && s.color == imx::Color32::from_rgb(200, 200, 200)) ++n;
        return n;
    };
    EXPECT_EQ(filled_dots(), 1u);
    ASSERT_NE(f.text_shape("A##B %s"), nullptr);
    EXPECT_EQ(f.text_shape("A##B %s")->color, imx::Color32::from_rgb(214, 214, 214));
    EXPECT_EQ(f.text_shape("Hidden")->color, imx::Color32::from_rgb(150, 150, 152));
    EXPECT_FALSE(f.dot("Hidden")->selected);
    {
        testing::ThemeGuard guard;
        theme::LIGHT_THEME = true;
        f.frame();
        const bool light_dot = std::ranges::any_of(f.h.shapes(), [](const imx::Shape& s) {
            return s.kind == imx::Shape::Kind::CircleFilled && s.color == imx::Color32::from_rgb(110, 113, 120);
        });
        EXPECT_TRUE(light_dot);
        EXPECT_EQ(f.text_shape("Hidden")->color, imx::Color32::from_rgb(95, 98, 106));
        EXPECT_EQ(f.text_shape("A##B %s")->color, imx::Color32::from_rgb(35, 36, 40));
    }
    // Back in the dark theme, the panel is drawn again so that the colours filled_dots looks for
    // are those of the latest frame.
    f.frame();

    f.click(imx::Role::CheckBox, "Hidden");
    ASSERT_EQ(f.sent("track.hide").size(), 1u);
    EXPECT_EQ(f.sent("track.hide")[0].params, json::Value({{"tracks", {b.value}}, {"hidden", false}}));
    EXPECT_TRUE(f.sent("edit.select").empty()) << "the dot does not select";
    // The command really ran and the panel followed: both tracks now have a filled dot. The click
    // sends the opposite of the track's current state, and for that track alone.
    EXPECT_EQ(filled_dots(), 2u);
    f.click(imx::Role::CheckBox, "A##B %s");
    EXPECT_EQ(f.sent("track.hide")[1].params, json::Value({{"tracks", {a.value}}, {"hidden", true}}));
}

TEST(TracksAndGroups, RowClicksApplyTheSelectionRuleOverAllTracks) {
    TracksFixture f;
    f.session().tracks.clear();
    const auto k = f.named("Kick");
    const auto s = f.named("Snare");
    const auto h = f.named("Hats");
    const auto b = f.named("Bass");
    f.track(h).hidden = true;
    f.frame();
    const imx::Modifiers shift{false, false, true, false, false};
    const imx::Modifiers cmd = imx::Modifiers::from_ctrl();
    f.click(imx::Role::Button, "Kick");
    f.click(imx::Role::Button, "Bass", shift);
    // The selection goes from Kick to all four tracks, with Hats taking part although it is
    // hidden. Leaving it out would make the range differ from the one the list shows.
    EXPECT_EQ(f.app->engine->session().edit.selected_tracks, (std::vector<model::TrackId>{k, s, h, b}))
        << "the range runs over the hidden track";
    f.click(imx::Role::Button, "Snare", cmd);
    EXPECT_EQ(f.app->engine->session().edit.selected_tracks, (std::vector<model::TrackId>{k, h, b}));
    f.click(imx::Role::Button, "Kick", cmd);
    f.click(imx::Role::Button, "Hats", cmd);
    f.click(imx::Role::Button, "Bass", cmd);
    // Taking out the last track sends an empty selection; it does not fall back to keeping one
    // track selected.
    EXPECT_EQ(f.sent("edit.select").back().params, json::Value({{"tracks", json::Value::array()}}));
    f.frame();
    const bool any_selected = std::ranges::any_of(f.h.shapes(), [](const imx::Shape& x) {
        return x.kind == imx::Shape::Kind::RectFilled && x.color == imx::Color32::from_rgb(52, 70, 96);
    });
    EXPECT_FALSE(any_selected);
    f.click(imx::Role::Button, "Hats");
    EXPECT_TRUE(f.row("Hats")->selected);
}

// The selection rule written out the slow way.
std::vector<std::uint64_t> reference_click(const std::vector<std::uint64_t>& order, std::vector<std::uint64_t> sel,
                                           std::uint64_t t, bool command, bool shift) {
    // Command wins over shift when both are held. Taking a track out removes each repeat of it:
    // 100 clicked in {100, 102, 100} leaves {102}. A track that is added goes to the end, even one
    // outside the order.
    if (command) {
        if (std::ranges::find(sel, t) != sel.end()) std::erase(sel, t);
        else sel.push_back(t);
        return sel;
    }
    const auto pos = [&](std::uint64_t x) -> std::optional<long> {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == x) return static_cast<long>(i);
        return std::nullopt;
    };
    if (shift && pos(t)) {
        // The range starts at the selected track nearest to the click. With the order 100 to 104,
        // the selection {104, 100} and a click on 102, both are two rows away; 104 comes first in
        // the selection, so 102 and 103 are added and 101 is not.
        std::optional<long> anchor;
        for (std::uint64_t x : sel)  // first in the selection wins a tie
            if (auto p = pos(x); p && (!anchor || std::labs(*p - *pos(t)) < std::labs(*anchor - *pos(t))))
                anchor = p;
        if (anchor) {
            // The range is added in list order behind what was selected, without repeats: with the
            // order 100 to 103, {103} and a click on 100 give {103, 100, 101, 102}.
            for (long i = std::min(*anchor, *pos(t)); i <= std::max(*anchor, *pos(t)); ++i)
                if (std::ranges::find(sel, order[static_cast<std::size_t>(i)]) == sel.end())
                    sel.push_back(order[static_cast<std::size_t>(i)]);
            return sel;
        }
    }
    // A plain click ends here, and so does a shift click that has no selected track in the order
    // to start from or is itself on a track outside it.
    return {t};
}

TEST(TracksAndGroups, SelectionRuleMatchesABruteForceReference) {
    AppFixture f;
    // The selection is set anew in each round, so the command need not take effect. The canned
    // reply also lets the rounds use ids for which the session has no tracks.
    f.port->answers["edit.select"] = json::Value::object();
    std::mt19937 rng(58);
    for (int round = 0; round < 3000; ++round) {
        // Between 1 and 7 tracks with ids from 100 up, shuffled so that list order and id order
        // differ. Clicks and selections draw from 100 to 108, so 107 and 108 are outside the order
        // in every round.
        std::vector<std::uint64_t> ids(1 + rng() % 7);
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = 100 + i;
        std::ranges::shuffle(ids, rng);
        // A selection that may hold tracks outside the order and repeats.
        std::vector<std::uint64_t> sel(rng() % 5);
        for (auto& x : sel) x = 100 + rng() % 9;
        const std::uint64_t t = 100 + rng() % 9;
        const bool command = rng() % 4 == 0, shift = rng() % 2 == 0;
        std::vector<model::TrackId> order, selected;
        for (auto x : ids) order.push_back(model::TrackId{x});
        for (auto x : sel) selected.push_back(model::TrackId{x});
        f.session().edit.selected_tracks = selected;
        imx::Modifiers m;
        m.command = m.ctrl = command;
        m.shift = shift;
        f.port->calls.clear();
        edit_window::click_track(*f.app, model::TrackId{t}, m, order);
        ASSERT_EQ(f.port->calls.size(), 1u);
        json::Value want = json::Value::array();
        // The arrays must match in order as well as in content, since the order of the selection
        // decides later ties.
        for (auto x : reference_click(ids, sel, t, command, shift)) want.push_back(x);
        ASSERT_EQ(f.port->calls[0].params["tracks"], want)
            << "order " << json::Value(ids) << " selection " << json::Value(sel) << " click " << t << " cmd "
            << command << " shift " << shift;
    }
}

TEST(TracksAndGroups, AllRowSelectsEverythingOnADoubleClickOnly) {
    TracksFixture f;
    f.named("A");
    f.frame();
    const imx::Vec2 all = f.row("<ALL>")->bounds.center();
    f.click_at(all);
    EXPECT_TRUE(f.port->calls.empty()) << "a single click does nothing";
    // A second passes, so that the single click above is not taken as the first half of the
    // double-click.
    f.h.advance(1.0);
    f.double_click(all);
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"edit.select_all"});
    f.open_menu(imx::Role::Button, "<ALL>");
    EXPECT_EQ(menu_items(f), std::vector<std::string>{"New Group\u2026"});
    f.click(imx::Role::MenuItem, "New Group\u2026");
    EXPECT_TRUE(f.app->dialogs.open());
    EXPECT_TRUE(menu_items(f).empty());
}

TEST(TracksAndGroups, GroupRowsShowStateAndRunTheirCommands) {
    TracksFixture f;
    // The canned replies leave the groups as they are. That is why "Keys" still offers "Enable" in
    // its menu after it has been clicked, and why its state below can be compared with the one it
    // was made with.
    f.port->answers["track.group_toggle"] = json::Value::object();
    f.port->answers["track.ungroup"] = json::Value::object();
    const auto a = f.named("A");
    const auto b = f.named("B");
    const auto on = f.group("Drums", {b, a}, true, U'a');
    const auto off = f.group("Keys", {a}, false, U'b');
    f.frame();
    EXPECT_EQ(f.h.names(imx::Role::Button), (std::vector<std::string>{"A", "B", "<ALL>", "Drums", "Keys"}));
    // One badge, for the active group; the inactive letter is dimmed.
    std::size_t badges = 0;
    for (const auto& s : f.h.shapes())
        if (s.kind == imx::Shape::Kind::RectFilled && s.color == imx::Color32::from_rgb(30, 160, 90)) ++badges;
    EXPECT_EQ(badges, 1u);
    EXPECT_EQ(f.text_shape("a")->color, imx::Color32::from_rgb(16, 16, 16));
    EXPECT_EQ(f.text_shape("b")->color, imx::Color32::from_rgb(150, 150, 152));

    f.click(imx::Role::Button, "Keys");
    ASSERT_EQ(f.port->calls.size(), 1u);
    EXPECT_EQ(f.port->calls[0].id, "track.group_toggle");
    EXPECT_EQ(f.port->calls[0].params, json::Value({{"group", off.value}}));

    f.port->calls.clear();
    f.h.advance(1.0);
    f.double_click(f.row("Drums")->bounds.center());
    // Both clicks of a double-click act as single clicks as well. The two toggles cancel each
    // other out, so the group ends in its former state before its tracks are selected.
    EXPECT_EQ(f.port->ids(), (std::vector<std::string>{"track.group_toggle", "track.group_toggle", "edit.select"}));
    EXPECT_EQ(f.port->calls[2].params, json::Value({{"tracks", {b.value, a.value}}, {"exact", true}}));

    f.port->calls.clear();
    f.open_menu(imx::Role::Button, "Keys");
    EXPECT_EQ(menu_items(f), (std::vector<std::string>{"Select Tracks in Group", "Enable", "Delete Group"}));
    f.click(imx::Role::MenuItem, "Delete Group");
    EXPECT_EQ(f.port->ids(), std::vector<std::string>{"track.ungroup"});
    EXPECT_EQ(f.port->calls[0].params, json::Value({{"group", off.value}}));
    f.open_menu(imx::Role::Button, "Drums");
    EXPECT_EQ(menu_items(f), (std::vector<std::string>{"Select Tracks in Group", "Disable", "Delete Group"}));
    (void)on;
}

// ---- fonts --------------------------------------------------------------------------

TEST(SidePanelFonts, ItalicFamilyTakesTheObliqueFaceOrTheRegularOne) {
    const char* saved = std::getenv("QUORVANE_NO_SYSTEM_FONTS");
    // Copied before the environment is changed, because the pointer from getenv may no longer hold
    // after that.
    const std::string keep = saved ? saved : "";
    unsetenv("QUORVANE_NO_SYSTEM_FONTS");
    // Makes a file reader that knows the given paths alone: a listed file reads as a single byte,
    // any other as missing. The set is captured by value, since the reader is used after this
    // function's argument is gone.
    const auto reader = [](std::set<std::string> present) {
        return [present](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
            if (!present.contains(path)) return std::nullopt;
            return std::vector<std::uint8_t>{1};
        };
    };
    const std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string oblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
    auto both = fonts::definitions(reader({regular, oblique}));
    // The first face of a family is the one tried first, so the oblique face leads when its file
    // is there; without it the regular one takes that place.
    EXPECT_EQ(both.families[imx::FontFamily::named("italic")].front(), "system-italic");
    EXPECT_EQ(both.families[imx::FontFamily::monospace()], (std::vector<std::string>{imx::kBuiltinFace}))
        << "the monospace family stays the toolkit's own";
    auto plain = fonts::definitions(reader({regular}));
    EXPECT_EQ(plain.families[imx::FontFamily::named("italic")].front(), "system-regular");
    // Puts the variable back for the tests that follow. If it was not set before, it stays unset.
    if (saved) setenv("QUORVANE_NO_SYSTEM_FONTS", keep.c_str(), 1);
}

}  // namespace
}  // namespace quorvane::gui

// The event-operation windows driven through a headless toolkit: what each
// button sends (id, parameters with their JSON types, merge key) at the
// command seam, then run on a real engine; the result line and its cut; the
// windows' open flags.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/event_operations/event_operations.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "json/writer.h"
#include "model/session.h"
#include "support/run_tool.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using J = json::Value;
namespace ops = event_operations;

// Comparing compact text checks the JSON types along with the values: 100.0 and 100 print
// differently, so a number sent as an integer instead of a double fails. The expected strings list
// object keys alphabetically, for example end_bpm before start_bpm.
std::string compact(const J& v) { return json::to_text(v, json::Style::Compact); }

// Out of line: with the event's alternative known at the call, g++ 12 warns
// falsely about the variant's move while the queue grows.
[[gnu::noinline]] void send(imx::Harness& h, imx::Event e) { h.push(std::move(e)); }

// Drives the windows as a user would. Events are queued on the harness and take effect when the
// next frame is drawn, and lookups by role and name read what has been drawn. A test therefore has
// to draw before it looks something up, and draw again after it sends an event.
struct OpsFixture : AppFixture {
    imx::Harness h{{1200.0f, 800.0f}};

    void frame() {
        h.frame([&](imx::Ui& ui) { ops::show(*app, ui.ctx()); });
    }
    std::vector<std::string> labels() { return h.names(imx::Role::Label); }
    bool has_label(std::string_view text) {
        const auto all = labels();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // The node must have been drawn already. A missing one is recorded as a failure and gives the
    // origin, so the test carries on with a wrong click instead of reading through a null pointer.
    imx::Vec2 at(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        EXPECT_NE(n, nullptr) << name;
        return n ? n->bounds.center() : imx::Vec2{};
    }
    // The move gets a frame of its own before the press, so the widget under the pointer is
    // already hovered when the button goes down.
    void press_on(imx::Vec2 p) {
        send(h, imx::event::PointerMoved{p});
        frame();
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, true, {}});
        frame();
    }
    // The release frame is drawn: the button's command runs in it.
    void click_at(imx::Vec2 p) {
        press_on(p);
        send(h, imx::event::PointerButton{p, imx::PointerButton::Primary, false, {}});
        frame();
    }
    // Draws one frame more than click_at, so that what the click opened or changed is on screen
    // for the next lookup. A result line that lasts a single frame is gone by then, and tests that
    // read such a line use click_at.
    void click(imx::Role role, std::string_view name) {
        click_at(at(role, name));
        frame();
    }
    // Works in two clicks: the first opens the box by its label, and the extra frame in click
    // draws the list, so that the entry can be found as a menu item.
    void pick(std::string_view box, std::string_view entry) {
        click(imx::Role::Button, box);
        click(imx::Role::MenuItem, entry);
    }
    // Passing the value true sets the flag, where an empty object would toggle it, so a window
    // that is already open stays open. A failed ASSERT here leaves only this helper, and the
    // calling test goes on.
    void open(std::string_view command) {
        J on = J::object();
        on["value"] = true;
        ASSERT_TRUE(app->run(command, on));
        frame();
        frame();  // the window has its size
    }
    std::vector<testing::ObservingPort::Call> sent(std::string_view id) { return port->calls_of(id); }
    // Adds the track straight to the session, past the command port, so that setup leaves no entry
    // among the recorded calls.
    model::TrackId add(model::TrackKind kind) { return session().add_track(kind, model::ChannelFormat{}); }
};

// ---- The result line ---------------------------------------------------------------------------

// The first 160 bytes of each text as Python cuts them, dropping a broken
// last character; one run for all texts.
std::vector<std::string> python_cut(const std::vector<std::string>& texts) {
    // The slice counts bytes because the text is encoded first, and errors='ignore' drops an
    // incomplete character at the end. The answers are separated by NUL, which cannot occur inside
    // a command-line argument.
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import sys\n"
                                  "for s in sys.argv[1:]:\n"
                                  "    sys.stdout.buffer.write(s.encode()[:160].decode(errors='ignore').encode() + b'\\0')"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    const auto run = quorvane::test::run_tool(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> out;
    std::size_t from = 0;
    // Each answer ends at its NUL, so an empty answer still takes its place in the list and the
    // indices keep matching those of the input.
    for (auto nul = run.out.find('\0'); nul != std::string::npos; nul = run.out.find('\0', from)) {
        out.push_back(run.out.substr(from, nul - from));
        from = nul + 1;
    }
    return out;
}

TEST(ResultLine, RepliesAreCutAtACharacterBoundaryAsPythonCutsThem) {
    ASSERT_TRUE(quorvane::test::have_tool("/usr/bin/python3"));
    // Byte 160 falls on every byte of two-, three- and four-byte characters.
    std::vector<std::string> names;
    // The name starts at byte 9, after {"name":" in the text. With a pad of 128 the four-byte 𝄞
    // takes bytes 157 to 160, so a cut after 160 bytes would keep three of its four bytes; the
    // whole character is dropped and 157 bytes remain.
    for (int pad = 120; pad < 132; ++pad) names.push_back(std::string(pad, 'x') + "Élodie Müller € 𝄞 ñandú Zoë");
    // 11 bytes of {"name":""} around 149: exactly 160, shown whole.
    std::string exact;
    // Two-byte characters make up 148 of the 149 bytes, so the text has far fewer than 160
    // characters. A limit counted in characters would behave differently on the other names, while
    // this one sits exactly on the byte limit.
    for (int i = 0; i < 74; ++i) exact += "é";
    exact += "x";
    names.push_back(exact);
    names.push_back(std::string(189, 'y'));  // 200 bytes
    std::vector<std::string> texts;
    for (const auto& name : names) texts.push_back(compact(J{{"name", name}}));
    const auto oracle = python_cut(texts);
    // Has to hold before the loop, which indexes both lists together. It also stops the test here
    // if the tool printed nothing.
    ASSERT_EQ(oracle.size(), texts.size());
    int whole = 0, cut = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto shown = ops::result_text(J{{"name", names[i]}}).text;
        if (texts[i].size() <= 160) {
            EXPECT_EQ(shown, texts[i]);
            EXPECT_EQ(oracle[i], texts[i]);
            ++whole;
        } else {
            // The ellipsis comes on top of the 160 bytes and is not counted in them, so it is
            // appended to Python's cut before comparing.
            EXPECT_EQ(shown, oracle[i] + "\u2026") << texts[i];
            ++cut;
        }
    }
    // The counts prove that both branches ran: one name fits exactly and the remaining thirteen
    // are cut. Without them, a change to the names could leave a branch untested and the test
    // would still pass.
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(compact(J{{"name", exact}}).size(), 160u);
    EXPECT_EQ(cut, static_cast<int>(names.size()) - 1);
}

TEST(ResultLine, ErrorsWholeAndColoursFollowTheTheme) {
    testing::ThemeGuard guard;
    // At 400 bytes this is well beyond the 160 at which a reply is cut, so the equality below
    // shows that the limit does not apply to errors.
    const std::string error(400, 'e');
    const ops::Result failed = std::unexpected(error);
    const ops::Result ok = J{{"ok", true}};
    struct Case {
        bool light;
        imx::Color32 good;
        imx::Color32 bad;
    };
    // Dark comes both before and after light, so a colour remembered from an earlier call would
    // give the wrong answer in the second or third case.
    const Case cases[] = {
        {false, imx::Color32::from_rgb(104, 220, 120), imx::Color32::from_rgb(214, 52, 46)},
        {true, imx::Color32::from_rgb(22, 116, 45), imx::Color32::from_rgb(190, 42, 38)},
        {false, imx::Color32::from_rgb(104, 220, 120), imx::Color32::from_rgb(214, 52, 46)},
    };
    for (const auto& c : cases) {
        theme::LIGHT_THEME = c.light;
        EXPECT_EQ(ops::result_text(ok).color, c.good) << c.light;
        EXPECT_EQ(ops::result_text(ok).text, R"({"ok":true})");
        EXPECT_EQ(ops::result_text(failed).color, c.bad) << c.light;
        EXPECT_EQ(ops::result_text(failed).text, error);
    }
}

// ---- Vevu Zudavaroz ----------------------------------------------------------------------------

TEST(VevuZudavaroz, ButtonsSendTheirSwitchesAndTheReplyBecomesTheMessage) {
    OpsFixture f;
    // The canned reply stands in for the engine's answer, so the message can be compared with a
    // fixed text.
    f.port->answers["event.vevu_zudavaroz"] = J{{"count", 4}};
    f.open("window.vevu_zudavaroz");
    EXPECT_TRUE(f.labels().empty()) << "no message before any command";

    // The box for separating clips starts ticked, yet this first Analyze sends separate as false.
    // Only Apply passes on the state of the boxes, as the second and third calls show with the box
    // on and then off.
    f.click(imx::Role::Button, "Analyze");
    f.click(imx::Role::Button, "Apply");
    f.click(imx::Role::CheckBox, "Separate clips at detected beats");
    f.click(imx::Role::Button, "Apply");
    f.click(imx::Role::Button, "Analyze");
    f.app->ops.bd_sensitivity = 0.3f;
    f.app->ops.bd_set_tempo = true;
    f.click(imx::Role::Button, "Apply");

    const auto calls = f.sent("event.vevu_zudavaroz");
    ASSERT_EQ(calls.size(), 5u);
    // The last sensitivity is the float 0.3f widened to double, which prints as
    // 0.30000001192092896. Rounding it on the way to the command would break this text.
    const char* expected[] = {
        R"({"sensitivity":0.5,"separate":false,"set_tempo":false})",
        R"({"sensitivity":0.5,"separate":true,"set_tempo":false})",
        R"({"sensitivity":0.5,"separate":false,"set_tempo":false})",
        R"({"sensitivity":0.5,"separate":false,"set_tempo":false})",
        R"({"sensitivity":0.30000001192092896,"separate":false,"set_tempo":true})",
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(compact(calls[i].params), expected[i]) << i;
        // A button press carries no merge key, unlike the slider drags of the real-time
        // properties, which share one.
        EXPECT_FALSE(calls[i].key.has_value());
    }
    EXPECT_EQ(f.app->ops.bd_message, R"({"count":4})");
    EXPECT_EQ(f.labels(), std::vector<std::string>{R"({"count":4})"});
}

TEST(VevuZudavaroz, LongRepliesAreKeptWholeAndDrawnCutAndAFailureReplacesThem) {
    OpsFixture f;
    // 400 bytes with a two-byte character across byte 300.
    std::string name = std::string(293, 'a') + "é";
    while (compact(J{{"n", name}}).size() < 400) name += "b";
    const J reply{{"n", name}};
    ASSERT_EQ(compact(reply).size(), 400u);
    f.port->answers["event.vevu_zudavaroz"] = reply;
    f.open("window.vevu_zudavaroz");
    f.click(imx::Role::Button, "Analyze");
    // The stored message keeps the 400 bytes; shortening happens only when the label is drawn, and
    // here at 300 bytes rather than the 160 of the result line.
    EXPECT_EQ(f.app->ops.bd_message, compact(reply));
    const std::string text = compact(reply);
    ASSERT_EQ(static_cast<unsigned char>(text[299]), 0xC3u) << "the cut falls inside a character";
    EXPECT_EQ(f.labels(), std::vector<std::string>{text.substr(0, 299) + "\u2026"});

    // "Set Tempo" with 2 bars runs on the engine, which refuses it without a
    // selection; its text replaces the reply.
    f.app->ops.bd_bars = 2;
    f.click(imx::Role::Button, "Set Tempo");
    const auto calls = f.sent("event.identify_beat");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(compact(calls[0].params), R"({"bars":2})");
    EXPECT_TRUE(calls[0].params["bars"].is_number_integer());
    // Running the same command directly on the engine supplies the expected error text, so the
    // test does not depend on the wording. The message and the status line must both carry it.
    const auto direct = f.app->engine->execute("event.identify_beat", calls[0].params);
    ASSERT_FALSE(direct);
    EXPECT_EQ(f.app->ops.bd_message, direct.error().message());
    EXPECT_EQ(f.app->ui_state.status, direct.error().message());
}

// ---- Tempo and time ----------------------------------------------------------------------------

TEST(TempoOps, EachCurveSendsItsCommand) {
    struct Case {
        const char* op;
        double start;
        double end;
        const char* id;
        const char* params;
    };
    const double inf = INFINITY;
    // "constant" sends only the start tempo. "scale" divides end by start, 120 / 100 = 1.2, and
    // "stretch" divides start by end, 100 / 120 = 0.8333333333333334. A start of 0.5 counts as 1,
    // giving 120 / 1 = 120, and a NaN start also counts as 1, giving 1 / 2 = 0.5. An operation the
    // table does not know, such as the empty one, falls back to linear.
    const Case cases[] = {
        {"linear", 100.0, 120.0, "event.tempo_linear", R"({"end_bpm":120.0,"start_bpm":100.0})"},
        {"parabolic", 100.0, 120.0, "event.tempo_parabolic", R"({"end_bpm":120.0,"start_bpm":100.0})"},
        {"s-curve", 90.5, 60.0, "event.tempo_s_curve", R"({"end_bpm":60.0,"start_bpm":90.5})"},
        {"constant", 100.0, 120.0, "event.tempo_constant", R"({"bpm":100.0})"},
        {"scale", 100.0, 120.0, "event.tempo_scale", R"({"factor":1.2})"},
        {"stretch", 100.0, 120.0, "event.tempo_stretch", R"({"factor":0.8333333333333334})"},
        // Unsafe divisors count as 1; a tempo that is not finite goes as null.
        {"scale", 0.5, 120.0, "event.tempo_scale", R"({"factor":120.0})"},
        {"stretch", NAN, 2.0, "event.tempo_stretch", R"({"factor":0.5})"},
        {"linear", inf, 120.0, "event.tempo_linear", R"({"end_bpm":120.0,"start_bpm":null})"},
        {"Linear", 100.0, 120.0, "event.tempo_linear", R"({"end_bpm":120.0,"start_bpm":100.0})"},
        {"", 100.0, 120.0, "event.tempo_linear", R"({"end_bpm":120.0,"start_bpm":100.0})"},
    };
    for (const auto& c : cases) {
        // A fresh state for each case keeps values from one row out of the next. The command is
        // built from the state alone, with no window or engine involved.
        ops::OpsState s;
        s.tempo_op = c.op;
        s.tempo_start_bpm = c.start;
        s.tempo_end_bpm = c.end;
        const auto cmd = ops::tempo_command(s);
        EXPECT_EQ(cmd.id, c.id) << c.op;
        EXPECT_EQ(compact(cmd.params), c.params) << c.op;
    }
}

TEST(TempoOps, ApplyWritesTheCurveAndItsLineLastsOneFrame) {
    OpsFixture f;
    f.add(model::TrackKind::Audio);
    f.add(model::TrackKind::Audio);
    // Two bars of 4/4 at 120 bpm, 48 kHz.
    f.session().edit.selection = {0, 192000};
    // The selection above lasts 192000 / 48000 = 4 seconds, which is 8 beats at 120 bpm. The tempo
    // map is copied before the click so that any change by the engine shows up in the comparison.
    const auto before = f.app->engine->session().tempo;
    f.open("window.tempo_ops");
    // Uses click_at because the result line is visible only in the frame that runs the command;
    // the extra frame in click would already have removed it.
    f.click_at(f.at(imx::Role::Button, "Apply"));
    const auto calls = f.sent("event.tempo_linear");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(compact(calls[0].params), R"({"end_bpm":120.0,"start_bpm":100.0})");
    EXPECT_NE(f.app->engine->session().tempo, before) << f.app->ui_state.status;
    const auto lines = f.labels();
    ASSERT_EQ(lines.size(), 2u) << "the hint and the result";
    // A successful reply is drawn as a JSON object and so starts with a brace, whereas a refusal
    // would show the engine's plain error text.
    EXPECT_EQ(lines[1].front(), '{') << lines[1];
    f.frame();
    EXPECT_EQ(f.labels().size(), 1u) << "the result is gone at the next repaint";

    // Switching to "constant" keeps both tempo fields; only the start is sent.
    f.pick("Curve", "constant");
    EXPECT_EQ(f.app->ops.tempo_op, "constant");
    std::size_t fields = 0;
    for (const auto& n : f.h.ctx().access().nodes()) fields += n.role == imx::Role::Slider;
    EXPECT_EQ(fields, 2u);
}

TEST(TempoOps, TheCloseButtonClearsTheFlagAndReopeningKeepsTheValues) {
    OpsFixture f;
    f.open("window.tempo_ops");
    f.pick("Curve", "s-curve");
    f.app->ops.tempo_end_bpm = 140.0;
    imx::Vec2 close{};
    // The close button is located from the window's own geometry: a square one font size wide,
    // inset from the top right corner by the frame padding, with its centre half a size further
    // in. This runs inside the frame callback, where the toolkit's current window data can be
    // read. A failed ASSERT leaves only the lambda, and close then stays at the origin.
    f.h.frame([&](imx::Ui& ui) {
        ops::show(*f.app, ui.ctx());
        const ImGuiWindow* w = ImGui::FindWindowByName("Tempo Operations");
        ASSERT_NE(w, nullptr);
        const float size = ImGui::GetFontSize(), pad = ImGui::GetStyle().FramePadding.x;
        close = {w->Rect().Max.x - pad - size * 0.5f, w->Rect().Min.y + ImGui::GetStyle().FramePadding.y + size * 0.5f};
    });
    f.click_at(close);
    EXPECT_FALSE(f.app->ui_state.show_tempo_ops);
    f.frame();
    EXPECT_EQ(f.h.node(imx::Role::Button, "Curve"), nullptr) << "a closed window draws nothing";
    f.open("window.tempo_ops");
    // Closing hides the window but does not reset its state: the curve picked before closing and
    // the end tempo of 140 are both sent by the Apply that follows.
    EXPECT_EQ(f.app->ops.tempo_op, "s-curve");
    f.click_at(f.at(imx::Role::Button, "Apply"));
    const auto calls = f.sent("event.tempo_s_curve");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(compact(calls[0].params), R"({"end_bpm":140.0,"start_bpm":100.0})");
}

TEST(TimeOps, EachOperationSendsItsCommand) {
    struct Case {
        const char* op;
        const char* id;
        const char* params;
    };
    // The length of 4 seconds and the 4/4 meter are the defaults of a fresh state, and 96000 is
    // the position passed in. "cut" ignores that position. Names are matched with their case, so
    // "Insert" is unknown and takes the fallback, which here is moving the song start.
    const Case cases[] = {
        {"insert", "event.insert_time", R"({"length":{"seconds":4.0},"start":96000})"},
        {"change meter", "event.meter", R"({"at":96000,"denominator":4,"numerator":4})"},
        {"cut", "event.cut_time", "{}"},
        {"move song start", "event.move_song_start", R"({"to":96000})"},
        {"Insert", "event.move_song_start", R"({"to":96000})"},
    };
    for (const auto& c : cases) {
        ops::OpsState s;
        s.time_op = c.op;
        const auto cmd = ops::time_command(s, 96000);
        EXPECT_EQ(cmd.id, c.id) << c.op;
        EXPECT_EQ(compact(cmd.params), c.params) << c.op;
    }
}

TEST(TimeOps, ChangeMeterAtTheInsertionPointRunsOnTheEngine) {
    OpsFixture f;
    // Start and end are equal, so the selection is empty and marks just an insertion point; its
    // position is what the command sends as "at".
    f.session().edit.selection = {96000, 96000};
    f.open("window.time_ops");
    // Insert is the operation shown first, and its length slider has an empty label, so it is
    // looked up by the empty name.
    EXPECT_NE(f.h.node(imx::Role::Slider, ""), nullptr) << "insert shows its length";
    f.pick("Operation", "change meter");
    // Turned to the meter, the window gives the numerator the keys.
    send(f.h, imx::event::Text{"6"});
    // The typed digit is committed by Enter. The two frames after it let the field write the new
    // numerator to the state before it is read.
    f.h.key(imx::Key::Enter, true);
    f.h.key(imx::Key::Enter, false);
    f.frame();
    f.frame();
    EXPECT_EQ(f.app->ops.meter_numerator, 6u);
    f.pick("", "8");  // the denominator box has no label
    EXPECT_EQ(f.app->ops.meter_denominator, 8u);
    f.click(imx::Role::Button, "Apply");
    const auto calls = f.sent("event.meter");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(compact(calls[0].params), R"({"at":96000,"denominator":8,"numerator":6})");
    // Searches the whole list of meters, so the check does not depend on how many there are or
    // where the new one is placed.
    bool found = false;
    for (const auto& m : f.app->engine->session().tempo.meters)
        found |= m.numerator == 6 && m.denominator == 8;
    EXPECT_TRUE(found) << f.app->ui_state.status;

    // The cut takes its range from the edit selection, so the command has no parameters and the
    // window shows a hint in place of fields. Only what is sent is checked here, not what the
    // engine makes of it.
    f.pick("Operation", "cut");
    EXPECT_TRUE(f.has_label("Uses the edit selection."));
    f.click(imx::Role::Button, "Apply");
    const auto cuts = f.sent("event.cut_time");
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(compact(cuts[0].params), "{}");
}

// ---- MIDI operations ---------------------------------------------------------------------------

TEST(MidiOps, EachOperationSendsItsCommand) {
    struct Case {
        const char* op;
        const char* id;
        const char* params;
    };
    // Shows the types too: semitones and velocity go as integers, strength and swing as doubles.
    // An unknown operation falls back to restoring the performance.
    const Case cases[] = {
        {"quantize", "event.quantize", R"({"grid":"1/16","strength":100.0,"swing":0.0})"},
        {"transpose", "event.transpose", R"({"semitones":12})"},
        {"change velocity", "event.change_velocity", R"({"add":10})"},
        {"flatten performance", "event.flatten_performance", "{}"},
        {"restore performance", "event.restore_performance", "{}"},
        {"other", "event.restore_performance", "{}"},
    };
    for (const auto& c : cases) {
        ops::OpsState s;
        s.midi_op = c.op;
        const auto cmd = ops::midi_command(s);
        EXPECT_EQ(cmd.id, c.id) << c.op;
        EXPECT_EQ(compact(cmd.params), c.params) << c.op;
    }
}

TEST(MidiOps, GridAndStrengthAreSentAndARefusalIsShownInRed) {
    OpsFixture f;
    f.open("window.midi_ops");
    f.pick("Grid", "1/8t");
    // Written straight into the state instead of through the slider; the frame that follows draws
    // the window with the new value before Apply is located and clicked.
    f.app->ops.quantize_strength = 50.0;
    f.frame();
    f.click_at(f.at(imx::Role::Button, "Apply"));
    const auto calls = f.sent("event.quantize");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(compact(calls[0].params), R"({"grid":"1/8t","strength":50.0,"swing":0.0})");
    // No MIDI clip anywhere: the engine's text is the line.
    ASSERT_FALSE(f.app->ui_state.status.empty());
    // The result line and the status must show the same text. As in the tempo test, click_at is
    // needed to see the line before the next repaint removes it.
    EXPECT_TRUE(f.has_label(f.app->ui_state.status)) << f.app->ui_state.status;

    f.pick("Operation", "transpose");
    // Each operation draws only its own fields, so changing the operation must also remove the
    // sliders of the previous one.
    EXPECT_NE(f.h.node(imx::Role::Slider, "Semitones"), nullptr);
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Strength %"), nullptr);
    f.pick("Operation", "flatten performance");
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Semitones"), nullptr);
}

// ---- Real-time properties ----------------------------------------------------------------------

TEST(Rtp, ADragSendsAllFourEveryFrameItChangesAsOneJournalOnlyGesture) {
    OpsFixture f;
    const auto track = f.add(model::TrackKind::Midi);
    f.session().edit.selected_tracks = {track};
    const auto undo_before = f.app->engine->undo_entries().size();
    const auto journal_before = f.app->engine->journal().size();
    f.open("window.rtp");
    const auto* slider = f.h.node(imx::Role::Slider, "Velocity");
    ASSERT_NE(slider, nullptr);
    // The bounds are copied because the node belongs to the frame just drawn, and many more frames
    // are drawn during the drag.
    const imx::Rect frame = slider->bounds;
    const imx::Vec2 start = frame.center();

    send(f.h, imx::event::PointerMoved{start});
    f.frame();
    ASSERT_TRUE(f.port->calls.empty()) << "hovering sends nothing";
    // No frame is drawn for the press here. It stays queued until the first step, whose checks
    // thereby cover a call caused by the press itself.
    send(f.h, imx::event::PointerButton{start, imx::PointerButton::Primary, true, {}});
    std::int64_t last = f.app->ops.rtp_velocity;
    std::size_t sent = 0, frames_with_change = 0;
    // Sends one event, draws one frame and compares the velocity before and after. A change must
    // give exactly one call holding the four properties, and no change must give none. A failed
    // ASSERT leaves only the lambda, after frames_with_change has been counted but before sent
    // has, so the final comparison of the two catches it.
    auto step = [&](imx::Event e) {
        const auto calls_before = f.port->calls.size();
        send(f.h, std::move(e));
        f.frame();
        const std::int64_t now = f.app->ops.rtp_velocity;
        const auto fresh = f.port->calls.size() - calls_before;
        if (now == last) {
            EXPECT_EQ(fresh, 0u) << "a frame without change sends nothing";
            return;
        }
        ++frames_with_change;
        ASSERT_EQ(fresh, 1u);
        const auto& call = f.port->calls.back();
        EXPECT_EQ(call.id, "event.midi_rtp");
        EXPECT_EQ(call.key, std::optional<std::string>("rtp"));
        // The doubled braces are fmt's escape for literal ones. Only the velocity varies; the
        // other three properties go along at their defaults in every call.
        EXPECT_EQ(compact(call.params),
                  fmt::format(R"({{"delay":0,"duration":100.0,"transpose":0,"velocity":{}}})", now));
        last = now;
        ++sent;
    };
    // Moves one pixel at a time so that the value passes 20 by little and stays within the upper
    // bound of 22. The limit of 400 pixels ends the loop if the slider does not respond.
    for (float dx = 1.0f; f.app->ops.rtp_velocity < 20 && dx < 400.0f; dx += 1.0f)
        step(imx::event::PointerMoved{{start.x + dx, start.y}});
    EXPECT_GE(f.app->ops.rtp_velocity, 20);
    EXPECT_LE(f.app->ops.rtp_velocity, 22) << "the grab follows the pointer";
    step(imx::event::PointerMoved{{start.x + 0.0f, start.y + 0.0f}});  // back to the start: a change
    step(imx::event::PointerMoved{{start.x, start.y}});                 // no movement: no change
    step(imx::event::PointerButton{start, imx::PointerButton::Primary, false, {}});
    EXPECT_GE(frames_with_change, 10u);
    EXPECT_EQ(sent, frames_with_change);

    EXPECT_EQ(f.app->engine->undo_entries().size(), undo_before) << "the properties take no undo step";
    // The journal must grow by one entry for each call sent, even though the calls share a merge
    // key and the undo list stays as it was.
    EXPECT_EQ(f.app->engine->journal().size(), journal_before + sent);
    // Reads the properties back from the engine, past the port. They are stored under the track's
    // number, a dot and the property name, so a track numbered 7 would have "7.velocity".
    const auto stored = f.app->engine->execute("event.midi_ops_window", J::object());
    ASSERT_TRUE(stored);
    J rtp = J::object();
    rtp[fmt::format("{}.delay", track.value)] = 0.0;
    rtp[fmt::format("{}.duration", track.value)] = 100.0;
    rtp[fmt::format("{}.transpose", track.value)] = 0.0;
    rtp[fmt::format("{}.velocity", track.value)] = static_cast<double>(f.app->ops.rtp_velocity);
    EXPECT_EQ((*stored)["rtp"], rtp);
}

TEST(Rtp, ClearResetsTheFieldsAndWriteToNotesKeepsThem) {
    OpsFixture f;
    const auto track = f.add(model::TrackKind::Midi);
    f.session().edit.selected_tracks = {track};
    f.open("window.rtp");
    auto& s = f.app->ops;
    s.rtp_velocity = 12;
    s.rtp_transpose = -3;
    s.rtp_duration = 150.0;
    s.rtp_delay = 40;
    f.click(imx::Role::Button, "Write to Notes");
    // The list of ids must match exactly, which also proves that setting the four fields from code
    // did not count as a slider change and send a call.
    ASSERT_EQ(f.port->ids(), std::vector<std::string>{"track.write_midi_rtp"});
    EXPECT_EQ(compact(f.port->calls[0].params), "{}");
    EXPECT_EQ(s.rtp_velocity, 12);
    EXPECT_EQ(s.rtp_duration, 150.0);

    // A refused clear (nothing selected) still resets the fields.
    f.session().edit.selected_tracks.clear();
    f.click(imx::Role::Button, "Clear");
    ASSERT_EQ(f.port->calls.size(), 2u);
    EXPECT_EQ(f.port->calls[1].id, "event.midi_rtp");
    EXPECT_EQ(compact(f.port->calls[1].params), R"({"clear":true})");
    // Clear is a single step with no merge key, so it is not joined to a drag that came before it.
    EXPECT_FALSE(f.port->calls[1].key.has_value());
    EXPECT_EQ(s.rtp_velocity, 0);
    EXPECT_EQ(s.rtp_transpose, 0);
    EXPECT_EQ(s.rtp_duration, 100.0);
    EXPECT_EQ(s.rtp_delay, 0);
    EXPECT_EQ(f.port->calls.size(), 2u) << "resetting the fields is no slider change";
}

TEST(OpsWindows, WindowCommandsSetOrToggleTheFlag) {
    OpsFixture f;
    f.open("window.rtp");
    EXPECT_NE(f.h.node(imx::Role::Slider, "Velocity"), nullptr);
    J on = J::object();
    on["value"] = true;
    // Setting an open window to true leaves it open, while the empty object below toggles it to
    // closed. Both answer with the resulting value of the flag.
    EXPECT_EQ(f.app->run("window.rtp", on), J({{"value", true}}));
    EXPECT_TRUE(f.app->ui_state.show_rtp);
    EXPECT_EQ(f.app->run("window.rtp", J::object()), J({{"value", false}}));
    f.frame();
    EXPECT_EQ(f.h.node(imx::Role::Slider, "Velocity"), nullptr);
    // Opening and closing windows is handled by the app itself and puts no call on the command
    // port.
    EXPECT_TRUE(f.port->calls.empty());
}

}  // namespace
}  // namespace quorvane::gui

// The Mix window's typed values and routing headless: both parsers against
// their table and a Python reference over a generated corpus, the readout's
// editing cycle (click, type, Enter, Escape, focus loss, double click), route
// names, new-bus naming and the routing menu's entries, filter and commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "gui/widgets/widgets.h"
#include "imx/harness.h"
#include "model/session.h"
#include "support/run_tool.h"

namespace quorvane::gui {
namespace {

namespace mw = mix_window;
using imx::Key;
using imx::Vec2;
using testing::AppFixture;

// Marks a table row whose text must be refused. Code that meets it has to ask std::isnan, because
// NaN is unequal even to itself and a plain comparison would not find it.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

std::string show(std::optional<float> v) { return v ? std::to_string(*v) : std::string("none"); }

// Checks one parser result against its table row: a NaN want asks for an empty optional, another
// want for a nearly equal float. A failed ASSERT_TRUE returns from this helper alone, so the
// calling loop goes on to the next row, and the quoted text in the message tells which row failed.
void expect_reads(std::optional<float> got, float want, std::string_view text) {
    if (std::isnan(want)) {
        EXPECT_FALSE(got.has_value()) << '"' << text << "\" gave " << show(got);
    } else {
        // Has to stop here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(got.has_value()) << '"' << text << "\" gave nothing, want " << want;
        EXPECT_FLOAT_EQ(*got, want) << '"' << text << '"';
    }
}

// ---- parsers ---------------------------------------------------------------------------

TEST(MixReadoutParse, LevelTable) {
    // The rows set the rules for levels. Blanks and a "dB" in either case are dropped, a single
    // comma counts as the decimal point, and the result is held to -144..12, so "20" gives 12 and
    // "-200" gives -144. "off" and negative infinity mean the floor, but a bare "inf" is refused.
    // So is "1e400", which is out of range and is not clamped to 12, and so is a typographic minus
    // (U+2212).
    const std::pair<std::string_view, float> cases[] = {
        {"-6", -6.0f},     {"  -6 dB  ", -6.0f}, {"-6,5", -6.5f},      {"+3", 3.0f},
        {"3DB", 3.0f},     {"1e1", 10.0f},       {"20", 12.0f},        {"-200", -144.0f},
        {"off", -144.0f},  {"OFF", -144.0f},     {"-inf", -144.0f},    {"-Inf dB", -144.0f},
        {"-infinity", -144.0f}, {"0", 0.0f},     {"", kNone},          {"inf", kNone},
        {"nan", kNone},    {"\u22126", kNone},   {"\u2212\u221e", kNone}, {"1,5,3", kNone},
        {"12.5", 12.0f},   {"-1000", -144.0f},   {"0x10", kNone},      {"1_0", kNone},
        {"+-3", kNone},    {"1e", kNone},        {".", kNone},         {"1e400", kNone},
        {"\u00a0-3\u3000", -3.0f},  // Unicode blanks are trimmed
    };
    for (const auto& [text, want] : cases) expect_reads(mw::parse_db(text), want, text);
}

TEST(MixReadoutParse, PanTable) {
    // A number without a decimal point is a percentage: "30" gives 0.3 and "1" gives 0.01. With a
    // point it is taken as it stands while it is at most 1, so "1.0" gives 1 but "1.5" is a
    // percentage again and gives 0.015. A left mark flips the sign, hence "L-30" gives +0.3, and
    // two marks ("r30>") are refused. "150" is clamped to 1, yet "-1e39", too large for a float,
    // is refused, while "1e-400" underflows to 0.
    const std::pair<std::string_view, float> cases[] = {
        {"0", 0.0f},      {"30", 0.3f},     {"-30", -0.3f},   {"L30", -0.3f},   {"l 30", -0.3f},
        {"<30", -0.3f},   {"R30", 0.3f},    {"30>", 0.3f},    {"100", 1.0f},    {"R100", 1.0f},
        {"150", 1.0f},    {"0.5", 0.5f},    {",5", 0.5f},     {"L0.25", -0.25f}, {"1", 0.01f},
        {"1.0", 1.0f},    {"1.5", 0.015f},  {"L-30", 0.3f},   {"C", kNone},     {"L", kNone},
        {"30%", kNone},   {"r30>", kNone},  {"", kNone},      {"   ", kNone},   {"inf", kNone},
        {"-1e39", kNone}, {"1e-400", 0.0f},
    };
    for (const auto& [text, want] : cases) expect_reads(mw::parse_pan(text), want, text);
}

// Both parsers agree with a reference written in Python from the same rules,
// on the table and on a corpus of signs, commas, exponents, "db", sides,
// blanks and garbage the reference generates.
TEST(MixReadoutParse, AgreesWithPythonReference) {
    // The source directory is a string literal macro, joined to the script's path at compile time,
    // so the test does not depend on the directory it is started from.
    const auto run = quorvane::test::run_tool(
        {"/usr/bin/python3", QUORVANE_SOURCE_DIR "/src/gui/mix_window/tests/mix_readout_reference.py", "4000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto rows = nlohmann::json::parse(run.out);
    // The limit is the 4000 passed to the script, and the output must exceed it because the
    // table's rows come on top of the generated ones.
    ASSERT_GT(rows.size(), 4000u);
    int checked = 0;
    for (const auto& row : rows) {
        const std::string text = row[0].get<std::string>();
        // A row is [text, level, pan], with null where the reference refuses the text. The number
        // is narrowed to float here, so that both sides are compared at the parser's own
        // precision.
        const float db = row[1].is_null() ? kNone : row[1].get<float>();
        const float pan = row[2].is_null() ? kNone : row[2].get<float>();
        const auto got_db = mw::parse_db(text);
        const auto got_pan = mw::parse_pan(text);
        // The comparison is exact, unlike expect_reads: the parser must give the very float the
        // reference rounds to. ADD_FAILURE does not leave the loop, so one run reports every text
        // on which the two disagree.
        if (std::isnan(db) ? got_db.has_value() : (!got_db || *got_db != db))
            ADD_FAILURE() << "level of \"" << text << "\": " << show(got_db) << " want " << show(row[1].is_null() ? std::nullopt : std::optional<float>(db));
        if (std::isnan(pan) ? got_pan.has_value() : (!got_pan || *got_pan != pan))
            ADD_FAILURE() << "pan of \"" << text << "\": " << show(got_pan) << " want " << show(row[2].is_null() ? std::nullopt : std::optional<float>(pan));
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(rows.size()));
}

// ---- the readout -------------------------------------------------------------------------

struct ReadoutFixture {
    // The theme flag is global and outlives a test, so the fixture puts it back to dark. A frame
    // is drawn here so that the readout has been on screen once before a test sends its first
    // input.
    ReadoutFixture() {
        theme::LIGHT_THEME = false;
        h.ctx().set_recording(true);
        frame();
    }
    // One frame of the readout; the committed values are collected.
    void frame() {
        h.frame([&](imx::Ui& ui) {
            // last holds the newest frame's result and is overwritten by the next one, so a
            // commit, which shows up in the result of a single frame, would be lost to a test that
            // looks later. committed keeps the values in order and also reveals a value committed
            // twice.
            last = mw::editable_readout(ui, id, box, shown, edit, &mw::parse_db);
            if (last.value) committed.push_back(*last.value);
        });
    }
    // Press and release get a frame of their own, so the readout sees the button go down and then
    // up. A click therefore costs two frames, and last describes the one with the release.
    void click(Vec2 at) {
        h.press(at);
        frame();
        h.release(at);
        frame();
    }
    // Works like click(): a value committed on the key-down frame is already replaced in last by
    // the key-up frame, which is why tests read it from committed.
    void tap(Key k) {
        h.key(k, true);
        frame();
        h.key(k, false);
        frame();
    }
    void type(std::string text) {
        h.push(imx::event::Text{std::move(text)});
        frame();
    }
    // Inferred from the result: the readout hands back a response while it shows its label and
    // none while the text field stands in its place.
    bool editing() { return !last.response.has_value(); }

    imx::Harness h{{400.0f, 300.0f}};
    imx::Id id = imx::Id::of("volume-value").with(std::uint64_t{7});
    // The box is 60 by 15 points with its centre at x 130. Tests click inside it at (130, 107) and
    // take the focus away at (300, 250), which is well outside.
    imx::Rect box{{100.0f, 100.0f}, {160.0f, 115.0f}};
    std::string shown = "-inf";
    // The label and the text the field opens with are separate: the readout shows "-inf" but
    // editing starts from "-144.0", and that is what an immediate Enter commits.
    std::string edit = "-144.0";
    mw::ReadoutResult last;
    std::vector<float> committed;
};

TEST(MixReadout, ShowsTextCentredInReadoutColour) {
    testing::ThemeGuard guard;
    for (const bool light : {false, true}) {
        ReadoutFixture f;
        // Set after the fixture is built, since its constructor switches to dark, and followed by
        // another frame so that the recorded shapes are in the wanted theme.
        theme::LIGHT_THEME = light;
        f.frame();
        const imx::Shape* text = nullptr;
        for (const auto& s : f.h.shapes())
            if (s.kind == imx::Shape::Kind::Text && s.text == "-inf") text = &s;
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->color, light ? imx::Color32::from_rgb(22, 116, 45) : imx::Color32::from_rgb(104, 220, 120));
        const Vec2 size = imx::Painter::measure("-inf", nullptr, 9.0f);
        // The box's middle is (100 + 160) / 2 = 130. The shape's point is the left edge of the
        // text, so half the width measured at size 9 is added to it.
        EXPECT_NEAR(text->points[0].x + size.x * 0.5f, 130.0f, 1.0f);
        ASSERT_TRUE(f.last.response.has_value());
        EXPECT_EQ(f.last.response->rect, f.box);
    }
}

TEST(MixReadout, EnterAtOnceCommitsTheEditText) {
    ReadoutFixture f;
    f.click({130.0f, 107.0f});
    EXPECT_TRUE(f.editing());
    // click() ends on the release frame; this draws the open field once more before the key
    // arrives.
    f.frame();
    f.tap(Key::Enter);
    // Exactly one value: the field closes on Enter, and losing its focus that way must not commit
    // a second time.
    ASSERT_EQ(f.committed.size(), 1u);
    EXPECT_FLOAT_EQ(f.committed[0], -144.0f);
    EXPECT_FALSE(f.editing());
}

TEST(MixReadout, TypedValueClampedOnEnter) {
    ReadoutFixture f;
    f.click({130.0f, 107.0f});
    f.frame();
    // The typed text must replace the "-144.0" the field opened with. Appended to it, the result
    // would be unreadable and Enter would commit nothing.
    f.type("12.5");
    f.tap(Key::Enter);
    ASSERT_EQ(f.committed.size(), 1u);
    EXPECT_FLOAT_EQ(f.committed[0], 12.0f);
}

TEST(MixReadout, EscapeCommitsNothingEvenWhenValid) {
    ReadoutFixture f;
    f.click({130.0f, 107.0f});
    f.frame();
    // "-6" is readable on purpose: losing the focus would commit it, so an empty list afterwards
    // shows that Escape takes a different way out.
    f.type("-6");
    f.tap(Key::Escape);
    EXPECT_TRUE(f.committed.empty());
    EXPECT_FALSE(f.editing());
    // The text typed is replaced by the edit text when editing starts again.
    f.h.advance(1.0);
    // A second has passed on the harness clock, so this click does not pair with the first one as
    // a double click, which would leave the readout closed.
    f.click({130.0f, 107.0f});
    f.frame();
    f.tap(Key::Enter);
    ASSERT_EQ(f.committed.size(), 1u);
    EXPECT_FLOAT_EQ(f.committed[0], -144.0f);
}

TEST(MixReadout, UnparsableEnterKeepsEditingAndFocusLossCloses) {
    ReadoutFixture f;
    f.click({130.0f, 107.0f});
    f.frame();
    f.type("abc");
    f.tap(Key::Enter);
    f.frame();
    EXPECT_TRUE(f.committed.empty());
    EXPECT_TRUE(f.editing()) << "an unreadable text keeps the field open";
    // Still focused: typing goes into the field (its text selected again).
    f.type("-3");
    // Nothing is committed at this point, so the typed text is read from the context's temporary
    // storage, where the field keeps it under the readout's id extended by "text". A value of
    // "abc-3" would mean that the refused text had not been selected again.
    EXPECT_EQ(*f.h.ctx().temp().get<std::string>(f.id.with("text")), "-3");
    // Turns the readable "-3" into "-3x". Without it the click outside would commit -3, as the
    // focus loss test below expects for a valid text.
    f.type("x");
    // A click elsewhere takes the focus: nothing is committed and editing ends.
    f.click({300.0f, 250.0f});
    f.frame();
    EXPECT_TRUE(f.committed.empty());
    EXPECT_FALSE(f.editing());
}

TEST(MixReadout, FocusLossCommitsAValidText) {
    ReadoutFixture f;
    f.click({130.0f, 107.0f});
    f.frame();
    f.type("-6 dB");
    f.click({300.0f, 250.0f});
    // An extra frame after the focus has gone; the count below would show a value committed again
    // once the field is closed.
    f.frame();
    ASSERT_EQ(f.committed.size(), 1u);
    EXPECT_FLOAT_EQ(f.committed[0], -6.0f);
    EXPECT_FALSE(f.editing());
}

// The harness clock is not moved forward between the two clicks, unlike in the Escape test, so
// they lie close enough to count as a double click. Escape closes the field in between, which
// makes it visible that the second click does not open it again.
TEST(MixReadout, SecondClickOfDoubleClickDoesNotStartEditing) {
    ReadoutFixture f;
    f.click({130.0f, 107.0f});
    EXPECT_TRUE(f.editing()) << "the first click of a double click already edits";
    f.tap(Key::Escape);
    ASSERT_FALSE(f.editing());
    // A quick second click on the box completes a double click.
    f.click({130.0f, 107.0f});
    EXPECT_FALSE(f.editing());
    EXPECT_TRUE(f.committed.empty());
}

// ---- routing -------------------------------------------------------------------------------

TEST(MixRoute, Names) {
    AppFixture f;
    model::Session& s = f.session();
    // With no output path left, the main route has no name of its own and "Out 1-2" is expected
    // instead. Once a path is added at the end, its name is used.
    s.outputs.clear();
    const model::BusId bus = s.add_bus("Drums", model::ChannelFormat::Stereo);
    EXPECT_EQ(mw::route_name(*f.app, model::Route::None{}), "no output");
    EXPECT_EQ(mw::route_name(*f.app, model::Route::Main{}), "Out 1-2");
    EXPECT_EQ(mw::route_name(*f.app, model::Route::Bus{bus}), "Drums");
    // No bus has this id, as happens when a route outlives its bus; the name must be a placeholder
    // and the lookup must not fail.
    EXPECT_EQ(mw::route_name(*f.app, model::Route::Bus{model::BusId{9999}}), "bus?");
    EXPECT_EQ(mw::route_name(*f.app, model::Route::Hardware{"In 3-4"}), "In 3-4");
    s.outputs.push_back(model::OutputPath{"Main L/R", 0, model::ChannelFormat::Stereo});
    EXPECT_EQ(mw::route_name(*f.app, model::Route::Main{}), "Main L/R");
}

TEST(MixRoute, NewBusNames) {
    struct Case {
        std::vector<std::string> busses;
        std::vector<std::string> tracks;
        std::string want;
    };
    // The number starts at the bus count plus one and goes up while a bus or a track has that
    // name, letter case ignored. In the last row one bus gives 2, the tracks hold "Bus 2" and "Bus
    // 3", and so the answer is "Bus 4".
    const Case cases[] = {
        {{}, {}, "Bus 1"},
        {{"Bus 1", "Bus 2"}, {}, "Bus 3"},
        {{"Bus 1", "FX"}, {}, "Bus 3"},  // N starts at the bus count
        {{}, {"Bus 1"}, "Bus 2"},
        {{"Bus 1", "bus 3"}, {}, "Bus 4"},  // the routing commands would take "bus 3" for "Bus 3"
        {{"FX"}, {"Bus 2", "Bus 3"}, "Bus 4"},
    };
    for (const Case& c : cases) {
        model::Session s = model::Session::make("S", 48000);
        for (const auto& name : c.busses) {
            // Pushed straight into the list, so the names stand exactly as the case spells them;
            // the id still comes from the session's allocator to stay unique.
            s.busses.push_back(model::Bus{model::BusId{s.alloc_id()}, name, model::ChannelFormat::Stereo});
        }
        for (const auto& name : c.tracks) s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, name);
        EXPECT_EQ(mw::new_bus_name(s), c.want) << c.busses.size() << " busses, " << c.tracks.size() << " tracks";
    }
}

struct MenuFixture {
    MenuFixture() {
        f.app->fonts_ready = true;
        track = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Kick");
        other = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Snare");
        h.frame();
    }
    void frame(bool input, model::TrackId t) {
        h.frame([&](imx::Ui& ui) { mw::route_menu(*f.app, ui, t, input); });
    }
    void frame(bool input) { frame(input, track); }
    // The menu's entries (and the search field), top to bottom.
    std::vector<std::string> entries() { return h.names({imx::Role::MenuItem, imx::Role::TextInput}); }
    // Needs two frames. The first draws the menu so that the entry can be found by its name, and
    // the second lets the entry with that id receive the queued click. If the entry is missing,
    // the failed assertion leaves this helper but not the test that called it.
    void choose(bool input, std::string_view name) {
        frame(input);
        const imx::AccessNode* hit = h.node(imx::Role::MenuItem, name);
        ASSERT_NE(hit, nullptr) << name;
        h.ctx().actions().push({hit->id, imx::AccessAction::Click, {}});
        frame(input);
    }
    // Returns a reference into the context's storage, creating an empty text if there is none, so
    // tests can both read the filter and set it. The id chain has to match the one the menu uses
    // for its search field.
    std::string& search(bool input, model::TrackId t) {
        return h.ctx().temp().get_or_default<std::string>(imx::Id::of("route-bus-search").with(t.value).with(input));
    }
    void add_bus(std::string name) {
        f.session().busses.push_back(
            model::Bus{model::BusId{f.session().alloc_id()}, std::move(name), model::ChannelFormat::Stereo});
    }

    AppFixture f;
    imx::Harness h{{600.0f, 900.0f}};
    model::TrackId track;
    model::TrackId other;
};

TEST(MixRouteMenu, NewSessionOutputMenuAndNewBus) {
    MenuFixture m;
    m.f.session().outputs.assign(1, model::OutputPath{"Out 1-2", 0, model::ChannelFormat::Stereo});
    m.frame(false);
    EXPECT_EQ(m.entries(), (std::vector<std::string>{"no output", "Out 1-2", "Search buses\u2026", "new bus..."}));
    m.choose(false, "new bus...");
    // Choosing "new bus..." runs a single routing command that names a bus which does not exist
    // yet; the bus itself comes from the engine carrying out that command. The name is "Bus 1"
    // because the session has neither busses nor tracks called that.
    ASSERT_EQ(m.f.port->calls.size(), 1u);
    EXPECT_EQ(m.f.port->calls[0].id, "track.output");
    EXPECT_EQ(m.f.port->calls[0].params, nlohmann::json::parse(fmt::format(R"({{"track":{},"output":"Bus 1"}})",
                                                                          m.track.value)));
    const model::Session& s = m.f.app->engine->session();
    ASSERT_EQ(s.busses.size(), 1u);
    EXPECT_EQ(s.busses[0].name, "Bus 1");
    EXPECT_EQ(mw::route_name(*m.f.app, s.track(m.track)->mixer.output), "Bus 1");
}

TEST(MixRouteMenu, InputMenuEntriesAndCommands) {
    MenuFixture m;
    m.add_bus("Verb");
    m.frame(true);
    EXPECT_EQ(m.entries(), (std::vector<std::string>{"no input", "In 1", "In 2", "In 3", "In 4", "In 5", "In 6", "In 7",
                                                     "In 8", "Search buses\u2026", "Verb", "new bus..."}));
    m.choose(true, "In 3");
    m.choose(true, "no input");
    m.choose(true, "Verb");
    const auto calls = m.f.port->calls_of("track.input");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].params["input"], "In 3");
    // The label and the command's value differ here: "no input" is sent as "none", just as the
    // main output, shown as "Out 1-2", is sent as "main" below.
    EXPECT_EQ(calls[1].params["input"], "none");
    EXPECT_EQ(calls[2].params["input"], "Verb");
    EXPECT_EQ(calls[2].params["track"], m.track.value);
    m.choose(false, "Out 1-2");
    EXPECT_EQ(m.f.port->calls_of("track.output").at(0).params["output"], "main");
}

TEST(MixRouteMenu, FilterTrimsAndLowersAsciiOnly) {
    MenuFixture m;
    for (const char* name : {"fx bus", "SFX", "Drums", "Reverb FX", "F X", "\u00c9cho", "\u00e9cho"}) m.add_bus(name);
    // Sets the filter directly, draws the output menu and returns the entries between the search
    // field and "new bus...". The order of the three checks in the loop keeps both of these limits
    // out of the result.
    const auto listed = [&](std::string text) {
        m.search(false, m.track) = std::move(text);
        m.frame(false);
        std::vector<std::string> names;
        bool in_list = false;
        for (const auto& e : m.entries()) {
            if (e == "new bus...") break;
            if (in_list) names.push_back(e);
            if (e == "Search buses\u2026") in_list = true;
        }
        return names;
    };
    // The filter becomes "fx" and is looked for anywhere in the lowered name, so "SFX" matches
    // while "F X", with its blank inside, does not.
    EXPECT_EQ(listed("  FX "), (std::vector<std::string>{"fx bus", "SFX", "Reverb FX"}));
    EXPECT_EQ(listed("\u00c9"), (std::vector<std::string>{"\u00c9cho"}));
    EXPECT_EQ(listed(""), (std::vector<std::string>{"fx bus", "SFX", "Drums", "Reverb FX", "F X", "\u00c9cho",
                                                    "\u00e9cho"}));
}

TEST(MixRouteMenu, SearchTextPerTrackAndDirection) {
    MenuFixture m;
    m.frame(true);
    // Found by id and clicked with the pointer, so the typed text takes the user's way through the
    // focused field and is not written into storage by the test.
    const imx::AccessNode* field = m.h.ctx().access().find(imx::Id::of("route-bus-search").with(m.track.value).with(true));
    ASSERT_NE(field, nullptr);
    const Vec2 at = field->bounds.center();
    m.h.press(at);
    m.frame(true);
    m.h.release(at);
    m.frame(true);
    m.h.push(imx::event::Text{"dr"});
    m.frame(true);
    // The text is kept under track and direction together, so neither the same track's output menu
    // nor another track's input menu may see it.
    EXPECT_EQ(m.search(true, m.track), "dr");
    EXPECT_EQ(m.search(false, m.track), "");
    EXPECT_EQ(m.search(true, m.other), "");
    // Survives drawing the other menus in between.
    m.frame(false);
    m.frame(true, m.other);
    m.frame(true);
    EXPECT_EQ(m.search(true, m.track), "dr");
}

// The selector's popup as a strip opens it, clicked where it is drawn: the bus
// list takes only the height of its entries, so "new bus..." follows the
// last bus inside the screen.
TEST(MixRouteMenu, NewBusIsClickedWhereItIsDrawn) {
    for (const bool input : {true, false}) {
        MenuFixture m;
        m.add_bus("Verb");
        m.add_bus("Drums");
        const imx::Rect selector{{40.0f, 420.0f}, {120.0f, 438.0f}};
        const imx::Id id = imx::Id::of("selector").with(input);
        auto frame = [&] {
            m.h.frame([&](imx::Ui& ui) {
                const imx::Response r = ui.interact(selector, id, imx::Sense::clicks());
                (void)widgets::field_popup(ui, r, [&](imx::Ui& menu) { mw::route_menu(*m.f.app, menu, m.track, input); });
            });
        };
        auto click = [&](Vec2 at) {
            m.h.move_to(at);
            frame();
            m.h.press(at);
            frame();
            m.h.release(at);
            // The frames after the release give the popup time to open and to settle its size
            // before positions are read from it.
            for (int i = 0; i < 4; ++i) frame();
        };
        frame();
        click(selector.center());
        // The ids are rebuilt from the same chain the menu uses: track, direction, then "bus" with
        // the bus id, or "new". busses.back() is "Drums", the last one listed.
        const auto* last_bus = m.h.ctx().access().find(imx::Id::of("route-menu").with(m.track.value).with(input)
                                                           .with("bus").with(m.f.session().busses.back().id.value));
        const auto* new_bus = m.h.ctx().access().find(imx::Id::of("route-menu").with(m.track.value).with(input)
                                                          .with("new"));
        ASSERT_TRUE(last_bus && new_bus) << "input " << input;
        const Vec2 at = new_bus->bounds.center();
        // A list that kept its full permitted height for two entries would push "new bus..." much
        // further down than this.
        EXPECT_LT(new_bus->bounds.min.y - last_bus->bounds.max.y, 40.0f) << "no empty list height in between";
        EXPECT_LT(new_bus->bounds.max.y, 900.0f) << "inside the 900-point screen";
        click(at);
        const auto calls = m.f.port->calls_of(input ? "track.input" : "track.output");
        ASSERT_EQ(calls.size(), 1u) << "input " << input;
        // Two busses exist and neither is called "Bus 3", so numbering stops at its first try, 2 +
        // 1.
        EXPECT_EQ(calls[0].params[input ? "input" : "output"], "Bus 3");
    }
}

}  // namespace
}  // namespace quorvane::gui

// Track headers, edit columns, track views and automation curves headless,
// over a real engine: the header's texts and laws, which controls each row
// height shows, the toggles, the height drag, the rename double click, the
// reorder target, the edit-column cells, the view menu, the automation curve
// and the write-back rule.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "dsp/hosted_info.h"
#include "engine/services.h"
#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using imx::Color32;
using imx::Shape;
using imx::Vec2;
using testing::AppFixture;

// Expected colours are compared for exact equality with recorded shapes, so a changed shade in the
// header or curve drawing has to be changed in these tests too.
Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32::from_rgb(r, g, b); }

// Joins the app fixture and its engine with a headless UI harness. Tests queue input, draw a
// header for one or more frames, then check either the shapes and access nodes of the last frame
// or the commands the observing port saw.
struct HeaderFixture {
    HeaderFixture() {
        // The theme switch is a global, so it is set here in case another test left it on light.
        // The colours the tests compare with are those drawn with it off.
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        // The look-up helpers below read recorded shapes, so recording has to be on before the
        // first frame a test inspects.
        h.ctx().set_recording(true);
        h.frame();
    }
    model::Session& session() { return f.session(); }
    model::Track& track(model::TrackId id) { return f.track(id); }
    // Adds the track straight to the session, not through a click in the UI, so the command calls
    // a test counts later come from the interaction it simulates.
    model::TrackId add(model::TrackKind kind, std::string name = "Kick",
                       model::ChannelFormat format = model::ChannelFormat::Stereo) {
        const model::TrackId id = session().add_track(kind, format);
        track(id).name = std::move(name);
        return id;
    }
    // Draws the header column of `id` at (0, top) with `height`.
    void header(model::TrackId id, float height, float top = 10.0f) {
        h.frame([&](imx::Ui& ui) {
            // The snapshot is taken anew in each frame, so a frame shows what commands of earlier
            // frames changed. It is held in a local because header_column gets a reference into
            // it.
            const engine::Snapshot snap = f.app->engine->snapshot();
            ew::header_column(*f.app, ui, *snap->track(id), {{0.0f, top}, {1200.0f, top + height}}, false);
        });
    }
    // Hover, press and release each get their own frame, since the UI sees input only when it
    // draws. The release frame still draws from a snapshot taken before the click's command ran,
    // so a test that checks the new look must draw once more.
    void click(Vec2 at, model::TrackId id, float height) {
        h.move_to(at);
        header(id, height);
        h.press(at);
        header(id, height);
        h.release(at);
        header(id, height);
    }
    // Finds the first text that matches exactly, or null. The pointer leads into the recorded
    // shapes, so read what you need from it before drawing another frame.
    const Shape* text(std::string_view t) const {
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    // Returns copies, for texts whose tail varies with the mixer state, such as the volume and pan
    // line.
    std::vector<Shape> texts_starting(std::string_view prefix) const {
        std::vector<Shape> out;
        for (const Shape& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text.starts_with(prefix)) out.push_back(s);
        return out;
    }
    // Matches kind and exact colour together, which is how the tests tell a lit toggle, a meter
    // bar or an insertion line from the rest of the drawing.
    std::size_t count(Shape::Kind kind, Color32 c) const {
        std::size_t n = 0;
        for (const Shape& s : h.shapes())
            if (s.kind == kind && s.color == c) ++n;
        return n;
    }
    testing::ObservingPort& port() { return *f.port; }

    AppFixture f;
    // Large enough to hold the 1200-point-wide rows that header() draws, so pointer positions in
    // the tests fall inside the window.
    imx::Harness h{{1400.0f, 900.0f}};
};

// ---- texts and laws -------------------------------------------------------------------

TEST(HeaderLaws, HeightPresetFromDrag) {
    struct Case {
        float height;
        model::TrackHeight want;
    };
    // The result is the preset nearest to the dragged height. With small at 46 and medium at 88, a
    // height of 67 is 21 from both and stays small, while 67.1 is only 20.9 from medium. Likewise
    // 20 lies 4 from both 16 and 24 and gives micro. NaN must not reach the comparison unhandled,
    // so it has a row of its own.
    const Case cases[] = {
        {60.0f, model::TrackHeight::Small},  {20.0f, model::TrackHeight::Micro},   // a tie keeps the smaller
        {-30.0f, model::TrackHeight::Micro}, {0.0f, model::TrackHeight::Micro},    // raised to 10
        {67.0f, model::TrackHeight::Small},  {67.1f, model::TrackHeight::Medium},  // 21.0 vs 20.9
        {5000.0f, model::TrackHeight::Extreme}, {std::numeric_limits<float>::quiet_NaN(), model::TrackHeight::Micro},
    };
    for (const Case& c : cases) EXPECT_EQ(ew::height_preset(c.height), c.want) << c.height;
}

TEST(HeaderLaws, VolumePanRouteAndSendTexts) {
    struct Case {
        float volume;
        std::vector<float> pan;
        std::string want;
    };
    // Pan is shown as a whole percentage with an arrow for the side: -0.126 gives 12.6, so <13,
    // and 0.004 rounds to a plain 0 without an arrow. Volume rounds differently: 3.25 prints as
    // 3.2, while a pan of 0.125 goes up to 13. A mixer without pan values shows a dash, and
    // -143.95 already counts as -inf.
    const Case cases[] = {
        {-144.0f, {0.0f}, "vol -inf  pan 0"},   {-6.0f, {-1.0f}, "vol -6.0  pan <100"},
        {0.0f, {0.004f}, "vol 0.0  pan 0"},     {0.0f, {0.25f}, "vol 0.0  pan 25>"},
        {0.0f, {-0.126f}, "vol 0.0  pan <13"},  {3.25f, {}, "vol 3.2  pan -"},
        {-143.95f, {0.125f}, "vol -inf  pan 13>"},  // halves away from zero
    };
    for (const Case& c : cases) {
        model::Mixer m;
        m.volume_db = c.volume;
        m.pan = c.pan;
        EXPECT_EQ(ew::volume_pan_text(m), c.want);
    }

    model::Session s = model::Session::make("S", 48000);
    const model::BusId bus = s.add_bus("Verb", model::ChannelFormat::Stereo);
    EXPECT_EQ(ew::route_text(s, model::Route::None{}), "none");
    EXPECT_EQ(ew::route_text(s, model::Route::Main{}), "Out 1-2");
    EXPECT_EQ(ew::route_text(s, model::Route::Bus{bus}), "Verb");
    // An id that no bus in the session has, as a route may keep one after its bus is gone, falls
    // back to the generic word.
    EXPECT_EQ(ew::route_text(s, model::Route::Bus{model::BusId{bus.value + 100}}), "bus");
    EXPECT_EQ(ew::route_text(s, model::Route::Hardware{"Out 3-4"}), "Out 3-4");

    model::SendSlot send;
    send.target = model::Route::Main{};
    send.level_db = -6.0f;
    EXPECT_EQ(ew::send_text(s, send), "Out 1-2 -6");
    send.target = model::Route::Bus{model::BusId{bus.value + 100}};
    // Send levels are shown as whole decibels and stop at -99, so -120 does not widen the text.
    // The same check covers a send to an unknown bus.
    send.level_db = -120.0f;
    EXPECT_EQ(ew::send_text(s, send), "bus -99");
}

TEST(HeaderLaws, InsertNamesSkipHostedProcessors) {
    model::Mixer m;
    EXPECT_EQ(ew::insert_names(m), "");
    // Slots 0 and 4 hold built-in processors, slot 1 a hosted one and the rest are empty. The
    // expected text has a single separator, so skipped slots must leave no stray dots behind.
    m.inserts.assign(10, std::nullopt);
    m.inserts[0] = model::Insert::make(std::string(dsp::GAIN_INFO.id));
    m.inserts[1] = model::Insert::make("clap:com.example.verb");
    m.inserts[4] = model::Insert::make(std::string(dsp::DITHER_INFO.id));
    EXPECT_EQ(ew::insert_names(m), std::string(dsp::GAIN_INFO.short_name) + " \u00b7 " + std::string(dsp::DITHER_INFO.short_name));
}

TEST(HeaderLaws, ReorderTarget) {
    HeaderFixture x;
    std::vector<model::TrackId> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(x.add(model::TrackKind::Audio, "T" + std::to_string(i)));
    // Rows are 88 high and start every 100 points, so their middles lie at 44, 144, 244 and 344.
    // The target is the number of middles above the pointer, less one when the dragged track
    // itself lies before that place.
    EditLayout layout;
    for (int i = 0; i < 4; ++i)
        layout.rows.push_back({ids[i].value, {{0.0f, 100.0f * i}, {1000.0f, 100.0f * i + 88.0f}}});
    const model::Session& s = x.session();
    EXPECT_EQ(ew::reorder_target(s, layout, ids[0], 350.0f), 3u) << "below the last middle: 4, minus 1";
    EXPECT_EQ(ew::reorder_target(s, layout, ids[0], 30.0f), std::nullopt) << "above its own middle";
    EXPECT_EQ(ew::reorder_target(s, layout, ids[0], 60.0f), std::nullopt) << "just before the second: stays";
    // No middle lies above 10, so the last track goes to the front. For the third track at 130
    // only the middle at 44 is above, which gives 1.
    EXPECT_EQ(ew::reorder_target(s, layout, ids[3], 10.0f), 0u);
    EXPECT_EQ(ew::reorder_target(s, layout, ids[2], 130.0f), 1u);
    // Two middles, 44 and 144, lie above 150, which gives index 2, the track's present place. No
    // change is reported as an empty result, so that no move command needs to run.
    EXPECT_EQ(ew::reorder_target(s, layout, ids[2], 150.0f), std::nullopt) << "before its own middle";
    EXPECT_EQ(ew::reorder_target(s, layout, ids[1], std::numeric_limits<float>::quiet_NaN()), std::nullopt);
}

// ---- what each row height shows --------------------------------------------------------

TEST(TrackHeader, RowHeightsShowMoreControls) {
    struct Case {
        float height;
        bool buttons;
        bool selectors;
    };
    // Controls appear in steps: 16 and 24 leave room for the name and kind only, 46 adds solo and
    // mute, and 88 adds the volume and pan line, the automation mode and the view selector.
    for (const Case c : {Case{16, false, false}, Case{24, false, false}, Case{46, true, false}, Case{88, true, true}}) {
        HeaderFixture x;
        // ImGui cuts labels at a double hash and format functions expand percent signs. A name
        // with both shows that the header draws it as plain text.
        const model::TrackId id = x.add(model::TrackKind::Midi, "Keys A##B %s");
        x.header(id, c.height);
        EXPECT_NE(x.text("Keys A##B %s"), nullptr) << "the name as typed";
        EXPECT_NE(x.text("MIDI"), nullptr);
        EXPECT_EQ(x.text("S") != nullptr, c.buttons) << c.height;
        EXPECT_EQ(x.text("M") != nullptr, c.buttons) << c.height;
        EXPECT_EQ(!x.texts_starting("vol ").empty(), c.selectors) << c.height;
        EXPECT_EQ(x.text("read") != nullptr, c.selectors) << c.height;
        EXPECT_EQ(x.text("notes") != nullptr, c.selectors) << c.height;
    }
}

TEST(TrackHeader, AuxLeavesAGapBeforeSoloAndMute) {
    HeaderFixture x;
    const model::TrackId aux = x.add(model::TrackKind::Aux, "Verb");
    x.header(aux, 88.0f);
    EXPECT_NE(x.text("AUX"), nullptr);
    EXPECT_EQ(x.text("I"), nullptr);
    EXPECT_EQ(x.count(Shape::Kind::CircleFilled, rgb(190, 190, 190)), 0u) << "no record toggle";
    const Shape* s = x.text("S");
    ASSERT_NE(s, nullptr);
    // Toggles are 26 wide with 4 between them, so the first two places end at 12 + 26 + 4 + 26 =
    // 68. The solo letter has to start after that, within the third place, so solo and mute line
    // up with those of audio tracks.
    EXPECT_GT(s->points[0].x, 12.0f + 56.0f);
    EXPECT_LT(s->points[0].x, 12.0f + 56.0f + 26.0f);
}

TEST(TrackHeader, TogglesRunTheirCommands) {
    HeaderFixture x;
    const model::TrackId id = x.add(model::TrackKind::Audio);
    // Strip at (12, top + 26); 26 x 18 toggles 4 apart: rec, I, S, M.
    struct Case {
        float x;
        const char* command;
    };
    // The toggles span 12 to 38, 42 to 68, 72 to 98 and 102 to 128, so these x values are their
    // centres. All four are clicked on the same track, and exactly one call is expected for each.
    for (const Case c : {Case{25, "mix.record_arm"}, Case{55, "mix.input_monitor"}, Case{85, "mix.solo"},
                         Case{115, "mix.mute"}}) {
        x.click({c.x, 10.0f + 36.0f}, id, 88.0f);
        const auto calls = x.port().calls_of(c.command);
        ASSERT_EQ(calls.size(), 1u) << c.command;
        EXPECT_EQ(calls[0].params["track"], id.value);
    }
    const engine::Snapshot snap = x.f.app->engine->snapshot();
    EXPECT_TRUE(snap->track(id)->mixer.solo);
    EXPECT_TRUE(snap->track(id)->mixer.mute);
    EXPECT_TRUE(x.port().calls_of("edit.select").empty())
        << "a toggle does not select the track";
    // Draws again because the last click's own frame used a snapshot from before the mute changed.
    x.header(id, 88.0f);
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, rgb(222, 196, 52)), 1u) << "lit solo";
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, rgb(232, 148, 40)), 1u) << "lit mute";
}

TEST(TrackHeader, AutomationSelectorOpensTheStripsModeMenu) {
    HeaderFixture x;
    const model::TrackId id = x.add(model::TrackKind::Audio);
    // The selector: 118 x 16 at (12, top + 68).
    x.click({71.0f, 10.0f + 76.0f}, id, 88.0f);
    // The click only asks for the menu; its items are read from the access nodes of this following
    // frame.
    x.header(id, 88.0f);
    // The id is taken from the menu as drawn, so the test need not know how the strip builds its
    // ids.
    imx::Id write;
    std::vector<std::string> names;
    for (const auto& n : x.h.ctx().access().nodes()) {
        if (n.role != imx::Role::MenuItem) continue;
        names.push_back(n.name);
        if (n.name == "write") write = n.id;
    }
    // The comparison covers order as well as names. It is an ASSERT because the id used next is
    // only set if the write item was found.
    ASSERT_EQ(names, (std::vector<std::string>{"off", "read", "touch", "latch", "touch/latch", "write", "trim"}));
    // Queues a click on the item by id, which needs no screen position for the popup. It takes
    // effect in the next frame drawn.
    x.h.ctx().actions().push({write, imx::AccessAction::Click, {}});
    x.header(id, 88.0f);
    const auto calls = x.port().calls_of("mix.automation_mode");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params["mode"], "write");
    EXPECT_EQ(x.f.app->engine->session().track(id)->mixer.automation_mode, model::AutomationMode::Write);
}

TEST(TrackHeader, InstrumentBadgeOpensTheStripsInstrumentMenu) {
    HeaderFixture x;
    const model::TrackId id = x.add(model::TrackKind::Instrument, "Keys");
    x.header(id, 88.0f);
    const Shape* badge = x.text("INST");
    ASSERT_NE(badge, nullptr);
    // The position is copied out before the click, because the frames it draws replace the
    // recorded shapes the badge points into.
    const Vec2 at{badge->points[0].x + 4.0f, badge->points[0].y + 4.0f};
    // GetCurrentContext returns a global pointer, so the harness's own context is made current
    // before its popup stack is read. The same is done before the later reads, in case a frame
    // changed it.
    ImGui::SetCurrentContext(x.h.ctx().imgui());
    // An empty stack beforehand makes sure the popup counted later was opened by the click on the
    // badge.
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
    x.click(at, id, 88.0f);
    x.header(id, 88.0f);
    // The menu stays open in the frames after the click.
    ImGui::SetCurrentContext(x.h.ctx().imgui());
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    // One more frame without input catches a popup that opens and closes again at once, for
    // example if its owner stopped submitting it.
    x.header(id, 88.0f);
    ImGui::SetCurrentContext(x.h.ctx().imgui());
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
}

TEST(TrackHeader, HeightDragAsksForTheNearestPreset) {
    HeaderFixture x;
    const model::TrackId id = x.add(model::TrackKind::Audio);  // medium: 88
    // The row spans y 10 to 98, so the grab at 96 is 2 points above its lower edge, on the resize
    // zone. The height is only committed on release; the check before it guards against sending a
    // command for each frame of the drag.
    const auto drag_to = [&](float y) {
        x.h.move_to({100.0f, 10.0f + 86.0f});
        x.header(id, 88.0f);
        x.h.press({100.0f, 10.0f + 86.0f});
        x.header(id, 88.0f);
        x.h.move_to({100.0f, y});
        x.header(id, 88.0f);
        EXPECT_TRUE(x.port().calls_of("track.height").empty()) << "nothing while dragging";
        x.h.release({100.0f, y});
        x.header(id, 88.0f);
    };
    // This drag has to come first. The lambda expects no height call so far, which would fail once
    // the second drag has sent one.
    drag_to(10.0f + 90.0f);
    EXPECT_TRUE(x.port().calls_of("track.height").empty()) << "at the current preset";
    drag_to(10.0f + 60.0f);
    const auto calls = x.port().calls_of("track.height");
    ASSERT_EQ(calls.size(), 1u);
    // A height near 60 is about 14 from small at 46 and 28 from medium at 88, so small wins. The
    // track goes out as a one-element array, since the command takes a list of tracks.
    EXPECT_EQ(calls[0].params["height"], "small");
    EXPECT_EQ(calls[0].params["tracks"], json::Value::array({id.value}));
}

TEST(TrackHeader, NamePlateSelectsAndDoubleClickRenames) {
    HeaderFixture x;
    const model::TrackId id = x.add(model::TrackKind::Audio, "Kick");
    x.click({80.0f, 22.0f}, id, 88.0f);
    EXPECT_EQ(x.f.app->engine->snapshot()->edit.selected_tracks, std::vector<model::TrackId>{id});
    EXPECT_FALSE(x.f.app->dialogs.dialog);
    // The first click above only selects and must open no dialog. This second press at the same
    // spot, with no frames in between, makes it a double click.
    x.h.press({80.0f, 22.0f});
    x.header(id, 88.0f);
    x.h.release({80.0f, 22.0f});
    x.header(id, 88.0f);
    ASSERT_EQ(x.f.app->dialogs.open(), DialogKind::RenameTrack);
    // std::get throws if the dialog holds another type, which the ASSERT above rules out. The name
    // field starts with the track's present name, so the user edits it and does not start from
    // nothing.
    const auto& rename = std::get<RenameTrack>(*x.f.app->dialogs.dialog);
    EXPECT_EQ(rename.track, id);
    EXPECT_EQ(rename.name, "Kick");
}

TEST(TrackHeader, NamePlateDragMovesTheTrack) {
    HeaderFixture x;
    std::vector<model::TrackId> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(x.add(model::TrackKind::Audio, "T" + std::to_string(i)));
    // Three 88-point rows from y 10, 100 apart, as the main area lays them out.
    const auto rows = [&] {
        x.h.frame([&](imx::Ui& ui) {
            // The layout is rebuilt before the headers are drawn because the reorder logic
            // compares the pointer with the rows stored in the app, not with the rectangle passed
            // to one header.
            x.f.app->edit_window.layout.rows.clear();
            for (int i = 0; i < 3; ++i)
                x.f.app->edit_window.layout.rows.push_back({ids[i].value, {{0.0f, 10.0f + 100.0f * i}, {1200.0f, 98.0f + 100.0f * i}}});
            const engine::Snapshot snap = x.f.app->engine->snapshot();
            for (int i = 0; i < 3; ++i)
                ew::header_column(*x.f.app, ui, *snap->track(ids[i]), x.f.app->edit_window.layout.rows[i].rect, false);
        });
    };
    x.h.move_to({80.0f, 22.0f});
    rows();
    x.h.press({80.0f, 22.0f});
    rows();
    // The row middles are 54, 154 and 254. At 180 two lie above, and less the dragged track that
    // gives index 1, a real move, so an insertion line is due.
    x.h.move_to({80.0f, 180.0f});
    rows();
    const auto line = x.count(Shape::Kind::Line, rgb(64, 132, 196));
    EXPECT_EQ(line, 1u) << "the insertion line while dragging";
    // Below the last row's middle (254): to the end, 3 minus the track itself.
    x.h.move_to({80.0f, 270.0f});
    rows();
    x.h.release({80.0f, 270.0f});
    rows();
    const auto calls = x.port().calls_of("track.move");
    ASSERT_EQ(calls.size(), 1u);
    // The index counts the tracks without the moved one: all three middles lie above 270, and 3 -
    // 1 = 2 is the last place.
    EXPECT_EQ(calls[0].params["to"], 2u);
    EXPECT_EQ(x.f.app->engine->snapshot()->tracks.back()->id, ids[0]);
}

TEST(TrackHeader, MeterFromTheMeterMap) {
    HeaderFixture x;
    const model::TrackId stereo = x.add(model::TrackKind::Audio, "St");
    const model::TrackId mono = x.add(model::TrackKind::Audio, "Mo", model::ChannelFormat::Mono);
    const Color32 bg = rgb(8, 8, 8);
    const Color32 green = rgb(60, 200, 80);
    x.header(stereo, 88.0f);
    // One dark background is drawn per channel of the track, whether or not there is a level to
    // show, so this count gives the number of meters.
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, bg), 2u) << "two meters";
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, green), 0u) << "no entry is silence";
    // The index operator creates the entry for the track. Channel 0 gets a usable level and
    // channel 1 a NaN, which must not turn into a bar of undefined height.
    x.f.app->meters.tracks[stereo].level = {0.5f, std::numeric_limits<float>::quiet_NaN()};
    x.header(stereo, 88.0f);
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, green), 1u) << "the NaN channel draws as silence";
    x.header(mono, 88.0f);
    // The mono track has no entry in the meter map, so the number of meters follows from the
    // track's format and not from the level data.
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, bg), 1u) << "one meter";
}

// ---- edit columns ----------------------------------------------------------------------

TEST(EditColumns, CellsPerRowHeight) {
    HeaderFixture x;
    x.session().edit.set_flag("edit_view.all", true);
    // The plain header takes 236 points and each of the six optional columns 112: comments, inputs
    // and outputs, two for inserts and two for sends. 236 + 6 * 112 = 908.
    EXPECT_EQ(ew::header_width(x.session().edit), 908.0f);
    const model::TrackId id = x.add(model::TrackKind::Audio);
    const model::BusId bus = x.session().add_bus("Verb", model::ChannelFormat::Stereo);
    auto& mixer = x.track(id).mixer;
    mixer.inserts[0] = model::Insert::make(std::string(dsp::GAIN_INFO.id));
    mixer.inserts[6] = model::Insert::make("vst3:ABC");
    // The optional slot has to be filled before its target and level can be set through the arrow
    // below.
    mixer.sends[0] = model::SendSlot{};
    mixer.sends[0]->target = model::Route::Bus{bus};
    mixer.sends[0]->level_db = -6.0f;
    const Color32 cell = rgb(28, 28, 29);

    x.header(id, 88.0f);
    EXPECT_NE(x.text("in: none"), nullptr);
    EXPECT_NE(x.text("out: Out 1-2"), nullptr);
    EXPECT_NE(x.text(std::string(dsp::GAIN_INFO.name)), nullptr);
    EXPECT_NE(x.text("Verb -6"), nullptr);
    // Empty slots draw their cell too, so the 22 depends on the row height and the visible
    // columns, not on how many slots are filled.
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, cell), 2u + 4u * 5u) << "io 2, inserts and sends 5 each";

    x.header(id, 16.0f);
    EXPECT_EQ(x.count(Shape::Kind::RectFilled, cell), 5u) << "one line per column";
    // At the lowest height the input and output column has room for its first line only, so the
    // output text is gone.
    EXPECT_EQ(x.text("out: Out 1-2"), nullptr);
}

// One hosted processor, as a plug-in host's registry would describe it.
class OneHosted final : public engine::PluginRegistry {
public:
    OneHosted(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
    // The scans report nothing, as these tests look names up only through plugin_info.
    json::Value scan() override { return json::Value::array(); }
    json::Value rescan() override { return scan(); }
    std::optional<dsp::PluginInfo> plugin_info(std::string_view id) override {
        // An empty result for a foreign id is what lets the test check a slot whose processor no
        // registry knows.
        if (id != id_) return std::nullopt;
        return *dsp::make_hosted_info(id_, name_, dsp::Category::Eq, false, {});
    }

private:
    std::string id_, name_;
};

// The insert cells name hosted processors as the Mix window does, CLAP and
// VST3 alike; one no registry knows stays an empty cell.
TEST(EditColumns, InsertCellsNameHostedProcessors) {
    HeaderFixture x;
    x.session().edit.set_flag("edit_view.inserts_ae", true);
    x.session().edit.set_flag("edit_view.inserts_fj", true);
    // Each registry answers for one id only and sits in its own service slot, so a cell gets its
    // name only if the look-up reaches the right one.
    x.f.app->engine->services.clap = std::make_shared<OneHosted>("clap:org.example.gain", "Example Gain");
    x.f.app->engine->services.vst3 = std::make_shared<OneHosted>("vst3:0123ABCD", "Three Band EQ");
    const model::TrackId id = x.add(model::TrackKind::Audio);
    auto& mixer = x.track(id).mixer;
    // Slots 0 to 2 fall in the first insert column: a VST3 processor, a built-in one and one that
    // is unknown. Slot 7 is the third line of the second column, which shows the look-up is not
    // limited to the first five slots.
    mixer.inserts[0] = model::Insert::make("vst3:0123ABCD");
    mixer.inserts[1] = model::Insert::make(std::string(dsp::GAIN_INFO.id));
    mixer.inserts[2] = model::Insert::make("clap:org.example.unknown");
    mixer.inserts[7] = model::Insert::make("clap:org.example.gain");

    x.header(id, 88.0f);
    const Shape* vst3 = x.text("Three Band EQ");
    const Shape* clap = x.text("Example Gain");
    const Shape* built_in = x.text(std::string(dsp::GAIN_INFO.name));
    ASSERT_NE(vst3, nullptr);
    ASSERT_NE(clap, nullptr);
    ASSERT_NE(built_in, nullptr);
    // Slot A on the first line of the first column, slot H on the third line
    // of the second.
    EXPECT_LT(vst3->points[0].y, built_in->points[0].y);
    EXPECT_LT(vst3->points[0].x, clap->points[0].x);
    EXPECT_GT(clap->points[0].y, built_in->points[0].y);
    EXPECT_EQ(x.texts_starting("clap:").size(), 0u) << "an unknown processor shows no id";
    // Counts text in the column area whatever it says. If the unknown processor showed a
    // placeholder or any other wording, the count would be 4, which the check for the id prefix
    // alone would miss.
    std::size_t named = 0;
    for (const Shape& s : x.h.shapes())
        if (s.kind == Shape::Kind::Text && s.points[0].x >= ew::kTrackHeaderWidth) ++named;
    EXPECT_EQ(named, 3u) << "the unknown one is an empty cell";
}

TEST(EditColumns, CommentsMergeUnderOneKey) {
    HeaderFixture x;
    x.session().edit.set_flag("edit_view.comments", true);
    const model::TrackId id = x.add(model::TrackKind::Audio);
    // Comments column: x 236 .. 348.
    x.click({290.0f, 40.0f}, id, 88.0f);
    // Each character gets its own frame, and each edit sends the whole text so far, so the calls
    // carry first h and then hi.
    for (const char c : {'h', 'i'}) {
        x.h.push(imx::Event{imx::event::Text{std::string(1, c)}});
        x.header(id, 88.0f);
    }
    const auto calls = x.port().calls_of("track.comments");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].params["comments"], "hi");
    EXPECT_EQ(calls[1].params["track"], id.value);
    // Both calls carry this key, which lets the edits of one typing run be merged. The track id in
    // it keeps comments of different tracks apart.
    EXPECT_EQ(calls[1].key, "comments:" + std::to_string(id.value));
    EXPECT_EQ(x.f.app->engine->snapshot()->track(id)->comments, "hi");
}

// ---- views -----------------------------------------------------------------------------

TEST(TrackViews, LabelsIdsAndRanges) {
    EXPECT_EQ(ew::view_label("waveform"), "waveform");
    EXPECT_EQ(ew::view_label("pan2"), "pan 2");
    EXPECT_EQ(ew::view_label("send_b_level"), "send B level");
    // Channels count from 0 in the parameter but from 1 in the id, and the first has no number: 0
    // is pan and 1 is pan2. Send and insert slots become letters, so slot 2 is c and slot 0 is a.
    EXPECT_EQ(ew::automation_id(model::AutoParam::Pan{1}), "pan2");
    EXPECT_EQ(ew::automation_id(model::AutoParam::Pan{0}), "pan");
    EXPECT_EQ(ew::automation_id(model::AutoParam::SendMute{2}), "send_c_mute");
    EXPECT_EQ(ew::automation_id(model::AutoParam::Plugin{0, "gain"}), "plugin:a:gain");

    // Slot 0 holds a hosted processor, slot 1 a built-in one and the rest, including slot 9, are
    // empty. The range look-up has to give 0 to 1 wherever it finds no built-in parameter.
    std::vector<std::optional<model::Insert>> inserts(10);
    inserts[0] = model::Insert::make("clap:com.example.verb");
    inserts[1] = model::Insert::make(std::string(dsp::GAIN_INFO.id));
    const dsp::ParamInfo& p0 = dsp::GAIN_INFO.params[0];
    using R = std::pair<float, float>;
    EXPECT_EQ(ew::plugin_range(inserts, model::AutoParam::Plugin{0, "gain"}), (R{0.0f, 1.0f})) << "hosted";
    EXPECT_EQ(ew::plugin_range(inserts, model::AutoParam::Plugin{1, std::string(p0.id)}), (R{p0.min, p0.max}));
    EXPECT_EQ(ew::plugin_range(inserts, model::AutoParam::Plugin{1, "no-such"}), (R{0.0f, 1.0f}));
    EXPECT_EQ(ew::plugin_range(inserts, model::AutoParam::Plugin{9, "x"}), (R{0.0f, 1.0f}));
    // A parameter that belongs to no insert also gets the fallback range and is not an error.
    EXPECT_EQ(ew::plugin_range(inserts, model::AutoParam::Volume{}), (R{0.0f, 1.0f}));

    // An aux track has no clips or notes to show, so its list starts with volume, while audio and
    // instrument tracks start with their content view.
    EXPECT_EQ(ew::view_ids(model::TrackKind::Aux).front(), "volume");
    EXPECT_EQ(ew::view_ids(model::TrackKind::Audio),
              (std::vector<std::string>{"waveform", "blocks", "clip_gain", "playlists", "volume", "pan", "mute"}));
    EXPECT_EQ(ew::view_ids(model::TrackKind::Instrument).front(), "notes");
}

TEST(TrackViews, MenuOffersBuiltInParametersOnly) {
    HeaderFixture x;
    const model::TrackId id = x.add(model::TrackKind::Audio);
    x.track(id).mixer.inserts[0] = model::Insert::make("clap:com.example.verb");
    x.track(id).mixer.inserts[1] = model::Insert::make(std::string(dsp::GAIN_INFO.id));
    // Starts on a view other than the first, so the selected mark checked below cannot come from a
    // default.
    x.track(id).view = "pan";
    const auto draw = [&] {
        x.h.frame([&](imx::Ui& ui) {
            const engine::Snapshot snap = x.f.app->engine->snapshot();
            ew::view_menu(*x.f.app, ui, *snap->track(id));
        });
    };
    draw();
    std::vector<std::string> items, menus;
    // Points into the access nodes of this frame, so it is read before draw() runs again.
    const imx::AccessNode* pan = nullptr;
    for (const imx::AccessNode& n : x.h.ctx().access().nodes()) {
        if (n.role == imx::Role::MenuItem) items.push_back(n.name);
        if (n.role == imx::Role::Menu) menus.push_back(n.name);
        if (n.name == "pan") pan = &n;
    }
    EXPECT_EQ(items, (std::vector<std::string>{"waveform", "blocks", "clip_gain", "playlists", "volume", "pan", "mute"}));
    // Only the built-in processor gets a submenu; the hosted one in slot 0 must add neither an
    // item nor a menu.
    EXPECT_EQ(menus, std::vector<std::string>{std::string(dsp::GAIN_INFO.name)});
    ASSERT_NE(pan, nullptr);
    EXPECT_TRUE(pan->selected);

    // The id is built from the menu's name, the track id and the view id. It has to match the way
    // view_menu builds its own, otherwise the click reaches no item and no call is seen.
    x.h.ctx().actions().push({imx::Id::of("view_menu").with(id.value).with("volume"), imx::AccessAction::Click, {}});
    draw();
    const auto calls = x.port().calls_of("track.view");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params["view"], "volume");
    EXPECT_EQ(x.f.app->engine->snapshot()->track(id)->view, "volume");
}

// ---- automation curves -------------------------------------------------------------------

struct CurveFixture {
    CurveFixture() {
        theme::LIGHT_THEME = false;
        h.ctx().set_recording(true);
        h.frame();
        track = model::Track::make(model::TrackId{1}, "T", model::TrackKind::Audio, model::ChannelFormat::Stereo, {});
    }
    // Lane 0..1000 x 100..200; one sample per point from sample 0.
    void draw(const model::AutoParam& param) {
        // With sample 0 at the left edge and a scale of 1.0, a point's sample number is its x
        // position, which keeps the expected values easy to read.
        h.frame([&](imx::Ui& ui) {
            imx::Painter p = ui.painter();
            ew::draw_automation(p, 0, track, param, {{0.0f, 100.0f}, {1000.0f, 200.0f}}, 1.0, 0.0f);
        });
    }
    // Values are in the parameter's own unit: decibels for volume, 0 or 1 for mute. Each call
    // appends a new lane, so call it once per parameter.
    void points(const model::AutoParam& param, std::vector<model::AutomationPoint> pts) {
        model::AutomationLane lane;
        lane.param = param;
        lane.points.mut() = std::move(pts);
        track.automation.push_back(std::move(lane));
    }
    // Filters by the curve's colour as well as its kind, so other lines in the lane are not taken
    // for the curve.
    const Shape* first(Shape::Kind kind) const {
        for (const Shape& s : h.shapes())
            if (s.kind == kind && s.color == rgb(240, 240, 240)) return &s;
        return nullptr;
    }
    imx::Harness h{{1200.0f, 400.0f}};
    model::Track track;
};

TEST(AutomationCurve, FlatLinesWithoutPoints) {
    struct Case {
        float volume;
        float y;
    };
    // y = 196 - norm * 92.
    for (const Case c : {Case{-6.0f, 196.0f - 0.75f * 92.0f}, Case{20.0f, 104.0f}, Case{-100.0f, 196.0f}}) {
        // Volume runs from -60 to 12 dB over the lane, which keeps 4 points free above and below.
        // For -6 the share is 54 / 72 = 0.75, so y = 196 - 69 = 127. 20 and -100 lie outside the
        // range and are held at the top, 104, and the bottom, 196.
        CurveFixture f;
        f.track.mixer.volume_db = c.volume;
        f.draw(model::AutoParam::Volume{});
        const Shape* line = f.first(Shape::Kind::Line);
        ASSERT_NE(line, nullptr);
        EXPECT_FLOAT_EQ(line->points[0].y, c.y) << c.volume;
        EXPECT_FLOAT_EQ(line->points[1].y, c.y);
        EXPECT_EQ(line->width, 1.5f);
    }
    CurveFixture f;
    // A lane without points draws the mixer's value. A new stereo track has its right channel
    // panned fully right, and +1 is the top of the pan range.
    f.draw(model::AutoParam::Pan{1});
    ASSERT_NE(f.first(Shape::Kind::Line), nullptr);
    EXPECT_FLOAT_EQ(f.first(Shape::Kind::Line)->points[0].y, 104.0f) << "stereo pan right channel: +1";
}

TEST(AutomationCurve, MuteStepsVolumeRamps) {
    CurveFixture mute;
    mute.points(model::AutoParam::Mute{}, {{0, 0.0f}, {600, 1.0f}});
    mute.draw(model::AutoParam::Mute{});
    const Shape* m = mute.first(Shape::Kind::Polyline);
    ASSERT_NE(m, nullptr);
    // Left end (point 0 lies on the edge, not inside), the point at 600, right end.
    ASSERT_EQ(m->points.size(), 3u);
    EXPECT_FLOAT_EQ(m->points[0].y, 196.0f);
    EXPECT_FLOAT_EQ(m->points[1].x, 600.0f);
    // After the last point the curve keeps that point's value up to the right edge.
    EXPECT_FLOAT_EQ(m->points[2].y, 104.0f);

    CurveFixture vol;
    // These are the two ends of the volume range, so the points must lie exactly on the lower and
    // upper limits, 196 and 104.
    vol.points(model::AutoParam::Volume{}, {{0, -60.0f}, {600, 12.0f}});
    vol.draw(model::AutoParam::Volume{});
    const Shape* v = vol.first(Shape::Kind::Polyline);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->points.size(), 3u);
    EXPECT_FLOAT_EQ(v->points[0].y, 196.0f);
    EXPECT_FLOAT_EQ(v->points[1].y, 104.0f);
    // Markers are counted apart from the curve's corners: the point at sample 0 adds no corner of
    // its own but still has to get its marker.
    std::size_t markers = 0;
    for (const Shape& s : vol.h.shapes())
        if (s.kind == Shape::Kind::CircleFilled && s.color == rgb(40, 40, 40)) ++markers;
    EXPECT_EQ(markers, 2u);

    // With the view scrolled to sample 300 the left end carries the lane's
    // value there: held for mute, halfway for volume.
    mute.h.frame([&](imx::Ui& ui) {
        imx::Painter p = ui.painter();
        // Calls the drawing directly because the fixture's draw() fixes the first sample at 0, and
        // this case needs 300.
        ew::draw_automation(p, 300, mute.track, model::AutoParam::Mute{}, {{0.0f, 100.0f}, {1000.0f, 200.0f}}, 1.0, 0.0f);
    });
    EXPECT_FLOAT_EQ(mute.first(Shape::Kind::Polyline)->points[0].y, 196.0f);
    vol.h.frame([&](imx::Ui& ui) {
        imx::Painter p = ui.painter();
        ew::draw_automation(p, 300, vol.track, model::AutoParam::Volume{}, {{0.0f, 100.0f}, {1000.0f, 200.0f}}, 1.0, 0.0f);
    });
    // Sample 300 is halfway between the points at 0 and 600, so the volume there is -24 dB. Its
    // share is 36 / 72 = 0.5, and 196 - 46 = 150.
    EXPECT_FLOAT_EQ(vol.first(Shape::Kind::Polyline)->points[0].y, 150.0f);
}

// ---- write-back rule ------------------------------------------------------------------------

TEST(WriteBack, TracksByMode) {
    model::Session s = model::Session::make("S", 48000);
    using M = model::AutomationMode;
    std::vector<model::TrackId> ids;
    // The order fixes the indices used below: 0 write, 1 touch, 2 latch, 3 touch/latch, 4 off, 5
    // read, 6 trim.
    for (const M mode : {M::Write, M::Touch, M::Latch, M::TouchLatch, M::Off, M::Read, M::Trim}) {
        const model::TrackId id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        for (auto& t : s.tracks.mut_range())
            if (t->id == id) {
                t.mut().mixer.automation_mode = mode;
                // Each track gets minus its own index as volume, read before the id is pushed, so
                // a returned value shows which track it came from.
                t.mut().mixer.volume_db = -static_cast<float>(ids.size());
            }
        ids.push_back(id);
    }
    // Drops the values so that the checks below compare ids and their order only.
    const auto only = [](const std::vector<std::pair<model::TrackId, float>>& got) {
        std::vector<model::TrackId> out;
        for (const auto& [id, v] : got) out.push_back(id);
        return out;
    };
    // The second argument is the track being touched, the third the set of latched ones. A track
    // in write mode is returned even with neither.
    EXPECT_EQ(only(ew::write_back_tracks(s, std::nullopt, {})), std::vector<model::TrackId>{ids[0]});
    EXPECT_EQ(only(ew::write_back_tracks(s, ids[1], {})), (std::vector<model::TrackId>{ids[0], ids[1]}));
    // The touched track is 3 and the latched one 2, yet 2 comes first: results follow the
    // session's track order, not that of the arguments.
    EXPECT_EQ(only(ew::write_back_tracks(s, ids[3], {ids[2]})), (std::vector<model::TrackId>{ids[0], ids[2], ids[3]}));
    EXPECT_EQ(only(ew::write_back_tracks(s, ids[4], {ids[4], ids[5], ids[6], ids[1]})), std::vector<model::TrackId>{ids[0]})
        << "Off, Read and Trim never write; Touch does not latch";
    // Touching a latch track is enough to write it, even before it is in the latched set. It comes
    // second, after the write track, with its own volume of -2.
    const auto vols = ew::write_back_tracks(s, ids[2], {});
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[1].second, -2.0f);
}

}  // namespace
}  // namespace quorvane::gui

// Send rows headless over a real engine: the level bar and scale positions,
// the readout's texts, readout drags as one undo step, the step buttons, the
// muted colour, the bus search kept per slot, the current bus selected, and
// when "Rename bus…" is offered.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace mw = mix_window;
using imx::Color32;
using imx::Shape;
using imx::Vec2;

// Draws one send row in a fixed rectangle and checks what it painted, which access nodes it
// offered and which commands reached the port. State flows one way round: a test writes a slot
// into the session, frame() takes a new snapshot and draws from it, and pointer input then changes
// the session through commands that send() reads back. The shapes and nodes belong to the frame
// just drawn, so a test draws first and looks afterwards. The last test draws the whole Mix window
// instead, because the popup margin it checks depends on the strips around the row.
Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32::from_rgb(r, g, b); }

// One send row of 100 × 15 points at (100, 100), for slot `slot` of the track.
struct SendFixture {
    // The theme flag is a global, so it is set here to make the dark colour literals in the tests
    // hold whatever ran before. Recording has to be on before a frame is drawn, or shapes() has
    // nothing to search.
    SendFixture() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        h.ctx().set_recording(true);
        snare = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Snare");
        fx = f.session().add_bus("FX Verb", model::ChannelFormat::Stereo);
        drums = f.session().add_bus("Drums", model::ChannelFormat::Stereo);
        h.frame();
    }
    // Writes the slot straight into the mixer instead of running a command, so the calls a test
    // finds under "mix.send_level" come from the row itself. The whole slot is replaced: fields
    // not named here, such as pre_fader, return to their defaults.
    void set_send(std::size_t s, float db, bool mute = false) {
        model::SendSlot send;
        send.target = model::Route::Bus{fx};
        send.level_db = db;
        send.mute = mute;
        f.track(snare).mixer.sends[s] = send;
    }
    // Reads the live session, not the snapshot the row was drawn from, so it shows what a command
    // has changed. The slot must be filled, since the optional is dereferenced without a check.
    const model::SendSlot& send(std::size_t s) {
        for (const auto& t : f.app->engine->session().tracks)
            if (t->id == snare) return *t->mixer.sends[s];
        throw std::runtime_error("no track");
    }
    void frame() {
        h.frame([&](imx::Ui& ui) {
            // Taken anew inside each frame so that an edit made between two frames shows in the
            // next one. The local keeps the snapshot alive while the row draws from a track inside
            // it.
            const engine::Snapshot snap = f.app->engine->snapshot();
            for (const auto& t : snap->tracks)
                if (t->id == snare) mw::send_slot(*f.app, ui, *t, slot, row);
        });
    }
    // The pointer rests on the target for one frame before the press, and press and release fall
    // in separate frames, so the toolkit sees hover, down and up in turn. The last frame draws the
    // outcome, such as a popup just opened. The point is taken by value, so a caller may pass the
    // centre of a node that these frames replace.
    void click(Vec2 at, imx::PointerButton b = imx::PointerButton::Primary) {
        h.move_to(at);
        frame();
        h.button(at, b, true, {});
        frame();
        h.button(at, b, false, {});
        frame();
        frame();
    }
    // The pointers lead into the harness's own shape list, so use them before drawing another
    // frame. Colours must match exactly.
    std::vector<const Shape*> shapes(Shape::Kind kind, Color32 c) const {
        std::vector<const Shape*> out;
        for (const Shape& s : h.shapes())
            if (s.kind == kind && s.color == c) out.push_back(&s);
        return out;
    }
    // Compares the whole string, so "-60" is not found inside a readout such as "-60.0 dB".
    bool has_text(std::string_view t) const {
        return std::any_of(h.shapes().begin(), h.shapes().end(),
                           [&](const Shape& s) { return s.kind == Shape::Kind::Text && s.text == t; });
    }
    // With the row spanning x 100 to 200 and y 100 to 115, the readout is hit at (179, 107.5) and
    // the destination at (120, 107.5).
    Vec2 readout() const { return {row.max.x - 21.0f, row.center().y}; }
    Vec2 destination() const { return {row.min.x + 20.0f, row.center().y}; }

    testing::AppFixture f;
    imx::Harness h{{1000.0f, 700.0f}};
    model::TrackId snare;
    model::BusId fx, drums;
    std::size_t slot = 0;
    imx::Rect row{{100.0f, 100.0f}, {200.0f, 115.0f}};
};

TEST(SendRow, BarAndScalePositions) {
    // The scale is not linear in dB: -24 dB sits at a quarter and 0 dB at three quarters. Levels
    // above 12 dB stay at 1, and NaN gives 0 so that it can't spread into the drawing.
    const std::pair<float, float> scale[] = {{-60.0f, 0.13796487f}, {-24.0f, 0.25f}, {-10.0f, 0.5416667f},
                                             {0.0f, 0.75f},         {6.0f, 0.875f},  {12.0f, 1.0f},
                                             {-144.0f, 0.0f},       {40.0f, 1.0f},   {NAN, 0.0f}};
    for (const auto& [db, p] : scale) EXPECT_NEAR(mw::send_level_position(db), p, 1e-6f) << db;
    // The width is 98 points times the scale position: 0 dB gives 98 × 0.75 = 73.5, and -24 dB
    // gives 98 × 0.25 = 24.5.
    for (const auto& [db, width] : std::vector<std::pair<float, float>>{{0.0f, 73.5f}, {12.0f, 98.0f}, {-24.0f, 24.5f}}) {
        SendFixture s;
        s.set_send(0, db);
        s.frame();
        const auto bars = s.shapes(Shape::Kind::RectFilled, rgb(104, 220, 120));
        ASSERT_EQ(bars.size(), 1u) << db;
        EXPECT_FLOAT_EQ(bars[0]->points[1].x - bars[0]->points[0].x, width) << db;
        EXPECT_FLOAT_EQ(bars[0]->points[0].y, 112.0f);
        EXPECT_FLOAT_EQ(bars[0]->points[1].y, 114.0f);
    }
    // At -144 dB the row may leave the bar out or draw it with no width; the loop accepts both.
    SendFixture s;
    s.set_send(0, -144.0f);
    s.frame();
    for (const Shape* b : s.shapes(Shape::Kind::RectFilled, rgb(104, 220, 120)))
        EXPECT_LE(b->points[1].x - b->points[0].x, 0.0f);
}

TEST(SendRow, ReadoutTextsAndMutedColour) {
    // Only the bottom value reads "-inf"; -143.8 is already a number. 3.25 is exact in binary and
    // lies halfway, and formatting to one decimal rounds it to the even digit, 3.2.
    const std::pair<float, std::string_view> cases[] = {
        {-144.0f, "-inf dB"}, {-143.8f, "-143.8 dB"}, {-6.0f, "-6.0 dB"}, {3.25f, "3.2 dB"}};
    for (const auto& [db, text] : cases) {
        SendFixture s;
        s.set_send(0, db);
        s.frame();
        EXPECT_TRUE(s.has_text(text)) << db;
    }
    SendFixture s;
    s.set_send(0, 0.0f, true);
    s.frame();
    EXPECT_EQ(s.shapes(Shape::Kind::Text, rgb(232, 148, 40)).size(), 1u);
    // Only the mute field is sent, and it goes through the app's command path, so the next
    // snapshot carries the change and the muted colour must be gone.
    ASSERT_TRUE(s.f.app->run("mix.send_level", nlohmann::json{{"track", s.snare.value}, {"slot", 0}, {"mute", false}}));
    s.frame();
    EXPECT_TRUE(s.shapes(Shape::Kind::Text, rgb(232, 148, 40)).empty());
    const auto names = s.shapes(Shape::Kind::Text, rgb(214, 214, 214));
    // One match means the readout uses some other colour than the destination name.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0]->text, "FX Verb");
    // An empty row shows only its dot.
    s.slot = 1;
    s.frame();
    EXPECT_EQ(s.shapes(Shape::Kind::CircleFilled, rgb(150, 150, 152)).size(), 1u);
}

TEST(SendRow, DragLevelRules) {
    struct Case {
        float from, dy;
        bool fine;
        float to;
    };
    // Up is negative dy. A point is worth 0.15 dB, or 0.02 dB when fine: -10 plus 10 × 0.15 is
    // -8.5, and 10 × 0.02 gives -9.8. A start below the range is lifted to -60 first, so -144 ends
    // at -58.5, not near -142.5. Results are held to -60 to 12, and NaN starts at -60.
    const Case cases[] = {{-10.0f, -10.0f, false, -8.5f}, {-10.0f, -10.0f, true, -9.8f}, {-144.0f, -10.0f, false, -58.5f},
                          {11.0f, -20.0f, false, 12.0f},  {-59.0f, 20.0f, false, -60.0f}, {NAN, 0.0f, false, -60.0f}};
    for (const Case& c : cases) EXPECT_NEAR(mw::send_drag_level(c.from, c.dy, c.fine), c.to, 1e-4f) << c.from;
    EXPECT_FLOAT_EQ(mw::send_step_level(10.0f, 3.0f), 12.0f);
    EXPECT_FLOAT_EQ(mw::send_step_level(-144.0f, -3.0f), -60.0f);
    // Shows the order of the two clamps: -144 is raised to -60 before the step is added, which
    // gives -59.
    EXPECT_FLOAT_EQ(mw::send_step_level(-144.0f, 1.0f), -59.0f);
}

TEST(SendRow, ReadoutDragIsOneMergedUndoStep) {
    SendFixture s;
    s.set_send(0, -10.0f);
    s.frame();
    // Compared as a difference, so entries already present do not matter.
    const auto undo = s.f.app->engine->undo_entries().size();
    const Vec2 at = s.readout();
    s.h.move_to(at);
    s.frame();
    s.h.button(at, imx::PointerButton::Primary, true, {});
    s.frame();
    // Two steps of 10 points: each past the toolkit's drag threshold at once.
    for (int i = 1; i <= 2; ++i) {
        s.h.move_to({at.x, at.y - 10.0f * static_cast<float>(i)});
        s.frame();
    }
    s.h.button({at.x, at.y - 20.0f}, imx::PointerButton::Primary, false, {});
    s.frame();
    EXPECT_NEAR(s.send(0).level_db, -7.0f, 0.05f);  // 20 points up at 0.15 dB a point
    EXPECT_EQ(s.f.app->engine->undo_entries().size(), undo + 1);
    // The calls carry one key made of track and slot, which lets the moves of a drag merge into a
    // single undo step.
    for (const auto& c : s.f.port->calls_of("mix.send_level"))
        EXPECT_EQ(c.key, fmt::format("send:{}:0", s.snare.value));
}

TEST(SendOptions, StepButtonsAndZeroFromTheContextMenu) {
    SendFixture s;
    s.set_send(0, 10.0f);
    s.frame();
    s.click(s.readout(), imx::PointerButton::Secondary);
    ASSERT_NE(s.h.node(imx::Role::Slider, "Level"), nullptr);
    EXPECT_TRUE(s.has_text("-60"));
    EXPECT_TRUE(s.has_text("+12"));
    EXPECT_EQ(s.h.node(imx::Role::Button, "Rename bus\u2026"), nullptr);  // no aux takes FX Verb
    // 10 + 3 would be 13, so the step stops at the 12 dB ceiling. The popup stays open between
    // these clicks, as each following button is looked up in it.
    s.click(s.h.node(imx::Role::Button, "+3")->bounds.center());
    EXPECT_FLOAT_EQ(s.send(0).level_db, 12.0f);
    s.click(s.h.node(imx::Role::Button, "\u2212\u221e")->bounds.center());
    EXPECT_FLOAT_EQ(s.send(0).level_db, -144.0f);
    // Steps from the -144 that the button before it set: the level is lifted to -60 and can't go
    // lower.
    s.click(s.h.node(imx::Role::Button, "\u22123")->bounds.center());
    EXPECT_FLOAT_EQ(s.send(0).level_db, -60.0f);
    s.click(s.h.node(imx::Role::Button, "0 dB")->bounds.center());
    EXPECT_FLOAT_EQ(s.send(0).level_db, 0.0f);
    s.click(s.h.node(imx::Role::CheckBox, "Pre-fader")->bounds.center());
    EXPECT_TRUE(s.send(0).pre_fader);
    // Unlike the readout drag, button presses send no merge key.
    for (const auto& c : s.f.port->calls_of("mix.send_level")) EXPECT_FALSE(c.key.has_value());
}

TEST(SendOptions, RenameBusOnlyWhenAnAuxTakesItsInput) {
    SendFixture s;
    const auto aux = s.f.session().add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Verb Return");
    // Routing the aux's input to the bus is what brings the rename button up; the same menu lacks
    // it in the test above, where no track listens to FX Verb.
    s.f.track(aux).mixer.input = model::Route::Bus{s.fx};
    s.set_send(0, 0.0f);
    s.frame();
    s.click(s.readout(), imx::PointerButton::Secondary);
    ASSERT_NE(s.h.node(imx::Role::Button, "Rename bus\u2026"), nullptr);
    s.click(s.h.node(imx::Role::Button, "Rename bus\u2026")->bounds.center());
    ASSERT_TRUE(s.f.app->dialogs.dialog.has_value());
    const auto* rename = std::get_if<RenameTrack>(&*s.f.app->dialogs.dialog);
    ASSERT_NE(rename, nullptr);
    // The dialog targets the aux track and starts from its name, not from the bus's "FX Verb".
    EXPECT_EQ(rename->track, aux);
    EXPECT_EQ(rename->name, "Verb Return");
}

TEST(SendRoute, SearchPerSlotSelectionAndNewBus) {
    SendFixture s;
    s.f.session().add_bus("fx two", model::ChannelFormat::Stereo);
    s.set_send(0, 0.0f);
    s.frame();
    s.click(s.destination());
    const auto* current = s.h.node(imx::Role::MenuItem, "FX Verb");
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->selected);
    EXPECT_FALSE(s.h.node(imx::Role::MenuItem, "Drums")->selected);

    // "fx" keeps both fx buses whatever their case; the text stays with slot A.
    const imx::Id search = imx::Id::of("send-bus-search").with(s.snare.value).with(std::size_t{0});
    // Typed: the search has the keys from the menu's opening on.
    s.h.push(imx::event::Text{" fx "});
    s.frame();
    EXPECT_NE(s.h.node(imx::Role::MenuItem, "FX Verb"), nullptr);
    EXPECT_NE(s.h.node(imx::Role::MenuItem, "fx two"), nullptr);
    EXPECT_EQ(s.h.node(imx::Role::MenuItem, "Drums"), nullptr);
    s.click(s.h.node(imx::Role::MenuItem, "fx two")->bounds.center());
    EXPECT_EQ(s.f.port->calls_of("mix.send").back().params["bus"], "fx two");
    EXPECT_EQ(s.h.node(imx::Role::MenuItem, "FX Verb"), nullptr);  // closed
    EXPECT_EQ(*s.h.ctx().temp().get<std::string>(search), " fx ");

    // An empty slot: no selection, its own empty search, and "new bus...".
    s.slot = 1;
    s.frame();
    s.click(s.row.center());
    ASSERT_NE(s.h.node(imx::Role::MenuItem, "Drums"), nullptr);
    // With no send in the slot, not even the "new bus..." item may look selected.
    for (const auto& n : s.h.ctx().access().nodes()) {
        if (n.role == imx::Role::MenuItem) {
            EXPECT_FALSE(n.selected) << n.name;
        }
    }
    const std::string* other = s.h.ctx().temp().get<std::string>(
        imx::Id::of("send-bus-search").with(s.snare.value).with(std::size_t{1}));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->empty());
    s.click(s.h.node(imx::Role::MenuItem, "new bus...")->bounds.center());
    // FX Verb, Drums and "fx two" are there already, so the added bus is number 4.
    EXPECT_EQ(s.f.port->calls_of("mix.send").back().params["bus"], "Bus 4");
    EXPECT_TRUE(s.f.app->engine->session().tracks.back()->mixer.sends[1].has_value());
}

}  // namespace
// Opened from the Mix window's strips, which draw with no margin and tight
// rows, the send popup keeps the toolkit's margin: "Remove send" stands clear
// of the popup's border.
TEST(SendRoute, PopupsFromTheStripsKeepTheirMargin) {
    SendFixture s;
    s.set_send(0, 0.0f);
    s.f.app->ui_state.mix_views = {"sends_ae"};
    // Draws all strips in place of the single row. The fixture's click() can't be used here, since
    // it would draw the row alone between the pointer events.
    auto frame = [&] { s.h.frame([&](imx::Ui& ui) { mw::content(*s.f.app, ui); }); };
    frame();
    frame();
    const auto* dest = s.h.ctx().access().find(imx::Id::of("snd-route").with(s.snare.value).with(std::size_t{0}));
    ASSERT_NE(dest, nullptr);
    const Vec2 at = dest->bounds.center();
    s.h.move_to(at);
    frame();
    s.h.button(at, imx::PointerButton::Primary, true, {});
    frame();
    s.h.button(at, imx::PointerButton::Primary, false, {});
    // Several frames give the popup time to open and reach its final size before its bounds are
    // measured.
    for (int i = 0; i < 4; ++i) frame();
    const auto* remove = s.h.node(imx::Role::MenuItem, "Remove send");
    ASSERT_NE(remove, nullptr);
    const ImGuiContext& g = *s.h.ctx().imgui();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const imx::Vec2 margin = s.h.ctx().style().spacing.window_margin;
    // With a zero margin the comparisons below would hold even if the strips' tight spacing leaked
    // into the popup.
    ASSERT_GT(margin.y, 0.0f);
    // Half a point of slack allows for positions rounded to whole pixels.
    EXPECT_LE(remove->bounds.max.y, popup->Pos.y + popup->Size.y - margin.y + 0.5f);
    EXPECT_GE(remove->bounds.min.x, popup->Pos.x + margin.x - 0.5f);
}

}  // namespace quorvane::gui

// The MIDI editor panel driven through the headless harness with a real
// engine: which clip it edits, the grid step, the scroll fit, clicks, drags,
// rubber bands, keys and the velocity lane, read back as the commands sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/midi_editor/midi_editor.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "midi/sequence.h"
#include "model/clip.h"
#include "model/session.h"
#include "time/grid.h"

namespace quorvane::gui {
namespace {

namespace me = midi_editor;
using imx::Shape;
using imx::Vec2;
using testing::AppFixture;

// A roll 768 points wide and 300 high: 33 whole rows; at 120 bpm and 48 kHz a
// tick is 25 samples, so a 4-bar clip (15360 ticks) shows 0.05 points a tick.
constexpr imx::Rect kPanel{{0.0f, 0.0f}, {820.0f, 390.0f}};
constexpr std::int64_t kSamplesPerTick = 25;
constexpr double kPpt = 0.05;

midi::Note note(std::uint8_t pitch, std::int64_t start, std::int64_t length, std::uint8_t velocity = 100) {
    midi::Note n;
    n.pitch = pitch;
    n.start = start;
    n.length = length;
    n.velocity = velocity;
    return n;
}

imx::Modifiers shift() {
    imx::Modifiers m;
    m.shift = true;
    return m;
}

struct Roll {
    Roll() : h({1000.0f, 1400.0f}) {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        session().edit.grid = time::GridValue::Note{time::NoteValue::Sixteenth, false, false};
        track = session().add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
        f.track(track).color = {200, 100, 50};
    }
    model::Session& session() { return f.session(); }
    model::ClipId add_clip(std::vector<midi::Note> notes, std::int64_t ticks = 15360, std::int64_t start_ticks = 0,
                           std::optional<model::TrackId> on = std::nullopt) {
        midi::Sequence seq;
        seq.notes = std::move(notes);
        model::Clip c = model::Clip::midi("Keys", ticks * kSamplesPerTick, std::move(seq));
        c.id = model::ClipId{session().alloc_id()};
        c.start = start_ticks * kSamplesPerTick;
        f.track(on.value_or(track)).active_mut()->clips.push_back(c);
        return c.id;
    }
    // A clip selected for editing, shown with pitch 127 at the top.
    model::ClipId edit(std::vector<midi::Note> notes, float scroll = 0.0f) {
        const model::ClipId id = add_clip(std::move(notes));
        session().edit.selected_clips = {id};
        f.app->midi_editor.fitted_clip = id;
        f.app->midi_editor.scroll = scroll;
        return id;
    }
    const std::vector<midi::Note>& notes(model::ClipId id) {
        return f.app->engine->session().find_clip(id)->clip->content.midi()->sequence->notes;
    }

    imx::FrameOutput frame() {
        return h.frame([&](imx::Ui& ui) { me::show(*f.app, ui, panel); });
    }
    float x(std::int64_t tick) const { return static_cast<float>(48.0 + static_cast<double>(tick) * kPpt); }
    float row(int pitch) const { return 22.0f + 9.0f * static_cast<float>(127 - pitch) - f.app->midi_editor.scroll; }
    // The middle of a note's row, `into` points right of its start.
    Vec2 at(int pitch, std::int64_t tick, float into = 2.0f) const { return {x(tick) + into, row(pitch) + 4.5f}; }

    void click(Vec2 p, imx::Modifiers mods = {}) {
        h.hold(mods);
        h.move_to(p);
        frame();
        h.button(p, imx::PointerButton::Primary, true, mods);
        frame();
        h.button(p, imx::PointerButton::Primary, false, mods);
        frame();
        h.hold({});
    }
    void drag(Vec2 from, Vec2 to, int steps = 8) {
        h.move_to(from);
        frame();
        h.button(from, imx::PointerButton::Primary, true, {});
        frame();
        for (int i = 1; i <= steps; ++i) {
            h.move_to(from + (to - from) * (static_cast<float>(i) / static_cast<float>(steps)));
            frame();
        }
        h.button(to, imx::PointerButton::Primary, false, {});
        frame();
        frame();
    }
    void key(Vec2 over, imx::Key k, imx::Modifiers mods = {}) {
        h.hold(mods);
        h.move_to(over);
        frame();
        h.key(k, true, mods);
        h.key(k, false, mods);
        frame();
        h.hold({});
    }
    std::vector<testing::ObservingPort::Call> sent(std::string_view id) const { return f.port->calls_of(id); }

    AppFixture f;
    imx::Harness h;
    model::TrackId track;
    imx::Rect panel = kPanel;
};

// The note rectangles drawn in the last frame, in sequence order.
std::vector<const Shape*> note_fills(const imx::Harness& h) {
    std::vector<const Shape*> out;
    for (const Shape& s : h.shapes())
        if (s.kind == Shape::Kind::RectFilled && s.rounding == 2.0f && s.points[0].y > 22.0f) out.push_back(&s);
    return out;
}

TEST(MidiEditorTarget, SelectedMidiClipThenTrackClipAtSelectionThenFirstClip) {
    Roll r;
    model::Session& s = r.session();
    const model::TrackId audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Audio");
    model::Clip a;
    a.id = model::ClipId{s.alloc_id()};
    a.length = 1000;
    r.f.track(audio).active_mut()->clips.push_back(a);
    const model::ClipId first = r.add_clip({}, 960, 0);
    const model::ClipId second = r.add_clip({}, 960, 9600);

    // An audio clip selected first gives way to the MIDI clip selected after it.
    s.edit.selected_clips = {a.id, second};
    EXPECT_EQ(me::target_clip(s), second);
    // Only an audio clip: the selected instrument track's clip at the selection.
    s.edit.selected_clips = {a.id};
    s.edit.selected_tracks = {r.track};
    s.edit.selection = {9600 * kSamplesPerTick + 10, 9600 * kSamplesPerTick + 10};
    EXPECT_EQ(me::target_clip(s), second);
    // A selection range that overlaps the second clip from before it.
    s.edit.selection = {960 * kSamplesPerTick + 5, 9700 * kSamplesPerTick};
    EXPECT_EQ(me::target_clip(s), second);
    // Every clip outside the selection: the track's first clip.
    s.edit.selection = {5000 * kSamplesPerTick, 6000 * kSamplesPerTick};
    EXPECT_EQ(me::target_clip(s), first);
    // An audio track selected gives nothing.
    s.edit.selected_tracks = {audio};
    EXPECT_EQ(me::target_clip(s), std::nullopt);
}

TEST(MidiEditorGrid, StepsOfNoteValuesAndOtherGrids) {
    using NV = time::NoteValue;
    struct Case {
        time::GridValue grid;
        std::int64_t want;
    };
    const Case cases[] = {
        {time::GridValue::Note{NV::Quarter, true, false}, 1440},
        {time::GridValue::Note{NV::Eighth, false, true}, 320},
        {time::GridValue::Note{NV::Quarter, true, true}, 960},
        {time::GridValue::Note{NV::Bar, false, false}, 3840},
        {time::GridValue::Note{NV::SixtyFourth, false, true}, 40},
        {time::GridValue::Frames{}, 240},
        {time::GridValue::Seconds{}, 240},
        {time::GridValue::Samples{}, 240},
    };
    for (const Case& c : cases) EXPECT_EQ(me::grid_step(c.grid), c.want) << c.want;
}

TEST(MidiEditorScroll, FitsOncePerClipAndClampsWheel) {
    Roll r;
    const model::ClipId empty = r.add_clip({});
    r.session().edit.selected_clips = {empty};
    r.frame();
    // 33 whole rows around 48..72: (127 - 16 - 60) × 9, so pitch 76 is the top row.
    EXPECT_FLOAT_EQ(r.f.app->midi_editor.scroll, 459.0f);
    EXPECT_EQ(r.f.app->midi_editor.fitted_clip, empty);

    // Wheel over the roll scrolls; the fit is not done again.
    r.h.move_to({300.0f, 150.0f});
    r.h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, -40.0f}, imx::TouchPhase::Move, {}});
    r.frame();
    EXPECT_FLOAT_EQ(r.f.app->midi_editor.scroll, 499.0f);
    r.h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, 5000.0f}, imx::TouchPhase::Move, {}});
    r.frame();
    EXPECT_FLOAT_EQ(r.f.app->midi_editor.scroll, 0.0f);

    // Another clip is fitted around its own notes: 60..64 puts 62 mid-roll.
    const model::ClipId other = r.add_clip({note(60, 0, 480), note(64, 0, 480)});
    r.session().edit.selected_clips = {other};
    r.frame();
    EXPECT_FLOAT_EQ(r.f.app->midi_editor.scroll, (127 - 16 - 62) * 9.0f);
}

TEST(MidiEditorScroll, ARollTallerThanAllRowsNeverScrolls) {
    Roll r;
    r.edit({note(60, 0, 480)});
    r.h.move_to({300.0f, 300.0f});
    r.h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, -400.0f}, imx::TouchPhase::Move, {}});
    r.h.frame([&](imx::Ui& ui) { me::show(*r.f.app, ui, {{0.0f, 0.0f}, {820.0f, 1300.0f}}); });
    EXPECT_FLOAT_EQ(r.f.app->midi_editor.scroll, 0.0f);
}

TEST(MidiEditorRoll, ClickOnEmptySpaceAddsANoteOnTheGrid) {
    struct Case {
        const char* what;
        float bottom;  // of the panel
        Vec2 at;
        std::int64_t pitch;
        std::int64_t start;
    };
    // A roll taller than all 128 rows leaves space below pitch 0's row.
    const Case cases[] = {
        {"top row", 390.0f, {48.0f + 20.0f * 12.0f + 5.0f, 23.0f}, 127, 20 * 240},
        {"below pitch 0", 1300.0f, {400.0f, 1200.0f}, 0, 6960},
        {"left of the first grid line", 390.0f, {49.0f, 100.0f}, 127 - 8, 0},
    };
    for (const Case& c : cases) {
        Roll r;
        r.panel.max.y = c.bottom;
        const model::ClipId id = r.edit({note(100, 0, 240)});
        r.f.app->midi_editor.selection = {0};
        r.click(c.at);
        const auto adds = r.sent("midi.note_add");
        ASSERT_EQ(adds.size(), 1u) << c.what;
        EXPECT_EQ(adds[0].params, (json::Value{{"clip", id.value},
                                               {"pitch", c.pitch},
                                               {"start_ticks", c.start},
                                               {"length_ticks", 240},
                                               {"velocity", 100}}))
            << c.what;
        EXPECT_TRUE(r.f.app->midi_editor.selection.empty()) << c.what;
        ASSERT_EQ(r.notes(id).size(), 2u) << c.what;
    }
}

TEST(MidiEditorRoll, ClicksSelectAndShiftClickExtends) {
    Roll r;
    r.edit({note(100, 0, 960), note(98, 960, 960), note(96, 1920, 960)});
    r.click(r.at(98, 960));
    EXPECT_EQ(r.f.app->midi_editor.selection, (std::vector<std::size_t>{1}));
    r.click(r.at(96, 1920), shift());
    r.click(r.at(98, 960), shift());
    EXPECT_EQ(r.f.app->midi_editor.selection, (std::vector<std::size_t>{1, 2}));
    r.click(r.at(100, 0));
    EXPECT_EQ(r.f.app->midi_editor.selection, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(r.sent("midi.note_add").empty());

    // Selected notes are drawn white, others in the track colour by velocity.
    r.h.ctx().set_recording(true);
    r.frame();
    const auto fills = note_fills(r.h);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0]->color, imx::Color32::from_rgb(255, 255, 255));
    // 200 × (0.45 + 0.55 × 100 / 127) = 176.6..., truncated.
    EXPECT_EQ(fills[1]->color, imx::Color32::from_rgb(176, 88, 44));
}

TEST(MidiEditorRoll, MoveDragSendsOffsetsAndAMoveBackSendsNothing) {
    Roll r;
    const model::ClipId id = r.edit({note(100, 960, 960), note(90, 0, 960)});
    r.f.app->midi_editor.selection = {0, 1};
    // Two sixteenth grid steps (24 points) right and two rows up.
    r.drag(r.at(100, 960, 10.0f), r.at(100, 960, 10.0f) + Vec2{24.5f, -18.0f});
    const auto moves = r.sent("midi.notes_move");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].params,
              (json::Value{{"clip", id.value}, {"indices", {0, 1}}, {"ticks", 480}, {"semitones", 2}}));
    EXPECT_TRUE(r.f.app->midi_editor.selection.empty());
    EXPECT_EQ(r.f.app->midi_editor.drag_kind, me::Drag::None);

    // A move that ends where it started: nothing sent, selection kept.
    Roll back;
    back.edit({note(100, 960, 960)});
    const Vec2 p = back.at(100, 960, 10.0f);
    back.h.move_to(p);
    back.frame();
    back.h.button(p, imx::PointerButton::Primary, true, {});
    back.frame();
    back.h.move_to(p + Vec2{40.0f, 0.0f});
    back.frame();
    EXPECT_EQ(back.f.app->midi_editor.drag_kind, me::Drag::Move);
    back.h.move_to(p);
    back.frame();
    back.h.button(p, imx::PointerButton::Primary, false, {});
    back.frame();
    EXPECT_TRUE(back.sent("midi.notes_move").empty());
    EXPECT_EQ(back.f.app->midi_editor.drag_kind, me::Drag::None);
    EXPECT_EQ(back.f.app->midi_editor.selection, (std::vector<std::size_t>{0}));
}

TEST(MidiEditorRoll, ResizeSendsTheLengthItShowed) {
    Roll r;
    const model::ClipId id = r.edit({note(100, 0, 480)});
    // The note is 24 points wide; its last 5 points resize. Two steps left.
    const Vec2 end = r.at(100, 0, 22.0f);
    r.h.move_to(end);
    r.frame();
    r.h.button(end, imx::PointerButton::Primary, true, {});
    r.frame();
    r.h.move_to(end + Vec2{-24.0f, 0.0f});
    r.frame();
    ASSERT_EQ(r.f.app->midi_editor.drag_kind, me::Drag::Resize);
    EXPECT_EQ(r.f.app->midi_editor.drag_ticks, -480);
    // Shown 240 ticks (12 points) long while dragging.
    r.h.ctx().set_recording(true);
    r.frame();
    const auto fills = note_fills(r.h);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NEAR(fills[0]->points[1].x - fills[0]->points[0].x, 12.0f, 0.01f);
    r.h.button(end + Vec2{-24.0f, 0.0f}, imx::PointerButton::Primary, false, {});
    r.frame();
    const auto edits = r.sent("midi.note_edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].params, (json::Value{{"clip", id.value}, {"index", 0}, {"length_ticks", 240}}));
    EXPECT_EQ(r.notes(id)[0].length, 240);
    EXPECT_EQ(r.f.app->midi_editor.selection, (std::vector<std::size_t>{0}));
}

TEST(MidiEditorRoll, ANarrowNoteCanOnlyBeResized) {
    Roll r;
    r.edit({note(100, 0, 60)});  // 3 points drawn, all of it within the last 5
    const Vec2 p = r.at(100, 0, 1.0f);
    r.h.move_to(p);
    r.frame();
    r.h.button(p, imx::PointerButton::Primary, true, {});
    r.frame();
    r.h.move_to(p + Vec2{30.0f, 0.0f});
    r.frame();
    EXPECT_EQ(r.f.app->midi_editor.drag_kind, me::Drag::Resize);
}

TEST(MidiEditorRoll, RubberBandSelectsTheNotesItMeets) {
    Roll r;
    r.edit({note(120, 0, 960), note(119, 960, 960), note(100, 960, 960), note(118, 4800, 960)});
    r.f.app->midi_editor.selection = {3};
    // From empty space left of the second note's row over the first two notes.
    r.drag({r.x(100), r.row(121) + 1.0f}, {r.x(1000), r.row(119) + 2.0f});
    EXPECT_EQ(r.f.app->midi_editor.selection, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(r.f.app->midi_editor.band_active);
    EXPECT_TRUE(r.f.port->calls.empty());
}

TEST(MidiEditorKeys, ArrowsDeleteAndSelectAllOnlyOverTheRoll) {
    Roll r;
    const model::ClipId id = r.edit({note(100, 0, 960), note(98, 960, 960)});
    const Vec2 roll{600.0f, 200.0f};
    r.key(roll, imx::Key::A, imx::Modifiers::from_ctrl());
    EXPECT_EQ(r.f.app->midi_editor.selection, (std::vector<std::size_t>{0, 1}));

    r.key(roll, imx::Key::ArrowUp, shift());
    auto moves = r.sent("midi.notes_move");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].params, (json::Value{{"clip", id.value}, {"indices", {0, 1}}, {"ticks", 0}, {"semitones", 12}}));
    EXPECT_EQ(r.f.app->midi_editor.selection.size(), 2u);

    // Right and Left in one frame: one step right.
    r.h.move_to(roll);
    r.h.key(imx::Key::ArrowRight, true);
    r.h.key(imx::Key::ArrowLeft, true);
    r.frame();
    r.h.key(imx::Key::ArrowRight, false);
    r.h.key(imx::Key::ArrowLeft, false);
    r.frame();
    moves = r.sent("midi.notes_move");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1].params["ticks"], 240);
    EXPECT_EQ(moves[1].params["semitones"], 0);

    // Over the keyboard column and the velocity lane keys do nothing.
    const std::size_t before = r.f.port->calls.size();
    for (const Vec2 p : {Vec2{20.0f, 200.0f}, Vec2{600.0f, 360.0f}}) {
        r.key(p, imx::Key::ArrowDown);
        r.key(p, imx::Key::Delete);
    }
    EXPECT_EQ(r.f.port->calls.size(), before);

    r.key(roll, imx::Key::Backspace);
    const auto deletes = r.sent("midi.note_delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].params, (json::Value{{"clip", id.value}, {"indices", {0, 1}}}));
    EXPECT_TRUE(r.f.app->midi_editor.selection.empty());
    EXPECT_TRUE(r.notes(id).empty());
}

TEST(MidiEditorKeys, IndicesPastTheTargetsNotesNeverReachACommand) {
    Roll r;
    // A selection made on a longer clip survives the change of target, but
    // only the indices this clip has are drawn or sent.
    const model::ClipId id = r.edit({note(100, 0, 960), note(98, 960, 960)});
    r.f.app->midi_editor.selection = {1, 4, 0, 9};
    r.key({600.0f, 200.0f}, imx::Key::ArrowUp);
    const auto moves = r.sent("midi.notes_move");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].params["indices"], (json::Value{1, 0}));
    r.key({600.0f, 200.0f}, imx::Key::Delete);
    const auto deletes = r.sent("midi.note_delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].params["indices"], (json::Value{1, 0}));
    EXPECT_TRUE(r.notes(id).empty());
}

TEST(MidiEditorVelocity, NearestStartWithinEightPointsMergedAsOneStep) {
    struct Case {
        const char* what;
        float dx;  // from the note's start
        float y;
        std::optional<std::int64_t> velocity;
    };
    // The panel's bottom is 390: stems stand on 386 and reach 58 points up.
    const Case cases[] = {
        {"7.5 points away", 7.5f, 386.0f - 29.0f, 64},
        {"8 points away", 8.0f, 386.0f - 29.0f, std::nullopt},
        {"the lane's bottom", 0.0f, 387.5f, 1},
        {"the lane's top", -3.0f, 326.5f, 127},
    };
    for (const Case& c : cases) {
        Roll r;
        const model::ClipId id = r.edit({note(100, 960, 960, 50), note(90, 4800, 960, 50)});
        r.click({r.x(960) + c.dx, c.y});
        const auto edits = r.sent("midi.note_edit");
        if (!c.velocity) {
            EXPECT_TRUE(edits.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(edits.empty()) << c.what;
        EXPECT_EQ(edits.back().params, (json::Value{{"clip", id.value}, {"index", 0}, {"velocity", *c.velocity}}))
            << c.what;
        EXPECT_EQ(edits.back().key, fmt::format("vel:{}", id.value)) << c.what;
        EXPECT_EQ(r.notes(id)[0].velocity, *c.velocity) << c.what;
    }

    // Two drags, one after the other, over one clip: a single undo step.
    Roll r;
    const model::ClipId id = r.edit({note(100, 960, 960, 50)});
    const std::size_t steps = r.f.app->engine->undo_entries().size();
    r.drag({r.x(960), 380.0f}, {r.x(960) + 2.0f, 340.0f});
    r.drag({r.x(960), 370.0f}, {r.x(960) + 1.0f, 350.0f});
    EXPECT_GT(r.sent("midi.note_edit").size(), 4u);
    EXPECT_EQ(r.f.app->engine->undo_entries().size(), steps + 1);
    EXPECT_EQ(r.notes(id)[0].velocity, static_cast<std::uint8_t>(std::lround((386.0 - 350.0) / 58.0 * 127.0)));
    ASSERT_TRUE(r.f.app->engine->undo());
    EXPECT_EQ(r.notes(id)[0].velocity, 50);
}

TEST(MidiEditorVelocity, OnlyEditsThatChangeTheVelocityAreSent) {
    Roll r;
    const model::ClipId id = r.edit({note(100, 960, 960, 64)});
    const std::size_t steps = r.f.app->engine->undo_entries().size();
    // The stem's head stands where the velocity it has is read back.
    const float head = 386.0f - 58.0f * 64.0f / 127.0f;
    r.click({r.x(960), head});
    EXPECT_TRUE(r.sent("midi.note_edit").empty()) << "a click on the head changes nothing";
    EXPECT_EQ(r.f.app->engine->undo_entries().size(), steps);

    // Taken by its head and dragged up and back down past where it started:
    // one undo step, and it holds the velocity the drag ended on.
    r.drag({r.x(960), head}, {r.x(960), head - 20.0f}, 4);
    r.drag({r.x(960), head - 20.0f}, {r.x(960), head + 10.0f}, 6);
    // Each edit sent moves the velocity from where the one before left it.
    std::int64_t was = 64;
    for (const auto& e : r.sent("midi.note_edit")) {
        EXPECT_NE(e.params["velocity"].get<std::int64_t>(), was);
        was = e.params["velocity"].get<std::int64_t>();
    }
    EXPECT_EQ(r.f.app->engine->undo_entries().size(), steps + 1);
    const auto ended = r.notes(id)[0].velocity;
    EXPECT_LT(ended, 64);
    ASSERT_TRUE(r.f.app->engine->undo());
    EXPECT_EQ(r.notes(id)[0].velocity, 64);
    ASSERT_TRUE(r.f.app->engine->redo());
    EXPECT_EQ(r.notes(id)[0].velocity, ended);
}

// The header's buttons, right to left: its rounded fills between y 2 and 20
// in the last recorded frame.
std::vector<imx::Rect> header_buttons(Roll& r) {
    std::vector<imx::Rect> rects;
    for (const Shape& s : r.h.shapes())
        if (s.kind == Shape::Kind::RectFilled && s.points[0].y == 2.0f && s.points[1].y == 20.0f)
            rects.push_back({s.points[0], s.points[1]});
    return rects;
}

TEST(MidiEditorButtons, EachRunsItsCommandOnTheTargetClip) {
    Roll r;
    const model::ClipId id = r.edit({note(100, 0, 960, 50)});
    r.frame();
    // The buttons stand right to left from 6 points inside the right edge.
    struct Case {
        const char* command;
        json::Value params;
    };
    const Case cases[] = {
        {"event.change_duration", {{"legato", 0}, {"clips", {id.value}}}},
        {"event.change_velocity", {{"add", -10}, {"clips", {id.value}}}},
        {"event.change_velocity", {{"add", 10}, {"clips", {id.value}}}},
        {"event.quantize", {{"grid", "1/16"}, {"strength", 100}, {"clips", {id.value}}}},
    };
    float right = kPanel.max.x - 6.0f;
    r.h.ctx().set_recording(true);
    r.frame();
    const std::vector<imx::Rect> rects = header_buttons(r);
    ASSERT_EQ(rects.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(rects[i].max.x, right);
        right = rects[i].min.x - 4.0f;
        r.f.port->calls.clear();
        r.click(rects[i].center());
        ASSERT_EQ(r.f.port->calls.size(), 1u) << cases[i].command;
        EXPECT_EQ(r.f.port->calls[0].id, cases[i].command);
        EXPECT_EQ(r.f.port->calls[0].params, cases[i].params) << cases[i].command;
    }
    EXPECT_GE(rects[3].min.x, kPanel.max.x - 330.0f);
}

// With notes selected the velocity buttons change those notes only; with
// none, every note of the clip. The other buttons always take the whole clip.
TEST(MidiEditorButtons, VelocityButtonsChangeTheSelectedNotesOnly) {
    struct Case {
        std::vector<std::size_t> selection;
        std::size_t button;  // from the right: 1 is "Vel −10", 2 is "Vel +10"
        std::optional<json::Value> indices;
        std::vector<std::uint8_t> velocities;
    };
    const Case cases[] = {
        {{3, 1}, 1, json::Value{3, 1}, {100, 90, 100, 90}},
        {{2}, 2, json::Value{2}, {100, 100, 110, 100}},
        {{}, 1, std::nullopt, {90, 90, 90, 90}},
    };
    for (const Case& c : cases) {
        Roll r;
        const model::ClipId id = r.edit({note(60, 0, 480), note(62, 960, 480), note(64, 1920, 480), note(65, 2880, 480)});
        r.f.app->midi_editor.selection = c.selection;
        r.h.ctx().set_recording(true);
        r.frame();
        const std::vector<imx::Rect> rects = header_buttons(r);
        ASSERT_EQ(rects.size(), 4u);
        r.click(rects[c.button].center());
        const auto sent = r.sent("event.change_velocity");
        ASSERT_EQ(sent.size(), 1u);
        json::Value want = {{"add", c.button == 1 ? -10 : 10}, {"clips", {id.value}}};
        if (c.indices) want["indices"] = *c.indices;
        EXPECT_EQ(sent[0].params, want);
        std::vector<std::uint8_t> got;
        for (const auto& n : r.notes(id)) got.push_back(n.velocity);
        EXPECT_EQ(got, c.velocities);
        EXPECT_EQ(r.f.app->midi_editor.selection, c.selection) << "kept after a button";
    }
}

// The clip's end is marked across the roll; notes running on past it are
// shown beyond the mark, under a shade, instead of off the roll's edge.
TEST(MidiEditorRoll, TheClipEndIsMarkedAndNotesPastItShowBeyondIt) {
    struct Case {
        const char* what;
        std::int64_t last_end;  // ticks
        std::int64_t shown;     // ticks across the roll
    };
    const Case cases[] = {
        {"notes within the clip", 15000, 15360},
        {"a chord running 1920 ticks past the end", 17280, 17280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Roll r;
        r.edit({note(60, 0, 480), note(64, c.last_end - 1920, 1920), note(67, c.last_end - 1920, 1920)});
        r.h.ctx().set_recording(true);
        r.frame();
        EXPECT_EQ(me::shown_ticks(15360, r.notes(r.session().edit.selected_clips[0])), c.shown);
        const double ppt = 768.0 / static_cast<double>(c.shown);
        const float end_x = static_cast<float>(48.0 + 15360.0 * ppt);
        const auto shapes = r.h.shapes();
        const auto mark = std::find_if(shapes.begin(), shapes.end(), [&](const Shape& s) {
            return s.kind == Shape::Kind::Line && s.width == 2.0f && s.color == imx::Color32::from_rgb(235, 140, 60);
        });
        ASSERT_NE(mark, shapes.end());
        EXPECT_NEAR(mark->points[0].x, end_x, 0.01f);
        EXPECT_NEAR(mark->points[1].x, end_x, 0.01f);
        EXPECT_FLOAT_EQ(mark->points[0].y, 22.0f);
        EXPECT_FLOAT_EQ(mark->points[1].y, kPanel.max.y - 68.0f);
        const auto fills = note_fills(r.h);
        ASSERT_EQ(fills.size(), 3u);
        EXPECT_LE(fills[2]->points[1].x, 816.01f) << "the last note ends on the roll";
        EXPECT_NEAR(fills[2]->points[1].x, 48.0f + static_cast<float>(static_cast<double>(c.last_end) * ppt), 0.01f);
        const bool shaded = std::any_of(shapes.begin(), shapes.end(), [&](const Shape& s) {
            return s.kind == Shape::Kind::RectFilled && s.color.a == 120 && std::abs(s.points[0].x - end_x) < 0.01f &&
                   s.points[1].x == 816.0f;
        });
        EXPECT_EQ(shaded, c.shown > 15360);
    }
}

TEST(MidiEditorPanel, HintWithoutTargetAndHeaderOnlyForAClipWithoutNotes) {
    Roll r;
    r.h.ctx().set_recording(true);
    r.frame();
    const auto has_text = [&](std::string_view t) {
        return std::any_of(r.h.shapes().begin(), r.h.shapes().end(),
                           [&](const Shape& s) { return s.kind == Shape::Kind::Text && s.text == t; });
    };
    EXPECT_TRUE(has_text("MIDI EDITOR"));
    EXPECT_TRUE(has_text("Select a MIDI clip (or a MIDI track) to edit its notes."));

    // An audio clip selected on a selected instrument track holds no sequence.
    model::Clip audio;
    audio.id = model::ClipId{r.session().alloc_id()};
    audio.length = 1000;
    r.f.track(r.track).active_mut()->clips.push_back(audio);
    r.session().edit.selected_tracks = {r.track};
    r.frame();
    EXPECT_TRUE(has_text("MIDI EDITOR"));
    EXPECT_FALSE(has_text("Select a MIDI clip (or a MIDI track) to edit its notes."));
    EXPECT_FALSE(has_text("Velocity"));

    const model::ClipId id = r.add_clip({note(60, 0, 960)});
    r.session().edit.selected_clips = {id};
    r.f.app->midi_editor.selection = {0};
    r.frame();
    EXPECT_TRUE(has_text(
        "Keys \u00b7 1 notes \u00b7 1 selected \u00b7 click: add \u00b7 drag: move/select \u00b7 arrows: move \u00b7 "
        "Delete: remove"));
    EXPECT_TRUE(has_text("C3"));
    EXPECT_TRUE(has_text("Velocity"));
}

}  // namespace
}  // namespace quorvane::gui

// Pointer input on the Edit window's lanes, driven through the headless
// harness with a real engine: pointer shapes, drag gestures and the commands
// they end in, the clip-gain fader, the insertion point, track clicks, the
// insertion blink, drops and the two context menus.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "model/session.h"
#include "time/grid.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using imx::Shape;
using imx::Vec2;
using testing::AppFixture;

// With both side lists hidden the timeline is 952 points wide inside this area, a width the zoom
// rectangle test asserts because its numbers depend on it.
constexpr imx::Rect kArea{{0.0f, 0.0f}, {1200.0f, 700.0f}};
// At this zoom the usual test clip, 48000 to 96000, lies 480 to 960 points from the timeline's
// left edge, so its last 8 points fall outside the 952-point view.
constexpr double kSpp = 100.0;  // samples per point in most tests

imx::Modifiers shift() {
    imx::Modifiers m;
    m.shift = true;
    return m;
}
// The tests use this modifier in two roles: it toggles a track in click_track and switches the
// clip-gain fader to its fine mode.
imx::Modifiers command() { return imx::Modifiers::from_ctrl(); }
imx::Modifiers alt() {
    imx::Modifiers m;
    m.alt = true;
    return m;
}

// A fixture that joins the application with its real engine to a headless harness. Setup writes
// straight into the session, so it leaves no command in the port's record; what the tests then
// find there came from the input they played. The position helpers read the layout left by the
// last frame, so frame() has to run before lane(), x() or at(), and again after a change of zoom,
// height or tracks that moves things.
struct Lanes {
    explicit Lanes(Vec2 screen = {1400.0f, 900.0f}) : h(screen) {
        // This flag is global and outlives a test. It is set here so that the colours the tests
        // look for among the drawn shapes do not depend on which test ran before.
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        // The document view alone in the docking area: the lanes span the
        // window, as the positions of these tests assume.
        f.app->ui_state.show_tracks_list = false;
        f.app->ui_state.show_clip_list = false;
        auto& edit = session().edit;
        edit.zoom.samples_per_px = kSpp;
        edit.zoom.scroll = 0;
        // Quarter notes put a grid line every 24000 samples in these tests, which is where the
        // 24000, 48000 and 72000 of the Grid mode cases come from.
        edit.grid = time::GridValue::Note{time::NoteValue::Quarter, false, false};
        edit.tool = model::Tool::Selector;
        for (auto& t : tracks) t = session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    }
    model::Session& session() { return f.session(); }
    model::EditState& edit() { return session().edit; }
    model::Track& track(model::TrackId id) { return f.track(id); }
    // Puts a clip on the track's active playlist without a command and returns its new id. The
    // default gain of 0 dB matters: such a clip has no fader spot in its corner, so presses there
    // reach the lane's ordinary tools.
    model::ClipId add_clip(model::TrackId t, std::int64_t start, std::int64_t length, float gain_db = 0.0f,
                           std::string name = "clip") {
        model::Clip c;
        c.id = model::ClipId{session().alloc_id()};
        c.name = std::move(name);
        c.start = start;
        c.length = length;
        c.gain_db = gain_db;
        track(t).active_mut()->clips.push_back(c);
        return c.id;
    }
    // Looks the clip up in the engine's current session on each call and throws when it is gone,
    // so a test stops there instead of reading through a null pointer. The reference points into
    // the session: read it before the next command changes the clips.
    const model::Clip& clip(model::ClipId id) {
        const auto found = f.app->engine->session().find_clip(id);
        if (!found) throw std::runtime_error("no such clip");
        return *found->clip;
    }

    // Draws the whole Edit window for one harness frame. The harness may run the callback more
    // than once per frame, when a pass is discarded, so one call here is not always one pass.
    imx::FrameOutput frame() {
        return h.frame([&](imx::Ui& ui) { ew::show(*f.app, ui, kArea); });
    }
    const imx::Rect& timeline() { return f.app->edit_window.layout.timeline; }
    // The lane's vertical place comes from the row in the last layout and the track's height, its
    // horizontal span from the timeline. It throws for a track without a row, such as a hidden
    // one, or before the first frame.
    imx::Rect lane(model::TrackId t) {
        for (const auto& r : f.app->edit_window.layout.rows)
            if (r.track == t.value) return ew::lane_rect(track(t).height, r.rect.min.y, timeline().min.x, timeline().max.x);
        throw std::runtime_error("track has no row");
    }
    // The window's sample-to-screen mapping, done in double until the end because sample counts
    // outgrow a float's precision. At 100 samples per point and scroll 0, sample 48000 lies 480
    // points right of the timeline's left edge.
    float x(std::int64_t s) {
        return static_cast<float>(timeline().min.x + (static_cast<double>(s) - static_cast<double>(edit().zoom.scroll)) /
                                                         edit().zoom.samples_per_px);
    }
    // A point on a track's lane: at sample s, `from_top` points below its top.
    Vec2 at(model::TrackId t, std::int64_t s, float from_top = 60.0f) { return {x(s), lane(t).min.y + from_top}; }

    // Hover, press, `steps` moves to `to`, release, and one frame after.
    void drag(Vec2 from, Vec2 to, int steps = 10, imx::Modifiers mods = {}) {
        // The modifiers are held before the first hover frame, so they are already in force when
        // the button goes down.
        h.hold(mods);
        h.move_to(from);
        frame();
        button(from, true, mods);
        frame();
        // The way is cut into equal steps with a frame after each, so the gesture sees a moving
        // pointer and not a jump. At the last step k is 1 and the pointer is at the target before
        // the button is released.
        for (int i = 1; i <= steps; ++i) {
            const float k = static_cast<float>(i) / static_cast<float>(steps);
            h.move_to(from + (to - from) * k);
            frame();
        }
        button(to, false, mods);
        frame();
        frame();
        // Modifiers stay held in the harness until replaced; letting go here keeps them out of the
        // next gesture.
        h.hold({});
    }
    // Hover, press and release get a frame each. No other time passes, so two calls at the same
    // place in a row can count as a double click; tests that want two single clicks advance the
    // clock between them.
    void click(Vec2 p, imx::Modifiers mods = {}, imx::PointerButton b = imx::PointerButton::Primary) {
        h.hold(mods);
        h.move_to(p);
        frame();
        button(p, true, mods, b);
        frame();
        button(p, false, mods, b);
        frame();
        h.hold({});
    }
    // Presses and moves far enough to start a drag; the button stays down.
    void start_drag(Vec2 from, Vec2 to, imx::Modifiers mods = {}) {
        // Just one frame follows the move. It starts the gesture, but a gesture may take up the
        // pointer's new position only in the frame after, so tests that check its value or drawing
        // call frame() once more.
        h.hold(mods);
        h.move_to(from);
        frame();
        button(from, true, mods);
        frame();
        h.move_to(to);
        frame();
    }
    // A button event carries the modifiers held with it.
    void button(Vec2 p, bool pressed, imx::Modifiers mods, imx::PointerButton b = imx::PointerButton::Primary) {
        h.button(p, b, pressed, mods);
    }
    // Returned by value: a list fetched here stays as it was when clear_calls() empties the record
    // or more commands are sent.
    std::vector<testing::ObservingPort::Call> calls(std::string_view id) { return f.port->calls_of(id); }
    void clear_calls() { f.port->calls.clear(); }
    // Both roles are needed, because entries that open a submenu are not plain menu items. The
    // names come in the order of the menu, which the tests compare as well.
    std::vector<std::string> menu_items() { return h.names({imx::Role::MenuItem, imx::Role::Menu}); }

    AppFixture f;
    imx::Harness h;
    std::array<model::TrackId, 3> tracks{};
};

// Starts from an explicit array, so that an empty list compares equal to [] and not to null.
json::Value ids(std::initializer_list<std::uint64_t> v) {
    json::Value out = json::Value::array();
    for (auto i : v) out.push_back(i);
    return out;
}

// ---- pointer shapes -----------------------------------------------------------

TEST(LanePointer, ShapeFollowsToolAndPlace) {
    using C = imx::CursorIcon;
    using T = model::Tool;
    struct Case {
        T tool;
        std::int64_t sample_offset;  // from the clip's start, in points
        float from_top;
        float gain_db;
        C shape;
        const char* what;
    };
    // The clip is 480 points wide, so an offset of 470 is 10 points inside its end. The Smart rows
    // vary place alone, under one tool. The last two rows use the same tool and position and
    // differ only in gain, which shows that the gain is what brings up the fader spot.
    const Case cases[] = {
        {T::Zoom, 200, 60, 0, C::ZoomIn, "zoom"},
        {T::Trim, 200, 60, 0, C::ResizeHorizontal, "trim"},
        {T::Selector, 200, 60, 0, C::Text, "selector"},
        {T::Grabber, 200, 60, 0, C::Grab, "grabber"},
        {T::Scrubber, 200, 60, 0, C::Default, "scrubber"},
        {T::Pencil, 200, 60, 0, C::Crosshair, "pencil"},
        {T::Smart, 3, 60, 0, C::ResizeHorizontal, "smart, 3 points inside the start, lower half"},
        {T::Smart, 10, 10, 0, C::ResizeNwSe, "smart, 10 points inside the start, upper 28 %: fade-in handle"},
        {T::Smart, 470, 10, 0, C::ResizeNwSe, "smart, 10 points inside the end, upper 28 %: fade-out handle"},
        {T::Smart, 200, 20, 0, C::Text, "smart, upper half"},
        {T::Smart, 200, 60, 0, C::Grab, "smart, lower half"},
        {T::Smart, -100, 60, 0, C::Text, "smart, no clip"},
        {T::Selector, 8, 80, -6, C::ResizeVertical, "inside the clip-gain fader spot"},
        {T::Selector, 8, 80, 0, C::Text, "no fader spot at 0 dB without the gain info switch"},
    };
    // A new fixture per case, so that no hover, tool or gesture from the case before can decide
    // the pointer's shape.
    for (const auto& c : cases) {
        Lanes l;
        const auto clip = l.add_clip(l.tracks[0], 48000, 48000, c.gain_db);
        (void)clip;
        l.edit().tool = c.tool;
        // This first frame builds the layout that x() and lane() read; the pointer's shape is
        // taken from the second, after the move.
        l.frame();
        const Vec2 p{l.x(48000) + static_cast<float>(c.sample_offset), l.lane(l.tracks[0]).min.y + c.from_top};
        l.h.move_to(p);
        const auto out = l.frame();
        EXPECT_EQ(out.cursor, c.shape) << c.what;
    }
}

// ---- drags: selection, moves, trims, fades ---------------------------------------

TEST(LaneDrag, SelectionFromTheLowestTrackUpCoversTheRowsBetweenInRowOrder) {
    Lanes l;
    l.frame();
    // Pressed on the bottom row at the later sample and released on the top row at the earlier
    // one, so both directions run backwards. The command still has to name the tracks from the top
    // down and the range as 10000 to 30000.
    l.drag(l.at(l.tracks[2], 30000), l.at(l.tracks[0], 10000));
    const auto sel = l.calls("edit.select");
    ASSERT_FALSE(sel.empty());
    const auto& last = sel.back().params;
    EXPECT_EQ(last["tracks"], ids({l.tracks[0].value, l.tracks[1].value, l.tracks[2].value}));
    EXPECT_EQ(last["start"], 10000);
    EXPECT_EQ(last["end"], 30000);
    const auto& e = l.f.app->engine->session().edit;
    EXPECT_EQ(e.selection, (time::Range{10000, 30000}));
    EXPECT_EQ(e.selected_tracks, (std::vector<model::TrackId>{l.tracks[0], l.tracks[1], l.tracks[2]}));
    // Only frames that changed the selection sent one.
    for (std::size_t i = 1; i < sel.size(); ++i) EXPECT_NE(sel[i].params, sel[i - 1].params);
}

// Grabber drags over the edit modes. While the button is down nothing is sent; the release sends
// one edit.move_clips with the displacement, and with a track only if the row changed. The cases
// check the parameters and then the session, since the port passes the command on to the engine.
TEST(LaneDrag, GrabberMovesEndInOneCommand) {
    struct Case {
        model::EditMode mode;
        std::int64_t press;  // sample grabbed
        float dx;            // points
        int rows_down;
        // The expected displacement, not a target position: 100 points at 100 samples each give
        // 10000, and the clip ends at 48000 + 10000.
        std::optional<std::int64_t> by;  // none: no command
        bool track;
        const char* what;
    };
    using M = model::EditMode;
    const Case cases[] = {
        {M::Slip, 72000, 100.0f, 0, 10000, false, "slip: by the pointer's way"},
        {M::Slip, 72000, 100.0f, 1, 10000, true, "slip onto the next row"},
        {M::Slip, 72000, 0.0f, 1, 0, true, "only the track changes"},
        {M::Spot, 72000, 100.0f, 1, 0, true, "spot keeps the position"},
        {M::Spot, 72000, 100.0f, 0, std::nullopt, false, "spot on the same track sends nothing"},
        // Grabbed 12000 after the start: the start (48000 + 13000) snaps to
        // 72000; snapping the pointer (60000 + 13000) would give 12000.
        {M::Grid, 60000, 130.0f, 0, 24000, false, "grid snaps the clip start"},
    };
    for (const auto& c : cases) {
        Lanes l;
        const auto clip = l.add_clip(l.tracks[0], 48000, 48000);
        l.edit().tool = model::Tool::Grabber;
        l.edit().edit_mode = c.mode;
        l.frame();
        // Counted after the setup, so the difference at the end belongs to the drag alone.
        const std::size_t steps_before = l.f.app->engine->undo_history().size();
        const Vec2 from = l.at(l.tracks[0], c.press);
        Vec2 to = from + Vec2{c.dx, 0.0f};
        // The target height is taken from the destination lane, 40 points below its top, while x
        // keeps the horizontal part of the drag.
        if (c.rows_down) to = Vec2{to.x, l.lane(l.tracks[static_cast<std::size_t>(c.rows_down)]).min.y + 40.0f};
        // A move back to the start point ends where it started.
        if (c.dx == 0.0f && !c.rows_down) to = from;
        l.drag(from, to + Vec2{0.0f, 0.0f});
        const auto moves = l.calls("edit.move_clips");
        // For the Spot drag along its own track the missing command is the whole expectation; the
        // checks below would read moves[0] of an empty list.
        if (!c.by) {
            EXPECT_TRUE(moves.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(moves.size(), 1u) << c.what;
        const auto& p = moves[0].params;
        EXPECT_EQ(p["clips"], ids({clip.value})) << c.what;
        EXPECT_EQ(p["by"], *c.by) << c.what;
        // A move within the row must leave the key out altogether, not send the old track's id.
        EXPECT_EQ(p.contains("track"), c.track) << c.what;
        if (c.track) {
            EXPECT_EQ(p["track"], l.tracks[1].value) << c.what;
        }
        // The engine applied it as one undo step.
        const auto found = l.f.app->engine->session().find_clip(clip);
        ASSERT_TRUE(found) << c.what;
        // For the Grid case this is 48000 + 24000 = 72000, a grid line, although the pointer
        // itself moved by 13000.
        EXPECT_EQ(found->clip->start, 48000 + *c.by) << c.what;
        EXPECT_EQ(found->track, c.track ? l.tracks[1] : l.tracks[0]) << c.what;
        EXPECT_EQ(l.f.app->engine->undo_history().size(), steps_before + 1) << c.what;
    }
}

// A dragged clip is drawn selected; Duplicate right after the drag copies it
// (and only it) to just after it, wherever it landed.
TEST(LaneDrag, DraggedClipsAreWhatTheEditCommandsActOn) {
    struct Case {
        int rows_down;
        bool both;  // two clips selected by clicks first, one of them dragged
        const char* what;
    };
    const Case cases[] = {
        {0, false, "along its track"},
        {1, false, "onto the next track"},
        {0, true, "two selected clips"},
    };
    for (const auto& c : cases) {
        Lanes l;
        // Clip a covers 24000 to 36000 and b 72000 to 84000, so the press at 30000 below grabs a.
        // In the case with two clips, b has to come along although the pointer never touches it.
        const auto a = l.add_clip(l.tracks[0], 24000, 12000);
        const auto b = l.add_clip(l.tracks[0], 72000, 12000);
        l.add_clip(l.tracks[1], 0, 10000);  // not to be copied
        l.edit().tool = model::Tool::Grabber;
        l.frame();
        std::vector<model::ClipId> moved{a};
        // The clips are selected by clicks as a user would do it, the second with shift so that
        // the first stays selected. moved lists them from left to right, which the front() and
        // back() below rely on.
        if (c.both) {
            l.click(l.at(l.tracks[0], 30000));
            l.h.advance(1.0);  // two clicks, not a double click
            l.click(l.at(l.tracks[0], 78000), shift());
            l.h.advance(1.0);
            moved = {a, b};
        }
        const Vec2 from = l.at(l.tracks[0], 30000);
        Vec2 to = from + Vec2{100.0f, 0.0f};
        if (c.rows_down) to = Vec2{to.x, l.lane(l.tracks[1]).min.y + 40.0f};
        l.drag(from, to);
        ASSERT_EQ(l.calls("edit.move_clips").size(), 1u) << c.what;
        const model::TrackId target = c.rows_down ? l.tracks[1] : l.tracks[0];
        // Counted after the drag and before the duplicate. On the second track it includes the
        // unrelated clip there, so a stray copy of that clip would make the total too high.
        const auto before = l.f.app->engine->session().track(target)->active()->clips.size();
        const auto dup = l.f.app->run("edit.duplicate", json::Value::object());
        ASSERT_TRUE(dup) << c.what << ": " << dup.error();
        EXPECT_EQ((*dup)["clips"], moved.size()) << c.what;
        const auto& clips = l.f.app->engine->session().track(target)->active()->clips;
        ASSERT_EQ(clips.size(), before + moved.size()) << c.what;
        // The copies follow the moved clips at the same distance from each other.
        const std::int64_t first = l.clip(moved.front()).start;
        // The distance from the first moved clip's start to the last one's end is how far the
        // copies are shifted. For one clip it is 12000, putting the copy at 34000 + 12000 = 46000.
        // For two it is 94000 - 34000 = 60000, putting the copies at 94000 and 142000.
        const std::int64_t len = l.clip(moved.back()).end() - first;
        EXPECT_EQ(first, 24000 + 10000) << c.what;
        for (const auto id : moved) {
            const std::int64_t want = l.clip(id).start + len;
            EXPECT_TRUE(std::any_of(clips.begin(), clips.end(), [&](const model::Clip& k) { return k.start == want; }))
                << c.what << ": no copy at " << want;
        }
    }
}

// Follows one move while the button is down and then back to where it began: the offset and the
// outline appear during the drag, and a release with no displacement leaves neither a command nor
// a changed clip.
TEST(LaneDrag, MoveWithoutDisplacementSendsNothingAndDrawsTheOutline) {
    Lanes l;
    const auto clip = l.add_clip(l.tracks[0], 48000, 48000);
    l.edit().tool = model::Tool::Grabber;
    l.frame();
    const Vec2 from = l.at(l.tracks[0], 60000);
    l.start_drag(from, from + Vec2{50.0f, 0.0f});
    l.h.move_to(from + Vec2{50.0f, 0.0f});
    // The frame after the start: now the gesture holds the full offset of 50 points, 5000 samples,
    // and the outline is drawn from it.
    l.frame();
    ASSERT_TRUE(l.f.app->edit_window.gesture);
    const auto* g = std::get_if<gestures::Move>(&*l.f.app->edit_window.gesture);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->clips, (std::vector<model::ClipId>{clip}));
    EXPECT_EQ(g->offset, 5000);
    // The outline of the moved clip, 2 points of white, inside the row.
    const imx::Color32 white = imx::Color32::from_rgb(255, 255, 255);
    // The outline is expected around 53000 to 101000, the clip's edges moved by 5000. The
    // tolerance of 1.5 points allows for a stroke set slightly inside the edges.
    bool outline = false;
    for (const auto& s : l.h.shapes())
        if (s.kind == Shape::Kind::RectStroke && s.color == white && s.width == 2.0f &&
            std::abs(s.points[0].x - l.x(53000)) < 1.5f && std::abs(s.points[1].x - l.x(101000)) < 1.5f)
            outline = true;
    EXPECT_TRUE(outline);
    // Back to the press point: released there, nothing is sent.
    l.h.move_to(from);
    // A frame at the press point lets the offset fall back to zero before the release, so the
    // release itself sees no displacement.
    l.frame();
    l.h.release(from);
    l.frame();
    EXPECT_FALSE(l.f.app->edit_window.gesture);
    EXPECT_TRUE(l.calls("edit.move_clips").empty());
    EXPECT_EQ(l.clip(clip).start, 48000);
}

// On a MIDI track in ticks, a clip dragged into a slower tempo spans its notes
// where it lands and stops at a clip it would not have reached in samples: the
// outline shows that place, and the move puts it there.
TEST(LaneDrag, OutlineShowsWhereAMidiClipInTicksLands) {
    // The neighbour at 840000 lies between the two possible ends of the dragged clip, 816000
    // counted in samples and 873600 counted in ticks. An outline or a move that used the wrong one
    // would stop at 816000 and fail.
    Lanes l;
    l.edit().zoom.samples_per_px = 1000.0;
    l.track(l.tracks[0]).kind = model::TrackKind::Midi;
    l.track(l.tracks[0]).ticks_timebase = true;
    // 120 bpm, then 100 bpm from 528000.
    ASSERT_TRUE(l.session().tempo.set_tempo(21120, 100.0));
    // Builds a clip with one note per beat, 960 ticks apart and 480 long, and puts it straight
    // onto the first track. length is in samples, so the caller has to match it to the beats at
    // the tempo in force there.
    const auto midi_clip = [&](std::int64_t start, std::int64_t length, int beats) {
        midi::Sequence seq;
        for (int k = 0; k < beats; ++k) seq.notes.push_back(midi::Note{.pitch = 60, .start = k * 960, .length = 480});
        model::Clip c = model::Clip::midi("m", length, std::move(seq));
        c.id = model::ClipId{l.session().alloc_id()};
        c.start = start;
        l.track(l.tracks[0]).active_mut()->clips.push_back(c);
        return c.id;
    };
    // Sixteen beats of 24000 samples. Dropped at 432000, which is beat 18, four beats reach the
    // tempo change at 528000 and the other twelve take 28800 each, 345600 in all: the end comes to
    // 873600.
    const auto a = midi_clip(0, 384000, 16);
    midi_clip(840000, 115200, 4);
    l.edit().tool = model::Tool::Grabber;
    l.frame();
    const Vec2 from = l.at(l.tracks[0], 100000);
    const Vec2 to = from + Vec2{432.0f, 0.0f};
    // At 1000 samples per point the 432 points of this drag are 432000 samples.
    l.start_drag(from, to);
    l.h.move_to(to);
    l.frame();
    const auto* g = std::get_if<gestures::Move>(&*l.f.app->edit_window.gesture);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->offset, 432000);
    // In samples it would reach 816000; in ticks 873600, past the neighbour.
    const imx::Color32 white = imx::Color32::from_rgb(255, 255, 255);
    std::vector<std::pair<float, float>> outlines;
    for (const auto& s : l.h.shapes())
        if (s.kind == Shape::Kind::RectStroke && s.color == white && s.width == 2.0f)
            outlines.emplace_back(s.points[0].x, s.points[1].x);
    // Exactly one, so that the neighbour or a second outline at the unstretched length cannot
    // satisfy the checks below.
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_NEAR(outlines[0].first, l.x(432000), 1.5f);
    EXPECT_NEAR(outlines[0].second, l.x(840000), 1.5f);
    l.h.release(to);
    l.frame();
    ASSERT_EQ(l.calls("edit.move_clips").size(), 1u);
    EXPECT_EQ(l.clip(a).start, 432000);
    // The clip ends where the neighbour starts, as the outline showed before the release.
    EXPECT_EQ(l.clip(a).end(), 840000);
}

// Covers both edges dragged both ways. Outwards the command fills a range that reaches from the
// drop to the opposite edge; inwards it trims to an insertion point at the drop. Either way the
// selection held before the drag has to be back afterwards.
TEST(LaneDrag, TrimsEndInTheirCommandAndRestoreTheSelection) {
    struct Case {
        std::int64_t press;  // near which edge
        std::int64_t drop;
        const char* command;
        json::Value params;  // filled below with the clip and track ids
        const char* what;
    };
    for (int which = 0; which < 4; ++which) {
        Lanes l;
        const auto clip = l.add_clip(l.tracks[0], 48000, 48000);
        l.edit().tool = model::Tool::Trim;
        // At 200 samples per point the clip spans points 240 to 480, so both edges and the drops
        // beyond them lie inside the timeline.
        l.edit().zoom.samples_per_px = 200.0;  // the whole clip in view
        // A selection on another track and away from the clip: if the trim left its own selection
        // behind, neither the range nor the track would match at the end.
        l.edit().selection = {1000, 2000};
        l.edit().selected_tracks = {l.tracks[1]};
        l.frame();
        std::int64_t press = 0, drop = 0;
        std::string command;
        json::Value expect = json::Value::object();
        switch (which) {
        case 0:  // start dragged out to the left: fill from the drop to the end
            // 100 samples inside the start, which is half a point here and close enough to take
            // hold of that edge. The end cases press at 95900 for the same reason.
            press = 48100, drop = 30000, command = "edit.trim_to_fill_selection";
            expect["clips"] = ids({clip.value}), expect["start"] = 30000, expect["end"] = 96000;
            break;
        case 1:  // start dragged in: trim to the drop
            press = 48100, drop = 60000, command = "edit.trim_start_to_insertion";
            expect["tracks"] = ids({l.tracks[0].value}), expect["at"] = 60000;
            break;
        case 2:  // end dragged out
            press = 95900, drop = 110000, command = "edit.trim_to_fill_selection";
            expect["clips"] = ids({clip.value}), expect["start"] = 48000, expect["end"] = 110000;
            break;
        case 3:  // end dragged in
            press = 95900, drop = 80000, command = "edit.trim_end_to_insertion";
            expect["tracks"] = ids({l.tracks[0].value}), expect["at"] = 80000;
            break;
        }
        l.drag(l.at(l.tracks[0], press), l.at(l.tracks[0], drop));
        // The trim command is looked up by its name because the drag may send others around it,
        // such as the select that restores the selection.
        const auto sent = l.calls(command);
            ASSERT_EQ(sent.size(), 1u) << which;
        EXPECT_EQ(sent[0].params, expect) << which;
        // No merge key: a trim is sent once, on release, and stands as a command of its own.
        EXPECT_FALSE(sent[0].key) << which;
        const auto& e = l.f.app->engine->session().edit;
        EXPECT_EQ(e.selection, (time::Range{1000, 2000})) << which;
        EXPECT_EQ(e.selected_tracks, (std::vector<model::TrackId>{l.tracks[1]})) << which;
        // For the two inward trims the clip itself is checked too, so the command must have taken
        // effect in the engine and not merely been sent.
        if (which == 1) {
            EXPECT_EQ(l.clip(clip).start, 60000);
        }
        if (which == 3) {
            EXPECT_EQ(l.clip(clip).end(), 80000);
        }
    }
}

TEST(LaneDrag, TrimOfAClipDeletedMeanwhileStillRestoresTheSelection) {
    Lanes l;
    const auto clip = l.add_clip(l.tracks[0], 48000, 48000);
    l.edit().tool = model::Tool::Trim;
    l.edit().selection = {5, 9};
    l.edit().selected_tracks = {l.tracks[2]};
    l.frame();
    // start_drag leaves the button down, so the clip can be removed while the trim is still
    // running.
    l.start_drag(l.at(l.tracks[0], 48100), l.at(l.tracks[0], 60000));
    ASSERT_TRUE(l.f.app->edit_window.gesture && std::holds_alternative<gestures::TrimStart>(*l.f.app->edit_window.gesture));
    // Removes the clip behind the gesture's back. The gesture still holds its id, and on release
    // that id leads to nothing.
    l.track(l.tracks[0]).active_mut()->clips.clear();
    l.h.release(l.at(l.tracks[0], 60000));
    l.frame();
    EXPECT_TRUE(l.calls("edit.trim_start_to_insertion").empty());
    // There is no clip to trim, so no trim is sent, yet the select that puts back 5 to 9 on the
    // third track must still go out. The last one counts, as earlier frames may have sent others.
    const auto restore = l.calls("edit.select");
    ASSERT_FALSE(restore.empty());
    EXPECT_EQ(restore.back().params["start"], 5);
    EXPECT_EQ(restore.back().params["tracks"], ids({l.tracks[2].value}));
    (void)clip;
}

// A fade runs between the drop and the clip's edge, with the drop held inside the clip so that at
// least one sample remains.
TEST(LaneDrag, SmartToolFadesAreNeverShorterThanOneSample) {
    struct Case {
        float press_dx;  // points from the clip's start
        std::int64_t drop;
        std::int64_t start, end;
        const char* what;
    };
    // 10 points from the start takes the fade-in handle and 470 the fade-out handle. A drop at
    // 20000, before the clip, gives 48000 to 48001 and not a backwards range; one at 150000, past
    // the end, gives 95999 to 96000.
    const Case cases[] = {
        {10.0f, 60000, 48000, 60000, "fade in to the drop"},
        {10.0f, 20000, 48000, 48001, "fade in dragged before the clip"},
        {470.0f, 90000, 90000, 96000, "fade out from the drop"},
        {470.0f, 150000, 95999, 96000, "fade out dragged past the end"},
    };
    for (const auto& c : cases) {
        Lanes l;
        l.add_clip(l.tracks[0], 48000, 48000);
        l.edit().tool = model::Tool::Smart;
        l.frame();
        // Ten points below the lane's top lies in the upper part where the fade handles are; lower
        // down the same tool would trim or move the clip.
        const Vec2 from{l.x(48000) + c.press_dx, l.lane(l.tracks[0]).min.y + 10.0f};
        l.drag(from, {l.x(c.drop), from.y});
        const auto fades = l.calls("edit.fades_create");
        ASSERT_EQ(fades.size(), 1u) << c.what;
        // The whole parameter object is compared, so an extra or missing key fails as well.
        json::Value expect = json::Value::object();
        expect["tracks"] = ids({l.tracks[0].value});
        expect["start"] = c.start;
        expect["end"] = c.end;
        expect["shape"] = "s-curve";
        EXPECT_EQ(fades[0].params, expect) << c.what;
    }
}

TEST(LaneDrag, SmartToolNearTheStartTrimsInTheLowerHalf) {
    Lanes l;
    const auto clip = l.add_clip(l.tracks[0], 48000, 48000);
    l.edit().tool = model::Tool::Smart;
    l.frame();
    // Three points inside the start and in the lower half, where the Smart tool trims. The drag
    // keeps its height, so nothing but the press decides the gesture.
    l.start_drag({l.x(48000) + 3.0f, l.lane(l.tracks[0]).min.y + 60.0f}, {l.x(60000), l.lane(l.tracks[0]).min.y + 60.0f});
    ASSERT_TRUE(l.f.app->edit_window.gesture);
    const auto* g = std::get_if<gestures::TrimStart>(&*l.f.app->edit_window.gesture);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->clip, clip);
    l.frame();  // the edge follows from the frame after the start
    // The edge's feedback: a white line 2 wide across the clip's row.
    const imx::Color32 white = imx::Color32::from_rgb(255, 255, 255);
    // Equal x at both ends makes the line vertical, and the narrow tolerance ties it to the
    // dragged position 60000 rather than to the clip's old start at 48000.
    bool edge = false;
    for (const auto& s : l.h.shapes())
        edge = edge || (s.kind == Shape::Kind::Line && s.color == white && s.width == 2.0f &&
                        std::abs(s.points[0].x - l.x(60000)) < 0.01f && s.points[0].x == s.points[1].x);
    EXPECT_TRUE(edge);
    l.h.release({l.x(60000), l.lane(l.tracks[0]).min.y + 60.0f});
    l.frame();
    EXPECT_EQ(l.clip(clip).start, 60000);
}

// ---- zoom rectangle, scrub, edge scrolling ------------------------------------------

TEST(LaneDrag, ZoomRectangleFillsTheTimelineButNeverPastAQuarterSample) {
    // Positions are in points. The new zoom is the rectangle's samples over the timeline's 952
    // points: 476 points at 100 make 47600 samples and a zoom of 50. Twenty samples would give
    // about 0.02 and are held at 0.25, while 8 points at 0.01 span 0.08 of a sample and change
    // nothing.
    struct Case {
        double spp;
        float from, width;  // points from the timeline's left
        std::optional<double> zoom;
        const char* what;
    };
    const Case cases[] = {
        {100.0, 100.0f, 476.0f, 47600.0 / 952.0, "the rectangle fills the timeline"},
        {1.0, 100.0f, 20.0f, 0.25, "a narrow one stops at 0.25"},
        {0.01, 100.0f, 8.0f, std::nullopt, "narrower than a sample sends nothing"},
    };
    for (const auto& c : cases) {
        Lanes l;
        l.edit().tool = model::Tool::Zoom;
        l.edit().zoom.samples_per_px = c.spp;
        l.edit().zoom.scroll = 500;
        l.frame();
        // The expected zooms are worked out for this width; if the layout changes, the test stops
        // here and not at a puzzling number below.
        ASSERT_EQ(l.timeline().width(), 952.0f);
        const float y = l.lane(l.tracks[0]).min.y + 40.0f;
        // Dragged from right to left, so the scroll target has to come from the rectangle's left
        // side and not from the press.
        l.drag({l.timeline().min.x + c.from + c.width, y}, {l.timeline().min.x + c.from, y}, 4);
        const auto z = l.calls("view.zoom_set");
        if (!c.zoom) {
            EXPECT_TRUE(z.empty()) << c.what;
            EXPECT_TRUE(l.calls("view.scroll").empty()) << c.what;
            continue;
        }
        ASSERT_EQ(z.size(), 1u) << c.what;
        EXPECT_NEAR(z[0].params["samples_per_px"].get<double>(), *c.zoom, 1e-9) << c.what;
        const auto s = l.calls("view.scroll");
        ASSERT_EQ(s.size(), 1u) << c.what;
        // The scroll counts from the old one: 100 points at 100 samples after 500 give 10500, and
        // at 1 sample per point 600.
        EXPECT_EQ(s[0].params["to"], 500 + std::llround(c.from * c.spp)) << c.what;
    }
}

TEST(LaneDrag, ScrubLocatesEveryFrameAndEdgeScrollingRunsAt12PointsPerPoint) {
    Lanes l;
    l.edit().tool = model::Tool::Scrubber;
    l.frame();
    const Vec2 from = l.at(l.tracks[0], 10000);
    l.drag(from, l.at(l.tracks[0], 20000), 5);
    const auto locates = l.calls("transport.locate");
    // Every frame after the drag started: the four later ones of five moves.
    ASSERT_EQ(locates.size(), 4u);
    EXPECT_EQ(locates.back().params["at"], 20000);
    // A key would allow commands to be merged; each locate goes out on its own.
    for (const auto& c : locates) EXPECT_FALSE(c.key);
    EXPECT_TRUE(l.calls("view.scroll").empty()) << "a scrub does not scroll at the edges";

    // A move held 10 points left of the timeline scrolls left by 2 points a
    // frame at 60 frames a second: 120 points per second.
    l.add_clip(l.tracks[0], 48000, 48000);
    l.edit().tool = model::Tool::Grabber;
    l.clear_calls();
    const Vec2 grab = l.at(l.tracks[0], 60000);
    const Vec2 outside{l.timeline().min.x - 10.0f, grab.y};
    l.start_drag(grab, outside);
    // Cleared again after the start, because its frames may already have scrolled. The three
    // frames below are then the only source of the counted commands.
    l.clear_calls();
    imx::FrameOutput out;
    for (int i = 0; i < 3; ++i) out = l.frame();
    const auto scrolls = l.calls("view.scroll");
    ASSERT_EQ(scrolls.size(), 3u);
    // Negative is to the left: 10 points outside times 12 per second, over a frame of one
    // sixtieth, is 2 points.
    for (const auto& c : scrolls) EXPECT_NEAR(c.params["by_px"].get<double>(), -10.0 * 12.0 / 60.0, 1e-6);
    ASSERT_TRUE(out.repaint_after);
    // Zero asks for the next frame at once. Without it the scrolling would stop as soon as the
    // pointer rests, for want of input to cause a frame.
    EXPECT_EQ(*out.repaint_after, 0.0);
}

// ---- pencil ---------------------------------------------------------------------------

TEST(LanePencil, StrokeIsThinnedAndMergesUnderAKeyOfItsOwn) {
    Lanes l;
    // The pencil draws into the parameter the track's view names, so the view is set before the
    // first frame.
    l.track(l.tracks[0]).view = "volume";
    l.edit().tool = model::Tool::Pencil;
    l.frame();
    const imx::Rect lane = l.lane(l.tracks[0]);
    const std::size_t steps_before = l.f.app->engine->undo_history().size();
    // 40 points of movement in 1-point steps: a point every 3 points and a bit.
    l.drag({l.x(10000), lane.max.y - 4.0f}, {l.x(14000), lane.min.y + 4.0f}, 40);
    auto sent = l.calls("automation.set_point");
    // The two points that hold the lane's level around the stroke come first.
    ASSERT_GE(sent.size(), 2u + 9u);
    ASSERT_LE(sent.size(), 2u + 14u);
    // The key starts with the track and goes on with a part that differs per stroke, which the
    // second stroke below depends on. A missing key becomes an empty string here and fails the
    // prefix check instead of throwing.
    const std::string key = sent[0].key.value_or("");
    EXPECT_EQ(key.rfind(std::string("pencil:") + std::to_string(l.tracks[0].value) + ":", 0), 0u) << key;
    for (const auto& c : sent) {
        EXPECT_EQ(c.key, key);
        EXPECT_EQ(c.params["track"], l.tracks[0].value);
        EXPECT_EQ(c.params["param"], "volume");
        const double v = c.params["value"].get<double>();
        EXPECT_GE(v, -60.0);
        EXPECT_LE(v, 12.0);
    }
    // Leaves out the two holding points; the size check above makes the offset of 2 valid.
    const std::vector<testing::ObservingPort::Call> stroke(sent.begin() + 2, sent.end());
    // The stroke starts at the press, at the value under it.
    EXPECT_EQ(stroke.front().params["at"], 10000);
    // Four points above the lane's lower edge already reads as the bottom of the range, as four
    // below the upper edge reads as 12 at the end of the stroke.
    EXPECT_EQ(stroke.front().params["value"], -60.0);
    std::int64_t last = -1;
    for (const auto& c : stroke) {
        const auto at = c.params["at"].get<std::int64_t>();
        if (last >= 0) {
            // 300 samples are 3 points at this zoom. The gap has to be larger, not equal; last
            // starts at -1 so that the first point is not measured against anything.
            EXPECT_GT(at - last, 300);
        }
        last = at;
    }
    // The holding points sit one sample outside the stroke on both sides, at 9999 and last + 1,
    // with the 0.0 the lane played before. Without them the curve would slope from the stroke into
    // its surroundings.
    EXPECT_EQ(sent[0].params["at"], 9999);
    EXPECT_EQ(sent[0].params["value"], 0.0);
    EXPECT_EQ(sent[1].params["at"], last + 1);
    EXPECT_EQ(sent[1].params["value"], 0.0);
    // Upwards over the whole lane: rising values up to the top of the range.
    for (std::size_t i = 1; i < stroke.size(); ++i)
        EXPECT_GT(stroke[i].params["value"].get<double>(), stroke[i - 1].params["value"].get<double>());
    EXPECT_EQ(stroke.back().params["value"], 12.0);
    // The engine wrote every point as one undo step, with no error.
    EXPECT_EQ(l.f.app->ui_state.status, "");
    EXPECT_EQ(l.f.app->engine->undo_history().size(), steps_before + 1);
    const model::Track* written = l.f.app->engine->session().track(l.tracks[0]);
    ASSERT_NE(written, nullptr);
    const model::AutomationLane* vol = written->lane(model::AutoParam::Volume{});
    ASSERT_NE(vol, nullptr);
    // As many points as commands: no point landed on the sample of another and replaced it, and
    // the empty lane gained nothing else.
    EXPECT_EQ(vol->points->size(), sent.size());

    // A second stroke is a second undo step.
    l.clear_calls();
    l.drag({l.x(20000), lane.center().y}, {l.x(21000), lane.center().y}, 4);
    sent = l.calls("automation.set_point");
    ASSERT_FALSE(sent.empty());
    // With the first key again, the engine could merge this stroke into the step before, and one
    // undo would take back both.
    EXPECT_NE(sent[0].key, key);
    EXPECT_EQ(l.f.app->engine->undo_history().size(), steps_before + 2);

    // On a waveform view nothing is captured or sent.
    l.track(l.tracks[0]).view = "waveform";
    l.clear_calls();
    l.drag({l.x(20000), lane.center().y}, {l.x(24000), lane.center().y}, 8);
    EXPECT_TRUE(l.calls("automation.set_point").empty());
}

// What played before the press and after the release stays as it was; only
// the span the stroke covers is written over, as one undo step.
TEST(LanePencil, StrokeKeepsTheLevelAroundIt) {
    struct Case {
        std::string view;
        std::vector<model::AutomationPoint> points;  // the lane before the stroke
        const char* what;
    };
    const Case cases[] = {
        {"volume", {}, "an empty volume lane plays the fader"},
        {"volume", {{5000, -20.0f}, {12000, 6.0f}, {20000, -3.0f}}, "a curve with a point inside the stroke"},
        {"pan", {}, "an empty pan lane plays the pan"},
    };
    for (const auto& c : cases) {
        Lanes l;
        model::Track& t = l.track(l.tracks[0]);
        t.view = c.view;
        // Neither resting value is zero, so a holding point written with a default instead of the
        // track's own setting shows up as a difference.
        t.mixer.volume_db = -6.0f;
        t.mixer.pan = {0.25f};
        const auto param = *model::AutoParam::parse(c.view);
        if (!c.points.empty()) {
            auto& lane = t.lane_mut(param);
            for (const auto& p : c.points) lane.set_point(p.at, p.value);
        }
        // What an empty lane plays: the fader for volume, the pan setting for pan. value_at is
        // given it as the value to fall back on.
        const float rest = c.view == "volume" ? -6.0f : 0.25f;
        l.edit().tool = model::Tool::Pencil;
        l.frame();
        // A copy of the track, since the stroke is about to change the one in the session.
        // old_value and the undo check read from this copy.
        const model::Track before = *l.f.app->engine->session().track(l.tracks[0]);
        // The value the track played at a sample before the stroke. A lane that does not exist and
        // one without points both mean the resting value.
        const auto old_value = [&](std::int64_t at) {
            const model::AutomationLane* lane = before.lane(param);
            return lane && !lane->points->empty() ? lane->value_at(at, rest) : rest;
        };
        const std::size_t steps_before = l.f.app->engine->undo_history().size();
        const imx::Rect lane = l.lane(l.tracks[0]);
        // Pressed at 10000 on the lane's centre, drawn down to the bottom at 14000.
        l.drag({l.x(10000), lane.center().y}, {l.x(14000), lane.max.y - 4.0f}, 20);

        const model::AutomationLane* now = l.f.app->engine->session().track(l.tracks[0])->lane(param);
        ASSERT_NE(now, nullptr) << c.what;
        EXPECT_EQ(l.f.app->ui_state.status, "") << c.what;
        // These samples take in the old point at 5000 and run up to 9999, the last sample before
        // the press, where a missing holding point would show first.
        for (const std::int64_t at : {std::int64_t{0}, std::int64_t{4000}, std::int64_t{5000}, std::int64_t{9000},
                                      std::int64_t{9999}})
            EXPECT_FLOAT_EQ(now->value_at(at, rest), old_value(at)) << c.what << " before the stroke, at " << at;
        // The stroke starts at the press, at the value under it.
        const auto [lo, hi] = ew::param_draw_range(before, param);
        // The press is on the lane's centre, so the value is the middle of the drawn range: for
        // -60 to 12 that is -24, within 1.44.
        EXPECT_NEAR(now->value_at(10000, rest), lo + (hi - lo) * 0.5f, (hi - lo) * 0.02f) << c.what;
        // Inside the stroke only its own points; after it the old course.
        std::int64_t end = 0;
        // Finds the stroke's last point. It was drawn down to the bottom of the range, so it has
        // the value lo; the holding point after it has the old level and does not match. The limit
        // of 20000 leaves out the old curve's own point there.
        for (const auto& p : *now->points)
            if (p.at >= 10000 && p.at < 20000 && p.value == lo) end = std::max(end, p.at);
        // The stroke has to reach to within 100 samples, one point on screen, of the release at
        // 14000.
        ASSERT_GE(end, 13900) << c.what;
        for (const auto& p : *now->points)
            if (p.at > 10000 && p.at <= end) {
                // The stroke runs from the centre downwards, so its points stay at or below the
                // middle. The old point of 6.0 at 12000 lies far above it and would be caught here
                // if the stroke had left it in place.
                EXPECT_LE(p.value, lo + (hi - lo) * 0.5f) << c.what << " a point of the old curve left at " << p.at;
            }
        for (const std::int64_t at : {end + 1, std::int64_t{16000}, std::int64_t{20000}, std::int64_t{100000}})
            EXPECT_FLOAT_EQ(now->value_at(at, rest), old_value(at)) << c.what << " after the stroke, at " << at;
        // One undo step, and undo gives the lane back.
        EXPECT_EQ(l.f.app->engine->undo_history().size(), steps_before + 1) << c.what;
        // A single undo has to remove the stroke together with its holding points and bring back
        // any old points it wrote over.
        ASSERT_TRUE(l.f.app->run("edit.undo", json::Value::object())) << c.what;
        const model::AutomationLane* undone = l.f.app->engine->session().track(l.tracks[0])->lane(param);
        // The lane may exist without points after the undo although there was none before; both
        // are compared as an empty list.
        EXPECT_EQ(undone ? *undone->points : model::AutomationPoints{},
                  before.lane(param) ? *before.lane(param)->points : model::AutomationPoints{})
            << c.what;
    }
}

// A click writes one point and no holding points around it. The rows show that a few points inside
// a lane's edge are enough to reach the end of the parameter's range, whatever that range is: -60
// to 12 for volume, down to -1 for pan, up to 1 for mute.
TEST(LanePencil, ClickWritesTheRangeEndsAtTheLaneEdges) {
    struct Case {
        std::string view;
        float from_top;  // <0: from the bottom
        double value;
    };
    const Case cases[] = {
        {"volume", -4.0f, -60.0}, {"volume", 2.0f, 12.0},  {"pan", -4.0f, -1.0},
        {"mute", 2.0f, 1.0},      {"send_b_level", -4.0f, -60.0},
    };
    for (const auto& c : cases) {
        Lanes l;
        l.track(l.tracks[0]).view = c.view;
        l.edit().tool = model::Tool::Pencil;
        l.frame();
        const imx::Rect lane = l.lane(l.tracks[0]);
        // A negative distance counts from the lane's lower edge, so the cases do not depend on the
        // lane's height.
        l.click({l.x(5000), c.from_top < 0 ? lane.max.y + c.from_top : lane.min.y + c.from_top});
        const auto sent = l.calls("automation.set_point");
        ASSERT_EQ(sent.size(), 1u) << c.view;
        EXPECT_FALSE(sent[0].key) << "a click is an ordinary command";
        EXPECT_EQ(sent[0].params["param"], c.view);
        EXPECT_EQ(sent[0].params["at"], 5000);
        EXPECT_NEAR(sent[0].params["value"].get<double>(), c.value, 1e-6) << c.view;
    }
}

// ---- clip-gain fader ---------------------------------------------------------------------

TEST(ClipGainFader, LawAndInverse) {
    // Pairs of fader position and decibels, checked both ways. From 0.25 up the pairs lie on a
    // line of 96 dB per unit: 0.35 gives -36 + 9.6 = -26.4. Below 0.25 the fall to -144 is curved,
    // as the last pair shows with its power of 1.5.
    const std::pair<float, float> law[] = {{1.0f, 36.0f}, {0.625f, 0.0f}, {0.25f, -36.0f}, {0.0f, -144.0f},
                                           {0.35f, -26.4f}, {0.125f, -36.0f - 108.0f * std::pow(0.5f, 1.5f)}};
    for (auto [p, db] : law) {
        EXPECT_NEAR(ew::clip_fader_db(p), db, 1e-4) << p;
        EXPECT_NEAR(ew::clip_fader_position(db), p, 1e-5) << db;
    }
    // Levels beyond the ends stop at positions 0 and 1, and NaN counts as the bottom in both
    // directions, so a broken value can never turn into a loud one.
    EXPECT_EQ(ew::clip_fader_position(-200.0f), 0.0f);
    EXPECT_EQ(ew::clip_fader_position(40.0f), 1.0f);
    EXPECT_EQ(ew::clip_fader_position(std::nanf("")), 0.0f);
    EXPECT_EQ(ew::clip_fader_db(std::nanf("")), -144.0f);
}

TEST(ClipGainFader, DragMergesIntoOneUndoStepAndFineModeNeverJumps) {
    struct Case {
        bool fine;
        float db;
    };
    // The drag covers 200 points, the fader's whole travel. From -36 dB, position 0.25, the plain
    // drag runs past the top and stops at 36 dB. The fine drag moves a tenth as far, to 0.35,
    // which is -26.4 dB.
    for (const Case c : {Case{false, 36.0f}, Case{true, -26.4f}}) {
        Lanes l;
        const auto clip = l.add_clip(l.tracks[0], 48000, 96000, -36.0f);
        l.frame();
        const imx::Rect lane = l.lane(l.tracks[0]);
        // Eight points in from the clip's lower left corner lies on the fader spot, which exists
        // because the clip's gain is not 0 dB.
        const Vec2 spot{l.x(48000) + 8.0f, lane.max.y - 8.0f};
        const std::size_t steps_before = l.f.app->engine->undo_history().size();
        l.drag(spot, spot - Vec2{0.0f, 200.0f}, 20, c.fine ? command() : imx::Modifiers{});
        const auto sent = l.calls("clip.gain");
        ASSERT_FALSE(sent.empty());
        for (const auto& s : sent) {
            // The same key on every command of the drag is what lets the engine join them into the
            // single undo step checked below. It holds the clip's id, so drags on different clips
            // do not share it.
            EXPECT_EQ(s.key, "clip_gain:" + std::to_string(clip.value));
            EXPECT_EQ(s.params["clips"], ids({clip.value}));
        }
        EXPECT_NEAR(sent.back().params["db"].get<double>(), c.db, 1e-3) << c.fine;
        EXPECT_NEAR(l.clip(clip).gain_db, c.db, 1e-3);
        EXPECT_EQ(l.f.app->engine->undo_history().size(), steps_before + 1) << "one drag, one step";
        // The fader press selected the clip (nothing was selected) and placed
        // no insertion point.
        for (const auto& s : l.calls("edit.select")) EXPECT_FALSE(s.params.contains("start"));
        EXPECT_EQ(l.f.app->engine->session().edit.selected_clips, (std::vector<model::ClipId>{clip}));
    }

    // Pressing the fine key halfway re-anchors where the pointer is.
    Lanes l;
    l.add_clip(l.tracks[0], 48000, 96000, -36.0f);
    l.frame();
    const imx::Rect lane = l.lane(l.tracks[0]);
    const Vec2 spot{l.x(48000) + 8.0f, lane.max.y - 8.0f};
    l.start_drag(spot, spot - Vec2{0.0f, 100.0f});
    // 100 of 200 points add 0.5 to the starting 0.25.
    const float before = std::get<gestures::ClipGain>(*l.f.app->edit_window.gesture).value;
    EXPECT_NEAR(before, 0.75f, 1e-5);
    // The key goes down while the pointer stands still. Measured from the original press, the fine
    // scale would give 0.25 + 0.05 and the value would jump; it has to stay at 0.75.
    l.h.hold(command());
    l.frame();
    EXPECT_NEAR(std::get<gestures::ClipGain>(*l.f.app->edit_window.gesture).value, before, 1e-6);
    l.h.move_to(spot - Vec2{0.0f, 200.0f});
    l.frame();
    // From the new anchor another 100 points count a tenth: 0.75 + 0.05 = 0.8, which is -36 + 0.55
    // * 96 = 16.8 dB, the number the readout shows.
    EXPECT_NEAR(std::get<gestures::ClipGain>(*l.f.app->edit_window.gesture).value, 0.8f, 1e-5);
    // The fader itself, with its value, is drawn while dragged.
    bool readout = false;
    for (const auto& s : l.h.shapes()) readout = readout || (s.kind == Shape::Kind::Text && s.text == "+16.8");
    EXPECT_TRUE(readout);
}

TEST(ClipGainFader, BottomStaysInsideTheContentArea) {
    // Screen 700 points high: the fader's bottom is at least 230 from the top
    // and at most 690.
    struct Case {
        int track;
        float gain;
        float bottom;  // <0: press y + 200 p
        model::TrackHeight first;  // the first row's height
    };
    using H = model::TrackHeight;
    // The bottom is the press height plus 200 times the position, so that the knob lies under the
    // pointer. At -200 dB the position is 0 and the bottom would be at the press itself, too high
    // on the top track, so it becomes 230. At 40 dB the position is 1 and the low track would push
    // it past 690. The middle case needs no limit and lands 50 points below the press.
    const Case cases[] = {{0, -200.0f, 230.0f, H::Small}, {2, 40.0f, 690.0f, H::Large}, {1, -36.0f, -1.0f, H::Large}};
    for (const auto& c : cases) {
        Lanes l({1200.0f, 700.0f});
        // The heights set how far down each track's spot lies. All are made large first, and then
        // the first row takes the height of its case.
        for (auto t : l.tracks) l.track(t).height = H::Large;
        l.track(l.tracks[0]).height = c.first;
        const auto clip = l.add_clip(l.tracks[static_cast<std::size_t>(c.track)], 48000, 96000, c.gain);
        l.frame();
        const imx::Rect lane = l.lane(l.tracks[static_cast<std::size_t>(c.track)]);
        const Vec2 spot{l.x(48000) + 8.0f, lane.max.y - 8.0f};
        l.start_drag(spot, spot - Vec2{0.0f, 10.0f});
        ASSERT_TRUE(l.f.app->edit_window.gesture) << c.track;
        const auto& g = std::get<gestures::ClipGain>(*l.f.app->edit_window.gesture);
        EXPECT_EQ(g.clip, clip);
        // 0.25 is the fader position of the case's -36 dB.
        const float expected = c.bottom < 0 ? spot.y + 200.0f * 0.25f : c.bottom;
        EXPECT_NEAR(g.fader_bottom, expected, 1e-3) << c.track;
    }
}

TEST(ClipGainFader, PlainClickOnTheSpotPlacesTheInsertionOnRelease) {
    Lanes l;
    l.add_clip(l.tracks[0], 48000, 96000, -6.0f);
    l.frame();
    const imx::Rect lane = l.lane(l.tracks[0]);
    const Vec2 spot{l.x(48000) + 8.0f, lane.max.y - 8.0f};
    l.h.move_to(spot);
    l.frame();
    // A press on the spot may still become a fader drag, so nothing can be sent yet; elsewhere the
    // selector places the insertion point on the press.
    l.h.press(spot);
    l.frame();
    EXPECT_TRUE(l.calls("edit.select").empty()) << "nothing on the press";
    l.h.release(spot);
    l.frame();
    const auto sel = l.calls("edit.select");
    ASSERT_EQ(sel.size(), 1u);
    // Eight points right of the clip's start at 100 samples each: 48000 + 800.
    EXPECT_EQ(sel[0].params["start"], 48800);
    EXPECT_TRUE(l.calls("clip.gain").empty());
}

// ---- clicks on the lane -------------------------------------------------------------------

TEST(LaneClick, ToolClicks) {
    Lanes l;
    const auto a = l.add_clip(l.tracks[0], 48000, 48000);
    const auto b = l.add_clip(l.tracks[1], 48000, 48000);
    l.frame();

    l.edit().tool = model::Tool::Zoom;
    l.click(l.at(l.tracks[0], 10000));
    l.click(l.at(l.tracks[0], 10000), alt());
    EXPECT_EQ(l.f.port->ids(), (std::vector<std::string>{"view.zoom_in", "view.zoom_out"}));

    // The grabber selects the clip; with shift it adds it, also a second time.
    l.edit().tool = model::Tool::Grabber;
    // The two zoom clicks went through to the engine and may have left another zoom and scroll.
    // Setting both back and drawing a frame makes at() valid for the clicks below.
    l.edit().zoom.samples_per_px = kSpp;
    l.edit().zoom.scroll = 0;
    l.frame();
    l.clear_calls();
    l.click(l.at(l.tracks[0], 60000));
    l.click(l.at(l.tracks[1], 60000), shift());
    l.h.advance(1.0);  // not a double click
    l.click(l.at(l.tracks[1], 60000), shift());
    l.h.advance(1.0);
    l.click(l.at(l.tracks[0], 20000));  // no clip: nothing
    auto sel = l.calls("edit.select");
    // Three selects from four clicks: the last one met no clip and sent nothing.
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_EQ(sel[0].params["clips"], ids({a.value}));
    EXPECT_EQ(sel[1].params["clips"], ids({a.value, b.value}));
    // Shift adds without looking whether the clip is in the list already, so b appears twice.
    EXPECT_EQ(sel[2].params["clips"], ids({a.value, b.value, b.value}));

    // A double click with the selector selects the clip under it; the first
    // click placed the insertion point on its press.
    l.edit().tool = model::Tool::Selector;
    l.clear_calls();
    const Vec2 p = l.at(l.tracks[1], 60000);
    l.click(p);
    // The second press follows without an advance of the clock, which is what makes it a double
    // click.
    l.h.press(p);
    l.frame();
    l.h.release(p);
    l.frame();
    sel = l.calls("edit.select");
    // One insertion point from each of the two presses, then the clip. The last command names
    // clips alone, with no start or tracks.
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_EQ(sel[0].params["start"], 60000);
    EXPECT_EQ(sel[1].params["start"], 60000);
    EXPECT_EQ(sel[2].params, json::Value::object({{"clips", ids({b.value})}}));
}

// ---- insertion point and track clicks ----------------------------------------------------------

TEST(Insertion, GridClicksGoToTheNearestLineTiesToTheEarlier) {
    struct Case {
        std::int64_t click, placed;
    };
    // Grid lines lie at 24000 and 48000, so 36000 is exactly halfway and goes to the earlier one,
    // while 36001 goes to the later.
    for (const Case c : {Case{30000, 24000}, Case{36000, 24000}, Case{36001, 48000}, Case{47999, 48000}}) {
        Lanes l;
        l.edit().edit_mode = model::EditMode::Grid;
        // At one sample per point, 36000 and 36001 are different places on screen; at 100 they
        // would not be. The scroll puts the clicked sample 100 points inside the timeline.
        l.edit().zoom.samples_per_px = 1.0;
        l.edit().zoom.scroll = c.click - 100;
        l.frame();
        l.click(l.at(l.tracks[0], c.click));
        const auto& e = l.f.app->engine->session().edit;
        EXPECT_EQ(e.selection.start, c.placed) << c.click;
        EXPECT_EQ(e.selected_tracks, (std::vector<model::TrackId>{l.tracks[0]}));
    }
}

// Calls place_insertion directly from inside a frame, to see both the command it sends and what it
// does to the frame. With extend, a click before the start moves the start and one after it moves
// the end; an unselected track is added to the selected ones. Without a selected track there is
// nothing to extend and the click counts as a plain one.
TEST(Insertion, ExtendRules) {
    struct Case {
        std::vector<int> selected;  // track indices
        time::Range selection;
        int clicked;
        std::int64_t at;
        bool extend;
        json::Value sent;  // without "tracks" unless listed below
        std::vector<int> tracks_sent;  // empty: no "tracks"
        const char* what;
    };
    const Case cases[] = {
        {{0}, {1000, 5000}, 0, 500, true, json::Value::object({{"start", 500}, {"end", 5000}}), {},
         "before the start on a selected track: the start moves"},
        {{0}, {1000, 5000}, 0, 3000, true, json::Value::object({{"start", 1000}, {"end", 3000}}), {},
         "after the start: the end moves, also inwards"},
        {{0}, {1000, 5000}, 1, 8000, true, json::Value::object({{"start", 1000}, {"end", 8000}}), {0, 1},
         "an unselected track joins and the range grows"},
        {{}, {1000, 5000}, 1, 8000, true, json::Value::object({{"start", 8000}}), {1},
         "nothing selected: a plain click"},
        {{0}, {1000, 5000}, 1, 8000, false, json::Value::object({{"start", 8000}}), {1}, "no shift"},
    };
    for (const auto& c : cases) {
        Lanes l;
        for (int i : c.selected) l.edit().selected_tracks.push_back(l.tracks[static_cast<std::size_t>(i)]);
        l.edit().selection = c.selection;
        std::vector<time::Range> drawn;  // the selection each pass of the frame drew from
        imx::FrameOutput out = l.h.frame([&](imx::Ui& ui) {
            const engine::Snapshot snap = l.f.app->engine->snapshot();
            drawn.push_back(snap->edit.selection);
            // The frame is run again once the selection has moved. Without this guard the second
            // pass would place the point again and send a second command.
            if (ui.ctx().pass() == 0)
                ew::place_insertion(*l.f.app, ui, *snap, l.tracks[static_cast<std::size_t>(c.clicked)], c.at,
                                    c.extend);
        });
        const auto sent = l.calls("edit.select");
        ASSERT_EQ(sent.size(), 1u) << c.what;
        json::Value expect = c.sent;
        if (!c.tracks_sent.empty()) {
            json::Value t = json::Value::array();
            for (int i : c.tracks_sent) t.push_back(l.tracks[static_cast<std::size_t>(i)].value);
            expect["tracks"] = t;
        }
        EXPECT_EQ(sent[0].params, expect) << c.what;
        // The selection moved: the pass drawn from the old one is thrown away
        // and the frame presented is drawn from the new one.
        EXPECT_EQ(out.discarded, std::vector<std::string>{"insertion point moved"}) << c.what;
        // Two entries mean two passes: the first read the old selection, the second the new one.
        ASSERT_EQ(drawn.size(), 2u) << c.what;
        EXPECT_EQ(drawn[1], l.f.app->engine->session().edit.selection) << c.what;
        EXPECT_NE(drawn[0], drawn[1]) << c.what;
    }

    // A refused selection leaves the revision alone: the frame runs once.
    Lanes l;
    int passes = 0;
    // There is no guard on the pass here, so an unwanted second run would show up in the pass
    // count. The id belongs to no track, which makes the engine refuse the selection.
    const imx::FrameOutput out = l.h.frame([&](imx::Ui& ui) {
        ++passes;
        const engine::Snapshot snap = l.f.app->engine->snapshot();
        ew::place_insertion(*l.f.app, ui, *snap, model::TrackId{999999}, 8000, false);
    });
    ASSERT_EQ(l.calls("edit.select").size(), 1u);
    EXPECT_EQ(passes, 1);
    EXPECT_TRUE(out.discarded.empty());
}

// Checks the three row orders first and then click_track against them. The same click can select
// different tracks depending on the order passed in, since a shift click takes the rows between
// two places in that order.
TEST(TrackClick, OrdersToggleAndRange) {
    Lanes l;
    // tracks[0..2] audio; a closed folder with a member; a hidden track; a video track.
    const auto folder = l.session().add_track(model::TrackKind::Folder, model::ChannelFormat::Mono);
    const auto member = l.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto video = l.session().add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
    const auto last = l.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto hidden = l.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    l.track(folder).folder_open = false;
    l.track(member).folder = folder;
    l.track(hidden).hidden = true;
    const auto& s = l.f.app->engine->session();
    using V = std::vector<model::TrackId>;
    const auto t = l.tracks;
    struct Case {
        V selected;
        model::TrackId clicked;
        imx::Modifiers mods;
        V order;
        V sent;
        const char* what;
    };
    // The session holds one list of tracks; the three views differ in what they leave out. The
    // edit window drops the closed folder's member and the hidden track, the mix window the video
    // and the hidden track, and the track list drops none.
    const V edit_order = ew::in_edit_window(s), mix_order = ew::in_mix_window(s), all = ew::in_track_list(s);
    EXPECT_EQ(edit_order, (V{t[0], t[1], t[2], folder, video, last}));
    EXPECT_EQ(mix_order, (V{t[0], t[1], t[2], folder, member, last}));
    EXPECT_EQ(all, (V{t[0], t[1], t[2], folder, member, video, last, hidden}));
    // Tracks already selected keep their places at the front of the list sent, and the rows newly
    // reached by a shift click follow in row order: with t[0] and last selected, a click on folder
    // adds folder and video behind them. When no track is left, an empty list is sent rather than
    // no command.
    const Case cases[] = {
        {{t[0], t[1]}, t[2], {}, edit_order, {t[2]}, "plain"},
        {{t[0]}, t[2], command(), edit_order, {t[0], t[2]}, "command adds"},
        {{t[0], t[2], t[0]}, t[0], command(), edit_order, {t[2]}, "command removes every occurrence"},
        {{t[1]}, t[1], command(), edit_order, {}, "command on the only selected track: none left"},
        {{t[0]}, last, shift(), edit_order, {t[0], t[1], t[2], folder, video, last}, "edit window skips the closed folder's member"},
        {{t[0]}, last, shift(), all, {t[0], t[1], t[2], folder, member, video, last}, "the track list includes it"},
        {{t[0]}, last, shift(), mix_order, {t[0], t[1], t[2], folder, member, last}, "mix strips never take the video track"},
        // The anchor is the last track (2 rows away), not the first (3 away).
        {{t[0], last}, folder, shift(), edit_order, {t[0], last, folder, video}, "the nearest selected track anchors"},
        {{t[2], t[0]}, folder, shift(), edit_order, {t[2], t[0], folder}, "the first of equally near ones anchors"},
        {{}, t[2], shift(), edit_order, {t[2]}, "shift without a selection is a plain click"},
        {{hidden}, t[2], shift(), edit_order, {t[2]}, "no anchor in the order: a plain click"},
    };
    for (const auto& c : cases) {
        // Set directly, so each case starts from its own selection whatever the case before has
        // sent to the engine.
        l.edit().selected_tracks = c.selected;
        l.clear_calls();
        ew::click_track(*l.f.app, c.clicked, c.mods, c.order);
        const auto sent = l.calls("edit.select");
        ASSERT_EQ(sent.size(), 1u) << c.what;
        json::Value expect = json::Value::array();
        for (auto id : c.sent) expect.push_back(id.value);
        EXPECT_EQ(sent[0].params, json::Value::object({{"tracks", expect}})) << c.what;
    }
}

// The clock of the blinking starts at the frame that first sees the new position, and
// repaint_after says when the picture next changes. Each frame of the harness adds a sixtieth of a
// second, which the sums below take into account.
TEST(Insertion, BlinksHalfASecondAndRestartsOnEveryMove) {
    Lanes l;
    l.edit().selection = {20000, 30000};
    l.frame();  // the first frame of the window asks for the next one at once
    l.edit().selection = {20000, 20000};
    l.edit().selected_tracks = {l.tracks[1]};
    const imx::Color32 line = imx::Color32::from_rgb(230, 230, 230);
    // Counts the lines of the insertion point's colour and width at x, so a test can tell one line
    // from none and from a line at another place.
    const auto lines_at = [&](float x) {
        int n = 0;
        for (const auto& s : l.h.shapes())
            if (s.kind == Shape::Kind::Line && s.color == line && s.width == 1.0f && std::abs(s.points[0].x - x) < 0.01f)
                ++n;
        return n;
    };
    auto out = l.frame();
    EXPECT_EQ(lines_at(l.x(20000)), 1) << "visible in the first frame";
    ASSERT_TRUE(out.repaint_after);
    EXPECT_NEAR(*out.repaint_after, 0.5, 1e-9);
    // The frame itself adds the sixtieth taken off here, so it is drawn 0.3 s after the move, with
    // 0.2 s left of the visible half.
    l.h.advance(0.3 - 1.0 / 60.0);
    out = l.frame();
    EXPECT_EQ(lines_at(l.x(20000)), 1);
    EXPECT_NEAR(*out.repaint_after, 0.2, 1e-6) << "the time left to the half-second boundary";
    // Now 0.6 s and a sixtieth after the move, in the hidden half that ends at 1.0 s.
    l.h.advance(0.3);
    out = l.frame();
    EXPECT_EQ(lines_at(l.x(20000)), 0) << "hidden in the second half second";
    EXPECT_NEAR(*out.repaint_after, 0.4 - 1.0 / 60.0, 1e-6);
    // Ten seconds after it last moved the line stays shown and asks for no frames.
    l.h.advance(9.05);
    out = l.frame();
    ASSERT_TRUE(out.repaint_after);
    EXPECT_NEAR(*out.repaint_after, 10.0 - (0.6 + 2.0 / 60.0 + 9.05), 1e-6) << "up to the end of the blinking";
    // This passes the ten-second mark. The line has to stay visible from here on, and no repaint
    // time is given, so an idle window stops drawing.
    l.h.advance(0.4);
    out = l.frame();
    EXPECT_EQ(lines_at(l.x(20000)), 1) << "shown for good";
    EXPECT_FALSE(out.repaint_after);
    // A moved insertion point shows at once.
    l.edit().selection = {30000, 30000};
    l.frame();
    EXPECT_EQ(lines_at(l.x(30000)), 1);
    // A time range draws no line and asks for no repaint.
    l.edit().selection = {30000, 40000};
    out = l.frame();
    EXPECT_EQ(lines_at(l.x(30000)), 0);
    EXPECT_FALSE(out.repaint_after);
}

// ---- drops ------------------------------------------------------------------------------------

TEST(LaneDrop, SourcePlacedAtTheNearestGridLine) {
    Lanes l;
    l.edit().edit_mode = model::EditMode::Grid;
    l.edit().zoom.samples_per_px = 1.0;
    // Sample 36000 lies 100 points into the timeline and exactly between two grid lines, so the
    // drop also shows that a tie goes to the earlier line, 24000.
    l.edit().zoom.scroll = 35900;
    l.frame();
    const Vec2 p = l.at(l.tracks[1], 36000);
    // The payload is set by hand in place of a drag from the clip list. No source with this id is
    // added to the session; the test looks at the command that is sent, not at a placed clip.
    l.f.app->edit_window.drag_source = DragSource{model::SourceId{77}, false};
    l.h.move_to(p);
    l.frame();
    // Highlighted while dragged over the lane.
    const imx::Color32 blue = imx::Color32::from_rgb(64, 132, 196);
    bool outlined = false;
    for (const auto& s : l.h.shapes()) outlined = outlined || (s.kind == Shape::Kind::RectStroke && s.color == blue);
    EXPECT_TRUE(outlined);
    EXPECT_TRUE(l.calls("clip.place_source").empty());
    // Stands for letting go of the button. Until it is set the lane only highlights itself; the
    // next frame sends the command and empties the payload, so the drop cannot be handled twice.
    l.f.app->edit_window.drag_source->released = true;
    l.frame();
    const auto placed = l.calls("clip.place_source");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].params,
              json::Value::object({{"source", 77}, {"track", l.tracks[1].value}, {"at", 24000}}));
    EXPECT_FALSE(l.f.app->edit_window.drag_source) << "the lane takes the payload";
}

// ---- context menus --------------------------------------------------------------------------------

TEST(ContextMenu, RightClickOnEmptyLaneOffersOnlyPaste) {
    Lanes l;
    l.add_clip(l.tracks[0], 48000, 48000);
    l.frame();
    l.click(l.at(l.tracks[0], 10000), {}, imx::PointerButton::Secondary);
    // One more frame after the click, so that the menu it opened has been drawn and its entries
    // can be read.
    l.frame();
    EXPECT_EQ(l.menu_items(), (std::vector<std::string>{"Paste"}));
    // On the clip the clip rows show.
    l.h.press(l.at(l.tracks[0], 60000));  // closes the open menu
    l.frame();
    l.h.release(l.at(l.tracks[0], 60000));
    l.frame();
    l.click(l.at(l.tracks[0], 60000), {}, imx::PointerButton::Secondary);
    l.frame();
    EXPECT_EQ(l.menu_items(), (std::vector<std::string>{"Mute/Unmute", "Edit Lock/Unlock", "Time Lock/Unlock",
                                                        "Quantize to Grid", "Render Clip Gain", "Bring to Front",
                                                        "Send to Back", "Rename...", "Delete"}));
}

// Draws a menu for one frame, then clicks the entry named `label` in the next.
template <class Draw>
void choose(Lanes& l, Draw draw, std::string_view label) {
    // The first frame is there to publish the entries with their ids. The second receives a click
    // addressed to the id, so no pointer position is involved and the menu needs no place on the
    // screen.
    l.h.frame([&](imx::Ui& ui) { draw(ui); });
    std::optional<imx::Id> id;
    for (const auto& n : l.h.ctx().access().nodes())
        if (n.name == label) id = n.id;
    // A failed assertion here leaves just this helper, not the test that called it, so the checks
    // after the call still run.
    ASSERT_TRUE(id) << label;
    // Queued before the frame, because the entry answers the request while it is being drawn.
    l.h.ctx().actions().push(imx::ActionRequest{*id, imx::AccessAction::Click, {}});
    l.h.frame([&](imx::Ui& ui) { draw(ui); });
}

TEST(ContextMenu, ClipRowsRunTheirCommands) {
    Lanes l;
    const auto clip = l.add_clip(l.tracks[0], 48000, 48000, 0.0f, "Bass 1");
    const std::pair<const char*, const char*> rows[] = {
        {"Mute/Unmute", "edit.mute_clips"},       {"Edit Lock/Unlock", "clip.edit_lock"},
        {"Time Lock/Unlock", "clip.time_lock"},   {"Quantize to Grid", "clip.quantize_to_grid"},
        {"Render Clip Gain", "clip.gain_render"}, {"Bring to Front", "clip.bring_to_front"},
        {"Send to Back", "clip.send_to_back"},
    };
    const auto menu = [&](imx::Ui& ui) { ew::clip_context_menu(*l.f.app, ui, clip); };
    for (auto [label, id] : rows) {
        l.clear_calls();
        choose(l, menu, label);
        // The whole list of commands is compared, so an entry that sends a second command fails
        // too.
        ASSERT_EQ(l.f.port->ids(), std::vector<std::string>{id}) << label;
        EXPECT_EQ(l.f.port->calls[0].params, json::Value::object({{"clips", ids({clip.value})}})) << label;
    }
    choose(l, menu, "Rename...");
    // Renaming needs a name first, so the entry opens a dialog filled with the clip's id and
    // present name.
    ASSERT_EQ(l.f.app->dialogs.open(), DialogKind::RenameClip);
    EXPECT_EQ(std::get<RenameClip>(*l.f.app->dialogs.dialog).clip, clip);
    EXPECT_EQ(std::get<RenameClip>(*l.f.app->dialogs.dialog).name, "Bass 1");

    // A clip only on an inactive playlist starts the dialog with no name.
    model::Clip hidden;
    hidden.id = model::ClipId{l.session().alloc_id()};
    hidden.name = "Old take";
    l.track(l.tracks[1]).playlists.push_back(model::Playlist{"alt", {hidden}});
    choose(l, [&](imx::Ui& ui) { ew::clip_context_menu(*l.f.app, ui, hidden.id); }, "Rename...");
    ASSERT_EQ(l.f.app->dialogs.open(), DialogKind::RenameClip);
    EXPECT_EQ(std::get<RenameClip>(*l.f.app->dialogs.dialog).clip, hidden.id);
    EXPECT_EQ(std::get<RenameClip>(*l.f.app->dialogs.dialog).name, "");

    l.clear_calls();
    // No clip under the pointer is passed as nullopt and gives the menu of an empty lane.
    choose(l, [&](imx::Ui& ui) { ew::clip_context_menu(*l.f.app, ui, std::nullopt); }, "Paste");
    EXPECT_EQ(l.f.port->ids(), std::vector<std::string>{"edit.paste"});
}

TEST(ContextMenu, DeleteClearsTheClickedClipOnlyAfterItWasSelected) {
    Lanes l;
    const auto keep = l.add_clip(l.tracks[0], 0, 1000);
    const auto gone = l.add_clip(l.tracks[0], 48000, 48000);
    // The selection before the click is all on the other clip. Clearing without selecting the
    // clicked clip first would delete that one instead.
    l.edit().selected_clips = {keep};
    l.edit().selected_tracks = {l.tracks[0]};
    l.edit().selection = {0, 1000};
    const auto menu = [&](imx::Ui& ui) { ew::clip_context_menu(*l.f.app, ui, gone); };
    choose(l, menu, "Delete");
    // The order matters: edit.clear names no clip in these calls' ids and works on the selection
    // the first command made.
    EXPECT_EQ(l.f.port->ids(), (std::vector<std::string>{"edit.select", "edit.clear"}));
    EXPECT_TRUE(l.f.app->engine->session().find_clip(keep)) << "the earlier selection stays";
    EXPECT_FALSE(l.f.app->engine->session().find_clip(gone));

    // When the select fails, nothing is cleared.
    Lanes m;
    const auto other = m.add_clip(m.tracks[0], 0, 1000);
    m.edit().selected_clips = {other};
    // A prepared answer makes the select fail. If the clear followed all the same, it would delete
    // the clip still selected, which the check on other below would notice.
    m.f.port->answers["edit.select"] = std::unexpected(engine::EngineError::failed("no such clip"));
    choose(m, [&](imx::Ui& ui) { ew::clip_context_menu(*m.f.app, ui, model::ClipId{999999}); }, "Delete");
    EXPECT_EQ(m.f.port->ids(), std::vector<std::string>{"edit.select"});
    EXPECT_TRUE(m.f.app->engine->session().find_clip(other));
    // The error's text reaches the user in the status line.
    EXPECT_EQ(m.f.app->ui_state.status, "no such clip");
}

TEST(ContextMenu, TrackRowsHeightsAndColours) {
    Lanes l;
    const auto t = l.tracks[1];
    l.track(t).name = "Bass";
    const auto menu = [&](imx::Ui& ui) { ew::track_context_menu(*l.f.app, ui, t); };
    l.h.frame(menu);
    const auto items = l.menu_items();
    // The last two entries open submenus; menu_items() lists them because it asks for both roles.
    EXPECT_EQ(items, (std::vector<std::string>{"Rename...", "Duplicate...", "Make Inactive", "Hide", "Delete",
                                               "Split into Mono", "Commit...", "Freeze", "Move to New Folder...",
                                               "Group...", "Track Height", "Track Color"}));
    const std::pair<const char*, const char*> rows[] = {
        {"Duplicate...", "track.duplicate"}, {"Make Inactive", "track.make_inactive"}, {"Hide", "track.hide"},
        {"Delete", "track.delete"}, {"Split into Mono", "track.split_into_mono"}, {"Commit...", "track.commit"},
        {"Freeze", "track.freeze"}, {"Move to New Folder...", "track.move_to_new_folder"}, {"Group...", "track.group"},
    };
    for (auto [label, id] : rows) {
        l.clear_calls();
        l.f.port->answers[id] = json::Value::object();  // stay off the engine: the track must live on
        choose(l, menu, label);
        ASSERT_EQ(l.f.port->ids(), std::vector<std::string>{id}) << label;
        EXPECT_EQ(l.f.port->calls[0].params, json::Value::object({{"tracks", ids({t.value})}})) << label;
    }
    l.clear_calls();
    choose(l, menu, "Rename...");
    // Renaming opens the dialog and sends nothing until a name has been given.
    EXPECT_TRUE(l.f.port->calls.empty());
    ASSERT_EQ(l.f.app->dialogs.open(), DialogKind::RenameTrack);
    EXPECT_EQ(std::get<RenameTrack>(*l.f.app->dialogs.dialog).track, t);
    EXPECT_EQ(std::get<RenameTrack>(*l.f.app->dialogs.dialog).name, "Bass");

    // The submenus open on a click of their entry.
    choose(l, menu, "Track Height");
    std::vector<std::string> heights;
    for (const auto& n : l.h.ctx().access().nodes())
        if (n.role == imx::Role::MenuItem && n.name != "Rename..." && n.bounds.min.x > 0) heights.push_back(n.name);
    // Looked for one by one, not as a whole list, because heights also holds the entries of the
    // track menu itself.
    for (const char* h : {"micro", "mini", "small", "medium", "large", "jumbo", "extreme"})
        EXPECT_NE(std::find(heights.begin(), heights.end(), h), heights.end()) << h;
    EXPECT_EQ(std::find(heights.begin(), heights.end(), "fit"), heights.end());
    l.clear_calls();
    const auto both = [&](imx::Ui& ui) { ew::track_context_menu(*l.f.app, ui, t); };
    // The submenu opened above is still open, so its entry can be chosen directly.
    choose(l, both, "jumbo");
    ASSERT_EQ(l.f.port->ids(), std::vector<std::string>{"track.height"});
    EXPECT_EQ(l.f.port->calls[0].params, json::Value::object({{"tracks", ids({t.value})}, {"height", "jumbo"}}));
    // No answer was prepared for this command, so it reached the engine and the track really has
    // the new height.
    EXPECT_EQ(l.f.app->engine->session().track(t)->height, model::TrackHeight::Jumbo);

    choose(l, menu, "Track Color");
    // Cleared once the submenu is open, so that the record holds the choice of the colour and
    // nothing from before it.
    l.clear_calls();
    choose(l, menu, "color 0");
    ASSERT_EQ(l.f.port->ids(), std::vector<std::string>{"track.color"});
    EXPECT_EQ(l.f.port->calls[0].params, json::Value::object({{"tracks", ids({t.value})}, {"color", 0}}));
    // The command carries the palette index 0; the session stores the colour itself.
    EXPECT_EQ(l.f.app->engine->session().track(t)->color, (model::Rgb{86, 132, 214}));
}

// ---- hostile values -----------------------------------------------------------------------------

TEST(LaneDrag, PositionsNearTheLimitsSaturate) {
    Lanes l;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    l.add_clip(l.tracks[0], kMax - 2'000'000'000, 1'000'000'000);
    // With the scroll this near the limit, 400 points at 1e15 samples each lie 4e17 samples
    // further on, past the largest 64-bit value. Both drags below begin at such a place, so the
    // sum has to stop at the limit and not wrap to a negative sample.
    l.edit().zoom.samples_per_px = 1e15;
    l.edit().zoom.scroll = kMax - 1000;
    l.edit().tool = model::Tool::Grabber;
    l.frame();
    const Vec2 from{l.timeline().min.x + 400.0f, l.lane(l.tracks[0]).min.y + 60.0f};
    // There is nothing to check after the move itself: it has to get through the overflowing
    // positions without harm to the selection drag that follows.
    l.drag(from, from + Vec2{200.0f, 0.0f});
    l.edit().tool = model::Tool::Selector;
    l.drag(from, from - Vec2{2000.0f, 0.0f});
    const auto sel = l.calls("edit.select");
    ASSERT_FALSE(sel.empty());
    // A wrapped position would be negative or would put the end below the start. The press lies
    // beyond the range, so the end is exactly kMax.
    EXPECT_GE(sel.back().params["start"].get<std::int64_t>(), 0);
    EXPECT_EQ(sel.back().params["end"].get<std::int64_t>(), kMax);
}

}  // namespace
}  // namespace quorvane::gui

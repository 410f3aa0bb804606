// A clip dragged onto a locked clip: while dragging, the outline shows that the
// move would be refused and why; on release the move changes nothing and the
// refusal shows on the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/edit_window/edit_window.h"
#include "gui/look/theme.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
#include "json/value.h"
#include "midi/sequence.h"
#include "model/session.h"

namespace quorvane::gui {
namespace {

namespace ew = edit_window;
using imx::Shape;
using imx::Vec2;

constexpr imx::Rect kArea{{0.0f, 0.0f}, {1200.0f, 700.0f}};
constexpr double kSpp = 1000.0;

struct Lanes {
    Lanes() : h({1400.0f, 900.0f}) {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        f.app->ui_state.show_tracks_list = false;
        f.app->ui_state.show_clip_list = false;
        auto& edit = f.session().edit;
        edit.zoom.samples_per_px = kSpp;
        edit.zoom.scroll = 0;
        edit.tool = model::Tool::Grabber;
        track = f.session().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    }
    model::ClipId add_clip(std::int64_t start, std::int64_t length, std::string name, bool locked) {
        model::Clip c;
        c.id = model::ClipId{f.session().alloc_id()};
        c.name = std::move(name);
        c.start = start;
        c.length = length;
        c.edit_locked = locked;
        f.track(track).active_mut()->clips.push_back(c);
        return c.id;
    }
    imx::FrameOutput frame() {
        return h.frame([&](imx::Ui& ui) { ew::show(*f.app, ui, kArea); });
    }
    const imx::Rect& timeline() { return f.app->edit_window.layout.timeline; }
    float x(std::int64_t s) { return static_cast<float>(timeline().min.x + static_cast<double>(s) / kSpp); }
    Vec2 at(std::int64_t s) {
        for (const auto& r : f.app->edit_window.layout.rows)
            if (r.track == track.value)
                return {x(s), ew::lane_rect(f.track(track).height, r.rect.min.y, timeline().min.x, timeline().max.x)
                                      .min.y +
                                  30.0f};
        throw std::runtime_error("track has no row");
    }
    // The 2-point outlines drawn in this colour: their left and right edges.
    std::vector<std::pair<float, float>> outlines(imx::Color32 colour) {
        std::vector<std::pair<float, float>> out;
        for (const auto& s : h.shapes())
            if (s.kind == Shape::Kind::RectStroke && s.color == colour && s.width == 2.0f)
                out.emplace_back(s.points[0].x, s.points[1].x);
        return out;
    }
    testing::AppFixture f;
    imx::Harness h;
    model::TrackId track;
};

TEST(LockedDrag, OutlineShowsTheRefusalAndTheStatusLineSaysWhy) {
    Lanes l;
    const auto a = l.add_clip(0, 384000, "A", false);
    l.add_clip(700000, 200000, "Vox 3", true);
    l.frame();
    const model::Session before = l.f.app->engine->session();

    // Dragged well clear of the locked clip: a white outline.
    const Vec2 from = l.at(100000);
    l.h.move_to(from);
    l.frame();
    l.h.button(from, imx::PointerButton::Primary, true, {});
    l.frame();
    l.h.move_to(from + Vec2{20.0f, 0.0f});
    l.frame();
    l.h.move_to(from + Vec2{48.0f, 0.0f});
    l.frame();
    const imx::Color32 white = imx::Color32::from_rgb(255, 255, 255);
    const imx::Color32 red = imx::Color32::from_rgb(235, 64, 52);
    EXPECT_EQ(l.outlines(white).size(), 1u);
    EXPECT_TRUE(l.outlines(red).empty());

    // Onto the locked clip: the outline turns red and says why.
    const Vec2 onto = from + Vec2{432.0f, 0.0f};
    l.h.move_to(onto);
    l.frame();
    const auto* g = std::get_if<gestures::Move>(&*l.f.app->edit_window.gesture);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->offset, 432000);
    ASSERT_EQ(l.outlines(red).size(), 1u);
    EXPECT_NEAR(l.outlines(red)[0].first, l.x(432000), 1.5f);
    EXPECT_TRUE(l.outlines(white).empty());
    const bool said = std::any_of(l.h.shapes().begin(), l.h.shapes().end(), [&](const Shape& s) {
        return s.kind == Shape::Kind::Text && s.text == "Clip \"Vox 3\" is locked";
    });
    EXPECT_TRUE(said) << "the outline says why";

    // Let go there: refused, nothing changed, the status line says why.
    l.h.button(onto, imx::PointerButton::Primary, false, {});
    l.frame();
    l.frame();
    EXPECT_EQ(l.f.app->ui_state.status, "Clip \"Vox 3\" is locked");
    const model::Session& after = l.f.app->engine->session();
    EXPECT_TRUE(after.tracks == before.tracks) << "the clips stayed where they were";
    EXPECT_EQ(after.find_clip(a)->clip->start, 0);
    EXPECT_TRUE(l.f.app->engine->undo_entries().empty());
}

// Starts a grabber drag on the clip at sample `s` and moves it `dx` points.
Vec2 start_drag(Lanes& l, std::int64_t s, float dx) {
    const Vec2 from = l.at(s);
    l.h.move_to(from);
    l.frame();
    l.h.button(from, imx::PointerButton::Primary, true, {});
    l.frame();
    l.h.move_to(from + Vec2{20.0f, 0.0f});
    l.frame();
    l.h.move_to(from + Vec2{dx, 0.0f});
    l.frame();
    return from;
}

std::vector<std::string> texts(Lanes& l) {
    std::vector<std::string> out;
    for (const auto& s : l.h.shapes())
        if (s.kind == Shape::Kind::Text) out.push_back(s.text);
    return out;
}

const imx::Color32 kWhite = imx::Color32::from_rgb(255, 255, 255);
const imx::Color32 kRed = imx::Color32::from_rgb(235, 64, 52);

// The refusal names the clip as every name on one line shows: a line break
// in the name is an escape, a Persian name is joined and in display order.
TEST(LockedDrag, TheRefusalShowsTheNameOnOneLine) {
    Lanes l;
    l.add_clip(0, 384000, "A", false);
    const std::string name = "Vox\n\u0645\u062d\u0645\u062f";
    l.add_clip(700000, 200000, name, true);
    l.frame();
    start_drag(l, 100000, 432.0f);
    ASSERT_EQ(l.outlines(kRed).size(), 1u);
    const auto drawn = texts(l);
    const auto said = std::find_if(drawn.begin(), drawn.end(), [](const std::string& t) { return t.starts_with("Clip \"Vox"); });
    ASSERT_NE(said, drawn.end()) << "the outline says why";
    for (const auto& t : drawn) EXPECT_EQ(t.find('\n'), std::string::npos) << "no text breaks its line: " << t;
    EXPECT_NE(said->find("Vox\\n"), std::string::npos) << *said;
    // Shaped: the letters in their joined forms (Arabic presentation forms,
    // U+FE70 to U+FEFF, three bytes from EF B9 B0), not as stored.
    EXPECT_EQ(said->find("\u0645\u062d"), std::string::npos) << *said;
    EXPECT_TRUE(std::any_of(said->begin(), said->end(), [](char c) { return static_cast<unsigned char>(c) == 0xEF; }))
        << *said;
    EXPECT_TRUE(said->ends_with("\" is locked")) << *said;
}

// The outline is asked of the engine again whenever what it depends on
// changed, and only then: a new offset moves it, a clip locked or unlocked
// under it meanwhile (the pointer still) turns it red or white on the next
// frame, an idle frame or a view change asks nothing.
TEST(LockedDrag, TheOutlineFollowsTheOffsetAndTheSessionNeverStale) {
    Lanes l;
    l.add_clip(0, 384000, "A", false);
    const auto b = l.add_clip(700000, 200000, "B", false);
    l.frame();
    const Vec2 from = start_drag(l, 100000, 432.0f);
    ASSERT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_NEAR(l.outlines(kWhite)[0].first, l.x(432000), 1.5f);
    const auto& cache = l.f.app->edit_window.caches.move_outline;
    const std::uint64_t builds = cache.builds;
    l.frame();
    l.frame();
    EXPECT_EQ(cache.builds, builds) << "idle frames ask nothing";

    // B locked under the landing while the pointer rests: refused at once.
    for (auto& c : l.f.track(l.track).active_mut()->clips)
        if (c.id == b) c.edit_locked = true;
    l.frame();
    ASSERT_EQ(l.outlines(kRed).size(), 1u);
    EXPECT_TRUE(l.outlines(kWhite).empty());
    const auto drawn = texts(l);
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "Clip \"B\" is locked"), drawn.end());
    // Unlocked again: white again.
    for (auto& c : l.f.track(l.track).active_mut()->clips)
        if (c.id == b) c.edit_locked = false;
    l.frame();
    EXPECT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_TRUE(l.outlines(kRed).empty());

    // A new offset: the outline moves with it.
    l.h.move_to(from + Vec2{100.0f, 0.0f});
    l.frame();
    ASSERT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_NEAR(l.outlines(kWhite)[0].first, l.x(100000), 1.5f);
    // A view change that leaves the offset (a new snapshot, the same clips)
    // asks nothing again.
    const std::uint64_t moved = cache.builds;
    l.f.app->engine->zoom_mut().waveform_zoom = 2.0f;
    l.frame();
    EXPECT_EQ(cache.builds, moved);
    ASSERT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_NEAR(l.outlines(kWhite)[0].first, l.x(100000), 1.5f);

    // Let go: the outline of the finished drag is not kept.
    l.h.button(from + Vec2{100.0f, 0.0f}, imx::PointerButton::Primary, false, {});
    l.frame();
    EXPECT_FALSE(l.f.app->edit_window.gesture.has_value());
    EXPECT_FALSE(cache.known);
    EXPECT_TRUE(cache.clips.empty() && cache.spans.empty());
}

// On a MIDI track in ticks the landing's length comes from the tempo where it
// lands: a tempo change there while the pointer rests, which moves no clip and
// so leaves the track list as it was, moves the outline's end on the next frame.
TEST(LockedDrag, TheOutlineFollowsATempoChangeUnderARestingPointer) {
    Lanes l;
    model::Track& track = l.f.track(l.track);
    track.kind = model::TrackKind::Midi;
    track.ticks_timebase = true;
    // Four beats at 120 bpm (96,000 samples), a note on each.
    midi::Sequence seq;
    for (int k = 0; k < 4; ++k) seq.notes.push_back(midi::Note{.pitch = 60, .start = k * 960, .length = 480});
    model::Clip c = model::Clip::midi("m", 96000, std::move(seq));
    c.id = model::ClipId{l.f.session().alloc_id()};
    track.active_mut()->clips.push_back(c);
    l.frame();
    start_drag(l, 48000, 300.0f);
    ASSERT_EQ(std::get<gestures::Move>(*l.f.app->edit_window.gesture).offset, 300000);
    ASSERT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_NEAR(l.outlines(kWhite)[0].second, l.x(396000), 1.5f);

    const auto tempo = [&](std::string_view command, json::Value p) {
        ASSERT_TRUE(l.f.app->engine->execute(command, p).has_value()) << command;
    };
    const std::uint64_t tracks = l.f.app->engine->session().tracks.mark();
    json::Value p = json::Value::object();
    p["at"] = 200000;
    p["bpm"] = 60.0;
    tempo("event.tempo", p);
    ASSERT_EQ(l.f.app->engine->session().tracks.mark(), tracks) << "no clip moved: only the tempo list changed";
    l.frame();
    // The four beats now last 192,000 samples.
    ASSERT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_NEAR(l.outlines(kWhite)[0].first, l.x(300000), 1.5f);
    EXPECT_NEAR(l.outlines(kWhite)[0].second, l.x(492000), 1.5f);

    p = json::Value::object();
    p["at"] = 200000;
    tempo("event.tempo_remove", p);
    l.frame();
    ASSERT_EQ(l.outlines(kWhite).size(), 1u);
    EXPECT_NEAR(l.outlines(kWhite)[0].second, l.x(396000), 1.5f);
}

// A drag of hundreds of clips draws the outlines in view only; far zoomed
// out, clips narrower than the stroke draw as the bands their strokes paint.
TEST(LockedDrag, OnlyOutlinesInViewAreDrawnAndNarrowOnesAsBands) {
    Lanes l;
    std::vector<model::ClipId> all;
    // 400 clips of 10 points with 10 points between them: 8,000 points long.
    for (int i = 0; i < 400; ++i) all.push_back(l.add_clip(i * 20000, 10000, "c", false));
    l.f.session().edit.selected_clips = all;
    l.frame();
    const Vec2 from = start_drag(l, 5000, 40.0f);
    const auto* g = std::get_if<gestures::Move>(&*l.f.app->edit_window.gesture);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->clips.size(), 400u);
    const auto shown = l.outlines(kWhite);
    const float width = l.timeline().width();
    EXPECT_GT(shown.size(), static_cast<std::size_t>(width / 20.0f) - 2);
    EXPECT_LT(shown.size(), static_cast<std::size_t>(width / 20.0f) + 3) << "only the outlines in view";
    for (const auto& [x0, x1] : shown) {
        EXPECT_GT(x1, l.timeline().min.x - 2.0f);
        EXPECT_LT(x0, l.timeline().max.x + 2.0f);
    }

    // Zoomed out so that a clip is half a point: one band over them all.
    l.h.button(from + Vec2{40.0f, 0.0f}, imx::PointerButton::Primary, false, {});
    l.frame();
    l.f.app->engine->session_mut().edit.selected_clips = all;
    l.f.app->engine->zoom_mut().samples_per_px = 20000.0;
    l.f.app->engine->zoom_mut().scroll = 0;
    l.frame();
    const std::int64_t first = l.f.app->engine->session().find_clip(all.front())->clip->start;
    const auto* last = l.f.app->engine->session().find_clip(all.back())->clip;
    const float spp = 20000.0f;
    const Vec2 on{static_cast<float>(l.timeline().min.x + static_cast<double>(first + 5000) / spp), l.at(0).y};
    l.h.move_to(on);
    l.frame();
    l.h.button(on, imx::PointerButton::Primary, true, {});
    l.frame();
    l.h.move_to(on + Vec2{20.0f, 0.0f});
    l.frame();
    l.h.move_to(on + Vec2{30.0f, 0.0f});
    l.frame();
    ASSERT_NE(std::get_if<gestures::Move>(&*l.f.app->edit_window.gesture), nullptr);
    const std::int64_t offset = std::get<gestures::Move>(*l.f.app->edit_window.gesture).offset;
    EXPECT_TRUE(l.outlines(kWhite).empty());
    std::vector<std::pair<float, float>> bands;
    for (const auto& s : l.h.shapes())
        if (s.kind == Shape::Kind::RectFilled && s.color == kWhite) bands.emplace_back(s.points[0].x, s.points[1].x);
    ASSERT_EQ(bands.size(), 1u);
    const auto x_at = [&](std::int64_t s) {
        return static_cast<float>(l.timeline().min.x + static_cast<double>(s) / spp);
    };
    EXPECT_NEAR(bands[0].first, x_at(first + offset) - 1.0f, 0.5f);
    EXPECT_NEAR(bands[0].second, x_at(last->end() + offset) + 1.0f, 0.5f);
}

}  // namespace
}  // namespace quorvane::gui

// A clip dragged onto a locked clip: while dragging, the outline shows that the
// move would be refused and why; on release the move changes nothing and the
// refusal shows on the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/edit_window/edit_window.h"
#include "gui/look/theme.h"
#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "imx/harness.h"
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

}  // namespace
}  // namespace quorvane::gui

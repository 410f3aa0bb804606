// CPU time of one whole Edit window frame (1920 x 1080, the docked Tracks,
// Clips and MIDI panels) while every clip of the 100 tracks x 1,000 clips
// session of heavy_sessions.h is selected and dragged with the grabber: the
// outline of where each of the 100,000 clips would land, and the refusal when
// a locked clip lies there. Timed zoomed out, at the span the clips take and
// zoomed in, for frames with the pointer moved before each (the drag's offset
// changes every frame, as under a hand), frames with the pointer still, and
// for scale the same view with nothing dragged. A last case locks one clip on
// the way, so the outline is refused and names it. Goal: every frame under
// 16 ms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/gui/heavy_sessions.h"
#include "bench/support/compare.h"
#include "engine/engine.h"
#include "gui/edit_window/edit_window.h"
#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "imx/harness.h"
#include "imx/input.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace gui = quorvane::gui;
namespace imx = quorvane::imx;
namespace ew = quorvane::gui::edit_window;

using namespace quorvane::bench::heavy;
const imx::Vec2 kWindow{1920.0f, 1080.0f};

struct View {
    const char* name;
    double seconds;       // what the timeline shows
    std::int64_t scroll;  // its left edge
};

// Every clip selected; with `locked`, one clip in the middle of the last
// track locked against editing, which a drag of a few seconds lands on.
model::Session session_for(bool locked) {
    model::Session s = clips_and_markers();
    s.edit.tool = model::Tool::Grabber;
    for (const auto& t : s.tracks)
        for (const auto& c : t->active()->clips) s.edit.selected_clips.push_back(c.id);
    if (locked) {
        auto& clips = s.tracks.mut(s.tracks.size() - 1).mut().active_mut()->clips;
        clips[500].edit_locked = true;
        clips[500].name = "Vox \u0645\u062d\u0645\u062f\n3";
    }
    return s;
}

int run(const View& v, bool locked, const qb::Unit& ms) {
    gui::QuorvaneApp app(std::make_unique<quorvane::engine::Engine>(session_for(locked)), nullptr, gui::Services{});
    app.panel_bodies = gui::docking_panel_bodies();
    app.ui_state.show_universe = true;
    imx::Harness h(kWindow);
    h.ctx().set_recording(false);
    app.fonts_ready = true;
    const auto frame = [&] { h.frame([&](imx::Ui& ui) { ew::show(app, ui, imx::Rect{{0, 0}, kWindow}); }); };
    frame();  // lays the window out
    {
        auto& zoom = app.engine->session_mut().edit.zoom;
        zoom.samples_per_px = v.seconds * kRate / app.edit_window.layout.timeline.width();
        zoom.scroll = v.scroll;
    }
    frame();
    const std::string what = std::string(v.name) + (locked ? ", a locked clip on the way" : "");
    std::printf("\n%s: %zu clips selected\n", what.c_str(), app.engine->session().edit.selected_clips.size());

    const auto idle = qb::interleave({{"frame", qb::batched(frame)}});
    if (!idle) return 1;
    qb::print_figure("frame, nothing dragged, " + what, {"frame", (*idle)[0], ms}, qb::Goal::at_most(16.0));

    // Pressed on the middle of the clip of the first row that starts at the
    // view's left edge.
    const imx::Rect tl = app.edit_window.layout.timeline;
    const auto& first = app.edit_window.layout.rows.front();
    const double spp = app.engine->session().edit.zoom.samples_per_px;
    const float clip_mid = static_cast<float>(static_cast<double>(kRate) / 2.0 / spp);
    const imx::Vec2 from{tl.min.x + clip_mid, first.rect.min.y + first.rect.height() * 0.7f};
    h.move_to(from);
    frame();
    h.button(from, imx::PointerButton::Primary, true, {});
    frame();
    h.move_to(from + imx::Vec2{30.0f, 0.0f});
    frame();
    const auto* g = app.edit_window.gesture ? std::get_if<gui::gestures::Move>(&*app.edit_window.gesture) : nullptr;
    if (!g || g->clips.size() != 100000) {
        std::fprintf(stderr, "the drag did not take every clip (%zu)\n", g ? g->clips.size() : std::size_t{0});
        return 1;
    }
    // Back and forth over 60 points, a point a frame: the offset is new every
    // frame (zoomed out a point is about a second).
    int n = 0;
    const auto step = [&] {
        const int k = n++ % 120;
        const float dx = 30.0f + static_cast<float>(k < 60 ? k : 120 - k);
        h.move_to(from + imx::Vec2{dx, 0.0f});
        frame();
    };
    step();
    const std::int64_t offset = std::get<gui::gestures::Move>(*app.edit_window.gesture).offset;
    step();
    const bool moved = std::get<gui::gestures::Move>(*app.edit_window.gesture).offset != offset;
    const auto dragged = qb::interleave({{"frame", qb::batched(step)}});
    if (!dragged) return 1;
    qb::print_figure("frame, all dragged, pointer moved each frame, " + what +
                         (moved ? "" : " (the offset did not change: the input did nothing)"),
                     {"frame", (*dragged)[0], ms}, qb::Goal::at_most(16.0));
    const auto still = qb::interleave({{"frame", qb::batched(frame)}});
    if (!still) return 1;
    qb::print_figure("frame, all dragged, pointer still, " + what, {"frame", (*still)[0], ms},
                     qb::Goal::at_most(16.0));
    // Let go where the drag would be refused: the move changes nothing.
    if (locked) {
        h.button(from + imx::Vec2{30.0f, 0.0f}, imx::PointerButton::Primary, false, {});
        frame();
        std::printf("let go: status line \"%s\"\n", app.ui_state.status.c_str());
    }
    return 0;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("timed with the benchmark thread's CPU clock\n");
    const qb::Unit ms{"ms", 1e3};
    // The heavy-session benchmark's two views of this session (its 20,000 s
    // and 10 s in the middle), and the 2,000 s its clips take, where every
    // clip is drawn (about a point each).
    const View views[] = {
        {"zoomed out (20,000 s)", 20000.0, 0},
        {"2,000 s (every clip a point apart)", 2000.0, 0},
        {"10 s in the middle", 10.0, 1000 * kRate},
    };
    // QUORVANE_BENCH_ONLY=<part of a name> runs the views so named alone.
    const char* only = std::getenv("QUORVANE_BENCH_ONLY");
    for (const View& v : views) {
        if (only && std::string_view(v.name).find(only) == std::string_view::npos) continue;
        if (run(v, false, ms) != 0) return 1;
    }
    if (!only && run(views[1], true, ms) != 0) return 1;
    return 0;
}

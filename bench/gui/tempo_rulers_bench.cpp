// CPU time to build the Edit window's draw lists for one frame of a session
// holding 200,000 tempo changes (one every 96 ticks, 60 to 180 bpm), with the
// tempo ruler, the tempo graph, the meter and both time scales shown over eight
// MIDI tracks with grid lines, in a 1920 x 1080 window: (a) the whole map in
// view, (b) a few seconds in its middle. Goal: a frame under 16 ms.
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "imx/harness.h"
#include "model/session.h"
#include "time/tempo.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace gui = quorvane::gui;
namespace imx = quorvane::imx;
namespace ew = quorvane::gui::edit_window;

constexpr std::uint32_t kRate = 48000;
constexpr int kTempoChanges = 200000;
constexpr quorvane::time::Tick kTicksApart = 96;
const imx::Vec2 kWindow{1920.0f, 1080.0f};

model::Session tempo_heavy_session() {
    model::Session s = model::Session::make("Bench", kRate);
    s.tempo.tempos.clear();
    for (int i = 0; i < kTempoChanges; ++i) {
        s.tempo.tempos.push_back({i * kTicksApart, 60.0 + static_cast<double>((i * 37) % 1201) / 10.0});
    }
    for (int t = 0; t < 8; ++t) s.add_track(model::TrackKind::Midi, model::ChannelFormat::Stereo);
    s.edit.set_flag("view.ruler.tempo_editor", true);
    s.edit.grid_lines = true;
    return s;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("timed with the benchmark thread's CPU clock\n");
    gui::QuorvaneApp app(std::make_unique<quorvane::engine::Engine>(tempo_heavy_session()), nullptr, gui::Services{});
    imx::Harness h(kWindow);
    h.ctx().set_recording(false);
    app.fonts_ready = true;
    const auto frame = [&] { h.frame([&](imx::Ui& ui) { ew::show(app, ui, imx::Rect{{0, 0}, kWindow}); }); };
    frame();  // lays the timeline out

    const model::Session& now = app.engine->session();
    const double length = now.tempo.ticks_to_samples(kTempoChanges * kTicksApart, kRate);
    struct View {
        const char* name;
        double spp;
        std::int64_t scroll;
    };
    const double width = app.edit_window.layout.timeline.width();
    const View views[] = {
        {"the whole map in view", length / width, 0},
        {"5 seconds in the middle", 5.0 * kRate / width, static_cast<std::int64_t>(length / 2)},
    };
    const qb::Unit ms{"ms", 1e3};
    for (const View& v : views) {
        auto& s = app.engine->session_mut();
        s.edit.zoom.samples_per_px = v.spp;
        s.edit.zoom.scroll = v.scroll;
        frame();
        std::printf("\n%s: %d tempo changes, %.1f samples per point\n", v.name, kTempoChanges, v.spp);
        const auto sides = qb::interleave({{"frame", qb::batched(frame)}});
        if (!sides) return 1;
        qb::print_figure(std::string("frame, ") + v.name, {"frame", (*sides)[0], ms}, qb::Goal::at_most(16.0));
    }
    return 0;
}

// CPU time to draw the Mix window's strip sections for one frame: the demo
// session scaled to 128 strips on a 5.1 main output, every insert slot
// filled, each strip drawing its instrument box, ten insert slots, the
// surround panner (or nothing for wide tracks) and its meter fed by a meter
// snapshot; and the whole document view (`content`) with every section
// shown. Beside each: the same harness drawing the same count of plain
// toolkit buttons per strip. Goal: within 2x of the plain widgets.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "dsp/catalog.h"
#include "engine/demo.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "imx/harness.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace gui = quorvane::gui;
namespace imx = quorvane::imx;
namespace mw = quorvane::gui::mix_window;

constexpr std::size_t kStrips = 128;
constexpr std::size_t kWidgetsPerStrip = 13;  // instrument, ten inserts, panner, meter
// A whole strip: instrument, ten inserts, ten sends, three I/O selectors,
// group, two pan knobs (or the panner), four buttons, fader, meter, volume
// readout, name plate.
constexpr std::size_t kWidgetsPerWholeStrip = 35;
const imx::Vec2 kWindow{1920.0f, 1080.0f};

model::Session scaled_demo() {
    model::Session s = quorvane::engine::demo::demo_session();
    std::vector<model::TrackId> shown;
    for (const auto& t : s.tracks)
        if (!t->hidden && t->kind != model::TrackKind::Video) shown.push_back(t->id);
    std::vector<const quorvane::dsp::PluginInfo*> effects;
    for (const auto* p : quorvane::dsp::catalogue())
        if (!p->is_instrument) effects.push_back(p);
    std::size_t k = 0;
    while (shown.size() < kStrips) {
        const model::Track* src = s.track(shown[k++ % shown.size()]);
        const model::TrackId id = s.add_track(src->kind == model::TrackKind::Master ? model::TrackKind::Aux : src->kind,
                                              src->format);
        for (auto& t : s.tracks.mut_range())
            if (t->id == id) {
                auto& m = t.mut();
                m.instrument = src->instrument;
                m.mixer.pan = src->mixer.pan;
            }
        shown.push_back(id);
    }
    std::size_t e = 0;
    for (auto& t : s.tracks.mut_range())
        for (auto& slot : t.mut().mixer.inserts) slot = quorvane::engine::demo::insert(effects[e++ % effects.size()]->id);
    if (!s.outputs.empty()) s.outputs.front().format = model::ChannelFormat::Surround51;
    return s;
}

struct Bench {
    Bench() : app(std::make_unique<quorvane::engine::Engine>(scaled_demo()), nullptr, gui::Services{}), h(kWindow) {
        h.ctx().set_recording(false);
        app.fonts_ready = true;
        app.ui_state.mix_views = {"mic_preamps", "instruments", "object", "inserts_ae", "inserts_fj", "sends_ae",
                                  "sends_fj",    "eq_curve",    "comments", "io",        "color"};
        for (const auto& t : app.engine->session().tracks) {
            if (t->hidden || t->kind == model::TrackKind::Video) continue;
            ids.push_back(t->id);
            auto& m = snapshot.tracks[t->id];
            m.peaks.assign(t->format.channels(), 0.5f);
            app.meters.tracks[t->id].level = {0.5f, 0.4f};
        }
    }
    void sections() {
        h.frame([&](imx::Ui& ui) {
            const model::Session& s = app.engine->session();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Read in place, as the Mix window reads it: the frame changes nothing.
                const model::Track& track = *s.track(ids[i]);
                const float left = static_cast<float>(i) * 99.0f + 4.0f;
                const mw::StripFrame frame{track, {{left - 4.0f, 0.0f}, {left + 94.0f, 900.0f}}, left, 90.0f};
                float y = 4.0f;
                mw::instrument_section(app, ui, track, {{left + 2.0f, y + 16.0f}, {left + 88.0f, y + 31.0f}});
                y += 38.0f;
                for (std::size_t slot = 0; slot < 10; ++slot) {
                    const float top = y + 15.0f + 17.0f * static_cast<float>(slot % 5);
                    mw::insert_slot(app, ui, track, slot, {{left + 2.0f, top}, {left + 88.0f, top + 15.0f}});
                    if (slot == 4) y += 105.0f;
                }
                y += 105.0f;
                y = mw::surround_pan_area(app, ui, frame, y).value_or(y + 40.0f);
                mw::strip_meter(app, ui, frame, &snapshot, {{left + 50.0f, y + 54.0f}, {left + 88.0f, 800.0f}});
            }
        });
    }
    void content() {
        h.frame([&](imx::Ui& ui) { mw::content(app, ui); });
    }
    void plain(std::size_t per_strip) {
        h.frame([&](imx::Ui& ui) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const float left = static_cast<float>(i) * 99.0f + 4.0f;
                for (std::size_t w = 0; w < per_strip; ++w) {
                    const float top = 20.0f + 17.0f * static_cast<float>(w);
                    ui.region({{left, top}, {left + 90.0f, top + 15.0f}},
                              {{0.0f, 0.0f}, kWindow}, imx::Id::of("plain").with(i).with(w),
                              [&](imx::Ui& r) { (void)r.button("Comp", r.id()); });
                }
            }
        });
    }
    gui::QuorvaneApp app;
    imx::Harness h;
    std::vector<model::TrackId> ids;
    gui::MeterSnapshot snapshot;
};

}  // namespace

int main() {
    qb::print_load();
    std::printf("timed with the benchmark thread's CPU clock\n");
    Bench b;
    std::printf("%zu strips, %zu section widgets each\n", b.ids.size(), kWidgetsPerStrip);
    b.sections();
    b.content();
    b.plain(kWidgetsPerStrip);
    const auto sides = qb::interleave({
        {"sections", qb::batched([&] { b.sections(); })},
        {"plain widgets", qb::batched([&] { b.plain(kWidgetsPerStrip); })},
        {"content", qb::batched([&] { b.content(); })},
        {"plain widgets, whole strips", qb::batched([&] { b.plain(kWidgetsPerWholeStrip); })},
    });
    if (!sides) return 1;
    const qb::Unit ms{"ms", 1e3};
    // The verdicts are printed; like the other benchmarks, a missed goal is
    // read from the output, not from the exit status.
    qb::print_comparison("strip sections against plain widgets", {"sections", (*sides)[0], ms},
                         {"plain widgets", (*sides)[1], ms}, qb::Goal::at_most(2.0));
    std::printf("\n%zu plain widgets per whole strip\n", kWidgetsPerWholeStrip);
    qb::print_comparison("content frame against plain widgets", {"content", (*sides)[2], ms},
                         {"plain widgets", (*sides)[3], ms}, qb::Goal::at_most(2.0));
    return 0;
}

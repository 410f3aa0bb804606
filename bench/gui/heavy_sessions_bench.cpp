// CPU time to build the draw lists of one frame of the whole Edit window
// (toolbar, rulers, rows, overview strip and the docked Tracks, Clips and MIDI
// panels) in a 1920 x 1080 window, for sessions made here with huge data:
// 100,000 tracks; 200,000 markers; 100 tracks of 1,000 clips each beside the
// 200,000 markers (100,000 clips in the Clips panel); 200,000 key changes; one lane of 100,000
// automation points; a clip gain envelope of 400,000 points; 200,000 tempo
// changes in reverse order; 1,000,000 meter changes, one a bar; the 200,000
// markers again with the Memory Locations panel open. Each is timed zoomed
// out to the whole session and zoomed in, beside the 200,000-change tempo map
// in order (the tempo ruler benchmark's session) for scale: idle frames, and
// from each view frames with input before each, so the view moves every frame
// as under a wheel turned sideways or down, a zoom gesture or the view
// following the playhead, and frames each after one command that writes no
// list the window keeps figures of: the first track's fader dragged (one
// merged `mix.volume` a frame, as the Mix window's fader sends) and a point of
// its volume automation written (one merged `automation.set_point` a frame,
// as a write pass sends). What a frame keeps from the one before must outlast
// such a move or write: an idle frame alone would not show a cache that every
// view change or command throws away. Goal: every frame under 16 ms.
// The clips-and-markers session is timed again with every track, clip and
// marker named, once in Latin and once in Persian with names of the same
// length, the two windows' frames interleaved: besides the inputs above, a
// clip in view renamed before each frame and a marker in view renamed before
// each frame, each to a name never drawn before. A form kept for a name must
// be found again by its text and never outlive it; the ratio Persian/Latin
// shows what shaping still costs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/gui/heavy_sessions.h"
#include "bench/support/compare.h"
#include "engine/engine.h"
#include "gui/edit_window/edit_window.h"
#include "gui/shell/app.h"
#include "gui/shell/frame_parts.h"
#include "imx/access.h"
#include "imx/harness.h"
#include "imx/input.h"
#include "json/value.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace gui = quorvane::gui;
namespace imx = quorvane::imx;
namespace json = quorvane::json;
namespace ew = quorvane::gui::edit_window;

using namespace quorvane::bench::heavy;
const imx::Vec2 kWindow{1920.0f, 1080.0f};

struct Case {
    const char* name;
    std::function<model::Session()> make;
    double length;  // samples the zoomed-out view shows
    double zoomed_seconds;
    bool memory_locations = false;  // the Memory Locations panel open
    // Named in Latin and in Persian (`named(script)` makes the session),
    // timed side by side; `make` is then unused.
    std::function<model::Session(Script)> named = {};
    // A third view from the start showing this many seconds, when above 0.
    double wide_seconds = 0;
};

// One window of a session: the Edit window with its docked panels.
struct Window {
    Window(model::Session s, bool memory_locations)
        : app(std::make_unique<quorvane::engine::Engine>(std::move(s)), nullptr, gui::Services{}) {
        app.panel_bodies = gui::docking_panel_bodies();
        app.ui_state.show_universe = true;
        app.ui_state.show_memory_locations = memory_locations;
        h.ctx().set_recording(false);
        app.fonts_ready = true;
    }
    void frame() {
        h.frame([&](imx::Ui& ui) { ew::show(app, ui, imx::Rect{{0, 0}, kWindow}); });
    }
    // The texts one frame draws.
    std::size_t texts_drawn() {
        h.ctx().set_recording(true);
        frame();
        std::size_t n = 0;
        for (const auto& shape : h.shapes()) n += shape.kind == imx::Shape::Kind::Text ? 1 : 0;
        h.ctx().set_recording(false);
        return n;
    }

    gui::QuorvaneApp app;
    imx::Harness h{kWindow};
    std::optional<Script> script;
    std::string side = "frame";
};

struct View {
    std::string name;
    double spp;
    std::int64_t scroll;
};

struct Input {
    const char* name;
    std::function<void(int)> give;
};

// The input before frame `n` of a run. Each moves one way for a sweep of
// frames and back the next, so a long run stays near where it started. What
// the wheel scrolls sideways and the pinch zooms runs through the view
// commands as the program's input does; the playhead is placed past the
// view's right edge, which the view follows (page by page) at once. A named
// session's renames each give a name no frame has drawn.
std::vector<Input> inputs_of(Window& w, const Case& c, const View& v) {
    gui::QuorvaneApp& app = w.app;
    imx::Harness& h = w.h;
    const imx::Rect tl = app.edit_window.layout.timeline;
    const model::TrackId first_track = app.engine->session().tracks.front()->id;
    constexpr int kSweep = 30;
    const auto way = [](int n) { return (n / kSweep) % 2 == 0 ? 1.0f : -1.0f; };
    std::vector<Input> inputs = {
        {"wheel sideways",
         [&h, way](int n) { h.push(imx::event::Wheel{imx::WheelUnit::Point, {-40.0f * way(n), 0.0f}, imx::TouchPhase::Move, {}}); }},
        {"wheel down",
         [&h, way](int n) { h.push(imx::event::Wheel{imx::WheelUnit::Point, {0.0f, -20.0f * way(n)}, imx::TouchPhase::Move, {}}); }},
        {"zoom", [&h](int n) { h.push(imx::event::Zoom{(n / 10) % 2 == 0 ? 1.1f : 1.0f / 1.1f}); }},
        {"fader drag",
         [&app, first_track, way](int n) {
             // Down and back up in half-decibel steps, as a slow drag.
             json::Value p = json::Value::object();
             p["track"] = first_track.value;
             p["db"] = -6.0 + 0.5 * static_cast<double>(way(n)) * static_cast<double>(n % kSweep) / 10.0;
             (void)app.engine->execute_merged("mix.volume", p, "fader:" + std::to_string(first_track.value));
         }},
        {"automation write",
         [&app, first_track](int n) {
             json::Value p = json::Value::object();
             p["track"] = first_track.value;
             p["param"] = "volume";
             p["at"] = static_cast<std::int64_t>(n % 4000) * 480;
             p["value"] = -6.0 + static_cast<double>(n % 13);
             (void)app.engine->execute_merged("automation.set_point", p, "automation_pass");
         }},
        {"playback follow",
         [&app, tl, length = c.length](int) {
             // Past the session's end it starts again from 0, as a loop would.
             const auto& zoom = app.engine->session().edit.zoom;
             const double span = zoom.samples_per_px * static_cast<double>(tl.width());
             auto at = zoom.scroll + static_cast<std::int64_t>(span * 1.25);
             if (zoom.scroll > 0 && static_cast<double>(at) > length) at = 0;
             app.engine->transport.playing = true;
             app.engine->transport.position = at;
         }},
    };
    if (w.script) {
        const Script script = *w.script;
        // The first track's first clip and the first marker at or after the
        // view's left edge: clips start every 2 s, markers every 0.1 s.
        const auto& clips = app.engine->session().tracks.front()->active()->clips;
        const std::size_t clip_index =
            std::min(clips.size() - 1, static_cast<std::size_t>(v.scroll / (2 * static_cast<std::int64_t>(kRate))) + 1);
        const model::ClipId clip = clips[clip_index].id;
        const std::uint64_t marker = static_cast<std::uint64_t>(v.scroll * 10 / kRate) + 2;
        inputs.push_back({"clip renamed", [&app, script, clip](int n) {
                              json::Value p = json::Value::object();
                              p["clip"] = clip.value;
                              p["name"] = clip_name(script, 200000 + static_cast<std::uint64_t>(n));
                              (void)app.engine->execute("clip.rename", p);
                          }});
        inputs.push_back({"marker renamed", [&app, script, marker](int n) {
                              json::Value p = json::Value::object();
                              p["number"] = marker;
                              p["rename"] = marker_name(script, 200000 + static_cast<std::uint64_t>(n));
                              (void)app.engine->execute("markers.edit", p);
                          }});
    }
    return inputs;
}

// QUORVANE_BENCH_RUN=<part of a figure's name> times only the figures so
// named, for profiling one of them; " (Latin)" or " (Persian)" at its end
// makes only that window of a named case.
struct Pick {
    std::string part;
    std::optional<Script> script;

    Pick() {
        const char* given = std::getenv("QUORVANE_BENCH_RUN");
        if (!given) return;
        part = given;
        for (const auto& [suffix, s] : {std::pair{" (Latin)", Script::Latin}, std::pair{" (Persian)", Script::Persian}})
            if (part.ends_with(suffix)) {
                part.resize(part.size() - std::string_view(suffix).size());
                script = s;
            }
    }
    bool times(const std::string& what) const { return what.find(part) != std::string::npos; }
    bool makes(Script s) const { return !script || *script == s; }
};

int run(const Case& c, const qb::Unit& ms) {
    const Pick pick;
    std::vector<std::unique_ptr<Window>> windows;
    if (c.named) {
        for (const Script script : {Script::Latin, Script::Persian}) {
            if (!pick.makes(script)) continue;
            windows.push_back(std::make_unique<Window>(c.named(script), c.memory_locations));
            windows.back()->script = script;
            windows.back()->side = script == Script::Latin ? "Latin" : "Persian";
        }
    } else {
        windows.push_back(std::make_unique<Window>(c.make(), c.memory_locations));
    }
    for (auto& w : windows) w->frame();  // lays the window out
    Window& first = *windows.front();
    const double width = first.app.edit_window.layout.timeline.width();
    std::vector<View> views = {
        {"zoomed out", c.length / width, 0},
        {std::to_string(static_cast<int>(c.zoomed_seconds)) + " s in the middle", c.zoomed_seconds * kRate / width,
         static_cast<std::int64_t>(c.length / 2)},
    };
    if (c.wide_seconds > 0)
        views.push_back({std::to_string(static_cast<int>(c.wide_seconds)) + " s from the start",
                         c.wide_seconds * kRate / width, 0});
    std::printf("\n%s: %zu tracks laid out\n", c.name, first.app.edit_window.layout.rows.size());
    if (c.memory_locations) {
        first.frame();  // the panel's table sizes its rows from the frame before
        std::printf("Memory Locations: %zu name fields laid out\n", first.h.nodes(imx::Role::TextInput).size());
    }
    const imx::Vec2 over_lanes = first.app.edit_window.layout.timeline.center();
    const auto place = [&](Window& w, const View& v) {
        auto& s = w.app.engine->session_mut();
        s.edit.zoom.samples_per_px = v.spp;
        s.edit.zoom.scroll = v.scroll;
        // As at the start of playback: no scroll of the user's own holds the view.
        auto& layout = w.app.edit_window.layout;
        layout.scroll_y = 0.0f;
        layout.follow_hold = false;
        layout.last_scroll = v.scroll;
        layout.last_follow_to.reset();
        w.app.engine->transport.playing = false;
        w.app.engine->transport.position = 0;
    };
    // Each window's figure, and with two the ratio of the second to the first.
    const auto report = [&](const std::string& what, const std::vector<qb::Spread>& spreads) {
        for (std::size_t i = 0; i < windows.size(); ++i)
            qb::print_figure(windows.size() == 1 ? what : what + " (" + windows[i]->side + ")",
                             {windows[i]->side, spreads[i], ms}, qb::Goal::at_most(16.0));
        if (windows.size() == 2)
            qb::print_comparison(what + ", Persian / Latin", {windows[1]->side, spreads[1], ms},
                                 {windows[0]->side, spreads[0], ms}, std::nullopt);
    };
    for (const View& v : views) {
        const std::string idle_name = std::string("frame, ") + c.name + ", " + v.name;
        if (pick.times(idle_name)) {
            std::vector<std::pair<std::string, qb::Run>> idle;
            for (auto& w : windows) {
                place(*w, v);
                w->frame();
                if (w->script)
                    std::printf("%s, %s: %zu texts drawn\n", v.name.c_str(), w->side.c_str(), w->texts_drawn());
                idle.emplace_back(w->side, qb::batched([w = w.get()] { w->frame(); }));
            }
            const auto sides = qb::interleave(idle);
            if (!sides) return 1;
            report(idle_name, *sides);
        }
        std::vector<std::vector<Input>> inputs;
        for (auto& w : windows) inputs.push_back(inputs_of(*w, c, v));
        for (std::size_t k = 0; k < inputs.front().size(); ++k) {
            const std::string what = idle_name + ", " + inputs.front()[k].name;
            if (!pick.times(what)) continue;
            std::vector<std::pair<std::string, qb::Run>> moving;
            bool moved = true;
            for (std::size_t i = 0; i < windows.size(); ++i) {
                Window& w = *windows[i];
                const Input& in = inputs[i][k];
                place(w, v);
                w.h.move_to(over_lanes);
                // A frame past the wheel's pause ends the gesture before: its
                // axis would hold the next one.
                w.h.advance(1.0);
                w.frame();
                const model::ZoomState zoom = w.app.engine->session().edit.zoom;
                const float scroll_y = w.app.edit_window.layout.scroll_y;
                const std::uint64_t revision = w.app.engine->revision();
                in.give(0);
                w.frame();
                // A view input moves the view; a command input changes the session.
                moved = moved && (!(w.app.engine->session().edit.zoom == zoom) ||
                                  w.app.edit_window.layout.scroll_y != scroll_y || w.app.engine->revision() != revision);
                moving.emplace_back(w.side, qb::batched([&w, &in, n = 1]() mutable {
                                        in.give(n++);
                                        w.frame();
                                    }));
            }
            const auto moved_frames = qb::interleave(moving);
            if (!moved_frames) return 1;
            report(what + (moved ? "" : " (nothing moved or changed: the input did nothing)"), *moved_frames);
        }
        for (auto& w : windows) place(*w, v);
    }
    return 0;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("timed with the benchmark thread's CPU clock\n");
    const qb::Unit ms{"ms", 1e3};
    const double tempo_length = [] {
        const model::Session s = tempo_map(false);
        return s.tempo.ticks_to_samples(200000 * 96, kRate);
    }();
    const Case cases[] = {
        {"200,000 tempo changes in order (for scale)", [] { return tempo_map(false); }, tempo_length, 5},
        {"100,000 tracks", many_tracks, 610.0 * kRate, 60},
        {"200,000 markers", many_markers, 20000.0 * kRate, 10},
        {"200,000 markers, Memory Locations open", many_markers, 20000.0 * kRate, 10, true},
        {"100 tracks of 1,000 clips and 200,000 markers", clips_and_markers, 20000.0 * kRate, 10},
        // Every track, clip and marker named, Latin beside Persian; 600 s from
        // the start shows some 300 clips a row, each a few points wide with
        // its name begun.
        {"100 tracks of 1,000 named clips and 200,000 named markers", {}, 20000.0 * kRate, 10, false,
         named_clips_and_markers, 600},
        {"200,000 key changes", many_keys, 20000.0 * kRate, 10},
        {"100,000 automation points on one lane", long_lane, 1000.0 * kRate, 10},
        {"a 400,000-point clip gain envelope", long_envelope, 4000.0 * kRate, 10},
        // Placed in file order, the reversed map runs back towards sample 0
        // from where its first change stands; at 60 bpm, its slowest, a tick
        // lasts 50 samples, so the whole of it lies within this.
        {"200,000 tempo changes in reverse order", [] { return tempo_map(true); }, 200000.0 * 96 * 50, 5},
        // At 120 bpm a tick is 25 samples; 300 s in the middle shows about 180
        // bars, each with its lines, its ruler mark and its bar number.
        {"1,000,000 meter changes, one a bar", [] { return meter_map(1000000); }, 1000000.0 * 3100 * 25, 300},
    };
    // QUORVANE_BENCH_ONLY=<part of a name> runs the cases so named alone.
    const char* only = std::getenv("QUORVANE_BENCH_ONLY");
    for (const Case& c : cases) {
        if (only && std::string_view(c.name).find(only) == std::string_view::npos) continue;
        if (run(c, ms) != 0) return 1;
    }
    if (only) return 0;

    // What describing the Tracks panel's rows cost a frame before it described
    // only the rows in view: two nodes for each of 100,000 tracks.
    std::printf("\n");
    imx::AccessTree tree;
    const auto sides = qb::interleave({{"200,000 accessibility nodes", qb::batched([&] {
                                            tree.clear();
                                            for (std::uint64_t i = 0; i < 200000; ++i)
                                                tree.set(imx::AccessNode::make(imx::Id::of("row").with(i),
                                                                               imx::Role::Button, "Track", {}));
                                        })}});
    if (!sides) return 1;
    qb::print_spread({"200,000 accessibility nodes set in one frame (for scale)", (*sides)[0], ms});
    return 0;
}

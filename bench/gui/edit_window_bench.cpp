// CPU time to build the Edit window's draw lists for one frame of a big
// session: 100 stereo tracks holding 10,000 stereo clips over ten minutes, in a
// 1920 x 1080 window, (a) the whole session in view with Mini rows and (b) one
// sample per point with Medium rows. Beside each: the same frame with every
// source offline (no waveforms) and a bare Peaks::columns loop over the very
// columns the frame draws (the floor). Goal: a frame under 8 ms.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "audio-io/peaks.h"
#include "audio-io/types.h"
#include "bench/support/compare.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "imx/harness.h"
#include "model/session.h"
#include "model/source.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace gui = quorvane::gui;
namespace imx = quorvane::imx;
namespace ew = quorvane::gui::edit_window;

constexpr std::uint32_t kRate = 48000;
constexpr int kTracks = 100;
constexpr int kClipsPerTrack = 100;
constexpr std::int64_t kSessionLength = std::int64_t{kRate} * 600;
// 28,800,000 / 100 = 288,000 samples, or 6 s. The division is exact, so the clips of a track lie
// end to end and fill the session without a gap.
constexpr std::int64_t kClipLength = kSessionLength / kClipsPerTrack;
constexpr int kSources = 8;
const imx::Vec2 kWindow{1920.0f, 1080.0f};

// The ids, tracks and clips come out the same with or without audio; only the pool differs. The
// fixed seed gives the same noise on every run.
model::Session big_session(bool with_audio) {
    model::Session s = model::Session::make("Bench", kRate);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    std::vector<model::SourceId> sources;
    for (int i = 0; i < kSources; ++i) {
        const model::SourceId id{s.alloc_id()};
        sources.push_back(id);
        // The id is already in the list, so clips still refer to this source, but the pool gets no
        // entry for it and it counts as offline.
        if (!with_audio) continue;
        quorvane::audio_io::AudioBuffer buf;
        buf.sample_rate = kRate;
        for (int c = 0; c < 2; ++c) {
            // Each source is exactly one clip long, so a clip shows its source from end to end.
            std::vector<float> ch(static_cast<std::size_t>(kClipLength));
            for (auto& v : ch) v = noise(rng);
            buf.channels.push_back(std::move(ch));
        }
        s.pool.insert(id, model::SourceAudio::make_shared(std::move(buf)));
    }
    for (int t = 0; t < kTracks; ++t) {
        const model::TrackId tid = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        for (auto& tr : s.tracks.mut_range())
            if (tr->id == tid) {
                auto& pl = *tr.mut().active_mut();
                for (int c = 0; c < kClipsPerTrack; ++c) {
                    model::Clip clip;
                    clip.id = model::ClipId{s.alloc_id()};
                    clip.name = "clip";
                    clip.start = c * kClipLength;
                    clip.length = kClipLength;
                    // Shifting by the track number gives neighbours different sources both along a
                    // track and from one track to the next: track 3, clip 7 takes source 10 % 8 =
                    // 2.
                    clip.content = model::ClipContent(
                        model::AudioContent{sources[static_cast<std::size_t>((t + c) % kSources)], 0});
                    pl.clips.push_back(std::move(clip));
                }
            }
    }
    return s;
}

struct View {
    const char* name;
    model::TrackHeight height;
    double spp;  // 0: the whole session in the timeline
    std::int64_t scroll;
};

struct Bench {
    explicit Bench(bool with_audio)
        : app(std::make_unique<quorvane::engine::Engine>(big_session(with_audio)), nullptr, gui::Services{}),
          h(kWindow) {
        h.ctx().set_recording(false);
        app.fonts_ready = true;
    }
    // Takes two frames, because the zoom depends on the timeline's width, which is known only
    // after a layout. Row heights are set before the first.
    void set_view(const View& v) {
        auto& s = app.engine->session_mut();
        for (auto& t : s.tracks.mut_range()) t.mut().height = v.height;
        frame();  // lays the timeline out
        const double width = app.edit_window.layout.timeline.width();
        // With a timeline 1,440 wide, the whole session comes to 28,800,000 / 1,440 = 20,000
        // samples per point.
        s.edit.zoom.samples_per_px = v.spp > 0 ? v.spp : static_cast<double>(kSessionLength) / width;
        s.edit.zoom.scroll = v.scroll;
        // Lays out again at the new zoom, so that floor_columns and the timed frames start from a
        // settled view.
        frame();
    }
    void frame() {
        h.frame([&](imx::Ui& ui) { ew::show(app, ui, imx::Rect{{0, 0}, kWindow}); });
    }
    gui::QuorvaneApp app;
    imx::Harness h;
};

// The columns the frame asks of the peak tables: per visible row and clip the
// visible span of the lane, both channels.
struct Column {
    // Points into the session's pool, so a column must not outlive the Bench it was made from.
    const quorvane::audio_io::Peaks* table;
    std::size_t count;
    // In samples, counted from the start of the clip.
    double start, end;
};

// Reads the layout left by the last frame, so call it after set_view, and only on a Bench built
// with audio, since it reads the peaks of each visible clip's source.
std::vector<Column> floor_columns(const Bench& b) {
    std::vector<Column> out;
    const auto& s = b.app.engine->session();
    const auto& tl = b.app.edit_window.layout.timeline;
    const double spp = s.edit.zoom.samples_per_px;
    const std::int64_t scroll = s.edit.zoom.scroll;
    for (const auto& row : b.app.edit_window.layout.rows) {
        if (row.rect.max.y < tl.min.y || row.rect.min.y > tl.max.y) continue;
        const model::Track* t = s.track(model::TrackId{row.track});
        for (const auto& c : t->active()->clips) {
            const double x0 = tl.min.x + (static_cast<double>(c.start) - scroll) / spp;
            const double x1 = std::max(tl.min.x + (static_cast<double>(c.end()) - scroll) / spp, x0 + 1);
            const double xa = std::max<double>(x0, tl.min.x), xb = std::min<double>(x1, tl.max.x);
            // Also drops clips outside the view, where the span is zero or negative. What remains
            // has a count of at least 1.
            if (xb - xa < 1) continue;
            const auto* audio = s.pool.find(c.content.audio()->source);
            // Turns the visible edges back into samples of the clip. At 1 sample per point and
            // scroll 14,400,000, clip 50 starts right at the left edge: fa is 0, and a timeline
            // 1,440 wide gives fb = 1,440 and 1,440 columns.
            const double fa = std::round((xa - tl.min.x) * spp) + scroll - c.start;
            const double fb = std::round((xb - tl.min.x) * spp) + scroll - c.start;
            for (const auto& p : audio->peaks()) out.push_back({&p, static_cast<std::size_t>(xb - xa), fa, fb});
        }
    }
    return out;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("timed with the benchmark thread's CPU clock\n");
    Bench with(true), without(false);
    const View views[] = {
        {"whole session in view, Mini rows", model::TrackHeight::Mini, 0.0, 0},
        {"1 sample per point, Medium rows", model::TrackHeight::Medium, 1.0, kSessionLength / 2},
    };
    const qb::Unit ms{"ms", 1e3};
    for (const View& v : views) {
        // Both sessions get the same view, so the gap between their frame times is the cost of the
        // waveforms.
        with.set_view(v);
        without.set_view(v);
        const auto columns = floor_columns(with);
        std::size_t pairs = 0;
        for (const auto& c : columns) pairs += c.count;
        std::printf("\n%s: %zu rows laid out, %zu peak columns per frame\n", v.name, with.app.edit_window.layout.rows.size(),
                    pairs);
        // Volatile, so the compiler can't drop the bare loop as unused work.
        volatile float sink = 0;
        // The results are read back by position below, so keep this order.
        const auto sides = qb::interleave({
            {"frame", qb::batched([&] { with.frame(); })},
            {"frame without waveforms", qb::batched([&] { without.frame(); })},
            {"Peaks::columns alone", qb::batched([&] {
                 // front() needs at least one column, which floor_columns ensures by skipping
                 // spans under one point.
                 for (const auto& c : columns) sink = sink + c.table->columns(c.count, c.start, c.end).front().max;
             })},
        });
        if (!sides) return 1;
        qb::print_figure(std::string("frame, ") + v.name, {"frame", (*sides)[0], ms}, qb::Goal::at_most(8.0));
        qb::print_spread({"frame without waveforms (for scale)", (*sides)[1], ms});
        qb::print_spread({"Peaks::columns over the same columns (the floor)", (*sides)[2], ms});
    }
    // A missed goal shows in the printed figure and doesn't change the exit status.
    return 0;
}

// Scrubbing over a 1080p H.264 movie (libx264 High, 10 s, a sync picture every
// second, made by ffmpeg): the headless harness draws at least 600 frames at 60 frames
// per second with a 400-tile video lane shown, moving the insertion point by
// one picture each frame. (The Video window stays closed: its full-picture
// jobs go before thumbnails, so it would hold the lane back while scrubbing.) Printed: the worst and the
// 99th-percentile GUI frame time (wall clock), the frame at which every tile
// showed its picture, and beside it ffmpeg's single-threaded time for one
// picture at the tiles' positions (`-threads 1 -ss t -frames:v 1`), summed over
// the distinct pictures the tiles show, in frames. Goals: the worst frame under
// 8 ms; all tiles within ffmpeg's total in frames + 2.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/compare.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/video/pool.h"
#include "gui/video/video.h"
#include "imx/harness.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace model = quorvane::model;
namespace gui = quorvane::gui;
namespace imx = quorvane::imx;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 10.0;
constexpr float kLaneHeight = 26.0f;  // tiles 22 high, 39.1 wide at 16:9
constexpr int kTiles = 400;
constexpr int kFrames = 600;       // at least; then on until every tile shows
constexpr int kMaxFrames = 3600;  // one minute

}  // namespace

int main() {
    qb::print_load();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvane-video-scrub-bench";
    std::filesystem::create_directories(dir);
    const std::string movie = (dir / "scrub.mp4").string();
    if (qb::run_quiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=24:d=10", "-c:v",
                       "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "24", movie}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the movie\n");
        return 1;
    }

    model::Session s = model::Session::make("Bench", kRate);
    const model::TrackId track = s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
    const model::SourceId source{s.alloc_id()};
    s.videos.push_back(model::VideoSource{source, "scrub", movie, 1920, 1080, 24.0, kSeconds, "h264"});
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.start = 0;
    clip.length = static_cast<std::int64_t>(kSeconds * kRate);
    clip.content = model::VideoContent{source, 0};
    for (auto& t : s.tracks.mut_range())
        if (t->id == track) t.mut().active_mut()->clips.push_back(clip);
    s.edit.set_flag("view.clip.name", false);
    const float tw = gui::video_track::tile_width(kLaneHeight - 4.0f, 16.0 / 9.0);
    const float lane_w = tw * kTiles - 2.0f;  // exactly 400 tiles between the clip's inner edges
    s.edit.zoom.samples_per_px = static_cast<double>(clip.length) / (lane_w + 2.0f);
    s.edit.zoom.scroll = 0;

    gui::QuorvaneApp app(std::make_unique<quorvane::engine::Engine>(std::move(s)), nullptr, gui::Services{});
    app.video_pool = std::make_unique<gui::video_track::VideoPool>(gui::video_track::MovieOpener{}, [] {});
    app.fonts_ready = true;
    imx::Harness h({lane_w + 2.0f, 700.0f});
    h.ctx().set_recording(false);
    const imx::Rect lane{{0.0f, 600.0f}, {lane_w + 2.0f, 600.0f + kLaneHeight}};

    std::vector<double> frame_ms;
    std::vector<double> frame_cpu_ms;  // the GUI thread's own CPU time: tells work from waiting for a core
    int all_shown_at = -1;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kMaxFrames && (f < kFrames || all_shown_at < 0); ++f) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(f * 1e6 / 60.0)));
        auto& edit = app.engine->session_mut().edit;
        const std::int64_t at = static_cast<std::int64_t>((f % 240) * kRate / 24.0);
        edit.selection = {at, at};
        const double t0 = qb::now();
        const double c0 = qb::thread_cpu_now();
        h.frame([&](imx::Ui& ui) {
            imx::Painter p = ui.painter();
            const model::Session& sess = app.engine->session();
            gui::video_track::draw_lane(app, ui.ctx(), p, sess, *sess.track(track), 0.0f, lane);
        });
        frame_ms.push_back((qb::now() - t0) * 1e3);
        frame_cpu_ms.push_back((qb::thread_cpu_now() - c0) * 1e3);
        if (all_shown_at < 0) {
            std::size_t ready = 0;
            for (const auto& [k, slot] : app.video_pool->slots())
                if (slot.state == gui::video_track::Slot::State::Ready && k.width == 32) ++ready;
            if (ready >= static_cast<std::size_t>(kTiles)) all_shown_at = f;
        }
    }
    std::vector<double> sorted = frame_ms;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    const double p99 = sorted[static_cast<std::size_t>(std::ceil(0.99 * sorted.size())) - 1];

    // ffmpeg, one thread, one picture at each distinct second the tiles show (each tile shows the
    // sync picture at or before its time: one per second here).
    std::set<int> seconds;
    for (int k = 0; k < kTiles; ++k) seconds.insert(static_cast<int>(k * kSeconds / kTiles));
    double ffmpeg_total = 0.0;
    for (int sec : seconds) {
        const double t0 = qb::now();
        qb::run_quiet({"ffmpeg", "-v", "error", "-threads", "1", "-ss", std::to_string(sec), "-i", movie,
                       "-frames:v", "1", "-f", "null", "-"});
        ffmpeg_total += qb::now() - t0;
    }
    const double ffmpeg_frames = ffmpeg_total * 60.0;

    std::printf("video scrub, 1080p H.264, %d tiles, %zu frames at 60 per second\n", kTiles, frame_ms.size());
    std::printf("  GUI frame time: worst %.3f ms, 99th percentile %.3f ms, median %.3f ms (goal: worst < 8 ms) %s\n",
                worst, p99, sorted[sorted.size() / 2], worst < 8.0 ? "MET" : "MISSED");
    std::sort(frame_cpu_ms.begin(), frame_cpu_ms.end());
    std::printf("  GUI thread CPU time per frame: worst %.3f ms, 99th percentile %.3f ms\n", frame_cpu_ms.back(),
                frame_cpu_ms[static_cast<std::size_t>(std::ceil(0.99 * frame_cpu_ms.size())) - 1]);
    std::printf("  every tile showed its picture at frame %d; ffmpeg -threads 1 for the %zu distinct pictures: "
                "%.1f ms = %.1f frames (goal: within that + 2) %s\n",
                all_shown_at, seconds.size(), ffmpeg_total * 1e3, ffmpeg_frames,
                all_shown_at >= 0 && all_shown_at <= ffmpeg_frames + 2 ? "MET" : "MISSED");
    std::printf("  (ffmpeg's times include starting the program for each picture)\n");
    std::filesystem::remove_all(dir);
    return 0;
}

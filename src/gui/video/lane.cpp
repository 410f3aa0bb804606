// The thumbnail strip of a video clip: one tile per picture width, each
// showing the movie at the timeline position of its left edge.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/numeric.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/video/pool.h"
#include "gui/video/video.h"
#include "model/session.h"

namespace quorvane::gui::video_track {

namespace {

using base::sat_add;
using base::sat_sub;

using edit_window::detail::rgb;
using edit_window::detail::rgba;

constexpr float kMargin = 2.0f;
constexpr float kNameBand = 13.0f;
// Least height in pixels of visible strip worth drawing.
constexpr float kMinVisibleBand = 6.0f;
// Bounds the thumbnails requested for one clip in a frame. Tiles are at least 8 pixels wide, so
// 401 of them cover at least 3208 pixels.
constexpr int kMaxTilesPerClip = 401;

imx::Color32 placeholder() { return rgb(24, 24, 26); }
imx::Color32 separator() { return rgba(0, 0, 0, 160); }
imx::Color32 error_text() { return rgb(220, 120, 120); }
imx::Color32 offline_text() { return rgb(170, 170, 170); }

// Converting a double outside the integer's range is undefined, so NaN becomes 0 and values from
// 9.2e18 outwards, just inside the 64-bit limits, become those limits.
std::int64_t to_samples(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Rounds up to a multiple of 16 so that small changes of lane height keep requesting the same
// picture size: 45 points at 1.5 pixels each is 67.5, giving 80. The result stays within 16 to
// 256, and the negated test also sends NaN to 16.
std::uint32_t decode_width(float tile_height, float pixels_per_point) {
    const double px = std::ceil(static_cast<double>(tile_height) * pixels_per_point / 16.0) * 16.0;
    if (!(px >= 16.0)) return 16;
    return static_cast<std::uint32_t>(std::min(px, 256.0));
}

// A height of 60 at 16:9 gives about 106.7. NaN is handled apart because clamping lets it through.
// The lower bound of 8 matters to draw_lane, which divides by this width.
float tile_width(float tile_height, double aspect) {
    const double w = static_cast<double>(tile_height) * aspect;
    if (std::isnan(w)) return 8.0f;
    return static_cast<float>(std::clamp(w, 8.0, 600.0));
}

// The early returns run from cheap to costly: a lane without video clips leaves before the pool is
// touched. After that each clip is drawn on its own, and a clip that cannot show pictures gets a
// centred message instead of tiles.
void draw_lane(QuorvaneApp& app, imx::Context& ctx, imx::Painter& painter, const model::Session& session,
               const model::Track& track, float timeline_left, imx::Rect lane) {
    const model::Playlist* playlist = track.active();
    if (!playlist) return;
    if (std::none_of(playlist->clips.begin(), playlist->clips.end(),
                     [](const model::Clip& c) { return c.content.video() != nullptr; }))
        return;
    if (!app.video_pool) return;
    VideoPool& pool = *app.video_pool;
    pool.poll(ctx);

    const model::EditState& edit = session.edit;
    const bool offline = edit.flag("video.offline");
    const float h = lane.height();
    // Low lanes give up the name band to the pictures. A 60 pixel lane with names keeps 60 - 2 -
    // 13 - 2 = 43 for tiles; a 30 pixel lane keeps 26.
    const float n = h >= 40.0f && edit.flag("view.clip.name") ? kNameBand : 0.0f;
    const float top = lane.min.y + kMargin + n;
    const float bottom = lane.max.y - kMargin;
    const float th = bottom - top;
    const std::uint32_t width_px = decode_width(th, ctx.zoom());
    const imx::Rect clip_area = painter.clip_rect().intersect(lane);
    // Also rejects a lane too low to hold a strip, since the visible band cannot exceed the tile
    // height. Tile heights below are therefore at least 6.
    if (std::min(bottom, clip_area.max.y) - std::max(top, clip_area.min.y) < kMinVisibleBand) return;

    const double spp = edit_window::detail::view_spp(edit.zoom.samples_per_px);
    const std::int64_t scroll = edit.zoom.scroll;
    // Keeps the division into seconds valid for a session rate of zero.
    const double rate = std::max<double>(session.sample_rate.hz, 1.0);
    const std::optional<double> sync_value = edit.value("video.sync_offset");
    const std::int64_t sync = sync_value && std::isfinite(*sync_value) ? to_samples(*sync_value) : 0;
    const auto font = edit_window::detail::proportional(&ctx, 10.0f);
    const float text_y = std::clamp((top + bottom) * 0.5f, lane.min.y, lane.max.y);

    for (const model::Clip& clip : playlist->clips) {
        const model::VideoContent* content = clip.content.video();
        if (!content) continue;
        // Edges stay in double and the subtraction saturates, so clips far outside the view
        // neither wrap nor lose their place before being cut to the lane.
        const double x0 = timeline_left + static_cast<double>(sat_sub(clip.start, scroll)) / spp;
        const double x1 = timeline_left + static_cast<double>(sat_sub(clip.end(), scroll)) / spp;
        const double left = x0 + 1.0;
        // One pixel is left free at each end of the clip. For an empty clip this puts right below
        // left, and the width test that follows drops it.
        const double right = std::max(x1, x0 + 1.0) - 1.0;
        const double vl = std::max(left, static_cast<double>(lane.min.x));
        const double vr = std::min(right, static_cast<double>(lane.max.x));
        if (!(vr - vl >= 2.0)) continue;

        imx::Painter p = painter.with_clip(
            imx::Rect{{static_cast<float>(vl), top}, {static_cast<float>(vr), bottom}}.intersect(lane));
        const imx::Vec2 centre{static_cast<float>((vl + vr) * 0.5), text_y};
        auto say = [&](const std::string& text, imx::Color32 c) {
            edit_window::detail::text_at(p, centre, edit_window::detail::Anchor::Center, text, c, font);
        };

        // A missing source is reported before the offline state, so that message shows even while
        // video is offline. Offline clips leave before any thumbnail is requested.
        const auto source = std::find_if(session.videos.begin(), session.videos.end(),
                                         [&](const model::VideoSource& v) { return v.id == content->source; });
        if (source == session.videos.end()) {
            say("movie missing from session", error_text());
            continue;
        }
        if (offline) {
            say("Video Track Offline", offline_text());
            continue;
        }
        const MovieKey key = MovieKey::make(source->id.value, source->path);
        // The shape comes from the pool's movie info if there is an entry, else from the size
        // stored in the session, else 16:9. An entry holding an error ends the clip with its
        // message. For 720 by 576 with a pixel aspect of 16/15 the result is 4:3.
        double aspect = 16.0 / 9.0;
        if (auto it = pool.infos().find(key); it != pool.infos().end()) {
            if (!it->second) {
                say("media offline: " + it->second.error(), error_text());
                continue;
            }
            const video::MovieInfo& info = *it->second;
            if (info.height != 0) aspect = info.pixel_aspect * info.width / info.height;
        } else if (source->width != 0 && source->height != 0) {
            aspect = static_cast<double>(source->width) / source->height;
        }
        const double tw = tile_width(th, aspect);

        // Tiles are counted from the clip's left edge, not the visible one, so they move with the
        // clip when scrolling. With left at -250, the view starting at 0 and tiles 100 wide,
        // drawing starts at tile 2, whose edge is at -50.
        const auto k0 = static_cast<std::int64_t>(std::max(std::floor((vl - left) / tw), 0.0));
        for (std::int64_t k = k0; k <= k0 + kMaxTilesPerClip - 1; ++k) {
            const double tx = left + static_cast<double>(k) * tw;
            if (tx > vr) break;
            // Turns the tile's left edge back into a timeline sample: 300 pixels in at 100 samples
            // per pixel with a scroll of 48000 gives 78000.
            std::int64_t pos = sat_add(to_samples(std::round((tx - timeline_left) * edit.zoom.samples_per_px)), scroll);
            pos = std::max(pos, clip.start);
            // Distance into the clip, plus the clip's offset into the movie, minus the sync
            // offset, so a positive sync shows an earlier picture. At 48000 Hz, 48000 into the
            // clip with offset 24000 and sync 4800 gives 67200, or 1.4 s. Times before the movie
            // begins are held at 0.
            const std::int64_t into = sat_sub(sat_add(sat_sub(pos, clip.start), content->offset), sync);
            const double t = std::max(static_cast<double>(into) / rate, 0.0);
            const auto tex = pool.thumb(ctx, key, source->path, width_px, t);
            const double tr = std::min(tx + tw, right);
            const float fx = static_cast<float>(tx);
            const float fr = static_cast<float>(tr);
            if (tex) {
                // The last tile is cropped, not squeezed: with 40 of 100 pixels left, the left 40%
                // of the picture is drawn.
                const float u = static_cast<float>(std::clamp((tr - tx) / tw, 0.0, 1.0));
                p.image(imx::Rect{{fx, top}, {fr, bottom}}, *tex, {0.0f, 0.0f}, {u, 1.0f});
            } else {
                p.rect_filled(imx::Rect{{fx + 1.0f, top + 1.0f}, {fr - 1.0f, bottom - 1.0f}}, 0.0f, placeholder());
            }
            p.line({fx, top}, {fx, bottom}, {1.0f, separator()});
        }
    }
}

}  // namespace quorvane::gui::video_track

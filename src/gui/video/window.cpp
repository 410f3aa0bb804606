// The "Video" window (the picture at the current position, with an optional
// timecode burn-in) and the "Video Universe" window (thumbnails along the whole
// session; a click or drag locates there).
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/video/pool.h"
#include "gui/video/video.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/format.h"

namespace quorvane::gui {

namespace {

using base::sat_add;
using base::sat_sub;

using edit_window::detail::rgb;
using edit_window::detail::rgba;

// Casting a double outside the 64-bit range to an integer is undefined, so the ends are cut off at
// 9.2e18, just inside the limit of about 9.22e18. NaN becomes 0, and other values are truncated
// toward zero.
std::int64_t to_samples(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}
// A missing or non-finite setting counts as no offset. The result is in samples and is subtracted
// from the place in the movie, so a positive value shows an earlier picture.
std::int64_t sync_offset(const model::Session& s) {
    const std::optional<double> v = s.edit.value("video.sync_offset");
    return v && std::isfinite(*v) ? to_samples(*v) : 0;
}
// Returns a pointer into s.videos, which is good only while that list is left unchanged. It is
// null when no entry has the id, and both callers then skip the clip.
const model::VideoSource* video_source(const model::Session& s, model::SourceId id) {
    for (const auto& v : s.videos)
        if (v.id == id) return &v;
    return nullptr;
}
// Snaps to the nearest 1/32 of a point, for example 10.02 to 10.03125.
float round32(float v) { return std::round(v * 32.0f) / 32.0f; }

}  // namespace

namespace video_track {

// Tracks and clips are searched in stored order and the first match ends the search, so where
// clips overlap the earlier one in the list wins.
std::optional<PictureRef> picture_at(const model::Session& session, std::int64_t position) {
    for (const auto& tr : session.tracks) {
        const model::Track& track = *tr;
        if (track.kind != model::TrackKind::Video || track.inactive) continue;
        const model::Playlist* playlist = track.active();
        if (!playlist) continue;
        for (const model::Clip& clip : playlist->clips) {
            if (clip.muted) continue;
            const model::VideoContent* content = clip.content.video();
            // The end is exclusive: at the sample where one clip ends and the next begins, only
            // the second one matches.
            if (!content || !(clip.start <= position && position < clip.end())) continue;
            const model::VideoSource* source = video_source(session, content->source);
            // A clip whose source is not in the session does not end the search, so a later clip
            // or track can still supply the picture.
            if (!source) continue;
            // Position within the clip, plus the clip's offset into the movie, minus the sync
            // offset. With the clip at 48000, an offset of 24000, no sync and position 96000, this
            // gives 72000 samples, which is 1.5 s at 48000 Hz. The saturating helpers keep extreme
            // positions from overflowing.
            const std::int64_t into =
                sat_sub(sat_add(sat_sub(position, clip.start), content->offset), sync_offset(session));
            // The floor of 1 avoids dividing by a zero sample rate. The time turns negative when
            // the sync offset is larger than the place in the movie.
            const double t = static_cast<double>(into) / std::max<double>(session.sample_rate.hz, 1.0);
            return PictureRef{source->path, MovieKey::make(source->id.value, source->path), t, source->frame_rate};
        }
    }
    return std::nullopt;
}

}  // namespace video_track

namespace video_window {

using video_track::VideoPool;

// NaN is tested first because std::clamp does not replace it: its comparisons with NaN are all
// false.
double clamp_aspect(double aspect) { return std::isnan(aspect) ? 16.0 / 9.0 : std::clamp(aspect, 0.2, 5.0); }

// Tries the full width first and falls back to the full height if that is too tall. At 16:9 an
// area of 480 × 300 gives 480 × 270, with 15 points free above and below; 480 × 200 gives about
// 355.6 × 200. The aspect must be above zero, which clamp_aspect ensures for the caller here.
imx::Rect fit(imx::Rect area, double aspect) {
    const float w = area.width();
    const float h = area.height();
    float fw = w;
    float fh = static_cast<float>(w / aspect);
    if (fh > h) {
        fh = h;
        fw = static_cast<float>(h * aspect);
    }
    const imx::Vec2 c = area.center();
    return {{c.x - fw * 0.5f, c.y - fh * 0.5f}, {c.x + fw * 0.5f, c.y + fh * 0.5f}};
}

// A picture 270 high gets size 22.5; the limits take hold below 120 and above 432.
float burn_in_size(float fitted_height) { return std::clamp(fitted_height / 12.0f, 10.0f, 36.0f); }

std::int64_t strip_span(const model::Session& session) {
    const std::int64_t ten = to_samples(std::round(static_cast<double>(session.sample_rate.hz) * 10.0));
    // The last term keeps the span above zero even at a sample rate of 0, because universe_body
    // divides by it.
    return std::max({session.content_end(), ten, std::int64_t{1}});
}

namespace {

// Uses the stored width and height alone, without a pixel aspect. If either is zero the result is
// 16:9, so nothing divides by zero.
double first_source_aspect(const model::Session& s) {
    if (s.videos.empty()) return 16.0 / 9.0;
    const auto& v = s.videos.front();
    return v.width != 0 && v.height != 0 ? static_cast<double>(v.width) / v.height : 16.0 / 9.0;
}

}  // namespace

double window_aspect(const model::Session& s, const VideoPool& pool, const std::optional<video_track::PictureRef>& pic) {
    double aspect = first_source_aspect(s);
    if (pic) {
        // An entry can hold an error instead of movie details. Without an entry, or with a failed
        // one, the aspect of the session's first movie stays in force.
        if (auto it = pool.infos().find(pic->key); it != pool.infos().end() && it->second) {
            const video::MovieInfo& info = *it->second;
            // The pixel aspect widens the stored picture to its displayed shape: 720 × 576 with a
            // pixel aspect of 1.0667 comes out near 1.33.
            aspect = info.height == 0 ? 16.0 / 9.0 : info.pixel_aspect * info.width / info.height;
        }
    }
    return clamp_aspect(aspect);
}

namespace {

// While stopped, the position is the start of the edit selection. This is why a click in the
// universe strip also has to set the selection and not just locate the transport.
std::int64_t current_position(const QuorvaneApp& app) {
    const engine::TransportStatus& t = app.engine->transport;
    return t.playing ? t.position : app.engine->session().edit.selection.start;
}

void centred(imx::Painter& p, imx::Rect r, const std::string& text, imx::Color32 c, imx::Context& ctx, float size) {
    edit_window::detail::text_at(p, r.center(), edit_window::detail::Anchor::Center, text, c,
                                 edit_window::detail::proportional(&ctx, size));
}

void video_body(QuorvaneApp& app, imx::Context& ctx, const model::Session& s, std::int64_t p,
                const std::optional<video_track::PictureRef>& pic, bool online, double aspect, bool& burn_in) {
    VideoPool& pool = *app.video_pool;
    ImGui::Checkbox("Timecode burn-in", &burn_in);
    ImGui::SameLine();
    std::string info_text;
    if (pic) {
        auto it = pool.infos().find(pic->key);
        // Three states are told apart: no entry yet, an entry with an error, and an entry with
        // details. Without a picture the text stays empty.
        if (it == pool.infos().end()) info_text = "opening\u2026";
        else if (!it->second) info_text = it->second.error();
        else
            info_text = fmt::format("{}x{}  {:.3f} fps  {}", it->second->width, it->second->height,
                                    it->second->frame_rate, it->second->codec_detail);
    }
    imx::Ui ui(ctx);
    {
        // Through the painter, so what it says can be read back like every other text.
        ImFont* small = ctx.font(imx::FontId{10.5f, imx::FontFamily::proportional()});
        const imx::Vec2 size = imx::Painter::measure(info_text, small, 10.5f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float row_h = ImGui::GetFrameHeight();
        // The text is painted outside ImGui's own layout, so this item reserves its place in the
        // row. The width is kept at 1 or more for when there is no text.
        ImGui::Dummy({std::max(size.x, 1.0f), row_h});
        imx::Painter p = ui.painter();
        p.text({at.x, at.y + (row_h - size.y) * 0.5f}, info_text, rgb(150, 150, 150), small, 10.5f);
    }
    const imx::Rect avail = ui.available_rect();
    // The edges are snapped separately, so width and height are also multiples of 1/32 point.
    imx::Rect area{{round32(avail.min.x), round32(avail.min.y)}, {round32(avail.max.x), round32(avail.max.y)}};
    // In a window shrunk to almost nothing the area still has a positive size, so fit and the
    // burn-in get usable numbers.
    area.max.x = std::max(area.max.x, area.min.x + 64.0f);
    area.max.y = std::max(area.max.y, area.min.y + 36.0f);
    ui.allocate_rect(area, imx::Id::of("video_picture"), imx::Sense::hover());
    imx::Painter painter = ui.painter().with_clip(area);
    painter.rect_filled(area, 0.0f, rgb(0, 0, 0));
    const imx::Rect fitted = fit(area, aspect);

    if (!online) {
        centred(painter, fitted, "Video Track Offline", rgb(170, 170, 170), ctx, 12.0f);
    } else if (pic) {
        // Only the key is compared, not the time: a frame of another movie is never drawn here,
        // while one of the same movie is drawn whichever moment it shows. A matching frame takes
        // precedence over errors, then the last frame error, then a failed opening. If none
        // applies, the area stays black.
        if (pool.current() && pool.current()->key == pic->key) {
            painter.image(fitted, pool.current()->texture);
        } else if (pool.last_frame_error() && pool.last_frame_error()->first == pic->key) {
            centred(painter, fitted, pool.last_frame_error()->second, rgb(170, 170, 170), ctx, 12.0f);
        } else if (auto it = pool.infos().find(pic->key); it != pool.infos().end() && !it->second) {
            centred(painter, fitted, it->second.error(), rgb(170, 170, 170), ctx, 12.0f);
        }
    }
    // Drawn last so that it lies over the picture. It appears offline and without a picture too,
    // because it shows the timeline position p and not the time in the movie.
    if (burn_in) {
        const std::string tc = time::format_position(p, time::TimeFormat::Timecode, s.sample_rate.hz, s.tempo,
                                                     s.frame_rate, s.timecode_start);
        const float size = burn_in_size(fitted.height());
        ImFont* mono = ctx.font(imx::FontId{size, imx::FontFamily::monospace()});
        const imx::Vec2 ts = imx::Painter::measure(tc, mono, size);
        // Centred, with a gap below of 0.6 of the text size: 13.5 points at size 22.5.
        const imx::Vec2 at{fitted.center().x - ts.x * 0.5f, fitted.max.y - ts.y - 0.6f * size};
        painter.rect_filled(imx::Rect{{at.x - 6.0f, at.y - 2.0f}, {at.x + ts.x + 6.0f, at.y + ts.y + 2.0f}}, 2.0f,
                            rgba(0, 0, 0, 200));
        painter.text(at, tc, rgb(255, 255, 255), mono, size);
    }
}

// Draws the strip and returns the sample to locate to, or nothing if the pointer asked for none.
// It changes nothing in the session itself; show runs the commands.
std::optional<std::int64_t> universe_body(QuorvaneApp& app, imx::Context& ctx, const model::Session& s,
                                          std::int64_t p) {
    VideoPool& pool = *app.video_pool;
    imx::Ui ui(ctx);
    const imx::Rect avail = ui.available_rect();
    // The minimum width keeps the divisions by the strip's width below well away from zero.
    const float w = std::max(round32(avail.width()), 120.0f);
    const imx::Rect strip = imx::Rect::from_min_size(avail.min, {w, 64.0f});
    const imx::Response resp = ui.allocate_rect(strip, imx::Id::of("video_universe"), imx::Sense::click_and_drag());
    imx::Painter painter = ui.painter().with_clip(strip);
    painter.rect_filled(strip, 0.0f, rgb(14, 14, 15));

    const std::int64_t span = strip_span(s);
    // Maps samples linearly onto the strip. On a strip 640 wide with a span of 480000, sample
    // 120000 lies 160 points from the left edge.
    const auto x_of = [&](std::int64_t pos) {
        return strip.min.x + strip.width() * static_cast<float>(pos) / static_cast<float>(span);
    };
    const bool online = !s.edit.flag("video.offline");
    const model::Track* track = nullptr;
    for (const auto& t : s.tracks)
        if (t->kind == model::TrackKind::Video) {
            track = &*t;
            break;
        }
    // This returns before the pointer is looked at, so clicks do nothing without a video track.
    if (!track) {
        centred(painter, strip, "No Video track \u2014 File \u203a Import \u203a Video\u2026", rgb(150, 150, 150), ctx,
                11.0f);
        return std::nullopt;
    }
    const double rate = std::max<double>(s.sample_rate.hz, 1.0);
    const std::int64_t sync = sync_offset(s);
    if (const model::Playlist* playlist = track->active()) {
        for (const model::Clip& clip : playlist->clips) {
            const model::VideoContent* content = clip.content.video();
            if (!content) continue;
            const model::VideoSource* source = video_source(s, content->source);
            if (!source) continue;
            const float cl = x_of(clip.start);
            // A clip that is very short against the whole session still gets 2 points and stays
            // visible.
            const float cr = std::max(x_of(clip.end()), cl + 2.0f);
            const imx::Rect body{{cl, strip.min.y + 4.0f}, {cr, strip.max.y - 4.0f}};
            painter.rect_filled(body, 0.0f, rgb(30, 30, 34));
            // Offline, the clips keep their plain bodies but no thumbnails are requested.
            if (!online) continue;
            const float ih = strip.height() - 8.0f;
            const double aspect = source->width != 0 && source->height != 0
                                      ? static_cast<double>(source->width) / source->height
                                      : 16.0 / 9.0;
            // This is the step of the tile loop, so the floor of 8 also limits how many tiles a
            // narrow movie can ask for. At 16:9 the inner height of 56 gives about 99.6.
            const float tw = std::max(static_cast<float>(ih * aspect), 8.0f);
            // Rounded up to a multiple of 16, so small zoom changes often keep the same width. The
            // height of 56 gives 64 at zoom 1 and 112 at zoom 2.
            const std::uint32_t width_px = static_cast<std::uint32_t>(
                std::clamp(std::ceil(ih * ctx.zoom() / 16.0f) * 16.0f, 16.0f, 256.0f));
            const video_track::MovieKey key = video_track::MovieKey::make(source->id.value, source->path);
            imx::Painter cp = painter.with_clip(body);
            for (float x = cl; x < cr; x += tw) {
                const float frac = (x - strip.min.x) / strip.width() * static_cast<float>(span);
                // Going through float can land slightly before the clip, so the first tile is held
                // at the clip's start.
                const std::int64_t q = std::max(clip.start, to_samples(std::trunc(frac)));
                const std::int64_t into = sat_sub(sat_add(sat_sub(q, clip.start), content->offset), sync);
                // Same mapping as in picture_at, but times before the movie's start are raised to
                // 0, so those tiles ask for its first picture.
                const double t = std::max(static_cast<double>(into) / rate, 0.0);
                if (auto tex = pool.thumb(ctx, key, source->path, width_px, t)) {
                    // The last tile is cropped at the clip's end instead of squeezed. With 25 of
                    // 100 points left, u is 0.25 and the left quarter of the picture is drawn.
                    const float right = std::min(x + tw, cr);
                    const float u = std::clamp((right - x) / tw, 0.0f, 1.0f);
                    cp.image(imx::Rect{{x, body.min.y}, {right, body.max.y}}, *tex, {0.0f, 0.0f}, {u, 1.0f});
                }
            }
        }
    }
    // The part of the session the Edit window shows.
    const std::int64_t from = std::max<std::int64_t>(s.edit.zoom.scroll, 0);
    // The width of the whole display stands for the width of the view. At 100 samples per pixel
    // and 1920 across, that is 192000 samples.
    const double visible =
        std::max(s.edit.zoom.samples_per_px, 0.000001) * static_cast<double>(ImGui::GetIO().DisplaySize.x);
    const std::int64_t to = sat_add(from, to_samples(std::trunc(visible)));
    painter.rect_stroke(imx::Rect{{x_of(from), strip.min.y + 1.0f}, {std::min(x_of(to), strip.max.x), strip.max.y - 1.0f}},
                        0.0f, {1.0f, rgb(200, 230, 80)}, imx::StrokeKind::Inside);
    const float px = x_of(p);
    painter.line({px, strip.min.y}, {px, strip.max.y}, {1.5f, rgb(240, 240, 240)});

    if ((resp.clicked || resp.dragged || resp.drag_started) && resp.interact_pointer_pos) {
        // A drag may leave the strip sideways; the clamp then holds the result at 0 or at the full
        // span. A pointer 320 points into a strip 640 wide with a span of 480000 gives 240000.
        const float f = std::clamp((resp.interact_pointer_pos->x - strip.min.x) / strip.width(), 0.0f, 1.0f);
        return to_samples(std::trunc(f * static_cast<float>(span)));
    }
    return std::nullopt;
}

}  // namespace

void show(QuorvaneApp& app, imx::Context& ctx) {
    if (!app.video_pool) return;
    VideoPool& pool = *app.video_pool;
    const model::Session& s = app.engine->session();

    // Chosen again while open, a window comes to the front.
    const bool raise_video = app.raise.take(app.ui_state.show_video);
    // Both requests are taken before either window is drawn, whether or not the windows are open.
    const bool raise_universe = app.raise.take(app.ui_state.show_video_universe);
    if (app.ui_state.show_video) {
        pool.poll(ctx);
        const std::int64_t p = current_position(app);
        const auto pic = video_track::picture_at(s, p);
        const bool online = !s.edit.flag("video.offline");
        // Requested before the body runs. Offline, or with no clip at the position, no frame is
        // asked for.
        if (online && pic) pool.request_frame(ctx, pic->key, pic->path, pic->t, pic->frame_rate);
        const double aspect = window_aspect(s, pool, pic);
        // Applies only while ImGui has no stored size for the window. At 16:9 the height is 270 +
        // 28 = 298.
        ImGui::SetNextWindowSize({480.0f, static_cast<float>(480.0 / aspect + 28.0)}, ImGuiCond_FirstUseEver);
        bool open = true;
        bool burn_in = app.ui_state.video_burn_in;
        if (raise_video) ImGui::SetNextWindowFocus();
        if (ImGui::Begin("Video", &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            video_body(app, ctx, s, p, pic, online, aspect, burn_in);
        // ImGui needs End after every Begin, even when Begin returns false and the body is
        // skipped.
        ImGui::End();
        app.ui_state.video_burn_in = burn_in;
        if (!open) app.ui_state.show_video = false;
    }

    if (app.ui_state.show_video_universe) {
        pool.poll(ctx);
        const std::int64_t p = current_position(app);
        ImGui::SetNextWindowSize({640.0f, 90.0f}, ImGuiCond_FirstUseEver);
        bool open = true;
        std::optional<std::int64_t> locate;
        if (raise_universe) ImGui::SetNextWindowFocus();
        if (ImGui::Begin("Video Universe", &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            locate = universe_body(app, ctx, s, p);
        ImGui::End();
        // The commands run after End, when the body has finished reading the session. The second
        // one collapses the selection onto the new place, which current_position reports while
        // stopped.
        if (locate) {
            (void)app.run("transport.locate", json::Value{{"at", *locate}});
            (void)app.run("edit.select", json::Value{{"start", *locate}, {"end", *locate}});
        }
        if (!open) app.ui_state.show_video_universe = false;
    }
}

}  // namespace video_window

}  // namespace quorvane::gui

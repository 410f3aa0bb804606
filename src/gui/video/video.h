#pragma once
// Movie pictures in the Edit window: the thumbnail strip of a video track's
// lane, and the "Video" and "Video Universe" windows.
#include <cstdint>
#include <optional>
#include <string>

#include "gui/video/movie_key.h"
#include "imx/context.h"
#include "imx/geometry.h"
#include "imx/painter.h"

namespace quorvane::model {
struct Session;
struct Track;
}  // namespace quorvane::model

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::video_track {

class VideoPool;

// ceil(th × pixels per point / 16) × 16, within 16 … 256.
std::uint32_t decode_width(float tile_height, float pixels_per_point);
// th × aspect within 8 … 600.
float tile_width(float tile_height, double aspect);

// Draws the thumbnails of the track's video clips into its lane; nothing for a
// track without video clips. `timeline_left` is the x of the view's scroll
// sample. Never waits: tiles without a picture are placeholders.
void draw_lane(QuorvaneApp& app, imx::Context& ctx, imx::Painter& painter, const model::Session& session,
               const model::Track& track, float timeline_left, imx::Rect lane);

struct PictureRef {
    std::string path;
    MovieKey key;
    double t = 0.0;  // seconds into the movie, not clamped
    double frame_rate = 0.0;
};

// The picture under a timeline position: first unmuted video clip of an
// active video track covering it whose movie is in the session.
std::optional<PictureRef> picture_at(const model::Session& session, std::int64_t position);

}  // namespace quorvane::gui::video_track

namespace quorvane::gui::video_window {

// Aspect clamped to 0.2 … 5.
double clamp_aspect(double aspect);
// The largest rectangle of `aspect` centred in `area`.
imx::Rect fit(imx::Rect area, double aspect);
// Timecode burn-in text size for a fitted picture height: h / 12 within 10 … 36.
float burn_in_size(float fitted_height);
// The aspect the "Video" window lays out with: the movie's own once the pool
// knows it, else the first movie of the session's, else 16:9; clamped.
double window_aspect(const model::Session& session, const video_track::VideoPool& pool,
                     const std::optional<video_track::PictureRef>& picture);
// The strip's span in samples: at least ten seconds.
std::int64_t strip_span(const model::Session& session);

// Both windows, each while its switch is on.
void show(QuorvaneApp& app, imx::Context& ctx);

}  // namespace quorvane::gui::video_window

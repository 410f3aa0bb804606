// Video lanes and the two video windows drawn headless with a real engine and
// a pool over a fake movie: the tile band, tile widths and times, the texts in
// place of tiles, the picture under a position, the window's fitted picture
// and burn-in, and the strip's locate.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "gui/video/pool.h"
#include "gui/video/video.h"
#include "imx/harness.h"
#include "model/session.h"
#include "support/patience.h"

namespace quorvane::gui {
namespace {

using imx::Shape;
using testing::AppFixture;
using video_track::MovieKey;
using video_track::MovieReader;
using video_track::VideoPool;

// A movie that needs no file: each request succeeds with the same small grey picture, whatever the
// index, width or time. The size it reports comes from the constructor and differs from the 2 × 2
// pixels it delivers, so a test can tell that layout follows the reported size and not the decoded
// one.
class StillMovie final : public MovieReader {
public:
    explicit StillMovie(std::uint32_t w, std::uint32_t h) {
        info_.width = w;
        info_.height = h;
        info_.frame_rate = 24.0;
        info_.codec_detail = "still";
        // 240 pictures at 24 per second: the last starts at 239 / 24 = 9.958 s, just inside the
        // duration of 10 s.
        for (int i = 0; i < 240; ++i) times_.push_back(i / 24.0);
    }
    video::MovieInfo info() const override { return info_; }
    double duration() const override { return 10.0; }
    const std::vector<double>& times() const override { return times_; }
    std::expected<video::SharedFrame, video::VideoError> frame(std::uint64_t) override { return pic(); }
    std::expected<video::SharedFrame, video::VideoError> thumbnail_at(std::uint32_t, double) override { return pic(); }

private:
    static video::SharedFrame pic() {
        auto f = std::make_shared<video::Frame>();
        f->width = f->height = 2;
        // 2 × 2 pixels of four bytes each make the 16 bytes.
        f->rgba.assign(16, 128);
        return f;
    }
    video::MovieInfo info_;
    std::vector<double> times_;
};

// Samples per second; the tests turn seconds into positions by multiplying with it.
constexpr std::uint32_t kRate = 48000;

// One session with a single video track and one movie source, plus helpers that draw a lane and
// pick shapes out of the result by kind and colour. The colours in the helpers must match those
// the lane draws with, or they find nothing.
struct LaneFixture {
    LaneFixture() {
        theme::LIGHT_THEME = false;
        f.app->fonts_ready = true;
        // The fake opener fails for paths that begin with "missing", with a text shaped like the
        // one open_movie_file gives. The empty lambda for wake still counts as a function, so the
        // pool keeps it and does not fall back to waking a real window.
        f.app->video_pool = std::make_unique<VideoPool>(
            [](const std::string& path) -> std::expected<std::unique_ptr<MovieReader>, std::string> {
                if (path.starts_with("missing")) return std::unexpected(path + ": No such file or directory");
                return std::make_unique<StillMovie>(640, 480);
            },
            [] {});
        model::Session& s = session();
        track = s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
        // The two zeros are the movie's width and height, left unknown so that its shape has to
        // come from the opened movie.
        s.videos.push_back(model::VideoSource{model::SourceId{77}, "movie", "movie.mp4", 0, 0, 24.0, 10.0, "h264"});
        s.edit.zoom.samples_per_px = 480.0;  // 100 points per second
        s.edit.zoom.scroll = 0;
        s.edit.set_flag("view.clip.name", false);  // no name band unless a test asks
    }
    model::Session& session() { return f.session(); }
    // The reference points into the clip vector and may dangle after the next add_clip; tests that
    // need a clip later index the vector instead.
    model::Clip& add_clip(std::int64_t start, std::int64_t length, std::uint64_t source = 77, std::int64_t offset = 0) {
        model::Clip c;
        c.id = model::ClipId{session().alloc_id()};
        c.start = start;
        c.length = length;
        c.content = model::VideoContent{model::SourceId{source}, offset};
        auto& pl = *f.track(track).active_mut();
        pl.clips.push_back(c);
        return pl.clips.back();
    }
    VideoPool& pool() { return *f.app->video_pool; }
    // Must name the same id and path as the source added in the constructor, since the pool's
    // slots are looked up by it.
    MovieKey key() { return MovieKey::make(77, "movie.mp4"); }
    // Draws one frame. left is the x of position 0 while scroll is 0, so a position p lies at left
    // + p / 480: one second is at x = 200.
    void lane(imx::Rect r, float left = 100.0f) {
        h.frame([&](imx::Ui& ui) {
            imx::Painter p = ui.painter().with_clip(r);
            video_track::draw_lane(*f.app, ui.ctx(), p, session(), *session().track(track), left, r);
        });
    }
    std::vector<Shape> of(Shape::Kind kind) const {
        std::vector<Shape> out;
        for (const auto& s : h.shapes())
            if (s.kind == kind) out.push_back(s);
        return out;
    }
    // The dark rectangles that stand where a tile's picture has not arrived yet.
    std::vector<Shape> placeholders() const {
        std::vector<Shape> out;
        for (const auto& s : of(Shape::Kind::RectFilled))
            if (s.color == imx::Color32::from_rgb(24, 24, 26)) out.push_back(s);
        return out;
    }
    // The x of each line between tiles, in drawing order, from which tests read tile widths.
    std::vector<float> separators() const {
        std::vector<float> out;
        for (const auto& s : of(Shape::Kind::Line))
            if (s.color == imx::Color32::from_rgba_premultiplied(0, 0, 0, 160)) out.push_back(s.points[0].x);
        return out;
    }
    // The result points into the shapes of the last drawn frame, so it has to be used before the
    // next one is drawn.
    const Shape* text(std::string_view t) const {
        for (const auto& s : h.shapes())
            if (s.kind == Shape::Kind::Text && s.text == t) return &s;
        return nullptr;
    }
    // Draws until the pool has every picture the lane asks for.
    bool settle(imx::Rect r) {
        // Both conditions are needed: a lane that draws nothing has no placeholders either. It has
        // to redraw and not just wait, because tile widths change once the movie's size is known
        // and the new tiles ask for pictures at other times.
        for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
             std::chrono::steady_clock::now() < until;) {
            lane(r);
            if (placeholders().empty() && !of(Shape::Kind::Image).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    AppFixture f;
    imx::Harness h{{1400.0f, 900.0f}};
    model::TrackId track;
};

TEST(VideoLane, DecodeAndTileWidths) {
    struct Case {
        float th, ppp;
        std::uint32_t w;
    };
    // Height times pixels per point, rounded up to a multiple of 16 and kept within 16 to 256: 23
    // × 2 = 46 gives 48, 200 × 2 = 400 gives 256, and 17 gives 32.
    for (const Case c : {Case{23, 2, 48}, {200, 2, 256}, {26, 1, 32}, {5, 1, 16}, {16, 1, 16}, {17, 1, 32}})
        EXPECT_EQ(video_track::decode_width(c.th, c.ppp), c.w) << c.th << " " << c.ppp;
    // Height times aspect, held between 8 and 600 points: 60 × 4/3 = 80, while 200 × 5 = 1000 is
    // cut to 600 and 2 × 1 is raised to 8.
    EXPECT_FLOAT_EQ(video_track::tile_width(60, 4.0 / 3.0), 80.0f);
    EXPECT_FLOAT_EQ(video_track::tile_width(200, 5.0), 600.0f);
    EXPECT_FLOAT_EQ(video_track::tile_width(2, 1.0), 8.0f);
}

TEST(VideoLane, TileBandKeepsClearOfTheNameBandFromFortyPoints) {
    struct Case {
        float height;
        bool names;
        float top, bottom;  // of the placeholders: band inset by 1
    };
    // The band leaves 2 points free above and below; with names on and a height of at least 40 it
    // starts at 15. At 30 the names flag changes nothing: the band runs from 2 to 28, and the
    // placeholder from 3 to 27.
    for (const Case c : {Case{30, true, 3, 27}, {40, true, 16, 37}, {40, false, 3, 37}, {64, true, 16, 61}}) {
        LaneFixture l;
        l.add_clip(0, 10 * kRate);
        l.session().edit.set_flag("view.clip.name", c.names);
        l.lane({{100, 0}, {900, c.height}});
        const auto ph = l.placeholders();
        ASSERT_FALSE(ph.empty()) << c.height;
        EXPECT_FLOAT_EQ(ph[0].points[0].y, c.top) << c.height;
        EXPECT_FLOAT_EQ(ph[0].points[1].y, c.bottom) << c.height;
    }
    // Under six visible points of band nothing at all is drawn.
    LaneFixture l;
    l.add_clip(0, 10 * kRate);
    // Nine points less 2 above and 2 below leave a band of 5, one short of the limit. The draw at
    // 64 after it shows that the same clip does appear when there is room.
    l.lane({{100, 0}, {900, 9}});
    EXPECT_TRUE(l.h.shapes().empty());
    l.lane({{100, 0}, {900, 64}});
    EXPECT_FALSE(l.h.shapes().empty());
    // Here the lane is tall enough, with a band from 2 to 62, but the painter's clip starts at 57,
    // so 5 points of it are visible. The limit counts what can be seen, not the band's own height.
    l.h.frame([&](imx::Ui& ui) {  // the band scrolled out but for 5 points
        const imx::Rect r{{100, 0}, {900, 64}};
        imx::Painter p = ui.painter().with_clip(imx::Rect{{100, 57}, {900, 64}});
        video_track::draw_lane(*l.f.app, ui.ctx(), p, l.session(), *l.session().track(l.track), 100, r);
    });
    EXPECT_TRUE(l.h.shapes().empty());
}

TEST(VideoLane, TilesFollowTheMovieAspectOnceKnownAndShowPictures) {
    LaneFixture l;
    l.add_clip(0, 10 * kRate);
    const imx::Rect r{{100, 0}, {900, 64}};  // th = 60
    l.lane(r);
    // No info yet, source size 0 × 0: 16:9.
    auto sep = l.separators();
    ASSERT_GE(sep.size(), 2u);
    EXPECT_NEAR(sep[1] - sep[0], 60.0 * 16.0 / 9.0, 1e-3);
    EXPECT_FLOAT_EQ(sep[0], 101.0f);  // inset one point from the clip's edge
    ASSERT_TRUE(l.settle(r));
    sep = l.separators();
    // The session's 0 × 0 gives way to the 640 × 480 the opened movie reports: 60 × 4/3 = 80.
    EXPECT_NEAR(sep[1] - sep[0], 80.0, 1e-3);  // 640 × 480
    // 800 points of lane, tiles from x = 101 every 80: ten tiles.
    EXPECT_EQ(sep.size(), 10u);
    const auto img = l.of(Shape::Kind::Image);
    ASSERT_EQ(img.size(), 10u);
    EXPECT_EQ(img[0].points[0], (imx::Vec2{101, 2}));
    EXPECT_EQ(img[0].points[1], (imx::Vec2{181, 62}));
    EXPECT_TRUE(img[0].text.starts_with("video-thumb-"));
    // Each tile asked for the picture at its left edge: 0.01 s, then every 0.8 s.
    for (int k = 0; k < 10; ++k) {
        // Tile k starts at x = 101 + 80k, which is (1 + 80k) × 480 samples: 10 ms for the first
        // tile, 810 ms for the second, 7210 ms for the last. The 64 is the decode width for 60
        // points at one pixel per point.
        const std::int64_t ms = video_track::slot_ms(std::max(((101.0 + 80.0 * k - 100.0) * 480.0) / kRate, 0.0));
        // Asks whether the slot is there and not how many there are, since slots requested at the
        // earlier 16:9 width are still in the map.
        EXPECT_TRUE(l.pool().slots().contains({l.key(), ms, 64})) << k;
    }
}

TEST(VideoLane, ClipEndCutsTheLastTileAndAnEarlyClipStartsAtTheLaneEdge) {
    LaneFixture l;
    // Clip from -5 s to 2.05 s with an offset of 1 s into the movie.
    l.add_clip(-5 * static_cast<std::int64_t>(kRate), 7 * kRate + kRate / 20, 77, kRate);
    const imx::Rect r{{100, 0}, {900, 64}};
    ASSERT_TRUE(l.settle(r));
    const auto img = l.of(Shape::Kind::Image);
    ASSERT_FALSE(img.empty());
    // The clip begins at x = 100 − 500 = −400; its tiles from −399 every 80; the first under the lane's left edge.
    EXPECT_FLOAT_EQ(img[0].points[0].x, -399.0f + 80.0f * 6);
    // The clip's right inner edge is 100 + 205 − 1 = 304: the last tile is cut there and shows its left part.
    const Shape& last = img.back();
    // The last tile runs from 241 to 321 and is cut at 304. Its right texture coordinate becomes
    // 63 / 80 = 0.7875, so the picture is cropped and not squeezed.
    EXPECT_FLOAT_EQ(last.points[1].x, 304.0f);
    EXPECT_NEAR(last.points[3].x, (304.0 - last.points[0].x) / 80.0, 1e-5);
    // First tile's time: position of x = 81 → (81 − 100) × 480 = −9120 samples; + 5 s − start + 1 s offset.
    const double t = (-9120.0 + 5.0 * kRate + kRate) / kRate;
    EXPECT_TRUE(l.pool().slots().contains({l.key(), video_track::slot_ms(t), 64}));
}

TEST(VideoLane, SyncOffsetShiftsPicturesAndClampsAtZero) {
    LaneFixture l;
    l.add_clip(kRate, kRate);  // at 1 s, tile at x = 201
    // A negative offset shifts to later pictures: 480 + 48000 samples are 1.01 s, slot 1010. One
    // draw is enough, as the pool enters a slot when it is asked, before anything is decoded.
    l.session().edit.set_value("video.sync_offset", -static_cast<double>(kRate), -1e12, 1e12);
    l.lane({{100, 0}, {900, 64}});
    // Tile at x = 201: position 48480 → max(., start) → 480 samples into the clip, plus one second.
    EXPECT_TRUE(l.pool().slots().contains({l.key(), video_track::slot_ms((480.0 + kRate) / kRate), 64}));
    LaneFixture m;
    m.add_clip(kRate, kRate);
    // 480 samples less five seconds would lie before the movie's start, so the tile asks for time
    // 0.
    m.session().edit.set_value("video.sync_offset", 5.0 * kRate, -1e12, 1e12);
    m.lane({{100, 0}, {900, 64}});
    EXPECT_TRUE(m.pool().slots().contains({m.key(), 0, 64}));
}

TEST(VideoLane, TextsInPlaceOfTiles) {
    {
        LaneFixture l;
        l.add_clip(0, kRate, 999);  // no such movie
        // With both reasons present, the missing movie's text wins over the offline one.
        l.session().edit.set_flag("video.offline", true);
        l.lane({{100, 0}, {900, 64}});
        EXPECT_TRUE(l.text("movie missing from session"));
        EXPECT_TRUE(l.pool().slots().empty());
    }
    {
        LaneFixture l;
        l.add_clip(0, kRate);
        l.session().edit.set_flag("video.offline", true);
        l.lane({{100, 0}, {900, 64}});
        const Shape* s = l.text("Video Track Offline");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->color, imx::Color32::from_rgb(170, 170, 170));
        EXPECT_TRUE(l.pool().slots().empty());
        // The pool starts its thread with the first request, so this also proves that an offline
        // lane asks for nothing.
        EXPECT_FALSE(l.pool().started());
    }
    {
        LaneFixture l;
        l.session().videos[0].path = "missing.mp4";
        l.add_clip(0, kRate);
        const imx::Rect r{{100, 0}, {900, 64}};
        const std::string want = "media offline: missing.mp4: No such file or directory";
        bool seen = false;
        // The text can only come once the failed opening has travelled back from the decode thread
        // as an InfoDone, so early draws may still show placeholders.
        for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
             !seen && std::chrono::steady_clock::now() < until;) {
            l.lane(r);
            seen = l.text(want) != nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(l.text(want)->color, imx::Color32::from_rgb(220, 120, 120));
        EXPECT_TRUE(l.placeholders().empty());
    }
}

// ---- the picture under a position and the windows ----------------------------------------------

TEST(VideoWindow, PictureAtSkipsMutedClipsInactiveTracksAndMissingMovies) {
    LaneFixture l;
    model::Clip& a = l.add_clip(0, kRate, 999);              // movie not in the session
    model::Clip& b = l.add_clip(0, 2 * kRate, 77, kRate / 2);  // half a second into the movie
    (void)a;
    (void)b;
    // Position 24000 plus the clip's offset of 24000 less the sync offset of 12000 gives 36000
    // samples, or 0.75 s. The first clip covers the position too, but is passed over because its
    // movie is unknown.
    l.session().edit.set_value("video.sync_offset", kRate / 4.0, -1e12, 1e12);
    auto pic = video_track::picture_at(l.session(), kRate / 2);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->path, "movie.mp4");
    EXPECT_EQ(pic->key, l.key());
    EXPECT_DOUBLE_EQ(pic->t, 0.75);
    EXPECT_DOUBLE_EQ(pic->frame_rate, 24.0);
    EXPECT_FALSE(video_track::picture_at(l.session(), 2 * kRate));  // the end is outside
    l.f.track(l.track).active_mut()->clips[1].muted = true;
    EXPECT_FALSE(video_track::picture_at(l.session(), kRate / 2));
    // Unmuted again, so that the inactive track alone is the reason for the next result.
    l.f.track(l.track).active_mut()->clips[1].muted = false;
    l.f.track(l.track).inactive = true;
    EXPECT_FALSE(video_track::picture_at(l.session(), kRate / 2));
}

TEST(VideoWindow, FittingAspectsBurnInSizesAndSpan) {
    using namespace video_window;
    // 400 points wide at 16:9 need a height of 225, and the remaining 75 are split evenly above
    // and below. When the height is the limit, as in 400 × 100 at 2:1, the width shrinks instead.
    EXPECT_EQ(fit({{0, 0}, {400, 300}}, 16.0 / 9.0), (imx::Rect{{0, 37.5f}, {400, 262.5f}}));
    const imx::Rect narrow = fit({{0, 0}, {200, 300}}, 16.0 / 9.0);
    EXPECT_FLOAT_EQ(narrow.width(), 200.0f);
    EXPECT_FLOAT_EQ(narrow.height(), 112.5f);
    EXPECT_FLOAT_EQ(fit({{0, 0}, {400, 100}}, 2.0).width(), 200.0f);
    // A twelfth of the picture's height, held between 10 and 36: 240 gives 20, 60 would give 5 and
    // is raised to 10, 900 would give 75 and is cut to 36.
    for (auto [h, size] : {std::pair{60.0f, 10.0f}, {120.0f, 10.0f}, {240.0f, 20.0f}, {432.0f, 36.0f}, {900.0f, 36.0f}})
        EXPECT_FLOAT_EQ(burn_in_size(h), size) << h;
    EXPECT_EQ(clamp_aspect(10.0), 5.0);
    EXPECT_EQ(clamp_aspect(0.1), 0.2);

    // Default heights: 480 / aspect + 28.
    LaneFixture l;
    l.session().videos[0].width = 1920;
    l.session().videos[0].height = 1080;
    l.add_clip(0, kRate);
    const auto pic = video_track::picture_at(l.session(), 0);
    // Before the movie is opened, the size stored in the session counts: 480 / (16/9) = 270, plus
    // 28.
    EXPECT_NEAR(480.0 / window_aspect(l.session(), l.pool(), pic) + 28.0, 298.0, 1e-9);
    l.pool().thumb(l.h.ctx(), l.key(), "movie.mp4", 16, 0.0);  // opens the movie: a 4:3 info arrives
    for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
         !l.pool().infos().contains(l.key()) && std::chrono::steady_clock::now() < until;) {
        // No lane or window is drawn here, so the test has to call poll itself for the info to
        // reach the pool's map.
        l.h.frame([&](imx::Ui& ui) { l.pool().poll(ui.ctx()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once known, the movie's own 640 × 480 outranks the session's 1920 × 1080: 480 / (4/3) = 360,
    // plus 28.
    EXPECT_NEAR(480.0 / window_aspect(l.session(), l.pool(), pic) + 28.0, 388.0, 1e-9);
    EXPECT_DOUBLE_EQ(window_aspect(model::Session::make("x", kRate), l.pool(), std::nullopt), 16.0 / 9.0);

    model::Session s = model::Session::make("x", kRate);
    // An empty session still gets a strip of ten seconds.
    EXPECT_EQ(strip_span(s), 10 * kRate);
}

struct WindowFixture : LaneFixture {
    void show() {
        h.frame([&](imx::Ui& ui) { video_window::show(*f.app, ui.ctx()); });
    }
    std::optional<imx::Rect> rect_of(imx::Color32 c) const {
        for (const auto& s : of(Shape::Kind::RectFilled))
            if (s.color == c) return imx::Rect{s.points[0], s.points[1]};
        return std::nullopt;
    }
};

TEST(VideoWindow, ShowsThePictureAtTheInsertionPointWithBurnIn) {
    WindowFixture w;
    w.add_clip(0, 5 * kRate);
    // Start and end are equal, which makes the selection an insertion point, here at 1 s.
    w.session().edit.selection = {kRate, kRate};
    w.f.app->ui_state.show_video = true;
    w.f.app->ui_state.video_burn_in = true;
    bool shown = false;
    for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
         !shown && std::chrono::steady_clock::now() < until;) {
        w.show();
        shown = !w.of(Shape::Kind::Image).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(shown);
    const Shape img = w.of(Shape::Kind::Image)[0];
    EXPECT_EQ(img.text, "video-frame");
    EXPECT_NEAR((img.points[1].x - img.points[0].x) / (img.points[1].y - img.points[0].y), 4.0 / 3.0, 1e-3);
    // These values come from the fake's info, not from the session's source. They are there in the
    // first frame with a picture, because the worker sends the InfoDone before the FrameDone.
    EXPECT_TRUE(w.text("640x480  24.000 fps  still"));
    const auto box = w.rect_of(imx::Color32::from_rgba_premultiplied(0, 0, 0, 200));
    ASSERT_TRUE(box);
    EXPECT_TRUE(w.text("00:00:01:00"));
    // The box lies at the bottom centre of the picture.
    EXPECT_NEAR((box->min.x + box->max.x) / 2, (img.points[0].x + img.points[1].x) / 2, 0.5);
    EXPECT_LT(box->max.y, img.points[1].y);

    // Offline: no request, the text instead of the picture; the burn-in stays.
    w.session().edit.set_flag("video.offline", true);
    // Moving the insertion point as well shows that the burn-in follows the position and not the
    // last picture shown.
    w.session().edit.selection = {2 * kRate, 2 * kRate};
    w.show();
    EXPECT_TRUE(w.text("Video Track Offline"));
    EXPECT_TRUE(w.text("00:00:02:00"));
}

TEST(VideoWindow, UniverseStripLocatesAndSelectsOnClick) {
    WindowFixture w;
    w.add_clip(0, 4 * kRate);
    w.f.app->ui_state.show_video_universe = true;
    w.show();
    w.show();
    const auto strip = w.rect_of(imx::Color32::from_rgb(14, 14, 15));
    ASSERT_TRUE(strip);
    EXPECT_FLOAT_EQ(strip->height(), 64.0f);
    EXPECT_TRUE(w.rect_of(imx::Color32::from_rgb(30, 30, 34)));  // the clip body
    // A click at the right edge: the span's end (ten seconds, the session being shorter).
    const imx::Vec2 at{strip->max.x - 0.01f, strip->center().y};
    // Each mouse step is followed by a drawn frame, so that the window sees the move, the press
    // and the release as separate changes.
    w.h.move_to(at);
    w.show();
    w.h.press(at);
    w.show();
    w.h.release(at);
    w.show();
    const auto locates = w.f.port->calls_of("transport.locate");
    ASSERT_FALSE(locates.empty());
    const std::int64_t q = locates.back().params["at"].get<std::int64_t>();
    // The tolerance is a thousandth of the span, 480 samples, to allow for the click lying a
    // little inside the edge.
    EXPECT_NEAR(static_cast<double>(q), 10.0 * kRate, 10.0 * kRate * 0.001);
    const auto selects = w.f.port->calls_of("edit.select");
    ASSERT_FALSE(selects.empty());
    // Start and end carry the very number sent to transport.locate, so the click leaves an
    // insertion point and not a range.
    EXPECT_EQ(selects.back().params, (json::Value{{"start", q}, {"end", q}}));
    EXPECT_EQ(w.session().edit.selection.start, q);
}

TEST(VideoWindow, UniverseWithoutVideoTrackShowsItsMessageAndIgnoresClicks) {
    // Uses the plain AppFixture because LaneFixture would add a video track.
    AppFixture f;
    f.app->fonts_ready = true;
    f.app->ui_state.show_video_universe = true;
    imx::Harness h{{1400.0f, 900.0f}};
    auto show = [&] { h.frame([&](imx::Ui& ui) { video_window::show(*f.app, ui.ctx()); }); };
    show();
    show();
    bool message = false;
    std::optional<imx::Rect> strip;
    for (const auto& s : h.shapes()) {
        if (s.kind == Shape::Kind::Text && s.text == "No Video track \u2014 File \u203a Import \u203a Video\u2026") message = true;
        if (s.kind == Shape::Kind::RectFilled && s.color == imx::Color32::from_rgb(14, 14, 15))
            strip = imx::Rect{s.points[0], s.points[1]};
    }
    EXPECT_TRUE(message);
    ASSERT_TRUE(strip);
    // The same kind of click that locates in the test above, so the absence of calls comes from
    // the missing track and not from a click that missed the strip.
    h.move_to(strip->center());
    show();
    h.press(strip->center());
    show();
    h.release(strip->center());
    show();
    EXPECT_TRUE(f.port->calls_of("transport.locate").empty());
}

}  // namespace
}  // namespace quorvane::gui

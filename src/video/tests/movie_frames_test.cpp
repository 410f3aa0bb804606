// Frames and thumbnails of opened movies made by ffmpeg at test time: H.264 with B-frames (CAVLC) against a
// straight decode of every sample and against ffmpeg's own RGBA decode, Motion JPEG and ProRes against ffmpeg,
// the caches, the edit-list cut of the summary, refused streams and pictures whose headers claim too much.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/colour.h"
#include "video/h264/decoder.h"
#include "video/jpeg.h"
#include "video/lru.h"
#include "video/movie.h"
#include "video/tests/isobmff_builder.h"

using namespace quorvane::video;
namespace iso = quorvane::video::isobmff;
using quorvane::test::read_bytes;
using quorvane::test::run_tool;
using quorvane::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Clip {
    std::string name;
    std::vector<std::string> args;  // after the input
    std::string input = "testsrc2=size=176x144:rate=25";
};

const std::vector<Clip>& clips() {
    static const std::vector<Clip> all = {
        {"b.mp4", {"-frames:v", "40", "-c:v", "libx264", "-coder", "0", "-bf", "3", "-g", "12", "-sc_threshold", "0",
                   "-pix_fmt", "yuv420p"}},
        {"hd.mp4", {"-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
         "testsrc2=size=1920x1080:rate=25"},
        {"anamorphic.mp4",
         {"-frames:v", "1", "-vf", "setsar=4/3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
         "testsrc2=size=1440x1080:rate=25"},
        // Smoothed: the codec library and ffmpeg upsample chroma differently, which on the generator's hard
        // colour edges alone would cost more than the margin.
        {"mjpeg.mov", {"-frames:v", "14", "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}, "testsrc2=size=176x144:rate=25,gblur=sigma=2"},
        {"prores.mov", {"-frames:v", "2", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}},
        {"interlaced.mp4", {"-frames:v", "2", "-c:v", "libx264", "-coder", "0", "-x264-params", "interlaced=1",
                            "-pix_fmt", "yuv420p"}},
        {"yuv422.mp4", {"-frames:v", "2", "-c:v", "libx264", "-coder", "0", "-pix_fmt", "yuv422p"}},
        {"yuv444.mp4", {"-frames:v", "2", "-c:v", "libx264", "-coder", "0", "-pix_fmt", "yuv444p"}},
        {"tenbit.mp4", {"-frames:v", "2", "-c:v", "libx264", "-coder", "0", "-pix_fmt", "yuv420p10le"}},
        {"lossless.mp4", {"-frames:v", "2", "-c:v", "libx264", "-coder", "0", "-qp", "0", "-pix_fmt", "yuv420p"}},
        // Periodic intra refresh: one IDR picture, then sync samples that are recovery points (non-IDR
        // pictures whose SEI says after how many frames the picture is whole again), with B-frames.
        {"refresh.mov", {"-frames:v", "100", "-c:v", "libx264", "-x264-params", "intra-refresh=1:keyint=30",
                         "-pix_fmt", "yuv420p"}},
        // The same without B-frames: the sync sample is the very next sample to feed when its picture is asked for.
        {"refresh_p.mov", {"-frames:v", "100", "-c:v", "libx264", "-bf", "0", "-x264-params",
                           "intra-refresh=1:keyint=30", "-pix_fmt", "yuv420p"}},
        // Intra refresh where frame_num (counting to 16) comes round to 0 or 1 at recovery points, so a decode
        // entered there finds no frame_num gap and no earlier picture: without, with single and with
        // pyramid B-frames.
        {"wrap_p.mov", {"-frames:v", "100", "-c:v", "libx264", "-x264-params", "intra-refresh=1:keyint=16:bframes=0",
                        "-pix_fmt", "yuv420p"}, "mandelbrot=size=176x144:rate=24"},
        {"wrap_b.mov", {"-frames:v", "100", "-c:v", "libx264", "-x264-params", "intra-refresh=1:keyint=16:bframes=1",
                        "-pix_fmt", "yuv420p"}, "mandelbrot=size=176x144:rate=24"},
        {"wrap_pyramid.mov", {"-frames:v", "100", "-c:v", "libx264", "-x264-params",
                              "intra-refresh=1:keyint=14:bframes=2:b-pyramid=normal", "-pix_fmt", "yuv420p"},
         "mandelbrot=size=176x144:rate=24"},
    };
    return all;
}

class MovieFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new TempDir("quorvane-movie-frames"); }
    // Each test program runs one test, so clips are made when first asked for.
    static std::string make(const std::string& name) {
        if (auto it = made_.find(name); it != made_.end()) return it->second;
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        if (name == "cut.mp4") {
            // Starts 0.5 s in: the copy keeps the group of pictures from the sync picture before, and its edit
            // list cuts the pictures before 0.5 s.
            if (std::string why = make("b.mp4"); !why.empty()) return made_[name] = why;
            argv.insert(argv.end(), {"-ss", "0.5", "-i", path("b.mp4"), "-c", "copy"});
        } else {
            const auto c = std::find_if(clips().begin(), clips().end(), [&](const Clip& x) { return x.name == name; });
            if (c == clips().end()) return made_[name] = "no such clip";
            argv.insert(argv.end(), {"-f", "lavfi", "-i", c->input});
            argv.insert(argv.end(), c->args.begin(), c->args.end());
        }
        argv.push_back(path(name));
        const auto run = run_tool(argv);
        return made_[name] = run.exit_code == 0 ? "" : "ffmpeg failed: " + run.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string path(const std::string& name) { return (*dir_ / name).string(); }

    static Movie open(const std::string& name) {
        EXPECT_EQ(make(name), "") << name;
        auto src = iso::FileSource::open(path(name));
        EXPECT_TRUE(src) << name;
        auto m = Movie::open_source(*src);
        if (!m) ADD_FAILURE() << name << ": " << m.error().message();
        return std::move(*m);
    }

    static Movie open_bytes(const Bytes& bytes) {
        auto m = Movie::open_source(std::make_shared<iso::MemorySource>(bytes));
        if (!m) ADD_FAILURE() << m.error().message();
        return std::move(*m);
    }

    // ffmpeg's RGBA decode of every shown picture.
    static std::vector<Bytes> ffmpeg_rgba(const std::string& name, std::uint32_t w, std::uint32_t h) {
        const std::string out = path(name + ".rgba");
        const auto run = run_tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path(name), "-f",
                                   "rawvideo", "-pix_fmt", "rgba", out});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const Bytes all = read_bytes(out);
        const std::size_t size = std::size_t{w} * h * 4;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at + size <= all.size(); at += size)
            frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + size));
        return frames;
    }

    // ffmpeg's own decode of every shown picture (its YUV planes), made RGBA with the matrix of our pictures:
    // equal pictures give equal bytes.
    static std::vector<Bytes> ffmpeg_yuv_as_rgba(const std::string& name, std::uint32_t w, std::uint32_t h,
                                                 const Matrix& matrix) {
        const std::string out = path(name + ".yuv");
        const auto run = run_tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path(name), "-f",
                                   "rawvideo", "-pix_fmt", "yuv420p", out});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const Bytes all = read_bytes(out);
        const std::size_t luma = std::size_t{w} * h, chroma = std::size_t{w / 2} * (h / 2);
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at + luma + 2 * chroma <= all.size(); at += luma + 2 * chroma) {
            const std::span<const std::uint8_t> y(all.data() + at, luma);
            const std::span<const std::uint8_t> cb(all.data() + at + luma, chroma);
            const std::span<const std::uint8_t> cr(all.data() + at + luma + chroma, chroma);
            frames.push_back(planar_to_rgba(w, h, y, w, cb, cr, w / 2, 2, 2, matrix));
        }
        return frames;
    }

    // Every picture of an H.264 movie decoded in decode order by one decoder, by place in presentation order.
    static std::map<std::uint64_t, Bytes> straight_decode(const Movie& m) {
        auto dec = h264::Decoder::from_avcc(m.codec_plan().avcc);
        EXPECT_TRUE(dec);
        std::map<std::uint64_t, Bytes> out;
        auto keep = [&out](std::vector<h264::Picture> pics) {
            for (const h264::Picture& p : pics)
                out[p.tag] = planar_to_rgba(p.width, p.height, p.y, p.luma_stride, p.cb, p.cr, p.chroma_stride, 2, 2,
                                            Matrix::for_code(p.matrix_coefficients, p.height, p.video_full_range_flag));
        };
        for (std::size_t s = 0; s < m.track().samples.size(); ++s) {
            auto bytes = m.read(s);
            EXPECT_TRUE(bytes);
            auto pics = dec->decode(*bytes, m.decode_to_display()[s]);
            EXPECT_TRUE(pics) << s;
            if (pics) keep(std::move(*pics));
        }
        keep(dec->flush());
        return out;
    }

    static TempDir* dir_;
    static std::map<std::string, std::string> made_;
};

TempDir* MovieFrames::dir_ = nullptr;
std::map<std::string, std::string> MovieFrames::made_;

double psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
        ++n;
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / n));
}

// Writes a big-endian 16-bit value `offset` bytes past an occurrence of `marker`.
void patch_u16(Bytes& b, const std::string& marker, std::size_t offset, std::uint16_t value, std::size_t occurrence = 0) {
    std::size_t found = 0;
    for (std::size_t i = 0; i + marker.size() <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, marker.data(), marker.size()) != 0) continue;
        if (found++ != occurrence) continue;
        b[i + offset] = static_cast<std::uint8_t>(value >> 8);
        b[i + offset + 1] = static_cast<std::uint8_t>(value);
        return;
    }
    ADD_FAILURE() << "marker not found";
}

}  // namespace

TEST_F(MovieFrames, H264InDisplayOrderMatchesStraightDecodeAndFfmpeg) {
    Movie m = open("b.mp4");
    ASSERT_EQ(m.info().frame_count, 40u);
    ASSERT_NE(m.display_order(), std::vector<std::uint32_t>([] {
                  std::vector<std::uint32_t> v(40);
                  for (std::uint32_t i = 0; i < 40; ++i) v[i] = i;
                  return v;
              }())) << "the fixture should reorder pictures";
    const auto straight = straight_decode(m);
    const auto ffmpeg = ffmpeg_rgba("b.mp4", 176, 144);
    ASSERT_EQ(ffmpeg.size(), 40u);
    for (std::uint64_t i = 0; i < 40; ++i) {
        auto f = m.frame(i);
        ASSERT_TRUE(f) << i << ": " << f.error().message();
        EXPECT_EQ((*f)->index, i);
        EXPECT_EQ((*f)->width, 176u);
        EXPECT_EQ((*f)->height, 144u);
        EXPECT_DOUBLE_EQ((*f)->time, m.presentation_times()[i]);
        EXPECT_EQ((*f)->rgba, straight.at(i)) << i;
        EXPECT_GE(psnr((*f)->rgba, ffmpeg[i]), 30.0) << i;
    }
    // in display order every sample was fed once: one decoder, the last picture came through the flush
    EXPECT_EQ(m.decoder_starts(), 1u);
    // a cached frame is the same object
    EXPECT_EQ(*m.frame(39), *m.frame(39));
}

TEST_F(MovieFrames, ForwardRunsKeepTheDecoderAndBackwardJumpsRestart) {
    Movie m = open("b.mp4");
    const auto straight = straight_decode(m);
    struct Step {
        std::uint64_t index;
        std::uint64_t starts;  // decoders made after the request
    };
    // 13 lies past the group starting at 12, far enough ahead of 5 to start over at its sync picture; the
    // run 13, 14 goes on; 2 is behind the last output picture; 38 is ahead of every fed sample's group.
    const Step steps[] = {{10, 1}, {11, 1}, {12, 1}, {5, 2}, {6, 2}, {13, 3}, {14, 3}, {2, 4}, {38, 5}, {39, 5}};
    for (const Step& s : steps) {
        auto f = m.frame(s.index);
        ASSERT_TRUE(f) << s.index << ": " << f.error().message();
        EXPECT_EQ((*f)->rgba, straight.at(s.index)) << s.index;
        EXPECT_EQ(m.decoder_starts(), s.starts) << "after " << s.index;
    }
    // index out of range
    EXPECT_EQ(m.frame(40).error().kind, VideoError::Kind::NoFrame);
}

TEST_F(MovieFrames, ThumbnailsShowTheSyncPictureAtTheirSize) {
    Movie m = open("b.mp4");
    const auto times = m.presentation_times();
    auto t5 = m.thumbnail_at(64, times[5]);
    auto t9 = m.thumbnail_at(64, times[9] + 0.001);
    ASSERT_TRUE(t5) << t5.error().message();
    ASSERT_TRUE(t9);
    EXPECT_EQ(*t5, *t9) << "one group of pictures, one cache entry";
    EXPECT_EQ((*t5)->index, 0u);
    auto t13 = m.thumbnail_at(64, times[13]);
    ASSERT_TRUE(t13);
    EXPECT_EQ((*t13)->index, 12u);
    EXPECT_DOUBLE_EQ((*t13)->time, times[12]);
    EXPECT_EQ(m.decoder_starts(), 0u) << "thumbnails leave the playback decoder alone";
    // 176 × 144 square pixels at 64 rows: box 78 × 64, the picture keeps its proportions
    EXPECT_EQ((*t13)->width, 78u);
    EXPECT_EQ((*t13)->height, 64u);
    auto full12 = m.frame(12);
    ASSERT_TRUE(full12);
    EXPECT_EQ((*t13)->rgba, scale_rgba((*full12)->rgba, 176, 144, 78, 64));
    // sizes are clamped to 4..1080, the clamped size is the key; pictures are never enlarged
    auto tiny = m.thumbnail_at(2, times[1]);
    ASSERT_TRUE(tiny);
    EXPECT_EQ((*tiny)->height, 4u);
    EXPECT_EQ(*tiny, *m.thumbnail_at(4, times[1]));
    auto huge = m.thumbnail_at(5000, times[1]);
    ASSERT_TRUE(huge);
    EXPECT_EQ(*huge, *m.thumbnail_at(1080, times[1]));
    EXPECT_EQ((*huge)->width, 176u);
    EXPECT_EQ((*huge)->rgba, (*m.frame(0))->rgba);
    EXPECT_EQ(m.thumbnail_at(64, m.duration()).error().kind, VideoError::Kind::NoFrame);

    struct Case {
        const char* name;
        std::uint32_t size, width, height;
    };
    const Case cases[] = {{"hd.mp4", 64, 114, 64}, {"anamorphic.mp4", 90, 120, 90}};
    for (const Case& c : cases) {
        Movie hd = open(c.name);
        auto t = hd.thumbnail_at(c.size, 0);
        ASSERT_TRUE(t) << c.name << ": " << t.error().message();
        EXPECT_EQ((*t)->width, c.width) << c.name;
        EXPECT_EQ((*t)->height, c.height) << c.name;
        auto full = hd.frame(0);
        ASSERT_TRUE(full);
        EXPECT_EQ((*t)->rgba, scale_rgba((*full)->rgba, (*full)->width, (*full)->height, c.width, c.height)) << c.name;
    }
}

// Intra refresh: the sync samples after the first are recovery points, not IDR pictures. Playing on through
// one must keep the reference pictures; a jump onto or past one must start where its pictures come out whole.
// Every picture, asked for in order, in random order and by jumps on a freshly opened movie, and the thumbnail
// at every picture's time equal ffmpeg's in-order decode.
struct RefreshClip {
    const char* name;
    bool shown_before_sync;  // has B pictures shown before the sync picture they are decoded after
};

void PrintTo(const RefreshClip& c, std::ostream* os) { *os << c.name; }

class IntraRefresh : public MovieFrames, public ::testing::WithParamInterface<RefreshClip> {};

TEST_P(IntraRefresh, EveryPictureDecodesWholeInAnyOrder) {
    const std::string name = GetParam().name;
    Movie m = open(name);
    const auto& syncs = m.track().sync_samples;
    ASSERT_GE(syncs.size(), 3u) << "the fixture should have recovery points";
    const std::uint64_t count = m.info().frame_count;
    ASSERT_EQ(count, 100u);
    // The matrix our pictures use (the stream carries none, so both sides use the default).
    auto probe = h264::Decoder::from_avcc(m.codec_plan().avcc);
    ASSERT_TRUE(probe);
    auto sample0 = m.read(0);
    ASSERT_TRUE(sample0);
    auto decoded = probe->decode(*sample0, 0);
    ASSERT_TRUE(decoded);
    std::vector<h264::Picture> pics = std::move(*decoded);
    for (h264::Picture& p : probe->flush()) pics.push_back(std::move(p));
    ASSERT_FALSE(pics.empty());
    const Matrix matrix = Matrix::for_code(pics[0].matrix_coefficients, pics[0].height, pics[0].video_full_range_flag);
    const auto ffmpeg = ffmpeg_yuv_as_rgba(name, 176, 144, matrix);
    ASSERT_EQ(ffmpeg.size(), count);

    for (std::uint64_t i = 0; i < count; ++i) {
        auto f = m.frame(i);
        ASSERT_TRUE(f) << i << ": " << f.error().message();
        ASSERT_EQ((*f)->rgba, ffmpeg[i]) << "in order, picture " << i;
    }
    EXPECT_EQ(m.decoder_starts(), 1u) << "playing on through a recovery point keeps the decoder";

    std::vector<std::uint64_t> order(count);
    for (std::uint64_t i = 0; i < count; ++i) order[i] = i;
    std::mt19937 rng(77);
    for (int round = 0; round < 2; ++round) {
        Movie jumpy = open(name);
        std::shuffle(order.begin(), order.end(), rng);
        for (const std::uint64_t i : order) {
            auto f = jumpy.frame(i);
            ASSERT_TRUE(f) << i << ": " << f.error().message();
            ASSERT_EQ((*f)->rgba, ffmpeg[i]) << "random order, picture " << i;
        }
    }

    // Playhead jumps: forward by one and by a few within the running decode, far forward, one back, far
    // back, to the start, to the end and into the middle.
    Movie jumps = open(name);
    for (const std::uint64_t i : {60, 61, 66, 95, 30, 29, 3, 0, 99, 47}) {
        auto f = jumps.frame(i);
        ASSERT_TRUE(f) << i << ": " << f.error().message();
        ASSERT_EQ((*f)->rgba, ffmpeg[i]) << "jump to picture " << i;
    }

    // Thumbnails at full height are the sync picture itself, unscaled: the last one shown at or before the
    // time asked for, even for a B picture decoded after the next sync picture.
    const auto& to_display = m.decode_to_display();
    std::vector<std::uint64_t> sync_pictures;
    bool before_sync = false;
    for (const std::uint32_t s : syncs) {
        sync_pictures.push_back(to_display[s] - m.lead_in());
        for (std::size_t k = s + 1; k < to_display.size(); ++k) before_sync |= to_display[k] < to_display[s];
    }
    ASSERT_EQ(before_sync, GetParam().shown_before_sync);
    Movie thumbs = open(name);
    const auto times = thumbs.presentation_times();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t want = 0;
        for (const std::uint64_t p : sync_pictures)
            if (p <= i) want = std::max(want, p);
        auto t = thumbs.thumbnail_at(144, times[i]);
        ASSERT_TRUE(t) << i << ": " << t.error().message();
        ASSERT_EQ((*t)->index, want) << "thumbnail at picture " << i;
        ASSERT_EQ((*t)->rgba, ffmpeg[want]) << "thumbnail at picture " << i << " shows " << want;
    }
    EXPECT_EQ(thumbs.decoder_starts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clips, IntraRefresh,
                         ::testing::Values(RefreshClip{"refresh_p.mov", false}, RefreshClip{"refresh.mov", true},
                                           RefreshClip{"wrap_p.mov", false}, RefreshClip{"wrap_b.mov", true},
                                           RefreshClip{"wrap_pyramid.mov", true}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST_F(MovieFrames, EditListCutAgreesWithFfprobe) {
    Movie m = open("cut.mp4");
    const auto probe = run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames,duration", "-of", "default=nw=1", path("cut.mp4")});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    std::map<std::string, std::string> kv;
    for (std::size_t at = 0; at < probe.out.size();) {
        const std::size_t nl = std::min(probe.out.find('\n', at), probe.out.size());
        const std::string line = probe.out.substr(at, nl - at);
        if (const auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        at = nl + 1;
    }
    const MovieInfo info = m.info();
    ASSERT_GT(m.lead_in(), 0u) << "the fixture should cut pictures";
    EXPECT_LT(info.frame_count, m.track().samples.size());
    EXPECT_EQ(std::to_string(info.frame_count), kv["nb_read_frames"]);
    EXPECT_NEAR(info.duration, std::stod(kv["duration"]), 1e-6);
    EXPECT_EQ(*m.index_at(0), 0u);
    EXPECT_EQ(*m.index_at(m.duration() - 1e-6), info.frame_count - 1);

    const auto ffmpeg = ffmpeg_rgba("cut.mp4", 176, 144);
    ASSERT_EQ(ffmpeg.size(), info.frame_count);
    for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{1}, info.frame_count - 1}) {
        auto f = m.frame(i);
        ASSERT_TRUE(f) << i << ": " << f.error().message();
        EXPECT_GE(psnr((*f)->rgba, ffmpeg[i]), 30.0) << i;
    }
    // the sync picture before the first shown one is pre-roll; its thumbnail stands for the start
    auto t = m.thumbnail_at(32, 0);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ((*t)->index, 0u);
}

TEST_F(MovieFrames, IntraCodecsAgreeWithFfmpegAndCacheTwelveFrames) {
    for (const char* name : {"mjpeg.mov", "prores.mov"}) {
        SCOPED_TRACE(name);
        Movie m = open(name);
        const auto ffmpeg = ffmpeg_rgba(name, 176, 144);
        ASSERT_EQ(ffmpeg.size(), m.info().frame_count);
        for (std::uint64_t i = 0; i < ffmpeg.size(); ++i) {
            auto f = m.frame(i);
            ASSERT_TRUE(f) << f.error().message();
            EXPECT_EQ((*f)->width, 176u);
            EXPECT_EQ((*f)->index, i);
            EXPECT_GE(psnr((*f)->rgba, ffmpeg[i]), 30.0) << i;
        }
        auto t = m.thumbnail_at(72, m.presentation_times()[1]);
        ASSERT_TRUE(t);
        EXPECT_EQ((*t)->index, 1u) << "intra pictures need no sync picture";
        EXPECT_EQ((*t)->height, 72u);
    }
    // 14 pictures asked in turn: the 13th evicted the first; a hit refreshes, so the 14th evicts the third
    Movie m = open("mjpeg.mov");
    SharedFrame first;
    for (std::uint64_t i = 0; i < 13; ++i) {
        auto f = m.frame(i);
        ASSERT_TRUE(f);
        if (i == 1) first = *f;
    }
    EXPECT_FALSE(m.frame_cached(0));
    EXPECT_TRUE(m.frame_cached(1));
    EXPECT_EQ(*m.frame(1), first);
    ASSERT_TRUE(m.frame(13));
    EXPECT_TRUE(m.frame_cached(1));
    EXPECT_FALSE(m.frame_cached(2));
}

TEST_F(MovieFrames, RefusedStreamsSayWhy) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"interlaced.mp4", "unsupported: interlaced (field / MBAFF) coding"},
        {"yuv422.mp4", "unsupported: chroma_format_idc 2 (only 4:2:0 is implemented)"},
        {"yuv444.mp4", "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)"},
        {"tenbit.mp4", "unsupported: bit depth luma 10 chroma 10 (only 8-bit is implemented)"},
        {"lossless.mp4", "unsupported: qpprime_y_zero_transform_bypass (lossless)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Movie m = open(c.name);
        EXPECT_EQ(m.info().codec, "h264");
        EXPECT_FALSE(m.info().decodable);
        auto f = m.frame(0);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind, VideoError::Kind::Unsupported);
        EXPECT_EQ(f.error().message(), c.message);
        EXPECT_EQ(m.thumbnail_at(64, 0).error().message(), c.message);

        // the decoder itself refuses the first slice with the same text
        const iso::SampleEntry& entry = m.track().sample_entries.front();
        auto dec = h264::Decoder::from_avcc(entry.codec.avc()->to_bytes());
        ASSERT_TRUE(dec);
        auto bytes = m.read(0);
        ASSERT_TRUE(bytes);
        auto pics = dec->decode(*bytes, 0);
        ASSERT_FALSE(pics);
        EXPECT_EQ(pics.error().message(), c.message);
    }

    // labels do not decide: an 8-bit 4:2:0 stream relabelled High 10 in the record and its parameter set decodes
    ASSERT_EQ(make("b.mp4"), "");
    Bytes file = read_bytes(path("b.mp4"));
    for (std::size_t i = 0; i + 13 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, "avcC", 4) != 0) continue;
        ASSERT_EQ(file[i + 5], 100);
        ASSERT_EQ(file[i + 13], 100);
        file[i + 5] = 110;   // the record's profile
        file[i + 13] = 110;  // profile_idc of the first parameter set
        break;
    }
    Movie relabelled = open_bytes(file);
    EXPECT_EQ(relabelled.info().codec_detail, "H.264 High 10");
    EXPECT_TRUE(relabelled.info().decodable);
    auto f = relabelled.frame(3);
    ASSERT_TRUE(f) << f.error().message();
}

// A header claiming a huge picture in a movie whose sample description is small: refused before the picture's
// memory is asked for.
TEST_F(MovieFrames, HugePicturesAreRefusedFromTheirHeaders) {
    struct Case {
        const char* name;
        const char* marker;
        std::size_t offset;
        std::uint16_t side;
    };
    const Case cases[] = {
        {"mjpeg.mov", "\xFF\xC0", 5, 65000},  // start of frame: length, precision, then height and width
        {"prores.mov", "icpf", 12, 16384},     // frame header: size, version, encoder, then width and height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(make(c.name), "");
        Bytes file = read_bytes(path(c.name));
        patch_u16(file, c.marker, c.offset, c.side);
        patch_u16(file, c.marker, c.offset + 2, c.side);
        Movie m = open_bytes(file);
        std::expected<SharedFrame, VideoError> f = std::unexpected(VideoError::no_frame());
        {
            quorvane::test::RefuseAllocationsFrom refuse(std::size_t{64} << 20);
            f = m.frame(0);
        }
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().message(), "could not decode the picture: picture too large");
        EXPECT_EQ(m.thumbnail_at(64, 0).error().message(), "could not decode the picture: picture too large");
        EXPECT_FALSE(m.frame_cached(0));
        EXPECT_TRUE(m.frame(1)) << "the other pictures still decode";
    }
}

TEST(MovieJpeg, GreyAndCmykBecomeRgba) {
    tjhandle enc = tjInitCompress();
    ASSERT_NE(enc, nullptr);
    auto compress = [enc](const Bytes& pixels, int w, int h, int format, int subsamp) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int rc = tjCompress2(enc, pixels.data(), w, 0, h, format, &out, &size, subsamp, 95, 0);
        EXPECT_EQ(rc, 0) << tjGetErrorStr2(enc);
        Bytes jpeg(out, out + size);
        tjFree(out);
        return jpeg;
    };
    // a grey ramp
    Bytes grey(16 * 8);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>((i % 16) * 16);
    auto g = decode_jpeg_rgba(compress(grey, 16, 8, TJPF_GRAY, TJSAMP_GRAY), kMaxPicturePixels);
    ASSERT_TRUE(g) << g.error().text;
    ASSERT_EQ(g->rgba.size(), 16u * 8 * 4);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        EXPECT_NEAR(g->rgba[i * 4], grey[i], 3) << i;
        EXPECT_EQ(g->rgba[i * 4], g->rgba[i * 4 + 1]);
        EXPECT_EQ(g->rgba[i * 4], g->rgba[i * 4 + 2]);
        EXPECT_EQ(g->rgba[i * 4 + 3], 255);
    }
    // inverted ink as stored by the common writers: 255 is none, so cyan and yellow none, magenta full
    Bytes ink(8 * 8 * 4);
    for (std::size_t i = 0; i < ink.size(); i += 4) {
        ink[i] = 255;
        ink[i + 1] = 0;
        ink[i + 2] = 255;
        ink[i + 3] = 128;  // half black
    }
    auto c = decode_jpeg_rgba(compress(ink, 8, 8, TJPF_CMYK, TJSAMP_444), kMaxPicturePixels);
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_NEAR(c->rgba[0], 128, 3);
    EXPECT_NEAR(c->rgba[1], 0, 3);
    EXPECT_NEAR(c->rgba[2], 128, 3);
    EXPECT_EQ(c->rgba[3], 255);
    // limits come from the header; damaged data is the codec's error
    auto small_limit = decode_jpeg_rgba(compress(grey, 16, 8, TJPF_GRAY, TJSAMP_GRAY), 16 * 8 - 1);
    ASSERT_FALSE(small_limit);
    EXPECT_EQ(small_limit.error().kind, JpegError::Kind::TooLarge);
    auto junk = decode_jpeg_rgba(Bytes(64, 0x5A), kMaxPicturePixels);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, JpegError::Kind::Codec);
    EXPECT_FALSE(junk.error().text.empty());
    tjDestroy(enc);
}

TEST(MovieLru, RefreshesReplacesAndEvictsTheOldest) {
    Lru<int, int> lru(3);
    for (int k : {1, 2, 3}) lru.put(k, std::make_shared<const int>(k * 10));
    EXPECT_EQ(*lru.get(1), 10);  // 1 is now the newest
    lru.put(4, std::make_shared<const int>(40));
    EXPECT_FALSE(lru.get(2)) << "the least recently used entry goes";
    lru.put(3, std::make_shared<const int>(33));  // replaces, no duplicate
    EXPECT_EQ(lru.size(), 3u);
    EXPECT_EQ(*lru.get(3), 33);
    lru.put(5, std::make_shared<const int>(50));
    EXPECT_FALSE(lru.get(1));
    EXPECT_TRUE(lru.get(4));
}

TEST(MovieUndecodable, FramesAndThumbnailsCarryThePlanMessage) {
    using namespace quorvane::video::test;
    const Buf tables = cat({stsd({visual_entry("hvc1", 64, 48, box("hvcC", Buf(23, 0)))}),
                            fbox("stts", 0, 0, W().u32(1).u32(3).u32(100)), stsc({{{1, 1000, 1}}}), u32_table("stco", {0}),
                            stsz(1, 3)});
    const Buf file = cat({ftyp("isom"), box("moov", {mvhd(600, 0), trak(tkhd(1, 0, 64, 48), mdhd(2400, 0), hdlr("vide"), tables, {})}),
                          box("mdat", Buf(64, 0))});
    auto m = Movie::open_source(std::make_shared<iso::MemorySource>(file));
    ASSERT_TRUE(m);
    const std::string text = "unsupported: hevc pictures are not supported yet (H.264, ProRes and Motion JPEG are)";
    EXPECT_EQ(m->frame(0).error().message(), text);
    EXPECT_EQ(m->thumbnail_at(64, 0).error().message(), text);
    EXPECT_EQ(m->frame(3).error().kind, VideoError::Kind::NoFrame);
}

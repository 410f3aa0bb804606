// The picture pool and its decode thread, against a fake movie whose decoding
// can be held: the queue's order and bounds, the slot states and expiry, the
// worker's opens and errors, shutdown with and without a running job, and the
// real file opener on missing files, FIFOs and real movies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <fmt/format.h>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "gui/video/pool.h"
#include "imx/harness.h"
#include "support/patience.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/error.h"
#include "video/movie.h"

namespace quorvane::gui::video_track {
namespace {

using namespace std::chrono_literals;

// What the fake movies report, shared with the decode thread.
struct Fake {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    int running = 0;                 // decode calls entered
    std::vector<std::string> log;    // "open path", "frame i", "thumb w@ms"
    int movies_alive = 0;
    std::atomic<int> wakes{0};

    void hold() {
        std::lock_guard lk(m);
        held = true;
    }
    void release() {
        {
            std::lock_guard lk(m);
            held = false;
        }
        cv.notify_all();
    }
    // Waits (bounded) until `pred` holds under the lock.
    template <class P>
    bool wait_for(P pred) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, quorvane::test::kPatience, [&] { return pred(); });
    }
    std::vector<std::string> logged() {
        std::lock_guard lk(m);
        return log;
    }
};

video::SharedFrame picture(std::uint32_t w, std::uint32_t h, std::uint8_t r) {
    auto f = std::make_shared<video::Frame>();
    f->width = w;
    f->height = h;
    for (std::uint32_t i = 0; i < w * h; ++i) f->rgba.insert(f->rgba.end(), {r, 0, 0, 255});
    return f;
}

class FakeMovie final : public MovieReader {
public:
    FakeMovie(std::shared_ptr<Fake> fake, std::string path) : fake_(std::move(fake)), path_(std::move(path)) {
        // 3 s at 24 fps, the first picture at 0.5 s for "late" movies.
        const double first = path_.find("late") != std::string::npos ? 0.5 : 0.0;
        for (int i = 0; i < 72; ++i) times_.push_back(first + i / 24.0);
        std::lock_guard lk(fake_->m);
        ++fake_->movies_alive;
    }
    ~FakeMovie() override {
        {
            std::lock_guard lk(fake_->m);
            --fake_->movies_alive;
        }
        fake_->cv.notify_all();
    }
    video::MovieInfo info() const override {
        video::MovieInfo i;
        i.width = 640;
        i.height = 480;
        i.frame_rate = 24.0;
        i.codec_detail = "fake";
        return i;
    }
    double duration() const override { return 3.0; }
    const std::vector<double>& times() const override { return times_; }
    std::expected<video::SharedFrame, video::VideoError> frame(std::uint64_t index) override {
        enter("frame " + std::to_string(index));
        if (path_.find("bad") != std::string::npos) return std::unexpected(video::VideoError::decode("broken"));
        return picture(4, 3, static_cast<std::uint8_t>(index));
    }
    std::expected<video::SharedFrame, video::VideoError> thumbnail_at(std::uint32_t width, double t) override {
        enter("thumb " + std::to_string(width) + "@" + std::to_string(slot_ms(t)));
        if (path_.find("throws") != std::string::npos) throw std::runtime_error("decoder fault");
        if (path_.find("bad") != std::string::npos) return std::unexpected(video::VideoError::decode("broken"));
        if (path_.find("gone") != std::string::npos) {
            // Freeing this picture lets the held decoder go: it happens when the
            // pool's end drops the results nobody took.
            return video::SharedFrame(new video::Frame(*picture(2, 2, 100)), [fake = fake_](const video::Frame* f) {
                delete f;
                fake->release();
            });
        }
        if (path_.find("short") != std::string::npos) {  // byte count not matching the size
            auto f = std::make_shared<video::Frame>();
            f->width = 8;
            f->height = 8;
            f->rgba.assign(12, 255);
            return f;
        }
        return picture(2, 2, 200);
    }

private:
    void enter(std::string what) {
        std::unique_lock lk(fake_->m);
        fake_->log.push_back(std::move(what));
        ++fake_->running;
        fake_->cv.notify_all();
        fake_->cv.wait(lk, [&] { return !fake_->held; });
    }
    std::shared_ptr<Fake> fake_;
    std::string path_;
    std::vector<double> times_;
};

MovieOpener fake_opener(std::shared_ptr<Fake> fake) {
    return [fake](const std::string& path) -> std::expected<std::unique_ptr<MovieReader>, std::string> {
        {
            std::lock_guard lk(fake->m);
            fake->log.push_back("open " + path);
        }
        if (path.starts_with("missing")) return std::unexpected(path + ": No such file or directory");
        return std::make_unique<FakeMovie>(fake, path);
    };
}

struct PoolFixture {
    std::shared_ptr<Fake> fake = std::make_shared<Fake>();
    imx::Harness h;
    std::unique_ptr<VideoPool> pool =
        std::make_unique<VideoPool>(fake_opener(fake), [f = fake] {
            {
                std::lock_guard lk(f->m);
                ++f->wakes;
            }
            f->cv.notify_all();
        });
    MovieKey key = MovieKey::make(1, "a.mov");

    imx::Context& ctx() { return h.ctx(); }
    // Polls (one harness frame each) until `done`; gives up only after the
    // tests' hang patience, so the verdict never rests on the machine's speed.
    template <class P>
    bool poll_until(P done) {
        for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
             std::chrono::steady_clock::now() < until;) {
            h.frame([&](imx::Ui&) { pool->poll(ctx()); });
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST(VideoKeys, PathHashIsCPythonsBytesHash) {
    ASSERT_TRUE(test::have_tool("/usr/bin/python3"));
    const std::vector<std::string> paths = {"", "a", "/tmp/movie.mov", "seven77", "eight888", "/media/\xc3\xa9t\xc3\xa9/clip 01.mp4",
                                            std::string(100, 'x')};
    for (const std::string& path : paths) {
        std::string literal;
        for (unsigned char c : path) literal += fmt::format("\\x{:02x}", c);
        const auto run = test::run_tool(
            {"env", "PYTHONHASHSEED=0", "/usr/bin/python3", "-c", "print(hash(b'" + literal + "\\xff') % 2**64)"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(MovieKey::make(7, path).path_hash, std::stoull(run.out)) << path;
        EXPECT_EQ(MovieKey::make(7, path).source, 7u);
    }
    EXPECT_NE(MovieKey::make(1, "a.mov"), MovieKey::make(2, "a.mov"));
    EXPECT_NE(MovieKey::make(1, "a.mov"), MovieKey::make(1, "b.mov"));
}

TEST(VideoKeys, QuarterFramesAndSlotMilliseconds) {
    struct Case {
        double t, rate;
        std::int64_t q;
    };
    for (const Case c : {Case{1.0, 24, 96}, {1.001, 24, 96}, {1.02, 24, 97}, {1.0, 0.5, 4}, {1.0, double(NAN), 4},
                         {-0.01, 24, -1}, {double(NAN), 24, 0}})
        EXPECT_EQ(quarter_frame(c.t, c.rate), c.q) << c.t << " " << c.rate;
    EXPECT_EQ(slot_ms(0.0005), 1);
    EXPECT_EQ(slot_ms(0.0004), 0);
    EXPECT_EQ(slot_ms(-0.0005), -1);
    EXPECT_EQ(slot_ms(2.5), 2500);
    EXPECT_EQ(slot_ms(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(VideoQueue, GuiNeverWaitsAndTheQueueKeepsOneFrameAndTheNewestThumbnails) {
    PoolFixture f;
    f.fake->hold();
    // The thread takes one job and blocks in the decoder.
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.0);
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == 1; }));

    // 200 frames of requests and polls go through while the decoder is held.
    for (int i = 0; i < 200; ++i) {
        f.h.frame([&](imx::Ui&) {
            f.pool->poll(f.ctx());
            f.pool->request_frame(f.ctx(), f.key, "a.mov", i / 24.0, 24.0);
            f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.001 * (i + 1));
        });
    }
    const std::vector<SlotKey> queued = f.pool->backend()->queued_thumbs();
    ASSERT_EQ(queued.size(), kMaxQueuedThumbs);
    EXPECT_EQ(queued.front().ms, 200 - 96 + 1);
    EXPECT_EQ(queued.back().ms, 200);

    f.fake->release();
    // The frame job first (the newest one: 199 / 24 s is picture 199, past the end: no picture), then the
    // thumbnails newest first.
    ASSERT_TRUE(f.poll_until([&] { return f.pool->backend()->queued_thumbs().empty() && f.fake->running >= 97; }));
    const auto log = f.fake->logged();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "open a.mov");
    EXPECT_EQ(log[1], "thumb 32@0");
    EXPECT_EQ(log[2], "thumb 32@200");  // 199/24 s lies past the 3 s movie: that frame job never decodes
    EXPECT_EQ(log[3], "thumb 32@199");
    ASSERT_TRUE(f.poll_until([&] { return f.pool->last_frame_error().has_value(); }));
    EXPECT_EQ(f.pool->last_frame_error()->second, "no picture at that time");
    // Every job woke the GUI: 1 + 1 frame + 96 thumbnails.
    EXPECT_TRUE(f.fake->wait_for([&] { return f.fake->wakes.load() >= 98; }));
}

TEST(VideoQueue, FrameJobGoesBeforeWaitingThumbnailsAndRepeatsAreSuppressed) {
    PoolFixture f;
    f.fake->hold();
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.0);
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == 1; }));
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.5);
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.6);
    f.pool->request_frame(f.ctx(), f.key, "a.mov", 1.000, 24.0);
    f.fake->release();
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == 4; }));
    EXPECT_EQ(f.fake->logged(),
              (std::vector<std::string>{"open a.mov", "thumb 32@0", "frame 24", "thumb 32@600", "thumb 32@500"}));

    // 1.001 s is the same quarter frame as 1.000 s: dropped. A thumbnail asked
    // after it marks the end: a frame job queued before it would run first.
    f.pool->request_frame(f.ctx(), f.key, "a.mov", 1.001, 24.0);
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.7);
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->log.back() == "thumb 32@700"; }));
    // 1.02 s is a new quarter frame (still picture 24); again a thumbnail after it.
    f.pool->request_frame(f.ctx(), f.key, "a.mov", 1.02, 24.0);
    f.pool->request_frame(f.ctx(), f.key, "a.mov", 1.0205, 24.0);  // the same quarter frame as 1.02 s
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.8);
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->log.back() == "thumb 32@800"; }));
    EXPECT_EQ(f.fake->logged(), (std::vector<std::string>{"open a.mov", "thumb 32@0", "frame 24", "thumb 32@600",
                                                          "thumb 32@500", "thumb 32@700", "frame 24", "thumb 32@800"}));
}

TEST(VideoPoolSlots, ResultsBecomeTexturesAndFailuresStick) {
    PoolFixture f;
    EXPECT_FALSE(f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.25));
    ASSERT_TRUE(f.poll_until([&] { return f.pool->slots().begin()->second.state == Slot::State::Ready; }));
    const auto tex = f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.25);
    ASSERT_TRUE(tex);
    EXPECT_TRUE(tex->name().starts_with("video-thumb-"));
    EXPECT_EQ(tex->size(), (imx::Vec2{2, 2}));
    ASSERT_TRUE(f.pool->infos().contains(f.key));
    EXPECT_EQ(f.pool->infos().at(f.key)->width, 640u);

    // A wrong byte count is one black pixel; a decoder error is a failed slot, not asked again.
    const MovieKey shortk = MovieKey::make(2, "short.mov");
    const MovieKey bad = MovieKey::make(3, "bad.mov");
    f.pool->thumb(f.ctx(), shortk, "short.mov", 32, 0.0);
    f.pool->thumb(f.ctx(), bad, "bad.mov", 32, 0.0);
    ASSERT_TRUE(f.poll_until([&] { return f.pool->slots().size() == 3 && f.pool->slots().at({bad, 0, 32}).state == Slot::State::Failed &&
                                          f.pool->slots().at({shortk, 0, 32}).state == Slot::State::Ready; }));
    EXPECT_EQ(f.pool->thumb(f.ctx(), shortk, "short.mov", 32, 0.0)->size(), (imx::Vec2{1, 1}));
    // Asked again while the decoder is held on another job, the failed slot
    // would have to sit in the queue: nothing is queued.
    f.fake->hold();
    const int before = f.fake->running;
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.75);
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == before + 1; }));
    EXPECT_FALSE(f.pool->thumb(f.ctx(), bad, "bad.mov", 32, 0.0));
    EXPECT_TRUE(f.pool->backend()->queued_thumbs().empty());
    f.fake->release();
    ASSERT_TRUE(f.poll_until([&] { return f.pool->slots().at({f.key, 750, 32}).state == Slot::State::Ready; }));

    // Full pictures: one "video-frame" texture, its picture replaced in place.
    f.ctx().textures().clear_uploads();
    f.pool->request_frame(f.ctx(), f.key, "a.mov", 0.5, 24.0);
    ASSERT_TRUE(f.poll_until([&] { return f.pool->current().has_value(); }));
    f.pool->request_frame(f.ctx(), f.key, "a.mov", 1.0, 24.0);
    ASSERT_TRUE(f.poll_until([&] { return f.ctx().textures().uploads().size() == 2; }));
    const auto& up = f.ctx().textures().uploads();
    EXPECT_EQ(up[0].name, "video-frame");
    EXPECT_FALSE(up[0].replaced);
    EXPECT_EQ(up[1].name, "video-frame");
    EXPECT_TRUE(up[1].replaced);
    EXPECT_EQ(up[0].id, up[1].id);

    // A later error keeps the picture and records the error for its movie.
    f.pool->request_frame(f.ctx(), bad, "bad.mov", 1.0, 24.0);
    ASSERT_TRUE(f.poll_until([&] { return f.pool->last_frame_error().has_value(); }));
    EXPECT_EQ(f.pool->last_frame_error()->first, bad);
    EXPECT_EQ(f.pool->last_frame_error()->second, "could not decode the picture: broken");
    EXPECT_EQ(f.pool->current()->key, f.key);
}

TEST(VideoPoolSlots, SixHundredEntriesKeepOnlyPendingOnesOnANewRequest) {
    PoolFixture f;
    auto settled = [&] {
        return std::none_of(f.pool->slots().begin(), f.pool->slots().end(),
                            [](const auto& kv) { return kv.second.state == Slot::State::Pending; });
    };
    // 590 finished entries, in batches the queue holds whole.
    for (int batch = 0; batch < 590; batch += 59) {
        for (int i = batch; i < batch + 59; ++i) f.pool->thumb(f.ctx(), f.key, "a.mov", 16, i * 0.001);
        ASSERT_TRUE(f.poll_until(settled));
    }
    ASSERT_EQ(f.pool->slots().size(), 590u);
    // Ten pending: one held in the decoder, nine queued behind it.
    f.fake->hold();
    for (int j = 0; j < 10; ++j) f.pool->thumb(f.ctx(), f.key, "a.mov", 48, 30.0 + j);
    ASSERT_EQ(f.pool->slots().size(), 600u);
    const auto live_before = f.ctx().textures().live();
    EXPECT_EQ(live_before, 590u);
    f.pool->thumb(f.ctx(), f.key, "a.mov", 48, 50.0);
    EXPECT_EQ(f.pool->slots().size(), 11u);
    EXPECT_FALSE(settled());
    EXPECT_TRUE(std::all_of(f.pool->slots().begin(), f.pool->slots().end(),
                            [](const auto& kv) { return kv.second.state == Slot::State::Pending; }));
    EXPECT_EQ(f.ctx().textures().live(), 0u);  // the dropped entries' textures went with them
    f.fake->release();
}

TEST(VideoPoolSlots, PendingSlotsExpireAfterTwoSecondsOnlyWhenTheirJobIsGone) {
    PoolFixture f;
    f.fake->hold();
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.0);  // running, held
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == 1; }));
    for (int i = 1; i <= 100; ++i) f.pool->thumb(f.ctx(), f.key, "a.mov", 32, i * 0.01);
    ASSERT_EQ(f.pool->slots().size(), 101u);

    f.h.advance(1.9);
    f.h.frame([&](imx::Ui&) { f.pool->poll(f.ctx()); });
    EXPECT_EQ(f.pool->slots().size(), 101u);  // not yet two seconds
    f.h.advance(0.5);
    f.h.frame([&](imx::Ui&) { f.pool->poll(f.ctx()); });
    // The four oldest were pushed out of the queue and the held one is no longer queued: gone.
    EXPECT_EQ(f.pool->slots().size(), 96u);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(f.pool->slots().contains({f.key, i * 10, 32})) << i;
    EXPECT_TRUE(f.pool->slots().contains({f.key, 50, 32}));

    // Asking again submits a new job.
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.01);
    EXPECT_EQ(f.pool->backend()->queued_thumbs().back(), (SlotKey{f.key, 10, 32}));
    f.fake->release();
}

TEST(VideoWorker, OpensErrorsAndTheEightMovieLimit) {
    auto fake = std::make_shared<Fake>();
    Worker w(fake_opener(fake));
    const MovieKey missing = MovieKey::make(9, "missing.mov");
    auto out = w.run(ThumbJob{"missing.mov", missing, 0.0, 32, {missing, 0, 32}});
    ASSERT_EQ(out.size(), 2u);
    const auto& info = std::get<InfoDone>(out[0]);
    ASSERT_FALSE(info.info);
    EXPECT_TRUE(info.info.error().starts_with("missing.mov: "));
    EXPECT_EQ(std::get<ThumbDone>(out[1]).picture.error(), "movie offline");
    out = w.run(FrameJob{"missing.mov", missing, 0.0});
    ASSERT_EQ(out.size(), 1u);  // no second open, no second info
    EXPECT_EQ(std::get<FrameDone>(out[0]).picture.error(), "movie offline");

    // Times: duration exactly, negative, not a number; before the first picture.
    const MovieKey late = MovieKey::make(1, "late.mov");
    for (double t : {3.0, -0.1, double(NAN), double(INFINITY)}) {
        out = w.run(FrameJob{"late.mov", late, t});
        EXPECT_EQ(std::get<FrameDone>(out.back()).picture.error(), "no picture at that time") << t;
    }
    out = w.run(FrameJob{"late.mov", late, 0.0});
    EXPECT_EQ((**std::get<FrameDone>(out.back()).picture).width, 4u);
    EXPECT_EQ(fake->logged().back(), "frame 0");
    w.run(FrameJob{"late.mov", late, 0.5 + 2 / 24.0 - 1e-8});  // within 1e-7 of picture 2
    EXPECT_EQ(fake->logged().back(), "frame 2");

    // Two open; six more make eight; the ninth closes all eight first.
    for (int i = 0; i < 6; ++i) w.run(FrameJob{"m" + std::to_string(i), MovieKey::make(100 + i, "m"), 0.0});
    EXPECT_EQ(w.open_count(), 8u);
    EXPECT_EQ(fake->movies_alive, 7);  // the missing one holds its error, not a movie
    w.run(FrameJob{"ninth", MovieKey::make(200, "ninth"), 0.0});
    EXPECT_EQ(w.open_count(), 1u);
    EXPECT_EQ(fake->movies_alive, 1);
}

TEST(VideoThread, StopsWithThePoolWhetherWaitingOrDecoding) {
    {
        // Waiting: ends at once, no job run, no wake after.
        PoolFixture f;
        f.fake->hold();
        f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.0);
        ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == 1; }));
        f.fake->release();
        ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->wakes.load() == 1; }));
        f.pool.reset();
        EXPECT_EQ(f.fake->movies_alive, 0);  // the thread ended and dropped its movies before reset returned
        EXPECT_EQ(f.fake->logged().size(), 2u);
    }
    {
        // Decoding: the pool's end waits for the running job, whose result goes nowhere and wakes nobody.
        // The held job is let go by the pool's end itself, once it has shut the results out: a
        // result it did not take frees a picture that releases the decoder.
        PoolFixture f;
        const MovieKey gone = MovieKey::make(4, "gone.mov");
        f.pool->thumb(f.ctx(), gone, "gone.mov", 32, 0.0);
        ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->wakes.load() == 1; }));  // its result waits, untaken
        f.fake->hold();
        f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.0);
        f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 1.0);
        ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->running == 2; }));
        // Should the end wait for the job before shutting the results out, this lets it go at
        // last, so that the test fails rather than hangs.
        std::thread backstop([fake = f.fake] {
            fake->wait_for([&] { return !fake->held; });
            fake->release();
        });
        f.pool.reset();
        backstop.join();
        EXPECT_EQ(f.fake->movies_alive, 0);
        EXPECT_EQ(f.fake->wakes.load(), 1);
        EXPECT_EQ(f.fake->running, 2);  // the queued job was abandoned
    }
}

TEST(VideoThread, DecoderFaultResetsTheWorkerAndTheThreadGoesOn) {
    PoolFixture f;
    const MovieKey throws = MovieKey::make(5, "throws.mov");
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 0.0);
    ASSERT_TRUE(f.poll_until([&] { return f.pool->slots().at({f.key, 0, 32}).state == Slot::State::Ready; }));
    f.pool->thumb(f.ctx(), throws, "throws.mov", 32, 0.0);
    ASSERT_TRUE(f.fake->wait_for([&] { return f.fake->wakes.load() == 2; }));
    f.pool->thumb(f.ctx(), f.key, "a.mov", 32, 1.0);
    ASSERT_TRUE(f.poll_until([&] { return f.pool->slots().at({f.key, 1000, 32}).state == Slot::State::Ready; }));
    // No result for the faulting job: its slot stays pending; "a.mov" was opened again after the reset.
    EXPECT_EQ(f.pool->slots().at({throws, 0, 32}).state, Slot::State::Pending);
    const auto log = f.fake->logged();
    EXPECT_EQ(std::count(log.begin(), log.end(), "open a.mov"), 2);
}

TEST(VideoFiles, MissingFifoAndDirectoryFailWithoutBlocking) {
    test::TempDir dir;
    const std::string fifo = (dir.path() / "pipe.mov").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (dir.path() / "nope.mov").string();
    const std::string junk = (dir.path() / "junk.mov").string();
    std::ofstream(junk) << "not a movie at all";
    struct Case {
        std::string path;
        std::string prefix;
    };
    for (const Case& c : {Case{missing, missing + ": No such file"}, Case{fifo, fifo + ": not a regular file"},
                          Case{dir.path().string(), dir.path().string() + ": not a regular file"},
                          Case{"/dev/zero", "/dev/zero: not a regular file"}, Case{junk, "not a readable movie"}}) {
        auto r = open_movie_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    }
}

}  // namespace
}  // namespace quorvane::gui::video_track

namespace quorvane::gui::video_track {
namespace {

// Real movies from ffmpeg, whole, cut short and with bytes overwritten, through
// the pool with the real file reader: pictures or error texts, never a crash
// or a request left hanging.
TEST(VideoFiles, WholeTruncatedAndGarbledMoviesThroughThePool) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    test::TempDir dir;
    const std::string whole = (dir.path() / "whole.mp4").string();
    const auto made = test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=1:r=24:s=64x36",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "6", whole});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::vector<char> bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 1000u);
    struct Variant {
        std::string name;
        std::vector<char> data;
    };
    std::vector<Variant> variants{{"whole.mp4", bytes}};
    for (double keep : {0.3, 0.6, 0.9})
        variants.push_back({"cut" + std::to_string(static_cast<int>(keep * 10)) + ".mp4",
                            {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * keep)}});
    for (std::size_t step : {7u, 61u, 401u}) {
        std::vector<char> g = bytes;
        std::uint32_t x = 12345;
        for (std::size_t i = 48; i < g.size(); i += step) {
            x = x * 1103515245u + 12345u;
            g[i] = static_cast<char>(x >> 16);
        }
        variants.push_back({"garbled" + std::to_string(step) + ".mp4", std::move(g)});
    }

    imx::Harness h;
    VideoPool pool({}, [] {});
    std::vector<std::pair<MovieKey, std::string>> movies;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const std::string path = (dir.path() / variants[i].name).string();
        std::ofstream(path, std::ios::binary).write(variants[i].data.data(),
                                                    static_cast<std::streamsize>(variants[i].data.size()));
        movies.emplace_back(MovieKey::make(i + 1, path), path);
    }
    auto pending = [&] {
        return std::count_if(pool.slots().begin(), pool.slots().end(),
                             [](const auto& kv) { return kv.second.state == Slot::State::Pending; });
    };
    for (const auto& [key, path] : movies)
        for (double t : {0.0, 0.3, 0.6, 0.95}) pool.thumb(h.ctx(), key, path, 32, t);
    for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
         (pending() > 0 || pool.infos().size() < movies.size()) && std::chrono::steady_clock::now() < until;) {
        h.frame([&](imx::Ui&) { pool.poll(h.ctx()); });
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pending(), 0);
    ASSERT_EQ(pool.infos().size(), movies.size());
    for (const auto& [key, path] : movies) {
        const auto& info = pool.infos().at(key);
        if (!info) {
            EXPECT_FALSE(info.error().empty()) << path;
        }
    }
    // The whole movie opens and gives every picture.
    ASSERT_TRUE(pool.infos().at(movies[0].first));
    EXPECT_EQ(pool.infos().at(movies[0].first)->width, 64u);
    for (double t : {0.0, 0.3, 0.6, 0.95}) {
        const auto tex = pool.thumb(h.ctx(), movies[0].first, movies[0].second, 32, t);
        ASSERT_TRUE(tex) << t;
        EXPECT_GT(tex->size().x, 0.0f);
    }
    // Full pictures of each variant, including past the end of a cut one.
    for (const auto& [key, path] : movies) {
        pool.request_frame(h.ctx(), key, path, 0.9, 24.0);
        bool answered = false;
        for (const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
             !answered && std::chrono::steady_clock::now() < until;) {
            h.frame([&](imx::Ui&) { pool.poll(h.ctx()); });
            answered = (pool.current() && pool.current()->key == key) ||
                       (pool.last_frame_error() && pool.last_frame_error()->first == key);
            if (!answered) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(answered) << path;
    }
}

}  // namespace
}  // namespace quorvane::gui::video_track

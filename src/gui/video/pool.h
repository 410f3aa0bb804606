#pragma once
// The GUI's cache of decoded movie pictures and the one thread that decodes
// them. The GUI thread never decodes: it asks the pool, which answers with a
// texture it already has or with nothing and queues the work for the
// "video-decode" thread; a later `poll` turns finished pictures into textures.
// The thread wakes the window after every job so pictures show without input.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/video/movie_key.h"
#include "imx/texture.h"
#include "video/error.h"
#include "video/movie.h"

namespace quorvane::imx {
class Context;
}

namespace quorvane::gui::video_track {

// What the decode thread needs of an opened movie; `Movie` behind it in the
// program, a fake in tests.
class MovieReader {
public:
    virtual ~MovieReader() = default;
    virtual video::MovieInfo info() const = 0;
    virtual double duration() const = 0;
    // One per picture in display order, ascending.
    virtual const std::vector<double>& times() const = 0;
    virtual std::expected<video::SharedFrame, video::VideoError> frame(std::uint64_t index) = 0;
    virtual std::expected<video::SharedFrame, video::VideoError> thumbnail_at(std::uint32_t width, double t) = 0;
};

// Opens the movie at a path; the error is the text users see.
using MovieOpener = std::function<std::expected<std::unique_ptr<MovieReader>, std::string>(const std::string& path)>;

// Regular files only, opened without blocking, so a FIFO or a device named by
// a session can never hold the thread (and with it the pool's shutdown):
// "path: reason"; a file that is no movie gives the movie reader's text.
std::expected<std::unique_ptr<MovieReader>, std::string> open_movie_file(const std::string& path);

struct SlotKey {
    MovieKey movie;
    std::int64_t ms = 0;
    std::uint32_t width = 0;
    friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
};

// Milliseconds, halves away from zero; saturating.
std::int64_t slot_ms(double t);
// Quarter frames: floor(t × max(rate, 1) × 4); a rate that is not a number counts as 1.
std::int64_t quarter_frame(double t, double frame_rate);

struct FrameJob {
    std::string path;
    MovieKey key;
    double t = 0.0;
};
struct ThumbJob {
    std::string path;
    MovieKey key;
    double t = 0.0;
    std::uint32_t width = 0;
    SlotKey slot;
};
using Job = std::variant<FrameJob, ThumbJob>;

using Picture = std::expected<video::SharedFrame, std::string>;
struct InfoDone {
    MovieKey key;
    std::expected<video::MovieInfo, std::string> info;
};
struct FrameDone {
    MovieKey key;
    double t = 0.0;
    Picture picture;
};
struct ThumbDone {
    SlotKey slot;
    Picture picture;
};
using Done = std::variant<InfoDone, FrameDone, ThumbDone>;

inline constexpr std::size_t kMaxQueuedThumbs = 96;
inline constexpr std::size_t kMaxSlots = 600;
inline constexpr std::size_t kMaxOpenMovies = 8;
inline constexpr double kPendingExpiry = 2.0;

// The decode thread's side: opened movies by key (or why they failed).
class Worker {
public:
    explicit Worker(MovieOpener opener) : opener_(std::move(opener)) {}
    MovieReader* open(const MovieKey& key, const std::string& path, std::vector<Done>& results);
    std::vector<Done> run(const Job& job);
    std::size_t open_count() const { return movies_.size(); }

private:
    using Entry = std::variant<std::unique_ptr<MovieReader>, std::string>;
    MovieOpener opener_;
    std::map<MovieKey, Entry> movies_;
};

namespace backend {

struct Queue {
    std::optional<FrameJob> frame;
    std::deque<ThumbJob> thumbs;  // oldest at the front
    bool stop = false;
};

struct Shared {
    std::mutex lock;
    std::condition_variable cv;
    Queue queue;
};

// Unbounded; a send fails once the receiving side is closed.
struct Channel {
    std::mutex lock;
    std::deque<Done> items;
    bool closed = false;
};

// The thread's body.
void run(std::shared_ptr<Shared> shared, std::shared_ptr<Channel> channel, MovieOpener opener,
         std::function<void()> wake);

}  // namespace backend

// The pool's connection to the thread. Dropping it stops the thread and
// waits for it: a job still running finishes first (its results go nowhere),
// so nothing decodes or wakes a window that is gone after the pool.
class Backend {
public:
    // Nothing when the thread cannot be started.
    static std::unique_ptr<Backend> start(MovieOpener opener, std::function<void()> wake);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    void submit(Job job);
    std::vector<SlotKey> queued_thumbs();
    std::vector<Done> take();

private:
    Backend() = default;
    std::shared_ptr<backend::Shared> shared_;
    std::shared_ptr<backend::Channel> channel_;
    std::thread thread_;
};

struct Slot {
    enum class State : std::uint8_t { Ready, Pending, Failed };
    State state = State::Pending;
    imx::TextureHandle texture;
    double requested = 0.0;
};

struct CurrentPicture {
    MovieKey key;
    imx::TextureHandle texture;
};

// GUI thread only.
class VideoPool {
public:
    // `opener` and `wake` stand in for the file reader and the window's wake-up
    // (tests pass fakes); empty ones take the program's own.
    explicit VideoPool(MovieOpener opener = {}, std::function<void()> wake = {});
    ~VideoPool();
    VideoPool(const VideoPool&) = delete;
    VideoPool& operator=(const VideoPool&) = delete;

    void request_frame(imx::Context& ctx, const MovieKey& key, const std::string& path, double t, double frame_rate);
    void poll(imx::Context& ctx);
    std::optional<imx::TextureHandle> thumb(imx::Context& ctx, const MovieKey& key, const std::string& path,
                                            std::uint32_t width, double t);

    const std::map<MovieKey, std::expected<video::MovieInfo, std::string>>& infos() const { return infos_; }
    const std::optional<CurrentPicture>& current() const { return current_; }
    const std::optional<std::pair<MovieKey, std::string>>& last_frame_error() const { return last_frame_error_; }
    const std::map<SlotKey, Slot>& slots() const { return slots_; }
    bool started() const { return backend_ != nullptr; }
    bool start_failed() const { return start_failed_; }
    // Test seam: the thread's queue as it stands.
    Backend* backend() { return backend_.get(); }

private:
    bool ensure_backend();

    MovieOpener opener_;
    std::function<void()> wake_;
    std::optional<std::pair<MovieKey, std::int64_t>> last_request_;
    std::optional<CurrentPicture> current_;
    std::optional<std::pair<MovieKey, std::string>> last_frame_error_;
    std::map<MovieKey, std::expected<video::MovieInfo, std::string>> infos_;
    std::map<SlotKey, Slot> slots_;
    bool start_failed_ = false;
    std::unique_ptr<Backend> backend_;  // last: goes first, before the textures
};

}  // namespace quorvane::gui::video_track

/*
 * Turns the drawing code's requests for movie frames and thumbnails into textures, with opening
 * and decoding done on a second thread. request_frame and thumb put jobs into a shared queue, the
 * thread's loop hands each to its Worker, and the answers wait in a channel until poll takes them
 * and loads the textures. The thread starts with the first request that needs it. Queue and
 * channel each have their own lock, and no code here holds both at once.
 */
#include "gui/video/pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/fd.h"
#include "imx/context.h"
#include "imx/window.h"
#include "video/isobmff/source.h"

namespace quorvane::gui::video_track {

namespace {

class MovieFile final : public MovieReader {
public:
    explicit MovieFile(video::Movie movie) : movie_(std::move(movie)), times_(movie_.presentation_times()) {}
    video::MovieInfo info() const override { return movie_.info(); }
    double duration() const override { return movie_.duration(); }
    const std::vector<double>& times() const override { return times_; }
    std::expected<video::SharedFrame, video::VideoError> frame(std::uint64_t index) override {
        return movie_.frame(index);
    }
    std::expected<video::SharedFrame, video::VideoError> thumbnail_at(std::uint32_t width, double t) override {
        return movie_.thumbnail_at(width, t);
    }

private:
    // Must stay declared before times_: members are built in this order, and times_ is filled from
    // movie_ once the constructor's argument has been moved away.
    video::Movie movie_;
    std::vector<double> times_;
};

std::string error_text(const std::string& path, int err) { return fmt::format("{}: {}", path, std::strerror(err)); }

}  // namespace

std::expected<std::unique_ptr<MovieReader>, std::string> open_movie_file(const std::string& path) {
    int fd = base::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) return std::unexpected(error_text(path, errno));
    // The type is read from the open descriptor, not from the path, so it holds for the very file
    // that will be read even if the path is renamed meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the cause of the failed fstat is kept first.
        const int err = errno;
        ::close(fd);
        return std::unexpected(error_text(path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("{}: not a regular file", path));
    }
    auto source = std::make_shared<video::isobmff::FileSource>(fd);
    auto movie = video::Movie::open_source(std::move(source));
    if (!movie) return std::unexpected(movie.error().message());
    return std::make_unique<MovieFile>(std::move(*movie));
}

std::int64_t slot_ms(double t) {
    const double v = std::round(t * 1000.0);  // std::round takes halves away from zero
    // A NaN would fail both comparisons below and reach the cast, where converting it is
    // undefined.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// At 24 frames per second t = 1.0 gives 96 and t = 1.01 gives floor(96.96) = 96, one and the same
// request; t = 1.02 gives 97.
std::int64_t quarter_frame(double t, double frame_rate) {
    // std::max(NaN, 1.0) would return the NaN, as its comparison is false, hence the separate
    // test.
    const double rate = std::isnan(frame_rate) ? 1.0 : std::max(frame_rate, 1.0);
    const double v = std::floor(t * rate * 4.0);
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// ---- Worker ------------------------------------------------------------------------------------

MovieReader* Worker::open(const MovieKey& key, const std::string& path, std::vector<Done>& results) {
    // A key whose opening failed gives null here; it is neither tried nor reported again while its
    // entry stays.
    if (auto it = movies_.find(key); it != movies_.end()) {
        auto* m = std::get_if<std::unique_ptr<MovieReader>>(&it->second);
        return m ? m->get() : nullptr;
    }
    auto opened = opener_ ? opener_(path) : open_movie_file(path);
    Entry entry;
    if (opened && *opened) {
        results.push_back(InfoDone{key, (*opened)->info()});
        entry = std::move(*opened);
    } else {
        std::string text = opened ? std::string("not a readable movie") : std::move(opened.error());
        results.push_back(InfoDone{key, std::unexpected(text)});
        entry = std::move(text);
    }
    // At eight entries, failures included, a new key empties the whole map; movies still wanted
    // are reopened by their next job and send another InfoDone. Clearing comes before the
    // insertion so that the returned pointer refers to an entry that stays.
    if (movies_.size() >= kMaxOpenMovies) movies_.clear();
    auto [it, _] = movies_.emplace(key, std::move(entry));
    auto* m = std::get_if<std::unique_ptr<MovieReader>>(&it->second);
    return m ? m->get() : nullptr;
}

// Gives the answers in the order poll applies them: an InfoDone first if this job had to open the
// movie, then one FrameDone or ThumbDone, on failure too.
std::vector<Done> Worker::run(const Job& job) {
    std::vector<Done> out;
    if (const auto* f = std::get_if<FrameJob>(&job)) {
        MovieReader* movie = open(f->key, f->path, out);
        auto picture = [&]() -> Picture {
            if (!movie) return std::unexpected(std::string("movie offline"));
            const double t = f->t;
            // Written as !(t < duration) so that a NaN duration is refused as well; t equal to the
            // duration is already past the end.
            if (!std::isfinite(t) || t < 0.0 || !(t < movie->duration()))
                return std::unexpected(video::VideoError::no_frame().message());
            // The 1e-7 s margin lets a time that rounding put just below a picture's start choose
            // that picture. With times 0, 0.5 and 1.0, t = 0.49999995 searches for 0.50000005,
            // upper_bound stops at 1.0, and the index is 2 - 1 = 1.
            const std::vector<double>& times = movie->times();
            // The last picture shown at or before t; the first when t lies before it.
            const auto after = std::upper_bound(times.begin(), times.end(), t + 1e-7);
            const std::uint64_t index =
                after == times.begin() ? 0 : static_cast<std::uint64_t>(after - times.begin() - 1);
            auto frame = movie->frame(index);
            if (!frame) return std::unexpected(frame.error().message());
            return *frame;
        }();
        out.push_back(FrameDone{f->key, f->t, std::move(picture)});
    } else {
        const auto& th = std::get<ThumbJob>(job);
        MovieReader* movie = open(th.key, th.path, out);
        Picture picture = std::unexpected(std::string("movie offline"));
        if (movie) {
            auto frame = movie->thumbnail_at(th.width, th.t);
            picture = frame ? Picture(*frame) : Picture(std::unexpected(frame.error().message()));
        }
        out.push_back(ThumbDone{th.slot, std::move(picture)});
    }
    return out;
}

// ---- The thread ------------------------------------------------------------------------------

namespace backend {

void run(std::shared_ptr<Shared> shared, std::shared_ptr<Channel> channel, MovieOpener opener,
         std::function<void()> wake) {
    auto worker = std::make_unique<Worker>(opener);
    for (;;) {
        Job job;
        {
            std::unique_lock lk(shared->lock);
            for (;;) {
                // Looked at before any job, so thumbnails still queued at shutdown are left
                // undone.
                if (shared->queue.stop) return;
                // A frame goes ahead of the thumbnails, and submit overwrites this single place,
                // so of several waiting frame requests just the newest is decoded.
                if (shared->queue.frame) {
                    job = std::move(*shared->queue.frame);
                    shared->queue.frame.reset();
                    break;
                }
                if (!shared->queue.thumbs.empty()) {
                    job = std::move(shared->queue.thumbs.back());  // newest first
                    shared->queue.thumbs.pop_back();
                    break;
                }
                shared->cv.wait(lk);
            }
        }
        std::vector<Done> results;
        try {
            results = worker->run(job);
        } catch (...) {
            // A decoder gave up in a way it should not: start over with no movies open.
            results.clear();
            worker = std::make_unique<Worker>(opener);
        }
        {
            std::lock_guard lk(channel->lock);
            if (channel->closed) return;
            for (Done& d : results) channel->items.push_back(std::move(d));
        }
        // Called with the channel's lock released and the results in place, so the woken thread
        // can take them at once.
        if (wake) wake();
    }
}

}  // namespace backend

std::unique_ptr<Backend> Backend::start(MovieOpener opener, std::function<void()> wake) {
    std::unique_ptr<Backend> b(new Backend());
    // Both are made before the thread: if std::thread throws, b is destroyed on the way out and
    // ~Backend locks them.
    b->shared_ = std::make_shared<backend::Shared>();
    b->channel_ = std::make_shared<backend::Channel>();
    try {
        b->thread_ = std::thread(backend::run, b->shared_, b->channel_, std::move(opener), std::move(wake));
    } catch (...) {
        return nullptr;
    }
    pthread_setname_np(b->thread_.native_handle(), "video-decode");
    return b;
}

Backend::~Backend() {
    {
        // Set under the lock, so the thread cannot find stop false and then miss the notification
        // just before it waits.
        std::lock_guard lk(shared_->lock);
        shared_->queue.stop = true;
    }
    shared_->cv.notify_all();
    {
        std::lock_guard lk(channel_->lock);
        channel_->closed = true;
        channel_->items.clear();
    }
    // Joined with both locks free, because the thread needs them to see stop or closed. It is not
    // joinable when start could not create it.
    if (thread_.joinable()) thread_.join();
}

void Backend::submit(Job job) {
    {
        std::lock_guard lk(shared_->lock);
        if (auto* f = std::get_if<FrameJob>(&job)) {
            shared_->queue.frame = std::move(*f);
        } else {
            auto& thumbs = shared_->queue.thumbs;
            // Past 96 the oldest job is dropped without an answer; its slot stays Pending until
            // poll expires it, and the next thumb call queues it afresh.
            thumbs.push_back(std::move(std::get<ThumbJob>(job)));
            while (thumbs.size() > kMaxQueuedThumbs) thumbs.pop_front();
        }
    }
    shared_->cv.notify_one();
}

std::vector<SlotKey> Backend::queued_thumbs() {
    std::lock_guard lk(shared_->lock);
    std::vector<SlotKey> out;
    out.reserve(shared_->queue.thumbs.size());
    for (const ThumbJob& j : shared_->queue.thumbs) out.push_back(j.slot);
    return out;
}

std::vector<Done> Backend::take() {
    std::lock_guard lk(channel_->lock);
    std::vector<Done> out(std::make_move_iterator(channel_->items.begin()),
                          std::make_move_iterator(channel_->items.end()));
    channel_->items.clear();
    return out;
}

// ---- The pool --------------------------------------------------------------------------------

namespace {

// A view into the frame, good while its SharedFrame lives; in poll the Done being handled keeps
// it.
std::span<const std::uint8_t> bytes_of(const video::Frame& f) { return f.rgba; }

}  // namespace

VideoPool::VideoPool(MovieOpener opener, std::function<void()> wake)
    : opener_(std::move(opener)), wake_(wake ? std::move(wake) : std::function<void()>([] { imx::Window::wake(); })) {}

VideoPool::~VideoPool() = default;

bool VideoPool::ensure_backend() {
    if (!backend_ && !start_failed_) {
        backend_ = Backend::start(opener_, wake_);
        if (!backend_) start_failed_ = true;
    }
    return backend_ != nullptr;
}

void VideoPool::request_frame(imx::Context&, const MovieKey& key, const std::string& path, double t,
                              double frame_rate) {
    const std::int64_t q = quarter_frame(t, frame_rate);
    if (last_request_ && last_request_->first == key && last_request_->second == q) return;
    last_request_ = {key, q};
    if (ensure_backend()) backend_->submit(FrameJob{path, key, t});
}

std::optional<imx::TextureHandle> VideoPool::thumb(imx::Context& ctx, const MovieKey& key, const std::string& path,
                                                   std::uint32_t width, double t) {
    const SlotKey sk{key, slot_ms(t), width};
    if (auto it = slots_.find(sk); it != slots_.end()) {
        if (it->second.state == Slot::State::Ready) return it->second.texture;
        return std::nullopt;
    }
    // Pending slots stay, since erasing one would let the next call queue a job already under way.
    if (slots_.size() >= kMaxSlots)
        std::erase_if(slots_, [](const auto& kv) { return kv.second.state != Slot::State::Pending; });
    slots_.emplace(sk, Slot{Slot::State::Pending, {}, ctx.input().time()});
    if (ensure_backend()) backend_->submit(ThumbJob{path, key, t, width, sk});
    return std::nullopt;
}

void VideoPool::poll(imx::Context& ctx) {
    if (!backend_) return;
    std::vector<Done> results = backend_->take();
    const std::vector<SlotKey> queued_list = backend_->queued_thumbs();
    const std::set<SlotKey> queued(queued_list.begin(), queued_list.end());
    imx::TextureStore& store = ctx.textures();
    for (Done& d : results) {
        if (auto* info = std::get_if<InfoDone>(&d)) {
            infos_.insert_or_assign(info->key, std::move(info->info));
        } else if (auto* fr = std::get_if<FrameDone>(&d)) {
            if (!fr->picture) {
                last_frame_error_ = std::pair{fr->key, std::move(fr->picture.error())};
                continue;
            }
            const video::Frame& f = **fr->picture;
            if (current_ && current_->texture) {
                // Replacing the contents keeps the handle, so successive frames share one texture.
                store.replace(current_->texture, f.width, f.height, bytes_of(f));
                current_->key = fr->key;
            } else {
                current_ = CurrentPicture{fr->key, store.load("video-frame", f.width, f.height, bytes_of(f))};
            }
            last_frame_error_.reset();
        } else {
            auto& th = std::get<ThumbDone>(d);
            Slot slot;
            if (th.picture) {
                const video::Frame& f = **th.picture;
                const std::string name = fmt::format("video-thumb-{}:{:016x}@{}ms/{}", th.slot.movie.source,
                                                     th.slot.movie.path_hash, th.slot.ms, th.slot.width);
                slot.state = Slot::State::Ready;
                slot.texture = store.load(name, f.width, f.height, bytes_of(f));
            } else {
                slot.state = Slot::State::Failed;
            }
            slots_.insert_or_assign(th.slot, std::move(slot));
        }
    }
    const double now = ctx.input().time();
    // Frees slots whose job was pushed out of the queue or ended without an answer, so a later
    // thumb call can ask again. An answer that arrives after its slot was dropped is still stored
    // by insert_or_assign above.
    std::erase_if(slots_, [&](const auto& kv) {
        return kv.second.state == Slot::State::Pending && now - kv.second.requested > kPendingExpiry &&
               !queued.contains(kv.first);
    });
}

}  // namespace quorvane::gui::video_track

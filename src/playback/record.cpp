/*
 * Carries live input along two paths that one input callback feeds. InputRing keeps the newest
 * half second for monitoring and lets old samples go, while the record ring keeps everything it
 * has room for and makes up for lost input with silence of the same length. A writer thread drains
 * the record ring into one TakeWriter per take, each of which writes float WAV files and starts a
 * new one when a file is full. Recorder ties this together: open starts the stream, arm creates
 * the files and then sets the recording flag, and finish clears the flag, joins the thread and
 * collects the result. The ring indices count samples without wrapping and are masked on access.
 */
#include "playback/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "audio-io/wav.h"
#include "base/fd.h"
#include "base/file.h"
#include "log/log.h"

namespace quorvane::playback {

namespace {

constexpr std::string_view kTarget = "quorvane_playback::record";

std::string sys_text(int err) { return std::generic_category().message(err); }

// "1:02:03" (hours, minutes, seconds) for `frames` at `rate`; "0:00:00" without a rate.
std::string duration_text(std::uint64_t frames, std::uint32_t rate) {
    const std::uint64_t s = rate == 0 ? 0 : frames / rate;
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// Sleeps the whole interval even when a signal cuts it short.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---- InputRing ----

InputRing::InputRing(std::uint32_t channels, std::uint32_t sample_rate)
    : channels_(std::max<std::uint32_t>(channels, 1)),
      limit_(sample_rate == 0 ? std::size_t{channels_} * 24000 : std::size_t{channels_} * (sample_rate / 2)),
      sample_rate_(sample_rate) {
    // At a rate of 1 the halved rate is 0, so the limit is raised to one frame.
    limit_ = std::max<std::size_t>(limit_, channels_);
    // Twice the limit leaves the newest `limit` samples intact while a push of up to `limit` more
    // is under way. The power of two lets the mask replace a modulo. For stereo at 48000 the limit
    // is 48000 samples and the capacity 131072.
    capacity_ = std::bit_ceil(2 * limit_);
    mask_ = capacity_ - 1;
    // Made once: the input callback never allocates.
    buf_ = std::make_unique<std::atomic<float>[]>(capacity_);
    for (std::size_t i = 0; i < capacity_; ++i) buf_[i].store(0.0f, std::memory_order_relaxed);
}

// The writer never looks at the reader's place: it overwrites the oldest samples and leaves it to
// pop_into to notice. The samples are stored first and the index is published with release, so a
// reader that sees the new index also sees the samples behind it.
void InputRing::push(std::span<const float> samples) noexcept {
    std::uint64_t w = write_.load(std::memory_order_relaxed);
    // Only the newest `limit` samples can ever be read.
    if (samples.size() > limit_) {
        // The index moves over the skipped samples as well, so it still counts all input that
        // arrived.
        w += samples.size() - limit_;
        samples = samples.subspan(samples.size() - limit_);
    }
    for (std::size_t k = 0; k < samples.size(); ++k) buf_[(w + k) & mask_].store(samples[k], std::memory_order_relaxed);
    write_.store(w + samples.size(), std::memory_order_release);
}

// Resamples by linear interpolation from the device rate to the session rate. phase_ is the
// fractional place between two input frames and carries over between calls, so block edges stay
// smooth. At 44100 into 48000 the step is 0.91875: the first output frames sit at 0 and 0.91875,
// and the third at 1.8375, which moves read_ on one frame and leaves 0.8375. Output that the queue
// cannot fill stays zero from the fill at the top.
void InputRing::pop_into(std::span<std::vector<float>> out, std::size_t frames, std::uint32_t session_rate) noexcept {
    for (auto& b : out) std::fill_n(b.begin(), std::min(b.size(), frames), 0.0f);
    const double step =
        (sample_rate_ != 0 && session_rate != 0) ? double(sample_rate_) / double(session_rate) : 1.0;
    const std::size_t c = channels_;
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    if (w - seen_ >= limit_) {
        // Nobody read for the queue's whole length (live input was not in
        // use): keep only what this call needs, so monitoring starts now.
        const double need = (std::ceil(static_cast<double>(frames) * step) + 2.0) * static_cast<double>(c);
        if (need < static_cast<double>(w - read_)) read_ = w - static_cast<std::uint64_t>(need);
        phase_ = 0.0;
    }
    // The writer has dropped what lies more than `limit` behind it.
    if (w - read_ > limit_) read_ = w - limit_;
    seen_ = w;
    const std::uint64_t first = read_;
    std::uint64_t count = w - read_;
    std::size_t written = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        bool dry = false;
        while (phase_ >= 1.0) {
            // Moving on a frame must leave two to interpolate between. When it cannot, phase_
            // keeps its value of 1 or more, and the next call makes the move once more input has
            // arrived.
            if (count < 2 * c) {
                dry = true;
                break;
            }
            read_ += c;
            count -= c;
            phase_ -= 1.0;
        }
        if (dry || count < 2 * c) break;
        const float f = static_cast<float>(phase_);
        for (std::size_t j = 0; j < c && j < out.size(); ++j) {
            if (i >= out[j].size()) continue;
            const float a = at(read_ + j);
            const float b = at(read_ + c + j);
            out[j][i] = a + (b - a) * f;
        }
        written = i + 1;
        phase_ += step;
    }
    // Half a second arrived while this ran: what was read may be overwritten.
    if (write_.load(std::memory_order_acquire) - first > capacity_) {
        for (auto& b : out) std::fill_n(b.begin(), std::min(b.size(), written), 0.0f);
    }
}

// Capped at the limit, since the reader skips whatever lies further behind the writer.
std::size_t InputRing::queued() const noexcept {
    return static_cast<std::size_t>(std::min<std::uint64_t>(write_.load(std::memory_order_acquire) - read_, limit_));
}

// ---- record::Shared ----

namespace record {

std::size_t Shared::capacity_for(std::uint32_t channels, std::uint32_t sample_rate) noexcept {
    // Room for four seconds, held between 2 and 2^25 samples before rounding up. Stereo at 48000
    // wants 384000 samples and gets 524288. The upper cap is itself a power of two, so rounding
    // cannot pass it.
    const std::uint64_t want = std::uint64_t{4} * sample_rate * std::max<std::uint32_t>(channels, 1);
    const std::uint64_t capped = std::min<std::uint64_t>(std::max<std::uint64_t>(want, 2), std::uint64_t{1} << 25);
    return static_cast<std::size_t>(std::bit_ceil(capped));
}

Shared::Shared(std::uint32_t channels, std::uint32_t sample_rate)
    : capacity(capacity_for(channels, sample_rate)), mask(capacity - 1) {
    buffer = std::make_unique<float[]>(capacity);  // zeroed
}

// Keeps the take in time when the ring fills up: samples that find no room are counted in `owed`
// and go in later as zeros, ahead of newer input. With 100 places free, 30 owed and a block of
// 128, it writes 30 zeros and 70 samples, and then owes 58. The debt is dropped while recording is
// off, so it never reaches the next take.
void Producer::push(std::span<const float> samples) noexcept {
    Shared& s = *shared;
    if (!s.recording.load(std::memory_order_acquire)) {
        owed = 0;
        return;
    }
    const auto room = [&s] {
        const std::uint64_t used = s.write_index.load(std::memory_order_relaxed) -
                                   s.read_index.load(std::memory_order_acquire);
        // The acquire load of read_index pairs with the writer thread's release store, so a place
        // is reused only after it has been copied out.
        return used >= s.capacity ? std::uint64_t{0} : s.capacity - used;
    };
    std::uint64_t free = room();
    const std::uint64_t owed_before = owed;
    const std::uint64_t z = std::min(free, owed);
    std::uint64_t w = s.write_index.load(std::memory_order_relaxed);
    for (std::uint64_t k = 0; k < z; ++k) s.buffer[(w + k) & s.mask] = 0.0f;
    w += z;
    s.write_index.store(w, std::memory_order_release);
    owed -= z;
    std::uint64_t h = 0;
    // New samples may follow only once the whole debt is paid, or they would land too early in the
    // take. Otherwise the entire block joins the debt.
    if (free >= owed_before) {
        free = room();
        h = std::min<std::uint64_t>(free, samples.size());
        for (std::uint64_t k = 0; k < h; ++k) s.buffer[(w + k) & s.mask] = samples[k];
        s.write_index.store(w + h, std::memory_order_release);
    }
    const std::uint64_t lost = samples.size() - h;
    // The sum stops at the largest value instead of wrapping round to a small debt.
    owed = owed > std::numeric_limits<std::uint64_t>::max() - lost ? std::numeric_limits<std::uint64_t>::max()
                                                                     : owed + lost;
    s.dropped.fetch_add(lost, std::memory_order_relaxed);
}

}  // namespace record

// ---- TakeWriter ----

TakeWriter::TakeWriter(model::TrackId track, std::vector<std::uint32_t> channels, std::filesystem::path path,
                       base::Fd folder, int fd, std::uint32_t sample_rate, TakeLimits limits)
    : channels_(std::move(channels)),
      path_(std::move(path)),
      first_path_(path_),
      folder_(std::move(folder)),
      fd_(fd),
      track_(track),
      sample_rate_(sample_rate),
      limits_(limits) {
    // A file holds one frame at least, or the take would never move on.
    limits_.file_frames = std::max<std::uint64_t>(limits_.file_frames, 1);
}

// The descriptor is exchanged for -1, so the destructor of the moved-from writer closes nothing.
// Writers move into a vector and then into the thread's task, and the file stays open throughout.
TakeWriter::TakeWriter(TakeWriter&& o) noexcept
    : channels_(std::move(o.channels_)),
      path_(std::move(o.path_)),
      first_path_(std::move(o.first_path_)),
      folder_(std::move(o.folder_)),
      fd_(std::exchange(o.fd_, -1)),
      error_(std::move(o.error_)),
      track_(o.track_),
      frames_(o.frames_),
      sample_rate_(o.sample_rate_),
      limits_(o.limits_),
      offset_(o.offset_),
      done_(std::move(o.done_)),
      part_(o.part_),
      bytes_(std::move(o.bytes_)) {}

TakeWriter::~TakeWriter() { close(); }

void TakeWriter::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Hands over the full files first and the current one last, so they come in take order and the
// caller owns the descriptors. A current file without a single frame is removed instead of being
// returned.
std::vector<TakeFile> TakeWriter::release_files() noexcept {
    std::vector<TakeFile> out = std::move(done_);
    done_.clear();
    if (frames_ > 0) {
        out.push_back({path_, base::Fd(std::exchange(fd_, -1)), offset_, frames_});
    } else {
        discard();
    }
    return out;
}

std::filesystem::path TakeWriter::part_path(const std::filesystem::path& path, std::uint32_t part) {
    if (part <= 1) return path;
    // The file system takes names of at most 255 bytes: a long stem gives way
    // to the part number, cut at a character boundary so the name stays text.
    constexpr std::size_t kNameMax = 255;
    // Part 2 of "take.wav" becomes "take-2.wav". If the stem is 251 bytes long, the 6-byte tail
    // leaves room for 249, and the cut moves further back while it would fall on a UTF-8
    // continuation byte.
    std::string stem = path.stem().native();
    const std::string tail = fmt::format("-{}{}", part, path.extension().native());
    if (stem.size() + tail.size() > kNameMax) {
        std::size_t cut = tail.size() < kNameMax ? kNameMax - tail.size() : 0;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return path.parent_path() / (stem + tail);
}

std::expected<TakeWriter, std::string> TakeWriter::create(model::TrackId track, std::vector<std::uint32_t> channels,
                                                          std::filesystem::path path, std::uint32_t sample_rate,
                                                          TakeLimits limits) {
    // Reads `path` when it is called, so it must not be used once the path has been moved into the
    // writer.
    const auto failed = [&](std::string_view text) {
        return std::unexpected(fmt::format("{}: {}", path.string(), text));
    };
    const std::string name = path.filename().native();
    // These names stand for no file that could be created, so they are refused before any folder
    // is made.
    if (name.empty() || name == "." || name == "..") return failed(sys_text(EISDIR));
    // The folder is walked as every output's (another user's link in a shared
    // sticky folder is refused, not followed to make folders or the take), and
    // the take made inside the folder that walk opened, never by the path again.
    auto folder = base::open_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), true);
    if (!folder) return failed(folder.error().message());
    // Exclusive: an existing take (or a link planted in its place) is never
    // truncated or followed.
    const int fd = base::retry_eintr([&] {
        return ::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0) return failed(sys_text(errno));
    TakeWriter w(track, std::move(channels), std::move(path), std::move(*folder), fd, sample_rate, limits);
    // Written at once with zero frames, so the samples that follow start behind the header.
    w.write_header();
    if (w.error_) {
        std::string e = *w.error_;
        w.close();
        return std::unexpected(std::move(e));
    }
    return w;
}

void TakeWriter::discard() noexcept {
    // By the folder the take was made in (the path's names may lead elsewhere
    // now), and only while the name still leads to the file written: another
    // file put in its place meanwhile (a user's) is not ours to remove.
    struct stat mine {}, there {};
    const bool own = fd_ >= 0 && folder_.valid() && ::fstat(fd_, &mine) == 0 &&
                     ::fstatat(folder_.get(), path_.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                     mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
    if (own) ::unlinkat(folder_.get(), path_.filename().c_str(), 0);
    close();
}

void TakeWriter::fail(std::string_view text) {
    // The first error stays, as later ones are often only its consequences. Once it is set,
    // write() takes no more input.
    if (!error_) error_ = fmt::format("{}: {}", path_.string(), text);
}

namespace {

// `done` counts the bytes that reached the file, also when it fails.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::string& err, std::size_t* done = nullptr) {
    // write() may take fewer bytes than it is offered, so the loop goes on from where it stopped.
    // A return of 0 counts as a failure, or the loop could spin for ever.
    while (n > 0) {
        const ssize_t w = base::retry_eintr([&] { return ::write(fd, p, n); });
        if (w < 0) {
            err = sys_text(errno);
            return false;
        }
        if (w == 0) {
            err = "failed to write whole buffer";
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        if (done != nullptr) *done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// Rewrites the header in place with the present frame count. It runs at creation, about once a
// second while recording and at the end of each file, so a take cut off by a crash still has a
// header that covers most of it.
void TakeWriter::write_header() {
    if (fd_ < 0) return;
    const auto header = audio_io::wav::header(static_cast<std::uint16_t>(std::min<std::size_t>(channels_.size(), 65535)),
                                              sample_rate_, 32, true, std::nullopt, false, 0, frames_, false);
    if (!header) {
        fail(header.error().message());
        return;
    }
    std::string err;
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
        fail(sys_text(errno));
        return;
    }
    if (!write_all(fd_, header->data(), header->size(), err)) {
        fail(err);
        return;
    }
    // Back to the end, because write_frames appends at the current position and would otherwise
    // overwrite the start of the audio.
    if (::lseek(fd_, 0, SEEK_END) < 0) fail(sys_text(errno));
}

bool TakeWriter::next_file() {
    // The file ends whole: its header tells its final length.
    write_header();
    if (error_) return false;
    // Exclusive, in the folder the take was made in; a name taken meanwhile
    // is passed over.
    constexpr std::uint32_t kTries = 1000;
    for (std::uint32_t tries = 0; tries < kTries; ++tries) {
        ++part_;
        std::filesystem::path next = part_path(first_path_, part_);
        const std::string name = next.filename().native();
        const int fd = base::retry_eintr([&] {
            return ::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
        // Only a name already taken leads to the next number. Any other failure would most likely
        // repeat, so it ends the take with an error.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error_ = fmt::format("{}: {}", next.string(), sys_text(errno));
            return false;
        }
        // The next file is already open here, so a failure above leaves the current one in place
        // for release_files. The exchange puts the new descriptor in and passes the old one to the
        // finished entry in one step.
        done_.push_back({path_, base::Fd(std::exchange(fd_, fd)), offset_, frames_});
        // The next file starts where this one ended: after a first file of 1000 frames at offset
        // 0, the second gets offset 1000.
        offset_ += frames_;
        frames_ = 0;
        path_ = std::move(next);
        write_header();
        return !error_;
    }
    error_ = fmt::format("{}: no free name for the next part of the take", first_path_.string());
    return false;
}

// Splits a block at file boundaries so that no frame is lost between parts. With a file limit of
// 1000, 900 frames written and 256 arriving, 100 go into this file and 156 into the next. `width`
// is the number of channels in the interleaved input, not in the take.
void TakeWriter::write(std::span<const float> samples, std::size_t width) {
    if (width == 0) return;
    std::size_t left = samples.size() / width;
    // Input past the pass limit is dropped: stopped() says so.
    while (left > 0 && !error_ && fd_ >= 0 && !stopped()) {
        if (frames_ >= limits_.file_frames && !next_file()) return;
        const std::uint64_t room =
            std::min(limits_.file_frames - frames_, limits_.pass_frames - total_frames());
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
        write_frames(samples.first(n * width), width);
        samples = samples.subspan(n * width);
        left -= n;
    }
}

void TakeWriter::write_frames(std::span<const float> samples, std::size_t width) {
    const std::size_t frames = samples.size() / width;
    if (frames == 0) return;
    bytes_.resize(frames * channels_.size() * 4);
    std::uint8_t* p = bytes_.data();
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples.data() + f * width;
        for (std::uint32_t ch : channels_) {
            // A take may ask for a channel that the input does not have; it is recorded as
            // silence, so the file keeps its channel count.
            const float v = ch < width ? frame[ch] : 0.0f;
            const auto bits = std::bit_cast<std::uint32_t>(v);
            // Lowest byte first, as WAV requires, whatever the byte order of the machine.
            p[0] = static_cast<std::uint8_t>(bits);
            p[1] = static_cast<std::uint8_t>(bits >> 8);
            p[2] = static_cast<std::uint8_t>(bits >> 16);
            p[3] = static_cast<std::uint8_t>(bits >> 24);
            p += 4;
        }
    }
    std::string err;
    std::size_t done = 0;
    if (!write_all(fd_, bytes_.data(), bytes_.size(), err, &done)) {
        // A full disk cuts a write short: the whole frames that reached the
        // file stay in the take, and the header will say so.
        frames_ += done / (channels_.size() * 4);
        fail(err);
        return;
    }
    frames_ += frames;
}

// ---- the take writer thread ----

TakeResult write_takes(record::Shared& ring, std::vector<TakeWriter>& writers, std::uint32_t channels,
                       std::uint32_t rate) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    const std::size_t w = std::max<std::uint32_t>(channels, 1);
    std::vector<float> pending;
    for (;;) {
        // Read before the indices, so that the pass that finds recording off still drains what the
        // ring holds before the loop ends. Read afterwards, the flag could end the loop with
        // samples left behind.
        const bool rec = ring.recording.load(std::memory_order_acquire);
        const std::uint64_t r = ring.read_index.load(std::memory_order_relaxed);
        const std::uint64_t wr = ring.write_index.load(std::memory_order_acquire);
        for (std::uint64_t i = r; i < wr; ++i) pending.push_back(ring.buffer[i & ring.mask]);
        // Stored only after the copy, as it gives the places back to the producer. The files are
        // written from `pending`, so a slow disk does not hold on to the samples already copied.
        ring.read_index.store(wr, std::memory_order_release);
        // The ring may end in the middle of a frame, since the producer stores as many samples as
        // fit. The rest stays in `pending` and leads the next pass, which keeps the channels in
        // step.
        const std::size_t f = pending.size() / w;
        if (f > 0) {
            const std::span<const float> whole(pending.data(), f * w);
            for (auto& writer : writers) writer.write(whole, w);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(f * w));
        }
        if (!rec) break;
        if (Clock::now() - last >= std::chrono::seconds(1)) {
            last = Clock::now();
            for (auto& writer : writers) writer.write_header();
        }
        sleep_ms(10);
    }
    TakeResult result;
    std::uint64_t stopped_at = 0;
    for (auto& writer : writers) {
        writer.write_header();
        if (writer.stopped()) stopped_at = std::max(stopped_at, writer.total_frames());
        // Numbers the files of one take from 0 in the order in which they were written.
        std::uint32_t part = 0;
        for (TakeFile& file : writer.release_files())
            result.takes.push_back({writer.track(), std::move(file.path), std::move(file.file), part++, file.offset});
        if (!result.error && writer.error()) result.error = writer.error();
        writer.close();
    }
    result.full = stopped_at > 0;
    // A write error takes precedence over the message about the limit, but `full` is set in both
    // cases.
    if (!result.error && result.full)
        result.error = fmt::format("the takes stopped after {}: the session can hold no more audio",
                                   duration_text(stopped_at, rate));
    return result;
}

// ---- Recorder ----

std::expected<std::unique_ptr<Recorder>, std::string> Recorder::open(DeviceLayer& device) {
    auto info = device.default_input();
    if (!info) return std::unexpected(std::string("no audio input device"));
    auto config = device.default_input_config();
    if (!config) return std::unexpected(config.error());
    // The rings and the writers work on floats and convert nothing, so another format is refused
    // here.
    if (config->format != SampleFormat::F32) {
        return std::unexpected(fmt::format("unsupported input sample format {}", format_name(config->format)));
    }
    std::unique_ptr<Recorder> rec(new Recorder());
    rec->name_ = info->name.empty() ? "Input" : info->name;
    rec->sample_rate_ = config->sample_rate;
    rec->channels_ = std::max<std::uint32_t>(config->channels, 1);
    rec->shared_ = std::make_shared<record::Shared>(config->channels, config->sample_rate);
    rec->ring_ = std::make_shared<InputRing>(config->channels, config->sample_rate);
    // The callback shares ownership of the producer and the monitor ring, so both live as long as
    // the callback does. The stream runs from here on, but the producer ignores its input until
    // arm sets the recording flag.
    auto producer = std::make_shared<record::Producer>(record::Producer{rec->shared_, 0});
    auto ring = rec->ring_;
    auto stream = device.build_input(
        *config,
        [producer, ring](std::span<const float> samples) {
            log::set_audio_thread(true);
            ring->push(samples);
            producer->push(samples);
        },
        [](std::string_view text) {
            log::set_audio_thread(true);
            log::warn(kTarget, "input stream error: {}", text);
        });
    if (!stream) return std::unexpected(stream.error());
    if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
    rec->stream_ = std::move(*stream);
    return rec;
}

Recorder::~Recorder() {
    (void)finish();
    // The stream goes before the rings it feeds.
    stream_.reset();
}

// All files are created before recording is switched on, so a path that cannot be opened returns
// an error without starting the writer thread. A second call before finish is refused.
std::expected<void, std::string> Recorder::arm(std::vector<Take> takes) {
    if (writer_) return std::unexpected(std::string("already recording"));
    std::vector<TakeWriter> writers;
    writers.reserve(takes.size());
    for (auto& t : takes) {
        auto w = TakeWriter::create(t.track, std::move(t.channels), std::move(t.path), sample_rate_, t.limits);
        if (!w) return std::unexpected(w.error());
        writers.push_back(std::move(*w));
    }
    // The reader starts at the writer's present place, so nothing left from an earlier take gets
    // into this one. The flag must come last: once it is set, the producer writes and measures its
    // room against read_index.
    armed_at_ = shared_->write_index.load(std::memory_order_acquire);
    shared_->read_index.store(armed_at_, std::memory_order_release);
    shared_->recording.store(true, std::memory_order_release);
    std::packaged_task<TakeResult()> task(
        [shared = shared_, writers = std::move(writers), channels = channels_, rate = sample_rate_]() mutable {
            log::set_thread_name("take writer");
            return write_takes(*shared, writers, channels, rate);
        });
    auto result = task.get_future();
    try {
        std::thread thread(std::move(task));
        writer_ = Writer{std::move(thread), std::move(result)};
    } catch (const std::system_error& e) {
        // Without a thread nobody would drain the ring, so the producer is switched off again.
        shared_->recording.store(false, std::memory_order_release);
        return std::unexpected(std::string(e.code().message()));
    }
    return {};
}

// Counts from the index saved by arm, as the ring's indices run on from take to take. Returns 0
// when no take is running.
std::uint64_t Recorder::recorded_frames() const noexcept {
    if (!writer_) return 0;
    // Input lost to a slow disk comes in later as zeros: counted then.
    const std::uint64_t written = shared_->write_index.load(std::memory_order_acquire) - armed_at_;
    return written / std::max<std::uint32_t>(channels_, 1);
}

TakeResult Recorder::finish() {
    // Clearing the flag is what ends the loop in write_takes, so it has to come before the join.
    // Without a running writer the call returns an empty result.
    shared_->recording.store(false, std::memory_order_release);
    TakeResult out;
    if (writer_) {
        Writer w = std::move(*writer_);
        writer_.reset();
        if (w.thread.joinable()) w.thread.join();
        try {
            out = w.result.get();
        } catch (...) {
            out = {};
        }
    }
    const std::uint64_t lost = shared_->dropped.exchange(0);
    // Less than one frame is not reported. In stereo at 48000, 9600 lost samples are 4800 frames,
    // or 100 ms.
    if (lost >= std::max<std::uint32_t>(channels_, 1)) {
        const std::uint64_t frames = lost / channels_;
        // Multiplied before the division to keep the milliseconds, and held at the largest value
        // where the product would overflow.
        const std::uint64_t scaled =
            frames > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : frames * 1000;
        const std::uint64_t ms = scaled / std::max<std::uint32_t>(sample_rate_, 1);
        if (!out.error) out.error = fmt::format("{} ms of input lost: the disk was too slow", ms);
    }
    return out;
}

}  // namespace quorvane::playback

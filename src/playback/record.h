#pragma once
// Recording from the default input device. The input callback feeds two
// consumers: the InputRing, a short fixed queue the player's audio thread reads
// for live input, and record::Shared, a lock-free ring the "take writer" thread
// drains into one 32-bit float WAV file per take while a recording runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "model/ids.h"
#include "playback/device.h"

namespace quorvane::playback {

// Live input: at most half a second of interleaved samples, from the input
// callback (the one writer) to the player's audio thread (the one reader).
// Without locks: the two are separate clients of the audio server and may run
// at the same time on two cores, where a lock tried by both would lose input
// every few periods. The writer never waits for the reader; it writes over
// the oldest samples, and the reader skips whatever is older than `limit`.
class InputRing {
public:
    InputRing(std::uint32_t channels, std::uint32_t sample_rate);

    // Appends the samples; beyond `limit` the oldest are dropped.
    void push(std::span<const float> samples) noexcept;
    // Fills `frames` frames of each output buffer from the queue, resampled from
    // the input rate to `session_rate` by linear interpolation; silence where
    // the queue runs dry. Input channel j feeds out[j]. After half a second or
    // more of input without a call, the older part of the queue is skipped so
    // the reader hears the latest input, not input half a second old.
    void pop_into(std::span<std::vector<float>> out, std::size_t frames, std::uint32_t session_rate) noexcept;

    std::uint32_t channels() const noexcept { return channels_; }
    std::size_t limit() const noexcept { return limit_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    // Samples the reader would find now (for tests, on the reader's thread).
    std::size_t queued() const noexcept;

private:
    float at(std::uint64_t index) const noexcept { return buf_[index & mask_].load(std::memory_order_relaxed); }

    std::uint32_t channels_;
    std::size_t limit_;
    std::uint32_t sample_rate_;
    // Twice the limit at least, so the writer cannot reach what the reader is
    // reading unless a whole half second arrives during one read.
    std::size_t capacity_;
    std::size_t mask_;
    std::unique_ptr<std::atomic<float>[]> buf_;
    // Samples ever written; advanced by the writer only (release store).
    std::atomic<std::uint64_t> write_{0};
    // The reader's own state: its position, the write index it saw last, and
    // the fractional position between the first two frames.
    std::uint64_t read_ = 0;
    std::uint64_t seen_ = 0;
    double phase_ = 0.0;
};

namespace record {

// The take ring: one producer (the input callback), one consumer (the take writer).
struct Shared {
    Shared(std::uint32_t channels, std::uint32_t sample_rate);

    // The next power of two of min(max(4 · rate · channels, 2), 2^25).
    static std::size_t capacity_for(std::uint32_t channels, std::uint32_t sample_rate) noexcept;

    std::unique_ptr<float[]> buffer;
    std::size_t capacity;
    std::size_t mask;
    std::atomic<std::uint64_t> write_index{0};
    std::atomic<std::uint64_t> read_index{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> recording{false};
};

// The producer side of the input callback: zeros owed for samples that found
// no room go in ahead of newer input.
struct Producer {
    std::shared_ptr<Shared> shared;
    std::uint64_t owed = 0;

    void push(std::span<const float> samples) noexcept;
};

}  // namespace record

// How long one take may grow, in frames of the input: a file no longer than
// the session can read back as one source (longer passes go on in a next
// file), and a pass no longer than the session can hold (the take stops).
struct TakeLimits {
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t file_frames = kNone;
    std::uint64_t pass_frames = kNone;
};

// One take file of a pass: the first, or one that continues the pass where
// the one before it reached its size.
struct TakeFile {
    std::filesystem::path path;
    base::Fd file;
    // Frames into the pass where this file starts, and its frames.
    std::uint64_t offset = 0;
    std::uint64_t frames = 0;
};

// One take, written while it is recorded: one file, or several in a row when
// the pass outgrows a file.
class TakeWriter {
public:
    // The header is 116 bytes for every frame count.
    static constexpr std::size_t kHeaderBytes = 116;

    // Creates the folder (walked as base::open_folder walks it) and the file
    // in it, which must not exist yet (never truncated, never through a link),
    // and writes a header of 0 frames. Called before recording starts: never
    // on the audio thread.
    static std::expected<TakeWriter, std::string> create(model::TrackId track, std::vector<std::uint32_t> channels,
                                                         std::filesystem::path path, std::uint32_t sample_rate,
                                                         TakeLimits limits = {});
    // The name of the file that continues the take at `path` as its part
    // `part` (counting from 1 for the first file): "Audio 1_07-2.wav".
    static std::filesystem::path part_path(const std::filesystem::path& path, std::uint32_t part);
    TakeWriter(TakeWriter&& other) noexcept;
    TakeWriter& operator=(TakeWriter&&) = delete;
    ~TakeWriter();

    void write_header();
    // Interleaved whole frames of `width` samples each. At the file limit the
    // take goes on in a next file (its header final first); once the pass
    // limit is written the rest is not, and `stopped` says so.
    void write(std::span<const float> samples, std::size_t width);
    void close() noexcept;
    // The take's files that hold frames, in order, with their descriptors,
    // no longer the writer's (which writes nothing more); a last file without
    // frames is removed, in the folder it was made in.
    std::vector<TakeFile> release_files() noexcept;
    // Closes and removes the current file (one without frames), in the folder
    // it was made in, while its name still leads to that file.
    void discard() noexcept;

    const std::vector<std::uint32_t>& channels() const noexcept { return channels_; }
    // The file being written.
    const std::filesystem::path& path() const noexcept { return path_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    model::TrackId track() const noexcept { return track_; }
    // Frames in the file being written, and in the whole take.
    std::uint64_t frames() const noexcept { return frames_; }
    std::uint64_t total_frames() const noexcept { return offset_ + frames_; }
    // Whether the take holds all the pass may hold: it takes no more input.
    // Decided by what was written, not by whether more came after, so a pass
    // whose last block ends exactly at the limit has stopped too.
    bool stopped() const noexcept { return total_frames() >= limits_.pass_frames; }

private:
    TakeWriter(model::TrackId track, std::vector<std::uint32_t> channels, std::filesystem::path path,
               base::Fd folder, int fd, std::uint32_t sample_rate, TakeLimits limits);
    void fail(std::string_view text);
    // Ends the current file and goes on in the next part; false (with the
    // error set) when no next file could be made.
    bool next_file();
    void write_frames(std::span<const float> samples, std::size_t width);

    std::vector<std::uint32_t> channels_;
    std::filesystem::path path_;
    // The path of the first file, which names the parts.
    std::filesystem::path first_path_;
    // The folder the take was made in.
    base::Fd folder_;
    int fd_ = -1;
    std::optional<std::string> error_;
    model::TrackId track_;
    std::uint64_t frames_ = 0;
    std::uint32_t sample_rate_ = 0;
    TakeLimits limits_;
    // Frames of the pass before the current file, and the files that hold them.
    std::uint64_t offset_ = 0;
    std::vector<TakeFile> done_;
    std::uint32_t part_ = 1;
    std::vector<std::uint8_t> bytes_;
};

// A take file that holds audio: its track, its path and the descriptor it
// was written through, which stays open so the take is read back from the
// very file written, whatever its name leads to by then. A pass longer than
// one file gives several in a row: `part` counts them from 0 and `offset` is
// where each starts in the pass, in frames of the input.
struct FinishedTake {
    model::TrackId track;
    std::filesystem::path path;
    base::Fd file;
    std::uint32_t part = 0;
    std::uint64_t offset = 0;
};

struct TakeResult {
    std::vector<FinishedTake> takes;
    std::optional<std::string> error;
    // The takes stopped where the session can hold no more audio (`error`
    // says so unless an earlier fault took its place).
    bool full = false;
};

// The "take writer" thread's body; `rate` is the input's, for messages.
TakeResult write_takes(record::Shared& ring, std::vector<TakeWriter>& writers, std::uint32_t channels,
                       std::uint32_t rate);

// One planned take: the track, its input channel indices, the file and how
// long it may grow.
struct Take {
    model::TrackId track;
    std::vector<std::uint32_t> channels;
    std::filesystem::path path;
    TakeLimits limits = {};
};

class Recorder {
public:
    // Opens and starts the default input device of `device` (which must
    // outlive the recorder).
    static std::expected<std::unique_ptr<Recorder>, std::string> open(DeviceLayer& device);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::expected<void, std::string> arm(std::vector<Take> takes);
    TakeResult finish();
    // Frames of input that came in since the running pass was armed; 0
    // when none runs.
    std::uint64_t recorded_frames() const noexcept;

    const std::shared_ptr<record::Shared>& shared() const noexcept { return shared_; }
    const std::shared_ptr<InputRing>& ring() const noexcept { return ring_; }
    const std::string& name() const noexcept { return name_; }
    std::uint32_t channels() const noexcept { return channels_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }

private:
    Recorder() = default;

    std::shared_ptr<record::Shared> shared_;
    std::shared_ptr<InputRing> ring_;
    std::unique_ptr<Stream> stream_;
    std::string name_;
    struct Writer {
        std::thread thread;
        std::future<TakeResult> result;
    };
    std::optional<Writer> writer_;
    std::uint32_t channels_ = 1;
    std::uint32_t sample_rate_ = 0;
    // The take ring's write index when the running pass was armed.
    std::uint64_t armed_at_ = 0;
};

}  // namespace quorvane::playback

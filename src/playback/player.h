#pragma once
// The live side of the mix engine. On the GUI thread a Player owns the output
// stream (or a clock thread that plays into nothing), the sending end of the
// command channel, the transport record shared with the audio thread, and all
// processor work that must not happen there: making instances, destroying the
// ones the audio side gave up, and the processors' editor windows.
//
// On the audio thread an AudioState owns the MixEngine. It never blocks, and
// it frees nothing: replaced snapshots, emptied command payloads, retired
// processors and replaced engines go back to the GUI thread over a bounded
// queue allocated up front; when that queue is full, the item waits in a
// reserved backlog for the next callback.
#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <readerwriterqueue/readerwriterqueue.h>

#include "dsp/plugin.h"
#include "mix/engine.h"
#include "model/ids.h"
#include "model/session.h"
#include "playback/device.h"
#include "playback/record.h"

namespace quorvane::playback {

using SessionPtr = std::shared_ptr<const model::Session>;
using StateList = std::vector<std::tuple<model::TrackId, std::size_t, std::vector<std::uint8_t>>>;

// Pieces are rendered in blocks of at most this many frames.
inline constexpr std::size_t kPiece = 512;
// Items the audio side can hand back between two GUI visits.
inline constexpr std::size_t kRetiredCapacity = 256;

struct MeterSnapshot {
    mix::StripMeter master;
    std::map<model::TrackId, mix::StripMeter> tracks;
};

// Copies `from` into `into`, reusing the storage of entries both have; tracks
// that `from` lacks are removed.
void copy_meter_snapshot(const MeterSnapshot& from, MeterSnapshot& into);

// The transport record shared by the player and its audio state.
struct Shared {
    std::atomic<std::int64_t> position{0};
    std::mutex meters_mutex;
    MeterSnapshot meters;
    // Under the same mutex: entries for the session's tracks that are not
    // published right now, made by the GUI thread with room for the most
    // channels. The audio thread moves map nodes between the two maps, so
    // publishing a track's first meter or emptying the snapshot allocates
    // and frees nothing there.
    std::map<model::TrackId, mix::StripMeter> spare_meters;
    std::atomic<std::uint32_t> speed_permille{1000};
    // The engine's latency after the latest block; the GUI thread sizes the
    // delay rings of the next engine it builds from it.
    std::atomic<std::uint64_t> latency{0};
    std::atomic<bool> playing{false};
};

// The one-use answer to a state capture; the audio side never waits on it.
struct StateReply {
    StateList states;
    std::atomic<bool> ready{false};
};

struct Cmd {
    struct Session {
        SessionPtr session;
        // Sorted by (track, slot).
        std::vector<mix::PreparedInstance> instances;
        // Made and synchronised on the GUI thread when the session's sample
        // rate or structure changed; at the same rate it takes over the
        // running engine's state, so the audio thread only swaps.
        std::unique_ptr<mix::MixEngine> engine;
    };
    struct CaptureStates {
        std::shared_ptr<StateReply> reply;
    };
    struct Input {
        std::shared_ptr<InputRing> ring;
        // The engine's input buffers for the ring's channel count, made by the sender.
        mix::Channels buffers;
    };
    struct Recording {
        bool on = false;
    };
    struct Play {
        std::int64_t from = 0;
        std::optional<std::int64_t> stop_at;
        std::optional<std::pair<std::int64_t, std::int64_t>> loop_range;
    };
    struct Stop {};
    struct Locate {
        std::int64_t position = 0;
    };
    std::variant<Session, CaptureStates, Input, Recording, Play, Stop, Locate> value;
};

// What the audio side hands back to be destroyed on the GUI thread.
struct Retired {
    // What the engine lets go during a block travels in fixed slots, so the
    // engine's own lists keep their memory and sending allocates nothing.
    static constexpr std::size_t kSlots = 16;
    std::array<std::unique_ptr<dsp::Plugin>, kSlots> few_plugins;
    std::array<std::shared_ptr<const void>, kSlots> few_memory;
    std::vector<std::unique_ptr<dsp::Plugin>> plugins;
    std::vector<std::shared_ptr<const void>> memory;
    SessionPtr session;
    std::vector<mix::PreparedInstance> instances;
    std::unique_ptr<mix::MixEngine> engine;
    std::shared_ptr<const void> other;
    mix::Channels buffers;
};

using CommandQueue = moodycamel::ReaderWriterQueue<Cmd>;
using RetiredQueue = moodycamel::ReaderWriterQueue<Retired>;

// The GUI's end of the command channel. Never blocks.
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
    bool send(Cmd cmd) const { return queue_ && queue_->enqueue(std::move(cmd)); }
    const std::shared_ptr<CommandQueue>& queue() const noexcept { return queue_; }

private:
    std::shared_ptr<CommandQueue> queue_;
};

// Render channels: the first output path's when it has 2 to 16, else 2.
std::size_t render_channel_count(const model::Session& session) noexcept;
// A mix engine set up for live playback at `rate`.
std::unique_ptr<mix::MixEngine> make_live_engine(float rate);
// The engine input buffers an input ring of `channels` channels needs.
mix::Channels input_buffers(std::uint32_t channels);
// (left, right) gains that fold each render channel to stereo.
std::array<std::pair<float, float>, 16> fold_gains(const model::Session& session) noexcept;

class AudioState {
public:
    AudioState(std::shared_ptr<CommandQueue> commands, std::shared_ptr<Shared> shared, SessionPtr session,
               std::shared_ptr<RetiredQueue> retired, double device_rate);
    ~AudioState();

    // One device buffer of interleaved samples with `channels` device channels.
    void fill(std::span<float> out, std::size_t channels) noexcept;

    // For tests.
    const mix::MixEngine& engine() const noexcept { return *engine_; }
    std::int64_t position() const noexcept { return position_; }
    bool playing() const noexcept { return playing_; }
    const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }

private:
    void handle(Cmd& cmd);
    void retire(Retired&& item) noexcept;
    void flush_backlog() noexcept;
    void send_engine_retired() noexcept;
    bool monitoring() const noexcept;
    void render_piece(std::size_t piece);
    void publish_meters() noexcept;
    void clear_meters() noexcept;

    std::shared_ptr<CommandQueue> commands_;
    std::shared_ptr<Shared> shared_;
    SessionPtr session_;
    std::unique_ptr<mix::MixEngine> engine_;
    // Storage for the most render channels, made once; the first
    // `render_channels_` are in use.
    mix::Channels out_;
    std::size_t render_channels_ = 2;
    std::shared_ptr<InputRing> input_;
    std::shared_ptr<RetiredQueue> retired_;
    std::vector<Retired> backlog_;
    Cmd scratch_;
    std::optional<std::int64_t> stop_at_;
    std::optional<std::pair<std::int64_t, std::int64_t>> loop_range_;
    std::int64_t position_ = 0;
    std::array<std::pair<float, float>, 16> fold_{};
    std::size_t piece_len_ = 0;
    double phase_ = 0.0;
    double device_rate_;
    bool playing_ = false;
    bool recording_ = false;
    bool entered_pool_ = false;
};

class Player {
public:
    // Opens the default output of `device` (which must outlive the player), or
    // the silent clock when it cannot be used; never fails.
    Player(SessionPtr session, DeviceLayer& device);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void update_session(const SessionPtr& session);
    StateList capture_states();
    std::vector<std::tuple<model::TrackId, std::size_t, std::string, float>> idle();
    void play(std::int64_t from, std::optional<std::int64_t> stop_at,
              std::optional<std::pair<std::int64_t, std::int64_t>> loop_range);
    MeterSnapshot meters();
    void copy_meters(MeterSnapshot& into);

    bool has_editor(model::TrackId track, std::size_t slot);
    bool editor_open(model::TrackId track, std::size_t slot);
    std::expected<void, std::string> open_editor(model::TrackId track, std::size_t slot);
    void close_editor(model::TrackId track, std::size_t slot);
    bool any_editor_open();
    // Whether the user holds a control in one of the editors (its edits so far
    // and until it lets go are one gesture).
    bool editor_gesture_open();
    void editor_set_param(model::TrackId track, std::size_t slot, std::string_view id, float value);

    const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }
    const std::string& name() const noexcept { return name_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    std::uint16_t channels() const noexcept { return channels_; }
    bool silent() const noexcept { return silent_; }

    // The shell sends Input, Recording, Play, Stop and Locate through this.
    CommandSender commands;

    // How long capture_states waits for the audio side.
    static constexpr auto kCaptureTimeout = std::chrono::seconds(2);
    // The clock that wait is read on: steady_clock unless set (tests move
    // their own, so a slow machine cannot make the wait look short or long).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void set_clock(Clock now) { now_ = std::move(now); }

private:
    std::chrono::steady_clock::time_point now() const {
        return now_ ? now_() : std::chrono::steady_clock::now();
    }
    Clock now_;
    using Key = std::pair<model::TrackId, std::size_t>;
    struct Prepared {
        std::string id;
        std::size_t channels = 0;
        bool made = false;
        std::string name;  // the processor's, for its editor's title
    };
    struct Side {
        std::shared_ptr<RetiredQueue> retired;
        std::map<Key, Prepared> prepared;
        std::map<Key, std::unique_ptr<dsp::PluginEditor>> editors;
        // The last snapshot handed over: track names for editor titles.
        SessionPtr session;
        float sample_rate = 48000.0f;
        // The structure of the last snapshot sent: a change has the GUI thread
        // build the engine for it.
        std::optional<std::uint64_t> fingerprint;
        std::size_t tracks = 0;
        std::size_t buses = 0;

        void drain_retired();
        void forget(const Key& key);
    };

    void silent_clock_with(SessionPtr session);

    std::shared_ptr<Shared> shared_;
    std::mutex side_mutex_;
    Side side_;
    std::unique_ptr<Stream> stream_;
    std::thread clock_;
    // The silent clock's audio state, destroyed on the GUI thread after the clock ends.
    std::unique_ptr<AudioState> clock_state_;
    std::string name_;
    std::uint32_t sample_rate_ = 48000;
    std::uint16_t channels_ = 0;
    bool silent_ = false;
};

}  // namespace quorvane::playback

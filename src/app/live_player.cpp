/*
 * Adapts the playback and engine code to the interfaces the GUI works with; most calls forward to
 * a wrapped object and convert structs between the two sides. Position, speed and the playing flag
 * are atomics shared with the player, while stop, record, locate and input changes are sent to it
 * as commands. The player and recorder adapters each own a device layer plus the object opened on
 * it, and that object has to go first. A recording runs from planned takes through arming and
 * finishing to clips added to the engine.
 */
#include "app/live_player.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/fd.h"
#include "engine/takes.h"
#include "playback/player.h"
#include "vst3-host/run_loop.h"

namespace quorvane::app {

namespace {

// Lowered only by a test build of the program (lower_take_limits_for_tests);
// the program itself never changes them.
TakeLimitsForTests g_test_limits;

// The braces fill the GUI struct by position, so reordering its fields would silently mix up
// values here.
gui::StripMeter strip_meter(const mix::StripMeter& m) {
    return {{m.left, m.right}, m.gain_reduction_db, m.peaks};
}

class LivePlayer final : public gui::Player {
public:
    // Members are initialised in declaration order, so device_ already holds the layer when
    // *device_ is read. Swapping the two declarations would break this, and a null device is not
    // allowed.
    LivePlayer(engine::Snapshot session, std::unique_ptr<playback::DeviceLayer> device)
        : device_(std::move(device)), player_(std::make_unique<playback::Player>(std::move(session), *device_)) {}
    ~LivePlayer() override {
        // The stream or clock thread ends before the device layer goes.
        player_.reset();
    }

    // Relaxed order makes each access atomic but orders nothing between them: a reader that sees a
    // new position may still see the old speed or playing flag.
    std::int64_t position() const override { return shared().position.load(std::memory_order_relaxed); }
    void set_position(std::int64_t p) override { shared().position.store(p, std::memory_order_relaxed); }
    std::uint32_t speed() const override { return shared().speed_permille.load(std::memory_order_relaxed); }
    void set_speed(std::uint32_t v) override { shared().speed_permille.store(v, std::memory_order_relaxed); }
    bool playing() const override { return shared().playing.load(std::memory_order_relaxed); }
    void set_playing(bool v) override { shared().playing.store(v, std::memory_order_relaxed); }

    void play(std::int64_t from, std::optional<std::int64_t> stop_at, std::optional<time::Range> loop) override {
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
        if (loop) range.emplace(loop->start, loop->end);
        player_->play(from, stop_at, range);
    }
    // What send returns is dropped here and in the other commands, so the caller gets no word on
    // whether a command was taken.
    void stop() override { (void)player_->commands.send(playback::Cmd{playback::Cmd::Stop{}}); }
    void set_record(bool on) override { (void)player_->commands.send(playback::Cmd{playback::Cmd::Recording{on}}); }
    void locate(std::int64_t p) override { (void)player_->commands.send(playback::Cmd{playback::Cmd::Locate{p}}); }
    void set_input(std::shared_ptr<gui::InputRing> ring) override {
        // The engine's input buffers for the ring are made here, so the audio
        // thread only swaps them in; an empty command detaches the input.
        playback::Cmd::Input input;
        // Both the holder and the ring inside it must be present. The buffers take their channel
        // count from that same ring, so the two agree.
        if (ring && ring->ring) {
            input.buffers = playback::input_buffers(ring->ring->channels());
            input.ring = ring->ring;
        }
        (void)player_->commands.send(playback::Cmd{std::move(input)});
    }

    std::string device_name() const override { return player_->name(); }
    std::uint32_t device_rate() const override { return player_->sample_rate(); }
    bool any_editor_open() const override { return player_->any_editor_open(); }
    bool has_editor(model::TrackId track, std::uint64_t slot) override { return player_->has_editor(track, slot); }
    bool editor_open(model::TrackId track, std::uint64_t slot) override { return player_->editor_open(track, slot); }
    std::expected<void, std::string> open_editor(model::TrackId track, std::uint64_t slot) override {
        return player_->open_editor(track, slot);
    }
    void close_editor(model::TrackId track, std::uint64_t slot) override { player_->close_editor(track, slot); }
    bool editor_gesture_open() override { return player_->editor_gesture_open(); }
    void editor_set_param(model::TrackId track, std::uint64_t slot, std::string_view id, float value) override {
        player_->editor_set_param(track, slot, id, value);
    }
    std::vector<gui::PluginStateEntry> capture_states() override {
        std::vector<gui::PluginStateEntry> out;
        for (auto& [track, slot, state] : player_->capture_states())
            out.push_back({track, static_cast<std::uint64_t>(slot), std::move(state)});
        return out;
    }
    void copy_meters(gui::MeterSnapshot& into) override {
        player_->copy_meters(scratch_);
        into.main = strip_meter(scratch_.master);
        // The caller's map is updated in place: if it holds tracks 1 and 2 and the new reading has
        // 2 and 3, then 1 is erased here, and the loop below refreshes 2 and inserts 3.
        std::erase_if(into.tracks, [&](const auto& e) { return !scratch_.tracks.contains(e.first); });
        for (const auto& [track, meter] : scratch_.tracks) into.tracks[track] = strip_meter(meter);
    }
    std::vector<gui::ParamChange> idle() override {
        // Linux editors have no system run loop: their timers and descriptors
        // are served here, once per turn of the GUI loop.
        vst3_host::run_loop::serve();
        // Collected after the run loop was served, so a change made by an editor's timer can be
        // returned in this turn instead of the next.
        std::vector<gui::ParamChange> out;
        for (auto& [track, slot, id, value] : player_->idle())
            out.push_back({std::move(id), track, static_cast<std::uint64_t>(slot), value});
        return out;
    }
    void update_session(engine::Snapshot session) override { player_->update_session(session); }

private:
    // Const, yet it hands out a mutable reference, which lets the getters and setters share it. It
    // needs a live player_, so it must not be used once the destructor has reset that.
    playback::Shared& shared() const { return *player_->shared(); }

    std::unique_ptr<playback::DeviceLayer> device_;
    std::unique_ptr<playback::Player> player_;
    // Holds the player's form of the meters between calls. Nothing locks it, so copy_meters must
    // not run on two threads at once.
    playback::MeterSnapshot scratch_;
};

class LiveRecorder final : public gui::Recorder {
public:
    // The ring is read through recorder_, because the parameter has been moved from by then. Every
    // input_ring() call returns this one wrapper.
    LiveRecorder(std::unique_ptr<playback::DeviceLayer> device, std::unique_ptr<playback::Recorder> recorder)
        : device_(std::move(device)),
          recorder_(std::move(recorder)),
          ring_(std::make_shared<gui::InputRing>(recorder_->ring())) {}
    ~LiveRecorder() override {
        // The input stream stops before the device layer goes.
        recorder_.reset();
    }

    std::uint32_t input_channels() const override { return recorder_->channels(); }
    std::string device_name() const override { return recorder_->name(); }
    std::uint32_t sample_rate() const override { return recorder_->sample_rate(); }
    std::shared_ptr<gui::InputRing> input_ring() const override { return ring_; }
    // Channel lists and paths are moved out of the plan, so a caller that wants to try again after
    // an error needs its own copy.
    std::expected<void, std::string> arm(std::vector<gui::PlannedTake> plan) override {
        std::vector<playback::Take> takes;
        takes.reserve(plan.size());
        for (auto& t : plan)
            takes.push_back({t.track, std::move(t.channels), std::move(t.path), {t.file_frames, t.pass_frames}});
        return recorder_->arm(std::move(takes));
    }
    std::uint64_t recorded_frames() const override { return recorder_->recorded_frames(); }
    // An error does not hide the takes: the error, the full flag and whatever takes came back are
    // all passed on, and the caller has to look at each.
    gui::RecordingResult finish() override {
        playback::TakeResult done = recorder_->finish();
        gui::RecordingResult out;
        out.error = std::move(done.error);
        out.full = done.full;
        // Each open file moves into a shared handle, so copies of a finished take refer to one
        // descriptor.
        for (auto& t : done.takes)
            out.takes.push_back({t.track, std::move(t.path), std::make_shared<const base::Fd>(std::move(t.file)),
                                 t.part, t.offset});
        return out;
    }

private:
    std::unique_ptr<playback::DeviceLayer> device_;
    std::unique_ptr<playback::Recorder> recorder_;
    std::shared_ptr<gui::InputRing> ring_;
};

class EngineTakeIo final : public gui::TakeIo {
public:
    std::vector<gui::PlannedTake> plan_takes(engine::Engine& engine, const std::filesystem::path& fallback,
                                             std::uint32_t input_channels, std::uint32_t input_rate) override {
        std::vector<gui::PlannedTake> out;
        for (auto& t : engine::plan_takes(engine, fallback, input_channels, input_rate)) {
            // The planner's limits, lowered further only in a test build.
            std::uint64_t file_frames = t.file_frames;
            // The limit counts samples over all channels: 48000 with 2 channels allows 24000
            // frames. An empty channel list divides by 1, and a quotient of 0 is raised to 1
            // frame. The outer min means the planner's limit is never raised.
            if (g_test_limits.file_samples != 0)
                file_frames = std::min<std::uint64_t>(
                    file_frames, std::max<std::uint64_t>(
                                     g_test_limits.file_samples / std::max<std::size_t>(t.channels.size(), 1), 1));
            std::uint64_t pass_frames = t.pass_frames;
            if (g_test_limits.pass_frames != 0) pass_frames = std::min(pass_frames, g_test_limits.pass_frames);
            // The channels are moved only now, after their count served as the divisor above.
            out.push_back({t.track, std::move(t.channels), std::move(t.path), file_frames, pass_frames});
        }
        return out;
    }
    std::vector<model::ClipId> add_recording(engine::Engine& engine, std::int64_t position,
                                             std::vector<gui::FinishedTake> takes, bool looped,
                                             std::int64_t loop_length) override {
        std::vector<engine::FinishedTake> finished;
        finished.reserve(takes.size());
        for (auto& t : takes) finished.push_back({t.track, std::move(t.path), std::move(t.file), t.part, t.offset});
        return engine::add_recording(engine, position, finished, looped, loop_length);
    }
};

}  // namespace

// Replaces both limits together; a zero field leaves the planner's value alone. The write is not
// synchronised, so call it before takes can be planned on another thread.
void lower_take_limits_for_tests(TakeLimitsForTests limits) { g_test_limits = limits; }

std::expected<std::unique_ptr<gui::Recorder>, std::string> open_recorder(
    std::unique_ptr<playback::DeviceLayer> device) {
    // The recorder is opened on the layer before its ownership moves on. Moving the pointer leaves
    // the layer at the same address, and on failure the layer is destroyed on return.
    auto opened = playback::Recorder::open(*device);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::make_unique<LiveRecorder>(std::move(device), std::move(*opened));
}

std::shared_ptr<gui::TakeIo> engine_take_io() { return std::make_shared<EngineTakeIo>(); }

std::unique_ptr<gui::Player> open_player(engine::Snapshot session, std::unique_ptr<playback::DeviceLayer> device) {
    return std::make_unique<LivePlayer>(std::move(session), std::move(device));
}

}  // namespace quorvane::app

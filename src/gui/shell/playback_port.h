#pragma once
// What the shell needs of the playback library, as small abstract classes the
// player and recorder implement; the shell owns them and drives them from the
// GUI thread only. The take planner and the recording adder sit behind
// `TakeIo` so the shell can be run and tested without the real take files.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "engine/engine.h"
#include "model/ids.h"
#include "time/time.h"

namespace quorvane::gui {

// The slot number the player reports for a track's instrument.
inline constexpr std::uint64_t kInstrumentSlot = std::numeric_limits<std::uint64_t>::max();

// The last block's peaks of one strip (linear amplitude, a mono strip repeats
// its channel) and its gain reduction.
struct StripMeter {
    std::array<float, 2> peak{0.0f, 0.0f};
    float reduction = 0.0f;
    // Every channel's peak, for the multichannel meters.
    std::vector<float> peaks;
    friend bool operator==(const StripMeter&, const StripMeter&) = default;
};

struct MeterSnapshot {
    StripMeter main;
    std::map<model::TrackId, StripMeter> tracks;
    friend bool operator==(const MeterSnapshot&, const MeterSnapshot&) = default;
};

// A processor's saved state as the audio thread answers it.
struct PluginStateEntry {
    model::TrackId track;
    std::uint64_t slot = 0;  // kInstrumentSlot for the instrument
    std::vector<std::uint8_t> state;
};

// A parameter moved in an open plug-in editor window.
struct ParamChange {
    std::string param;
    model::TrackId track;
    std::uint64_t slot = 0;  // kInstrumentSlot for the instrument
    float value = 0.0f;
};

// The recorder's input ring as the audio thread reads it; the playback
// library defines it, the shell only hands references on.
class InputRing;

class Player {
public:
    virtual ~Player() = default;

    // The play state shared with the audio thread.
    virtual std::int64_t position() const = 0;
    virtual void set_position(std::int64_t position) = 0;
    virtual std::uint32_t speed() const = 0;  // per mille
    virtual void set_speed(std::uint32_t per_mille) = 0;
    virtual bool playing() const = 0;
    virtual void set_playing(bool playing) = 0;

    // Sets the shared position and playing flag and sends the start command.
    virtual void play(std::int64_t from, std::optional<std::int64_t> stop_at, std::optional<time::Range> loop) = 0;
    virtual void stop() = 0;
    virtual void set_record(bool on) = 0;
    virtual void locate(std::int64_t position) = 0;
    virtual void set_input(std::shared_ptr<InputRing> ring) = 0;

    // "No audio device (silent)" without an output device.
    virtual std::string device_name() const = 0;
    // The output device's rate; the session's rate on the silent clock.
    virtual std::uint32_t device_rate() const = 0;
    virtual bool any_editor_open() const = 0;
    // The editor window of the processor in (track, slot), kInstrumentSlot for
    // the instrument. A player that hosts no editors answers none.
    virtual bool has_editor(model::TrackId, std::uint64_t) { return false; }
    virtual bool editor_open(model::TrackId, std::uint64_t) { return false; }
    virtual std::expected<void, std::string> open_editor(model::TrackId, std::uint64_t) {
        return std::unexpected(std::string("this plugin has no editor (or it is not loaded)"));
    }
    virtual void close_editor(model::TrackId, std::uint64_t) {}
    // The user holds a control in an editor window: its edits so far and
    // until it lets go make one undo step.
    virtual bool editor_gesture_open() { return false; }
    // Shows a value changed elsewhere in the open editor; nothing without one.
    virtual void editor_set_param(model::TrackId, std::uint64_t, std::string_view, float) {}
    // Waits at most 2 seconds for the audio thread.
    virtual std::vector<PluginStateEntry> capture_states() = 0;
    virtual void copy_meters(MeterSnapshot& into) = 0;
    // Drops retired processors and polls the open editors.
    virtual std::vector<ParamChange> idle() = 0;
    virtual void update_session(engine::Snapshot session) = 0;
};

// One planned take file: the track, its input channels and the file, and
// how long it may grow in frames of the input: a file goes on in a next one
// past `file_frames`, and the pass stops at `pass_frames`.
struct PlannedTake {
    model::TrackId track;
    std::vector<std::uint32_t> channels;
    std::filesystem::path path;
    std::uint64_t file_frames = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t pass_frames = std::numeric_limits<std::uint64_t>::max();
    friend bool operator==(const PlannedTake&, const PlannedTake&) = default;
};

// A take file the recorder finished, with the descriptor it was written
// through (the take is read back from that, not by its path). A long pass
// gives a track several files in a row: `part` counts them from 0, `offset`
// is where each starts in the pass (frames of the input).
struct FinishedTake {
    model::TrackId track;
    std::filesystem::path path;
    std::shared_ptr<const base::Fd> file;
    std::uint32_t part = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const FinishedTake&, const FinishedTake&) = default;
};

struct RecordingResult {
    std::vector<FinishedTake> takes;  // one or more files per recorded track
    std::optional<std::string> error;
    // The takes hold all the room the session had: they stopped there.
    bool full = false;
};

// The open input device stream.
class Recorder {
public:
    virtual ~Recorder() = default;

    // Channels of the input device, which the take planner wraps round.
    virtual std::uint32_t input_channels() const = 0;
    // The input device as the system names it, and its rate.
    virtual std::string device_name() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::shared_ptr<InputRing> input_ring() const = 0;
    // Starts the take writer; "already recording" and other texts on failure.
    virtual std::expected<void, std::string> arm(std::vector<PlannedTake> plan) = 0;
    virtual RecordingResult finish() = 0;
    // Frames of input the running pass has taken so far.
    virtual std::uint64_t recorded_frames() const { return 0; }
};

// Opens the default input device; "no audio input device" and others on failure.
using OpenRecorder = std::function<std::expected<std::unique_ptr<Recorder>, std::string>()>;

// Planning take files and adding finished takes to the session.
class TakeIo {
public:
    virtual ~TakeIo() = default;
    // One entry per record-armed audio track, in session order; empty when none.
    // `input_rate` is the input device's, which the take limits follow.
    virtual std::vector<PlannedTake> plan_takes(engine::Engine& engine, const std::filesystem::path& fallback,
                                                std::uint32_t input_channels, std::uint32_t input_rate) = 0;
    // The ids of the clips made, in order; a loop pass gives its loop length.
    virtual std::vector<model::ClipId> add_recording(engine::Engine& engine, std::int64_t position,
                                                     std::vector<FinishedTake> takes, bool looped,
                                                     std::int64_t loop_length) = 0;
};

}  // namespace quorvane::gui

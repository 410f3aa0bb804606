#pragma once
// Clips: regions on a track's playlist that place audio, MIDI or video on the
// timeline, with their gain, gain envelope, fades and flags.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "midi/sequence.h"
#include "model/color.h"
#include "model/cow.h"
#include "model/ids.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

enum class FadeShape : std::uint8_t { Linear, EqualPower, SCurve, Exponential, Logarithmic };

// The JSON name ("EqualPower").
std::string_view name(FadeShape shape);
// The display label ("Equal Power", "S-Curve").
std::string_view label(FadeShape shape);
// A label or variant name in any ASCII case, with spaces, hyphens and
// underscores anywhere ("equal power", "s_curve", "SCurve"); none otherwise.
std::optional<FadeShape> fade_shape_from_id(std::string_view id);
// The shape's curve at t in 0..1, in single precision: 0 at t = 0, 1 at t = 1.
float fade_curve(FadeShape shape, float t) noexcept;

struct Fade {
    // Samples; 0 or less is no fade.
    std::int64_t len = 0;
    FadeShape shape = FadeShape::EqualPower;

    friend bool operator==(const Fade&, const Fade&) = default;
};

// A clip-gain envelope point: position from the clip's start and gain in dB
// (added to the clip's gain). JSON: a two-element array [position, gain].
struct GainPoint {
    std::int64_t at = 0;
    float db = 0.0f;

    friend bool operator==(const GainPoint&, const GainPoint&) = default;
};

struct AudioContent {
    SourceId source;
    // The source frame that plays at the clip's start.
    std::int64_t offset = 0;
    friend bool operator==(const AudioContent&, const AudioContent&) = default;
};

struct MidiContent {
    // Ticks from the clip's start; shared between snapshots until written.
    Cow<midi::Sequence> sequence;
    friend bool operator==(const MidiContent&, const MidiContent&) = default;
};

struct VideoContent {
    // The id of a VideoSource.
    SourceId source;
    // The movie position, in samples, shown at the clip's start.
    std::int64_t offset = 0;
    friend bool operator==(const VideoContent&, const VideoContent&) = default;
};

// What a clip plays.
struct ClipContent {
    using Audio = AudioContent;
    using Midi = MidiContent;
    using Video = VideoContent;
    enum class Kind : std::uint8_t { Audio, Midi, Video };

    std::variant<Audio, Midi, Video> value;

    ClipContent() = default;  // Audio of source 0
    ClipContent(Audio v) : value(v) {}
    ClipContent(Midi v) : value(std::move(v)) {}
    ClipContent(Video v) : value(v) {}

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    const Audio* audio() const noexcept { return std::get_if<Audio>(&value); }
    const Midi* midi() const noexcept { return std::get_if<Midi>(&value); }
    const Video* video() const noexcept { return std::get_if<Video>(&value); }
    Audio* audio() noexcept { return std::get_if<Audio>(&value); }
    Midi* midi() noexcept { return std::get_if<Midi>(&value); }
    Video* video() noexcept { return std::get_if<Video>(&value); }

    friend bool operator==(const ClipContent&, const ClipContent&) = default;
};

struct Clip {
    ClipId id;
    std::string name;
    // Timeline position of the first sample.
    std::int64_t start = 0;
    // Timeline samples, at least 1.
    std::int64_t length = 1;
    ClipContent content;
    float gain_db = 0.0f;
    // Kept in ascending order of position by its writers; not sorted here.
    std::vector<GainPoint> gain_env;
    Fade fade_in;
    Fade fade_out;
    bool muted = false;
    bool edit_locked = false;
    bool time_locked = false;
    std::uint8_t rating = 0;
    // Samples from the clip's start, 0..length.
    std::int64_t sync_point = 0;
    std::optional<Rgb> color;
    // Timeline samples per source sample; anything but a positive finite number plays as 1.0.
    double stretch = 1.0;
    // Clips with the same number form one group.
    std::optional<std::uint64_t> group;

    // A MIDI clip at position 0 with id 0 (callers give it a fresh id when they
    // place it) and a length of at least 1.
    static Clip midi(std::string name, std::int64_t length, midi::Sequence sequence);

    // start + length, saturating.
    std::int64_t end() const noexcept;

    // Moves the start edge to a timeline position, keeping the end edge and at
    // least one sample; audio and video offsets follow, MIDI ticks do not.
    void trim_start_to(std::int64_t position);
    // Moves the end edge to a timeline position, keeping at least one sample.
    void trim_end_to(std::int64_t position);

    // The linear gain (0 or more) at a position from the clip's start: static gain,
    // envelope, fade-in and fade-out. Allocates nothing; safe on the audio thread.
    float gain_at(std::int64_t position) const noexcept;

    friend bool operator==(const Clip&, const Clip&) = default;
};

void write_json(json::Writer& w, const GainPoint& v);
json::Result<void> read_json(const json::Value& v, GainPoint& out);
void write_json(json::Writer& w, FadeShape v);
json::Result<void> read_json(const json::Value& v, FadeShape& out);
void write_json(json::Writer& w, const Fade& v);
json::Result<void> read_json(const json::Value& v, Fade& out);
// {"Audio": {"source": 7, "offset": 0}}, {"Midi": {"sequence": {...}}}, {"Video": {...}}.
void write_json(json::Writer& w, const ClipContent& v);
json::Result<void> read_json(const json::Value& v, ClipContent& out);
// All 17 keys. A non-finite gain is written as 0.0, a non-finite stretch as 1.0
// and an envelope point with a non-finite gain is left out, each with a warning.
void write_json(json::Writer& w, const Clip& v);
json::Result<void> read_json(const json::Value& v, Clip& out);

}  // namespace quorvane::model

#pragma once
// Tracks: one row of the edit window and one strip of the mix window, with the
// playlists of clips, the channel strip, automation lanes and the switches and
// texts the track commands change.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "model/automation.h"
#include "model/channel_format.h"
#include "model/clip.h"
#include "model/color.h"
#include "model/cow.h"
#include "model/ids.h"
#include "model/insert.h"
#include "model/mixer.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

enum class TrackKind : std::uint8_t { Audio, Aux, Master, Midi, Instrument, Vca, Folder, Video };

// The JSON name ("Vca"), the id ("vca") and the display label ("VCA Master").
std::string_view name(TrackKind kind);
std::string_view id(TrackKind kind);
std::string_view label(TrackKind kind);
// The id with ASCII letters folded, or the label in any ASCII case; not trimmed.
std::optional<TrackKind> track_kind_from_id(std::string_view text);

enum class TrackHeight : std::uint8_t { Micro, Mini, Small, Medium, Large, Jumbo, Extreme, Fit };

std::string_view name(TrackHeight height);
// "micro" .. "extreme" in any ASCII case; "fit" is no id.
std::optional<TrackHeight> track_height_from_id(std::string_view text);

// A named list of clips. Operations that re-sort use the order of `sort`; the
// list order is also the layering order (a later clip lies above an earlier
// one), which layering and crossfades change on purpose, so a playlist is not
// always in start order and a saved one opens in the order it was saved.
struct Playlist {
    std::string name;
    std::vector<Clip> clips;

    // Stable sort by start, then by id.
    void sort();

    friend bool operator==(const Playlist&, const Playlist&) = default;
};

struct Track {
    TrackId id;
    std::string name;
    TrackKind kind = TrackKind::Audio;
    ChannelFormat format;
    Rgb color;
    TrackHeight height = TrackHeight::Medium;
    // Each playlist is shared between snapshots until written.
    std::vector<Cow<Playlist>> playlists;
    // The main playlist: the one that plays and that editing changes.
    std::uint64_t active_playlist = 0;
    Mixer mixer;
    std::vector<AutomationLane> automation;
    // A display word ("waveform", "notes", "volume"...) or an automation parameter id.
    std::string view;
    bool hidden = false;
    bool inactive = false;
    bool frozen = false;
    std::string comments;
    // The folder track this track belongs to.
    std::optional<TrackId> folder;
    bool folder_open = true;
    std::optional<Insert> instrument;
    // Musical (ticks) rather than sample timebase.
    bool ticks_timebase = false;
    // The elastic-audio algorithm; absent while elastic audio is off.
    std::optional<std::string> elastic;
    bool pinned = false;

    // A new track: one empty playlist named like the track, a strip for its
    // format (a MIDI track is always mono), view and timebase by kind.
    static Track make(TrackId id, std::string name, TrackKind kind, ChannelFormat format, Rgb color);

    // The lane of a parameter, or nullptr.
    const AutomationLane* lane(const AutoParam& param) const;
    // The lane of a parameter, appended (enabled, without points) when missing.
    AutomationLane& lane_mut(const AutoParam& param);

    // The playlist at `active_playlist`, or nullptr when the index is out of range.
    const Playlist* active() const;
    // The same for writing (cloned first if shared).
    Playlist* active_mut();

    friend bool operator==(const Track&, const Track&) = default;
};

void write_json(json::Writer& w, TrackKind v);
json::Result<void> read_json(const json::Value& v, TrackKind& out);
void write_json(json::Writer& w, TrackHeight v);
json::Result<void> read_json(const json::Value& v, TrackHeight& out);
void write_json(json::Writer& w, const Playlist& v);
json::Result<void> read_json(const json::Value& v, Playlist& out);
// All 21 keys; the first eleven are required on reading.
void write_json(json::Writer& w, const Track& v);
json::Result<void> read_json(const json::Value& v, Track& out);

}  // namespace quorvane::model

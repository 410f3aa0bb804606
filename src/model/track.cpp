/*
 * Implements tracks and playlists: the name tables for kinds and heights, the building of a new
 * track, lane and playlist lookup, and the JSON form of each type. The tables are indexed by enum
 * value, and the parsers cast a matching index straight back to the enum, so table order and enum
 * order have to change together. The JSON readers fill a local record and hand it over only on
 * success, so a failed read leaves the caller's object as it was.
 */
#include "model/track.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::model {

namespace {

struct KindInfo {
    std::string_view name;
    std::string_view id;
    std::string_view label;
    std::string_view view;
    bool ticks;
};

// One row per TrackKind in the order of the enum, since info() uses the enum value as the index. A
// row out of place would give a kind another kind's texts, view and timebase.
constexpr std::array<KindInfo, 8> kKinds = {{
    {"Audio", "audio", "Audio Track", "waveform", false},
    {"Aux", "aux", "Aux Input", "volume", false},
    {"Master", "master", "Master Fader", "volume", false},
    {"Midi", "midi", "MIDI Track", "notes", true},
    {"Instrument", "instrument", "Instrument Track", "notes", true},
    {"Vca", "vca", "VCA Master", "volume", false},
    {"Folder", "folder", "Routing Folder Track", "volume", false},
    {"Video", "video", "Video Track", "waveform", false},
}};
// The names again as plain strings, the form json::read_unit_variant takes. They have to match the
// name column of kKinds in text and order, or a written kind would read back as another.
constexpr std::array<std::string_view, 8> kKindNames = {"Audio",      "Aux", "Master", "Midi",
                                                        "Instrument", "Vca", "Folder", "Video"};
constexpr std::array<std::string_view, 8> kHeightNames = {"Micro", "Mini",  "Small",   "Medium",
                                                          "Large", "Jumbo", "Extreme", "Fit"};
// Stops before Fit, which is the last height, so the positions of the other seven still equal
// their enum values.
constexpr std::array<std::string_view, 7> kHeightIds = {"micro", "mini",  "small",  "medium",
                                                        "large", "jumbo", "extreme"};


// There is no range check: kind has to be one of the eight enumerators.
const KindInfo& info(TrackKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view name(TrackKind kind) { return info(kind).name; }
std::string_view id(TrackKind kind) { return info(kind).id; }
std::string_view label(TrackKind kind) { return info(kind).label; }

std::optional<TrackKind> track_kind_from_id(std::string_view text) {
    // The ids are all lower case, so comparing with folded case is matching the
    // lower-cased text exactly.
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (base::iequals(text, kKinds[i].id) || base::iequals(text, kKinds[i].label)) {
            // The row number is the enum value: "aux input" matches the label in row 1, which
            // gives TrackKind::Aux.
            return static_cast<TrackKind>(i);
        }
    }
    return std::nullopt;
}

std::string_view name(TrackHeight height) { return kHeightNames[static_cast<std::size_t>(height)]; }

std::optional<TrackHeight> track_height_from_id(std::string_view text) {
    for (std::size_t i = 0; i < kHeightIds.size(); ++i) {
        if (base::iequals(text, kHeightIds[i])) return static_cast<TrackHeight>(i);
    }
    return std::nullopt;
}

void Playlist::sort() {
    constexpr auto order = [](const Clip& a, const Clip& b) {
        if (a.start != b.start) return a.start < b.start;
        // Clips with the same start and id count as equal, and the stable sort then keeps their
        // list order, which is also their layering.
        return a.id < b.id;
    };
    // Playlists are nearly always in order already; the check is linear.
    if (!std::is_sorted(clips.begin(), clips.end(), order)) std::stable_sort(clips.begin(), clips.end(), order);
}

Track Track::make(TrackId id, std::string name, TrackKind kind, ChannelFormat format, Rgb color) {
    Track t;
    t.id = id;
    t.kind = kind;
    t.color = color;
    // Settled before the mixer is made, so the strip is built for the format the track really has:
    // a MIDI track asked for as stereo gets a mono strip.
    t.format = kind == TrackKind::Midi ? ChannelFormat(ChannelFormat::Mono) : format;
    t.mixer = Mixer::make(t.format);
    // Copies the name, which is moved into the track only further down. Moving it before this line
    // would leave the playlist with a moved-from name.
    t.playlists.push_back(Cow<Playlist>(Playlist{name, {}}));
    t.active_playlist = 0;
    t.view = std::string(info(kind).view);
    t.ticks_timebase = info(kind).ticks;
    t.height = TrackHeight::Medium;
    t.name = std::move(name);
    return t;
}

// A linear search comparing the whole parameter, so Pan 0 and Pan 1 are found as separate lanes.
// The pointer holds only until the automation vector changes.
const AutomationLane* Track::lane(const AutoParam& param) const {
    for (const auto& l : automation) {
        if (l.param == param) return &l;
    }
    return nullptr;
}

AutomationLane& Track::lane_mut(const AutoParam& param) {
    for (auto& l : automation) {
        if (l.param == param) return l;
    }
    AutomationLane added;
    added.param = param;
    added.enabled = true;
    // May reallocate the vector, so references and pointers to lanes obtained earlier must not be
    // used after a call that adds one.
    automation.push_back(std::move(added));
    return automation.back();
}

const Playlist* Track::active() const {
    // active_playlist is a plain field that can be set to any number, so it is tested against the
    // list on each call; callers have to expect nullptr.
    return active_playlist < playlists.size() ? &*playlists[active_playlist] : nullptr;
}

Playlist* Track::active_mut() {
    // Going through mut() separates a shared playlist from the snapshots that hold it, even if the
    // caller then writes nothing. Use active() for reading.
    return active_playlist < playlists.size() ? &playlists[active_playlist].mut() : nullptr;
}

// ---- JSON ---------------------------------------------------------------------------

void write_json(json::Writer& w, TrackKind v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, TrackKind& out) {
    // Gives the position of the name in kKindNames, which is the enum value.
    auto index = json::read_unit_variant(v, kKindNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<TrackKind>(*index);
    return {};
}

void write_json(json::Writer& w, TrackHeight v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, TrackHeight& out) {
    // Reads against the full list of names, so "Fit" is accepted here although it is no id.
    auto index = json::read_unit_variant(v, kHeightNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<TrackHeight>(*index);
    return {};
}

void write_json(json::Writer& w, const Playlist& v) {
    w.begin_object();
    w.field("name", v.name);
    w.field("clips", v.clips);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Playlist& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Playlist::name>("name"),
        json::field<&Playlist::clips>("clips"),
    };
    Playlist p;
    if (auto r = json::read_record(v, p, "Playlist", kFields); !r) return r;
    // Reached only when all fields were read, so out never holds half a playlist.
    out = std::move(p);
    return {};
}

// Writes every key, also those at their default, in the same order as the field table of the
// reader below.
void write_json(json::Writer& w, const Track& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    w.field("kind", v.kind);
    w.field("format", v.format);
    w.field("color", v.color);
    w.field("height", v.height);
    w.field("playlists", v.playlists);
    w.field("active_playlist", v.active_playlist);
    w.field("mixer", v.mixer);
    w.field("automation", v.automation);
    w.field("view", v.view);
    w.field("hidden", v.hidden);
    w.field("inactive", v.inactive);
    w.field("frozen", v.frozen);
    w.field("comments", v.comments);
    w.field("folder", v.folder);
    w.field("folder_open", v.folder_open);
    w.field("instrument", v.instrument);
    w.field("ticks_timebase", v.ticks_timebase);
    w.field("elastic", v.elastic);
    w.field("pinned", v.pinned);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Track& out) {
    using json::Presence;
    // The order counts as well as the names: the array form assigns elements by position. A new
    // field belongs at the end as a defaulted one, so that arrays and objects saved without it
    // still read.
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Track::id>("id"),
        json::field<&Track::name>("name"),
        json::field<&Track::kind>("kind"),
        json::field<&Track::format>("format"),
        json::field<&Track::color>("color"),
        json::field<&Track::height>("height"),
        json::field<&Track::playlists>("playlists"),
        json::field<&Track::active_playlist>("active_playlist"),
        json::field<&Track::mixer>("mixer"),
        json::field<&Track::automation>("automation"),
        json::field<&Track::view>("view"),
        json::field<&Track::hidden>("hidden", Presence::Defaulted),
        json::field<&Track::inactive>("inactive", Presence::Defaulted),
        json::field<&Track::frozen>("frozen", Presence::Defaulted),
        json::field<&Track::comments>("comments", Presence::Defaulted),
        // The optional fields are absent by default and may be left off the end
        // of the array form like the other defaulted ones.
        json::field<&Track::folder>("folder", Presence::Defaulted),
        json::field<&Track::folder_open>("folder_open", Presence::Defaulted),
        json::field<&Track::instrument>("instrument", Presence::Defaulted),
        json::field<&Track::ticks_timebase>("ticks_timebase", Presence::Defaulted),
        json::field<&Track::elastic>("elastic", Presence::Defaulted),
        json::field<&Track::pinned>("pinned", Presence::Defaulted),
    };
    // A fresh track supplies the starting values, so a missing folder_open comes out true whatever
    // out held before.
    Track t;
    if (auto r = json::read_record(v, t, "Track", kFields); !r) return r;
    out = std::move(t);
    return {};
}

}  // namespace quorvane::model

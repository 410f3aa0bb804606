#pragma once
// The session: the root value of everything a user works on, its identifier
// counter, the operations that add tracks, buses and memory locations, the
// lookups and clip walks, the repair after loading and the session file form.
//
// A session is a plain value. Its big parts (each track and playlist, MIDI
// sequences, the settings store, the source list and pool) sit behind
// copy-on-write handles, so copying a session copies pointers and a change
// costs in proportion to what it changes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "json/error.h"
#include "json/value.h"
#include "midi/sequence.h"
#include "model/bus.h"
#include "model/channel_format.h"
#include "model/clip.h"
#include "model/cow.h"
#include "model/edit_state.h"
#include "model/ids.h"
#include "model/chunked_list.h"
#include "model/markers.h"
#include "model/source.h"
#include "model/track.h"
#include "model/track_list.h"
#include "time/tempo.h"
#include "time/time.h"
#include "time/timecode.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

// The error of reading or writing a session file, shown by its text.
class SessionError {
public:
    struct NotSession {
        std::string message;
        friend bool operator==(const NotSession&, const NotSession&) = default;
    };
    struct TooNew {
        std::uint32_t version = 0;
        friend bool operator==(const TooNew&, const TooNew&) = default;
    };
    using Kind = std::variant<NotSession, TooNew>;

    SessionError(NotSession e) : kind_(std::in_place_type<NotSession>, std::move(e)) {}
    SessionError(TooNew e) : kind_(std::in_place_type<TooNew>, e) {}
    static SessionError not_session(std::string message);
    static SessionError too_new(std::uint32_t version);

    const Kind& kind() const { return kind_; }
    // "not a Quorvane session: {}" or "session file version {} is newer than
    // this Quorvane supports".
    std::string message() const;

    friend bool operator==(const SessionError&, const SessionError&) = default;

private:
    Kind kind_;
};

template <class T>
using SessionResult = std::expected<T, SessionError>;

// A key change: where a key starts and its name ("C major").
struct KeySignature {
    std::int64_t position = 0;
    std::string key;

    friend bool operator==(const KeySignature&, const KeySignature&) = default;
};

// Stored original performances of MIDI clips, by clip id.
using MidiOriginals = std::map<std::uint64_t, Cow<midi::Sequence>>;

// A clip found in the session with the track that holds it.
struct FoundClip {
    TrackId track;
    const Clip* clip = nullptr;
};

struct Session {
    static constexpr std::uint32_t kFormatVersion = 1;

    std::uint32_t format_version = kFormatVersion;
    std::string name = "Untitled";
    time::SampleRate sample_rate;
    BitDepthSetting bit_depth = BitDepthSetting::Int24;
    time::FrameRate frame_rate = time::FrameRate::Fps30;
    // Samples added to a position before it is shown as timecode.
    std::int64_t timecode_start = 0;
    time::TempoMap tempo = time::TempoMap::session_default();
    // One entry per position, sorted by position (kept so by the commands).
    std::vector<KeySignature> key_signatures;
    // In display order; master tracks stand after all others.
    TrackList tracks;
    Cow<std::vector<Source>> sources;
    std::vector<VideoSource> videos;
    std::vector<Bus> busses;
    std::vector<OutputPath> outputs;
    // Sorted by start.
    // Chunked, so the undo history's snapshots share all but the chunk a step
    // changed: a plain list would cost every snapshot the whole list.
    ChunkedList<MemoryLocation> markers;
    std::vector<Group> groups;
    EditState edit;
    // The identifier counter: the number the next allocation hands out.
    std::uint64_t next_id = 1;
    std::string comments;
    Cow<MidiOriginals> midi_originals;
    // In memory only: the decoded audio of the loaded sources.
    SourcePool pool;
    // In memory only: the folder the session file was opened from or saved to.
    std::optional<std::filesystem::path> path;

    // A new, empty session. The rate is taken as given (callers check it);
    // pre-roll and post-roll are two seconds.
    static Session make(std::string name, std::uint32_t sample_rate);
    // make("Untitled", 48000).
    static Session make_default();

    // Hands out the counter's number (0 counts as 1) and raises the counter,
    // saturating at the top of the range.
    std::uint64_t alloc_id();
    // The largest id of any track, clip (every playlist), source, movie, bus,
    // memory location or group; none when there is none.
    std::optional<std::uint64_t> highest_id() const;

    // Adds a track named after `name` or the kind's default name, made unique;
    // master tracks go to the end, others before the first master. A command
    // adding several tracks adds them through one TrackAdder instead.
    TrackId add_track(TrackKind kind, ChannelFormat format, std::optional<std::string_view> name = std::nullopt);
    // `base` when it is not empty, unused and not a generic name, else the
    // first unused "base n" for n = 1, 2, ... (see TrackNames).
    std::string unique_track_name(std::string_view base) const;
    // The first bus of that name (ASCII case ignored), or a new one.
    BusId add_bus(std::string_view name, ChannelFormat format);
    // Appends a numbered memory location and keeps the list sorted by start.
    MarkerId add_marker(std::string_view name, MarkerKind kind, std::int64_t start, std::int64_t end);

    // Exact name first, then ASCII case ignored.
    const Track* track_by_name(std::string_view name) const;
    const Bus* bus_by_name(std::string_view name) const;
    const Track* track(TrackId id) const;

    // The clip on an active playlist, with its track; inactive playlists are
    // not searched.
    std::optional<FoundClip> find_clip(ClipId id) const;
    // The largest clip end on the active playlists (0 without any).
    std::int64_t content_end() const;
    // Every clip of every playlist, inactive ones included: tracks, then
    // playlists, then clips in order.
    std::vector<const Clip*> all_clips() const;
    // The audio clips of `all_clips` that play the source.
    std::vector<const Clip*> clips_using(SourceId source) const;

    // Brings a session read from a file into a consistent state: counter above
    // every id, every track with a valid playlist, no clips without length,
    // fades within their clips, finite gains and stretches, sorted lanes, stored
    // performances only of existing clips, a usable zoom. Never fails; values
    // already in range stay as they are, and clips keep their order on the
    // playlist (the layering order).
    void sanitize();

    // The pretty JSON text of the session file. Never writes a non-finite
    // number: such a value is written as the one the repair would give it.
    SessionResult<std::string> to_json() const;
    // Reads, checks the version, reads every record and repairs the result.
    // Refuses texts above kMaxSessionTextBytes and strings above kMaxSessionStringBytes.
    static SessionResult<Session> from_json(std::string_view text);

    friend bool operator==(const Session&, const Session&) = default;
};

// The names of a list of tracks, for naming new tracks one after another by
// Session::unique_track_name's rule. Names are gathered once, and each name
// handed out is counted as used from then on, so naming n tracks costs one
// pass over the list plus about n, where asking the session each time looks
// through every track for every number it tries. Only names that begin with
// the base can meet the rule's candidates, so while one base is asked for
// only those are gathered (a single name costs a look at each track, no
// more); a second base gathers every name, once. A base's numbers are
// searched on from where its last search stopped: a name once used stays
// used. The list must outlive this and change only by the names handed out.
class TrackNames {
public:
    explicit TrackNames(const TrackList& tracks) : tracks_(&tracks) {}
    // The session's answer for `base` with the names handed out so far added.
    std::string take(std::string_view base);

private:
    void gather(std::string_view base);

    const TrackList* tracks_;
    // The one base gathered for so far; none once every name is gathered.
    std::optional<std::string> only_;
    bool gathered_ = false;
    std::unordered_set<std::string> used_;
    // Per base, a number n with every "base m", m < n, known to be used.
    std::unordered_map<std::string, std::uint64_t> next_;
};

// Adds tracks to a session exactly as Session::add_track called once per
// track would (the same ids, names, colours and places), at a cost of one
// pass over the session's tracks plus about the tracks added: the names go
// through TrackNames, and the colour count and the first master's place are
// kept as tracks go in. Session::add_track is one that adds one track, so the
// rules stay in one place. While it is in use, the session's tracks are added
// and renamed only through it (other writes to a track are fine).
class TrackAdder {
public:
    explicit TrackAdder(Session& session);

    struct Added {
        TrackId id;
        // The track's place in the session's list.
        std::size_t at = 0;
    };
    // As Session::add_track.
    Added add(TrackKind kind, ChannelFormat format, std::optional<std::string_view> name = std::nullopt);
    // A track made elsewhere, kept as it is (id, colour and all) but for its
    // name, made unique from itself; it goes before the first master track
    // whatever its kind, so masters put in keep the order they come in.
    // Answers its place.
    std::size_t insert(Track track);

private:
    Session& session_;
    TrackNames names_;
    // The first master track's place, the list's size when there is none.
    std::size_t first_master_ = 0;
    // Tracks that are not masters: the next one's colour.
    std::size_t others_ = 0;
};

// Reading limits of the session file. A string may be as long as the longest
// processor state the base64 reader decodes (89478488 characters for about
// 64 MiB of bytes), so every usable state a session holds opens again.
inline constexpr std::size_t kMaxSessionTextBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxSessionStringBytes = std::size_t{90} << 20;

// The 16 colours new non-master tracks take in turn, and the master's grey.
Rgb track_palette(std::size_t index);
inline constexpr Rgb kMasterColor{140, 140, 140};

void write_json(json::Writer& w, const KeySignature& v);
json::Result<void> read_json(const json::Value& v, KeySignature& out);
// The 19 persisted fields in order (pool and path are never written).
void write_json(json::Writer& w, const Session& v);
// The record alone, without version check or repair (`Session::from_json` does both).
json::Result<void> read_json(const json::Value& v, Session& out);

}  // namespace quorvane::model

template <>
struct fmt::formatter<quorvane::model::SessionError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quorvane::model::SessionError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};

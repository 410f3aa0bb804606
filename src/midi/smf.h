#pragma once
// Standard MIDI Files in memory: reading formats 0, 1 and 2 (metrical or SMPTE
// timing, rescaled to 960 ticks per quarter note) and writing format 1 at 960.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "midi/midi.h"
#include "midi/sequence.h"

namespace quorvane::midi {

struct TempoChange {
    std::int64_t tick = 0;
    double bpm = 120.0;
    friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

struct MeterChange {
    std::int64_t tick = 0;
    std::uint8_t numerator = 4;
    // The note value itself (4 for quarters), not its exponent.
    std::uint8_t denominator = 4;
    friend bool operator==(const MeterChange&, const MeterChange&) = default;
};

struct Marker {
    std::int64_t tick = 0;
    std::string text;
    friend bool operator==(const Marker&, const Marker&) = default;
};

struct KeySignature {
    std::int64_t tick = 0;
    // Sharps (positive) or flats (negative), -7..7.
    std::int8_t sharps = 0;
    bool minor = false;
    friend bool operator==(const KeySignature&, const KeySignature&) = default;
};

// The file-wide events; every track of a file appends to the one list of each.
struct Globals {
    std::vector<TempoChange> tempos;
    std::vector<MeterChange> meters;
    std::vector<Marker> markers;
    std::vector<KeySignature> keys;
    friend bool operator==(const Globals&, const Globals&) = default;
};

struct SmfTrack {
    std::string name;
    Sequence sequence;
    friend bool operator==(const SmfTrack&, const SmfTrack&) = default;
};

struct Smf {
    std::vector<SmfTrack> tracks;
    std::vector<TempoChange> tempos;
    std::vector<MeterChange> meters;
    std::vector<Marker> markers;
    std::vector<KeySignature> keys;
    // The header's format number as read; the writer ignores it.
    std::uint16_t format = 1;
    friend bool operator==(const Smf&, const Smf&) = default;
};

namespace smf {

inline constexpr std::size_t kMaxTracks = 4096;
inline constexpr std::size_t kMaxEvents = 5'000'000;
inline constexpr std::size_t kMaxWriteChunks = 65535;
inline constexpr std::uint32_t kMaxVlq = (1u << 28) - 1;

// Reads a whole file held in memory.
std::expected<Smf, MidiError> read_smf(std::span<const std::uint8_t> bytes);

// Reads one track chunk. `data` is the chunk's data, `data_offset` its position
// in the whole buffer (for messages); a time t of the file's division becomes
// tick floor((t * factor + floor(divisor / 2)) / divisor). File-wide events go
// to `globals`; each event read uses one unit of `event_budget`.
std::expected<SmfTrack, MidiError> read_track(std::span<const std::uint8_t> data, std::size_t data_offset,
                                              std::int64_t factor, std::int64_t divisor, Globals& globals,
                                              std::size_t& event_budget);

// One event of a chunk being written. Channel messages (at most 3 bytes) are held
// inline; longer events live in the owning TimedEvents' byte store.
struct TimedEvent {
    std::uint64_t tick = 0;
    std::uint8_t rank = 0;  // orders events at the same tick
    std::uint8_t inline_size = 0;
    std::uint8_t inline_bytes[3] = {0, 0, 0};
    std::size_t stored_offset = 0;
    std::size_t stored_size = 0;
};

struct TimedEvents {
    std::vector<TimedEvent> events;
    std::vector<std::uint8_t> store;

    void add_channel(std::uint64_t tick, std::uint8_t rank, std::uint8_t status, std::uint8_t d1);
    void add_channel(std::uint64_t tick, std::uint8_t rank, std::uint8_t status, std::uint8_t d1,
                     std::uint8_t d2);
    void add_bytes(std::uint64_t tick, std::uint8_t rank, std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> bytes_of(const TimedEvent& e) const;
};

// A complete meta event: FF, the type, the length as a variable-length quantity,
// the data.
std::expected<std::vector<std::uint8_t>, MidiError> meta(std::uint8_t type,
                                                         std::span<const std::uint8_t> data);

// Sorts the events by (tick, rank), stable, and appends one complete track chunk
// with running status and a closing End of Track.
std::expected<void, MidiError> write_track(std::vector<std::uint8_t>& out, TimedEvents& events);

// A format 1 file at 960 ticks per quarter note: a tempo track with the file-wide
// events, then one chunk per track.
std::expected<std::vector<std::uint8_t>, MidiError> write_smf(const Smf& smf);

// The same, for callers that hold the parts separately.
std::expected<std::vector<std::uint8_t>, MidiError> write_smf(std::span<const SmfTrack> tracks,
                                                             std::span<const TempoChange> tempos,
                                                             std::span<const MeterChange> meters,
                                                             std::span<const Marker> markers,
                                                             std::span<const KeySignature> keys);

// Text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace smf

}  // namespace quorvane::midi

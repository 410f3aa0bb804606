// The reader against a plain, slow reader written straight from the file rules:
// one deque per channel and pitch, every step checked byte by byte, notes made at
// their note-off and sorted at the end. Both read random files and damaged copies
// of them and must agree on every result and every error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "midi/smf.h"
#include "test_support.h"

namespace quorvane::midi {
namespace {

using test::Bytes;

// ---- The plain reader -----------------------------------------------------------

constexpr std::size_t kLimitEvents = 5'000'000;
// The count is tested before a track chunk is decoded, so 4096 tracks are accepted and the 4097th
// MTrk chunk is the error.
constexpr std::size_t kLimitTracks = 4096;

// Scales a time in file units to sequence ticks, rounding halves up by adding half the divisor
// first. At 960/7, time 4 gives (3840 + 3) / 7 = 549, where the exact value is 548.57. The divisor
// must be positive.
struct Tick {
    std::int64_t factor;
    std::int64_t divisor;

    std::int64_t operator()(std::uint64_t t) const {
        // The product needs 128 bits: a 64-bit time multiplied by a 64-bit factor would wrap long
        // before the cap below could catch it.
        const __int128 q = (static_cast<__int128>(t) * factor + divisor / 2) / divisor;
        const __int128 most = std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(q > most ? most : q);
    }
};

// Reading position in one chunk's data. It holds a reference, so the bytes must outlive it. pos
// counts from the start of the chunk, and base + pos is the offset that errors report.
struct Cursor {
    const Bytes& d;
    std::size_t base;  // offset of d[0] in the file
    std::size_t pos = 0;

    bool at_end() const { return pos >= d.size(); }
    std::size_t end_offset() const { return base + d.size(); }
};

// A variable-length quantity; errors are those of the rules for its first byte.
std::expected<std::uint32_t, MidiError> plain_vlq(Cursor& c) {
    // Taken before the loop moves pos, because an overlong quantity is reported at its first byte
    // while a truncated one is reported at the end of the data.
    const std::size_t first = c.base + c.pos;
    std::uint32_t v = 0;
    // Four groups of 7 bits give at most 0x0FFFFFFF. The bytes 81 48 give (1 << 7) | 0x48 = 200.
    // If the fourth byte still has its high bit set the loop runs out and the quantity is too
    // long; if the data ends sooner, the end error wins.
    for (int i = 0; i < 4; ++i) {
        if (c.at_end()) return std::unexpected(MidiError::unexpected_end(c.end_offset()));
        const std::uint8_t b = c.d[c.pos++];
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return v;
    }
    return std::unexpected(MidiError::vlq_too_long(first));
}

// Builds a note from its two ends. A note-off at the same tick as its note-on still gives length
// 1, and a difference that does not fit 64 bits becomes the largest length.
Note make_note(std::uint8_t channel, std::uint8_t pitch, std::int64_t start, std::uint8_t velocity,
               std::int64_t end_tick, std::uint8_t release) {
    std::int64_t length = 0;
    if (__builtin_sub_overflow(end_tick, start, &length)) length = std::numeric_limits<std::int64_t>::max();
    return Note{pitch, velocity, release, channel, start, std::max<std::int64_t>(length, 1)};
}

// Decodes one chunk body. Notes and controllers go to the returned track, while tempos, meters,
// keys and markers are appended to globals, which the caller shares between tracks. budget is
// shared as well and drops by one per event. On an error both keep what was done up to that point.
std::expected<SmfTrack, MidiError> plain_track(const Bytes& data, std::size_t base, Tick scale, Globals& globals,
                                               std::size_t& budget) {
    struct Waiting {
        std::int64_t tick;
        std::uint8_t velocity;
    };
    // One queue per channel and pitch, indexed by channel * 128 + pitch: channel 2, pitch 60 is
    // queue 316.
    std::vector<std::deque<Waiting>> waiting(16 * 128);
    SmfTrack track;
    bool named = false;
    Cursor c{data, base};
    // Time is summed in file units and the sum is scaled, so rounding does not build up. At 960/7,
    // seven deltas of 1 end at tick 960; adding seven rounded steps of 137 would end at 959.
    std::uint64_t time = 0;
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    bool after_channel = false;

    while (!c.at_end()) {
        // Checked before the delta time is read, so with no budget left this error comes ahead of
        // whatever is wrong in the next event. Meta events, SysEx and End of Track use up budget
        // too.
        if (budget == 0) return std::unexpected(MidiError::too_many_events(kLimitEvents));
        --budget;
        auto delta = plain_vlq(c);
        if (!delta) return std::unexpected(delta.error());
        // Unsigned addition wraps to a smaller value on overflow; that is detected here and the
        // time sticks at its maximum instead of running backwards.
        time = time + *delta < time ? std::numeric_limits<std::uint64_t>::max() : time + *delta;
        tick = scale(time);
        if (c.at_end()) return std::unexpected(MidiError::unexpected_end(c.end_offset()));
        // Offset of the byte after the delta time: the status byte, or the first data byte under
        // running status. Errors about the event's content point here and not at the byte that
        // broke the rule.
        const std::size_t event_offset = c.base + c.pos;
        std::uint8_t status = c.d[c.pos];
        if (status & 0x80) {
            ++c.pos;
        } else {
            // Running status holds only straight after a channel message. Meta and SysEx events
            // clear after_channel, so a data byte following one of them is an error.
            if (!after_channel) return std::unexpected(MidiError::invalid_data(event_offset, "data byte without running status"));
            // pos stays where it is, because the byte just looked at is the message's first data
            // byte and is read again below.
            status = running;
        }

        if (status == 0xFF) {
            after_channel = false;
            if (c.at_end()) return std::unexpected(MidiError::unexpected_end(c.end_offset()));
            const std::uint8_t type = c.d[c.pos++];
            auto len = plain_vlq(c);
            if (!len) return std::unexpected(len.error());
            // pos is at most the data size here, so the subtraction cannot wrap, whereas adding a
            // length to pos is avoided. The error points at the start of the body, not at the end
            // of the chunk.
            if (*len > data.size() - c.pos) return std::unexpected(MidiError::unexpected_end(c.base + c.pos));
            const std::span<const std::uint8_t> body(data.data() + c.pos, *len);
            c.pos += *len;
            // The first name event wins even when its text is empty, which is why a flag is kept
            // instead of testing the name. Later name events match no branch and are skipped.
            if (type == 0x03 && !named) {
                track.name = smf::decode_utf8_lossy(body);
                named = true;
            } else if (type == 0x06) {
                globals.markers.push_back({tick, smf::decode_utf8_lossy(body)});
            } else if (type == 0x51 && body.size() == 3) {
                // Microseconds per quarter note, high byte first: 07 A1 20 is 500000, which gives
                // 120 bpm. Zero is dropped since it has no finite tempo.
                const std::uint32_t us = (std::uint32_t{body[0]} << 16) | (std::uint32_t{body[1]} << 8) | body[2];
                if (us != 0) globals.tempos.push_back({tick, 60'000'000.0 / us});
            } else if (type == 0x58 && body.size() >= 2 && body[0] != 0 && body[1] <= 7) {
                // The second byte is a power of two, so 6 and 3 mean 6/8. The bound of 7 keeps the
                // denominator at 128 or less, which still fits the 8-bit field.
                globals.meters.push_back({tick, body[0], static_cast<std::uint8_t>(1u << body[1])});
            } else if (type == 0x59 && body.size() >= 2) {
                // The count is a signed byte: 0xFD is -3, three flats. Values outside -7 to 7 are
                // dropped, and a mode byte other than 1 reads as major.
                const auto sharps = static_cast<std::int8_t>(body[0]);
                if (sharps >= -7 && sharps <= 7) globals.keys.push_back({tick, sharps, body[1] == 1});
            } else if (type == 0x2F) {
                // Leaves the event loop, not just the branch. The rest of the chunk is ignored,
                // but the code after the loop still closes held notes at this event's tick.
                break;
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            after_channel = false;
            auto len = plain_vlq(c);
            if (!len) return std::unexpected(len.error());
            if (*len > data.size() - c.pos) return std::unexpected(MidiError::unexpected_end(c.base + c.pos));
            c.pos += *len;
            continue;
        }
        // FF, F0 and F7 were handled above, so this rejects F1 to F6 and F8 to FE.
        if (status >= 0xF0) {
            return std::unexpected(MidiError::invalid_data(event_offset, "system real-time/common status in a track"));
        }

        running = status;
        after_channel = true;
        const int kind = status >> 4;
        const auto channel = static_cast<std::uint8_t>(status & 0x0F);
        // Program change and channel pressure carry one data byte; for them v[1] stays 0.
        const int count = (kind == 0xC || kind == 0xD) ? 1 : 2;
        std::uint8_t v[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            if (c.at_end()) return std::unexpected(MidiError::unexpected_end(c.end_offset()));
            v[i] = c.d[c.pos++];
            if (v[i] & 0x80) {
                return std::unexpected(MidiError::invalid_data(event_offset, "status byte where a data byte was expected"));
            }
        }
        Sequence& seq = track.sequence;
        // The loop above has rejected data bytes over 127, so the largest index is 15 * 128 + 127
        // = 2047. For kinds other than note-on and note-off v[0] is not a pitch and the queue goes
        // unused.
        std::deque<Waiting>& queue = waiting[channel * 128u + v[0]];
        if (kind == 0x9 && v[1] > 0) {
            queue.push_back({tick, v[1]});
        } else if (kind == 0x8 || kind == 0x9) {
            // The oldest waiting note-on is matched first: starts at 0 and 10 with note-offs at 20
            // and 30 give two notes of length 20. A note-off with nothing waiting is ignored. A
            // note-on with velocity 0 acts as a note-off with release 64.
            if (!queue.empty()) {
                const Waiting on = queue.front();
                queue.pop_front();
                const std::uint8_t release = kind == 0x8 ? v[1] : 64;
                seq.notes.push_back(make_note(channel, v[0], on.tick, on.velocity, tick, release));
            }
        } else if (kind == 0xA) {
            seq.ctrls.push_back({tick, channel, CtrlKind::poly_pressure(v[0]), v[1]});
        } else if (kind == 0xB) {
            seq.ctrls.push_back({tick, channel, CtrlKind::cc(v[0]), v[1]});
        } else if (kind == 0xC) {
            seq.ctrls.push_back({tick, channel, CtrlKind::program(), v[0]});
        } else if (kind == 0xD) {
            seq.ctrls.push_back({tick, channel, CtrlKind::channel_pressure(), v[0]});
        } else {
            // The low 7 bits come first. Bytes 00 40 give 64 * 128 - 8192 = 0, the centre, and the
            // range is -8192 to 8191.
            seq.ctrls.push_back({tick, channel, CtrlKind::pitch_bend(), v[0] + 128 * v[1] - 8192});
        }
    }

    Sequence& seq = track.sequence;
    // Notes still held end at the tick of the last event read, which is End of Track when there is
    // one, and get release 64.
    for (unsigned key = 0; key < waiting.size(); ++key) {
        for (const Waiting& on : waiting[key]) {
            seq.notes.push_back(make_note(static_cast<std::uint8_t>(key / 128), static_cast<std::uint8_t>(key % 128),
                                          on.tick, on.velocity, tick, 64));
        }
    }
    // Release velocity is not part of the key. Notes that tie on the five fields keep the order in
    // which they were finished, so the sort has to be stable.
    std::stable_sort(seq.notes.begin(), seq.notes.end(), [](const Note& a, const Note& b) {
        return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
               std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
    });
    std::stable_sort(seq.ctrls.begin(), seq.ctrls.end(),
                     [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
    return track;
}

// Reads a big-endian 32-bit value; the caller must have checked that four bytes exist at that
// place. The bytes are widened first because shifting a promoted int by 24 could reach its sign
// bit.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Reads a whole file. The order of the checks is part of the result: a file with several faults
// must give the same first error as the reader under test.
std::expected<Smf, MidiError> plain_read(const Bytes& b) {
    if (b.size() < 4 || !std::equal(b.begin(), b.begin() + 4, "MThd")) return std::unexpected(MidiError::not_smf());
    if (b.size() < 8) return std::unexpected(MidiError::unexpected_end(4));
    const std::uint32_t header_len = be32(b, 4);
    if (header_len < 6) return std::unexpected(MidiError::invalid_data(4, "header chunk shorter than 6 bytes"));
    // The sum is made in 64 bits so that a length near 2^32 cannot wrap and slip past the check.
    // Headers longer than 6 bytes are accepted, and the extra bytes are skipped when the chunk
    // loop starts.
    if (std::uint64_t{header_len} + 8 > b.size()) return std::unexpected(MidiError::chunk_overrun(4, header_len));
    // Bytes 10 and 11, the declared track count, are not read. The number of tracks comes from the
    // MTrk chunks found.
    const auto format = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
    if (format > 2) return std::unexpected(MidiError::unsupported("SMF format greater than 2"));
    const auto division = static_cast<std::int16_t>((b[12] << 8) | b[13]);
    Tick scale{960, division};
    if (division == 0) return std::unexpected(MidiError::invalid_data(12, "division of 0 ticks per quarter note"));
    // A negative division holds minus the frame rate and the ticks per frame. 0xE728 is 25 frames
    // of 40 ticks, so 1000 units last a second and scale to 1920 ticks, two quarters at 960. Rate
    // 29 means 30000/1001 frames per second, hence 1920 * 1001 over 30000 times the ticks per
    // frame.
    if (division < 0) {
        const auto high = static_cast<std::int8_t>(b[12]);
        const std::int64_t per_frame = b[13];
        if (per_frame == 0) return std::unexpected(MidiError::invalid_data(12, "invalid SMPTE division"));
        scale = high == -29 ? Tick{1'921'920, 30'000 * per_frame} : Tick{1920, -high * per_frame};
    }

    Smf smf;
    smf.format = format;
    Globals globals;
    // One budget covers the whole file, so the event limit applies to the sum over its tracks.
    std::size_t budget = kLimitEvents;
    std::size_t p = std::size_t{header_len} + 8;
    while (p < b.size()) {
        // A chunk cut inside its tag is reported at the chunk start, one cut inside its length
        // field at that field, 4 bytes later.
        if (b.size() - p < 4) return std::unexpected(MidiError::unexpected_end(p));
        if (b.size() - p < 8) return std::unexpected(MidiError::unexpected_end(p + 4));
        const std::uint32_t n = be32(b, p + 4);
        // Since n is checked against what is left, p cannot pass the end of the file, and the
        // subtractions on the next round do not wrap.
        if (n > b.size() - p - 8) return std::unexpected(MidiError::chunk_overrun(p, n));
        if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p) + 4,
                       "MTrk")) {
            if (smf.tracks.size() == kLimitTracks) return std::unexpected(MidiError::too_many_tracks(kLimitTracks));
            // The copy ends where the chunk ends, so an event that runs over is reported as
            // truncated instead of reading into the next chunk.
            const Bytes data(b.begin() + static_cast<std::ptrdiff_t>(p + 8),
                             b.begin() + static_cast<std::ptrdiff_t>(p + 8 + n));
            auto track = plain_track(data, p + 8, scale, globals, budget);
            if (!track) return std::unexpected(track.error());
            smf.tracks.push_back(std::move(*track));
        }
        p += 8 + std::size_t{n};
    }
    // A leading format 1 track without notes or controllers is taken as the conductor track and
    // dropped, along with its name. Its tempos, meters, keys and markers are already in globals. A
    // file whose sole track is empty keeps it.
    if (format == 1 && smf.tracks.size() > 1 && smf.tracks[0].sequence.notes.empty() &&
        smf.tracks[0].sequence.ctrls.empty()) {
        smf.tracks.erase(smf.tracks.begin());
    }
    // The lists were filled track after track, so their ticks are not in order yet. Stable sorting
    // leaves entries at one tick in track order.
    auto by_tick = [](const auto& x, const auto& y) { return x.tick < y.tick; };
    std::stable_sort(globals.tempos.begin(), globals.tempos.end(), by_tick);
    std::stable_sort(globals.meters.begin(), globals.meters.end(), by_tick);
    std::stable_sort(globals.markers.begin(), globals.markers.end(), by_tick);
    std::stable_sort(globals.keys.begin(), globals.keys.end(), by_tick);
    smf.tempos = std::move(globals.tempos);
    smf.meters = std::move(globals.meters);
    smf.markers = std::move(globals.markers);
    smf.keys = std::move(globals.keys);
    return smf;
}

// ---- Random files ---------------------------------------------------------------

class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    // The sequence depends on the seed alone, so a failing file comes up again on the next run.
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0, since it is the divisor.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

private:
    std::uint64_t s_;
};

// A quantity of the given value, sometimes padded with leading 0x80 bytes (still
// valid up to four bytes).
void put_vlq(Bytes& out, std::uint32_t v, Rng& rng) {
    // Groups are collected low end first and written in reverse, with the high bit on all but the
    // last byte: 200 gives groups 48 and 01 and comes out as 81 48. Zero groups added at the high
    // end become the leading 0x80 bytes. Values must stay below 2^28.
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 4);
    while (n < 4 && rng.chance(3)) groups[n++] = 0;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
}

std::uint32_t random_delta(Rng& rng) {
    const std::uint32_t r = rng.below(100);
    if (r < 40) return 0;  // chords and stacked events
    if (r < 85) return rng.below(200);
    if (r < 97) return rng.below(1u << 14);
    return rng.below(1u << 28);
}

Bytes random_text(Rng& rng) {
    // Whole characters mixed with broken sequences. Joining pieces can also repair them: C3
    // followed by 80 is a valid character, so the decoder has to see the joined text.
    static const std::vector<Bytes> pieces = {
        {'a'}, {'Z', ' '}, {0xC3, 0xA9}, {0xE2, 0x99, 0xAA}, {0xF0, 0x9F, 0x8E, 0xB9}, {0xFF}, {0xC3}, {0xED, 0xA0, 0x80},
        {0xE2, 0x99}, {0xF4, 0x90, 0x80, 0x80}, {0x80}, {0x00}};
    Bytes out;
    const std::uint32_t n = rng.below(6);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Bytes& p = pieces[rng.below(static_cast<std::uint32_t>(pieces.size()))];
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

void put_meta(Bytes& out, std::uint8_t type, const Bytes& body, Rng& rng) {
    out.push_back(0xFF);
    out.push_back(type);
    put_vlq(out, static_cast<std::uint32_t>(body.size()), rng);
    out.insert(out.end(), body.begin(), body.end());
}

// Track data of roughly `events` events. Pitches and channels come from small sets
// so that note-ons stack on one key, chords start at one tick in any order and
// note-offs arrive with and without waiting note-ons.
Bytes random_track(Rng& rng, std::size_t events) {
    Bytes out;
    const std::uint32_t pitches = 1 + rng.below(12);
    const std::uint32_t channels = 1 + rng.below(3);
    const std::uint32_t low_pitch = rng.below(120);
    // Zero matches no channel status, so the first channel message, and the first after a meta or
    // SysEx event, is written with its status byte.
    std::uint8_t running = 0;
    for (std::size_t i = 0; i < events; ++i) {
        put_vlq(out, random_delta(rng), rng);
        const std::uint32_t what = rng.below(100);
        if (what < 80) {
            const auto channel = static_cast<std::uint8_t>(rng.below(channels));
            const auto pitch = static_cast<std::uint8_t>(low_pitch + rng.below(pitches));
            std::uint8_t status = 0;
            std::uint8_t d1 = pitch;
            std::uint8_t d2 = static_cast<std::uint8_t>(rng.below(128));
            if (what < 35) {
                status = 0x90;
                if (rng.chance(10)) d2 = 0;
                else if (rng.chance(50)) d2 = static_cast<std::uint8_t>(1 + rng.below(3));  // equal velocities tie
            } else if (what < 60) {
                status = 0x80;
            } else {
                static constexpr std::uint8_t kinds[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
                status = kinds[rng.below(5)];
                d1 = static_cast<std::uint8_t>(rng.below(128));
            }
            status = static_cast<std::uint8_t>(status | channel);
            // A repeated status is usually left out, but in a fifth of the cases it is written
            // anyway, so both forms occur.
            if (status != running || rng.chance(20)) out.push_back(status);
            running = status;
            out.push_back(d1);
            // The mask maps both Cn and Dn to C0, the two kinds with a single data byte; 90 & E0
            // is 80 and keeps its second byte.
            if ((status & 0xE0) != 0xC0) out.push_back(d2);
            continue;
        }
        running = 0;
        if (what < 84) {
            put_meta(out, 0x03, random_text(rng), rng);
        } else if (what < 86) {
            put_meta(out, 0x06, random_text(rng), rng);
        } else if (what < 89) {
            // Mostly the right size of 3 bytes, otherwise 0 to 4, so that tempo events of the
            // wrong length, which must be skipped, also occur.
            Bytes body(rng.chance(80) ? 3 : rng.below(5));
            for (auto& b : body) b = rng.chance(10) ? 0 : rng.byte();
            put_meta(out, 0x51, body, rng);
        } else if (what < 91) {
            Bytes body(rng.below(5));
            for (auto& b : body) b = static_cast<std::uint8_t>(rng.below(10));
            put_meta(out, 0x58, body, rng);
        } else if (what < 93) {
            Bytes body(rng.below(4));
            // The subtraction wraps but the cast keeps the low byte: 0 - 8 becomes 0xF8, which
            // reads as -8, one past the accepted range of -7 to 7.
            for (auto& b : body) b = static_cast<std::uint8_t>(rng.chance(70) ? rng.below(16) - 8 : rng.byte());
            put_meta(out, 0x59, body, rng);
        } else if (what < 95) {
            Bytes body(rng.below(4));
            for (auto& b : body) b = rng.byte();
            put_meta(out, static_cast<std::uint8_t>(rng.below(0x80)), body, rng);
        } else if (what < 99) {
            out.push_back(rng.chance(50) ? 0xF0 : 0xF7);
            Bytes body(rng.below(6));
            for (auto& b : body) b = rng.byte();
            put_vlq(out, static_cast<std::uint32_t>(body.size()), rng);
            out.insert(out.end(), body.begin(), body.end());
        } else {
            // End of Track in the middle; whatever follows is ignored.
            put_meta(out, 0x2F, {}, rng);
        }
    }
    if (rng.chance(90)) {
        put_vlq(out, random_delta(rng), rng);
        put_meta(out, 0x2F, {}, rng);
    }
    // After an End of Track these bytes must be ignored; in a track that was left without one they
    // are read as further events.
    if (rng.chance(10)) {
        for (std::uint32_t n = rng.below(5); n > 0; --n) out.push_back(rng.byte());
    }
    return out;
}

Bytes random_file(Rng& rng, std::size_t max_events) {
    static constexpr std::uint16_t kDivisions[] = {960,    480,    96,     7,      1,      0x7FFF, 384,
                                                   0xE728, 0xE350, 0xE850, 0xE702, 0xE201, 0x8001, 0xFF7F};
    // Setting the lowest bit keeps the random division from being 0 and its low byte from being 0,
    // so the two division errors do not arise here.
    const std::uint16_t division = rng.chance(20) ? static_cast<std::uint16_t>(rng.next() | 1)
                                                  : kDivisions[rng.below(std::size(kDivisions))];
    const auto format = static_cast<std::uint16_t>(rng.below(100) < 95 ? rng.below(3) : rng.below(5));
    Bytes out = test::cat({test::text("MThd")});
    const std::uint32_t header_len = rng.chance(90) ? 6 : 6 + rng.below(4);
    out.insert(out.end(), {0, 0, 0, static_cast<std::uint8_t>(header_len)});
    // The declared track count is fixed at 3 whatever number of chunks follows, so a reader that
    // relied on it would differ.
    out.insert(out.end(), {static_cast<std::uint8_t>(format >> 8), static_cast<std::uint8_t>(format), 0, 3,
                           static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
    for (std::uint32_t i = 6; i < header_len; ++i) out.push_back(rng.byte());
    const std::uint32_t chunks = rng.below(5);
    for (std::uint32_t i = 0; i < chunks; ++i) {
        if (rng.chance(10)) {
            const Bytes other = test::chunk("XFIH", Bytes(rng.below(5), 0x90));
            out.insert(out.end(), other.begin(), other.end());
            continue;
        }
        const Bytes track = test::mtrk(random_track(rng, rng.chance(30) ? 0 : rng.below(static_cast<std::uint32_t>(max_events))));
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

// A damaged copy: bytes changed, cut off, dropped or inserted.
Bytes mutate(Bytes file, Rng& rng) {
    static constexpr std::uint8_t kTelling[] = {0x00, 0x7F, 0x80, 0x81, 0x90, 0xC0, 0xF0, 0xF1, 0xF7, 0xF8, 0xFF, 0x2F};
    const std::uint32_t steps = 1 + rng.below(3);
    // A cut at offset 0 empties the file; stopping then keeps below() from being called with 0.
    for (std::uint32_t s = 0; s < steps && !file.empty(); ++s) {
        const std::size_t at = rng.below(static_cast<std::uint32_t>(file.size()));
        switch (rng.below(5)) {
            case 0: file[at] = rng.byte(); break;
            case 1: file[at] = kTelling[rng.below(std::size(kTelling))]; break;
            case 2: file.resize(at); break;
            case 3: file.erase(file.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), rng.byte()); break;
        }
    }
    return file;
}

std::string describe(const std::expected<Smf, MidiError>& r) {
    if (!r) return "error: " + r.error().message();
    std::string s = "tracks:";
    for (const SmfTrack& t : r->tracks) {
        s += " [" + t.name + " " + std::to_string(t.sequence.notes.size()) + " notes " +
             std::to_string(t.sequence.ctrls.size()) + " ctrls]";
    }
    return s;
}

std::string hex(const Bytes& b) {
    std::string s;
    for (std::uint8_t x : b) s += fmt::format("{:02X} ", x);
    return s;
}

// Compares the complete outcomes, values or errors. The failure recorded is not fatal, so the
// tests check HasFailure afterwards and stop at the first differing file instead of printing
// thousands.
void expect_same(const Bytes& file) {
    const auto ours = smf::read_smf(file);
    const auto plain = plain_read(file);
    if (ours != plain) {
        ADD_FAILURE() << "ours: " << describe(ours) << "\nplain: " << describe(plain)
                      << "\nfile: " << (file.size() <= 400 ? hex(file) : std::to_string(file.size()) + " bytes");
    }
}

TEST(SmfDifferential, RandomFilesReadLikeThePlainReader) {
    Rng rng(20240611);
    std::size_t errors = 0;
    for (int i = 0; i < 3000; ++i) {
        const Bytes file = random_file(rng, i % 10 == 0 ? 3000 : 60);
        expect_same(file);
        if (::testing::Test::HasFailure()) return;
        errors += plain_read(file).has_value() ? 0 : 1;
    }
    // The generator makes mostly readable files; a sample that fails throughout
    // would compare errors only.
    EXPECT_LT(errors, 1500u);
}

TEST(SmfDifferential, DamagedFilesFailOrReadLikeThePlainReader) {
    Rng rng(77);
    std::size_t errors = 0, reads = 0;
    for (int i = 0; i < 6000; ++i) {
        const Bytes file = mutate(random_file(rng, 80), rng);
        expect_same(file);
        if (::testing::Test::HasFailure()) return;
        (plain_read(file).has_value() ? reads : errors) += 1;
    }
    // Both outcomes must be well represented for the comparison to mean much.
    EXPECT_GT(errors, 1000u);
    EXPECT_GT(reads, 300u);
}

TEST(SmfDifferential, ReadTrackWithAnyScaleAndBudget) {
    Rng rng(5);
    // Factors large enough to saturate ticks, divisors that do and do not divide them.
    static constexpr std::int64_t kScales[][2] = {
        {960, 960}, {960, 480}, {960, 7}, {1920, 50}, {1'921'920, 30'000}, {1'921'920, 7'650'000},
        {960, 1}, {std::int64_t{1} << 40, 1}, {std::int64_t{1} << 40, 3}, {(std::int64_t{1} << 62) + 1, 5}};
    for (int i = 0; i < 2000; ++i) {
        Bytes data = random_track(rng, rng.below(300));
        if (rng.chance(30)) data = mutate(std::move(data), rng);
        // With the factor 2^40 over 1, a time of 2^23 already reaches 2^63, so a single long delta
        // is enough to make ticks stick at the maximum.
        const auto& scale = kScales[rng.below(std::size(kScales))];
        // Half the runs get a budget from 0 to 319 for up to 299 generated events, so the event
        // limit is reached in some and just missed in others.
        const std::size_t budget = rng.chance(50) ? rng.below(320) : kLimitEvents;
        // A non-zero base shows whether error offsets count from the start of the file and not
        // from the start of the track data.
        const std::size_t base = rng.below(1u << 20);

        Globals ours_globals, plain_globals;
        std::size_t ours_budget = budget, plain_budget = budget;
        const auto ours = smf::read_track(data, base, scale[0], scale[1], ours_globals, ours_budget);
        const auto plain = plain_track(data, base, Tick{scale[0], scale[1]}, plain_globals, plain_budget);
        ASSERT_EQ(ours.has_value(), plain.has_value())
            << (ours ? std::string() : ours.error().message()) << " / " << (plain ? std::string() : plain.error().message())
            << "\n" << hex(data);
        if (!ours) {
            ASSERT_EQ(ours.error(), plain.error()) << hex(data);
            // After an error the globals and the remaining budget are not compared; the two
            // readers may leave them in different states.
            continue;
        }
        ASSERT_EQ(*ours, *plain) << "scale " << scale[0] << "/" << scale[1] << "\n" << hex(data);
        ASSERT_EQ(ours_globals, plain_globals);
        ASSERT_EQ(ours_budget, plain_budget);
    }
}

// Dense chords: many note-ons at one tick in random order, on few keys, with
// stacked note-ons of one key ending together.
TEST(SmfDifferential, ChordsInAnyOrderComeOutCanonical) {
    Rng rng(99);
    for (int i = 0; i < 300; ++i) {
        Bytes data;
        // Up to 61 note-ons share at most 8 keys on 2 channels with 2 velocities, so many notes
        // agree in several sort fields at once.
        const std::uint32_t chord = 2 + rng.below(60);
        const std::uint32_t keys = 1 + rng.below(8);
        for (int step = 0; step < 6; ++step) {
            for (std::uint32_t n = 0; n < chord; ++n) {
                data.push_back(0);
                data.push_back(static_cast<std::uint8_t>(0x90 | rng.below(2)));
                data.push_back(static_cast<std::uint8_t>(60 + rng.below(keys)));
                data.push_back(static_cast<std::uint8_t>(1 + rng.below(2)));
            }
            // The note-offs pick their keys at random too. Some find nothing waiting, and some
            // note-ons stay held into the next step or to the end of the track.
            for (std::uint32_t n = 0; n < chord; ++n) {
                data.push_back(static_cast<std::uint8_t>(rng.below(3)));
                data.push_back(static_cast<std::uint8_t>(0x80 | rng.below(2)));
                data.push_back(static_cast<std::uint8_t>(60 + rng.below(keys)));
                data.push_back(static_cast<std::uint8_t>(rng.below(128)));
            }
        }
        // The division bytes 03 C0 are 960, so one file unit is one tick and no rounding is
        // involved.
        expect_same(test::cat({test::header(0, 1, 0x03, 0xC0), test::mtrk(data)}));
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace quorvane::midi

/*
 * Pins down the exact bytes smf::write_smf produces, the errors it returns, and what smf::read_smf
 * gives back for its output. Most tests build an Smf by hand, write it through write_ok or
 * write_error, cut one chunk out with chunk_data and compare it with literal bytes. Chunk 0 is the
 * tempo track, so the first track of an Smf is chunk 1. Larger inputs come from a seeded Lcg and
 * are checked either against reference_chunk, which assembles the events separately and hands them
 * to write_track, or by reading the file back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "midi/smf.h"
#include "test_support.h"

namespace quorvane::midi {
namespace {

using test::Bytes;
using test::bytes;
using test::cat;
using test::text;

// A failed write is recorded with its message but does not stop the test; the empty result then
// normally fails the caller's byte comparison as well. The conditional in the message is needed
// because error() may only be asked for when there is no value.
Bytes write_ok(const Smf& smf) {
    auto r = smf::write_smf(smf);
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().message());
    return r ? *r : Bytes{};
}

// An unexpected success yields an empty string, so the caller's comparison with a message fails
// too. The error kind is checked here once for each refused input.
std::string write_error(const Smf& smf) {
    auto r = smf::write_smf(smf);
    EXPECT_FALSE(r.has_value());
    if (r) return {};
    EXPECT_EQ(r.error().kind, MidiError::Kind::CannotWrite);
    return r.error().message();
}

// The data of the n-th chunk of a written file (0 is the tempo track).
Bytes chunk_data(const Bytes& file, std::size_t n) {
    // The header chunk takes 14 bytes: 4 of tag, 4 of length and 6 of data. Track chunks follow
    // back to back, each with an 8-byte head of tag and length.
    std::size_t p = 14;
    for (;;) {
        EXPECT_LE(p + 8, file.size());
        // EXPECT_LE only records the failure, so the loop must also leave here or it would read
        // beyond the buffer when the file holds fewer than n + 1 chunks.
        if (p + 8 > file.size()) return {};
        // The length is big-endian. Widening each of the upper bytes first keeps the shifts in
        // unsigned arithmetic; a plain byte would promote to int, and shifting 0x80 by 24 does not
        // fit there.
        const std::size_t len = (std::size_t{file[p + 4]} << 24) | (std::size_t{file[p + 5]} << 16) |
                                (std::size_t{file[p + 6]} << 8) | file[p + 7];
        if (n == 0) return Bytes(file.begin() + static_cast<long>(p + 8), file.begin() + static_cast<long>(p + 8 + len));
        --n;
        p += 8 + len;
    }
}

// The given track lands in chunk 1 of the written file. Note initialisers in the tests read pitch,
// velocity, release velocity, channel, start, length; controller initialisers read tick, channel,
// kind, value.
Smf one_track(std::vector<Note> notes, std::vector<CtrlEvent> ctrls = {}, std::string name = {}) {
    Smf smf;
    smf.tracks.push_back(SmfTrack{std::move(name), Sequence{std::move(notes), std::move(ctrls)}});
    return smf;
}

// A delta time of 0 followed by the end-of-track meta event. Expected chunk data ends with these
// four bytes, and a chunk without events consists of nothing else.
const Bytes kEot = bytes({0x00, 0xFF, 0x2F, 0x00});

// A deterministic generator for test content.
struct Lcg {
    // The whole generator state. A fixed seed gives the same content on each run, so a failing
    // round can be reproduced.
    std::uint64_t s;
    std::uint64_t next(std::uint64_t n) {
        // Unsigned arithmetic wraps modulo 2^64, which the generator relies on.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat with short periods, so the top 31 bits are used.
        // n must not be 0, and the result lies in 0 to n - 1.
        return (s >> 33) % n;
    }
};

TEST(SmfWrite, EmptyFileIs26Bytes) {
    // 14 header bytes plus a 12-byte tempo track that holds only the end marker. The last two
    // header bytes, 0x03C0, are 960 ticks per quarter note.
    const Bytes expected = cat({text("MThd"), bytes({0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0}), text("MTrk"),
                                bytes({0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00})});
    EXPECT_EQ(write_ok(Smf{}), expected);
}

TEST(SmfWrite, HeaderCountsTheTempoTrack) {
    Smf smf;
    // Three default tracks plus the tempo track make the count of 4 expected in the header, and
    // chunk 3 is therefore the last of them.
    smf.tracks.resize(3);
    smf.format = 0;  // ignored
    const Bytes file = write_ok(smf);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 14),
              cat({text("MThd"), bytes({0, 0, 0, 6, 0, 1, 0, 4, 0x03, 0xC0})}));
    EXPECT_EQ(chunk_data(file, 3), kEot);
}

// Each case compares the full data of chunk 1. Deltas are variable-length: 960 becomes 0x87 0x40
// because 7 * 128 + 64 = 960, and 480 becomes 0x83 0x60. A status byte is left out when it equals
// the previous one, as in the chord, where the second note-on is just 0x3E 0x64 after its delta.
TEST(SmfWrite, TrackEventBytes) {
    struct Case {
        const char* name;
        // Out-of-range input is repaired, not refused. Pitch 200 is masked to 72 (0x48) and
        // channel 17 to 1, while velocity 0 is raised to 1, since a note-on with velocity 0 means
        // note-off in MIDI. A note from -50 with length 100 starts at 0 but still ends at 50
        // (0x32), so the end comes from the unclamped start.
        Smf smf;
        // Bend values are offset by 8192, clamped to 0 to 16383 and split low seven bits first: 0
        // gives 0x00 0x40, 9000 gives 0x7F 0x7F and -9000 gives 0x00 0x00. Other controller values
        // are clamped to 0 to 127, whereas controller numbers are masked, so cc 129 turns into cc
        // 1.
        Bytes data;
    };
    // The largest delta, 2^28 - 1, fills four bytes of seven bits each; one tick more is an error,
    // covered in RefusesWhatAFileCannotHold.
    const std::vector<Case> cases = {
        {"one note", one_track({{60, 100, 64, 0, 0, 960}}),
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x40}), kEot})},
        {"chord under running status", one_track({{60, 100, 64, 0, 0, 10}, {62, 100, 64, 0, 0, 10}}),
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64, 0x0A, 0x80, 0x3C, 0x40, 0x00, 0x3E, 0x40}), kEot})},
        {"zero length ends one tick later", one_track({{60, 100, 64, 0, 0, 0}}),
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x40}), kEot})},
        {"negative length ends one tick later", one_track({{60, 100, 64, 0, 100, -500}}),
         cat({bytes({0x64, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x40}), kEot})},
        {"negative start is written from 0", one_track({{60, 100, 64, 0, -50, 100}}),
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x32, 0x80, 0x3C, 0x40}), kEot})},
        {"note-off before the next note-on at the same tick",
         one_track({{60, 100, 64, 0, 480, 10}, {60, 90, 0, 0, 0, 480}}),
         cat({bytes({0x00, 0x90, 0x3C, 0x5A, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x0A, 0x80,
                     0x3C, 0x40}),
              kEot})},
        {"velocity, pitch and channel are clamped or masked",
         one_track({{200, 0, 200, 17, 0, 1}, {61, 200, 64, 1, 0, 1}}),
         cat({bytes({0x00, 0x91, 0x48, 0x01, 0x00, 0x3D, 0x7F, 0x01, 0x81, 0x48, 0x48, 0x00, 0x3D, 0x40}), kEot})},
        {"pitch bend and controller values are clamped",
         one_track({}, {{0, 0, CtrlKind::pitch_bend(), 9000}, {0, 0, CtrlKind::pitch_bend(), -9000},
                        {0, 0, CtrlKind::pitch_bend(), 0}, {0, 0, CtrlKind::cc(7), -5},
                        {0, 0, CtrlKind::pitch_bend(), std::numeric_limits<std::int32_t>::max()}}),
         cat({bytes({0x00, 0xE0, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0xB0, 0x07, 0x00, 0x00, 0xE0,
                     0x7F, 0x7F}),
              kEot})},
        {"every controller kind",
         one_track({}, {{5, 2, CtrlKind::poly_pressure(200), 300}, {5, 2, CtrlKind::channel_pressure(), 33},
                        {5, 2, CtrlKind::program(), 7}, {-5, 3, CtrlKind::cc(129), 64}}),
         cat({bytes({0x00, 0xB3, 0x01, 0x40, 0x05, 0xA2, 0x48, 0x7F, 0x00, 0xD2, 0x21, 0x00, 0xC2, 0x07}), kEot})},
        {"name, then note-offs, controllers, note-ons at one tick",
         one_track({{60, 100, 64, 0, 0, 10}, {62, 100, 64, 0, 10, 10}}, {{10, 0, CtrlKind::cc(1), 5}}, "Lead"),
         cat({bytes({0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd', 0x00, 0x90, 0x3C, 0x64, 0x0A, 0x80, 0x3C, 0x40,
                     0x00, 0xB0, 0x01, 0x05, 0x00, 0x90, 0x3E, 0x64, 0x0A, 0x80, 0x3E, 0x40}),
              kEot})},
        {"status repeated after a meta event", one_track({{60, 100, 64, 0, 0, 1}}, {}, "x"),
         cat({bytes({0x00, 0xFF, 0x03, 0x01, 'x', 0x00, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x40}), kEot})},
        {"largest single delta", one_track({{60, 100, 64, 0, 0, (1 << 28) - 1}}),
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x40}), kEot})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunk_data(write_ok(c.smf), 1), c.data);
    }
}

// Tempo is stored as microseconds per quarter in three bytes: 120 bpm is 60,000,000 / 120 =
// 500,000 = 0x07A120. 3 bpm would need 20,000,000, more than 0xFFFFFF, and 1e12 bpm rounds below
// 1, so both are pulled to the nearest limit. The meter denominator is stored as a power of two, 8
// as 3.
TEST(SmfWrite, TempoTrackBytes) {
    Smf smf;
    // Given out of order: the chunk orders by tick, then tempo, meter, key, marker.
    smf.markers = {{0, "Intro"}, {-10, "Pre"}};
    smf.keys = {{0, 9, false}, {0, -9, true}};
    smf.meters = {{0, 6, 8}};
    // The entry at 480 is listed first but must come out last, with delta 0x83 0x60. The two at
    // tick 0 keep their list order.
    smf.tempos = {{480, 3.0}, {0, 120.0}, {0, 1e12}};
    const Bytes expected = cat({bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,     // 120
                                       0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01,     // at least 1 us
                                       0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,
                                       0x00, 0xFF, 0x59, 0x02, 0x07, 0x00,           // sharps clamped to 7
                                       0x00, 0xFF, 0x59, 0x02, 0xF9, 0x01,           // flats clamped to -7
                                       0x00, 0xFF, 0x06, 0x05, 'I', 'n', 't', 'r', 'o',
                                       0x00, 0xFF, 0x06, 0x03, 'P', 'r', 'e',        // negative tick at 0
                                       0x83, 0x60, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}),  // 3 bpm clamped
                                kEot});
    EXPECT_EQ(chunk_data(write_ok(smf), 0), expected);
}

// Compares whole messages, so number formatting counts too: NaN and inf are spelled out, and large
// or small values appear without an exponent.
TEST(SmfWrite, RefusesWhatAFileCannotHold) {
    struct Case {
        const char* name;
        Smf smf;
        std::string message;
    };
    auto with_tempo = [](double bpm) {
        Smf s;
        s.tempos = {{0, bpm}};
        return s;
    };
    auto with_meter = [](int denominator) {
        Smf s;
        s.meters = {{0, 3, static_cast<std::uint8_t>(denominator)}};
        return s;
    };
    // Both the tempo and the meter are invalid here; the expected message names the tempo, which
    // fixes the order of the checks.
    Smf first_failure_wins = with_tempo(0.0);
    first_failure_wins.meters = {{0, 3, 6}};
    // With the tempo track, 65535 tracks make 65536 chunks, one more than the 16-bit count can
    // hold. The denominator 6 is invalid as well, yet the track count must be reported.
    Smf meter_before_marker = with_meter(6);
    meter_before_marker.tracks.resize(65535);

    const std::vector<Case> cases = {
        {"tempo 0", with_tempo(0.0), "cannot write MIDI file: invalid tempo 0 bpm"},
        {"tempo NaN", with_tempo(std::nan("")), "cannot write MIDI file: invalid tempo NaN bpm"},
        {"tempo -120", with_tempo(-120.0), "cannot write MIDI file: invalid tempo -120 bpm"},
        {"tempo inf", with_tempo(INFINITY), "cannot write MIDI file: invalid tempo inf bpm"},
        {"tempo -inf", with_tempo(-INFINITY), "cannot write MIDI file: invalid tempo -inf bpm"},
        {"tempo -2.5", with_tempo(-2.5), "cannot write MIDI file: invalid tempo -2.5 bpm"},
        {"tempo -1e20", with_tempo(-1e20), "cannot write MIDI file: invalid tempo -100000000000000000000 bpm"},
        {"tempo -1.5e-7", with_tempo(-1.5e-7), "cannot write MIDI file: invalid tempo -0.00000015 bpm"},
        {"meter 3/6", with_meter(6), "cannot write MIDI file: meter denominator 6 is not a power of two"},
        {"meter 3/0", with_meter(0), "cannot write MIDI file: meter denominator 0 is not a power of two"},
        {"track count before meters", meter_before_marker, "cannot write MIDI file: more than 65535 tracks"},
        {"tempos before meters", first_failure_wins, "cannot write MIDI file: invalid tempo 0 bpm"},
        {"delta of 2^28", one_track({{60, 100, 64, 0, 0, 1 << 28}}),
         "cannot write MIDI file: value 268435456 does not fit in a MIDI variable-length quantity"},
        {"delta from a far start", one_track({{60, 100, 64, 0, std::numeric_limits<std::int64_t>::max(), 1}}),
         "cannot write MIDI file: value 9223372036854775807 does not fit in a MIDI variable-length quantity"},
    };
    // The two delta cases fail at different events: a length of 2^28 makes the gap to the note-off
    // too large, while a start at the largest tick already fails at the note-on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_error(c.smf), c.message);
    }
}

TEST(SmfWrite, TrackCountLimit) {
    Smf smf;
    // The highest number of tracks that fits: with the tempo track the count is 65535, or 0xFF
    // 0xFF in the header. Each empty chunk takes 12 bytes.
    smf.tracks.resize(65534);
    const Bytes file = write_ok(smf);
    EXPECT_EQ(file[10], 0xFF);
    EXPECT_EQ(file[11], 0xFF);
    EXPECT_EQ(file.size(), 14u + 65535u * 12u);
}

// meta returns the event without a delta time: 0xFF, the type, a variable-length size and the
// data.
TEST(SmfWrite, MetaEvents) {
    auto short_meta = smf::meta(0x06, bytes({'a', 'b'}));
    ASSERT_TRUE(short_meta.has_value());
    EXPECT_EQ(*short_meta, bytes({0xFF, 0x06, 0x02, 'a', 'b'}));

    const Bytes long_text(200, 'x');
    auto long_meta = smf::meta(0x01, long_text);
    ASSERT_TRUE(long_meta.has_value());
    // 200 needs two size bytes, 1 * 128 + 72, so the event is 1 + 1 + 2 + 200 = 204 bytes long.
    EXPECT_EQ(Bytes(long_meta->begin(), long_meta->begin() + 4), bytes({0xFF, 0x01, 0x81, 0x48}));
    EXPECT_EQ(long_meta->size(), 204u);
}

// The arguments of add_channel are tick, rank, status and data bytes. At tick 10 the rank 1 events
// go before the rank 3 event added earlier, and 61 stays before 62 because equal ranks keep
// insertion order.
TEST(SmfWrite, WriteTrackSortsStablyByTickAndRank) {
    smf::TimedEvents list;
    list.add_channel(10, 3, 0x90, 60, 100);
    list.add_channel(10, 1, 0x80, 61, 0);
    list.add_channel(0, 2, 0xB0, 7, 1);
    list.add_channel(10, 1, 0x80, 62, 0);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(smf::write_track(out, list).has_value());
    // The length 19 is 15 bytes of events plus the 4-byte end marker, which write_track appends
    // itself. The second note-off has no status byte, as it repeats 0x80.
    const Bytes expected = cat({text("MTrk"), bytes({0, 0, 0, 19}),
                                bytes({0x00, 0xB0, 0x07, 0x01, 0x0A, 0x80, 0x3D, 0x00, 0x00, 0x3E, 0x00, 0x00,
                                       0x90, 0x3C, 0x64}),
                                kEot});
    EXPECT_EQ(out, expected);
}

// The length byte counts bytes, not characters: the four-letter name takes 5 and the single marker
// symbol takes 3.
TEST(SmfWrite, NonAsciiTextIsWrittenAsUtf8) {
    Smf smf = one_track({}, {}, "B\xC3\xA4ss");
    smf.markers = {{0, "\xE2\x99\xAA"}};
    const Bytes file = write_ok(smf);
    EXPECT_EQ(chunk_data(file, 0), cat({bytes({0x00, 0xFF, 0x06, 0x03, 0xE2, 0x99, 0xAA}), kEot}));
    EXPECT_EQ(chunk_data(file, 1), cat({bytes({0x00, 0xFF, 0x03, 0x05, 'B', 0xC3, 0xA4, 's', 's'}), kEot}));
}

// ---- Round trips -------------------------------------------------------------

// Notes that a file can hold exactly: on each channel and pitch none overlaps
// the next, so pairing note-offs with note-ons gives the same notes back.
Sequence random_sequence(Lcg& rng, std::size_t notes, std::size_t ctrls) {
    Sequence seq;
    // The first free tick for each channel and pitch, indexed by channel * 128 + pitch.
    std::vector<std::int64_t> free_from(16 * 128, 0);
    for (std::size_t i = 0; i < notes; ++i) {
        const auto ch = static_cast<std::uint8_t>(rng.next(16));
        const auto pitch = static_cast<std::uint8_t>(rng.next(128));
        std::int64_t& free = free_from[ch * 128u + pitch];
        // The gap may be 0, so a note can start on the tick where the previous one ends. That
        // still reads back correctly because note-offs are written before note-ons.
        const std::int64_t start = free + static_cast<std::int64_t>(rng.next(2000));
        const std::int64_t length = 1 + static_cast<std::int64_t>(rng.next(1500));
        free = start + length;
        // Velocity starts at 1, since 0 would be written as 1 and not compare equal. Braces
        // evaluate their elements left to right, which keeps the order of the rng calls, and so
        // the content, the same everywhere. Notes are not in tick order across pitches.
        seq.notes.push_back(Note{pitch, static_cast<std::uint8_t>(1 + rng.next(127)),
                                 static_cast<std::uint8_t>(rng.next(128)), ch, start, length});
    }
    for (std::size_t i = 0; i < ctrls; ++i) {
        CtrlEvent e;
        e.tick = static_cast<std::int64_t>(rng.next(50000));
        e.channel = static_cast<std::uint8_t>(rng.next(16));
        // Values stay inside what each kind can store, -8192 to 8191 for pitch bend and 0 to 127
        // for the rest, so writing changes none of them.
        switch (rng.next(5)) {
            case 0: e.kind = CtrlKind::cc(static_cast<std::uint8_t>(rng.next(128))); e.value = static_cast<std::int32_t>(rng.next(128)); break;
            case 1: e.kind = CtrlKind::pitch_bend(); e.value = static_cast<std::int32_t>(rng.next(16384)) - 8192; break;
            case 2: e.kind = CtrlKind::channel_pressure(); e.value = static_cast<std::int32_t>(rng.next(128)); break;
            case 3: e.kind = CtrlKind::poly_pressure(static_cast<std::uint8_t>(rng.next(128))); e.value = static_cast<std::int32_t>(rng.next(128)); break;
            default: e.kind = CtrlKind::program(); e.value = static_cast<std::int32_t>(rng.next(128)); break;
        }
        seq.ctrls.push_back(e);
    }
    return seq;
}

// The chunk built event by event from the writing rules, through write_track.
Bytes reference_chunk(const SmfTrack& track) {
    smf::TimedEvents list;
    auto at = [](std::int64_t t) { return t < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(t); };
    if (!track.name.empty()) {
        auto m = smf::meta(0x03, text(track.name));
        EXPECT_TRUE(m.has_value());
        list.add_bytes(0, 0, *m);
    }
    for (const Note& n : track.sequence.notes) {
        const std::uint64_t on = at(n.start);
        // The comparison is arranged so that nothing overflows: a start and positive length whose
        // sum would pass the largest int64 end at that largest value instead.
        const std::uint64_t end = n.length > 0 && n.start > std::numeric_limits<std::int64_t>::max() - n.length
                                      ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                      : at(n.start + n.length);
        list.add_channel(on, 3, static_cast<std::uint8_t>(0x90 | (n.channel & 15)), n.pitch & 127,
                         static_cast<std::uint8_t>(std::clamp<int>(n.velocity, 1, 127)));
        // Keeps the note-off at least one tick after the note-on. With start 100 and length -500,
        // the end is clamped to 0 and the note-off goes to 101.
        list.add_channel(std::max(end, on + 1), 1, static_cast<std::uint8_t>(0x80 | (n.channel & 15)), n.pitch & 127,
                         n.release_velocity & 127);
    }
    for (const CtrlEvent& c : track.sequence.ctrls) {
        const auto ch = static_cast<std::uint8_t>(c.channel & 15);
        const auto v = static_cast<std::uint8_t>(std::clamp(c.value, 0, 127));
        switch (c.kind.type) {
            case CtrlKind::Type::Cc: list.add_channel(at(c.tick), 2, 0xB0 | ch, c.kind.number & 127, v); break;
            case CtrlKind::Type::PolyPressure: list.add_channel(at(c.tick), 2, 0xA0 | ch, c.kind.number & 127, v); break;
            // Channel pressure and program change carry a single data byte, hence the shorter call
            // here and in the Program case.
            case CtrlKind::Type::ChannelPressure: list.add_channel(at(c.tick), 2, 0xD0 | ch, v); break;
            case CtrlKind::Type::Program: list.add_channel(at(c.tick), 2, 0xC0 | ch, v); break;
            case CtrlKind::Type::PitchBend: {
                // The sum is taken in 64 bits because the value may be near the int32 limit, where
                // adding 8192 would overflow.
                const int bend = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{c.value} + 8192, 0, 16383));
                list.add_channel(at(c.tick), 2, 0xE0 | ch, bend & 127, bend >> 7);
                break;
            }
        }
    }
    Bytes out;
    EXPECT_TRUE(smf::write_track(out, list).has_value());
    return out;
}

TEST(SmfWrite, SortedAndUnsortedTracksFollowTheSameRules) {
    Lcg rng{5};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SmfTrack track;
        track.name = round % 3 == 0 ? std::string() : "T";
        // Few distinct ticks, so events of every kind meet at the same tick.
        const std::size_t notes = rng.next(60), ctrls = rng.next(30);
        // Ranges deliberately go past the valid ones: starts from -5, lengths from -3, channels up
        // to 17 and velocities up to 255. The masks, clamps and the one-tick minimum are all
        // exercised, and the five pitches make overlapping notes likely.
        for (std::size_t i = 0; i < notes; ++i) {
            track.sequence.notes.push_back(Note{static_cast<std::uint8_t>(58 + rng.next(5)),
                                                static_cast<std::uint8_t>(rng.next(256)),
                                                static_cast<std::uint8_t>(rng.next(256)),
                                                static_cast<std::uint8_t>(rng.next(18)),
                                                static_cast<std::int64_t>(rng.next(40)) - 5,
                                                static_cast<std::int64_t>(rng.next(30)) - 3});
        }
        for (std::size_t i = 0; i < ctrls; ++i) {
            // The cast relies on the five controller types having the values 0 to 4. Numbers up to
            // 199 and values from -10000 to 9999 need masking and clamping.
            track.sequence.ctrls.push_back(CtrlEvent{static_cast<std::int64_t>(rng.next(40)) - 5,
                                                     static_cast<std::uint8_t>(rng.next(3)),
                                                     CtrlKind{static_cast<CtrlKind::Type>(rng.next(5)),
                                                              static_cast<std::uint8_t>(rng.next(200))},
                                                     static_cast<std::int32_t>(rng.next(20000)) - 10000});
        }
        // As given (usually out of order), then in canonical order.
        for (int sorted = 0; sorted < 2; ++sorted) {
            // Sorting may change which of two tied events comes first, so the expected chunk is
            // rebuilt from the same track on each pass.
            if (sorted) track.sequence.sort();
            Smf smf;
            smf.tracks = {track};
            const Bytes file = write_ok(smf);
            const Bytes expected = reference_chunk(track);
            EXPECT_EQ(Bytes(expected.begin() + 8, expected.end()), chunk_data(file, 1));
        }
    }
}

TEST(SmfRoundTrip, WrittenFilesReadBackTheSame) {
    Lcg rng{42};
    Smf smf;
    // The three tracks cover notes with controllers, an empty name without controllers, and
    // controllers alone under a non-ASCII name.
    smf.tracks.push_back(SmfTrack{"Piano", random_sequence(rng, 400, 150)});
    smf.tracks.push_back(SmfTrack{"", random_sequence(rng, 50, 0)});
    smf.tracks.push_back(SmfTrack{"Pads \xE2\x99\xAA", random_sequence(rng, 0, 30)});
    smf.tempos = {{0, 120.0}, {1920, 97.5}, {3840, 133.0}};
    smf.meters = {{0, 4, 4}, {1920, 7, 8}, {5000, 3, 2}};
    smf.keys = {{0, 0, false}, {960, -3, true}, {4000, 7, false}};
    smf.markers = {{0, "Intro"}, {1920, "Verse"}, {1920, "Same tick"}};

    auto back = smf::read_smf(write_ok(smf));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Four chunks were written but three tracks return, as the tempo track is not counted. The
    // assertion stops the test before the loop could index a missing track.
    ASSERT_EQ(back->tracks.size(), smf.tracks.size());
    for (std::size_t i = 0; i < smf.tracks.size(); ++i) {
        SCOPED_TRACE(i);
        Sequence expected = smf.tracks[i].sequence;
        // Random notes are not in tick order, so the expected list is sorted before it is compared
        // with the notes that were read.
        expected.sort();
        EXPECT_EQ(back->tracks[i].name, smf.tracks[i].name);
        EXPECT_EQ(back->tracks[i].sequence.notes, expected.notes);
        // Controllers at one tick come back in file order, which is their list order.
        std::vector<CtrlEvent> ctrls = smf.tracks[i].sequence.ctrls;
        std::stable_sort(ctrls.begin(), ctrls.end(), [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
        EXPECT_EQ(back->tracks[i].sequence.ctrls, ctrls);
    }
    ASSERT_EQ(back->tempos.size(), smf.tempos.size());
    for (std::size_t i = 0; i < smf.tempos.size(); ++i) {
        EXPECT_EQ(back->tempos[i].tick, smf.tempos[i].tick);
        // Within the rounding to whole microseconds per quarter.
        const double us = 60'000'000.0 / smf.tempos[i].bpm;
        // The comparison is made in microseconds because that is the stored unit: 97.5 bpm is
        // 615384.6, which a file can only hold as a whole number, at most 0.5 away.
        EXPECT_NEAR(60'000'000.0 / back->tempos[i].bpm, us, 0.5);
    }
    EXPECT_EQ(back->meters, smf.meters);
    EXPECT_EQ(back->keys, smf.keys);
    EXPECT_EQ(back->markers, smf.markers);
    EXPECT_EQ(back->format, 1);
}

// Pitch 200 returns as 72, velocity 0 as 1, release velocity 255 as 127 and channel 18 as 2. The
// note from -50 with length 100 returns as 0 to 50, so its length shrinks to 50.
TEST(SmfRoundTrip, ClampedValuesComeBackClamped) {
    const Smf smf = one_track({{200, 0, 255, 18, -50, 100}},
                              {{-3, 1, CtrlKind::cc(7), 300}, {0, 1, CtrlKind::pitch_bend(), -9000}});
    auto back = smf::read_smf(write_ok(smf));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->tracks.size(), 1u);
    EXPECT_EQ(back->tracks[0].sequence.notes, (std::vector<Note>{{72, 1, 127, 2, 0, 50}}));
    EXPECT_EQ(back->tracks[0].sequence.ctrls,
              (std::vector<CtrlEvent>{{0, 1, CtrlKind::cc(7), 127}, {0, 1, CtrlKind::pitch_bend(), -8192}}));
}

// The written file holds only the tempo track, yet reading it yields one default track, so an Smf
// without tracks does not survive a round trip unchanged.
TEST(SmfRoundTrip, FileWithoutTracksComesBackWithOneEmptyTrack) {
    auto back = smf::read_smf(write_ok(Smf{}));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->tracks.size(), 1u);
    EXPECT_EQ(back->tracks[0], SmfTrack{});
}

TEST(SmfRoundTrip, SeparatePartsWriteTheSameBytes) {
    Lcg rng{7};
    Smf smf;
    smf.tracks.push_back(SmfTrack{"a", random_sequence(rng, 20, 5)});
    smf.tempos = {{0, 90.0}};
    smf.meters = {{0, 5, 4}};
    smf.markers = {{10, "m"}};
    smf.keys = {{0, 2, false}};
    // In this overload the markers come before the keys, although keys precede markers in the
    // written chunk.
    auto parts = smf::write_smf(smf.tracks, smf.tempos, smf.meters, smf.markers, smf.keys);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(*parts, write_ok(smf));
}

}  // namespace
}  // namespace quorvane::midi

/*
 * Builds Standard MIDI Files in memory, byte by byte, and checks what the SMF reader makes of
 * them. Most tests assemble a header and track chunks, pass the bytes through read_ok or read_err,
 * and compare the tracks, the file-wide lists or the error with literal expected values. Two tests
 * go below the whole-file entry point: one calls the UTF-8 decoder directly, the other reads a
 * single track with its own base offset, globals and event budget. The tests share constant data
 * and helpers but no changing state, so their order does not matter. Expected times count 960
 * ticks to the quarter note, so track data at division 960 keeps its deltas unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/smf.h"
#include "test_support.h"

namespace quorvane::midi {
namespace {

using test::Bytes;
using test::bytes;
using test::cat;
using test::header;
using test::mtrk;
using test::text;

// Delta time 0, then the End of Track meta event FF 2F with length 0. It takes four bytes and
// counts as one event, which the offset and event-limit tests rely on.
const Bytes kEot = bytes({0x00, 0xFF, 0x2F, 0x00});

// Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions returning
// void. After a failed read the test therefore goes on with an empty Smf, and callers must check
// the track count or use at(0) before they touch a track.
Smf read_ok(const Bytes& file) {
    auto r = smf::read_smf(file);
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().message());
    return r ? *r : Smf{};
}

// The mirror of read_ok. If the read succeeds, the failure is already recorded and not_smf merely
// fills the return value, so the later comparisons in the caller say nothing useful in that case.
MidiError read_err(const Bytes& file) {
    auto r = smf::read_smf(file);
    EXPECT_FALSE(r.has_value());
    return r ? MidiError::not_smf() : r.error();
}

// A format 0 file at 960 ticks per quarter with one track of the given data.
Bytes single_track(const Bytes& data) { return cat({header(0, 1, 0x03, 0xC0), mtrk(data)}); }

// One row of the bad-input table. The message is compared in full, so it also pins the byte offset
// and the chunk length that the reader puts in its text; a change of wording breaks these rows.
struct ErrorCase {
    const char* name;
    Bytes file;
    MidiError::Kind kind;
    std::string message;
};

// Which byte an error names depends on its kind. Truncation points at the first byte that could
// not be read, or at the start of a payload that does not fit. A bad data byte points at the start
// of its event after the delta: in 00 B0 07 10 00 07 80 from byte 22, the stray 80 is byte 28 but
// the error says 27. A chunk overrun names the chunk's tag, except for the header, where it names
// the length field at byte 4.
TEST(SmfRead, RefusesBadInputWithOffsets) {
    // The track data of a single-track file starts at byte 22.
    const std::vector<ErrorCase> cases = {
        {"three bytes", bytes({'M', 'T', 'h'}), MidiError::Kind::NotSmf,
         "not a Standard MIDI File (missing MThd header)"},
        {"RIFF", cat({text("RIFF"), bytes({0, 0, 0, 4, 'W', 'A', 'V', 'E'})}), MidiError::Kind::NotSmf,
         "not a Standard MIDI File (missing MThd header)"},
        {"header cut after the tag", cat({text("MThd"), bytes({0, 0})}), MidiError::Kind::UnexpectedEnd,
         "unexpected end of data at byte 4"},
        {"header length 5", cat({text("MThd"), bytes({0, 0, 0, 5, 0, 0, 0, 1, 0x60})}), MidiError::Kind::InvalidData,
         "invalid MIDI data at byte 4: header chunk shorter than 6 bytes"},
        {"header longer than the file", cat({text("MThd"), bytes({0, 0, 0, 6, 0, 0, 0, 1})}),
         MidiError::Kind::ChunkOverrun, "chunk length 6 at byte 4 exceeds the remaining data"},
        {"huge header length", cat({text("MThd"), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0x60})}),
         MidiError::Kind::ChunkOverrun, "chunk length 4294967295 at byte 4 exceeds the remaining data"},
        {"format 3", header(3, 1, 0, 0x60), MidiError::Kind::Unsupported,
         "unsupported MIDI file: SMF format greater than 2"},
        {"division 0", header(1, 1, 0, 0), MidiError::Kind::InvalidData,
         "invalid MIDI data at byte 12: division of 0 ticks per quarter note"},
        {"SMPTE with 0 ticks per frame", header(1, 1, 0xE8, 0x00), MidiError::Kind::InvalidData,
         "invalid MIDI data at byte 12: invalid SMPTE division"},
        {"track chunk overrun", cat({header(0, 1, 0, 0x60), text("MTrk"), bytes({0, 0, 0, 100}), Bytes(10, 0)}),
         MidiError::Kind::ChunkOverrun, "chunk length 100 at byte 14 exceeds the remaining data"},
        {"huge track length refused before reading",
         cat({header(0, 1, 0, 0x60), text("MTrk"), bytes({0xFF, 0xFF, 0xFF, 0xF0}), kEot}),
         MidiError::Kind::ChunkOverrun, "chunk length 4294967280 at byte 14 exceeds the remaining data"},
        {"unknown chunk overrun", cat({header(0, 1, 0, 0x60), text("XFIH"), bytes({0, 0, 1, 0}), Bytes(3, 0)}),
         MidiError::Kind::ChunkOverrun, "chunk length 256 at byte 14 exceeds the remaining data"},
        {"three stray bytes", cat({single_track(kEot), bytes({1, 2, 3})}), MidiError::Kind::UnexpectedEnd,
         "unexpected end of data at byte 26"},
        {"five stray bytes", cat({single_track(kEot), bytes({'M', 'T', 'r', 'k', 0})}),
         MidiError::Kind::UnexpectedEnd, "unexpected end of data at byte 30"},
        {"five-byte delta time", single_track(cat({bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0xB0, 7, 1}), kEot})),
         MidiError::Kind::VlqTooLong, "variable-length quantity longer than 4 bytes at byte 22"},
        {"five-byte meta length",
         single_track(cat({bytes({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}), kEot})),
         MidiError::Kind::VlqTooLong, "variable-length quantity longer than 4 bytes at byte 25"},
        {"five-byte SysEx length", single_track(cat({bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), kEot})),
         MidiError::Kind::VlqTooLong, "variable-length quantity longer than 4 bytes at byte 24"},
        {"data byte at the start of a track", single_track(cat({bytes({0x00, 0x3C, 0x64}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 23: data byte without running status"},
        {"data byte after a meta event",
         single_track(cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x3C, 0x00}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 32: data byte without running status"},
        {"data byte after SysEx",
         single_track(cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 31: data byte without running status"},
        {"status byte in place of data", single_track(cat({bytes({0x00, 0x90, 0x3C, 0x90}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 23: status byte where a data byte was expected"},
        {"status byte in place of the only data byte", single_track(cat({bytes({0x05, 0xC3, 0xB0}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 23: status byte where a data byte was expected"},
        {"status byte under running status",
         single_track(cat({bytes({0x00, 0xB0, 0x07, 0x10, 0x00, 0x07, 0x80}), kEot})), MidiError::Kind::InvalidData,
         "invalid MIDI data at byte 27: status byte where a data byte was expected"},
        {"system common status", single_track(cat({bytes({0x00, 0xF2, 0x00, 0x00}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 23: system real-time/common status in a track"},
        {"system real-time status", single_track(cat({bytes({0x00, 0xB0, 0x07, 0x10, 0x00, 0xF8}), kEot})),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 27: system real-time/common status in a track"},
        {"chunk ends inside a channel message", single_track(bytes({0x00, 0x90, 0x3C})),
         MidiError::Kind::UnexpectedEnd, "unexpected end of data at byte 25"},
        {"chunk ends inside a delta time", single_track(bytes({0x00, 0xB0, 0x07, 0x10, 0x81})),
         MidiError::Kind::UnexpectedEnd, "unexpected end of data at byte 27"},
        {"chunk ends after a delta time", single_track(bytes({0x00, 0xB0, 0x07, 0x10, 0x00})),
         MidiError::Kind::UnexpectedEnd, "unexpected end of data at byte 27"},
        {"chunk ends inside a meta header", single_track(bytes({0x00, 0xFF, 0x03})), MidiError::Kind::UnexpectedEnd,
         "unexpected end of data at byte 25"},
        {"meta data past the chunk", single_track(bytes({0x00, 0xFF, 0x03, 0x05, 'a', 'b'})),
         MidiError::Kind::UnexpectedEnd, "unexpected end of data at byte 26"},
        {"SysEx data past the chunk", single_track(bytes({0x00, 0xF0, 0x7F, 0x01, 0x02})),
         MidiError::Kind::UnexpectedEnd, "unexpected end of data at byte 25"},
        {"second track's error is absolute",
         cat({header(1, 2, 0, 0x60), mtrk(kEot), mtrk(cat({bytes({0x00, 0x3C, 0x64}), kEot}))}),
         MidiError::Kind::InvalidData, "invalid MIDI data at byte 35: data byte without running status"},
    };
    for (const ErrorCase& c : cases) {
        // Adds the row's name to any failure below, including one raised inside read_err, which
        // would otherwise show the same source position for each row.
        SCOPED_TRACE(c.name);
        const MidiError e = read_err(c.file);
        // Non-fatal checks let the remaining rows run after a mismatch.
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message(), c.message);
    }
}

// The error also carries the numbers as fields, not just in its text. The chunk claims 100 bytes
// but 10 follow, and its tag starts at 14, right after the 14-byte header chunk.
TEST(SmfRead, ChunkOverrunCarriesLengthAndOffset) {
    const MidiError e = read_err(cat({header(0, 1, 0, 0x60), text("MTrk"), bytes({0, 0, 0, 100}), Bytes(10, 0)}));
    EXPECT_EQ(e.length, 100u);
    EXPECT_EQ(e.offset, 14u);
}

TEST(SmfRead, SkipsUnknownChunksAndHeaderExtras) {
    // Header length 8: the two extra bytes are skipped; the unknown chunk too.
    const Bytes file = cat({text("MThd"), bytes({0, 0, 0, 8, 0, 0, 0, 1, 0x03, 0xC0, 0xAA, 0xBB}),
                            test::chunk("XFIH", bytes({1, 2, 3})),
                            mtrk(cat({bytes({0x00, 0xB0, 0x07, 0x64}), kEot}))});
    // Had the reader ignored the declared header length, it would have looked for a chunk tag at
    // AA BB. The unknown chunk stands before the track, so its length must be honoured for the
    // MTrk tag to be found.
    const Smf smf = read_ok(file);
    ASSERT_EQ(smf.tracks.size(), 1u);
    // The fields are tick, channel, kind and value: B0 07 64 is controller 7 on channel 0 with
    // value 0x64, which is 100.
    EXPECT_EQ(smf.tracks[0].sequence.ctrls, (std::vector<CtrlEvent>{{0, 0, CtrlKind::cc(7), 100}}));
    EXPECT_EQ(smf.format, 0);
}

// Takes the ticks of the first track in stored order, whatever kind of controller event they
// belong to. The call to at(0) throws when read_ok has returned an empty Smf, so a failed read
// shows up as a test failure instead of an out-of-range access.
std::vector<std::int64_t> cc_ticks(const Smf& smf) {
    std::vector<std::int64_t> ticks;
    for (const CtrlEvent& e : smf.tracks.at(0).sequence.ctrls) ticks.push_back(e.tick);
    return ticks;
}

// Ticks come from the running time since the start of the track, scaled to 960 per quarter. At 7
// per quarter the times 1, 3 and 7 give 137.14, 411.43 and 960, stored as 137, 411 and 960. An
// SMPTE division has a negative frame rate in its high byte and ticks per frame in its low byte,
// and one second becomes 1920 ticks. E7 28 is 25 x 40 = 1000 ticks a second, so delta 1000 gives
// 1920. E3 means 29.97 frames, not 29: one frame is 1920 / 29.97 = 64.06, stored as 64, where 29
// would give 66.
TEST(SmfRead, RescalesEveryDivisionTo960) {
    struct Case {
        const char* name;
        int hi, lo;
        std::vector<std::uint8_t> deltas;
        std::vector<std::int64_t> ticks;
    };
    const std::vector<Case> cases = {
        {"480 per quarter", 0x01, 0xE0, {0x83, 0x60}, {960}},  // delta 480
        {"96 per quarter", 0x00, 0x60, {0x01}, {10}},
        {"7 per quarter, running times 1, 3, 7", 0x00, 0x07, {0x01, 0x02, 0x04}, {137, 411, 960}},
        {"25 fps, 40 ticks per frame", 0xE7, 0x28, {0x87, 0x68}, {1920}},  // delta 1000
        {"29.97 drop frame, 80 ticks per frame", 0xE3, 0x50, {0x50}, {64}},
        {"30 fps, 1 tick per frame", 0xE2, 0x01, {0x01}, {64}},
        {"960 per quarter is unchanged", 0x03, 0xC0, {0x87, 0x68}, {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        // A delta is one VLQ; multi-byte VLQs above are listed as their bytes.
        std::size_t i = 0;
        // Each pass copies one delta time and puts a controller event after it, so a row must list
        // one expected tick per delta. The last byte of a row must have its high bit clear,
        // because the inner loop stops on that bit and not on the end of the list.
        while (i < c.deltas.size()) {
            while (c.deltas[i] & 0x80) data.push_back(c.deltas[i++]);
            data.push_back(c.deltas[i++]);
            // Controller 7 with value 64. The status byte is written out each time, so these rows
            // do not depend on running status.
            data.insert(data.end(), {0xB0, 0x07, 0x40});
        }
        data.insert(data.end(), kEot.begin(), kEot.end());
        // The two division bytes go straight into the header: 01 E0 is 480 ticks per quarter,
        // while a high byte of 0x80 or more selects SMPTE timing.
        const Smf smf = read_ok(cat({header(0, 1, c.hi, c.lo), mtrk(data)}));
        EXPECT_EQ(cc_ticks(smf), c.ticks);
    }
}

// Division bytes 07 80 are 7 x 256 + 128 = 1920, twice the internal resolution, so odd running
// times land exactly halfway between two ticks.
TEST(SmfRead, TickConversionRoundsHalvesUpAndUses128Bits) {
    // Division 1920: a running time of 1 is half a tick and rounds up to 1.
    EXPECT_EQ(cc_ticks(read_ok(cat({header(0, 1, 0x07, 0x80), mtrk(cat({bytes({0x01, 0xB0, 7, 1}), kEot}))}))),
              std::vector<std::int64_t>{1});
    EXPECT_EQ(cc_ticks(read_ok(cat({header(0, 1, 0x07, 0x80), mtrk(cat({bytes({0x03, 0xB0, 7, 1}), kEot}))}))),
              std::vector<std::int64_t>{2});  // 1.5 -> 2
    // Large running times stay exact: 3 deltas of 2^28-1 at 1 tick per quarter.
    Bytes data;
    // FF FF FF 7F is the largest value four VLQ bytes can hold, 268,435,455. Repeating it makes
    // the running time grow beyond what a single delta can express.
    for (int i = 0; i < 3; ++i) data.insert(data.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xB0, 7, 1});
    data.insert(data.end(), kEot.begin(), kEot.end());
    const Smf smf = read_ok(cat({header(0, 1, 0x00, 0x01), mtrk(data)}));
    // The shift is done in 64 bits so that the products below are too. The third expected tick is
    // 3 x 268,435,455 x 960 = 773,094,110,400, far above the 32-bit range.
    const std::int64_t step = (std::int64_t{1} << 28) - 1;
    EXPECT_EQ(cc_ticks(smf), (std::vector<std::int64_t>{step * 960, 2 * step * 960, 3 * step * 960}));
}

// A note-off closes the oldest open note of its pitch. The off at 200 ends the note begun at 0 and
// the off at 300 the one begun at 100, so both last 200 ticks. Closing the newest first would give
// lengths 100 and 300 instead.
TEST(SmfRead, PairsNotesFirstInFirstOut) {
    // Division 960. Two note-ons of pitch 60 at 0 and 100, note-offs at 200 and 300.
    const Bytes data = cat({bytes({0x00, 0x90, 60, 100, 0x64, 60, 90, 0x64, 0x80, 60, 30, 0x64, 60, 40}), kEot});
    const Smf smf = read_ok(single_track(data));
    // The fields are pitch, velocity, release velocity, channel, start and length. Release
    // velocities 30 and 40 show which note-off each note was paired with.
    const std::vector<Note> expected = {{60, 100, 30, 0, 0, 200}, {60, 90, 40, 0, 100, 200}};
    EXPECT_EQ(smf.tracks.at(0).sequence.notes, expected);
}

// A note that ends without a real note-off, by a velocity 0 note-on or by the end of its track,
// gets release velocity 64. A length is at least 1, even when on and off share a tick. In the
// unterminated rows, delta 8F 00 is 15 x 128 = 1920 and 83 60 is 3 x 128 + 96 = 480. The bytes
// after End of Track start with F2, which would be an error if the reader went on parsing.
TEST(SmfRead, NoteEndings) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<Note> notes;
    };
    const std::vector<Case> cases = {
        {"running status note-on with velocity 0",
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C, 0x00}), kEot}), {{60, 100, 64, 0, 0, 1}}},
        {"note-on and note-off at the same tick", cat({bytes({0x00, 0x91, 0x3C, 0x64, 0x00, 0x81, 0x3C, 0x10}), kEot}),
         {{60, 100, 16, 1, 0, 1}}},
        {"unterminated note ends at the End of Track", bytes({0x00, 0x92, 0x40, 0x50, 0x8F, 0x00, 0xFF, 0x2F, 0x00}),
         {{64, 80, 64, 2, 0, 1920}}},
        {"unterminated note ends at the last event without End of Track",
         bytes({0x00, 0x92, 0x40, 0x50, 0x83, 0x60, 0xB2, 0x01, 0x02}), {{64, 80, 64, 2, 0, 480}}},
        {"note-off without note-on is ignored", cat({bytes({0x00, 0x80, 0x3C, 0x40}), kEot}), {}},
        {"note-off on another channel does not end the note",
         cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x10, 0x81, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x20}), kEot}),
         {{60, 100, 32, 0, 0, 32}}},
        {"bytes after End of Track are ignored", cat({bytes({0x00, 0x90, 0x3C, 0x64, 0x0A, 0xFF, 0x2F, 0x00}),
                                                    bytes({0xF2, 0xFF, 0x00})}),
         {{60, 100, 64, 0, 0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Smf smf = read_ok(single_track(c.data));
        // Fatal, because tracks[0] is indexed without a range check on the next line. A failure
        // here ends the whole test, not just the current row.
        ASSERT_EQ(smf.tracks.size(), 1u);
        EXPECT_EQ(smf.tracks[0].sequence.notes, c.notes);
    }
}

// Pitch bend is a 14-bit value, low seven bits first, centred on 8192. Bytes 00 40 make 0x40 x 128
// = 8192, stored as 0; 7F 7F makes 16383, stored as 8191; 00 00 gives -8192. The program change
// after the SysEx repeats its status byte because SysEx cancels running status.
TEST(SmfRead, ChannelMessagesBecomeControllerEvents) {
    const Bytes data = cat({bytes({0x00, 0xA1, 60, 33,      // poly pressure
                                   0x00, 0xB2, 7, 100,      // controller 7
                                   0x00, 0xC3, 5,           // program
                                   0x00, 0xD4, 77,          // channel pressure
                                   0x00, 0xE5, 0x00, 0x40,  // centre
                                   0x01, 0x7F, 0x7F,        // running status: highest bend
                                   0x01, 0x00, 0x00,        // lowest bend
                                   0x00, 0xF0, 0x03, 1, 2, 0xF7,  // SysEx, skipped
                                   0x00, 0xC3, 6}),
                            kEot});
    const Smf smf = read_ok(single_track(data));
    // Events on the same tick keep their order in the data: at tick 2 the bend on channel 5 stays
    // ahead of the program change on channel 3.
    const std::vector<CtrlEvent> expected = {
        {0, 1, CtrlKind::poly_pressure(60), 33}, {0, 2, CtrlKind::cc(7), 100},
        {0, 3, CtrlKind::program(), 5},         {0, 4, CtrlKind::channel_pressure(), 77},
        {0, 5, CtrlKind::pitch_bend(), 0},      {1, 5, CtrlKind::pitch_bend(), 8191},
        {2, 5, CtrlKind::pitch_bend(), -8192},  {2, 3, CtrlKind::program(), 6},
    };
    EXPECT_EQ(smf.tracks.at(0).sequence.ctrls, expected);
}

// A meta event with an unusable value or too few bytes is dropped without failing the read, and
// parsing resumes after its declared length. That is why the ignored entries sit between good
// ones: a wrong skip would garble what follows.
TEST(SmfRead, MetaEventsFillTheFileWideLists) {
    const Bytes data = cat({bytes({0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd',
                                   0x00, 0xFF, 0x03, 0x05, 'O', 't', 'h', 'e', 'r',  // later names ignored
                                   0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,         // 120 bpm
                                   0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,               // 2 bytes: ignored
                                   0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00,         // 0: ignored
                                   0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,   // 6/8
                                   0x00, 0xFF, 0x58, 0x02, 0x00, 0x02,               // numerator 0: ignored
                                   0x00, 0xFF, 0x58, 0x02, 0x03, 0x08,               // exponent 8: ignored
                                   0x00, 0xFF, 0x58, 0x01, 0x03,                     // 1 byte: ignored
                                   0x00, 0xFF, 0x59, 0x02, 0xFF, 0x01,               // one flat, minor
                                   0x00, 0xFF, 0x59, 0x02, 0x08, 0x00,               // 8 sharps: ignored
                                   0x00, 0xFF, 0x59, 0x02, 0xF9, 0x00,               // seven flats, major
                                   0x83, 0x60, 0xFF, 0x06, 0x05, 'V', 'e', 'r', 's', 'e',
                                   0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,         // 60 bpm at 480
                                   0x00, 0xFF, 0x7F, 0x02, 0x01, 0x02}),             // other meta: skipped
                            kEot});
    const Smf smf = read_ok(single_track(data));
    ASSERT_EQ(smf.tracks.size(), 1u);
    EXPECT_EQ(smf.tracks[0].name, "Lead");
    // Tempo bytes are microseconds per quarter, high byte first. 07 A1 20 is 500,000 and
    // 60,000,000 / 500,000 = 120; 0F 42 40 is 1,000,000, giving 60.
    EXPECT_EQ(smf.tempos, (std::vector<TempoChange>{{0, 120.0}, {480, 60.0}}));
    // The second meter byte is a power of two, so 06 03 means 6 over 2^3 = 8.
    EXPECT_EQ(smf.meters, (std::vector<MeterChange>{{0, 6, 8}}));
    // The first key byte is signed: FF is -1 and F9 is -7. Both signatures fall on tick 0 and both
    // are kept, so entries at one time do not replace each other.
    EXPECT_EQ(smf.keys, (std::vector<KeySignature>{{0, -1, true}, {0, -7, false}}));
    EXPECT_EQ(smf.markers, (std::vector<Marker>{{480, "Verse"}}));
}

TEST(SmfRead, TempoIsNotRounded) {
    // 500,001 microseconds per quarter.
    const Smf smf = read_ok(single_track(cat({bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x21}), kEot})));
    ASSERT_EQ(smf.tempos.size(), 1u);
    // The result is about 119.99976. EXPECT_DOUBLE_EQ allows a difference of four units in the
    // last place, so a tempo rounded to 120 fails.
    EXPECT_DOUBLE_EQ(smf.tempos[0].bpm, 60'000'000.0 / 500'001.0);
}

// C3 opens a two-byte sequence but 28 cannot continue it, so C3 alone is replaced and 28 survives
// as an opening parenthesis. E2 82 AC is a valid character and stays, while FF can appear nowhere
// in UTF-8.
TEST(SmfRead, InvalidUtf8BecomesReplacementCharacters) {
    const Bytes name = bytes({'A', 0xC3, 0x28, 'B', 0xE2, 0x82, 0xAC, 0xFF});
    const Bytes data = cat({bytes({0x00, 0xFF, 0x03, static_cast<int>(name.size())}), name,
                            bytes({0x00, 0xFF, 0x06, 0x03, 0xE2, 0x82, 'z'}), kEot});
    const Smf smf = read_ok(single_track(data));
    // A hex escape in a C++ literal swallows all hex digits that follow it. The characters right
    // after an escape here, the parenthesis and later the z in the marker text, are not hex
    // digits, so the literals need no splitting.
    EXPECT_EQ(smf.tracks.at(0).name, "A\xEF\xBF\xBD(B\xE2\x82\xAC\xEF\xBF\xBD");
    ASSERT_EQ(smf.markers.size(), 1u);
    EXPECT_EQ(smf.markers[0].text, "\xEF\xBF\xBDz");
}

// One replacement covers the longest run of bytes that could still begin a valid sequence. F0 9F
// 8E is such a run and yields one. After E0 the next byte must be at least A0, so in E0 80 AF the
// lead byte fails alone and the two leftover continuation bytes fail one by one, giving three.
TEST(SmfRead, Utf8ReplacementFollowsMaximalSubparts) {
    struct Case {
        Bytes in;
        std::string out;
    };
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {bytes({}), ""},
        {text("plain"), "plain"},
        {bytes({0xC3, 0xA9}), "\xC3\xA9"},
        {bytes({0xF0, 0x9F, 0x8E, 0xB9}), "\xF0\x9F\x8E\xB9"},
        {bytes({0xF0, 0x9F, 0x8E}), r},               // truncated four-byte sequence: one replacement
        {bytes({0xF0, 0x9F, 0x8E, 'x'}), r + "x"},
        {bytes({0xC0, 0xAF}), r + r},                 // overlong form
        {bytes({0xE0, 0x80, 0xAF}), r + r + r},       // overlong three-byte form
        {bytes({0xED, 0xA0, 0x80}), r + r + r},       // surrogate
        {bytes({0xF4, 0x90, 0x80, 0x80}), r + r + r + r},  // above U+10FFFF
        {bytes({0x80, 0xBF}), r + r},                 // lone continuation bytes
        {bytes({0xE2, 0x82}), r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smf::decode_utf8_lossy(c.in), c.out);
    }
}

// The first track of a format 1 file is dropped when it has neither notes nor controller events
// and other tracks follow. A track name does not save it, as the conductor here is called C.
TEST(SmfRead, DropsTheNoteLessConductorTrackOfFormat1Only) {
    const Bytes conductor = cat({bytes({0x00, 0xFF, 0x03, 0x01, 'C', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}), kEot});
    const Bytes notes1 = cat({bytes({0x00, 0xFF, 0x03, 0x01, 'A', 0x00, 0x90, 60, 100, 0x60, 60, 0}), kEot});
    const Bytes notes2 = cat({bytes({0x00, 0xFF, 0x03, 0x01, 'B', 0x00, 0xB0, 1, 2}), kEot});

    const Smf f1 = read_ok(cat({header(1, 3, 0, 0x60), mtrk(conductor), mtrk(notes1), mtrk(notes2)}));
    ASSERT_EQ(f1.tracks.size(), 2u);
    EXPECT_EQ(f1.tracks[0].name, "A");
    EXPECT_EQ(f1.tracks[1].name, "B");
    // Dropping the track must not lose its tempo, because tempos are stored for the whole file and
    // not in the track.
    EXPECT_EQ(f1.tempos, (std::vector<TempoChange>{{0, 120.0}}));
    EXPECT_EQ(f1.format, 1);

    // A conductor with a controller event stays.
    const Bytes busy = cat({bytes({0x00, 0xB0, 1, 2}), kEot});
    EXPECT_EQ(read_ok(cat({header(1, 2, 0, 0x60), mtrk(busy), mtrk(notes1)})).tracks.size(), 2u);
    // The only track of a format 1 file stays.
    EXPECT_EQ(read_ok(cat({header(1, 1, 0, 0x60), mtrk(conductor)})).tracks.size(), 1u);
    // Formats 0 and 2 keep every track.
    const Smf f0 = read_ok(cat({header(0, 1, 0, 0x60), mtrk(conductor)}));
    ASSERT_EQ(f0.tracks.size(), 1u);
    EXPECT_EQ(f0.tracks[0].name, "C");
    EXPECT_EQ(read_ok(cat({header(2, 2, 0, 0x60), mtrk(conductor), mtrk(notes1)})).tracks.size(), 2u);
    // An empty chunk is a track without name or events.
    const Smf empty = read_ok(cat({header(0, 1, 0, 0x60), mtrk({})}));
    ASSERT_EQ(empty.tracks.size(), 1u);
    // A zero-length track chunk is accepted even without an End of Track event, and it compares
    // equal to a default-constructed SmfTrack.
    EXPECT_EQ(empty.tracks[0], SmfTrack{});
}

// Each track counts time from zero, so b, c and d all fall on tick 480 while a is at 0. The sort
// by tick moves a to the front, and the tie keeps track order, then order within the track.
TEST(SmfRead, FileWideListsAreSortedStablyAcrossTracks) {
    const Bytes t1 = cat({bytes({0x83, 0x60, 0xFF, 0x06, 0x01, 'b', 0x00, 0xFF, 0x06, 0x01, 'c'}), kEot});
    const Bytes t2 = cat({bytes({0x00, 0xFF, 0x06, 0x01, 'a', 0x83, 0x60, 0xFF, 0x06, 0x01, 'd'}), kEot});
    const Smf smf = read_ok(cat({header(2, 2, 0x03, 0xC0), mtrk(t1), mtrk(t2)}));
    EXPECT_EQ(smf.markers, (std::vector<Marker>{{0, "a"}, {480, "b"}, {480, "c"}, {480, "d"}}));
}

// The three notes start together, and the offs come at 10 for pitch 64, 20 for 60 and 30 for 62.
// Notes are completed in that order, so the expected pitch order 60, 62, 64 needs a sort after
// pairing.
TEST(SmfRead, SequencesComeOutInCanonicalOrder) {
    // Offs arrive in reverse order of the ons; controllers are written late then early across tracks.
    const Bytes data = cat({bytes({0x00, 0x90, 64, 100, 0x00, 60, 100, 0x00, 62, 100, 0x0A, 0x80, 64, 0, 0x0A, 60,
                                   0, 0x0A, 62, 0}),
                            kEot});
    const Smf smf = read_ok(single_track(data));
    const auto& notes = smf.tracks.at(0).sequence.notes;
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].pitch, 60);
    EXPECT_EQ(notes[1].pitch, 62);
    EXPECT_EQ(notes[2].pitch, 64);
    // The length must move with its note: pitch 64 was released first, at tick 10, but is now
    // last.
    EXPECT_EQ(notes[2].length, 10);

    // Stacked notes of one key at one start: ordered by length, then velocity.
    const Bytes stacked = cat({bytes({0x00, 0x90, 62, 50, 0x00, 60, 90, 0x00, 60, 80, 0x00, 60, 70,  // ons at 0
                                      0x05, 0x80, 62, 1,                                              // 62 at 5
                                      0x05, 60, 2, 0x00, 60, 3,                                       // 60, 60 at 10
                                      0x05, 60, 4}),                                                  // 60 at 15
                               kEot});
    const Smf s2 = read_ok(single_track(stacked));
    // Pairing runs before sorting. The offs with release velocities 2, 3 and 4 close the ons with
    // velocities 90, 80 and 70 in turn. The two notes of length 10 then swap, as velocity 80 sorts
    // before 90. Pitch outranks length, so the 5-tick note at pitch 62 comes last.
    const std::vector<Note> expected = {{60, 80, 3, 0, 0, 10}, {60, 90, 2, 0, 0, 10}, {60, 70, 4, 0, 0, 15},
                                        {62, 50, 1, 0, 0, 5}};
    EXPECT_EQ(s2.tracks.at(0).sequence.notes, expected);
}

TEST(SmfRead, TrackLimit) {
    Bytes at_limit = header(2, 4096, 0, 0x60);  // format 2 keeps empty tracks
    for (int i = 0; i < 4096; ++i) {
        const Bytes empty = mtrk({});
        at_limit.insert(at_limit.end(), empty.begin(), empty.end());
    }
    EXPECT_EQ(read_ok(at_limit).tracks.size(), 4096u);
    // The header still declares 4096 tracks, so the refusal comes from counting the MTrk chunks
    // found, not from the declared number.
    const Bytes over = cat({at_limit, mtrk({})});
    const MidiError e = read_err(over);
    EXPECT_EQ(e.kind, MidiError::Kind::TooManyTracks);
    EXPECT_EQ(e.message(), "too many tracks (limit 4096)");
    // Other chunks do not count towards the limit.
    EXPECT_EQ(read_ok(cat({at_limit, test::chunk("XFIH", {})})).tracks.size(), 4096u);
}

// Each event uses up one unit of the budget, End of Track included, whether or not anything is
// stored for it. Splitting the events over two tracks shows that the count does not restart:
// neither track comes near the limit alone.
TEST(SmfRead, EventLimitIsSharedByAllTracks) {
    // Text meta events at delta 0: four bytes each, kept nowhere.
    auto text_events = [](std::size_t n) {
        Bytes data;
        // Reserving once avoids repeated reallocation while up to about 12 MB of events are
        // appended.
        data.reserve(n * 4 + 4);
        for (std::size_t i = 0; i < n; ++i) data.insert(data.end(), {0x00, 0xFF, 0x01, 0x00});
        return data;
    };
    // 2,000,000 + End of Track in the first track, 2,999,998 + End of Track in the second: 5,000,000 events.
    const Bytes first = cat({text_events(2'000'000), kEot});
    const Bytes exact = cat({header(1, 2, 0, 0x60), mtrk(first), mtrk(cat({text_events(2'999'998), kEot}))});
    EXPECT_TRUE(smf::read_smf(exact).has_value());

    // One more text event than the exact case, 5,000,001 in all, so the limit itself is still
    // allowed.
    const Bytes over = cat({header(1, 2, 0, 0x60), mtrk(first), mtrk(cat({text_events(2'999'999), kEot}))});
    const MidiError e = read_err(over);
    EXPECT_EQ(e.kind, MidiError::Kind::TooManyEvents);
    EXPECT_EQ(e.message(), "too many events (limit 5000000)");

    // Bytes after the End of Track do not use the budget.
    const Bytes trailing = cat({header(1, 2, 0, 0x60), mtrk(first), mtrk(cat({text_events(2'999'998), kEot, Bytes(8, 0)}))});
    EXPECT_TRUE(smf::read_smf(trailing).has_value());
}

TEST(SmfRead, ReadTrackReportsAbsoluteOffsetsAndUsesTheBudget) {
    Globals globals;
    // The data holds three events: a controller, a marker and End of Track. The reader takes them
    // off this variable through the reference, which must end at exactly zero.
    std::size_t budget = 3;
    const Bytes data = bytes({0x00, 0xB0, 7, 1, 0x00, 0xFF, 0x06, 0x01, 'm', 0x00, 0xFF, 0x2F, 0x00});
    auto track = smf::read_track(data, 1000, 960, 960, globals, budget);
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(budget, 0u);
    // Checked before the calls below, because they are given the same globals object.
    EXPECT_EQ(globals.markers, (std::vector<Marker>{{0, "m"}}));

    std::size_t small = 2;
    // A budget of 2 covers the controller and the marker, so the End of Track is the event that
    // exceeds it.
    auto over = smf::read_track(data, 1000, 960, 960, globals, small);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, MidiError::Kind::TooManyEvents);

    std::size_t plenty = 10;
    // The second argument is the file position of the first data byte. The stray data byte at
    // index 1 is therefore reported at 1000 + 1 = 1001.
    auto bad = smf::read_track(bytes({0x00, 0x3C}), 1000, 960, 960, globals, plenty);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid MIDI data at byte 1001: data byte without running status");
}

}  // namespace
}  // namespace quorvane::midi

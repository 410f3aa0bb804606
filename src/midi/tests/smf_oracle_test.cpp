// Files written by independent tools are read by us, and files we write are read
// by independent tools: csvmidi/midicsv and Python's mido.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "midi/smf.h"
#include "test_support.h"

namespace quorvane::midi {
namespace {

using test::Bytes;
using test::TempDir;

// A deterministic generator for test content.
struct Lcg {
    // Linear congruential state; the arithmetic wraps at 2^64 by design. The result comes from the
    // upper bits because the low bits of such a generator repeat with short periods. next() needs
    // n above 0.
    std::uint64_t s;
    std::uint64_t next(std::uint64_t n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (s >> 33) % n;
    }
};

// A failed run is recorded without stopping the caller, which goes on to read the output file. The
// program's error text is put in the failure message, and the two capture files are reused by
// later runs in the same directory.
std::string run_or_fail(const std::vector<std::string>& argv, const TempDir& dir) {
    const int rc = test::run_program(argv, dir / "stdout.txt", dir / "stderr.txt");
    const std::string err = test::read_text(dir / "stderr.txt");
    EXPECT_EQ(rc, 0) << argv[0] << " failed (is it installed?): " << err;
    return err;
}

// ---- Files written by csvmidi, read by us ------------------------------------

struct CsvEvent {
    // In file units, not yet scaled to ticks.
    std::uint64_t time = 0;
    std::string record;  // the CSV fields after the time
};

// The content of one generated track together with what reading it must give.
struct GeneratedTrack {
    std::vector<CsvEvent> events;
    std::string name;
    // Decides whether a title record is written at all; without one the expected name is empty.
    bool named = false;
};

// One file format and time division, with the fraction that turns file units into ticks. For
// 0xE728, 25 frames of 40 units make 1000 a second, hence 1920/1000. For 0xE350, the rate
// 30000/1001 with 80 units per frame gives 1920 * 1001 over 30000 * 80, that is 1921920/2400000.
struct Division {
    const char* label;
    int format;
    int header_value;  // the header's 16-bit division as csvmidi takes it
    std::int64_t factor, divisor;
};

// Rounds halves up, as the reader is expected to: at 960/7, time 5 gives (4800 + 3) / 7 = 686,
// where the exact value is 685.71. The product is 128 bits wide, and there is no cap, since the
// generated times stay small.
std::int64_t to_ticks(std::uint64_t t, const Division& d) {
    const __int128 v = (static_cast<__int128>(t) * d.factor + d.divisor / 2) / d.divisor;
    return static_cast<std::int64_t>(v);
}

// Expected results are collected per track in file order; file-wide lists are
// sorted by tick afterwards like the reader does.
struct Expectation {
    Smf smf;
    std::vector<TempoChange> tempos;
    std::vector<MeterChange> meters;
    std::vector<Marker> markers;
    std::vector<KeySignature> keys;
};

// Adds three events of each of the four file-wide kinds at random times below span, which must not
// be 0. They are not in time order, so the caller has to sort the track before it is written or
// evaluated.
void add_metas(Lcg& rng, GeneratedTrack& t, std::uint64_t span) {
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t at = rng.next(span);
        const unsigned us = 300000 + static_cast<unsigned>(rng.next(500000));
        t.events.push_back({at, fmt::format("Tempo, {}", us)});
        // The numerator runs from 1 to 12 and the exponent from 0 to 4, giving denominators 1 to
        // 16. A zero numerator is left out because such an event would not be expected back as a
        // meter.
        const unsigned num = 1 + static_cast<unsigned>(rng.next(12));
        const unsigned exp = static_cast<unsigned>(rng.next(5));
        t.events.push_back({rng.next(span), fmt::format("Time_signature, {}, {}, 24, 8", num, exp)});
        const int sharps = static_cast<int>(rng.next(15)) - 7;
        t.events.push_back({rng.next(span), fmt::format("Key_signature, {}, \"{}\"", sharps,
                                                         rng.next(2) ? "minor" : "major")});
        t.events.push_back({rng.next(span), fmt::format("Marker_t, \"Mark {}\"", rng.next(1000))});
    }
}

// Adds notes and controllers to a track, again without ordering them by time. Notes use 4 channels
// and 24 keys, so keys are reused often, while controllers spread over 16 channels.
void add_channel_events(Lcg& rng, GeneratedTrack& t, std::size_t notes, std::size_t ctrls, std::uint64_t step) {
    // Earliest time at which a key may sound again, per channel and key. Keeping notes on one key
    // apart leaves no doubt about which note-off belongs to which note-on.
    std::vector<std::uint64_t> free_from(16 * 128, 0);
    for (std::size_t i = 0; i < notes; ++i) {
        const unsigned ch = static_cast<unsigned>(rng.next(4));
        const unsigned key = 36 + static_cast<unsigned>(rng.next(24));
        std::uint64_t& free = free_from[ch * 128 + key];
        const std::uint64_t on = free + rng.next(step * 4);
        const std::uint64_t off = on + rng.next(step * 3);  // may be 0 long
        // One unit past the end, so the next note-on of this key cannot share a time with this
        // note-off and be sorted into the wrong order. If off equals on, the note-on was pushed
        // first and a stable sort keeps it first.
        free = off + 1;
        t.events.push_back({on, fmt::format("Note_on_c, {}, {}, {}", ch, key, 1 + rng.next(127))});
        // About a third of the notes end with a velocity-0 note-on. That form carries no release
        // velocity, and the expected value for it is 64.
        if (rng.next(3) == 0) {
            t.events.push_back({off, fmt::format("Note_on_c, {}, {}, 0", ch, key)});
        } else {
            t.events.push_back({off, fmt::format("Note_off_c, {}, {}, {}", ch, key, rng.next(128))});
        }
    }
    // Places controllers over roughly the same stretch as the notes: 150 notes at step 120 give
    // 480 * 150 / 8 + 1 = 9001. The added 1 and the lower bound on notes keep the range above 0.
    const std::uint64_t span = step * 4 * std::max<std::size_t>(notes, 1) / 8 + 1;
    for (std::size_t i = 0; i < ctrls; ++i) {
        const std::uint64_t at = rng.next(span);
        const unsigned ch = static_cast<unsigned>(rng.next(16));
        switch (rng.next(6)) {
            // Controller numbers stop at 119, because 120 to 127 are channel mode messages in
            // MIDI.
            case 0: t.events.push_back({at, fmt::format("Control_c, {}, {}, {}", ch, rng.next(120), rng.next(128))}); break;
            case 1: t.events.push_back({at, fmt::format("Program_c, {}, {}", ch, rng.next(128))}); break;
            case 2: t.events.push_back({at, fmt::format("Channel_aftertouch_c, {}, {}", ch, rng.next(128))}); break;
            case 3: t.events.push_back({at, fmt::format("Poly_aftertouch_c, {}, {}, {}", ch, rng.next(128), rng.next(128))}); break;
            case 4: t.events.push_back({at, fmt::format("Pitch_bend_c, {}, {}", ch, rng.next(16384))}); break;
            default:
                // Meta and SysEx events between channel messages break running status.
                t.events.push_back({at, rng.next(2) ? std::string("Text_t, \"between\"")
                                                    : std::string("System_exclusive, 3, 1, 2, 247")});
                break;
        }
    }
}

// Splits a CSV record into fields; quoted fields keep their quotes.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // A doubled quote inside a quoted field stands for one quote character. Both are kept,
            // and the quoted state is left alone, so that unquote() can resolve the pair later.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cur += "\"\"";
                ++i;
                continue;
            }
            quoted = !quoted;
            cur += c;
        } else if (c == ',' && !quoted) {
            // A comma separates fields outside quotes only: the record 1, 0, Marker_t, "a, b"
            // gives four fields, the last one still in its quotes.
            out.push_back(cur);
            cur.clear();
        } else if (!(c == ' ' && cur.empty() && !quoted) && c != '\r') {
            // Reached for ordinary characters. Blanks before an unquoted field and carriage
            // returns are dropped, so records with either line ending split alike.
            cur += c;
        }
    }
    // The last field has no comma after it and is added here; an empty line therefore gives one
    // empty field, not none.
    out.push_back(cur);
    return out;
}

// A quoted CSV text: doubled quotes, backslash escapes (octal byte codes, "\\").
std::string unquote(const std::string& field) {
    // The field must still have its opening and closing quote, as split_fields() leaves them; both
    // are cut off here. An empty field would make substr throw.
    std::string s = field.substr(1, field.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            out += '"';
            ++i;
        } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (s[i] == '\\' && i + 3 < s.size() + 0 && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            // Three octal digits make one byte: \303 is 3 * 64 + 3 = 195, or 0xC3. Bytes above 127
            // pass through unchanged, so several escapes in a row can form one UTF-8 character.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What reading the generated track must give, appended to `x`.
void expect_track(const GeneratedTrack& t, const Division& d, Expectation& x) {
    // Works out the result from the CSV records, not from the file's bytes. The events must
    // already be in time order, because notes are paired as they come and file-wide events are
    // appended in this order.
    SmfTrack track;
    track.name = t.named ? t.name : std::string();
    std::map<unsigned, std::vector<std::pair<std::int64_t, std::uint8_t>>> pending;
    for (const CsvEvent& e : t.events) {
        const std::vector<std::string> f = split_fields(e.record);
        const std::int64_t tick = to_ticks(e.time, d);
        const std::string& type = f[0];
        // Field 0 is the record type, since the record excludes the track number and time; the
        // channel of a channel message is therefore field 1. Called for numeric fields, as stoi
        // throws on other text.
        auto num = [&](std::size_t i) { return std::stoi(f[i]); };
        if (type == "Note_on_c" && num(3) > 0) {
            pending[static_cast<unsigned>(num(1) * 128 + num(2))].push_back({tick, static_cast<std::uint8_t>(num(3))});
        } else if (type == "Note_on_c" || type == "Note_off_c") {
            auto& q = pending[static_cast<unsigned>(num(1) * 128 + num(2))];
            // A failure here returns from this function alone, leaving the track out of the
            // expectation while the calling test goes on.
            ASSERT_FALSE(q.empty());
            // The binding holds a copy of the pair, so both values remain usable after the queue
            // entry is erased on the next line.
            const auto [start, velocity] = q.front();
            q.erase(q.begin());
            track.sequence.notes.push_back(Note{static_cast<std::uint8_t>(num(2)), velocity,
                                                static_cast<std::uint8_t>(type == "Note_on_c" ? 64 : num(3)),
                                                static_cast<std::uint8_t>(num(1)), start, std::max<std::int64_t>(tick - start, 1)});
        } else if (type == "Control_c") {
            track.sequence.ctrls.push_back({tick, static_cast<std::uint8_t>(num(1)), CtrlKind::cc(static_cast<std::uint8_t>(num(2))), num(3)});
        } else if (type == "Program_c") {
            track.sequence.ctrls.push_back({tick, static_cast<std::uint8_t>(num(1)), CtrlKind::program(), num(2)});
        } else if (type == "Channel_aftertouch_c") {
            track.sequence.ctrls.push_back({tick, static_cast<std::uint8_t>(num(1)), CtrlKind::channel_pressure(), num(2)});
        } else if (type == "Poly_aftertouch_c") {
            track.sequence.ctrls.push_back({tick, static_cast<std::uint8_t>(num(1)), CtrlKind::poly_pressure(static_cast<std::uint8_t>(num(2))), num(3)});
        } else if (type == "Pitch_bend_c") {
            // The CSV gives the bend as 0 to 16383 with its centre at 8192; the sequence stores it
            // around 0.
            track.sequence.ctrls.push_back({tick, static_cast<std::uint8_t>(num(1)), CtrlKind::pitch_bend(), num(2) - 8192});
        } else if (type == "Tempo") {
            x.tempos.push_back({tick, 60'000'000.0 / num(1)});
        } else if (type == "Time_signature") {
            // The record holds the exponent, so a 3 becomes the denominator 8.
            x.meters.push_back({tick, static_cast<std::uint8_t>(num(1)), static_cast<std::uint8_t>(1 << num(2))});
        } else if (type == "Key_signature") {
            x.keys.push_back({tick, static_cast<std::int8_t>(num(1)), f[2] == "\"minor\""});
        } else if (type == "Marker_t") {
            x.markers.push_back({tick, unquote(f[1])});
        }
    }
    // Puts the expected lists into the library's own order. The comparison thus requires the
    // reader to deliver notes and controllers in exactly the order that sort() produces.
    track.sequence.sort();
    x.smf.tracks.push_back(std::move(track));
}

// Writes the tracks as a CSV document. Records carry track numbers from 1, and number 0 is used
// for the file header and the end of the file.
std::string csv_of(const Division& d, const std::vector<GeneratedTrack>& tracks) {
    std::string csv = fmt::format("0, 0, Header, {}, {}, {}\n", d.format, tracks.size(), d.header_value);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::size_t n = i + 1;
        csv += fmt::format("{}, 0, Start_track\n", n);
        if (tracks[i].named) csv += fmt::format("{}, 0, Title_t, \"{}\"\n", n, tracks[i].name);
        std::uint64_t last = 0;
        // Events are written as they stand, so they must have been sorted by time. The last one's
        // time is reused for End_track, which then does not come before an event.
        for (const CsvEvent& e : tracks[i].events) {
            csv += fmt::format("{}, {}, {}\n", n, e.time, e.record);
            last = e.time;
        }
        csv += fmt::format("{}, {}, End_track\n", n, last);
    }
    csv += "0, 0, End_of_file\n";
    return csv;
}

TEST(SmfOracle, ReadsFilesWrittenByCsvmidi) {
    const std::vector<Division> divisions = {
        {"format 0, 96 per quarter", 0, 96, 960, 96},
        {"format 1, 480 per quarter", 1, 480, 960, 480},
        {"format 2, 7 per quarter", 2, 7, 960, 7},
        {"format 1, 25 fps x 40", 1, 0xE728, 1920, 1000},
        {"format 0, 29.97 drop x 80", 0, 0xE350, 1921920, 2400000},
        {"format 2, 960 per quarter", 2, 960, 960, 960},
    };
    Lcg rng{2024};
    for (const Division& d : divisions) {
        SCOPED_TRACE(d.label);
        // At 7 units per quarter a step of 120 would spread the notes over very long times; 3
        // keeps them close and lets many fall where the division by 7 has to round.
        const std::uint64_t step = d.divisor >= 96 ? 120 : 3;
        std::vector<GeneratedTrack> tracks;
        if (d.format == 1) {
            // The first format 1 track gets file-wide events and a name but no channel messages,
            // which is the case in which the reader drops a track.
            GeneratedTrack conductor;
            conductor.name = "Conductor";
            conductor.named = true;
            add_metas(rng, conductor, step * 200);
            tracks.push_back(conductor);
            for (int i = 0; i < 2; ++i) {
                GeneratedTrack t;
                // The CSV text holds the escapes with their backslashes, as csvmidi takes them.
                // Its expected name is turned into the two UTF-8 bytes further down.
                t.name = i == 0 ? "Caf\\303\\251" : "Bass";
                t.named = true;
                add_channel_events(rng, t, 150, 60, step);
                tracks.push_back(t);
            }
        } else {
            const int count = d.format == 0 ? 1 : 3;
            for (int i = 0; i < count; ++i) {
                GeneratedTrack t;
                t.name = fmt::format("Track {}", i);
                // The second track of the format 2 files gets no title, so a missing name is
                // covered next to given ones.
                t.named = i != 1;
                add_metas(rng, t, step * 200);
                add_channel_events(rng, t, 200, 80, step);
                tracks.push_back(t);
            }
        }
        for (GeneratedTrack& t : tracks) {
            // Must be stable: a note of length 0 has its note-on and note-off at one time, and
            // swapping them would leave the note-off with no note to end.
            std::stable_sort(t.events.begin(), t.events.end(),
                             [](const CsvEvent& a, const CsvEvent& b) { return a.time < b.time; });
        }

        Expectation x;
        for (const GeneratedTrack& t : tracks) expect_track(t, d, x);
        for (SmfTrack& t : x.smf.tracks) {
            // csvmidi took the octal escape: the name is the UTF-8 text.
            if (t.name == "Caf\\303\\251") t.name = "Caf\xC3\xA9";
        }
        // Removed after expect_track() has run over it, because its tempos, meters, keys and
        // markers still belong to the expected result.
        if (d.format == 1) x.smf.tracks.erase(x.smf.tracks.begin());
        // The lists were collected track by track. In the format 2 cases three tracks contribute,
        // so entries at the same tick have to stay in track order.
        auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
        std::stable_sort(x.tempos.begin(), x.tempos.end(), by_tick);
        std::stable_sort(x.meters.begin(), x.meters.end(), by_tick);
        std::stable_sort(x.markers.begin(), x.markers.end(), by_tick);
        std::stable_sort(x.keys.begin(), x.keys.end(), by_tick);
        x.smf.tempos = x.tempos;
        x.smf.meters = x.meters;
        x.smf.markers = x.markers;
        x.smf.keys = x.keys;
        x.smf.format = static_cast<std::uint16_t>(d.format);

        TempDir dir;
        test::write_text(dir / "in.csv", csv_of(d, tracks));
        run_or_fail({"csvmidi", "-z", (dir / "in.csv").string(), (dir / "out.mid").string()}, dir);
        const Bytes file = test::read_file(dir / "out.mid");
        // csvmidi compresses running status: the file must actually use it.
        ASSERT_GT(file.size(), 14u);
        auto got = smf::read_smf(file);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->format, x.smf.format);
        // Fatal, because the loop below indexes the read tracks by the number of expected ones.
        ASSERT_EQ(got->tracks.size(), x.smf.tracks.size());
        for (std::size_t i = 0; i < x.smf.tracks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got->tracks[i].name, x.smf.tracks[i].name);
            EXPECT_EQ(got->tracks[i].sequence.notes, x.smf.tracks[i].sequence.notes);
            EXPECT_EQ(got->tracks[i].sequence.ctrls, x.smf.tracks[i].sequence.ctrls);
            // Checks the expectation itself: two empty tracks would compare equal and show
            // nothing.
            EXPECT_FALSE(x.smf.tracks[i].sequence.notes.empty() && x.smf.tracks[i].sequence.ctrls.empty());
        }
        EXPECT_EQ(got->tempos, x.smf.tempos);
        EXPECT_EQ(got->meters, x.smf.meters);
        EXPECT_EQ(got->markers, x.smf.markers);
        EXPECT_EQ(got->keys, x.smf.keys);
    }
}

TEST(SmfOracle, CsvmidiTextEscapesBecomeUtf8OrReplacement) {
    // Covers the escapes in one small file. \303\251 is a valid two-byte character, \377 is 0xFF,
    // which cannot occur in UTF-8, and the doubled quotes and the comma are part of the marker's
    // text.
    const std::string csv =
        "0, 0, Header, 0, 1, 96\n"
        "1, 0, Start_track\n"
        "1, 0, Title_t, \"Caf\\303\\251\"\n"
        "1, 0, Marker_t, \"bad\\377 \"\"q\"\", x\"\n"
        "1, 3, End_track\n"
        "0, 0, End_of_file\n";
    TempDir dir;
    test::write_text(dir / "in.csv", csv);
    run_or_fail({"csvmidi", "-z", (dir / "in.csv").string(), (dir / "out.mid").string()}, dir);
    auto got = smf::read_smf(test::read_file(dir / "out.mid"));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->tracks.size(), 1u);
    EXPECT_EQ(got->tracks[0].name, "Caf\xC3\xA9");
    // The invalid byte comes back as U+FFFD, which is EF BF BD in UTF-8, and the text around it is
    // kept.
    EXPECT_EQ(got->markers, (std::vector<Marker>{{0, "bad\xEF\xBF\xBD \"q\", x"}}));
}

// ---- Files we write, read by midicsv and mido ---------------------------------

Smf content_to_write() {
    // The fixed seed makes both tests that write this content start from the same notes and
    // controllers.
    Lcg rng{99};
    Smf smf;
    // Two of the tempos do not come to whole microseconds per quarter note, so the writer's
    // rounding is checked along with the values.
    smf.tempos = {{0, 120.0}, {1920, 97.5}, {7680, 140.25}};
    smf.meters = {{0, 4, 4}, {3840, 7, 8}, {9000, 3, 2}};
    smf.keys = {{0, 0, false}, {960, -3, true}, {4800, 5, false}, {6000, 7, true}};
    // One marker has a comma and quotes in it, which midicsv must quote, and two markers share a
    // tick and must both be written.
    smf.markers = {{0, "Intro"}, {3840, "Verse, \"A\""}, {3840, "Same tick"}};
    for (int t = 0; t < 3; ++t) {
        SmfTrack track;
        // The middle track has an empty name, for which no name event is expected in the file.
        track.name = t == 1 ? std::string() : fmt::format("Track {}", t);
        std::vector<std::int64_t> free_from(16 * 128, 0);
        for (int i = 0; i < 300; ++i) {
            const auto ch = static_cast<std::uint8_t>(rng.next(16));
            const auto pitch = static_cast<std::uint8_t>(rng.next(128));
            std::int64_t& free = free_from[ch * 128u + pitch];
            const std::int64_t start = free + static_cast<std::int64_t>(rng.next(1000));
            const std::int64_t length = 1 + static_cast<std::int64_t>(rng.next(900));
            // The next note on this key may start exactly where this one ends, so a note-off and a
            // note-on of one key can meet at a tick, but notes on a key do not overlap.
            free = start + length;
            // The velocity starts at 1 because a note-on with velocity 0 means note-off. The
            // release velocity may be 0.
            track.sequence.notes.push_back(Note{pitch, static_cast<std::uint8_t>(1 + rng.next(127)),
                                                static_cast<std::uint8_t>(rng.next(128)), ch, start, length});
        }
        for (int i = 0; i < 120; ++i) {
            CtrlEvent e;
            // Ticks are drawn at random and the list is not sorted here, so the writer is handed
            // controllers out of time order.
            e.tick = static_cast<std::int64_t>(rng.next(20000));
            e.channel = static_cast<std::uint8_t>(rng.next(16));
            switch (rng.next(5)) {
                case 0: e.kind = CtrlKind::cc(static_cast<std::uint8_t>(rng.next(120))); e.value = static_cast<std::int32_t>(rng.next(128)); break;
                case 1: e.kind = CtrlKind::pitch_bend(); e.value = static_cast<std::int32_t>(rng.next(16384)) - 8192; break;
                case 2: e.kind = CtrlKind::channel_pressure(); e.value = static_cast<std::int32_t>(rng.next(128)); break;
                case 3: e.kind = CtrlKind::poly_pressure(static_cast<std::uint8_t>(rng.next(128))); e.value = static_cast<std::int32_t>(rng.next(128)); break;
                default: e.kind = CtrlKind::program(); e.value = static_cast<std::int32_t>(rng.next(128)); break;
            }
            track.sequence.ctrls.push_back(e);
        }
        smf.tracks.push_back(std::move(track));
    }
    return smf;
}

std::uint32_t tempo_us(double bpm) { return static_cast<std::uint32_t>(std::llround(60'000'000.0 / bpm)); }

// Finds the smallest exponent whose power of two reaches v, so 8 gives 3 and 1 gives 0. The meters
// used here have powers of two as denominators, for which it is exact.
int log2_of(int v) {
    int e = 0;
    while ((1 << e) < v) ++e;
    return e;
}

// The events each chunk must hold, one text per event in a neutral form, sorted.
std::vector<std::vector<std::string>> expected_events(const Smf& smf, bool mido_form) {
    // Both tables run from seven flats to seven sharps and are indexed by sharps + 7: -3 in minor
    // is entry 4, Cm, and 5 in major is entry 12, B.
    static const char* const kMajor[] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#"};
    static const char* const kMinor[] = {"Abm", "Ebm", "Bbm", "Fm", "Cm", "Gm", "Dm", "Am", "Em", "Bm", "F#m", "C#m", "G#m", "D#m", "A#m"};
    std::vector<std::vector<std::string>> chunks(1);
    for (const TempoChange& t : smf.tempos) chunks[0].push_back(fmt::format("{} tempo {}", t.tick, tempo_us(t.bpm)));
    for (const MeterChange& m : smf.meters) {
        chunks[0].push_back(mido_form ? fmt::format("{} meter {} {} 24 8", m.tick, m.numerator, m.denominator)
                                      : fmt::format("{} meter {} {} 24 8", m.tick, m.numerator, log2_of(m.denominator)));
    }
    for (const KeySignature& k : smf.keys) {
        chunks[0].push_back(mido_form ? fmt::format("{} key {}", k.tick, (k.minor ? kMinor : kMajor)[k.sharps + 7])
                                      : fmt::format("{} key {} {}", k.tick, k.sharps, k.minor ? "minor" : "major"));
    }
    for (const Marker& m : smf.markers) chunks[0].push_back(fmt::format("{} marker {}", m.tick, m.text));
    for (const SmfTrack& t : smf.tracks) {
        std::vector<std::string> ev;
        if (!t.name.empty()) ev.push_back(fmt::format("0 name {}", t.name));
        for (const Note& n : t.sequence.notes) {
            ev.push_back(fmt::format("{} on {} {} {}", n.start, n.channel, n.pitch, n.velocity));
            // The release velocity is part of the text, so the writer has to end notes with real
            // note-off events; a velocity-0 note-on would not match.
            ev.push_back(fmt::format("{} off {} {} {}", n.start + n.length, n.channel, n.pitch, n.release_velocity));
        }
        for (const CtrlEvent& c : t.sequence.ctrls) {
            switch (c.kind.type) {
                case CtrlKind::Type::Cc: ev.push_back(fmt::format("{} cc {} {} {}", c.tick, c.channel, c.kind.number, c.value)); break;
                case CtrlKind::Type::Program: ev.push_back(fmt::format("{} program {} {}", c.tick, c.channel, c.value)); break;
                case CtrlKind::Type::ChannelPressure: ev.push_back(fmt::format("{} pressure {} {}", c.tick, c.channel, c.value)); break;
                case CtrlKind::Type::PolyPressure: ev.push_back(fmt::format("{} poly {} {} {}", c.tick, c.channel, c.kind.number, c.value)); break;
                case CtrlKind::Type::PitchBend: ev.push_back(fmt::format("{} bend {} {}", c.tick, c.channel, c.value)); break;
            }
        }
        chunks.push_back(std::move(ev));
    }
    // Sorted as text, so 10 comes before 9. That does no harm, since the lists read back are
    // sorted the same way, and it leaves the order of events at one tick open.
    for (auto& c : chunks) std::sort(c.begin(), c.end());
    return chunks;
}

TEST(SmfOracle, MidicsvReadsWhatWeWrite) {
    const Smf smf = content_to_write();
    auto bytes = smf::write_smf(smf);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    TempDir dir;
    test::write_file(dir / "ours.mid", *bytes);
    run_or_fail({"midicsv", (dir / "ours.mid").string(), (dir / "out.csv").string()}, dir);

    std::vector<std::vector<std::string>> got;
    std::string header;
    std::istringstream lines(test::read_text(dir / "out.csv"));
    std::string line;
    std::vector<std::uint64_t> last_time;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = split_fields(line);
        ASSERT_GE(f.size(), 3u) << line;
        const std::size_t track = std::stoul(f[0]);
        const std::string& type = f[2];
        const std::string& time = f[1];
        // Number 0 marks records of the file, not of a track. The header is kept for the check at
        // the end.
        if (track == 0) {
            if (type == "Header") header = f[3] + " " + f[4] + " " + f[5];
            continue;
        }
        // Track numbers start at 1. Both lists grow together, and a track is entered with its
        // first record, so one without events still appears as an empty list.
        if (got.size() < track) {
            got.resize(track);
            last_time.resize(track, 0);
        }
        auto& ev = got[track - 1];
        const std::uint64_t t = std::stoull(time);
        // Time order has to be checked here, as the sort after the loop would hide a violation.
        EXPECT_GE(t, last_time[track - 1]) << "events out of order: " << line;
        last_time[track - 1] = t;
        if (type == "Start_track" || type == "End_track") continue;
        // Fields 0 to 2 are track, time and type, so a record's own values start at f[3]. Texts
        // are unquoted, and the bend is shifted from 0..16383 to a centre of 0 to match the
        // expected form.
        if (type == "Tempo") ev.push_back(time + " tempo " + f[3]);
        else if (type == "Time_signature") ev.push_back(time + " meter " + f[3] + " " + f[4] + " " + f[5] + " " + f[6]);
        else if (type == "Key_signature") ev.push_back(time + " key " + f[3] + " " + unquote(f[4]));
        else if (type == "Marker_t") ev.push_back(time + " marker " + unquote(f[3]));
        else if (type == "Title_t") ev.push_back(time + " name " + unquote(f[3]));
        else if (type == "Note_on_c") ev.push_back(time + " on " + f[3] + " " + f[4] + " " + f[5]);
        else if (type == "Note_off_c") ev.push_back(time + " off " + f[3] + " " + f[4] + " " + f[5]);
        else if (type == "Control_c") ev.push_back(time + " cc " + f[3] + " " + f[4] + " " + f[5]);
        else if (type == "Program_c") ev.push_back(time + " program " + f[3] + " " + f[4]);
        else if (type == "Channel_aftertouch_c") ev.push_back(time + " pressure " + f[3] + " " + f[4]);
        else if (type == "Poly_aftertouch_c") ev.push_back(time + " poly " + f[3] + " " + f[4] + " " + f[5]);
        else if (type == "Pitch_bend_c") ev.push_back(time + " bend " + f[3] + " " + std::to_string(std::stoi(f[4]) - 8192));
        else ADD_FAILURE() << "unexpected record " << line;
    }
    for (auto& c : got) std::sort(c.begin(), c.end());
    // Format 1, four tracks, 960 units per quarter note: the three tracks of the content plus the
    // leading one with the file-wide events.
    EXPECT_EQ(header, "1 4 960");
    EXPECT_EQ(got, expected_events(smf, false));
}

// Script that prints a file's events in the neutral form used by expected_events(). Message times
// are deltas and are summed first. mido decodes text as Latin-1 by default, so names and markers
// are turned back into bytes and decoded as UTF-8. A velocity-0 note-on ends the script with an
// error status, which run_or_fail() records as a failure.
constexpr const char* kMidoDump = R"PY(
import json, sys
import mido
mid = mido.MidiFile(sys.argv[1])
out = {"type": mid.type, "ticks_per_beat": mid.ticks_per_beat, "tracks": []}
for track in mid.tracks:
    now = 0
    events = []
    for msg in track:
        now += msg.time
        t = msg.type
        if t == "note_on" and msg.velocity == 0:
            raise SystemExit("note-on with velocity 0 written")
        if t == "note_on": events.append("%d on %d %d %d" % (now, msg.channel, msg.note, msg.velocity))
        elif t == "note_off": events.append("%d off %d %d %d" % (now, msg.channel, msg.note, msg.velocity))
        elif t == "control_change": events.append("%d cc %d %d %d" % (now, msg.channel, msg.control, msg.value))
        elif t == "program_change": events.append("%d program %d %d" % (now, msg.channel, msg.program))
        elif t == "aftertouch": events.append("%d pressure %d %d" % (now, msg.channel, msg.value))
        elif t == "polytouch": events.append("%d poly %d %d %d" % (now, msg.channel, msg.note, msg.value))
        elif t == "pitchwheel": events.append("%d bend %d %d" % (now, msg.channel, msg.pitch))
        elif t == "set_tempo": events.append("%d tempo %d" % (now, msg.tempo))
        elif t == "time_signature": events.append("%d meter %d %d %d %d" % (now, msg.numerator, msg.denominator, msg.clocks_per_click, msg.notated_32nd_notes_per_beat))
        elif t == "key_signature": events.append("%d key %s" % (now, msg.key))
        elif t == "marker": events.append("%d marker %s" % (now, msg.text.encode("latin1").decode("utf-8")))
        elif t == "track_name": events.append("%d name %s" % (now, msg.name.encode("latin1").decode("utf-8")))
        elif t == "end_of_track": events.append("%d end" % now)
        else: events.append("%d unexpected %s" % (now, t))
    out["tracks"].append(events)
with open(sys.argv[2], "w") as f:
    json.dump(out, f)
)PY";

TEST(SmfOracle, MidoReadsWhatWeWrite) {
    Smf smf = content_to_write();
    // Replaces a plain name by one with a two-byte character, to see that the writer puts UTF-8
    // bytes into the file unchanged.
    smf.tracks[0].name = "Caf\xC3\xA9";
    auto bytes = smf::write_smf(smf);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    TempDir dir;
    test::write_file(dir / "ours.mid", *bytes);
    test::write_text(dir / "dump.py", kMidoDump);
    run_or_fail({"/usr/bin/python3", (dir / "dump.py").string(), (dir / "ours.mid").string(),
                 (dir / "out.json").string()},
                dir);
    // Exceptions are turned off, so malformed or empty output gives a discarded value and fails
    // the next check instead of throwing.
    const nlohmann::json doc = nlohmann::json::parse(test::read_text(dir / "out.json"), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["type"], 1);
    EXPECT_EQ(doc["ticks_per_beat"], 960);

    std::vector<std::vector<std::string>> got;
    for (const auto& track : doc["tracks"]) {
        std::vector<std::string> ev;
        std::string end;
        for (const auto& e : track) {
            const std::string s = e.get<std::string>();
            // End of Track is kept out of the compared list, because expected_events() has no
            // entry for it; its presence in each track is checked separately after the loop.
            if (s.ends_with(" end")) {
                end = s;
                continue;
            }
            ev.push_back(s);
        }
        EXPECT_FALSE(end.empty()) << "track without End of Track";
        std::sort(ev.begin(), ev.end());
        got.push_back(std::move(ev));
    }
    EXPECT_EQ(got, expected_events(smf, true));
}

}  // namespace
}  // namespace quorvane::midi

// Scores: the setup kept in the session, the layout of notes into measures,
// the SVG and MusicXML writers (goldens typed from their templates, and the
// files read back by xmllint, Python's XML reader and an SVG rasteriser), and
// the three score commands through the engine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_checks.h"
#include "engine/engine.h"
#include "engine/score.h"
#include "fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

using score::Item;
using score::Measure;
using score::Part;
using score::QuantisedNote;
using score::ScoreSetup;

// At 120 bpm and 48 kHz a sixteenth is 240 ticks and 6000 samples.
constexpr std::int64_t kTicks16 = 240;

// Notes are written in sixteenths from the start of their clip, not of the session. add_midi turns
// them into ticks, so {72, 0, 8} in a clip that starts at bar 2 sounds from bar 2 for half a 4/4
// bar.
struct N {
    std::uint8_t pitch;
    std::int64_t start;   // sixteenths
    std::int64_t length;  // sixteenths
};

// The two units differ: start and length of the clip are samples, while the notes are sixteenths.
// A 4/4 bar at this tempo is 16 * 6000 = 96000 samples and 16 * 240 = 3840 ticks, which is where
// the round numbers in the tests below come from.
model::ClipId add_midi(model::Session& s, model::TrackId track, std::int64_t start, std::int64_t length,
                       const std::vector<N>& notes, bool muted = false) {
    midi::Sequence seq;
    for (const N& n : notes) {
        midi::Note note;
        note.pitch = n.pitch;
        note.start = n.start * kTicks16;
        note.length = n.length * kTicks16;
        seq.notes.push_back(note);
    }
    // The notes go in as the caller listed them, so the sequence is sorted before the clip takes
    // it over by move; seq is not used after that.
    seq.sort();
    model::Clip clip = model::Clip::midi("notes", length, std::move(seq));
    clip.id = model::ClipId{s.alloc_id()};
    clip.start = start;
    clip.muted = muted;
    // The loop looks for the track by id and gives it a copy of the finished clip. If no track has
    // that id, nothing is added, yet the new clip id is still returned.
    for (auto& handle : s.tracks.mut_range())
        if (handle->id == track) handle.mut().active_mut()->clips.push_back(clip);
    return clip.id;
}

// Reads in binary so that the bytes come back unchanged, which the comparison with the writers'
// text and the raw grey pixels both need. A file that cannot be opened reads as an empty string,
// so a missing file shows up as a mismatch.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is closed on return, so an outside tool started afterwards finds the whole text on
// disk.
void write_text_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The search moves on by one character after a hit, so overlapping hits count too. The patterns
// passed in are cut to fit one kind of mark, for example by stroke width or radius.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Keeps the expected measures short. An empty pitch list stands for a rest, and the two flags say
// whether a tie leaves this item and whether one arrives at it.
Item item(std::vector<std::uint8_t> pitches, std::uint32_t sixteenths, bool tie_start = false, bool tie_stop = false) {
    return Item{std::move(pitches), sixteenths, tie_start, tie_stop};
}

// ---- Setup ------------------------------------------------------------------------------

TEST(ScoreSetup, DefaultsStoreAndReadBack) {
    // Nothing about the score has been stored yet, so the title falls back to the session's name
    // and the rest are the defaults: no composer, 4 bars a line, names shown.
    model::Session s = model::Session::make("My Song", 48000);
    EXPECT_EQ(ScoreSetup::from_session(s), (ScoreSetup{"My Song", "", 4, true}));

    // The composer is split into three literals because a hex escape takes as many hex digits as
    // follow: "\x7fB" would be read as one escape, and so would "\x85c".
    ScoreSetup setup{std::string("Ti\ttle") + std::string(250, 'x'), "Ann \x7f" "B\xc2\x85" "c", 0, false};
    setup.store(s);
    setup.store(s);  // twice: still one entry each
    const ScoreSetup back = ScoreSetup::from_session(s);
    // The tab is dropped before the length is limited: "Title" is 5 characters, and 195 of the 250
    // x's bring it to 200. Cutting first would have counted the tab and left 194.
    EXPECT_EQ(back.title, "Title" + std::string(195, 'x'));
    EXPECT_EQ(back.composer, "Ann Bc");  // DEL and the C1 control U+0085 dropped
    // The setup was stored with 0 bars a line, which would leave no room for a measure, so it
    // comes back as 1.
    EXPECT_EQ(back.bars_per_system, 1u);
    EXPECT_FALSE(back.show_track_names);
    std::size_t titles = 0, composers = 0;
    // The texts live among the session's flags as "key=value" strings. Storing has to replace the
    // old entry, or a second store would leave two titles and the one read back would depend on
    // their order.
    for (const auto& f : *s.edit.flags) {
        titles += f.starts_with("score.title=");
        composers += f.starts_with("score.composer=");
    }
    EXPECT_EQ(titles, 1u);
    EXPECT_EQ(composers, 1u);

    // Characters, not bytes, are counted: 250 two-byte letters keep 200.
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xc3\xa9";
    ScoreSetup{wide, "", 4, true}.store(s);
    // 200 letters of two bytes are 400 bytes. A limit counted in bytes would give 200 here, and
    // could cut a letter in half with an odd limit.
    EXPECT_EQ(ScoreSetup::from_session(s).title.size(), 400u);
    // The first setup stored false, so this also shows that a later store can turn the names back
    // on.
    EXPECT_TRUE(ScoreSetup::from_session(s).show_track_names);

    // Stored numbers are brought into 1 ... 16 and lose their fraction.
    for (auto [stored, read] : std::vector<std::pair<double, std::uint32_t>>{{40, 16}, {2.9, 2}, {-3, 1}, {16, 16}}) {
        // Written straight into the values, past ScoreSetup::store, so that the limits are shown
        // to hold on reading as well, whatever a session contains.
        s.edit.values.mut()["score.bars_per_system"] = stored;
        EXPECT_EQ(ScoreSetup::from_session(s).bars_per_system, read) << stored;
    }
    // An empty stored title stays empty rather than falling back to the name.
    ScoreSetup{"", "", 4, true}.store(s);
    // Compare the first check of this test: a title that was never stored gives the session's
    // name, while one stored as empty is kept as the user's choice.
    EXPECT_EQ(ScoreSetup::from_session(s).title, "");
}

// ---- Filling measures -----------------------------------------------------------------------

TEST(ScoreFill, NotesAreCutIntoStandardValuesAndTiedAcrossBars) {
    // A bar is its start and length in sixteenths, then its meter. A 4/4 bar has 4 * 4 = 16
    // sixteenths, so the second one starts at 16.
    const std::vector<score::Bar> two_bars = {{0, 16, 4, 4}, {16, 16, 4, 4}};
    struct Case {
        const char* what;
        std::vector<QuantisedNote> notes;
        std::vector<std::vector<Item>> measures;
    };
    // The notes are {start, end, pitch}, so {16, 21, 60} lasts 5 sixteenths, not 21. Expected
    // lengths are single note values: 16, 12, 8, 6, 4, 3, 2 or 1. In that case the note becomes 4
    // + 1 and the 11 left in the bar become rests of 8 + 3. In the chord case the member ending
    // last sets the length: ends 2, 4 and 1 give a chord of 4.
    const std::vector<Case> cases = {
        {"a quarter cut short by a note three sixteenths later is a dotted eighth",
         {{0, 4, 60}, {3, 4, 62}},
         {{item({60}, 3), item({62}, 1), item({}, 12)}, {item({}, 16)}}},
        {"five sixteenths on a bar line: a quarter tied to a sixteenth",
         {{16, 21, 60}},
         {{item({}, 16)}, {item({60}, 4, true), item({60}, 1, false, true), item({}, 8), item({}, 3)}}},
        {"a whole note on beat 3 ties over the bar line",
         {{8, 24, 60}},
         {{item({}, 8), item({60}, 8, true)}, {item({60}, 8, false, true), item({}, 8)}}},
        {"one pitch twice at one start is one chord member; pitches ascend",
         {{0, 2, 67}, {0, 4, 60}, {0, 1, 67}, {4, 7, 64}},
         {{item({60, 67}, 4), item({64}, 3), item({}, 8), item({}, 1)}, {item({}, 16)}}},
        {"rests split greedily: 5 = 4 + 1, 7 = 6 + 1",
         {{5, 6, 60}, {13, 16, 60}},
         {{item({}, 4), item({}, 1), item({60}, 1), item({}, 6), item({}, 1), item({60}, 3)}, {item({}, 16)}}},
        {"a note of 20 sixteenths across a bar: whole tied to quarter",
         {{0, 20, 48}},
         {{item({48}, 16, true)}, {item({48}, 4, false, true), item({}, 12)}}},
        {"a chord tied through three pieces keeps the pitches on each",
         {{1, 16, 60}, {1, 16, 64}},
         {{item({}, 1), item({60, 64}, 12, true), item({60, 64}, 3, false, true)}, {item({}, 16)}}},
    };
    for (const auto& c : cases) {
        // Both bars come back for each case, even where the notes end in the first; the second is
        // then one whole rest.
        const std::vector<Measure> got = score::fill(two_bars, c.notes);
        // Fatal because the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), c.measures.size()) << c.what;
        for (std::size_t m = 0; m < got.size(); ++m) {
            EXPECT_EQ(got[m].items, c.measures[m]) << c.what << ", measure " << m + 1;
            // The rule behind the whole layout: notes and rests of a measure add up to the bar's
            // length without gap or overlap. Chord members share one item and are counted once.
            std::uint32_t total = 0;
            for (const auto& i : got[m].items) total += i.sixteenths;
            EXPECT_EQ(total, 16u) << c.what;
        }
    }
    // 15 rests as 12 + 3 in a bar of 15 sixteenths (15/16).
    const std::vector<score::Bar> odd = {{0, 15, 15, 16}};
    // No notes at all: the bar is filled with rests, and its meter is passed on to the measure
    // unchanged.
    const auto got = score::fill(odd, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].items, (std::vector<Item>{item({}, 12), item({}, 3)}));
    EXPECT_EQ(got[0].numerator, 15u);
    EXPECT_EQ(got[0].denominator, 16u);
}

// ---- Layout ----------------------------------------------------------------------------------

struct ScoreSession : ::testing::Test {
    // The members are initialised in this order, so the session exists before the tracks are added
    // to it. The tracks end up as Voice, Bass, Lead, the order in which layout returns its parts.
    // With audio left out, parts[0] is Bass and parts[1] is Lead.
    model::Session s = model::Session::make("Song", 48000);
    model::TrackId audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Voice");
    model::TrackId bass = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Bass");
    model::TrackId lead = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Lead");
};

TEST_F(ScoreSession, LayoutFollowsTrackOrderClefAndClipBounds) {
    // Two bars of clip, but the notes end after 8 sixteenths. Pitches as low as 36 and 40 put this
    // part in the bass clef.
    add_midi(s, bass, 0, 96000 * 2, {{36, 0, 4}, {40, 4, 4}});
    // The clip starts a bar in and ends a quarter later: a note crossing its end
    // is cut there, one starting at its end counts not.
    add_midi(s, lead, 96000, 24000, {{72, 0, 8}, {76, 4, 4}});
    // If muted clips were read, this note would stand in bar 1 of Lead, where a whole rest is
    // expected below.
    add_midi(s, lead, 0, 24000, {{79, 0, 4}}, /*muted=*/true);

    // Listed in reverse on purpose, so that following the list instead of the session would put
    // Lead first.
    const model::TrackId ids[] = {lead, audio, bass};  // the session order wins; audio is ignored
    const auto parts = score::layout(s, ids);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "Bass");
    EXPECT_TRUE(parts[0].bass_clef);
    EXPECT_EQ(parts[1].name, "Lead");
    EXPECT_FALSE(parts[1].bass_clef);
    // Lead has a note in the second bar and nothing in the first, so its own first measure is a
    // rest. Its 8 sixteenths are cut to 24000 / 6000 = 4, which leaves a rest of 12.
    ASSERT_EQ(parts[1].measures.size(), 2u);
    EXPECT_EQ(parts[1].measures[0].items, (std::vector<Item>{item({}, 16)}));
    EXPECT_EQ(parts[1].measures[1].items, (std::vector<Item>{item({72}, 4), item({}, 12)}));

    const model::TrackId only_bass[] = {bass};
    EXPECT_EQ(score::layout(s, only_bass).size(), 1u);
    // A choice with nothing to notate gives no parts rather than a part full of rests. The
    // commands refuse such a request, as the tests further down show.
    const model::TrackId only_audio[] = {audio};
    EXPECT_TRUE(score::layout(s, only_audio).empty());
}

TEST_F(ScoreSession, MutedClipsLeaveRestsAndEmptyScoresHaveOneBar) {
    // The clip spans 480000 / 96000 = 5 bars and its second note lies in bar 2. One bar is still
    // expected, so a muted clip adds neither notes nor length.
    add_midi(s, lead, 0, 480000, {{60, 0, 4}, {64, 30, 4}}, /*muted=*/true);
    // An empty list of ids means all MIDI and instrument tracks, which is why two parts come back
    // and the audio track does not.
    const auto parts = score::layout(s, {});
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& p : parts) {
        ASSERT_EQ(p.measures.size(), 1u) << p.name;
        EXPECT_EQ(p.measures[0].items, (std::vector<Item>{item({}, 16)}));
        // A part without notes has no pitch to choose a clef by and stays in the treble clef, even
        // the track named Bass.
        EXPECT_FALSE(p.bass_clef);
    }
}

TEST_F(ScoreSession, BarsFollowTheMeterMapUpTo2000) {
    // Ticks per 4/4 bar are 3840, so four bars end at 15360. Checked fatally since the bar numbers
    // below all rest on this change.
    ASSERT_TRUE(s.tempo.set_meter(4 * 3840, 3, 4));  // bar 5 onward in 3/4
    // Four bars of 16 and two of 12 end at 64 + 24 = 88, so the note at 90 is two sixteenths into
    // bar 7. The clip is far longer than that, but the bars stop where the notes do.
    add_midi(s, lead, 0, 4800000, {{60, 0, 4}, {62, 16 * 4 + 12 * 2 + 2, 1}});  // a note in bar 7
    auto parts = score::layout(s, {});
    ASSERT_EQ(parts[1].measures.size(), 7u);
    EXPECT_EQ(parts[1].measures[3].numerator, 4u);
    EXPECT_EQ(parts[1].measures[4].numerator, 3u);
    // A 3/4 bar has 12 sixteenths: 2 of rest, 1 of note, and the 9 left are split as 8 + 1.
    EXPECT_EQ(parts[1].measures[6].items, (std::vector<Item>{item({}, 2), item({62}, 1), item({}, 8), item({}, 1)}));
    EXPECT_EQ(parts[0].measures.size(), 7u) << "the bar list is shared by all parts";

    // A note beyond bar 2000 is not engraved and stops the list at 2000 bars.
    model::Session far = model::Session::make("Far", 48000);
    // The note at 16 * 2500 opens bar 2501, and the clip of 3000 bars is long enough to hold it.
    // What keeps it out of the score is therefore the limit on bars and not the end of the clip.
    const auto t = far.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "T");
    add_midi(far, t, 0, std::int64_t{96000} * 3000, {{60, 16 * 2500, 4}});
    parts = score::layout(far, {});
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].measures.size(), score::kMaxBars);
    for (const auto& m : parts[0].measures) EXPECT_TRUE(m.items[0].pitches.empty());
}

// A meter change on every bar: each measure takes the meter of its own bar.
TEST_F(ScoreSession, EveryBarItsOwnMeter) {
    // The meters are appended directly to the map, each at the tick where the bar before it ends.
    // A beat is a quarter here, 960 ticks, so the first bar of 3 beats puts the second meter at
    // 2880.
    time::Tick tick = 0;
    for (int bar = 1; bar <= 600; ++bar) {
        const std::uint32_t beats = 2 + bar % 5;  // 3, 4, 5, 6, 2, 3, ...
        s.tempo.meters.push_back({tick, beats, 4});
        tick += beats * 960;
    }
    // After the loop, tick is the end of bar 600. The bars average 4 beats, so the end is
    // sixteenth 9600 and the note stands at 9599; one later and a 601st bar would be needed.
    add_midi(s, lead, 0, 48000 * 2000, {{60, tick / kTicks16 - 1, 1}});  // the last sixteenth of bar 600
    const auto parts = score::layout(s, {});
    ASSERT_EQ(parts[1].measures.size(), 600u);
    for (std::size_t m = 0; m < 600; ++m) {
        // Index m is bar m + 1, so this is the formula used to build the map. A layout that looked
        // up the wrong meter would be off by one in nearly every measure.
        const std::uint32_t beats = 2 + (m + 1) % 5;
        EXPECT_EQ(parts[1].measures[m].numerator, beats) << m;
        std::uint32_t total = 0;
        for (const auto& i : parts[1].measures[m].items) total += i.sixteenths;
        EXPECT_EQ(total, beats * 4) << m;
    }
}

// A meter no command stores (a session built in code; an opened file has them
// repaired away) gives a bar the longest meter bounds: 64/1, 1024 sixteenths.
// That bar is cut there and ends the list, whatever its length.
TEST_F(ScoreSession, ABarLongerThanAnyMeterIsCutAndEndsTheList) {
    // Bar 1 takes 16 sixteenths, so the note at 18 is two into the long bar. That bar is cut at 16
    // + 1024 = 1040, and the note at 5000 falls behind it and gets no measure.
    add_midi(s, lead, 0, 48000 * 1000, {{60, 18, 4}, {64, 5000, 4}});
    // Both go far past the bound: 100000/4 alone would be 400000 sixteenths. The other is the
    // largest value of the type, which a length worked out in 32 bits could not hold.
    for (const std::uint32_t numerator : {100000u, 4294967295u}) {
        SCOPED_TRACE(numerator);
        // Assigned as a whole, past set_meter, so the second round replaces the first round's
        // meters instead of adding to them.
        s.tempo.meters = {{0, 4, 4}, {3840, numerator, numerator == 100000u ? 4u : 3u}};
        const auto parts = score::layout(s, {});
        ASSERT_EQ(parts[1].measures.size(), 2u);
        const Measure& cut = parts[1].measures[1];
        std::uint32_t total = 0;
        for (const auto& i : cut.items) total += i.sixteenths;
        ASSERT_EQ(total, 1024u);
        // The cut shortens the measure but leaves its meter as stored, so numerator and contents
        // do not agree in this one case.
        EXPECT_EQ(cut.numerator, numerator);
        // Guards the indexed reads below.
        ASSERT_GE(cut.items.size(), 3u);
        EXPECT_EQ(cut.items[0], item({}, 2));
        EXPECT_EQ(cut.items[1], item({60}, 4));
        // Then the rest of 1018 sixteenths: 63 whole rests, an 8 and a 2.
        EXPECT_EQ(cut.items.size(), 67u);
    }
}

// ---- MusicXML --------------------------------------------------------------------------------
// ---- MusicXML --------------------------------------------------------------------------------

TEST(ScoreMusicXml, GoldenFromTheTemplates) {
    Part p{"Keys & \"Co\"", {}, false};
    // A chord and a tie in one measure. The first chord member is a plain note and the later ones
    // carry a chord mark, which keeps them from moving time on. Pitch 61 is 5 * 12 + 1, so octave
    // 4, step C, alter 1.
    p.measures.push_back(Measure{{item({60, 64, 67}, 4), item({61}, 3, true), item({61}, 1, false, true), item({}, 8)}, 4, 4});
    p.measures.push_back(Measure{{item({}, 12)}, 3, 4});
    // Same meter as the measure before, so no attributes are written. They appear in the first
    // measure and then where the meter changes.
    p.measures.push_back(Measure{{item({}, 6), item({}, 6)}, 3, 4});
    Part b{"Low", {Measure{{item({}, 16)}, 4, 4}, Measure{{item({}, 12)}, 3, 4}, Measure{{item({}, 12)}, 3, 4}}, true};
    const std::vector<Part> parts = {p, b};
    // Showing the names is switched off, yet the part list still carries them: the setting acts on
    // the drawing, not on this format.
    const std::string got = score::musicxml(parts, ScoreSetup{"Tom & Jerry's <Tune>", "A \"B\"", 4, false});
    // Compared byte for byte, so indentation and the final newline count. Divisions are 4 to the
    // quarter, which makes each duration equal to the item's sixteenths. A tie is written twice,
    // once as tie for the sound and once as tied for the notation, and both have to agree.
    const std::string want =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<score-partwise version="4.0">
  <work><work-title>Tom &amp; Jerry's &lt;Tune&gt;</work-title></work>
  <identification>
    <creator type="composer">A &quot;B&quot;</creator>
    <encoding><software>Quorvane</software></encoding>
  </identification>
  <part-list>
    <score-part id="P1"><part-name>Keys &amp; &quot;Co&quot;</part-name></score-part>
    <score-part id="P2"><part-name>Low</part-name></score-part>
  </part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>4</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><chord/><pitch><step>G</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>3</duration><tie type="start"/><voice>1</voice><type>eighth</type><dot/><accidental>sharp</accidental><notations><tied type="start"/></notations></note>
      <note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>1</duration><tie type="stop"/><voice>1</voice><type>16th</type><accidental>sharp</accidental><notations><tied type="stop"/></notations></note>
      <note><rest/><duration>8</duration><voice>1</voice><type>half</type></note>
    </measure>
    <measure number="2">
      <attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>
      <note><rest/><duration>12</duration><voice>1</voice><type>half</type><dot/></note>
    </measure>
    <measure number="3">
      <note><rest/><duration>6</duration><voice>1</voice><type>quarter</type><dot/></note>
      <note><rest/><duration>6</duration><voice>1</voice><type>quarter</type><dot/></note>
    </measure>
  </part>
  <part id="P2">
    <measure number="1">
      <attributes><divisions>4</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>F</sign><line>4</line></clef></attributes>
      <note><rest/><duration>16</duration><voice>1</voice><type>whole</type></note>
    </measure>
    <measure number="2">
      <attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>
      <note><rest/><duration>12</duration><voice>1</voice><type>half</type><dot/></note>
    </measure>
    <measure number="3">
      <note><rest/><duration>12</duration><voice>1</voice><type>half</type><dot/></note>
    </measure>
  </part>
</score-partwise>
)";
    EXPECT_EQ(got, want);

    // No composer, no creator line; no parts, an empty part list.
    const std::string empty = score::musicxml({}, ScoreSetup{"", "", 4, true});
    // An empty composer leaves out the whole line, while an empty title still writes its element,
    // as the next check shows.
    EXPECT_EQ(count(empty, "<creator"), 0u);
    EXPECT_NE(empty.find("  <work><work-title></work-title></work>\n"), std::string::npos);
    EXPECT_NE(empty.find("  <part-list>\n  </part-list>\n</score-partwise>\n"), std::string::npos);
}

TEST(ScoreXml, EscapesTheFourCharacters) {
    // Text that already looks escaped gets no special treatment: "&amp;" becomes "&amp;amp;", so a
    // reader gets back just what was typed. The apostrophe is left alone, which is fine inside
    // text and double-quoted attributes.
    EXPECT_EQ(score::xml_escape(R"(a&b<c>d"e'f&amp;)"), "a&amp;b&lt;c&gt;d&quot;e'f&amp;amp;");
    EXPECT_EQ(score::xml_escape(""), "");
}

// ---- SVG -------------------------------------------------------------------------------------

TEST(ScoreSvg, GoldenFromTheTemplates) {
    // One measure with one quarter and a dotted half rest, so that each kind of mark in the
    // expected text can be traced to its source.
    Part p{"P", {Measure{{item({60}, 4), item({}, 12)}, 4, 4}}, false};
    const std::vector<Part> parts = {p};
    const std::string got = score::svg(parts, ScoreSetup{"Tom & Jerry's", "A <B>", 1, false});
    // The delimiter svg is needed because the text contains )" after rotate, which would end a
    // plain raw string. The clef stands between two raw pieces as an ordinary literal, since
    // escapes are not read in raw strings. The bottom staff line is at 138 and a step is 3.5, so
    // C4, two steps below it, lies at 145 with its own ledger line.
    const std::string want = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="794" height="268" viewBox="0 0 794 268" font-family="serif">
<rect width="100%" height="100%" fill="white"/>
<text x="397" y="56" font-size="24" text-anchor="middle">Tom &amp; Jerry's</text>
<text x="746" y="84" font-size="13" text-anchor="end">A &lt;B&gt;</text>
<line x1="52.0" y1="110.0" x2="746.0" y2="110.0" stroke="black" stroke-width="0.8"/>
<line x1="52.0" y1="117.0" x2="746.0" y2="117.0" stroke="black" stroke-width="0.8"/>
<line x1="52.0" y1="124.0" x2="746.0" y2="124.0" stroke="black" stroke-width="0.8"/>
<line x1="52.0" y1="131.0" x2="746.0" y2="131.0" stroke="black" stroke-width="0.8"/>
<line x1="52.0" y1="138.0" x2="746.0" y2="138.0" stroke="black" stroke-width="0.8"/>
<text x="53.0" y="142.2" font-size="36">)svg"
                             "\U0001D11E"
                             R"svg(</text>
<line x1="746.0" y1="110.0" x2="746.0" y2="138.0" stroke="black" stroke-width="1"/>
<text x="84.0" y="102.0" font-size="9">1</text>
<line x1="85.0" y1="145.0" x2="99.0" y2="145.0" stroke="black" stroke-width="0.8"/>
<ellipse cx="92.0" cy="145.0" rx="4.6" ry="3.3" transform="rotate(-20 92.0 145.0)" fill="black" stroke="black" stroke-width="1.1"/>
<line x1="96.3" y1="145.0" x2="96.3" y2="120.5" stroke="black" stroke-width="1"/>
<rect x="249.5" y="120.5" width="9" height="3.5"/>
<circle cx="261.0" cy="120.5" r="1.3"/>
<line x1="52.0" y1="110.0" x2="52.0" y2="138.0" stroke="black" stroke-width="1.5"/>
</svg>
)svg";
    EXPECT_EQ(got, want);
}

TEST(ScoreSvg, PagesLinesAndSlots) {
    // Ten measures at four a line: three lines, the last with notes in two slots.
    Part p{"Piano", {}, false};
    // Whole notes have no stem, so the only strokes of width 1 in this drawing are bar lines.
    for (int m = 0; m < 10; ++m) p.measures.push_back(Measure{{item({72}, 16)}, 4, 4});
    const std::vector<Part> parts = {p};
    const std::string got = score::svg(parts, ScoreSetup{"T", "", 4, true});
    // One part takes 110 units a line and the page 158 around them: 3 * 110 + 158 = 488. The
    // one-line drawing above has 110 + 158 = 268.
    EXPECT_NE(got.find(R"(width="794" height="488" viewBox="0 0 794 488")"), std::string::npos);
    EXPECT_EQ(count(got, "<ellipse"), 10u);
    // The last line holds two measures but still gets four bar lines, so 3 * 4 = 12 are found and
    // not 10.
    EXPECT_EQ(count(got, R"(stroke-width="1"/>)"), 12u) << "four bar lines on each of three lines, no stems";
    EXPECT_EQ(count(got, R"(stroke-width="1.5"/>)"), 3u);
    EXPECT_EQ(count(got, R"(font-size="11">Piano</text>)"), 1u) << "the name on the first line only";
    // Measure 5 opens the second line, 110 below the first, so its number moves from y 102 to 212.
    // With names shown the music starts at 152, and the number stands 2 to the right.
    EXPECT_NE(got.find(R"(<text x="154.0" y="212.0" font-size="9">5</text>)"), std::string::npos);
    // Names take 70 units at the left: the staff starts at 122 here and at 52 when they are
    // hidden.
    EXPECT_NE(got.find(R"(<line x1="122.0" y1="110.0" x2="746.0" y2="110.0")"), std::string::npos);
    EXPECT_EQ(count(got, "font-size=\"9\">"), 10u);
    EXPECT_EQ(count(got, "<text x=\"48\""), 1u);

    // Names hidden: staff lines from 52 and slots (746 - 82) / 4 = 166 wide.
    const std::string hidden = score::svg(parts, ScoreSetup{"T", "", 4, false});
    EXPECT_NE(hidden.find(R"(<line x1="52.0" y1="110.0" x2="746.0" y2="110.0")"), std::string::npos);
    // The first of the four slots runs from 82 to 82 + 166 = 248, where its bar line stands.
    EXPECT_NE(hidden.find(R"(<line x1="248.0" y1="110.0" x2="248.0" y2="138.0" stroke="black" stroke-width="1"/>)"),
              std::string::npos);
    EXPECT_EQ(count(hidden, "<text x=\"48\""), 0u);
    // Names are hidden and no composer is set, so nothing is left that is aligned to the right.
    EXPECT_EQ(count(hidden, "text-anchor=\"end\""), 0u) << "no composer";

    // No parts: header, background, title, one rule 28 high, closing tag.
    EXPECT_EQ(score::svg({}, ScoreSetup{"T", "", 4, true}),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"794\" height=\"268\" viewBox=\"0 0 794 268\" "
              "font-family=\"serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
              "<text x=\"397\" y=\"56\" font-size=\"24\" text-anchor=\"middle\">T</text>\n"
              "<line x1=\"122.0\" y1=\"110.0\" x2=\"122.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1.5\"/>\n</svg>\n");
}

// One item of a treble (or bass) part drawn alone, to count its marks.
std::string one_item(Item i, bool bass = false) {
    // One bar a line and hidden names put the item at the same place, x 92, whatever its length,
    // and the exact coordinates below depend on that. The measure need not be full: the writer
    // draws the items it is given.
    const std::vector<Part> parts = {Part{"", {Measure{{std::move(i)}, 4, 4}}, bass}};
    return score::svg(parts, ScoreSetup{"", "", 1, false});
}

TEST(ScoreSvg, LedgerLinesStemsFlagsSharpsAndTies) {
    struct Case {
        std::vector<std::uint8_t> pitches;
        bool bass;
        std::size_t ledgers;
    };
    // Treble: C4 is position -2, B3 -3, A3 -4; A5 is 10, C6 12. Bass: E2 -2, C4 10.
    for (const Case& c : std::vector<Case>{{{60}, false, 1}, {{59}, false, 1}, {{57}, false, 2}, {{64}, false, 0},
                                           {{81}, false, 1}, {{84}, false, 2}, {{40}, true, 1}, {{60}, true, 1},
                                           {{57, 84}, false, 4}}) {
        // Ledger lines share their stroke width with the staff, hence the 5 taken off. They lie on
        // even positions outside 0 ... 8: B3 at -3 needs just the one at -2, A3 at -4 needs two,
        // and the chord of A3 and C6 adds two below and two above.
        const std::string svg = one_item(item(c.pitches, 16), c.bass);
        EXPECT_EQ(count(svg, R"(stroke-width="0.8"/>)") - 5, c.ledgers) << int(c.pitches[0]) << (c.bass ? " bass" : "");
    }
    // Stems: positions adding up to 7 point up, 8 down. A4 + B4 = 3 + 4; B4 alone 8.
    EXPECT_NE(one_item(item({69, 71}, 4)).find(R"(<line x1="96.3" y1="127.5" x2="96.3" y2="99.5")"), std::string::npos);
    // B4 lies at 138 - 4 * 3.5 = 124, and the stem reaches 24.5 beyond it to 148.5, on the left of
    // the head at 92 - 4.3. In the chord above the stem starts at the lower note, 127.5, and ends
    // 24.5 beyond the upper one.
    EXPECT_NE(one_item(item({71}, 4)).find(R"(<line x1="87.7" y1="124.0" x2="87.7" y2="148.5")"), std::string::npos);
    // Flags: two for a sixteenth, one for an eighth or dotted eighth, none above.
    EXPECT_EQ(count(one_item(item({64}, 1)), "stroke-width=\"1.4\""), 2u);
    EXPECT_EQ(count(one_item(item({64}, 2)), "stroke-width=\"1.4\""), 1u);
    // A dot lengthens the note but does not change its flags, so 3 sixteenths are drawn like 2.
    EXPECT_EQ(count(one_item(item({64}, 3)), "stroke-width=\"1.4\""), 1u);
    EXPECT_EQ(count(one_item(item({64}, 4)), "stroke-width=\"1.4\""), 0u);
    // E4 lies on the bottom line at 138, so its stem ends at 113.5 and the second flag starts 5
    // further in, at 118.5.
    EXPECT_NE(one_item(item({64}, 1)).find(R"(<path d="M96.3 118.5 q 7 4.5 5 9.0")"), std::string::npos);
    // F5 is on the top line at 110 and its stem points down to 134.5. The flag is the mirror
    // image: 5 back towards the head, with the curve turned over.
    EXPECT_NE(one_item(item({77}, 1)).find(R"(<path d="M87.7 129.5 q 7 -4.5 5 -9.0")"), std::string::npos);
    // Sharps, open heads, dots and a tie arc from the lowest pitch.
    const std::string sharp = one_item(item({61, 66}, 12, true));
    EXPECT_EQ(count(sharp, ">\u266F</text>"), 2u);
    // An open head is a white fill with a stroke. The word after the fill keeps the white
    // background rectangle out of the count.
    EXPECT_EQ(count(sharp, "fill=\"white\" stroke"), 2u);
    // Each head of the chord has its own dot, while the tie below is looked for at the lower note:
    // C sharp at 145, arc starting 6 lower and 3 to the right.
    EXPECT_EQ(count(sharp, "r=\"1.3\""), 2u);
    EXPECT_NE(sharp.find(R"(<path d="M95.0 151.0 q 8 5 16 0")"), std::string::npos);
    // Rests of each value.
    EXPECT_EQ(count(one_item(item({}, 1)), "r=\"2\""), 2u);
    EXPECT_EQ(count(one_item(item({}, 2)), "r=\"2\""), 1u);
    // The whole rest hangs from the staff line at 117. The half rest in the golden drawing sits on
    // the line at 124, so its 3.5 high block starts at 120.5.
    EXPECT_NE(one_item(item({}, 16)).find(R"(<rect x="87.5" y="117.0" width="9" height="3.5"/>)"), std::string::npos);
    // The quarter's zigzag stands for the dotted quarter as well, as 6 sixteenths show.
    EXPECT_NE(one_item(item({}, 6)).find(R"(<path d="M90.0 115.0 l 4 5)"), std::string::npos);
}

// ---- Oracles ---------------------------------------------------------------------------------

// A session of two parts with chords, ties over bar lines, sharps, a meter
// change and rests, and its notes in sixteenths as the reader should find them.
struct OracleSession {
    model::Session s = model::Session::make("Oracle & <Co>", 48000);
    // Keyed by the track's name, which is how the reading script labels its lines. The ends are
    // exact because no note below runs into the next one of its part; an overlap would be cut by
    // the layout and no longer match.
    std::map<std::string, std::vector<std::array<std::int64_t, 3>>> expected;  // part -> (start, end, pitch)

    OracleSession() {
        // Bars 1 and 2 are 4/4, and from sixteenth 32 on a bar has 12. A failed change is recorded
        // with EXPECT since the fatal form returns and cannot be used in a constructor.
        EXPECT_TRUE(s.tempo.set_meter(2 * 3840, 3, 4));
        const auto a = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Upper");
        const auto b = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Lower");
        // The note {73, 12, 9} ends at 21 and so crosses the bar line at 16, and {66, 30, 14}
        // crosses the one at 32 and ends at 44, the end of bar 3. The score therefore has three
        // measures.
        const std::vector<N> upper = {{60, 0, 4}, {64, 0, 4}, {67, 0, 4}, {61, 5, 7}, {73, 12, 9}, {70, 21, 1}, {66, 30, 14}};
        const std::vector<N> lower = {{36, 0, 16}, {43, 16, 5}, {39, 22, 20}};
        // Four bars hold 64 sixteenths, more than the last note's end at 44, so the clip bounds
        // cut nothing.
        add_midi(s, a, 0, 96000 * 4, upper);
        add_midi(s, b, 0, 96000 * 4, lower);
        for (const N& n : upper) expected["Upper"].push_back({n.start, n.start + n.length, n.pitch});
        for (const N& n : lower) expected["Lower"].push_back({n.start, n.start + n.length, n.pitch});
        // Sorted by start, then end, then pitch, the order into which the notes read back are also
        // brought.
        for (auto& [k, v] : expected) std::sort(v.begin(), v.end());
    }
};

// Notes per part name as "start end pitch" lines, ties merged.
const char* kReadBack = R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
names = {sp.get('id'): sp.find('part-name').text for sp in root.find('part-list')}
steps = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}
for part in root.findall('part'):
    t = 0; last = 0; open_ = {}; out = []
    for m in part.findall('measure'):
        for n in m.findall('note'):
            d = int(n.find('duration').text)
            start = last if n.find('chord') is not None else t
            if n.find('chord') is None: t += d
            last = start
            if n.find('rest') is not None: continue
            p = n.find('pitch')
            alter = p.find('alter')
            pitch = (int(p.find('octave').text) + 1) * 12 + steps[p.find('step').text] + (int(alter.text) if alter is not None else 0)
            ties = [x.get('type') for x in n.findall('tie')]
            if 'stop' in ties and pitch in open_:
                open_[pitch][1] = start + d
            else:
                open_[pitch] = [start, start + d, pitch]; out.append(open_[pitch])
            if 'start' not in ties: open_.pop(pitch, None)
    for s, e, p in sorted(out): print(names[part.get('id')], s, e, p)
)";

TEST(ScoreOracles, MusicXmlIsWellFormedAndReadsBackAsTheNotes) {
    // A missing tool fails the test instead of skipping it, so a machine without the tools cannot
    // pass unnoticed.
    ASSERT_TRUE(quorvane::test::have_tool("xmllint"));
    ASSERT_EQ(::access("/usr/bin/python3", X_OK), 0) << "/usr/bin/python3 is missing";
    OracleSession o;
    quorvane::test::TempDir dir("quorvane-score");
    const auto xml = dir / "s.musicxml";
    write_text_file(xml, score::musicxml(score::layout(o.s, {}), ScoreSetup::from_session(o.s)));
    write_text_file(dir / "read.py", kReadBack);
    // Checks well-formedness without printing the document. The DOCTYPE names a remote file, and
    // --nonet keeps the check off the network.
    const auto lint = quorvane::test::run_tool({"xmllint", "--noout", "--nonet", xml.string()});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
    const auto read = quorvane::test::run_tool({"/usr/bin/python3", (dir / "read.py").string(), xml.string()});
    // Fatal, unlike the check on xmllint, because the comparison below needs the script's output.
    ASSERT_EQ(read.exit_code, 0) << read.err;
    std::string want;
    for (const auto& [part, notes] : o.expected)
        for (const auto& n : notes) want += fmt::format("{} {} {} {}\n", part, n[0], n[1], n[2]);
    // Python prints the parts in score order (Upper, Lower); compare sorted lines.
    auto sorted_lines = [](const std::string& text) {
        // Both sides are sorted as text, so the order of numbers does not matter as long as it is
        // the same for both. Repeated lines are kept, and a note written twice would be noticed.
        std::vector<std::string> lines;
        std::stringstream ss(text);
        for (std::string l; std::getline(ss, l);) lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted_lines(read.out), sorted_lines(want));
}

// A notation program reads the MusicXML and plays it as MIDI: pitches and
// starts are the session's quantised notes (120 ticks a sixteenth at 480 PPQ),
// ends within a tick, tied notes merged.
TEST(ScoreOracles, NotationProgramPlaysTheSessionsNotes) {
    ASSERT_TRUE(quorvane::test::have_tool("mscore3"));
    ASSERT_TRUE(quorvane::test::have_tool("midicsv"));
    OracleSession o;
    quorvane::test::TempDir dir("quorvane-score");
    const auto xml = dir / "s.musicxml";
    write_text_file(xml, score::musicxml(score::layout(o.s, {}), ScoreSetup::from_session(o.s)));
    // The offscreen platform lets a Qt program run without a display, and a HOME in the temporary
    // folder keeps its settings away from the user's own.
    const auto conv = quorvane::test::run_tool(
        {"env", "QT_QPA_PLATFORM=offscreen", "HOME=" + dir.path().string(), "mscore3", "-o", (dir / "s.mid").string(), xml.string()});
    ASSERT_EQ(conv.exit_code, 0) << conv.err;
    const auto csv = quorvane::test::run_tool({"midicsv", (dir / "s.mid").string()});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    // Track 2 plays the first part, track 3 the second.
    std::map<int, std::vector<std::array<std::int64_t, 3>>> played;
    // The start of the last note begun for each track and pitch. It is not erased at the note's
    // end; the next start of that pitch overwrites it.
    std::map<std::pair<int, int>, std::int64_t> sounding;
    std::stringstream lines(csv.out);
    for (std::string line; std::getline(lines, line);) {
        int track = 0, channel = 0, pitch = 0, velocity = 0;
        long long at = 0;
        char kind[32] = {};
        // Lines that do not have three numbers after the kind are passed over. A header or time
        // signature line does have them and gets through, but its kind matches neither branch
        // below. The width 31 leaves room for the terminator in kind.
        if (std::sscanf(line.c_str(), "%d, %lld, %31[A-Za-z_], %d, %d, %d", &track, &at, kind, &channel, &pitch,
                        &velocity) != 6)
            continue;
        const std::string k = kind;
        // In MIDI a note-on with velocity 0 ends the note, so both ways of ending are accepted in
        // the branch below.
        if (k == "Note_on_c" && velocity > 0) {
            sounding[{track, pitch}] = at;
        } else if (k == "Note_off_c" || (k == "Note_on_c" && velocity == 0)) {
            // One entry per ended note, in the same {start, end, pitch} form as the expected list.
            // A tie played as two notes would give two entries and fail the count below.
            played[track].push_back({sounding[{track, pitch}], at, pitch});
        }
    }
    const std::pair<int, const char*> tracks[] = {{2, "Upper"}, {3, "Lower"}};
    for (const auto& [track, name] : tracks) {
        // Notes were added in the order they ended, so a sorted copy is needed before comparing by
        // index.
        auto got = played[track];
        std::sort(got.begin(), got.end());
        const auto& want = o.expected[name];
        ASSERT_EQ(got.size(), want.size()) << name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i][0], want[i][0] * 120) << name << " note " << i;
            EXPECT_EQ(got[i][2], want[i][2]) << name << " note " << i;
            // The start must be exact but the end may be one tick off: a note ending at sixteenth
            // 12 is due at 1440, and 1439 is accepted too.
            EXPECT_LE(std::abs(got[i][1] - want[i][1] * 120), 1) << name << " note " << i;
        }
    }
}

TEST(ScoreOracles, SvgIsWellFormedAndItsStaffLinesAreDark) {
    ASSERT_TRUE(quorvane::test::have_tool("xmllint"));
    ASSERT_TRUE(quorvane::test::have_tool("rsvg-convert"));
    ASSERT_TRUE(quorvane::test::have_tool("ffmpeg"));
    OracleSession o;
    const auto parts = score::layout(o.s, {});
    for (bool names : {true, false}) {
        SCOPED_TRACE(names ? "names shown" : "names hidden");
        ScoreSetup setup = ScoreSetup::from_session(o.s);
        // Two bars a line spread the three measures over two lines, so the second line's offset is
        // tested as well.
        setup.bars_per_system = 2;
        setup.show_track_names = names;
        const std::string text = score::svg(parts, setup);
        quorvane::test::TempDir dir("quorvane-score");
        write_text_file(dir / "s.svg", text);
        const auto lint = quorvane::test::run_tool({"xmllint", "--noout", "--nonet", (dir / "s.svg").string()});
        EXPECT_EQ(lint.exit_code, 0) << lint.err;
        // The width equals that of the drawing, so one pixel is one unit and the coordinates of
        // the SVG can be used as pixel indices.
        const auto png = quorvane::test::run_tool(
            {"rsvg-convert", "-w", "794", "-o", (dir / "s.png").string(), (dir / "s.svg").string()});
        ASSERT_EQ(png.exit_code, 0) << png.err;
        // Raw grey frames have one byte for each pixel and no header or padding, which lets the
        // check below index by y * 794 + x.
        const auto raw = quorvane::test::run_tool({"ffmpeg", "-v", "error", "-i", (dir / "s.png").string(), "-f", "rawvideo",
                                                   "-pix_fmt", "gray", (dir / "s.gray").string()});
        ASSERT_EQ(raw.exit_code, 0) << raw.err;
        const std::string grey = file_text(dir / "s.gray");
        // Rounded up: (3 + 1) / 2 = 2 lines for three measures.
        const std::size_t lines = (parts[0].measures.size() + 1) / 2;
        // Two parts of 70 and a gap of 40 make 180 a line, so two lines are 2 * 180 + 158 = 518
        // high.
        const std::size_t height = (2 * 70 + 40) * lines + 158;
        // This must hold before any pixel is read: it proves both the size of the image and that
        // the rows have the expected width.
        ASSERT_EQ(grey.size(), 794 * height);
        // Where the music begins, after the clef. The staff lines themselves begin 30 to the left,
        // at 122 or 52.
        const int first = names ? 152 : 82;
        for (std::size_t l = 0; l < lines; ++l)
            for (std::size_t p = 0; p < parts.size(); ++p)
                for (int k = 0; k < 5; ++k) {
                    const int y = static_cast<int>(110 + l * 180 + p * 70) + 7 * k;
                    for (int x = first - 30; x <= 746; ++x) {
                        int darkest = 255;
                        for (int dy = -1; dy <= 1; ++dy)
                            darkest = std::min(darkest, int(static_cast<unsigned char>(grey[(y + dy) * 794 + x])));
                        ASSERT_LT(darkest, 160) << "staff line at y " << y << ", x " << x;
                    }
                }
    }
}

// ---- Commands --------------------------------------------------------------------------------

struct ScoreCommands : ScoreSession {
    std::unique_ptr<Engine> engine;
    quorvane::test::TempDir dir{"quorvane-score-cmd"};
    Engine& e() {
        // The notes are added on the first call, before the engine is built; later calls return
        // the same engine. Tests take it through this method and not from the member, which starts
        // out null.
        if (!engine) {
            // The second note runs from 4 to 24 and so over the bar line at 16, which gives the
            // two measures the commands report.
            add_midi(s, lead, 0, 192000, {{60, 0, 4}, {62, 4, 20}});
            engine = std::make_unique<Engine>(s);
        }
        return *engine;
    }
};

TEST_F(ScoreCommands, WriteTheScoreAndChangeNothing) {
    Engine& en = e();
    // Taken before the first command and compared after the last, so a change made by any of them
    // is caught.
    const auto before = en.snapshot();
    const auto revision = en.revision();
    struct Case {
        const char* id;
        const char* file;
        bool svg;
    };
    for (const Case& c : {Case{"file.export_notaveo", "a.musicxml", false}, Case{"file.send_to_notaveo", "b.xml", false},
                          Case{"file.print_score", "c.svg", true}}) {
        const auto path = (dir / c.file).string();
        // Double braces are how fmt writes a single one, so the result is a plain JSON object. The
        // track is chosen by name here and by id in the refusals below.
        const json::Value r = run_ok(en, c.id, fmt::format(R"({{"path": "{}", "tracks": ["Lead"]}})", path));
        EXPECT_EQ(r["path"], path);
        EXPECT_EQ(r["parts"], 1);
        EXPECT_EQ(r["measures"], 2);
        const model::TrackId lead_only[] = {lead};
        // The expected text is made from the engine's own session with the same calls, so this
        // checks the wiring of each command. What the writers produce is checked by the goldens
        // above.
        const auto parts = score::layout(en.session(), lead_only);
        const auto setup = ScoreSetup::from_session(en.session());
        EXPECT_EQ(file_text(path), c.svg ? score::svg(parts, setup) : score::musicxml(parts, setup)) << c.id;
    }
    // Every MIDI and instrument track without "tracks".
    EXPECT_EQ(run_ok(en, "file.export_notaveo", fmt::format(R"({{"path": "{}"}})", (dir / "all.musicxml").string()))["parts"], 2);
    EXPECT_EQ(en.snapshot(), before);
    EXPECT_EQ(en.revision(), revision);
    EXPECT_TRUE(en.undo_entries().empty());
}

// A link at the destination is replaced by the score, never written through.
TEST_F(ScoreCommands, ALinkAtThePathIsReplacedNotFollowed) {
    Engine& en = e();
    for (const char* id : {"file.export_notaveo", "file.send_to_notaveo", "file.print_score"}) {
        // Each command gets its own target and link, so one command's result cannot stand in for
        // another's.
        const auto target = dir / (std::string(id) + ".target");
        const auto link = dir / (std::string(id) + ".link");
        write_text_file(target, "keep");
        std::filesystem::create_symlink(target, link);
        run_ok(en, id, fmt::format(R"({{"path": "{}"}})", link.string()));
        EXPECT_EQ(file_text(target), "keep") << id;
        // is_symlink looks at the path itself. Reading through a link left in place would show the
        // target's text and could not tell the two cases apart.
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << id;
        // Shows that a score was written and the link not merely removed.
        EXPECT_NE(file_text(link).find("<"), std::string::npos) << id;
    }
}

TEST_F(ScoreCommands, RefusalsChangeNothing) {
    Engine& en = e();
    // The audio track exists, so choosing it is a valid choice that leaves nothing to notate. That
    // is a different refusal from the unknown id 99999.
    const std::string a = std::to_string(audio.value);
    const std::string missing = (dir / "no" / "such" / "x.svg").string();
    expect_refusals_change_nothing(
        en, {
                {"file.export_notaveo", "{\"tracks\": [" + a + "]}",
                 "bad parameters for `file.export_notaveo`: no MIDI or instrument tracks to notate"},
                {"file.print_score", "{\"track\": \"Voice\"}",
                 "bad parameters for `file.print_score`: no MIDI or instrument tracks to notate"},
                {"file.send_to_notaveo", R"({"tracks": [99999]})", "bad parameters for `file.send_to_notaveo`: unknown track 99999"},
                {"file.print_score", "{\"path\": \"" + missing + "\"}", missing + ": No such file or directory"},
            });
    // The missing folders are not made on the way to the failed write.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Without "path" the score goes to a folder of ours under the temporary
// folder, never through a link planted there or a folder someone else owns.
TEST_F(ScoreCommands, WithoutAPathTheFileGoesToAPrivateFolder) {
    Engine& en = e();
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv is called, since changing the variable may invalidate the pointer from
    // getenv.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    struct Restore {
        bool had;
        std::string value;
        // Runs on the early return of a failed ASSERT too, so later tests see the old value. A
        // variable that was not set is removed again, not left empty.
        ~Restore() { had ? (void)::setenv("TMPDIR", value.c_str(), 1) : (void)::unsetenv("TMPDIR"); }
    } restore{old != nullptr, saved};

    // The user's id is part of the name, so users who share a temporary folder do not share this
    // one.
    const auto folder = dir.path() / fmt::format("quorvane-{}", ::getuid());
    const json::Value r = run_ok(en, "file.print_score", "{}");
    EXPECT_EQ(r["path"], (folder / "Song.svg").string());
    struct stat st {};
    // lstat describes the entry itself, where stat would follow a link and report on its target.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Song.svg"));

    // The title is sanitised into the name.
    model::Session titled = en.session();
    // Stored in a copy, so the first engine keeps the title Song and goes on writing Song.svg
    // below.
    ScoreSetup{"a/b: c", "", 4, true}.store(titled);
    Engine other(titled);
    // The slash and the colon become underscores and the space stays. A slash left in would name a
    // subfolder. The folder from the first command is accepted again, being private already.
    EXPECT_EQ(run_ok(other, "file.send_to_notaveo", "{}")["path"], (folder / "a_b_ c.musicxml").string());

    // A link planted at the name is replaced by the score, never followed.
    write_text_file(dir / "victim", "keep");
    // create_symlink fails if the name is taken, so the score from the first command has to go
    // first.
    std::filesystem::remove(folder / "Song.svg");
    std::filesystem::create_symlink(dir / "victim", folder / "Song.svg");
    EXPECT_EQ(run_ok(en, "file.print_score", "{}")["path"], (folder / "Song.svg").string());
    EXPECT_EQ(file_text(dir / "victim"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "Song.svg"));

    // A folder others may enter, or a link in place of the folder, is refused.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    // Set explicitly, because the mode at creation is narrowed by the process's umask.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    EXPECT_EQ(run_fail(en, "file.print_score", "{}"), folder.string() + ": Operation not permitted");
    std::filesystem::remove_all(folder);
    // This folder is given mode 0700 and belongs to the same user, so the one thing left to refuse
    // is that the expected name is a link to it.
    std::filesystem::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir / "elsewhere", folder);
    EXPECT_EQ(run_fail(en, "file.print_score", "{}"), folder.string() + ": Operation not permitted");
    // The refusal comes before anything is written, so the folder behind the link stays empty of
    // the score.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "Song.svg"));
}

}  // namespace
}  // namespace quorvane::engine::test

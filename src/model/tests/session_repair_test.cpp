/*
 * Checks the repair of damaged sessions, both called directly through sanitize() and
 * repair_session() and as part of reading a session from JSON. A test typically builds a small
 * session, writes damage past the editing commands straight into its records, repairs it and
 * compares the result with the exact lists and numbers expected. repair_session() also returns
 * notes on what it changed, which are compared word for word and in order. Many tests repair a
 * second time, because a repaired session must give no further notes. Tests that look at the
 * warning log empty it first, since it is shared between tests. The last ones run generated
 * sessions and check what the repair must leave untouched.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/repair.h"
#include "model/session.h"
#include "session_gen.h"
#include "test_records.h"

namespace quorvane::model {
namespace {

// The largest id there is, so no counter value can lie above it.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The clip gets its id by hand, not from the session's counter, and points at source 1, which the
// helpers here do not add.
Clip clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
    Clip c;
    c.id = ClipId{id};
    c.start = start;
    c.length = length;
    c.content = ClipContent::Audio{SourceId{1}, 0};
    return c;
}

// A session holding one audio track whose only playlist holds `clips`.
Session one_track(std::vector<Clip> clips) {
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    // Each shared layer needs its own mut() before it can be written: the track's slot, the track,
    // then the playlist. The clips go in exactly as given, unsorted and without touching next_id.
    s.tracks.mut(0).mut().playlists[0].mut().clips = std::move(clips);
    return s;
}

// The reference points into `s`, so `s` must outlive it; do not pass a temporary session.
const std::vector<Clip>& clips_of(const Session& s) { return s.tracks[0]->playlists[0]->clips; }

// The counter must end above the highest id in use, here 12 + 1 = 13, and clips on inactive
// playlists count too. A counter already high enough, such as 40, is not lowered.
TEST(SessionRepair, CounterRisesAboveEveryIdBeforeClipsGo) {
    struct Case {
        std::uint64_t next_id;
        std::uint64_t want;
    };
    // Tracks 3 and 9, clip 12 on an inactive playlist.
    for (const auto& c : {Case{5, 13}, Case{0, 13}, Case{40, 40}}) {
        Session s = Session::make_default();
        s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
        s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
        s.tracks.mut(0).mut().id = TrackId{3};
        s.tracks.mut(1).mut().id = TrackId{9};
        s.tracks.mut(1).mut().playlists.push_back(Cow<Playlist>(Playlist{"alt", {clip(12, 0, 5)}}));
        s.next_id = c.next_id;
        s.sanitize();
        EXPECT_EQ(s.next_id, c.want) << c.next_id;
    }
    // With no ids in use the counter still becomes at least 1, so 0 is not given out as an id.
    for (const auto& c : {Case{0, 1}, Case{40, 40}}) {
        Session empty = Session::make_default();
        empty.next_id = c.next_id;
        empty.sanitize();
        EXPECT_EQ(empty.next_id, c.want);
    }
    Session top = Session::make_default();
    top.groups.push_back(Group{});
    // One above this id would wrap round to 0, so the counter stops at the top value.
    top.groups[0].id = GroupId{kTop};
    top.sanitize();
    EXPECT_EQ(top.next_id, kTop);

    // A zero-length clip with id 50 is removed, but its id still counts.
    Session gone = one_track({clip(50, 0, 0)});
    // The order inside the repair shows here: if the clip went first, nothing would hold the
    // counter up to 50 + 1 = 51.
    gone.next_id = 3;
    gone.sanitize();
    EXPECT_TRUE(clips_of(gone).empty());
    EXPECT_EQ(gone.next_id, 51u);
}

// A track without playlists gets one empty playlist bearing the track's name. An index past the
// end goes to 0, not to the last playlist: with two playlists, 5 becomes 0 while 1 stays.
TEST(SessionRepair, PlaylistsAndActiveIndex) {
    Session s = Session::make_default();
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Bass");
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    s.tracks.mut(0).mut().playlists.clear();
    s.tracks.mut(0).mut().active_playlist = 7;
    for (std::size_t t : {1u, 2u}) s.tracks.mut(t).mut().playlists.push_back(Cow<Playlist>(Playlist{"alt", {}}));
    s.tracks.mut(1).mut().active_playlist = 5;
    s.tracks.mut(2).mut().active_playlist = 1;
    s.sanitize();
    ASSERT_EQ(s.tracks[0]->playlists.size(), 1u);
    EXPECT_EQ(*s.tracks[0]->playlists[0], (Playlist{"Bass", {}}));
    EXPECT_EQ(s.tracks[0]->active_playlist, 0u);
    EXPECT_EQ(s.tracks[1]->active_playlist, 0u);
    EXPECT_EQ(s.tracks[2]->active_playlist, 1u);
}

TEST(SessionRepair, ClipsWithoutLengthGoAndFadesFit) {
    // This clip has a fade-in longer than itself and a negative fade-out; the fades should end at
    // 100 and 0, the limits set by its length.
    Clip fades = clip(3, 0, 100);
    fades.fade_in.len = 250;
    fades.fade_out.len = -5;
    // The sound clip stands between two that go, one with length 0 and one with a negative length,
    // so removal is seen on both sides of it.
    Session s = one_track({clip(1, 0, 0), fades, clip(2, 10, -10)});
    // The same on an inactive playlist.
    s.tracks.mut(0).mut().playlists.push_back(Cow<Playlist>(Playlist{"alt", {clip(4, 0, 0), fades}}));
    s.sanitize();
    ASSERT_EQ(clips_of(s).size(), 1u);
    EXPECT_EQ(clips_of(s)[0].fade_in.len, 100);
    EXPECT_EQ(clips_of(s)[0].fade_out.len, 0);
    ASSERT_EQ(s.tracks[0]->playlists[1]->clips.size(), 1u);
    EXPECT_EQ(s.tracks[0]->playlists[1]->clips[0].fade_in.len, 100);
}

// A stretch has to be finite and above 0, or it becomes 1.0. There is no lower limit, so even the
// smallest subnormal 5e-324 stays.
TEST(SessionRepair, GainAndStretch) {
    const std::pair<double, double> stretches[] = {
        {0.0, 1.0},  {-0.0, 1.0}, {-1.0, 1.0}, {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0},
        {2.5, 2.5},  {1e-300, 1e-300}, {5e-324, 5e-324},
    };
    for (const auto& [stretch, want] : stretches) {
        Clip c = clip(1, 0, 10);
        c.stretch = stretch;
        Session s = one_track({c});
        s.sanitize();
        EXPECT_EQ(clips_of(s)[0].stretch, want) << stretch;
    }
    // Only gains that are not finite go to 0 dB. Values as far out as -200 dB are kept, not
    // clamped.
    const std::pair<float, float> gains[] = {{kNaNf, 0.0f},
                                             {std::numeric_limits<float>::infinity(), 0.0f},
                                             {-std::numeric_limits<float>::infinity(), 0.0f},
                                             {-200.0f, -200.0f},
                                             {48.5f, 48.5f}};
    for (const auto& [gain, want] : gains) {
        Clip c = clip(1, 0, 10);
        c.gain_db = gain;
        Session s = one_track({c});
        s.sanitize();
        EXPECT_EQ(clips_of(s)[0].gain_db, want) << gain;
    }
}

// The list order is the layering order, which layering commands and crossfades
// leave out of start order: the repair and a save and open keep it.
TEST(SessionRepair, ClipsKeepTheirLayeringOrder) {
    // Starts 500, 0, 500 with ids 3, 9, 1 are in order neither by start nor by id, so a sort by
    // either would show.
    Session s = one_track({clip(3, 500, 10), clip(9, 0, 10), clip(1, 500, 10)});
    const auto order_of = [](const Session& session) {
        std::vector<std::pair<std::int64_t, std::uint64_t>> order;
        for (const auto& c : clips_of(session)) order.emplace_back(c.start, c.id.value);
        return order;
    };
    const std::vector<std::pair<std::int64_t, std::uint64_t>> stored{{500, 3}, {0, 9}, {500, 1}};
    s.sanitize();
    EXPECT_EQ(order_of(s), stored);
    // Reading back runs the repair once more, so this covers the writer, the reader and the repair
    // together.
    const auto text = s.to_json();
    ASSERT_TRUE(text);
    const auto opened = Session::from_json(*text);
    ASSERT_TRUE(opened);
    EXPECT_EQ(order_of(*opened), stored);
}

TEST(SessionRepair, AutomationPointsSortedAndNonFiniteDropped) {
    Session s = one_track({});
    auto& points = s.tracks.mut(0).mut().lane_mut(AutoParam::Volume{}).points.mut();
    // The NaN at 200 and the infinity at 50 go. The rest is sorted stably: the two points at 100
    // both stay, with -2 before -3 as listed.
    points = {{300, -1.0f}, {100, -2.0f}, {200, kNaNf}, {100, -3.0f}, {50, std::numeric_limits<float>::infinity()},
              {200, -4.0f}};
    s.sanitize();
    EXPECT_EQ(*s.tracks[0]->automation[0].points,
              (AutomationPoints{{100, -2.0f}, {100, -3.0f}, {200, -4.0f}, {300, -1.0f}}));
}

TEST(SessionRepair, StripsAreRepaired) {
    Session s = one_track({});
    Mixer& m = s.tracks.mut(0).mut().mixer;
    m.volume_db = kNaNf;
    // Both lists must end with kStripSlots entries whatever number the file gave, as other code
    // indexes the slots up to that constant.
    m.inserts.resize(3);
    m.sends.resize(12);
    s.sanitize();
    Mixer want = m;
    want.sanitize();
    EXPECT_EQ(s.tracks[0]->mixer, want);
    EXPECT_EQ(s.tracks[0]->mixer.volume_db, 0.0f);
    EXPECT_EQ(s.tracks[0]->mixer.inserts.size(), kStripSlots);
    EXPECT_EQ(s.tracks[0]->mixer.sends.size(), kStripSlots);
}

TEST(SessionRepair, MovieNumbers) {
    // Each value goes into both the frame rate and the duration, which follow one rule: negative
    // or non-finite becomes 0, the rest stays.
    const std::pair<double, double> cases[] = {{-25.0, 0.0}, {12.5, 12.5}, {kNaN, 0.0},
                                               {kInf, 0.0},  {-kInf, 0.0}, {0.0, 0.0}};
    for (const auto& [value, want] : cases) {
        Session s = Session::make_default();
        VideoSource v;
        v.frame_rate = value;
        v.duration = value;
        s.videos.push_back(v);
        s.sanitize();
        EXPECT_EQ(s.videos[0].frame_rate, want) << value;
        EXPECT_EQ(s.videos[0].duration, want) << value;
    }
    // Needs a case of its own, because -0.0 == 0.0 holds and the comparison above could not tell
    // the two apart.
    Session neg_zero = Session::make_default();
    VideoSource v;
    v.frame_rate = -0.0;
    neg_zero.videos.push_back(v);
    neg_zero.sanitize();
    EXPECT_TRUE(std::signbit(neg_zero.videos[0].frame_rate));  // -0.0 is at least 0 and stays
}

TEST(SessionRepair, StoredPerformancesOfMissingClipsGo) {
    Session s = one_track({clip(1, 0, 10), clip(9, 0, 0)});
    // Clip 7 is only on an inactive playlist, yet its performance must stay: looking at active
    // playlists alone would lose it.
    s.tracks.mut(0).mut().playlists.push_back(Cow<Playlist>(Playlist{"alt", {clip(7, 0, 10)}}));
    auto& originals = s.midi_originals.mut();
    // The keys go in as 7, 8, 9, 1 and are expected back as 1, 7, so the check relies on the map
    // running in key order. Clip 9 must be removed before the performances are compared with the
    // clips, or its entry would stay.
    for (std::uint64_t id : {7u, 8u, 9u, 1u}) originals[id] = Cow<midi::Sequence>();
    s.sanitize();
    std::vector<std::uint64_t> kept;
    for (const auto& [id, _] : *s.midi_originals) kept.push_back(id);
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{1, 7}));  // 8 never existed, 9 had no length
}

TEST(SessionRepair, Zoom) {
    // A zoom that is not finite or not above 0 becomes 1024. Small positive values such as 0.25
    // stay.
    const std::pair<double, double> cases[] = {{0.0, 1024.0}, {-512.0, 1024.0}, {kNaN, 1024.0},
                                               {kInf, 1024.0}, {0.25, 0.25},    {-0.0, 1024.0}};
    for (const auto& [spp, want] : cases) {
        Session s = Session::make_default();
        s.edit.zoom.samples_per_px = spp;
        s.sanitize();
        EXPECT_EQ(s.edit.zoom.samples_per_px, want) << spp;
    }
}

// Tempos outside 5 to 1000 bpm go, as on MIDI import; the others keep their
// ticks and order, and the repair says how many went.
TEST(SessionRepair, TemposOutsideTheValidRangeGo) {
    // Other tests also cause warnings, so what they left is taken out and dropped before anything
    // is compared.
    auto& warnings = testing::WarningLog::instance();
    (void)warnings.take();

    Session s = Session::make_default();
    // Both limits count as valid: 5.0 and 1000.0 stay, 4.999 and 1000.001 go. The entry at tick
    // 500 is out of order but has an invalid tempo, so it goes before the order is looked at and
    // no note on order appears.
    s.tempo.tempos = {{0, -120.0}, {960, 5.0}, {1920, 4.999}, {2880, kNaN}, {3840, 1000.0},
                      {4800, kInf}, {5760, 1000.001}, {6720, 0.0}, {7680, 90.0}, {500, -kInf}};
    EXPECT_EQ(repair_session(s), RepairNotes{"7 tempo changes outside 5 to 1000 bpm left out (the first: -120 bpm at tick 0)"});
    EXPECT_EQ(s.tempo.tempos, (std::vector<time::TempoEvent>{{960, 5.0}, {3840, 1000.0}, {7680, 90.0}}));
    // The log carries the same text as the note, with the module's name in front.
    EXPECT_EQ(warnings.take(), std::vector<std::string>{"quorvane_model::session: 7 tempo changes outside 5 to 1000 "
                                                        "bpm left out (the first: -120 bpm at tick 0)"});

    // Through the file reader: a -120 bpm session opens at the default tempo.
    Session bad = Session::make_default();
    bad.tempo.tempos = {{0, -120.0}};
    auto text = bad.to_json();
    ASSERT_TRUE(text);
    auto back = Session::from_json(*text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->tempo.tempos.empty());
    // 24000 samples at 48000 Hz are half a second for 960 ticks, one quarter note at 120 bpm,
    // which is what an empty tempo list means.
    EXPECT_EQ(back->tempo.ticks_to_samples(960, 48000), 24000.0);
    EXPECT_EQ(warnings.take().size(), 1u);
}

constexpr time::Tick kFar = -136770439831217638;

// Tempo changes end in tick order from tick 0 with one a tick, as the editing
// operations keep them. The latest change before tick 0 is the one in force
// there, so it moves to tick 0 when none stands there; of changes on one tick
// the later stays. A list that was in order keeps its timeline from tick 0 on.
TEST(SessionRepair, TempoChangesInTickOrderFromTickZero) {
    // Of these fifteen changes, the three before tick 0 go because tick 0 has changes of its own.
    // Of the twelve at tick 0 the last stays, so the notes count 3 and 11.
    std::vector<time::TempoEvent> twelve = {{-1, 587.9}, {-1, 587.9}, {kFar, 5.0}};
    twelve.insert(twelve.end(), 12, time::TempoEvent{0, 5.0});
    struct Case {
        const char* name;
        std::vector<time::TempoEvent> read, want;
        RepairNotes notes;
        // Left false for lists that were out of order or had two changes before tick 0, where the
        // old timeline is not compared.
        bool same_timeline = false;  // from tick 0 on
    };
    // The notes come in the order of the steps: sorting, then changes before tick 0, then changes
    // sharing a tick. With changes at -200 and -100, the one at -100 is in force at 0 and moves
    // there, and only the one at -200 counts as left out.
    const Case cases[] = {
        {"far before 0, listed last", {{0, 120.0}, {kFar, 120.0}}, {{0, 120.0}},
         {"tempo changes put in tick order", "1 tempo change before tick 0 left out"}},
        {"before 0 and twelve at 0", twelve, {{0, 5.0}},
         {"tempo changes put in tick order", "3 tempo changes before tick 0 left out",
          "11 tempo changes on a tick that holds a later one left out"}},
        {"at -1 and far before 0", {{0, 120.0}, {-1, 120.0}, {kFar, 60.0}}, {{0, 120.0}},
         {"tempo changes put in tick order", "2 tempo changes before tick 0 left out"}},
        {"a later change listed first", {{960, 60.0}, {0, 120.0}, {100000000000000000, 90.0}, {480, 100.0}},
         {{0, 120.0}, {480, 100.0}, {960, 60.0}, {100000000000000000, 90.0}}, {"tempo changes put in tick order"}},
        {"the one in force at 0 moves there", {{-200, 80.0}, {-100, 90.0}, {960, 60.0}}, {{0, 90.0}, {960, 60.0}},
         {"the tempo change at tick -100 moved to tick 0", "1 tempo change before tick 0 left out"}},
        {"one before 0, none at 0", {{-100, 90.0}, {960, 60.0}}, {{0, 90.0}, {960, 60.0}},
         {"the tempo change at tick -100 moved to tick 0"}, true},
        {"two on one tick", {{0, 120.0}, {960, 60.0}, {960, 90.0}}, {{0, 120.0}, {960, 90.0}},
         {"1 tempo change on a tick that holds a later one left out"}, true},
        {"in order", {{0, 120.0}, {960, 60.0}}, {{0, 120.0}, {960, 60.0}}, {}, true},
        {"first change after tick 0", {{960, 90.0}}, {{960, 90.0}}, {}, true},
        {"none", {}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = Session::make_default();
        s.tempo.tempos = c.read;
        // A copy taken before the repair, as both the meters and the old timeline are compared
        // with it.
        const time::TempoMap before = s.tempo;
        EXPECT_EQ(repair_session(s), c.notes);
        EXPECT_EQ(s.tempo.tempos, c.want);
        EXPECT_EQ(s.tempo.meters, before.meters);
        if (c.same_timeline) {
            // The ticks lie before, on and after the change at 960 that several cases have, so a
            // shifted or lost change would alter some sample position.
            for (const time::Tick t : {0, 1, 480, 960, 5000, 100000})
                EXPECT_EQ(s.tempo.ticks_to_samples(t, 48000), before.ticks_to_samples(t, 48000)) << t;
        }
        // Once repaired there is nothing left to say.
        EXPECT_EQ(repair_session(s), RepairNotes{});
    }
}

// Meter changes by the same rules; bars and beats from tick 0 on stay where a
// list in order with at most one change before tick 0 had them.
TEST(SessionRepair, MeterChangesInTickOrderFromTickZero) {
    struct Case {
        const char* name;
        std::vector<time::MeterEvent> read, want;
        RepairNotes notes;
        // The counterpart of same_timeline, comparing bars and beats instead of samples.
        bool same_bars = false;  // from tick 0 on
    };
    // In the last case the change at 5000 is not on a bar line, as 4/4 bars of 3840 ticks start at
    // 3840 and 7680. The repair must not move it to one.
    const Case cases[] = {
        {"far before 0", {{0, 4, 4}, {kFar, 3, 4}}, {{0, 4, 4}},
         {"meter changes put in tick order", "1 meter change before tick 0 left out"}},
        {"out of order", {{0, 4, 4}, {100000000000000000, 1, 64}, {3840, 7, 8}},
         {{0, 4, 4}, {3840, 7, 8}, {100000000000000000, 1, 64}}, {"meter changes put in tick order"}},
        {"before 0, none at 0", {{-3840, 3, 4}, {5000, 4, 4}}, {{0, 3, 4}, {5000, 4, 4}},
         {"the meter change at tick -3840 moved to tick 0"}, true},
        {"two on one tick", {{0, 4, 4}, {0, 6, 8}}, {{0, 6, 8}},
         {"1 meter change on a tick that holds a later one left out"}, true},
        {"in order, off the bar line", {{0, 4, 4}, {5000, 3, 4}}, {{0, 4, 4}, {5000, 3, 4}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = Session::make_default();
        s.tempo.meters = c.read;
        const time::TempoMap before = s.tempo;
        EXPECT_EQ(repair_session(s), c.notes);
        EXPECT_EQ(s.tempo.meters, c.want);
        EXPECT_EQ(s.tempo.tempos, before.tempos);
        if (c.same_bars) {
            // 959 is the last tick of the first quarter and 3840 the length of a 4/4 bar. 7880 is
            // 5000 + 2880, one 3/4 bar after the change at 5000.
            for (const time::Tick t : {0, 959, 3840, 5000, 7880, 100000})
                EXPECT_EQ(s.tempo.bar_beat_at_tick(t), before.bar_beat_at_tick(t)) << t;
        }
    }
}

// Meters the meter command refuses go: a numerator of 0 or above 64, a
// denominator other than 1, 2, 4 ... 64. The others keep their ticks and order.
TEST(SessionRepair, MetersTheMeterCommandRefusesGo) {
    struct Case {
        const char* name;
        std::vector<time::MeterEvent> read, want;
        RepairNotes notes;
    };
    // Invalid meters go before the sorting, so the note about them comes first and names the first
    // one in file order. The survivors 64/64 at 19200 and 1/1 at 23040 stay at their ticks; the
    // first is not pulled back to tick 0.
    const Case cases[] = {
        {"a bar of 2^32 beats of thirds", {{0, 4, 4}, {3840, 4294967295u, 3}}, {{0, 4, 4}},
         {"1 invalid meter change left out (the first: 4294967295/3 at tick 3840)"}},
        {"every way out of range",
         {{0, 0, 4}, {3840, 65, 4}, {7680, 4, 3}, {11520, 4, 0}, {15360, 4, 128}, {19200, 64, 64}, {23040, 1, 1},
          {26880, 4, 4096}},
         {{19200, 64, 64}, {23040, 1, 1}},
         {"6 invalid meter changes left out (the first: 0/4 at tick 0)"}},
        {"every one invalid: 4/4 from tick 0", {{0, 7, 12}}, {}, {"1 invalid meter change left out (the first: 7/12 at tick 0)"}},
        {"then put in order", {{0, 4, 4}, {7680, 3, 4}, {3840, 6, 5}, {1920, 5, 8}},
         {{0, 4, 4}, {1920, 5, 8}, {7680, 3, 4}},
         {"1 invalid meter change left out (the first: 6/5 at tick 3840)", "meter changes put in tick order"}},
        {"all valid", {{0, 64, 1}, {3840, 1, 64}}, {{0, 64, 1}, {3840, 1, 64}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = Session::make_default();
        s.tempo.meters = c.read;
        EXPECT_EQ(repair_session(s), c.notes);
        EXPECT_EQ(s.tempo.meters, c.want);
        EXPECT_EQ(repair_session(s), RepairNotes{});
    }

    // Through the file reader: the crafted session opens in 4/4 with the note.
    Session crafted = Session::make_default();
    crafted.tempo.meters = {{0, 4, 4}, {3840, 4294967295u, 3}};
    auto text = crafted.to_json();
    ASSERT_TRUE(text);
    RepairNotes notes;
    auto back = session_from_json(*text, notes);
    ASSERT_TRUE(back);
    EXPECT_EQ(notes, RepairNotes{"1 invalid meter change left out (the first: 4294967295/3 at tick 3840)"});
    // Bars count from 1, so bar 3 starts after two 4/4 bars of 3840 ticks, at 7680. The huge meter
    // at 3840 would have put it elsewhere.
    EXPECT_EQ(back->tempo.bar_start_tick(3), 2 * 3840);
}

// A gain envelope out of position order is sorted, stable, on every playlist;
// the gain then follows the points by position.
TEST(SessionRepair, GainEnvelopesPutInPositionOrder) {
    Clip shuffled = clip(1, 0, 1000);
    // Position 300 occurs twice. Both points stay, -12 before -3 as listed, because an envelope
    // may jump at one position, unlike a tempo list.
    shuffled.gain_env = {{600, -6.0f}, {0, 0.0f}, {300, -12.0f}, {300, -3.0f}, {900, 0.0f}};
    Clip sorted = clip(2, 2000, 1000);
    // Already in order, with equal positions at 500. It must not be counted, so the note speaks of
    // 2 clips: this track's first clip and the one on the other playlist.
    sorted.gain_env = {{0, -1.0f}, {500, -2.0f}, {500, -3.0f}};
    Clip alternative = clip(3, 0, 1000);
    alternative.gain_env = {{10, 0.0f}, {5, -6.0f}};
    Session s = one_track({shuffled, sorted});
    s.tracks.mut(0).mut().playlists.push_back(Cow<Playlist>(Playlist{"alt", {alternative}}));
    EXPECT_EQ(repair_session(s), RepairNotes{"the gain envelopes of 2 clips put in position order"});
    EXPECT_EQ(clips_of(s)[0].gain_env,
              (std::vector<GainPoint>{{0, 0.0f}, {300, -12.0f}, {300, -3.0f}, {600, -6.0f}, {900, 0.0f}}));
    EXPECT_EQ(clips_of(s)[1].gain_env, sorted.gain_env);
    EXPECT_EQ(s.tracks[0]->playlists[1]->clips[0].gain_env, (std::vector<GainPoint>{{5, -6.0f}, {10, 0.0f}}));
    // Halfway from 600 (-6 dB) to 900 (0 dB): -3 dB.
    EXPECT_FLOAT_EQ(clips_of(s)[0].gain_at(750), std::pow(10.0f, -3.0f / 20.0f));
    EXPECT_EQ(repair_session(s), RepairNotes{});

    // Checks the singular wording of the note, with one clip only.
    Session one = one_track({alternative});
    EXPECT_EQ(repair_session(one), RepairNotes{"the gain envelope of 1 clip put in position order"});
}

// A gain the file gives beyond a float's range reads as infinite, which the
// written form cannot hold: such points go at the open, with a note, so that
// the envelope drawn and played is the one a save keeps. Finite gains stay,
// however far out (commands write beyond the clip-gain range).
TEST(SessionRepair, GainEnvelopePointsWithoutAFiniteGainGo) {
    constexpr float kInff = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<GainPoint> read, want;
        RepairNotes notes;
    };
    // The note quotes the first point dropped, in the order of the list as read. In the third case
    // the point at 100 goes first, and only then are 300 and 0 put in order.
    const Case cases[] = {
        {"both ends infinite", {{0, kInff}, {100, -6.0f}, {200, -kInff}}, {{100, -6.0f}},
         {"2 gain envelope points without a finite gain left out (the first: inf dB at 0 in clip 4)"}},
        {"not a number", {{0, -3.0f}, {50, kNaNf}, {100, 0.0f}}, {{0, -3.0f}, {100, 0.0f}},
         {"1 gain envelope point without a finite gain left out (the first: nan dB at 50 in clip 4)"}},
        {"then put in order", {{300, 1.0f}, {100, -kInff}, {0, 2.0f}}, {{0, 2.0f}, {300, 1.0f}},
         {"1 gain envelope point without a finite gain left out (the first: -inf dB at 100 in clip 4)",
          "the gain envelope of 1 clip put in position order"}},
        {"far out but finite", {{0, -200.0f}, {10, 3e38f}, {20, 40.0f}}, {{0, -200.0f}, {10, 3e38f}, {20, 40.0f}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id 4 appears in the expected notes, so the two must be changed together.
        Clip k = clip(4, 0, 1000);
        k.gain_env = c.read;
        Session s = one_track({k});
        EXPECT_EQ(repair_session(s), c.notes);
        EXPECT_EQ(clips_of(s)[0].gain_env, c.want);
        EXPECT_EQ(repair_session(s), RepairNotes{});
    }

    // Through the file: 1e39 and -1e39 read as infinities and go at the open;
    // what is left is what the next save writes and the next open reads.
    Clip k = clip(4, 0, 1000);
    // The gains 1.5 and 2.5 are the ones replaced in the text below. 3e38 is still below the
    // largest float, about 3.4e38, and must survive.
    k.gain_env = {{0, 1.5f}, {400, -6.0f}, {600, 2.5f}, {800, 3e38f}};
    std::string text = *one_track({k}).to_json();
    // Each pattern takes in the space before and the line break after the number, so it matches a
    // whole value at the end of a line and not part of a longer one. This depends on the writer
    // putting one value on a line.
    for (const auto& [from, to] : {std::pair{" 1.5\n", " 1e39\n"}, std::pair{" 2.5\n", " -1e39\n"}}) {
        // The search starts at the envelope's key, so an equal number earlier in the text is not
        // hit. If the key is absent, the outer search also finds nothing and the assertion stops
        // the test.
        const auto at = text.find(from, text.find("\"gain_env\""));
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, std::string(from).size(), to);
    }
    RepairNotes notes;
    auto opened = session_from_json(text, notes);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(notes, RepairNotes{"2 gain envelope points without a finite gain left out (the first: inf dB at 0 in clip 4)"});
    // A reference into `opened`, which must stay alive and unchanged until the comparisons at the
    // end.
    const Clip& shown = clips_of(*opened)[0];
    EXPECT_EQ(shown.gain_env, (std::vector<GainPoint>{{400, -6.0f}, {800, 3e38f}}));
    auto saved = opened->to_json();
    ASSERT_TRUE(saved);
    // `notes` still holds the note from the first open; the reader replaces it, so an empty list
    // here means that the second open repaired nothing.
    auto reopened = session_from_json(*saved, notes);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(notes, RepairNotes{});
    const Clip& again = clips_of(*reopened)[0];
    EXPECT_EQ(again.gain_env, shown.gain_env);
    // Positions before the first point at 400, between the two, and after the last at 800, so the
    // held ends are compared as well as the slope.
    for (const std::int64_t p : {0, 300, 500, 700, 900}) EXPECT_EQ(again.gain_at(p), shown.gain_at(p)) << p;
}

// Key changes end in position order, one a position (the later stays), as
// "event.add_key_change" keeps them; positions before 0 are ordinary ones.
TEST(SessionRepair, KeyChangesInOrderOneAPosition) {
    Session s = Session::make_default();
    // Sorting is stable, so at 96000 E minor still comes after D major and is the one kept. The
    // change at -48000 stays where it is, unlike a tempo or meter change before 0.
    s.key_signatures = {{96000, "D major"}, {0, "C major"}, {96000, "E minor"}, {-48000, "A minor"}};
    EXPECT_EQ(repair_session(s), (RepairNotes{"key changes put in order",
                                         "1 key change at a position that holds a later one left out"}));
    EXPECT_EQ(s.key_signatures,
              (std::vector<KeySignature>{{-48000, "A minor"}, {0, "C major"}, {96000, "E minor"}}));
    EXPECT_EQ(repair_session(s), RepairNotes{});
}

// Through the file reader: the notes come out beside the session and go to
// the log, and a file that needs no repair gives none.
TEST(SessionRepair, FileReaderHandsOutTheNotes) {
    auto& warnings = testing::WarningLog::instance();
    (void)warnings.take();
    Session crafted = Session::make_default();
    // Tick 0 already has a change, so neither of the two before it moves there and both are left
    // out.
    crafted.tempo.tempos = {{0, 120.0}, {-1, 120.0}, {kFar, 60.0}};
    auto text = crafted.to_json();
    ASSERT_TRUE(text);
    RepairNotes notes;
    auto back = session_from_json(*text, notes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tempo.tempos, (std::vector<time::TempoEvent>{{0, 120.0}}));
    const RepairNotes want = {"tempo changes put in tick order", "2 tempo changes before tick 0 left out"};
    EXPECT_EQ(notes, want);
    // Each note gives one log line, in the same order.
    EXPECT_EQ(warnings.take(), (std::vector<std::string>{"quorvane_model::session: " + want[0],
                                                         "quorvane_model::session: " + want[1]}));

    auto sound = Session::make_default().to_json();
    ASSERT_TRUE(sound);
    // Filled on purpose: the reader must clear the list it is given and not append to it.
    notes = {"left from before"};
    ASSERT_TRUE(session_from_json(*sound, notes));
    EXPECT_EQ(notes, RepairNotes{});
    EXPECT_TRUE(warnings.take().empty());
}

TEST(SessionRepair, LeavesReferencesAndOrderAlone) {
    Session s = Session::make_default();
    s.add_track(TrackKind::Master, ChannelFormat::Stereo);
    s.add_track(TrackKind::Audio, ChannelFormat::Stereo);
    // A master before another track (as a file may have it) stays there.
    std::swap(s.tracks.mut(0), s.tracks.mut(1));
    // A negative start and a negative source offset are valid values and must come through
    // unchanged.
    Clip c = clip(30, -400, 10);
    c.content = ClipContent::Audio{SourceId{999}, -5};
    s.tracks.mut(1).mut().playlists[0].mut().clips = {c};
    s.tracks.mut(1).mut().mixer.output = Route::Bus{BusId{555}};
    s.groups.push_back(Group{});
    s.groups[0].members = {TrackId{12345}};
    s.markers.push_back(MemoryLocation{});
    s.markers.mut(0).track = TrackId{777};
    s.edit.selected_clips = {ClipId{31337}};
    s.format_version = 0;
    // High enough for the ids in use, such as clip 30, so the counter has no reason to move. The
    // ids that are only referred to, 999 or 31337, do not count as in use, or it would rise above
    // them.
    s.next_id = 100;
    const Session before = s;
    s.sanitize();
    EXPECT_EQ(s, before);
}

TEST(SessionRepair, RepairingTwiceEqualsRepairingOnce) {
    // The seeds are fixed, so a failure can be repeated from the seed in its message.
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        testing::SessionGen gen(seed, /*damaged=*/true);
        // Five points a lane are enough for the generator to scramble the lanes, which needs more
        // than two.
        Session s = gen.session({.tracks = 5, .clips_per_playlist = 6, .notes_per_midi_clip = 3, .points_per_lane = 5});
        s.sanitize();
        Session again = s;
        again.sanitize();
        // Also catches a NaN left in a compared number, since NaN is not equal to itself.
        ASSERT_EQ(again, s) << "seed " << seed;
    }
}

TEST(SessionRepair, NewSessionsNeedNoRepair) {
    Session s = Session::make("x", 44100);
    // Goes through the track kinds 0 to 7, the same range the generator draws from, as each kind
    // may start out with different contents.
    for (int k = 0; k < 8; ++k) s.add_track(static_cast<TrackKind>(k), ChannelFormat::Stereo);
    s.add_marker("m", MarkerKind::Marker, 5, 5);
    s.add_bus("b", ChannelFormat::Mono);
    // A session made only through the normal calls must already satisfy every rule of the repair.
    // If a rule is added there, those calls must meet it too, or this comparison fails.
    const Session before = s;
    s.sanitize();
    EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace quorvane::model

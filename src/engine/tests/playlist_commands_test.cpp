// Playlist commands through the engine: naming, duplicating with fresh ids,
// selecting, deleting the unused and promoting a range; channel width; target
// and recently shown playlists; copying and moving the selection to other
// playlists; writing MIDI real-time properties into notes. Refusals go through
// the shared table check, changing commands through the one-undo-step check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_checks.h"
#include "engine/cmd/track/playlists.h"
#include "engine/edit_ops.h"
#include "fixture.h"
#include "json/writer.h"

namespace quorvane::engine::test {
namespace {

using model::TrackId;
using model::TrackKind;

// Throws on an unknown id, so a wrong setup ends the test instead of dereferencing null. The
// reference belongs to the session as it stands, so the tests fetch the track again after a
// command that changes it.
const model::Track& track_of(const Engine& e, TrackId id) {
    const model::Track* t = e.session().track(id);
    if (t == nullptr) throw std::runtime_error("no track");
    return *t;
}

// Start and exclusive end of each clip in stored order, so comparing two lists also checks how the
// clips are sorted.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const model::Playlist& p) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& c : p.clips) out.emplace_back(c.start, c.end());
    return out;
}

// Used beside spans(): equal spans with different ids mean a true copy of the clips.
std::vector<model::ClipId> ids_of(const model::Playlist& p) {
    std::vector<model::ClipId> out;
    for (const auto& c : p.clips) out.push_back(c.id);
    return out;
}

// An audio track Gtr with clips [0, 1000) and [2000, 3000), a second audio
// track Bass with one clip, and an aux input.
struct Playlists : ::testing::Test {
    // Tests adjust this session first and then build an engine from it. The members initialise in
    // order, and the clips need the tracks above them.
    model::Session s = model::Session::make_default();
    TrackId gtr = s.add_track(TrackKind::Audio, model::ChannelFormat::Stereo, "Gtr");
    TrackId bass = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "Bass");
    TrackId aux = s.add_track(TrackKind::Aux, model::ChannelFormat::Stereo, "Aux");
    model::ClipId g1 = add_clip(s, gtr, 0, 1000);
    model::ClipId g2 = add_clip(s, gtr, 2000, 1000);
    model::ClipId b1 = add_clip(s, bass, 500, 1000);

    // Every row wants something selected; parameters name the tracks.
    Playlists() {
        // Without this selection the commands would be refused as unavailable before their
        // parameters are read.
        s.edit.selected_tracks = {gtr};
        s.edit.selection = {0, 100};
    }

    // Parameters that name one track by id, for commands that need nothing else.
    std::string one(TrackId t) const { return fmt::format(R"({{"track": {}}})", t.value); }
    // Adds playlists to a track directly, so a test starts from several.
    void give_playlists(TrackId t, std::size_t count) {
        // `count` is the total and includes the playlist the track already has: 3 on Gtr adds two
        // empty ones, both named "alt". The active playlist stays at index 0.
        for (auto& h : s.tracks.mut_range())
            if (h->id == t)
                while (h->playlists.size() < count) h.mut().playlists.emplace_back(model::Playlist{"alt", {}});
    }
};

TEST_F(Playlists, NewPlaylistsAreNamedAfterTheTrackWithTwoDigitsAndBecomeActive) {
    Engine e(s);
    // The answer lists the tracks that were given a playlist.
    EXPECT_EQ(run_ok(e, "track.playlist_new", one(gtr)), J(fmt::format(R"({{"tracks": [{}]}})", gtr.value).c_str()));
    const auto& t = track_of(e, gtr);
    ASSERT_EQ(t.playlists.size(), 2u);
    EXPECT_EQ(t.playlists[1]->name, "Gtr.02");
    EXPECT_EQ(t.active_playlist, 1u);
    EXPECT_TRUE(t.playlists[1]->clips.empty());
    EXPECT_EQ(t.playlists[0]->clips.size(), 2u) << "the old playlist keeps its clips";

    // Two playlists exist already, so the loop brings the track to exactly 100. Two digits are a
    // minimum width: index 9 is "Gtr.10" and index 99 grows to "Gtr.100".
    for (int i = 3; i <= 100; ++i) run_ok(e, "track.playlist_new", one(gtr));
    const auto& many = track_of(e, gtr);
    EXPECT_EQ(many.playlists[9]->name, "Gtr.10");
    EXPECT_EQ(many.playlists[99]->name, "Gtr.100");

    run_ok(e, "track.playlist_new", fmt::format(R"({{"track": {}, "name": "Take"}})", bass.value));
    // A name given as text is used as it is, without the track name or a number.
    EXPECT_EQ(track_of(e, bass).playlists[1]->name, "Take");
    run_ok(e, "track.playlist_new", fmt::format(R"({{"track": {}, "name": 7}})", bass.value));
    // The number is the playlist's place in the list and not a count of generated names: "Take"
    // took place 2, so this one is 03.
    EXPECT_EQ(track_of(e, bass).playlists[2]->name, "Bass.03") << "a name that is no text is ignored";
}

TEST_F(Playlists, DuplicateCopiesTheActiveClipsWithFreshIds) {
    Engine e(s);
    run_ok(e, "track.playlist_duplicate", one(gtr));
    const auto& t = track_of(e, gtr);
    ASSERT_EQ(t.playlists.size(), 2u);
    EXPECT_EQ(t.active_playlist, 1u);
    EXPECT_EQ(ids_of(*t.playlists[0]), (std::vector<model::ClipId>{g1, g2})) << "the source keeps its clips and ids";
    // The copies lie at the same places as their sources.
    EXPECT_EQ(spans(*t.playlists[1]), spans(*t.playlists[0]));
    // A copied clip must not share an id with its source, or a command that names a clip by id
    // could not tell the two apart. An id below next_id shows that the counter was moved past it.
    for (auto id : ids_of(*t.playlists[1])) {
        EXPECT_NE(id, g1);
        EXPECT_NE(id, g2);
        EXPECT_LT(id.value, e.session().next_id) << "ids come from the session counter";
    }
    // The copies must also differ from each other, not just from the sources.
    EXPECT_NE(t.playlists[1]->clips[0].id, t.playlists[1]->clips[1].id);
}

TEST_F(Playlists, SelectDeleteUnusedAndPromote) {
    give_playlists(gtr, 3);
    // Playlist 2 of Gtr holds a clip over [400, 1400).
    for (auto& h : s.tracks.mut_range())
        if (h->id == gtr) {
            // The clip is put into the playlist by hand, because it has to lie on a playlist that
            // is not active. Its id still comes from the session, so later allocations cannot
            // repeat it.
            model::Clip c;
            c.id = model::ClipId{s.alloc_id()};
            c.start = 400;
            c.length = 1000;
            h.mut().playlists[2].mut().clips.push_back(c);
        }
    Engine e(s);
    // Selecting the playlist that is already active succeeds.
    EXPECT_EQ(run_ok(e, "track.playlist_select", R"({"track": "Bass", "index": 0})"), J("{}"));
    run_ok(e, "track.playlist_select", R"({"track": "Gtr", "name": "alt"})");
    EXPECT_EQ(track_of(e, gtr).active_playlist, 1u) << "the first playlist with that name";
    // Back to the main playlist, since promoting writes into whichever playlist is active.
    run_ok(e, "track.playlist_select", R"({"track": "Gtr", "index": 0})");

    // Promote copies [500, 1000) of playlist 2 into the main one, over what lay there.
    const auto promoted = run_ok(e, "track.playlist_promote", R"({"track": "Gtr", "playlist": 2, "start": 500, "end": 1000})");
    // Only the part inside the range is taken: [400, 1400) is cut to [500, 1000). The main clip
    // [0, 1000) gives way and keeps [0, 500), and [2000, 3000) lies outside and stays.
    ASSERT_EQ(promoted["clips"].size(), 1u);
    const auto& t = track_of(e, gtr);
    EXPECT_EQ(t.active_playlist, 0u);
    EXPECT_EQ(spans(*t.playlists[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 500}, {500, 1000}, {2000, 3000}}));
    // The answer carries the id of the clip as inserted, so a caller can go on working with it.
    EXPECT_EQ(t.playlists[0]->clips[1].id.value, promoted["clips"][0].get<std::uint64_t>());
    EXPECT_EQ(spans(*t.playlists[2]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{400, 1400}}))
        << "the alternate playlist is only read";

    // Gtr has three playlists and Bass one: two are dropped, the active one stays at index 0.
    run_ok(e, "track.playlist_select", R"({"track": "Gtr", "index": 2})");
    // Both inactive playlists of Gtr go, and Bass has nothing to drop, so the count is 2. The
    // active index must move from 2 to 0 along with the list, or it would point past the end.
    EXPECT_EQ(run_ok(e, "track.playlist_delete_unused", fmt::format(R"({{"tracks": [{}, {}]}})", gtr.value, bass.value)),
              J(R"({"deleted": 2})"));
    const auto& kept = track_of(e, gtr);
    ASSERT_EQ(kept.playlists.size(), 1u);
    EXPECT_EQ(kept.active_playlist, 0u);
    // The span shows that the survivor is the former playlist 2 and not merely the first in the
    // list.
    EXPECT_EQ(spans(*kept.playlists[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{400, 1400}}));
}

TEST_F(Playlists, ChangeWidthAnswersTheSerialisedFormatAndResetsThePanList) {
    struct Case {
        const char* format;
        json::Value answer;
        std::vector<float> pan;
    };
    // `format` is the text a user types, `answer` the form in which the model serialises it.
    // Surrounding spaces are accepted. The pan list gets one entry for mono and two for stereo,
    // and is empty for the wider formats.
    const std::vector<Case> cases = {
        {"5.1", "Surround51", {}},
        {"stereo", "Stereo", {-1.0f, 1.0f}},
        {" Mono ", "Mono", {0.0f}},
        {"3rd Order Ambisonics", J(R"({"Ambisonics": 3})"), {}},
    };
    for (const auto& c : cases) {
        // Every case starts from the same session, so no width builds on the one before it.
        Engine e(s);
        const auto r = run_ok(e, "track.change_width",
                              fmt::format(R"({{"tracks": [{}, {}], "format": "{}"}})", gtr.value, aux.value, c.format));
        EXPECT_EQ(r["format"], c.answer) << c.format;
        for (auto t : {gtr, aux}) {
            EXPECT_EQ(track_of(e, t).mixer.pan, c.pan) << c.format;
            // The volume is compared with the untouched session `s`, which the engine's command
            // does not change.
            EXPECT_EQ(track_of(e, t).mixer.volume_db, s.track(t)->mixer.volume_db) << "the rest of the strip stays";
        }
        // Serialises the track's own format, so the answer is checked against what was stored and
        // not just against the text that was passed.
        json::Value serialised;
        json::to_value_of(track_of(e, gtr).format, serialised);
        EXPECT_EQ(serialised, c.answer);
    }
}

// ---------------------------------------------------------------- target and recent playlists

TEST_F(Playlists, DesignateShowAndToggleRecent) {
    give_playlists(gtr, 3);
    Engine e(s);
    EXPECT_EQ(run_ok(e, "track.designate_target_playlist", fmt::format(R"({{"track": {}, "index": -1}})", gtr.value)),
              J(fmt::format(R"({{"tracks": [{{"track": {}, "target": 0}}]}})", gtr.value).c_str()))
        << "a negative index is ignored: the active playlist is designated";
    // The target is the playlist already active, so there is nothing to show and the count is 0.
    EXPECT_EQ(run_ok(e, "track.show_target_playlist", one(gtr)), J(R"({"shown": 0})"));
    EXPECT_FALSE(e.session().edit.value(fmt::format("playlist.recent.{}", gtr.value))) << "nothing was switched";

    run_ok(e, "track.designate_target_playlist", fmt::format(R"({{"track": {}, "index": 2}})", gtr.value));
    // Now the target differs from the active playlist, so one track is switched and its former
    // playlist, 0, becomes the recent one.
    EXPECT_EQ(run_ok(e, "track.show_target_playlist", one(gtr)), J(R"({"shown": 1})"));
    // Collects the active index after showing the target and after each toggle. A toggle swaps the
    // active and the recent playlist, so two of them lead from 2 to 0 and back to 2.
    std::vector<std::uint64_t> active{track_of(e, gtr).active_playlist};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run_ok(e, "track.toggle_recent_playlist", one(gtr)), J(R"({"toggled": 1})"));
        active.push_back(track_of(e, gtr).active_playlist);
    }
    EXPECT_EQ(active, (std::vector<std::uint64_t>{2, 0, 2}));
    // The last toggle left playlist 0, so 0 is now the recent one.
    EXPECT_EQ(e.session().edit.value(fmt::format("playlist.recent.{}", gtr.value)), 0.0);
}

TEST_F(Playlists, StoredIndicesAreTruncatedAndOutOfRangeOnesIgnored) {
    give_playlists(gtr, 3);
    struct Case {
        double stored;
        std::optional<std::uint64_t> becomes;  // none: the track stays on playlist 0
    };
    // With three playlists the valid indices are 0 to 2. 1.7 is cut to 1, while -1 and 3 are out
    // of range. -0.0 means playlist 0, which is active already, so nothing is switched either.
    for (const auto& c : std::vector<Case>{{1.7, 1}, {-0.0, std::nullopt}, {-1.0, std::nullopt}, {3.0, std::nullopt}, {2.0, 2}}) {
        // Both stored values go through the same cases, because the two commands must read an
        // index in the same way.
        for (const char* kind : {"recent", "target"}) {
            model::Session copy = s;
            copy.edit.set_value(fmt::format("playlist.{}.{}", kind, gtr.value), c.stored, -10.0, 10.0);
            Engine e(copy);
            const bool recent = std::string(kind) == "recent";
            const auto r = run_ok(e, recent ? "track.toggle_recent_playlist" : "track.show_target_playlist", one(gtr));
            // The answer counts the tracks that were switched, so an ignored index gives 0 and no
            // error.
            EXPECT_EQ(r[recent ? "toggled" : "shown"], c.becomes ? 1 : 0) << kind << " " << c.stored;
            EXPECT_EQ(track_of(e, gtr).active_playlist, c.becomes.value_or(0)) << kind << " " << c.stored;
        }
    }
}

// ---------------------------------------------------------------- selection to other playlists

TEST_F(Playlists, MoveToNewPlaylistTakesTheMaterialAndLeavesTheMainActive) {
    // The edit mode affects only what is left behind on the main playlist; the new playlist comes
    // out the same in both modes.
    for (const bool shuffle : {false, true}) {
        model::Session copy = s;
        copy.edit.edit_mode = shuffle ? model::EditMode::Shuffle : model::EditMode::Slip;
        Engine e(copy);
        // The range crosses the middle of the first clip.
        const auto r = run_ok(e, "edit.move_to_new_playlist",
                              fmt::format(R"({{"tracks": [{}, {}], "start": 500, "end": 2500}})", gtr.value, aux.value));
        EXPECT_EQ(r, J(fmt::format(R"({{"tracks": [{{"track": {}, "playlist": 1}}]}})", gtr.value).c_str()))
            << "the aux input takes no part";
        const auto& t = track_of(e, gtr);
        ASSERT_EQ(t.playlists.size(), 2u);
        EXPECT_EQ(t.playlists[1]->name, "Gtr.02");
        EXPECT_EQ(t.active_playlist, 0u);
        // The range cuts both clips: [0, 1000) gives up [500, 1000) and [2000, 3000) gives up
        // [2000, 2500). The pieces keep their positions.
        EXPECT_EQ(spans(*t.playlists[1]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{500, 1000}, {2000, 2500}}));
        // The range is 2000 long. In shuffle mode the rest at [2500, 3000) moves left by that much
        // to [500, 1000); in slip mode it stays where it was.
        const auto main = shuffle ? std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 500}, {500, 1000}}
                                  : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 500}, {2500, 3000}};
        EXPECT_EQ(spans(*t.playlists[0]), main) << (shuffle ? "shuffle closes the gap" : "slip keeps the gap");
        // A track left out of the answer must not have gained a playlist either.
        EXPECT_EQ(track_of(e, aux).playlists.size(), 1u);
    }
}

TEST_F(Playlists, DuplicateDestinationsSplitAClipAtTheRangeEnd) {
    Engine e(s);
    // The new playlist starts as a duplicate of the main one, and the range is then laid over it.
    // The copied [0, 500) replaces the front of [0, 1000), which is why the result has a seam at
    // 500.
    run_ok(e, "edit.copy_to_duplicate_playlist", fmt::format(R"({{"track": {}, "start": 0, "end": 500}})", gtr.value));
    const auto& t = track_of(e, gtr);
    ASSERT_EQ(t.playlists.size(), 2u);
    // The duplicate is only a destination, so the main playlist stays active.
    EXPECT_EQ(t.active_playlist, 0u);
    EXPECT_EQ(spans(*t.playlists[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1000}, {2000, 3000}}))
        << "a copy leaves the main playlist alone";
    EXPECT_EQ(spans(*t.playlists[1]),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 500}, {500, 1000}, {2000, 3000}}));
    // One set for both playlists: insert() reports false when an id turns up a second time. This
    // covers the duplicated clips, the copied piece and the remainder of the split clip.
    std::set<model::ClipId> ids;
    for (const auto& p : t.playlists)
        for (const auto& c : p->clips) EXPECT_TRUE(ids.insert(c.id).second) << "every clip has its own id";

    // Bass has its clip at [500, 1500), outside this range. The duplicate is still made, but
    // nothing moves.
    run_ok(e, "edit.move_to_duplicate_playlist", fmt::format(R"({{"track": {}, "start": 2000, "end": 3000}})", bass.value));
    const auto& b = track_of(e, bass);
    EXPECT_EQ(spans(*b.playlists[1]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{500, 1500}}));
    EXPECT_EQ(spans(*b.playlists[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{500, 1500}}))
        << "nothing of Bass lies in the range";
}

TEST_F(Playlists, TargetPlaylistReceivesTheSelectionOverWhatItHeld) {
    give_playlists(gtr, 2);
    for (auto& h : s.tracks.mut_range())
        if (h->id == gtr) {
            // One long clip fills the target playlist, so what arrives has to be cut into it.
            model::Clip c;
            c.id = model::ClipId{s.alloc_id()};
            c.start = 0;
            c.length = 5000;
            h.mut().playlists[1].mut().clips.push_back(c);
        }
    // The target is kept as an edit value whose name contains the track id. Setting it here does
    // without the designate command.
    s.edit.set_value(fmt::format("playlist.target.{}", gtr.value), 1.0, 0.0, 100.0);
    Engine e(s);
    const auto r = run_ok(e, "edit.move_to_target_playlist", fmt::format(R"({{"track": {}, "start": 2000, "end": 3000}})", gtr.value));
    EXPECT_EQ(r["tracks"][0]["playlist"], 1);
    const auto& t = track_of(e, gtr);
    // The arriving clip replaces the middle of [0, 5000), and both ends of the old clip survive.
    EXPECT_EQ(spans(*t.playlists[1]),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2000}, {2000, 3000}, {3000, 5000}}));
    // This is a move, so the main playlist has lost the clip at [2000, 3000).
    EXPECT_EQ(spans(*t.playlists[0]), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1000}}));
}

// ---------------------------------------------------------------- MIDI real-time properties

struct RtpSession {
    // Kept apart from the test fixture so that the table of cases below can make a fresh session
    // for each row; Rtp joins it to a gtest fixture.
    model::Session s = model::Session::make_default();
    TrackId keys = s.add_track(TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
    TrackId other = s.add_track(TrackKind::Midi, model::ChannelFormat::Mono, "Other");

    // Keys is selected so that the command is available; Other stays unselected.
    RtpSession() { s.edit.selected_tracks = {keys}; }

    // Puts the notes, in the order given, into one new MIDI clip on the track. The clip gets its
    // id from the session before it is placed.
    void notes(TrackId t, std::vector<midi::Note> list) {
        midi::Sequence seq;
        seq.notes = std::move(list);
        model::Clip clip = model::Clip::midi("m", 96000, seq);
        clip.id = model::ClipId{s.alloc_id()};
        edit::place_clip(s, t, clip);
    }
    // Properties are edit values named `rtp.<track id>.<what>`. The limits are wide, so a test can
    // store a value beyond what a note can hold and watch the command clamp it.
    void store(TrackId t, std::string_view what, double v) {
        s.edit.set_value(fmt::format("rtp.{}.{}", t.value, what), v, -1e9, 1e9);
    }
    // Reads the first clip of the active playlist, so it expects notes() to have been called for
    // this track.
    std::vector<midi::Note> written(const Engine& e, TrackId t) const {
        return track_of(e, t).active()->clips[0].content.midi()->sequence->notes;
    }
};

struct Rtp : ::testing::Test, RtpSession {};

// Builds a note from the four values these tests compare; the other fields keep their defaults.
midi::Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch, std::uint8_t velocity) {
    midi::Note n;
    n.start = start;
    n.length = length;
    n.pitch = pitch;
    n.velocity = velocity;
    return n;
}

TEST_F(Rtp, PropertiesAreWrittenIntoTheNotesWithTheirClamps) {
    // `stored` may be empty, which tests what the command does to a note when no property is set.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> stored;
        midi::Note before;
        midi::Note after;
    };
    // Velocity stays within 1 to 127: 120 + 20 gives 127, and 100 - 500 gives 1. Pitch stops at
    // 127. Duration is a percentage: 50 % of 3 is 1.5 and becomes 2, and 5000 % of 10 stops at
    // 100, ten times the length. Delay loses its fraction, 480 + 240 = 720, and a start never goes
    // below 0. Even with nothing stored, a length or velocity of 0 is raised to 1.
    const std::vector<Case> cases = {
        {"velocity up to the top", {{"velocity", 20}}, note(0, 10, 60, 120), note(0, 10, 60, 127)},
        {"velocity from zero", {{"velocity", 20}}, note(0, 10, 60, 0), note(0, 10, 60, 20)},
        {"nothing stored", {}, note(0, 0, 60, 0), note(0, 1, 60, 1)},
        {"velocity floor", {{"velocity", -500}}, note(0, 10, 60, 100), note(0, 10, 60, 1)},
        {"transpose", {{"transpose", 12.9}}, note(0, 10, 120, 64), note(0, 10, 127, 64)},
        {"transpose down", {{"transpose", -7}}, note(0, 10, 60, 64), note(0, 10, 53, 64)},
        {"half of three rounds away", {{"duration", 50}}, note(0, 3, 60, 64), note(0, 2, 60, 64)},
        {"duration 0 counts as 1 %", {{"duration", 0}}, note(0, 300, 60, 64), note(0, 3, 60, 64)},
        {"duration cap", {{"duration", 5000}}, note(0, 10, 60, 64), note(0, 100, 60, 64)},
        {"delay to zero", {{"delay", -960}}, note(480, 10, 60, 64), note(0, 10, 60, 64)},
        {"delay later", {{"delay", 240.6}}, note(480, 10, 60, 64), note(720, 10, 60, 64)},
    };
    for (const auto& c : cases) {
        // Writing also clears the stored values, so each row needs a session of its own.
        RtpSession fresh;
        fresh.notes(fresh.keys, {c.before});
        for (const auto& [what, v] : c.stored) fresh.store(fresh.keys, what, v);
        Engine e(fresh.s);
        // The answer counts the notes written, including one that had no property to apply.
        EXPECT_EQ(run_ok(e, "track.write_midi_rtp", fmt::format(R"({{"track": {}}})", fresh.keys.value)),
                  J(R"({"notes": 1})"))
            << c.what;
        EXPECT_EQ(fresh.written(e, fresh.keys), std::vector<midi::Note>{c.after}) << c.what;
    }
}

TEST_F(Rtp, NotesAreResortedAndOnlyThisTracksValuesAreCleared) {
    // A delay that pushes both notes against 0 reverses their order: the lower
    // pitch, which came second, must come first again.
    notes(keys, {note(100, 10, 60, 64), note(500, 10, 50, 64)});
    notes(other, {note(0, 10, 60, 64)});
    // 100 - 960 and 500 - 960 both stop at 0. Equal starts are ordered by pitch, so 50 comes
    // before 60.
    store(keys, "delay", -960);
    store(keys, "velocity", 1);
    store(other, "velocity", 5);
    // A name that only begins with the track's digits belongs to another track.
    s.edit.set_value(fmt::format("rtp.{}5.velocity", keys.value), 9, -1e9, 1e9);
    Engine e(s);
    EXPECT_EQ(run_ok(e, "track.write_midi_rtp", fmt::format(R"({{"track": {}}})", keys.value)), J(R"({"notes": 2})"));
    // Both properties are applied in one run: the starts are moved and each velocity goes from 64
    // to 65.
    EXPECT_EQ(written(e, keys), (std::vector<midi::Note>{note(0, 10, 50, 65), note(0, 10, 60, 65)}));
    const auto& values = *e.session().edit.values;
    // Once a property is in the notes it has to be cleared, or writing again would apply it twice.
    EXPECT_FALSE(values.contains(fmt::format("rtp.{}.delay", keys.value)));
    EXPECT_FALSE(values.contains(fmt::format("rtp.{}.velocity", keys.value)));
    EXPECT_TRUE(values.contains(fmt::format("rtp.{}.velocity", other.value)));
    // Clearing must match the whole id including the dot after it, not just the leading digits.
    EXPECT_TRUE(values.contains(fmt::format("rtp.{}5.velocity", keys.value)));
    // Other has a velocity change of 5 stored, but the command named only Keys, so it stays
    // pending.
    EXPECT_EQ(written(e, other)[0].velocity, 64) << "another track's notes stay";
}

// ---------------------------------------------------------------- refusals and undo

TEST_F(Playlists, RefusalsChangeNothing) {
    give_playlists(bass, 2);
    // Only a clip is selected, so the rows are available but name no tracks.
    s.edit.selected_tracks.clear();
    s.edit.selected_clips = {g1};
    // Bass has a usable target, its second playlist, while Gtr's target is the playlist already
    // active. Commands on both therefore meet one good and one bad track.
    s.edit.set_value(fmt::format("playlist.target.{}", bass.value), 1.0, 0.0, 10.0);
    s.edit.set_value(fmt::format("playlist.target.{}", gtr.value), 0.0, 0.0, 10.0);
    Engine e(s);
    // The good track comes first on purpose: a command that worked track by track would already
    // have changed Bass when it reached Gtr. Index 1 and the name "alt" also exist on Bass only.
    const std::string both = fmt::format(R"("tracks": [{}, {}])", bass.value, gtr.value);
    const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
    // Builds the common prefix of a parameter error, so each row states only what is particular to
    // it.
    const auto err = [](const char* id, const std::string& m) { return fmt::format("bad parameters for `{}`: {}", id, m); };
    // Each row holds a command, its parameters and the full message. Selecting needs an index or a
    // name that exists on every track named. Promoting checks the track, the index, the range and
    // that the source is not the active playlist. "Surround51" is the serialised form of a width
    // and is not accepted as input.
    const std::vector<Refusal> cases = {
        {"track.playlist_select", R"({"track": "Bass", "index": 5})", err("track.playlist_select", "no such playlist")},
        {"track.playlist_select", "{" + both + R"(, "index": 1})", err("track.playlist_select", "no such playlist")},
        {"track.playlist_select", "{" + both + R"(, "name": "alt"})", err("track.playlist_select", "no such playlist")},
        {"track.playlist_select", R"({"track": "Bass"})", err("track.playlist_select", "no such playlist")},
        {"track.playlist_new", "{}", err("track.playlist_new", no_tracks)},
        {"track.playlist_duplicate", R"({"tracks": [999]})", err("track.playlist_new", "unknown track 999")},
        {"track.playlist_promote", R"({"playlist": 1, "start": 0, "end": 10})", err("track.playlist_promote", "`track` required")},
        {"track.playlist_promote", R"({"track": "Bass", "playlist": -1, "start": 0, "end": 10})",
         err("track.playlist_promote", "`playlist` index required")},
        {"track.playlist_promote", R"({"track": "Bass", "playlist": 1, "start": 10, "end": 10})",
         err("track.playlist_promote", "give `start` and `end`")},
        {"track.playlist_promote", R"({"track": "Bass", "playlist": 0, "start": 0, "end": 10})",
         err("track.playlist_promote", "that playlist is already active")},
        {"track.playlist_promote", R"({"track": "Bass", "playlist": 2, "start": 0, "end": 10})",
         err("track.playlist_promote", "no such playlist")},
        {"track.change_width", R"({"track": "Bass", "format": "5.2"})", err("track.change_width", "`format` required")},
        {"track.change_width", R"({"track": "Bass", "format": 2})", err("track.change_width", "`format` required")},
        {"track.change_width", R"({"track": "Bass", "format": "Surround51"})", err("track.change_width", "`format` required")},
        {"track.designate_target_playlist", "{" + both + R"(, "index": 1})",
         err("track.designate_target_playlist", "no such playlist")},
        {"track.write_midi_rtp", "{}", err("track.write_midi_rtp", no_tracks)},
        {"edit.copy_to_target_playlist", "{" + both + R"(, "start": 0, "end": 100})",
         err("edit.copy_to_target_playlist", "the target playlist is the main playlist")},
        {"edit.move_to_target_playlist",
         fmt::format(R"({{"tracks": [{}, "Bass", "Gtr"], "start": 0, "end": 100}})", aux.value),
         err("edit.move_to_target_playlist", "the target playlist is the main playlist")},
        {"edit.move_to_new_playlist", R"({"track": "Bass", "start": 100, "end": 100})",
         err("edit.move_to_new_playlist", "the selection is empty")},
        {"edit.copy_to_duplicate_playlist", R"({"track": "Bass", "start": "nonsense"})",
         err("edit.copy_to_duplicate_playlist", "cannot parse position `nonsense`")},
    };
    // All rows run against the same engine, which works only because a refused command leaves the
    // session as it was.
    expect_refusals_change_nothing(e, cases);

    // A track without any target refuses the command before anything is copied.
    model::Session none = s;
    // Gtr has no target at all, and Bass stores 7 although it has just two playlists. An index out
    // of range counts as no target, so the message asks for one to be designated.
    none.edit.clear_value(fmt::format("playlist.target.{}", gtr.value));
    none.edit.set_value(fmt::format("playlist.target.{}", bass.value), 7.0, 0.0, 10.0);
    Engine f(none);
    expect_refusals_change_nothing(
        f, {{"edit.copy_to_target_playlist", "{" + both + R"(, "start": 0, "end": 100})",
             err("edit.copy_to_target_playlist",
                 "designate a target playlist first (Track \u203a Designate as Target Playlist)")}});
}

TEST_F(Playlists, EachChangingCommandIsOneUndoStep) {
    give_playlists(gtr, 3);
    for (auto& h : s.tracks.mut_range())
        if (h->id == gtr) {
            // Playlist 1 needs a clip inside the promoted range, so that promoting has something
            // to copy.
            model::Clip c;
            c.id = model::ClipId{s.alloc_id()};
            c.length = 700;
            h.mut().playlists[1].mut().clips.push_back(c);
        }
    // Target and recent both differ from the active playlist 0. Showing, toggling and designating
    // therefore change something; without a change there would be no step to count.
    s.edit.set_value(fmt::format("playlist.target.{}", gtr.value), 2.0, 0.0, 10.0);
    s.edit.set_value(fmt::format("playlist.recent.{}", gtr.value), 1.0, 0.0, 10.0);
    const TrackId keys = s.add_track(TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
    // The clip starts with an empty sequence and the note is added to it before the clip is placed
    // on the track.
    model::Clip m = model::Clip::midi("m", 1000, midi::Sequence{});
    m.content.midi()->sequence.mut().notes.push_back(note(0, 10, 60, 64));
    m.id = model::ClipId{s.alloc_id()};
    edit::place_clip(s, keys, m);
    // Gives the writing command an effect: the note's velocity goes from 64 to 67.
    s.edit.set_value(fmt::format("rtp.{}.velocity", keys.value), 3, -127, 127);
    const std::string g = fmt::format(R"("track": {})", gtr.value);
    // Parameters are chosen so that every command changes the session. The rows do not build on
    // each other: deleting the unused playlists comes before rows that still need playlists 1 and
    // 2.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"track.playlist_new", "{" + g + "}"},
        {"track.playlist_duplicate", "{" + g + "}"},
        {"track.playlist_select", "{" + g + R"(, "index": 2})"},
        {"track.playlist_delete_unused", "{" + g + "}"},
        {"track.playlist_promote", "{" + g + R"(, "playlist": 1, "start": 0, "end": 500})"},
        {"track.change_width", "{" + g + R"(, "format": "5.1"})"},
        {"track.designate_target_playlist", "{" + g + "}"},
        {"track.show_target_playlist", "{" + g + "}"},
        {"track.toggle_recent_playlist", "{" + g + "}"},
        {"track.write_midi_rtp", fmt::format(R"({{"track": {}}})", keys.value)},
        {"edit.copy_to_target_playlist", "{" + g + R"(, "start": 0, "end": 500})"},
        {"edit.copy_to_duplicate_playlist", "{" + g + R"(, "start": 0, "end": 500})"},
        {"edit.move_to_target_playlist", "{" + g + R"(, "start": 0, "end": 500})"},
        {"edit.move_to_new_playlist", "{" + g + R"(, "start": 0, "end": 500})"},
        {"edit.move_to_duplicate_playlist", "{" + g + R"(, "start": 0, "end": 500})"},
    };
    // Passes the prepared session and not a running engine, so each command is checked from the
    // same start.
    for (const auto& [id, params] : cases) expect_one_undo_step(s, id, params);
}

TEST(PlaylistNames, CopyToNewPlaylistSharesTheNaming) {
    // The default session has no tracks, so Vox is the only one the loop below reaches.
    model::Session s = model::Session::make_default();
    const TrackId t = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
    add_clip(s, t, 0, 1000);
    for (auto& h : s.tracks.mut_range())
        for (int i = 0; i < 10; ++i) h.mut().playlists.emplace_back(model::Playlist{"x", {}});
    s.edit.selected_tracks = {t};
    Engine e(s);
    run_ok(e, "edit.copy_to_new_playlist", fmt::format(R"({{"track": {}, "start": 0, "end": 500}})", t.value));
    // The track had its first playlist and ten added ones, so the new one is number 12. This
    // command and new_playlist_name() must agree on the numbering.
    EXPECT_EQ(track_of(e, t).playlists.back()->name, "Vox.12");
    // Asking for a name adds no playlist; it only gives the name the next one would get, here with
    // 12 in place.
    EXPECT_EQ(cmd::track::new_playlist_name(track_of(e, t)), "Vox.13");
}

}  // namespace
}  // namespace quorvane::engine::test

// The Video track commands: online state, the picture's start and the movie
// list, with a movie made by ffmpeg.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_checks.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// One hour in samples at 48 kHz, 3600 × 48000 = 172,800,000. The offset cases use it both as a
// plain sample position and as what the timecode 01:00:00:00 must resolve to.
constexpr std::int64_t kHour = 3600LL * 48000;

// The state is stored inverted: the flag's presence means offline and its absence online. That is
// why a default session, which lacks the flag, answers false to its first toggle.
bool offline_flag(const Engine& e) { return edit_of(e.session()).flags->contains("video.offline"); }

TEST(VideoOnline, TogglesSetsAndIsKeptOutsideTheUndoList) {
    Engine engine(model::Session::make_default());
    EXPECT_EQ(run_ok(engine, "video.online", "{}"), J(R"({"value": false})"));
    EXPECT_TRUE(offline_flag(engine));
    EXPECT_EQ(run_ok(engine, "video.online", R"({"value": "yes"})"), J(R"({"value": true})")) << "not a boolean: toggles";
    EXPECT_FALSE(offline_flag(engine));
    // Video is already online here, so the next call sets the state it already has; comparing
    // revisions shows whether that still registers.
    const auto revision = engine.revision();
    EXPECT_EQ(run_ok(engine, "video.online", R"({"value": true})"), J(R"({"value": true})"));
    EXPECT_GT(engine.revision(), revision) << "setting the same state still counts as a change";
    EXPECT_EQ(run_ok(engine, "video.online", R"({"value": false})"), J(R"({"value": false})"));
    EXPECT_EQ(run_ok(engine, "video.list", "{}")["online"], false);
    EXPECT_TRUE(engine.undo_entries().empty());
    // The four entries are the four video.online calls: two toggles and two explicit sets. The
    // video.list call between them and this check adds none.
    EXPECT_EQ(engine.journal().size(), 4u);

    // Whole-session undo: undoing an earlier step brings back that moment's state.
    Engine later(model::Session::make_default());
    // The new track supplies the step that undo needs, since video.online adds none of its own.
    // Undo then returns to the session before the track, when the offline flag was not yet set.
    run_ok(later, "track.new", R"({"kind": "audio"})");
    run_ok(later, "video.online", R"({"value": false})");
    ASSERT_TRUE(later.undo());
    EXPECT_FALSE(offline_flag(later));
}

// A Video track whose active playlist holds two clips of movie 1 (at 0 and one
// second) and an audio-less clip of a second movie; an inactive playlist holds
// one more clip of movie 1. "Vox" is an audio track.
struct VideoTrack : ::testing::Test {
    model::Session session = model::Session::make("S", 48000);
    model::TrackId video, vox;
    model::SourceId movie{1000}, other{1001};

    VideoTrack() {
        // Ids handed out from here on start at 2000, clear of the hand-picked movie ids 1000 and
        // 1001.
        session.next_id = 2000;
        session.videos.push_back(model::VideoSource{movie, "a", "/nowhere/a.mp4", 64, 48, 25.0, 2.0, "h264"});
        session.videos.push_back(model::VideoSource{other, "b", "/nowhere/b.mov", 32, 24, 30.0, 1.0, "prores"});
        vox = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
        video = session.add_track(model::TrackKind::Video, model::ChannelFormat::Mono, "Picture");
        // The clips go in out of time order and clip() does not sort them. The tests still expect
        // ascending starts, and a shift measured from the earliest clip (0) rather than from the
        // first one added (48000).
        clip(48000, movie);
        clip(0, movie);
        clip(96000, other);
        // The spare playlist is appended at index 1 and the active index is left alone, so its
        // clip must be neither moved by video.offset nor counted by video.list.
        for (auto& t : session.tracks.mut_range())
            if (t->id == video) {
                model::Playlist spare{"alt", {}};
                model::Clip c;
                c.id = model::ClipId{session.alloc_id()};
                c.content = model::VideoContent{movie, 0};
                spare.clips.push_back(c);
                t.mut().playlists.push_back(model::Cow<model::Playlist>(spare));
            }
    }
    // Appends a half-second clip (24000 samples) to the Video track's active playlist, so `video`
    // must be set before the first call. The content offset of 100 is nonzero so that a command
    // that disturbs it, or resets it to zero, shows up in the tests.
    model::ClipId clip(std::int64_t start, model::SourceId src) {
        model::Clip c;
        c.id = model::ClipId{session.alloc_id()};
        c.start = start;
        c.length = 24000;
        c.content = model::VideoContent{src, 100};
        for (auto& t : session.tracks.mut_range())
            if (t->id == video) t.mut().active_mut()->clips.push_back(c);
        return c.id;
    }
    // Reads the starts in stored order without sorting, so comparing the result also checks the
    // order of the clips in the playlist.
    static std::vector<std::int64_t> starts(const Engine& e, model::TrackId t) {
        std::vector<std::int64_t> out;
        for (const auto& c : e.session().track(t)->active()->clips) out.push_back(c.start);
        return out;
    }
};

TEST_F(VideoTrack, OffsetMovesEveryClipByOneAmount) {
    struct Case {
        std::string params;
        std::int64_t start, moved_by;
        std::vector<std::int64_t> starts;
    };
    // The highest start a clip can be moved to, 2^40 samples. In the last case the earliest clip
    // goes to top - 48000 and the second lands exactly on top; the third would reach top + 48000
    // and is held at top, so the spacing between clips is lost there.
    const std::int64_t top = std::int64_t{1} << 40;
    const std::vector<Case> cases = {
        {fmt::format(R"({{"at": {}}})", kHour), kHour, kHour, {kHour, kHour + 48000, kHour + 96000}},
        {R"({"at": {"seconds": 2}, "track": "Picture"})", 96000, 96000, {96000, 144000, 192000}},
        {R"({"at": "01:00:00:00"})", kHour, kHour, {kHour, kHour + 48000, kHour + 96000}},
        {R"({"at": -5000})", 0, 0, {0, 48000, 96000}},
        {fmt::format(R"({{"at": {}}})", top - 48000), top - 48000, top - 48000, {top - 48000, top, top}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        Engine engine(session);
        const auto out = run_ok(engine, "video.offset", c.params);
        EXPECT_EQ(out, json::Value({{"track", video.value}, {"start", c.start}, {"moved_by", c.moved_by}}));
        EXPECT_EQ(starts(engine, video), c.starts);
        // Only the starts may change: length and the offset into the movie keep the values clip()
        // gave them.
        for (const auto& cl : engine.session().track(video)->active()->clips) {
            EXPECT_EQ(cl.length, 24000);
            EXPECT_EQ(cl.content.video()->offset, 100);
        }
        // Starts again from the fixture's session, not from the engine already moved. The case at
        // -5000 is held to 0 and shifts nothing, yet it too must leave one undo step.
        expect_one_undo_step(session, "video.offset", c.params);
    }

    // Moving back: a negative shift when the clips started later.
    Engine engine(session);
    // The earliest clip now starts at 480000. The target -1 is held to 0 before the shift is
    // worked out, so the answer is 0 - 480000 = -480000, not -480001.
    run_ok(engine, "video.offset", R"({"at": 480000})");
    EXPECT_EQ(run_ok(engine, "video.offset", R"({"at": -1})"), json::Value({{"track", video.value}, {"start", 0}, {"moved_by", -480000}}));
    EXPECT_EQ(starts(engine, video), (std::vector<std::int64_t>{0, 48000, 96000}));
    // The inactive playlist stays where it was.
    EXPECT_EQ(engine.session().track(video)->playlists[1]->clips[0].start, 0);
}

TEST_F(VideoTrack, OffsetRefusals) {
    model::Session bare = model::Session::make_default();
    bare.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
    Engine none(bare);
    expect_refusals_change_nothing(none, {{"video.offset", R"({"at": 0})",
                                           "bad parameters for `video.offset`: the session has no Video track"}});

    // Two separate copies, each spoiled in one way, so that each refusal has a single cause and
    // the fixture's session stays usable for the later checks.
    model::Session empty = session;
    model::Session broken = session;
    for (auto& t : empty.tracks.mut_range())
        if (t->id == video) t.mut().active_mut()->clips.clear();
    // The track has two playlists, so index 7 points past the end and no active playlist can be
    // found.
    for (auto& t : broken.tracks.mut_range())
        if (t->id == video) t.mut().active_playlist = 7;
    Engine no_clips(empty);
    expect_refusals_change_nothing(
        no_clips, {{"video.offset", R"({"at": 0})", "bad parameters for `video.offset`: the Video track has no clips"}});
    Engine no_playlist(broken);
    expect_refusals_change_nothing(
        no_playlist, {{"video.offset", R"({"at": 0})", "bad parameters for `video.offset`: the track has no playlist"}});

    Engine engine(session);
    // Where the expected message comes from run_fail, the row checks that the same refusal repeats
    // and changes nothing, but not its wording. The three checks after this call pin the part of
    // each message that matters.
    expect_refusals_change_nothing(
        engine, {
                    {"video.offset", "{}", "bad parameters for `video.offset`: `at` required"},
                    {"video.offset", R"({"at": "nonsense"})", run_fail(engine, "video.offset", R"({"at": "nonsense"})")},
                    {"video.offset", R"({"at": 0, "track": "Vox"})",
                     "bad parameters for `video.offset`: `Vox` is not a Video track"},
                    {"video.offset", R"({"at": 0, "track": 99999})",
                     run_fail(engine, "video.offset", R"({"at": 0, "track": 99999})")},
                    {"video.offset", R"({"at": 0, "track": "Nobody"})",
                     run_fail(engine, "video.offset", R"({"at": 0, "track": "Nobody"})")},
                });
    EXPECT_NE(run_fail(engine, "video.offset", R"({"at": "nonsense"})").find("bad parameters for `video.offset`"),
              std::string::npos);
    EXPECT_NE(run_fail(engine, "video.offset", R"({"at": 0, "track": "Nobody"})").find("Nobody"), std::string::npos);
    EXPECT_NE(run_fail(engine, "video.offset", R"({"at": 0, "track": 99999})").find("video.offset"), std::string::npos);
}

TEST_F(VideoTrack, ListCountsActiveClipsAndNonFiniteNumbersAreNull) {
    // JSON has no NaN or infinity, so both must be listed as null. Only the second movie is
    // altered; the first shows that finite values still come out as numbers.
    session.videos[1].frame_rate = std::numeric_limits<double>::quiet_NaN();
    session.videos[1].duration = std::numeric_limits<double>::infinity();
    Engine engine(session);
    const auto before = engine.snapshot();
    const auto revision = engine.revision();
    const auto out = run_ok(engine, "video.list", "{}");
    // Movie 1000 counts 2 clips although the session holds three, because the third lies in the
    // inactive playlist.
    EXPECT_EQ(out, J(R"({"online": true, "videos": [
        {"id": 1000, "name": "a", "path": "/nowhere/a.mp4", "width": 64, "height": 48, "frame_rate": 25.0,
         "duration": 2.0, "codec": "h264", "clips": 2, "file_found": false},
        {"id": 1001, "name": "b", "path": "/nowhere/b.mov", "width": 32, "height": 24, "frame_rate": null,
         "duration": null, "codec": "prores", "clips": 1, "file_found": false}]})"));
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_EQ(engine.revision(), revision);
    EXPECT_TRUE(engine.journal().empty()) << "listing is not journaled";
}

TEST(VideoList, AnImportedMovieIsFoundUntilMovedAway) {
    TempDir dir;
    const fs::path movie = dir.path() / "picture.mp4";
    // Makes a one-second 64x48 test picture at 25 frames a second, which the listed values below
    // are compared with. It needs an ffmpeg with libx264 on the machine running the tests.
    tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t",
          "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()});
    Engine engine(model::Session::make("S", 48000));
    run_ok(engine, "file.import_video", fmt::format(R"({{"path": "{}"}})", movie.string()));
    auto out = run_ok(engine, "video.list", "{}");
    ASSERT_EQ(out["videos"].size(), 1u) << out.dump();
    // This refers into `out`, so `out` must not be reassigned while `v` is in use; the later
    // listings read from fresh results instead.
    const json::Value& v = out["videos"][0];
    EXPECT_EQ(v["width"], 64);
    EXPECT_EQ(v["height"], 48);
    EXPECT_EQ(v["codec"], "h264");
    EXPECT_EQ(v["frame_rate"], 25.0);
    EXPECT_EQ(v["clips"], 1);
    EXPECT_EQ(v["file_found"], true);

    // From here the session stays the same and only the disk changes, so each new answer shows
    // that video.list looks at the path when called rather than remembering what the import found.
    fs::rename(movie, dir.path() / "moved.mp4");
    EXPECT_EQ(run_ok(engine, "video.list", "{}")["videos"][0]["file_found"], false);
    fs::create_directory(movie);
    EXPECT_EQ(run_ok(engine, "video.list", "{}")["videos"][0]["file_found"], false) << "a folder is no movie";
    // The folder has to go first, because a link cannot be created at a path that is already
    // taken.
    fs::remove(movie);
    fs::create_symlink(dir.path() / "moved.mp4", movie);
    EXPECT_EQ(run_ok(engine, "video.list", "{}")["videos"][0]["file_found"], true) << "links are followed";
}

}  // namespace
}  // namespace quorvane::engine::test

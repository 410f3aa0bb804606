// Tracks imported from another session file: sox makes the other session's
// audio and tells the length a rate conversion gives.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_checks.h"
#include "engine/io/save.h"
#include "engine/io/session_data.h"
#include "files_support.h"
#include "fixture.h"
#include "reopen_support.h"

namespace quorvane::engine::test {
namespace {

constexpr const char* kId = "file.import_session_data";

// `soxi -s` prints the number of samples per channel, which is the frame count. A failed
// expectation does not end the function, so it returns 0 then instead of letting stoull throw on
// output that holds no number.
std::uint64_t soxi_frames(const fs::path& p) {
    const auto run = quorvane::test::run_tool({"soxi", "-s", p.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? std::stoull(run.out) : 0;
}

// Tracks are held copy-on-write, and mut() is what gives a reference that may be written to. An id
// that is not found throws, which ends the test as a failure.
model::Track& track_mut(model::Session& s, model::TrackId id) {
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) return t.mut();
    throw std::runtime_error("no track");
}

model::SendSlot send(model::Route target, float level) {
    model::SendSlot s;
    s.target = std::move(target);
    s.level_db = level;
    return s;
}

// Returns the first track with exactly this name, as a reference into the session, so it should
// not be kept across a command that changes the session.
const model::Track& named(const model::Session& s, const char* name) {
    for (const auto& t : s.tracks)
        if (t->name == name) return *t;
    throw std::runtime_error(std::string("no track ") + name);
}

// The other session, at 48 kHz: "Drums" and "Keys" share the mono source
// "a" (24001 frames); "Keys" also plays the stereo "b"; "Gone" plays a source
// whose file is missing; a master fader closes the list.
struct SessionData : ::testing::Test {
    TempDir dir;
    fs::path other_file;
    model::Session other = model::Session::make("Other", 48000);
    model::TrackId drums, keys, gone;
    model::BusId fx, stems;
    model::SourceId a, b, c;

    SessionData() {
        const fs::path folder = dir.path() / "other";
        fs::create_directories(folder / "Audio Files");
        // At 44.1 kHz, 24001 frames come to 22050.92, not a whole number, so this file shows how a
        // conversion rounds its length.
        tool({"sox", "-n", "-r", "48000", "-c", "1", (folder / "Audio Files" / "a.wav").string(), "synth", "24001s",
              "sine", "440"});
        // A quarter of a second at 48 kHz is 12000 frames, the count declared for source "b"
        // below.
        tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", (folder / "Audio Files" / "b.wav").string(), "synth",
              "0.25", "sine", "660"});
        // The sources are made in the order c, b, a, so their ids rise in the opposite order to
        // the one in which the tracks first use them. That tells an import sorted by id from one
        // that follows the clips.
        c = source("c", "Audio Files/gone.wav", 1, 1000);
        b = source("b", "Audio Files/b.wav", 2, 12000);
        a = source("a", "Audio Files/a.wav", 1, 24001);
        // "FX" differs only in case from the "fx" bus of the open session, and "Stems" has no
        // counterpart there, so one bus can be matched and the other has to be made.
        fx = other.add_bus("FX", model::ChannelFormat::Stereo);
        stems = other.add_bus("Stems", model::ChannelFormat::Quad);

        drums = other.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Drums");
        keys = other.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Keys");
        gone = other.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Gone");
        other.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Main");

        clip(drums, a, 48000, 24000, 4800);
        // This clip is added second but starts earlier, so after sorting it is clips[0] and the
        // long one is clips[1]. The tests rely on that order.
        clip(drums, a, 80, 3, 0);  // 80 and 3 samples fall on half samples at 44.1 kHz
        clip(keys, a, 0, 1000, 0);
        clip(keys, b, 96000, 12000, 0);
        clip(gone, c, 10, 100, 0);
        model::Track& d = track_mut(other, drums);
        // Both links name a track by its id in this session. In the session that imports it, that
        // id would mean something else or nothing.
        d.mixer.vca = keys;
        d.folder = keys;
        d.mixer.sends[1] = send(model::Route::Bus{fx}, -6.0f);
        // There is no bus 999 in this session, so the send is already broken when the file is
        // written.
        d.mixer.sends[2] = send(model::Route::Bus{model::BusId{999}}, -3.0f);
        d.mixer.sends[3] = send(model::Route::Hardware{"Out 3-4"}, 0.0f);
        d.lane_mut(model::AutoParam{}).set_point(48000, -6.0f);
        d.lane_mut(model::AutoParam{}).set_point(96000, 0.0f);
        track_mut(other, keys).mixer.output = model::Route::Bus{stems};

        other_file = folder / "Other.swexel";
        // This comes last because the import reads the file: a change made to `other` afterwards
        // would not reach it. A constructor cannot use the ASSERT macros, which return early, so
        // the result is checked with EXPECT.
        auto saved = io::write_session(other, other_file, false);
        EXPECT_TRUE(saved) << saved.error().message();
    }

    // Records only what it is told and does not look at the file, which is how "gone.wav" can be
    // declared with 1000 frames. The id comes from the session's counter, as the clips' ids do.
    model::SourceId source(const char* name, const char* path, std::uint16_t channels, std::uint64_t frames) {
        model::Source s;
        s.id = model::SourceId{other.alloc_id()};
        s.name = name;
        s.path = path;
        s.channels = channels;
        s.frames = frames;
        s.sample_rate = 48000;
        other.sources.mut().push_back(s);
        return s.id;
    }

    void clip(model::TrackId t, model::SourceId src, std::int64_t start, std::int64_t length, std::int64_t offset) {
        model::Clip cl;
        cl.id = model::ClipId{other.alloc_id()};
        cl.name = "c";
        cl.start = start;
        cl.length = length;
        cl.content = model::AudioContent{src, offset};
        // Only the longer clips get fades, a sync point and an envelope. The 3-sample clip and the
        // 100-sample clip on "Gone" stay bare.
        if (length > 100) {
            cl.fade_in = {480, model::FadeShape::Linear};
            cl.fade_out = {960, model::FadeShape::Linear};
            cl.sync_point = 4800;
            cl.gain_env = {{0, 0.0f}, {2400, -3.0f}};
        }
        auto& p = *track_mut(other, t).active_mut();
        p.clips.push_back(cl);
        p.sort();
    }

    // The open session: 44.1 kHz, a bus "fx", a track already named "Drums"
    // and a master fader.
    static model::Session here(std::uint32_t rate = 44100) {
        model::Session s = model::Session::make("Here", rate);
        s.add_bus("fx", model::ChannelFormat::Stereo);
        s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Drums");
        s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Main");
        return s;
    }
    // The path is padded with two spaces on each side, so each command that uses this also needs
    // the path to be trimmed. `extra` goes in right after the path and must therefore begin with a
    // comma.
    std::string params(const std::string& extra = "") const {
        return fmt::format(R"({{"path": "  {}  "{}}})", other_file.string(), extra);
    }
};

TEST_F(SessionData, TracksSourcesAndRoutesArrive) {
    Engine engine(here());
    // Read before the import, this is the first id that the import will hand out, and the ids
    // expected below are counted from it.
    const std::uint64_t first_id = engine.session().next_id;
    const json::Value out = run_ok(engine, kId, params());
    const fs::path folder = other_file.parent_path();
    // The other session has four tracks. Its master fader is left out when no track is asked for
    // by name.
    ASSERT_EQ(out["tracks"].size(), 3u) << out.dump();
    EXPECT_EQ(out["sources"], 3);
    // "a" is counted once although two tracks play it, and the source whose file is missing counts
    // as well.
    EXPECT_EQ(out["missing"], json::Value::array({(folder / "Audio Files/gone.wav").string()}));

    const model::Session& s = engine.session();
    // Sources first, in ascending old id (c, b, a), then each track and its clips.
    ASSERT_EQ(s.sources->size(), 3u);
    EXPECT_EQ((*s.sources)[0].id.value, first_id);
    EXPECT_EQ((*s.sources)[0].name, "c");
    EXPECT_EQ((*s.sources)[1].name, "b");
    EXPECT_EQ((*s.sources)[2].name, "a");
    // The three sources take the first three ids, so "Drums" gets first_id + 3, its clips the next
    // two, and "Keys" first_id + 6.
    EXPECT_EQ(out["tracks"][0], first_id + 3);
    EXPECT_EQ(out["tracks"][1], first_id + 3 + 3) << "the first track's two clips come between";

    // With no file there is nothing to convert, so this source keeps its old rate and frame count,
    // has no audio in the pool and is not marked unsaved.
    const model::Source& missing = (*s.sources)[0];
    EXPECT_FALSE(missing.unsaved);
    EXPECT_EQ(missing.frames, 1000u);
    EXPECT_EQ(missing.sample_rate, 48000u);
    EXPECT_EQ(s.pool.find(missing.id), nullptr);
    for (std::size_t i : {1u, 2u}) {
        const model::Source& src = (*s.sources)[i];
        SCOPED_TRACE(src.name);
        EXPECT_TRUE(src.unsaved);
        EXPECT_EQ(src.sample_rate, 44100u);
        // The path still leads to the original 48 kHz file, while the audio in the pool is already
        // at 44.1 kHz; the source counts as unsaved until that audio is written.
        EXPECT_EQ(src.path, (folder / "Audio Files" / (src.name + ".wav")).string());
        const model::SourceAudio* audio = s.pool.find(src.id);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->audio().sample_rate, 44100u);
        EXPECT_EQ(audio->audio().channels.size(), src.channels);
        EXPECT_EQ(audio->audio().channels.front().size(), src.frames);
        // sox's own conversion gives the length to within a frame.
        const fs::path converted = dir.path() / (src.name + "_44k.wav");
        tool({"sox", (folder / "Audio Files" / (src.name + ".wav")).string(), "-r", "44100", converted.string()});
        const auto expected = soxi_frames(converted);
        // The counts are unsigned, so the smaller is taken from the larger: a plain difference
        // would wrap to a huge number whenever sox gave one frame more.
        EXPECT_LE(std::max(src.frames, expected) - std::min(src.frames, expected), 1u) << src.frames << " vs " << expected;
    }

    // Names made unique, the block before the master fader, selected.
    std::vector<std::string> names;
    for (const auto& t : s.tracks) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Drums", "Drums 1", "Keys", "Gone", "Main"}));
    std::vector<model::TrackId> ids;
    for (const auto& id : out["tracks"]) ids.push_back(model::TrackId{id.get<std::uint64_t>()});
    EXPECT_EQ(edit_of(s).selected_tracks, ids);

    // Both tracks that play "a" play the one new source.
    const model::Track& d = named(s, "Drums 1");
    const model::Track& k = named(s, "Keys");
    EXPECT_EQ(d.active()->clips[0].content.audio()->source, (*s.sources)[2].id);
    EXPECT_EQ(k.active()->clips[0].content.audio()->source, (*s.sources)[2].id);
    EXPECT_EQ(k.active()->clips[1].content.audio()->source, (*s.sources)[1].id);
    EXPECT_EQ(named(s, "Gone").active()->clips[0].content.audio()->source, missing.id);

    // Strip: no VCA or folder of the other session; buses by name, made when missing.
    EXPECT_EQ(d.mixer.vca, std::nullopt);
    EXPECT_EQ(d.folder, std::nullopt);
    const model::Bus* here_fx = s.bus_by_name("fx");
    ASSERT_NE(here_fx, nullptr);
    EXPECT_EQ(here_fx->name, "fx") << "the existing bus is reused";
    EXPECT_EQ(d.mixer.sends[1]->target, model::Route(model::Route::Bus{here_fx->id}));
    EXPECT_EQ(d.mixer.sends[1]->level_db, -6.0f);
    ASSERT_TRUE(d.mixer.sends[2]) << "a send to an unknown bus keeps its slot";
    EXPECT_EQ(d.mixer.sends[2]->target, model::Route(model::Route::None{}));
    EXPECT_EQ(d.mixer.sends[3]->target, model::Route(model::Route::Hardware{"Out 3-4"}));
    const model::Bus* made = s.bus_by_name("Stems");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->format, model::ChannelFormat::Quad);
    EXPECT_EQ(k.mixer.output, model::Route(model::Route::Bus{made->id}));
    // "fx" and "Stems" are the only two: the send to the unknown bus 999 did not cause one to be
    // made.
    EXPECT_EQ(s.busses.size(), 2u);
}

TEST_F(SessionData, PositionsFollowTheRate) {
    struct Case {
        // Each list holds the short clip first and the long one second, the order they have once
        // sorted. `env` is the second envelope point and `automation` the first automation point.
        std::uint32_t rate;
        std::vector<std::int64_t> starts, lengths, offsets;
        std::int64_t fade_in, fade_out, sync, env, automation;
    };
    // From 48 to 44.1 kHz positions scale by 0.91875: the long clip's start goes from 48000 to
    // 44100, its length from 24000 to 22050, its offset from 4800 to 4410 and the envelope point
    // from 2400 to 2205. At 48 kHz nothing moves, and at 96 kHz all of it doubles.
    const Case cases[] = {
        // 44.1 / 48: 80 -> 73.5 -> 74 and 3 -> 2.75625 -> 3, half away from zero.
        {44100, {74, 44100}, {3, 22050}, {0, 4410}, 441, 882, 4410, 2205, 44100},
        {48000, {80, 48000}, {3, 24000}, {0, 4800}, 480, 960, 4800, 2400, 48000},
        {96000, {160, 96000}, {6, 48000}, {0, 9600}, 960, 1920, 9600, 4800, 96000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Engine engine(here(c.rate));
        // The name is matched without regard to case. The track arrives as "Drums 1" because the
        // open session already has a "Drums".
        run_ok(engine, kId, params(R"(, "tracks": ["drums"])"));
        const model::Track& d = named(engine.session(), "Drums 1");
        const auto& clips = d.active()->clips;
        ASSERT_EQ(clips.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(clips[i].start, c.starts[i]);
            EXPECT_EQ(clips[i].length, c.lengths[i]);
            EXPECT_EQ(clips[i].content.audio()->offset, c.offsets[i]);
        }
        // Only the long clip was given fades, a sync point and an envelope, so these checks look
        // at clips[1] alone.
        EXPECT_EQ(clips[1].fade_in.len, c.fade_in);
        EXPECT_EQ(clips[1].fade_out.len, c.fade_out);
        EXPECT_EQ(clips[1].sync_point, c.sync);
        EXPECT_EQ(clips[1].gain_env[1].at, c.env);
        ASSERT_FALSE(d.automation.empty());
        EXPECT_EQ(d.automation[0].points->front().at, c.automation);
        const auto* audio = engine.session().pool.find(clips[1].content.audio()->source);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->audio().sample_rate, c.rate);
    }
}

TEST_F(SessionData, NamedTracksAndMasters) {
    Engine engine(here());
    // The 7 is not a string and is passed over. "keys" and "Keys" both match the same track, which
    // is then imported twice, and a master fader does come along when it is named.
    const json::Value out = run_ok(engine, kId, params(R"(, "tracks": ["keys", 7, "MAIN", "Keys"])"));
    EXPECT_EQ(out["tracks"].size(), 3u);
    EXPECT_EQ(out["sources"], 2) << "only what Keys plays";
    EXPECT_EQ(out["missing"], json::Value::array());
    std::vector<std::string> names;
    // Starting from Drums, Main: "Keys" goes before Main, then "Main 1" goes before Main, and then
    // "Keys 1" goes before "Main 1", which has become the first master fader.
    for (const auto& t : engine.session().tracks) names.push_back(t->name);
    // The place is found afresh for each track, so a track after an imported
    // master fader goes before it.
    EXPECT_EQ(names, (std::vector<std::string>{"Drums", "Keys", "Keys 1", "Main 1", "Main"}));
    EXPECT_EQ(named(engine.session(), "Main 1").kind, model::TrackKind::Master);

    // Without a master fader the block goes to the end.
    model::Session bare = model::Session::make("Bare", 44100);
    bare.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "First");
    Engine plain(bare);
    run_ok(plain, kId, params(R"(, "tracks": ["Gone"])"));
    EXPECT_EQ(plain.session().tracks.back()->name, "Gone");
}

// Many tracks of names the session already has, from a file without audio:
// names, places and ids are those of the tracks put in one at a time, the
// colours and the rest the other session's.
TEST_F(SessionData, ManyTracksOfTakenNamesArriveAsOneAtATime) {
    model::Session many = model::Session::make("Many", 48000);
    // The list mixes repeated names, names that already end in a number and one, "Bass 3", that is
    // free when its turn comes, so a wrong order of naming shows up in the result.
    std::vector<std::string> names = {"Bass", "Bass", "Drums", "Bass 1", "Bass 3"};
    for (int i = 0; i < 100; ++i) names.push_back("Bass");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The tracks are built by hand so that each carries its index in its colour and comments.
        // There are 105 of them, so the index fits in the colour's eight bits.
        model::Track t = model::Track::make(model::TrackId{many.alloc_id()}, names[i], model::TrackKind::Audio,
                                            model::ChannelFormat::Mono,
                                            model::Rgb{static_cast<std::uint8_t>(i), 7, 7});
        t.comments = fmt::format("track {}", i);
        many.tracks.push_back(model::Cow<model::Track>(std::move(t)));
    }
    many.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Main");
    const fs::path file = dir.path() / "many" / "Many.swexel";
    ASSERT_TRUE(io::write_session(many, file, false));

    model::Session start = here(48000);
    // The expected order shows this track landing between "Drums" and the master fader, although
    // the fader was added before it.
    start.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Bass 2");
    Engine engine(start);
    const json::Value out = run_ok(engine, kId, fmt::format(R"({{"path": "{}"}})", file.string()));

    std::vector<std::string> got;
    for (const auto& t : engine.session().tracks) got.push_back(t->name);
    // "Bass 2" is already taken. The first two "Bass" become "Bass" and "Bass 1", so the incoming
    // "Bass 1" has to be "Bass 1 1", while "Bass 3" is still free and keeps its name. The next
    // "Bass" finds 1, 2 and 3 in use and becomes "Bass 4", and the last of the hundred is "Bass
    // 103".
    std::vector<std::string> want = {"Drums", "Bass 2", "Bass", "Bass 1", "Drums 1", "Bass 1 1", "Bass 3"};
    for (int i = 0; i < 100; ++i) want.push_back(fmt::format("Bass {}", i + 4));
    want.push_back("Main");
    EXPECT_EQ(got, want);

    ASSERT_EQ(out["tracks"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // "Drums" and "Bass 2" stand before the imported block, hence the 2. The ids follow one
        // another without gaps because these tracks have no sources or clips to take ids in
        // between.
        const model::Track& t = *engine.session().tracks[2 + i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.id.value, start.next_id + i);
        EXPECT_EQ(out["tracks"][i], t.id.value);
        EXPECT_EQ(t.color, (model::Rgb{static_cast<std::uint8_t>(i), 7, 7}));
        EXPECT_EQ(t.comments, fmt::format("track {}", i));
    }
}

TEST_F(SessionData, OneUndoStepAndTheAudioSurvivesSaveAndOpen) {
    expect_one_undo_step(here(), kId, params());
    Engine engine(here());
    // A copy of the pool from before the import, to compare with after the undo.
    const auto pool = engine.session().pool;
    run_ok(engine, kId, params(R"(, "tracks": ["Drums", "Keys"])"));
    ASSERT_TRUE(engine.undo());
    EXPECT_TRUE(engine.session().pool == pool) << "undo takes the imported audio out of the pool";
    // The import has to be back in place before saving, or the round trip would only cover a
    // session without the imported audio.
    ASSERT_TRUE(engine.redo());
    expect_save_and_open_equal(engine, dir.path() / "here" / "Here.swexel");
}

TEST_F(SessionData, RefusalsChangeNothing) {
    const fs::path bad_text = dir.path() / "bad.swexel";
    write_text(bad_text, "{\"format_version\": 1}");
    const fs::path masters = dir.path() / "masters.swexel";
    {
        // A session with only a master fader: without a list of names the fader is left out, so
        // nothing remains to import.
        model::Session m = model::Session::make("M", 48000);
        m.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo, "Main");
        write_text(masters, *m.to_json());
    }
    const fs::path fifo = dir.path() / "fifo";
    // Opening a pipe to read it would wait for a writer, so the test would hang if the command did
    // not look at the kind of file first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path nowhere = dir.path() / "nowhere.swexel";
    // The expected message is taken from the parser itself, so this test follows along if the
    // parser's wording changes.
    const auto not_session = model::Session::from_json("{\"format_version\": 1}");
    ASSERT_FALSE(not_session);
    const std::string p = other_file.string();

    // One engine serves all the cases, since each refusal has to leave it as it was.
    Engine engine(here());
    // One unknown name refuses the whole import, even though "Keys" exists. An empty list is not
    // the same as no list: it asks for no tracks and is refused, while leaving it out imports the
    // ordinary tracks.
    expect_refusals_change_nothing(
        engine,
        {
            {kId, "{}", "bad parameters for `file.import_session_data`: `path` required"},
            {kId, R"({"path": " \t "})", "bad parameters for `file.import_session_data`: `path` required"},
            {kId, R"({"path": 7})", "bad parameters for `file.import_session_data`: `path` required"},
            {kId, fmt::format(R"({{"path": "{}"}})", nowhere.string()), nowhere.string() + ": No such file or directory"},
            {kId, fmt::format(R"({{"path": "{}"}})", fifo.string()), fifo.string() + ": not a regular file"},
            {kId, fmt::format(R"({{"path": "{}"}})", bad_text.string()),
             bad_text.string() + ": " + not_session.error().message()},
            {kId, fmt::format(R"({{"path": "{}", "tracks": ["Keys", "Nope"]}})", p),
             fmt::format("bad parameters for `file.import_session_data`: `{}` has no track named `Nope`", p)},
            {kId, fmt::format(R"({{"path": "{}", "tracks": []}})", p),
             "bad parameters for `file.import_session_data`: nothing to import"},
            {kId, fmt::format(R"({{"path": "{}"}})", masters.string()),
             "bad parameters for `file.import_session_data`: nothing to import"},
        });
}

TEST(LoadSource, ResolvesDecodesAndConvertsOrGivesNothing) {
    TempDir dir;
    write_wav(dir.path() / "tone.wav", sine(2, 4800, 48000));
    write_text(dir.path() / "noise.wav", "not audio at all");
    model::Source src;
    // Only the path is filled in, so the channel and frame counts checked below come from the
    // decoded file and not from the source's own record.
    src.path = "tone.wav";
    auto same = io::load_source(dir.path(), src, 48000);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->channels.size(), 2u);
    EXPECT_EQ(same->channels[0].size(), 4800u);
    auto converted = io::load_source(dir.path(), src, 24000);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->sample_rate, 24000u);
    // Half the rate gives half of the 4800 frames; the tolerance of one leaves room for how the
    // converter rounds the end.
    EXPECT_NEAR(static_cast<double>(converted->channels[0].size()), 2400.0, 1.0);
    src.path = (dir.path() / "tone.wav").string();
    EXPECT_TRUE(io::load_source("/elsewhere", src, 48000)) << "an absolute path ignores the folder";
    // A file that is not audio, a file that does not exist and a folder all give an empty result,
    // not an exception.
    for (const char* path : {"noise.wav", "absent.wav", "."}) {
        src.path = path;
        EXPECT_FALSE(io::load_source(dir.path(), src, 48000)) << path;
    }
}

}  // namespace
}  // namespace quorvane::engine::test

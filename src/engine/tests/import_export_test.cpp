// The File menu's stem bounce, MIDI, report and clip exports, the score setup
// and clip-group files, run by id; soxi and midicsv read the files back.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "command_checks.h"
#include "editing_fixture.h"
#include "engine/io/import.h"
#include "engine/inspect.h"
#include "files_support.h"
#include "fixture.h"
#include "render_fakes.h"
#include "reopen_support.h"

namespace quorvane::engine::test {
namespace {

// Runs a command that must leave the session alone: same snapshot, same
// revision, no undo step.
json::Value run_export(Engine& engine, std::string_view id, const std::string& params) {
    const auto before = engine.snapshot();
    const auto revision = engine.revision();
    // Steps are counted rather than expected to be zero, so the helper also works on an engine
    // that already has some.
    const auto steps = engine.undo_entries().size();
    json::Value out = run_ok(engine, id, params);
    EXPECT_EQ(engine.snapshot(), before) << id;
    EXPECT_EQ(engine.revision(), revision) << id;
    EXPECT_EQ(engine.undo_entries().size(), steps) << id;
    return out;
}

// soxi prints the one header field chosen by the flag. The trailing newline and spaces are
// stripped so that callers can compare with plain equality.
std::string soxi(const char* flag, const std::string& path) {
    auto run = quorvane::test::run_tool({"soxi", flag, path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Of the four tracks only Kick and Pad produce stems. Kick's clip runs to 4800, further than
// Pad's, and so sets the end of the session content. The fake mix is shared between the fixture
// and the engine, which lets a test change its channel count or read its recorded renders after
// the engine is open.
struct Stems : ::testing::Test {
    TempDir dir;
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();
    model::Session session = model::Session::make("Mix", 48000);

    Stems() {
        session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Kick");
        add_clip(session, session.tracks[0]->id, 0, 4800);
        const auto pad = session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Pad");
        add_clip(session, pad, 1000, 2000);
        const auto muted = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Muted");
        for (auto& t : session.tracks.mut_range())
            if (t->id == muted) t.mut().mixer.mute = true;
        session.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Verb");
        // A square wave of 50 samples per period, 25 up and 25 down. Each channel has its own
        // level, from 0.1 for the first to 0.6 for the sixth, so even the six-channel case stays
        // below full scale.
        mix->signal = [](std::size_t c, std::int64_t at) { return 0.1f * static_cast<float>(c + 1) * ((at % 50) < 25 ? 1 : -1); };
    }
    std::unique_ptr<Engine> open() {
        auto engine = std::make_unique<Engine>(session);
        engine->services.mix = mix;
        return engine;
    }
};

TEST_F(Stems, FormatAndDepthAreReadBackBySoxi) {
    ASSERT_TRUE(quorvane::test::have_tool("soxi"));
    auto engine = open();
    struct Case {
        const char* params;
        std::size_t mix_channels;
        const char* type;
        const char* bits;
        const char* channels;
        const char* encoding;
    };
    // Each row's parameters are pasted after "dir". Format names are case sensitive, so "AIFF" is
    // not recognised and gives wav, while "aif" and "aiff" both work. Depths may be numbers or
    // strings; 32 and "32f" mean float, and a missing or unsupported depth such as 8 gives 24. Six
    // mix channels stay six unless fold_down asks for stereo, and that value is trimmed and
    // matched without regard to case.
    const Case cases[] = {
        {R"("format": "AIFF")", 2, "wav", "24", "2", "Signed Integer PCM"},
        {R"("format": "aiff", "bit_depth": 16)", 2, "aiff", "16", "2", "Signed Integer PCM"},
        {R"("format": "aif", "bit_depth": "16")", 2, "aiff", "16", "2", "Signed Integer PCM"},
        {R"("format": "flac", "bit_depth": "16")", 2, "flac", "16", "2", "FLAC"},
        {R"("bit_depth": 32)", 2, "wav", "32", "2", "Floating Point PCM"},
        {R"("bit_depth": "32f", "format": "wav")", 6, "wav", "32", "6", "Floating Point PCM"},
        {R"("bit_depth": 8, "fold_down": " Stereo ")", 6, "wav", "24", "2", "Signed Integer PCM"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // The engine stays open across the cases, so the new channel count has to be picked up at
        // the next bounce.
        mix->mix_channels = c.mix_channels;
        // Each case gets its own folder, so stems with the same names from an earlier case cannot
        // be mistaken for this one's. The folder is not made here; the command has to create it.
        const auto folder = dir.path() / fmt::format("case{}", n++);
        const auto out = run_export(*engine, "file.bounce_stems",
                                    fmt::format(R"({{"dir": "{}", {}}})", folder.string(), c.params));
        ASSERT_EQ(out["files"].size(), 2u) << out.dump() << ": the muted track and the aux get no stem";
        const std::string kick = out["files"][0];
        EXPECT_EQ(fs::path(kick).parent_path(), folder);
        // The dot right after the track name shows that no number was added to the name.
        EXPECT_NE(kick.find("Mix - Kick."), std::string::npos) << kick;
        EXPECT_NE(out["files"][1].get<std::string>().find("Mix - Pad."), std::string::npos);
        // Every stem is written alike; the first one is read in full.
        for (const auto& f : out["files"]) EXPECT_EQ(soxi("-t", f.get<std::string>()), c.type) << f;
        EXPECT_EQ(soxi("-b", kick), c.bits);
        EXPECT_EQ(soxi("-c", kick), c.channels);
        EXPECT_EQ(soxi("-e", kick), c.encoding);
    }
}

TEST_F(Stems, RangeDefaultsToTheSessionContent) {
    auto engine = open();
    run_export(*engine, "file.bounce_stems", fmt::format(R"({{"dir": "{}"}})", (dir.path() / "a").string()));
    ASSERT_FALSE(mix->mix_renders.empty());
    // Every render covers the full session range, including the one for Pad, whose own clip ends
    // earlier. That keeps all stems the same length and aligned at sample 0.
    for (const auto& r : mix->mix_renders) EXPECT_EQ(r, (std::pair<std::int64_t, std::int64_t>{0, 4800}));

    // Without this the renders of the first bounce would still be in the list and fail the check
    // for the second range.
    mix->mix_renders.clear();
    run_export(*engine, "file.bounce_stems",
               fmt::format(R"({{"dir": "{}", "start": 100, "end": 700}})", (dir.path() / "b").string()));
    ASSERT_FALSE(mix->mix_renders.empty());
    for (const auto& r : mix->mix_renders) EXPECT_EQ(r, (std::pair<std::int64_t, std::int64_t>{100, 700}));
    // 700 - 100 = 600 samples, so the end is exclusive.
    EXPECT_EQ(soxi("-s", (dir.path() / "b" / "Mix - Kick.wav").string()), "600");
}

TEST_F(Stems, LongSessionAndTrackNamesStillMakeFileNames) {
    // Each name alone fits a file name; "{session} - {track}" of two long
    // names in four-byte letters did not.
    std::string long_name;
    // The letter takes four bytes in UTF-8, so the session name is 400 bytes long.
    for (int i = 0; i < 100; ++i) long_name += "\U0001D49C";
    session.name = long_name;
    // The cut is at 256 bytes, a multiple of four, so it leaves 64 whole letters. All tracks get
    // the same name, which makes the two stems collide as well.
    for (auto& t : session.tracks.mut_range()) t.mut().name = long_name.substr(0, 64 * 4);
    auto engine = open();
    const auto out = run_export(*engine, "file.bounce_stems", fmt::format(R"({{"dir": "{}"}})", dir.path().string()));
    ASSERT_EQ(out["files"].size(), 2u) << out.dump();
    std::set<std::string> names;
    for (const auto& f : out["files"]) {
        const std::string name = fs::path(f.get<std::string>()).filename().string();
        // Joined uncut, the names would take 400 + 3 + 256 = 659 bytes before the extension, and
        // common file systems allow 255 bytes for one name.
        EXPECT_LE(name.size(), 255u) << name;
        // Shortening must stop between letters; a cut inside a four-byte letter would leave
        // invalid UTF-8.
        EXPECT_TRUE(base::is_valid_utf8(name)) << name;
        EXPECT_TRUE(fs::is_regular_file(f.get<std::string>())) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 2u) << "names cut alike still get a number each";
}

TEST_F(Stems, NeedTracksUnlessATargetKeyIsGiven) {
    Engine engine(model::Session::make("Empty", 48000));
    engine.services.mix = mix;
    const std::string folder = (dir.path() / "none").string();
    EXPECT_EQ(run_fail(engine, "file.bounce_stems", fmt::format(R"({{"dir": "{}"}})", folder)),
              "`file.bounce_stems` is not available: the session has no tracks");
    // "start" counts as a target key even though it names no track. It lifts the refusal, and the
    // bounce then succeeds with an empty file list.
    const auto out = run_export(engine, "file.bounce_stems", fmt::format(R"({{"dir": "{}", "start": 0}})", folder));
    EXPECT_EQ(out, J(R"({"files": []})"));
}

// Two instrument tracks with notes and an audio track; "Bass" is selected.
struct Exports : ::testing::Test {
    TempDir dir;
    Sheet sheet;
    model::TrackId keys, bass, gtr;
    model::ClipId take;
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();

    Exports() {
        keys = sheet.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
        bass = sheet.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Bass");
        gtr = sheet.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Gtr");
        sheet.midi(keys, 0, 48000, {0, 480});
        sheet.midi(bass, 24000, 48000, {0});
        take = sheet.audio(gtr, 0, 4800);
        // Bass is selected so that the MIDI test can tell an export of everything from an export
        // of the selection.
        edit_mut(sheet.session).selected_tracks = {bass};
    }
    // The engine is built from the sheet's session, so a test that needs other content must change
    // the sheet before calling this.
    std::unique_ptr<Engine> open() {
        auto engine = std::make_unique<Engine>(sheet.session);
        engine->services.mix = mix;
        return engine;
    }
    // Only builds a path inside the temporary folder; nothing is created there.
    std::string at(const char* name) const { return (dir.path() / name).string(); }
};

TEST_F(Exports, MidiExportHoldsOnlyTheNamedTracks) {
    ASSERT_TRUE(quorvane::test::have_tool("midicsv"));
    auto engine = open();
    struct Case {
        const char* targets;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // Naming Gtr together with Bass is accepted and the audio track is simply left out. Only a
    // request in which no track holds MIDI is refused, as checked after the loop.
    const Case cases[] = {
        {"", {"Keys", "Bass"}, {}},  // the selection does not narrow the export
        {R"(, "track": "Keys")", {"Keys"}, {"Bass"}},
        {R"(, "tracks": ["Bass", "Gtr"])", {"Bass"}, {"Keys", "Gtr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets);
        // The cases all write to the same path, so each export replaces the file of the one
        // before.
        const std::string path = at("out.mid");
        const auto out = run_export(*engine, "file.export_midi", fmt::format(R"({{"path": "{}"{}}})", path, c.targets));
        EXPECT_EQ(out["path"], path);
        // The answered size must equal the size on disk, which would fail if the tail of a longer
        // earlier file were left behind.
        EXPECT_EQ(out["bytes"].get<std::size_t>(), fs::file_size(path));
        const auto csv = quorvane::test::run_tool({"midicsv", path});
        ASSERT_EQ(csv.exit_code, 0) << csv.err;
        // midicsv prints a track name as a Title_t record with the name in quotes. Searching for
        // the quoted form matches whole names only.
        for (const char* name : c.present)
            EXPECT_NE(csv.out.find(fmt::format("Title_t, \"{}\"", name)), std::string::npos) << name << "\n" << csv.out;
        for (const char* name : c.absent)
            EXPECT_EQ(csv.out.find(fmt::format("Title_t, \"{}\"", name)), std::string::npos) << name << "\n" << csv.out;
    }
    // An audio track alone holds no MIDI; the file in place is not replaced.
    const std::string before = file_text(at("out.mid"));
    EXPECT_EQ(run_fail(*engine, "file.export_midi", fmt::format(R"({{"path": "{}", "track": "Gtr"}})", at("out.mid"))),
              "bad parameters for `file.export_midi`: none of the requested tracks hold MIDI");
    EXPECT_EQ(file_text(at("out.mid")), before);
}

TEST_F(Exports, SessionTextIsAnsweredAndWritten) {
    auto engine = open();
    // The expected text is built from the same engine before the command runs, so the command must
    // answer exactly what the inspection function gives.
    const std::string expected = inspect::session_text(*engine);
    // Without a path the answer holds the text and nothing else.
    EXPECT_EQ(run_export(*engine, "file.export_session_text", "{}"), json::Value({{"text", expected}}));
    const std::string path = at("info.txt");
    write_text(path, "an older, longer report that must not survive in part");
    const auto out = run_export(*engine, "file.export_session_text", fmt::format(R"({{"path": "{}"}})", path));
    EXPECT_EQ(out["text"], expected);
    EXPECT_EQ(file_text(path), expected);

    // Missing parent folders are not created here, unlike the bounce folder; the error is the path
    // followed by the system's message.
    const std::string nowhere = at("no/such/folder/info.txt");
    EXPECT_EQ(run_fail(*engine, "file.export_session_text", fmt::format(R"({{"path": "{}"}})", nowhere)),
              nowhere + ": No such file or directory");
}

TEST_F(Exports, ClipsAreWrittenOnePerClip) {
    auto engine = open();
    const std::string folder = at("clips");
    // Only the Gtr clip is listed, so the MIDI clips on the other tracks must not add files.
    // "format" is passed although this command does not use it.
    const auto out = run_export(*engine, "file.export_clips",
                                fmt::format(R"({{"dir": "{}", "clips": [{}], "format": "flac"}})", folder, take.value));
    EXPECT_EQ(out, json::Value({{"written", 1}, {"dir", folder}}));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(e.path().extension(), ".wav") << "\"format\" is not read";
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(Exports, RefusalsChangeNothing) {
    auto engine = open();
    const std::string missing = at("missing.swgrp");
    // Each row is a command, its parameters and the expected message. A value of the wrong type,
    // such as 3 or null, is treated like a missing one. Two rows take their expected message from
    // a call made while the table is built. For the unknown track that call uses another path, so
    // the message must not depend on the path.
    expect_refusals_change_nothing(
        *engine,
        {
            {"file.bounce_stems", "{}", "bad parameters for `file.bounce_stems`: `dir` required"},
            {"file.bounce_stems", R"({"dir": 3})", "bad parameters for `file.bounce_stems`: `dir` required"},
            {"file.bounce_stems", fmt::format(R"({{"dir": "{}", "fold_down": "quad"}})", at("s")),
             "bad parameters for `file.bounce_stems`: unknown fold_down `quad` (use \"stereo\")"},
            {"file.export_midi", R"({"path": null})", "bad parameters for `file.export_midi`: `path` required"},
            {"file.export_midi", fmt::format(R"({{"path": "{}", "track": "Nope"}})", at("m.mid")),
             run_fail(*engine, "file.export_midi", R"({"path": "x", "track": "Nope"})")},
            {"file.export_clips", R"({"clips": [1]})", "bad parameters for `file.export_clips`: `dir` required"},
            {"file.export_clips", fmt::format(R"({{"dir": "{}", "clips": []}})", at("c")),
             "bad parameters for `file.export_clips`: no clips selected"},
            {"file.export_clip_groups", "{}", "bad parameters for `file.export_clip_groups`: `path` required"},
            {"file.import_clip_groups", R"({"path": ["x"]})",
             "bad parameters for `file.import_clip_groups`: `path` required"},
            {"file.import_clip_groups", fmt::format(R"({{"path": "{}"}})", missing),
             run_fail(*engine, "file.import_clip_groups", fmt::format(R"({{"path": "{}"}})", missing))},
        });
    // The messages the engine supplied for its own comparison are checked here for content: one
    // must name the unknown track, the other the missing file.
    EXPECT_NE(run_fail(*engine, "file.export_midi", R"({"path": "x", "track": "Nope"})").find("Nope"), std::string::npos);
    EXPECT_NE(run_fail(*engine, "file.import_clip_groups", fmt::format(R"({{"path": "{}"}})", missing)).find(missing),
              std::string::npos);
    // This folder was given only in the row with the unknown fold_down, so that value has to be
    // checked before any folder is made.
    EXPECT_FALSE(fs::exists(at("s"))) << "no folder is made for a refused bounce";
}

// The defaults are "Untitled", an empty composer, 4 bars and track names shown. Bars are cut to a
// whole number and kept within 1 to 16: 40 gives 16, 3.9 gives 3 and 0.5 gives 1. A value of the
// wrong type leaves its field as it was, so "8" as a string keeps 4 and a title of 5 keeps
// "Untitled".
TEST(ScoreSetupCommand, ClampsKeepsAndAnswersTheStoredSetup) {
    struct Case {
        const char* params;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"bars_per_system": 40})",
         R"({"title": "Untitled", "composer": "", "bars_per_system": 16, "show_track_names": true})"},
        {R"({"bars_per_system": 0.5})",
         R"({"title": "Untitled", "composer": "", "bars_per_system": 1, "show_track_names": true})"},
        {R"({"bars_per_system": 3.9, "title": "Suite", "composer": "Me", "show_track_names": false})",
         R"({"title": "Suite", "composer": "Me", "bars_per_system": 3, "show_track_names": false})"},
        {R"({"bars_per_system": "8", "title": 5, "show_track_names": 1})",
         R"({"title": "Untitled", "composer": "", "bars_per_system": 4, "show_track_names": true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // Each case needs a new engine, because a setup stored by the case before would show
        // through wherever a value is ignored.
        Engine engine(model::Session::make_default());
        EXPECT_EQ(run_ok(engine, "file.score_setup", c.params), J(c.answer));
        // What was stored is what a later call with no parameters answers.
        EXPECT_EQ(run_ok(engine, "file.score_setup", "{}"), J(c.answer));
        // The session handed over already holds this setup, so one undo step is expected even when
        // the stored values stay the same.
        expect_one_undo_step(engine.session(), "file.score_setup", c.params);
    }
    Engine engine(model::Session::make_default());
    const auto revision = engine.revision();
    run_ok(engine, "file.score_setup", "{}");
    EXPECT_GT(engine.revision(), revision) << "an empty call still counts as a change";
    EXPECT_EQ(engine.undo_entries().size(), 1u);
}

TEST_F(Exports, ClipGroupsGoOutAndComeBackSelected) {
    // The source needs audio for the group file to carry it.
    model::Session& s = sheet.session;
    // The list is cleared and a source with real audio is added in its place. The Gtr clips then
    // have to be pointed at the new source, since the one they referred to is no longer listed.
    // This must happen before open().
    s.sources.mut().clear();
    const auto source = io::add_source(s, "tone", sine(1, 9600, 48000), std::nullopt, audio_io::FileFormat::Wav);
    for (auto& h : s.tracks.mut_range())
        if (h->id == gtr)
            for (auto& c : h.mut().active_mut()->clips) c.content = model::AudioContent{source, 100};
    auto engine = open();
    const std::string file = at("group.swgrp");
    EXPECT_EQ(run_export(*engine, "file.export_clip_groups", fmt::format(R"({{"path": "{}", "clips": [{}]}})", file, take.value)),
              json::Value({{"path", file}, {"clips", 1}}));
    // An id that matches no clip is dropped, so [999] ends in the same refusal as an empty list.
    for (const char* clips : {"[]", "[999]"})
        EXPECT_EQ(run_fail(*engine, "file.export_clip_groups", fmt::format(R"({{"path": "{}", "clips": {}}})", at("e"), clips)),
                  "bad parameters for `file.export_clip_groups`: no clips to export")
            << clips;

    // The receiving session starts with a selected clip and an edit selection at 5000. The clip
    // shows that the clip selection is replaced, and the 5000 shows which position is used when
    // "at" is missing.
    model::Session target = model::Session::make("Other", 48000);
    const auto lane = target.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Lane");
    const auto old_clip = add_clip(target, lane, 0, 10);
    edit_mut(target).selected_clips = {old_clip};
    edit_mut(target).selection = {5000, 6000};
    Engine other(target);
    // The explicit -100 takes precedence over the edit selection and is then raised to 0, so the
    // clip does not land at 5000.
    const auto out = run_ok(other, "file.import_clip_groups", fmt::format(R"({{"path": "{}", "at": -100}})", file));
    ASSERT_EQ(out["clips"].size(), 1u) << out.dump();
    // The answer lists the ids the clips have in the receiving session; they are what later
    // lookups must use.
    const model::ClipId placed{out["clips"][0].get<std::uint64_t>()};
    EXPECT_EQ(edit_of(other.session()).selected_clips, std::vector<model::ClipId>{placed}) << "the old selection is replaced";
    const auto hit = find_clip(other.session(), placed);
    // The lookup may find nothing, so this has to stop the test before the track and clip are read
    // through it.
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->second->start, 0) << "a negative position becomes 0";
    EXPECT_EQ(hit->second->length, 4800);

    // Without "at" the group lands at the edit selection's start, on the named track.
    const auto again = run_ok(other, "file.import_clip_groups", fmt::format(R"({{"path": "{}", "track": "Lane"}})", file));
    const auto second = find_clip(other.session(), model::ClipId{again["clips"][0].get<std::uint64_t>()});
    ASSERT_TRUE(second);
    // The start of 5000 also shows that the first import left the edit selection where it was.
    EXPECT_EQ(second->second->start, 5000);
    EXPECT_EQ(second->first->id, lane);

    Engine fresh(target);
    expect_one_undo_step(target, "file.import_clip_groups", fmt::format(R"({{"path": "{}"}})", file));
    run_ok(fresh, "file.import_clip_groups", fmt::format(R"({{"path": "{}"}})", file));
    // The session saved and reopened here already contains the imported group, so the placed clip
    // and its source have to survive the round trip as well as the import.
    expect_save_and_open_equal(fresh, dir.path() / "after" / "After.swexel");
}

}  // namespace
}  // namespace quorvane::engine::test

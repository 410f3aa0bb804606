// Clip-gain render, track commit, stems, and the MIDI and clip exports.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio-io/decode.h"
#include "editing_fixture.h"
#include "engine/io/save.h"
#include "engine/renders/render_tracks.h"
#include "fixture.h"
#include "render_fakes.h"
#include "support/run_tool.h"
#include "support/strangers_link.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

namespace fs = std::filesystem;

// Checks the renders that turn tracks and clips into new sources, new tracks or files, with a fake
// mix standing in for the real one. A test first fills the session in `sheet`, then builds an
// Engine from it, and only then calls a render with that engine and `mix`. What the fake plays is
// set per track id in `mix.timeline`, and `mix.seen` is handed the session a render works on,
// which can differ from the engine's own. Results are read back through the engine's session, from
// the written files, or with midicsv and sox. Several refusals are also checked by comparing
// engine snapshots from before and after.
struct TrackRenders : ::testing::Test {
    Sheet sheet;
    FakeMix mix;
    quorvane::test::TempDir dir{"quorvane-renders"};

    // Tracks are appended, so the order of these calls gives the index that later `tracks.mut(n)`
    // lines use; a track added earlier in a test shifts them.
    model::TrackId named(const char* name, model::TrackKind kind = model::TrackKind::Audio) {
        return sheet.session.add_track(kind, model::ChannelFormat::Mono, name);
    }
};

TEST_F(TrackRenders, ClipGainBakesIntoANewSourceWithoutTheFades) {
    const auto t = sheet.track();
    const auto id = sheet.audio(t, 1000, 4000, 300);
    auto& c = sheet.playlist(t).clips[0];
    c.name = "Kick";
    c.gain_db = -6.0f;
    c.gain_env = {{0, -3.0f}};
    c.stretch = 2.0;
    c.fade_in = {100, model::FadeShape::Linear};
    c.fade_out = {200, model::FadeShape::SCurve};
    // This clip covers 3000..7000 and so overlaps the first, which covers 1000..5000. Without it,
    // the check that the render sees one clip would not show that neighbours are left out.
    sheet.audio(t, 3000, 4000);  // over the end of the first
    const auto notes = sheet.midi(t, 9000, 100, {0});
    Engine engine(sheet.session);
    mix.timeline[t.value].assign(6000, 0.5f);
    std::vector<model::Clip> rendered;
    // Copies the clips out during the render, because the session passed here is the one prepared
    // for the mix and the engine's session never shows that state.
    mix.seen = [&](const model::Session& s) { rendered = s.track(t)->active()->clips; };

    const auto before = engine.snapshot();
    // A MIDI clip and an unknown id both give false, and the snapshot taken just before covers the
    // two calls together.
    EXPECT_FALSE(renders::render_clip_gain(engine, mix, notes));
    EXPECT_FALSE(renders::render_clip_gain(engine, mix, model::ClipId{4242}));
    EXPECT_EQ(engine.snapshot(), before) << "nothing taken for change";

    ASSERT_TRUE(renders::render_clip_gain(engine, mix, id));
    ASSERT_EQ(rendered.size(), 1u) << "the clip alone";
    // The fades are off only while rendering. They stay on the clip afterwards, so baking them in
    // as well would apply them twice.
    EXPECT_EQ(rendered[0].fade_in.len, 0);
    EXPECT_EQ(rendered[0].fade_out.len, 0);
    EXPECT_EQ(rendered[0].gain_db, -6.0f) << "gain and envelope are rendered";
    // The range is start and end, not start and length: 1000 and 1000 + 4000 = 5000.
    EXPECT_EQ(mix.clip_renders.back(), (std::pair<std::int64_t, std::int64_t>{1000, 5000}));

    const auto& done = clip_in(engine.session(), id);
    // The new source is appended to the list, so the last entry is the one this render made.
    const auto& source = engine.session().sources->back();
    EXPECT_EQ(source.name, "Kick_gain");
    EXPECT_EQ(source.frames, 4000u);
    EXPECT_EQ(done.content.audio()->source, source.id);
    EXPECT_EQ(done.content.audio()->offset, 0);
    // Gain, envelope and stretch are now part of the samples, so the clip goes back to neutral
    // values; leaving -6 dB here would lower the sound a second time.
    EXPECT_EQ(done.gain_db, 0.0f);
    EXPECT_TRUE(done.gain_env.empty());
    EXPECT_EQ(done.stretch, 1.0);
    EXPECT_EQ(done.fade_in, (model::Fade{100, model::FadeShape::Linear}));
    EXPECT_EQ(done.fade_out, (model::Fade{200, model::FadeShape::SCurve}));
    EXPECT_EQ(done.start, 1000);
    EXPECT_EQ(done.length, 4000);
}

TEST_F(TrackRenders, CommitMakesATrackBelowAndRetiresTheOriginal) {
    const auto first = named("Keys");
    const auto gtr = named("Gtr");
    const auto last = named("Vox");
    sheet.audio(gtr, 0, 96000);
    // Index 1 is the track named Gtr, the second one added.
    auto& g = sheet.session.tracks.mut(1).mut();
    g.mixer.volume_db = -4.5f;
    // The volume, a send in slot 2 and an insert in slot 0 are set so that the new track shows
    // which of them a commit carries over: volume and sends, but no insert.
    g.mixer.sends[2] = model::SendSlot{};
    g.mixer.inserts[0] = model::Insert{};
    const auto midi_track = named("Notes", model::TrackKind::Midi);
    // The MIDI track gets a clip so that its refusal further down comes from its kind and not from
    // being empty.
    sheet.midi(midi_track, 0, 1000, {0});
    Engine engine(sheet.session);
    mix.timeline[gtr.value].assign(96000, 0.25f);

    const auto made = renders::commit_track(engine, mix, gtr);
    ASSERT_TRUE(made);
    const auto& s = engine.session();
    std::vector<std::string> order;
    for (const auto& h : s.tracks) order.push_back(h->name);
    // The new track goes directly after its original, not at the end of the session.
    EXPECT_EQ(order, (std::vector<std::string>{"Keys", "Gtr", "Gtr.cm", "Vox", "Notes"}));
    const model::Track& fresh = *s.track(*made);
    EXPECT_EQ(fresh.kind, model::TrackKind::Audio);
    EXPECT_EQ(fresh.format, model::ChannelFormat::Mono);
    EXPECT_EQ(fresh.mixer.volume_db, -4.5f);
    EXPECT_EQ(fresh.mixer.sends, s.track(gtr)->mixer.sends);
    EXPECT_FALSE(fresh.mixer.inserts[0]) << "no inserts: they are in the render";
    ASSERT_EQ(fresh.active()->clips.size(), 1u);
    const auto& clip = fresh.active()->clips[0];
    EXPECT_EQ(clip.name, "Gtr.cm");
    EXPECT_EQ(clip.start, 0);
    // The committed clip is twice as long as the 96000 samples of the original, and the new source
    // has the same 192000 frames, so the clip plays all of it from its start.
    EXPECT_EQ(clip.length, 192000);
    EXPECT_EQ(s.sources->back().name, "Gtr");
    EXPECT_EQ(s.sources->back().frames, 192000u);
    EXPECT_EQ(clip.content.audio()->source, s.sources->back().id);
    // The original stays in the session with its clips, only hidden and inactive, and the tracks
    // around it are not hidden.
    EXPECT_TRUE(s.track(gtr)->hidden);
    EXPECT_TRUE(s.track(gtr)->inactive);
    EXPECT_FALSE(s.track(first)->hidden || s.track(last)->hidden);

    // The original is hidden and inactive by now and can still be committed. The name Gtr.cm is
    // taken, so the second track has to get another one.
    const auto again = renders::commit_track(engine, mix, gtr);
    ASSERT_TRUE(again);
    EXPECT_NE(engine.session().track(*again)->name, "Gtr.cm") << "made unique";

    const auto before = engine.snapshot();
    EXPECT_FALSE(renders::commit_track(engine, mix, midi_track)) << "MIDI renders only through an instrument";
    EXPECT_FALSE(renders::commit_track(engine, mix, first)) << "no clips";
    EXPECT_FALSE(renders::commit_track(engine, mix, model::TrackId{999}));
    EXPECT_EQ(engine.snapshot(), before);
}

TEST_F(TrackRenders, StemsPerEligibleTrackEachSoloed) {
    // The slash cannot stand in a file name, so the stems below start with Song_1.
    sheet.session.name = "Song/1";
    const auto bass = named("Bass");
    const auto bass2 = named("Bass?");  // sanitizes to the same file name as "Bass_"
    const auto bass3 = named("Bass_");
    named("Muted");
    // Index 3 is the track just added, after the three basses. Muted and inactive tracks get no
    // stem, and neither does the Aux track.
    sheet.session.tracks.mut(3).mut().mixer.mute = true;
    const auto off = named("Off");
    sheet.session.tracks.mut(4).mut().inactive = true;
    named("FX", model::TrackKind::Aux);
    // An instrument track is eligible like an audio one. None of the tracks in this test has a
    // clip, so being empty does not rule a track out.
    const auto keys = named("Keys", model::TrackKind::Instrument);
    Engine engine(sheet.session);
    std::vector<std::vector<model::TrackId>> soloed;
    // Notes the soloed tracks of each render. The expected list then proves one render per stem,
    // in track order, with exactly one track soloed in each.
    mix.seen = [&](const model::Session& s) {
        std::vector<model::TrackId> on;
        for (const auto& h : s.tracks)
            if (h->mixer.solo) on.push_back(h->id);
        soloed.push_back(on);
    };
    mix.signal = [](std::size_t, std::int64_t at) { return at % 2 ? 0.25f : -0.25f; };
    audio_io::EncodeOptions options;
    options.format = audio_io::FileFormat::Flac;
    // Neither level of this folder exists yet; the bounce has to create both.
    const auto folder = dir.path() / "stems" / "deep";
    auto paths = renders::bounce_stems_with(engine, mix, folder, 0, 4800, options, false);
    ASSERT_TRUE(paths) << paths.error().message();
    const auto p = [&](const char* name) { return (folder / name).string(); };
    // Bass? becomes Bass_ and takes that name first, so the track really called Bass_ gets the
    // suffix -2. The extension follows the format in the options.
    EXPECT_EQ(*paths, (std::vector<std::string>{p("Song_1 - Bass.flac"), p("Song_1 - Bass_.flac"),
                                                p("Song_1 - Bass_-2.flac"), p("Song_1 - Keys.flac")}));
    EXPECT_EQ(soloed, (std::vector<std::vector<model::TrackId>>{{bass}, {bass2}, {bass3}, {keys}}));
    for (const auto& path : *paths) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto decoded = audio_io::decode(bytes, path);
        ASSERT_TRUE(decoded) << path;
        EXPECT_EQ(decoded->first.frames, 4800u);
        EXPECT_EQ(decoded->first.format, audio_io::FileFormat::Flac);
    }
    (void)off;

    Engine empty(model::Session::make_default());
    const auto bare = dir.path() / "none";
    // Having no eligible track is a success with an empty list, and the folder is still created.
    auto nothing = renders::bounce_stems_with(empty, mix, bare, 0, 10, options, false);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_TRUE(fs::is_directory(bare));

    const auto blocked = dir.path() / "file";
    // A plain file stands where a folder is needed, so `sub` cannot be made beneath it.
    std::ofstream(blocked) << "x";
    auto refused = renders::bounce_stems_with(engine, mix, blocked / "sub", 0, 10, options, false);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the wording of the reason after the colon open.
    EXPECT_EQ(refused.error().message().rfind((blocked / "sub").string() + ": ", 0), 0u) << refused.error().message();
}

TEST_F(TrackRenders, MidiExportReadBackByMidicsv) {
    const auto keys = named("Keys", model::TrackKind::Instrument);
    // At 120 bpm, 24000 samples are half a second, one quarter note or 960 ticks. The notes at 0
    // and 480 ticks within the clip therefore land at 960 and 1440 in the file.
    sheet.midi(keys, 24000, 48000, {0, 480});
    // A MIDI time signature holds its numerator in one byte, which 300 does not fit.
    sheet.session.tempo.meters.push_back(time::MeterEvent{3840, 300, 4});
    sheet.session.add_marker("Verse", model::MarkerKind::Marker, 48000, 48000);
    // A selection has a start and an end, but the check below looks for a marker at its start:
    // 96000 samples are two seconds, or 3840 ticks.
    sheet.session.add_marker("Take", model::MarkerKind::Selection, 96000, 100000);
    const auto audio = named("Gtr");
    Engine engine(sheet.session);

    auto bytes = renders::export_midi(engine, std::nullopt);
    ASSERT_TRUE(bytes) << bytes.error().message();
    ASSERT_TRUE(quorvane::test::have_tool("midicsv"));
    const auto path = dir.path() / "out.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    auto csv = quorvane::test::run_tool({"midicsv", path.string()});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    // The patterns begin with a comma so that 960 cannot match the tail of a longer number; the
    // track number before it is left unchecked.
    const auto has = [&](const std::string& line) { return csv.out.find(line) != std::string::npos; };
    // Format 1, two tracks, 960 ticks to the quarter. The two are the conductor track and Keys;
    // the audio track adds none.
    EXPECT_TRUE(has("Header, 1, 2, 960")) << csv.out;
    EXPECT_TRUE(has(", 960, Note_on_c, 0, 60, ")) << "a quarter note in at 120 bpm\n" << csv.out;
    EXPECT_TRUE(has(", 1440, Note_on_c, 0, 61, ")) << csv.out;
    // midicsv prints the denominator as a power of two, so 4, 2 means 4/4.
    EXPECT_TRUE(has(", 3840, Time_signature, 4, 2, ")) << "300/4 becomes 4/4\n" << csv.out;
    EXPECT_TRUE(has(", 1920, Marker_t, \"Verse\"")) << csv.out;
    EXPECT_TRUE(has(", 3840, Marker_t, \"Take\"")) << csv.out;
    // Tempo is in microseconds per quarter note: 500000 is 120 bpm.
    EXPECT_TRUE(has(", 0, Tempo, 500000")) << csv.out;
    EXPECT_TRUE(has("Title_t, \"Keys\"")) << csv.out;

    auto refused = renders::export_midi(engine, std::vector<model::TrackId>{audio});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "bad parameters for `file.export_midi`: none of the requested tracks hold MIDI");
    // An empty list is refused too. It is not the same as no list, which stands for the whole
    // session.
    EXPECT_FALSE(renders::export_midi(engine, std::vector<model::TrackId>{}));

    Engine bare(model::Session::make_default());
    // With no list given, a session without MIDI still exports a valid file that holds the tempo.
    auto conductor = renders::export_midi(bare, std::nullopt);
    ASSERT_TRUE(conductor);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(conductor->data()), static_cast<std::streamsize>(conductor->size()));
    csv = quorvane::test::run_tool({"midicsv", path.string()});
    EXPECT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_NE(csv.out.find("Tempo, 500000"), std::string::npos) << csv.out;
}

TEST_F(TrackRenders, ClipExportNamesEachFileFreely) {
    const auto t = named("Drums");
    const auto a = sheet.audio(t, 0, 4800);
    const auto b = sheet.audio(t, 9600, 2400);
    sheet.playlist(t).clips[0].name = "Kick";
    sheet.playlist(t).clips[1].name = "Kick";
    Engine engine(sheet.session);
    mix.timeline[t.value].assign(12000, 0.5f);
    // The unknown id sits between the two real ones, so it must be skipped without ending the
    // export; the count is 2, not 3.
    const model::ClipId ids[] = {a, model::ClipId{777}, b};
    const auto folder = dir.path() / "clips";
    auto n = renders::export_clips(engine, mix, ids, folder);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 2u);
    ASSERT_TRUE(quorvane::test::have_tool("sox"));
    struct Case {
        const char* file;
        const char* samples;
    };
    // Names are given out in the order of the ids, and the differing lengths show which clip went
    // into which file.
    for (const auto& c : {Case{"Kick.wav", "4800"}, Case{"Kick-2.wav", "2400"}}) {
        auto info = quorvane::test::run_tool({"sox", "--i", (folder / c.file).string()});
        ASSERT_EQ(info.exit_code, 0) << c.file << info.err;
        EXPECT_NE(info.out.find("Precision      : 24-bit"), std::string::npos) << info.out;
        // The equals sign before the number keeps a longer count that ends in the same digits from
        // matching.
        EXPECT_NE(info.out.find(fmt::format("= {} samples", c.samples)), std::string::npos) << info.out;
    }
    // A second export overwrites nothing: numbering passes over the files already there and goes
    // on with -3 and -4.
    EXPECT_EQ(renders::export_clips(engine, mix, ids, folder).value_or(0), 2u);
    EXPECT_TRUE(fs::exists(folder / "Kick-3.wav") && fs::exists(folder / "Kick-4.wav"));
}

// The folder of stems and exported clips is walked as every output's: another
// user's link in a shared sticky folder is refused, and nothing (no folder, no
// file) is made where it leads; the user's own link is followed.
TEST_F(TrackRenders, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    ::quorvane::test::StrangersLink planted;
    ASSERT_TRUE(::quorvane::test::plant_strangers_link(dir.path(), "out", planted));
    const fs::path& shared = planted.shared;
    const fs::path& target = planted.target;

    const auto t = named("Drums");
    const auto clip = sheet.audio(t, 0, 480);
    sheet.playlist(t).clips[0].name = "Kick";
    Engine engine(sheet.session);
    mix.timeline[t.value].assign(480, 0.5f);
    audio_io::EncodeOptions options;
    const model::ClipId ids[] = {clip};
    // Both writers are wrapped to give the same result type, so one loop can put them through the
    // same folders.
    struct Case {
        const char* what;
        std::function<std::expected<void, EngineError>(const fs::path&)> write;
    } cases[] = {
        {"stems", [&](const fs::path& folder) -> std::expected<void, EngineError> {
             auto r = renders::bounce_stems_with(engine, mix, folder, 0, 480, options, false);
             if (!r) return std::unexpected(r.error());
             return {};
         }},
        {"clips", [&](const fs::path& folder) -> std::expected<void, EngineError> {
             auto r = renders::export_clips(engine, mix, ids, folder);
             if (!r) return std::unexpected(r.error());
             return {};
         }},
    };
    for (const Case& c : cases) {
        // The link is tried as the last part of the path and as a parent of folders that do not
        // exist yet, since creating those would already write through it.
        for (const fs::path& folder : {shared / "out", shared / "out" / "Stems" / "deep"}) {
            SCOPED_TRACE(fmt::format("{} into {}", c.what, folder.string()));
            auto r = c.write(folder);
            ASSERT_FALSE(r);
            // The message names the whole folder asked for, not the link within it.
            EXPECT_EQ(r.error().message(), folder.string() + ": belongs to another user");
        }
    }
    EXPECT_TRUE(fs::is_empty(target)) << "made through the link";

    // The test's own user makes this link to the same target, so its success shows that the owner
    // decides and not the mere presence of a link.
    fs::create_directory_symlink(target, shared / "mine");
    ASSERT_TRUE(cases[0].write(shared / "mine" / "Stems"));
    ASSERT_TRUE(cases[1].write(shared / "mine" / "Clips"));
    EXPECT_TRUE(fs::exists(target / "Stems" / fmt::format("{} - Drums.wav", io::sanitize_name(engine.session().name))));
    EXPECT_TRUE(fs::exists(target / "Clips" / "Kick.wav"));
}

TEST_F(TrackRenders, RendersThatWouldComeBackShortAreNotMade) {
    // 64 channels: one render holds 8388608 frames.
    const auto wide = sheet.session.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(7), "Wide");
    // One frame more than fits: 8388608 frames of 64 channels are 536870912 samples.
    const auto clip = sheet.audio(wide, 0, 8'388'609);
    sheet.playlist(wide).clips[0].name = "Long";
    Engine engine(sheet.session);
    const auto before = engine.snapshot();
    EXPECT_FALSE(renders::render_clip_gain(engine, mix, clip));
    EXPECT_FALSE(renders::commit_track(engine, mix, wide));
    const model::ClipId ids[] = {clip};
    auto exported = renders::export_clips(engine, mix, ids, dir.path());
    ASSERT_FALSE(exported);
    // The export names the clip and the limit, whereas the two calls above only report that
    // nothing was made.
    EXPECT_EQ(exported.error().message(), "clip `Long` is longer than one render holds (8388608 samples)");
    EXPECT_EQ(engine.snapshot(), before);
    // The length is checked before the mix is asked for anything, so no partial render is started.
    EXPECT_TRUE(mix.clip_renders.empty());
}

}  // namespace
}  // namespace quorvane::engine::test

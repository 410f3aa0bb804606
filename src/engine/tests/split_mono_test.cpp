// Splitting multichannel audio tracks into mono tracks, on stereo and 5.1
// files made by sox and imported: each new track plays its own channel, equal
// sample for sample to what `sox remix` extracts; then a script of playlist
// commands, saved (the split sources written into "Audio Files") and reopened.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_checks.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using model::TrackId;

// Builds a small session out of files generated by sox and drives it through engine commands by
// their ids. The fixture imports both files with import_file, which hands back the new track's id
// from the importer's JSON answer and throws when the import fails, so no test runs on a
// half-built session. The tests then follow the ids in a command's answer with track_of and from a
// clip to its audio with source_of. sox_channel supplies the reference samples independently of
// the splitting command.
TrackId import_file(Engine& engine, const fs::path& p, std::int64_t at) {
    const auto bytes = file_bytes(p);
    auto r = io::import_audio_bytes(engine, p.filename().string(), bytes, p.string(), false, {}, at);
    if (!r) throw std::runtime_error(r.error().message());
    return TrackId{(*r)["track"].get<std::uint64_t>()};
}

// Channel `channel` (from 0) of the file as sox extracts it, read back through
// the same importer.
std::vector<float> sox_channel(const fs::path& file, std::size_t channel, const fs::path& dir) {
    // Stem and channel make up the name, so channel 1 of st.wav becomes st-1.wav and channel 0 of
    // six.wav six-0.wav, and the extracts don't overwrite each other in the shared directory.
    const fs::path out = dir / fmt::format("{}-{}.wav", file.stem().string(), channel);
    // `remix` counts channels from 1 while `channel` counts from 0, hence the + 1.
    tool({"sox", file.string(), out.string(), "remix", std::to_string(channel + 1)});
    // A separate engine keeps the extract out of the session under test, whose sources are
    // counted. Being fresh, it also lets index 0 below name the extracted file.
    Engine scratch(model::Session::make("scratch", 48000));
    import_file(scratch, out, 0);
    const auto& s = scratch.session();
    // Returned by value, because the pool holding the samples goes away with `scratch`.
    return s.pool.find((*s.sources)[0].id)->audio().channels.at(0);
}

// Throws instead of returning null, so a wrong id in a command's answer ends the test there. The
// result refers into the engine's session and is no copy.
const model::Track& track_of(const Engine& e, TrackId id) {
    const model::Track* t = e.session().track(id);
    if (t == nullptr) throw std::runtime_error("no track");
    return *t;
}

// The reference belongs to the session passed in, so that session has to outlive it.
const model::Source& source_of(const model::Session& s, model::SourceId id) {
    for (const auto& src : *s.sources)
        if (src.id == id) return src;
    throw std::runtime_error("no source");
}

struct SplitMono : ::testing::Test {
    TempDir dir;
    // The same rate as the files sox makes below, so file and session need no rate conversion
    // between them.
    Engine e{model::Session::make("S", 48000)};
    TrackId st, six, midi, mono;

    void SetUp() override {
        // Each channel gets a sine of its own frequency. Swapped or mixed channels would therefore
        // differ in their samples and fail the comparison with sox.
        tool({"sox", "-n", "-r", "48000", "-c", "2", (dir / "st.wav").string(), "synth", "1", "sine", "440", "sine", "660"});
        tool({"sox", "-n", "-r", "48000", "-c", "6", (dir / "six.wav").string(), "synth", "1", "sine", "220", "sine",
              "330", "sine", "440", "sine", "550", "sine", "660", "sine", "770"});
        st = import_file(e, dir / "st.wav", 1000);
        six = import_file(e, dir / "six.wav", 0);
        auto& s = e.session_mut();
        midi = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
        mono = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Voice");
        // A second clip of the stereo source, later and further into the file.
        for (auto& h : s.tracks.mut_range())
            if (h->id == st) {
                // Copied by value before the changes: name and source carry over, and the
                // push_back below may move the vector's elements, which would leave a reference
                // dangling.
                model::Clip copy = h->active()->clips.at(0);
                copy.id = model::ClipId{s.alloc_id()};
                copy.start = 100000;
                copy.length = 2000;
                // Offset 700 plus length 2000 ends at 2700, well inside the file's 48000 samples
                // per channel. The non-zero offset shows whether a split clip still reads from the
                // same place in its source.
                copy.content.audio()->offset = 700;
                h.mut().active_mut()->clips.push_back(copy);
            }
        s.edit.selected_tracks = {st};
    }
};

TEST_F(SplitMono, EachNewTrackPlaysItsOwnChannelOfTheSource) {
    // The expected rows further down rest on these two layouts: 2 channels plus 6 make the 8 new
    // tracks.
    ASSERT_EQ(track_of(e, st).format, model::ChannelFormat::Stereo);
    ASSERT_EQ(track_of(e, six).format, model::ChannelFormat::Surround51);
    const model::Session before = deep_copy(e.session());
    const std::size_t sources_before = e.session().sources->size();

    const auto r = run_ok(e, "track.split_into_mono",
                          fmt::format(R"({{"tracks": [{}, {}, {}, {}]}})", st.value, midi.value, six.value, mono.value));
    // The MIDI and the mono track sit between and after the others in the request but add nothing:
    // 2 + 0 + 6 + 0. The new tracks come in the order of the request, channel by channel, which
    // lets the rows below be matched by index.
    ASSERT_EQ(r["tracks"].size(), 8u);
    const model::Session& s = e.session();
    // The stereo track has two clips, yet they share their new sources: 2 for st.wav and 6 for
    // six.wav, not one per clip.
    EXPECT_EQ(s.sources->size(), sources_before + 8) << "one mono source per source and channel";
    for (auto t : {st, six, midi, mono})
        EXPECT_TRUE(*s.track(t) == *before.track(t)) << "the source tracks stay as they were";

    struct Expect {
        const char* name;
        float pan;
        const char* file;
        std::size_t channel;
    };
    // Stereo channels are named L and R, those of the six-channel file 1 to 6, so `six.3` is
    // channel 2. The first channel of a track is panned hard left and the later ones hard right.
    const std::vector<Expect> expected = {
        {"st.L", -1.0f, "st.wav", 0},  {"st.R", 1.0f, "st.wav", 1},   {"six.1", -1.0f, "six.wav", 0},
        {"six.2", 1.0f, "six.wav", 1}, {"six.3", 1.0f, "six.wav", 2}, {"six.4", 1.0f, "six.wav", 3},
        {"six.5", 1.0f, "six.wav", 4}, {"six.6", 1.0f, "six.wav", 5},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& x = expected[i];
        SCOPED_TRACE(x.name);
        // The part after the first dot, for example `3` from `six.3`. It is reused for the clip
        // and source names below.
        const std::string_view suffix = std::string_view(x.name).substr(std::string_view(x.name).find('.') + 1);
        const model::Track& t = track_of(e, TrackId{r["tracks"][i].get<std::uint64_t>()});
        const model::Track& from = track_of(e, std::string_view(x.file) == "st.wav" ? st : six);
        EXPECT_EQ(t.name, x.name);
        EXPECT_EQ(t.kind, model::TrackKind::Audio);
        EXPECT_EQ(t.format, model::ChannelFormat::Mono);
        EXPECT_EQ(t.mixer.pan, std::vector<float>{x.pan});
        EXPECT_EQ(t.comments, fmt::format("source_channel={}", x.channel));
        const auto& clips = t.active()->clips;
        const auto& originals = from.active()->clips;
        // An ASSERT, because the loop indexes both lists with the same k.
        ASSERT_EQ(clips.size(), originals.size());
        for (std::size_t k = 0; k < clips.size(); ++k) {
            EXPECT_EQ(clips[k].name, fmt::format("{}.{}", originals[k].name, suffix));
            // The copies need ids of their own, while start, length and offset stay equal, so each
            // new clip plays the same stretch as its original.
            EXPECT_NE(clips[k].id, originals[k].id);
            EXPECT_EQ(clips[k].start, originals[k].start);
            EXPECT_EQ(clips[k].length, originals[k].length);
            EXPECT_EQ(clips[k].content.audio()->offset, originals[k].content.audio()->offset);
        }
        const model::SourceId split = clips[0].content.audio()->source;
        for (const auto& c : clips) EXPECT_EQ(c.content.audio()->source, split) << "one source per channel";
        const auto& src = source_of(s, split);
        EXPECT_EQ(src.channels, 1u);
        // Set until the session is saved; the save test below sees the flag cleared once the files
        // are written.
        EXPECT_TRUE(src.unsaved);
        // Sources join the suffix with a hyphen, tracks and clips with a dot: `st-L` against
        // `st.L`.
        EXPECT_EQ(src.name, fmt::format("{}-{}", fs::path(x.file).stem().string(), suffix));
        const auto& ours = s.pool.find(split)->audio().channels.at(0);
        // Compares whole vectors of floats, so the length has to match as well as each sample,
        // with no tolerance.
        EXPECT_EQ(ours, sox_channel(dir / x.file, x.channel, dir.path())) << "the channel sox extracts";
    }

    // With nothing to split the command still succeeds and answers with an empty list; it is not a
    // refusal.
    EXPECT_EQ(run_ok(e, "track.split_into_mono", fmt::format(R"({{"tracks": [{}, {}]}})", midi.value, mono.value)),
              J(R"({"tracks": []})"));
}

TEST_F(SplitMono, IsOneUndoStepAndRefusesAudioThatIsNotLoaded) {
    expect_one_undo_step(e.session(), "track.split_into_mono", fmt::format(R"({{"track": {}}})", st.value));

    // The source's file is known but its audio never loaded.
    model::Session s = e.session();
    // The stereo file was imported first, so its source stands at index 0. The id is copied out
    // before the pool entry is removed.
    const model::SourceId ghost{(*s.sources)[0].id};
    s.sources.mut()[0].name = "ghost";
    s.pool.remove(ghost);
    Engine f(s);
    // The six-channel track comes first and its audio is loaded, so it could be split. The missing
    // audio of the second track must still stop the whole command, leaving no tracks from the
    // first.
    expect_refusals_change_nothing(f, {{"track.split_into_mono", fmt::format(R"({{"tracks": [{}, {}]}})", six.value, st.value),
                                        "the audio of `ghost` is not loaded"}});
}

TEST_F(SplitMono, ADottedSourceNameStaysWhole) {
    // Only the source is renamed. Were the part after the dot taken for a file extension, the new
    // names would be cut down to `st-L` and `st-R`.
    e.session_mut().sources.mut()[0].name = "st.take 2";
    const auto r = run_ok(e, "track.split_into_mono", fmt::format(R"({{"track": {}}})", st.value));
    const auto& s = e.session();
    const auto source = [&](std::size_t i) {
        const auto& t = track_of(e, TrackId{r["tracks"][i].get<std::uint64_t>()});
        return source_of(s, t.active()->clips.at(0).content.audio()->source);
    };
    EXPECT_EQ(source(0).name, "st.take 2-L");
    EXPECT_EQ(source(1).name, "st.take 2-R");
    // With one shared path, both channels would be written to the same file on saving.
    EXPECT_NE(source(0).path, source(1).path);
}

TEST_F(SplitMono, AScriptSavedAndReopenedEqualsTheSessionSaved) {
    // Just the inner member, without braces, so that each command below can append its own
    // parameters before closing the object.
    const std::string g = fmt::format(R"("track": {})", st.value);
    // Runs first so that two unsaved mono sources exist when the session is saved. The playlist
    // commands after it work on the original stereo track, which splitting leaves in place.
    run_ok(e, "track.split_into_mono", "{" + g + "}");
    run_ok(e, "track.playlist_duplicate", "{" + g + "}");
    run_ok(e, "track.designate_target_playlist", "{" + g + R"(, "index": 0})");
    run_ok(e, "track.playlist_new", "{" + g + R"(, "name": "Spare"})");
    run_ok(e, "edit.move_to_target_playlist", "{" + g + R"(, "start": 2000, "end": 9000})");
    run_ok(e, "track.toggle_recent_playlist", "{" + g + "}");
    run_ok(e, "edit.copy_to_duplicate_playlist", "{" + g + R"(, "start": 0, "end": 5000})");
    run_ok(e, "track.change_width", fmt::format(R"({{"track": {}, "format": "5.1"}})", mono.value));
    run_ok(e, "edit.marker_lane_extend_down", "{}");

    const auto path = dir / "S.swexel";
    auto saved = io::save_session(e, path);
    ASSERT_TRUE(saved) << saved.error().message();
    for (const char* name : {"st-L.wav", "st-R.wav"}) EXPECT_TRUE(fs::is_regular_file(dir / "Audio Files" / name)) << name;
    // Taken after saving, because saving itself changes the session: the sources split above were
    // still marked unsaved before it.
    const model::Session built = deep_copy(e.session());
    for (const auto& src : *built.sources) EXPECT_FALSE(src.unsaved) << src.name;

    Engine reopened(model::Session::make_default());
    auto opened = io::open_session(reopened, path);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->empty()) << "every file was found";
    model::Session back = deep_copy(reopened.session());
    model::Session expected = built;
    // The decoded audio is compared by its samples; the pools hold other objects.
    for (const auto& src : *built.sources) {
        const auto* a = built.pool.find(src.id);
        const auto* b = back.pool.find(src.id);
        ASSERT_TRUE(a != nullptr && b != nullptr) << src.name;
        EXPECT_EQ(a->audio(), b->audio()) << src.name;
    }
    // Has to follow the loop, since `b` points into `back.pool`. Clearing pool and path on both
    // sides leaves the rest of the session to the single comparison below.
    back.pool = expected.pool = {};
    back.path = expected.path = std::nullopt;
    EXPECT_TRUE(back == expected);
}

}  // namespace
}  // namespace quorvane::engine::test

// The session and file commands through the engine: new sessions, audio
// import with its track choice and rollback, the overwrite rule, save, save
// as, save a copy, templates, revert and close, selected tracks as a session,
// and a session built by commands that comes back equal after a save and an
// open in a fresh engine.
#include <gtest/gtest.h>

#include <set>

#include "engine/io/import.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using Kind = EngineError::Kind;

// Throws when the command fails, so the test ends there with the command's id and message, and
// callers can use the answer without checking it.
json::Value run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    if (!r) throw std::runtime_error(fmt::format("{} failed: {}", id, r.error().message()));
    return *r;
}

// A command that works when it should not gives `succeeded`, so the comparison with the expected
// message fails and shows why.
std::string error_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? std::string("succeeded") : r.error().message();
}

// A wrong type falls back, while a rate that is too low is refused. A name or rate of the wrong
// type gives `Untitled` or 48000, and parameters that are an array count as empty. 44100.5 is
// rounded to 44101. The bit depth may be a number or a text, and a value such as true gives 24
// bits.
TEST(NewSession, NameRateBitDepthAndTemplate) {
    struct Case {
        const char* params;
        std::string name;
        std::uint32_t rate;
        model::BitDepthSetting depth;
    } cases[] = {
        {"{}", "Untitled", 48000, model::BitDepthSetting::Int24},
        {"[1, 2]", "Untitled", 48000, model::BitDepthSetting::Int24},
        {R"({"name": "Song", "sample_rate": 44100.5})", "Song", 44101, model::BitDepthSetting::Int24},
        {R"({"name": 7, "sample_rate": "96000"})", "Untitled", 48000, model::BitDepthSetting::Int24},
        {R"({"sample_rate": 8000, "bit_depth": 16})", "Untitled", 8000, model::BitDepthSetting::Int16},
        {R"({"bit_depth": "16"})", "Untitled", 48000, model::BitDepthSetting::Int16},
        {R"({"bit_depth": "32f"})", "Untitled", 48000, model::BitDepthSetting::Float32},
        {R"({"bit_depth": 32})", "Untitled", 48000, model::BitDepthSetting::Float32},
        {R"({"bit_depth": "24-bit"})", "Untitled", 48000, model::BitDepthSetting::Int24},
        {R"({"bit_depth": true})", "Untitled", 48000, model::BitDepthSetting::Int24},
    };
    for (const auto& c : cases) {
        // The old session differs from the expected defaults in name, rate and bit depth and has a
        // path, so anything carried over into the new one fails a check below.
        Engine engine(model::Session::make("Old", 44100));
        engine.session_mut().bit_depth = model::BitDepthSetting::Float32;
        engine.path = "/somewhere/Old.swexel";
        ASSERT_TRUE(engine.execute("edit.select_all", J("{}")));
        const json::Value r = run(engine, "session.new", J(c.params));
        EXPECT_EQ(r["name"], c.name) << c.params;
        EXPECT_EQ(r["sample_rate"], c.rate) << c.params;
        EXPECT_EQ(engine.session().name, c.name);
        EXPECT_EQ(engine.session().sample_rate.hz, c.rate);
        EXPECT_EQ(engine.session().bit_depth, c.depth) << c.params;
        EXPECT_FALSE(engine.path);
        EXPECT_FALSE(engine.is_dirty());
    }
    // 8000 was taken above, so 7999 pins the lower limit. The -5 is brought up to 0 before the
    // check, which is why the message says 0, and the rate is checked even when a template is
    // named.
    Engine engine(model::Session::make_default());
    EXPECT_EQ(error_of(engine, "session.new", J(R"({"sample_rate": 7999})")),
              "bad parameters for `session.new`: invalid sample rate 7999");
    EXPECT_EQ(error_of(engine, "session.new", J(R"({"sample_rate": -5, "template": "demo"})")),
              "bad parameters for `session.new`: invalid sample rate 0");
    EXPECT_EQ(error_of(engine, "session.save", J("{}")),
              "bad parameters for `session.save`: no path yet: pass `path` (Save As)");
    // The demo template takes the name from the parameters but keeps its own rate: 96000 is asked
    // for and 48000 is answered.
    const json::Value demo =
        run(engine, "session.new", J(R"({"template": "demo", "name": "Test", "sample_rate": 96000})"));
    EXPECT_EQ(demo["name"], "Test");
    EXPECT_EQ(demo["sample_rate"], 48000);
    EXPECT_EQ(engine.session().tracks.size(), 9u);
    EXPECT_EQ(engine.session().name, "Test");
}

// A new fixture is made for each test, so `wav` writes into a folder of that test's own. The last
// argument to `sine` grows with the length, 580 for 480 frames and 1060 for 960, so files of
// different lengths get different signals too.
struct Files : ::testing::Test {
    TempDir dir;
    fs::path wav(const std::string& name, std::size_t channels = 1, std::size_t frames = 480) {
        const fs::path p = dir / name;
        write_wav(p, sine(channels, frames, 48000, 100.0 + static_cast<double>(frames)));
        return p;
    }
};

// `paths` is imported before `path`, and the entry 5, which is no text, is passed over without an
// error. The frame counts tell the files apart: 480 is a.wav and 960 is b.wav.
TEST_F(Files, ImportAudioOrderTracksAndUndo) {
    const auto a = wav("a.wav"), b = wav("b.wav", 2, 960);
    Engine engine(model::Session::make("S", 48000));
    json::Value p = json::Value::object();
    p["paths"] = json::Value::array({a.string(), 5});
    p["path"] = b.string();
    p["at"] = -20;
    const json::Value r = run(engine, "file.import_audio", p);
    ASSERT_EQ(r["imported"].size(), 2u);
    EXPECT_EQ(r["imported"][0]["frames"], 480);
    EXPECT_EQ(r["imported"][1]["frames"], 960);
    // The negative `at` of -20 is taken as 0.
    EXPECT_EQ(clip_of(engine, model::ClipId{r["imported"][0]["clip"].get<std::uint64_t>()}).start, 0);
    // Both files make one undo step, so a single undo has to take back their tracks and their
    // sources together.
    EXPECT_EQ(engine.undo_history(), std::vector<std::string>{"Audio..."});
    ASSERT_TRUE(engine.undo());
    EXPECT_TRUE(engine.session().tracks.empty());
    EXPECT_TRUE(engine.session().sources->empty());
}

// `p` is built up through the test, and the later calls rely on the keys left in it by the earlier
// ones.
TEST_F(Files, ImportAudioOntoAGivenOrSelectedAudioTrack) {
    const auto a = wav("a.wav");
    model::Session s = model::Session::make("S", 48000);
    const auto midi = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    const auto audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    s.edit.selected_tracks = {midi, audio};
    Engine engine(std::move(s));
    json::Value p = json::Value::object();
    p["path"] = a.string();
    p["new_tracks"] = false;
    // Without `track` the selection is searched for an audio track. The MIDI track that was
    // selected first is passed over, and with `new_tracks` false no third track may appear.
    const json::Value r = run(engine, "file.import_audio", p);
    EXPECT_EQ(r["imported"][0]["track"], audio.value);
    EXPECT_EQ(engine.session().tracks.size(), 2u);

    // A track that is named is used as it is: the MIDI track takes the audio clip, although the
    // search through the selection skips it. One second at 48000 Hz is sample 48000.
    p["track"] = midi.value;
    p["at"] = json::Value::object({{"seconds", 1.0}});
    const json::Value on_given = run(engine, "file.import_audio", p);
    EXPECT_EQ(on_given["imported"][0]["track"], midi.value);
    EXPECT_EQ(clip_of(engine, model::ClipId{on_given["imported"][0]["clip"].get<std::uint64_t>()}).start, 48000);

    // With the MIDI track alone selected and `track` taken out again, no audio track is left to
    // import onto, and `new_tracks` false still forbids making one.
    engine.session_mut().edit.selected_tracks = {midi};
    p.erase("track");
    EXPECT_EQ(error_of(engine, "file.import_audio", p),
              "bad parameters for `file.import_audio`: `new_tracks: false` needs `track` or a selected audio track");
    EXPECT_EQ(error_of(engine, "file.import_audio", J(R"({"paths": [3]})")),
              "bad parameters for `file.import_audio`: `path` or `paths` required");
    p["track"] = "no such";
    EXPECT_TRUE(error_of(engine, "file.import_audio", p).starts_with("bad parameters for `file.import_audio`: "));
}

// The missing file comes last, so that two good files stand before it in the list and neither may
// leave a track, a source or an undo entry behind. The message is the path with the system's own
// text and lacks the usual `bad parameters` opening.
TEST_F(Files, AFailingFileUndoesTheWholeImport) {
    const auto a = wav("a.wav"), b = wav("b.wav");
    Engine engine(model::Session::make("S", 48000));
    const auto before = engine.snapshot();
    json::Value p = json::Value::object();
    p["paths"] = json::Value::array({a.string(), b.string(), (dir / "missing.wav").string()});
    EXPECT_EQ(error_of(engine, "file.import_audio", p), (dir / "missing.wav").string() + ": No such file or directory");
    EXPECT_EQ(engine.snapshot(), before);
    EXPECT_TRUE(engine.undo_entries().empty());
    // Opening a named pipe for reading normally waits until something opens it for writing. The
    // kind of file has to be checked before that, or this test would hang instead of failing.
    mkfifo((dir / "fifo.wav").c_str(), 0600);
    p["paths"] = json::Value::array({(dir / "fifo.wav").string()});
    EXPECT_EQ(error_of(engine, "file.import_audio", p), (dir / "fifo.wav").string() + ": not a regular file");
}

// The extension is added before the check for an existing file, so the path `Other` meets
// `Other.swexel`. `replace` has to be the JSON value true; the text "true" does not count, and the
// file must keep its old contents after both refusals.
TEST_F(Files, OverwriteRuleForSaves) {
    Engine engine(model::Session::make("S", 48000));
    write_text(dir / "Other.swexel", "someone else's");
    const std::string other = (dir / "Other").string();
    EXPECT_EQ(
        error_of(engine, "session.save", json::Value::object({{"path", other}})),
        "bad parameters for `session.save`: " + other + ".swexel already exists: pass `replace: true` to replace it");
    EXPECT_EQ(
        error_of(engine, "session.save", json::Value::object({{"path", other}, {"replace", "true"}})),
        "bad parameters for `session.save`: " + other + ".swexel already exists: pass `replace: true` to replace it");
    EXPECT_EQ(file_text(dir / "Other.swexel"), "someone else's");
    const json::Value r = run(engine, "session.save", json::Value::object({{"path", other}, {"replace", true}}));
    // The answer repeats the path as it was given, while the engine keeps the full one with the
    // extension. That stored path is what makes the file the engine's own in the saves that
    // follow.
    EXPECT_EQ(r["path"], other);
    EXPECT_EQ(r["audio_files_written"], 0);
    EXPECT_EQ(engine.path, other + ".swexel");
    // Its own file needs no "replace", with or without a path.
    run(engine, "session.save", J("{}"));
    run(engine, "session.save_as", json::Value::object({{"path", other + ".swexel"}}));
    run(engine, "session.save_copy", json::Value::object({{"path", other + ".swexel"}}));
    // A template never counts as the own file.
    EXPECT_TRUE(error_of(engine, "session.save_template", json::Value::object({{"path", other + ".swexel"}}))
                    .ends_with("already exists: pass `replace: true` to replace it"));
    // A path that is a number is treated as no path, for opening as well as for the three kinds of
    // save.
    for (const char* id : {"session.open", "session.save_as", "session.save_copy", "session.save_template"})
        EXPECT_EQ(error_of(engine, id, J(R"({"path": 3})")),
                  fmt::format("bad parameters for `{}`: `path` required", id));
}

// The session is given things a template leaves out, namely a clip, a source and a video, and
// things it keeps, namely the track, its insert and the comments. The first half checks that
// neither save touches the engine, the second opens the template to see what went into it.
TEST_F(Files, SaveCopyAndTemplateLeaveTheEngineAlone) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    add_clip(s, t, 0, 100);
    io::add_source(s, "Kick", sine(1, 100, 48000), std::nullopt, audio_io::FileFormat::Wav);
    s.videos.push_back(model::VideoSource{model::SourceId{s.alloc_id()}, "m", "m.mp4", 1, 1, 25, 1, "H.264"});
    auto& strip = s.tracks.mut(0).mut().mixer;
    strip.inserts[0] = model::Insert::make("compressor");
    Engine engine(std::move(s));
    // Set after the engine is built, so that the engine is dirty. If saving a copy or a template
    // counted as a save of the session, the dirty mark would be gone further down.
    engine.session_mut().comments = "dirty";
    const auto snapshot = engine.snapshot();

    const json::Value copy =
        run(engine, "session.save_copy", json::Value::object({{"path", (dir / "copy" / "C").string()}}));
    // The copy takes its audio along into `Audio Files` beside the new session file, and the
    // folder `copy` did not exist before.
    EXPECT_EQ(copy["audio_files_written"], 1);
    EXPECT_TRUE(fs::exists(dir / "copy" / "Audio Files" / "Kick.wav"));
    const json::Value tmpl =
        run(engine, "session.save_template", json::Value::object({{"path", (dir / "T").string()}}));
    EXPECT_EQ(tmpl["path"], (dir / "T.swexel").string());
    EXPECT_EQ(engine.snapshot(), snapshot);
    EXPECT_FALSE(engine.path);
    EXPECT_TRUE(engine.is_dirty());
    // The copy has a folder of its own, so an `Audio Files` directly under `dir` would come from
    // the template, which must not write audio.
    EXPECT_FALSE(fs::exists(dir / "Audio Files"));

    Engine opened(model::Session::make_default());
    run(opened, "session.open", json::Value::object({{"path", (dir / "T.swexel").string()}}));
    const model::Session& t2 = opened.session();
    ASSERT_EQ(t2.tracks.size(), 1u);
    EXPECT_TRUE(t2.tracks[0]->active()->clips.empty());
    EXPECT_TRUE(t2.sources->empty());
    EXPECT_TRUE(t2.videos.empty());
    EXPECT_EQ(t2.tracks[0]->mixer.inserts[0]->plugin, "compressor");
    EXPECT_EQ(t2.comments, "dirty");
}

TEST_F(Files, OpenRevertCloseAndQuit) {
    Engine engine(model::Session::make("S", 48000));
    // The same missing path gives two texts: with empty parameters the command counts as not
    // available, and with something in them it is a parameter error.
    EXPECT_EQ(error_of(engine, "session.revert", J("{}")),
              "`session.revert` is not available: the session has not been saved");
    EXPECT_EQ(error_of(engine, "session.revert", J(R"({"track": 1})")),
              "bad parameters for `session.revert`: the session has not been saved");
    const std::string path = (dir / "S.swexel").string();
    run(engine, "session.save", json::Value::object({{"path", path}}));
    engine.session_mut().comments = "unsaved";
    // Revert reads the saved file again, so the comment set after the save is gone and the session
    // is no longer dirty.
    EXPECT_EQ(run(engine, "session.revert", J("{}")), json::Value::object());
    EXPECT_EQ(engine.session().comments, "");
    EXPECT_FALSE(engine.is_dirty());

    const json::Value opened = run(engine, "session.open", json::Value::object({{"path", path}}));
    EXPECT_EQ(opened["name"], "S");
    EXPECT_EQ(opened["tracks"], 0);
    EXPECT_EQ(opened["missing"], json::Value::array());

    // Closing puts a default session in place and drops the path. The engine goes on taking
    // commands, and revert is unavailable again as it was before the first save.
    EXPECT_EQ(run(engine, "session.close", J("{}")), json::Value::object());
    EXPECT_FALSE(engine.path);
    EXPECT_EQ(engine.session(), model::Session::make_default());
    EXPECT_EQ(error_of(engine, "session.revert", J("{}")),
              "`session.revert` is not available: the session has not been saved");
    // Quitting is just an answer for the caller to act on: the engine still runs the next command.
    EXPECT_EQ(run(engine, "app.quit", J("{}")), J(R"({"quit": true})"));
    EXPECT_TRUE(run(engine, "file.get_info", J("{}")).is_object());
    const auto before = engine.snapshot();
    // The message begins with the name as it was given, without `.swexel`, and a failed open
    // leaves the present session as it was.
    EXPECT_TRUE(error_of(engine, "session.open", json::Value::object({{"path", (dir / "nothing").string()}}))
                    .starts_with((dir / "nothing").string() + ": "));
    EXPECT_EQ(engine.snapshot(), before);
}

// A crafted session file whose tempo, meter and key changes are out of order
// or before tick 0 opens repaired: in order from tick 0, the grid's bar lines
// where 120 bpm in 4/4 puts them, and what the repair did both in the open's
// answer and in the engine's messages. A sound file's answer has no such key.
TEST_F(Files, OpeningRepairsChangesOutOfOrderAndSaysSo) {
    // Two tempo changes lie before tick 0, one just before it at -1 and one at `far`, and so does
    // one meter change; the notes further down give these counts. The key changes are at 0 and
    // 96000, so they are put in order and none is dropped. `to_json` writes the faulty order as it
    // stands, which is what makes the file crafted.
    constexpr time::Tick far = -136770439831217638;
    model::Session crafted = model::Session::make("Crafted", 48000);
    crafted.tempo.tempos = {{0, 120.0}, {-1, 120.0}, {far, 60.0}};
    crafted.tempo.meters = {{0, 4, 4}, {far, 3, 4}};
    crafted.key_signatures = {{96000, "D major"}, {0, "C major"}};
    crafted.edit.grid = time::GridValue::Note{time::NoteValue::Bar, false, false};
    auto text = crafted.to_json();
    ASSERT_TRUE(text);
    const fs::path path = dir / "Crafted.swexel";
    write_text(path, *text);

    Engine engine(model::Session::make("S", 48000));
    const json::Value opened = run(engine, "session.open", json::Value::object({{"path", path.string()}}));
    const std::vector<std::string> notes = {
        "tempo changes put in tick order", "2 tempo changes before tick 0 left out", "meter changes put in tick order",
        "1 meter change before tick 0 left out", "key changes put in order"};
    EXPECT_EQ(opened["repaired"], json::Value(notes));
    EXPECT_EQ(opened["missing"], json::Value::array());
    const model::Session& s = engine.session();
    EXPECT_EQ(s.tempo.tempos, (std::vector<time::TempoEvent>{{0, 120.0}}));
    EXPECT_EQ(s.tempo.meters, (std::vector<time::MeterEvent>{{0, 4, 4}}));
    EXPECT_EQ(s.key_signatures, (std::vector<model::KeySignature>{{0, "C major"}, {96000, "D major"}}));
    // A bar of 4/4 at 120 bpm is 2 seconds, or 96000 samples, so the span up to 1000000 holds
    // eleven lines, the last at 960000.
    EXPECT_EQ(s.edit.grid.lines(0, 1000000, 48000, s.tempo, s.frame_rate, 600),
              (std::vector<time::Position>{0, 96000, 192000, 288000, 384000, 480000, 576000, 672000, 768000,
                                           864000, 960000}));
    const auto& messages = engine.messages();
    // The notes are compared with the end of the message list, since other messages may come
    // before them. The size is checked first because the subtraction in the loop is unsigned and
    // would wrap around.
    ASSERT_GE(messages.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(messages[messages.size() - notes.size() + i], "session repaired: " + notes[i]);

    // Saved again, the file is sound: it opens without a word.
    const time::TempoMap repaired = s.tempo;
    // `s` refers to the engine's session, which the next open replaces, so the repaired map was
    // copied beforehand. The save needs neither `path` nor `replace`, as the open made this file
    // the engine's own.
    run(engine, "session.save", J("{}"));
    const json::Value again = run(engine, "session.open", json::Value::object({{"path", path.string()}}));
    EXPECT_FALSE(again.contains("repaired"));
    EXPECT_EQ(engine.session().tempo, repaired);
}

// The master track is not selected and still goes into the new session, while `Drop` stays out.
// The new session is named after its file. For the engine this is no save: its session stays the
// same and it gets no path.
TEST_F(Files, SelectedTracksAsANewSession) {
    model::Session s = model::Session::make("S", 48000);
    const auto keep = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Keep");
    s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Drop");
    s.add_track(model::TrackKind::Master, model::ChannelFormat::Stereo);
    s.edit.selected_tracks = {keep};
    Engine engine(std::move(s));
    const auto snapshot = engine.snapshot();
    const std::string path = (dir / "Part").string();
    EXPECT_EQ(run(engine, "file.export_selected_tracks_as_session", json::Value::object({{"path", path}}))["path"],
              path);
    EXPECT_EQ(engine.snapshot(), snapshot);
    EXPECT_FALSE(engine.path);
    auto read = model::Session::from_json(file_text(dir / "Part.swexel"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->tracks.size(), 2u);
    EXPECT_EQ(read->tracks[0]->name, "Keep");
    EXPECT_EQ(read->tracks[1]->kind, model::TrackKind::Master);
    EXPECT_EQ(read->name, "Part");
    EXPECT_TRUE(error_of(engine, "file.export_selected_tracks_as_session", json::Value::object({{"path", path}}))
                    .ends_with("already exists: pass `replace: true` to replace it"));
}

// The text of a session with its in-memory folder left out, and its audio.
std::pair<std::string, std::vector<std::vector<std::vector<float>>>> contents(const model::Session& s) {
    std::vector<std::vector<std::vector<float>>> audio;
    for (const auto& src : *s.sources) {
        // A source without audio in the pool gets an empty entry, so the list keeps one place for
        // each source and lost audio shows up as a difference.
        const auto* a = s.pool.find(src.id);
        audio.push_back(a == nullptr ? std::vector<std::vector<float>>{} : a->audio().channels);
    }
    return {*s.to_json(), audio};
}

TEST_F(Files, ASessionBuiltByCommandsComesBackEqualWithItsFolders) {
    const auto kick = wav("Kick.wav", 1, 4800);
    const auto pad = wav("Pad.wav", 2, 9600);
    const std::string csv =
        "0, 0, Header, 1, 1, 480\n1, 0, Start_track\n1, 0, Title_t, \"Keys\"\n1, 0, Note_on_c, 0, 60, 100\n"
        "1, 480, Note_off_c, 0, 60, 0\n1, 480, End_track\n0, 0, End_of_file\n";
    // The text describes one track at 480 ticks to the quarter with a single note, 60, a quarter
    // long. `csvmidi` turns it into the binary file, so the tool has to be installed where this
    // test runs.
    tool({"csvmidi", "-", (dir / "keys.mid").string()}, &csv);

    // Both outlive the block below. The engine in it is gone before the second one opens the file,
    // so the comparison rests on what was written to disk.
    std::string session_path;
    std::pair<std::string, std::vector<std::vector<std::vector<float>>>> saved;
    {
        Engine engine(model::Session::make_default());
        run(engine, "session.new", J(R"({"name": "Built"})"));
        const json::Value imported =
            run(engine, "file.import_audio",
                json::Value::object({{"paths", json::Value::array({kick.string(), pad.string()})}}));
        run(engine, "file.import_midi", json::Value::object({{"path", (dir / "keys.mid").string()}, {"at", 4800}}));
        const auto clip = imported["imported"][0]["clip"];
        run(engine, "clip.rename", json::Value::object({{"clip", clip}, {"name", "Kick one"}}));
        run(engine, "clip.gain", json::Value::object({{"clips", json::Value::array({clip})}, {"db", -3.5}}));
        run(engine, "edit.select",
            json::Value::object(
                {{"tracks", json::Value::array({imported["imported"][1]["track"]})}, {"start", 100}, {"end", 2000}}));
        session_path = (dir / "Song" / "Built").string();
        const json::Value r = run(engine, "session.save", json::Value::object({{"path", session_path}}));
        EXPECT_EQ(r["audio_files_written"], 2);
        // Taken after the save, so that anything the save itself sets in the session is part of
        // the comparison.
        saved = contents(engine.session());
    }
    // The names are collected in a set because a directory is listed in no fixed order.
    EXPECT_EQ(std::set<std::string>({"Kick.wav", "Pad.wav"}), [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "Song" / "Audio Files")) names.insert(e.path().filename());
        return names;
    }());

    Engine engine(model::Session::make_default());
    const json::Value opened = run(engine, "session.open", json::Value::object({{"path", session_path + ".swexel"}}));
    EXPECT_EQ(opened["missing"], json::Value::array());
    // One track for each of the two sound files and one from the MIDI file.
    EXPECT_EQ(opened["tracks"], 3);
    EXPECT_EQ(contents(engine.session()), saved);

    // Eleven saves of changed text make backups 1 to 11; the eleventh deletes the oldest.
    for (int i = 0; i < 11; ++i) {
        engine.session_mut().comments = fmt::format("version {}", i);
        run(engine, "session.save", J("{}"));
    }
    std::set<std::string> backups;
    for (const auto& e : fs::directory_iterator(dir / "Song" / "Backups")) backups.insert(e.path().filename());
    EXPECT_EQ(backups.size(), 10u);
    EXPECT_FALSE(backups.contains("Built backup 1.swexel"));
    EXPECT_TRUE(backups.contains("Built backup 11.swexel"));
    // A save backs up the file it is about to replace. Backup 1 is therefore the file written by
    // the first engine, backup 2 holds `version 0` and backup 11 holds `version 9`, while `version
    // 10` is in the session file itself.
    EXPECT_EQ(model::Session::from_json(file_text(dir / "Song" / "Backups" / "Built backup 11.swexel"))->comments,
              "version 9");
}

}  // namespace
}  // namespace quorvane::engine::test

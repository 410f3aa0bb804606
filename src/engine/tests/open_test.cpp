// Opening: the saved session comes back with its audio, audio at other rates
// is converted, moved movies are found again, anything that is not a regular
// file is reported missing without being read, and bad files leave the open
// session alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "engine/io/source_loader.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// The record's 100 frames and 44100 Hz are fixed and need not match the file at source_path. Tests
// rely on that to tell what was read from the file from what the record says.
model::Session session_with(const std::string& source_path, std::uint32_t rate = 48000) {
    model::Session s = model::Session::make("S", rate);
    model::Source src;
    src.id = model::SourceId{s.alloc_id()};
    src.name = "Take";
    src.path = source_path;
    src.channels = 1;
    src.frames = 100;
    src.sample_rate = 44100;
    s.sources.mut().push_back(src);
    return s;
}

// Writes the session's JSON directly instead of going through the save code, so source paths reach
// the file just as the test set them. The dereference needs to_json to succeed.
void save_text(const model::Session& s, const fs::path& p) { write_text(p, *s.to_json()); }

TEST(OpenSession, ConvertsAudioToTheSessionRateAndKeepsTheRecord) {
    TempDir dir;
    fs::create_directories(dir / "Audio Files");
    // Half a second at 44100 Hz, which is 22050 frames. The test needs the sox program to be
    // installed.
    tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", (dir / "Audio Files" / "take.wav").string(), "synth",
          "0.5", "sine", "1000"});
    save_text(session_with("Audio Files/take.wav"), dir / "S.swexel");
    Engine engine(model::Session::make_default());
    // Touches the session that is open beforehand, so the unmodified state and the empty undo list
    // checked at the end are those left by opening over it.
    engine.session_mut().comments = "before";
    auto missing = io::open_session(engine, dir / "S.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    const model::Session& s = engine.session();
    const auto* audio = s.pool.find((*s.sources)[0].id);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->audio().sample_rate, 48000u);
    // Half a second at the session's 48000 Hz is 24000 frames. Only the audio in the pool is
    // converted; the source record below keeps its 44100 Hz and 100 frames, although the file held
    // 22050.
    EXPECT_EQ(audio->audio().frames(), 24000u);
    EXPECT_EQ((*s.sources)[0].sample_rate, 44100u);
    EXPECT_EQ((*s.sources)[0].frames, 100u);
    EXPECT_EQ(audio->peaks().size(), 1u);
    // The session holds the folder, while the engine holds the path of the session file itself.
    EXPECT_EQ(s.path, dir.path());
    EXPECT_EQ(engine.path, (dir / "S.swexel").string());
    EXPECT_FALSE(engine.is_dirty());
    EXPECT_TRUE(engine.undo_entries().empty());
}

TEST(OpenSession, SourceAtALowDeclaredRateIsReportedWithoutConverting) {
    TempDir dir;
    fs::create_directories(dir / "Audio Files");
    ::quorvane::test::write_file(dir / "Audio Files" / "slow.wav", silent_wav(1, 1, 30000));
    save_text(session_with("Audio Files/slow.wav"), dir / "S.swexel");
    Engine engine(model::Session::make_default());
    auto missing = io::open_session(engine, dir / "S.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    ASSERT_EQ(missing->size(), 1u);
    // The record claims 44100 Hz, so the 1 Hz in this message can only come from the file. Opening
    // still succeeds: the source is listed with its reason and simply has no audio in the pool.
    EXPECT_EQ(missing->front(), (dir / "Audio Files" / "slow.wav").string() +
                                    ": the sample rate 1 Hz is below 8000 Hz, the lowest rate read");
    const model::Session& s = engine.session();
    EXPECT_EQ(s.pool.find((*s.sources)[0].id), nullptr);
}

// Each source used to be read and converted on its own: the same file named
// three ways is now read once, and its audio shared.
TEST(OpenSession, SourcesNamingOneFileShareItsAudio) {
    TempDir dir;
    tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", (dir / "take.wav").string(), "synth", "0.5", "sine",
          "1000"});
    write_wav(dir / "other.wav", sine(1, 480, 48000));
    model::Session s = session_with("take.wav");
    // With the session's first source this makes four: three spellings of take.wav and one
    // different file, which must not be merged with them.
    for (const std::string& p : {std::string("./take.wav"), (dir / "take.wav").string(), std::string("other.wav")}) {
        model::Source src = (*s.sources)[0];
        // The copied record needs an id of its own, since the pool is looked up by source id.
        src.id = model::SourceId{s.alloc_id()};
        src.path = p;
        s.sources.mut().push_back(src);
    }
    save_text(s, dir / "S.swexel");
    Engine engine(model::Session::make_default());
    auto missing = io::open_session(engine, dir / "S.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    const model::Session& opened = engine.session();
    const auto& sources = *opened.sources;
    ASSERT_EQ(sources.size(), 4u);
    const auto first = opened.pool.shared(sources[0].id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->audio().frames(), 24000u);
    // Compares the shared pointers, not the samples, so two equal copies of the audio would fail
    // here.
    EXPECT_EQ(opened.pool.shared(sources[1].id), first);
    EXPECT_EQ(opened.pool.shared(sources[2].id), first);
    ASSERT_TRUE(opened.pool.shared(sources[3].id));
    EXPECT_NE(opened.pool.shared(sources[3].id), first);
    // Shared audio counts once: 24000 for take.wav after conversion and 480 for other.wav. Three
    // separate copies of take.wav would give 72480.
    EXPECT_EQ(io::held_samples(opened.pool), 24000u + 480u);
}

TEST(OpenSession, ReportsMissingAndNonRegularFilesWithoutReadingThem) {
    TempDir dir;
    fs::create_directories(dir / "folder.wav");
    // Opening a pipe that has no writer blocks, and /dev/zero never ends, so code that tried to
    // read either would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    write_text(dir / "junk.wav", "this is not audio at all");
    model::Session s = session_with("missing.wav");
    for (const char* p : {"folder.wav", "pipe.wav", "/dev/zero", "junk.wav"}) {
        model::Source src = (*s.sources)[0];
        src.id = model::SourceId{s.alloc_id()};
        src.path = p;
        s.sources.mut().push_back(src);
    }
    save_text(s, dir / "S.swexel");
    Engine engine(model::Session::make_default());
    auto missing = io::open_session(engine, dir / "S.swexel");
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->size(), 5u);
    // Reports follow the order of the sources. Relative paths are shown resolved against the
    // session's folder, and the absolute /dev/zero stays as it is.
    EXPECT_EQ((*missing)[0], (dir / "missing.wav").string());
    EXPECT_EQ((*missing)[1], (dir / "folder.wav").string());
    EXPECT_EQ((*missing)[2], (dir / "pipe.wav").string());
    EXPECT_EQ((*missing)[3], "/dev/zero");
    // junk.wav is a regular file, so it does get read, and the reason it could not be used follows
    // its path. The entries before it are bare paths.
    EXPECT_TRUE((*missing)[4].starts_with((dir / "junk.wav").string() + ": ")) << (*missing)[4];
    EXPECT_TRUE(engine.session().pool.empty());
    ASSERT_EQ(engine.messages().size(), 5u);
    // Each report is also posted as an engine message, with a prefix.
    EXPECT_EQ(engine.messages()[0], "missing media: " + (dir / "missing.wav").string());
}

TEST(OpenSession, RelinksMovedMoviesPreferringTheSessionFolder) {
    TempDir dir;
    fs::create_directories(dir / "Video Files");
    write_text(dir / "Video Files" / "a.mp4", "movie a");
    write_text(dir / "b.mp4", "movie b");
    // b.mp4 exists in both places with different contents; the copy beside the session file has to
    // win over the one in Video Files.
    write_text(dir / "Video Files" / "b.mp4", "movie b elsewhere");
    model::Session s = model::Session::make("S", 48000);
    for (const char* p : {"/nowhere/a.mp4", "/nowhere/b.mp4", "/nowhere/c.mp4", "/"}) {
        model::VideoSource v;
        v.id = model::SourceId{s.alloc_id()};
        v.name = "v";
        v.path = p;
        s.videos.push_back(v);
    }
    const auto missing = io::relink_videos(s, dir.path());
    EXPECT_EQ(s.videos[0].path, (dir / "Video Files" / "a.mp4").string());
    EXPECT_EQ(s.videos[1].path, (dir / "b.mp4").string());
    EXPECT_EQ(s.videos[2].path, "/nowhere/c.mp4");
    // A movie that is not found keeps its old path. The path / has no file name to search for, and
    // it is reported as missing too.
    EXPECT_EQ(missing, (std::vector<std::string>{"/nowhere/c.mp4 (video)", "/ (video)"}));
}

TEST(OpenSession, BareFileNamesResolveAgainstTheWorkingFolder) {
    TempDir dir;
    write_wav(dir / "take.wav", sine(1, 480, 48000));
    save_text(session_with("take.wav"), dir / "S.swexel");
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process. It is put back right after the open and
    // before the first ASSERT, because a failing ASSERT returns from the test and would leave
    // later tests running in a folder that is being removed.
    fs::current_path(dir.path());
    Engine engine(model::Session::make_default());
    auto missing = io::open_session(engine, "S.swexel");
    fs::current_path(cwd);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(engine.session().pool.size(), 1u);
    // The path is kept as it was given and not made absolute.
    EXPECT_EQ(engine.path, "S.swexel");
}

TEST(OpenSession, BadFilesFailAndLeaveTheSessionOpen) {
    TempDir dir;
    write_text(dir / "object.swexel", "{}");
    write_text(dir / "array.swexel", "[]");
    // The byte E9 is é in Latin-1 but is not valid UTF-8 when a quote follows it.
    write_text(dir / "latin1.swexel", "{\"name\": \"caf\xe9\"}");
    fs::create_directories(dir / "folder.swexel");
    Engine engine(model::Session::make("Keep", 48000));
    engine.path = "kept";
    const struct {
        const char* file;
        std::string expected;
    } cases[] = {
        {"object.swexel", ""},
        {"array.swexel", ""},
        {"latin1.swexel", (dir / "latin1.swexel").string() + ": "},
        {"folder.swexel", (dir / "folder.swexel").string() + ": not a regular file"},
        {"absent.swexel", (dir / "absent.swexel").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = io::open_session(engine, dir / c.file);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
        // An empty expectation stands for files that are valid JSON but no session; their message
        // starts with a fixed text instead of the file's path.
        if (c.expected.empty()) {
            EXPECT_TRUE(r.error().message().starts_with("not a Quorvane session: ")) << r.error().message();
        } else {
            EXPECT_TRUE(r.error().message().starts_with(c.expected)) << r.error().message();
        }
        // Checked after each case on the same engine, so one failed open that replaced the session
        // or its path shows at once.
        EXPECT_EQ(engine.session().name, "Keep");
        EXPECT_EQ(engine.path, "kept");
    }
}

}  // namespace
}  // namespace quorvane::engine::test

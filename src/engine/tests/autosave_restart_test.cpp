// Autosaves in a later run: the copies an earlier run's autosave stored are
// reused without reading or encoding a sample while they are unchanged and
// the session's audio is known by a file the autosave's record names; a
// truncated, changed or foreign copy never is. Each "run" is an engine that
// opened the session from disk, as after a restart: nothing of the earlier
// engine's audio is left. Also the leftovers of killed saves, swept as a save
// begins.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "engine/io/import.h"
#include "engine/io/save.h"
#include "audio_bytes.h"
#include "engine/io/save_hooks.h"
#include "files_support.h"
#include "fixture.h"
#include "support/temporaries.h"

namespace quorvane::engine::test {
namespace {

// Stereo audio of several encoder pieces, with samples the encoder clamps
// and a NaN it writes as 0.
audio_io::AudioBuffer long_audio(double freq) {
    audio_io::AudioBuffer b = sine(2, 300000, 48000, freq);
    b.channels[0][10] = 1.5f;
    b.channels[1][200000] = -3.0f;
    b.channels[0][250000] = std::numeric_limits<float>::quiet_NaN();
    return b;
}

std::vector<std::uint8_t> float_wav(const audio_io::AudioBuffer& b) {
    audio_io::EncodeOptions o;
    o.pcm = audio_io::PcmFormat::Float32;
    return audio_io::encode(b, o).value();
}

json::Value with_path(const fs::path& path) {
    json::Value p = json::Value::object();
    p["path"] = path.string();
    return p;
}

void edit(Engine& engine, const char* name) {
    json::Value marker = json::Value::object();
    marker["name"] = name;
    ASSERT_TRUE(engine.execute("markers.add", marker));
}

// A session "Song" in `folder` whose imported audio a save wrote into its
// "Audio Files", then autosaved into `autosave` (the session file's path),
// as a user's first run leaves them. Answers the stored copy's path.
fs::path first_run(const fs::path& folder, const fs::path& autosave, const audio_io::AudioBuffer& audio) {
    model::Session s = model::Session::make("Song", 48000);
    io::add_source(s, "Take", audio, std::nullopt, audio_io::FileFormat::Wav);
    Engine engine(std::move(s));
    EXPECT_TRUE(io::save_session(engine, folder / "Song.swexel"));
    edit(engine, "after the save");
    auto autosaved = io::write_session(engine.session(), autosave, true);
    EXPECT_TRUE(autosaved) << autosaved.error().message();
    if (!autosaved) return {};
    EXPECT_EQ(autosaved->audio_files_written, 1u);
    return autosave.parent_path() / autosaved->session.sources->front().path;
}

// The audio an autosave's recovery plays.
audio_io::AudioBuffer recovered(const fs::path& autosave) {
    Engine engine(model::Session::make_default());
    EXPECT_TRUE(engine.execute("session.open", with_path(autosave)));
    EXPECT_EQ(engine.session().pool.size(), 1u);
    if (engine.session().pool.size() != 1) return {};
    return engine.session().pool.begin()->second->audio();
}

// After a restart (the session opened again, or its autosave opened as a
// recovery, or an autosave written by a version without records), the
// first autosave reuses the stored copy: nothing is encoded, nothing read
// back, the copy stays as it was and the recovery plays the session's audio.
TEST(AutosaveAfterRestart, ReusesTheStoredCopyWithoutReadingIt) {
    TempDir dir;
    const audio_io::AudioBuffer audio = long_audio(300);
    const fs::path song = dir / "Song" / "Song.swexel";
    const fs::path autosave = dir / "Autosave" / "Song" / "Song.swexel";
    const fs::path copy = first_run(dir / "Song", autosave, audio);
    ASSERT_FALSE(copy.empty());
    // Written a piece at a time, it is the file the encoder makes of the whole.
    ASSERT_EQ(file_bytes(copy), float_wav(audio));
    struct stat before {};
    ASSERT_EQ(::stat(copy.c_str(), &before), 0);

    struct Case {
        const char* what;
        fs::path opened;
        std::function<void()> before_opening;
        bool reads;  // compared once: nothing says the copy holds this audio
    } cases[] = {
        {"the session opened again", song, [] {}, false},
        {"its recovery opened", autosave, [] {}, false},
        {"the autosave of an earlier version",
         song,
         [&] {
             std::string text = file_text(autosave);
             const auto at = text.find(",\n  \"autosave_files\"");
             ASSERT_NE(at, std::string::npos);
             text.erase(at, text.rfind('\n') - at);
             write_text(autosave, text);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before_opening();
        for (int run = 0; run < 2; ++run) {
            Engine engine(model::Session::make_default());
            ASSERT_TRUE(engine.execute("session.open", with_path(c.opened)));
            edit(engine, "after a restart");
            AudioBytes bytes;
            auto again = io::write_session(engine.session(), autosave, true);
            ASSERT_TRUE(again) << again.error().message();
            EXPECT_EQ(again->audio_files_written, 0u);
            EXPECT_EQ(autosave.parent_path() / again->session.sources->front().path, copy);
            // Once compared, the record vouches for it in the next run.
            const bool reads = c.reads && run == 0;
            EXPECT_EQ(bytes.encoded != 0, reads) << "run " << run << ": " << bytes.encoded << " bytes encoded";
            EXPECT_EQ(bytes.read != 0, reads) << "run " << run << ": " << bytes.read << " bytes read back";
        }
        struct stat after {};
        ASSERT_EQ(::stat(copy.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(recovered(autosave), recovered(song));
    }
}

// Another session of the same name took the first name with audio of another
// length: after a restart that file is passed over by its size alone and the
// session's own copy under the next name is reused, nothing encoded or read.
TEST(AutosaveAfterRestart, PassesOverACopyOfAnotherSizeWithoutEncoding) {
    TempDir dir;
    const fs::path autosave = dir / "Autosave" / "Song" / "Song.swexel";
    const fs::path theirs = first_run(dir / "A", autosave, long_audio(300));
    audio_io::AudioBuffer shorter = long_audio(301);
    for (auto& channel : shorter.channels) channel.resize(200000);
    const fs::path mine = first_run(dir / "B", autosave, shorter);
    ASSERT_FALSE(mine.empty());
    ASSERT_NE(mine, theirs);

    Engine engine(model::Session::make_default());
    ASSERT_TRUE(engine.execute("session.open", with_path(dir / "B" / "Song.swexel")));
    edit(engine, "after a restart");
    AudioBytes bytes;
    auto again = io::write_session(engine.session(), autosave, true);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->audio_files_written, 0u);
    EXPECT_EQ(autosave.parent_path() / again->session.sources->front().path, mine);
    EXPECT_EQ(bytes.encoded, 0u);
    EXPECT_EQ(bytes.read, 0u);
}

// What is not reused after a restart, each from a first run of its own: a
// copy cut short (passed over by its size alone, never read), a copy changed
// in place, the session's own file changed since the copy was made, and a
// copy of another session of the same name autosaving into the same folder
// with its sources under the same ids. The recovery always plays the audio
// of the session that autosaved last.
TEST(AutosaveAfterRestart, NeverReusesATruncatedChangedOrForeignCopy) {
    TempDir dir;
    const audio_io::AudioBuffer audio = long_audio(300);
    const audio_io::AudioBuffer other = long_audio(301);
    struct Case {
        const char* what;
        // Changes what the first run left; answers the session to open.
        std::function<fs::path(const fs::path& root, const fs::path& copy)> change;
        bool compared;  // the copy is read back to be compared (its size is the audio's)
    } cases[] = {
        {"the copy cut short",
         [](const fs::path& root, const fs::path& copy) {
             fs::resize_file(copy, fs::file_size(copy) / 2);
             return root / "Song" / "Song.swexel";
         },
         false},
        {"the copy changed in place",
         [](const fs::path& root, const fs::path& copy) {
             std::vector<std::uint8_t> b = file_bytes(copy);
             b[b.size() / 2] ^= 0x40;
             ::quorvane::test::write_file(copy, b);
             return root / "Song" / "Song.swexel";
         },
         true},
        {"the session's own file changed",
         [&](const fs::path& root, const fs::path&) {
             write_wav(root / "Song" / "Audio Files" / "Take.wav", other);
             return root / "Song" / "Song.swexel";
         },
         true},
        {"another session of the same name",
         [&](const fs::path& root, const fs::path&) {
             const fs::path elsewhere = root / "Elsewhere";
             model::Session s = model::Session::make("Song", 48000);
             io::add_source(s, "Take", other, std::nullopt, audio_io::FileFormat::Wav);
             Engine engine(std::move(s));
             EXPECT_TRUE(io::save_session(engine, elsewhere / "Song.swexel"));
             return elsewhere / "Song.swexel";
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir / fmt::format("{}", n++);
        const fs::path autosave = root / "Autosave" / "Song" / "Song.swexel";
        const fs::path copy = first_run(root / "Song", autosave, audio);
        ASSERT_FALSE(copy.empty());
        const fs::path opened = c.change(root, copy);

        Engine engine(model::Session::make_default());
        ASSERT_TRUE(engine.execute("session.open", with_path(opened)));
        const audio_io::AudioBuffer heard = engine.session().pool.begin()->second->audio();
        edit(engine, "after a restart");
        AudioBytes bytes;
        auto again = io::write_session(engine.session(), autosave, true);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(again->audio_files_written, 1u);
        EXPECT_EQ(bytes.read != 0, c.compared) << bytes.read << " bytes read back";
        const fs::path stored = autosave.parent_path() / again->session.sources->front().path;
        EXPECT_EQ(file_bytes(stored), float_wav(heard));
        EXPECT_EQ(recovered(autosave), heard);
    }
}

// A save begins by removing what copies killed mid-write left in "Audio
// Files" and, for an autosave, in its own folder: every save kind. A copy
// still being written by another instance (whose id names no process here,
// as one in another PID namespace) keeps its file, and so do the user's
// files, whatever numbers their names hold.
TEST(SaveLeftovers, KilledCopiesTemporariesGoAsASaveBegins) {
    TempDir dir;
    const std::string users[] = {"notes.tmp", "notes.2024.12.tmp", "Mix v2.999999.1.tmp"};
    struct Case {
        const char* what;
        std::function<void(Engine&, const fs::path& folder)> save;
        bool autosave;
    } cases[] = {
        {"session.save", [](Engine& e, const fs::path&) { ASSERT_TRUE(e.execute("session.save", J("{}"))); }, false},
        {"session.save_as",
         [](Engine& e, const fs::path& f) { ASSERT_TRUE(e.execute("session.save_as", with_path(f / "Song"))); }, false},
        {"session.save_copy",
         [](Engine& e, const fs::path& f) { ASSERT_TRUE(e.execute("session.save_copy", with_path(f / "Song"))); },
         false},
        {"autosave",
         [](Engine& e, const fs::path& f) { ASSERT_TRUE(io::write_session(e.session(), f / "Song.swexel", true)); },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir / fmt::format("{}", n++);
        model::Session s = model::Session::make("Song", 48000);
        io::add_source(s, "Take", sine(1, 1000, 48000), std::nullopt, audio_io::FileFormat::Wav);
        Engine engine(std::move(s));
        ASSERT_TRUE(io::save_session(engine, root / "Song" / "Song.swexel"));
        const fs::path folder = std::string_view(c.what) == "session.save" ? root / "Song" : root / "Other";
        std::vector<std::string> killed;
        std::vector<std::unique_ptr<::quorvane::test::WriterElsewhere>> writing;
        for (const fs::path& at : {folder / "Audio Files", folder}) {
            fs::create_directories(at);
            killed.push_back(::quorvane::test::killed_writers_temporary(at, "Take.wav"));
            writing.push_back(std::make_unique<::quorvane::test::WriterElsewhere>(at, "Take.wav"));
            ASSERT_FALSE(writing.back()->maker_runs());
            for (const std::string& name : users) write_text(at / name, "the user's");
        }
        edit(engine, "changed");
        c.save(engine, folder);
        EXPECT_FALSE(fs::exists(folder / "Audio Files" / killed[0]));
        EXPECT_EQ(fs::exists(folder / killed[1]), !c.autosave) << "a user's folder keeps what is not the session file's";
        for (std::size_t i = 0; i < 2; ++i) {
            const fs::path at = i == 0 ? folder / "Audio Files" : folder;
            EXPECT_TRUE(fs::exists(at / writing[i]->name())) << "a copy still being written lost its file";
            for (const std::string& name : users) EXPECT_EQ(file_text(at / name), "the user's") << name;
        }
    }
}

}  // namespace
}  // namespace quorvane::engine::test

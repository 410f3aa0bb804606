// Saving: file names made from names, completed session paths, numbered
// backups, the audio folder with shared and numbered files, saving into
// another folder, autosave, failures that leave the old file, and the engine
// state after a save.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "base/file.h"
#include "engine/io/clip_group_file.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"
#include "support/strangers_link.h"
#include "support/temporaries.h"

namespace quorvane::engine::test {
namespace {

TEST(SanitizeName, MapsTrimsAndCuts) {
    const std::string hundred_a(99, 'a');
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Kick", "Kick"},
        {"???", "___"},
        {"", "untitled"},
        {"   ", "untitled"},
        {"...", "untitled"},
        {"  .hidden ", "hidden"},
        {". a", " a"},
        {"a/b\\c:d", "a_b_c_d"},
        {"Bass-01_take.2", "Bass-01_take.2"},
        {"Caf\xc3\xa9 \xd0\xb6\xe4\xb8\xad", "Caf\xc3\xa9 \xd0\xb6\xe4\xb8\xad"},  // letters of other scripts stay
        {"x\xc2\xbd", "x\xc2\xbd"},                                                // a vulgar fraction is a number
        {"tab\there", "tab_here"},
        {"bad\xff", "bad_"},
        {std::string(150, 'z'), std::string(100, 'z')},
        {hundred_a + " b", hundred_a + " "},  // the cut exposes a trailing space, which stays
        {std::string(120, '\xd0') , std::string(100, '_')},
    };
    for (const auto& c : cases) EXPECT_EQ(io::sanitize_name(c.in), c.out) << c.in;
    // Characters, not bytes: 101 two-byte letters keep 100 of them.
    std::string cyrillic;
    for (int i = 0; i < 101; ++i) cyrillic += "\xd0\xb6";
    EXPECT_EQ(io::sanitize_name(cyrillic).size(), 200u);
    // And at most 200 bytes, cut between characters, so the names made from
    // it (a take's number, part and "_kept", a stored copy's id) fit the
    // file name limit of 255 bytes.
    const auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string four = "\xF0\x9D\x90\x80";  // U+1D400, a letter of four bytes
    const std::string three = "\xE4\xB8\xAD";
    EXPECT_EQ(io::sanitize_name(repeat(four, 64)), repeat(four, 50));
    EXPECT_EQ(io::sanitize_name(repeat(four, 61) + "abc"), repeat(four, 50));
    EXPECT_EQ(io::sanitize_name(repeat(three, 100)), repeat(three, 66));
    EXPECT_EQ(io::sanitize_name("ab" + repeat(four, 60)), "ab" + repeat(four, 49));
}

TEST(SessionFile, CompletesOnlyNamesWithoutExtension) {
    TempDir dir;
    write_text(dir / "Existing", "x");
    struct Case {
        fs::path in;
        fs::path out;
    } cases[] = {
        {dir / "Mix", dir / "Mix.swexel"},
        {dir / "Mix.alt", dir / "Mix.alt"},
        {dir / "Existing", dir / "Existing"},
        {dir / ".hidden", dir / ".hidden.swexel"},
        {dir / "a.d" / "Song", dir / "a.d" / "Song.swexel"},
        {"Song.swexel", "Song.swexel"},
    };
    for (const auto& c : cases) EXPECT_EQ(io::session_file(c.in), c.out) << c.in;
}

TEST(SamePath, TextComponentsAndLinks) {
    TempDir dir;
    fs::create_directories(dir / "a" / "b");
    write_text(dir / "a" / "b" / "f", "x");
    fs::create_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(io::same_path("a/b", "a//b/"));
    EXPECT_TRUE(io::same_path(dir / "a/b/f", dir / "link/b/f"));
    EXPECT_TRUE(io::same_path(dir / "a/b/../b/f", dir / "a/b/f"));
    EXPECT_FALSE(io::same_path(dir / "a/b/f", dir / "a/b/g"));
    EXPECT_FALSE(io::same_path(dir / "missing1", dir / "missing2"));
}

model::Session small_session(const std::string& comment = "") {
    model::Session s = model::Session::make("S", 48000);
    s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.comments = comment;
    return s;
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
}

TEST(Backups, NumberedAboveTheHighestAndPrunedByNumber) {
    struct Case {
        std::vector<std::string> present;
        std::set<std::string> after;
    } cases[] = {
        {{}, {"Song backup 1.swexel"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
         {"Song backup 4.swexel", "Song backup 5.swexel", "Song backup 6.swexel", "Song backup 7.swexel",
          "Song backup 8.swexel", "Song backup 9.swexel", "Song backup 10.swexel", "Song backup 11.swexel",
          "Song backup 12.swexel", "Song backup 13.swexel"}},
        {{"3", "50"}, {"Song backup 50.swexel", "Song backup 51.swexel"}},
        // "+7" and "07" read as 7; the others are not backup numbers and stay.
        {{"+7", "07", "", "-1", "1a"},
         {"Song backup +7.swexel", "Song backup 07.swexel", "Song backup .swexel", "Song backup -1.swexel",
          "Song backup 1a.swexel", "Song backup 8.swexel"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path target = dir / "Song.swexel";
        ASSERT_TRUE(io::write_session(small_session("old"), target, false));
        const std::string old_text = file_text(target);
        fs::create_directories(dir / "Backups");
        for (const auto& n : c.present) write_text(dir / "Backups" / ("Song backup " + n + ".swexel"), "older");
        ASSERT_TRUE(io::write_session(small_session("new"), target, false));
        EXPECT_EQ(entries(dir / "Backups"), c.after);
        // The newest backup holds the file as it was before this save.
        std::string newest;
        for (const auto& name : c.after)
            if (std::find(c.present.begin(), c.present.end(), name.substr(12, name.size() - 19)) == c.present.end())
                newest = name;
        EXPECT_EQ(file_text(dir / "Backups" / newest), old_text);
    }
}

TEST(Backups, UnchangedTextMakesNoBackupButStillReplacesTheFile) {
    TempDir dir;
    const fs::path target = dir / "Song.swexel";
    ASSERT_TRUE(io::write_session(small_session(), target, false));
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_TRUE(io::write_session(small_session(), target, false));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file must be replaced through the temporary file";
    EXPECT_FALSE(fs::exists(dir / "Backups"));
    EXPECT_FALSE(fs::exists(dir / "Song.swexel.tmp"));
}

TEST(Backups, OtherExtensionsAndFilesWithoutExtension) {
    TempDir dir;
    auto saved = io::write_session(small_session("1"), dir / "Mix.alt", false);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->target, dir / "Mix.alt");
    EXPECT_EQ(saved->session.name, "Mix");
    ASSERT_TRUE(io::write_session(small_session("2"), dir / "Mix.alt", false));
    EXPECT_EQ(entries(dir / "Backups"), std::set<std::string>{"Mix backup 1.alt"});
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"Backups", "Mix.alt"}));

    // An existing regular file without extension is saved over under its name, without backups.
    TempDir other;
    write_text(other / "Plain", "previous contents");
    auto plain = io::write_session(small_session("3"), other / "Plain", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->target, other / "Plain");
    EXPECT_TRUE(model::Session::from_json(file_text(other / "Plain")).has_value());
    EXPECT_FALSE(fs::exists(other / "Backups"));
}

// A session with sources whose audio is loaded.
model::Session with_sources(const std::vector<std::pair<std::string, audio_io::AudioBuffer>>& audio) {
    model::Session s = model::Session::make("S", 48000);
    for (const auto& [name, buffer] : audio) io::add_source(s, name, buffer, std::nullopt, audio_io::FileFormat::Wav);
    return s;
}

TEST(SaveAudio, SameNamesShareIdenticalFilesAndNumberDifferentOnes) {
    TempDir dir;
    const auto a = sine(1, 1000, 48000, 100);
    const auto b = sine(1, 1000, 48000, 200);
    auto saved = io::write_session(with_sources({{"Kick", a}, {"Kick", a}, {"Kick", b}, {"???", b}}), dir / "S", false);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->audio_files_written, 3u);
    std::vector<std::string> paths;
    for (const auto& src : *saved->session.sources) {
        paths.push_back(src.path);
        EXPECT_FALSE(src.unsaved);
        EXPECT_EQ(src.format, audio_io::FileFormat::Wav);
    }
    // add_source gave the second Kick its own path; both hold the same audio and share Kick.wav.
    EXPECT_EQ(paths, (std::vector<std::string>{"Audio Files/Kick.wav", "Audio Files/Kick.wav",
                                               "Audio Files/Kick_01.wav", "Audio Files/___.wav"}));
    EXPECT_EQ(entries(dir / "Audio Files"), (std::set<std::string>{"Kick.wav", "Kick_01.wav", "___.wav"}));
    // The written files are 32-bit float WAV that sox reads back with the same length.
    tool({"sox", "--i", "-b", (dir / "Audio Files" / "Kick_01.wav").string()});
    EXPECT_EQ(saved->session.path, dir.path());
    EXPECT_EQ(saved->session.name, "S");
}

TEST(SaveAudio, SavingAgainIntoTheSameFolderWritesNothingNew) {
    TempDir dir;
    auto first = io::write_session(with_sources({{"Pad", sine(2, 500, 48000)}}), dir / "S.swexel", false);
    ASSERT_TRUE(first);
    auto second = io::write_session(first->session, dir / "S.swexel", false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->audio_files_written, 0u);
    EXPECT_EQ(*second->session.sources, *first->session.sources);
    EXPECT_EQ(entries(dir / "Audio Files"), std::set<std::string>{"Pad.wav"});
}

TEST(SaveAudio, NewFolderWritesLoadedAudioAndPointsAtTheOldFolderForTheRest) {
    TempDir dir;
    auto first = io::write_session(with_sources({{"Loaded", sine(1, 300, 48000)}, {"Gone", sine(1, 300, 48000, 50)}}),
                                   dir / "one" / "S.swexel", false);
    ASSERT_TRUE(first);
    model::Session s = first->session;
    const model::SourceId gone = (*s.sources)[1].id;
    s.pool.remove(gone);
    auto second = io::write_session(s, dir / "two" / "S.swexel", false);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->audio_files_written, 1u);
    EXPECT_EQ((*second->session.sources)[0].path, "Audio Files/Loaded.wav");
    EXPECT_EQ((*second->session.sources)[1].path, ((dir / "one") / "Audio Files/Gone.wav").string());
    EXPECT_TRUE(fs::exists(dir / "two" / "Audio Files" / "Loaded.wav"));
    EXPECT_FALSE(fs::exists(dir / "two" / "Audio Files" / "Gone.wav"));
}

TEST(SaveAudio, AutosaveKeepsTheNameMakesNoBackupAndReusesIdNamedFiles) {
    TempDir dir;
    model::Session s = with_sources({{"Kick", sine(1, 300, 48000)}});
    s.name = "Real name";
    const auto id = (*s.sources)[0].id.value;
    const fs::path target = dir / "Auto" / "Real name.swexel";
    auto first = io::write_session(s, target, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->session.name, "Real name");
    EXPECT_EQ((*first->session.sources)[0].path, fmt::format("Audio Files/Kick_{}.wav", id));
    s.comments = "changed";
    auto second = io::write_session(s, target, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->audio_files_written, 0u);
    EXPECT_FALSE(fs::exists(dir / "Auto" / "Backups"));
}

// A 16-bit WAV of 48 kHz whose samples all differ, one block after another.
std::vector<std::uint8_t> counting_wav(std::uint16_t channels, std::uint32_t frames) {
    std::vector<std::uint8_t> b = silent_wav(48000, channels, frames);
    for (std::size_t i = 44, n = 0; i + 1 < b.size(); i += 2, ++n) {
        const auto v = static_cast<std::uint16_t>(n * 37 % 60000);
        b[i] = static_cast<std::uint8_t>(v);
        b[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return b;
}

// A session file whose one clip plays the file at `audio` (absolute).
void write_session_playing(const fs::path& file, const fs::path& audio, std::uint16_t channels, std::uint64_t frames,
                           bool unsaved = false) {
    model::Session s = model::Session::make("S", 48000);
    const model::TrackId track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "T");
    model::Source src;
    src.id = model::SourceId{s.alloc_id()};
    src.name = audio.stem().string();
    src.path = audio.string();
    src.channels = channels;
    src.frames = frames;
    src.sample_rate = 48000;
    src.unsaved = unsaved;
    s.sources.mut().push_back(src);
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = "c";
    clip.length = static_cast<std::int64_t>(frames);
    clip.content = model::AudioContent{src.id, 0};
    for (auto& h : s.tracks.mut_range())
        if (h->id == track) h.mut().active_mut()->clips.push_back(clip);
    fs::create_directories(file.parent_path());
    write_text(file, *s.to_json());
}

json::Value with_path(const fs::path& path) {
    json::Value p = json::Value::object();
    p["path"] = path.string();
    return p;
}

bool has_marker(const model::Session& s, std::string_view name) {
    return std::any_of(s.markers.begin(), s.markers.end(), [&](const auto& m) { return m.name == name; });
}

// Audio wider than a WAV of float samples holds, opened from a file of the
// user's: every save keeps that file as it is, copied byte for byte, so the
// session saves and reopens with its edits and its audio.
TEST(SaveAudio, AudioTooWideForTheWriterIsCopiedAsItIs) {
    TempDir dir;
    constexpr std::uint16_t kWide = 20000;
    static_assert(kWide > io::kMaxSourceChannels);
    const std::vector<std::uint8_t> original = counting_wav(kWide, 3);
    fs::create_directories(dir / "elsewhere");
    ::quorvane::test::write_file(dir / "elsewhere" / "wide.wav", original);
    write_session_playing(dir / "S" / "S.swexel", dir / "elsewhere" / "wide.wav", kWide, 3);

    Engine engine(model::Session::make_default());
    ASSERT_TRUE(engine.execute("session.open", with_path(dir / "S" / "S.swexel")));
    ASSERT_EQ(engine.session().pool.size(), 1u);
    const audio_io::AudioBuffer heard = engine.session().pool.begin()->second->audio();
    ASSERT_EQ(heard.channels.size(), kWide);
    ASSERT_EQ(heard.frames(), 3u);

    struct Case {
        const char* id;
        fs::path target;  // empty: the session's own file
        fs::path folder;  // where the session file and its audio end up
    } cases[] = {
        {"session.save", {}, dir / "S"},
        {"session.save_as", dir / "As" / "As", dir / "As"},
        {"session.save_copy", dir / "Copy" / "Copy", dir / "Copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        json::Value marker = json::Value::object();
        marker["name"] = c.id;
        ASSERT_TRUE(engine.execute("markers.add", marker));
        const auto saved = engine.execute(c.id, c.target.empty() ? json::Value::object() : with_path(c.target));
        ASSERT_TRUE(saved) << saved.error().message();

        const fs::path file = c.folder / (c.folder.filename().string() + ".swexel");
        Engine reopened(model::Session::make_default());
        ASSERT_TRUE(reopened.execute("session.open", with_path(file)));
        EXPECT_TRUE(has_marker(reopened.session(), c.id));
        ASSERT_EQ(reopened.session().sources->size(), 1u);
        EXPECT_EQ(reopened.session().sources->front().path, "Audio Files/wide.wav");
        EXPECT_EQ(file_bytes(c.folder / "Audio Files" / "wide.wav"), original);
        ASSERT_EQ(reopened.session().pool.size(), 1u);
        EXPECT_EQ(reopened.session().pool.begin()->second->audio(), heard);
    }

    // An autosave copies the file once, under the source's id, and reuses it.
    const auto id = engine.session().sources->front().id.value;
    const fs::path autosave = dir / "Auto" / "S.swexel";
    auto first = io::write_session(engine.session(), autosave, true);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->audio_files_written, 1u);
    EXPECT_EQ(first->session.sources->front().path, fmt::format("Audio Files/wide_{}.wav", id));
    EXPECT_EQ(file_bytes(dir / "Auto" / "Audio Files" / fmt::format("wide_{}.wav", id)), original);
    auto second = io::write_session(engine.session(), autosave, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->audio_files_written, 0u);
}

// Only the program's own temporaries are swept from "Audio Files": a wide
// file that keeps a name of numbers and ".tmp" as its own, and the user's
// files named alike, stay through every later save, and the session still
// plays what it names.
TEST(SaveAudio, FilesNamedLikeNumberedTemporariesStay) {
    TempDir dir;
    constexpr std::uint16_t kWide = 20000;
    const std::vector<std::uint8_t> original = counting_wav(kWide, 2);
    fs::create_directories(dir / "elsewhere");
    ::quorvane::test::write_file(dir / "elsewhere" / "array.20100.1.tmp", original);
    write_session_playing(dir / "S" / "S.swexel", dir / "elsewhere" / "array.20100.1.tmp", kWide, 2);
    Engine engine(model::Session::make_default());
    ASSERT_TRUE(engine.execute("session.open", with_path(dir / "S" / "S.swexel")));
    ASSERT_TRUE(engine.execute("session.save_as", with_path(dir / "New" / "New")));
    const fs::path audio = dir / "New" / "Audio Files";
    ASSERT_EQ(engine.session().sources->front().path, "Audio Files/array.20100.1.tmp");
    const std::string users[] = {"notes.2024.12.tmp", "Mix v2.999999.1.tmp"};
    for (const std::string& name : users) write_text(audio / name, "the user's");

    for (int save = 0; save < 2; ++save) {
        json::Value marker = json::Value::object();
        marker["name"] = fmt::format("edit {}", save);
        ASSERT_TRUE(engine.execute("markers.add", marker));
        const auto saved = engine.execute("session.save", json::Value::object());
        ASSERT_TRUE(saved) << saved.error().message();
        ASSERT_TRUE(fs::exists(audio / "array.20100.1.tmp")) << "save " << save << " removed the session's audio";
        EXPECT_EQ(file_bytes(audio / "array.20100.1.tmp"), original);
        for (const std::string& name : users) EXPECT_EQ(file_text(audio / name), "the user's") << name;
    }
    Engine reopened(model::Session::make_default());
    ASSERT_TRUE(reopened.execute("session.open", with_path(dir / "New" / "New.swexel")));
    ASSERT_EQ(reopened.session().pool.size(), 1u);
    EXPECT_EQ(reopened.session().pool.begin()->second->audio().channels.size(), kWide);
}

// When the wide file is gone by the time of the save, the session still saves,
// naming the file where it was.
TEST(SaveAudio, AudioTooWideWhoseFileIsGoneIsStillNamedWhereItWas) {
    TempDir dir;
    constexpr std::uint16_t kWide = 20000;
    fs::create_directories(dir / "elsewhere");
    ::quorvane::test::write_file(dir / "elsewhere" / "wide.wav", counting_wav(kWide, 2));
    write_session_playing(dir / "S" / "S.swexel", dir / "elsewhere" / "wide.wav", kWide, 2);
    Engine engine(model::Session::make_default());
    ASSERT_TRUE(engine.execute("session.open", with_path(dir / "S" / "S.swexel")));
    ASSERT_EQ(engine.session().pool.size(), 1u);
    fs::remove(dir / "elsewhere" / "wide.wav");

    json::Value marker = json::Value::object();
    marker["name"] = "kept";
    ASSERT_TRUE(engine.execute("markers.add", marker));
    for (const char* id : {"session.save", "session.save_copy"}) {
        const auto saved = engine.execute(id, std::string_view(id) == "session.save"
                                                  ? json::Value::object()
                                                  : with_path(dir / "Copy" / "Copy"));
        ASSERT_TRUE(saved) << id << ": " << saved.error().message();
    }
    for (const fs::path& file : {dir / "S" / "S.swexel", dir / "Copy" / "Copy.swexel"}) {
        Engine reopened(model::Session::make_default());
        const auto missing = reopened.execute("session.open", with_path(file));
        ASSERT_TRUE(missing) << file;
        EXPECT_TRUE(has_marker(reopened.session(), "kept")) << file;
        EXPECT_EQ(reopened.session().sources->front().path, (dir / "elsewhere" / "wide.wav").string()) << file;
    }
    EXPECT_FALSE(fs::exists(dir / "S" / "Audio Files" / "wide.wav"));
}

// A wide file is copied only while its name leads to the very file that was
// decoded: a link put in its place (to a private key, to the program's own
// environment), another file or nothing is not copied, and the save says
// which file was not kept and why, while the session still saves.
TEST(SaveAudio, AWideFileIsCopiedOnlyWhileItsNameLeadsToTheFileOpened) {
    TempDir dir;
    constexpr std::uint16_t kWide = 20000;
    const fs::path wide = dir / "elsewhere" / "wide.wav";
    write_text(dir / "key.txt", "-----BEGIN PRIVATE KEY----- stand-in");
    struct Swap {
        const char* what;
        std::function<void()> swap;
        std::string why;
    } swaps[] = {
        {"a link to a private file", [&] { fs::remove(wide); fs::create_symlink(dir / "key.txt", wide); },
         "no longer the file that was opened"},
        {"a link to the program's environment", [&] { fs::remove(wide); fs::create_symlink("/proc/self/environ", wide); },
         "no longer the file that was opened"},
        {"another file", [&] {
             ::quorvane::test::write_file(dir / "other.wav", counting_wav(kWide + 1, 2));
             fs::rename(dir / "other.wav", wide);
         },
         "no longer the file that was opened"},
        {"nothing", [&] { fs::remove(wide); }, "No such file or directory"},
    };
    int n = 0;
    for (const Swap& swap : swaps) {
        for (const char* id : {"session.save", "session.save_as", "session.save_copy"}) {
            SCOPED_TRACE(fmt::format("{}, {}", swap.what, id));
            const fs::path session = dir / fmt::format("S{}", n++);
            fs::remove_all(dir / "elsewhere");
            fs::create_directories(dir / "elsewhere");
            ::quorvane::test::write_file(wide, counting_wav(kWide, 2));
            write_session_playing(session / "S.swexel", wide, kWide, 2);
            Engine engine(model::Session::make_default());
            ASSERT_TRUE(engine.execute("session.open", with_path(session / "S.swexel")));
            ASSERT_EQ(engine.session().pool.size(), 1u);
            swap.swap();

            const fs::path folder = std::string_view(id) == "session.save" ? session : session / "New";
            const auto saved = engine.execute(
                id, std::string_view(id) == "session.save" ? json::Value::object() : with_path(folder / "New"));
            ASSERT_TRUE(saved) << saved.error().message();
            ASSERT_TRUE(saved->contains("not_kept"));
            EXPECT_EQ((*saved)["not_kept"], json::Value::array({fmt::format("{}: {}", wide.string(), swap.why)}));
            EXPECT_FALSE(fs::exists(folder / "Audio Files" / "wide.wav"));
            const fs::path file = std::string_view(id) == "session.save" ? session / "S.swexel" : folder / "New.swexel";
            Engine reopened(model::Session::make_default());
            ASSERT_TRUE(reopened.execute("session.open", with_path(file)));
            EXPECT_EQ(reopened.session().sources->front().path, wide.string());
        }
    }
}

// A session may name its wide file through a link of the user's own: while the
// link leads to the file that was decoded, saves copy it as any other.
TEST(SaveAudio, AWideFileNamedThroughALinkToItIsCopied) {
    TempDir dir;
    constexpr std::uint16_t kWide = 20000;
    const std::vector<std::uint8_t> original = counting_wav(kWide, 2);
    fs::create_directories(dir / "elsewhere");
    ::quorvane::test::write_file(dir / "elsewhere" / "real.wav", original);
    fs::create_symlink(dir / "elsewhere" / "real.wav", dir / "elsewhere" / "wide.wav");
    for (const char* id : {"session.save", "session.save_as", "session.save_copy"}) {
        SCOPED_TRACE(id);
        fs::remove_all(dir / "S");
        write_session_playing(dir / "S" / "S.swexel", dir / "elsewhere" / "wide.wav", kWide, 2);
        Engine engine(model::Session::make_default());
        ASSERT_TRUE(engine.execute("session.open", with_path(dir / "S" / "S.swexel")));
        const fs::path folder = std::string_view(id) == "session.save" ? dir / "S" : dir / id;
        const auto saved = engine.execute(
            id, std::string_view(id) == "session.save" ? json::Value::object() : with_path(folder / "Song"));
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_FALSE(saved->contains("not_kept"));
        EXPECT_EQ(file_bytes(folder / "Audio Files" / "wide.wav"), original);
    }
}

// A wide file imported into a session ("unsaved" in the file) is copied as
// any other wide file: the session that opened saves, and so do its copies.
TEST(SaveAudio, AnUnsavedWideFileSavesAsACopy) {
    TempDir dir;
    constexpr std::uint16_t kWide = 20000;
    const std::vector<std::uint8_t> original = counting_wav(kWide, 2);
    fs::create_directories(dir / "elsewhere");
    ::quorvane::test::write_file(dir / "elsewhere" / "wide.wav", original);
    for (const char* id : {"session.save", "session.save_as", "session.save_copy"}) {
        SCOPED_TRACE(id);
        fs::remove_all(dir / "S");
        write_session_playing(dir / "S" / "S.swexel", dir / "elsewhere" / "wide.wav", kWide, 2, true);
        Engine engine(model::Session::make_default());
        ASSERT_TRUE(engine.execute("session.open", with_path(dir / "S" / "S.swexel")));
        ASSERT_TRUE(engine.session().sources->front().unsaved);
        const fs::path folder = std::string_view(id) == "session.save" ? dir / "S" : dir / id;
        const auto saved = engine.execute(
            id, std::string_view(id) == "session.save" ? json::Value::object() : with_path(folder / "Song"));
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_FALSE(saved->contains("not_kept"));
        EXPECT_EQ(file_bytes(folder / "Audio Files" / "wide.wav"), original);
        const fs::path file = std::string_view(id) == "session.save" ? dir / "S" / "S.swexel" : folder / "Song.swexel";
        Engine reopened(model::Session::make_default());
        ASSERT_TRUE(reopened.execute("session.open", with_path(file)));
        EXPECT_EQ(reopened.session().sources->front().path, "Audio Files/wide.wav");
        EXPECT_FALSE(reopened.session().sources->front().unsaved);
        EXPECT_EQ(reopened.session().pool.size(), 1u);
    }
}

// Two sessions of one name autosave into one folder, their sources under the
// same ids: each autosave keeps its own audio, and a copy cut short (as a
// killed save leaves it) is never taken for the whole. Wide files are copied,
// others written as WAV files; both are compared before they are reused.
TEST(Autosave, ReusesOnlyAFileHoldingTheSourcesBytes) {
    TempDir dir;
    struct Case {
        const char* what;
        std::uint16_t channels;
    } cases[] = {{"copied wide file", 20000}, {"written WAV file", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir / fmt::format("{}", c.channels);
        fs::create_directories(root);
        std::vector<std::uint8_t> a = counting_wav(c.channels, 64);
        std::vector<std::uint8_t> b = a;
        b[b.size() - 2] ^= 0x55;  // the same length, other audio
        fs::create_directories(root / "A");
        fs::create_directories(root / "B");
        ::quorvane::test::write_file(root / "A" / "wide.wav", a);
        ::quorvane::test::write_file(root / "B" / "wide.wav", b);
        write_session_playing(root / "A" / "Song.swexel", root / "A" / "wide.wav", c.channels, 64);
        write_session_playing(root / "B" / "Song.swexel", root / "B" / "wide.wav", c.channels, 64);
        Engine first(model::Session::make_default());
        Engine second(model::Session::make_default());
        ASSERT_TRUE(first.execute("session.open", with_path(root / "A" / "Song.swexel")));
        ASSERT_TRUE(second.execute("session.open", with_path(root / "B" / "Song.swexel")));
        const auto heard_b = second.session().pool.begin()->second->audio();

        const fs::path autosave = root / "Autosave" / "Song" / "Song.swexel";
        const auto audio_of = [&](const io::SavedSession& saved) {
            return autosave.parent_path() / saved.session.sources->front().path;
        };
        auto of_a = io::write_session(first.session(), autosave, true);
        ASSERT_TRUE(of_a) << of_a.error().message();
        auto of_b = io::write_session(second.session(), autosave, true);
        ASSERT_TRUE(of_b) << of_b.error().message();
        EXPECT_NE(audio_of(*of_a), audio_of(*of_b));
        EXPECT_EQ(of_b->audio_files_written, 1u);
        Engine recovered(model::Session::make_default());
        ASSERT_TRUE(recovered.execute("session.open", with_path(autosave)));
        EXPECT_EQ(recovered.session().pool.begin()->second->audio(), heard_b) << "B's recovery plays A's audio";

        // Unchanged, it is reused; cut short, it is not.
        auto again = io::write_session(second.session(), autosave, true);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->audio_files_written, 0u);
        EXPECT_EQ(audio_of(*again), audio_of(*of_b));
        fs::resize_file(audio_of(*of_b), 1000);
        auto after_cut = io::write_session(second.session(), autosave, true);
        ASSERT_TRUE(after_cut) << after_cut.error().message();
        EXPECT_EQ(after_cut->audio_files_written, 1u);
        EXPECT_EQ(fs::file_size(audio_of(*after_cut)), c.channels > 2 ? b.size() : fs::file_size(audio_of(*of_a)));
        if (c.channels > 2) {
            EXPECT_EQ(file_bytes(audio_of(*after_cut)), b);
        }
    }
}

// A save walks its folders as an output's path is walked: another user's link
// in a shared sticky folder is not followed to the session file, its folder or
// "Audio Files", with the message a screenshot gets there.
TEST(SaveFolders, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    TempDir dir;
    ::quorvane::test::StrangersLink planted;
    ASSERT_TRUE(::quorvane::test::plant_strangers_link(dir.path(), "link", planted));
    const fs::path& shared = planted.shared;
    const fs::path& target = planted.target;
    ::quorvane::test::write_file(dir / "n.wav", counting_wav(2, 16));
    write_session_playing(dir / "S" / "S.swexel", dir / "n.wav", 2, 16, true);
    Engine engine(model::Session::make_default());
    ASSERT_TRUE(engine.execute("session.open", with_path(dir / "S" / "S.swexel")));
    for (const fs::path& to : {shared / "link" / "Song", shared / "link" / "Song" / "Song"}) {
        for (const char* id : {"session.save_as", "session.save_copy"}) {
            SCOPED_TRACE(fmt::format("{} {}", id, to.string()));
            const auto saved = engine.execute(id, with_path(to));
            ASSERT_FALSE(saved);
            EXPECT_NE(saved.error().message().find("belongs to another user"), std::string::npos)
                << saved.error().message();
        }
    }
    EXPECT_TRUE(fs::is_empty(target)) << "a save wrote through another user's link";
}

// A write refused at another user's link sweeps nothing where the link leads:
// the leftovers beside a target are swept only in the folder the write walked
// to, after the walk (bounces and exports, presets, clip groups alike).
TEST(SaveFolders, AWriteRefusedAtAnotherUsersLinkSweepsNothingBehindIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    TempDir dir;
    ::quorvane::test::StrangersLink planted;
    ASSERT_TRUE(::quorvane::test::plant_strangers_link(dir.path(), "link", planted));
    model::Session s = model::Session::make("Song", 48000);
    const model::TrackId track = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "T");
    const model::SourceId source = io::add_source(s, "Kick", sine(1, 100, 48000), std::nullopt, audio_io::FileFormat::Wav);
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.length = 100;
    clip.content = model::AudioContent{source, 0};
    for (auto& h : s.tracks.mut_range())
        if (h->id == track) h.mut().active_mut()->clips.push_back(clip);
    const Engine engine(std::move(s));
    const std::uint8_t bytes[] = {'x'};
    const model::ClipId ids[] = {clip.id};
    struct Case {
        const char* what;
        const char* name;
        std::function<std::expected<void, EngineError>(const fs::path&)> write;
    } cases[] = {
        {"io::write_file", "mix.wav", [&](const fs::path& p) { return io::write_file(p, bytes); }},
        {"io::replace_file", "preset.json", [&](const fs::path& p) { return io::replace_file(p, bytes); }},
        {"clip-group export", "set.swgrp", [&](const fs::path& p) -> std::expected<void, EngineError> {
             auto r = io::clip_group_file::export_group(engine, ids, p);
             if (!r) return std::unexpected(r.error());
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string leftover = ::quorvane::test::killed_writers_temporary(planted.target, c.name);
        const auto r = c.write(planted.link / c.name);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("belongs to another user"), std::string::npos) << r.error().message();
        EXPECT_TRUE(fs::exists(planted.target / leftover)) << "swept through another user's link";
    }
}

// The session file goes into the folder the save walked, even when that
// folder is swapped for a link elsewhere before the file is put in place.
TEST(SaveFolders, TheSessionFileGoesIntoTheFolderTheSaveWalked) {
    TempDir dir;
    fs::create_directories(dir / "Song");
    fs::create_directories(dir / "other");
    int swaps = 0;
    base::set_replace_hook([&] {
        if (swaps++ != 0) return;
        fs::rename(dir / "Song", dir / "Song.walked");
        fs::create_directory_symlink(dir / "other", dir / "Song");
    });
    auto saved = io::write_session(small_session(), dir / "Song" / "Song.swexel", false);
    base::set_replace_hook({});
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(fs::exists(dir / "Song.walked" / "Song.swexel"));
    EXPECT_TRUE(fs::is_empty(dir / "other"));
}

// Saves with a file-size limit in a child process, so the temporary file's
// write fails midway as on a full disk. Answers the child's error text.
std::string save_with_size_limit(const model::Session& s, const fs::path& target, rlim_t limit) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        auto r = io::write_session(s, target, false);
        const std::string text = r ? std::string("saved") : r.error().message();
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST(SaveFailure, AFullDiskMidwayLeavesTheOldFileIntact) {
    TempDir dir;
    const fs::path target = dir / "Song.swexel";
    ASSERT_TRUE(io::write_session(small_session("old"), target, false));
    const std::string old_text = file_text(target);
    model::Session big = small_session(std::string(200000, 'x'));
    const std::string error = save_with_size_limit(big, target, 65536);
    EXPECT_EQ(error, target.string() + ": File too large");
    EXPECT_EQ(file_text(target), old_text);
    EXPECT_FALSE(fs::exists(dir / "Song.swexel.tmp"));
}

TEST(SaveFailure, AFailedRenameOrTemporaryFileLeavesTheOldState) {
    TempDir dir;
    // The target is a folder that holds something: the rename fails.
    fs::create_directories(dir / "Busy.swexel" / "inside");
    auto r = io::write_session(small_session(), dir / "Busy.swexel", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
    EXPECT_TRUE(r.error().message().starts_with((dir / "Busy.swexel").string() + ": "));
    EXPECT_FALSE(fs::exists(dir / "Busy.swexel.tmp"));
    EXPECT_TRUE(fs::is_directory(dir / "Busy.swexel" / "inside"));

    // The session folder cannot be made: its parent is a file.
    write_text(dir / "file", "x");
    auto folder = io::write_session(small_session(), dir / "file" / "sub" / "S.swexel", false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), (dir / "file" / "sub").string() + ": Not a directory");

    // A link left at the temporary name is replaced, never written through.
    const fs::path target = dir / "Song.swexel";
    write_text(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "Song.swexel.tmp");
    ASSERT_TRUE(io::write_session(small_session(), target, false));
    EXPECT_EQ(file_text(dir / "elsewhere"), "keep");
}

TEST(SaveFailure, AudioThatCannotBeStoredStopsTheSaveBeforeTheSessionFile) {
    TempDir dir;
    write_text(dir / "Audio Files", "a file where the folder should be");
    auto r = io::write_session(with_sources({{"Kick", sine(1, 10, 48000)}}), dir / "S.swexel", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with((dir / "Audio Files").string() + ": ")) << r.error().message();
    EXPECT_FALSE(fs::exists(dir / "S.swexel"));
}

TEST(SaveSession, AdoptsTheWrittenSessionAndMarksTheEngineClean) {
    TempDir dir;
    Engine engine(with_sources({{"Kick", sine(1, 100, 48000)}}));
    engine.session_mut().comments = "edited";
    ASSERT_TRUE(engine.is_dirty());
    const auto revision = engine.revision();
    auto written = io::save_session(engine, dir / "Take");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 1u);
    EXPECT_EQ(engine.path, (dir / "Take.swexel").string());
    EXPECT_EQ(engine.session().name, "Take");
    EXPECT_EQ(engine.session().path, dir.path());
    EXPECT_FALSE((*engine.session().sources)[0].unsaved);
    EXPECT_GT(engine.revision(), revision);
    EXPECT_FALSE(engine.is_dirty());
    EXPECT_TRUE(engine.undo_entries().empty());

    // A failed save leaves the engine as it was.
    engine.session_mut().comments = "again";
    const auto before = engine.revision();
    write_text(dir / "blocker", "x");
    EXPECT_FALSE(io::save_session(engine, dir / "blocker" / "S"));
    EXPECT_EQ(engine.revision(), before);
    EXPECT_EQ(engine.path, (dir / "Take.swexel").string());
    EXPECT_TRUE(engine.is_dirty());
}

TEST(Replaces, OnlyExistingFilesOtherThanTheOpenSession) {
    TempDir dir;
    write_text(dir / "own.swexel", "x");
    write_text(dir / "other.swexel", "x");
    Engine engine(model::Session::make_default());
    EXPECT_TRUE(io::replaces(engine, "session.save", dir / "own.swexel"));
    engine.path = (dir / "own.swexel").string();
    struct Case {
        const char* id;
        fs::path path;
        bool replaces;
    } cases[] = {
        {"session.save", dir / "own.swexel", false},
        {"session.save_as", dir / "other.swexel", true},
        {"session.save_copy", dir / "new.swexel", false},
        {"session.save_template", dir / "own.swexel", true},
        {"file.export_selected_tracks_as_session", dir / "other.swexel", true},
        {"file.export_selected_tracks_as_session", dir / "new.swexel", false},
        {"edit.cut", dir / "own.swexel", false},
    };
    for (const auto& c : cases) EXPECT_EQ(io::replaces(engine, c.id, c.path), c.replaces) << c.id << " " << c.path;
}

}  // namespace
}  // namespace quorvane::engine::test

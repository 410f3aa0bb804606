#include "app/config.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/file.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/strangers_link.h"
#include "support/temp_dir.h"
#include "support/temporaries.h"

extern char** environ;

namespace quorvane::app {
namespace {

using test::read_text;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A stand-in for the GUI's settings record with the keys this module cares about.
struct TestUi {
    nlohmann::json docking = {{"layout", nullptr}, {"hidden", nlohmann::json::array()}};
    nlohmann::json mix_docking = {{"layout", nullptr}, {"hidden", nlohmann::json::array()}};
    std::string window = "Edit";
    double ui_scale = 1.0;
    nlohmann::json plugin_windows = nlohmann::json::array();
    std::string status;
    std::string padding;  // lets tests make large files
};

// A workspace must be an object with "layout" and a "hidden" list; a layout of
// "broken" fails the check, and the Mix window also refuses "edit-only".
std::optional<std::string> check_workspace(std::string_view key, const nlohmann::json& v) {
    if (!v.is_object() || !v.contains("layout") || !v.contains("hidden") || !v["hidden"].is_array())
        return "invalid type: expected struct Workspace";
    if (v["layout"] == "broken") return "layout has an empty tab group";
    if (key == "mix_docking" && v["layout"] == "edit-only") return "the Mix workspace has no document view";
    return std::nullopt;
}

SettingsFormat<TestUi> test_format() {
    SettingsFormat<TestUi> f;
    f.check_workspace = check_workspace;
    f.read = [](const nlohmann::json& v) -> std::expected<TestUi, std::string> {
        if (!v.is_object()) return std::unexpected(std::string("invalid type: expected struct UiState"));
        TestUi ui;
        for (auto [key, member] : {std::pair{"docking", &ui.docking}, std::pair{"mix_docking", &ui.mix_docking},
                                   std::pair{"plugin_windows", &ui.plugin_windows}})
            if (v.contains(key)) *member = v[key];
        for (auto [key, member] : {std::pair{"window", &ui.window}, std::pair{"status", &ui.status},
                                   std::pair{"padding", &ui.padding}}) {
            if (!v.contains(key)) continue;
            if (!v[key].is_string()) return std::unexpected(fmt::format("invalid type for `{}`", key));
            *member = v[key].get<std::string>();
        }
        if (v.contains("ui_scale")) ui.ui_scale = v["ui_scale"].get<double>();
        return ui;
    };
    f.validate = [](const TestUi& ui) -> std::optional<std::string> {
        if (auto e = check_workspace("docking", ui.docking)) return e;
        return check_workspace("mix_docking", ui.mix_docking);
    };
    f.clear_transient = [](TestUi& ui) {
        ui.plugin_windows = nlohmann::json::array();
        ui.status.clear();
    };
    f.write_pretty = [](const TestUi& ui) -> std::expected<std::string, std::string> {
        nlohmann::ordered_json j;
        j["docking"] = ui.docking;
        j["mix_docking"] = ui.mix_docking;
        j["window"] = ui.window;
        j["ui_scale"] = ui.ui_scale;
        j["plugin_windows"] = ui.plugin_windows;
        j["status"] = ui.status;
        j["padding"] = ui.padding;
        return j.dump(2);
    };
    return f;
}

std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(ConfigDir, FollowsTheVariables) {
    struct Case {
        FolderVars vars;
        // settings, logs, autosave, presets; nothing for no folders
        std::optional<std::array<std::string, 4>> expected;
    };
    const Case cases[] = {
        // The override keeps every file in its one folder.
        {{"/tmp/qcfg", "/home/u", "/x/c"}, {{"/tmp/qcfg", "/tmp/qcfg/logs", "/tmp/qcfg/Autosave", "/tmp/qcfg/Presets"}}},
        {{"rel/dir", nullptr}, {{"rel/dir", "rel/dir/logs", "rel/dir/Autosave", "rel/dir/Presets"}}},
        {{"", "/home/u"}, std::nullopt},  // set but empty: no folder at all
        // The desktop's base folders, under HOME by default.
        {{nullptr, "/home/u"},
         {{"/home/u/.config/quorvane", "/home/u/.local/state/quorvane/logs", "/home/u/.local/share/quorvane/Autosave",
           "/home/u/.local/share/quorvane/Presets"}}},
        {{nullptr, "/home/u", "/c", "/s", "/d"},
         {{"/c/quorvane", "/s/quorvane/logs", "/d/quorvane/Autosave", "/d/quorvane/Presets"}}},
        // Empty or relative base folders are ignored.
        {{nullptr, "/home/u", "", "rel", "/d"},
         {{"/home/u/.config/quorvane", "/home/u/.local/state/quorvane/logs", "/d/quorvane/Autosave",
           "/d/quorvane/Presets"}}},
        // Every base set: HOME is not needed.
        {{nullptr, nullptr, "/c", "/s", "/d"},
         {{"/c/quorvane", "/s/quorvane/logs", "/d/quorvane/Autosave", "/d/quorvane/Presets"}}},
        {{nullptr, nullptr, "/c"}, std::nullopt},
        {{nullptr, nullptr}, std::nullopt},
        {{nullptr, ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto folders = user_folders_from(c.vars);
        std::optional<std::array<std::string, 4>> got;
        if (folders)
            got = std::array<std::string, 4>{folders->settings.string(), folders->logs.string(),
                                             folders->autosave.string(), folders->presets.string()};
        EXPECT_EQ(got, c.expected) << (c.vars.config_dir ? c.vars.config_dir : "(unset)") << " / "
                                   << (c.vars.home ? c.vars.home : "(unset)");
    }
    EXPECT_EQ(legacy_folder_from("/home/u"), std::filesystem::path("/home/u/Library/Application Support/Quorvane"));
    EXPECT_EQ(legacy_folder_from(""), std::nullopt);
}

TEST(ConfigDir, ReadsTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("HOME", "/home/someone", 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::setenv("QUORVANE_CONFIG_DIR", "", 1);
            const bool empty_is_none = !config_dir();
            ::unsetenv("QUORVANE_CONFIG_DIR");
            const bool home = config_dir() == std::filesystem::path("/home/someone/.config/quorvane");
            ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
            const bool xdg = config_dir() == std::filesystem::path("/cfg/quorvane");
            ::unsetenv("QUORVANE_NO_PREFS");
            const bool prefs_on = !no_prefs();
            ::setenv("QUORVANE_NO_PREFS", "", 1);
            const bool prefs_off = no_prefs();
            std::_Exit(empty_is_none && home && xdg && prefs_on && prefs_off ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

void put(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, text);
}

TEST(ConfigDir, MovesAnEarlierVersionsFilesOnce) {
    TempDir tmp;
    const auto legacy = tmp.path() / "Library" / "Application Support" / "Quorvane";
    put(legacy / "ui.json", "{}");
    put(legacy / "logs" / "quorvane.log", "old log");
    put(legacy / "Autosave" / "Song" / "Song.swexel", "saved");
    put(legacy / "Presets" / "eq" / "Bright.json", "preset");
    const UserFolders to{tmp.path() / "config" / "quorvane", tmp.path() / "state" / "quorvane" / "logs",
                         tmp.path() / "data" / "quorvane" / "Autosave", tmp.path() / "data" / "quorvane" / "Presets"};
    // A settings file of the new place wins over the old one.
    put(to.settings / "ui.json", "{\"new\": true}");

    const auto notes = move_legacy_files(legacy, to);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_FALSE(notes[0].moved);
    EXPECT_THAT(notes[0].text, HasSubstr("exists already"));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(notes[i].moved) << notes[i].text;
    EXPECT_EQ(read_text(to.settings / "ui.json"), "{\"new\": true}");
    EXPECT_EQ(read_text(to.logs / "quorvane.log"), "old log");
    EXPECT_EQ(read_text(to.autosave / "Song" / "Song.swexel"), "saved");
    EXPECT_EQ(read_text(to.presets / "eq" / "Bright.json"), "preset");
    EXPECT_TRUE(std::filesystem::exists(legacy / "ui.json")) << "what could not move stays";

    // Once only what is left is looked at; with nothing left the folder goes.
    std::filesystem::remove(legacy / "ui.json");
    EXPECT_TRUE(move_legacy_files(legacy, to).empty());
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_TRUE(move_legacy_files(legacy, to).empty()) << "no earlier folder: nothing to do";
}

TEST(SettingsFile, MissingFileMeansDefaultsAndSaveCreatesFolders) {
    TempDir dir;
    const auto path = dir / "nested/config/ui.json";
    auto r = read_ui(path, true, test_format());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value());

    TestUi ui;
    ui.window = "Mix";
    ui.ui_scale = 1.25;
    ASSERT_EQ(save_ui(path, ui, test_format()), std::nullopt);
    auto back = read_ui(path, true, test_format());
    ASSERT_TRUE(back && back->has_value());
    EXPECT_EQ((*back)->window, "Mix");
    EXPECT_EQ((*back)->ui_scale, 1.25);
    EXPECT_EQ(files_in(path.parent_path()), 1u);  // no temporary file left behind
}

// A record the writer can produce must read back: the format's nesting bound is the
// file reader's, so deep layouts inside a valid file are not refused at the next start.
TEST(SettingsFile, NestingBoundComesFromTheFormat) {
    TempDir dir;
    const auto path = dir / "ui.json";
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
    // The deep value sits under a key the reader ignores.
    const std::string text = R"({"docking": {"layout": null, "hidden": []}, "window": "Mix", "extra": )" + deep.dump() + "}";
    write_file(path, text);

    auto shallow = read_ui(path, true, test_format());
    ASSERT_FALSE(shallow);
    EXPECT_THAT(shallow.error(), HasSubstr("recursion limit exceeded"));

    auto format = test_format();
    format.max_depth = 256;
    auto deep_read = read_ui(path, true, format);
    ASSERT_TRUE(deep_read) << deep_read.error();
    ASSERT_TRUE(deep_read->has_value());
    EXPECT_EQ((*deep_read)->window, "Mix");
}

TEST(SettingsFile, WritesPrettyTextWithoutTransientState) {
    TempDir dir;
    const auto path = dir / "ui.json";
    TestUi ui;
    ui.plugin_windows = nlohmann::json::array({1, 2});
    ui.status = "Saved";
    ASSERT_EQ(save_ui(path, ui, test_format()), std::nullopt);
    const std::string text = read_text(path);
    TestUi expected = ui;
    expected.plugin_windows = nlohmann::json::array();
    expected.status = "";
    EXPECT_EQ(text, *test_format().write_pretty(expected));
    EXPECT_NE(text.back(), '\n');
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["plugin_windows"], nlohmann::json::array());
    EXPECT_EQ(j["status"], "");
    // The caller's record is untouched.
    EXPECT_EQ(ui.status, "Saved");
}

TEST(SettingsFile, UnreadableFilesGiveMessagesAndAreNeverOverwritten) {
    struct Case {
        std::string name;
        std::string content;
        std::string message_start;
    };
    std::string too_large = "{}";
    too_large.resize(kSettingsByteLimit + 1, ' ');
    const Case cases[] = {
        {"empty", "", "Settings could not be restored: "},
        {"not JSON", "window = Mix", "Settings could not be restored: "},
        {"cut short", "{\"window\": \"Mix\"", "Settings could not be restored: "},
        {"not an object", "[1, 2]", "Settings could not be restored: invalid type: expected struct UiState"},
        {"wrong field type", "{\"window\": 3}", "Settings could not be restored: invalid type for `window`"},
        {"too large", too_large, "Settings file exceeds the 4 MiB limit"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto path = dir / "ui.json";
        write_file(path, c.content);
        auto r = read_ui(path, true, test_format());
        ASSERT_FALSE(r) << c.name;
        EXPECT_THAT(r.error(), StartsWith(c.message_start)) << c.name;
        if (c.name == "not JSON") {
            EXPECT_THAT(r.error(), HasSubstr("line 1 column")) << r.error();
        }

        const auto saved = save_ui(path, TestUi{}, test_format());
        ASSERT_TRUE(saved.has_value()) << c.name;
        EXPECT_EQ(*saved, r.error()) << c.name;
        EXPECT_EQ(read_text(path), c.content) << c.name;
        EXPECT_EQ(files_in(dir.path()), 1u) << c.name;
    }
}

TEST(SettingsFile, AnythingButARegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir / "ui.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reading a FIFO would wait for a writer for ever; run it aside, and if it
    // does wait, be its writer so the test can end.
    auto reading = std::async(std::launch::async, [&] {
        const auto r = read_ui(fifo, true, test_format());
        const auto s = save_ui(fifo, TestUi{}, test_format());
        return std::pair{r ? std::string("read") : r.error(), s.value_or("saved")};
    });
    const bool finished = reading.wait_for(test::kPatience) == std::future_status::ready;
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        // Opening for writing without waiting succeeds only while a reader waits.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    const auto [read_error, save_error] = reading.get();
    EXPECT_TRUE(finished) << "reading a FIFO waited for a writer";
    EXPECT_THAT(read_error, StartsWith("Settings could not be read: "));
    EXPECT_EQ(save_error, read_error);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // still there, not replaced

    // A folder in its place, likewise.
    TempDir other;
    std::filesystem::create_directories(other / "ui.json");
    auto r = read_ui(other / "ui.json", true, test_format());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Settings could not be read: "));
}

TEST(SettingsFile, StartUpRemovesTemporariesLeftByEndedRuns) {
    TempDir dir;
    const auto path = dir / "ui.json";
    ASSERT_EQ(save_ui(path, TestUi{}, test_format()), std::nullopt);
    const std::string killed = test::killed_writers_temporary(dir.path(), "ui.json");
    const std::string other = test::killed_writers_temporary(dir.path(), "other.json");
    test::WriterElsewhere writing(dir.path(), "ui.json");  // another instance's save, still at work
    ASSERT_FALSE(writing.maker_runs());
    const std::vector<std::pair<std::string, bool>> files = {
        {killed, false}, {other, true}, {writing.name(), true},
        {"ui.json.4242.1765000000000000000.tmp", true},  // a name the user gave
        {"ui.json.x.17.tmp", true},
    };
    for (const char* name : {"ui.json.4242.1765000000000000000.tmp", "ui.json.x.17.tmp"}) write_file(dir / name, "x");
    // Only the start-up read (with repair) clears; a plain read leaves them.
    ASSERT_TRUE(read_ui(path, false, test_format()));
    EXPECT_TRUE(std::filesystem::exists(dir / killed));
    ASSERT_TRUE(read_ui(path, true, test_format()));
    for (const auto& [name, kept] : files) EXPECT_EQ(std::filesystem::exists(dir / name), kept) << name;
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The start-up sweep walks to the settings folder first: through another
// user's link in a shared sticky folder it sweeps nothing.
TEST(SettingsFile, StartUpSweepsNothingThroughAnotherUsersLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
    TempDir dir;
    test::StrangersLink planted;
    ASSERT_TRUE(test::plant_strangers_link(dir.path(), "link", planted));
    const std::string killed = test::killed_writers_temporary(planted.target, "ui.json");
    (void)read_ui(planted.link / "ui.json", true, test_format());
    EXPECT_TRUE(std::filesystem::exists(planted.target / killed)) << "swept through another user's link";
}

TEST(SettingsFile, ReadsAFileOfExactlyTheLimit) {
    TempDir dir;
    const auto path = dir / "ui.json";
    std::string text = "{\"window\": \"Mix\"}";
    text.resize(kSettingsByteLimit, ' ');
    write_file(path, text);
    auto r = read_ui(path, true, test_format());
    ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error());
    EXPECT_EQ((*r)->window, "Mix");
}

TEST(SettingsFile, RepairDropsUnusableWorkspacesOnly) {
    TempDir dir;
    const auto path = dir / "ui.json";
    const std::string text = R"({"docking": {"layout": "broken", "hidden": []},
        "mix_docking": {"layout": "edit-only", "hidden": []}, "window": "Mix", "ui_scale": 2.0})";
    write_file(path, text);

    auto repaired = read_ui(path, true, test_format());
    ASSERT_TRUE(repaired && repaired->has_value()) << (repaired ? "" : repaired.error());
    EXPECT_EQ((*repaired)->docking, TestUi{}.docking);
    EXPECT_EQ((*repaired)->mix_docking, TestUi{}.mix_docking);
    EXPECT_EQ((*repaired)->window, "Mix");
    EXPECT_EQ((*repaired)->ui_scale, 2.0);

    // Without repair the first failing check is the message, unchanged.
    auto strict = read_ui(path, false, test_format());
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "layout has an empty tab group");
    EXPECT_EQ(save_ui(path, **repaired, test_format()), "layout has an empty tab group");
    EXPECT_EQ(read_text(path), text);

    // A workspace of the wrong shape is dropped too; a good Edit workspace stays.
    write_file(path, R"({"docking": {"layout": {"tabs": 1}, "hidden": []}, "mix_docking": 5})");
    auto r = read_ui(path, true, test_format());
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->docking["layout"]["tabs"], 1);
    EXPECT_EQ((*r)->mix_docking, TestUi{}.mix_docking);
}

TEST(SettingsFile, RefusesToWriteInvalidOrOversizedSettings) {
    TempDir dir;
    const auto path = dir / "ui.json";
    ASSERT_EQ(save_ui(path, TestUi{}, test_format()), std::nullopt);
    const std::string before = read_text(path);

    TestUi bad;
    bad.mix_docking["layout"] = "edit-only";
    EXPECT_EQ(save_ui(path, bad, test_format()), "the Mix workspace has no document view");

    TestUi big;
    big.padding.assign(kSettingsByteLimit, 'p');
    EXPECT_EQ(save_ui(path, big, test_format()), "Settings exceed the 4 MiB limit");

    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(SettingsFile, ReportsFoldersThatCannotBeUsed) {
    TempDir dir;
    write_file(dir / "plain-file", "x");
    // Reading fails first when a file stands where a folder should be.
    const auto saved = save_ui(dir / "plain-file" / "sub" / "ui.json", TestUi{}, test_format());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, "Settings could not be read: " + std::system_category().message(ENOTDIR));

    // A dangling link as the folder: nothing to read, and the folder cannot be
    // made; the message is the system's own text.
    std::filesystem::create_symlink(dir / "nowhere", dir / "link");
    const auto linked = save_ui(dir / "link" / "ui.json", TestUi{}, test_format());
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(*linked, std::system_category().message(EEXIST));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

    // The path is a folder: reading it fails with the system's text.
    std::filesystem::create_directories(dir / "ui.json");
    auto r = read_ui(dir / "ui.json", true, test_format());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Settings could not be read: " + std::system_category().message(EISDIR));
}

TEST(SettingsFile, UnwritableFolderKeepsTheOldFile) {
    // "fast" forks here, so the child works on this test's folder and the
    // parent removes it afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const auto path = dir / "ui.json";
    ASSERT_EQ(save_ui(path, TestUi{}, test_format()), std::nullopt);
    const std::string before = read_text(path);
    ::chmod(dir.path().c_str(), 0555);
    // Root ignores folder permissions, so the save runs in a child that is
    // not root (the child drops to "nobody" when the tests run as root).
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            TestUi ui;
            ui.window = "Mix";
            const auto saved = save_ui(path, ui, test_format());
            const bool ok = saved == "Settings could not be saved: " + std::system_category().message(EACCES);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_text(path), before);
}

// Body of the writer process of the test below: saves one of two large
// settings records over and over until it is killed.
TEST(SettingsFile, WriterChild) {
    const char* target = std::getenv("QUORVANE_TEST_SETTINGS_WRITER");
    if (target == nullptr) GTEST_SKIP() << "runs only as the writer process of KilledWriterLeavesACompleteFile";
    const char* ready = std::getenv("QUORVANE_TEST_SETTINGS_WRITER_READY");
    TestUi a, b;
    a.padding.assign(1'500'000, 'a');
    b.padding.assign(2'500'000, 'b');
    // The new version first, and a mark once it is whole, so the parent's kill
    // window starts after a complete save however slow this process started.
    for (unsigned i = 0;; ++i) {
        const auto e = save_ui(target, i % 2 ? a : b, test_format());
        if (e) {
            std::fprintf(stderr, "writer: %s\n", e->c_str());
            std::_Exit(2);
        }
        if (i == 0 && ready != nullptr) {
            const int fd = ::open(ready, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
}

TEST(SettingsFile, KilledWriterLeavesACompleteFile) {
    TempDir dir;
    const auto path = dir / "ui.json";
    TestUi a;
    a.padding.assign(1'500'000, 'a');
    ASSERT_EQ(save_ui(path, a, test_format()), std::nullopt);

    const std::string filter = "--gtest_filter=SettingsFile.WriterChild";
    const std::string env_var = "QUORVANE_TEST_SETTINGS_WRITER=" + path.string();
    TempDir marks;
    const auto ready = marks / "ready";
    const std::string ready_var = "QUORVANE_TEST_SETTINGS_WRITER_READY=" + ready.string();
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env_var.c_str()));
    envp.push_back(const_cast<char*>(ready_var.c_str()));
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};

    // Kill moments scale with how long a save takes on this machine right now
    // and count from the writer's first whole save (its start-up can take
    // longer than any fixed window on a loaded machine): from a quarter of a
    // save to a few saves later, so kills land inside saves and between them.
    TestUi b;
    b.padding.assign(2'500'000, 'b');
    TempDir timing;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(save_ui(timing / "ui.json", b, test_format()), std::nullopt);
    ASSERT_EQ(save_ui(timing / "ui.json", a, test_format()), std::nullopt);
    const auto two_saves = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::int64_t> delay_us(std::max<std::int64_t>(two_saves / 8, 500),
                                                         2'000 + 2 * two_saves);
    for (int round = 0; round < 12; ++round) {
        pid_t pid = 0;
        std::filesystem::remove(ready);
        ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) FAIL() << "writer ended before its first save";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!std::filesystem::exists(ready)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            FAIL() << "writer made no whole save within the tests' patience";
        }
        // From here on the writer is at work on whole saves, the new version on disk.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own, status " << status;

        // Whatever moment the kill hit, ui.json is one complete version.
        auto r = read_ui(path, false, test_format());
        ASSERT_TRUE(r && r->has_value()) << "round " << round << ": " << (r ? "no file" : r.error());
        const std::string& pad = (*r)->padding;
        EXPECT_TRUE(pad == std::string(1'500'000, 'a') || pad == std::string(2'500'000, 'b')) << "round " << round;
    }
    // A write cut short leaves at most its temporary file beside the target.
    const auto is_temp_name = [](const std::string& name) {
        return name.starts_with(".ui.json.") && base::is_temporary_name(name);
    };
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "ui.json" || is_temp_name(name)) << name;
    }
}

}  // namespace
}  // namespace quorvane::app

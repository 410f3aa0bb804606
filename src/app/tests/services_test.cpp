// The native file dialogs through a stub zenity on PATH that records its
// arguments and answers as a user would.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "app/services.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace quorvane::app {
namespace {

// Puts a stub program (zenity unless named) first on PATH for the life of
// the object.
class StubZenity {
public:
    // `answer` is printed and `status` returned by the stub.
    StubZenity(const std::string& answer, int status, const std::string& program = "zenity") {
        // The file name is the program's name, so a search of PATH finds this script before an
        // installed program.
        const auto script = dir_.path() / program;
        // The script writes its arguments to `args`, one per line, replacing those of the previous
        // run, then prints the answer with a newline. The answer sits inside single quotes in the
        // script, so it must not contain one itself.
        test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                     (dir_.path() / "args").string() + "\"\nprintf '%s\\n' '" + answer +
                                     "'\nexit " + std::to_string(status) + "\n");
        // The search of PATH needs an executable file, and a newly written one is not executable.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Copied before `setenv`, which may invalidate the pointer that `getenv` returned.
        saved_ = path ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + saved_).c_str(), 1);
    }
    // Runs before `dir_` is destroyed, so PATH stops naming the folder before the folder is
    // removed.
    ~StubZenity() { ::setenv("PATH", saved_.c_str(), 1); }
    std::string args() const { return test::read_text(dir_.path() / "args"); }
    // The `args` file exists only once the stub has started. The shell creates it before filling
    // it, so it can be seen empty for a moment.
    bool ran() const { return std::filesystem::exists(dir_.path() / "args"); }

private:
    test::TempDir dir_;
    std::string saved_;
};

TEST(Dialogs, ArgumentsPerPurpose) {
    EXPECT_EQ(file_picker_args("session.open"),
              (std::vector<std::string>{"--file-selection", "--file-filter=Quorvane Session | *.swexel"}));
    EXPECT_EQ(file_picker_args("file.import_midi"),
              (std::vector<std::string>{"--file-selection", "--file-filter=MIDI | *.mid *.midi *.smf"}));
    EXPECT_EQ(file_picker_args("file.import_audio")[1],
              "--file-filter=Audio | *.wav *.wave *.bwf *.aif *.aiff *.aifc *.flac *.mp3 *.ogg *.oga *.m4a *.aac "
              "*.mp4 *.caf *.mkv *.webm");
    // Only the last part of the suggested path is passed on: "/songs/Mix.swexel" becomes
    // "Mix.swexel".
    EXPECT_EQ(save_dialog_args("session.save_as", "/songs/Mix.swexel"),
              (std::vector<std::string>{"--file-selection", "--save", "--file-filter=Quorvane Session | *.swexel",
                                        "--filename=Mix.swexel"}));
    // A suggestion that ends in a slash or is empty has no file name, so the --filename argument
    // is left out and three remain.
    EXPECT_EQ(save_dialog_args("session.save_as", "/songs/").size(), 3u);
    EXPECT_EQ(save_dialog_args("session.save_as", "").size(), 3u);
    // The folder gets a trailing slash, which makes the chooser open inside it rather than select
    // it in its parent.
    EXPECT_EQ(folder_picker_args("/tmp/a"),
              (std::vector<std::string>{"--file-selection", "--directory", "--filename=/tmp/a/"}));
}

TEST(Dialogs, ChosenCancelledAndUnavailable) {
    {
        StubZenity stub("/home/u/My Song.swexel", 0);
        const auto s = services();
        EXPECT_EQ(s.pick_file("session.open", {"ignored"}), "/home/u/My Song.swexel");
        EXPECT_EQ(stub.args(), "--file-selection\n--file-filter=Quorvane Session | *.swexel\n");
        EXPECT_EQ(s.save_path("session.save_as", "/x/Name.swexel"), "/home/u/My Song.swexel");
        EXPECT_EQ(stub.args(),
                  "--file-selection\n--save\n--file-filter=Quorvane Session | *.swexel\n--filename=Name.swexel\n");
    }
    {
        // Exit status 1 is how zenity reports a cancelled dialog, and it gives no path.
        StubZenity cancelled("", 1);
        EXPECT_EQ(services().pick_folder("/tmp"), std::nullopt);
        EXPECT_EQ(cancelled.args(), "--file-selection\n--directory\n--filename=/tmp/\n");
    }
    {
        // The byte 0xff is not valid UTF-8, so it comes back as the replacement character U+FFFD,
        // the three bytes ef bf bd.
        StubZenity bad_bytes("/x/\xff.wav", 0);
        EXPECT_EQ(services().pick_file("file.import_audio", {}), "/x/\xef\xbf\xbd.wav");
    }
}

// Puts only an empty folder on PATH for the life of the object.
class NoZenity {
public:
    // PATH is replaced here, not extended, so a zenity installed on the machine cannot be found
    // either.
    NoZenity() {
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        ::setenv("PATH", dir_.path().c_str(), 1);
    }
    ~NoZenity() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    test::TempDir dir_;
    std::string saved_;
};

TEST(Dialogs, WithoutZenityTheDialogsBrowseThemselves) {
    {
        NoZenity none;
        EXPECT_FALSE(zenity_on_path());
        // PATH is looked at when `services` is called, so the same process gets the in-window
        // browser here and the zenity dialogs further down.
        const auto s = services();
        EXPECT_TRUE(s.browse_in_window);
        EXPECT_FALSE(s.pick_file);
        EXPECT_FALSE(s.save_path);
        EXPECT_FALSE(s.pick_folder);
    }
    StubZenity stub("/x", 0);
    EXPECT_TRUE(zenity_on_path());
    const auto s = services();
    EXPECT_FALSE(s.browse_in_window);
    EXPECT_TRUE(s.pick_file && s.save_path && s.pick_folder);
}

TEST(Dialogs, TheStubSeesEachChoosersArguments) {
    StubZenity stub("/home/u/out", 0);
    const auto s = services();
    // The calls are stored and made one at a time in the loop, because each run of the stub
    // overwrites the arguments of the one before.
    const std::tuple<std::function<std::optional<std::string>()>, std::string> cases[] = {
        {[&] { return s.save_path("file.export_midi", "/home/u/Song.mid"); },
         "--file-selection\n--save\n--file-filter=MIDI | *.mid *.midi\n--filename=Song.mid\n"},
        {[&] { return s.save_path("file.print_score", "/home/u/Song.svg"); },
         "--file-selection\n--save\n--file-filter=SVG | *.svg\n--filename=Song.svg\n"},
        {[&] { return s.save_path("track.save_preset", ""); },
         "--file-selection\n--save\n--file-filter=Track Preset | *.json\n"},
        {[&] { return s.save_path("session.save_template", "/home/u/T.swexel"); },
         "--file-selection\n--save\n--file-filter=Quorvane Session | *.swexel\n--filename=T.swexel\n"},
        {[&] { return s.pick_file("track.load_preset", {}); },
         "--file-selection\n--file-filter=Track Preset | *.json\n"},
        {[&] { return s.pick_file("file.import_clip_groups", {}); },
         "--file-selection\n--file-filter=Clip Groups | *.swgrp\n"},
        {[&] { return s.pick_folder("/home/u/"); }, "--file-selection\n--directory\n--filename=/home/u/\n"},
    };
    for (const auto& [call, args] : cases) {
        EXPECT_EQ(call(), "/home/u/out");
        EXPECT_EQ(stub.args(), args);
    }
}

TEST(Dialogs, ChosenPathKeepsAllButTheFinalNewline) {
    // One trailing newline is removed and nothing else, so "/a/b\n\n" keeps its first newline and
    // "/a/b \r\n" keeps the space and carriage return. If nothing is left there is no path. Shell
    // characters pass through as plain text.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/a/b\n", "/a/b"},
        {"/a/b", "/a/b"},
        {"/a/b \r\n", "/a/b \r"},
        {"/a/b\n\n", "/a/b\n"},
        {"\n", std::nullopt},
        {"", std::nullopt},
        {"/a/\xff\n", "/a/\xef\xbf\xbd"},
        {"; rm -rf ~ $(x) `y`\n", "; rm -rf ~ $(x) `y`"},
    };
    for (const auto& [printed, path] : cases) EXPECT_EQ(chosen_path(printed), path) << printed;
}

TEST(Dialogs, AChooserThatPrintsTooMuchCountsAsCancelled) {
    test::TempDir dir;
    const auto script = dir.path() / "zenity";
    // Prints without end; the program must stop reading and reap it.
    test::write_file(script, "#!/bin/sh\nwhile :; do printf '/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
    // The output has no newline and no end, so the call returns only if reading stops at a limit.
    // The cut-off text must not be taken for a path.
    EXPECT_EQ(services().pick_file("session.open", {}), std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(OpenUrl, WebAddressesOnlyEachOneArgument) {
    StubZenity opener("", 0, "xdg-open");
    // Only https addresses pass: plain http, other schemes, an option-like "-x", the empty string
    // and an address with a newline are refused.
    for (const std::string_view refused :
         {"file:///etc/passwd", "-x", "http://quorvane.org", "", "javascript:alert(1)", "https://a\nb"}) {
        EXPECT_FALSE(open_url(refused)) << refused;
    }
    // Checked before the accepted address, whose run would create the `args` file.
    EXPECT_FALSE(opener.ran());
    ASSERT_TRUE(open_url("https://quorvane.org/u/a b;$(x)"));
    // The opener runs aside; give it a moment to write what it was handed.
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    // Waits for content as well as for the file, since the file appears before its text does.
    while ((!opener.ran() || opener.args().empty()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(opener.ran());
    // A single line shows that the space, the semicolon and $(x) arrived within one argument and
    // no shell expanded them.
    EXPECT_EQ(opener.args(), "https://quorvane.org/u/a b;$(x)\n");
    EXPECT_TRUE(services().open_url);
}

}  // namespace
}  // namespace quorvane::app

// The native file dialogs through a stub zenity on PATH that records its
// arguments and answers as a user would.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/services.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quorvane::app {
namespace {

// Puts a stub zenity first on PATH for the life of the object.
class StubZenity {
public:
    // `answer` is printed and `status` returned by the stub.
    StubZenity(const std::string& answer, int status) {
        const auto script = dir_.path() / "zenity";
        test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                     (dir_.path() / "args").string() + "\"\nprintf '%s\\n' '" + answer +
                                     "'\nexit " + std::to_string(status) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + saved_).c_str(), 1);
    }
    ~StubZenity() { ::setenv("PATH", saved_.c_str(), 1); }
    std::string args() const { return test::read_text(dir_.path() / "args"); }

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
    EXPECT_EQ(save_dialog_args("session.save_as", "/songs/Mix.swexel"),
              (std::vector<std::string>{"--file-selection", "--save", "--file-filter=Quorvane Session | *.swexel",
                                        "--filename=Mix.swexel"}));
    EXPECT_EQ(save_dialog_args("session.save_as", "/songs/").size(), 3u);
    EXPECT_EQ(save_dialog_args("session.save_as", "").size(), 3u);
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
        StubZenity cancelled("", 1);
        EXPECT_EQ(services().pick_folder("/tmp"), std::nullopt);
        EXPECT_EQ(cancelled.args(), "--file-selection\n--directory\n--filename=/tmp/\n");
    }
    {
        StubZenity bad_bytes("/x/\xff.wav", 0);
        EXPECT_EQ(services().pick_file("file.import_audio", {}), "/x/\xef\xbf\xbd.wav");
    }
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    test::TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    EXPECT_EQ(services().pick_file("session.open", {}), std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace quorvane::app

/*
 * Runs real programs, mostly small shell scripts, through the tool runner and checks exit codes,
 * captured output, working folder and time limit. Scripts that leave files behind work in a
 * TempDir, which goes at the end of the test. The time limit case also follows a grandchild
 * process through /proc, because the runner itself reaps only the program it started.
 */
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/patience.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::test {
namespace {

TEST(RunTool, CapturesBothStreamsAndTheExitStatus) {
    // Arguments reach the program as they are: no shell splits or expands them.
    const ToolRun r = run_tool({"/bin/sh", "-c", "printf '%s|' \"$0\" \"$1\"; echo problem >&2; exit 3", "a b", "$HOME*"});
    EXPECT_EQ(r.exit_code, 3);
    // After `sh -c script` the next arguments become $0 and $1. printf repeats its format for
    // each, so every argument ends in a bar and a split at the space would show.
    EXPECT_EQ(r.out, "a b|$HOME*|");
    EXPECT_EQ(r.err, "problem\n");
}

TEST(RunTool, ExitCodes) {
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
    };
    const Case cases[] = {
        {{"true"}, 0},                                        // found on PATH
        {{"/bin/sh", "-c", "exit 1"}, 1},
        {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},           // killed
        {{"quorvane-no-such-program-anywhere"}, -1},          // never started
        {{}, -1},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(c.argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << (c.argv.empty() ? "(none)" : c.argv[0]);
        if (c.exit_code == -1) {
            // No exit status exists in these cases, so `err` has to carry the reason.
            EXPECT_FALSE(r.err.empty());
        }
    }
}

TEST(RunTool, InputIsEmptyAndTheFolderIsTheOneAsked) {
    TempDir dir("quorvane-run-test");
    write_file(dir / "here.txt", std::string_view("x"));
    const ToolRun r = run_tool({"/bin/sh", "-c", "cat; ls"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // `cat` adds nothing and ends at once because its input is empty. `ls` sees only the file
    // written above, so the runner's own capture files are not in this folder.
    EXPECT_EQ(r.out, "here.txt\n");
}

TEST(RunTool, ToFiles) {
    TempDir dir("quorvane-run-test");
    EXPECT_EQ(run_tool_to_files({"/bin/sh", "-c", "echo out; echo err >&2"}, dir / "o", dir / "e"), 0);
    EXPECT_EQ(read_text(dir / "o"), "out\n");
    EXPECT_EQ(read_text(dir / "e"), "err\n");
    // Empty paths throw the streams away; an output that cannot be opened stops the start.
    EXPECT_EQ(run_tool_to_files({"/bin/sh", "-c", "echo out"}, {}, {}), 0);
    // Opening the output creates a file but not its parent folder, so the spawn fails before
    // `true` runs.
    EXPECT_EQ(run_tool_to_files({"true"}, dir / "missing" / "o", {}), -1);
}

// Whether the process is there and not yet a zombie.
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The line reads like `42 (sleep) S ...`. The name may itself hold a parenthesis, so the last
    // one is sought; here it is at index 9 and the state letter at 11.
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

TEST(RunTool, AToolPastItsLimitIsKilledWithWhatItStarted) {
    TempDir dir("quorvane-run-test");
    // The shell starts a sleeper, says which, and waits for it.
    const ToolRun r = run_tool({"/bin/sh", "-c", "sleep 120 & echo $! > sleeper; wait"}, dir.path(),
                               std::chrono::seconds(2));
    EXPECT_EQ(r.exit_code, 128 + 9);
    EXPECT_EQ(r.err, "/bin/sh did not finish within 2000 ms and was killed");
    // The shell writes the id before it waits, well within the two seconds; stoi stops at the
    // newline.
    const pid_t sleeper = std::stoi(read_text(dir / "sleeper"));
    bool gone = false;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // The sleeper is not this process's child, so it cannot be waited for, and its end may show a
    // little after run_tool returns. Hence the polling, in which a zombie counts as gone.
    while (!gone && std::chrono::steady_clock::now() < until) {
        gone = !running(sleeper);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "what the tool started goes with it";
    // Keeps a failed test from leaving the sleeper behind for the rest of its 120 seconds.
    if (!gone) ::kill(sleeper, SIGKILL);
    // Within the limit nothing changes.
    EXPECT_EQ(run_tool({"/bin/sh", "-c", "sleep 0.1; exit 4"}, {}, std::chrono::seconds(60)).exit_code, 4);
}

TEST(RunTool, HaveTool) {
    EXPECT_TRUE(have_tool("sh"));
    EXPECT_FALSE(have_tool("quorvane-no-such-program-anywhere"));
    EXPECT_FALSE(have_tool(""));
}

}  // namespace
}  // namespace quorvane::test

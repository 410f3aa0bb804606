#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::test {
namespace {

TEST(RunTool, CapturesBothStreamsAndTheExitStatus) {
    // Arguments reach the program as they are: no shell splits or expands them.
    const ToolRun r = run_tool({"/bin/sh", "-c", "printf '%s|' \"$0\" \"$1\"; echo problem >&2; exit 3", "a b", "$HOME*"});
    EXPECT_EQ(r.exit_code, 3);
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
            EXPECT_FALSE(r.err.empty());
        }
    }
}

TEST(RunTool, InputIsEmptyAndTheFolderIsTheOneAsked) {
    TempDir dir("quorvane-run-test");
    write_file(dir / "here.txt", std::string_view("x"));
    const ToolRun r = run_tool({"/bin/sh", "-c", "cat; ls"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "here.txt\n");
}

TEST(RunTool, ToFiles) {
    TempDir dir("quorvane-run-test");
    EXPECT_EQ(run_tool_to_files({"/bin/sh", "-c", "echo out; echo err >&2"}, dir / "o", dir / "e"), 0);
    EXPECT_EQ(read_text(dir / "o"), "out\n");
    EXPECT_EQ(read_text(dir / "e"), "err\n");
    // Empty paths throw the streams away; an output that cannot be opened stops the start.
    EXPECT_EQ(run_tool_to_files({"/bin/sh", "-c", "echo out"}, {}, {}), 0);
    EXPECT_EQ(run_tool_to_files({"true"}, dir / "missing" / "o", {}), -1);
}

TEST(RunTool, HaveTool) {
    EXPECT_TRUE(have_tool("sh"));
    EXPECT_FALSE(have_tool("quorvane-no-such-program-anywhere"));
    EXPECT_FALSE(have_tool(""));
}

}  // namespace
}  // namespace quorvane::test

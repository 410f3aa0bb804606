#pragma once
// Runs the command-line tools tests use as oracles (ffmpeg, ffprobe, sox, flac,
// python3...) with an argument vector, never through a shell, and never waits
// for one without a bound.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::test {

// How long a tool may run: far more than any oracle needs on a busy machine,
// and less than a test's own limit, so that a hung tool fails its test with
// its name.
inline constexpr std::chrono::seconds kToolLimit{180};

struct ToolRun {
    // The exit status; 128 + the signal for a program that was killed (also
    // 128 + 9 for one that outlasted its limit: then `err` says so); -1 when
    // it could not be started (then `err` says why).
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH when it has no slash) in `cwd` (this
// program's folder when empty) with standard input from /dev/null, in a
// process group of its own, and captures its standard output and error. Past
// `limit` the group is killed.
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                 std::chrono::milliseconds limit = kToolLimit);

// The same with standard output and error written to files (an empty path
// throws that stream away); gives the exit code as above.
int run_tool_to_files(const std::vector<std::string>& argv, const std::filesystem::path& out_file = {},
                      const std::filesystem::path& err_file = {}, const std::filesystem::path& cwd = {},
                      std::chrono::milliseconds limit = kToolLimit);

// True when an executable of that name is on PATH. Tests that need an oracle
// assert this, so a missing tool fails the test instead of skipping it.
bool have_tool(const std::string& name);

}  // namespace quorvane::test

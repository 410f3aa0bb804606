/*
 * Starts a program without a shell, waits for it under a deadline and turns its end into one exit
 * code. Both public runners go through spawn_and_wait, which spawns the child and leaves the
 * waiting to wait_for. The string `why` carries a failure upwards: once it is set, the wait status
 * means nothing. run_tool sends the streams to files in a temporary folder and reads them back
 * after the child has ended, so a tool with much output cannot block on a full pipe.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace quorvane::test {

namespace fs = std::filesystem;

namespace {

// Empty when the file is missing: a program that never started wrote nothing.
std::string read_if_there(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for the child until `limit` has passed; false when it still runs.
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int& status, std::string& why) {
    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system's time neither shortens nor stretches the limit.
    const auto deadline = Clock::now() + limit;
    // A pidfd reads ready when the child ends; without one, look every 10 ms.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    while (true) {
        // Asked before the deadline is looked at, so a child that has already ended is reaped and
        // reported even when the limit has just passed.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) {
            // Leaves the loop with true although no status was filled in; the caller must look at
            // `why` before it reads `status`.
            why = std::string("lost the program: ") + std::strerror(errno);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        if (fd >= 0) {
            // Each sleep lasts at most a second, then waitpid and the clock are asked again: with
            // 2500 ms left the polls wait up to 1000, 1000 and about 500 ms. The cap also keeps
            // the count within an int.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (fd >= 0) ::close(fd);
    return true;
}

// Starts the program and waits for it; `why` is set when it could not start
// or outlasted its limit.
int spawn_and_wait(const std::vector<std::string>& argv, const fs::path& out_file, const fs::path& err_file,
                   const fs::path& cwd, std::chrono::milliseconds limit, std::string& why) {
    if (argv.empty()) {
        why = "no program to run";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in the order they were added. An open that fails there stops
    // the start, and posix_spawnp reports it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.empty() ? "/dev/null" : err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Added after the opens, so relative output paths are resolved against this program's folder
    // and not against `cwd`.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    // The spawn call wants char* but does not write to the strings; the pointers stay good because
    // `argv` outlives the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A group of its own: what the tool starts is ended with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's own pid, which is what lets the kill below
    // address the whole group as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so strerror takes `rc` and not errno.
    if (rc != 0) {
        why = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    if (!wait_for(pid, limit, status, why)) {
        ::kill(-pid, SIGKILL);
        // The killed child still has to be reaped, or it would stay a zombie. This wait has no
        // limit because SIGKILL cannot be caught or ignored.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        why = argv[0] + " did not finish within " + std::to_string(limit.count()) + " ms and was killed";
        return 128 + SIGKILL;
    }
    // The program started but waitpid lost it, so `status` cannot be decoded.
    if (!why.empty()) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // As a shell reports it: a program ended by SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const fs::path& cwd, std::chrono::milliseconds limit) {
    TempDir capture("quorvane-run");
    const fs::path out_file = capture / "out";
    const fs::path err_file = capture / "err";
    ToolRun r;
    std::string why;
    r.exit_code = spawn_and_wait(argv, out_file, err_file, cwd, limit, why);
    r.out = read_if_there(out_file);
    // A reason takes the place of whatever the tool wrote to standard error; `out` keeps what was
    // written before a kill.
    r.err = why.empty() ? read_if_there(err_file) : why;
    return r;
}

int run_tool_to_files(const std::vector<std::string>& argv, const fs::path& out_file, const fs::path& err_file,
                      const fs::path& cwd, std::chrono::milliseconds limit) {
    std::string why;
    return spawn_and_wait(argv, out_file, err_file, cwd, limit, why);
}

bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An empty name would otherwise match the first PATH folder itself, as folders usually pass
    // the X_OK check.
    if (path == nullptr || name.empty()) return false;
    const std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        // For "/usr/bin:/bin" the first round has start 0 and end 8 and gives "/usr/bin"; the
        // second starts at 9, finds no colon, takes the rest and is the last.
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace quorvane::test

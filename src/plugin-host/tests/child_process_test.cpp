// Waiting for a child with a time limit: the wait sleeps until the child ends
// (on its pidfd), not in rounds, and a signal does not cut it short; without
// a usable pidfd it looks in rounds, and says so once.
#include "plugin-host/child_process.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace quorvane::plugin_host::child_process {
namespace {

using namespace std::chrono_literals;

// A child that sleeps `ms` milliseconds, then exits with `code`.
pid_t child(int ms, int code) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000);
        ::_exit(code);
    }
    return pid;
}

TEST(WaitUntil, WakesWhenTheChildEndsAndReapsIt) {
    struct Case {
        const char* name;
        int sleep_ms, code;
    };
    for (const Case c : {Case{"ends at once", 0, 7}, Case{"ends after a while", 300, 3}}) {
        const pid_t pid = child(c.sleep_ms, c.code);
        ASSERT_GT(pid, 0) << c.name;
        const Waited w = wait_until(pid, Clock::now() + test::kPatience);
        EXPECT_TRUE(w.ended) << c.name;
        ASSERT_TRUE(WIFEXITED(w.status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(w.status), c.code) << c.name;
        // Once before sleeping, once when woken by the end: a wait that
        // looked in rounds of a few milliseconds would have looked a hundred
        // times at the child that took a while.
        EXPECT_LE(w.looks, 2) << c.name;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << c.name << ": reaped already";
    }
}

TEST(WaitUntil, AChildStillRunningAtTheDeadlineIsLeftRunning) {
    const pid_t pid = child(60'000, 0);
    ASSERT_GT(pid, 0);
    const Waited w = wait_until(pid, Clock::now() + 100ms);
    EXPECT_FALSE(w.ended);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "still running, not reaped";
    ::kill(pid, SIGKILL);
    const Waited killed = wait_until(pid, Clock::now() + test::kPatience);
    EXPECT_TRUE(killed.ended);
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);

    // A deadline already past still looks once: a child that has ended is reaped.
    const pid_t ended = child(0, 5);
    ASSERT_GT(ended, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    const Waited late = wait_until(ended, Clock::now() - 1s);
    EXPECT_TRUE(late.ended);
    EXPECT_EQ(WEXITSTATUS(late.status), 5);
}

TEST(WaitUntil, AChildReapedElsewhereCountsAsEnded) {
    const pid_t pid = child(0, 9);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    const Waited w = wait_until(pid, Clock::now() + test::kPatience);
    EXPECT_TRUE(w.ended);
    EXPECT_EQ(w.status, 0) << "nothing more to learn";
}

void on_signal(int) {}

TEST(WaitUntil, ASignalDuringTheWaitDoesNotEndIt) {
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: the sleep is interrupted
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    const pid_t pid = child(500, 4);
    ASSERT_GT(pid, 0);
    const pthread_t waiter = ::pthread_self();
    std::thread interrupter([waiter] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(50ms);
            ::pthread_kill(waiter, SIGUSR1);
        }
    });
    const Waited w = wait_until(pid, Clock::now() + test::kPatience);
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(w.ended);
    ASSERT_TRUE(WIFEXITED(w.status));
    EXPECT_EQ(WEXITSTATUS(w.status), 4) << "the child's own end, not a guess";
}

// The warnings of this file's code, from the shared capturing logger. Each
// warning is said once in a process, so the two tests that count them hold
// only in a process of their own (as ctest runs every test), not under
// --gtest_repeat.
std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& r : test::capture().take())
        if (r.level <= log::Level::Warn && r.target.find("child_process") != std::string::npos)
            out.push_back(std::move(r.text));
    return out;
}

// The pidfds this process holds, from /proc/self/fd.
std::vector<int> pidfds() {
    std::vector<int> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        char target[64] = {};
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string_view(target) == "anon_inode:[pidfd]")
            out.push_back(std::atoi(e->d_name));
    }
    ::closedir(dir);
    return out;
}

TEST(WaitUntil, APidfdThatPollRefusesIsNotPolledInALoop) {
    warnings();
    struct sigaction action {};
    action.sa_handler = on_signal;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    // The child lives until the test has seen the wait fall back to rounds,
    // however late a loaded machine lets the breaker run.
    const pid_t pid = child(120'000, 6);
    ASSERT_GT(pid, 0);
    const pthread_t waiter = ::pthread_self();
    std::vector<std::string> said;
    // The wait's own pidfd is closed under it; the signal wakes its poll,
    // and the next poll finds the descriptor gone (POLLNVAL) at once. The
    // wait's descriptor closes that number again at its end: nothing in
    // this test opens one meanwhile.
    std::thread breaker([waiter, pid, &said] {
        const auto until = Clock::now() + test::kPatience;
        std::vector<int> held;
        while (held.empty() && Clock::now() < until) {
            held = pidfds();
            if (held.empty()) std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);
        for (const int fd : held) ::close(fd);
        ::pthread_kill(waiter, SIGUSR1);
        while (said.empty() && Clock::now() < until) {
            said = warnings();
            if (said.empty()) std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, SIGKILL);
    });
    const auto started = Clock::now();
    const Waited w = wait_until(pid, Clock::now() + 2 * test::kPatience);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    breaker.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(w.ended);
    ASSERT_TRUE(WIFSIGNALED(w.status));
    EXPECT_EQ(WTERMSIG(w.status), SIGKILL);
    // Each round sleeps 2 ms, so the looks are at most half the milliseconds
    // waited (and a few before the fall-back), however long a loaded machine
    // made that; a poll tried again at once looks hundreds of times more.
    EXPECT_LE(w.looks, 4 + waited.count() / 2) << waited.count() << " ms";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("looking every 2 ms instead"), std::string::npos) << said[0];
}

TEST(Held, WithoutPidfdsTheProcessIsHeldByItsPidAndThatIsSaidOnce) {
    warnings();
    const pid_t a = child(60'000, 0);
    const pid_t b = child(0, 2);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // No descriptor can be opened under a soft limit of 0, a pidfd neither.
    // Nothing below may stop early while the limit holds.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // (take_if: take reads the parent from /proc, which needs a descriptor.)
    const auto anyone = [] { return true; };
    auto first = Held::take_if(a, anyone);
    auto second = Held::take_if(a, anyone);
    const bool sent = first && first->signal(SIGKILL);
    const Waited killed = wait_until(a, Clock::now() + test::kPatience);
    const Waited ended = wait_until(b, Clock::now() + test::kPatience);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());
    EXPECT_TRUE(sent) << "signalled by its pid";
    EXPECT_TRUE(killed.ended);
    EXPECT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(WEXITSTATUS(ended.status), 2);
    const auto said = warnings();
    ASSERT_EQ(said.size(), 1u) << "four pidfds refused, one word";
    EXPECT_NE(said[0].find("signalling processes by their pid"), std::string::npos) << said[0];
}

}  // namespace
}  // namespace quorvane::plugin_host::child_process

// Waiting for a child with a time limit: the wait sleeps until the child ends
// (on its pidfd), not in rounds, and a signal does not cut it short.
#include "plugin-host/child_process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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
        const Waited w = wait_until(pid, Clock::now() + 60s);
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
    const Waited killed = wait_until(pid, Clock::now() + 60s);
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
    const Waited w = wait_until(pid, Clock::now() + 60s);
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
    const Waited w = wait_until(pid, Clock::now() + 60s);
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(w.ended);
    ASSERT_TRUE(WIFEXITED(w.status));
    EXPECT_EQ(WEXITSTATUS(w.status), 4) << "the child's own end, not a guess";
}

}  // namespace
}  // namespace quorvane::plugin_host::child_process

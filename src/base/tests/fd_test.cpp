#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh pipe, each held by its own Fd.
struct Pipe {
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
    Fd read, write;
};

TEST(Fd, ClosesWhatItOwnsOnceAndOnlyThat) {
    int number = -1;
    {
        Pipe p;
        number = p.read.get();
        ASSERT_TRUE(is_open(number));
    }
    EXPECT_FALSE(is_open(number)) << "destroyed: closed";

    // Moved: the new owner closes it, the old one never does.
    Pipe p;
    const int read_end = p.read.get();
    Fd moved = std::move(p.read);
    EXPECT_FALSE(p.read.valid());
    EXPECT_EQ(moved.get(), read_end);
    {
        Fd last = std::move(moved);
        EXPECT_TRUE(is_open(read_end));
    }
    EXPECT_FALSE(is_open(read_end));
    EXPECT_TRUE(is_open(p.write.get())) << "the other end is untouched";

    // Assigning over a held descriptor closes the old one and takes the new.
    Pipe q;
    const int old = q.read.get(), taken = q.write.get();
    q.read = std::move(q.write);
    EXPECT_FALSE(is_open(old));
    EXPECT_EQ(q.read.get(), taken);
    EXPECT_TRUE(is_open(taken));
    Fd& same = q.read;  // named apart, so the compiler lets the self-move through
    q.read = std::move(same);  // self-assignment keeps it
    EXPECT_TRUE(is_open(taken));

    // Released: the caller owns it now.
    Pipe r;
    const int kept = r.read.release();
    r = Pipe();
    EXPECT_TRUE(is_open(kept));
    EXPECT_EQ(::close(kept), 0);
}

TEST(Fd, CloseNowAnswersTheErrorOfTheClose) {
    Pipe p;
    const int number = p.read.get();
    EXPECT_EQ(p.read.close_now(), 0);
    EXPECT_FALSE(is_open(number));
    EXPECT_FALSE(p.read.valid());
    EXPECT_EQ(p.read.close_now(), 0) << "nothing held, nothing to close";

    // A number that is not open (closed behind the owner's back) fails.
    const int behind = p.write.get();
    ASSERT_EQ(::close(behind), 0);
    EXPECT_EQ(p.write.close_now(), EBADF);
    EXPECT_FALSE(p.write.valid());
}

TEST(RetryEintr, RetriesOnlyInterruptedFailures) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> results;  // (result, errno) of each call in turn
        int answer, errno_after, calls;
    };
    const Case cases[] = {
        {"success at once", {{5, 0}}, 5, 0, 1},
        {"interrupted twice, then success", {{-1, EINTR}, {-1, EINTR}, {0, 0}}, 0, 0, 3},
        {"interrupted, then another error", {{-1, EINTR}, {-1, EAGAIN}}, -1, EAGAIN, 2},
        {"another error is not retried", {{-1, EBADF}, {3, 0}}, -1, EBADF, 1},
        // Only a failure counts: a success that leaves errno as it found it
        // (EINTR from before) is an answer.
        {"success with a stale errno", {{0, EINTR}}, 0, EINTR, 1},
    };
    for (const Case& c : cases) {
        int calls = 0;
        const int answer = retry_eintr([&] {
            const auto [result, err] = c.results.at(static_cast<std::size_t>(calls++));
            errno = err;
            return result;
        });
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(errno, c.errno_after) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST(RetryEintr, KeepsTheCallsResultType) {
    Pipe p;
    const char byte = 'x';
    const ssize_t written = retry_eintr([&] { return ::write(p.write.get(), &byte, 1); });
    static_assert(std::is_same_v<decltype(retry_eintr([&] { return ::write(p.write.get(), &byte, 1); })), ssize_t>);
    EXPECT_EQ(written, 1);
    char got = 0;
    EXPECT_EQ(retry_eintr([&] { return ::read(p.read.get(), &got, 1); }), 1);
    EXPECT_EQ(got, 'x');
}

}  // namespace
}  // namespace quorvane::base

// A child process saves in a loop and is killed with SIGKILL at random
// moments; after every kill the session file on disk opens and is exactly one
// of the versions the child saved.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "engine/io/open.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

model::Session version(const model::Session& base, int k) {
    model::Session s = base;
    s.comments = fmt::format("version {}", k);
    return s;
}

TEST(KillDuringSave, TheFileOnDiskIsAlwaysOneOfTheSavedVersions) {
    TempDir dir;
    const fs::path target = dir / "Kill.swexel";
    // Some hundred kilobytes of text, so that kills also land inside the writes.
    Built built = build(12, 25);
    built.session.name = "Kill";
    const model::Session& base = built.session;
    ASSERT_TRUE(io::write_session(version(base, 0), target, false));
    // Kill moments spread over a few saves: one save's time, measured here.
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 1; k <= 5; ++k) ASSERT_TRUE(io::write_session(version(base, k), target, false));
    const auto save_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / 5;

    std::map<int, std::string> expected;
    const auto expected_text = [&](int k) -> const std::string& {
        auto it = expected.find(k);
        if (it == expected.end()) {
            model::Session s = version(base, k);
            s.path = dir.path();
            it = expected.emplace(k, *s.to_json()).first;
        }
        return it->second;
    };

    std::mt19937 rng(20261213);
    std::uniform_int_distribution<long> pause_us(0, std::max<long>(3 * save_us, 1000));
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            // The mark follows the first whole save, so the parent's kill
            // window opens while the child is at work however slowly it started.
            (void)io::write_session(version(base, 1), target, false);
            (void)!::write(ready[1], "r", 1);
            ::close(ready[1]);
            for (int k = 2;; ++k) (void)io::write_session(version(base, k), target, false);
        }
        ::close(ready[1]);
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(pause_us(rng)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string text = file_text(target);
        auto read = model::Session::from_json(text);
        ASSERT_TRUE(read) << "round " << round << ": " << read.error().message();
        int k = -1;
        ASSERT_EQ(std::sscanf(read->comments.c_str(), "version %d", &k), 1) << read->comments;
        ASSERT_EQ(text, expected_text(k)) << "round " << round;
        // A save that returned has put its version on disk for good.
        EXPECT_GE(k, 1) << "round " << round;
        Engine engine(model::Session::make_default());
        ASSERT_TRUE(io::open_session(engine, target)) << "round " << round;
        EXPECT_EQ(engine.session().comments, read->comments);
    }
}

}  // namespace
}  // namespace quorvane::engine::test

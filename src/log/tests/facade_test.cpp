/*
 * Drives the logging facade end to end with a logger that stores formatted lines, then checks the
 * state kept per thread. The logger can be registered once per process, so the tests that need it
 * share one through capture() and set the ceiling and clear the lines themselves. Names are set on
 * short-lived threads, which leaves the test runner's own name alone.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log/log.h"

namespace quorvane::log {
namespace {

// Counts how often it is formatted, to show filtered records cost no formatting.
struct Probe {
    int* formatted;
};

}  // namespace
}  // namespace quorvane::log

// The specialisation has to stand outside the test's namespace and before the first call that
// formats a Probe.
template <>
struct fmt::formatter<quorvane::log::Probe> : fmt::formatter<int> {
    auto format(const quorvane::log::Probe& p, format_context& ctx) const {
        // Counts before printing, so the first formatting shows 1; that is the "p=1" expected
        // below. The pointer lets a const Probe report to the test.
        ++*p.formatted;
        return fmt::formatter<int>::format(*p.formatted, ctx);
    }
};

namespace quorvane::log {
namespace {

class CaptureLogger : public Logger {
public:
    bool enabled(Level level, std::string_view target) const noexcept override {
        // Refuses Trace whatever the ceiling is, so a test can tell this filter from the ceiling.
        return target.starts_with("keep") && passes(level, LevelFilter::Debug);
    }
    void log(const Record& r) noexcept override {
        lines.push_back(std::string(level_name(r.level)) + " " + std::string(r.target) + " " +
                        fmt::vformat(r.format, r.args));
    }
    void flush() noexcept override {}
    std::vector<std::string> lines;
};

CaptureLogger& capture() {
    // The static initialiser runs once, so set_logger is called once however many tests ask. The
    // object is never deleted because the facade keeps the pointer until the process ends.
    static CaptureLogger* logger = [] {
        auto* l = new CaptureLogger;
        EXPECT_TRUE(set_logger(l));
        return l;
    }();
    return *logger;
}

TEST(Facade, DispatchesThroughCeilingAndLoggerFilter) {
    CaptureLogger& c = capture();
    c.lines.clear();
    set_max_level(LevelFilter::Info);
    int formatted = 0;
    info("keep::a", "n={} p={}", 5, Probe{&formatted});
    debug("keep::a", "above the ceiling {}", Probe{&formatted});   // ceiling stops it
    warn("drop::a", "refused by the logger {}", Probe{&formatted});  // logger stops it
    error("keep", "e");
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0], "INFO keep::a n=5 p=1");
    EXPECT_EQ(c.lines[1], "ERROR keep e");
    // Four calls were made but only the accepted one with a Probe formatted it; both refused
    // records left the count alone.
    EXPECT_EQ(formatted, 1);

    set_max_level(LevelFilter::Off);
    error("keep", "nothing passes Off");
    EXPECT_EQ(c.lines.size(), 2u);
    // With the ceiling fully open the logger decides: Trace (5) is past its Debug (4) limit, while
    // Debug itself passes.
    set_max_level(LevelFilter::Trace);
    trace("keep", "the logger refuses trace");
    debug("keep", "d");
    EXPECT_EQ(c.lines.back(), "DEBUG keep d");
    EXPECT_EQ(max_level(), LevelFilter::Trace);
}

TEST(Facade, FirstLoggerStays) {
    CaptureLogger& c = capture();
    // A local is fine here because capture() has already taken the slot; were it registered, the
    // facade would keep a dangling pointer.
    CaptureLogger other;
    EXPECT_FALSE(set_logger(&other));
    EXPECT_EQ(logger(), &c);
}

TEST(Facade, LevelNamesParseInAnyCase) {
    EXPECT_EQ(parse_level_filter("OFF"), LevelFilter::Off);
    EXPECT_EQ(parse_level_filter("Trace"), LevelFilter::Trace);
    EXPECT_EQ(parse_level_filter("wArN"), LevelFilter::Warn);
    EXPECT_EQ(parse_level_filter("warning"), std::nullopt);
    EXPECT_EQ(parse_level_filter(""), std::nullopt);
    EXPECT_EQ(level_name(Level::Warn), "WARN");
}

TEST(ThreadState, AudioFlagIsPerThread) {
    set_audio_thread(true);
    // Starts as true so that a false result can only come from the new thread.
    bool other_thread_flag = true;
    std::thread([&] { other_thread_flag = is_audio_thread(); }).join();
    EXPECT_TRUE(is_audio_thread());
    EXPECT_FALSE(other_thread_flag);
    // Later tests run on this same thread and would inherit the flag.
    set_audio_thread(false);
    EXPECT_FALSE(is_audio_thread());
}

TEST(ThreadState, KeepsFullNameAndCutsKernelCopy) {
    EXPECT_TRUE(is_main_thread());
    std::string full, kernel;
    bool main_there = true;
    std::string before = "unset";
    std::thread([&] {
        before = std::string(thread_name());
        main_there = is_main_thread();
        set_thread_name("quorvane-control-conn");
        full = std::string(thread_name());
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernel = buf;
    }).join();
    EXPECT_EQ(before, "");
    EXPECT_FALSE(main_there);
    EXPECT_EQ(full, "quorvane-control-conn");
    EXPECT_EQ(kernel, "quorvane-contro");

    // Names longer than 63 bytes are cut at a character boundary.
    std::string long_name(62, 'n');
    // 62 bytes plus a two-byte character make 64, one over the limit. Cutting at 63 would split
    // the character, so the name falls back to 62.
    long_name += "\xc3\xa9";
    std::string kept;
    std::thread([&] {
        set_thread_name(long_name);
        kept = std::string(thread_name());
    }).join();
    EXPECT_EQ(kept, std::string(62, 'n'));
}

}  // namespace
}  // namespace quorvane::log

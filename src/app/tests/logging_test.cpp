/*
 * Drives the logger through its two outputs, a standard-error echo and a log file attached later,
 * and reads back what each received. Lines emitted before the file is attached are held for it, up
 * to a limit, while the echo gets them at once. Records from a thread flagged as audio take
 * another path: the first is parked in a slot, the others are counted, and a later ordinary record
 * or report_audio_thread() writes them out. The tests therefore log from short-lived flagged
 * threads and join them before reporting. The install tests run in child processes, because
 * registration and the environment belong to the whole process.
 */
#include "app/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace quorvane::app {

// Lets a test hold one of the logger's locks and so play the part of another busy thread. It
// stands outside the unnamed namespace, so that it is the same type that the logger's header can
// name.
struct AppLoggerTestAccess {
    static std::mutex& sink_lock(AppLogger& l) { return l.sink_lock_; }
    static std::mutex& slot_lock(AppLogger& l) { return l.slot_lock_; }
};

namespace {

using test::read_text;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Logs one record through the logger the way the facade would.
template <class... Args>
void put(AppLogger& l, log::Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    // The level check comes first, so a filtered record never reaches log() and cannot be counted
    // there. The record refers to the arguments without owning them, so it is good just for the
    // length of this call.
    if (l.enabled(level, target)) l.log(log::Record{level, target, f, fmt::make_format_args(args...)});
}

// A logger whose standard-error echo goes into a file we can read back.
struct Fixture {
    TempDir dir;
    // Members are built in the order declared: the folder has to exist before this opens a file in
    // it, and the logger below takes the open descriptor.
    int echo_fd = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    AppLogger logger{log::Filter::parse(log::kDefaultFilterText), echo_fd};
    ~Fixture() { ::close(echo_fd); }
    std::string echoed() const { return read_text(dir / "stderr.txt"); }
    std::filesystem::path logs() const { return dir / "logs"; }
    std::string log_file() const { return read_text(logs() / "quorvane.log"); }
};

// Replaces the timestamp that begins each line by "TS" after checking its
// shape (YYYY-MM-DDTHH:MM:SS.mmmZ); a line without one is marked "NO-TS".
std::string mask_timestamps(const std::string& text) {
    // A 'd' stands for one digit and any other character for itself, 24 characters in all.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The end moves past the newline, so each line keeps its own. Text that stops without one
        // still yields its last piece.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + pos, end - pos);
        // The line must be longer than the shape, which also keeps the index in the loop below
        // within the line.
        bool ok = line.size() > kShape.size();
        for (std::size_t i = 0; ok && i < kShape.size(); ++i)
            ok = kShape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
        // A good line loses its first 24 characters to "TS" and keeps the space after them, giving
        // for example "TS INFO  [main] ...". A bad one is kept whole behind the mark, so a failed
        // comparison shows what was there.
        out += ok ? "TS" + std::string(line.substr(kShape.size())) : "NO-TS" + std::string(line);
        pos = end;
    }
    return out;
}

TEST(AppLogger, WritesLinesToStandardErrorAndFile) {
    Fixture f;
    put(f.logger, log::Level::Info, "quorvane", "Quorvane {} ({} {})", "0.6.0", "linux", "x86_64");
    // The record above was logged before the file existed. It still has to come first in the file,
    // so attaching must write the held lines out.
    auto path = f.logger.attach_dir(f.logs());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, f.logs() / "quorvane.log");
    put(f.logger, log::Level::Warn, "quorvane::engine", "two\n\n");
    put(f.logger, log::Level::Info, "fftw", "libraries below warn are filtered");
    // The name belongs to the thread that sets it, so this needs a thread of its own. Joining at
    // once fixes the order of the lines.
    std::thread([&] {
        log::set_thread_name("quorvane-control-conn");
        put(f.logger, log::Level::Error, "quorvane::control_server", "from a named thread");
    }).join();
    std::thread([&] { put(f.logger, log::Level::Error, "quorvane", "unnamed"); }).join();

    // The message's second newline shows escaped: a record is one line.
    const std::string expected =
        "TS INFO  [main] quorvane: Quorvane 0.6.0 (linux x86_64)\n"
        "TS WARN  [main] quorvane::engine: two\\n\n"
        "TS ERROR [quorvane-control-conn] quorvane::control_server: from a named thread\n"
        "TS ERROR [?] quorvane: unnamed\n";
    EXPECT_EQ(mask_timestamps(f.log_file()), expected);
    EXPECT_EQ(mask_timestamps(f.echoed()), expected);
}

// emit() takes finished lines with no level or target, so neither filter nor timestamp plays a
// part here.
TEST(AppLogger, BuffersAtMost512LinesBeforeTheFile) {
    Fixture f;
    for (int i = 0; i < 600; ++i) f.logger.emit(fmt::format("line {}\n", i));
    ASSERT_TRUE(f.logger.attach_dir(f.logs()));
    f.logger.emit("after\n");
    std::string expected;
    for (int i = 0; i < 512; ++i) expected += fmt::format("line {}\n", i);
    // 600 lines were emitted and the first 512 (0 to 511) kept, which leaves 88. The notice stands
    // where the lost lines would have been, before anything emitted after the attach.
    expected += "88 earlier log lines were dropped before the log file was opened\n";
    expected += "after\n";
    EXPECT_EQ(f.log_file(), expected);
    // Standard error got every line.
    EXPECT_THAT(f.echoed(), HasSubstr("line 599\n"));
}

// Each file moves up one place and the text of the second copy is lost. Three files with different
// texts show that no step overwrites one that has yet to move.
TEST(AppLogger, RotatesTwoCopiesAtAttach) {
    Fixture f;
    std::filesystem::create_directories(f.logs());
    write_file(f.logs() / "quorvane.log", "current run\n");
    write_file(f.logs() / "quorvane.1.log", "run before\n");
    write_file(f.logs() / "quorvane.2.log", "oldest\n");
    ASSERT_TRUE(f.logger.attach_dir(f.logs()));
    EXPECT_EQ(read_text(f.logs() / "quorvane.2.log"), "run before\n");
    EXPECT_EQ(read_text(f.logs() / "quorvane.1.log"), "current run\n");
    // Attaching opens a new, empty file, even before anything is logged.
    EXPECT_EQ(f.log_file(), "");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(f.logs())) ++files;
    // Three files in all, so the oldest text was not moved on to a third copy.
    EXPECT_EQ(files, 3);

    // Only the current file existing: it becomes the first copy.
    Fixture g;
    std::filesystem::create_directories(g.logs());
    write_file(g.logs() / "quorvane.log", "only\n");
    ASSERT_TRUE(g.logger.attach_dir(g.logs()));
    EXPECT_EQ(read_text(g.logs() / "quorvane.1.log"), "only\n");
    EXPECT_FALSE(std::filesystem::exists(g.logs() / "quorvane.2.log"));
}

TEST(AppLogger, FailedAttachLeavesStandardErrorOnly) {
    Fixture f;
    // A plain file where a parent folder is needed makes creating the folder fail for any user,
    // which a folder without write permission would not do for root.
    write_file(f.dir / "not-a-folder", "x");
    f.logger.emit("pending\n");
    const auto folder = f.dir / "not-a-folder" / "logs";
    auto r = f.logger.attach_dir(folder);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith(folder.string() + ": "));
    EXPECT_GT(r.error().size(), folder.string().size() + 2);  // the system's description follows
    f.logger.emit("later\n");
    // The pending line was echoed when it was emitted, so the failed attach must neither repeat it
    // nor stop later ones.
    EXPECT_EQ(f.echoed(), "pending\nlater\n");
}

TEST(AppLogger, NoFileDropsPendingLines) {
    Fixture f;
    f.logger.emit("before\n");
    // Settles that there will be no file. The held line has already been echoed, so it must not
    // appear there twice, and no logs folder may be created.
    f.logger.no_file();
    f.logger.emit("after\n");
    EXPECT_EQ(f.echoed(), "before\nafter\n");
    EXPECT_FALSE(std::filesystem::exists(f.logs()));
}

TEST(AppLogger, CapsTheFileAt16MiB) {
    TempDir dir;
    // The echo gets all 16 MiB as well, so it goes to the null device instead of a file.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    AppLogger logger(log::Filter::parse("info"), devnull);
    ASSERT_TRUE(logger.attach_dir(dir.path()));
    // One byte short of 1 MiB, as the newline added below fills it up. Sixteen such lines make 16
    // * 1048576 = 16777216 bytes.
    const std::string mib(1024 * 1024 - 1, 'x');
    for (int i = 0; i < 16; ++i) logger.emit(mib + "\n");  // exactly 16 MiB: all fit
    logger.emit("y\n");                                     // one byte too many
    logger.emit("z\n");
    const std::string file = read_text(dir.path() / "quorvane.log");
    const std::string notice = "log file reached 16777216 bytes; later records go to standard error only\n";
    // The notice is written past the limit and just once: neither "y" nor "z" adds to the size.
    ASSERT_EQ(file.size(), 16u * 1024 * 1024 + notice.size());
    EXPECT_EQ(file.substr(16u * 1024 * 1024), notice);
    ::close(devnull);
}

TEST(AppLogger, AudioThreadParksFirstRecordAndCountsTheRest) {
    Fixture f;
    std::thread([&] {
        // The flag belongs to the thread, so the test's own thread stays ordinary and can report
        // afterwards.
        log::set_audio_thread(true);
        put(f.logger, log::Level::Warn, "quorvane_playback", "underrun {}", 1);
        put(f.logger, log::Level::Warn, "quorvane_playback", "underrun {}", 2);
        put(f.logger, log::Level::Debug, "quorvane_playback", "filtered records are not counted");
    }).join();
    EXPECT_EQ(f.echoed(), "");  // nothing written from the audio thread itself
    // The calling thread does the writing. The parked record keeps its [audio] mark while the
    // summary carries the caller's name, and its count is 1: two records passed the filter and one
    // was kept.
    f.logger.report_audio_thread();
    EXPECT_EQ(mask_timestamps(f.echoed()),
              "TS WARN  [audio] quorvane_playback: underrun 1\n"
              "TS WARN  [main] quorvane::logging: 1 more log records from the realtime audio thread were not written "
              "(only the first is kept)\n");
    // Reporting again with nothing new writes nothing.
    const std::string before = f.echoed();
    f.logger.report_audio_thread();
    EXPECT_EQ(f.echoed(), before);
}

// A file name holding a newline and terminal commands, logged from an
// ordinary thread and from the audio thread: one line each in the file and
// on standard error, with no ESC byte.
TEST(AppLogger, OutsideTextCannotForgeLinesOnEitherPath) {
    Fixture f;
    ASSERT_TRUE(f.logger.attach_dir(f.logs()));
    // The text after the newline looks like a masked record. Written raw, it would start a line of
    // its own and the comparisons below would fail.
    const std::string name = "/a.wav\nTS ERROR [main] quorvane: forged\x1b[2J";
    put(f.logger, log::Level::Warn, "quorvane::io", "{}: not copied: {}", name, "gone");
    std::thread([&] {
        log::set_audio_thread(true);
        put(f.logger, log::Level::Warn, "quorvane_playback", "{}", name);
    }).join();
    f.logger.report_audio_thread();
    // The doubled backslashes stand for the visible characters of the escapes, so the newline
    // shows as two characters and the ESC byte as four. Both paths must escape in the same way.
    const std::string expected =
        "TS WARN  [main] quorvane::io: /a.wav\\nTS ERROR [main] quorvane: forged\\x1b[2J: not copied: gone\n"
        "TS WARN  [audio] quorvane_playback: /a.wav\\nTS ERROR [main] quorvane: forged\\x1b[2J\n";
    EXPECT_EQ(mask_timestamps(f.echoed()), expected);
    EXPECT_EQ(mask_timestamps(f.log_file()), expected);
}

TEST(AppLogger, OrdinaryLogWritesParkedRecordFirst) {
    Fixture f;
    std::thread([&] {
        log::set_audio_thread(true);
        put(f.logger, log::Level::Error, "quorvane_mix", "parked");
    }).join();
    put(f.logger, log::Level::Info, "quorvane", "ordinary");
    const std::string text = f.echoed();
    // If the parked line were missing, find() would return npos, the largest value, and the
    // comparison would fail as well.
    EXPECT_LT(text.find("[audio] quorvane_mix: parked\n"), text.find("[main] quorvane: ordinary\n"));
    // One record was parked and none was turned away, so a count of zero must print no summary.
    EXPECT_EQ(text.find("more log records"), std::string::npos);
}

TEST(AppLogger, AudioThreadCutsLongTextAtCharacterBoundaries) {
    Fixture f;
    // The single-byte start puts the character boundaries at 1 + 3k, so a cut at a multiple of
    // three bytes would split a sign. The loop ends at 601 bytes.
    std::string message = "m";
    while (message.size() < 600) message += "\xe2\x82\xac";  // euro signs, three bytes each
    // 109 bytes, more than the 96 that are kept of a target.
    const std::string target = "quorvane_" + std::string(100, 't');
    std::thread([&] {
        log::set_audio_thread(true);
        put(f.logger, log::Level::Error, target, "{}", message);
    }).join();
    f.logger.report_audio_thread();
    const std::string text = f.echoed();
    // The next sign would end at byte 481, so the message is cut before it.
    const std::string kept_message = message.substr(0, 478);  // 1 + 159 * 3 bytes: whole characters only
    // A cut message ends in an ellipsis, three bytes in UTF-8, while a cut target gets no mark.
    const std::string expected_tail = " ERROR [audio] " + target.substr(0, 96) + ": " + kept_message + "\xe2\x80\xa6\n";
    ASSERT_GE(text.size(), expected_tail.size());
    // Comparing from the end leaves out the timestamp, whose text changes from run to run.
    EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
}

TEST(AppLogger, AudioThreadNeverWaitsAndNeverAllocates) {
    Fixture f;
    ASSERT_TRUE(f.logger.attach_dir(f.logs()));
    // Held through both audio-thread runs: if logging there tried to take this lock, it would
    // block and the timed waits below would notice.
    std::unique_lock sink(AppLoggerTestAccess::sink_lock(f.logger));  // another thread is writing the file

    // Starts at a value other than 0, so the check below passes just when the thread has stored
    // its own count.
    std::size_t allocations = 99;
    auto done = std::async(std::launch::async, [&] {
        log::set_audio_thread(true);
        // The counter is per thread and read after the thread has started, so what launching it
        // allocates stays out of the difference.
        const std::size_t before = test::allocations_on_this_thread();
        for (int i = 0; i < 1000; ++i)
            put(f.logger, log::Level::Warn, "quorvane_playback", "block {} took {:.3f} ms", i, 1.25 * i);
        allocations = test::allocations_on_this_thread() - before;
    });
    // Waiting with a limit turns a blocked audio thread into a failed assertion.
    ASSERT_EQ(done.wait_for(test::kPatience), std::future_status::ready) << "audio thread blocked";
    EXPECT_EQ(allocations, 0u);

    // With the slot itself busy the record is dropped but still counted.
    {
        // Now the slot is taken too, so the record can neither be parked nor wait. The lock is let
        // go at the end of this block, before the report needs the slot.
        std::lock_guard slot(AppLoggerTestAccess::slot_lock(f.logger));
        auto busy = std::async(std::launch::async, [&] {
            log::set_audio_thread(true);
            put(f.logger, log::Level::Warn, "quorvane_playback", "slot busy");
        });
        ASSERT_EQ(busy.wait_for(test::kPatience), std::future_status::ready) << "audio thread blocked";
    }
    // Has to come before the report: writing the file takes this same lock, and a std::mutex
    // locked twice by one thread would deadlock.
    sink.unlock();
    f.logger.report_audio_thread();
    const std::string text = f.log_file();
    EXPECT_THAT(text, HasSubstr("[audio] quorvane_playback: block 0 took 0.000 ms\n"));
    // Of the first 1000 records one was parked and 999 counted. The one that met the busy slot
    // makes it 1000.
    EXPECT_THAT(text, HasSubstr("1000 more log records from the realtime audio thread"));
    EXPECT_EQ(text.find("slot busy"), std::string::npos);

    // The counter does see the allocations of the ordinary path.
    const std::size_t before = test::allocations_on_this_thread();
    // Without this check, a counter that had stopped counting would let the zero above pass.
    put(f.logger, log::Level::Warn, "quorvane_playback", "ordinary thread {}", 1);
    EXPECT_GT(test::allocations_on_this_thread(), before);
}

TEST(Install, RegistersOnceWithFilterFromEnvironment) {
    // The threadsafe style runs the test program again for the child, so the child starts without
    // threads or a logger left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 if the first install registers, the second returns null and the level
    // follows the variable. The pattern takes the two passing lines as neighbours, so a line from
    // quorvane::z between them fails the test. It also shows that a filter for quorvane::x covers
    // quorvane::x::y.
    EXPECT_EXIT(
        {
            ::setenv("QUORVANE_LOG", "quorvane::x=debug", 1);
            AppLogger* first = install();
            const bool ok = first != nullptr && install() == nullptr && quorvane::log::logger() == first &&
                            quorvane::log::max_level() == quorvane::log::LevelFilter::Debug;
            quorvane::log::debug("quorvane::x::y", "debug passes {}", 1);
            quorvane::log::debug("quorvane::z", "debug filtered");
            quorvane::log::error("other", "errors pass by default");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        R"(DEBUG \[main\] quorvane::x::y: debug passes 1
[^\n]* ERROR \[main\] other: errors pass by default)");
}

// The variable is removed first, as the tests may be run with it set. The default lets the
// program's own targets through from info and others from warn, so the library's info line must
// not stand between the two expected ones.
TEST(Install, DefaultFilterWhenUnset) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::unsetenv("QUORVANE_LOG");
            AppLogger* l = install();
            const bool ok = l != nullptr && quorvane::log::max_level() == quorvane::log::LevelFilter::Info;
            quorvane::log::info("quorvane::a", "program info");
            quorvane::log::info("library", "library info is filtered");
            quorvane::log::warn("library", "library warn");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), R"(INFO  \[main\] quorvane::a: program info
[^\n]* WARN  \[main\] library: library warn)");
}

}  // namespace
}  // namespace quorvane::app

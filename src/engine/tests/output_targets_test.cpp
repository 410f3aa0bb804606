// Where the file commands write when the path is not a plain file: a session
// is always left as a regular file, an export goes into the user's own pipe,
// and a link into the program's own open files takes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// What a reader end holds now, without waiting.
std::string pending(int reader) {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

bool fifo_at(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO with a reader waiting at the session's name: the save commands
// refuse it instead of pouring the session into the pipe, and it stays.
TEST(OutputTargets, SessionSavesRefuseAFifoEvenWithAReader) {
    TempDir dir;
    const fs::path fifo = dir / "Song.swexel";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Engine engine(model::Session::make("Song", 48000));
    for (const char* id : {"session.save_as", "session.save_copy", "session.save_template"}) {
        const std::string params = fmt::format(R"({{"path": "{}", "replace": true}})", fifo.string());
        EXPECT_EQ(run_fail(engine, id, params), fifo.string() + ": not a regular file") << id;
        EXPECT_EQ(pending(reader), "") << id << " wrote into the pipe";
        EXPECT_TRUE(fifo_at(fifo)) << id;
    }
    EXPECT_FALSE(engine.path);
    ::close(reader);
}

// An export is an output: the user's own FIFO with a reader receives it.
// A link to the program's own open file (a log, through /proc/self/fd) is
// refused and the file keeps its bytes.
TEST(OutputTargets, ExportsGoIntoTheUsersPipeButNotIntoTheProgramsOwnFiles) {
    TempDir dir;
    Engine engine(model::Session::make("Song", 48000));
    const fs::path fifo = dir / "report.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const json::Value r = run_ok(engine, "file.export_session_text", fmt::format(R"({{"path": "{}"}})", fifo.string()));
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(pending(reader), r["text"].get<std::string>());
    ::close(reader);

    write_text(dir / "program.log", "log line\n");
    const int log = ::open((dir / "program.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(log, 0);
    fs::create_symlink(fmt::format("/proc/self/fd/{}", log), dir / "planted.txt");
    EXPECT_EQ(run_fail(engine, "file.export_session_text", fmt::format(R"({{"path": "{}"}})", (dir / "planted.txt").string())),
              (dir / "planted.txt").string() + ": is one of the program's own open files");
    ::close(log);
    EXPECT_EQ(file_text(dir / "program.log"), "log line\n");
    EXPECT_TRUE(fs::is_symlink(dir / "planted.txt"));
}

}  // namespace
}  // namespace quorvane::engine::test

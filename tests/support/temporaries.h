#pragma once
// Temporary files of other writers, for tests of the sweeps: one a writer
// killed before its rename left behind, and one still being written by a
// process whose id names no process here (as a writer in another PID
// namespace, or on another host sharing the folder, looks). Both are made by
// the program's own writer (base::TemporaryFile) in child processes. Tests
// that use them link quorvane_base.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/file.h"

namespace quorvane::test {

namespace temporaries_detail {

// Reads everything until every writer of the pipe closed it.
inline std::string read_all(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t n = base::retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// In a child: makes a temporary beside `beside` in `folder`, writes a part of
// its file two days ago and leaves it as a writer killed then would: neither
// removed nor put, its descriptors open until the process ends. Answers its
// name, empty when none could be made. (The sweeps spare a file written to
// within the last hour whatever its lock says; a file this old is judged by
// its lock alone.)
inline std::string make_and_leave(const std::filesystem::path& folder, std::string_view beside) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto temp = base::TemporaryFile::create(dir, beside);
    if (!temp) return {};
    const std::uint8_t partial[] = {'p', 'a', 'r', 't'};
    if (base::write_all(temp->fd(), partial) != 0) return {};
    timespec times[2]{{0, UTIME_OMIT}, {::time(nullptr) - 2 * 24 * 60 * 60, 0}};
    if (::futimens(temp->fd(), times) != 0) return {};
    std::string name = temp->name();
    (void)new base::TemporaryFile(std::move(*temp));
    return name;
}

}  // namespace temporaries_detail

// The name of the temporary a writer of `beside`, killed before its rename,
// left in `folder`.
inline std::string killed_writers_temporary(const std::filesystem::path& folder, std::string_view beside) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(p[0]);
        const std::string name = temporaries_detail::make_and_leave(folder, beside);
        (void)!::write(p[1], name.data(), name.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string name = temporaries_detail::read_all(p[0]);
    ::close(p[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (name.empty()) throw std::runtime_error("no temporary was made in " + folder.string());
    return name;
}

// A temporary still being written: made by a child that then hands it to a
// process of its own and ends, so its name names a process that is gone
// while the file's writer goes on, until `finish`.
class WriterElsewhere {
public:
    WriterElsewhere(const std::filesystem::path& folder, std::string_view beside) {
        int told[2], go[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const pid_t maker = ::fork();
        if (maker == 0) {
            ::close(told[0]);
            ::close(go[1]);
            const std::string name = temporaries_detail::make_and_leave(folder, beside);
            // The holder shares the writer's open file, and so its lock.
            const pid_t holder = name.empty() ? -1 : ::fork();
            if (holder == 0) {
                ::close(told[1]);
                char c;
                while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
                }
                ::_exit(0);
            }
            const std::string message = holder > 0 ? std::to_string(holder) + "/" + name : std::string();
            (void)!::write(told[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(go[0]);
        go_ = go[1];
        const std::string message = temporaries_detail::read_all(told[0]);
        ::close(told[0]);
        if (maker > 0) ::waitpid(maker, nullptr, 0);
        maker_ = maker;
        const auto slash = message.find('/');
        if (slash == std::string::npos || slash + 1 == message.size())
            throw std::runtime_error("no temporary was made in " + folder.string());
        name_ = message.substr(slash + 1);
        // Held through a pidfd: the holder is the maker's child, not ours.
        holder_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(std::stol(message.substr(0, slash))), 0));
        if (holder_fd_ < 0) throw std::runtime_error("pidfd_open");
    }
    WriterElsewhere(const WriterElsewhere&) = delete;
    WriterElsewhere& operator=(const WriterElsewhere&) = delete;
    ~WriterElsewhere() { finish(); }

    const std::string& name() const { return name_; }
    // Whether the process that made the temporary, whose id its name
    // carries, still runs here.
    bool maker_runs() const { return ::kill(maker_, 0) == 0 || errno != ESRCH; }

    // Ends the writer as a writer killed now would end (its temporary left),
    // and answers once it is gone and its descriptors closed.
    void finish() {
        if (go_ < 0) return;
        // A byte rather than the pipe's end: holders made later share its
        // writing end.
        (void)!::write(go_, "x", 1);
        ::close(go_);
        go_ = -1;
        pollfd p{holder_fd_, POLLIN, 0};
        base::retry_eintr([&] { return ::poll(&p, 1, -1); });
        ::close(holder_fd_);
        holder_fd_ = -1;
    }

private:
    std::string name_;
    pid_t maker_ = 0;
    int holder_fd_ = -1;
    int go_ = -1;
};

}  // namespace quorvane::test

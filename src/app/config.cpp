#include "app/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/text.h"

namespace quorvane::app {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the rename itself durable; the new file is already in place, so a
// failure here changes nothing the caller could act on.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// Removes "{stem}.json.{pid}.{digits}.tmp" files beside the settings file that a
// writer of an ended process left (killed between writing and renaming). A
// running process's temporary file, or another user's, stays.
void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = path.stem().native() + ".json.";
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::size_t dot = middle.find('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == middle.size() || dot > 9) continue;
        const auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
        if (!digits(middle.substr(0, dot)) || !digits(middle.substr(dot + 1))) continue;
        const auto pid = static_cast<pid_t>(std::stol(std::string(middle.substr(0, dot))));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        stale.emplace_back(name);
    }
    for (const auto& name : stale) ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::closedir(dir);
}

}  // namespace

std::optional<std::filesystem::path> config_dir_from(const char* config_dir_var, const char* home_var) {
    if (config_dir_var != nullptr) {
        if (*config_dir_var == '\0') return std::nullopt;
        return std::filesystem::path(config_dir_var);
    }
    // An empty HOME would put the folder relative to whatever the working folder is.
    if (home_var == nullptr || *home_var == '\0') return std::nullopt;
    return std::filesystem::path(home_var) / "Library" / "Application Support" / "Quorvane";
}

std::optional<std::filesystem::path> config_dir() {
    return config_dir_from(std::getenv("QUORVANE_CONFIG_DIR"), std::getenv("HOME"));
}

bool no_prefs() { return std::getenv("QUORVANE_NO_PREFS") != nullptr; }

namespace detail {

std::expected<ReadStatus, std::string> read_settings(
    const std::filesystem::path& path, bool repair, std::size_t max_depth,
    const std::function<std::optional<std::string>(std::string_view, const json::Value&)>& check_workspace,
    const std::function<std::optional<std::string>(const json::Value&)>& consume) {
    try {
        // The start-up read is where leftovers of earlier runs are cleared.
        if (repair) remove_stale_temporaries(path);
        // Non-blocking, so a FIFO in its place cannot hold start-up; only a
        // regular file is read.
        const Fd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.get() < 0) {
            if (errno == ENOENT) return ReadStatus::NoFile;
            return std::unexpected("Settings could not be read: " + system_text(errno));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected("Settings could not be read: " + system_text(errno));
        if (S_ISDIR(st.st_mode)) return std::unexpected("Settings could not be read: " + system_text(EISDIR));
        if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Settings could not be read: not a regular file"));
        // One byte past the limit tells a file that is too large. The buffer
        // follows the file's size (which may still grow while it is read).
        std::string bytes;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)) + 1, kSettingsByteLimit + 1));
        bytes.resize(std::max<std::size_t>(wanted, 4096));
        std::size_t got = 0;
        while (got < kSettingsByteLimit + 1) {
            if (got == bytes.size())
                bytes.resize(std::min<std::size_t>(bytes.size() * 2, kSettingsByteLimit + 1));
            const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected("Settings could not be read: " + system_text(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got > kSettingsByteLimit) return std::unexpected(std::string("Settings file exceeds the 4 MiB limit"));
        bytes.resize(got);

        json::ParseOptions options;
        options.max_depth = max_depth;
        auto parsed = json::parse(bytes, options);
        if (!parsed) return std::unexpected("Settings could not be restored: " + json::describe_with_position(parsed.error()));
        json::Value& value = *parsed;

        if (repair && value.is_object()) {
            for (const char* key : {"docking", "mix_docking"}) {
                const auto it = value.find(key);
                if (it != value.end() && check_workspace && check_workspace(key, *it)) value.erase(it);
            }
        }
        if (auto problem = consume(value)) return std::unexpected(std::move(*problem));
        return ReadStatus::Read;
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Settings could not be read: {}", e.what()));
    }
}

std::optional<std::string> write_settings_text(const std::filesystem::path& path, std::string_view text) {
    try {
        if (text.size() > kSettingsByteLimit) return std::string("Settings exceed the 4 MiB limit");

        const std::filesystem::path parent = path.parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) return system_text(ec.value());
        }

        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec < 0) return std::string("second time provided was later than self");
        const unsigned __int128 nanos =
            static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(now.tv_nsec);

        std::filesystem::path temp = path;
        temp.replace_extension(fmt::format("json.{}.{}.tmp", ::getpid(), nanos));

        const Fd fd(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) return "Settings could not be saved: " + system_text(errno);

        const auto fail = [&](int err) -> std::optional<std::string> {
            ::unlink(temp.c_str());
            return "Settings could not be saved: " + system_text(err);
        };
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno);
            if (n == 0) return fail(EIO);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        while (::fsync(fd.get()) != 0) {
            if (errno != EINTR) return fail(errno);
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
        sync_folder(parent);
        return std::nullopt;
    } catch (const std::exception& e) {
        return fmt::format("Settings could not be saved: {}", e.what());
    }
}

}  // namespace detail
}  // namespace quorvane::app

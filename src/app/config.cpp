#include "app/config.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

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
        const Fd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ENOENT) return ReadStatus::NoFile;
            return std::unexpected("Settings could not be read: " + system_text(errno));
        }
        // One byte past the limit tells a file that is too large.
        std::string bytes(kSettingsByteLimit + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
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

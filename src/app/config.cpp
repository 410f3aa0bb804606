#include "app/config.h"


#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "json/text.h"

namespace quorvane::app {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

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
        if (repair) base::remove_stale_temporaries(path);
        auto read = base::read_regular_file(path, kSettingsByteLimit);
        if (!read) {
            const base::FileError& e = read.error();
            if (e.kind == base::FileError::Kind::System && e.code == ENOENT) return ReadStatus::NoFile;
            if (e.kind == base::FileError::Kind::TooLarge)
                return std::unexpected(std::string("Settings file exceeds the 4 MiB limit"));
            if (e.kind == base::FileError::Kind::NotRegularFile && e.code != 0)
                return std::unexpected("Settings could not be read: " + system_text(e.code));
            return std::unexpected("Settings could not be read: " + e.message());
        }
        const std::string& bytes = *read;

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

        const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (auto r = base::replace_file(path, bytes); !r) return "Settings could not be saved: " + r.error().message();
        return std::nullopt;
    } catch (const std::exception& e) {
        return fmt::format("Settings could not be saved: {}", e.what());
    }
}

}  // namespace detail
}  // namespace quorvane::app

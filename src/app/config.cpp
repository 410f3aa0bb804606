/*
 * Works out where the user's files live, moves files over from an older folder, and reads and
 * writes the settings text under a size limit. Environment values are gathered into one struct
 * first, so the path rules work on plain data and touch neither the environment nor the disk. The
 * read and write functions turn exceptions into error texts, like their other failures. A missing
 * settings file is reported apart from an unreadable one, because the saving template in the
 * header reads first and refuses to overwrite after an error.
 */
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

// The pointers come straight from getenv and are not copied, so use the struct before anything
// changes the environment.
FolderVars FolderVars::from_environment() {
    FolderVars v;
    v.config_dir = std::getenv("QUORVANE_CONFIG_DIR");
    v.home = std::getenv("HOME");
    v.xdg_config = std::getenv("XDG_CONFIG_HOME");
    v.xdg_state = std::getenv("XDG_STATE_HOME");
    v.xdg_data = std::getenv("XDG_DATA_HOME");
    return v;
}

std::optional<UserFolders> user_folders_from(const FolderVars& vars) {
    if (vars.config_dir != nullptr) {
        if (*vars.config_dir == '\0') return std::nullopt;
        const std::filesystem::path root(vars.config_dir);
        return UserFolders{root, root / "logs", root / "Autosave", root / "Presets"};
    }
    // An empty HOME would put the folders relative to whatever the working folder is.
    const bool home = vars.home != nullptr && *vars.home != '\0';
    // The base-folder rules: a relative path is not a base folder and is ignored.
    const auto base = [&](const char* var, const char* under_home) -> std::optional<std::filesystem::path> {
        if (var != nullptr && *var == '/') return std::filesystem::path(var);
        if (!home) return std::nullopt;
        return std::filesystem::path(vars.home) / under_home;
    };
    // With HOME=/home/u and XDG_CONFIG_HOME=/cfg as the only base set, these come out as /cfg,
    // /home/u/.local/state and /home/u/.local/share.
    const auto config = base(vars.xdg_config, ".config");
    const auto state = base(vars.xdg_state, ".local/state");
    const auto data = base(vars.xdg_data, ".local/share");
    // All or nothing: three absolute XDG values work without HOME, but if one of them is missing
    // too, there are no folders at all.
    if (!config || !state || !data) return std::nullopt;
    return UserFolders{*config / "quorvane", *state / "quorvane" / "logs", *data / "quorvane" / "Autosave",
                       *data / "quorvane" / "Presets"};
}

std::optional<UserFolders> user_folders() { return user_folders_from(FolderVars::from_environment()); }

std::optional<std::filesystem::path> config_dir() {
    auto folders = user_folders();
    if (!folders) return std::nullopt;
    return std::move(folders->settings);
}

std::optional<std::filesystem::path> legacy_folder_from(const char* home_var) {
    if (home_var == nullptr || *home_var == '\0') return std::nullopt;
    return std::filesystem::path(home_var) / "Library" / "Application Support" / "Quorvane";
}

std::vector<MoveNote> move_legacy_files(const std::filesystem::path& legacy, const UserFolders& to) {
    std::vector<MoveNote> notes;
    std::error_code ec;
    // A link is not followed: the folder must be the one earlier versions made.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(legacy, ec))) return notes;
    const std::pair<const char*, std::filesystem::path> moves[] = {
        {"ui.json", to.settings / kUiFileName},
        {"logs", to.logs},
        {"Autosave", to.autosave},
        {"Presets", to.presets},
    };
    // Each entry stands alone: a failure is noted and the loop goes on, so one stuck entry does
    // not hold back the others.
    for (const auto& [name, target] : moves) {
        const std::filesystem::path from = legacy / name;
        if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
        // symlink_status looks at the link itself, so even a dangling link counts as taken.
        // Without this check the rename could silently replace a file already there.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
            notes.push_back({false, fmt::format("{} left in place: {} exists already", from.string(), target.string())});
            continue;
        }
        std::filesystem::create_directories(target.parent_path(), ec);
        // A rename does not cross file systems: a target on another mount ends in the error branch
        // with the source still in place. Skipping the rename after a folder error keeps that
        // error in ec for the note.
        if (!ec) std::filesystem::rename(from, target, ec);
        if (ec) {
            notes.push_back({false, fmt::format("{} could not be moved to {}: {}", from.string(), target.string(),
                                                ec.message())});
            continue;
        }
        notes.push_back({true, fmt::format("moved {} to {}", from.string(), target.string())});
    }
    // Removes the folder only when nothing is left in it.
    std::filesystem::remove(legacy, ec);
    return notes;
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
            // Only ENOENT counts as no file. Reporting a permission error the same way would let a
            // save write over settings that were never read.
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
                // A returned text means the workspace is unusable: that key alone is dropped and
                // the other settings survive. The erased iterator is not used again, since the
                // next key is looked up afresh.
                if (it != value.end() && check_workspace && check_workspace(key, *it)) value.erase(it);
            }
        }
        // The text from consume is passed on as it is, so it must bring its own "Settings could
        // not be ..." wording.
        if (auto problem = consume(value)) return std::unexpected(std::move(*problem));
        return ReadStatus::Read;
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Settings could not be read: {}", e.what()));
    }
}

std::optional<std::string> write_settings_text(const std::filesystem::path& path, std::string_view text) {
    try {
        // Exactly 4 MiB (4,194,304 bytes) passes; one byte more fails before any folder or file is
        // touched.
        if (text.size() > kSettingsByteLimit) return std::string("Settings exceed the 4 MiB limit");

        const std::filesystem::path parent = path.parent_path();
        // A bare file name has an empty parent, and then there is no folder to create.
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

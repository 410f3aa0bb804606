#pragma once
// The settings folder and the window-settings file "ui.json".
//
// The file's record (`UiState`) belongs to the GUI; this module does the file
// work around it: the 4 MiB limits, the lenient read with the workspace repair,
// and the atomic write (temporary file, fsync, rename). The GUI plugs its
// record in through a SettingsFormat.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::app {

inline constexpr std::uint64_t kSettingsByteLimit = 4u * 1024u * 1024u;
inline constexpr std::string_view kUiFileName = "ui.json";

// The environment's say on where the user's files go (nullptr = unset).
struct FolderVars {
    const char* config_dir = nullptr;  // QUORVANE_CONFIG_DIR
    const char* home = nullptr;        // HOME
    const char* xdg_config = nullptr;  // XDG_CONFIG_HOME
    const char* xdg_state = nullptr;   // XDG_STATE_HOME
    const char* xdg_data = nullptr;    // XDG_DATA_HOME
    static FolderVars from_environment();
};

// Where the program keeps the user's files.
struct UserFolders {
    std::filesystem::path settings;  // "ui.json"
    std::filesystem::path logs;
    std::filesystem::path autosave;
    std::filesystem::path presets;
};

// With QUORVANE_CONFIG_DIR set and not empty, everything lives in that one
// folder ("logs", "Autosave" and "Presets" inside it); set but empty, there are
// no folders at all. Otherwise the desktop's base folders: settings in
// $XDG_CONFIG_HOME/quorvane, logs in $XDG_STATE_HOME/quorvane/logs, autosaves
// and presets in $XDG_DATA_HOME/quorvane, each base defaulting under HOME
// (.config, .local/state, .local/share) when unset, empty or relative; no
// folders without a usable HOME then.
std::optional<UserFolders> user_folders_from(const FolderVars& vars);
std::optional<UserFolders> user_folders();

// The settings folder alone (`user_folders`' `settings`).
std::optional<std::filesystem::path> config_dir();

// Where earlier versions kept every file: "Library/Application Support/Quorvane"
// in HOME. Nothing without a usable HOME.
std::optional<std::filesystem::path> legacy_folder_from(const char* home_var);

// One-time move of an earlier version's files from `legacy` into `to`:
// "ui.json", "logs", "Autosave" and "Presets", each only when it exists there
// and its new place is free; the legacy folder goes once it is empty. Answers
// one line per file moved or left behind, for the log.
struct MoveNote {
    bool moved = false;
    std::string text;
};
std::vector<MoveNote> move_legacy_files(const std::filesystem::path& legacy, const UserFolders& to);

// QUORVANE_NO_PREFS is present (any value, even empty).
bool no_prefs();

// What the GUI supplies for its settings record.
template <class Record>
struct SettingsFormat {
    // Reads the value of "docking" or "mix_docking" as a workspace and checks
    // it; an error text when it is unusable (the key is then dropped on repair).
    std::function<std::optional<std::string>(std::string_view key, const json::Value& value)> check_workspace;
    // The lenient record reader: absent keys take their defaults.
    std::function<std::expected<Record, std::string>(const json::Value& value)> read;
    // Checks "docking" then "mix_docking"; the first error text.
    std::function<std::optional<std::string>(const Record& record)> validate;
    // Empties the transient keys (`plugin_windows`, `status`).
    std::function<void(Record& record)> clear_transient;
    // Pretty JSON (two-space indentation, keys in declaration order, no final newline).
    std::function<std::expected<std::string, std::string>(const Record& record)> write_pretty;
    // Nesting bound of the file's JSON reader: deep enough for every record the
    // writer can produce, so a valid file always reads back.
    std::size_t max_depth = 128;
};

namespace detail {

enum class ReadStatus { Read, NoFile };

// Reads, limits, parses and (with `repair`) repairs the file, then hands the
// JSON value to `consume`, whose error text becomes the result.
std::expected<ReadStatus, std::string> read_settings(
    const std::filesystem::path& path, bool repair, std::size_t max_depth,
    const std::function<std::optional<std::string>(std::string_view, const json::Value&)>& check_workspace,
    const std::function<std::optional<std::string>(const json::Value&)>& consume);

// Writes `text` to `path` through a temporary file beside it; an error text on failure.
std::optional<std::string> write_settings_text(const std::filesystem::path& path, std::string_view text);

}  // namespace detail

// The settings; nothing when the file does not exist; or an error text.
template <class Record>
std::expected<std::optional<Record>, std::string> read_ui(const std::filesystem::path& path, bool repair,
                                                          const SettingsFormat<Record>& format) {
    std::optional<Record> out;
    auto status = detail::read_settings(path, repair, format.max_depth, format.check_workspace,
                                        [&](const json::Value& value) -> std::optional<std::string> {
                                            auto record = format.read(value);
                                            if (!record) return "Settings could not be restored: " + record.error();
                                            if (auto problem = format.validate(*record)) return problem;
                                            out = std::move(*record);
                                            return std::nullopt;
                                        });
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
}

// Saves the settings; a file that cannot be read back is never overwritten.
template <class Record>
std::optional<std::string> save_ui(const std::filesystem::path& path, const Record& settings,
                                   const SettingsFormat<Record>& format) {
    if (auto existing = read_ui(path, false, format); !existing) return std::move(existing.error());
    if (auto problem = format.validate(settings)) return problem;
    Record copy = settings;
    format.clear_transient(copy);
    auto text = format.write_pretty(copy);
    if (!text) return std::move(text.error());
    return detail::write_settings_text(path, *text);
}

}  // namespace quorvane::app

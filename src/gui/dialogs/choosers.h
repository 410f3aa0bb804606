#pragma once
// Which file chooser a path dialog's "Browse…" opens for a command, and the
// file types each chooser offers. Shared by the native choosers the entry
// point runs and the in-window browser that stands in for them.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane::gui {

enum class Chooser : std::uint8_t { OpenFile, Save, Folder };

// The chooser for a path dialog's command and parameter key: the folder
// chooser for "dir"; the save chooser for every command that writes to the
// path (saving sessions, templates and presets, the exports, printing the
// score), so a user is never led to pick an existing file only to have it
// overwritten; the open-file chooser for the rest (opening and importing).
Chooser chooser_for(std::string_view command, std::string_view key);

struct FileFilter {
    std::string_view label;
    std::span<const std::string_view> extensions;  // lower case, without the dot
};

// The file types the open-file chooser offers for a command.
FileFilter open_filter(std::string_view command);
// The file types the save chooser proposes for a command.
FileFilter save_filter(std::string_view command);

}  // namespace quorvane::gui

#pragma once
// The three native file choosers, run as `zenity` with an argument vector.
// A chooser the user cancels answers nothing; so does one that cannot be
// shown, with a warning. Without zenity on PATH at start-up the path dialogs
// browse in a pane of their own instead.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/shell/app.h"

namespace quorvane::app {

gui::Services services();

// Whether an executable `zenity` lies in one of PATH's folders.
bool zenity_on_path();

// Opens a web address ("https://" only) in the desktop's browser through
// `xdg-open`, the address one argument; false when refused or not started.
bool open_url(std::string_view url);

// The zenity arguments of each chooser (after the program name).
std::vector<std::string> file_picker_args(std::string_view purpose);
std::vector<std::string> save_dialog_args(std::string_view purpose, std::string_view suggested);
std::vector<std::string> folder_picker_args(std::string_view start);

// The most a chooser may print; anything longer is no path and counts as
// cancelled.
inline constexpr std::size_t kMaxChooserOutput = 64 * 1024;

// What a chooser printed, as the chosen path: exactly one final newline
// removed, invalid UTF-8 replaced; nothing for an empty answer.
std::optional<std::string> chosen_path(std::string_view printed);

}  // namespace quorvane::app

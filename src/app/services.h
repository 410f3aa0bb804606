#pragma once
// The three native file dialogs, run as `zenity` with an argument vector. A
// dialog the user cancels answers nothing; so does one that cannot be shown
// (no zenity), with a warning.
#include <string>
#include <string_view>
#include <vector>

#include "gui/app.h"

namespace quorvane::app {

gui::Services services();

// The zenity arguments of each dialog (after the program name).
std::vector<std::string> file_picker_args(std::string_view purpose);
std::vector<std::string> save_dialog_args(std::string_view suggested);
std::vector<std::string> folder_picker_args(std::string_view start);

}  // namespace quorvane::app

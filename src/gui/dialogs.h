#pragma once
// What the menus and shortcuts ask of the modal dialogs before they run a
// command. The dialogs themselves are not built yet: no dialog opens, and a
// command that would end a session with unsaved changes is held back with a
// notice instead of the prompt.
#include <optional>
#include <string_view>

#include "json/value.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::gui {
class QuorvaneApp;
struct Dialogs;
}  // namespace quorvane::gui

namespace quorvane::gui::dialogs {

// The notice shown while a changed session would be ended unasked.
inline constexpr std::string_view kSaveFirst = "Save the session first: the unsaved-changes prompt is not built yet";

// "path" or "dir": the parameter a command takes from a path dialog, read from
// its registry parameter hint; none for ids without one.
std::optional<std::string_view> path_key(std::string_view id);

// Opens the dialog that collects the command's parameters; true when one
// opened. No dialog is built yet, so nothing opens.
bool open_for_command(Dialogs& dialogs, const engine::Engine& engine, std::string_view id);

// For the commands that end or replace the session: finishes a recording, and
// while the session has unsaved changes holds the command back (true) with
// `kSaveFirst` in the status line. False: the caller runs the command.
bool ask_to_save(QuorvaneApp& app, std::string_view id, const json::Value& params);

}  // namespace quorvane::gui::dialogs

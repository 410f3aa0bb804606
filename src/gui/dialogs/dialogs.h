#pragma once
// The modal dialogs: the openers the menus, shortcuts and panels call before
// they run a command, the unsaved-changes prompt, and the per-frame cycle that
// draws the open dialog and runs its command once the user confirms.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/ids.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::model {
struct Session;
}

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
struct Dialogs;
}  // namespace quorvane::gui

namespace quorvane::gui::dialogs {

// "path" or "dir": the parameter a command takes from a path dialog, read from
// its registry parameter hint; none for ids without one.
std::optional<std::string_view> path_key(std::string_view id);

// As `Dialogs::open_for_command`.
bool open_for_command(Dialogs& dialogs, const engine::Engine& engine, std::string_view id);

// As `Dialogs::open_clear`.
bool open_clear(Dialogs& dialogs, const engine::Engine& engine, std::vector<model::ClipId> clips,
                std::vector<model::SourceId> sources);

// The Clear dialog's question for removing these clips and audio files from
// the session; none when nothing of them is found.
std::optional<std::string> clear_message(const model::Session& session, std::span<const model::ClipId> clips,
                                         std::span<const model::SourceId> sources);

// The question a path dialog asks before its command replaces a file, for
// the path as typed; none when the command would replace nothing.
std::optional<std::string> replace_question(const engine::Engine& engine, std::string_view command,
                                            std::string_view path);

// Where the in-window browser starts: the typed path when it is a folder,
// else its parent when that is one, else the default folder.
std::string browse_start(std::string_view path);
// The folder above one; none at the root or for a bare relative name.
std::optional<std::string> parent_folder(std::string_view folder);
// A folder and a name in it, as UTF-8 text.
std::string join_path(std::string_view folder, std::string_view name);

// The folder dialogs propose paths in: HOME, else USERPROFILE, when set,
// non-empty and UTF-8; else ".". No trailing separator.
std::string default_folder();

// The path a bounce writes to: the typed path with its extension replaced (or
// added) by the format's ("aif" for "aiff"), as UTF-8 text.
std::string bounce_path(std::string_view typed, std::string_view format);
// The bounce field's text once a format is chosen: a file name takes the
// format's extension as `bounce_path` gives it; a path ending in a folder is
// kept as typed.
std::string with_format_extension(std::string_view typed, std::string_view format);

// The New Tracks list's text for a kind given by id or label ("Audio Track"
// for a kind it does not know).
std::string_view kind_text(std::string_view kind);

// The status line after clip files were exported: "Exported {written} clip(s)
// to {dir}", the count as JSON text (null when missing).
std::string export_status(const json::Value& result);

// For the commands that end or replace the session: finishes a recording, and
// while the session has unsaved changes opens the unsaved-changes prompt in
// place of the command (true). False: the caller runs the command itself.
bool ask_to_save(QuorvaneApp& app, std::string_view id, const json::Value& params);

// Draws the open dialog once per frame, last, and runs its command when the
// user confirms.
void show(QuorvaneApp& app, imx::Context& ctx);

// The separator and the Cancel / confirm row that ends every dialog. True when
// the dialog is confirmed this frame: by a click on the confirm button, or by
// `enter` (the caller passes the frame's Enter press, or false to require a
// click).
bool buttons(imx::Ui& ui, std::string_view confirm_label, bool enter);

// A one-line name field that takes the keyboard focus (selecting the whole
// name) whenever it does not hold it.
void name_field(imx::Ui& ui, std::string& text);

}  // namespace quorvane::gui::dialogs

#pragma once
// Keyboard shortcuts: each frame's key presses become commands, from the
// fixed keys first, then the registry's shortcut texts, then the shell's own.
// Shortcuts are fixed texts; nothing is remappable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imx/keys.h"

namespace quorvane::imx {
class Context;
}

namespace quorvane::model {
struct Session;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::shortcuts {

// A parsed shortcut text: one key and the modifiers it names.
struct Shortcut {
    imx::Key key = imx::Key::A;
    bool command = false;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// "Cmd+Shift+S": "+"-separated tokens, trimmed, in any order; exactly one key.
// Texts naming a range of keys ("F1-F4") or an unknown token give nothing.
std::optional<Shortcut> parse(std::string_view text);

// The text as shown: unchanged on macOS; elsewhere "Cmd" reads "Ctrl", and a
// text with both cannot be typed there and shows nothing.
std::string shortcut_label(std::string_view text, bool mac);

// A help text that names keys, as shown: unchanged on macOS; elsewhere every
// "Cmd" joined to a key or an action ("Cmd+]", "Cmd-click") reads "Ctrl".
std::string keys_for_platform(std::string_view text, bool mac);

// Whether the toolkit runs with the macOS conventions.
bool toolkit_reports_mac();

// Runs the commands of this frame's key presses. Nothing while a text field
// has the keyboard or a modal dialog is open. `mac` chooses the platform's
// rules for the command and control keys.
void handle(QuorvaneApp& app, imx::Context& ctx, bool mac);
void handle(QuorvaneApp& app, imx::Context& ctx);

// Moves the edit selection's track by `delta` visible tracks, keeping its time range.
void move_selection_track(QuorvaneApp& app, std::int64_t delta);

// Every clip start and end on the selected tracks' active playlists, in track
// then playlist order, unsorted.
std::vector<std::int64_t> clip_boundaries(const model::Session& session);

}  // namespace quorvane::gui::shortcuts

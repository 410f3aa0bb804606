#pragma once
// The autosave's folders and clock. The frame logic writes a copy of a changed
// session into the autosave folder every two minutes while not recording;
// takes of a session with no file of its own go beside those copies.
#include <chrono>
#include <filesystem>
#include <optional>

namespace quorvane::gui {

struct AutosaveState {
    // Where the copies go, one folder per session name; none: no autosave.
    std::optional<std::filesystem::path> folder;
    // When the last copy was written, or when the first frame looked.
    std::optional<std::chrono::steady_clock::time_point> last;
    // Whether the last copy failed: the user is told when copies stop being
    // written, once, rather than at every attempt.
    bool failing = false;
    // A folder of this run's own for takes of sessions with no file and no
    // autosave folder; made on first use.
    std::optional<std::filesystem::path> private_takes;
};

}  // namespace quorvane::gui

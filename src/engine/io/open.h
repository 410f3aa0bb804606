#pragma once
// Opening session files: the session text read and checked, the audio of
// every source loaded (at the session's rate), moved movies found again, and
// what could not be loaded reported. Missing media never stop an opening.
#include <string>
#include <vector>

#include "engine/io/prepared.h"
#include "engine/io/save.h"
#include "model/repair.h"

namespace quorvane::engine::io {

class LoadProgress;

// Session files larger than this are refused before they are read.
inline constexpr std::uint64_t kMaxSessionFileBytes = model::kMaxSessionTextBytes;

// A session file read with the audio of its sources, ready to be installed.
struct OpenedSession {
    model::Session session;
    // As open_session answers it.
    std::vector<std::string> missing;
    // What the repair after loading changed in the tempo, meter and key changes.
    model::RepairNotes repaired;
};

// Everything an opening does before it touches the engine, which is the part
// that may take long: the file read and checked, every source's audio loaded
// at the session's rate within io::kSessionAudioBudget (a session that would
// pass it is refused: "{path}: the session's audio would take ..."), moved
// movies found. Touches no engine, so it may run on any thread; cancelled
// through `progress`, it answers an error that is never shown.
IoResult<OpenedSession> read_session(const fs::path& path, LoadProgress* progress = nullptr);

// An opening prepared on a worker thread: what read_session gave.
struct PreparedOpen : Prepared {
    IoResult<OpenedSession> opened;
};

// Opens the session file into the engine (undo and redo start afresh) and
// answers the missing media: resolved paths of unreadable sources,
// "{path}: {reason}" for undecodable ones and "{path} (video)" for movies not
// found. On failure the engine is unchanged. When given `prepared` (work
// that belongs to the running command), that is installed instead of reading
// the file again. `repaired`, when given, receives what the repair after
// loading changed in the tempo, meter and key changes.
IoResult<std::vector<std::string>> open_session(Engine& engine, const fs::path& path,
                                                model::RepairNotes* repaired = nullptr,
                                                const PreparedOpen* prepared = nullptr);
// Looks for movies that are not where the session says: beside the session
// file, then in its "Video Files" folder. Updates the paths it finds and
// answers "{path} (video)" for each movie found nowhere.
std::vector<std::string> relink_videos(model::Session& session, const fs::path& folder);

}  // namespace quorvane::engine::io

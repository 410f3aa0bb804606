#pragma once
// Opening session files: the session text read and checked, the audio of
// every source loaded (at the session's rate), moved movies found again, and
// what could not be loaded reported. Missing media never stop an opening.
#include <string>
#include <vector>

#include "engine/save.h"
#include "model/repair.h"

namespace quorvane::engine::io {

// Session files larger than this are refused before they are read.
inline constexpr std::uint64_t kMaxSessionFileBytes = model::kMaxSessionTextBytes;

// Opens the session file into the engine (undo and redo start afresh) and
// answers the missing media: resolved paths of unreadable sources,
// "{path}: {reason}" for undecodable ones and "{path} (video)" for movies not
// found. On failure the engine is unchanged. `repaired`, when given, receives
// what the repair after loading changed in the tempo, meter and key changes.
IoResult<std::vector<std::string>> open_session(Engine& engine, const fs::path& path,
                                                model::RepairNotes* repaired = nullptr);
// Looks for movies that are not where the session says: beside the session
// file, then in its "Video Files" folder. Updates the paths it finds and
// answers "{path} (video)" for each movie found nowhere.
std::vector<std::string> relink_videos(model::Session& session, const fs::path& folder);

}  // namespace quorvane::engine::io

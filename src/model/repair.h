#pragma once
// The repair after loading, answering what it changed that the user should be
// told: clip gain envelopes put in position order, tempos outside 5 to 1000 bpm
// and meters the meter command refuses left out, tempo and meter changes put in
// tick order from tick 0 with one a tick, key changes put in order with one a
// position. Grid walks, conversions and gain reads rely on that; a file out of
// it opens repaired, and the one who opened it hears so.
#include <string>
#include <string_view>
#include <vector>

#include "model/session.h"

namespace quorvane::model {

// One lower-case phrase each ("tempo changes put in tick order").
using RepairNotes = std::vector<std::string>;

// `Session::sanitize`, answering its notes (each also logged as a warning).
RepairNotes repair_session(Session& session);
// `Session::from_json`, handing the repair's notes to `notes` (emptied first).
SessionResult<Session> session_from_json(std::string_view text, RepairNotes& notes);

}  // namespace quorvane::model

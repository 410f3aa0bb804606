#pragma once
// The session file's text with members of a writer's own after the
// session's: records a save keeps in the file for itself, which a reader of
// sessions passes over as any key it does not know.
#include <functional>
#include <string>

#include "json/writer.h"
#include "model/session.h"

namespace quorvane::model {

// `Session::to_json`'s text with the members `more` writes inside the
// session's object, after its own.
SessionResult<std::string> session_text_with(const Session& session, const std::function<void(json::Writer&)>& more);

}  // namespace quorvane::model

#include "engine/io/prepared.h"

#include <nlohmann/json.hpp>

#include "model/session.h"

namespace quorvane::engine::io {

PreparedFor prepared_for(const Engine& engine, std::string_view id, const json::Value& params) {
    PreparedFor key;
    key.command = std::string(id);
    // A revert reads the file the session came from; its parameters say nothing.
    key.input = id == "session.revert" ? engine.path.value_or("") : params.dump();
    // An opening reads the file at its own rate; the rest convert to the session's.
    const bool opens = id == "session.open" || id == "session.revert";
    key.rate = opens ? 0 : engine.session().sample_rate.hz;
    return key;
}

bool belongs(const PreparedWork& prepared, const Engine& engine, std::string_view id, const json::Value& params) {
    return prepared.work != nullptr && prepared.made_for == prepared_for(engine, id, params);
}

}  // namespace quorvane::engine::io

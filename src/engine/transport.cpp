/*
 * Turns the mirrored transport status into a JSON object with one key for each of its fields.
 */
#include "engine/transport.h"

#include <nlohmann/json.hpp>

namespace quorvane::engine {

json::Value to_json(const TransportStatus& status) {
    json::Value out = json::Value::object();
    out["playing"] = status.playing;
    out["recording"] = status.recording;
    out["position"] = status.position;
    return out;
}

}  // namespace quorvane::engine

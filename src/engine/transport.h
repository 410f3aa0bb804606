#pragma once
// The transport as the engine sees it: the status mirrored from the player and
// the requests the transport commands leave for the user interface shell.
#include <cstdint>

#include "json/value.h"

namespace quorvane::engine {

struct TransportStatus {
    bool playing = false;
    bool recording = false;
    std::int64_t position = 0;

    friend bool operator==(const TransportStatus&, const TransportStatus&) = default;
};

// {"playing": bool, "recording": bool, "position": n}
json::Value to_json(const TransportStatus& status);

struct TransportRequest {
    enum class Kind : std::uint8_t { Reset, Play, Stop, Toggle, Record, Locate, PlaySelection, Pause, HalfSpeed, AllNotesOff };
    Kind kind = Kind::Reset;
    // Only for Locate.
    std::int64_t position = 0;

    friend bool operator==(const TransportRequest&, const TransportRequest&) = default;
};

}  // namespace quorvane::engine

#pragma once
// The clipboard of copied material. It is engine state, not session state:
// undo, redo, session replacement and saving leave it alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/automation.h"
#include "model/clip.h"
#include "model/markers.h"

namespace quorvane::engine {

namespace edit {
class TickMap;
}

// The tempo map a span was copied under, kept whole for a later paste: its
// tempo list, shared with the session's until either is written (to tell two
// maps apart), and their segments.
struct CopiedTempo;

struct Clipboard {
    // One list per copied track, in target-track order; starts relative to the copied span.
    std::vector<std::vector<model::Clip>> clips;
    // One list of lanes per copied track.
    std::vector<std::vector<model::AutomationLane>> automation;
    // One list of (position, gain dB) points per copied track.
    std::vector<std::vector<std::pair<std::int64_t, float>>> clip_gain;
    // (setting name, value) pairs.
    std::vector<std::pair<std::string, double>> clip_effects;
    std::vector<model::MemoryLocation> markers;
    // Samples: the length of the copied span.
    std::int64_t length = 0;
    // Where the span was copied from and the tempo map then: copies pasted on
    // a track in ticks keep the ticks they spanned there. None for material not
    // taken from the timeline, which keeps its samples.
    struct Source {
        std::shared_ptr<const CopiedTempo> tempo;
        std::int64_t origin = 0;

        // The same position under maps with the same tempos.
        friend bool operator==(const Source&, const Source&);
        // The map the span was copied under.
        const edit::TickMap& map() const;
    };
    std::optional<Source> source;

    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};

}  // namespace quorvane::engine

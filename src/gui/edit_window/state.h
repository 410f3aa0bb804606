#pragma once
// The Edit window's state between frames: the pointer gesture in progress,
// a clip-list source being dragged in, the pencil's stroke count and the
// geometry as last drawn with the playhead-follow state. Held by the
// application object for the run; only the layout is published (ui.inspect).
#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "imx/geometry.h"
#include "model/ids.h"

namespace quorvane::gui {

// A drag on a track's volume fader.
struct VolumeFaderDrag {
    model::TrackId track;
    friend bool operator==(const VolumeFaderDrag&, const VolumeFaderDrag&) = default;
};

// The edit window's timeline drags. Positions are samples; the lane handling
// starts them and the edit window carries them on until the buttons are up.
namespace gestures {
struct Select {
    std::vector<model::TrackId> tracks;  // rows covered so far, in row order
    model::TrackId anchor_track;
    std::int64_t anchor = 0;
    friend bool operator==(const Select&, const Select&) = default;
};
struct Move {
    std::vector<model::ClipId> clips;
    std::int64_t press = 0;
    std::int64_t offset = 0;
    model::TrackId origin;
    model::TrackId target;
    friend bool operator==(const Move&, const Move&) = default;
};
struct TrimStart {
    model::ClipId clip;
    model::TrackId track;
    std::int64_t edge = 0;
    friend bool operator==(const TrimStart&, const TrimStart&) = default;
};
struct TrimEnd {
    model::ClipId clip;
    model::TrackId track;
    std::int64_t edge = 0;
    friend bool operator==(const TrimEnd&, const TrimEnd&) = default;
};
struct Fade {
    model::ClipId clip;
    model::TrackId track;
    std::int64_t position = 0;
    bool fade_in = true;
    friend bool operator==(const Fade&, const Fade&) = default;
};
struct Scrub {
    std::int64_t position = 0;
    friend bool operator==(const Scrub&, const Scrub&) = default;
};
// The lane's own clip-gain fader; `value` and the anchor are fader positions 0..1.
struct ClipGain {
    model::ClipId clip;
    model::TrackId track;
    float anchor_y = 0.0f;
    float anchor_value = 0.0f;
    float fader_x = 0.0f;
    float fader_bottom = 0.0f;
    float value = 0.0f;
    bool fine = false;
    friend bool operator==(const ClipGain&, const ClipGain&) = default;
};
struct AutomationPoint {
    std::int64_t at = 0;
    float value = 0.0f;
    friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};
struct DrawAutomation {
    std::vector<AutomationPoint> points;
    model::TrackId track;
    // Numbers the stroke so its points merge into one undo step of its own.
    std::uint64_t stroke = 0;
    friend bool operator==(const DrawAutomation&, const DrawAutomation&) = default;
};
struct ZoomRect {
    float press_x = 0.0f;
    friend bool operator==(const ZoomRect&, const ZoomRect&) = default;
};
}  // namespace gestures

// The pointer gesture in progress in a window.
using Gesture = std::variant<gestures::Select, gestures::Move, gestures::TrimStart, gestures::TrimEnd,
                             gestures::Fade, gestures::Scrub, VolumeFaderDrag, gestures::ClipGain,
                             gestures::DrawAutomation, gestures::ZoomRect>;

// A source dragged from the clip list: an application payload, taken by the
// lane it is released over.
struct DragSource {
    model::SourceId source;
    bool released = false;  // the button went up this frame
    friend bool operator==(const DragSource&, const DragSource&) = default;
};

// The edit window's geometry as last drawn and its playhead-follow state.
struct EditLayout {
    struct Row {
        std::uint64_t track = 0;
        imx::Rect rect;
        friend bool operator==(const Row&, const Row&) = default;
    };

    imx::Rect timeline;
    std::vector<Row> rows;
    float scroll_y = 0.0f;
    float content_h = 0.0f;
    bool follow_hold = false;
    std::int64_t last_scroll = 0;
    std::optional<std::int64_t> last_follow_to;
    // Never serialised: what the last pan left of a sample, and the scroll
    // distance of the current scroll gesture.
    double pan_remainder = 0.0;
    std::array<float, 2> scroll_accum{0.0f, 0.0f};

    friend bool operator==(const EditLayout&, const EditLayout&) = default;
};

}  // namespace quorvane::gui

namespace quorvane::gui::edit_window {

struct State {
    // One pointer gesture at a time: the Mix window's volume fader drag takes
    // the same slot, so the frame logic ends either the same way.
    std::optional<Gesture> gesture;
    std::optional<DragSource> drag_source;
    // Pencil strokes started so far; names each stroke's undo merge key.
    std::uint64_t pencil_strokes = 0;
    EditLayout layout;
};

}  // namespace quorvane::gui::edit_window

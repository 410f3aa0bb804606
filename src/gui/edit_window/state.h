#pragma once
// The Edit window's state between frames: the pointer gesture in progress,
// a clip-list source being dragged in, the pencil's stroke count and the
// geometry as last drawn with the playhead-follow state, and the figures
// read from the session's whole lists kept while those stay the same. Held by the
// application object for the run; only the layout is published (ui.inspect).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/shell/list_mark.h"
#include "imx/geometry.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
}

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

namespace quorvane::gui::edit_window::detail {

// What the frame reads of the whole track list.
struct TrackFacts {
    std::int64_t content_end = 0;  // Session::content_end
    std::size_t shown = 0;         // tracks not hidden
    // The tracks that have a row (`has_row`), in order, with the row's height.
    std::vector<std::pair<std::uint64_t, float>> rows;
};

// Read from the track list alone.
struct TrackFactsCache {
    ListMark mark;
    TrackFacts facts;
};

// The bar and grid lines of the visible span, the same for every row of a
// frame: asked once a frame instead of once a row, since each asking reads
// the whole tempo map.
struct LaneLines {
    bool bars = false;  // bars wider than 6 points
    bool grid = false;  // grid steps wider than 7 points, grid lines on
    std::vector<std::int64_t> bar_at;
    std::vector<std::int64_t> grid_at;
};

// Kept for one pass of one frame and one engine revision. The session's
// address only tells sessions apart within that pass: it is not held.
struct LaneLinesCache {
    bool known = false;
    std::uint64_t frame = 0;
    int pass = 0;
    std::uint64_t revision = 0;
    const void* session = nullptr;
    std::int64_t first = 0, last = 0;
    double spp = 0.0;
    LaneLines lines;
};

// What one marker lane reads of the whole memory location list.
struct LaneIndex {
    // The lane's locations in list order: their starts and their places.
    std::vector<std::int64_t> starts;
    std::vector<std::size_t> places;
    bool in_order = true;  // starts never decrease (as the commands keep them)
    std::size_t longest_name = 0;  // bytes
    // The lane's selections in classes by length (class k: shorter than 2^k
    // samples), each by its left end: a band reaching into the view starts
    // within its class's length of the view's left, so each class is searched
    // and only the bands starting near the view are looked at, however long
    // some others are.
    struct Band {
        std::int64_t lo = 0, hi = 0;
        std::size_t place = 0;
    };
    std::array<std::vector<Band>, 65> bands;
};

// The marker lanes' index of the session's locations, made again when the
// location list was written (its mark moved).
struct MarkerIndex {
    ListMark mark;
    std::array<LaneIndex, 6> lanes;  // 1 to 5
};

// The drag outline of a move: where `engine::edit::landings` puts each clip
// (the track whose row shows it and its span) and the refusal `locked_by`
// finds there, in its on-screen form. Both read the clips, the tracks' timebase
// and the tempo map of the session, besides the gesture's clips, offset and
// target: they are asked again only when one of these changed (a new offset,
// another target, a write to the track list or the tempo map), not every
// frame, and a frame draws only the spans in view from what is kept.
struct MoveOutline {
    struct Span {
        std::uint64_t track = 0;
        std::int64_t start = 0, end = 0;
    };
    // Spans landing on one track one after the other: [begin, end) of `spans`.
    struct Run {
        std::uint64_t track = 0;
        std::size_t begin = 0, end = 0;
    };
    // What the answer was read from.
    bool known = false;
    std::vector<model::ClipId> clips;
    std::int64_t offset = 0;
    std::optional<model::TrackId> onto;
    ListMark lists;  // the track list, the tempo and meter lists, the sample rate
    // The answer, in the order the move places the clips.
    std::vector<Span> spans;
    std::vector<Run> runs;
    std::optional<std::string> refusal;
    // How many times it was asked of the engine.
    std::uint64_t builds = 0;
};

// The selected clips and tracks in ascending id order, for asking whether one
// is selected once per clip or row drawn: made again when the selection
// differs from the one they were made from (compared in full at most once per
// pass of a frame and engine revision).
struct SelectedIds {
    bool known = false;
    std::uint64_t frame = 0;
    int pass = 0;
    std::uint64_t revision = 0;
    const void* session = nullptr;
    // The selection as the session held it.
    std::vector<model::ClipId> clips_given;
    std::vector<model::TrackId> tracks_given;
    std::vector<model::ClipId> clips;
    std::vector<model::TrackId> tracks;

    bool clip(model::ClipId id) const { return std::binary_search(clips.begin(), clips.end(), id); }
    bool track(model::TrackId id) const { return std::binary_search(tracks.begin(), tracks.end(), id); }
};

}  // namespace quorvane::gui::edit_window::detail

namespace quorvane::gui::edit_window {

// What the Edit window keeps between frames of what it read from the
// session's whole lists, keyed on those lists (see ListMark), so a scroll, a
// zoom, the view following playback, an idle frame or a command that writes
// none of them (a fader drag, an automation write) in a huge session does not
// walk every track or location again; a write to a list reads it anew. Kept in
// the window's State: each application has its own, made and dropped with it.
// The meter segments are kept by the time library on the meter list's mark
// (time::meter_segments_of).
struct FrameCaches {
    detail::TrackFactsCache track_facts;
    detail::LaneLinesCache lane_lines;
    detail::MarkerIndex markers;
    detail::MoveOutline move_outline;
    detail::SelectedIds selected;
};

struct State {
    // One pointer gesture at a time: the Mix window's volume fader drag takes
    // the same slot, so the frame logic ends either the same way.
    std::optional<Gesture> gesture;
    std::optional<DragSource> drag_source;
    // Pencil strokes started so far; names each stroke's undo merge key.
    std::uint64_t pencil_strokes = 0;
    EditLayout layout;
    // Figures read from the session's whole lists, kept while those stay the same.
    FrameCaches caches;
};

}  // namespace quorvane::gui::edit_window

#pragma once
// The ruler band above the track rows: time scales, tempo, meter and key
// changes, memory-location lanes and the tempo graph. The mark lists and the
// small rules behind the clicks are plain functions so they can be checked
// without drawing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/edit_window/state.h"
#include "imx/geometry.h"
#include "imx/painter.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/format.h"

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::edit_window {

// ---- time scales ---------------------------------------------------------------

struct TimebaseMark {
    std::int64_t at = 0;
    bool major = false;
    std::string label;  // majors only
    friend bool operator==(const TimebaseMark&, const TimebaseMark&) = default;
};

// The marks of one time scale over [view_start, view_end] at the session's
// zoom: at most 400, or 401 bars with their beats in bars|beats.
std::vector<TimebaseMark> timebase_marks(const model::Session& session, std::int64_t view_start,
                                         std::int64_t view_end, time::TimeFormat format);

// Draws the marks with `painter` (clipped to the row by the caller) and the
// stack's bottom line when the row is the last one.
void timebase_ruler(imx::Painter& painter, const model::Session& session, std::int64_t view_start,
                    std::int64_t view_end, time::TimeFormat format, bool is_last, float left, float right, float top,
                    float bottom, imx::Context* fonts = nullptr);

// ---- the stack --------------------------------------------------------------------

// The header label of a ruler id; empty for ids it does not know.
std::string_view ruler_label(std::string_view id);

// "120", "97.46", "133.33": rounded to two decimals, no trailing zeros.
std::string tempo_label(double bpm);

// The session's tempo segments at its sample rate, kept on this thread while
// the tempo list's mark and the rate stay (time::tempo_segments_of): the
// rulers place tempo changes, meter changes and bar marks through them by
// binary search, so a long tempo map costs no walk and no read of the list a
// frame. Good until the next call on this thread.
const time::TempoSegments& tempo_segments(const model::Session& session);

// A ruler position moved to the nearer grid line (the earlier on a tie) in
// the grid edit modes; unchanged otherwise.
std::int64_t ruler_snap(const model::Session& session, std::int64_t position);

// The tempo in force at a tick as the tempo ruler reads it: the last change at
// or before it, the first change before the first, 120 without any.
double tempo_at_tick(const time::TempoMap& map, std::int64_t tick);

// The tempo graph's scale: lo and hi, none without tempo changes.
struct TempoScale {
    double lo = 0.0;
    double hi = 0.0;
    friend bool operator==(const TempoScale&, const TempoScale&) = default;
};
std::optional<TempoScale> tempo_scale(const time::TempoMap& map);

// What one marker lane (1 to 5) shows of the session's memory locations over
// a timeline from x `left` to `right` at the session's zoom, as places in the
// list, in list order: every selection band reaching into the view, and of
// the flags one a pixel column (the last in the list) of those whose flag or
// name, at `font_size` points, can reach it. The lanes are searched, not
// walked, while the list is in start order; `visited` counts the locations
// looked at. The lanes' index is kept in `index` while the location list of
// `session`, the engine's snapshot at `revision`, and the revision stay the
// same: a view change keeps both.
struct MarkerLaneView {
    std::vector<std::size_t> bands;
    std::vector<std::size_t> flags;
    std::size_t visited = 0;
};
MarkerLaneView marker_lane_view(detail::MarkerIndex& index, const std::shared_ptr<const model::Session>& session,
                                int lane, float left, float right, float font_size);

// Draws and handles the whole ruler stack in `stack` (header column
// included); `timeline` gives the horizontal extent of the scales.
void draw_rulers(QuorvaneApp& app, imx::Ui& ui, imx::Rect stack, imx::Rect timeline,
                 const std::vector<std::string>& rulers);

// The tempo graph row of the stack.
void tempo_editor(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, imx::Rect row, imx::Rect timeline);

}  // namespace quorvane::gui::edit_window

// Registry rows of the view module: the nine zoom and scroll rows are
// view-only; rulers, counters, grid and nudge are journalled.
#include "engine/cmd/view.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::view {

using namespace rows;

std::vector<CommandSpec> specs() {
    return {
        row("Cmd+]", "view.zoom_in", "Zoom In", {}, "{}", always, V),
        row("Cmd+[", "view.zoom_out", "Zoom Out", {}, "{}", always, V),
        row(none, "view.zoom_by", "Zoom By", {},
            "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if on screen)}", always,
            V),
        row(none, "view.zoom_set", "Set Zoom", {}, "{samples_per_px}", always, V),
        row("Cmd+Ctrl+1-5", "view.zoom_preset", "Zoom Preset", {}, "{preset: 1..5, store?: bool}", always, V),
        row("Alt+F", "view.zoom_to_selection", "Zoom to Selection", {}, "{width_px?: 1200}", always, V),
        row("Alt+A", "view.zoom_fit", "Fill Window With Session", {}, "{width_px?: 1200}", always, V),
        row(none, "view.scroll", "Scroll Timeline", {}, "{to?: position, by_px?: n}", always, V),
        row("Cmd+Alt+[ / ]", "view.waveform_zoom", "Waveform Zoom", {}, "{factor?: 2 | value}", always, V),
        row(none, "view.ruler", "Rulers", {"View", "Rulers"},
            "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|chords, visible?: bool}",
            always, J),
        row(none, "view.main_counter", "Main Counter", {"View", "Main Counter"},
            "{format: bars_beats|min_secs|timecode|feet_frames|samples}", always, J),
        row(none, "view.sub_counter", "Sub Counter", {}, "{format?: … | null}", always, J),
        row(none, "view.grid", "Grid Value", {},
            "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, lines?: bool}", always, J),
        row(none, "view.grid_lines", "Show Grid Lines", {}, "{value?: bool}", always, J),
        row(none, "view.nudge", "Nudge Value", {}, "{value: like grid}", always, J),
    };
}

}  // namespace quorvane::engine::cmd::view

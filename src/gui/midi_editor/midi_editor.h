#pragma once
// The MIDI editor panel: a piano roll of one MIDI clip with a keyboard
// column, grid, notes and a velocity lane. It edits the clip only through
// commands; its state between frames is a `State` the application object holds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "gui/shell/list_mark.h"
#include "imx/geometry.h"
#include "imx/ui.h"
#include "midi/sequence.h"
#include "model/ids.h"
#include "time/grid.h"

namespace quorvane::model {
struct Clip;
struct Session;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::midi_editor {

// What a note drag does.
enum class Drag : std::uint8_t { None, Move, Resize };

// The editor between frames, never saved. The selection holds note indices of
// whatever clip is the target; it is not cleared when the target changes.
struct State {
    std::vector<std::size_t> selection;
    Drag drag_kind = Drag::None;
    std::size_t drag_note = 0;
    imx::Vec2 drag_origin;
    std::int64_t drag_ticks = 0;
    std::int64_t drag_semitones = 0;
    bool band_active = false;
    imx::Vec2 band_origin;
    // Points scrolled down from pitch 127 at the top of the roll.
    float scroll = 0.0f;
    std::optional<model::ClipId> fitted_clip;
    // Where the session's MIDI clips and MIDI and instrument tracks are, kept
    // while the track list stays as it was (see target_clip).
    struct Index {
        ListMark mark;
        // A place in the session: a track's and a clip's index in its active playlist.
        struct Place {
            std::size_t track = 0, clip = 0;
        };
        // The MIDI clips by id, each the first clip of its id on an active playlist.
        std::vector<std::pair<model::ClipId, Place>> clips;
        // The MIDI and instrument tracks by id, with their index in the track list.
        std::vector<std::pair<model::TrackId, std::size_t>> tracks;
    } index;
};

// The clip the MIDI editor, the score view and the MIDI windows work on: the
// first selected clip holding MIDI, else a clip of a selected MIDI or
// instrument track at or overlapping the edit selection, else the first clip
// of the first such track with any.
// Each asks the index once per selected id: 100,000 selected clips cost a
// search each, not a walk of the session each.
std::optional<model::ClipId> target_clip(const model::Session& session);
std::optional<model::ClipId> target_clip(QuorvaneApp& app);
// The same clip with its track, as the engine's session holds it now.
struct TargetClip {
    model::ClipId id;
    model::TrackId track;
    const model::Clip* clip = nullptr;
};
std::optional<TargetClip> target(QuorvaneApp& app);

// Grid step in ticks for the edit grid; grids that are not note values give 240.
std::int64_t grid_step(const time::GridValue& grid);

// The ticks the roll shows across its width: the clip's length in ticks, or
// more where notes run on past the clip's end, so those show beyond its mark.
std::int64_t shown_ticks(std::int64_t clip_ticks, const std::vector<midi::Note>& notes);

// The clip's length in ticks through the session's tempo map, at least 1.
std::int64_t clip_ticks(const model::Session& session, std::int64_t start, std::int64_t length);

// The areas of the panel laid out in `panel`.
struct Geometry {
    imx::Rect panel;
    imx::Rect header;
    imx::Rect keys;
    imx::Rect roll;
    imx::Rect velocity;
    imx::Rect buttons;
};
Geometry geometry(imx::Rect panel);

// Draws and handles the panel in all of `ui`'s free space.
void show(QuorvaneApp& app, imx::Ui& ui);
// The same inside `panel`.
void show(QuorvaneApp& app, imx::Ui& ui, imx::Rect panel);

}  // namespace quorvane::gui::midi_editor

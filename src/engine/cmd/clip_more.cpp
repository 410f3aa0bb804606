// Registry rows of the clip_more module: all need a selection, all are
// journalled and undoable.
#include "engine/cmd/clip_more.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::clip_more {

using namespace rows;

std::vector<CommandSpec> specs() {
    const std::initializer_list<std::string_view> menu{"Clip"};
    const std::initializer_list<std::string_view> effects{"Clip", "Clip Effects"};
    return {
        row("Cmd+Alt+R", "clip.regroup", "Regroup", menu,
            "{clips?} — puts the clips back into one clip group (reusing their most common group)", has_selection, JU),
        row(none, "clip.unloop", "Unloop...", menu,
            "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep the copies as "
            "ordinary clips",
            has_selection, JU),
        row(none, "clip.effects_set", "Set Clip Effects", {},
            "{clips?, params: {name: number}} — stores clip-effect settings on the clips", has_selection, JU),
        row(none, "clip.effects_bypass", "Bypass", effects, "{clips?, value?: bool} (toggles when omitted)",
            has_selection, JU),
        row(none, "clip.effects_render", "Render", effects,
            "{clips?} — renders clip gain and fades into new audio and clears the clip effects", has_selection, JU),
        row(none, "clip.conform_to_tempo", "Conform to Tempo", menu,
            "{clips?, source_bpm?} — stretches audio clips so their length in bars follows the session tempo; the "
            "first conform records the clip's tempo",
            has_selection, JU),
        row(none, "clip.remove_pitch_shift", "Remove Pitch Shift", menu,
            "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved", has_selection, JU),
    };
}

}  // namespace quorvane::engine::cmd::clip_more

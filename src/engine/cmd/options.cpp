// Registry rows of the options module: always available, journalled; only
// "setup.session" is also undoable.
#include "engine/cmd/options.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::options {

using namespace rows;

std::vector<CommandSpec> specs() {
    constexpr std::string_view value = "{value?: bool}";
    const std::initializer_list<std::string_view> menu{"Options"};
    return {
        row("Alt+L", "options.loop_record", "Loop Record", menu, value, always, J),
        row("Cmd+Shift+P", "options.quickpunch", "QuickPunch", menu, value, always, J),
        row("Cmd+K", "options.pre_post_roll", "Pre/Post-Roll", menu, value, always, J),
        row("Cmd+Shift+L", "options.loop_playback", "Loop Playback", menu, value, always, J),
        row("Shift+/", "options.link_timeline_edit", "Link Timeline and Edit Selection", menu, value, always, J),
        row(none, "options.link_track_edit", "Link Track and Edit Selection", menu, value, always, J),
        row(none, "options.insertion_follows_playback", "Insertion Follows Playback", menu, value, always, J),
        row("Cmd+Alt+Tab", "options.tab_to_transient", "Tab to Transient", menu, value, always, J),
        row(none, "options.mirrored_midi", "Mirrored MIDI Editing", menu, value, always, J),
        row(none, "options.automation_follows_edit", "Automation Follows Edit", menu, value, always, J),
        row(none, "options.markers_follow_edit", "Markers Follow Edit", menu, value, always, J),
        row(none, "options.layered_editing", "Layered Editing", menu, value, always, J),
        row(none, "options.click", "Click", menu, value, always, J),
        row(none, "options.countoff", "Count Off", {}, value, always, J),
        row(none, "options.midi_merge", "MIDI Merge", {}, value, always, J),
        row(none, "options.pre_fader_metering", "Pre-Fader Metering", menu, value, always, J),
        row(none, "options.delay_compensation", "Delay Compensation", menu, value, always, J),
        row(none, "options.destructive_record", "Destructive Record", menu, value, always, J),
        row("Cmd+Shift+T", "options.trackpunch", "TrackPunch", menu, value, always, J),
        row(none, "options.scrolling", "Edit Window Scrolling", {"Options", "Edit Window Scrolling"},
            "{mode: none|after_playback|page|continuous|center}", always, J),
        row(none, "options.solo_mode", "Solo Mode", {"Options", "Solo Mode"},
            "{mode: sip|afl|pfl, latch?: bool, xor?: bool}", always, J),
        row(none, "options.keyboard_focus", "Keyboard Focus", {},
            "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted", always, J),
        row(none, "options.pre_roll", "Pre-Roll Amount", {}, "{length: samples|{seconds}}", always, J),
        row(none, "options.post_roll", "Post-Roll Amount", {}, "{length}", always, J),
        row("Cmd+2", "setup.session", "Session", {"Setup"},
            "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}", always, JU),
        row(none, "setup.preferences", "Preferences...", {"Setup"}, "{}", always, J),
        row(none, "setup.reset_edit_state", "Reset Edit Settings", {}, "{}", always, J),
    };
}

}  // namespace quorvane::engine::cmd::options

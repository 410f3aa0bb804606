// Registry rows of the track module.
#include "engine/cmd/track.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::track {

using namespace rows;

std::vector<CommandSpec> specs() {
    const std::initializer_list<std::string_view> menu{"Track"};
    return {
        row("Cmd+Shift+N", "track.new", "New...", menu,
            "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, name?, "
            "timebase?: samples|ticks, instrument?: plugin id}",
            always, JU),
        row("Cmd+G", "track.group", "Group...", menu, "{name?, tracks?, edit?: true, mix?: true}", has_selection, JU),
        row(none, "track.ungroup", "Delete Group", {}, "{group: id|name}", always, JU),
        row(none, "track.group_toggle", "Toggle Group Active", {}, "{group: id|name}", always, JU),
        row("Alt+Shift+D", "track.duplicate", "Duplicate...", menu,
            "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}", has_selection, JU),
        row(none, "track.split_into_mono", "Split into Mono", menu, "{tracks?}", has_selection, JU),
        row(none, "track.make_inactive", "Make Inactive", menu, "{tracks?, inactive?: bool}", has_selection, JU),
        row("Cmd+Alt+Shift+N", "track.move_to_new_folder", "Move to New Folder...", menu, "{tracks?, name?}",
            has_selection, JU),
        row(none, "track.change_width", "Change Track Width", {"Track", "Change Track Width"},
            "{tracks?, format: mono|stereo|…}", has_selection, JU),
        row(none, "track.delete", "Delete", menu, "{tracks?}", has_selection, JU),
        row(none, "track.rename", "Rename Track", {}, "{track, name}", has_tracks, JU),
        row(none, "track.comments", "Track Comments", {}, "{track, comments}", has_tracks, JU),
        row(none, "track.color", "Track Color", {}, "{tracks?, color: [r,g,b] | palette index}", has_selection, JU),
        row(none, "track.height", "Track Height", {},
            "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme}", has_selection, JU),
        row(none, "track.view", "Track View", {},
            "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}", has_selection, JU),
        row(none, "track.hide", "Hide Track", {}, "{tracks?, hidden?: bool}", has_selection, JU),
        row(none, "track.pin", "Pin Track", {}, "{tracks?}", has_selection, JU),
        row(none, "track.move", "Move Track", {}, "{track, to: index}", has_tracks, JU),
        row(none, "track.freeze", "Freeze", menu, "{tracks?}", has_selection, JU),
        row("Alt+Shift+C", "track.commit", "Commit...", menu, "{tracks?}", has_selection, JU),
        row("Cmd+Alt+Shift+B", "track.bounce", "Bounce...", menu, "{tracks?}", has_selection, JU),
        row(none, "track.bypass_inserts", "All", {"Track", "Bypass Inserts"}, "{tracks?, bypass?: bool}",
            has_selection, JU),
        row(none, "track.mute_sends", "All", {"Track", "Mute Sends"}, "{tracks?, mute?: bool}", has_selection, JU),
        row("Alt+K", "track.set_record_to_input_only", "Set Record Tracks to Input Only", menu, "{}", always, JU),
        row("Cmd+Alt+F", "track.scroll_to", "Scroll to Track...", menu, "{track}", has_tracks, J),
        row("Alt+C", "track.clear_clip_indicators", "Clear All Clip Indicators", menu, "{}", always, JU),
        row(none, "track.clear_trim_automation", "Clear Trim Automation", menu, "{tracks?}", has_selection, JU),
        row(none, "track.create_click", "Create Click Track", menu, "{}", always, JU),
        row(none, "track.playlist_new", "New Playlist", {}, "{track?, name?}", has_selection, JU),
        row(none, "track.playlist_duplicate", "Duplicate Playlist", {}, "{track?, name?}", has_selection, JU),
        row(none, "track.playlist_select", "Select Playlist", {}, "{track?, index | name}", has_selection, JU),
        row(none, "track.playlist_delete_unused", "Delete Unused Playlists", {}, "{track?}", has_selection, JU),
        row(none, "track.folder_toggle", "Open/Close Folder", {}, "{track, open?: bool}", has_tracks, J),
        row(none, "track.vca", "Assign to VCA", {}, "{tracks?, vca: VCA track id|name | null}", has_selection, JU),
        row(none, "track.playlist_promote", "Promote to Main Playlist", {},
            "{track, playlist: index, start?, end?} (copy that range from an alternate playlist into the active one)",
            has_tracks, JU),
        row(none, "track.input", "Track Input", {}, "{tracks?, input: none|bus name|hardware name}", has_selection,
            JU),
        row(none, "track.output", "Track Output", {}, "{tracks?, output: main|none|bus name}", has_selection, JU),
        row(none, "track.timebase", "Track Timebase", {}, "{tracks?, ticks: bool}", has_selection, JU),
        row(none, "track.elastic", "Elastic Audio", {},
            "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|x-form|none}", has_selection, JU),
    };
}

}  // namespace quorvane::engine::cmd::track

// Registry rows of the special edit commands and the checks of their clipboards.
#include "engine/cmd/edit_more.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/cmd/rows.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::edit_more {

using namespace rows;

// Defines the menu rows of the special edit commands, the checks that say why a paste has nothing
// to work on, and a range copy or cut of automation. specs() hands each paste row its check; a
// check reads only engine.clipboard and answers a reason, or nullopt when the row may go ahead.
// auto_copy fills that same clipboard, replacing it whole, so an automation copy also drops
// markers, clip gain and clip effects copied before. A cut additionally changes the session, after
// the parameters have been read and the range found not empty.
Reason has_marker_clipboard(const Engine& engine) {
    if (engine.clipboard.markers.empty()) return "no markers on the clipboard";
    return std::nullopt;
}

// Looks only at the outer list, which holds one entry per copied track. Copying a range without
// clips still stores an empty entry for each track, so this check then passes and the paste finds
// no points to write.
Reason has_clip_gain_clipboard(const Engine& engine) {
    if (engine.clipboard.clip_gain.empty()) return "no clip gain has been copied";
    return std::nullopt;
}

// Searches two levels, tracks and then lanes, and stops at the first lane with a point. Counting
// lanes would not do: auto_copy stores a lane even when none of its points lie in the range, so a
// copy can report lanes = 1 and still leave nothing to paste.
Reason has_automation_clipboard(const Engine& engine) {
    for (const auto& lanes : engine.clipboard.automation)
        for (const auto& lane : lanes)
            if (!lane.points->empty()) return std::nullopt;
    return "no automation has been copied";
}

// Clip effects are one flat list of settings from a single clip, not a list per track, so a plain
// empty test is enough here.
Reason has_clip_effects_clipboard(const Engine& engine) {
    if (engine.clipboard.clip_effects.empty()) return "no clip effects have been copied";
    return std::nullopt;
}

// Builds the new clipboard completely before touching anything, then cuts if asked, and stores the
// clipboard last. A bad track, a bad range or an empty selection therefore returns with both the
// session and the old clipboard as they were. The id is there to name the command in the errors.
CommandResult auto_copy(Engine& engine, const json::Value& params, LaneKind kind, bool cut, std::string_view id) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    const auto [start, end] = *range;
    // Refuses a range of no samples as well as a reversed one. Beyond this point end - start is at
    // least 1, which the stored length relies on.
    if (start >= end) return std::unexpected(bad(id, "the selection is empty"));

    // One test decides which lanes are copied and which are cut, so both passes pick the same
    // lanes. All leaves the switch and accepts every lane through the final return.
    const auto taken = [&](const model::AutomationLane& lane) {
        switch (kind) {
            case LaneKind::Pan: return lane.param.kind() == model::AutoParam::Kind::Pan;
            case LaneKind::Plugin: return lane.param.kind() == model::AutoParam::Kind::Plugin;
            case LaneKind::All: break;
        }
        return true;
    };
    // The range is half open: with 1000 to 2000, a point at 1999 is taken and a point at 2000
    // stays. The cut uses the same test to find affected tracks and passes the same bounds to
    // clear_range.
    const auto inside = [&](const model::AutomationPoint& p) { return start <= p.at && p.at < end; };

    Clipboard board;
    // Counted apart from the board, because the board has been moved into the engine by the time
    // the result is written.
    std::size_t lanes = 0;
    for (auto t : *tracks) {
        // Every target track gets an empty clip list, so the board has as many clip lists as
        // automation lists although no clips are copied.
        board.clips.emplace_back();
        std::vector<model::AutomationLane> copied;
        // A track id that is not found adds no lanes but still gets its empty entry below, which
        // keeps entry i of the board belonging to target track i.
        if (const model::Track* track = engine.session().track(t)) {
            for (const auto& lane : track->automation) {
                if (!taken(lane)) continue;
                model::AutomationPoints points;
                // Points are stored relative to the range start, so a paste only has to add its
                // own position. With a range of 1000 to 2000, a point at 1200 is stored at 200.
                for (const auto& p : *lane.points)
                    if (inside(p)) points.push_back(model::AutomationPoint{base::sat_sub(p.at, start), p.value});
                // Added even when no point fell inside the range. The parameter and the enabled
                // state travel with the points.
                copied.push_back(model::AutomationLane{
                    lane.param, model::Cow<model::AutomationPoints>(std::move(points)), lane.enabled});
            }
        }
        lanes += copied.size();
        board.automation.push_back(std::move(copied));
    }
    // The length is that of the range and not the position of the last point, so silence after the
    // last point still belongs to the copy: 1000 to 2000 gives 1000 even if the only point is at
    // 200.
    board.length = base::sat_sub(end, start);

    // Only a cut asks for the mutable session; a plain copy reads and leaves it alone.
    if (cut) {
        auto& s = engine.session_mut();
        for (auto t : *tracks) {
            const model::Track* track = s.track(t);
            // Checked read-only first, so a track whose matching lanes have no point in the range
            // is passed over without its handle being opened for change.
            const auto touched = [&](const model::AutomationLane& l) {
                return taken(l) && std::any_of(l.points->begin(), l.points->end(), inside);
            };
            if (track == nullptr || std::none_of(track->automation.begin(), track->automation.end(), touched))
                continue;
            // track() gave a read-only pointer, so the owning handle is looked up again by id in
            // order to call mut() on it. The search ends at the first match.
            for (auto& handle : s.tracks) {
                if (handle->id != t) continue;
                for (auto& lane : handle.mut().automation)
                    if (taken(lane)) lane.clear_range(start, end);
                break;
            }
        }
    }
    // Replaces the clipboard as a whole instead of filling one part of it, so a later paste cannot
    // mix this automation with clips or gain from an earlier copy.
    engine.clipboard = std::move(board);
    json::Value out = json::Value::object();
    out["lanes"] = lanes;
    // Worked out again from the range because board has been moved from.
    out["length"] = base::sat_sub(end, start);
    return out;
}

// Takes lanes of every kind and removes their points. It has no id parameter, so the command's
// name is written out here for the errors.
CommandResult cut_all_automation(Engine& engine, const json::Value& params) {
    return auto_copy(engine, params, LaneKind::All, true, "edit.cut_all_automation");
}

// Each row joins an id, a menu label, a menu path, a parameter text, a check and flags. All of
// them pass none in the first place; handlers are attached elsewhere by id, so an id changed here
// must be changed in the handler table too.
std::vector<CommandSpec> specs() {
    // Shared parameter text for the rows that have nothing to add to the plain range form.
    constexpr std::string_view range = "{tracks?, start?, end?}";
    // The same label can appear under several of these paths, such as "Pan Automation" under Cut
    // Special and Copy Special, so label and path are needed together to tell the rows apart. The
    // arrays behind these lists live until the function returns, which covers the whole return
    // expression.
    const std::initializer_list<std::string_view> cut{"Edit", "Cut Special"};
    const std::initializer_list<std::string_view> copy{"Edit", "Copy Special"};
    const std::initializer_list<std::string_view> clear{"Edit", "Clear Special"};
    const std::initializer_list<std::string_view> paste{"Edit", "Paste Special"};
    const std::initializer_list<std::string_view> selection{"Edit", "Selection"};
    const std::initializer_list<std::string_view> copy_to{"Edit", "Copy Selection to..."};
    const std::initializer_list<std::string_view> move_to{"Edit", "Move Selection to..."};
    const std::initializer_list<std::string_view> automation{"Edit", "Automation"};
    // The order of the rows is the registry order, so a new row's place matters. Rows that change
    // clips, lanes, markers or playlists carry JU; rows that only copy, move the selection or play
    // carry J. The check given to a row follows what it works on: a range, selected items or one
    // part of the clipboard.
    return {
        row(none, "edit.cut_pan_automation", "Pan Automation", cut,
            "{tracks?, start?, end?} — cuts pan automation only to the clipboard", has_range, JU),
        row(none, "edit.cut_plugin_automation", "Plugin Automation", cut,
            "{tracks?, start?, end?} — cuts plug-in automation only", has_range, JU),
        row(none, "edit.copy_all_automation", "All Automation", copy,
            "{tracks?, start?, end?} — copies automation only (no clips)", has_range, J),
        row(none, "edit.copy_pan_automation", "Pan Automation", copy, range, has_range, J),
        row(none, "edit.copy_plugin_automation", "Plugin Automation", copy, range, has_range, J),
        row(none, "edit.copy_clip_gain", "Clip Gain", copy,
            "{tracks?, start?, end?} — copies the clip gain curve under the selection", has_range, J),
        row(none, "edit.paste_clip_gain", "Paste Clip Gain", {},
            "{tracks?, at?} — pastes copied clip gain onto the clips under the paste range", has_clip_gain_clipboard,
            JU),
        row(none, "edit.copy_clip_effects", "Clip Effects", copy, "{clips?} — copies the first clip's clip-effect settings",
            has_selection, J),
        row(none, "edit.cut_clip_effects", "Clip Effects", cut, "{clips?} — copies then removes clip-effect settings",
            has_selection, JU),
        row(none, "edit.clear_clip_effects", "Clip Effects", clear,
            "{clips?} — removes clip-effect settings (and bypass)", has_selection, JU),
        row(none, "edit.paste_clip_effects", "Paste Clip Effects", {}, "{clips?}", has_clip_effects_clipboard, JU),
        row(none, "edit.paste_merge_midi", "Merge MIDI", paste,
            "{tracks?, at?} — merges copied MIDI notes into existing MIDI clips instead of replacing them",
            has_clipboard, JU),
        row(none, "edit.paste_merge_markers", "Merge Markers", paste,
            "{at?} — adds the copied markers at the insertion point, skipping any that already exist there",
            has_marker_clipboard, JU),
        row(none, "edit.paste_to_current_automation", "To Current Automation Type", paste,
            "{tracks?, at?, param?} — pastes copied automation into the shown lane (track view) or `param`, "
            "rescaled to its range",
            has_automation_clipboard, JU),
        row(none, "edit.play_timeline", "Play Timeline", selection, "{} — plays the timeline selection", always, J),
        row(none, "edit.duplicate_extend", "Duplicate and Extend Edit", selection,
            "{tracks?, start?, end?} — duplicates the selection and extends the selection over the copy", has_range,
            JU),
        row(none, "edit.extend_up_to_members", "Extend Edit Up to Members", selection,
            "{} — adds the parent folder of each selected member and its members", has_selection, J),
        row(none, "edit.extend_down_to_members", "Extend Edit Down to Members", selection,
            "{} — adds the members of selected folder tracks (recursively)", has_selection, J),
        row(none, "edit.marker_lane_move_up", "Move Edit Selection To Marker Lane Above", selection,
            "{} — the selection's marker ruler lane (1..5) moves up", always, J),
        row(none, "edit.marker_lane_move_down", "Move Edit Selection To Marker Lane Below", selection, "{}", always,
            J),
        row(none, "edit.marker_lane_extend_up", "Extend Edit Selection To Marker Lane Above", selection,
            "{} — adds the marker ruler lane above to the selection", always, J),
        row(none, "edit.marker_lane_extend_down", "Extend Edit Selection To Marker Lane Below", selection, "{}",
            always, J),
        row(none, "edit.space_clips", "Space Clips…", {"Edit"},
            "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}", has_selection, JU),
        row(none, "edit.snap_next", "Next", {"Edit", "Snap to"},
            "{clips?} — moves each clip so its end meets the start of the next clip", has_selection, JU),
        row(none, "edit.snap_previous", "Previous", {"Edit", "Snap to"},
            "{clips?} — moves each clip so its start meets the end of the previous clip", has_selection, JU),
        row(none, "edit.copy_to_target_playlist", "Target Playlist", copy_to,
            "{tracks?, start?, end?} — copies the selection into each track's target playlist", has_range, JU),
        row(none, "edit.copy_to_duplicate_playlist", "Duplicate of Main Playlist", copy_to, range, has_range, JU),
        row(none, "edit.move_to_target_playlist", "Target Playlist", move_to,
            "{tracks?, start?, end?} — copies to the target playlist and clears it from the main", has_range, JU),
        row(none, "edit.move_to_new_playlist", "New Playlist", move_to, range, has_range, JU),
        row(none, "edit.move_to_duplicate_playlist", "Duplicate of Main Playlist", move_to, range, has_range, JU),
        row(none, "edit.tce_to_timeline", "TCE Edit to Timeline Selection", {"Edit"},
            "{clip?, start?, end?} — time-stretches the clip to fill the timeline selection (pitch preserved)",
            has_selection, JU),
        row(none, "edit.automation_coalesce_volume_to_clip_gain", "Coalesce Volume Automation to Clip Gain",
            automation, "{tracks?} — folds the whole volume curve into clip gain; the fader goes to 0 dB",
            has_selection, JU),
        row(none, "edit.automation_coalesce_clip_gain_to_volume", "Coalesce Clip Gain to Volume Automation",
            automation, "{tracks?} — folds all clip gain into volume automation", has_selection, JU),
        row(none, "edit.automation_trim_to_all", "Trim to All Enabled", automation,
            "{tracks?, start?, end?} — offsets every enabled lane in the selection so it starts at the current "
            "control value",
            has_range, JU),
        row(none, "edit.automation_glide_to_all", "Glide to All Enabled", automation,
            "{tracks?, start?, end?} — ramps every enabled lane from its value at the start to the current value at "
            "the end",
            has_range, JU),
        row(none, "edit.automation_glide_pan", "Glide Pan Only", automation, range, has_range, JU),
    };
}

}  // namespace quorvane::engine::cmd::edit_more

// The right-click menus of track headers and lanes: fixed lists whose rows run
// one command each or open a rename dialog.
#include <algorithm>
#include <array>

#include <imgui.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"

namespace quorvane::gui::edit_window {

namespace {

// The id does two jobs: it is mixed into the widget id of the row and, except for the rename row,
// is passed to app.run as the command name. Changing one therefore changes both, and two rows in a
// table must not share an id. Both views point at string literals, so nothing here owns memory.
struct Row {
    std::string_view label;
    std::string_view id;
};

// "ui.rename_track" only marks the row that opens the dialog; it never runs.
constexpr std::array<Row, 10> kTrackRows{{
    {"Rename...", "ui.rename_track"},
    {"Duplicate...", "track.duplicate"},
    {"Make Inactive", "track.make_inactive"},
    {"Hide", "track.hide"},
    {"Delete", "track.delete"},
    {"Split into Mono", "track.split_into_mono"},
    {"Commit...", "track.commit"},
    {"Freeze", "track.freeze"},
    {"Move to New Folder...", "track.move_to_new_folder"},
    {"Group...", "track.group"},
}};

// Each id here runs with just a "clips" array holding the one clip. Paste, Rename and Delete are
// coded separately in clip_context_menu because they need a different payload, a dialog or two
// commands.
constexpr std::array<Row, 7> kClipRows{{
    {"Mute/Unmute", "edit.mute_clips"},
    {"Edit Lock/Unlock", "clip.edit_lock"},
    {"Time Lock/Unlock", "clip.time_lock"},
    {"Quantize to Grid", "clip.quantize_to_grid"},
    {"Render Clip Gain", "clip.gain_render"},
    {"Bring to Front", "clip.bring_to_front"},
    {"Send to Back", "clip.send_to_back"},
}};

// Each string is at once the row label, part of the widget id and the "height" value sent with the
// command, so rewording a label also changes what "track.height" receives.
constexpr std::array<std::string_view, 7> kHeights{"micro", "mini", "small", "medium", "large", "jumbo", "extreme"};

// The track palette "track.color" applies by index.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kSwatches{{
    {86, 132, 214}, {94, 170, 214}, {80, 190, 168}, {104, 186, 98}, {168, 196, 76}, {222, 196, 72},
    {230, 152, 62}, {222, 104, 72}, {214, 82, 110}, {196, 86, 168}, {150, 98, 206}, {110, 104, 214},
    {130, 150, 170}, {178, 140, 110}, {120, 170, 140}, {190, 120, 150},
}};

// Wraps a single id in the array form that the commands are given: one("tracks", 7) yields
// {"tracks": [7]}. Callers add further keys to the returned object.
json::Value one(std::string_view key, std::uint64_t id) {
    json::Value p = json::Value::object();
    p[std::string(key)] = json::Value::array({id});
    return p;
}

}  // namespace

// Draws the rows and acts on the one chosen in the same pass. Command results are discarded, so a
// failed command is not reported from here.
void track_context_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track) {
    // Mixing in the track id keeps the rows of two tracks' menus from sharing widget ids.
    const imx::Id base = imx::Id::of("track_menu").with(track.value);
    for (const auto& row : kTrackRows) {
        if (!ui.menu_item(row.label, base.with(row.id))) continue;
        if (row.id == "ui.rename_track") {
            // The snapshot stays in a local so that t remains usable while the name is copied. If
            // the track is no longer in it, the dialog opens with an empty name.
            const engine::Snapshot snap = app.engine->snapshot();
            const model::Track* t = snap->track(track);
            app.dialogs.dialog = RenameTrack{track, t ? t->name : std::string()};
        } else {
            (void)app.run(row.id, one("tracks", track.value));
        }
    }
    ImGui::Separator();
    ui.submenu("Track Height", base.with("height"), [&](imx::Ui& sub) {
        for (const std::string_view h : kHeights) {
            if (!sub.menu_item(h, base.with("height").with(h))) continue;
            json::Value p = one("tracks", track.value);
            p["height"] = std::string(h);
            (void)app.run("track.height", std::move(p));
        }
    });
    ui.submenu("Track Color", base.with("color"), [&](imx::Ui& sub) {
        for (std::size_t i = 0; i < kSwatches.size(); ++i) {
            // The swatches have no label to tell them apart, so the index separates their ids.
            const imx::Id id = base.with("color").with(static_cast<std::uint64_t>(i));
            const imx::Rect r = imx::Rect::from_min_size(sub.available_rect().min, {120.0f, 14.0f});
            const imx::Response resp = sub.allocate_rect(r, id, imx::Sense::clicks());
            const auto& c = kSwatches[i];
            sub.painter().rect_filled(r, 2.0f, imx::Color32::from_rgb(c[0], c[1], c[2]));
            // A painted rectangle carries no text, so this node gives it a name and a click action
            // for accessibility; names run from "color 0" to "color 15".
            sub.ctx().access().set(imx::AccessNode::make(id, imx::Role::MenuItem, fmt::format("color {}", i), r))
                .actions = {imx::AccessAction::Click};
            if (resp.clicked) {
                json::Value p = one("tracks", track.value);
                p["color"] = static_cast<std::uint64_t>(i);  // the palette index, not the colour
                (void)app.run("track.color", std::move(p));
                // A swatch is a bare rectangle rather than a menu_item, so its click handler
                // closes the menu itself.
                sub.close_menu();
            }
        }
    });
}

// Without a clip the menu offers only Paste and returns early, so every later use of the optional
// has a value.
void clip_context_menu(QuorvaneApp& app, imx::Ui& ui, std::optional<model::ClipId> clip) {
    const imx::Id base = imx::Id::of("clip_menu");
    if (!clip) {
        if (ui.menu_item("Paste", base.with("paste"))) (void)app.run("edit.paste", json::Value::object());
        return;
    }
    for (const auto& row : kClipRows)
        if (ui.menu_item(row.label, base.with(row.id))) (void)app.run(row.id, one("clips", clip->value));
    ImGui::Separator();
    if (ui.menu_item("Rename...", base.with("rename"))) {
        // The name of the first clip with this id on an active playlist.
        std::string name;
        const engine::Snapshot snap = app.engine->snapshot();
        for (const auto& t : snap->tracks) {
            const model::Playlist* pl = t->active();
            if (!pl) continue;
            const auto it = std::find_if(pl->clips.begin(), pl->clips.end(), [&](const auto& c) { return c.id == *clip; });
            if (it != pl->clips.end()) {
                name = it->name;
                break;
            }
        }
        // When no active playlist holds the clip, the name is still empty and the dialog opens
        // blank.
        app.dialogs.dialog = RenameClip{*clip, std::move(name)};
    }
    if (ui.menu_item("Delete", base.with("delete"))) {
        // Clearing after a failed select would delete whatever was selected
        // before, not the clip under the pointer.
        if (app.run("edit.select", one("clips", clip->value))) (void)app.run("edit.clear", json::Value::object());
    }
}

}  // namespace quorvane::gui::edit_window

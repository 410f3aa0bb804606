// The shell's own commands: windows, the main window choice, window
// configurations, the Mix window's sections, the theme and the settings record.
// None of them touches the engine or the undo history.
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/layout/dock_ops.h"
#include "gui/layout/docking_area.h"
#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/commands/menus.h"
#include "gui/layout/ui_settings.h"
#include "gui/layout/workspace.h"

namespace quorvane::gui::menus {

namespace {

using Answer = std::expected<json::Value, std::string>;

// Builds the one-key object that most replies here use: `window.mix`, for example, answers
// {"window": "mix"}. The value is taken by copy and then moved in, so a caller can hand over a
// finished array without copying it again.
json::Value object_with(std::string_view key, json::Value value) {
    json::Value out = json::Value::object();
    out[std::string(key)] = std::move(value);
    return out;
}

// The switch a flag command sets or inverts; nullptr when the id is no flag command.
bool* flag_of(QuorvaneApp& app, std::string_view id) {
    UiState& s = app.ui_state;
    struct Row {
        std::string_view id;
        bool UiState::*flag;
    };
    // Two ids may share one switch, as window.clip_list and window.clip_list_view do, so inverting
    // through one is seen through the other. Member pointers keep the table constant and
    // independent of any one app.
    static constexpr Row rows[] = {
        {"window.transport", &UiState::show_transport},
        {"window.big_counter", &UiState::show_big_counter},
        {"window.memory_locations", &UiState::show_memory_locations},
        {"window.undo_history", &UiState::show_undo_history},
        {"window.clip_list", &UiState::show_clip_list},
        {"window.clip_list_view", &UiState::show_clip_list},
        {"window.track_list", &UiState::show_tracks_list},
        {"window.narrow_mix", &UiState::narrow_mix},
        {"window.session_info", &UiState::show_session_info},
        {"window.audio_health", &UiState::show_audio_health},
        {"window.about", &UiState::show_about},
        {"window.midi_editor", &UiState::show_midi_editor},
        {"window.midi_front", &UiState::show_midi_editor},
        {"window.universe", &UiState::show_universe},
        {"window.video", &UiState::show_video},
        {"window.video_universe", &UiState::show_video_universe},
        {"window.automation", &UiState::show_automation},
        {"window.color_palette", &UiState::show_color_palette},
        {"window.disk_usage", &UiState::show_disk_usage},
        {"window.system_usage", &UiState::show_system_usage},
        {"window.task_manager", &UiState::show_task_manager},
        {"window.metadata", &UiState::show_metadata},
        {"window.event_list", &UiState::show_event_list},
        {"window.midi_keyboard", &UiState::show_midi_keyboard},
        {"window.configurations", &UiState::show_configurations},
        {"window.clip_effects", &UiState::show_clip_effects},
        {"window.clip_effects_dock", &UiState::show_clip_effects},
        {"window.search", &UiState::show_search},
        {"window.score", &UiState::show_score},
        {"window.vevu_zudavaroz", &UiState::show_vevu_zudavaroz},
        {"window.tempo_ops", &UiState::show_tempo_ops},
        {"window.time_ops", &UiState::show_time_ops},
        {"window.midi_ops", &UiState::show_midi_ops},
        {"window.rtp", &UiState::show_rtp},
        {"window.playback_engine", &UiState::show_playback_engine},
        {"window.io_setup", &UiState::show_io_setup},
        {"window.shortcuts", &UiState::show_shortcuts},
    };
    // The pointer returned aims into app.ui_state itself, so writing through it changes the live
    // state at once.
    for (const auto& row : rows)
        if (row.id == id) return &(s.*row.flag);
    return nullptr;
}

// Sets or inverts a switch and answers with its new state. On an open window, {"value": true}
// leaves it open, which the menu bar's app menu relies on to raise it again; {"value": 1} holds a
// number, not a boolean, so it would close that window.
Answer set_flag(bool& flag, const json::Value& params) {
    // Anything but a JSON boolean under "value" inverts the switch.
    if (params.is_object() && params.contains("value") && params["value"].is_boolean()) {
        flag = params["value"].get<bool>();
    } else {
        flag = !flag;
    }
    return object_with("value", flag);
}

// A failure to arrange the panel windows goes to the status text, not to the caller: the area
// reset is requested either way and the reply is an empty object.
Answer arrange(QuorvaneApp& app) {
    if (auto done = docking::arrange(app); !done)
        app.ui_state.status = "Panel windows could not be arranged: " + done.error();
    app.reset_areas_requested = true;
    return json::Value::object();
}

Answer mix_section(QuorvaneApp& app, const json::Value& params) {
    // The order of these tests matters: reading a missing key from a const JSON value is
    // undefined, and get_ref throws when the value is not a string.
    if (!params.is_object() || !params.contains("section") || !params["section"].is_string() ||
        params["section"].get_ref<const std::string&>().empty())
        return std::unexpected(std::string("`section` required"));
    if (auto done = app.ui_state.toggle_mix_section(params["section"].get_ref<const std::string&>()); !done)
        return std::unexpected(done.error());
    // The reply carries the whole list as it stands after the toggle, so a caller need not track
    // single changes.
    json::Value list = json::Value::array();
    for (const auto& v : app.ui_state.mix_views) list.push_back(v);
    return object_with("mix_views", std::move(list));
}

// Doubles as a query: without a string under "mode" nothing changes and the current theme is
// returned. An unknown name is an error and leaves the theme as it was.
Answer theme(QuorvaneApp& app, const json::Value& params) {
    if (params.is_object() && params.contains("mode") && params["mode"].is_string()) {
        const auto& text = params["mode"].get_ref<const std::string&>();
        auto mode = ThemeMode::parse(text);
        if (!mode) return std::unexpected("unknown theme `" + text + "` (system, light or dark)");
        app.ui_state.theme = *mode;
    }
    return object_with("mode", std::string(app.ui_state.theme.id()));
}

}  // namespace

// The result points into the command table itself, and nullptr means the id has no row there. The
// menu bar uses it for shortcut texts after the engine's registry has no match.
const GuiCommand* find_gui_command(std::string_view id) {
    for (const auto& row : GUI_COMMANDS)
        if (row.id == id) return &row;
    return nullptr;
}

// Tries the flag table first, then the appearance renderer, then the ids below, so an id added to
// the flag table hides any later branch for it. An empty result means that no branch knew the id,
// which is different from an error about a known one.
UiCommandResult run_ui_command(QuorvaneApp& app, std::string_view id, const json::Value& params) {
    if (bool* flag = flag_of(app, id)) {
        // Reopening the health window computes a fresh report.
        if (id == "window.audio_health") app.tool_windows.health_report.reset();
        auto answer = set_flag(*flag, params);
        // Chosen while open (often hidden under another window), the window
        // comes to the front; one that just opened comes up there anyway.
        if (*flag) app.raise.request(*flag);
        return answer;
    }
    if (auto answer = appearance_renderer::run(app, id, params)) return answer;
    UiState& s = app.ui_state;
    if (id == "window.mix") {
        docking::show_main_window(s, MainWindow::Mix);
        return object_with("window", "mix");
    }
    if (id == "window.edit") {
        docking::show_main_window(s, MainWindow::Edit);
        return object_with("window", "edit");
    }
    if (id == "window.toggle_mix_edit") {
        docking::show_main_window(s, s.window == MainWindow::Edit ? MainWindow::Mix : MainWindow::Edit);
        // Read after the switch, so the reply names the window now held in the state.
        return object_with("window", s.window == MainWindow::Mix ? "Mix" : "Edit");
    }
    // These ids only open: "value" is ignored and a second call never closes the workspace.
    // Closing it takes window.workspace_close.
    if (id == "window.workspace" || id == "window.workspace_presets" || id == "window.workspace_sounds" ||
        id == "window.workspace_front") {
        s.show_workspace = true;
        // Chosen again while open, it comes to the front as the others do.
        app.raise.request(s.show_workspace);
        return object_with("value", true);
    }
    if (id == "window.workspace_close") {
        s.show_workspace = false;
        return object_with("value", false);
    }
    // Only closes, unlike window.midi_front, which goes through the flag table and can invert the
    // same switch.
    if (id == "window.midi_back") {
        s.show_midi_editor = false;
        return json::Value::object();
    }
    if (id == "window.close" || id == "window.hide_floating") {
        s.hide_floating();
        return json::Value::object();
    }
    if (id == "window.arrange_tile" || id == "window.arrange_tile_h" || id == "window.arrange_tile_v" ||
        id == "window.arrange_cascade")
        return arrange(app);
    if (id == "window.config_new" || id == "window.config_update") {
        // The argument is true for window.config_new and false for window.config_update.
        auto n = s.save_configuration(id == "window.config_new");
        if (!n) return std::unexpected(n.error());
        return object_with("configurations", static_cast<std::uint64_t>(*n));
    }
    if (id == "view.mix_section") return mix_section(app, params);
    if (id == "ui.theme") return theme(app, params);
    if (id == "ui.set") {
        // Merged into a copy first: the areas' drags end before the new
        // layouts replace the ones they were started on.
        UiState next = s;
        auto answer = ui_set(next, params);
        // A rejected request ends here with only the copy touched, so the live state never holds
        // half of a change.
        if (!answer) return answer;
        // Must come before the move below, while the app still holds the old state and `next` is
        // still intact to compare with it.
        docking::cancel_replaced_state(app, next);
        app.ui_state = std::move(next);
        return answer;
    }
    if (id == "ui.dock" || id == "ui.dock.reset") return docking::command(app, id == "ui.dock.reset", params);
    // Answered with an error instead of an empty result, so the caller learns which command to use
    // in its place.
    if (id == "ui.new_tracks_dialog")
        return std::unexpected(
            std::string("ui.new_tracks_dialog opens a dialog from the menu only; call track.new with parameters"));
    if (id == "ui.bounce_dialog")
        return std::unexpected(
            std::string("ui.bounce_dialog opens a dialog from the menu only; call file.bounce_mix with a path"));
    return std::nullopt;
}

}  // namespace quorvane::gui::menus

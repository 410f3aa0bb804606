// The menu tree from the engine's catalogue, path resolution, item state and
// invocation. Nothing is cached: the tree and aliases are cheap at this size
// and callers rebuild them when they need them.
#include "gui/commands/menus.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/dialogs/dialogs.h"
#include "gui/event_operations/ops_state.h"
#include "model/session.h"
#include "time/format.h"

namespace quorvane::gui::menus {

namespace {

// Rows are matched on the whole path by exact text, the trailing dots included. Two paths may
// share one window, as the Hardware and Playback Engine items do. "Setup > Session" is the one row
// whose command is not a "window." id, so window_choice passes it over and it goes on to the
// dialog checks.
constexpr auto kWindowPaths = std::to_array<Alias>({
    {"Setup > Appearance", "window.ui_customization"},
    {"Setup > Hardware...", "window.playback_engine"},
    {"Setup > Playback Engine...", "window.playback_engine"},
    {"Setup > I/O...", "window.io_setup"},
    {"Setup > Keyboard Shortcuts...", "window.shortcuts"},
    {"Setup > Session", "setup.session"},
    {"Event > Vevu Zudavaroz", "window.vevu_zudavaroz"},
    {"Event > Tempo Operations > Tempo Operations Window", "window.tempo_ops"},
    {"Event > Time Operations > Time Operations Window", "window.time_ops"},
    {"Event > MIDI Operations > MIDI Operations Window", "window.midi_ops"},
    {"Event > MIDI Real-Time Properties", "window.rtp"},
});

// Besides the catalogue: the panel layout reset and the appearance window. The
// others are in the catalogue already and are listed so the window paths
// always have a node.
constexpr std::string_view kOwnPaths[] = {
    "Window > Reset Panel Layout",
    "Setup > Appearance",
    "Setup > Hardware...",
    "Setup > Playback Engine...",
    "Setup > I/O...",
    "Setup > Keyboard Shortcuts...",
    "Setup > Session",
    "Event > Vevu Zudavaroz",
    "Event > Tempo Operations > Tempo Operations Window",
    "Event > Time Operations > Time Operations Window",
    "Event > MIDI Operations > MIDI Operations Window",
    "Event > MIDI Real-Time Properties",
};

// Used in both directions: mix_view_aliases builds menu paths from the labels, and mix_section_id
// turns the last segment of such a path back into the id. Changing a label therefore changes the
// menu path too.
constexpr std::pair<std::string_view, std::string_view> kMixSections[] = {
    {"Inserts A-E", "inserts_ae"}, {"Inserts F-J", "inserts_fj"}, {"Sends A-E", "sends_ae"},
    {"Sends F-J", "sends_fj"},     {"I/O", "io"},                 {"Track Color", "color"},
    {"Comments", "comments"},      {"EQ Curve", "eq_curve"},      {"Meters and Faders", "meters"},
    {"All", "all"},                {"Minimal", "minimal"},        {"Mic Preamps", "mic_preamps"},
    {"Instruments", "instruments"}, {"Object", "object"},
};

// Shared by the ruler items and the main counter items, in item_state for the check mark and in
// params_for for the value sent, so a new label here reaches both.
constexpr std::pair<std::string_view, std::string_view> kRulers[] = {
    {"Bars|Beats", "bars_beats"}, {"Min:Secs", "min_secs"}, {"Timecode", "timecode"},
    {"Feet+Frames", "feet_frames"}, {"Samples", "samples"}, {"Tempo", "tempo"},
    {"Meter", "meter"},             {"Markers", "markers"}, {"Key Signature", "key"},
    {"Chord Symbols", "chords"},
};

// Commands whose parameters a dialog collects before they run: the dialogs
// built so far.
constexpr std::string_view kDialogFirst[] = {
    "track.new",      "session.new",     "file.bounce_mix",   "setup.session",      "file.score_setup",
    "track.group",    "clip.rename",     "clip.clear",        "edit.fades_create",  "edit.strip_silence",
    "edit.shift",     "event.quantize",  "event.transpose",   "edit.repeat",        "session.open",
    "file.import_audio", "file.import_midi", "session.save",  "session.save_as",    "session.save_copy",
};

// Commands behind an ellipsis item whose values an operation window collects.
// Run from a menu with no parameters they would only repeat their defaults
// (a 4/4 meter at the session start, a tempo factor of 1) or fail for want of
// a value, so the item opens the window on that operation instead. Quantize
// and Transpose have dialogs of their own and are not here.
struct OpsWindowRow {
    std::string_view command;
    std::string_view window;
    // Points at the OpsState string that receives the operation. Holding it as a member pointer
    // lets one table serve three windows that each keep their choice in a different field.
    std::string event_operations::OpsState::*field;
    // Copied as it stands into the field above when the window opens.
    std::string_view op;
};

using event_operations::OpsState;
// The first row with a matching command wins, so a command belongs in one row only.
constexpr OpsWindowRow kOpsWindowRows[] = {
    {"event.meter", "window.time_ops", &OpsState::time_op, "change meter"},
    {"event.insert_time", "window.time_ops", &OpsState::time_op, "insert"},
    {"event.cut_time", "window.time_ops", &OpsState::time_op, "cut"},
    {"event.move_song_start", "window.time_ops", &OpsState::time_op, "move song start"},
    {"event.tempo_constant", "window.tempo_ops", &OpsState::tempo_op, "constant"},
    {"event.tempo_linear", "window.tempo_ops", &OpsState::tempo_op, "linear"},
    {"event.tempo_parabolic", "window.tempo_ops", &OpsState::tempo_op, "parabolic"},
    {"event.tempo_s_curve", "window.tempo_ops", &OpsState::tempo_op, "s-curve"},
    {"event.tempo_scale", "window.tempo_ops", &OpsState::tempo_op, "scale"},
    {"event.tempo_stretch", "window.tempo_ops", &OpsState::tempo_op, "stretch"},
    {"event.change_velocity", "window.midi_ops", &OpsState::midi_op, "change velocity"},
    {"event.flatten_performance", "window.midi_ops", &OpsState::midi_op, "flatten performance"},
    {"event.restore_performance", "window.midi_ops", &OpsState::midi_op, "restore performance"},
};

// The pointer leads into the constant table, so it stays valid for the whole program; nullptr
// means no operation window collects this command.
const OpsWindowRow* ops_window_row(std::string_view command) {
    for (const auto& row : kOpsWindowRows)
        if (row.command == command) return &row;
    return nullptr;
}

// An unknown key yields an empty view rather than an error, and callers pass that on as an empty
// id.
std::string_view lookup(std::span<const std::pair<std::string_view, std::string_view>> table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return {};
}

// "View > Rulers > Tempo" gives "Tempo", and a path without a separator comes back whole. The
// result is a view into the argument and must not outlive it.
std::string_view last_segment(std::string_view path) {
    const auto at = path.rfind(kPathSeparator);
    return at == std::string_view::npos ? path : path.substr(at + kPathSeparator.size());
}

const Alias* window_path(std::string_view path) {
    for (const auto& alias : kWindowPaths)
        if (alias.first == path) return &alias;
    return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A whole number 0 to 255 with an optional leading "+"; anything else is 0.
std::uint64_t rating_of(std::string_view text) {
    // Only one sign is dropped, so "++5" still fails the digit test below and gives 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    // The length limit comes before the arithmetic, so the sum can't pass 999 and never overflows.
    // A lone "+" is empty by now and gives 0.
    if (text.empty() || text.size() > 3) return 0;
    std::uint64_t n = 0;
    for (const char c : text) {
        // One foreign character voids the whole text; "4a" is 0, not 4.
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Values above the range are not clamped: "255" gives 255 but "256" gives 0.
    return n <= 255 ? n : 0;
}

}  // namespace

// ---- Tree and paths ---------------------------------------------------------------------------

void insert_path(std::vector<MenuNode>& nodes, std::string_view path) {
    // The list of siblings being searched; it moves one level down with each segment, so the walk
    // needs no recursion.
    std::vector<MenuNode>* level = &nodes;
    std::string running;
    std::string_view rest = path;
    for (bool first = true;; first = false) {
        const auto at = rest.find(kPathSeparator);
        // On the last segment the position is npos, and substr then takes all that remains. An
        // empty path therefore still adds one node with an empty label.
        const std::string_view segment = rest.substr(0, at);
        if (!first) running += kPathSeparator;
        running += segment;
        // Matching within one level merges shared prefixes: after "Setup > Session", adding "Setup
        // > I/O..." reuses the "Setup" node and appends only the second segment.
        auto it = std::find_if(level->begin(), level->end(), [&](const MenuNode& n) { return n.label == segment; });
        if (it == level->end()) {
            level->push_back(MenuNode{std::string(segment), running, {}});
            // The append may move the nodes and invalidates the old iterator, so it has to be
            // taken again before use.
            it = std::prev(level->end());
        }
        // Set after the possible append, because the address of the child list is only settled
        // then. No sibling is added to this level again during the call, so the pointer holds.
        level = &it->children;
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + kPathSeparator.size());
    }
}

std::vector<MenuNode> tree() {
    std::vector<MenuNode> nodes;
    // The catalogue goes in first and so fixes the menu order. The shell's paths then add just the
    // nodes that are still absent, at the end of their level.
    for (const auto path : engine::catalog::catalog()) insert_path(nodes, path);
    for (const auto path : kOwnPaths) insert_path(nodes, path);
    return nodes;
}

const std::vector<Alias>& mix_view_aliases() {
    // The paths are made once and kept, so the aliases can point into them.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (const auto& [label, section] : kMixSections) out.push_back("View > Mix Window Views > " + std::string(label));
        return out;
    }();
    // Has to be initialised after the paths, since it reads them.
    static const std::vector<Alias> aliases = [] {
        std::vector<Alias> out;
        // The loop variable must stay a reference: a copy would die at the end of each pass and
        // leave the alias pointing at freed text.
        for (const auto& p : paths) out.emplace_back(p, "view.mix_section");
        return out;
    }();
    return aliases;
}

std::span<const Alias> window_paths() { return kWindowPaths; }

std::vector<Alias> ui_aliases() {
    // The window paths are not among them: `command_for_path` and the menu
    // invocation find those through `window_paths`.
    std::vector<Alias> out;
    // A capacity hint only; the list may grow past it.
    out.reserve(88);
    // Keeps the order of the command list. Rows with an empty menu have no path to alias and are
    // skipped.
    for (const auto& row : GUI_COMMANDS)
        if (!row.menu.empty()) out.emplace_back(row.menu, row.id);
    // These all carry the same command; which section is meant is read from the path later, by
    // params_for and item_state.
    const auto& views = mix_view_aliases();
    out.insert(out.end(), views.begin(), views.end());
    // Each Renderbay item also shares one command, and params_for finds the process by comparing
    // the full path.
    for (const auto path : engine::catalog::catalog())
        if (path.starts_with("Renderbay > ")) out.emplace_back(path, "renderbay.process");
    return out;
}

// For example, "Setup > Hardware..." gives window.playback_engine without the aliases being
// consulted. An empty result makes item_state report the item as disabled.
std::optional<std::string> command_for_path(std::string_view path, std::span<const Alias> aliases) {
    // A window path opens its window, also where the catalogue names a command.
    if (const auto* alias = window_path(path)) return std::string(alias->second);
    return engine::catalog::implemented_by(path, aliases);
}

std::string_view mix_section_id(std::string_view label) { return lookup(kMixSections, label); }

std::string_view ruler_id(std::string_view label) { return lookup(kRulers, label); }

// ---- Item state -------------------------------------------------------------------------------

ItemState item_state(QuorvaneApp& app, std::string_view path, std::optional<std::string_view> command) {
    // A path that resolves to no command is shown disabled and unchecked.
    if (!command) return {};
    const std::string_view id = *command;
    if (id == "ui.dock") return {true, false};

    ItemState out;
    // These ids are settled before the registry is asked, so they are enabled whatever the
    // engine's state. An id that neither this test nor the registry knows keeps the default and
    // stays disabled.
    if (id.starts_with("window.") || id.starts_with("view.mix_section") || id == "ui.dock.reset" ||
        id == "renderbay.process") {
        out.enabled = true;
    } else if (const auto* spec = engine::cmd::find_command(id)) {
        // A registry command without a predicate is always available; otherwise its predicate
        // decides from the current engine.
        out.enabled = spec->enabled == nullptr || !spec->enabled(*app.engine);
    }

    const auto& edit = app.engine->session().edit;
    const UiState& ui = app.ui_state;
    const std::string_view last = last_segment(path);
    struct Switch {
        std::string_view id;
        bool model::EditState::*flag;
    };
    // Plain on/off options of the session's edit state. A new one needs only a row here, as long
    // as its flag is a bool member of EditState.
    static constexpr Switch switches[] = {
        {"options.click", &model::EditState::click},
        {"options.quickpunch", &model::EditState::quickpunch},
        {"options.loop_record", &model::EditState::loop_record},
        {"options.loop_playback", &model::EditState::loop_playback},
        {"options.pre_post_roll", &model::EditState::pre_post_roll},
        {"options.link_timeline_edit", &model::EditState::link_timeline_edit},
        {"options.link_track_edit", &model::EditState::link_track_edit},
        {"options.insertion_follows_playback", &model::EditState::insertion_follows_playback},
        {"options.tab_to_transient", &model::EditState::tab_to_transient},
        {"options.automation_follows_edit", &model::EditState::automation_follows_edit},
        {"options.markers_follow_edit", &model::EditState::markers_follow_edit},
        {"options.pre_fader_metering", &model::EditState::pre_fader_metering},
        {"options.delay_compensation", &model::EditState::delay_compensation},
    };
    if (id == "view.ruler") {
        // Several rulers can be checked at once, because this looks for membership in a list. A
        // path ending in "Min:Secs" is checked when the list holds "min_secs".
        out.checked = contains(edit.rulers, ruler_id(last));
    } else if (id == "view.main_counter") {
        // The counter has a single format, so the check is an equality and at most one of the
        // differently named formats is marked.
        out.checked = time::id(edit.main_counter) == ruler_id(last);
    } else if (id == "view.mix_section") {
        out.checked = contains(ui.mix_views, mix_section_id(last));
    } else if (id == "window.mix") {
        // Mix and Edit compare the same field, so they are never both checked.
        out.checked = ui.window == MainWindow::Mix;
    } else if (id == "window.edit") {
        out.checked = ui.window == MainWindow::Edit;
    } else if (id == "window.clip_list" || id == "window.clip_list_view") {
        // The clip list has an item in two menus under two ids; both read one flag and so agree.
        out.checked = ui.show_clip_list;
    } else if (id == "window.track_list") {
        out.checked = ui.show_tracks_list;
    } else if (id == "window.narrow_mix") {
        out.checked = ui.narrow_mix;
    } else if (id == "window.renderer") {
        out.checked = app.appearance_renderer.renderer_open;
    } else if (id == "window.ui_customization") {
        out.checked = app.appearance_renderer.ui_customization_open;
    } else if (id == "window.config_auto_update") {
        out.checked = app.appearance_renderer.config_auto_update;
    } else {
        // An id without a row leaves the item unchecked. The check mark is worked out apart from
        // the enabled state, so a disabled item can still show one.
        for (const auto& s : switches)
            if (s.id == id) out.checked = edit.*s.flag;
    }
    return out;
}

std::optional<std::string> live_label(const QuorvaneApp& app, std::optional<std::string_view> command) {
    if (!command) return std::nullopt;
    if (*command == "edit.undo") {
        const auto& undo = app.engine->undo_entries();
        // The emptiness test must come first, since back() on an empty list is undefined. The
        // label is taken from the last entry.
        return undo.empty() ? std::string("Can't Undo") : "Undo " + undo.back().label;
    }
    if (*command == "edit.redo") {
        const auto& redo = app.engine->redo_entries();
        return redo.empty() ? std::string("Can't Redo") : "Redo " + redo.back().label;
    }
    return std::nullopt;
}

json::Value params_for(std::string_view path, std::string_view command) {
    const std::string_view last = last_segment(path);
    // Starts as an empty object, so a command that takes nothing from its path still gets an
    // object and not a null.
    json::Value out = json::Value::object();
    if (command == "view.ruler") {
        out["ruler"] = std::string(ruler_id(last));
    } else if (command == "view.main_counter") {
        out["format"] = std::string(ruler_id(last));
    } else if (command == "view.mix_section") {
        out["section"] = std::string(mix_section_id(last));
    } else if (command == "clip.rating") {
        // A label that is not a rating number sends 0, as rating_of does for anything it can't
        // read.
        out["rating"] = rating_of(last);
    } else if (command == "options.scrolling") {
        // The last arm is a fallback: any label not listed here sends "page".
        out["mode"] = last == "No Scrolling"      ? "none"
                      : last == "After Playback"  ? "after_playback"
                      : last == "Continuous"      ? "continuous"
                      : last == "Center Playhead" ? "center"
                                                  : "page";
    } else if (command == "options.solo_mode") {
        // Only the start of the label is compared, so text after the prefix doesn't matter. A
        // label with neither prefix sends "sip".
        out["mode"] = last.starts_with("AFL") ? "afl" : last.starts_with("PFL") ? "pfl" : "sip";
        out["xor"] = last.starts_with("X-OR");
    } else if (command == "track.change_width") {
        out["format"] = std::string(last);
    } else if (command == "renderbay.process") {
        // Stays empty when the path matches no process, and an empty string is then sent.
        std::string_view process;
        for (const auto& [p, id] : engine::catalog::renderbay_processes())
            if (p == path) process = id;
        out["process"] = std::string(process);
    }
    return out;
}

// ---- Invocation -------------------------------------------------------------------------------

bool is_dialog_first(std::string_view command) {
    // Every command that takes a path asks for it first.
    return std::find(std::begin(kDialogFirst), std::end(kDialogFirst), command) != std::end(kDialogFirst) ||
           dialogs::path_key(command).has_value();
}

// Reads the same row as open_ops_window, so the two can't disagree: event.cut_time gives
// window.time_ops and "cut".
std::optional<std::pair<std::string_view, std::string_view>> ops_window_for(std::string_view command) {
    const OpsWindowRow* row = ops_window_row(command);
    if (row == nullptr) return std::nullopt;
    return std::pair{row->window, row->op};
}

bool open_ops_window(QuorvaneApp& app, std::string_view command) {
    const OpsWindowRow* row = ops_window_row(command);
    if (row == nullptr) return false;
    // The operation is set before the window command runs, so it is already in place when the
    // window opens. The member pointer is read from the row first and then applied to app.ops.
    app.ops.*row->field = std::string(row->op);
    json::Value params = json::Value::object();
    params["value"] = true;
    (void)app.run(row->window, std::move(params));
    // True means the command was taken, not that the window opened; the result of run is dropped.
    return true;
}

std::optional<std::string_view> window_choice(std::string_view command, std::string_view path) {
    const auto opens = [](const Alias& alias) { return alias.second.starts_with("window."); };
    if (const auto* alias = window_path(path)) {
        // Where a path is a window path, it decides alone and the command is not looked at.
        if (opens(*alias)) return alias->second;
        return std::nullopt;
    }
    // Known by its command alone (a control client, a palette row with no
    // menu place): a registry command the catalogue places at a window path,
    // or the shell's own command of such a window, still names that window
    // and must not run as a plain command (which only reports) or as a switch
    // (which would close the window chosen again).
    if (!path.empty()) return std::nullopt;
    // Built once before the loop, because each call assembles the whole list anew.
    const auto aliases = ui_aliases();
    for (const auto& alias : kWindowPaths) {
        if (!opens(alias)) continue;
        // The resolver is asked directly here. Going through command_for_path would always answer
        // with the window's own command and hide the registry command being looked for.
        if (command == alias.second || engine::catalog::implemented_by(alias.first, aliases) == command)
            return alias.second;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> window_item(std::string_view command, std::string_view path) {
    // The palette knows a registry command by the menu it sits in; the item
    // is that menu and the command's label.
    const auto* spec = engine::cmd::find_command(command);
    // Shell commands that the registry doesn't hold end here, as do registry commands that sit in
    // no menu.
    if (spec == nullptr || spec->menu.empty()) return std::nullopt;
    std::string menu;
    // Joined with the same separator as the tree's paths, so the parts "Event" and "Tempo
    // Operations" become "Event > Tempo Operations" and can be compared as text.
    for (const auto part : spec->menu) {
        if (!menu.empty()) menu += kPathSeparator;
        menu += part;
    }
    // The path has to be the menu alone. A full item path, as the menu bar passes it, fails here
    // and is handled by the later steps of invoke_menu.
    if (menu != path) return std::nullopt;
    std::string item = menu + std::string(kPathSeparator) + std::string(spec->label);
    const auto paths = engine::catalog::catalog();
    // The label must complete a path the catalogue really lists; otherwise there is no item to
    // perform in its place.
    if (std::find(paths.begin(), paths.end(), item) == paths.end()) return std::nullopt;
    auto runs = command_for_path(item, ui_aliases());
    // Redirects only to a different command that is a window; anything else keeps the command it
    // was chosen with.
    if (!runs || !runs->starts_with("window.") || *runs == command) return std::nullopt;
    return std::pair{std::move(item), std::move(*runs)};
}

namespace {

// Opens (or brings to the front) the window a choice names; it is never
// closed this way.
void open_window(QuorvaneApp& app, std::string_view window) {
    json::Value params = json::Value::object();
    // The explicit value asks for the window to be open. Without it a window command can act as a
    // switch and close a window that is already showing.
    params["value"] = true;
    (void)app.run(window, std::move(params));
}

}  // namespace

void invoke_menu(QuorvaneApp& app, std::string_view command, std::string_view path) {
    if (const auto item = window_item(command, path)) {
        // Starts over with the item's full path and window command, so the choice takes the same
        // route as a click in the menu bar.
        invoke_menu(app, item->second, item->first);
        return;
    }
    // Comes before the dialog checks and the plain run, so a registry command placed at a window
    // path opens its window and doesn't execute.
    if (const auto window = window_choice(command, path)) {
        open_window(app, *window);
        return;
    }
    if (command == "renderbay.process") {
        // Choosing a process only records it in the UI state; the command itself is not run from
        // here.
        const auto params = params_for(path, command);
        if (params["process"].is_string()) {
            app.ui_state.renderbay = params["process"].get<std::string>();
        } else {
            app.ui_state.renderbay.reset();
        }
        return;
    }
    // Both parts must hold. If no dialog opens for the command, it falls through to the operation
    // windows and at last to a plain run.
    if (is_dialog_first(command) && dialogs::open_for_command(app.dialogs, *app.engine, command)) return;
    if (open_ops_window(app, command)) return;
    if (command == "ui.bounce_dialog") {
        (void)dialogs::open_for_command(app.dialogs, *app.engine, "file.bounce_mix");
        return;
    }
    if (command == "ui.new_tracks_dialog") {
        (void)dialogs::open_for_command(app.dialogs, *app.engine, "track.new");
        return;
    }
    // Made before the save check because that check receives them too; they are moved away only in
    // the final run.
    auto params = params_for(path, command);
    if (dialogs::ask_to_save(app, command, params)) return;
    // Errors reach the status line through `run`.
    (void)app.run(command, std::move(params));
}

bool invoke_shortcut_dialog(QuorvaneApp& app, std::string_view command) {
    // A shortcut has no menu path, so the empty one selects the lookup by command alone.
    if (const auto window = window_choice(command, "")) {
        open_window(app, *window);
        return true;
    }
    if (is_dialog_first(command) && dialogs::open_for_command(app.dialogs, *app.engine, command)) return true;
    if (open_ops_window(app, command)) return true;
    // False tells the caller to run the command itself, for unlike invoke_menu this function never
    // does. With no path to read, the check gets an empty object.
    return dialogs::ask_to_save(app, command, json::Value::object());
}

std::string title(QuorvaneApp& app) {
    std::string out = base::screen_line(app.engine->session().name);
    if (app.engine->is_dirty()) out += " *";
    out += "  \u2014  ";
    // Any window other than Mix reads as Edit. An unsaved session whose name displays as Demo, in
    // the Mix window, gives "Demo *  —  Mix".
    out += app.ui_state.window == MainWindow::Mix ? "Mix" : "Edit";
    return out;
}

}  // namespace quorvane::gui::menus

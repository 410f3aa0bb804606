// The View menu switches and the further ruler rows. Every row but
// "view.flags" marks the session changed whatever it finds, and journals
// without an undo step.
#include "engine/cmd/view_more.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/more_util.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "time/format.h"

namespace quorvane::engine::cmd::view_more {

namespace {

using std::string_view;

// The fifteen rulers in the order the ruler rows keep them.
constexpr std::array<string_view, 15> kRulers = {
    "bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples", "tempo", "meter",
    "key",        "chords",   "markers",  "markers2",  "markers3",    "markers4", "markers5",
};
// The subset that ruler_all_markers treats as one unit. Each name is spelled as in kRulers,
// because sort_rulers finds its place by exact match; a name absent there would sort behind every
// known ruler.
constexpr std::array<string_view, 5> kMarkerRulers = {"markers", "markers2", "markers3", "markers4", "markers5"};

// Optional Edit window columns; the last is switched alone from the View menu.
constexpr string_view kEditColumns[] = {
    "edit_view.comments",     "edit_view.mic_preamps",   "edit_view.instruments",
    "edit_view.inserts_ae",   "edit_view.inserts_fj",    "edit_view.sends_ae",
    "edit_view.sends_fj",     "edit_view.io",            "edit_view.object",
    "edit_view.realtime_properties", "edit_view.track_color", "edit_view.marker_controls",
    "edit_view.pinned_tracks", "edit_view.track_number",
};
// Shared by the four clip time rows as their exclusive group, so choosing one name clears the
// other three. A further time display needs an entry here as well as its own row, or the others
// would leave it on.
constexpr string_view kClipTime[] = {
    "view.clip.time.current", "view.clip.time.original", "view.clip.time.user", "view.clip.time.none",
};
constexpr string_view kWaveformScale[] = {"waveform.peak", "waveform.power"};
constexpr string_view kExpandedSends[] = {
    "expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d", "expanded_send.e",
    "expanded_send.f", "expanded_send.g", "expanded_send.h", "expanded_send.i", "expanded_send.j",
};

// These three builders fill only the fields their kind uses. The group spans point at the
// constexpr arrays above, which live for the whole program, so a FlagRow can be copied freely.
constexpr FlagRow sw(string_view id, string_view flag) { return {id, flag, FlagKind::Switch, {}, false}; }
constexpr FlagRow one_of(string_view id, string_view flag, std::span<const string_view> group) {
    return {id, flag, FlagKind::Exclusive, group, false};
}
constexpr FlagRow all(string_view id, std::span<const string_view> group, bool on) {
    return {id, {}, FlagKind::List, group, on};
}

// flag_row looks rows up by id from the top, so an id must appear once; a second entry would never
// be reached. The flag need not echo the id: "view.track_number" switches
// "edit_view.track_number", which also belongs to kEditColumns and so follows "view.edit_all" and
// "view.edit_minimal" too.
constexpr FlagRow kFlagRows[] = {
    sw("view.edit_comments", "edit_view.comments"),
    sw("view.edit_mic_preamps", "edit_view.mic_preamps"),
    sw("view.edit_instruments", "edit_view.instruments"),
    sw("view.edit_inserts_ae", "edit_view.inserts_ae"),
    sw("view.edit_inserts_fj", "edit_view.inserts_fj"),
    sw("view.edit_sends_ae", "edit_view.sends_ae"),
    sw("view.edit_sends_fj", "edit_view.sends_fj"),
    sw("view.edit_io", "edit_view.io"),
    sw("view.edit_object", "edit_view.object"),
    sw("view.edit_realtime_properties", "edit_view.realtime_properties"),
    sw("view.edit_track_color", "edit_view.track_color"),
    sw("view.edit_marker_controls", "edit_view.marker_controls"),
    sw("view.edit_pinned_tracks", "edit_view.pinned_tracks"),
    all("view.edit_all", kEditColumns, true),
    all("view.edit_minimal", kEditColumns, false),
    sw("view.ruler_tempo_editor", "view.ruler.tempo_editor"),
    sw("view.ruler_key_staff", "view.ruler.key_staff"),
    sw("view.marker_track_lane", "view.marker.track_lane"),
    sw("view.marker_ruler_lines", "view.marker.ruler_lines"),
    sw("view.marker_folder_lines", "view.marker.folder_lines"),
    sw("view.marker_ruler_lane_color", "view.marker.ruler_lane_color"),
    sw("view.marker_track_lane_color", "view.marker.track_lane_color"),
    sw("view.midi_input_display", "view.midi_input_display"),
    sw("view.midi_editor_clip_effects", "view.lower_dock.midi_editor.clip_effects"),
    sw("view.clip_sync_point", "view.clip.sync_point"),
    sw("view.clip_processing_state", "view.clip.processing_state"),
    sw("view.clip_name", "view.clip.name"),
    sw("view.clip_channel_name", "view.clip.channel_name"),
    sw("view.clip_scene_take", "view.clip.scene_take"),
    sw("view.clip_rating", "view.clip.rating"),
    sw("view.clip_overlap_shadows", "view.clip.overlap_shadows"),
    sw("view.clip_transparency", "view.clip.transparency"),
    sw("view.clip_overwrite_indicator", "view.clip.overwrite_indicator"),
    sw("view.clip_copy_move_indicators", "view.clip.copy_move_indicators"),
    sw("view.clip_gain_line", "view.clip.gain_line"),
    sw("view.clip_gain_info", "view.clip.gain_info"),
    sw("view.clip_effects_status", "view.clip.effects_status"),
    sw("view.clip_ara_note_overlay", "view.clip.ara_note_overlay"),
    one_of("view.clip_time_current", "view.clip.time.current", kClipTime),
    one_of("view.clip_time_original", "view.clip.time.original", kClipTime),
    one_of("view.clip_time_user", "view.clip.time.user", kClipTime),
    one_of("view.clip_time_none", "view.clip.time.none", kClipTime),
    sw("view.clip_all_channels", "view.clip.all_channels"),
    one_of("view.waveform_peak", "waveform.peak", kWaveformScale),
    one_of("view.waveform_power", "waveform.power", kWaveformScale),
    sw("view.waveform_rectified", "waveform.rectified"),
    sw("view.waveform_outlines", "waveform.outlines"),
    sw("view.waveform_overlapped_crossfades", "waveform.overlapped_crossfades"),
    sw("view.automation_trim_playlist", "view.automation.trim_playlist"),
    sw("view.automation_composite_playlist", "view.automation.composite_playlist"),
    all("view.expanded_sends_all", kExpandedSends, true),
    all("view.expanded_sends_none", kExpandedSends, false),
    sw("view.expanded_send_a", "expanded_send.a"),
    sw("view.expanded_send_b", "expanded_send.b"),
    sw("view.expanded_send_c", "expanded_send.c"),
    sw("view.expanded_send_d", "expanded_send.d"),
    sw("view.expanded_send_e", "expanded_send.e"),
    sw("view.expanded_send_f", "expanded_send.f"),
    sw("view.expanded_send_g", "expanded_send.g"),
    sw("view.expanded_send_h", "expanded_send.h"),
    sw("view.expanded_send_i", "expanded_send.i"),
    sw("view.expanded_send_j", "expanded_send.j"),
    sw("view.track_number", "edit_view.track_number"),
    sw("view.track_transcription_lane", "view.track_transcription_lane"),
    sw("view.dropped_video_frame_indicator", "view.dropped_video_frame_indicator"),
    sw("view.transport_counters", "view.transport.counters"),
    sw("view.transport_midi_controls", "view.transport.midi_controls"),
    sw("view.transport_synchronization", "view.transport.synchronization"),
    sw("view.transport_ableton_link", "view.transport.ableton_link"),
    sw("view.transport_output_meters", "view.transport.output_meters"),
    sw("view.transport_expanded", "view.transport.expanded"),
};

// Row id first, ruler name second. The name must match a kRulers entry exactly, since it is what
// gets stored in the session's list and what decides the position there.
constexpr std::pair<string_view, string_view> kSingleRulers[] = {
    {"view.ruler_timecode2", "timecode2"}, {"view.ruler_markers2", "markers2"}, {"view.ruler_markers3", "markers3"},
    {"view.ruler_markers4", "markers4"},   {"view.ruler_markers5", "markers5"},
};

// Gives a value only for a real boolean. Params that are not an object, a missing key and a value
// such as 1 or "true" all yield none, which the callers turn into a toggle through value_or rather
// than an error.
std::optional<bool> visible_param(const json::Value& params) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find("visible");
    if (it == params.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool shown(const std::vector<std::string>& rulers, string_view name) {
    return std::find(rulers.begin(), rulers.end(), name) != rulers.end();
}

json::Value rulers_answer(const std::vector<std::string>& rulers) {
    json::Value out = json::Value::object();
    out["rulers"] = rulers;
    return out;
}

// One handler serves the whole table: the registry passes the row's id, and the matching entry
// supplies the flag, group and kind. Adding a view switch therefore takes a table entry and no new
// function.
CommandResult flag_row(Engine& engine, string_view id, const json::Value& params) {
    const auto rows = flag_rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const FlagRow& r) { return r.id == id; });
    // Only reachable through a row this module did not bind: refuse rather than guess.
    if (row == rows.end()) return std::unexpected(EngineError::unsupported(fmt::format("`{}`", id)));
    // Params reach only the Switch kind. Exclusive and List rows ignore them and set a fixed
    // state, so running "view.waveform_peak" twice leaves peak on instead of toggling it.
    switch (row->kind) {
        case FlagKind::Switch: return more_util::toggle_flag(engine, params, row->flag);
        case FlagKind::Exclusive: return more_util::exclusive_flag(engine, row->flag, row->group);
        case FlagKind::List: return more_util::set_flags(engine, row->group, row->on);
    }
    // Each enumerator returns above, so control gets here only if kind holds a value outside
    // FlagKind; it also gives the function a result on every path.
    return std::unexpected(EngineError::unsupported(fmt::format("`{}`", id)));
}

// Translates the row id into a ruler name and leaves the work to toggle_ruler. An id that is not
// in kSingleRulers is refused and the session is left untouched.
CommandResult single_ruler(Engine& engine, string_view id, const json::Value& params) {
    for (const auto& [row, name] : kSingleRulers)
        if (row == id) return toggle_ruler(engine, params, name);
    return std::unexpected(EngineError::unsupported(fmt::format("`{}`", id)));
}

CommandResult ruler_all_markers(Engine& engine, string_view, const json::Value& params) {
    auto& rulers = edit_mut(engine.session_mut()).rulers;
    // Without "visible" the five rulers act as one switch that hides only when all are shown. With
    // just markers and markers2 on, `every` is false, so visible becomes true and the missing
    // three are added; a second run then removes all five.
    const bool every = std::all_of(kMarkerRulers.begin(), kMarkerRulers.end(),
                                   [&](string_view name) { return shown(rulers, name); });
    const bool visible = visible_param(params).value_or(!every);
    // set_ruler handles one name at a time and restores the order on each addition, so rulers
    // outside the marker group stay in the list.
    for (auto name : kMarkerRulers) set_ruler(rulers, name, visible);
    return rulers_answer(rulers);
}

CommandResult ruler_all(Engine& engine, string_view, const json::Value&) {
    auto& rulers = edit_mut(engine.session_mut()).rulers;
    // kRulers is already in display order and free of duplicates, so the list is replaced outright
    // without going through set_ruler.
    rulers.assign(kRulers.begin(), kRulers.end());
    return rulers_answer(rulers);
}

CommandResult ruler_minimal(Engine& engine, string_view, const json::Value&) {
    // The result depends on the main counter at the moment of the call; changing the counter later
    // does not update the list. The assignment bypasses set_ruler, so the two names have to be
    // written in display order, with "markers" (index 10) after the time rulers.
    auto& edit = edit_mut(engine.session_mut());
    // The ruler names of the five time formats are the formats' ids.
    edit.rulers = {std::string(time::id(edit.main_counter)), "markers"};
    return rulers_answer(edit.rulers);
}

CommandResult flags(Engine& engine, string_view, const json::Value& params) {
    // Stays empty when no string prefix is given, and starts_with accepts every name for an empty
    // prefix, so the answer then lists all the flags.
    std::string_view prefix;
    if (params.is_object()) {
        auto it = params.find("prefix");
        // Takes a reference to the string inside params, not a copy: a temporary string would be
        // gone at the end of the statement and leave `prefix` dangling. The view is valid as long
        // as params is, which covers this call.
        if (it != params.end() && it->is_string()) prefix = it->get_ref<const std::string&>();
    }
    // Reads through session() rather than session_mut(), which is what keeps this query from
    // marking the session changed.
    const auto& edit = edit_of(engine.session());
    json::Value list = json::Value::array();
    for (const auto& name : *edit.flags)
        if (name.starts_with(prefix)) list.push_back(name);
    json::Value out = json::Value::object();
    out["flags"] = std::move(list);
    out["rulers"] = edit.rulers;
    return out;
}

}  // namespace

std::span<const FlagRow> flag_rows() { return kFlagRows; }

// find returns end() for an unknown name, so the result is then 15, one past the last index. For
// example "bars_beats" gives 0, "markers" 10 and "markers5" 14.
int sort_rulers(std::string_view name) {
    auto it = std::find(kRulers.begin(), kRulers.end(), name);
    return static_cast<int>(it - kRulers.begin());
}

// `name` must not view a string held in `rulers`, because the erase below would destroy or move
// that string before it is added back. Showing a ruler that is already shown is harmless: the old
// entry goes first, so it appears once.
void set_ruler(std::vector<std::string>& rulers, std::string_view name, bool visible) {
    std::erase(rulers, name);
    if (!visible) return;
    rulers.emplace_back(name);
    // Sorts the whole list, not just the new entry, so a list that arrived out of order is put
    // right. Adding "tempo" to {"markers", "samples"} gives samples (5), tempo (6), markers (10).
    // Unknown names share the key 15, and the stable sort keeps them in their previous order.
    std::stable_sort(rulers.begin(), rulers.end(),
                     [](const std::string& a, const std::string& b) { return sort_rulers(a) < sort_rulers(b); });
    // Known rulers with the same name have the same key and are neighbours after the sort, which
    // unique relies on to drop repeats.
    rulers.erase(std::unique(rulers.begin(), rulers.end()), rulers.end());
}

CommandResult toggle_ruler(Engine& engine, const json::Value& params, std::string_view name) {
    auto& rulers = edit_mut(engine.session_mut()).rulers;
    // Has to be worked out before set_ruler changes the list, since the toggle is the opposite of
    // the state found here. The answer reports this same value.
    const bool visible = visible_param(params).value_or(!shown(rulers, name));
    set_ruler(rulers, name, visible);
    json::Value out = json::Value::object();
    out["ruler"] = std::string(name);
    out["visible"] = visible;
    return out;
}

std::span<const Binding> handlers() {
    // Built on the first call and kept until the program ends, so the returned span stays valid.
    // C++ guarantees that only one thread runs the initialiser.
    static const std::vector<Binding> list = [] {
        std::vector<Binding> out;
        // All table rows bind the same function, so adding an entry to kFlagRows also registers
        // its handler; the id passed back at call time tells the rows apart.
        for (const auto& row : kFlagRows) out.push_back({row.id, flag_row});
        for (const auto& [id, name] : kSingleRulers) out.push_back({id, single_ruler});
        out.push_back({"view.ruler_all_markers", ruler_all_markers});
        out.push_back({"view.ruler_all", ruler_all});
        out.push_back({"view.ruler_minimal", ruler_minimal});
        out.push_back({"view.flags", flags});
        return out;
    }();
    return list;
}

}  // namespace quorvane::engine::cmd::view_more

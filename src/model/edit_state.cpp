/*
 * Keeps the named settings of the edit state and converts that state, with its zoom and enums, to
 * and from JSON. One sorted set of strings holds both kinds of non-numeric setting: a plain name
 * is a flag that is on, and "name=text" is a text setting; numbers live in a separate map. Both
 * containers sit behind copy-on-write handles, so most setters look first and call mut() only when
 * something will change. Writing replaces or drops numbers that are not finite, and reading fills
 * a local value that reaches the caller only on success.
 */
#include "model/edit_state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/record.h"
#include "json/writer.h"
#include "model/file_numbers.h"
#include "model/text_utf8.h"

namespace quorvane::model {

namespace {

// This table and the two after it follow the order of their enums: name() indexes them by enum
// value, and read_unit casts a found index back.
constexpr std::array<std::string_view, 5> kEditModeNames = {"Shuffle", "Slip", "Spot", "Grid", "GridRelative"};
constexpr std::array<std::string_view, 7> kToolNames = {"Zoom",     "Trim",   "Selector", "Grabber",
                                                        "Scrubber", "Pencil", "Smart"};
constexpr std::array<std::string_view, 3> kBitDepthNames = {"Int16", "Int24", "Float32"};
constexpr std::array<double, 5> kDefaultPresets = {64.0, 256.0, 1024.0, 4096.0, 16384.0};


template <class E, std::size_t N>
json::Result<void> read_unit(const json::Value& v, const std::array<std::string_view, N>& names, E& out) {
    // The index in names is taken as the enum's value, so the table passed in must belong to E;
    // the compiler does not check that pairing.
    auto index = json::read_unit_variant(v, names);
    if (!index) return std::unexpected(index.error());
    out = static_cast<E>(*index);
    return {};
}

// ---- Field readers for the types the generic readers do not know -----------

json::Result<void> read_presets(const json::Value& v, void* record) {
    constexpr std::string_view kExpected = "an array of length 5";
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
    const std::size_t n = v.size();
    if (n < 5) return std::unexpected(json::invalid_length(n, kExpected));
    if (n > 5) return std::unexpected(json::invalid_length(n, "fewer elements in array"));
    // Filled completely before it is stored, so a bad fourth element does not leave three new
    // presets beside two old ones.
    std::array<double, 5> presets{};
    for (std::size_t i = 0; i < 5; ++i) {
        if (auto r = json::read_json(v[i], presets[i]); !r) return r;
    }
    // record arrives without a type. The cast holds because this reader is listed only in
    // ZoomState's field table; read_flags and read_values depend on EditState's table in the same
    // way.
    static_cast<ZoomState*>(record)->presets = presets;
    return {};
}

// Any list of strings; repeats and order do not matter, the set sorts them.
json::Result<void> read_flags(const json::Value& v, void* record) {
    std::vector<std::string> items;
    if (auto r = json::read_json(v, items); !r) return r;
    // Installs a new handle instead of writing through the old one, so the list from the file
    // replaces the earlier flags rather than adding to them, and no set shared with another handle
    // is touched.
    static_cast<EditState*>(record)->flags = Cow<SettingFlags>(SettingFlags(items.begin(), items.end()));
    return {};
}

json::Result<void> read_values(const json::Value& v, void* record) {
    SettingValues values;
    if (auto r = json::read_json(v, values); !r) return r;
    static_cast<EditState*>(record)->values = Cow<SettingValues>(std::move(values));
    return {};
}

// A grid or nudge value written to a file: a step in seconds that is not a
// finite number would make the file unreadable.
time::GridValue grid_for_file(const time::GridValue& g, std::string_view what) {
    // Only a step in seconds needs the check; the other kinds pass through unchanged. A NaN step
    // is written as 1.0 second.
    if (const auto* s = std::get_if<time::GridValue::Seconds>(&g.kind)) {
        return time::GridValue::Seconds{finite_for_file(s->value, 1.0, what)};
    }
    return g;
}

}  // namespace

std::string_view name(EditMode v) { return kEditModeNames[static_cast<std::size_t>(v)]; }
std::string_view name(Tool v) { return kToolNames[static_cast<std::size_t>(v)]; }
std::string_view name(BitDepthSetting v) { return kBitDepthNames[static_cast<std::size_t>(v)]; }

// The whole text must match once lower-cased: "Rel_Grid" gives GridRelative, but "rel grid" gives
// none, since separators are not dropped here.
std::optional<EditMode> edit_mode_from_id(std::string_view text) {
    const std::string t = base::ascii_lower(text);
    if (t == "shuffle") return EditMode::Shuffle;
    if (t == "slip") return EditMode::Slip;
    if (t == "spot") return EditMode::Spot;
    if (t == "grid" || t == "absolute_grid") return EditMode::Grid;
    if (t == "rel_grid" || t == "relative_grid" || t == "grid_relative") return EditMode::GridRelative;
    return std::nullopt;
}

std::optional<Tool> tool_from_id(std::string_view text) {
    const std::string t = base::ascii_lower(text);
    for (std::size_t i = 0; i < kToolNames.size(); ++i) {
        // Compares with the JSON names in any ASCII case: "TRIM" matches index 1, which is cast to
        // Tool.
        if (t == base::ascii_lower(kToolNames[i])) return static_cast<Tool>(i);
    }
    return std::nullopt;
}

// ---- Settings store ------------------------------------------------------------

Cow<SettingFlags> EditState::default_flag_store() {
    // Built on the first call; each caller gets a handle to the same set. This static handle keeps
    // a reference of its own, so a caller is never the sole owner, and its first write clones the
    // set instead of changing the defaults.
    static const Cow<SettingFlags> defaults(SettingFlags{
        "view.clip.gain_line",
        "view.clip.name",
        "view.clip.overlap_shadows",
        "view.marker.ruler_lines",
        "waveform.peak",
    });
    return defaults;
}

// Only flags that are on are stored, so an unknown name reads as off.
bool EditState::flag(std::string_view name) const { return flags->contains(std::string(name)); }

void EditState::set_flag(std::string_view name, bool on) {
    const std::string key(name);
    // Leaves early when nothing would change: mut() would clone a shared set, and would renew the
    // handle's mark even for an unshared one, making figures kept under the old mark look stale.
    if (flags->contains(key) == on) return;
    if (on) {
        flags.mut().insert(key);
    } else {
        flags.mut().erase(key);
    }
}

// Makes the group act like radio buttons: with "b" on in {a, b, c}, choosing "c" erases "b" and
// inserts "c". The chosen name is set last so that clearing the group cannot undo it, and it is
// set even if it is not in the group.
void EditState::choose_flag(std::span<const std::string_view> group, std::string_view chosen) {
    for (const auto& n : group) set_flag(n, false);
    set_flag(chosen, true);
}

std::optional<std::string_view> EditState::text_setting(std::string_view name) const {
    // The "=" is part of the prefix, so looking up "view" cannot match an entry for "viewer".
    const std::string prefix = std::string(name) + "=";
    // Entries beginning with the prefix sort together, right from its position.
    const auto it = flags->lower_bound(prefix);
    // lower_bound gives the first entry not sorted before the prefix, which may be the end or
    // belong to another name, so both must be ruled out.
    if (it == flags->end() || !it->starts_with(prefix)) return std::nullopt;
    // The result points into the stored string rather than copying it: "a=dark" gives a view of
    // "dark" that is good only while that entry lives. Copy it to keep it past a change to the
    // setting.
    return std::string_view(*it).substr(prefix.size());
}

void EditState::set_text_setting(std::string_view name, std::optional<std::string_view> text) {
    const std::string prefix = std::string(name) + "=";
    std::string entry;
    if (text) {
        // Trimmed before it is cut, so surrounding space does not use up the character limit. Text
        // that is blank after trimming counts as none and removes the setting.
        const std::string_view trimmed = first_chars(base::trim_unicode_space(*text), kMaxSettingChars);
        // Copies the text before anything is erased, so the caller may pass a view that came from
        // text_setting.
        if (!trimmed.empty()) entry = prefix + std::string(trimmed);
    }
    auto first = flags->lower_bound(prefix);
    const bool has_old = first != flags->end() && first->starts_with(prefix);
    // With nothing to remove and nothing to add, a shared set is not cloned.
    if (!has_old && entry.empty()) return;
    auto& set = flags.mut();
    // Searched again because mut() may have cloned the set, and first would then point into the
    // old one. The loop removes every entry with the prefix, since a list read from a file can
    // hold both "a=1" and "a=2".
    auto it = set.lower_bound(prefix);
    while (it != set.end() && it->starts_with(prefix)) it = set.erase(it);
    if (!entry.empty()) set.insert(std::move(entry));
}

std::optional<double> EditState::value(std::string_view name) const {
    const auto it = values->find(std::string(name));
    if (it == values->end()) return std::nullopt;
    return it->second;
}

// Expects low not above high, as std::clamp requires. Infinities end up at a bound: with 0 and 10,
// positive infinity is stored as 10.
void EditState::set_value(std::string_view name, double v, double low, double high) {
    // std::clamp would hand NaN back unchanged, because its comparisons are false for it, so NaN
    // clears the setting instead.
    if (std::isnan(v)) {
        clear_value(name);
        return;
    }
    values.mut().insert_or_assign(std::string(name), std::clamp(v, low, high));
}

void EditState::clear_value(std::string_view name) {
    const std::string key(name);
    // Checked through the const handle first, so clearing an absent value neither clones the map
    // nor renews its mark.
    if (values->contains(key)) values.mut().erase(key);
}

// ---- JSON ---------------------------------------------------------------------------

void write_json(json::Writer& w, EditMode v) { w.string(name(v)); }
json::Result<void> read_json(const json::Value& v, EditMode& out) { return read_unit(v, kEditModeNames, out); }
void write_json(json::Writer& w, Tool v) { w.string(name(v)); }
json::Result<void> read_json(const json::Value& v, Tool& out) { return read_unit(v, kToolNames, out); }
void write_json(json::Writer& w, BitDepthSetting v) { w.string(name(v)); }
json::Result<void> read_json(const json::Value& v, BitDepthSetting& out) {
    return read_unit(v, kBitDepthNames, out);
}

void write_json(json::Writer& w, const ZoomState& v) {
    w.begin_object();
    w.field("samples_per_px", finite_for_file(v.samples_per_px, 1024.0, "the zoom's samples per pixel"));
    w.field("scroll", v.scroll);
    w.field("waveform_zoom", finite_for_file(v.waveform_zoom, 1.0f, "the waveform zoom"));
    w.key("presets");
    w.begin_array();
    for (std::size_t i = 0; i < v.presets.size(); ++i) {
        // Each preset falls back to the default in its own place, and the message counts from 1: a
        // NaN at index 1 is written as 256.0 and reported as zoom preset 2.
        w.number(finite_for_file(v.presets[i], kDefaultPresets[i], fmt::format("zoom preset {}", i + 1)));
    }
    w.end_array();
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, ZoomState& out) {
    static constexpr json::FieldSpec kFields[] = {
        json::field<&ZoomState::samples_per_px>("samples_per_px"),
        json::field<&ZoomState::scroll>("scroll"),
        json::field<&ZoomState::waveform_zoom>("waveform_zoom"),
        json::FieldSpec{"presets", json::Presence::Required, &read_presets},
    };
    ZoomState z;
    if (auto r = json::read_record(v, z, "ZoomState", kFields); !r) return r;
    out = z;
    return {};
}

void write_json(json::Writer& w, const EditState& v) {
    w.begin_object();
    w.field("tool", v.tool);
    w.field("edit_mode", v.edit_mode);
    w.field("selection", v.selection);
    w.field("selected_tracks", v.selected_tracks);
    w.field("selected_clips", v.selected_clips);
    w.field("selected_sources", v.selected_sources);
    w.field("playhead", v.playhead);
    w.field("grid", grid_for_file(v.grid, "the grid step"));
    w.field("nudge", grid_for_file(v.nudge, "the nudge step"));
    w.field("grid_lines", v.grid_lines);
    w.field("main_counter", v.main_counter);
    w.field("sub_counter", v.sub_counter);
    w.field("zoom", v.zoom);
    w.field("rulers", v.rulers);
    w.field("link_timeline_edit", v.link_timeline_edit);
    w.field("link_track_edit", v.link_track_edit);
    w.field("insertion_follows_playback", v.insertion_follows_playback);
    w.field("loop_playback", v.loop_playback);
    w.field("pre_post_roll", v.pre_post_roll);
    w.field("pre_roll", v.pre_roll);
    w.field("post_roll", v.post_roll);
    w.field("tab_to_transient", v.tab_to_transient);
    w.field("automation_follows_edit", v.automation_follows_edit);
    w.field("markers_follow_edit", v.markers_follow_edit);
    w.field("layered_editing", v.layered_editing);
    w.field("mirrored_midi", v.mirrored_midi);
    w.field("click", v.click);
    w.field("countoff", v.countoff);
    w.field("countoff_bars", v.countoff_bars);
    w.field("midi_merge", v.midi_merge);
    w.field("record_mode", v.record_mode);
    w.field("loop_record", v.loop_record);
    w.field("quickpunch", v.quickpunch);
    w.field("scrolling", v.scrolling);
    w.field("solo_mode", v.solo_mode);
    w.field("pre_fader_metering", v.pre_fader_metering);
    w.field("delay_compensation", v.delay_compensation);
    w.field("keyboard_focus", v.keyboard_focus);
    w.field("timeline_selection", v.timeline_selection);
    w.key("flags");
    w.begin_array();
    // Text settings go out here too, as "name=text" strings. The set is sorted, so equal flags
    // give the same list whatever order they were set in.
    for (const auto& f : *v.flags) w.string(f);
    w.end_array();
    w.key("values");
    w.begin_object();
    for (const auto& [k, x] : *v.values) {
        // Left out rather than replaced, as no default for a named value is known here; after
        // loading, value() returns none for it.
        if (!std::isfinite(x)) {
            warn_non_finite_dropped(fmt::format("the setting {}", k));
            continue;
        }
        w.key(k);
        w.number(x);
    }
    w.end_object();
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, EditState& out) {
    using json::Presence;
    using E = EditState;
    // Listed in the order in which write_json emits the keys. The selected clips and sources, the
    // grid lines, the flags and the values are Defaulted, so files without them can still be read.
    static constexpr json::FieldSpec kFields[] = {
        json::field<&E::tool>("tool"),
        json::field<&E::edit_mode>("edit_mode"),
        json::field<&E::selection>("selection"),
        json::field<&E::selected_tracks>("selected_tracks"),
        json::field<&E::selected_clips>("selected_clips", Presence::Defaulted),
        json::field<&E::selected_sources>("selected_sources", Presence::Defaulted),
        json::field<&E::playhead>("playhead"),
        json::field<&E::grid>("grid"),
        json::field<&E::nudge>("nudge"),
        json::field<&E::grid_lines>("grid_lines", Presence::Defaulted),
        json::field<&E::main_counter>("main_counter"),
        json::field<&E::sub_counter>("sub_counter", Presence::Optional),
        json::field<&E::zoom>("zoom"),
        json::field<&E::rulers>("rulers"),
        json::field<&E::link_timeline_edit>("link_timeline_edit"),
        json::field<&E::link_track_edit>("link_track_edit"),
        json::field<&E::insertion_follows_playback>("insertion_follows_playback"),
        json::field<&E::loop_playback>("loop_playback"),
        json::field<&E::pre_post_roll>("pre_post_roll"),
        json::field<&E::pre_roll>("pre_roll"),
        json::field<&E::post_roll>("post_roll"),
        json::field<&E::tab_to_transient>("tab_to_transient"),
        json::field<&E::automation_follows_edit>("automation_follows_edit"),
        json::field<&E::markers_follow_edit>("markers_follow_edit"),
        json::field<&E::layered_editing>("layered_editing"),
        json::field<&E::mirrored_midi>("mirrored_midi"),
        json::field<&E::click>("click"),
        json::field<&E::countoff>("countoff"),
        json::field<&E::countoff_bars>("countoff_bars"),
        json::field<&E::midi_merge>("midi_merge"),
        json::field<&E::record_mode>("record_mode"),
        json::field<&E::loop_record>("loop_record"),
        json::field<&E::quickpunch>("quickpunch"),
        json::field<&E::scrolling>("scrolling"),
        json::field<&E::solo_mode>("solo_mode"),
        json::field<&E::pre_fader_metering>("pre_fader_metering"),
        json::field<&E::delay_compensation>("delay_compensation"),
        json::field<&E::keyboard_focus>("keyboard_focus"),
        json::field<&E::timeline_selection>("timeline_selection"),
        json::FieldSpec{"flags", Presence::Defaulted, &read_flags},
        json::FieldSpec{"values", Presence::Defaulted, &read_values},
    };
    EditState e;
    // Starts from an empty set whatever flags a new EditState begins with, so a file without the
    // "flags" key loads with no flag on instead of picking up defaults it never stored.
    e.flags = Cow<SettingFlags>();
    if (auto r = json::read_record(v, e, "EditState", kFields); !r) return r;
    out = std::move(e);
    return {};
}

}  // namespace quorvane::model

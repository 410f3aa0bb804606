/*
 * Converts the UI settings record to and from JSON and carries out the edits that touch several of
 * its fields. One table, kKeys, drives both directions: the writer walks it to emit the keys, and
 * the reader gets the field specs copied out of it. Readers assign their output last, so a failed
 * read leaves the caller's value alone. Reading checks the form of the JSON, while the docking
 * rules are checked in a separate validation step; ui_set merges, reads, validates and then
 * replaces the record, in that order.
 */
#include <cmath>
#include "gui/layout/ui_settings.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/try.h"
#include "docking/model_json.h"
#include "json/record.h"
#include "json/writer.h"

namespace quorvane::gui {

namespace {

// Indexed by the enum's numeric value when writing, and the position found when reading is cast
// back to the enum, so the order must follow MainWindow: "Mix" sits at 1 because MainWindow::Mix
// is 1.
constexpr std::array<std::string_view, 2> kWindowNames = {"Edit", "Mix"};
// Must follow ThemeMode::Kind in the same way: System 0, Light 1, Dark 2. Swapping two names would
// make existing files load the wrong theme without any error.
constexpr std::array<std::string_view, 3> kThemeNames = {"system", "light", "dark"};

// What "view.mix_section" "all" shows, in this order.
const std::vector<std::string> kAllMixSections = {"inserts_ae", "inserts_fj", "sends_ae", "sends_fj",
                                                  "io",         "comments",   "color"};

// One key of the record: how it is read (a missing key keeps the default already
// in the record) and how it is written.
struct UiKey {
    json::FieldSpec spec;
    // A plain function pointer gives entries for members of different types one common signature,
    // so they fit in a single constexpr table.
    void (*write)(json::Writer& w, const UiState& s);
};

template <auto Member>
struct MemberWriter;
// The partial specialization takes the member pointer apart into the field type F and the pointer
// itself, which yields one write function per UiState field.
template <class F, F UiState::*Member>
struct MemberWriter<Member> {
    static void write(json::Writer& w, const UiState& s) {
        using json::write_json;
        // The call is unqualified so that the member's type selects the overload, be it one of the
        // JSON layer's, one for this record's own types or one from the docking namespace.
        write_json(w, s.*Member);
    }
};

// A non-finite number would be written as null, which the reader refuses: the whole
// file, with every other setting in it, would then be lost at the next start. Such a
// value is written as its default instead.
void write_ui_scale(json::Writer& w, const UiState& s) {
    w.number(std::isfinite(s.ui_scale) ? s.ui_scale : UiState{}.ui_scale);
}

// Reader and writer come from the same member pointer, so a key cannot be read into one field and
// written from another.
template <auto Member>
constexpr UiKey key(std::string_view name) {
    return UiKey{json::field<Member>(name, json::Presence::Defaulted), &MemberWriter<Member>::write};
}

// The order here is the order of the written keys and of the specs handed to the reader, where it
// decides which element of the positional array form belongs to which field. A new entry goes at
// the place its field has in UiState.
constexpr UiKey kKeys[] = {
    key<&UiState::docking>("docking"),
    key<&UiState::mix_docking>("mix_docking"),
    key<&UiState::window>("window"),
    key<&UiState::show_tracks_list>("show_tracks_list"),
    key<&UiState::show_clip_list>("show_clip_list"),
    key<&UiState::show_transport>("show_transport"),
    key<&UiState::show_memory_locations>("show_memory_locations"),
    key<&UiState::show_big_counter>("show_big_counter"),
    key<&UiState::show_undo_history>("show_undo_history"),
    key<&UiState::show_session_info>("show_session_info"),
    key<&UiState::show_audio_health>("show_audio_health"),
    key<&UiState::show_about>("show_about"),
    key<&UiState::show_midi_editor>("show_midi_editor"),
    key<&UiState::show_universe>("show_universe"),
    key<&UiState::narrow_mix>("narrow_mix"),
    key<&UiState::mix_views>("mix_views"),
    key<&UiState::edit_views>("edit_views"),
    key<&UiState::plugin_windows>("plugin_windows"),
    key<&UiState::renderbay>("renderbay"),
    key<&UiState::status>("status"),
    key<&UiState::show_automation>("show_automation"),
    key<&UiState::show_color_palette>("show_color_palette"),
    key<&UiState::show_disk_usage>("show_disk_usage"),
    key<&UiState::show_system_usage>("show_system_usage"),
    key<&UiState::show_task_manager>("show_task_manager"),
    key<&UiState::show_metadata>("show_metadata"),
    key<&UiState::show_event_list>("show_event_list"),
    key<&UiState::show_midi_keyboard>("show_midi_keyboard"),
    key<&UiState::show_workspace>("show_workspace"),
    key<&UiState::show_configurations>("show_configurations"),
    key<&UiState::show_playback_engine>("show_playback_engine"),
    key<&UiState::show_io_setup>("show_io_setup"),
    key<&UiState::show_shortcuts>("show_shortcuts"),
    key<&UiState::show_clip_effects>("show_clip_effects"),
    key<&UiState::show_vevu_zudavaroz>("show_vevu_zudavaroz"),
    key<&UiState::show_tempo_ops>("show_tempo_ops"),
    key<&UiState::show_time_ops>("show_time_ops"),
    key<&UiState::show_midi_ops>("show_midi_ops"),
    key<&UiState::show_rtp>("show_rtp"),
    key<&UiState::show_score>("show_score"),
    key<&UiState::show_search>("show_search"),
    key<&UiState::show_video>("show_video"),
    key<&UiState::show_video_universe>("show_video_universe"),
    key<&UiState::video_burn_in>("video_burn_in"),
    key<&UiState::workspace_dir>("workspace_dir"),
    key<&UiState::configurations>("configurations"),
    key<&UiState::theme>("theme"),
    key<&UiState::window_size>("window_size"),
    key<&UiState::window_maximized>("window_maximized"),
    UiKey{json::field<&UiState::ui_scale>("ui_scale", json::Presence::Defaulted), &write_ui_scale},
};
// Catches an entry added or dropped without adjusting kUiKeyCount, which also sizes kFieldSpecs.
// Only the counts are compared, so a key listed twice in place of another would still pass.
static_assert(std::size(kKeys) == kUiKeyCount);

// Derived from kKeys at compile time, so the reader's list of fields cannot drift from the
// writer's.
constexpr auto kFieldSpecs = [] {
    std::array<json::FieldSpec, kUiKeyCount> specs{};
    for (std::size_t i = 0; i < kUiKeyCount; ++i) specs[i] = kKeys[i].spec;
    return specs;
}();

// A fixed ASCII set: the answer does not depend on the locale, and bytes above 127 are simply not
// white space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// ---- Small types ---------------------------------------------------------------------------

std::optional<ThemeMode> ThemeMode::parse(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // The text is trimmed by now, so " Dark\n" matches here, while an all-blank text has become
    // empty and falls through to no result.
    if (base::iequals(text, "dark")) return ThemeMode::Dark;
    if (base::iequals(text, "light")) return ThemeMode::Light;
    if (base::iequals(text, "system")) return ThemeMode::System;
    return std::nullopt;
}

std::string_view ThemeMode::id() const { return kThemeNames[static_cast<std::size_t>(kind_)]; }

JsonSnapshot::JsonSnapshot() : value_(std::make_unique<json::Value>()) {}
JsonSnapshot::JsonSnapshot(const json::Value& v) : value_(std::make_unique<json::Value>(v)) {}
// Copies through value(), so copying a moved-from snapshot yields a real JSON null instead of
// dereferencing an empty pointer.
JsonSnapshot::JsonSnapshot(const JsonSnapshot& other) : value_(std::make_unique<json::Value>(other.value())) {}
JsonSnapshot::JsonSnapshot(JsonSnapshot&& other) noexcept : value_(std::move(other.value_)) {}
JsonSnapshot& JsonSnapshot::operator=(const JsonSnapshot& other) {
    // The new value is built before the old one is released, so an allocation that throws leaves
    // this snapshot as it was.
    if (this != &other) value_ = std::make_unique<json::Value>(other.value());
    return *this;
}
JsonSnapshot& JsonSnapshot::operator=(JsonSnapshot&& other) noexcept {
    value_ = std::move(other.value_);
    return *this;
}
JsonSnapshot::~JsonSnapshot() = default;

const json::Value& JsonSnapshot::value() const {
    // A moved-from snapshot reads as null.
    static const json::Value null_value;
    return value_ ? *value_ : null_value;
}

// Because it compares through value(), a moved-from snapshot equals one that holds null.
bool operator==(const JsonSnapshot& a, const JsonSnapshot& b) { return a.value() == b.value(); }

// ---- Record operations ------------------------------------------------------------------------

UiState UiState::defaults() { return UiState{}; }

// Changes the record only. Flags outside this group, such as show_about or show_midi_editor, keep
// their values.
void UiState::hide_floating() {
    plugin_windows.clear();
    show_transport = false;
    show_memory_locations = false;
    show_big_counter = false;
    show_undo_history = false;
    show_session_info = false;
    show_audio_health = false;
    renderbay.reset();
}

// Ids are not checked against a list, so an unknown one is simply appended. Hiding and showing
// again moves a section to the end: {"io", "color"} toggled with "io" gives {"color"}, and toggled
// once more gives {"color", "io"}.
std::expected<void, std::string> UiState::toggle_mix_section(std::string_view section) {
    if (section.empty()) return std::unexpected(std::string("`section` required"));
    if (section == "minimal") {
        mix_views.clear();
    } else if (section == "all") {
        mix_views = kAllMixSections;
    } else if (std::find(mix_views.begin(), mix_views.end(), section) != mix_views.end()) {
        // Erases every match, so an id that was loaded twice disappears with one toggle.
        std::erase(mix_views, section);
    } else {
        mix_views.emplace_back(section);
    }
    return {};
}

// Both workspaces are checked before anything changes, so an early return on an error leaves the
// saved configurations untouched.
std::expected<std::size_t, std::string> UiState::save_configuration(bool as_new) {
    QV_TRY_VOID(docking.validate());
    QV_TRY_VOID(mix_docking.validate_mix());
    // Snapshots never nest.
    UiState copy = *this;
    // Without this, each snapshot would carry all the earlier ones and the settings file would
    // grow with every save.
    copy.configurations.clear();
    JsonSnapshot snapshot(to_value(copy));
    if (as_new || configurations.empty()) {
        // The number is taken before the append: with two configurations stored, the new one
        // becomes "Configuration 3".
        configurations.push_back(
            Configuration{fmt::format("Configuration {}", configurations.size() + 1), std::move(snapshot)});
    } else {
        // The list is not empty in this branch, so back() is valid; the entry keeps its name and
        // only its snapshot changes.
        configurations.back().snapshot = std::move(snapshot);
    }
    return configurations.size();
}

// ---- JSON ------------------------------------------------------------------------------------

void write_json(json::Writer& w, MainWindow window) { w.string(kWindowNames[static_cast<std::size_t>(window)]); }

void write_json(json::Writer& w, ThemeMode theme) { w.string(theme.id()); }

void write_json(json::Writer& w, const PluginWindow& window) {
    w.begin_array();
    // Written as unsigned because kInstrumentSlot in the slot field is the largest 64-bit value,
    // which no signed integer or double could carry exactly.
    w.unsigned_integer(window.track);
    w.unsigned_integer(window.slot);
    w.end_array();
}

void write_json(json::Writer& w, const Configuration& configuration) {
    w.begin_array();
    w.string(configuration.name);
    w.value(configuration.snapshot.value());
    w.end_array();
}

void write_json(json::Writer& w, const WindowSize& size) {
    // Non-finite sizes are written as the default size (see write_ui_scale).
    const bool finite = std::isfinite(size.width) && std::isfinite(size.height);
    // One bad dimension replaces both, so an infinite width with a height of 900 is written as
    // [1600, 1000] and not as a mix of the two sizes.
    const WindowSize written = finite ? size : WindowSize{};
    w.begin_array();
    w.number(written.width);
    w.number(written.height);
    w.end_array();
}

void write_json(json::Writer& w, const UiState& state) {
    w.begin_object();
    for (const auto& k : kKeys) {
        w.key(k.spec.name);
        k.write(w, state);
    }
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, MainWindow& out) {
    auto i = json::read_unit_variant(v, kWindowNames);
    if (!i) return std::unexpected(i.error());
    out = static_cast<MainWindow>(*i);
    return {};
}

json::Result<void> read_json(const json::Value& v, ThemeMode& out) {
    auto i = json::read_unit_variant(v, kThemeNames);
    if (!i) return std::unexpected(i.error());
    out = ThemeMode(static_cast<ThemeMode::Kind>(*i));
    return {};
}

json::Result<void> read_json(const json::Value& v, PluginWindow& out) {
    if (auto r = json::check_pair(v); !r) return r;
    // Filled locally, so a good track followed by a bad slot does not leave a half-changed window
    // in the output.
    PluginWindow w;
    if (auto r = json::read_json(json::array_at(v, 0), w.track); !r) return r;
    if (auto r = json::read_json(json::array_at(v, 1), w.slot); !r) return r;
    out = w;
    return {};
}

json::Result<void> read_json(const json::Value& v, Configuration& out) {
    if (auto r = json::check_pair(v); !r) return r;
    Configuration c;
    if (auto r = json::read_json(json::array_at(v, 0), c.name); !r) return r;
    // The snapshot is taken as whatever JSON value stands there; it is not read as a UiState at
    // this point.
    c.snapshot = JsonSnapshot(json::array_at(v, 1));
    out = std::move(c);
    return {};
}

json::Result<void> read_json(const json::Value& v, WindowSize& out) {
    constexpr std::string_view kExpected = "an array of length 2";
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
    // Too few and too many elements are told apart in the error text, and both are ruled out
    // before v[0] and v[1] are used.
    if (v.size() < 2) return std::unexpected(json::invalid_length(v.size(), kExpected));
    if (v.size() > 2) return std::unexpected(json::invalid_length(v.size(), "fewer elements in array"));
    WindowSize size;
    if (auto r = json::read_json(v[0], size.width); !r) return r;
    if (auto r = json::read_json(v[1], size.height); !r) return r;
    // A number too large for a 32-bit float reads as infinity, which the writer
    // stores as the default size: read it as that default, so what is read is
    // what the next save keeps.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) size = WindowSize{};
    // For example, [1e39, 900] exceeds the float range of about 3.4e38 in its first element and
    // arrives here as 1600 by 1000.
    out = size;
    return {};
}

json::Result<void> read_json(const json::Value& v, UiState& out) {
    // Every key that is absent keeps the default; a wrong value drops the whole read.
    UiState state;
    if (auto r = json::read_record(v, state, "UiState", kFieldSpecs); !r) return r;
    // As with the window size: a scale beyond the 32-bit range is the default.
    if (!std::isfinite(state.ui_scale)) state.ui_scale = UiState{}.ui_scale;
    out = std::move(state);
    return {};
}

json::Value to_value(const UiState& state) {
    json::Value v;
    json::to_value_of(state, v);
    return v;
}

std::string to_pretty_text(const UiState& state) { return json::to_text_of(state, json::Style::Pretty); }

// ---- The settings file -------------------------------------------------------------------------

std::optional<std::string> check_workspace_entry(std::string_view key, const json::Value& value) {
    Workspace ws;
    if (auto r = docking::read_json(value, ws); !r) return r.error().message;
    // Any key other than "mix_docking" gets the Edit rules. An empty object under "mix_docking" is
    // refused: the missing layout is filled from the Edit default, which contains the Clips and
    // MIDI panels.
    auto valid = key == "mix_docking" ? ws.validate_mix() : ws.validate();
    if (!valid) return valid.error();
    return std::nullopt;
}

// Success means the form is right and nothing more; the docking rules still need
// validate_ui_state.
std::expected<UiState, std::string> read_ui_state(const json::Value& value) {
    UiState state;
    if (auto r = read_json(value, state); !r) return std::unexpected(r.error().message);
    return state;
}

std::optional<std::string> validate_ui_state(const UiState& state) {
    if (auto r = state.docking.validate(); !r) return r.error();
    if (auto r = state.mix_docking.validate_mix(); !r) return r.error();
    return std::nullopt;
}

void clear_transient(UiState& state) {
    state.plugin_windows.clear();
    state.status.clear();
}

std::expected<std::string, std::string> write_ui_pretty(const UiState& state) { return to_pretty_text(state); }

// ---- "ui.set" ------------------------------------------------------------------------------------

std::expected<json::Value, std::string> ui_set(UiState& state, const json::Value& params) {
    // Starting from the full current record makes keys absent from the parameters keep their
    // present values instead of falling back to defaults.
    json::Value merged = to_value(state);
    if (params.is_object()) {
        // The merge is one level deep: {"window_size": [800, 600]} changes only that key, but a
        // "docking" object replaces the whole workspace value, and keys missing inside it take
        // defaults rather than the current layout.
        for (const auto& [k, v] : params.items()) merged[k] = v;
    }
    auto next = read_ui_state(merged);
    if (!next) return std::unexpected(fmt::format("bad ui state: {}", next.error()));
    if (auto problem = validate_ui_state(*next)) return std::unexpected(std::move(*problem));
    // Reached only after both checks, so the steps above can return without having to undo
    // anything.
    state = std::move(*next);
    json::Value answer = json::Value::object();
    // Built from the new record rather than from the merged input, so the caller sees what was
    // really stored, for instance the default size in place of a width that overflowed.
    answer["ui"] = to_value(state);
    return answer;
}

}  // namespace quorvane::gui

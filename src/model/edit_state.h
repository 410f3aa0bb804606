#pragma once
// The persisted state of the edit window and the session's option switches,
// with the session settings store: open collections of switches, text settings
// and numbers that the commands keep without a field of their own.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "model/cow.h"
#include "model/ids.h"
#include "time/format.h"
#include "time/grid.h"
#include "time/time.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::model {

enum class EditMode : std::uint8_t { Shuffle, Slip, Spot, Grid, GridRelative };
enum class Tool : std::uint8_t { Zoom, Trim, Selector, Grabber, Scrubber, Pencil, Smart };
// The sample format of recordings and bounces.
enum class BitDepthSetting : std::uint8_t { Int16, Int24, Float32 };

// JSON names, which are also the debug texts ("GridRelative", "Int24").
std::string_view name(EditMode v);
std::string_view name(Tool v);
std::string_view name(BitDepthSetting v);

// The whole text, ASCII letters folded, matched against the ids ("slip",
// "absolute_grid", "rel_grid"...); nothing is trimmed.
std::optional<EditMode> edit_mode_from_id(std::string_view text);
std::optional<Tool> tool_from_id(std::string_view text);

struct ZoomState {
    // Timeline samples per screen pixel.
    double samples_per_px = 1024.0;
    // The timeline position at the window's left edge.
    std::int64_t scroll = 0;
    // Vertical magnification of waveforms.
    float waveform_zoom = 1.0f;
    // Samples per pixel of zoom presets 1 to 5.
    std::array<double, 5> presets = {64.0, 256.0, 1024.0, 4096.0, 16384.0};

    friend bool operator==(const ZoomState&, const ZoomState&) = default;
};

// Transparent comparators: names are looked up as views, without a string.
using SettingFlags = std::set<std::string, std::less<>>;
using SettingValues = std::map<std::string, double, std::less<>>;

struct EditState {
    Tool tool = Tool::Smart;
    EditMode edit_mode = EditMode::Slip;
    // Its start is the insertion point; only start < end marks a span.
    time::Range selection;
    std::vector<TrackId> selected_tracks;
    std::vector<ClipId> selected_clips;
    std::vector<SourceId> selected_sources;
    std::int64_t playhead = 0;
    time::GridValue grid = time::GridValue::Note{};
    time::GridValue nudge = time::GridValue::Seconds{1.0};
    bool grid_lines = true;
    time::TimeFormat main_counter = time::TimeFormat::MinSecs;
    // Absent hides the sub counter.
    std::optional<time::TimeFormat> sub_counter = time::TimeFormat::Samples;
    ZoomState zoom;
    std::vector<std::string> rulers = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
    bool link_timeline_edit = true;
    bool link_track_edit = false;
    bool insertion_follows_playback = false;
    bool loop_playback = false;
    bool pre_post_roll = false;
    std::int64_t pre_roll = 96000;
    std::int64_t post_roll = 96000;
    bool tab_to_transient = false;
    bool automation_follows_edit = true;
    bool markers_follow_edit = false;
    bool layered_editing = false;
    bool mirrored_midi = false;
    bool click = false;
    bool countoff = false;
    std::uint32_t countoff_bars = 2;
    bool midi_merge = false;
    // "normal", "destructive" or "trackpunch"; any text is kept.
    std::string record_mode = "normal";
    bool loop_record = false;
    bool quickpunch = false;
    // "none", "after_playback", "page", "continuous" or "center".
    std::string scrolling = "page";
    // "sip", "afl" or "pfl", with "+xor" for exclusive solo.
    std::string solo_mode = "sip";
    bool pre_fader_metering = false;
    bool delay_compensation = true;
    // "commands", "clips", "groups" or "none".
    std::string keyboard_focus = "commands";
    time::Range timeline_selection;
    // Settings store: switches (on while present) and text settings
    // ("name=text"), sorted byte-wise. Shared between snapshots until written.
    Cow<SettingFlags> flags = default_flag_store();
    // Settings store: numbers by name, sorted byte-wise.
    Cow<SettingValues> values;

    // The five switches a new edit state starts with; every new state shares
    // one copy of them until it changes its own.
    static Cow<SettingFlags> default_flag_store();

    // The settings store. Names are lower case and dotted ("view.clip.name").
    bool flag(std::string_view name) const;
    void set_flag(std::string_view name, bool on);
    // Switches one of a group of alternatives on and the others off.
    void choose_flag(std::span<const std::string_view> group, std::string_view chosen);
    // The text of the first entry (in set order) that begins with name + "=".
    std::optional<std::string_view> text_setting(std::string_view name) const;
    // Replaces every entry of the setting; the text is trimmed and cut to 200
    // characters, and an empty or blank text (or none) clears the setting.
    void set_text_setting(std::string_view name, std::optional<std::string_view> text);
    std::optional<double> value(std::string_view name) const;
    // Stores `v` brought into low..high; a value that is not a number clears
    // the setting, since the store keeps finite numbers only.
    void set_value(std::string_view name, double v, double low, double high);
    void clear_value(std::string_view name);

    friend bool operator==(const EditState&, const EditState&) = default;
};

// Text settings keep at most this many characters.
inline constexpr std::size_t kMaxSettingChars = 200;

void write_json(json::Writer& w, EditMode v);
json::Result<void> read_json(const json::Value& v, EditMode& out);
void write_json(json::Writer& w, Tool v);
json::Result<void> read_json(const json::Value& v, Tool& out);
void write_json(json::Writer& w, BitDepthSetting v);
json::Result<void> read_json(const json::Value& v, BitDepthSetting& out);
// Numbers that are not finite are written as the repaired or default value
// (a number of the settings store is left out), each with a warning.
void write_json(json::Writer& w, const ZoomState& v);
json::Result<void> read_json(const json::Value& v, ZoomState& out);
void write_json(json::Writer& w, const EditState& v);
// A missing "flags" reads as an empty set and a missing "sub_counter" as
// absent: the defaults of a new edit state exist only in a new one.
json::Result<void> read_json(const json::Value& v, EditState& out);

}  // namespace quorvane::model

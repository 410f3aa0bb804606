#pragma once
// The persisted UI settings (`UiState`): which main window shows, the docking
// workspaces of both main windows, which windows and panels are open, view
// choices, theme, window geometry and scale. One record lives in the GUI for the
// whole run; the settings store reads and writes it as "ui.json".
//
// Two JSON forms carry the same 50 keys: the file form (pretty text, keys in
// declaration order, 32-bit floats in their shortest form) and the value form (a
// JSON value, keys sorted, floats widened exactly). The reader is lenient about
// absence (a missing key takes its default, an unknown key is ignored) and strict
// about form (a value of the wrong kind fails the whole read).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/layout/workspace.h"
#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {
class Writer;
}

namespace quorvane::gui {

using docking::Workspace;

// JSON "Edit" or "Mix".
enum class MainWindow : std::uint8_t { Edit, Mix };

// JSON "system", "light" or "dark".
class ThemeMode {
public:
    enum class Kind : std::uint8_t { System, Light, Dark };
    using enum Kind;

    constexpr ThemeMode() = default;
    constexpr ThemeMode(Kind kind) : kind_(kind) {}
    constexpr operator Kind() const { return kind_; }
    constexpr Kind kind() const { return kind_; }

    // Leading and trailing white space stripped, ASCII letter case ignored:
    // "dark", "light" or "system"; anything else gives nothing.
    static std::optional<ThemeMode> parse(std::string_view text);
    std::string_view id() const;

private:
    Kind kind_ = Kind::Dark;
};

// An open plug-in window. JSON [track, slot].
struct PluginWindow {
    // The slot of a track's instrument rather than an insert.
    static constexpr std::uint64_t kInstrumentSlot = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t track = 0;
    std::uint64_t slot = 0;

    friend bool operator==(const PluginWindow&, const PluginWindow&) = default;
};

// A JSON value owned by a record: copies are deep, equality compares contents.
class JsonSnapshot {
public:
    JsonSnapshot();  // null
    explicit JsonSnapshot(const json::Value& v);
    JsonSnapshot(const JsonSnapshot& other);
    JsonSnapshot(JsonSnapshot&& other) noexcept;
    JsonSnapshot& operator=(const JsonSnapshot& other);
    JsonSnapshot& operator=(JsonSnapshot&& other) noexcept;
    ~JsonSnapshot();

    const json::Value& value() const;
    friend bool operator==(const JsonSnapshot& a, const JsonSnapshot& b);

private:
    std::unique_ptr<json::Value> value_;
};

// A saved window configuration. JSON [name, snapshot].
struct Configuration {
    std::string name;
    JsonSnapshot snapshot;  // the value form of the settings, with no configurations

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// Inner size of the application window in points. JSON [width, height].
struct WindowSize {
    float width = 1600.0f;
    float height = 1000.0f;

    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

inline constexpr std::size_t kUiKeyCount = 50;

// Nesting bound for parsing the settings file (json::ParseOptions::max_depth). A
// docking layout may be 64 levels deep and takes two JSON levels per level, so a
// record that validates, with such layouts inside a saved window configuration,
// nests about 136 deep: the JSON reader's general default of 128 would refuse a
// file this program wrote and every setting in it would be lost.
inline constexpr std::size_t kUiJsonMaxDepth = 256;

// Fields in declaration order, which is the order of the keys in both JSON forms
// and of the elements of the positional (array) form. Default-constructed, the
// record holds the defaults.
struct UiState {
    Workspace docking = Workspace::defaults();                  // the Edit window's
    Workspace mix_docking = ::quorvane::gui::docking::mix_default();  // the Mix window's
    MainWindow window = MainWindow::Edit;
    bool show_tracks_list = true;
    bool show_clip_list = true;
    bool show_transport = false;
    bool show_memory_locations = false;
    bool show_big_counter = false;
    bool show_undo_history = false;
    bool show_session_info = false;
    bool show_audio_health = false;
    bool show_about = false;
    bool show_midi_editor = false;
    bool show_universe = false;
    bool narrow_mix = false;
    std::vector<std::string> mix_views = {"inserts_ae", "sends_ae", "io", "color"};
    std::vector<std::string> edit_views = {"color"};
    std::vector<PluginWindow> plugin_windows;
    std::optional<std::string> renderbay;  // process id of the offline-processing window
    std::string status;                    // the status line: latest error or notice
    bool show_automation = false;
    bool show_color_palette = false;
    bool show_disk_usage = false;
    bool show_system_usage = false;
    bool show_task_manager = false;
    bool show_metadata = false;
    bool show_event_list = false;
    bool show_midi_keyboard = false;
    bool show_workspace = false;
    bool show_configurations = false;
    bool show_playback_engine = false;
    bool show_io_setup = false;
    bool show_shortcuts = false;
    bool show_clip_effects = false;
    bool show_vevu_zudavaroz = false;
    bool show_tempo_ops = false;
    bool show_time_ops = false;
    bool show_midi_ops = false;
    bool show_rtp = false;
    bool show_score = false;
    bool show_search = false;
    bool show_video = false;
    bool show_video_universe = false;
    bool video_burn_in = false;
    std::string workspace_dir;
    std::vector<Configuration> configurations;
    ThemeMode theme = ThemeMode::Dark;
    WindowSize window_size;
    bool window_maximized = false;
    float ui_scale = 1.0f;

    // A fresh record of the defaults.
    static UiState defaults();

    // Closes the floating windows: no plug-in windows, the six floating tool
    // windows closed and the offline-processing window closed.
    void hide_floating();
    // "minimal" empties the Mix window's sections, "all" shows the standard
    // seven, any other id is removed when shown and appended when not. An empty
    // id fails with "`section` required".
    std::expected<void, std::string> toggle_mix_section(std::string_view section);
    // Saves the current settings as a window configuration: appended as
    // "Configuration {n}" when `as_new` (or when there is none yet), else
    // replacing the last one's snapshot. Both workspaces must validate. Gives the
    // number of configurations.
    std::expected<std::size_t, std::string> save_configuration(bool as_new);

    friend bool operator==(const UiState&, const UiState&) = default;
};

// ---- JSON forms --------------------------------------------------------------------------

void write_json(json::Writer& w, MainWindow window);
void write_json(json::Writer& w, ThemeMode theme);
void write_json(json::Writer& w, const PluginWindow& window);
void write_json(json::Writer& w, const Configuration& configuration);
void write_json(json::Writer& w, const WindowSize& size);
void write_json(json::Writer& w, const UiState& state);
json::Result<void> read_json(const json::Value& v, MainWindow& out);
json::Result<void> read_json(const json::Value& v, ThemeMode& out);
json::Result<void> read_json(const json::Value& v, PluginWindow& out);
json::Result<void> read_json(const json::Value& v, Configuration& out);
json::Result<void> read_json(const json::Value& v, WindowSize& out);
// Object or positional array; workspaces are read but not validated.
json::Result<void> read_json(const json::Value& v, UiState& out);

// The value form (keys sorted).
json::Value to_value(const UiState& state);
// The file form: pretty text, two-space indentation, no final newline.
std::string to_pretty_text(const UiState& state);

// ---- The settings file (what the settings store plugs in) ------------------------------------

// Reads the value of "docking" (checked as the Edit workspace) or "mix_docking"
// (checked as the Mix workspace); an error text when it is unusable, so the
// start-up repair drops the key and its default takes its place.
std::optional<std::string> check_workspace_entry(std::string_view key, const json::Value& value);
// The lenient reader; the error is the JSON layer's text.
std::expected<UiState, std::string> read_ui_state(const json::Value& value);
// `docking` with Workspace::validate, then `mix_docking` with validate_mix.
std::optional<std::string> validate_ui_state(const UiState& state);
// Empties what is never written to the file: `plugin_windows` and `status`.
void clear_transient(UiState& state);
// The file form; it cannot fail, the signature is the settings store's.
std::expected<std::string, std::string> write_ui_pretty(const UiState& state);

// ---- "ui.set" -----------------------------------------------------------------------------

// Merges the top-level keys of `params` (when it is an object) into the value
// form of `state`, reads the result back and validates both workspaces; only
// then replaces `state`. Answers {"ui": value form}. Failures leave `state` as it
// was: "bad ui state: {}" with the reader's error, or the validation's message.
std::expected<json::Value, std::string> ui_set(UiState& state, const json::Value& params);

}  // namespace quorvane::gui

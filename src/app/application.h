#pragma once
// The object the window shell calls each frame: it wraps the GUI application
// object's frame logic with what belongs to the program (the parked audio-thread
// log record, the native menu bar, dropped files, the close request, the
// window's remembered size and its title), and saves the settings at exit.
// The window's creation step builds it.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/logging.h"
#include "app/native_menu.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/control/control.h"
#include "gui/control/control_channel.h"
#include "gui/shell/frame_context.h"
#include "gui/layout/ui_settings.h"
#include "imx/input.h"
#include "imx/temp_store.h"
#include "imx/ui.h"
#include "json/value.h"

namespace quorvane::app {

// What the program needs of the GUI modules that sit beside the shell (menus,
// dialogs, windows); bound in one place by `gui_seams`.
struct Seams {
    gui::control::Menus control;
    MenuModel menu_model;
    gui::DrawParts draw;
    // Docking panel bodies by panel kind; an empty one shows the panel's fill.
    std::array<gui::PanelBody, 6> panel_bodies;
    gui::UiCommandTable ui_commands;
    // The unsaved-changes prompt: true when it takes the command over.
    std::function<bool(gui::QuorvaneApp& app, std::string_view id, const json::Value& params)> ask_to_save;
    // The exit step's release of the cached plug-in modules no live instance
    // uses, once the audio has stopped.
    std::function<void()> release_modules;
};

// What the frame step needs of the window each frame.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    // Paths dropped on the window since the last frame, as the window system gave them.
    virtual std::vector<std::string> take_dropped() = 0;
    // The user asked to close the window in this frame.
    virtual bool close_requested() const = 0;
    // False when the window shell does not report it.
    virtual bool maximized() const = 0;
    // The inner rectangle's size in the toolkit's points; nothing when unknown.
    virtual std::optional<imx::Vec2> inner_size() const = 0;
    virtual float zoom() const = 0;
    virtual void close() = 0;
    virtual void cancel_close() = 0;
    virtual void set_title(const std::string& title) = 0;
    // The toolkit's temporary per-context memory.
    virtual imx::TempStore& temp() = 0;
};

// Start-up values carried from `main` into the creation step.
struct StartValues {
    std::unique_ptr<engine::Engine> engine;
    gui::UiState ui;
    std::optional<std::uint16_t> control_port;
    bool no_audio = false;
    std::vector<std::string> paths;
    AppLogger* logger = nullptr;
    std::optional<std::filesystem::path> settings_dir;
    // Autosaves (and takes of unsaved sessions), plug-in presets.
    std::optional<std::filesystem::path> autosave_dir;
    std::optional<std::filesystem::path> presets_dir;
    bool no_prefs = false;
};

// The outside pieces the creation step starts; tests give fakes.
struct CreateEnv {
    // The audio player for a copy of the session; never fails.
    std::function<std::unique_ptr<gui::Player>(engine::Snapshot session)> open_player;
    // Opens the default input device; the shell calls it when a track is
    // armed or monitored and a player exists.
    gui::OpenRecorder open_recorder;
    // Starts the control server; the request receiver.
    std::function<gui::RequestReceiver(std::uint16_t port)> start_control;
    std::shared_ptr<MenuBarLibrary> menu_bar;
    // Wakes the GUI thread from any thread.
    std::function<void()> request_repaint;
    gui::Services services;
};

class App {
public:
    static constexpr std::chrono::seconds kAutoSaveInterval{30};
    static constexpr std::array<float, 4> kClearColor{8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};

    App(std::unique_ptr<gui::QuorvaneApp> app, std::unique_ptr<NativeMenu> menu, AppLogger* logger, Seams seams,
        std::optional<std::filesystem::path> settings_dir, bool no_prefs);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Once per frame, before drawing.
    void logic(gui::FrameContext& ctx, WindowShell& window);
    void ui(imx::Ui& ui) { app_->ui(ui); }
    // The window shell's own storage is not used: all settings live in ui.json.
    void save() {}
    void raw_input_hook(imx::RawInput& raw) { app_->raw_input_hook(raw); }
    // Once, after the last frame.
    void on_exit();

    gui::QuorvaneApp& gui() { return *app_; }
    const Seams& seams() const { return seams_; }
    // The scale written back into the settings each frame.
    float ui_scale = 1.0f;

private:
    std::unique_ptr<gui::QuorvaneApp> app_;
    std::unique_ptr<NativeMenu> menu_;
    AppLogger* logger_;
    Seams seams_;
    std::optional<std::filesystem::path> settings_dir_;
    bool no_prefs_;
};

// The creation step: builds the application object and everything it starts.
std::unique_ptr<App> create_app(StartValues start, CreateEnv env, Seams seams);

// Opens one path given on the command line or dropped on the window; failures
// are only logged.
void open_path(gui::QuorvaneApp& app, const Seams& seams, std::string_view path);

// The window title for the current state.
std::string window_title(gui::QuorvaneApp& app);

// The settings file's format, from the GUI's record.
SettingsFormat<gui::UiState> ui_format();

}  // namespace quorvane::app

/*
 * Brings the program up, runs its frame loop and takes it down again. run() reads the arguments,
 * finds the user's folders, builds the engine with its plug-in services, reads the saved interface
 * state and opens the window, then hands the results to create_app in StartValues and CreateEnv.
 * Each frame then calls the app's logic and after it its ui; two thin adapters, ToolkitFrame and
 * ToolkitWindow, stand between the logic and the real window. Order matters throughout: the log
 * file needs the folders, the window needs the settings, and the app must be gone before its
 * window is.
 */
#include "app/startup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/args.h"
#include "app/audio_system.h"
#include "app/config.h"
#include "app/control_server.h"
#include "app/live_player.h"
#include "app/plugin_windows.h"
#include "app/logging.h"
#include "app/services.h"
#include "app/wiring.h"
#include "au-host/service.h"
#include "base/version.h"
#include "clap-host/service.h"
#include "engine/demo.h"
#include "engine/io/import_job.h"
#include "gui/look/theme.h"
#include "imx/png.h"
#include "log/log.h"
#include "mix/renderer_service.h"
#include "model/session.h"
#include "playback/rtaudio_device.h"
#include "plugin-host/plugin_scan.h"
#include "vst3-host/service.h"

namespace quorvane::app {

namespace {

constexpr std::string_view kTarget = "quorvane";
// The smallest window, and also the least saved size that window_options accepts.
constexpr float kMinWidth = 960.0f;
constexpr float kMinHeight = 600.0f;
// Caps a saved side, which also keeps its conversion from float to int in range.
constexpr float kMaxSide = 16384.0f;

// The frame logic's view of the toolkit and the window.
class ToolkitFrame final : public gui::FrameContext {
public:
    // Holds references only, so the window must outlive each use of this object.
    explicit ToolkitFrame(imx::Window& window) : window_(window), ctx_(window.ctx()) {}

    std::optional<double> input_time() const override { return ctx_.input().time(); }
    int pass_index() const override { return ctx_.pass(); }
    bool pointer_held() const override { return ctx_.input().any_button_down(); }
    bool wants_keyboard() const override {
        // WantTextInput belongs to the current ImGui context, so this window's context is made
        // current for the read and the previous one put back. Without that, a caller working in
        // another context would go on in the wrong one.
        ImGuiContext* prev = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx_.imgui());
        const bool typing = ImGui::GetIO().WantTextInput;
        ImGui::SetCurrentContext(prev);
        return typing;
    }
    // This platform does not say; unknown counts as dark.
    std::optional<bool> system_light() const override { return std::nullopt; }
    // A fixed figure of about 16.7 ms, not a measurement.
    double predicted_frame_time() const override { return 1.0 / 60.0; }
    imx::Rect content_rect() const override { return imx::Rect::from_min_size({}, ctx_.input().screen_size()); }
    void request_repaint() override { ctx_.request_repaint(); }
    void request_repaint_after(double seconds) override { ctx_.request_repaint_after(seconds); }
    void set_fonts(imx::FontDefinitions fonts) override { ctx_.set_fonts(std::move(fonts)); }
    void apply_theme(bool light) override { gui::theme::apply(ctx_, light); }
    std::vector<imx::event::Screenshot> screenshots() const override { return ctx_.input().screenshots(); }
    void request_screenshot(std::uint64_t id) override { ctx_.request_screenshot(id); }
    // The context counts frames from 1 once the first one has begun.
    std::uint64_t cumulative_pass() const override { return ctx_.frame_nr() > 0 ? ctx_.frame_nr() - 1 : 0; }
    std::optional<imx::Vec2> outer_size() const override { return window_.outer_size(); }
    // Reports the work area, the same area that fill_monitor() fills, so the two agree.
    std::optional<imx::Vec2> monitor_size() const override {
        const auto area = window_.monitor_work_area();
        if (!area) return std::nullopt;
        return imx::Vec2{area->width(), area->height()};
    }
    void fill_monitor() override { window_.fill_work_area(); }

private:
    imx::Window& window_;
    imx::Context& ctx_;
};

// The window as the app's logic sees it. Closing goes in steps: close() only asks,
// close_requested() reports a pending request, and cancel_close() takes it back.
class ToolkitWindow final : public WindowShell {
public:
    explicit ToolkitWindow(imx::Window& window) : window_(window) {}

    std::vector<std::string> take_dropped() override { return window_.take_dropped(); }
    bool close_requested() const override { return window_.close_requested(); }
    bool maximized() const override { return window_.maximized(); }
    std::optional<imx::Vec2> inner_size() const override {
        const auto size = window_.inner_size();
        if (!size) return std::nullopt;
        // Divides the zoom out, so the app gets sizes in its own units: 1600 by 1000 at zoom 1.25
        // is reported as 1280 by 800.
        const float zoom = window_.ctx().zoom();
        return imx::Vec2{size->x / zoom, size->y / zoom};
    }
    float zoom() const override { return window_.ctx().zoom(); }
    void close() override { window_.request_close(); }
    void cancel_close() override { window_.cancel_close(); }
    void set_title(const std::string& title) override { window_.set_title(title); }
    imx::TempStore& temp() override { return window_.ctx().temp(); }

private:
    imx::Window& window_;
};

// The plug-in scanner: its build puts it beside this program.
std::filesystem::path plugin_scanner_path() {
    // The link names the running binary whatever the current folder or argv[0] is. If it cannot be
    // read, `self` is empty and the result is the bare scanner name, a relative path.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / std::string(plugin_host::plugin_scan::kScannerName);
}

// Zero but in the slow-frame test build (`slow_frames_for_tests`).
std::chrono::milliseconds g_test_frame_delay{0};

const char* os_name() { return "linux"; }

// Settled at compile time, so it names the processor the program was built for.
const char* arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

// Needs the folders, so it runs only after run() has found them. Preferences turned off give no
// warning, as having no file is then expected; a missing or unusable folder does give one.
void attach_log_file(AppLogger& logger, const std::optional<UserFolders>& folders, bool prefs_off) {
    if (prefs_off) {
        logger.no_file();
    } else if (!folders) {
        logger.no_file();
        log::warn(kTarget,
                  "no log file: no settings directory (profile override is empty or platform configuration is "
                  "unavailable)");
    } else if (auto file = logger.attach_dir(folders->logs)) {
        log::info(kTarget, "log file {}", file->string());
    } else {
        log::warn(kTarget, "no log file: {}", file.error());
    }
}

// Does not stop start-up: preferences off, no settings folder, a failed read and a read without a
// value all give the default state. Of these only the failed read is logged.
gui::UiState read_settings(const std::optional<std::filesystem::path>& settings, bool prefs_off) {
    if (prefs_off || !settings) return gui::UiState{};
    auto read = read_ui(*settings / kUiFileName, true, ui_format());
    if (!read) {
        log::warn(kTarget, "{}", read.error());
        return gui::UiState{};
    }
    // The outer result tells whether reading failed, the inner one whether it gave a state.
    return read->value_or(gui::UiState{});
}

}  // namespace

std::string version_line() { return fmt::format("{} ({} {})", base::kVersionText, os_name(), arch_name()); }

imx::WindowOptions window_options(const gui::UiState& ui) {
    imx::WindowOptions o;
    o.title = "Quorvane";
    o.app_id = "org.quorvane.Quorvane";
    const float w = ui.window_size.width;
    const float h = ui.window_size.height;
    // The saved size is taken or refused as a pair: 1200 by 500 fails on its height, so the window
    // opens at 1600 by 1000. NaN and infinity are refused here because converting them to int is
    // undefined.
    const bool usable = std::isfinite(w) && std::isfinite(h) && w >= kMinWidth && h >= kMinHeight;
    // A large size is capped side by side, not refused: 20000 by 1080 opens at 16384 by 1080.
    o.width = usable ? static_cast<int>(std::min(w, kMaxSide)) : 1600;
    o.height = usable ? static_cast<int>(std::min(h, kMaxSide)) : 1000;
    o.min_width = static_cast<int>(kMinWidth);
    o.min_height = static_cast<int>(kMinHeight);
    o.maximized = ui.window_maximized;
    o.clear_color = App::kClearColor;
    // ToolkitWindow::cancel_close() relies on a close request reaching the app first.
    o.intercept_close = true;
    return o;
}

// Must be called before run(), which copies the value once ahead of its loop. A negative delay
// becomes 0, and 5000 ms becomes 2000.
void slow_frames_for_tests(std::chrono::milliseconds delay) {
    g_test_frame_delay = std::clamp(delay, std::chrono::milliseconds{0}, std::chrono::milliseconds{2000});
}

// Returns the process's exit status: 0 after a normal run and after the version or help text, 1
// when no window opens. install() comes ahead of the first log line.
int run(int argc, char** argv) {
    AppLogger* logger = install();
    // Leaves out the program name. With argc 0 both ends of the range are argv, so the list is
    // empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Args args = parse_args(arguments, std::getenv("QUORVANE_CONTROL_PORT"));
    if (args.version) {
        // Prints the bare version, without the system and processor of version_line(). A
        // string_view need not end in NUL, so its length is passed as the precision.
        std::printf("%.*s\n", static_cast<int>(base::kVersionText.size()), base::kVersionText.data());
        return 0;
    }
    if (args.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    log::info(kTarget, "{}", version_line());

    const FolderVars vars = FolderVars::from_environment();
    const auto folders = user_folders_from(vars);
    const bool prefs_off = no_prefs();
    // Files of a version that kept everything in one macOS-style folder move
    // to their places once; a chosen folder (the override) is left alone.
    if (folders && !prefs_off && vars.config_dir == nullptr)
        if (const auto legacy = legacy_folder_from(vars.home))
            for (const MoveNote& note : move_legacy_files(*legacy, *folders)) {
                // A file that stays behind costs a warning, and start-up goes on.
                if (note.moved) log::info(kTarget, "{}", note.text);
                else log::warn(kTarget, "{}", note.text);
            }
    const std::optional<std::filesystem::path> settings =
        folders ? std::optional<std::filesystem::path>(folders->settings) : std::nullopt;
    // Comes after the move above, so the log folder is not opened while older files are still
    // being put in place.
    if (logger) attach_log_file(*logger, folders, prefs_off);

    model::Session session = args.demo ? engine::demo::cached_demo_session() : model::Session::make_default();
    auto engine = std::make_unique<engine::Engine>(std::move(session));
    // Every plug-in bundle is scanned by the scanner program first.
    plugin_host::plugin_scan::set_shared_scanner({plugin_scanner_path()});
    // Commands that render audio offline (bounces, beat detection…) use the mix engine.
    engine->services.mix = mix::make_renderer_service();
    // Hosted VST3 plug-ins: listed through the engine, made by the mix engine's factory.
    engine->services.vst3 = vst3_host::registry_service();
    vst3_host::install_factory();
    install_plugin_windows();
    // CLAP plug-ins and Audio Units (none off macOS) the same way.
    engine->services.clap = clap_host::registry_service();
    clap_host::install_factory();
    engine->services.au = au_host::registry_service();
    au_host::install_factory();
    // Also read after the move, so that settings carried over already count in this run.
    gui::UiState ui = read_settings(settings, prefs_off);

    imx::WindowOptions options = window_options(ui);
    // An icon that cannot be decoded leaves options.icon as it was, and the window still opens.
    if (auto icon = imx::decode_png(icon_png())) options.icon = std::move(*icon);
    else log::warn(kTarget, "app icon: {}", icon.error());

    auto opened = imx::Window::open(options);
    // The one failure that ends start-up; missing folders, settings, icon or sound are all worked
    // around.
    if (!opened) {
        std::fprintf(stderr, "quorvane: %s\n", opened.error().c_str());
        return 1;
    }
    // A plain reference: `opened` keeps ownership until its reset at the very end.
    imx::Window& window = **opened;
    // The toolkit's own memory (where tool windows were) beside the settings.
    if (settings && !prefs_off) window.ctx().set_memory_file(*settings / "gui-memory.ini");

    StartValues start;
    // The local pointer is null after this move, so the engine's services had to be set above.
    start.engine = std::move(engine);
    start.ui = std::move(ui);
    start.control_port = args.control_port;
    start.no_audio = args.no_audio;
    start.paths = args.paths;
    start.logger = logger;
    start.settings_dir = settings;
    // Without user folders, the autosave and presets folders keep the defaults of StartValues.
    if (folders) {
        start.autosave_dir = folders->autosave;
        start.presets_dir = folders->presets;
    }
    start.no_prefs = prefs_off;

    CreateEnv env;
    // Only the chosen sound system is ever opened.
    std::optional<playback::AudioSystem> sound;
    if (!args.no_audio) {
        sound = choose_audio_system(std::getenv("QUORVANE_AUDIO_SYSTEM"), system_audio_probe());
        route_sound_library_messages();
        if (!sound) log::info(kTarget, "no sound system found (no JACK or PulseAudio server, no sound card)");
    }
    // `sound` is empty both when audio is turned off and when no system was found, and the openers
    // are asked for in either case.
    SoundOpeners openers = sound_openers(sound, &system_device);
    env.open_player = std::move(openers.open_player);
    env.open_recorder = std::move(openers.open_recorder);
    env.start_control = [](std::uint16_t port) {
        // Only the requests member of what start() returns is kept. The callback lets the server
        // wake the frame loop, which may be idle when a request comes in.
        return std::move(control_server::start(port, [] { imx::Window::wake(); }).requests);
    };
    env.menu_bar = platform_menu_bar();
    env.request_repaint = [] { imx::Window::wake(); };
    env.services = services();

    std::unique_ptr<App> app = create_app(std::move(start), std::move(env), gui_seams());
    // The hook holds `app` by reference, so it has to be removed before the app is destroyed.
    window.set_raw_input_hook([&app](imx::RawInput& raw) { app->raw_input_hook(raw); });
    ToolkitFrame frame(window);
    ToolkitWindow shell(window);
    // Test-only: every frame takes at least this long, as on a loaded machine,
    // so input arrives in bursts between frames.
    const auto stall = g_test_frame_delay;
    // Runs until run_frame answers false. logic() goes first, so ui() works on the state it left
    // for this frame.
    while (window.run_frame([&](imx::Ui& ui_root) {
        app->logic(frame, shell);
        app->ui(ui_root);
        if (stall.count() > 0) std::this_thread::sleep_for(stall);
    })) {
    }
    // Called while the window, its hook and the adapters all still exist. The hook goes next,
    // since it would otherwise refer to an app that is gone, and then the app itself.
    app->on_exit();
    window.set_raw_input_hook({});
    app.reset();
    // Reads the window dropped are cancelled and end within a block.
    engine::io::end_dropped_jobs();
    // The window goes last; `frame` and `shell` still refer to it and must not be used past this
    // point.
    opened->reset();
    return 0;
}

}  // namespace quorvane::app

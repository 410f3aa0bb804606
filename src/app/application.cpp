#include "app/application.h"
#include "app/live_player.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::app {

namespace {

constexpr std::string_view kTarget = "quorvane";
const imx::Id kTitleId = imx::Id::of("window_title");

bool ends_with_nocase(std::string_view text, std::string_view suffix) { return base::iends_with(text, suffix); }

}  // namespace

SettingsFormat<gui::UiState> ui_format() {
    SettingsFormat<gui::UiState> f;
    f.check_workspace = gui::check_workspace_entry;
    f.read = gui::read_ui_state;
    f.validate = gui::validate_ui_state;
    f.clear_transient = gui::clear_transient;
    f.write_pretty = gui::write_ui_pretty;
    return f;
}

App::App(std::unique_ptr<gui::QuorvaneApp> app, std::unique_ptr<NativeMenu> menu, AppLogger* logger, Seams seams,
         std::optional<std::filesystem::path> settings_dir, bool no_prefs)
    : app_(std::move(app)), menu_(std::move(menu)), logger_(logger), seams_(std::move(seams)),
      settings_dir_(std::move(settings_dir)), no_prefs_(no_prefs) {}

App::~App() = default;

std::string window_title(gui::QuorvaneApp& app) {
    // The window manager shows the title on one line, shaped by its own text
    // engine, and other programs (task bars, screen readers) read it: the
    // name goes there as on screen, with what breaks the line or reorders it
    // escaped and the joiners a Persian or emoji name needs kept, in stored
    // order and unshaped, since that engine reorders and joins it itself.
    const std::string name = base::screen_line_logical(app.engine->session().name);
    if (app.native_menu) {
        return fmt::format("{}{} \u2014 Quorvane \u2014 {}", name, app.engine->is_dirty() ? " *" : "",
                           app.ui_state.window == gui::MainWindow::Mix ? "Mix" : "Edit");
    }
    return fmt::format("{} \u2014 Quorvane", name);
}

void App::logic(gui::FrameContext& ctx, WindowShell& window) {
    if (logger_) logger_->report_audio_thread();
    if (menu_) menu_->process(*app_);
    app_->logic(ctx);
    if (menu_) menu_->sync(*app_);

    for (const std::string& dropped : window.take_dropped()) {
        const std::string path = base::utf8_lossy(dropped);
        if (!path.empty()) open_path(*app_, seams_, path);
    }

    if (app_->quit_requested) {
        window.close();
    } else if (window.close_requested()) {
        // With unsaved changes the prompt takes over and the window stays open;
        // a confirmed quit closes it on a later frame.
        if (seams_.ask_to_save && seams_.ask_to_save(*app_, "app.quit", json::Value::object())) window.cancel_close();
        else window.close();
    }

    gui::fit_window_to_screen(ctx);

    const bool maximized = window.maximized();
    app_->ui_state.window_maximized = maximized;
    if (!maximized) {
        if (const auto inner = window.inner_size()) {
            const float zoom = window.zoom();
            app_->ui_state.window_size.width = std::round(inner->x * zoom);
            app_->ui_state.window_size.height = std::round(inner->y * zoom);
        }
    }
    app_->ui_state.ui_scale = ui_scale;

    std::string title = window_title(*app_);
    imx::TempStore& temp = window.temp();
    if (const std::string* last = temp.get<std::string>(kTitleId); last && *last == title) return;
    window.set_title(title);
    temp.insert(kTitleId, std::move(title));
}

void App::on_exit() {
    if (!no_prefs_ && settings_dir_) {
        if (auto problem = save_ui(*settings_dir_ / kUiFileName, app_->ui_state, ui_format()))
            log::warn(kTarget, "{}", *problem);
    }
    if (logger_) logger_->report_audio_thread();
    // Stops the output stream or the clock thread.
    app_->player.reset();
    // The instances went with the player: the modules they came from can go
    // now, on the threads that loaded them.
    if (seams_.release_modules) seams_.release_modules();
}

void open_path(gui::QuorvaneApp& app, const Seams& seams, std::string_view path) {
    json::Value params = json::Value::object();
    params["path"] = std::string(path);
    std::expected<json::Value, std::string> result;
    if (ends_with_nocase(path, ".swexel")) {
        if (seams.ask_to_save && seams.ask_to_save(app, "session.open", params)) return;
        result = app.run("session.open", std::move(params));
    } else if (ends_with_nocase(path, ".mid") || ends_with_nocase(path, ".midi") || ends_with_nocase(path, ".smf")) {
        result = app.run("file.import_midi", std::move(params));
    } else {
        params["at"] = app.engine->session().edit.playhead;
        result = app.run("file.import_audio", std::move(params));
    }
    if (!result) log::warn(kTarget, "{}: {}", path, result.error());
}

std::unique_ptr<App> create_app(StartValues start, CreateEnv env, Seams seams) {
    std::unique_ptr<gui::Player> player;
    if (!start.no_audio && env.open_player) player = env.open_player(start.engine->snapshot());
    auto app = std::make_unique<gui::QuorvaneApp>(std::move(start.engine), std::move(player), std::move(env.services));
    app->autosave.folder = start.autosave_dir;
    app->background_imports = true;
    app->background_scans = true;
    app->presets_dir = start.presets_dir;
    const float scale = start.ui.ui_scale;
    app->ui_state = std::move(start.ui);
    app->ui_commands = seams.ui_commands;
    app->make_player = env.open_player;
    // Recording: the input device on demand, take files through the engine.
    app->open_recorder = std::move(env.open_recorder);
    app->take_io = engine_take_io();
    app->draw_parts = seams.draw;
    app->panel_bodies = seams.panel_bodies;
    app->control_drain = [menus = seams.control](gui::QuorvaneApp& a, gui::FrameContext& ctx) {
        gui::control::drain(a, ctx, menus);
    };
    app->collect_screenshots = [](gui::QuorvaneApp& a, gui::FrameContext& ctx) {
        gui::control::collect_screenshots(a, ctx);
    };
    if (start.control_port && env.start_control) app->control_rx.emplace(env.start_control(*start.control_port));

    for (const auto& path : start.paths) open_path(*app, seams, path);

    std::unique_ptr<NativeMenu> menu;
    auto made = NativeMenu::create(*app, env.menu_bar, seams.menu_model, env.request_repaint);
    if (made) {
        menu = std::move(*made);
        app->native_menu = true;
    } else {
        // Expected where there is no system menu bar (Linux): the in-window one is the design.
        log::debug(kTarget, "system menu bar unavailable, using the in-window menu bar: {}", made.error());
    }
    auto out = std::make_unique<App>(std::move(app), std::move(menu), start.logger, std::move(seams),
                                     std::move(start.settings_dir), start.no_prefs);
    out->ui_scale = scale;
    return out;
}

}  // namespace quorvane::app

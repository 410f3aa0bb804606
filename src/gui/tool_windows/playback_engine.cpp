// The Playback Engine window: the devices in use and their rates, the delay
// compensation switch, and a rebuild of the player on demand (after a device
// was unplugged or the default output changed).
#include <memory>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

void playback_engine(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const model::Session& s = app.engine->session();
    const std::string rows[][2] = {
        // Device names come from the audio system: each shows on its one line.
        {"Output device", app.player ? base::screen_line(app.player->device_name()) : std::string("none")},
        {"Device rate", app.player ? fmt::format("{} Hz", app.player->device_rate()) : std::string("-")},
        {"Session rate", fmt::format("{} Hz", s.sample_rate.hz)},
        {"Input device", app.recorder ? fmt::format("{} ({} ch @ {} Hz)",
                                                    base::screen_line(app.recorder->device_name()),
                                                    app.recorder->input_channels(), app.recorder->sample_rate())
                                      : std::string("opened on first record")},
        {"Mix block size", "512 samples (resampled to the device rate when they differ)"},
    };
    kit::label_rows(ctx, "##playback_engine_rows", rows);
    // Shows the session's switch every frame; the command's result comes back through it.
    bool compensate = s.edit.delay_compensation;
    const bool toggled = ImGui::Checkbox("Delay compensation", &compensate);
    kit::note(ctx, "playback_engine", imx::Role::CheckBox, "Delay compensation");
    if (toggled) {
        json::Value p = json::Value::object();
        p["value"] = compensate;
        (void)app.run("options.delay_compensation", std::move(p));
    }
    const bool reconnect = ImGui::Button("Reconnect audio device");
    kit::note(ctx, "playback_engine", imx::Role::Button, "Reconnect audio device");
    if (reconnect) (void)reconnect_player(app);
}

bool reconnect_player(QuorvaneApp& app) {
    if (!app.make_player) return false;
    std::unique_ptr<Player> fresh = app.make_player(app.engine->snapshot());
    if (!fresh) return false;
    // The new stream exists before the old one stops; the old player and
    // everything it owns go here, on the GUI thread.
    app.player = std::move(fresh);
    // An open input keeps feeding the audio side through the new player.
    if (app.recorder) app.player->set_input(app.recorder->input_ring());
    return true;
}

}  // namespace quorvane::gui::tool_windows

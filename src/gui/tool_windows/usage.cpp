// The Disk Usage, System Usage and Task Manager windows: read-only figures
// from the session, the engine, the player and the frame clock. Nothing here
// asks the operating system.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/look/theme.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

namespace {
// Divisor for both media figures, so a "MB" shown here is 1048576 bytes.
constexpr double kMiB = 1048576.0;
constexpr float kSmallText = 10.0f;
}  // namespace

// Gives two lines, or three once the engine has a path. The lines are built anew on each call, so
// the figures follow the session without any cache to invalidate.
std::vector<std::string> disk_usage_lines(const engine::Engine& engine) {
    const model::Session& s = engine.session();
    // Summed in floating point: a frame count near the top of 64 bits times
    // channels times four would wrap an integer.
    double bytes = 0.0;
    // Four bytes per sample of a 32-bit float. Ten seconds of stereo at 48000 Hz is 480000 * 2 * 4
    // = 3840000 bytes, shown as 3.7 MB.
    for (const auto& src : *s.sources)
        bytes += static_cast<double>(src.frames) * static_cast<double>(src.channels) * 4.0;
    std::vector<std::string> out;
    out.push_back(fmt::format("Session media: {} files, {:.1f} MB in memory (32-bit float)", s.sources->size(),
                              bytes / kMiB));
    // Three bytes per sample for sixty seconds: at 48000 Hz that is 8640000 bytes, shown as 8.2
    // MB. The figure depends on the session rate alone, not on what is loaded.
    out.push_back(fmt::format("Recording at 24-bit uses {:.1f} MB per mono track-minute",
                              static_cast<double>(s.sample_rate.hz) * 60.0 * 3.0 / kMiB));
    if (engine.path) out.push_back(fmt::format("Session file: {}", *engine.path));
    return out;
}

std::vector<std::string> system_usage_lines(const engine::Engine& engine, const Player* player, float frame_ms) {
    const model::Session& s = engine.session();
    std::size_t plugins = 0;
    // An insert slot can be empty, so occupied slots are counted rather than the size of the list.
    // The same plugin in two slots counts twice.
    for (const auto& t : s.tracks)
        for (const auto& slot : t->mixer.inserts)
            if (slot) ++plugins;
    std::vector<std::string> out;
    out.push_back(fmt::format("UI frame time: {:.1f} ms", frame_ms));
    // The player may be null and is read only behind this test. The device name goes through
    // screen_line because it comes from outside the program and has to fit a single line.
    out.push_back(player ? fmt::format("Audio: {} @ {} Hz", base::screen_line(player->device_name()),
                                       player->device_rate())
                         : std::string("Audio: no engine"));
    out.push_back(fmt::format("Active plugin instances: {}", plugins));
    out.push_back(fmt::format("Tracks: {}", s.tracks.size()));
    out.push_back(fmt::format("Undo steps: {}", engine.undo_entries().size()));
    return out;
}

void disk_usage(const engine::Engine& engine, imx::Ui& ui) {
    for (const auto& line : disk_usage_lines(engine)) kit::label(ui.ctx(), line);
}

void system_usage(const engine::Engine& engine, const Player* player, float frame_ms, imx::Ui& ui) {
    for (const auto& line : system_usage_lines(engine, player, frame_ms)) kit::label(ui.ctx(), line);
}

// Takes no engine or application because both texts are fixed; no task list is consulted.
void task_manager(imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    kit::label(ctx, "No background tasks are running.");
    // A darker grey on the light theme and a lighter one on the dark theme, so the secondary line
    // stays readable on either background.
    const imx::Color32 muted =
        theme::LIGHT_THEME ? imx::Color32::from_rgb(95, 98, 106) : imx::Color32::from_rgb(150, 150, 152);
    // The font and colour apply to the second label alone. Each push needs its pop before the
    // function returns, or the style would carry over into whatever is drawn next.
    ImGui::PushFont(ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()}));
    ImGui::PushStyleColor(ImGuiCol_Text, muted.to_imgui());
    kit::label(ctx, "Renders, bounces and Renderbay processes run to completion before returning.");
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace quorvane::gui::tool_windows

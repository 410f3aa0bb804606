// The Session Audio Health window: the report of "session.audio_health", run
// when the window opens and on "Refresh Report", then only redrawn.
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

namespace quorvane::gui::tool_windows {

namespace {

// Runs the session's audio check through the command port and keeps its outcome, a JSON value or
// an error text, in a report that the caller holds between frames. `audio_health` fills it when it
// is empty or the button is clicked, then draws either the error alone or the counts, the end time
// and one framed entry for each issue. The helpers above the drawing code test a member's presence
// and type before reading it, so a report of an unexpected shape gives fallback text instead of an
// exception.
constexpr float kIssuesMaxHeight = 260.0f;

// A member as its JSON text; "null" when missing.
std::string json_text(const json::Value& report, const char* key) {
    // The const `operator[]` must not be given a missing key, so `contains` comes first. A number
    // 12 reads as 12, while a text would keep its JSON quotes.
    if (!report.is_object() || !report.contains(key)) return "null";
    return report[key].dump();
}

// A member that must be text; anything else reads as empty.
std::string text_of(const json::Value& issue, const char* key) {
    // `get<std::string>` throws on another type, hence the `is_string` test.
    if (!issue.is_object() || !issue.contains(key) || !issue[key].is_string()) return {};
    return issue[key].get<std::string>();
}

void issue_entry(imx::Context& ctx, const json::Value& issue) {
    kit::group_frame(ctx, [&] {
        // A missing or non-boolean "active" counts as false, so that entry is marked as an
        // alternate playlist.
        const bool active = issue.is_object() && issue.contains("active") && issue["active"].is_boolean() &&
                            issue["active"].get<bool>();
        // Track, playlist and clip names and the file's path: each shows on its one line.
        kit::label(ctx, fmt::format("{} / {} / {}{}", base::screen_line(text_of(issue, "track")),
                                    base::screen_line(text_of(issue, "playlist")),
                                    base::screen_line(text_of(issue, "clip")),
                                    active ? "" : " (alternate playlist)"));
        kit::label(ctx, base::screen_line(text_of(issue, "message")));
        // Without a path the line is left out, whereas a missing message still takes an empty
        // label.
        if (issue.is_object() && issue.contains("path") && issue["path"].is_string())
            kit::label(ctx, base::screen_line(issue["path"].get<std::string>()));
    });
}

}  // namespace

// Integers pass `is_number` too: 12 gives "12.00 seconds". A null or missing member gives the
// unknown line.
std::string active_end_line(const json::Value& report) {
    if (report.is_object() && report.contains("active_audio_end_seconds") &&
        report["active_audio_end_seconds"].is_number())
        return fmt::format("Active audio ends at {:.2f} seconds", report["active_audio_end_seconds"].get<double>());
    return "Active audio end time is unknown (invalid session sample rate)";
}

void audio_health(CommandPort& port, engine::Engine& engine, HealthReport& report, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const bool refresh = ImGui::Button("Refresh Report");
    kit::note(ctx, "audio_health", imx::Role::Button, "Refresh Report");
    // A failed run is stored as well, so the report is no longer null and the command is not
    // repeated every frame; only the button tries again.
    if (refresh || !report) {
        auto result = port.execute(engine, "session.audio_health", json::Value::object());
        report = std::make_shared<const std::expected<json::Value, std::string>>(
            result ? std::expected<json::Value, std::string>(std::move(*result))
                   : std::unexpected(result.error().message()));
    }
    // The button is already drawn by now, so an error still leaves a way to refresh.
    if (!*report) {
        kit::label(ctx, report->error());
        return;
    }
    const json::Value& r = **report;
    kit::label(ctx, fmt::format("{} audio clips checked \u00b7 {} issues", json_text(r, "audio_clips"),
                           json_text(r, "issue_count")));
    kit::label(ctx, active_end_line(r));
    kit::label(ctx, "Includes alternate takes and muted clips. Refresh after editing.");
    ImGui::Separator();
    if (r.is_object() && r.contains("healthy") && r["healthy"].is_boolean() && r["healthy"].get<bool>())
        kit::label(ctx, "All audio clips have loaded media within source bounds.");
    ui.scroll_area(imx::Id::of("audio_health_issues"), kIssuesMaxHeight, [&](imx::Ui&) {
        // Leaves only the scroll area's callback; the closing note below is still drawn.
        if (!r.is_object() || !r.contains("issues") || !r["issues"].is_array()) return;
        int n = 0;
        for (const auto& issue : r["issues"]) {
            // The position serves as id, so entries with identical texts stay apart for ImGui.
            ImGui::PushID(n++);
            issue_entry(ctx, issue);
            ImGui::PopID();
        }
    });
    ImGui::Separator();
    kit::label(ctx, "Checks loaded media only, not files on disk, signal levels, plugins or routing.");
}

}  // namespace quorvane::gui::tool_windows

#include "gui/dialogs.h"

#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "gui/app.h"

namespace quorvane::gui::dialogs {

std::optional<std::string_view> path_key(std::string_view id) {
    const auto* spec = engine::cmd::find_command(id);
    if (spec == nullptr) return std::nullopt;
    const std::string_view hint = spec->params;
    // An optional path is typed by the user only where the command would
    // otherwise write to a temporary place nobody sees.
    if (hint.starts_with("{path?")) return id == "file.print_score" ? std::optional<std::string_view>("path") : std::nullopt;
    if (hint.starts_with("{path")) return "path";
    if (hint.starts_with("{dir")) {
        const char next = hint.size() > 4 ? hint[4] : '\0';
        const bool word = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
                          next == '_';
        if (!word) return "dir";
    }
    return std::nullopt;
}

bool open_for_command(Dialogs&, const engine::Engine&, std::string_view) { return false; }

bool ask_to_save(QuorvaneApp& app, std::string_view id, const json::Value&) {
    if (id != "app.quit" && id != "session.new" && id != "session.open" && id != "session.close" &&
        id != "session.revert")
        return false;
    if (const auto* spec = engine::cmd::find_command(id); spec != nullptr && spec->enabled != nullptr) {
        if (spec->enabled(*app.engine)) return false;  // refused: it reports its own error when run
    }
    if (app.engine->transport.recording) app.stop_play();
    if (!app.engine->is_dirty()) return false;
    app.ui_state.status = std::string(kSaveFirst);
    return true;
}

}  // namespace quorvane::gui::dialogs

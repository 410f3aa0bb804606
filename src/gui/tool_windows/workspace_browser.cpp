// The Workspace window: one folder at a time, sub-folders and the files the
// program takes in; a double-click walks into a folder, imports a file at the
// insertion point or opens a session.
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/widgets/widgets.h"
#include "gui/dialogs/dialogs.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

namespace {

constexpr float kSmallText = 10.0f;
// The window asks for its listing every frame, so this limits disk reads to about two a second
// while new files still appear without a refresh button.
constexpr auto kListingLife = std::chrono::milliseconds(500);
constexpr float kMarkWidth = 16.0f;

}  // namespace

// A folder chosen in the browser wins over the environment. A HOME that is not valid UTF-8 is
// passed over, since the result is drawn as text and put into JSON parameters.
std::string workspace_folder(const UiState& state) {
    if (!state.workspace_dir.empty()) return state.workspace_dir;
    if (const char* home = std::getenv("HOME"); home != nullptr && base::is_valid_utf8(home)) return home;
    return ".";
}

// The reference points into the shared cache, and a later call may replace the entries behind it.
// A caller that can change the folder while iterating needs its own copy.
const std::vector<FolderEntry>& workspace_entries(QuorvaneApp& app, const std::string& folder) {
    const auto now = app.now();
    auto& cache = app.tool_windows.workspace_cache;
    // The null test comes first because the others read through the pointer. A listing read at
    // 10.0 s is reused at 10.4 s and read again at 10.5 s. The last test covers a clock that
    // stepped back, which would otherwise keep a stale listing until the time caught up.
    if (!cache || cache->folder != folder || now - cache->read_at >= kListingLife || now < cache->read_at) {
        if (!cache) cache = std::make_shared<WorkspaceCache>();
        cache->folder = folder;
        cache->read_at = now;
        cache->entries = list_folder(folder, kListableExtensions);
    }
    return cache->entries;
}

// A folder only changes the stored setting; its listing is read when the window is next drawn.
// Files are told apart by extension, and whatever is neither a session nor MIDI goes to the audio
// import.
void workspace_open(QuorvaneApp& app, const std::string& folder, const FolderEntry& entry) {
    const std::string full = dialogs::join_path(folder, entry.name);
    if (entry.is_folder) {
        app.ui_state.workspace_dir = full;
        return;
    }
    const std::string ext = lower_extension(entry.name);
    json::Value p = json::Value::object();
    p["path"] = full;
    if (ext == "swexel") {
        // The question receives the command and its parameters, so they must not be moved out
        // before this call. When it returns true, nothing is opened here.
        if (dialogs::ask_to_save(app, "session.open", p)) return;
        (void)app.run("session.open", std::move(p));
    } else if (ext == "mid" || ext == "midi") {
        // No "at": the file lands where the command puts it, the session start.
        (void)app.run("file.import_midi", std::move(p));
    } else {
        p["at"] = app.engine->session().edit.selection.start;
        (void)app.run("file.import_audio", std::move(p));
    }
}

void workspace(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const std::string folder = workspace_folder(app.ui_state);
    ImFont* small = ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()});

    // The toolkit's arrow stands for "⬆": the interface font has no such glyph.
    ImGui::AlignTextToFramePadding();
    // The press is only remembered here and acted on after the list, so the path line, the rows
    // and a double-click in this frame all refer to the same folder.
    const bool up = ImGui::ArrowButton("##parent", ImGuiDir_Up);
    kit::note(ctx, "workspace", imx::Role::Button, "Parent folder");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Parent folder");
    ImGui::SameLine();
    ImGui::PushFont(small);
    kit::label(ctx, base::screen_line(folder));
    ImGui::PopFont();
    ImGui::Separator();

    // Copied: a double-click below may re-read the folder.
    const std::vector<FolderEntry> entries = workspace_entries(app, folder);
    // A folder of 2500 entries shows its first 2000; the rest have no row.
    const int shown = static_cast<int>(std::min(entries.size(), kWorkspaceRows));
    std::optional<std::size_t> opened;
    // Passed as a negative height, this makes the list fill the window except for one row, kept
    // for the hint below it.
    const float hint = ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("##workspace_entries", {0.0f, -hint})) {
        // Only rows scrolled into view are submitted, so a long folder costs no more per frame
        // than a short one, and rows out of view get no accessibility note.
        ImGuiListClipper clipper;
        clipper.Begin(shown);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const FolderEntry& e = entries[static_cast<std::size_t>(i)];
                // Every row uses the label "##entry"; the index keeps their identities apart.
                ImGui::PushID(i);
                const bool clicked = ImGui::Selectable("##entry", false, ImGuiSelectableFlags_AllowDoubleClick);
                // With the double-click flag the row reports both clicks of a pair, so the mouse
                // state is what separates opening from a single click, which does nothing.
                const bool twice = clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                kit::note(ctx, "workspace", imx::Role::MenuItem,
                          fmt::format("{} {}", e.is_folder ? "\U0001F4C1" : "\U0001F50A", e.name));
                widgets::entry_mark(e.is_folder);
                const ImVec2 at = ImGui::GetItemRectMin();
                // Drawn as typed ("%" and "##" stay), on one line.
                const std::string shown = base::screen_line(e.name);
                ImGui::GetWindowDrawList()->AddText({at.x + kMarkWidth, at.y}, ImGui::GetColorU32(ImGuiCol_Text),
                                                    shown.data(), shown.data() + shown.size());
                ImGui::PopID();
                // Opening waits until the list is closed, because it may change the folder or the
                // session while rows are still being drawn.
                if (twice) opened = static_cast<std::size_t>(i);
            }
        }
    }
    // The toolkit requires this call even when BeginChild returned false.
    ImGui::EndChild();
    ImGui::PushFont(small);
    kit::label(ctx, "Double-click to import audio/MIDI at the insertion point or open a session.");
    ImGui::PopFont();

    // Without a parent the setting stays as it is.
    if (up)
        if (auto parent = dialogs::parent_folder(folder)) app.ui_state.workspace_dir = std::move(*parent);
    // The local folder and the copied entries are used, so the index and path still match the rows
    // that were drawn even if the setting has just changed.
    if (opened) workspace_open(app, folder, entries[*opened]);
}

}  // namespace quorvane::gui::tool_windows

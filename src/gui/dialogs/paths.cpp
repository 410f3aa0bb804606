// The path dialog: the path field, "Browse…" with the chooser that fits the
// command (a native one, or a browsing pane inside the dialog when the entry
// point has none), and the question before a save replaces a file.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/io/save.h"
#include "gui/dialogs/choosers.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/parts.h"
#include "gui/dialogs/folder_listing.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui {

namespace fs = std::filesystem;

namespace dialogs {

std::optional<std::string> replace_question(const engine::Engine& engine, std::string_view command,
                                            std::string_view path) {
    // Completed for the test only: the command gets the path as typed.
    const fs::path completed = engine::io::session_file(fs::path(std::string(path)));
    if (!engine::io::replaces(engine, command, completed)) return std::nullopt;
    return fmt::format("\u201c{}\u201d already exists. Do you want to replace it?",
                       base::screen_line(engine::io::path_text(completed.filename())));
}

std::string browse_start(std::string_view path) {
    std::error_code ec;
    const fs::path typed{std::string(path)};
    if (!path.empty() && fs::is_directory(typed, ec)) return std::string(path);
    const fs::path parent = typed.parent_path();
    if (!parent.empty() && fs::is_directory(parent, ec)) return engine::io::path_text(parent);
    return default_folder();
}

std::optional<std::string> parent_folder(std::string_view folder) {
    fs::path p{std::string(folder)};
    // "/a/b/" names the same folder as "/a/b".
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_relative_path() || !p.has_parent_path()) return std::nullopt;
    return engine::io::path_text(p.parent_path());
}

std::string join_path(std::string_view folder, std::string_view name) {
    return engine::io::path_text(fs::path(std::string(folder)) / std::string(name));
}

}  // namespace dialogs

namespace dialogs::detail {

namespace {

// A listed entry: a small folder or speaker mark, then its name.
void draw_entry(const FolderEntry& entry) {
    widgets::entry_mark(entry.is_folder);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetItemRectMin();
    // A file's name may hold any byte but "/": it shows on its row alone.
    const std::string name = base::screen_line(entry.name);
    draw->AddText({at.x + 18.0f, at.y}, ImGui::GetColorU32(ImGuiCol_Text), name.data(), name.data() + name.size());
}

// The browsing pane, for the kind of chooser the dialog's command uses.
void pane(Frame& f, PathPrompt& d, Chooser chooser) {
    std::string& folder = *d.browsing;
    // The toolkit's arrow stands for "⬆": the interface font has no such glyph.
    ImGui::AlignTextToFramePadding();
    const bool up = ImGui::ArrowButton("##parent", ImGuiDir_Up);
    note(f.ctx, imx::Role::Button, "Parent folder");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Parent folder");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, muted_text().to_imgui());
    label(base::screen_line(folder));
    ImGui::PopStyleColor();
    if (up)
        if (auto parent = parent_folder(folder)) folder = std::move(*parent);
    const FileFilter filter = open_filter(d.command);
    const auto entries = chooser == Chooser::Folder ? list_folder(folder, {}, false)
                                                    : list_folder(folder, filter.extensions, chooser == Chooser::Save);
    std::optional<std::string> enter;
    ImGui::BeginChild("browse_pane", {420.0f, 220.0f}, true);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (chooser == Chooser::Folder && !entry.is_folder) continue;
        // Named with its mark; the mark itself is drawn, the font having none.
        const std::string text = fmt::format("{} {}", entry.is_folder ? "\U0001F4C1" : "\U0001F50A", entry.name);
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = ImGui::Selectable("##entry", false, ImGuiSelectableFlags_AllowDoubleClick);
        note(f.ctx, imx::Role::MenuItem, text);
        draw_entry(entry);
        ImGui::PopID();
        if (!clicked) continue;
        const std::string full = join_path(folder, entry.name);
        if (entry.is_folder) {
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) enter = full;
            else if (chooser == Chooser::Folder) d.path = full;
            // A folder picked while saving keeps the name typed so far.
            else if (chooser == Chooser::Save)
                d.path = join_path(full, engine::io::path_text(fs::path(d.path).filename()));
        } else {
            d.path = full;
        }
    }
    ImGui::EndChild();
    if (enter) folder = std::move(*enter);
}

}  // namespace

void path_prompt(Frame& f, PathPrompt& d) {
    const Services& services = f.app.services;
    // Opened to type a path: typing replaces the proposed one, Enter sends it.
    text_field(f, "##path", d.path, 420.0f, "path");

    const Chooser chooser = chooser_for(d.command, d.key);
    const bool native = chooser == Chooser::OpenFile ? bool(services.pick_file)
                        : chooser == Chooser::Save   ? bool(services.save_path)
                                                     : bool(services.pick_folder);
    if (native || services.browse_in_window) {
        const bool browse = ImGui::Button("Browse\u2026");
        note(f.ctx, imx::Role::Button, "Browse\u2026");
        if (browse && native) {
            // The chooser runs while the click is handled; the frame waits.
            std::optional<std::string> chosen;
            if (chooser == Chooser::OpenFile) chosen = services.pick_file(d.command, {});
            else if (chooser == Chooser::Save) chosen = services.save_path(d.command, d.path);
            else chosen = services.pick_folder(d.path);
            if (chosen) d.path = std::move(*chosen);
        } else if (browse) {
            if (d.browsing) d.browsing.reset();
            else d.browsing = browse_start(d.path);
        }
        if (!native && d.browsing) pane(f, d, chooser);
    }

    // Worked out anew every frame, so the question follows the typing.
    const auto question = replace_question(*f.app.engine, d.command, d.path);
    const bool replace = question.has_value();
    if (question) label(*question);
    // Replacing a file takes a click: Enter alone never overwrites.
    if (buttons(f.ui, replace ? "Replace" : "OK", f.enter && !replace)) {
        json::Value p = json::Value::object();
        p[d.key] = d.path;
        if (replace) p["replace"] = true;
        f.confirmed = Command{d.command, std::move(p)};
    }
}

}  // namespace dialogs::detail

}  // namespace quorvane::gui

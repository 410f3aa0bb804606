// The Metadata Inspector: a summary of the session and its comments, which
// the field writes straight into the session on every change (no command, no
// undo step), as the automation window's switches do.
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/look/fonts.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/format.h"
#include "time/timecode.h"

namespace quorvane::gui::tool_windows {

namespace {

// A focused field edits the toolkit's own copy of the text. When the session's
// comments changed under it (undo, another session opened), that copy is
// replaced, or the next keystroke would write the old text into the session.
void reload_if_stale(ImGuiID id, const std::string& text) {
    ImGuiInputTextState* st = ImGui::GetInputTextState(id);
    if (st == nullptr || ImGui::GetActiveID() != id) return;
    std::string held(static_cast<std::size_t>(st->CurLenW) * 4 + 1, '\0');
    const int n = ImTextStrToUtf8(held.data(), static_cast<int>(held.size()), st->TextW.Data,
                                  st->TextW.Data + st->CurLenW);
    held.resize(static_cast<std::size_t>(n));
    if (held == text) return;
    const int capacity = static_cast<int>(text.size()) + 1;
    st->TextW.resize(capacity);
    st->CurLenW = ImTextStrFromUtf8(st->TextW.Data, capacity, text.data(), text.data() + text.size());
    st->TextA.resize(capacity);
    std::memcpy(st->TextA.Data, text.c_str(), static_cast<std::size_t>(capacity));
    st->CurLenA = static_cast<int>(text.size());
    st->InitialTextA = st->TextA;
    st->TextAIsValid = true;
    st->BufCapacityA = std::max(st->BufCapacityA, capacity);
    st->CursorClamp();
    st->ClearSelection();
}

}  // namespace

std::size_t active_clip_count(const model::Session& session) {
    std::size_t n = 0;
    for (const auto& t : session.tracks)
        if (const model::Playlist* p = t->active()) n += p->clips.size();
    return n;
}

void metadata(engine::Engine& engine, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const model::Session& s = engine.session();
    ImGui::PushFont(ctx.font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)}));
    kit::label(ctx, base::screen_line(s.name));
    ImGui::PopFont();

    const std::string rows[][2] = {
        {"Sample rate", fmt::format("{} Hz", s.sample_rate.hz)},
        {"Bit depth", std::string(model::name(s.bit_depth))},
        {"Timecode rate", std::string(time::label(s.frame_rate))},
        {"Tracks", fmt::format("{}", s.tracks.size())},
        {"Clips", fmt::format("{}", active_clip_count(s))},
        {"Audio files", fmt::format("{}", s.sources->size())},
        {"Markers", fmt::format("{}", s.markers.size())},
        {"Length", time::format_position(s.content_end(), time::TimeFormat::MinSecs, s.sample_rate.hz, s.tempo,
                                         s.frame_rate, 0)},
    };
    kit::label_rows(ctx, "##metadata_rows", rows);
    ImGui::Separator();
    kit::label(ctx, "Session comments");

    std::string text = s.comments;
    const ImGuiID id = ImGui::GetID("##session_comments");
    reload_if_stale(id, text);
    const bool changed = ImGui::InputTextMultiline("##session_comments", text.data(), text.capacity() + 1,
                                                   {-1.0f, 0.0f}, ImGuiInputTextFlags_CallbackResize,
                                                   imx::string_resize, &text);
    kit::note(ctx, "metadata", imx::Role::TextInput, "Session comments");
    if (changed) engine.session_direct().comments = std::move(text);
}

}  // namespace quorvane::gui::tool_windows

// The operation windows' frame: the five windows in their order, each bound to
// its open flag, and the result line the tempo, time and MIDI windows draw
// under their button.
#include <array>
#include <cstdint>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/event_operations/draw.h"
#include "gui/event_operations/event_operations.h"
#include "gui/look/theme.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "json/writer.h"

namespace quorvane::gui::event_operations {

namespace {

constexpr float kSmallText = 10.0f;
const imx::Id kNodes = imx::Id::of("event_operations");
constexpr std::size_t kResultBytes = 160;

struct Window {
    const char* title;
    float width;
    float height;
    bool UiState::*flag;
    void (*body)(QuorvaneApp&, imx::Ui&);
    // The field that takes the keys when the window is chosen again; none:
    // the window only comes to the front.
    const char* (*field)(const OpsState&);
};

constexpr std::array<Window, 5> kWindows{{
    {"Vevu Zudavaroz", 360.0f, 220.0f, &UiState::show_vevu_zudavaroz, vevu_zudavaroz, nullptr},
    {"Tempo Operations", 360.0f, 200.0f, &UiState::show_tempo_ops, tempo_ops, tempo_field},
    {"Time Operations", 360.0f, 200.0f, &UiState::show_time_ops, time_ops, time_field},
    {"MIDI Operations", 360.0f, 220.0f, &UiState::show_midi_ops, midi_ops, midi_field},
    {"MIDI Real-Time Properties", 340.0f, 200.0f, &UiState::show_rtp, rtp, nullptr},
}};

void show_one(QuorvaneApp& app, imx::Context& ctx, const Window& w) {
    // Chosen (again): to the front, and the field takes the keys before
    // anything is drawn, so the keys of the next frame reach it. Asked also
    // while closed, so a choice later in the frame has the frame drawn again.
    const bool raised = app.raise.take(app.ui_state.*w.flag);
    bool open = app.ui_state.*w.flag;
    if (!open) return;
    if (raised) ImGui::SetNextWindowFocus();
    ImGui::SetNextWindowSize({w.width, w.height}, ImGuiCond_FirstUseEver);
    // The title bar takes the font current at Begin: bold around the window,
    // the body font pushed back inside it.
    ImFont* bold = ctx.font(imx::FontId{13.0f, imx::FontFamily::named(fonts::kBoldFamily)});
    ImFont* body_font = ImGui::GetFont();
    if (bold != nullptr) ImGui::PushFont(bold);
    if (ImGui::Begin(w.title, &open)) {
        if (bold != nullptr) ImGui::PushFont(body_font);
        if (raised && w.field != nullptr)
            if (const char* field = w.field(app.ops)) imx::take_keys(field);
        imx::Ui ui(ctx);
        w.body(app, ui);
        if (bold != nullptr) ImGui::PopFont();
    }
    ImGui::End();
    if (bold != nullptr) ImGui::PopFont();
    app.ui_state.*w.flag = open;
}

}  // namespace

namespace draw {

void wrapped_label(imx::Ui&, std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

void small_label(imx::Ui& ui, std::string_view text, std::optional<imx::Color32> color) {
    ImFont* small = ui.ctx().font(imx::FontId{kSmallText, imx::FontFamily::proportional()});
    if (small != nullptr) ImGui::PushFont(small);
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, color->to_imgui());
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    // Named by its text, so tools (and tests) read what the line says.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const std::string name(text);
    ui.ctx().access().set(imx::AccessNode::make(kNodes.with(static_cast<std::uint64_t>(ImGui::GetID(name.c_str()))),
                                                imx::Role::Label, name, {{a.x, a.y}, {b.x, b.y}}));
    if (color) ImGui::PopStyleColor();
    if (small != nullptr) ImGui::PopFont();
}

}  // namespace draw

void show(QuorvaneApp& app, imx::Context& ctx) {
    for (const auto& w : kWindows) show_one(app, ctx, w);
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::string out(text.substr(0, base::utf8_prefix_length(text, max_bytes)));
    out += "\u2026";
    return out;
}

ResultText result_text(const Result& result) {
    const bool light = theme::LIGHT_THEME;
    if (result) {
        return {shortened(json::to_text(*result, json::Style::Compact), kResultBytes),
                light ? imx::Color32::from_rgb(22, 116, 45) : imx::Color32::from_rgb(104, 220, 120)};
    }
    return {result.error(), light ? imx::Color32::from_rgb(190, 42, 38) : imx::Color32::from_rgb(214, 52, 46)};
}

void result_line(imx::Ui& ui, const Result& result) {
    const ResultText line = result_text(result);
    draw::small_label(ui, line.text, line.color);
}

}  // namespace quorvane::gui::event_operations

// The offline-processing window: its frame in the dialog layer and its body.
#include "gui/tool_windows/renderbay.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/look/theme.h"
#include "gui/tool_windows/kit.h"
#include "imx/context.h"
#include "imx/painter.h"
#include "imx/ui.h"

namespace quorvane::gui::dialogs {

namespace {

// Applies when the toolkit holds no size for this window yet. A width the user has set is kept,
// and the height of 0 passed with it fits the content.
constexpr float kWidth = 360.0f;
// A slider never narrower than this, however long its label.
constexpr float kLeastSlider = 80.0f;

// The offline processes that are no built-in processor but take one value.
struct OwnProcess {
    // Compared with the process id as a whole; an id that matches no row here and no catalogue
    // entry gets no slider, as "reverse" does.
    std::string_view id;
    std::string_view label;
    float min;
    float max;
    float default_value;
    // The name the value travels under in the command's "params", apart from the label on screen:
    // "normalize" shows "Peak dB" and sends "target_db".
    std::string_view key;
};
constexpr OwnProcess kOwn[] = {
    {"time_stretch", "Length ratio", 0.25f, 4.0f, 1.0f, "ratio"},
    {"pitch_shift", "Semitones", -24.0f, 24.0f, 0.0f, "semitones"},
    {"normalize", "Peak dB", -24.0f, 0.0f, -0.1f, "target_db"},
    {"varispeed", "Speed", 0.25f, 4.0f, 1.0f, "speed"},
};

// One shape for both sources of parameters, so layout and drawing need not know whether a row came
// from the catalogue or from kOwn. The texts are borrowed and must outlive the frame's drawing.
struct SliderRow {
    std::string_view key;
    std::string_view label;
    float min, max, default_value;
};

void slider(imx::Context& ctx, RenderbayParams& values, const SliderRow& row, const tool_windows::kit::SliderColumns& cols) {
    const std::string k(row.key);
    // The default goes into the map the first time a row is drawn, so "Render" sends untouched
    // parameters too. The reference lets the slider write straight into the map.
    float& value = values.try_emplace(k, row.default_value).first->second;
    ImGui::PushID(k.c_str());
    const imx::Rect rect = tool_windows::kit::slider_row(ctx, row.label, value, row.min, row.max, cols, true);
    ImGui::PopID();
    auto node = imx::AccessNode::make(imx::Id::of("renderbay").with(row.key), imx::Role::Slider, std::string(row.label), rect);
    // Read after the slider has run, so the node reports this frame's edit.
    node.value = value;
    node.min = row.min;
    node.max = row.max;
    ctx.access().set(std::move(node));
}

// The title bar's text, drawn by us: a process id from the settings file or a
// control client may hold "##" or "%", which the toolkit's titles would
// interpret.
void draw_title(imx::Context& ctx, const std::string& title) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImRect bar = window->TitleBarRect();
    const float font = ImGui::GetFontSize();
    // Leaves room for the collapse arrow on the left and the close button on the right. With frame
    // padding 4, font size 13 and inner spacing 4, the text may run from 21 points inside one edge
    // to 21 inside the other.
    const float left = bar.Min.x + st.FramePadding.x + font + st.ItemInnerSpacing.x;
    const float right = bar.Max.x - st.FramePadding.x * 2.0f - font;
    if (!(right > left)) return;
    ImFont* bold = ctx.font(imx::FontId{13.0f, imx::FontFamily::named(fonts::kBoldFamily)});
    ImDrawList* dl = window->DrawList;
    // Passing false replaces the current clip instead of intersecting it: after Begin the clip
    // covers the body, which would cut away everything drawn in the title bar.
    dl->PushClipRect({left, bar.Min.y}, {right, bar.Max.y}, false);
    const float size = bold != nullptr ? 13.0f : font;
    // Centred by hand: a bar 19 high with text of 13 starts it 3 down. The max keeps text taller
    // than the bar from starting above it.
    dl->AddText(bold != nullptr ? bold : ImGui::GetFont(), size,
                {left, bar.Min.y + std::max((bar.GetHeight() - size) * 0.5f, 0.0f)}, ImGui::GetColorU32(ImGuiCol_Text),
                title.data(), title.data() + title.size());
    dl->PopClipRect();
}

}  // namespace

std::string renderbay_display_name(std::string_view process) {
    // The processes in kOwn take the second path, since their labels name the parameter and not
    // the process: "time_stretch" becomes "time stretch".
    if (const auto* info = dsp::plugin_info(process)) return std::string(info->name);
    std::string name(process);
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

void show_renderbay(QuorvaneApp& app, imx::Context& ctx) {
    if (!app.ui_state.renderbay) return;
    // A copy, because the body receives a view of this string and must not depend on the optional
    // in the UI state staying as it is.
    const std::string process = *app.ui_state.renderbay;
    const std::string title = fmt::format("Renderbay \u00b7 {}", renderbay_display_name(process));
    bool open = true;
    ImGui::SetNextWindowSize({kWidth, 0.0f}, ImGuiCond_FirstUseEver);
    // A fixed identity, whatever the process: the title is drawn apart.
    const bool drawn = ImGui::Begin("###quorvane_renderbay", &open);
    // Outside the `drawn` test, since a collapsed window still shows its title bar.
    draw_title(ctx, title);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ctx.access().set(imx::AccessNode::make(imx::Id::of("renderbay_window"), imx::Role::Window, title,
                                           imx::Rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}}));
    if (drawn) {
        imx::Ui ui(ctx);
        renderbay_window(app, process, ui);
    }
    // Begin needs its End even when it returned false.
    ImGui::End();
    if (!open) app.ui_state.renderbay.reset();
}

void renderbay_window(QuorvaneApp& app, std::string_view process, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    // The process is part of the key, so each one finds its own values again after another was
    // shown.
    const imx::Id memory = imx::Id::of("renderbay_params").with(process);
    RenderbayParams values;
    if (const auto* kept = ctx.temp().get<RenderbayParams>(memory)) values = *kept;

    // A catalogue entry wins over kOwn. One without parameters, such as "invert", leaves the rows
    // empty and still shows no "No parameters." label, which needs both lookups to fail.
    std::vector<SliderRow> rows;
    const OwnProcess* own = nullptr;
    if (const auto* info = dsp::plugin_info(process)) {
        for (const auto& p : info->params) rows.push_back({p.id, p.name, p.min, p.max, p.default_value});
    } else {
        for (const auto& o : kOwn)
            if (o.id == process) own = &o;
        if (own != nullptr) rows.push_back({own->key, own->label, own->min, own->max, own->default_value});
    }
    // The columns are worked out from all rows before the first is drawn, so that sliders and
    // labels line up.
    std::vector<tool_windows::kit::SliderSpec> specs;
    for (const SliderRow& r : rows) specs.push_back({r.label, r.min, r.max});
    const tool_windows::kit::SliderColumns cols = tool_windows::kit::slider_columns(specs, ImGui::GetContentRegionAvail().x, kLeastSlider);
    for (const SliderRow& row : rows) slider(ctx, values, row, cols);
    if (!dsp::plugin_info(process) && own == nullptr) tool_windows::kit::label(ctx, "No parameters.");
    // Stored before the early return below; otherwise an edit would be lost in every frame without
    // a click on "Render".
    ctx.temp().insert(memory, values);

    const imx::Color32 weak =
        theme::LIGHT_THEME ? imx::Color32::from_rgb(95, 98, 106) : imx::Color32::from_rgb(150, 150, 152);
    ImGui::PushStyleColor(ImGuiCol_Text, weak.to_imgui());
    ImGui::SetWindowFontScale(0.85f);
    ImGui::PushTextWrapPos(0.0f);
    tool_windows::kit::label(ctx, "Processes the selected clips and replaces them with rendered audio.");
    ImGui::PopTextWrapPos();
    // The scale belongs to the window, so it is put back before the button is drawn and its font
    // size is read.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();

    ImFont* bold = ctx.font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)});
    if (bold != nullptr) ImGui::PushFont(bold);
    const bool render = ImGui::Button("Render");
    if (bold != nullptr) ImGui::PopFont();
    tool_windows::kit::note(ctx, "renderbay", imx::Role::Button, "Render");
    if (!render) return;
    json::Value params = json::Value::object();
    // JSON has no NaN or infinity, so such a value goes out as null. Widening to double shows the
    // float's exact value: -0.1f is sent as -0.10000000149011612.
    for (const auto& [key, value] : values)
        params[key] = std::isfinite(value) ? json::Value(static_cast<double>(value)) : json::Value(nullptr);
    json::Value p = json::Value::object();
    p["process"] = std::string(process);
    p["params"] = std::move(params);
    // Errors reach the status line through the shell; the window stays open.
    (void)app.run("renderbay.process", std::move(p));
}

}  // namespace quorvane::gui::dialogs

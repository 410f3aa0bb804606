/*
 * Wraps ImGui's value widgets so that each one drawn also leaves an accessibility node with its
 * label, bounds and state. The id is computed before the widget is drawn, from the label and the
 * current id stack, so equal labels in one scope share a node. Value widgets and the combo also
 * measure their frame beforehand, while the cursor and item width still belong to them; checkboxes
 * and buttons read the drawn item's rectangle afterwards. State goes into the node after the
 * widget has run, so it shows this frame's edit.
 */
#include "imx/values.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::imx {

namespace {

// Parent of the node ids made here: ImGui's 32-bit item ids are combined with it rather than used
// bare, which keeps them apart from ids built elsewhere.
const Id kNodes = Id::of("imx.values");

// The label as drawn: ImGui hides everything from "##" on.
std::string_view shown_label(std::string_view label) {
    // "Gain##left" is shown as "Gain", and "##left" as an empty label; the full text still goes
    // into the ImGui id.
    const auto cut = label.find("##");
    return cut == std::string_view::npos ? label : label.substr(0, cut);
}

Rect last_item() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

// The frame the next item will take, without its label: taken before the
// item is drawn.
Rect next_frame() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // CalcItemWidth takes a pending SetNextItemWidth into account without using it up, so a width
    // must be set before this is called.
    return {{at.x, at.y}, {at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()}};
}

// The last item's node, keyed by ImGui's id of it, which includes the window.
AccessNode& note(Ui& ui, ImGuiID item, Role role, std::string_view label, Rect bounds) {
    AccessNode& node = ui.ctx().access().set(
        AccessNode::make(kNodes.with(static_cast<std::uint64_t>(item)), role, std::string(shown_label(label)), bounds));
    node.disabled = !ui.enabled();
    return node;
}

// A value widget's node covers its frame, where a pointer edits the value.
void note_value(Ui& ui, ImGuiID item, std::string_view label, Rect frame, double value, double lo, double hi) {
    AccessNode& node = note(ui, item, Role::Slider, label, frame);
    node.value = value;
    node.min = lo;
    node.max = hi;
}

// ImGui wants a terminated string, which a string_view does not promise.
std::string c_label(std::string_view label) { return std::string(label); }

}  // namespace

std::string drag_format(std::string_view prefix, std::string_view number, std::string_view suffix) {
    std::string out;
    auto put = [&out](std::string_view text) {
        for (char c : text) {
            // ImGui reads the result as a printf format, so a percent sign in the caller's text is
            // doubled: "%lld" with the suffix "%" becomes "%lld%%" and shows 50 as "50%". The
            // number part goes in as it is, since it holds the real conversion.
            if (c == '%') out += '%';
            out += c;
        }
    };
    put(prefix);
    out += number;
    put(suffix);
    return out;
}

bool slider(Ui& ui, std::string_view label, float& value, float lo, float hi) {
    const std::string text = c_label(label);
    const ImGuiID item = ImGui::GetID(text.c_str());
    const Rect frame = next_frame();
    // AlwaysClamp holds typed numbers to the range too; without it ImGui limits only dragging.
    const bool changed = ImGui::SliderFloat(text.c_str(), &value, lo, hi, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    note_value(ui, item, label, frame, value, lo, hi);
    return changed;
}

bool slider(Ui& ui, std::string_view label, double& value, double lo, double hi) {
    const std::string text = c_label(label);
    const ImGuiID item = ImGui::GetID(text.c_str());
    const Rect frame = next_frame();
    const bool changed =
        ImGui::SliderScalar(text.c_str(), ImGuiDataType_Double, &value, &lo, &hi, "%.1f", ImGuiSliderFlags_AlwaysClamp);
    note_value(ui, item, label, frame, value, lo, hi);
    return changed;
}

bool slider(Ui& ui, std::string_view label, std::int64_t& value, std::int64_t lo, std::int64_t hi) {
    const std::string text = c_label(label);
    const ImGuiID item = ImGui::GetID(text.c_str());
    const Rect frame = next_frame();
    // ImGui's S64 is long long; the same width as std::int64_t here.
    long long v = value;
    const long long l = lo, h = hi;
    const bool changed =
        ImGui::SliderScalar(text.c_str(), ImGuiDataType_S64, &v, &l, &h, "%lld", ImGuiSliderFlags_AlwaysClamp);
    // Also pulls in a value that was out of range on entry: 150 in a range of 0 to 100 becomes
    // 100, even though the result may say nothing was changed. The bounds must be in order, as
    // std::clamp requires.
    value = std::clamp<std::int64_t>(v, lo, hi);
    note_value(ui, item, label, frame, static_cast<double>(value), static_cast<double>(lo), static_cast<double>(hi));
    return changed;
}

bool drag_value(Ui& ui, std::string_view label, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
                const DragLook& look) {
    const std::string text = c_label(label);
    const std::string format = drag_format(look.prefix, "%lld", look.suffix);
    const ImGuiID item = ImGui::GetID(text.c_str());
    // Has to come before next_frame, or the node would get the default width while the widget is
    // drawn with this one.
    if (look.width > 0.0f) ImGui::SetNextItemWidth(look.width);
    const Rect frame = next_frame();
    // Edited as a signed 64-bit number: a typed "-5" read as unsigned would
    // wrap round to the top of the range instead of stopping at its bottom.
    long long v = value;
    const long long l = lo, h = hi;
    const bool changed = ImGui::DragScalar(text.c_str(), ImGuiDataType_S64, &v, look.speed, &l, &h, format.c_str(),
                                           ImGuiSliderFlags_AlwaysClamp);
    // The bounds came from 32-bit values, so after clamping the cast loses nothing; with a range
    // of 0 to 10, a typed -5 ends as 0.
    value = static_cast<std::uint32_t>(std::clamp(v, l, h));
    note_value(ui, item, label, frame, value, lo, hi);
    return changed;
}

bool drag_value(Ui& ui, std::string_view label, double& value, double lo, double hi, const DragLook& look) {
    const std::string text = c_label(label);
    // Two decimals give "%.2f"; -1 is taken as 0 and 12 as 9, so the precision is always a single
    // digit.
    const std::string format = drag_format(look.prefix, "%." + std::to_string(std::clamp(look.decimals, 0, 9)) + "f",
                                           look.suffix);
    const ImGuiID item = ImGui::GetID(text.c_str());
    if (look.width > 0.0f) ImGui::SetNextItemWidth(look.width);
    const Rect frame = next_frame();
    const bool changed = ImGui::DragScalar(text.c_str(), ImGuiDataType_Double, &value, look.speed, &lo, &hi,
                                           format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    note_value(ui, item, label, frame, value, lo, hi);
    return changed;
}

bool checkbox(Ui& ui, std::string_view label, bool& value) {
    const std::string text = c_label(label);
    const ImGuiID item = ImGui::GetID(text.c_str());
    const bool changed = ImGui::Checkbox(text.c_str(), &value);
    // Read after the click was handled, so the node carries the new state.
    note(ui, item, Role::CheckBox, label, last_item()).selected = value;
    return changed;
}

std::optional<std::size_t> combo(Ui& ui, std::string_view label, std::string_view shown,
                                 std::span<const std::string_view> items, float width) {
    const std::string text = c_label(label);
    const std::string preview(shown);
    const ImGuiID item = ImGui::GetID(text.c_str());
    if (width > 0.0f) ImGui::SetNextItemWidth(width);
    // The node covers the box itself, taken before the list opens and
    // becomes the last item.
    const Rect box = next_frame();
    std::optional<std::size_t> chosen;
    const bool open = ImGui::BeginCombo(text.c_str(), preview.c_str());
    AccessNode& node = ui.ctx().access().set(AccessNode::make(kNodes.with(static_cast<std::uint64_t>(item)),
                                                              Role::Button, std::string(shown_label(label)), box));
    node.disabled = !ui.enabled();
    // A closed list must return before EndCombo, which is allowed only after BeginCombo returned
    // true. The node of the box has been recorded by then.
    if (!open) return chosen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The index tells entries apart, so two items with the same text still get separate ids
        // and nodes.
        ImGui::PushID(static_cast<int>(i));
        const bool selected = items[i] == shown;
        // The entry's text is drawn unformatted beside an id of its own.
        const ImGuiID entry = ImGui::GetID("##entry");
        if (ImGui::Selectable("##entry", selected)) chosen = i;
        const ImVec2 min = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(min, ImGui::GetColorU32(ImGuiCol_Text), items[i].data(),
                                            items[i].data() + items[i].size());
        ui.ctx().access().set(AccessNode::make(kNodes.with(static_cast<std::uint64_t>(entry)), Role::MenuItem,
                                               std::string(items[i]), last_item()));
        // Applies to the last item, so it must follow the Selectable; it puts keyboard focus on
        // the current choice when the list opens.
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return chosen;
}

bool push_button(Ui& ui, std::string_view label, std::optional<Color32> text) {
    const std::string name = c_label(label);
    const ImGuiID item = ImGui::GetID(name.c_str());
    if (text) ImGui::PushStyleColor(ImGuiCol_Text, text->to_imgui());
    const bool clicked = ImGui::Button(name.c_str());
    // Under the same condition as the push, to keep ImGui's colour stack balanced.
    if (text) ImGui::PopStyleColor();
    note(ui, item, Role::Button, label, last_item()).actions = {AccessAction::Click};
    return clicked;
}

Color32 strong_text(const Ui& ui) { return ui.ctx().style().visuals.active.fg_stroke.color; }

}  // namespace quorvane::imx

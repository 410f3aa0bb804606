// Click-to-edit value boxes and the parsers of typed levels and pan positions.
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "base/utf8.h"
#include "gui/mix_window/mix_window.h"
#include "gui/theme.h"
#include "imx/ui.h"

namespace quorvane::gui::mix_window {

namespace {

constexpr float kReadoutFontSize = 9.0f;

imx::Color32 readout_color() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(22, 116, 45) : imx::Color32::from_rgb(104, 220, 120);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A whole text in the decimal grammar (sign, digits with an optional point,
// exponent) or a word for infinity or not-a-number; the value may be
// non-finite. Hexadecimal and digit separators do not read.
std::optional<float> read_number(std::string_view text) {
    // from_chars takes no "+"; one is allowed, and only before the digits.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    const char* end = text.data() + text.size();
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    if (ec == std::errc()) return static_cast<float>(value);
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Beyond a double: the wider type decides between overflow and underflow
    // (the float is infinite or zero either way).
    long double wide = 0.0L;
    auto [wptr, wec] = std::from_chars(text.data(), end, wide, std::chars_format::general);
    if (wptr == end && wec == std::errc()) return static_cast<float>(wide);
    const bool negative = text.starts_with('-');
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny) return negative ? -0.0f : 0.0f;
    return negative ? -INFINITY : INFINITY;
}

}  // namespace

std::optional<float> parse_db(std::string_view text) {
    std::string t = lower_ascii(base::trim_unicode_space(text));
    replace_all(t, "db", "");
    replace_all(t, ",", ".");
    const std::string_view v = base::trim_unicode_space(t);
    if (v == "off" || v == "-inf" || v == "-infinity") return -144.0f;
    const auto number = read_number(v);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return std::clamp(*number, -144.0f, 12.0f);
}

std::optional<float> parse_pan(std::string_view text) {
    std::string t = lower_ascii(base::trim_unicode_space(text));
    if (t.empty()) return std::nullopt;
    replace_all(t, ",", ".");
    std::string_view number = t;
    float sign = 1.0f;
    if (number.front() == '<' || number.front() == 'l') {
        number.remove_prefix(1);
        sign = -1.0f;
    } else if (number.back() == '>') {
        number.remove_suffix(1);
    } else if (number.front() == 'r') {
        number.remove_prefix(1);
    }
    number = base::trim_unicode_space(number);
    const auto read = read_number(number);
    if (!read) return std::nullopt;
    float value = *read * sign;
    const bool fraction = number.find('.') != std::string_view::npos && value >= -1.0f && value <= 1.0f;
    if (!fraction) value /= 100.0f;
    if (!std::isfinite(value)) return std::nullopt;
    return std::clamp(value, -1.0f, 1.0f);
}

ReadoutResult editable_readout(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view shown, std::string_view edit,
                               ReadoutParser parser) {
    imx::Context& ctx = ui.ctx();
    imx::TempStore& temp = ctx.temp();
    const imx::Id active_id = id.with("active");
    const imx::Id text_id = id.with("text");
    const imx::Id editor_id = id.with("editor");
    // Enter deactivates the toolkit's field; an unparsable text keeps it open
    // by focusing it again in the next frame.
    const imx::Id refocus_id = id.with("refocus");
    const bool* stored = temp.get<bool>(active_id);
    const bool was_active = stored && *stored;
    ImFont* font = ctx.font(imx::FontId{kReadoutFontSize, imx::FontFamily::proportional()});

    ReadoutResult out;
    if (!was_active) {
        const imx::Response r = ui.interact(rect, id, imx::Sense::click_and_drag());
        if (rect.usable()) {
            const imx::Vec2 size = imx::Painter::measure(shown, font, kReadoutFontSize);
            const imx::Vec2 c = rect.center();
            ui.painter().text({c.x - size.x * 0.5f, c.y - size.y * 0.5f}, shown, readout_color(), font,
                              kReadoutFontSize);
        }
        const bool keyboard = r.has_focus && (ctx.input().key_pressed(imx::Key::Enter) ||
                                              ctx.input().key_pressed(imx::Key::Space));
        if (!((r.clicked && !r.double_clicked) || keyboard)) {
            temp.insert(active_id, false);
            out.response = r;
            return out;
        }
        temp.insert(text_id, std::string(edit));
    }

    std::string text = temp.get<std::string>(text_id) ? *temp.get<std::string>(text_id) : std::string(edit);
    bool going_on = true;
    ui.child(rect, editor_id.with("area"), [&](imx::Ui&) {
        ImGui::PushStyleColor(ImGuiCol_Text, readout_color().to_imgui());
        if (font) ImGui::PushFont(font);
        const float line = font ? ImGui::GetFontSize() : kReadoutFontSize;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (rect.height() - line) * 0.5f)));
        ImGui::SetCursorScreenPos({rect.min.x, rect.min.y});
        ImGui::SetNextItemWidth(rect.width());
        const bool* refocus = temp.get<bool>(refocus_id);
        if (!was_active || (refocus && *refocus)) ImGui::SetKeyboardFocusHere();
        temp.insert(refocus_id, false);
        ImGui::PushID(static_cast<int>(editor_id.imgui()));
        // Typing replaces the value shown rather than adding to it.
        ImGui::InputText("##readout", text.data(), text.capacity() + 1,
                         ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_AutoSelectAll, imx::string_resize,
                         &text);
        const bool lost = ImGui::IsItemDeactivated();
        ImGui::PopID();
        ImGui::PopStyleVar();
        if (font) ImGui::PopFont();
        ImGui::PopStyleColor();

        // The Enter that opened the box from the keyboard does not also commit it.
        const bool enter = was_active && (ctx.input().key_pressed(imx::Key::Enter) ||
                                          ctx.input().key_pressed(imx::Key::KeypadEnter));
        const bool escape = ctx.input().key_pressed(imx::Key::Escape);
        if (escape) {
            going_on = false;
        } else if (enter || lost) {
            if (const auto value = parser(text)) {
                out.value = value;
                going_on = false;
            } else if (enter) {
                temp.insert(refocus_id, true);
            } else {
                going_on = false;
            }
        }
    });
    temp.insert(text_id, std::move(text));
    temp.insert(active_id, going_on);
    ctx.access().set(imx::AccessNode::make(editor_id, imx::Role::TextInput, std::string(edit), rect));
    return out;
}

}  // namespace quorvane::gui::mix_window

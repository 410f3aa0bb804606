#pragma once
// Value widgets of the current placement over ImGui's sliders, drag values,
// check boxes and drop-downs. A range holds for a typed value too (Ctrl+click
// turns a slider or drag value into a text field, which ImGui 1.86 leaves
// unclamped unless asked), and every widget names itself in the accessibility
// tree with its label (the part before "##"), so tools and tests find it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imx/color.h"

namespace quorvane::imx {

class Ui;

// Sliders with the value drawn inside and the label beside; true when the
// value changed this frame.
bool slider(Ui& ui, std::string_view label, float& value, float lo, float hi);
bool slider(Ui& ui, std::string_view label, double& value, double lo, double hi);
bool slider(Ui& ui, std::string_view label, std::int64_t& value, std::int64_t lo, std::int64_t hi);

// How a drag value shows its number: fixed texts around it, the decimals
// shown (the value moves in steps of them), and the change per point dragged.
struct DragLook {
    std::string_view prefix;
    std::string_view suffix;
    int decimals = 0;
    float speed = 1.0f;
    float width = 0.0f;  // 0: the placement's default item width
};

bool drag_value(Ui& ui, std::string_view label, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
                const DragLook& look = {});
bool drag_value(Ui& ui, std::string_view label, double& value, double lo, double hi, const DragLook& look = {});

bool checkbox(Ui& ui, std::string_view label, bool& value);

// A drop-down whose closed box shows `shown` and whose list holds `items`
// (the one equal to `shown` highlighted); answers the index picked this frame.
std::optional<std::size_t> combo(Ui& ui, std::string_view label, std::string_view shown,
                                 std::span<const std::string_view> items, float width = 0.0f);

// A push button whose label is drawn in `text` (the style's text colour when
// absent); true when clicked this frame.
bool push_button(Ui& ui, std::string_view label, std::optional<Color32> text = std::nullopt);

// The colour the style gives strong text: that of a pressed widget's label.
Color32 strong_text(const Ui& ui);

// The printf format ImGui is given for a drag value: the prefix and suffix with
// every "%" doubled around "%.{decimals}f" (or "%lld" for whole numbers).
std::string drag_format(std::string_view prefix, std::string_view number, std::string_view suffix);

}  // namespace quorvane::imx

#pragma once
// A clickable, focusable button whose look comes from a style record and whose
// icon the host draws. It tells the accessibility tree what it is each frame.
#include <functional>
#include <optional>
#include <string>

#include "imx/ui.h"

namespace wexel_ui::buttons {

namespace imx = quorvane::imx;

// The look of one state.
struct ButtonLook {
    float stroke_width = 1.0f;
    imx::Color32 stroke;
    imx::Color32 fill;
    imx::Color32 icon;
    friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

struct IconButtonStyle {
    ButtonLook normal;
    ButtonLook hovered;
    ButtonLook active;
    // Drawn while the pointer holds the button down; absent: the hovered look.
    std::optional<ButtonLook> pressed;
    float rounding = 0.0f;
    float focus_width = 1.0f;
    imx::Color32 focus_color;
};

// Draws the icon into the button's rectangle in the state's icon colour.
using IconPainter = std::function<void(imx::Painter&, const imx::Rect&, imx::Color32)>;

class IconButton {
public:
    // `label` names the button for assistive tools.
    IconButton(imx::Id id, std::string label, IconButtonStyle style) : id_(id), label_(std::move(label)), style_(std::move(style)) {}
    // A lit button (a toggle that is on) draws the active look.
    IconButton& active(bool on) {
        active_ = on;
        return *this;
    }

    // Senses clicks and focus over `rect`. A rectangle that is not finite, not
    // above 0 or wider or taller than 4096 points senses and draws nothing.
    imx::Response show(imx::Ui& ui, const imx::Rect& rect, const IconPainter& icon = {}) const;

    // The look the button takes for this response.
    const ButtonLook& look(const imx::Response& r) const;

private:
    imx::Id id_;
    std::string label_;
    IconButtonStyle style_;
    bool active_ = false;
};

}  // namespace wexel_ui::buttons

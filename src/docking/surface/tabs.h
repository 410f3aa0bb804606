#pragma once
// Fitting a row of tabs into a strip, and the widget of one tab. Tabs are
// numbered 0 to n - 1; the caller maps the numbers back to its panels.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imx/ui.h"

namespace wexel_ui::tabs {

namespace imx = quorvane::imx;

struct TabFit {
    std::vector<std::pair<std::size_t, float>> shown;  // (index, width), increasing index
    std::vector<std::size_t> overflow;                 // left out of the strip, increasing
    float overflow_width = 0.0f;                       // room for the overflow button; 0 when none
};

// Which tabs are shown in `available` points and how wide: all at their desired
// width when they fit, else narrowed by one common cap down to `min_width`,
// else the active tab plus every other that still fits at its narrowed width,
// with `overflow_button` points kept for the rest.
TabFit fit(std::span<const float> widths, std::size_t active, float available, float min_width,
           float overflow_button);

// Narrows the tabs at `indices` by one common cap (never a tab below
// `min_width`, nor one already narrower) so they fit `available`; the widths
// never add up to more than `available`.
std::vector<std::pair<std::size_t, float>> squeeze(std::span<const float> widths, std::span<const std::size_t> indices,
                                                   float available, float min_width);

struct Tab {
    imx::Id id;
    std::string label;                       // accessible name
    std::optional<imx::Stroke> focus_stroke;  // absent: the selection stroke
    bool active = false;
    imx::Sense sense = imx::Sense::clicks();

    // Paints the face through `paint` (a painter clipped to the tab) and the
    // focus ring; an unusable rectangle gives an inert widget and no paint.
    imx::Response show_at(imx::Ui& ui, const imx::Rect& rect,
                          const std::function<void(imx::Painter&, const imx::Response&)>& paint) const;
};

}  // namespace wexel_ui::tabs

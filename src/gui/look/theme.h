#pragma once
// The shell's two palettes, laid over the toolkit's standard dark and light
// visuals, and the colours of a clip on the timeline.
#include "imx/color.h"
#include "imx/style.h"

namespace quorvane::imx {
class Context;
}

namespace quorvane::gui::theme {

// True while the light palette is installed; written only by `apply`. GUI
// thread only.
extern bool LIGHT_THEME;

struct ClipColors {
    imx::Color32 fill;
    imx::Color32 border;
    imx::Color32 text;
    friend bool operator==(const ClipColors&, const ClipColors&) = default;
};

// The style `apply` installs for a palette.
imx::Style palette(bool light);

// Installs the palette in both of the context's styles (so whichever the
// system's appearance picks shows it) and sets the preference to follow the
// system.
void apply(imx::Context& ctx, bool light);

// From the clip's base colour (alpha ignored), the current palette and the
// selection; every result is opaque.
ClipColors clip_colors(imx::Color32 base, bool selected);

}  // namespace quorvane::gui::theme

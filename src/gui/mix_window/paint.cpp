// Painters for the parts of a strip, drawing only what the view can show.
#include "gui/mix_window/mix_window.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::mix_window {

bool may_show(imx::Rect part, imx::Rect clip, float margin) {
    // Nothing shows through an empty clip.
    if (clip.width() <= 0.0f || clip.height() <= 0.0f) return false;
    const imx::Rect cut = part.shrink(-margin).intersect(clip);
    return !(cut.width() < 0.0f) && !(cut.height() < 0.0f);
}

imx::Painter part_painter(imx::Ui& ui, imx::Rect part) {
    const imx::Rect clip = ui.clip_rect();
    if (may_show(part, clip)) return ui.painter();
    return ui.ctx().painter_for(nullptr, clip);
}

}  // namespace quorvane::gui::mix_window

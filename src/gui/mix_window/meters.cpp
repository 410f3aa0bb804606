#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

// No meters are drawn yet.
const MeterSnapshot* frame_meters(QuorvaneApp&) { return nullptr; }
void strip_meter(QuorvaneApp&, imx::Ui&, const StripFrame&, const MeterSnapshot*, imx::Rect) {}

}  // namespace quorvane::gui::mix_window

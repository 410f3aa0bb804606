#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

// Until the surround panner is built every strip shows its pan knobs.
std::optional<float> surround_pan_area(QuorvaneApp&, imx::Ui&, const StripFrame&, float) { return std::nullopt; }

}  // namespace quorvane::gui::mix_window

#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

// The instrument slot is not drawn yet.
void instrument_slot(QuorvaneApp&, imx::Ui&, const model::Track&, imx::Rect) {}

}  // namespace quorvane::gui::mix_window

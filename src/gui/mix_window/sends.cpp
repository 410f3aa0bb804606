#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

// Send rows are not drawn yet.
void send_slot(QuorvaneApp&, imx::Ui&, const model::Track&, std::size_t, imx::Rect) {}

}  // namespace quorvane::gui::mix_window

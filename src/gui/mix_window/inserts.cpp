#include "gui/mix_window/mix_window.h"

namespace quorvane::gui::mix_window {

// Insert slots are not drawn yet, and no processor counts as an instrument.
bool is_instrument(const QuorvaneApp&, std::string_view) { return false; }
void insert_slot(QuorvaneApp&, imx::Ui&, const model::Track&, std::size_t, imx::Rect) {}

}  // namespace quorvane::gui::mix_window

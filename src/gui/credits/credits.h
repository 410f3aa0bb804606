#pragma once
// The credits shown in the About window: the people who contributed to the
// program and the models that took part in writing it, from tables built in.
#include <cstdint>

namespace quorvane::imx {
class Ui;
}

namespace quorvane::gui::credits {

// The "Contributors" tab.
void contributors_ui(imx::Ui& ui);
// The "Models" tab; `commit_total` is the About window's own commit count.
void models_ui(imx::Ui& ui, std::uint64_t commit_total);
// The commit count fixed when the program was built.
std::uint64_t commit_total();

}  // namespace quorvane::gui::credits

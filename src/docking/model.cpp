/*
 * Turns each docking error into its fixed text by using the error's numeric value as an index into
 * a table.
 */
#include "docking/model.h"

#include <array>

namespace wexel_ui {

namespace {

// The texts stand in the order of DockError's enumerators, so a change to either needs the same
// change in the other.
constexpr std::array<std::string_view, 8> kMessages = {
    "docking layout exceeds its size or depth limit",
    "panel occurs in more than one docking location",
    "source panel is not present in the docking layout",
    "docking destination is no longer present",
    "active docking tab is out of bounds",
    "docking geometry is not finite and bounded",
    "docking destination does not support this placement",
    "this panel does not allow the requested docking operation",
};

}  // namespace

std::string_view message(DockError error) { return kMessages[static_cast<std::size_t>(error)]; }

}  // namespace wexel_ui

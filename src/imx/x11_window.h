#pragma once
// The few facts about a window that GLFW 3.3 can only learn by asking the
// window manager and waiting for its answer. Read here straight from the X
// server, which answers at once whatever the manager does.
#include <array>
#include <optional>

struct GLFWwindow;

namespace quorvane::imx::detail {

// The window is mapped and every window it sits in is too: false while it is
// iconified, on another virtual desktop, or not shown yet.
bool window_viewable(GLFWwindow* window);

// The frame the window manager draws around the window, as it last published
// it (left, right, top, bottom); nothing when it has published none.
std::optional<std::array<int, 4>> published_frame_extents(GLFWwindow* window);

// Shows a hidden window without handing it the keyboard focus (the window
// manager is asked not to focus it either).
void map_without_focus(GLFWwindow* window);

}  // namespace quorvane::imx::detail

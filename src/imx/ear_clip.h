#pragma once
// Triangulation of a simple polygon (convex or concave, either winding) by ear
// clipping, so that concave shapes can be filled with ImGui's triangle lists.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imx/geometry.h"

namespace quorvane::imx {

// Triangles as index triples into `points`. Fewer than three points, or a
// non-finite point, give no triangles. A polygon that is not simple still gives
// n − 2 triangles (the clipper takes the best remaining vertex when no proper
// ear is left) so a fill never loops forever.
std::vector<std::array<std::uint32_t, 3>> ear_clip(std::span<const Vec2> points);

// Signed area (shoelace), positive for counter-clockwise in a y-up frame.
double signed_area(std::span<const Vec2> points);

}  // namespace quorvane::imx

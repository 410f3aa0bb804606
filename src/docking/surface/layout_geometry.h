#pragma once
// How a split shares its rectangle and where its divider may go: pure
// arithmetic in the toolkit's points, shared by the split and stack drawing.
#include <optional>

#include "docking/geometry.h"
#include "imx/geometry.h"

namespace wexel_ui {

namespace imx = quorvane::imx;

// Smallest and largest size of a panel or subtree (x = width, y = height).
struct SizeLimits {
    imx::Vec2 min;
    imx::Vec2 max{kMaxExtent, kMaxExtent};
    friend bool operator==(const SizeLimits&, const SizeLimits&) = default;
};

// Finite, width and height above 0 and at most 1,000,000.
inline bool usable(const imx::Rect& r) { return r.usable(); }

struct SplitLayout {
    imx::Rect first_rect;
    imx::Rect divider;
    imx::Rect second_rect;
    float first_extent = 0.0f;  // length of the first pane along the axis
    float available = 0.0f;     // axis length minus the divider

    // The size of the same kind that puts the divider `delta` further along,
    // kept at least `min_edge` (or half the length) from either end. None for a
    // non-finite `old_value` or `delta`, a bad `min_edge` or nothing available.
    std::optional<SplitSize> resized(SplitSize::Kind kind, float old_value, float delta, float min_edge) const;
};

// None for a rectangle, gap, edge or size value that cannot be laid out.
std::optional<SplitLayout> split_rect(const imx::Rect& rect, SplitAxis axis, SplitSize size, float gap,
                                      float min_edge);

// Where a divider between two panes may stand on a length `available`: the
// smallest lengths scaled down together when they do not fit, the largest ones
// given up when they cannot both be met. lo <= hi for finite inputs.
struct DividerRange {
    float lo = 0.0f;
    float hi = 0.0f;
};
DividerRange divider_range(float available, float a_min, float a_max, float b_min, float b_max);

// Raised to at least `lo`, then lowered to at most `hi` (std::clamp is undefined
// when the bounds cross, and several bounds here can).
template <class T>
constexpr T raise_then_cap(T v, T lo, T hi) {
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

}  // namespace wexel_ui

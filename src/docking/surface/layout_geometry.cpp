/*
 * Divides a rectangle into two panes and a divider, and works out the ranges and new sizes used
 * when that divider moves. split_rect produces a SplitLayout, whose stored extent and available
 * length are what resized later starts from. Both keep the same edge rule, so a resized value lays
 * out again within the same bounds if the available length and minimum edge are unchanged.
 */
#include "docking/surface/layout_geometry.h"

#include <algorithm>
#include <cmath>

namespace wexel_ui {

std::optional<SplitLayout> split_rect(const imx::Rect& rect, SplitAxis axis, SplitSize size, float gap,
                                      float min_edge) {
    // Corners at -3e38 and 3e38 are finite, but their distance overflows a float, so the lengths
    // are tested separately.
    if (!rect.finite() || !std::isfinite(rect.width()) || !std::isfinite(rect.height())) return std::nullopt;
    if (rect.min.x > rect.max.x || rect.min.y > rect.max.y) return std::nullopt;
    // Negative zero compares equal to zero and passes.
    if (!std::isfinite(gap) || gap < 0.0f || !std::isfinite(min_edge) || min_edge < 0.0f) return std::nullopt;
    if (!std::isfinite(size.value)) return std::nullopt;

    const bool horizontal = axis == SplitAxis::Horizontal;
    const float length = horizontal ? rect.width() : rect.height();
    // A gap longer than the rectangle takes all of it: length 3 and gap 4 give a divider of 3 and
    // nothing for the panes.
    const float g = std::min(gap, length);
    const float available = length - g;

    const double avail = available;
    double first = 0.0;
    switch (size.kind) {
        case SplitSize::Kind::Ratio: first = static_cast<double>(size.value) * avail; break;
        case SplitSize::Kind::FixedFirst: first = size.value; break;
        case SplitSize::Kind::FixedSecond: first = avail - static_cast<double>(size.value); break;
    }
    // Capping the edge at half the length keeps lo from passing hi. With 60 available and min_edge
    // 40, both become 30 and the panes share equally.
    const double lo = std::min(static_cast<double>(min_edge), avail / 2.0);
    const double hi = avail - lo;
    const auto extent = static_cast<float>(raise_then_cap(first, lo, hi));

    SplitLayout out;
    out.first_extent = extent;
    out.available = available;
    if (horizontal) {
        // Float addition may round past the far side, so both divider edges are held to it and no
        // rectangle turns inside out.
        const float s = std::min(rect.min.x + extent, rect.max.x);
        const float t = std::min(s + g, rect.max.x);
        out.first_rect = {rect.min, {s, rect.max.y}};
        out.divider = {{s, rect.min.y}, {t, rect.max.y}};
        out.second_rect = {{t, rect.min.y}, rect.max};
    } else {
        const float s = std::min(rect.min.y + extent, rect.max.y);
        const float t = std::min(s + g, rect.max.y);
        out.first_rect = {rect.min, {rect.max.x, s}};
        out.divider = {{rect.min.x, s}, {rect.max.x, t}};
        out.second_rect = {{rect.min.x, t}, rect.max};
    }
    return out;
}

std::optional<SplitSize> SplitLayout::resized(SplitSize::Kind kind, float old_value, float delta,
                                              float min_edge) const {
    if (!std::isfinite(old_value) || !std::isfinite(delta)) return std::nullopt;
    if (!std::isfinite(min_edge) || min_edge < 0.0f || !(available > 0.0f)) return std::nullopt;
    const double avail = available;
    const double lo = std::min(static_cast<double>(min_edge), avail / 2.0);
    const double hi = avail - lo;
    const double p = raise_then_cap(static_cast<double>(first_extent) + delta, lo, hi);
    switch (kind) {
        // This kind stores the second pane's length, so moving the divider forward shrinks it: 200
        // available, first extent 120 and delta 10 give p = 130 and a size of 70.
        case SplitSize::Kind::FixedSecond: return SplitSize::fixed_second(static_cast<float>(avail - p));
        case SplitSize::Kind::FixedFirst: return SplitSize::fixed_first(static_cast<float>(p));
        case SplitSize::Kind::Ratio: break;
    }
    return SplitSize::ratio(static_cast<float>(p / avail));
}

DividerRange divider_range(float available, float a_min, float a_max, float b_min, float b_max) {
    const float A = available;
    // With 100 available and minimums of 80 and 120, the scale is 0.5, the minimums become 40 and
    // 60, and the divider can stand only at 40.
    const float scale = a_min + b_min <= A ? 1.0f : A / std::max(a_min + b_min, 1.0f);
    const float lo0 = std::min(a_min * scale, A);
    const float hi0 = std::min(std::max(A - b_min * scale, lo0), A);
    // The second pane's maximum bounds the divider from below: 300 available and b_max 100 give at
    // least 200. If a_max is 150 the bounds cross, and the range from the minimums alone is
    // returned.
    const float lo1 = std::max(lo0, A - b_max);
    const float hi1 = std::min(hi0, a_max);
    if (lo1 <= hi1) return {lo1, hi1};
    return {lo0, hi0};
}

}  // namespace wexel_ui

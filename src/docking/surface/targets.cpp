/*
 * Works out where in a rectangle a drop lands, which part of it that drop would take, and how a
 * floating rectangle is brought inside its bounds. The functions keep no state, and the two for
 * drops answer with nothing when the rectangle is unusable.
 */
#include "docking/surface/targets.h"

#include <cmath>
#include <compare>

#include "docking/surface/layout_geometry.h"

namespace wexel_ui {

std::optional<Zone> drop_zone(const imx::Rect& rect, float band, imx::Vec2 pointer) {
    // Negative zero passes as a band.
    if (!usable(rect) || !std::isfinite(band) || band < 0.0f || !pointer.finite() || !rect.contains(pointer))
        return std::nullopt;
    // The test is strict, so a pointer exactly on the band's lower edge already goes to the edge
    // zones.
    if (pointer.y < rect.min.y + std::min(band, rect.height())) return Zone::Center;
    const float fx = (pointer.x - rect.min.x) / rect.width();
    const float fy = (pointer.y - rect.min.y) / rect.height();
    const std::pair<Zone, float> candidates[] = {
        {Zone::Left, fx}, {Zone::Right, 1.0f - fx}, {Zone::Top, fy}, {Zone::Bottom, 1.0f - fy}};
    auto best = candidates[0];
    // Total order, so a negative zero beats a positive one; ties keep the earlier edge.
    for (const auto& c : candidates)
        if (std::strong_order(c.second, best.second) < 0) best = c;
    // Exactly a quarter still counts as the edge: 25 of 100 is Left, 26 is Center.
    return best.second <= 0.25f ? best.first : Zone::Center;
}

std::optional<imx::Rect> zone_rect(const imx::Rect& rect, Zone zone) {
    if (!usable(rect)) return std::nullopt;
    imx::Rect r = rect;
    const float cx = rect.min.x + rect.width() * 0.5f;
    const float cy = rect.min.y + rect.height() * 0.5f;
    switch (zone) {
        case Zone::Center: break;
        case Zone::Left: r.max.x = cx; break;
        case Zone::Right: r.min.x = cx; break;
        case Zone::Top: r.max.y = cy; break;
        case Zone::Bottom: r.min.y = cy; break;
    }
    return r;
}

imx::Rect clamp_float(const imx::Rect& rect, const imx::Rect& bounds) {
    if (!usable(bounds)) return rect;
    const imx::Vec2 size{raise_then_cap(rect.width(), 1.0f, bounds.width()),
                         raise_then_cap(rect.height(), 1.0f, bounds.height())};
    // Needs the capped size: a rectangle 300 wide at x 700 in bounds from 0 to 800 can start no
    // further right than 500.
    const imx::Vec2 corner{raise_then_cap(rect.min.x, bounds.min.x, bounds.max.x - size.x),
                           raise_then_cap(rect.min.y, bounds.min.y, bounds.max.y - size.y)};
    return imx::Rect::from_min_size(corner, size);
}

}  // namespace wexel_ui

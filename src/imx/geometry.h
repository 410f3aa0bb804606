#pragma once
// Points and rectangles in the toolkit's points (32-bit floats, y grows
// downwards). Plain values; the checks say whether a rectangle may be drawn into.
#include <algorithm>
#include <cmath>

namespace quorvane::imx {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr bool operator==(Vec2, Vec2) = default;
    bool finite() const { return std::isfinite(x) && std::isfinite(y); }
    float length() const { return std::hypot(x, y); }
};

// Smaller corner `min`, larger corner `max`.
struct Rect {
    Vec2 min;
    Vec2 max;

    static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vec2 size() const { return {width(), height()}; }
    constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    // Edges count as inside.
    constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    constexpr Rect shrink(float d) const { return {{min.x + d, min.y + d}, {max.x - d, max.y - d}}; }
    Rect intersect(const Rect& o) const {
        return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    }
    bool finite() const { return min.finite() && max.finite(); }
    // Finite, width and height above 0 and at most 1,000,000: the only rectangles
    // anything is drawn into.
    bool usable() const {
        return finite() && width() > 0.0f && height() > 0.0f && width() <= 1e6f && height() <= 1e6f;
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace quorvane::imx

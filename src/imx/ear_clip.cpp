/*
 * Cuts a polygon into triangles by looking for a corner whose triangle holds no other ring vertex,
 * emitting it and taking its tip out of a ring of indices. signed_area gives the winding, kept as
 * a factor of 1 or −1 so that cross and in_triangle serve both windings. Each pass of the main
 * loop removes one vertex and adds one triple, so it ends for tangled rings too.
 */
#include "imx/ear_clip.h"

#include <cmath>

namespace quorvane::imx {

namespace {

// Twice the signed area of a, b, c: 1 for (0,0), (1,0), (0,1), and 0 when they lie on a line. The
// subtractions run in double, so close float coordinates are not rounded to float again.
double cross(Vec2 a, Vec2 b, Vec2 c) {
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

bool in_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c, double sign) {
    // On the edge counts as inside: a reflex vertex touching the ear blocks it.
    return sign * cross(a, b, p) >= 0 && sign * cross(b, c, p) >= 0 && sign * cross(c, a, p) >= 0;
}

}  // namespace

double signed_area(std::span<const Vec2> p) {
    double s = 0;
    for (std::size_t i = 0, n = p.size(); i < n; ++i) {
        const Vec2& a = p[i];
        // The remainder closes the outline from the last point to the first. An empty span never
        // gets here, so n is not 0.
        const Vec2& b = p[(i + 1) % n];
        s += double(a.x) * b.y - double(b.x) * a.y;
    }
    return s * 0.5;
}

std::vector<std::array<std::uint32_t, 3>> ear_clip(std::span<const Vec2> points) {
    std::vector<std::array<std::uint32_t, 3>> out;
    const std::size_t n = points.size();
    // Indices are 32 bits wide, and n − 2 below would wrap for fewer than two points.
    if (n < 3 || n > 0xffffffffu) return out;
    for (const Vec2& p : points)
        if (!p.finite()) return out;
    const double sign = signed_area(points) >= 0 ? 1.0 : -1.0;
    std::vector<std::uint32_t> ring(n);
    for (std::size_t i = 0; i < n; ++i) ring[i] = static_cast<std::uint32_t>(i);
    out.reserve(n - 2);

    while (ring.size() > 3) {
        const std::size_t m = ring.size();
        std::size_t chosen = m;
        double best_convexity = -INFINITY;
        std::size_t best = 0;
        for (std::size_t i = 0; i < m && chosen == m; ++i) {
            Vec2 a = points[ring[(i + m - 1) % m]], b = points[ring[i]], c = points[ring[(i + 1) % m]];
            double turn = sign * cross(a, b, c);
            if (turn > best_convexity) {
                best_convexity = turn;
                best = i;
            }
            if (turn <= 0) continue;  // reflex or collinear: not an ear
            bool blocked = false;
            for (std::size_t j = 0; j < m && !blocked; ++j) {
                if (j == i || j == (i + m - 1) % m || j == (i + 1) % m) continue;
                Vec2 p = points[ring[j]];
                // A point repeated under another index lies exactly on a corner, which in_triangle
                // would count as blocking.
                if (p == a || p == b || p == c) continue;
                blocked = in_triangle(p, a, b, c, sign);
            }
            if (!blocked) chosen = i;
        }
        if (chosen == m) {
            // No ear: only collinear or self-intersecting rings get here. Drop a
            // collinear vertex without a triangle when there is one, else cut
            // the most convex vertex.
            bool dropped = false;
            for (std::size_t i = 0; i < m; ++i) {
                Vec2 a = points[ring[(i + m - 1) % m]], b = points[ring[i]], c = points[ring[(i + 1) % m]];
                if (cross(a, b, c) == 0) {
                    // The flat triple keeps the total at n − 2.
                    out.push_back({ring[(i + m - 1) % m], ring[i], ring[(i + 1) % m]});
                    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
                    dropped = true;
                    break;
                }
            }
            if (dropped) continue;
            chosen = best;
        }
        out.push_back({ring[(chosen + m - 1) % m], ring[chosen], ring[(chosen + 1) % m]});
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    out.push_back({ring[0], ring[1], ring[2]});
    return out;
}

}  // namespace quorvane::imx

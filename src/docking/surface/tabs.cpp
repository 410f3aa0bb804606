/*
 * Decides how a row of tabs shares a strip, and runs the widget of a single tab. Widths are
 * sanitised first, so the later arithmetic meets finite, non-negative numbers. The fitting then
 * goes from full widths, to one common cap for the whole row, to a subset of tabs with the rest
 * listed as overflow; the last two share the same squeezing step. The widget part is independent
 * of this and takes a rectangle its caller has already chosen.
 */
#include "docking/surface/tabs.h"

#include <algorithm>
#include <cmath>

namespace wexel_ui::tabs {

namespace {

constexpr float kMaxWidth = 1'000'000.0f;

// NaN and both infinities become 0, so an unbounded width counts as none, not as the largest.
float sanitise(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, kMaxWidth) : 0.0f; }

// A tab no wider than m keeps its width; a wider one is cut to c, not below m.
double narrowed(double w, double c, double m) { return std::min(w, std::max(c, std::min(w, m))); }

std::vector<float> sanitised(std::span<const float> widths) {
    std::vector<float> out;
    out.reserve(widths.size());
    for (float w : widths) out.push_back(sanitise(w));
    return out;
}

// Searches for the largest common cap that fits. Widths 100, 60 and 20 in 150 with a minimum of 30
// give a cap near 70, hence 70, 60 and 20.
std::vector<std::pair<std::size_t, float>> squeeze_clean(const std::vector<float>& w,
                                                         std::span<const std::size_t> indices, float available,
                                                         float min_width) {
    const double m = min_width;
    // An index past the end counts as 0 wide but still gets its entry in the result.
    auto width_of = [&](std::size_t i) -> double { return i < w.size() ? w[i] : 0.0; };
    auto total = [&](double c) {
        double sum = 0.0;
        for (std::size_t i : indices) sum += narrowed(width_of(i), c, m);
        return sum;
    };
    double hi = m;
    for (std::size_t i : indices) hi = std::max(hi, width_of(i));
    double cap = hi;
    if (total(hi) > available) {
        double lo = m;
        // The total cannot shrink as the cap grows, so halving works: hi stays too wide, while lo
        // fits whenever the minimum widths do.
        for (int step = 0; step < 32; ++step) {
            const double mid = lo + (hi - lo) * 0.5;
            if (total(mid) > available) hi = mid;
            else lo = mid;
        }
        cap = lo;
    }
    std::vector<std::pair<std::size_t, float>> out;
    out.reserve(indices.size());
    // Running budget for when even the minimum widths are too much: 100 and 100 in 70 with a
    // minimum of 50 become 50 and 20.
    double left = available;
    for (std::size_t i : indices) {
        const double x = std::min(narrowed(width_of(i), cap, m), left);
        left = std::max(left - x, 0.0);
        out.emplace_back(i, static_cast<float>(x));
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::size_t, float>> squeeze(std::span<const float> widths, std::span<const std::size_t> indices,
                                                   float available, float min_width) {
    return squeeze_clean(sanitised(widths), indices, sanitise(available), sanitise(min_width));
}

TabFit fit(std::span<const float> widths, std::size_t active, float available, float min_width,
           float overflow_button) {
    const std::vector<float> w = sanitised(widths);
    const float A = sanitise(available);
    const float m = sanitise(min_width);
    const float button = sanitise(overflow_button);
    const std::size_t n = w.size();
    TabFit out;
    if (n == 0) return out;

    double sum = 0.0;
    double min_sum = 0.0;
    for (float x : w) {
        sum += x;
        min_sum += std::min(x, m);
    }
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    if (sum <= A) {
        for (std::size_t i = 0; i < n; ++i) out.shown.emplace_back(i, w[i]);
        return out;
    }
    // A lone tab takes the whole strip, even below the minimum, instead of overflowing.
    if (n == 1) {
        out.shown.emplace_back(0, A);
        return out;
    }
    if (min_sum <= A) {
        out.shown = squeeze_clean(w, all, A, m);
        return out;
    }

    // From here at least one tab overflows, so the button's room comes off first.
    const float b = std::min(button, A);
    const double space = static_cast<double>(A) - b;
    const std::size_t a = std::min(active, n - 1);
    std::vector<bool> taken(n, false);
    taken[a] = true;
    // The active tab is booked before the others. Four tabs of 100 in 130, minimum 50, button 20,
    // tab 3 active: 110 is left, tabs 3 and 0 are taken and each ends up 55 wide.
    double used = std::min(w[a], m);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == a) continue;
        const double cost = std::min(w[i], m);
        // First fit: a tab that does not fit is passed over, later ones are still tried.
        if (used + cost <= space) {
            taken[i] = true;
            used += cost;
        }
    }
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < n; ++i) {
        if (taken[i]) indices.push_back(i);
        else out.overflow.push_back(i);
    }
    out.shown = squeeze_clean(w, indices, static_cast<float>(space), m);
    out.overflow_width = b;
    return out;
}

imx::Response Tab::show_at(imx::Ui& ui, const imx::Rect& rect,
                           const std::function<void(imx::Painter&, const imx::Response&)>& paint) const {
    imx::Context& ctx = ui.ctx();
    // Returning here also skips the accessibility node.
    if (!rect.usable()) return ctx.interact(imx::Rect{}, id, sense, false);
    imx::Response r = ui.interact(rect, id, sense);
    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Tab, label, rect);
    node.selected = active;
    node.focused = r.has_focus;
    node.disabled = !ui.enabled();
    if (sense.click) node.actions = {imx::AccessAction::Click};
    ctx.access().set(std::move(node));

    imx::Painter painter = ui.painter().with_clip(rect);
    if (paint) paint(painter, r);
    // Drawn after the face and through the Ui, not the painter clipped above.
    if (ctx.input().focused() && ctx.focus().has_focus(id)) ui.focus_ring(rect, focus_stroke);
    return r;
}

}  // namespace wexel_ui::tabs

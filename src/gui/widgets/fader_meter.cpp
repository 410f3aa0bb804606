// The vertical volume fader and the bar meters.
#include <algorithm>
#include <array>
#include <cmath>

#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui::widgets {

using look::rgb;

// Maps decibels to a travel of 0 … 1 in two pieces that meet at -24 dB and 0.25. Above that the
// scale is linear, 36 dB over three quarters of the travel, so 0 dB lies at 0.75. Below it a power
// curve squeezes in the other 120 dB; -54 dB lies near 0.15.
float fader_position(float level_db) {
    // Any non-finite level counts as the bottom, positive infinity included.
    const float l = std::isfinite(level_db) ? level_db : -144.0f;
    if (l <= -144.0f) return 0.0f;
    if (l >= -24.0f) return std::min((std::min(l, 12.0f) + 24.0f) / 36.0f * 0.75f + 0.25f, 1.0f);
    const float a = std::clamp((-24.0f - l) / 120.0f, 0.0f, 1.0f);
    return std::max((1.0f - std::pow(a, 2.0f / 3.0f)) * 0.25f, 0.0f);
}

float fader_level(float position) {
    // A position that is not a number counts as the bottom.
    const float p = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
    if (p <= 0.0f) return -144.0f;
    // Inverse of fader_position: the exponent 1.5 undoes the 2/3 there, so the two must be changed
    // together. Position 0.75 gives 0 dB and 0.125 gives about -66.4 dB.
    float l = p < 0.25f ? -24.0f - 120.0f * std::pow(1.0f - 4.0f * p, 1.5f) : (p - 0.25f) / 0.75f * 36.0f - 24.0f;
    return std::clamp(l, -144.0f, 12.0f);
}

// Returns a level only when the user asks for one in this call and stores nothing. The caller has
// to keep the result and pass it back in, because the cap and the next drag step both start from
// level_db.
std::optional<float> fader(imx::Ui& ui, imx::Rect rect, imx::Id id, float level_db) {
    // The cap's centre stays 7 points away from either end, which leaves the height less 14 as
    // travel.
    const float travel = rect.height() - 14.0f;
    // Without travel a drag would divide by nothing: such a fader is inert.
    if (!look::fits(rect) || !(travel > 0.0f)) return std::nullopt;
    const imx::Response r = ui.interact(rect, id, imx::Sense::click_and_drag());
    imx::Context& ctx = ui.ctx();
    const float p = fader_position(level_db);
    const float cx = (rect.min.x + rect.max.x) * 0.5f;
    const float bottom = rect.max.y - 7.0f;
    // Screen y grows downward, so a higher position means a smaller y.
    const auto at = [&](float pos) { return bottom - travel * pos; };

    imx::AccessNode node = imx::AccessNode::make(id, imx::Role::Slider, "Volume", rect);
    node.value = std::isfinite(level_db) ? std::clamp(level_db, -144.0f, 12.0f) : -144.0f;
    node.min = -144.0;
    node.max = 12.0;
    node.orientation = imx::Orientation::Vertical;
    node.focused = r.has_focus;
    node.actions = {imx::AccessAction::Focus};
    ctx.access().set(std::move(node));

    imx::Painter painter = ui.painter().with_clip(rect);
    painter.rect_filled({{cx - 2.5f, rect.min.y + 7.0f}, {cx + 2.5f, bottom}}, 2.0f,
                        look::themed(rgb(12, 12, 12), rgb(198, 201, 207)));
    // Labels leave out the minus sign, so "5" stands at -5 dB. Each mark is placed through
    // fader_position and follows the same curve as the cap.
    static constexpr std::array<std::pair<float, const char*>, 10> kTicks = {{
        {12.0f, "12"}, {6.0f, "6"}, {0.0f, "0"}, {-5.0f, "5"}, {-10.0f, "10"},
        {-15.0f, "15"}, {-20.0f, "20"}, {-30.0f, "30"}, {-40.0f, "40"}, {-60.0f, "60"},
    }};
    ImFont* font = look::proportional(ctx, 8.0f);
    for (const auto& [db, label] : kTicks) {
        const float y = at(fader_position(db));
        painter.line({rect.min.x + 2.0f, y}, {cx - 5.5f, y}, {1.0f, rgb(110, 110, 110)});
        const imx::Vec2 ts = imx::Painter::measure(label, font, 8.0f);
        painter.text({rect.min.x, y - ts.y * 0.5f}, label, rgb(150, 150, 150), font, 8.0f);
    }
    const float cy = at(p);
    const float half_w = rect.width() * 0.62f * 0.5f;
    const imx::Rect cap{{cx - half_w, cy - 11.0f}, {cx + half_w, cy + 11.0f}};
    painter.rect_filled(cap, 2.0f, rgb(70, 70, 72));
    painter.rect_stroke(cap, 2.0f, {1.0f, rgb(20, 20, 20)}, imx::StrokeKind::Inside);
    painter.line({cap.min.x + 2.0f, cy}, {cap.max.x - 2.0f, cy}, {2.0f, rgb(230, 230, 230)});
    for (const float dy : {-6.0f, -3.0f, 3.0f, 6.0f})
        painter.line({cap.min.x + 3.0f, cy + dy}, {cap.max.x - 3.0f, cy + dy}, {1.0f, rgb(40, 40, 40)});
    if (r.has_focus) ui.focus_ring(rect, imx::Stroke{1.0f, look::accent()});

    const imx::Modifiers mods = ctx.input().modifiers();
    // A click, or Enter or Space with focus, has an effect only together with Alt; on its own it
    // falls through and returns nothing.
    const bool activated = r.clicked || (r.has_focus && (ctx.input().key_pressed(imx::Key::Enter) ||
                                                         ctx.input().key_pressed(imx::Key::Space)));
    // Resets are checked before dragging, so a double click gives 0 dB even if the pointer also
    // moved.
    if (r.double_clicked) return 0.0f;
    if (activated && mods.alt) return 0.0f;
    if (r.dragged) {
        // Downward movement is positive, hence the subtraction below. With a travel of 200,
        // dragging up 10 points from 0 dB moves 0.75 to 0.80, which is 2.4 dB. With a fine-control
        // modifier it is 0.755, about 0.24 dB.
        float dy = r.drag_delta.y / travel;
        if (mods.ctrl || mods.command || mods.mac_cmd) dy *= 0.1f;
        float np = p - dy;
        np = std::isnan(np) ? 0.0f : std::clamp(np, 0.0f, 1.0f);
        return fader_level(np);
    }
    return std::nullopt;
}

// Takes a linear level, not decibels, and returns nothing when there is no bar to draw. Written as
// a negated comparison, the first test also catches NaN.
std::optional<float> meter_position(float level) {
    if (!(level > 0.000001f)) return std::nullopt;
    const float l = 20.0f * std::log10(level);
    if (!std::isfinite(l) || l <= -80.0f) return std::nullopt;
    if (l >= 0.0f) return 1.0f;
    // Three linear pieces join at -40 dB (0.1) and -20 dB (0.3), so the top 20 dB get 0.7 of the
    // height. A level of 0.5 is about -6 dB and lands near 0.79.
    if (l < -40.0f) return (l + 80.0f) / 40.0f * 0.1f;
    if (l < -20.0f) return (l + 40.0f) / 20.0f * 0.2f + 0.1f;
    return (l + 20.0f) / 20.0f * 0.7f + 0.3f;
}

void meter(imx::Ui& ui, imx::Rect rect, bool clip, float level, float peak) {
    if (!look::fits(rect)) return;
    imx::Painter p = ui.painter().with_clip(rect);
    p.rect_filled(rect, 0.0f, look::meter_bg());
    const float left = rect.min.x + 1.0f;
    const float right = rect.max.x - 1.0f;
    const float base = rect.max.y - 1.0f;
    // A full bar ends 3 points below the top edge, which leaves the 2.5-point clip lamp free.
    const float span = rect.height() - 4.0f;
    const auto y_of = [&](float pos) { return base - span * pos; };
    if (const auto top = meter_position(level)) {
        struct Part {
            float from, to;
            imx::Color32 color;
        };
        // The limits are meter positions: 0.58 is -12 dB and 0.895 is -3 dB. They depend on the
        // curve in meter_position and have to move with it.
        const Part parts[] = {{0.0f, 0.58f, look::meter_green()},
                              {0.58f, 0.895f, look::meter_yellow()},
                              {0.895f, 1.0f, look::meter_red()}};
        for (const Part& part : parts) {
            if (!(*top > part.from)) continue;
            // Each colour is filled only up to the level. At 0.79 green ends at 0.58, yellow runs
            // from there to 0.79 and red is skipped.
            const float to = std::min(part.to, *top);
            p.rect_filled({{left, y_of(to)}, {right, y_of(part.from)}}, 0.0f, part.color);
        }
    }
    // Peaks at or below 0.01, which is -76 dB, get no line. It is drawn after the bar so that it
    // stays visible on top.
    if (const auto pk = meter_position(peak); pk && *pk > 0.01f) {
        const float y = y_of(*pk);
        p.line({left, y}, {right, y}, {1.0f, *pk > 0.895f ? look::meter_red() : look::meter_yellow()});
    }
    p.rect_filled({rect.min, {rect.max.x, rect.min.y + 2.5f}}, 0.0f, clip ? look::meter_red() : look::clip_off());
}

float multi_meter_bar_width(float width, std::size_t n) {
    if (n == 0) return 0.0f;
    const float count = static_cast<float>(n);
    // Bars are 1 point apart: six bars in 41 points leave 36, so each is 6 wide. No bar gets
    // narrower than 1, even if the row then exceeds the width.
    return std::max((width - (count - 1.0f)) / count, 1.0f);
}

void multi_meter(imx::Ui& ui, imx::Rect rect, std::span<const float> levels, std::span<const std::string> labels,
                 bool clip) {
    if (levels.empty() || !look::fits(rect)) return;
    const float meters_bottom = rect.max.y - 16.0f;
    const float w = multi_meter_bar_width(rect.width(), levels.size());
    imx::Context& ctx = ui.ctx();
    ImFont* font = look::proportional(ctx, 7.0f);
    imx::Painter painter = ui.painter();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const float x = rect.min.x + static_cast<float>(i) * (w + 1.0f);
        // The level also serves as the peak, so the line marks the top of the bar itself. All bars
        // share one clip state.
        meter(ui, {{x, rect.min.y}, {x + w, meters_bottom}}, clip, levels[i], levels[i]);
        // There may be fewer labels than levels; bars without one keep their space below empty.
        if (i >= labels.size() || labels[i].empty()) continue;
        const imx::Vec2 ts = imx::Painter::measure(labels[i], font, 7.0f);
        // The text runs upward, so its measured width becomes its height. The cap of 14 keeps the
        // starting point within the 16 points reserved below the bars.
        const float lower = meters_bottom + 2.0f + std::min(ts.x, 14.0f);
        text_upwards(ctx, painter, {x + w * 0.5f - ts.y * 0.5f, lower}, labels[i], look::weak_text(), font, 7.0f);
    }
}

}  // namespace quorvane::gui::widgets

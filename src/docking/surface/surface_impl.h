/*
 * Draws one frame of a docking layout, docked tree and floating windows alike, and turns the
 * user's input into a list of actions; the layout itself is read and never changed here. The tree
 * is walked first, each split giving its children rectangles that respect the size limits gathered
 * from the panels below them, and the floating windows follow from back to front. On the way every
 * group and stack entry drawn adds a drop target, so the target list ends up in stacking order.
 * The drags are settled only after that, because they look up the pointer in this list. A drag
 * outlives the frame in the context's temporary storage, under keys made from the dock's id.
 */
#pragma once
// Template definitions of docking/surface/surface.h; include that header instead.
#include <algorithm>
#include <cmath>
#include <limits>

#include "docking/surface/resize.h"
#include "docking/surface/surface.h"
#include "docking/surface/tabs.h"

namespace wexel_ui {

namespace surface_detail {

// Caps from above only, so a negative value passes through. The limit sums below go through it to
// stay within kMaxExtent however many parts are added.
inline float cap(float v) { return std::min(v, kMaxExtent); }
inline imx::Vec2 cap(imx::Vec2 v) { return {cap(v.x), cap(v.y)}; }
// Component-wise, ignoring a component that is not a number.
inline imx::Vec2 vmax(imx::Vec2 a, imx::Vec2 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)}; }
inline imx::Vec2 vmin(imx::Vec2 a, imx::Vec2 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)}; }

}  // namespace surface_detail

template <PanelId P>
void Renderer<P>::register_interaction(imx::Id widget) {
    // The widget goes into two lists: the one for this frame, and the stored one, which still
    // holds the widgets of the last complete frame. Code that reads the stored list in the middle
    // of a frame therefore finds old and new widgets; show_with_limits replaces it at the end,
    // which drops the widgets that are gone.
    owned.add(widget);
    ctx.temp().template get_or_default<OwnedIds>(owned_key(id)).add(widget);
}

template <PanelId P>
imx::Id Renderer<P>::split_id(const std::vector<bool>& path) const {
    // The depth goes in first, then one number per turn, 0 for a first child and 1 for a second.
    // The root split hashes "split", 0 and its second child "split", 1, 1. The id thus names a
    // place in the tree, not the panels found there.
    imx::Id out = id.with("split").with(path.size());
    for (bool b : path) out = out.with(b ? 1 : 0);
    return out;
}

// A group must suit whichever of its panels is active, so it takes the largest minimum and the
// smallest maximum of them all and then adds the header. With minimum heights of 100 and 150 and a
// tab height of 24, the group needs 174.
template <PanelId P>
SizeLimits Renderer<P>::group_limits(std::span<const P> panels) const {
    using namespace surface_detail;
    // Without panels there is nothing to measure, so only the header's height is asked for and the
    // size is not limited from above.
    if (panels.empty()) return {{0.0f, cap(style.tab_height)}, {kMaxExtent, kMaxExtent}};
    imx::Vec2 smallest{0.0f, 0.0f};
    imx::Vec2 largest{kMaxExtent, kMaxExtent};
    for (const P& p : panels) {
        const SizeLimits l = limits_fn(p);
        smallest = vmax(smallest, vmax(l.min, {style.min_panel, style.min_panel}));
        largest = vmin(largest, l.max);
    }
    // Panels can contradict each other, and then the minimum wins: a minimum of 200 beside a
    // maximum of 150 gives 200 for both. Later clamping relies on the maximum not being below the
    // minimum.
    largest = vmax(largest, smallest);
    // A lone panel that allows nothing is drawn without a header.
    const bool headless = panels.size() == 1 && permissions_fn(panels.front()) == Permissions::none();
    if (!headless) {
        // The header is added to both ends, or the body would lose its height to it. Capping again
        // matters for an unlimited group, whose maximum would otherwise go past kMaxExtent by a
        // tab height.
        smallest.y = cap(smallest.y + style.tab_height);
        largest.y = cap(largest.y + style.tab_height);
    }
    return {cap(smallest), cap(largest)};
}

// Works from the leaves up: along a split's axis the children's limits add up with the gap, across
// it the stricter one counts. Two children at least 100 by 80 and 150 by 120, side by side with a
// gap of 4, need 254 by 120. The split method calls this for both children at each level, so it
// has to stay cheap.
template <PanelId P>
SizeLimits Renderer<P>::node_limits(const Node<P>& n) const {
    using namespace surface_detail;
    if (const auto* t = n.as_tabs()) return group_limits(t->panels);
    if (const auto* s = n.as_split()) {
        const SizeLimits a = node_limits(*s->first);
        const SizeLimits b = node_limits(*s->second);
        SizeLimits out;
        if (s->axis == SplitAxis::Horizontal) {
            out.min = {a.min.x + b.min.x + style.gap, std::fmax(a.min.y, b.min.y)};
            out.max = {a.max.x + b.max.x + style.gap, std::fmin(a.max.y, b.max.y)};
        } else {
            out.min = {std::fmax(a.min.x, b.min.x), a.min.y + b.min.y + style.gap};
            out.max = {std::fmin(a.max.x, b.max.x), a.max.y + b.max.y + style.gap};
        }
        // Across the axis one child's maximum can lie below the other's minimum; the minimum wins,
        // as it does in group_limits.
        out.max = vmax(out.max, out.min);
        return {cap(out.min), cap(out.max)};
    }
    // A node that is neither tabs nor a split is taken to be a stack, so the pointer is used
    // without a test. A new kind of node needs its own branch above this line.
    const auto& entries = n.as_stack()->entries;
    if (entries.empty()) return {{0.0f, 0.0f}, {kMaxExtent, kMaxExtent}};
    float min_w = 0.0f;
    float min_h = 0.0f;
    float max_w = kMaxExtent;
    for (const auto& e : entries) {
        const SizeLimits l = limits_fn(e.panel);
        min_w = std::fmax(min_w, std::fmax(l.min.x, style.min_panel));
        // Each entry costs a header, and an open one its smallest body as well. Three entries with
        // a tab height of 24, one of them open with a minimum of 50, need 122. The width limits
        // count for closed entries too, so opening one does not change the width the stack asks
        // for.
        min_h += style.tab_height;
        if (e.open) min_h += std::fmax(l.min.y, style.min_panel);
        max_w = std::fmin(max_w, l.max.x);
    }
    max_w = std::fmax(max_w, min_w);
    // A stack never limits its height.
    return {cap(imx::Vec2{min_w, min_h}), cap(imx::Vec2{max_w, kMaxExtent})};
}

template <PanelId P>
void Renderer<P>::node(imx::Ui& ui, const Node<P>& n, const imx::Rect& rect, std::vector<bool>& path) {
    // An unusable rectangle ends the walk for the whole subtree: nothing below it is drawn, sensed
    // or offered as a drop target.
    if (!usable(rect)) return;
    if (const auto* t = n.as_tabs()) {
        group(ui, t->panels, t->active, rect, false);
    } else if (const auto* s = n.as_split()) {
        split(ui, *s, rect, path);
    } else {
        stack(ui, *n.as_stack(), rect);
    }
}

// Lays out the header from the outside in: the move grip on the left if the group floats, the
// content's own header on the right, and the tabs in what remains. The drop target is built
// alongside, since it needs the same tab rectangles, and the body comes last.
template <PanelId P>
void Renderer<P>::group(imx::Ui& ui, std::span<const P> panels, std::size_t active, const imx::Rect& rect,
                        bool floating) {
    // Also covers an empty group, where even index 0 is out of range.
    if (active >= panels.size()) return;
    const P& current = panels[active];
    const Permissions perms = permissions_fn(current);
    DropTarget<P> target;
    target.rect = rect;
    // A floating window cannot be divided, so a drop on its body can only add a tab.
    target.splittable = !floating;
    target.anchor = current;
    // A lone panel that allows nothing (the document view) has no header and no outline.
    if (panels.size() == 1 && perms == Permissions::none()) {
        contents(ui, current, rect);
        targets.push_back(std::move(target));
        return;
    }

    // In a rectangle lower than a tab the header takes all of the height and the body is left with
    // none; contents then has to cope with an empty rectangle.
    const float hb = std::min(rect.min.y + style.tab_height, rect.max.y);
    ui.painter().rect_filled({rect.min, {rect.max.x, hb}}, 0.0f, style.strip_fill);
    float sl = rect.min.x;
    if (floating) {
        const imx::Rect grip{rect.min, {std::min(rect.min.x + 12.0f, rect.max.x), hb}};
        move_grip(ui, panels, grip, rect);
        sl = grip.max.x;
    }
    const float available = rect.max.x - sl;

    // The width comes from the content object, so it is not relied on: a value that is not finite
    // counts as 0, and the rest is brought between 0 and the space beside the grip.
    float hw = content.group_header_width(panels, current, floating);
    if (!std::isfinite(hw)) hw = 0.0f;
    hw = raise_then_cap(hw, 0.0f, std::max(available, 0.0f));
    if (hw > 0.0f) {
        ui.child({{rect.max.x - hw, rect.min.y}, {rect.max.x, hb}}, id.with("header").with(current),
                 [&](imx::Ui& header) { content.group_header(header, panels, current, floating); });
    }

    // Each label is measured in the active colour, whichever tab is active, so the colour passed
    // in cannot alter the widths on a switch. The text is centred in its tab, so the extra 24
    // leaves 12 on either side.
    std::vector<float> desired;
    desired.reserve(panels.size());
    for (const P& p : panels)
        desired.push_back(surface_detail::text_size(ctx, style.font, measured_label(ui, p, style.active_text).text).x +
                          24.0f);
    // Tabs get what the header content leaves over: 300 of strip with 60 of header leaves 240. The
    // fit names the tabs to show with their widths, and the indices of the others, which go to the
    // overflow menu.
    const tabs::TabFit fit = tabs::fit(desired, active, std::max(available - hw, 0.0f), 40.0f, 22.0f);
    float x = sl;
    for (const auto& [i, w] : fit.shown) {
        const imx::Rect tab_rect{{x, rect.min.y}, {x + w, hb}};
        tab(ui, panels[i], tab_rect, i == active, rect);
        // Added in the order drawn, left to right. The search for the insertion point in resolve
        // stops at the first match and depends on that order.
        target.tabs.emplace_back(panels[i], tab_rect);
        x += w;
    }
    if (!fit.overflow.empty() && fit.overflow_width > 0.0f)
        overflow_menu(ui, panels, fit.overflow, {{x, rect.min.y}, {x + fit.overflow_width, hb}}, current);

    // Tabs not shown stay in the list with a rectangle that holds no point.
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The hidden tabs are still needed by resolve, which looks through the list for a panel other
    // than the dragged one and for the dragged panel itself.
    for (const P& p : panels) {
        const bool listed =
            std::ranges::any_of(target.tabs, [&](const std::pair<P, imx::Rect>& t) { return t.first == p; });
        if (!listed) target.tabs.emplace_back(p, imx::Rect{{inf, inf}, {-inf, -inf}});
    }
    // The strip starts after the grip but includes the overflow button and the header content; a
    // drop there is placed by the tab middles like any other.
    target.strip = imx::Rect{{sl, rect.min.y}, {rect.max.x, hb}};
    target.tabbable = perms.accepts_tabs;
    targets.push_back(std::move(target));

    contents(ui, current, {{rect.min.x, hb}, rect.max});
    // After the body, so that it lies over the body's edge.
    ui.painter().rect_stroke(rect, 0.0f, style.stroke, imx::StrokeKind::Inside);
}

// The grip moves a whole floating window, named by its first panel. The window moves while the
// drag is still going on, one action per frame, so the place it started from is stored for
// finish_group_drag to restore.
template <PanelId P>
void Renderer<P>::move_grip(imx::Ui& ui, std::span<const P> panels, const imx::Rect& grip, const imx::Rect& rect) {
    const imx::Id grip_id = id.with("move-group").with(panels.front());
    const imx::Response r = ui.interact(grip, grip_id, imx::Sense::drags());
    register_interaction(grip_id);
    if (r.hovered) ctx.set_cursor(imx::CursorIcon::Grab);
    if (usable(grip)) {
        imx::AccessNode node = imx::AccessNode::make(grip_id, imx::Role::Button, style.move_label, grip);
        node.focused = r.has_focus;
        ctx.access().set(std::move(node));
    }
    // One panel that may not move holds the whole window in place. finish_group_drag tests the
    // same condition again, since permissions can change during a drag.
    const bool movable = std::ranges::all_of(panels, [&](const P& p) { return permissions_fn(p).can_move; });
    // Stored before the first move is sent, so this is the rectangle from before the drag.
    if (movable && r.drag_started)
        ctx.temp().insert(group_drag_key(id), GroupDrag<P>{layout_rect(rect), panels.front()});
    const imx::InputState& in = ctx.input();
    // A frame with Escape or without focus sends no move, because finish_group_drag then sends the
    // stored rectangle and a second move would only compete with it. A drag with nothing stored,
    // such as one already cancelled while the button is still down, moves nothing either.
    if (movable && r.dragged && ctx.temp().template get<GroupDrag<P>>(group_drag_key(id)) != nullptr &&
        !in.key_pressed(imx::Key::Escape) && in.focused()) {
        // The movement is added to the rectangle the window has in this frame, then kept inside
        // the window's content area. Both corners shift alike, so the size is unchanged before the
        // clamp.
        const imx::Rect moved = clamp_float({rect.min + r.drag_delta, rect.max + r.drag_delta}, surface_detail::content_rect());
        actions.push_back(typename Action<P>::MoveFloating{panels.front(), layout_rect(moved)});
    }
    const imx::Vec2 c = grip.center();
    ui.painter().line({c.x, c.y - 5.0f}, {c.x, c.y + 5.0f}, style.stroke);
}

// Lists the tabs that found no room. The indices in hidden refer to panels, so both must come from
// the same call of group.
template <PanelId P>
void Renderer<P>::overflow_menu(imx::Ui& ui, std::span<const P> panels, const std::vector<std::size_t>& hidden,
                                const imx::Rect& button, const P& active) {
    const imx::Id button_id = id.with("overflow").with(active);
    const imx::Response r = ui.interact(button, button_id, imx::Sense::clicks());
    if (usable(button)) {
        imx::AccessNode node = imx::AccessNode::make(button_id, imx::Role::Button, style.panels_label, button);
        node.focused = r.has_focus;
        node.actions = {imx::AccessAction::Click};
        ctx.access().set(std::move(node));
        surface_detail::centred_text(ctx, ui.painter().with_clip(button), button.center(), "\u2026", style.font,
                                     style.active_text);
    }
    if (r.clicked) surface_detail::open_popup(button_id, {button.min.x, button.max.y});
    // Run in every frame, not just on the click, as the popup has to be drawn again for as long as
    // it stays open. A choice becomes an ordinary Activate action, the same as a click on a
    // visible tab.
    surface_detail::popup(ctx, button_id, [&](imx::Ui& menu) {
        std::vector<P> list;
        for (std::size_t i : hidden) list.push_back(panels[i]);
        if (const std::optional<P> chosen = panel_list(menu, button_id.with("list"), list)) {
            actions.push_back(typename Action<P>::Activate{*chosen});
            interacted = *chosen;
            menu.close_menu();
        }
    });
}

// The content's own entries come first, then those the permissions allow. Nothing is carried out
// here: each entry only adds an action, so the panel stays in place while the menu is being drawn.
template <PanelId P>
void Renderer<P>::tab_menu(imx::Ui& menu, const P& panel, const Permissions& perms, const imx::Rect& drag_rect) {
    content.panel_menu(menu, panel);
    // Set by the float and close entries only. The submenu closes the menus itself, and the
    // content's own entries are left to do as they like.
    bool chosen = false;
    if (perms.can_move) {
        if (perms.can_float) {
            const WidgetText text = content.action_label(menu, style.float_label, style, style.active_text);
            if (menu.button(text.text, id.with("menu-float").with(panel))) {
                // The new window is shifted by 24 both ways so that it does not exactly cover the
                // place it came from: a corner at 100, 50 goes to 124, 74. The clamp can take some
                // of that back near the edge.
                const imx::Rect moved{drag_rect.min + imx::Vec2{24.0f, 24.0f}, drag_rect.max + imx::Vec2{24.0f, 24.0f}};
                actions.push_back(typename Action<P>::Float{
                    panel, layout_rect(clamp_float(moved, surface_detail::content_rect()))});
                chosen = true;
            }
        }
        const WidgetText title = content.action_label(menu, style.move_label, style, style.active_text);
        const imx::Id move_id = id.with("menu-move").with(panel);
        menu.submenu(title.text, move_id, [&](imx::Ui& sub) {
            std::vector<P> list;
            // Offers each other panel that accepts tabs as the group to join. The permission asked
            // is that of the panel joined, not of the one that moves.
            for (const P& other : layout.panels())
                if (!(other == panel) && permissions_fn(other).accepts_tabs) list.push_back(other);
            if (const std::optional<P> anchor = panel_list(sub, move_id.with("list"), list)) {
                actions.push_back(typename Action<P>::Move{panel, *anchor, Placement<P>::tab()});
                // Closes the submenu and the menu it came from.
                sub.close_menu();
            }
        });
    }
    if (perms.can_close) {
        const WidgetText text = content.action_label(menu, style.close_label, style, style.active_text);
        if (menu.button(text.text, id.with("menu-close").with(panel))) {
            actions.push_back(typename Action<P>::Close{panel});
            chosen = true;
        }
    }
    if (chosen) menu.close_menu();
}

// The rectangle is divided twice. The first pass turns the stored size into an extent and tells
// how much room there is; that extent is clamped to the children's limits, and the second pass
// lays out the clamped value. With a range of 100 to 450, a stored size that comes to 500 is drawn
// as 450.
template <PanelId P>
void Renderer<P>::split(imx::Ui& ui, const typename Node<P>::Split& s, const imx::Rect& rect,
                        std::vector<bool>& path) {
    const std::optional<SplitLayout> l0 = split_rect(rect, s.axis, s.size, style.gap, 0.0f);
    if (!l0) return;
    const bool horizontal = s.axis == SplitAxis::Horizontal;
    auto along = [horizontal](imx::Vec2 v) { return horizontal ? v.x : v.y; };
    const SizeLimits a = node_limits(*s.first);
    const SizeLimits b = node_limits(*s.second);
    // Only the limits along the split's axis matter for the divider; those across it cannot be met
    // by moving it.
    const DividerRange range = divider_range(l0->available, along(a.min), along(a.max), along(b.min), along(b.max));
    // A stored size outside the range is drawn clamped; it changes only when
    // the user moves the divider.
    const float p = raise_then_cap(l0->first_extent, range.lo, range.hi);
    const std::optional<SplitLayout> l = split_rect(rect, s.axis, SplitSize::fixed_first(p), style.gap, 0.0f);
    if (!l) return;

    ResizeHandle handle;
    handle.value = HandleValue{l->first_extent, range.lo, range.hi};
    // Taken from the path before the children extend it, so the id belongs to this split.
    handle.id = split_id(path);
    handle.label = style.resize_label;
    handle.rect = l->divider;
    handle.hover_color = handle.drag_color = handle.focus_color = style.highlight;
    handle.grab_margin = 3.0f;
    handle.step = 8.0f;
    handle.axis = s.axis;
    // Sensed before the children so that it has the pointer over their edges,
    // painted after them so that it lies on top.
    const ResizeHandle::Shown shown = handle.sense(ui);

    // The path records the turns to the node being drawn: false for the first child, true for the
    // second. It must be popped before the resize action below, which copies the path to name this
    // split.
    path.push_back(false);
    node(ui, *s.first, l->first_rect, path);
    path.back() = true;
    node(ui, *s.second, l->second_rect, path);
    path.pop_back();

    handle.paint(ui, shown);
    register_interaction(handle.id);
    // The movement is added to the extent as drawn, not as stored, so a clamped divider follows
    // the pointer at once. With 200 drawn, a movement of 30 and an upper end of 220, the change
    // passed on is 20.
    if (shown.movement != 0.0f) {
        const float np = raise_then_cap(l->first_extent + shown.movement, range.lo, range.hi);
        // The new size is worked out for the kind of size the split already has, so dragging does
        // not turn one kind into another. If no such size results, no action is sent.
        if (auto size = l->resized(s.size.kind, s.size.value, np - l->first_extent, 0.0f))
            actions.push_back(typename Action<P>::ResizeSplit{path, *size});
    }
}

// Puts the entries below each other, each with a header, and shares the height left among the open
// ones by weight. With a height of 400, three headers of 20 and two open entries weighing 100 and
// 300, the remaining 340 becomes 85 and 255. The stored heights are thus proportions and need not
// add up to the real height.
template <PanelId P>
void Renderer<P>::stack(imx::Ui& ui, const typename Node<P>::Stack& st, const imx::Rect& rect) {
    const auto& entries = st.entries;
    const std::size_t n = entries.size();
    if (n == 0) return;
    const float H = rect.height();
    std::vector<double> weight(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // An absent height weighs as much as the smallest panel.
        weight[i] = std::max(static_cast<double>(entries[i].height.value_or(style.min_panel)), 1.0);
        // Closed entries keep their weight but take no part in the sum, so their space goes to the
        // open ones and they regain their share when opened. As a weight is at least 1, the sum is
        // 0 only when all are closed.
        if (entries[i].open) total += weight[i];
    }
    // If the headers alone do not fit, they share the height evenly and no body is shown: four
    // headers of 20 in a height of 60 become 15 each. The division needs n above 0, which the
    // return at the top ensures.
    const float hh = std::min(style.tab_height, H / static_cast<float>(std::max<std::size_t>(n, 1)));
    const float content = std::max(H - std::min(static_cast<float>(n) * style.tab_height, H), 0.0f);
    const float bx = std::max(rect.max.x - 18.0f, rect.min.x);

    struct Geometry {
        imx::Rect header;
        imx::Rect entry;
        imx::Rect body;
    };
    // All rectangles are worked out before anything is sensed, because the resize handles need the
    // edges of entries that are drawn only later.
    std::vector<Geometry> geo(n);
    std::vector<std::pair<std::size_t, imx::Rect>> bands;
    float y = rect.min.y;
    for (std::size_t i = 0; i < n; ++i) {
        const bool open = entries[i].open;
        // With all entries closed the sum is 0 and the division is skipped; the space below the
        // last header then stays empty.
        const auto body = static_cast<float>(total > 0.0 && open ? content * weight[i] / total : 0.0);
        // Held at the bottom of the stack, since the rounding of several heights could carry the
        // last entry slightly past it. Each entry starts where the one above ends, so no gaps open
        // up.
        const float bottom = std::min(y + hh + body, rect.max.y);
        const float header_bottom = std::min(y + hh, bottom);
        geo[i].header = {{rect.min.x, y}, {rect.max.x, header_bottom}};
        geo[i].entry = {{rect.min.x, y}, {rect.max.x, bottom}};
        geo[i].body = {{rect.min.x, header_bottom}, {rect.max.x, bottom}};
        // A strip 2 high across the lower edge of an open entry, held inside the stack. The last
        // open entry gets one too, but finds no open neighbour below and so no handle.
        if (content > 0.0f && open)
            bands.emplace_back(i, imx::Rect{{rect.min.x, std::max(bottom - 1.0f, rect.min.y)},
                                            {rect.max.x, std::min(bottom + 1.0f, rect.max.y)}});
        y = bottom;
    }

    // The handles between open neighbours (closed entries in between are passed
    // over), sensed before the entries so that they have the pointer at the
    // entries' edges, painted after them.
    struct Band {
        // Indices of the open entry above the handle and of the next open one below it.
        std::size_t i = 0;
        std::size_t j = 0;
        // The weight of the upper entry and that of both together, as they were before the drag.
        double w_i = 0.0;
        double sum = 0.0;
        // Pixels per unit of weight, used to turn a movement of the pointer into a change of
        // weight.
        double ppw = 0.0;
        // Height of the upper entry's body in pixels, which is the value the handle shows and
        // changes.
        float pos = 0.0f;
        DividerRange range;
        ResizeHandle handle;
        ResizeHandle::Shown shown;
    };
    std::vector<Band> handles;
    for (const auto& [i, band_rect] : bands) {
        std::optional<std::size_t> next;
        // Stops at the first open entry below. Closed ones in between have a fixed height, so they
        // just shift along with the handle.
        for (std::size_t k = i + 1; k < n && !next; ++k)
            if (entries[k].open) next = k;
        if (!next) continue;
        Band b;
        b.i = i;
        b.j = *next;
        b.w_i = weight[i];
        b.sum = b.w_i + weight[b.j];
        // A band exists only if there is content height and an open entry, so the sum is above 0
        // here. In the example of 340 for weights of 100 and 300, this is 0.85, and the handle of
        // the first entry stands at 85 of 340.
        b.ppw = content / total;
        const auto span = static_cast<float>(b.ppw * b.sum);
        b.pos = static_cast<float>(b.ppw * b.w_i);
        const SizeLimits la = limits_fn(entries[i].panel);
        const SizeLimits lb = limits_fn(entries[b.j].panel);
        // The limits apply to the bodies alone, as the headers are already taken off. A minimum
        // above its maximum wins again.
        const float min_a = std::fmax(la.min.y, style.min_panel);
        const float min_b = std::fmax(lb.min.y, style.min_panel);
        const float max_a = std::fmax(la.max.y, min_a);
        const float max_b = std::fmax(lb.max.y, min_b);
        b.range = divider_range(span, min_a, max_a, min_b, max_b);
        b.handle.value = HandleValue{b.pos, b.range.lo, b.range.hi};
        b.handle.id = id.with("stack-resize").with(entries[i].panel);
        b.handle.label = style.resize_label;
        b.handle.rect = band_rect;
        b.handle.hover_color = b.handle.drag_color = b.handle.focus_color = style.highlight;
        b.handle.grab_margin = 3.0f;
        b.handle.step = 8.0f;
        b.handle.axis = SplitAxis::Vertical;
        b.shown = b.handle.sense(ui);
        handles.push_back(std::move(b));
    }

    const float cx = (bx + rect.max.x) * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        const StackEntry<P>& e = entries[i];
        const Geometry& g = geo[i];
        // The collapse button has the pointer in its part of the header: our
        // toolkit gives it to the widget that senses it first.
        const imx::Rect button{{bx, g.header.min.y}, {rect.max.x, g.header.max.y}};
        const imx::Id button_id = id.with("collapse").with(e.panel);
        const imx::Response pressed = ui.interact(button, button_id, imx::Sense::clicks());
        // The whole entry is passed as the drag rectangle, not just its header, so that a panel
        // dragged out of the stack becomes a window of the entry's size.
        tab(ui, e.panel, g.header, e.open, g.entry);
        if (usable(button)) {
            imx::AccessNode node = imx::AccessNode::make(button_id, imx::Role::CheckBox, label_fn(e.panel), button);
            node.selected = e.open;  // checked while open
            node.focused = pressed.has_focus;
            node.actions = {imx::AccessAction::Click};
            ctx.access().set(std::move(node));
            imx::Painter painter = ui.painter().with_clip(button);
            surface_detail::centred_text(ctx, painter, {cx, (g.header.min.y + g.header.max.y) * 0.5f},
                                         e.open ? "\u2212" : "+", style.font, style.active_text);
        }
        if (pressed.clicked) actions.push_back(typename Action<P>::SetStackOpen{e.panel, !e.open});
        if (e.open) contents(ui, e.panel, g.body);
        // Each entry is a target of its own with a single tab. Its header takes a drop before or
        // after the panel, depending on the half the pointer is in, and its body takes a split.
        // The dragged panel over its own entry finds no other panel to act as anchor, so nothing
        // happens.
        DropTarget<P> target;
        target.tabs.emplace_back(e.panel, g.header);
        target.rect = g.entry;
        target.strip = g.header;
        target.splittable = true;
        target.tabbable = permissions_fn(e.panel).accepts_tabs;
        target.anchor = e.panel;
        targets.push_back(std::move(target));
    }

    for (Band& b : handles) {
        b.handle.paint(ui, b.shown);
        register_interaction(b.handle.id);
        if (b.shown.movement == 0.0f || !(b.ppw > 0.0)) continue;
        // Moved in pixels within the limits, then turned back into weight. From 85, a movement of
        // 17 gives 102, and 17 divided by 0.85 adds 20 to the weight: 120 for the upper entry and
        // 280 for the lower, still 400 together. The second clamp keeps both weights between 1 and
        // kMaxExtent.
        const double np = raise_then_cap(static_cast<double>(b.pos) + b.shown.movement,
                                         static_cast<double>(b.range.lo), static_cast<double>(b.range.hi));
        // The pair keeps its total weight; no other entry changes.
        const double nw = raise_then_cap((np - b.pos) / b.ppw + b.w_i, std::max(b.sum - kMaxExtent, 1.0),
                                         std::min(b.sum - 1.0, static_cast<double>(kMaxExtent)));
        // Two actions belong to one movement. If just one of them were applied, the sum of the
        // weights would change and with it the height of each other open entry.
        actions.push_back(typename Action<P>::ResizeStack{entries[b.i].panel, static_cast<float>(nw)});
        actions.push_back(typename Action<P>::ResizeStack{entries[b.j].panel, static_cast<float>(b.sum - nw)});
    }
}

// Fills in the colour if the content left it open, so tab and menu_label can read it without a
// test. Measuring and drawing both go through here, which keeps the widths in step with the text
// shown.
template <PanelId P>
WidgetText Renderer<P>::measured_label(imx::Ui& ui, const P& panel, imx::Color32 color) {
    WidgetText t = content.label(ui, panel, label_fn(panel), style, color);
    if (!t.color) t.color = color;
    return t;
}

// Draws one tab or stack header and handles its click, drag and menu. The active flag affects only
// the looks and the tab's state; a click on the active tab still sends Activate and marks the
// panel as interacted.
template <PanelId P>
imx::Response Renderer<P>::tab(imx::Ui& ui, const P& panel, const imx::Rect& rect, bool active,
                               const imx::Rect& drag_rect) {
    const Permissions perms = permissions_fn(panel);
    const imx::Color32 color = active ? style.active_text : style.inactive_text;
    const WidgetText text = measured_label(ui, panel, color);
    tabs::Tab t;
    t.id = id.with("tab").with(panel);
    t.label = label_fn(panel);
    t.focus_stroke = imx::Stroke{1.0f, style.highlight};
    t.active = active;
    // A panel that may not move does not sense drags at all, so no drag can start from its tab.
    t.sense = perms.can_move ? imx::Sense::click_and_drag() : imx::Sense::clicks();
    const imx::Response r = t.show_at(ui, rect, [&](imx::Painter& painter, const imx::Response& resp) {
        painter.rect_filled(rect, 0.0f, active || resp.hovered ? style.active_tab_fill : style.strip_fill);
        surface_detail::centred_text(ctx, painter, rect.center(), text.text, style.font, *text.color);
    });
    register_interaction(t.id);
    if (r.clicked) {
        actions.push_back(typename Action<P>::Activate{panel});
        interacted = panel;
    }
    // The drag is only recorded here. finish_drag runs later in the same frame, when all targets
    // are known, and may already show a preview.
    if (perms.can_move && r.drag_started) begin_drag(panel, ctx.input().interact_pos(), drag_rect);
    ui.context_menu(r, [&](imx::Ui& menu) { tab_menu(menu, panel, perms, drag_rect); });
    return r;
}

// Remembers where inside the rectangle the pointer took hold, so the window can later appear at
// the same spot under it. With a corner at 100, 50 and a press at 130, 60 the offset is 30, 10,
// and a drop at 500, 300 puts the corner at 470, 290.
template <PanelId P>
void Renderer<P>::begin_drag(const P& panel, std::optional<imx::Vec2> pos, const imx::Rect& drag_rect) {
    // Without a finite position or a usable rectangle the offset would mean nothing, so no drag
    // starts.
    if (!pos || !pos->finite() || !usable(drag_rect)) return;
    const imx::Vec2 offset{raise_then_cap(pos->x - drag_rect.min.x, 0.0f, drag_rect.width()),
                           raise_then_cap(pos->y - drag_rect.min.y, 0.0f, drag_rect.height())};
    ctx.temp().insert(drag_key(id), Drag<P>{*pos, drag_rect, offset, panel});
}

// Draws the windows in the order in which the toolkit stacks them, not in the order of the layout.
// This has to match, because resolve takes the last target under the pointer for the topmost one.
// A window is known by its first panel, so it gets a new area when that panel changes.
template <PanelId P>
void Renderer<P>::floating(imx::Ui& ui, const imx::Rect& screen) {
    const std::vector<imx::LayerId> order = ctx.layer_order();
    auto area_of = [&](const P& first) { return imx::LayerId{imx::Order::Middle, id.with("floating").with(first)}; };
    // Back to front as the toolkit stacks the areas; new windows go on top.
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // (place, index)
    for (std::size_t i = 0; i < layout.floating.size(); ++i) {
        // The value for a window the toolkit does not know yet, one past the last known layer. A
        // failed search below gives the same number.
        std::size_t place = order.size();
        if (!layout.floating[i].panels.empty()) {
            const auto it = std::ranges::find(order, area_of(layout.floating[i].panels.front()));
            place = static_cast<std::size_t>(it - order.begin());
        }
        keyed.emplace_back(place, i);
    }
    // Stable, because several new windows share one place and should keep the order they have in
    // the layout.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::size_t, std::size_t>::first);

    for (const auto& [place, i] : keyed) {
        const Floating<P>& w = layout.floating[i];
        if (w.panels.empty()) continue;
        const SizeLimits limits = group_limits(w.panels);
        // The limits come first and the screen second, so the rectangle is fitted into the screen
        // at a size its panels accept. The stored rectangle stays as it is until the user moves or
        // resizes the window.
        const imx::Vec2 size{raise_then_cap(w.rect.width, limits.min.x, limits.max.x),
                             raise_then_cap(w.rect.height, limits.min.y, limits.max.y)};
        const imx::Rect rect = clamp_float(imx::Rect::from_min_size({w.rect.x, w.rect.y}, size), screen);
        const imx::LayerId layer = area_of(w.panels.front());
        // Brings the window with the requested panel to the front and gives its tab the focus. The
        // drawing order was settled above, so the targets of this frame still follow the old
        // stacking.
        if (raise && std::ranges::find(w.panels, *raise) != w.panels.end()) {
            ctx.move_to_top(layer);
            ctx.focus().request_focus(id.with("tab").with(*raise));
            interacted = *raise;
        }
        ui.area(layer, rect.min, screen, rect.size(), [&](imx::Ui& area) {
            group(area, w.panels, w.active, rect, true);
            resize_grip(area, w, layer.id, rect, limits, screen);
            // Sensed last: in our toolkit the first widget to sense the pointer
            // gets it, and the window's own rectangle must not shadow its tabs.
            area.allocate_rect(rect, layer.id.with("window"), imx::Sense::hover());
        });
    }
}

// Resizes a window from its lower right corner, by dragging or with the arrow keys; the upper left
// corner stays put. The limits passed in are those the window was drawn with.
template <PanelId P>
void Renderer<P>::resize_grip(imx::Ui& ui, const Floating<P>& window, imx::Id area, const imx::Rect& rect,
                              const SizeLimits& limits, const imx::Rect& screen) {
    const imx::Id grip_id = area.with("resize");
    const imx::Rect grip =
        imx::Rect{{std::max(rect.max.x - 12.0f, rect.min.x), std::max(rect.max.y - 12.0f, rect.min.y)}, rect.max}
            .intersect(ui.clip_rect());
    // The grip lies over the body's corner, and the body is a placement of its
    // own: a small placement above it lets the grip have the pointer there.
    // A window whose first panel may not move cannot be resized either (the
    // layout refuses the action), so its grip stays inert.
    const bool enabled = ui.enabled() && permissions_fn(window.panels.front()).can_move;
    imx::Response r;
    // Tells whether the child ran its callback. If it did not, the grip is sensed directly below,
    // so the response is filled in either way and the id is not sensed twice.
    bool sensed = false;
    ui.child(grip, grip_id.with("corner"), [&](imx::Ui&) {
        r = ctx.interact(grip, grip_id, imx::Sense::drags(), enabled);
        sensed = true;
    });
    if (!sensed) r = ctx.interact(grip, grip_id, imx::Sense::drags(), enabled);
    register_interaction(grip_id);
    if (usable(grip)) {
        imx::AccessNode node = imx::AccessNode::make(grip_id, imx::Role::Button, style.resize_window_label, grip);
        node.focused = r.has_focus;
        ctx.access().set(std::move(node));
    }
    if (r.hovered) ctx.set_cursor(imx::CursorIcon::ResizeNwSe);

    imx::Vec2 change = r.dragged ? r.drag_delta : imx::Vec2{};
    imx::InputState& in = ctx.input();
    // Each arrow key counts only while the grip has the focus, and adds 8 in its direction on top
    // of any drag. The keys are consumed, so widgets that ask for them later in the frame do not
    // react as well.
    if (enabled && r.has_focus && in.focused()) {
        ctx.focus().set_lock(grip_id, imx::FocusLock{true, true, false, false});
        // Two presses of one key in a frame count once.
        if (in.consume_key({}, imx::Key::ArrowLeft)) change.x -= 8.0f;
        if (in.consume_key({}, imx::Key::ArrowRight)) change.x += 8.0f;
        if (in.consume_key({}, imx::Key::ArrowUp)) change.y -= 8.0f;
        if (in.consume_key({}, imx::Key::ArrowDown)) change.y += 8.0f;
    }
    if (enabled && (change.x != 0.0f || change.y != 0.0f)) {
        // Besides the panels' own limits a window keeps at least 40 of width and 20 of body below
        // its header, or there would be too little left to take hold of. With a tab height of 24
        // the least height is 44.
        const imx::Vec2 floor{std::fmax(limits.min.x, 40.0f), std::fmax(limits.min.y, style.tab_height + 20.0f)};
        // The screen's size is applied last and so wins over the window's limits.
        const float w = std::fmin(raise_then_cap(rect.width() + change.x, floor.x, limits.max.x), screen.width());
        const float h = std::fmin(raise_then_cap(rect.height() + change.y, floor.y, limits.max.y), screen.height());
        // A resize is sent as a move with the old corner and a new size; there is no separate
        // action for it.
        actions.push_back(typename Action<P>::MoveFloating{window.panels.front(), Rect{rect.min.x, rect.min.y, w, h}});
    }
    if (r.hovered || r.dragged || r.has_focus)
        ui.painter().line({grip.min.x, grip.max.y}, {grip.max.x, grip.min.y}, imx::Stroke{2.0f, style.highlight});
}

// The blocked rectangles come from the caller. Over them a drag shows no preview and a release has
// no effect.
template <PanelId P>
bool Renderer<P>::in_blocked(imx::Vec2 p) const {
    return std::ranges::any_of(blocked, [&](const imx::Rect& b) { return b.contains(p); });
}

template <PanelId P>
bool Renderer<P>::floats(const P& panel) const {
    return std::ranges::any_of(layout.floating, [&](const Floating<P>& w) {
        return std::ranges::find(w.panels, panel) != w.panels.end();
    });
}

// Ends or continues the drag of a whole window, with the moves already sent by move_grip. Four
// things can happen: the window is gone and the drag is forgotten, Escape or lost focus puts it
// back, a held button reports it as being dragged, or a release reports where it was let go.
template <PanelId P>
void Renderer<P>::finish_group_drag() {
    const GroupDrag<P>* stored = ctx.temp().template get<GroupDrag<P>>(group_drag_key(id));
    if (stored == nullptr) return;
    // Copied, because the stored entry is removed below while its panel and rectangle are still
    // needed.
    const GroupDrag<P> drag = *stored;
    const bool held_by_window = std::ranges::any_of(layout.floating, [&](const Floating<P>& w) {
        return std::ranges::find(w.panels, drag.panel) != w.panels.end() &&
               std::ranges::all_of(w.panels, [&](const P& p) { return permissions_fn(p).can_move; });
    });
    auto drop = [&] { ctx.temp().template remove<GroupDrag<P>>(group_drag_key(id)); };
    // No rectangle is restored here, as the window that held the panel no longer exists or may not
    // move any more.
    if (!held_by_window) return drop();
    const imx::InputState& in = ctx.input();
    const std::optional<imx::Vec2> pos = in.interact_pos();
    if (in.key_pressed(imx::Key::Escape)) {
        drop();
        actions.push_back(typename Action<P>::MoveFloating{drag.panel, drag.rect});
        return;
    }
    if (in.primary_down() && in.focused()) {
        // Reported only outside the blocked rectangles; the drag itself goes on either way.
        if (pos && !in_blocked(*pos)) window_dragged = drag.panel;
        return;
    }
    drop();
    // Losing the focus counts as a cancel, since the release may then never be seen. The window
    // returns to where the drag began.
    if (!in.focused()) {
        actions.push_back(typename Action<P>::MoveFloating{drag.panel, drag.rect});
        return;
    }
    if (in.primary_released() && pos && pos->finite() && !in_blocked(*pos)) window_released = {drag.panel, *pos};
}

// Finds out what a drop at this position would do, or nothing if it would do nothing. Called both
// for the preview and for the drop itself, so what is shown is what happens. The tab strip is
// looked at first, then the edge zones, then the middle.
template <PanelId P>
std::optional<typename Renderer<P>::Destination> Renderer<P>::resolve(const Drag<P>& drag, imx::Vec2 pos) const {
    constexpr std::size_t kMaxTargets = 4096;
    // Sets a bound on the work done in each frame of a drag. Beyond it the panel can still become
    // a window, but cannot be docked.
    if (targets.empty() || targets.size() > kMaxTargets) return std::nullopt;
    // Later targets lie above earlier ones; only the top one under the pointer counts.
    const DropTarget<P>* t = nullptr;
    for (auto it = targets.rbegin(); it != targets.rend() && t == nullptr; ++it)
        if (usable(it->rect) && it->rect.contains(pos)) t = &*it;
    if (t == nullptr || t->tabs.size() > kMaxTargets) return std::nullopt;

    // The action names its destination by a panel there, which cannot be the dragged one. If the
    // target names just that, another tab takes its place, hidden ones included. A group with no
    // other panel gives no destination.
    std::optional<P> anchor;
    if (!(t->anchor == drag.panel)) {
        anchor = t->anchor;
    } else {
        for (const auto& [p, r] : t->tabs)
            if (!(p == drag.panel)) {
                anchor = p;
                break;
            }
    }
    if (!anchor) return std::nullopt;

    // Inside the strip only tabs count, so a strip that refuses them does not fall through to the
    // zones. The new tab goes before the first one whose middle lies right of the pointer. With
    // tabs at 0 to 80 and 80 to 160, a pointer at 90 gives a place before the second, one at 130 a
    // place after it.
    if (t->strip && usable(*t->strip) && t->strip->contains(pos)) {
        if (!t->tabbable) return std::nullopt;
        const imx::Rect& strip = *t->strip;
        std::optional<P> before;
        float marker = strip.min.x;
        bool any = false;
        float right = -std::numeric_limits<float>::infinity();
        for (const auto& [p, r] : t->tabs) {
            // Passes over the tabs that are not shown; their rectangles have no middle to compare
            // with.
            if (!usable(r)) continue;
            if ((r.min.x + r.max.x) * 0.5f > pos.x) {
                before = p;
                marker = r.min.x;
                break;
            }
            any = true;
            right = std::max(right, r.max.x);
        }
        // Past the last middle the marker goes to the right edge of the last tab shown, held
        // inside the strip. If no tab is shown it stays at the strip's left end.
        if (!before && any) marker = std::min(std::max(right, strip.min.x), strip.max.x);
        const imx::Rect bar{{std::max(marker - 1.0f, strip.min.x), strip.min.y},
                            {std::min(marker + 1.0f, strip.max.x), strip.max.y}};
        return Destination{*anchor, Placement<P>::tab(before), t->rect, bar};
    }
    if (t->splittable) {
        const std::optional<Zone> zone = drop_zone(t->rect, 0.0f, pos);
        if (!zone) return std::nullopt;
        // An edge zone splits the target, and that works without permission to add tabs. The
        // centre falls through to the test below, as it means joining the group.
        if (*zone != Zone::Center) {
            const std::optional<imx::Rect> preview = zone_rect(t->rect, *zone);
            if (!preview) return std::nullopt;
            return Destination{*anchor, Placement<P>::split(*zone), *preview, std::nullopt};
        }
    }
    // Dropping a panel on the middle of its own group would change nothing, so it is no
    // destination. Splitting it off at an edge remains possible.
    const bool own = std::ranges::any_of(t->tabs, [&](const std::pair<P, imx::Rect>& e) { return e.first == drag.panel; });
    if (!t->tabbable || own) return std::nullopt;
    return Destination{*anchor, Placement<P>::split(Zone::Center), t->rect, std::nullopt};
}

// Must run after the tree and the floating windows, because resolve needs the full list of
// targets. While the button is held it only paints a preview; a release turns the same result into
// at most one action.
template <PanelId P>
void Renderer<P>::finish_drag(const imx::Rect& screen) {
    const Drag<P>* stored = ctx.temp().template get<Drag<P>>(drag_key(id));
    if (stored == nullptr) return;
    // Copied, because the drag is still used after cancel_drag has been called.
    const Drag<P> drag = *stored;
    imx::InputState& in = ctx.input();
    const std::optional<imx::Vec2> pos = in.interact_pos();
    const bool held = in.primary_down();
    const bool released = in.primary_released();
    const bool focused = in.focused();
    const bool escape = in.consume_key({}, imx::Key::Escape);
    // The last condition catches a release that happened unseen: with the button neither held nor
    // just released, the drag would otherwise never end.
    if (escape || !focused || !layout.contains(drag.panel) || (!held && !released)) {
        cancel_drag<P>(ctx, id);
        return;
    }
    // A pointer that is missing or over a blocked rectangle only pauses the drag while the button
    // is held. A release there ends it without an action.
    if (!pos || !pos->finite() || in_blocked(*pos)) {
        if (released) cancel_drag<P>(ctx, id);
        return;
    }
    const std::optional<Destination> dest = resolve(drag, *pos);
    const bool can_float = permissions_fn(drag.panel).can_float;
    // The window the panel would become, kept on the screen.
    auto float_rect = [&] { return clamp_float(imx::Rect::from_min_size(*pos - drag.offset, drag.rect.size()), screen); };

    if (held) {
        imx::Painter painter =
            ctx.layer_painter(imx::LayerId{imx::Order::Foreground, id.with("drop-preview")}, screen);
        const imx::Stroke outline{2.0f, style.highlight};
        // A destination shows the area the panel would get, and a marker if it would become a tab.
        // Without one the outline of the future window is shown, provided the panel may float.
        if (dest) {
            const imx::Rect r = dest->preview.shrink(1.0f);
            painter.rect_filled(r, 0.0f, style.highlight.scaled(0.15f));
            painter.rect_stroke(r, 0.0f, outline, imx::StrokeKind::Inside);
            if (dest->marker) painter.rect_filled(*dest->marker, 0.0f, style.highlight);
        } else if (can_float) {
            painter.rect_stroke(float_rect(), 0.0f, outline, imx::StrokeKind::Inside);
        }
    }
    if (!released) return;

    // The drag ends here whatever comes of the drop, so a refused one cannot carry over into the
    // next frame.
    cancel_drag<P>(ctx, id);
    // Compares the end with the start, not the path in between, so bringing the pointer back to
    // its origin undoes the drag.
    if ((*pos - drag.origin).length() < 2.0f) return;
    // A drop the layout refuses is dropped without a word. (No optional action
    // here: g++ 12 takes its copy for a read of an unset split size.)
    const auto drop = [&](Action<P> action) {
        // The action is tried on a copy, which answers whether the layout accepts it without
        // touching the real one. Only an accepted action is passed on, and the caller applies it.
        Layout<P> trial = layout;
        if (!trial.apply_with_permissions(action, permissions_fn)) return;
        actions.push_back(std::move(action));
        interacted = drag.panel;
    };
    if (dest) {
        drop(typename Action<P>::Move{drag.panel, dest->anchor, dest->placement});
    } else if (can_float && !(drag.rect.contains(*pos) && !floats(drag.panel))) {
        // Reached without a destination. A docked panel let go inside the rectangle it came from
        // stays there, so a small slip does not tear it off; a floating one may be moved by less
        // than its own size and has no such rule.
        drop(typename Action<P>::Float{drag.panel, layout_rect(float_rect())});
    }
}

template <PanelId P>
void Renderer<P>::contents(imx::Ui& ui, const P& panel, const imx::Rect& rect) {
    if (!usable(rect)) return;
    ui.painter().rect_filled(rect, 0.0f, style.body_fill);
    // Taken from the clip of the parent, so a press on a part of the body that is cut off does not
    // count.
    const imx::Rect clip = rect.intersect(ui.clip_rect());
    // The id comes from the panel and not from its place, so it stays the same when the panel is
    // docked elsewhere.
    ui.child(rect, id.with("body").with(panel), [&](imx::Ui& child) { content.body(child, panel); });
    // A press in the body makes its panel the interacted one, whether or not
    // the body's own widgets used it.
    const std::optional<imx::Vec2> pos = ctx.input().interact_pos();
    if (ctx.input().primary_pressed() && pos && clip.contains(*pos)) interacted = panel;
}

// Shared by panel_list, which adds the entries up, and menu_label, which draws them, so the
// scrolled height fits what is drawn. A text of 80 by 16 with a padding of 4 by 2 gives 88 by 20.
template <PanelId P>
imx::Vec2 Renderer<P>::menu_label_size(imx::Ui& ui, const P& panel) {
    const WidgetText text = measured_label(ui, panel, style.active_text);
    const imx::Vec2 size = surface_detail::text_size(ctx, style.font, text.text);
    const imx::Spacing& spacing = ctx.style().spacing;
    return {size.x + 2.0f * spacing.button_padding.x, size.y + 2.0f * spacing.button_padding.y};
}

template <PanelId P>
std::optional<P> Renderer<P>::panel_list(imx::Ui& ui, imx::Id list_id, const std::vector<P>& panels) {
    // The list is sized from its entries, so a long one scrolls inside a
    // bounded height instead of growing the menu past the screen.
    imx::Vec2 content{0.0f, 0.0f};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const imx::Vec2 entry = menu_label_size(ui, panels[i]);
        content.x = std::max(content.x, entry.x);
        // Spacing lies between entries only, hence none before the first: three entries of 20 with
        // a spacing of 4 make 68.
        content.y += entry.y + (i > 0 ? surface_detail::item_spacing_y() : 0.0f);
    }
    std::optional<P> chosen;
    surface_detail::scroll_list(ctx, list_id, content, 360.0f, [&](imx::Ui& list) {
        for (const P& p : panels)
            if (menu_label(list, p).clicked) chosen = p;
    });
    return chosen;
}

// One entry of a panel list. The text drawn comes from the content object, while the accessibility
// node gets the plain label of the panel.
template <PanelId P>
imx::Response Renderer<P>::menu_label(imx::Ui& ui, const P& panel) {
    const WidgetText text = measured_label(ui, panel, style.active_text);
    const imx::Id entry_id = id.with("menu-label").with(panel);
    const imx::Rect r = imx::Rect::from_min_size(ui.available_rect().min, menu_label_size(ui, panel));
    const imx::Response resp = ui.allocate_rect(r, entry_id, imx::Sense::clicks());
    imx::Painter painter = ui.painter();
    if (resp.hovered || resp.pointer_down_on)
        painter.rect_filled(r, 0.0f, ctx.style().visuals.hovered.weak_bg_fill);
    surface_detail::centred_text(ctx, painter.with_clip(r), r.center(), text.text, style.font, *text.color);
    imx::AccessNode node = imx::AccessNode::make(entry_id, imx::Role::MenuItem, label_fn(panel), r);
    node.focused = resp.has_focus;
    node.actions = {imx::AccessAction::Click};
    ctx.access().set(std::move(node));
    return resp;
}

// Runs one frame from checks to result. The area object is used up by the call, as its blocked
// rectangles and its raise request are moved into the renderer. The layout is const, so the caller
// has to apply the returned actions for anything to change.
template <PanelId P>
DockOutput<P> DockArea<P>::show_with_limits(imx::Ui& ui, const Layout<P>& layout, const DockStyle& style,
                                            const LabelFn<P>& label_fn, const PermissionsFn<P>& permissions_fn,
                                            const LimitsFn<P>& limits_fn, DockContent<P>& content) && {
    imx::Context& ctx = ui.ctx();
    const imx::Rect area = surface_detail::area_rect(ui);
    DockOutput<P> out;
    // A layout that breaks its own rules is not drawn at all, since the renderer follows its
    // pointers and indices as they are. A running tab drag is cancelled, and the stored widget
    // list keeps its last complete state.
    if (auto valid = layout.validate(); !valid) {
        cancel_drag<P>(ctx, id);
        out.error = valid.error();
        return out;
    }
    if (!style.usable() || !surface_detail::area_ok(area)) {
        cancel_drag<P>(ctx, id);
        out.error = DockError::InvalidGeometry;
        return out;
    }

    Renderer<P> r(ctx, id, layout, style, label_fn, permissions_fn, limits_fn, content);
    r.blocked = std::move(blocked);
    r.raise = std::move(raise);
    // A layout without a docked tree is still valid here; its floating windows are drawn all the
    // same.
    if (layout.root) {
        std::vector<bool> path;
        r.node(ui, *layout.root, area, path);
        // Hover sensing only: moves the placement's cursor past the area.
        ui.allocate_rect(area, id.with("area"), imx::Sense::hover());
    }
    // Floating windows only inside a usable window.
    const imx::Rect screen = surface_detail::content_rect();
    if (usable(screen)) r.floating(ui, screen);
    // The window drag goes first: it only looks at Escape, while finish_drag consumes it. Both
    // need the finished walk above.
    r.finish_group_drag();
    r.finish_drag(screen);
    // The list of this complete frame replaces the one kept so far.
    ctx.temp().insert(owned_key(id), std::move(r.owned));

    // The actions stay in the order they were added, with a resize before a drop made in the same
    // frame.
    out.actions = std::move(r.actions);
    out.window_released = std::move(r.window_released);
    out.interacted = std::move(r.interacted);
    out.window_dragged = std::move(r.window_dragged);
    return out;
}

}  // namespace wexel_ui

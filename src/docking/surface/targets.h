#pragma once
// Drop targets the drawing code registers, the drag records kept in the
// toolkit's temporary memory between frames, and ending every drag of a surface.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docking/model.h"
#include "imx/context.h"

namespace wexel_ui {

namespace imx = quorvane::imx;

// One candidate destination of a tab drag; later targets lie above earlier ones.
template <PanelId P>
struct DropTarget {
    std::vector<std::pair<P, imx::Rect>> tabs;  // in strip order; a tab not shown has an empty rectangle
    imx::Rect rect;                             // the area that takes the drop
    std::optional<imx::Rect> strip;             // a drop inside it inserts a tab
    bool splittable = false;
    bool tabbable = false;
    P anchor{};
};

// A tab drag in progress, kept under the surface id with "drag".
template <PanelId P>
struct Drag {
    imx::Vec2 origin;
    imx::Rect rect;
    imx::Vec2 offset;
    P panel{};
};

// A floating-window drag in progress, kept under the surface id with "group-drag".
template <PanelId P>
struct GroupDrag {
    Rect rect;
    P panel{};
};

// Widget ids in registration order, without duplicates and at most 32768 of
// them; the set beside the list keeps the duplicate test cheap.
class OwnedIds {
public:
    static constexpr std::size_t kCapacity = 32768;

    // False when the id was there already or the list is full.
    bool add(imx::Id id) {
        if (ids_.size() >= kCapacity || seen_.contains(id)) return false;
        ids_.push_back(id);
        seen_.insert(id);
        return true;
    }
    bool contains(imx::Id id) const { return seen_.contains(id); }
    const std::vector<imx::Id>& ids() const { return ids_; }
    std::size_t size() const { return ids_.size(); }

private:
    std::vector<imx::Id> ids_;
    std::unordered_set<imx::Id> seen_;
};

// Where a pointer falls in a target: the top `band` (capped at the height) is
// the centre; elsewhere the nearest edge within a quarter of the size, else the
// centre. None for an unusable rectangle, a bad band or a pointer outside.
std::optional<Zone> drop_zone(const imx::Rect& rect, float band, imx::Vec2 pointer);
// The part of `rect` a drop in `zone` would take: the whole of it, or a half.
std::optional<imx::Rect> zone_rect(const imx::Rect& rect, Zone zone);
// The rectangle kept wholly inside `bounds`: at least 1 point and at most the
// bounds in size, then moved in. Unchanged when the bounds are not usable.
imx::Rect clamp_float(const imx::Rect& rect, const imx::Rect& bounds);

// A window rectangle of the layout (x, y, width, height) and its screen form.
inline imx::Rect screen_rect(const Rect& r) { return {{r.x, r.y}, {r.x + r.width, r.y + r.height}}; }
inline Rect layout_rect(const imx::Rect& r) { return {r.min.x, r.min.y, r.width(), r.height()}; }

inline imx::Id drag_key(imx::Id surface) { return surface.with("drag"); }
inline imx::Id group_drag_key(imx::Id surface) { return surface.with("group-drag"); }
inline imx::Id owned_key(imx::Id surface) { return surface.with("owned-interactions"); }

// Ends every drag of the surface `id`: its drag records and owned-interactions
// list go, and the toolkit's current drag is stopped when it belongs to one of
// the surface's widgets. True when it did.
template <PanelId P>
bool cancel_drag(imx::Context& ctx, imx::Id id) {
    ctx.temp().remove<Drag<P>>(drag_key(id));
    ctx.temp().remove<GroupDrag<P>>(group_drag_key(id));
    const std::optional<OwnedIds> owned = ctx.temp().take<OwnedIds>(owned_key(id));
    const std::optional<imx::Id> dragged = ctx.dragged_id();
    if (!owned || !dragged || !owned->contains(*dragged)) return false;
    ctx.stop_dragging();
    return true;
}

}  // namespace wexel_ui

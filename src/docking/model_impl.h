/*
 * Carries out queries and edits on a docking layout made of a split tree and a list of floating
 * windows. A host's action is validated, checked against its permissions, run on a copy and
 * validated again before the copy replaces the layout. Groups are found by a bounded pre-order
 * walk, while removing a panel and recording its place recurse and so need a validated tree.
 * Recording a place and restoring it are a pair: the anchor, placement, split size and sibling
 * panels written by the first are what the second uses to find the spot again.
 */
#pragma once
// Template definitions of docking/model.h; include docking/model.h instead.
#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "base/try.h"
#include "docking/model.h"

namespace wexel_ui {

namespace detail {

inline std::unexpected<DockError> fail(DockError e) { return std::unexpected(e); }

template <class P>
std::optional<std::size_t> index_of(const std::vector<P>& panels, const P& panel) {
    const auto it = std::find(panels.begin(), panels.end(), panel);
    if (it == panels.end()) return std::nullopt;
    return static_cast<std::size_t>(it - panels.begin());
}

template <class P>
std::optional<std::size_t> index_of(const std::vector<StackEntry<P>>& entries, const P& panel) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.panel == panel; });
    if (it == entries.end()) return std::nullopt;
    return static_cast<std::size_t>(it - entries.begin());
}

// A split counts as 0, so pre-order walks can call this on every node and pass over splits without
// a separate test.
template <class P>
std::size_t group_size(const Node<P>& group) {
    if (const auto* t = group.as_tabs()) return t->panels.size();
    if (const auto* s = group.as_stack()) return s->entries.size();
    return 0;
}

template <class P>
const P& group_panel(const Node<P>& group, std::size_t i) {
    if (const auto* t = group.as_tabs()) return t->panels[i];
    return group.as_stack()->entries[i].panel;
}

// A split does not match even when a descendant holds the panel, so find_group stops at the group
// itself and not at an ancestor.
template <class P>
std::optional<std::size_t> group_index(const Node<P>& group, const P& panel) {
    if (const auto* t = group.as_tabs()) return index_of(t->panels, panel);
    if (const auto* s = group.as_stack()) return index_of(s->entries, panel);
    return std::nullopt;
}

// Visits the subtree in pre-order (a node before its children, `first` before
// `second`) with an explicit stack, at most kMaxNodes nodes. `fn(node)` returns
// true to stop; the result is the node it stopped at.
template <class NodeT, class Fn>
NodeT* preorder_find(NodeT& root, Fn&& fn) {
    std::vector<NodeT*> stack{&root};
    std::size_t visited = 0;
    // The node cap bounds the work on an unchecked layout; once it is reached the answer is null,
    // as if nothing matched.
    while (!stack.empty() && visited < kMaxNodes) {
        NodeT* node = stack.back();
        stack.pop_back();
        ++visited;
        if (fn(*node)) return node;
        if (auto* s = node->as_split()) {
            // `second` is pushed first because the stack is last in, first out: `first` is popped
            // next and its whole subtree is visited before `second`.
            stack.push_back(s->second.get());
            stack.push_back(s->first.get());
        }
    }
    return nullptr;
}

// The first group of the subtree, depth first, holding the panel.
template <class NodeT, class P>
NodeT* find_group(NodeT& root, const P& panel) {
    return preorder_find(root, [&](auto& n) { return group_index(n, panel).has_value(); });
}

// Index of a panel inserted into a group of `panels` beside `anchor`.
template <class P, class Item>
std::size_t insert_position(const std::vector<Item>& items, const P& anchor, const Placement<P>& placement) {
    if (const auto* tab = std::get_if<typename Placement<P>::Tab>(&placement.kind)) {
        if (tab->before) {
            // In [A, B, C], `before` C gives 2, so the new panel lands between B and C. A `before`
            // missing from this group falls through to the end; apply_inner rules that out
            // beforehand with same_group.
            if (const auto i = index_of(items, *tab->before)) return *i;
        }
        return items.size();
    }
    // Split(Center): just after the anchor.
    if (const auto i = index_of(items, anchor)) return *i + 1;
    return items.size();
}

// Removes the panel at `i` and keeps the active panel shown: the panel that was
// active keeps being active; when it was the removed one, the neighbour that
// took its index (or the new last) is.
template <class P>
void erase_keeping_active(std::vector<P>& panels, std::size_t& active, std::size_t i) {
    // The active panel is remembered by value because erasing shifts the indices. With [A, B, C]
    // and C active at 2, erasing index 0 leaves C at 1, which the lookup below finds.
    std::optional<P> was_active;
    if (active < panels.size() && active != i) was_active = panels[active];
    panels.erase(panels.begin() + static_cast<std::ptrdiff_t>(i));
    if (panels.empty()) {
        active = 0;
        return;
    }
    if (was_active) {
        active = *index_of(panels, *was_active);
    } else {
        // Removing an active B from [A, B, C] keeps index 1, now C; removing an active C gives
        // min(2, 1) = 1, which is B.
        active = std::min(i, panels.size() - 1);
    }
}

// Returns what takes the node's place (none when it disappears) and stores the
// removed entry. Recursive: a validated tree is at most 64 deep.
template <class P>
std::optional<Node<P>> remove_node(Node<P>&& node, const P& panel, std::optional<StackEntry<P>>& removed) {
    if (auto* tabs = node.as_tabs()) {
        const auto i = index_of(tabs->panels, panel);
        if (!i) return std::move(node);
        removed = StackEntry<P>{panel, true, std::nullopt};
        erase_keeping_active(tabs->panels, tabs->active, *i);
        // An empty result tells the split above to collapse, or tells take that the layout no
        // longer has a root.
        if (tabs->panels.empty()) return std::nullopt;
        return std::move(node);
    }
    if (auto* stack = node.as_stack()) {
        const auto i = index_of(stack->entries, panel);
        if (!i) return std::move(node);
        removed = stack->entries[*i];
        stack->entries.erase(stack->entries.begin() + static_cast<std::ptrdiff_t>(*i));
        if (stack->entries.empty()) return std::nullopt;
        return std::move(node);
    }
    auto& split = *node.as_split();
    // Both children are moved out of their boxes whether or not they hold the panel, so the boxes
    // must be refilled before the split is returned.
    auto first = remove_node(std::move(*split.first), panel, removed);
    auto second = remove_node(std::move(*split.second), panel, removed);
    if (first && second) {
        split.first = Box<Node<P>>(std::move(*first));
        split.second = Box<Node<P>>(std::move(*second));
        return std::move(node);
    }
    // One side vanished, so the other takes the split's place. Removing A from a split of A and B
    // leaves B's group one level higher, and the split's size is gone, which is why location has
    // to be asked before the removal.
    if (first) return first;
    if (second) return second;
    return std::nullopt;
}

// Wraps `old` in a new split with the panel on the named side. The panel gets a tab group of its
// own, which has no room for a stack entry's open state and height; restore puts those back from
// the Location.
template <class P>
Node<P> split_beside(Zone zone, SplitSize size, const P& panel, Node<P>&& old) {
    const SplitAxis axis = (zone == Zone::Left || zone == Zone::Right) ? SplitAxis::Horizontal : SplitAxis::Vertical;
    Node<P> fresh = Node<P>::tabs({panel}, 0);
    // Left gives [panel | old] and Right gives [old | panel]. A ratio is the share of `first`
    // either way, so 0.3 belongs to the panel for Left but to the old content for Right.
    if (zone == Zone::Left || zone == Zone::Top) return Node<P>::split(axis, size, std::move(fresh), std::move(old));
    return Node<P>::split(axis, size, std::move(old), std::move(fresh));
}

// Puts the entry into the first group holding `anchor`; false when none does.
template <class P>
bool insert_node(Node<P>& root, StackEntry<P> entry, const P& anchor, const Placement<P>& placement) {
    Node<P>* group = find_group(root, anchor);
    if (group == nullptr) return false;
    if (const auto zone = placement.side()) {
        *group = split_beside(*zone, SplitSize::ratio(0.5f), entry.panel, std::move(*group));
        return true;
    }
    if (auto* tabs = group->as_tabs()) {
        const std::size_t at = insert_position(tabs->panels, anchor, placement);
        tabs->panels.insert(tabs->panels.begin() + static_cast<std::ptrdiff_t>(at), entry.panel);
        tabs->active = at;
    } else {
        auto& entries = group->as_stack()->entries;
        const std::size_t at = insert_position(entries, anchor, placement);
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    }
    return true;
}

// Describes the panel's place within its own group. In tabs [A, B, C], B gives anchor A and
// `before` C, while C gives anchor A and no `before`, meaning the end. A panel alone in its group
// gets no anchor, which makes node_location look at the splits above.
template <class P>
std::optional<Location<P>> group_location(const Node<P>& group, const P& panel) {
    const auto i = group_index(group, panel);
    if (!i) return std::nullopt;
    Location<P> loc;
    const std::size_t n = group_size(group);
    // Any other member would do as the anchor, since it only names the group; `before` is what
    // fixes the position.
    for (std::size_t k = 0; k < n; ++k) {
        if (k != *i) {
            loc.anchor = group_panel(group, k);
            break;
        }
    }
    std::optional<P> before;
    if (*i + 1 < n) before = group_panel(group, *i + 1);
    loc.placement = Placement<P>::tab(std::move(before));
    if (const auto* stack = group.as_stack()) {
        const auto& e = stack->entries[*i];
        loc.stack = StackState{e.open, e.height};
    }
    return loc;
}

// The panel's Location inside a subtree, or none. Recursive over a validated tree.
template <class P>
std::optional<Location<P>> node_location(const Node<P>& node, const P& panel) {
    const auto* split = node.as_split();
    if (split == nullptr) return group_location(node, panel);
    bool in_second = false;
    auto loc = node_location(*split->first, panel);
    if (!loc) {
        loc = node_location(*split->second, panel);
        if (!loc) return std::nullopt;
        in_second = true;
    }
    // The anchor is already known, from the panel's own group or from a nearer split, so splits
    // further up pass the location on unchanged.
    if (loc->anchor) return loc;
    // Alone in its group, and this is the nearest split above it that has a
    // panel on the other side: it goes back beside that side.
    const Node<P>& other = in_second ? *split->first : *split->second;
    auto anchor = first_panel(other);
    if (!anchor) return loc;
    loc->anchor = std::move(anchor);
    // Take a horizontal split with ratio 0.3, A on the left and B above C on the right. For A this
    // records anchor B, zone Left, size 0.3 and siblings [B, C], so restore can wrap the subtree
    // holding both and not B's group alone.
    Zone zone;
    if (split->axis == SplitAxis::Horizontal) {
        zone = in_second ? Zone::Right : Zone::Left;
    } else {
        zone = in_second ? Zone::Bottom : Zone::Top;
    }
    loc->placement = Placement<P>::split(zone);
    loc->size = split->size;
    loc->sibling.clear();
    node_members(other, loc->sibling);
    return loc;
}

// Gives null when the panel is absent or sits in a tab group. The pointer leads into the entries
// vector, so it must not be kept across an insertion or removal there; it is const when the node
// type is.
template <class NodeT, class P>
auto* stack_entry_mut(NodeT& root, const P& panel) {
    NodeT* node = preorder_find(root, [&](auto& n) {
        const auto* s = n.as_stack();
        return s != nullptr && index_of(s->entries, panel).has_value();
    });
    using Entry = std::conditional_t<std::is_const_v<NodeT>, const StackEntry<P>, StackEntry<P>>;
    if (node == nullptr) return static_cast<Entry*>(nullptr);
    auto& entries = node->as_stack()->entries;
    return &entries[*index_of(entries, panel)];
}

// Recognises a panel standing alone in a tab group, the shape split_beside gives a new panel;
// restore uses it to find what it has just placed.
template <class P>
bool is_tabs_of_only(const Node<P>& node, const P& panel) {
    const auto* t = node.as_tabs();
    return t != nullptr && t->panels.size() == 1 && t->panels.front() == panel;
}

}  // namespace detail

// ---- Subtree functions ------------------------------------------------------------

template <PanelId P>
std::optional<P> first_panel(const Node<P>& node) {
    std::optional<P> found;
    detail::preorder_find(node, [&](const Node<P>& n) {
        if (detail::group_size(n) > 0) found = detail::group_panel(n, 0);
        return found.has_value();
    });
    return found;
}

template <PanelId P>
void node_members(const Node<P>& node, std::vector<P>& out) {
    detail::preorder_find(node, [&](const Node<P>& n) {
        if (const auto* t = n.as_tabs()) out.insert(out.end(), t->panels.begin(), t->panels.end());
        if (const auto* s = n.as_stack()) {
            for (const auto& e : s->entries) out.push_back(e.panel);
        }
        return false;
    });
}

// ---- Queries ------------------------------------------------------------------------

template <PanelId P>
std::vector<P> Layout<P>::panels() const {
    // The caps match the limits in validate, so a validated layout is listed whole and an
    // unchecked one costs bounded work. Duplicates are kept as found.
    std::vector<P> out;
    const auto add = [&](const P& p) {
        if (out.size() < kMaxPanels) out.push_back(p);
    };
    if (root) {
        detail::preorder_find(*root, [&](const Node<P>& n) {
            const std::size_t count = detail::group_size(n);
            for (std::size_t i = 0; i < count && out.size() < kMaxPanels; ++i) add(detail::group_panel(n, i));
            return out.size() >= kMaxPanels;
        });
    }
    const std::size_t windows = std::min(floating.size(), kMaxFloatingWindows);
    for (std::size_t w = 0; w < windows && out.size() < kMaxPanels; ++w) {
        for (const auto& p : floating[w].panels) {
            if (out.size() >= kMaxPanels) break;
            add(p);
        }
    }
    return out;
}

template <PanelId P>
bool Layout<P>::contains(const P& panel) const {
    const auto all = panels();
    return std::find(all.begin(), all.end(), panel) != all.end();
}

template <PanelId P>
bool Layout<P>::same_group(const P& a, const P& b) const {
    if (root) {
        if (const Node<P>* group = detail::find_group(*root, a)) {
            if (detail::group_index(*group, b)) return true;
        }
    }
    for (const auto& w : floating) {
        if (detail::index_of(w.panels, a)) return detail::index_of(w.panels, b).has_value();
    }
    return false;
}

// Uses an explicit stack because the depth is still unknown here; the recursive functions may run
// only once this has passed.
template <PanelId P>
DockResult<> Layout<P>::validate() const {
    using detail::fail;
    if (floating.size() > kMaxFloatingWindows) return fail(DockError::LimitExceeded);
    std::unordered_set<P> seen;
    const auto see = [&](const P& panel) -> DockResult<> {
        // Tested before the insert, so 4096 distinct panels pass and one more fails with
        // LimitExceeded, even if it repeats an earlier one.
        if (seen.size() >= kMaxPanels) return fail(DockError::LimitExceeded);
        if (!seen.insert(panel).second) return fail(DockError::DuplicatePanel);
        return {};
    };
    if (root) {
        std::vector<std::pair<const Node<P>*, std::size_t>> stack{{&*root, 1}};
        std::size_t count = 0;
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            if (depth > kMaxDepth) return fail(DockError::LimitExceeded);
            if (++count > kMaxNodes) return fail(DockError::LimitExceeded);
            if (const auto* split = node->as_split()) {
                if (!split_size_ok(split->size)) return fail(DockError::InvalidGeometry);
                stack.emplace_back(split->second.get(), depth + 1);
                stack.emplace_back(split->first.get(), depth + 1);
            } else if (const auto* tabs = node->as_tabs()) {
                if (tabs->panels.size() > kMaxGroupPanels) return fail(DockError::LimitExceeded);
                // An empty tab group is valid only with active 0; otherwise active must be below
                // the panel count. With two panels, 0 and 1 pass and 2 fails.
                const bool empty_ok = tabs->panels.empty() && tabs->active == 0;
                if (tabs->active >= tabs->panels.size() && !empty_ok) return fail(DockError::ActiveOutOfBounds);
                for (const auto& p : tabs->panels) {
                    if (auto r = see(p); !r) return r;
                }
            } else {
                const auto& entries = node->as_stack()->entries;
                if (entries.size() > kMaxGroupPanels) return fail(DockError::LimitExceeded);
                for (const auto& e : entries) {
                    if (!height_ok(e.height)) return fail(DockError::InvalidGeometry);
                    if (auto r = see(e.panel); !r) return r;
                }
            }
        }
    }
    // `seen` carries over from the tree walk, so a panel that is both docked and floating counts
    // as a duplicate.
    for (const auto& w : floating) {
        if (!rect_ok(w.rect)) return fail(DockError::InvalidGeometry);
        // Unlike a docked tab group, a window may not be empty; take keeps to this by erasing a
        // window that loses its last panel.
        if (w.panels.empty()) return fail(DockError::InvalidGeometry);
        if (w.panels.size() > kMaxGroupPanels) return fail(DockError::LimitExceeded);
        if (w.active >= w.panels.size()) return fail(DockError::ActiveOutOfBounds);
        for (const auto& p : w.panels) {
            if (auto r = see(p); !r) return r;
        }
    }
    return {};
}

// ---- Edits ------------------------------------------------------------------------------

template <PanelId P>
template <class PermissionFn>
DockResult<> Layout<P>::apply_with_permissions(Action<P> action, PermissionFn&& permissions) {
    using A = Action<P>;
    // The edit code recurses and dereferences lookup results on the strength of this check, so it
    // has to come first.
    if (auto r = validate(); !r) return r;
    // Asks the host again for each flag, so one panel may be queried twice for a single action.
    // This happens before the panel is looked up, so the callback must cope with a panel that is
    // not in the layout.
    const auto allowed = [&](const P& panel, bool Permissions::*flag) -> bool {
        const Permissions granted = std::invoke(permissions, panel);
        return granted.*flag;
    };
    const bool ok = std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, typename A::Move> || std::is_same_v<T, typename A::OpenAt>) {
                if (!allowed(a.panel, &Permissions::can_move)) return false;
                // Tab and Center placements join the anchor's group, so the anchor must accept
                // tabs; a side placement makes a new group and asks nothing of the anchor.
                if (!a.placement.side() && !allowed(a.anchor, &Permissions::accepts_tabs)) return false;
                return true;
            } else if constexpr (std::is_same_v<T, typename A::Float>) {
                return allowed(a.panel, &Permissions::can_float) && allowed(a.panel, &Permissions::can_move);
            } else if constexpr (std::is_same_v<T, typename A::MoveFloating>) {
                return allowed(a.panel, &Permissions::can_move);
            } else if constexpr (std::is_same_v<T, typename A::Close>) {
                return allowed(a.panel, &Permissions::can_close);
            } else if constexpr (std::is_same_v<T, typename A::Open>) {
                return !a.anchor || allowed(*a.anchor, &Permissions::accepts_tabs);
            } else {
                return true;
            }
        },
        action.kind);
    if (!ok) return detail::fail(DockError::NotPermitted);
    // Every change goes to this copy, so an early return below discards a half-made edit along
    // with it.
    Layout copy = *this;
    if (auto r = copy.apply_inner(action); !r) return r;
    // An edit can break a limit that held before: splitting a group at depth 64 puts both halves
    // at 65, and opening a new panel in a layout of 4096 makes 4097.
    if (auto r = copy.validate(); !r) return r;
    *this = std::move(copy);
    return {};
}

template <PanelId P>
DockResult<> Layout<P>::apply_inner(const Action<P>& action) {
    using A = Action<P>;
    using detail::fail;
    return std::visit(
        [&](const auto& a) -> DockResult<> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, typename A::Move>) {
                if (a.panel == a.anchor) return fail(DockError::UnsupportedPlacement);
                if (!contains(a.anchor)) return fail(DockError::MissingDestination);
                if (const auto* tab = std::get_if<typename Placement<P>::Tab>(&a.placement.kind); tab && tab->before) {
                    if (*tab->before == a.panel) {
                        // Going just before itself within its own group means staying put, so this
                        // succeeds without a change. In any other group the panel is not there to
                        // stand before.
                        if (same_group(a.panel, a.anchor)) return {};
                        return fail(DockError::UnsupportedPlacement);
                    }
                    if (!same_group(a.anchor, *tab->before)) return fail(DockError::MissingDestination);
                }
                // Taking the panel may collapse a split or erase its window, but the anchor and
                // `before` are other panels and survive, so insert can still find them.
                auto entry = take(a.panel);
                if (!entry) return fail(DockError::MissingSource);
                return insert(std::move(*entry), a.anchor, a.placement);
            } else if constexpr (std::is_same_v<T, typename A::Float>) {
                if (!rect_ok(a.rect)) return fail(DockError::InvalidGeometry);
                if (!take(a.panel)) return fail(DockError::MissingSource);
                floating.push_back(Floating<P>{{a.panel}, 0, a.rect});
                return {};
            } else if constexpr (std::is_same_v<T, typename A::Close>) {
                if (!take(a.panel)) return fail(DockError::MissingSource);
                return {};
            } else if constexpr (std::is_same_v<T, typename A::Activate>) {
                if (root) {
                    if (Node<P>* group = detail::find_group(*root, a.panel)) {
                        if (auto* tabs = group->as_tabs()) {
                            tabs->active = *detail::index_of(tabs->panels, a.panel);
                        } else {
                            // A stack has no active panel, so activating one of its panels opens
                            // that body and leaves the other entries as they are.
                            auto& entries = group->as_stack()->entries;
                            entries[*detail::index_of(entries, a.panel)].open = true;
                        }
                        return {};
                    }
                }
                for (auto& w : floating) {
                    if (const auto i = detail::index_of(w.panels, a.panel)) {
                        w.active = *i;
                        return {};
                    }
                }
                return fail(DockError::MissingSource);
            } else if constexpr (std::is_same_v<T, typename A::Open>) {
                // A panel that is already present is activated where it stands and the anchor is
                // ignored, which avoids a duplicate.
                if (contains(a.panel)) return apply_inner(typename A::Activate{a.panel});
                if (a.anchor) {
                    for (auto& w : floating) {
                        if (detail::index_of(w.panels, *a.anchor)) {
                            w.panels.push_back(a.panel);
                            w.active = w.panels.size() - 1;
                            return {};
                        }
                    }
                    if (root && detail::insert_node(*root, StackEntry<P>{a.panel, true, std::nullopt}, *a.anchor,
                                                    Placement<P>::tab())) {
                        return {};
                    }
                    return fail(DockError::MissingDestination);
                }
                if (root) return fail(DockError::MissingDestination);
                root = Node<P>::tabs({a.panel}, 0);
                return {};
            } else if constexpr (std::is_same_v<T, typename A::OpenAt>) {
                // Going through Move carries the open state and height along when the panel passes
                // from one stack to another.
                if (contains(a.panel)) return apply_inner(typename A::Move{a.panel, a.anchor, a.placement});
                if (const auto* tab = std::get_if<typename Placement<P>::Tab>(&a.placement.kind); tab && tab->before) {
                    if (!same_group(a.anchor, *tab->before)) return fail(DockError::MissingDestination);
                }
                return insert(StackEntry<P>{a.panel, true, std::nullopt}, a.anchor, a.placement);
            } else if constexpr (std::is_same_v<T, typename A::MoveFloating>) {
                if (!rect_ok(a.rect)) return fail(DockError::InvalidGeometry);
                for (auto& w : floating) {
                    if (detail::index_of(w.panels, a.panel)) {
                        w.rect = a.rect;
                        return {};
                    }
                }
                return fail(DockError::MissingSource);
            } else if constexpr (std::is_same_v<T, typename A::ResizeSplit>) {
                // A path of n steps ends at depth n + 1, so 63 steps reach depth 64, the deepest a
                // valid node can be. An empty path means the root split itself.
                if (a.path.size() >= kMaxDepth) return fail(DockError::LimitExceeded);
                if (!split_size_ok(a.size)) return fail(DockError::InvalidGeometry);
                if (!root) return fail(DockError::MissingDestination);
                Node<P>* node = &*root;
                for (const bool second : a.path) {
                    auto* split = node->as_split();
                    if (split == nullptr) return fail(DockError::MissingDestination);
                    node = second ? split->second.get() : split->first.get();
                }
                auto* split = node->as_split();
                if (split == nullptr) return fail(DockError::MissingDestination);
                split->size = a.size;
                return {};
            } else if constexpr (std::is_same_v<T, typename A::SetStackOpen>) {
                // Only docked stacks have entries, so a panel in a tab group or a floating window
                // fails with MissingSource just like an absent one.
                StackEntry<P>* entry = root ? detail::stack_entry_mut(*root, a.panel) : nullptr;
                if (entry == nullptr) return fail(DockError::MissingSource);
                entry->open = a.open;
                return {};
            } else {
                static_assert(std::is_same_v<T, typename A::ResizeStack>);
                if (!height_ok(a.height)) return fail(DockError::InvalidGeometry);
                StackEntry<P>* entry = root ? detail::stack_entry_mut(*root, a.panel) : nullptr;
                if (entry == nullptr) return fail(DockError::MissingSource);
                entry->height = a.height;
                return {};
            }
        },
        action.kind);
}

template <PanelId P>
std::optional<StackEntry<P>> Layout<P>::take(const P& panel) {
    std::optional<StackEntry<P>> removed;
    if (root) {
        // The tree is moved out, so the result must be assigned back even when the panel was not
        // found. An empty result means the last group is gone, and the root becomes absent.
        root = detail::remove_node(std::move(*root), panel, removed);
        if (removed) return removed;
    }
    for (auto& w : floating) {
        if (const auto i = detail::index_of(w.panels, panel)) {
            detail::erase_keeping_active(w.panels, w.active, *i);
            removed = StackEntry<P>{panel, true, std::nullopt};
            break;
        }
    }
    if (removed) {
        // Done after the loop because erasing a window shifts the vector being iterated. In a
        // validated layout only the window just emptied can match.
        std::erase_if(floating, [](const Floating<P>& w) { return w.panels.empty(); });
    }
    return removed;
}

template <PanelId P>
DockResult<> Layout<P>::insert(StackEntry<P> entry, const P& anchor, const Placement<P>& placement) {
    for (auto& w : floating) {
        if (!detail::index_of(w.panels, anchor)) continue;
        // Floating windows are never split.
        if (placement.side()) return detail::fail(DockError::UnsupportedPlacement);
        const std::size_t at = detail::insert_position(w.panels, anchor, placement);
        w.panels.insert(w.panels.begin() + static_cast<std::ptrdiff_t>(at), entry.panel);
        w.active = at;
        return {};
    }
    if (!root) return detail::fail(DockError::MissingDestination);
    if (!detail::insert_node(*root, std::move(entry), anchor, placement)) {
        return detail::fail(DockError::MissingDestination);
    }
    return {};
}

template <PanelId P>
DockResult<Location<P>> Layout<P>::location(const P& panel) const {
    QV_TRY_VOID(validate());
    for (const auto& w : floating) {
        const auto i = detail::index_of(w.panels, panel);
        if (!i) continue;
        Location<P> loc;
        // When the window has other tabs, restore does not reapply this rectangle; its presence
        // then only demands an anchor that still floats.
        loc.floating = w.rect;
        for (const auto& p : w.panels) {
            if (!(p == panel)) {
                loc.anchor = p;
                break;
            }
        }
        std::optional<P> before;
        if (*i + 1 < w.panels.size()) before = w.panels[*i + 1];
        loc.placement = Placement<P>::tab(std::move(before));
        return loc;
    }
    if (root) {
        if (auto loc = detail::node_location(*root, panel)) return std::move(*loc);
    }
    return std::unexpected(DockError::MissingSource);
}

template <PanelId P>
DockResult<> Layout<P>::restore(const P& panel, const Location<P>& loc) {
    using detail::fail;
    using A = Action<P>;
    if (auto r = validate(); !r) return r;
    if (contains(panel)) return fail(DockError::DuplicatePanel);
    if (loc.size && !split_size_ok(*loc.size)) return fail(DockError::InvalidGeometry);
    if (loc.stack && !height_ok(loc.stack->height)) return fail(DockError::InvalidGeometry);

    Layout copy = *this;
    if (loc.floating) {
        if (!rect_ok(*loc.floating)) return fail(DockError::InvalidGeometry);
        if (!loc.anchor) {
            copy.floating.push_back(Floating<P>{{panel}, 0, *loc.floating});
        } else {
            // OpenAt would also accept an anchor in the tree, so this test makes sure a panel that
            // floated goes back only into a floating window.
            const bool anchor_floats = std::any_of(copy.floating.begin(), copy.floating.end(), [&](const auto& w) {
                return detail::index_of(w.panels, *loc.anchor).has_value();
            });
            if (!anchor_floats) return fail(DockError::MissingDestination);
            if (auto r = copy.apply_inner(typename A::OpenAt{panel, *loc.anchor, loc.placement}); !r) return r;
        }
    } else if (!loc.anchor) {
        if (copy.root) return fail(DockError::MissingDestination);
        copy.root = Node<P>::tabs({panel}, 0);
    } else {
        const P& anchor = *loc.anchor;
        if (!copy.contains(anchor)) return fail(DockError::MissingDestination);
        const auto zone = loc.placement.side();
        if (zone && !loc.sibling.empty()) {
            if (loc.sibling.size() > kMaxPanels) return fail(DockError::LimitExceeded);
            const std::unordered_set<P> siblings(loc.sibling.begin(), loc.sibling.end());
            // The set drops repeats, so a size difference reveals a duplicate in the list. The
            // anchor must be among the siblings because node_location takes it from the same
            // subtree.
            if (siblings.size() != loc.sibling.size() || !siblings.contains(anchor)) {
                return fail(DockError::UnsupportedPlacement);
            }
            if (!copy.root) return fail(DockError::MissingDestination);
            // The first subtree, each node before its children, holding exactly
            // the panels that were on the other side of the split.
            std::vector<P> members;
            Node<P>* subtree = detail::preorder_find(*copy.root, [&](const Node<P>& n) {
                members.clear();
                node_members(n, members);
                if (members.size() != siblings.size()) return false;
                // A validated tree has no duplicates, so equal counts with every member a sibling
                // mean that the two sets are the same.
                return std::all_of(members.begin(), members.end(), [&](const P& p) { return siblings.contains(p); });
            });
            // If the siblings have since been separated or mixed with other panels, no subtree
            // matches and the restore fails without splitting some other group.
            if (subtree == nullptr) return fail(DockError::MissingDestination);
            *subtree = detail::split_beside(*zone, loc.size.value_or(SplitSize::ratio(0.5f)), panel, std::move(*subtree));
        } else {
            if (auto r = copy.apply_inner(typename A::OpenAt{panel, anchor, loc.placement}); !r) return r;
            // insert_node gives a new side split the ratio 0.5, so the remembered size is set
            // afterwards. The panel stands alone in its new group, which identifies the split; a
            // panel that joined others matches nothing and the size is ignored.
            if (loc.size && copy.root) {
                Node<P>* parent = detail::preorder_find(*copy.root, [&](const Node<P>& n) {
                    const auto* s = n.as_split();
                    return s != nullptr && (detail::is_tabs_of_only(*s->first, panel) ||
                                            detail::is_tabs_of_only(*s->second, panel));
                });
                if (parent != nullptr) parent->as_split()->size = *loc.size;
            }
        }
    }
    // A panel placed alone sits in a tab group, so that group becomes a one-entry stack able to
    // hold the remembered state. If the panel rejoined a stack, its entry is already there; if it
    // joined a tab group with others, the state is dropped.
    if (loc.stack && copy.root) {
        Node<P>* group = detail::preorder_find(*copy.root,
                                               [&](const Node<P>& n) { return detail::is_tabs_of_only(n, panel); });
        if (group != nullptr) *group = Node<P>::stack({StackEntry<P>{panel, true, std::nullopt}});
        if (StackEntry<P>* entry = detail::stack_entry_mut(*copy.root, panel)) {
            entry->open = loc.stack->open;
            entry->height = loc.stack->height;
        }
    }
    // The layout itself is still untouched here, so a restore that breaks a limit is dropped with
    // the copy.
    if (auto r = copy.validate(); !r) return r;
    *this = std::move(copy);
    return {};
}

}  // namespace wexel_ui

#pragma once
// One window's docking layout: a binary tree of splits whose leaves are panel
// groups (tab groups or stacks), plus a list of floating panel windows.
//
// The library is generic over the host's panel identity P: a small value that is
// copied freely, compared for equality, hashed with std::hash, and that has a
// JSON form of its own (write_json / read_json found by argument-dependent
// lookup). The library never creates a panel identity.
//
// A layout is never trusted: `validate` bounds its size and depth and checks
// every number in it, and every edit is applied to a copy that must validate
// before it replaces the layout. Walks that may meet an unchecked layout use
// explicit stacks; the recursive ones run only after `validate`.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "docking/geometry.h"

namespace wexel_ui {

template <class P>
concept PanelId = std::copyable<P> && std::default_initializable<P> && std::equality_comparable<P> && requires(const P& p) {
    { std::hash<P>{}(p) } -> std::convertible_to<std::size_t>;
};

// ---- Limits and errors -------------------------------------------------------

inline constexpr std::size_t kMaxFloatingWindows = 4096;
inline constexpr std::size_t kMaxGroupPanels = 4096;  // in one tab group, stack or window
inline constexpr std::size_t kMaxPanels = 4096;       // distinct panels in the whole layout
inline constexpr std::size_t kMaxDepth = 64;          // the root is at depth 1
inline constexpr std::size_t kMaxNodes = 8192;

// The library's only error. The variants carry no data; each has a fixed message.
enum class DockError : std::uint8_t {
    LimitExceeded,
    DuplicatePanel,
    MissingSource,
    MissingDestination,
    ActiveOutOfBounds,
    InvalidGeometry,
    UnsupportedPlacement,
    NotPermitted,
};

std::string_view message(DockError error);
inline std::string to_string(DockError error) { return std::string(message(error)); }

template <class T = void>
using DockResult = std::expected<T, DockError>;

// What the host allows for one panel.
struct Permissions {
    bool can_move = false;      // may be moved to another place
    bool can_float = false;     // may be taken out into a floating window
    bool can_close = false;     // may be closed
    bool accepts_tabs = false;  // other panels may join this panel's group

    static constexpr Permissions all() { return {true, true, true, true}; }
    static constexpr Permissions none() { return {}; }
    friend bool operator==(const Permissions&, const Permissions&) = default;
};

// Where a panel goes beside an anchor: Center into the anchor's group, the four
// sides beside the anchor's group, splitting it.
enum class Zone : std::uint8_t { Center, Left, Right, Top, Bottom };

// ---- Owned child with value semantics ------------------------------------------

// A heap-held value that copies deeply and compares by contents. A moved-from
// box is empty and may only be assigned to or destroyed.
template <class T>
class Box {
public:
    Box() : ptr_(std::make_unique<T>()) {}
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }
    T* get() { return ptr_.get(); }
    const T* get() const { return ptr_.get(); }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
        return *a.ptr_ == *b.ptr_;
    }

private:
    std::unique_ptr<T> ptr_;
};

// ---- Layout values --------------------------------------------------------------

template <PanelId P>
struct StackEntry {
    P panel{};
    bool open = true;                 // the entry's body is shown
    std::optional<float> height;      // remembered body height in points

    friend bool operator==(const StackEntry&, const StackEntry&) = default;
};

template <PanelId P>
struct Node {
    struct Split {
        SplitAxis axis = SplitAxis::Horizontal;
        SplitSize size;
        Box<Node> first;   // left of a horizontal split, upper of a vertical one
        Box<Node> second;

        friend bool operator==(const Split&, const Split&) = default;
    };
    // One panel shown at a time, the one at `active`.
    struct Tabs {
        std::vector<P> panels;
        std::size_t active = 0;

        friend bool operator==(const Tabs&, const Tabs&) = default;
    };
    // Panels one above the other, each with a header that opens or closes it.
    struct Stack {
        std::vector<StackEntry<P>> entries;

        friend bool operator==(const Stack&, const Stack&) = default;
    };

    std::variant<Split, Tabs, Stack> kind;

    Node() : kind(std::in_place_type<Tabs>) {}
    Node(Split s) : kind(std::move(s)) {}
    Node(Tabs t) : kind(std::move(t)) {}
    Node(Stack s) : kind(std::move(s)) {}

    static Node split(SplitAxis axis, SplitSize size, Node first, Node second) {
        return Node(Split{axis, size, Box<Node>(std::move(first)), Box<Node>(std::move(second))});
    }
    static Node tabs(std::vector<P> panels, std::size_t active = 0) { return Node(Tabs{std::move(panels), active}); }
    static Node stack(std::vector<StackEntry<P>> entries) { return Node(Stack{std::move(entries)}); }

    Split* as_split() { return std::get_if<Split>(&kind); }
    const Split* as_split() const { return std::get_if<Split>(&kind); }
    Tabs* as_tabs() { return std::get_if<Tabs>(&kind); }
    const Tabs* as_tabs() const { return std::get_if<Tabs>(&kind); }
    Stack* as_stack() { return std::get_if<Stack>(&kind); }
    const Stack* as_stack() const { return std::get_if<Stack>(&kind); }

    friend bool operator==(const Node&, const Node&) = default;
};

// A floating panel window.
template <PanelId P>
struct Floating {
    std::vector<P> panels;  // in tab order
    std::size_t active = 0;
    Rect rect;

    friend bool operator==(const Floating&, const Floating&) = default;
};

// Where a panel goes relative to an anchor panel.
template <PanelId P>
struct Placement {
    // Into the anchor's group just before `before`; absent means at the end.
    struct Tab {
        std::optional<P> before;
        friend bool operator==(const Tab&, const Tab&) = default;
    };
    // Center: into the anchor's group just after the anchor; a side splits it.
    struct Split {
        Zone zone = Zone::Center;
        friend bool operator==(const Split&, const Split&) = default;
    };

    std::variant<Tab, Split> kind;

    static Placement tab(std::optional<P> before = std::nullopt) { return Placement{Tab{std::move(before)}}; }
    static Placement split(Zone zone) { return Placement{Split{zone}}; }

    // A split on one of the four sides (never into the anchor's group).
    std::optional<Zone> side() const {
        const auto* s = std::get_if<Split>(&kind);
        if (s == nullptr || s->zone == Zone::Center) return std::nullopt;
        return s->zone;
    }

    friend bool operator==(const Placement&, const Placement&) = default;
};

// A stack entry's remembered state; JSON [open, height].
struct StackState {
    bool open = true;
    std::optional<float> height;

    friend bool operator==(const StackState&, const StackState&) = default;
};

// The remembered place of a panel taken out of the layout (`location`), so that
// `restore` can put it back.
template <PanelId P>
struct Location {
    std::optional<Rect> floating;     // the window's rectangle when it floated
    std::optional<P> anchor;          // the panel it goes back beside
    Placement<P> placement;           // how it goes beside `anchor`
    std::optional<SplitSize> size;    // size of the split it was one side of
    std::optional<StackState> stack;  // its state when it sat in a stack
    std::vector<P> sibling;           // panels on the other side of its split

    friend bool operator==(const Location&, const Location&) = default;
};

// One layout edit.
template <PanelId P>
struct Action {
    struct Move {
        P panel{};
        P anchor{};
        Placement<P> placement;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Float {
        P panel{};
        Rect rect;
        friend bool operator==(const Float&, const Float&) = default;
    };
    struct Close {
        P panel{};
        friend bool operator==(const Close&, const Close&) = default;
    };
    struct Activate {
        P panel{};
        friend bool operator==(const Activate&, const Activate&) = default;
    };
    struct Open {
        P panel{};
        std::optional<P> anchor;
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct OpenAt {
        P panel{};
        P anchor{};
        Placement<P> placement;
        friend bool operator==(const OpenAt&, const OpenAt&) = default;
    };
    struct MoveFloating {
        P panel{};
        Rect rect;
        friend bool operator==(const MoveFloating&, const MoveFloating&) = default;
    };
    // `path` chooses a child per element from the root: false = first, true = second.
    struct ResizeSplit {
        std::vector<bool> path;
        SplitSize size;
        friend bool operator==(const ResizeSplit&, const ResizeSplit&) = default;
    };
    struct SetStackOpen {
        P panel{};
        bool open = true;
        friend bool operator==(const SetStackOpen&, const SetStackOpen&) = default;
    };
    struct ResizeStack {
        P panel{};
        std::optional<float> height;
        friend bool operator==(const ResizeStack&, const ResizeStack&) = default;
    };

    using Kind = std::variant<Move, Float, Close, Activate, Open, OpenAt, MoveFloating, ResizeSplit,
                              SetStackOpen, ResizeStack>;
    Kind kind;

    Action() = default;
    template <class A>
        requires std::constructible_from<Kind, A&&>
    Action(A&& a) : kind(std::forward<A>(a)) {}

    friend bool operator==(const Action&, const Action&) = default;
};

// ---- The layout -------------------------------------------------------------------

template <PanelId P>
class Layout {
public:
    std::optional<Node<P>> root;       // absent when nothing is docked
    std::vector<Floating<P>> floating;  // every edit keeps their order

    // Queries (none changes the layout).

    // The tree's panels in tree order, then each floating window's; bounded to
    // 8192 nodes and 4096 panels, so complete on a valid layout.
    std::vector<P> panels() const;
    bool contains(const P& panel) const;
    // Whether a and b sit in the same tab group, stack or floating window.
    bool same_group(const P& a, const P& b) const;
    // Success, or the first broken limit or value in walk order.
    DockResult<> validate() const;

    // Edits. A failed edit leaves the layout exactly as it was.

    // Validates, checks the permissions `permissions(panel)` gives, applies the
    // action to a copy, validates the copy and only then keeps it.
    template <class PermissionFn>
    DockResult<> apply_with_permissions(Action<P> action, PermissionFn&& permissions);
    // The bare effect of an action: no permission test, no validation; may leave
    // the layout half changed on failure, so it only ever runs on a copy of a
    // validated layout.
    DockResult<> apply_inner(const Action<P>& action);
    // Removes the panel; its stack entry (open true and no height unless it sat
    // in a stack), or none when the panel is not in the layout.
    std::optional<StackEntry<P>> take(const P& panel);
    // Puts `entry` next to `anchor` (a validated layout only).
    DockResult<> insert(StackEntry<P> entry, const P& anchor, const Placement<P>& placement);

    // The panel's current place, for `restore`; changes nothing.
    DockResult<Location<P>> location(const P& panel) const;
    // Puts a panel that is not in the layout back at a remembered place; all or nothing.
    DockResult<> restore(const P& panel, const Location<P>& location);

    friend bool operator==(const Layout&, const Layout&) = default;
};

// ---- Subtree functions --------------------------------------------------------------

// The first panel of the subtree in tree order, or none when it holds only empty groups.
template <PanelId P>
std::optional<P> first_panel(const Node<P>& node);

// Appends every panel of the subtree in tree order.
template <PanelId P>
void node_members(const Node<P>& node, std::vector<P>& out);

}  // namespace wexel_ui

#include "docking/model_impl.h"

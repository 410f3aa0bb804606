// Layout edits: every action on every kind of group, failures that leave the
// layout untouched, permissions, and the remembered places of hidden panels.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout_fixtures.h"

namespace wexel_ui::testing {
namespace {

using E = DockError;
// The two rectangles differ in all four values (x, y, width, height), so a window that kept or
// took the wrong one shows up in the comparison.
constexpr Rect kR{100, 100, 200, 150};
constexpr Rect kR2{5, 6, 70, 80};

// Grants everything, so that a failure in the tests using it comes from the rules of the layout
// and not from a missing permission.
Permissions allow_all(const Id&) { return Permissions::all(); }

// Tabs [a, b, c] beside the stack [d (height 50), e (closed)]; one floating
// window [f, g] showing g.
L base() {
    // The expected layouts below repeat this one with a single edit applied. A change here has to
    // be carried into them and into base_stack().
    return layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f), entry("e", false)})),
                  {window({"f", "g"}, kR, 1)});
}
// The stack of base() again, for expected layouts in which the action leaves it alone. It must
// stay equal to the one written out in base().
N base_stack() { return stack({entry("d", true, 50.0f), entry("e", false)}); }

// One row of a table for run_cases. Exactly one of result and error is set, which ok() and bad()
// take care of; a row with neither would make run_cases read an empty result.
struct ActionCase {
    const char* name;
    A action;
    // The layout after success, or the error.
    std::optional<L> result;
    std::optional<E> error;
};

ActionCase ok(const char* name, A action, L result) { return {name, std::move(action), std::move(result), {}}; }
ActionCase bad(const char* name, A action, E error) { return {name, std::move(action), {}, error}; }

// Applies each action to a fresh copy of start, so the rows don't depend on their order. A failed
// ASSERT leaves this function and skips the rows after it, but the calling test goes on with its
// next statement.
void run_cases(const L& start, const std::vector<ActionCase>& cases) {
    for (const auto& c : cases) {
        L l = start;
        const auto r = l.apply_with_permissions(c.action, allow_all);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name << ": " << message(r.error());
            // Equality with the starting layout is what proves that a refused action has no
            // partial effect, such as a panel already taken out of its group.
            EXPECT_EQ(l, start) << c.name << ": a failed action changed the layout";
        } else {
            ASSERT_TRUE(r) << c.name << ": " << message(r.error());
            EXPECT_EQ(l, *c.result) << c.name;
            // Comparing with the expected layout would not notice an expected layout that is
            // itself invalid, so the outcome is validated as well.
            EXPECT_TRUE(l.validate()) << c.name;
        }
    }
}

TEST(LayoutActions, Move) {
    // A tab placement without a panel appends, one with a panel inserts before it, and the centre
    // zone inserts right after the anchor. The moved panel becomes active in a tab group or
    // window: f put before c lands at index 2, and the active index is 2. The window it left drops
    // from active index 1 to 0 and so still shows g. A side zone wraps the anchor's group in a new
    // split, which a floating window can't hold.
    run_cases(base(), {
        ok("tab into stack", A::Move{"a", "d", Pl::tab()},
           layout(hsplit(tabs({"b", "c"}), stack({entry("d", true, 50.0f), entry("e", false), entry("a")})),
                  {window({"f", "g"}, kR, 1)})),
        // A stack entry keeps its open state and height only while it stays in a stack.
        ok("stack entry beside tabs", A::Move{"d", "a", Pl::split(Zone::Right)},
           layout(hsplit(hsplit(tabs({"a", "b", "c"}), tabs({"d"})), stack({entry("e", false)})),
                  {window({"f", "g"}, kR, 1)})),
        ok("stack entry into stack keeps its state", A::Move{"e", "d", Pl::tab(Id("d"))},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("e", false), entry("d", true, 50.0f)})),
                  {window({"f", "g"}, kR, 1)})),
        ok("floating into tabs before c", A::Move{"f", "b", Pl::tab(Id("c"))},
           layout(hsplit(tabs({"a", "b", "f", "c"}, 2), base_stack()), {window({"g"}, kR, 0)})),
        ok("tabs into window after the anchor", A::Move{"a", "f", Pl::split(Zone::Center)},
           layout(hsplit(tabs({"b", "c"}), base_stack()), {window({"f", "a", "g"}, kR, 1)})),
        ok("centre of a tab group goes after the anchor", A::Move{"d", "a", Pl::split(Zone::Center)},
           layout(hsplit(tabs({"a", "d", "b", "c"}, 1), stack({entry("e", false)})), {window({"f", "g"}, kR, 1)})),
        ok("before itself in its own group changes nothing", A::Move{"a", "b", Pl::tab(Id("a"))}, base()),
        ok("top of a stack", A::Move{"g", "e", Pl::split(Zone::Top)},
           layout(hsplit(tabs({"a", "b", "c"}), vsplit(tabs({"g"}), base_stack())), {window({"f"}, kR, 0)})),
        bad("side of a floating window", A::Move{"a", "f", Pl::split(Zone::Left)}, E::UnsupportedPlacement),
        bad("onto itself", A::Move{"a", "a", Pl::tab()}, E::UnsupportedPlacement),
        bad("before itself in another group", A::Move{"a", "d", Pl::tab(Id("a"))}, E::UnsupportedPlacement),
        bad("before a panel outside the anchor's group", A::Move{"a", "d", Pl::tab(Id("b"))},
            E::MissingDestination),
        bad("anchor absent", A::Move{"a", "z", Pl::tab()}, E::MissingDestination),
        bad("panel absent", A::Move{"z", "a", Pl::tab()}, E::MissingSource),
    });
}

TEST(LayoutActions, MoveBesideItsOwnGroup) {
    L l = layout(tabs({"a", "b", "c"}, 0));
    // The anchor is b, because a panel can't be its own anchor. Taking a out leaves [b, c], and
    // the new split is put around that remaining group.
    ASSERT_TRUE(l.apply_with_permissions(A::Move{"a", "b", Pl::split(Zone::Left)}, allow_all));
    EXPECT_EQ(l, layout(hsplit(tabs({"a"}), tabs({"b", "c"}, 0))));
    // Only the group of the anchor is split, so the new vertical split sits inside the left half
    // and the right half just loses c.
    ASSERT_TRUE(l.apply_with_permissions(A::Move{"c", "a", Pl::split(Zone::Bottom)}, allow_all));
    EXPECT_EQ(l, layout(hsplit(vsplit(tabs({"a"}), tabs({"c"})), tabs({"b"}))));
}

TEST(LayoutActions, StackStateIsLostThroughATabGroup) {
    L l = layout(hsplit(stack({entry("s", false, 90.0f), entry("t")}), tabs({"a"})), {});
    ASSERT_TRUE(l.apply_with_permissions(A::Move{"s", "a", Pl::tab()}, allow_all));
    // The entry's state went away when s joined the tabs. Coming back, it gets a new entry that is
    // open and has no height, instead of closed at 90.
    ASSERT_TRUE(l.apply_with_permissions(A::Move{"s", "t", Pl::tab()}, allow_all));
    EXPECT_EQ(l, layout(hsplit(stack({entry("t"), entry("s", true, std::nullopt)}), tabs({"a"}))));
}

TEST(LayoutActions, Float) {
    // A new window goes to the end of the window list. A stack entry that floats gives up its open
    // state and height, since a window has no place for them. The rectangle is checked as well:
    // zero width, a coordinate of 1000001 and a NaN height are each refused.
    run_cases(base(), {
        ok("from tabs", A::Float{"a", kR2},
           layout(hsplit(tabs({"b", "c"}), base_stack()), {window({"f", "g"}, kR, 1), window({"a"}, kR2)})),
        ok("from a stack", A::Float{"d", kR2},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("e", false)})),
                  {window({"f", "g"}, kR, 1), window({"d"}, kR2)})),
        ok("from a window", A::Float{"g", kR2},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f"}, kR, 0), window({"g"}, kR2)})),
        bad("width 0", A::Float{"a", {0, 0, 0, 10}}, E::InvalidGeometry),
        bad("x 1000001", A::Float{"a", {1000001, 0, 10, 10}}, E::InvalidGeometry),
        bad("NaN height", A::Float{"a", {0, 0, 10, std::numeric_limits<float>::quiet_NaN()}}, E::InvalidGeometry),
        bad("absent", A::Float{"z", kR2}, E::MissingSource),
    });
}

TEST(LayoutActions, FloatingTheOnlyPanelOfAWindowReordersWindows) {
    L l = layout(tabs({"a"}), {window({"w1"}, kR), window({"w2"}, kR2)});
    // w1 is alone in its window, so that window vanishes once it is taken out, and the new one is
    // appended behind w2. The order of the list therefore changes, which MoveFloating below does
    // not do.
    ASSERT_TRUE(l.apply_with_permissions(A::Float{"w1", {1, 2, 3, 4}}, allow_all));
    EXPECT_EQ(l, layout(tabs({"a"}), {window({"w2"}, kR2), window({"w1"}, {1, 2, 3, 4})}));
    // Moving a window changes only its rectangle.
    ASSERT_TRUE(l.apply_with_permissions(A::MoveFloating{"w2", {9, 9, 9, 9}}, allow_all));
    EXPECT_EQ(l, layout(tabs({"a"}), {window({"w2"}, {9, 9, 9, 9}), window({"w1"}, {1, 2, 3, 4})}));
}

TEST(LayoutActions, Close) {
    // Both window cases end at active index 0 for different reasons. Closing g removes the active
    // last panel, so f before it takes over; closing f shifts g from index 1 to 0, and g stays
    // active.
    run_cases(base(), {
        ok("active tab", A::Close{"a"},
           layout(hsplit(tabs({"b", "c"}, 0), base_stack()), {window({"f", "g"}, kR, 1)})),
        ok("stack entry", A::Close{"e"},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f)})), {window({"f", "g"}, kR, 1)})),
        ok("window's active panel", A::Close{"g"},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f"}, kR, 0)})),
        ok("window's other panel keeps the active one", A::Close{"f"},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"g"}, kR, 0)})),
        bad("absent", A::Close{"z"}, E::MissingSource),
    });
}

TEST(LayoutActions, CloseKeepsTheRightPanelActiveAndCollapsesSplits) {
    struct Case {
        const char* name;
        L start;
        Id panel;
        L result;
    };
    // If the active tab closes, its index stays and the next tab slides in, unless it was the
    // last: closing c in [a, b, c] turns index 2 into 1. Closing an inactive tab before the active
    // one lowers the index by one, and closing one after it changes nothing. A split that loses
    // one side is replaced by its other child, so its own size (fixed_second 300) disappears while
    // the size of the surviving inner split (fixed_first 120) stays. An empty root becomes
    // nullopt, and an empty window leaves the list.
    const Case cases[] = {
        {"active last tab", layout(tabs({"a", "b", "c"}, 2)), "c", layout(tabs({"a", "b"}, 1))},
        {"active middle tab", layout(tabs({"a", "b", "c"}, 1)), "b", layout(tabs({"a", "c"}, 1))},
        {"inactive tab before the active one", layout(tabs({"a", "b", "c"}, 2)), "a", layout(tabs({"b", "c"}, 1))},
        {"inactive tab after the active one", layout(tabs({"a", "b", "c"}, 0)), "c", layout(tabs({"a", "b"}, 0))},
        {"only panel of the second child",
         layout(vsplit(hsplit(tabs({"a"}), tabs({"b"}), SplitSize::fixed_first(120)), tabs({"c"}),
                       SplitSize::fixed_second(300))),
         "c", layout(hsplit(tabs({"a"}), tabs({"b"}), SplitSize::fixed_first(120)))},
        {"only panel of the first child",
         layout(vsplit(tabs({"a"}), stack({entry("s", false, 10.0f)}))), "a", layout(stack({entry("s", false, 10.0f)}))},
        {"only panel of the root", layout(tabs({"a"}), {window({"w"})}), "a", layout(std::nullopt, {window({"w"})})},
        {"an empty group takes the split's place", layout(hsplit(tabs({"a"}), tabs({}))), "a", layout(tabs({}))},
        {"last panel of the middle window",
         layout(std::nullopt, {window({"w1"}, kR), window({"w2"}, kR2), window({"w3"}, {1, 1, 1, 1})}), "w2",
         layout(std::nullopt, {window({"w1"}, kR), window({"w3"}, {1, 1, 1, 1})})},
    };
    // Every row is expected to succeed, so no error is kept in the table; refused closes are
    // covered by the test above.
    for (const auto& c : cases) {
        L l = c.start;
        ASSERT_TRUE(l.apply_with_permissions(A::Close{c.panel}, allow_all)) << c.name;
        EXPECT_EQ(l, c.result) << c.name;
    }
}

TEST(LayoutActions, Activate) {
    // In a tab group or window, activating moves the active index. A stack has no such index, so
    // there it opens the entry and leaves the others as they are: d stays open when e opens.
    run_cases(base(), {
        ok("tab", A::Activate{"c"},
           layout(hsplit(tabs({"a", "b", "c"}, 2), base_stack()), {window({"f", "g"}, kR, 1)})),
        ok("closed stack entry opens", A::Activate{"e"},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f), entry("e", true)})),
                  {window({"f", "g"}, kR, 1)})),
        ok("window panel", A::Activate{"f"},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f", "g"}, kR, 0)})),
        bad("absent", A::Activate{"z"}, E::MissingSource),
    });
}

TEST(LayoutActions, Open) {
    // For a panel already in the layout the anchor is ignored: b is activated where it is and
    // doesn't join g. A new panel is appended to the end of the anchor's group, not next to the
    // anchor: z opened at b gets index 3, behind c, and becomes active.
    run_cases(base(), {
        ok("present panel is activated", A::Open{"b", Id("g")},
           layout(hsplit(tabs({"a", "b", "c"}, 1), base_stack()), {window({"f", "g"}, kR, 1)})),
        ok("beside a tab", A::Open{"z", Id("b")},
           layout(hsplit(tabs({"a", "b", "c", "z"}, 3), base_stack()), {window({"f", "g"}, kR, 1)})),
        ok("beside a stack entry", A::Open{"z", Id("d")},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f), entry("e", false), entry("z")})),
                  {window({"f", "g"}, kR, 1)})),
        ok("beside a window panel", A::Open{"z", Id("f")},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f", "g", "z"}, kR, 2)})),
        bad("no anchor with a root", A::Open{"z", std::nullopt}, E::MissingDestination),
        bad("absent anchor", A::Open{"z", Id("y")}, E::MissingDestination),
    });
    // Without a root there is no group to choose, so a missing anchor is fine and the panel
    // becomes a new root tab group. An anchor that is named must still exist.
    run_cases(L{}, {
        ok("no anchor on an empty layout", A::Open{"z", std::nullopt}, layout(tabs({"z"}))),
        bad("anchor on an empty layout", A::Open{"z", Id("a")}, E::MissingDestination),
    });
    // What counts is the root and not whether the layout is empty: a floating window doesn't stand
    // in for it and stays untouched.
    run_cases(layout(std::nullopt, {window({"w"})}), {
        ok("no anchor without a root", A::Open{"z", std::nullopt}, layout(tabs({"z"}), {window({"w"})})),
    });
}

TEST(LayoutActions, OpenAt) {
    // Unlike Open, the placement decides the position: the centre zone puts z right behind the
    // anchor, and a named panel puts it in front of that panel. In the window [f, g] both ways
    // lead to [f, z, g]. A panel already present is moved instead of just activated, and so it is
    // refused as its own anchor, as with Move.
    run_cases(base(), {
        ok("below a stack", A::OpenAt{"z", "d", Pl::split(Zone::Bottom)},
           layout(hsplit(tabs({"a", "b", "c"}), vsplit(base_stack(), tabs({"z"}))), {window({"f", "g"}, kR, 1)})),
        ok("into tabs before c", A::OpenAt{"z", "b", Pl::tab(Id("c"))},
           layout(hsplit(tabs({"a", "b", "z", "c"}, 2), base_stack()), {window({"f", "g"}, kR, 1)})),
        ok("into a stack after the anchor", A::OpenAt{"z", "d", Pl::split(Zone::Center)},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f), entry("z"), entry("e", false)})),
                  {window({"f", "g"}, kR, 1)})),
        ok("into a window after the anchor", A::OpenAt{"z", "f", Pl::split(Zone::Center)},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f", "z", "g"}, kR, 1)})),
        ok("into a window before g", A::OpenAt{"z", "f", Pl::tab(Id("g"))},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f", "z", "g"}, kR, 1)})),
        ok("present panel moves", A::OpenAt{"a", "d", Pl::split(Zone::Left)},
           layout(hsplit(tabs({"b", "c"}), hsplit(tabs({"a"}), base_stack())), {window({"f", "g"}, kR, 1)})),
        bad("side of a window", A::OpenAt{"z", "f", Pl::split(Zone::Top)}, E::UnsupportedPlacement),
        bad("before a panel outside the anchor's group", A::OpenAt{"z", "b", Pl::tab(Id("d"))},
            E::MissingDestination),
        bad("absent anchor", A::OpenAt{"z", "y", Pl::tab()}, E::MissingDestination),
        bad("present panel onto itself", A::OpenAt{"a", "a", Pl::tab()}, E::UnsupportedPlacement),
    });
    // OpenAt names an anchor in every case, so it can't create the first group the way Open
    // without an anchor does.
    run_cases(L{}, {bad("empty layout", A::OpenAt{"z", "a", Pl::split(Zone::Left)}, E::MissingDestination)});
}

TEST(LayoutActions, MoveFloating) {
    // Any panel of a window stands for the whole window: f is not the active one, yet the
    // rectangle changes with order and active index kept. Docked panels are reported as
    // MissingSource, the same as absent ones, because no window holds them.
    run_cases(base(), {
        ok("window panel", A::MoveFloating{"f", kR2},
           layout(hsplit(tabs({"a", "b", "c"}), base_stack()), {window({"f", "g"}, kR2, 1)})),
        bad("docked tab", A::MoveFloating{"a", kR2}, E::MissingSource),
        bad("docked stack entry", A::MoveFloating{"d", kR2}, E::MissingSource),
        bad("absent", A::MoveFloating{"z", kR2}, E::MissingSource),
        bad("negative width", A::MoveFloating{"f", {0, 0, -5, 10}}, E::InvalidGeometry),
    });
}

TEST(LayoutActions, ResizeSplit) {
    // base() with only the size of the root split replaced, which is all that a successful resize
    // may change.
    const auto resized = [](SplitSize s) {
        return layout(hsplit(tabs({"a", "b", "c"}), base_stack(), s), {window({"f", "g"}, kR, 1)});
    };
    // A path leads down from the root, false to the first child and true to the second; an empty
    // path means the root itself. It has to end at a split. The value 1.5 is refused as a ratio
    // but accepted as a fixed length. The path of 64 steps reports its length, although its first
    // step already ends at a tab group.
    run_cases(base(), {
        ok("root", A::ResizeSplit{{}, SplitSize::fixed_first(200)}, resized(SplitSize::fixed_first(200))),
        ok("fixed first 1.5", A::ResizeSplit{{}, SplitSize::fixed_first(1.5f)}, resized(SplitSize::fixed_first(1.5f))),
        bad("ratio 1.5", A::ResizeSplit{{}, SplitSize::ratio(1.5f)}, E::InvalidGeometry),
        bad("path ends at a tab group", A::ResizeSplit{{false}, SplitSize::ratio(0.2f)}, E::MissingDestination),
        bad("path through a stack", A::ResizeSplit{{true, false}, SplitSize::ratio(0.2f)}, E::MissingDestination),
        bad("path of 64", A::ResizeSplit{std::vector<bool>(64, false), SplitSize::ratio(0.2f)}, E::LimitExceeded),
    });
    run_cases(L{}, {bad("no root", A::ResizeSplit{{}, SplitSize::ratio(0.2f)}, E::MissingDestination)});
    // A root exists here, but it is a tab group and so has no size to set.
    run_cases(layout(tabs({"a"})), {bad("root is a group", A::ResizeSplit{{}, SplitSize::ratio(0.2f)},
                                        E::MissingDestination)});

    // Two levels of splits, so that a path needs both steps. [false, true] goes to the vertical
    // split and from there to the one around b and c; [false, false] ends at the group of a, and
    // [true, true] would have to pass through the group of d.
    const L nested = layout(hsplit(vsplit(tabs({"a"}), hsplit(tabs({"b"}), tabs({"c"}))), tabs({"d"})));
    run_cases(nested, {
        ok("path [false, true]", A::ResizeSplit{{false, true}, SplitSize::fixed_second(77)},
           layout(hsplit(vsplit(tabs({"a"}), hsplit(tabs({"b"}), tabs({"c"}), SplitSize::fixed_second(77))),
                         tabs({"d"})))),
        bad("path [false, false]", A::ResizeSplit{{false, false}, SplitSize::ratio(0.1f)}, E::MissingDestination),
        bad("path past a group", A::ResizeSplit{{true, true}, SplitSize::ratio(0.1f)}, E::MissingDestination),
    });
}

TEST(LayoutActions, StackEntries) {
    // Open state and height are independent. Closing d keeps its 50 for the next time it opens,
    // and e gets a height of 120 while it stays closed. An empty height clears the stored one,
    // whereas NaN and negative values are errors. Tabs and window panels have no stack entry,
    // hence MissingSource although they exist.
    run_cases(base(), {
        ok("open a closed entry", A::SetStackOpen{"e", true},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f), entry("e", true)})),
                  {window({"f", "g"}, kR, 1)})),
        ok("close an open entry", A::SetStackOpen{"d", false},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", false, 50.0f), entry("e", false)})),
                  {window({"f", "g"}, kR, 1)})),
        bad("open a tab", A::SetStackOpen{"a", true}, E::MissingSource),
        bad("open a window panel", A::SetStackOpen{"f", true}, E::MissingSource),
        ok("clear a height", A::ResizeStack{"d", std::nullopt},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true), entry("e", false)})),
                  {window({"f", "g"}, kR, 1)})),
        ok("set a height", A::ResizeStack{"e", 120.0f},
           layout(hsplit(tabs({"a", "b", "c"}), stack({entry("d", true, 50.0f), entry("e", false, 120.0f)})),
                  {window({"f", "g"}, kR, 1)})),
        bad("height of a tab", A::ResizeStack{"a", 10.0f}, E::MissingSource),
        bad("NaN height", A::ResizeStack{"d", std::numeric_limits<float>::quiet_NaN()}, E::InvalidGeometry),
        bad("negative height", A::ResizeStack{"d", -1.0f}, E::InvalidGeometry),
        bad("absent", A::ResizeStack{"z", 1.0f}, E::MissingSource),
    });
    run_cases(L{}, {bad("no root", A::SetStackOpen{"a", true}, E::MissingSource)});
}

TEST(LayoutActions, ResultMustValidate) {
    // The deepest group lies at depth 64; splitting it would reach 65.
    N deep = tabs({"deep"});
    // Starts with the group at depth 1 and wraps it 63 times, each time as the second child, which
    // brings it to depth 64. The last wrap is the outermost, so t63 ends up beside the root's
    // whole chain and t1 right beside the deepest group.
    for (int d = 1; d < 64; ++d) deep = vsplit(tabs({"t" + std::to_string(d)}), std::move(deep));
    const L start = layout(std::move(deep), {window({"w"})});
    // Makes sure that depth 64 itself is allowed; otherwise the refusals below would prove nothing
    // about the step to 65.
    ASSERT_TRUE(start.validate());
    // Taking w out of its window doesn't shorten the docked tree, so a split beside the deepest
    // group exceeds the limit whether the panel is new or moved. Joining the group as a tab adds
    // no level and passes.
    run_cases(start, {
        bad("split at depth 64", A::OpenAt{"z", "deep", Pl::split(Zone::Left)}, E::LimitExceeded),
        bad("move beside the deepest group", A::Move{"w", "deep", Pl::split(Zone::Right)}, E::LimitExceeded),
        ok("into the deepest group", A::Move{"w", "deep", Pl::tab()}, [&] {
            // Builds the expected layout by editing a copy, as writing out 63 nested splits would
            // be unreadable. w was alone in its window, so the window list ends up empty.
            L l = start;
            l.floating.clear();
            // Points into the copy's own tree, so following the second children down and assigning
            // to the node reached changes l itself.
            N* node = &*l.root;
            while (auto* s = node->as_split()) node = s->second.get();
            *node = tabs({"deep", "w"}, 1);
            return l;
        }()),
    });
    // Moving a panel away from a side first shortens the tree, so this fits.
    L l = start;
    // Removing t63 collapses the root split and lifts the deepest group from 64 to 63. The new
    // split brings it back to 64, so the limit must be checked on the result and not before the
    // removal.
    EXPECT_TRUE(l.apply_with_permissions(A::Move{"t63", "deep", Pl::split(Zone::Top)}, allow_all));
}

TEST(LayoutActions, InvalidLayoutRefusesEveryAction) {
    // Two tabs with active index 7. The floating window is valid, so the fault lies in one group
    // only.
    const L broken = layout(tabs({"a", "b"}, 7), {window({"f"})});
    // Not all of these touch the broken group: closing f concerns only the window. The resize
    // would fail with MissingDestination on a valid layout of this shape, since the root is a
    // group, so the shared error shows that validation comes first.
    const A actions[] = {
        A::Activate{"a"}, A::Close{"f"}, A::Open{"z", Id("a")}, A::ResizeSplit{{}, SplitSize::ratio(0.5f)},
        A::Float{"a", kR},
    };
    for (const auto& a : actions) {
        L l = broken;
        const auto r = l.apply_with_permissions(a, allow_all);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), E::ActiveOutOfBounds);
        EXPECT_EQ(l, broken);
    }
}

// ---- Permissions -------------------------------------------------------------------

// "x" allows nothing, like a host's document view.
Permissions host_permissions(const Id& panel) { return panel == "x" ? Permissions::none() : Permissions::all(); }

TEST(LayoutPermissions, LockedPanel) {
    // x has its group to itself, so what may be added to that group depends on x alone.
    const L start = layout(hsplit(tabs({"x"}), tabs({"a", "b"})), {window({"f"}, kR)});
    struct Case {
        const char* name;
        A action;
        bool allowed;
    };
    // Refused is whatever moves or closes x or adds a tab to its group. A split beside it leaves
    // that group whole and is allowed, as are activating it and resizing. Two rows show that
    // permission is checked before existence: q is not in the layout, and x is not in a window,
    // yet both give NotPermitted instead of MissingSource.
    const Case cases[] = {
        {"move it", A::Move{"x", "a", Pl::split(Zone::Left)}, false},
        {"float it", A::Float{"x", kR2}, false},
        {"close it", A::Close{"x"}, false},
        {"move its window", A::MoveFloating{"x", kR2}, false},
        {"tab into its group", A::Move{"a", "x", Pl::tab()}, false},
        {"centre of its group", A::Move{"a", "x", Pl::split(Zone::Center)}, false},
        {"open into its group", A::Open{"z", Id("x")}, false},
        {"open at a tab of its group", A::OpenAt{"z", "x", Pl::tab()}, false},
        {"open at its centre", A::OpenAt{"z", "x", Pl::split(Zone::Center)}, false},
        // Refused before the action is looked at: the panel need not exist.
        {"close it while absent elsewhere", A::Move{"q", "x", Pl::tab()}, false},
        {"split beside it", A::Move{"a", "x", Pl::split(Zone::Left)}, true},
        {"open beside it", A::OpenAt{"z", "x", Pl::split(Zone::Bottom)}, true},
        {"activate it", A::Activate{"x"}, true},
        {"resize its split", A::ResizeSplit{{}, SplitSize::fixed_first(300)}, true},
        {"open elsewhere", A::Open{"z", Id("a")}, true},
        {"float another panel", A::Float{"a", kR2}, true},
    };
    for (const auto& c : cases) {
        L l = start;
        const auto r = l.apply_with_permissions(c.action, host_permissions);
        // Allowed rows check only that the action succeeds; the layouts they lead to are covered
        // by the LayoutActions tests.
        if (c.allowed) {
            EXPECT_TRUE(r) << c.name << ": " << message(r.error());
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), E::NotPermitted) << c.name;
            EXPECT_EQ(l, start) << c.name;
        }
    }
}

TEST(LayoutPermissions, EachActionAsksForItsOwnFlags) {
    const L start = layout(hsplit(tabs({"a"}), tabs({"b"})), {window({"f"}, kR)});
    // Grants everything except one flag, to every panel.
    const auto without = [](bool Permissions::*flag) {
        // The flag is captured by value, because the returned callable is used after the outer
        // call has ended.
        return [flag](const Id&) {
            Permissions p = Permissions::all();
            p.*flag = false;
            return p;
        };
    };
    struct Case {
        const char* name;
        A action;
        // The one flag taken away. With everything else granted, a refusal can only come from this
        // flag, and a success shows that the action doesn't ask for it.
        bool Permissions::*flag;
        bool allowed;
    };
    // Some actions ask for several flags: a float needs can_float and can_move, so it has a row
    // for each. OpenAt asks for can_move even though z is new to the layout. Open without an
    // anchor succeeds here despite the existing root, because a is already present and only gets
    // activated.
    const Case cases[] = {
        {"move needs can_move", A::Move{"a", "b", Pl::split(Zone::Left)}, &Permissions::can_move, false},
        {"side move ignores accepts_tabs", A::Move{"a", "b", Pl::split(Zone::Left)}, &Permissions::accepts_tabs, true},
        {"tab move needs accepts_tabs", A::Move{"a", "b", Pl::tab()}, &Permissions::accepts_tabs, false},
        {"float needs can_float", A::Float{"a", kR2}, &Permissions::can_float, false},
        {"float needs can_move", A::Float{"a", kR2}, &Permissions::can_move, false},
        {"float ignores can_close", A::Float{"a", kR2}, &Permissions::can_close, true},
        {"window move needs can_move", A::MoveFloating{"f", kR2}, &Permissions::can_move, false},
        {"close needs can_close", A::Close{"a"}, &Permissions::can_close, false},
        {"close ignores can_move", A::Close{"a"}, &Permissions::can_move, true},
        {"open needs accepts_tabs", A::Open{"z", Id("a")}, &Permissions::accepts_tabs, false},
        {"open without anchor asks nothing", A::Open{"a", std::nullopt}, &Permissions::accepts_tabs, true},
        {"open at needs can_move", A::OpenAt{"z", "a", Pl::split(Zone::Top)}, &Permissions::can_move, false},
        {"resizing asks nothing", A::ResizeSplit{{}, SplitSize::fixed_first(10)}, &Permissions::can_move, true},
    };
    for (const auto& c : cases) {
        L l = start;
        const auto r = l.apply_with_permissions(c.action, without(c.flag));
        if (c.allowed) {
            EXPECT_TRUE(r) << c.name << ": " << message(r.error());
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), E::NotPermitted) << c.name;
        }
    }
}

// ---- Remembered places ---------------------------------------------------------------

TEST(LayoutLocation, Table) {
    struct Case {
        const char* name;
        L layout;
        Id panel;
        Loc expected;
    };
    // Fills in the parts of a location that most rows leave empty, so that a row lists only what
    // it is about.
    const auto loc = [](std::optional<Rect> floating, std::optional<Id> anchor, Pl placement,
                        std::optional<SplitSize> size = {}, std::optional<StackState> st = {},
                        std::vector<Id> sibling = {}) {
        return Loc{floating, std::move(anchor), std::move(placement), size, st, std::move(sibling)};
    };
    const L group = layout(tabs({"a", "b", "c"}, 1));
    // With mates in the group, the anchor is the first of them and the placement names the panel
    // that follows, or none at the end: b in [a, b, c] gives anchor a, before c. A panel alone in
    // its group is described by the nearest split whose other side holds panels: the side it was
    // on, the size of that split, and all panels opposite, with the first of them as anchor. Alone
    // in the root or a window there is no anchor, and a window adds its rectangle.
    const Case cases[] = {
        {"middle tab", group, "b", loc({}, Id("a"), Pl::tab(Id("c")))},
        {"last tab", group, "c", loc({}, Id("a"), Pl::tab())},
        {"first tab", group, "a", loc({}, Id("b"), Pl::tab(Id("b")))},
        {"stack entry", layout(stack({entry("s"), entry("t", false, 33.0f)})), "t",
         loc({}, Id("s"), Pl::tab(), {}, StackState{false, 33.0f})},
        {"alone below a subtree",
         layout(vsplit(hsplit(tabs({"x", "y"}), tabs({"z"})), tabs({"p"}), SplitSize::fixed_second(346))), "p",
         loc({}, Id("x"), Pl::split(Zone::Bottom), SplitSize::fixed_second(346), {}, {"x", "y", "z"})},
        {"alone on the left", layout(hsplit(tabs({"p"}), tabs({"q"}), SplitSize::fixed_first(10))), "p",
         loc({}, Id("q"), Pl::split(Zone::Left), SplitSize::fixed_first(10), {}, {"q"})},
        {"alone on the right", layout(hsplit(tabs({"q"}), stack({entry("p", false, 5.0f)}))), "p",
         loc({}, Id("q"), Pl::split(Zone::Right), SplitSize::ratio(0.5f),
             StackState{false, 5.0f}, {"q"})},
        {"alone on top", layout(vsplit(tabs({"p"}), tabs({"q"}))), "p",
         loc({}, Id("q"), Pl::split(Zone::Top), SplitSize::ratio(0.5f), {}, {"q"})},
        {"nearest split with an empty side passes it up",
         layout(hsplit(tabs({"q"}), vsplit(tabs({}), tabs({"p"})), SplitSize::fixed_first(9))), "p",
         loc({}, Id("q"), Pl::split(Zone::Right), SplitSize::fixed_first(9), {}, {"q"})},
        {"alone in the root", layout(tabs({"p"}), {window({"w"})}), "p", loc({}, {}, Pl::tab())},
        {"alone in a window", layout(tabs({"a"}), {window({"p"}, kR)}), "p", loc(kR, {}, Pl::tab())},
        {"in a window with mates", layout(std::nullopt, {window({"m", "p", "n"}, kR2, 2)}), "p",
         loc(kR2, Id("m"), Pl::tab(Id("n")))},
    };
    for (const auto& c : cases) {
        const auto r = c.layout.location(c.panel);
        ASSERT_TRUE(r) << c.name << ": " << message(r.error());
        EXPECT_EQ(*r, c.expected) << c.name;
    }
    EXPECT_EQ(group.location("z"), std::unexpected(E::MissingSource));
    // z is absent here too, but the duplicate is reported, so the layout is validated before the
    // panel is looked up.
    EXPECT_EQ(layout(tabs({"a", "a"})).location("z"), std::unexpected(E::DuplicatePanel));
    // A window without panels makes the layout invalid, so even the properly docked a has no
    // location.
    EXPECT_EQ(layout(tabs({"a"}), {window({}, kR)}).location("a"), std::unexpected(E::InvalidGeometry));
}

// Closing a panel and restoring it at its remembered place gives back the layout.
TEST(LayoutRestore, HiddenPanelsReturnToTheirPlaces) {
    struct Case {
        const char* name;
        L layout;
        Id panel;
    };
    // Restoring makes the panel active, so in the rows with an active index the hidden panel is
    // the active one; otherwise the layouts would differ in that index. A restored window goes to
    // the end of the list, which matches the start because there is no other window in that row.
    const Case cases[] = {
        {"middle tab", layout(tabs({"a", "b", "c"}, 1)), "b"},
        {"last tab", layout(tabs({"a", "b", "c"}, 2)), "c"},
        {"stack entry", layout(stack({entry("s", false, 12.0f), entry("t"), entry("u", true, 4.0f)})), "t"},
        {"closed stack entry", layout(stack({entry("s", false, 12.0f), entry("t")})), "s"},
        {"alone beside a subtree",
         layout(vsplit(hsplit(tabs({"x", "y"}), tabs({"z"})), tabs({"p"}), SplitSize::fixed_second(346))), "p"},
        {"alone on the left of a subtree",
         layout(hsplit(tabs({"p"}), vsplit(tabs({"x"}), tabs({"y"})), SplitSize::fixed_first(168))), "p"},
        {"alone deep inside",
         layout(vsplit(hsplit(tabs({"a"}), hsplit(tabs({"c"}), tabs({"p"}), SplitSize::fixed_second(230)),
                              SplitSize::fixed_first(168)),
                       tabs({"m"}), SplitSize::fixed_second(346))),
         "p"},
        {"alone in a stack beside a group",
         layout(hsplit(tabs({"q"}), stack({entry("p", false, 80.0f)}), SplitSize::fixed_second(40))), "p"},
        {"alone in the root", layout(tabs({"p"}), {window({"w"})}), "p"},
        {"alone in a window", layout(tabs({"a"}), {window({"p"}, kR)}), "p"},
        {"window with mates", layout(tabs({"a"}), {window({"m", "p", "n"}, kR2, 1)}), "p"},
    };
    for (const auto& c : cases) {
        L l = c.layout;
        // Has to be read before the close, as a panel that is gone has no location.
        const auto where = l.location(c.panel);
        ASSERT_TRUE(where) << c.name;
        ASSERT_TRUE(l.apply_with_permissions(A::Close{c.panel}, allow_all)) << c.name;
        // Without this check, a close that did nothing would let the final comparison pass too
        // easily.
        ASSERT_FALSE(l.contains(c.panel)) << c.name;
        const auto r = l.restore(c.panel, *where);
        ASSERT_TRUE(r) << c.name << ": " << message(r.error());
        EXPECT_EQ(l, c.layout) << c.name;
    }
}

TEST(LayoutRestore, Failures) {
    // The panel sets that form a subtree in the docked part are {x, y}, {q}, {x, y, q}, {a, b} and
    // the whole. The sibling rows below rely on this.
    const L start = layout(vsplit(hsplit(tabs({"x", "y"}), tabs({"q"})), tabs({"a", "b"})), {window({"f"}, kR)});
    struct Case {
        const char* name;
        Id panel;
        Loc where;
        E error;
    };
    // A side placement with siblings asks for the whole subtree made of those panels, and not just
    // for the anchor's group.
    const auto side = [](Id anchor, Zone z, std::vector<Id> sibling) {
        return Loc{{}, std::move(anchor), Pl::split(z), SplitSize::ratio(0.3f), {}, std::move(sibling)};
    };
    std::vector<Id> many;
    for (int i = 0; i < 4097; ++i) many.push_back("s" + std::to_string(i));
    // The real anchor comes last, so the list is neither without its anchor nor repetitive, and
    // only its length of 4098 is left to complain about.
    many.push_back("x");
    // {x, q} is refused because x shares its group with y, so no subtree holds just those two. A
    // list that lacks the anchor or repeats a panel is wrong in itself and gives
    // UnsupportedPlacement, while one that no longer matches the layout gives MissingDestination.
    // A location with a rectangle looks for its anchor among the windows, so the docked a doesn't
    // count.
    const Case cases[] = {
        {"already present", "a", Loc{}, E::DuplicatePanel},
        {"bad remembered size", "p", Loc{{}, Id("a"), Pl::tab(), SplitSize::ratio(2.0f), {}, {}}, E::InvalidGeometry},
        {"bad remembered height", "p", Loc{{}, Id("a"), Pl::tab(), {}, StackState{true, -1.0f}, {}},
         E::InvalidGeometry},
        {"bad floating rectangle", "p", Loc{Rect{0, 0, 0, 0}, {}, Pl::tab(), {}, {}, {}}, E::InvalidGeometry},
        {"floating anchor now docked", "p", Loc{kR, Id("a"), Pl::tab(), {}, {}, {}}, E::MissingDestination},
        {"floating anchor with a side", "p", Loc{kR, Id("f"), Pl::split(Zone::Left), {}, {}, {}},
         E::UnsupportedPlacement},
        {"no anchor with a root", "p", Loc{}, E::MissingDestination},
        {"anchor gone", "p", Loc{{}, Id("gone"), Pl::tab(), {}, {}, {}}, E::MissingDestination},
        {"before panel left the group", "p", Loc{{}, Id("a"), Pl::tab(Id("x")), {}, {}, {}}, E::MissingDestination},
        {"siblings no longer a subtree", "p", side("x", Zone::Left, {"x", "q"}), E::MissingDestination},
        {"siblings without the anchor", "p", side("x", Zone::Left, {"y"}), E::UnsupportedPlacement},
        {"siblings repeated", "p", side("x", Zone::Left, {"x", "y", "x"}), E::UnsupportedPlacement},
        {"too many siblings", "p", side("x", Zone::Left, many), E::LimitExceeded},
    };
    for (const auto& c : cases) {
        L l = start;
        const auto r = l.restore(c.panel, c.where);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << message(r.error());
        // A refused restore must leave nothing behind, neither the panel nor a half-made split or
        // window.
        EXPECT_EQ(l, start) << c.name;
    }
    // A broken layout reports its own problem first.
    L broken = layout(tabs({"a"}, 4));
    EXPECT_EQ(broken.restore("p", Loc{}), std::unexpected(E::ActiveOutOfBounds));
}

TEST(LayoutRestore, SubtreeThatChangedIsNoLongerADestination) {
    L l = layout(hsplit(tabs({"p"}), vsplit(tabs({"x"}), tabs({"y"}))));
    const auto where = l.location("p");
    ASSERT_TRUE(where);
    ASSERT_TRUE(l.apply_with_permissions(A::Close{"p"}, allow_all));
    // The location remembers x and y as the other side. With x in a window, y is alone in the
    // root, and the two no longer form a subtree to split.
    ASSERT_TRUE(l.apply_with_permissions(A::Float{"x", kR}, allow_all));
    // Taken after the two edits, since the failed restore has to be compared with the layout it
    // was given.
    const L before = l;
    EXPECT_EQ(l.restore("p", *where), std::unexpected(E::MissingDestination));
    EXPECT_EQ(l, before);
}

TEST(LayoutRestore, ToAnEmptyLayoutAndBesideAnAnchor) {
    L empty;
    // An empty location has no anchor, which works only because there is no root; with one it
    // gives MissingDestination, as in the failures above.
    ASSERT_TRUE(empty.restore("p", Loc{}));
    EXPECT_EQ(empty, layout(tabs({"p"})));

    L floats = layout(std::nullopt, {window({"w"}, kR)});
    // With a rectangle and no anchor, a new window is made behind the existing one. The root stays
    // empty, although the panel could have been docked there.
    ASSERT_TRUE(floats.restore("p", Loc{kR2, {}, Pl::tab(), {}, {}, {}}));
    EXPECT_EQ(floats, layout(std::nullopt, {window({"w"}, kR), window({"p"}, kR2)}));

    // A side placement without siblings opens beside the anchor and sets the
    // size of the split it made.
    L beside = layout(hsplit(tabs({"a"}), tabs({"b"})));
    // The size goes to the new inner split around b and p; the outer split between a and b keeps
    // its own.
    ASSERT_TRUE(beside.restore("p", Loc{{}, Id("b"), Pl::split(Zone::Bottom), SplitSize::fixed_second(99), {}, {}}));
    EXPECT_EQ(beside, layout(hsplit(tabs({"a"}), vsplit(tabs({"b"}), tabs({"p"}), SplitSize::fixed_second(99)))));

    // A remembered stack state turns the new group into a stack.
    L stacked = layout(tabs({"a"}));
    // No size is remembered here, so the new split keeps the default one. The entry comes back
    // closed with a height of 7, which a tab group could not hold.
    ASSERT_TRUE(stacked.restore(
        "p", Loc{{}, Id("a"), Pl::split(Zone::Top), {}, StackState{false, 7.0f}, {}}));
    EXPECT_EQ(stacked, layout(vsplit(stack({entry("p", false, 7.0f)}), tabs({"a"}))));
}

}  // namespace
}  // namespace wexel_ui::testing

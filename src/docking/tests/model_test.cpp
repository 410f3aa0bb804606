// Layout queries and validation.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout_fixtures.h"

namespace wexel_ui::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A chain of vertical splits whose deepest nodes lie at `depth` (root = 1): every
// split has an empty group first, the rest of the chain second, and the last
// group holds "deep".
N chain(std::size_t depth) {
    // Wraps the group depth - 1 times, so chain(65) has 64 splits and 129 nodes. That is far below
    // the node limit, which leaves depth as the sole reason for a refusal.
    N node = tabs({"deep"});
    for (std::size_t d = 1; d < depth; ++d) node = vsplit(tabs({}), std::move(node));
    return node;
}

// A complete binary tree of `levels` levels of empty groups (2^levels - 1 nodes);
// the last leaf in tree order holds "last".
N balanced(int levels, bool last_leaf = true) {
    // levels must be at least 1, or the recursion never reaches this base case. The first child is
    // always passed false, so the flag travels down the second children and marks one leaf.
    if (levels == 1) return last_leaf ? tabs({"last"}) : tabs({});
    return hsplit(balanced(levels - 1, false), balanced(levels - 1, last_leaf));
}

// Gives distinct ids from prefix0 to prefix(count - 1). Lists that share a layout need different
// prefixes, or a limit test would meet duplicates.
std::vector<Id> numbered(std::size_t count, const std::string& prefix = "p") {
    std::vector<Id> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// An absent panel does not share a group even with itself.
TEST(LayoutQueries, EmptyLayoutHasNoPanels) {
    const L empty;
    EXPECT_TRUE(empty.panels().empty());
    EXPECT_FALSE(empty.contains("a"));
    EXPECT_FALSE(empty.same_group("a", "a"));
}

// Windows follow the whole tree, whatever the tree's shape.
TEST(LayoutQueries, PanelsInTreeOrderThenFloating) {
    const L l = layout(hsplit(tabs({"a", "b"}), stack({entry("c")})), {window({"d"})});
    EXPECT_EQ(l.panels(), (std::vector<Id>{"a", "b", "c", "d"}));
    // First before second at every level, windows in list order.
    const L deeper = layout(vsplit(hsplit(tabs({"x"}), stack({entry("y"), entry("z")})), tabs({"w"})),
                            {window({"m", "n"}), window({"o"})});
    EXPECT_EQ(deeper.panels(), (std::vector<Id>{"x", "y", "z", "w", "m", "n", "o"}));
    EXPECT_TRUE(deeper.contains("o"));
    EXPECT_TRUE(deeper.contains("y"));
    EXPECT_FALSE(deeper.contains("q"));
}

TEST(LayoutQueries, PanelsWalkIsBounded) {
    // 16383 nodes: the walk gives up after 8192, before the last leaf.
    const L wide = layout(balanced(14));
    // "last" is node 16383 in walk order, while balanced(13) has 8191 nodes and so just fits below
    // the bound of 8192.
    EXPECT_TRUE(wide.panels().empty());
    EXPECT_FALSE(wide.contains("last"));
    const L fits = layout(balanced(13));
    EXPECT_EQ(fits.panels(), std::vector<Id>{"last"});

    // Collection stops at 4096 panels, including those of floating windows.
    L many = layout(tabs(numbered(4000, "t")), {window(numbered(200, "w"))});
    const auto all = many.panels();
    // Stops the test here on a wrong count, so that back() below is not called on an empty list.
    ASSERT_EQ(all.size(), kMaxPanels);
    // 4000 panels from the tree leave room for 96 of the window's 200, w0 to w95.
    EXPECT_EQ(all.back(), "w95");
}

// first_panel passes over empty groups and stacks until it meets a panel, and gives nullopt when
// there is none. node_members appends to the list it is given, so "pre" stays in front.
TEST(LayoutQueries, FirstPanelAndMembers) {
    EXPECT_EQ(first_panel(hsplit(tabs({}), tabs({"c"}))), Id("c"));
    EXPECT_EQ(first_panel(vsplit(stack({}), hsplit(tabs({}), stack({entry("s"), entry("t")})))), Id("s"));
    EXPECT_EQ(first_panel(hsplit(tabs({}), stack({}))), std::nullopt);

    std::vector<Id> members{"pre"};
    node_members(vsplit(hsplit(tabs({"a", "b"}), tabs({})), stack({entry("c"), entry("d")})), members);
    EXPECT_EQ(members, (std::vector<Id>{"pre", "a", "b", "c", "d"}));
}

// Covers tab groups, stacks and windows, asks some pairs both ways round, and uses "z" as a panel
// that is in no group.
TEST(LayoutQueries, SameGroup) {
    const L l = layout(hsplit(tabs({"a", "b"}), stack({entry("c"), entry("d")})), {window({"e", "f"}), window({"g"})});
    struct Case {
        Id a, b;
        bool same;
    };
    const Case cases[] = {
        {"a", "b", true},  {"b", "a", true},  {"c", "d", true},  {"e", "f", true},
        {"a", "c", false}, {"a", "e", false}, {"e", "a", false}, {"f", "g", false},
        {"a", "z", false}, {"z", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(l.same_group(c.a, c.b), c.same) << c.a << " " << c.b;
}

// An empty error means the layout must validate; otherwise validate() must fail with exactly this
// error.
struct ValidateCase {
    const char* name;
    L layout;
    std::optional<DockError> error;
};

// These three helpers keep the rest of the layout valid, so the one value passed in decides the
// outcome.
L with_window_rect(Rect r) { return layout(tabs({"a"}), {window({"w"}, r)}); }
L with_split_size(SplitSize s) { return layout(hsplit(tabs({"a"}), tabs({"b"}), s)); }
L with_height(std::optional<float> h) { return layout(stack({entry("a", true, h)})); }

// Most limits are tested in pairs, with the largest accepted value beside the first refused one,
// so a comparison that is off by one fails a named case.
std::vector<ValidateCase> validate_cases() {
    using E = DockError;
    std::vector<ValidateCase> cases;
    cases.push_back({"empty", L{}, std::nullopt});
    cases.push_back({"depth 64", layout(chain(64)), std::nullopt});
    cases.push_back({"depth 65", layout(chain(65)), E::LimitExceeded});
    cases.push_back({"8191 nodes", layout(balanced(13)), std::nullopt});
    // Only 14 levels deep, so the node count is what exceeds the limit here.
    cases.push_back({"16383 nodes", layout(balanced(14)), E::LimitExceeded});
    cases.push_back({"active 2 of 2", layout(tabs({"a", "b"}, 2)), E::ActiveOutOfBounds});
    cases.push_back({"active 1 of 2", layout(tabs({"a", "b"}, 1)), std::nullopt});
    // Active 0 is the one index accepted for an empty group, although no panel sits there.
    cases.push_back({"empty tabs active 0", layout(tabs({}, 0)), std::nullopt});
    cases.push_back({"empty tabs active 1", layout(tabs({}, 1)), E::ActiveOutOfBounds});
    cases.push_back({"empty stack", layout(stack({})), std::nullopt});
    // An empty group or stack in the tree is valid, but an empty window is refused, and as a
    // geometry error.
    cases.push_back({"window without panels", layout(std::nullopt, {window({})}), E::InvalidGeometry});
    cases.push_back({"window active out of bounds", layout(std::nullopt, {window({"a", "b"}, {0, 0, 10, 10}, 2)}),
                     E::ActiveOutOfBounds});
    cases.push_back({"window width 0", with_window_rect({0, 0, 0, 10}), E::InvalidGeometry});
    cases.push_back({"window height -1", with_window_rect({0, 0, 10, -1}), E::InvalidGeometry});
    // The bound is inclusive on both sides. Floats hold whole numbers exactly up to 16777216, so
    // 1000001 does not round back to the limit.
    cases.push_back({"window x -1000001", with_window_rect({-1000001, 0, 10, 10}), E::InvalidGeometry});
    cases.push_back({"window x -1000000", with_window_rect({-1000000, 0, 10, 10}), std::nullopt});
    cases.push_back({"window y 1000000", with_window_rect({0, 1000000, 10, 10}), std::nullopt});
    cases.push_back({"window y 1000001", with_window_rect({0, 1000001, 10, 10}), E::InvalidGeometry});
    cases.push_back({"window width 1000000", with_window_rect({0, 0, 1000000, 10}), std::nullopt});
    cases.push_back({"window width 1000001", with_window_rect({0, 0, 1000001, 10}), E::InvalidGeometry});
    // NaN makes every ordered comparison false, so a check of the form x > limit alone would let
    // it pass.
    cases.push_back({"window NaN x", with_window_rect({kNaN, 0, 10, 10}), E::InvalidGeometry});
    cases.push_back({"window infinite height", with_window_rect({0, 0, 10, kInf}), E::InvalidGeometry});
    // Negative zero compares equal to zero, so it counts as inside the range 0 to 1.
    cases.push_back({"ratio -0.0", with_split_size(SplitSize::ratio(-0.0f)), std::nullopt});
    cases.push_back({"ratio 0", with_split_size(SplitSize::ratio(0.0f)), std::nullopt});
    cases.push_back({"ratio 1.0", with_split_size(SplitSize::ratio(1.0f)), std::nullopt});
    cases.push_back({"ratio 1.0001", with_split_size(SplitSize::ratio(1.0001f)), E::InvalidGeometry});
    cases.push_back({"ratio -0.25", with_split_size(SplitSize::ratio(-0.25f)), E::InvalidGeometry});
    cases.push_back({"ratio NaN", with_split_size(SplitSize::ratio(kNaN)), E::InvalidGeometry});
    cases.push_back({"fixed first 1.5", with_split_size(SplitSize::fixed_first(1.5f)), std::nullopt});
    cases.push_back({"fixed second 1000000", with_split_size(SplitSize::fixed_second(1000000)), std::nullopt});
    cases.push_back({"fixed second 1000001", with_split_size(SplitSize::fixed_second(1000001)), E::InvalidGeometry});
    cases.push_back({"fixed first infinite", with_split_size(SplitSize::fixed_first(kInf)), E::InvalidGeometry});
    cases.push_back({"stack height 0", with_height(0.0f), std::nullopt});
    // An absent height is a valid state of its own and is not treated as a missing number.
    cases.push_back({"stack height absent", with_height(std::nullopt), std::nullopt});
    cases.push_back({"stack height 1000000", with_height(1000000.0f), std::nullopt});
    cases.push_back({"stack height NaN", with_height(kNaN), E::InvalidGeometry});
    cases.push_back({"stack height -1", with_height(-1.0f), E::InvalidGeometry});
    cases.push_back({"stack height 1000001", with_height(1000001.0f), E::InvalidGeometry});
    cases.push_back({"panel in tree and window", layout(tabs({"a"}), {window({"a"})}), E::DuplicatePanel});
    cases.push_back({"panel twice in a group", layout(tabs({"a", "b", "a"})), E::DuplicatePanel});
    cases.push_back({"panel in two stacks", layout(hsplit(stack({entry("a")}), stack({entry("a")}))),
                     E::DuplicatePanel});
    cases.push_back({"panel in two windows", layout(std::nullopt, {window({"a"}), window({"b", "a"})}),
                     E::DuplicatePanel});
    // The first problem met in walk order decides.
    cases.push_back({"bad active before duplicate",
                     layout(hsplit(tabs({"a"}, 3), tabs({"a"}))), E::ActiveOutOfBounds});
    // The first branch is walked to its end, where the second "a" is met, before the group with
    // active 5 is reached.
    cases.push_back({"duplicate before bad active",
                     layout(hsplit(hsplit(tabs({"a"}), tabs({"a"})), tabs({"b"}, 5))), E::DuplicatePanel});
    // A split's own size is checked before its children, so ratio 2.0 wins over the repeated "a"
    // below it.
    cases.push_back({"bad size before deeper duplicate",
                     layout(hsplit(tabs({"a", "a"}), tabs({"b"}), SplitSize::ratio(2.0f))), E::InvalidGeometry});
    // The window has no panels and a zero rectangle, yet the tree's bad active index is reported,
    // because the tree is checked first.
    cases.push_back({"tree before windows", layout(tabs({"a"}, 1), {window({}, {0, 0, 0, 0})}),
                     E::ActiveOutOfBounds});
    {
        L windows;
        // One distinct panel per window keeps this layout at the panel limit as well, without
        // passing it.
        for (std::size_t i = 0; i < kMaxFloatingWindows; ++i) windows.floating.push_back(window({"w" + std::to_string(i)}));
        cases.push_back({"4096 windows", windows, std::nullopt});
        // The extra window also repeats "a", so expecting LimitExceeded shows that the window
        // count is checked before the contents of the windows.
        windows.floating.push_back(window({"a", "a"}));
        cases.push_back({"4097 windows", windows, E::LimitExceeded});
    }
    cases.push_back({"4096 panels in a group", layout(tabs(numbered(4096))), std::nullopt});
    cases.push_back({"4097 panels in a group", layout(tabs(numbered(4097))), E::LimitExceeded});
    {
        std::vector<StackEntry<Id>> entries;
        for (const auto& p : numbered(4097)) entries.push_back(entry(p));
        cases.push_back({"4097 entries in a stack", layout(stack(entries)), E::LimitExceeded});
    }
    cases.push_back({"4097 panels in a window", layout(std::nullopt, {window(numbered(4097))}), E::LimitExceeded});
    // Neither part is over 4096 by itself: 2048 in the tree and 2049 in the window make 4097, so
    // the limit has to apply to the sum.
    cases.push_back({"4097 panels in all", layout(tabs(numbered(2048, "t")), {window(numbered(2049, "w"))}),
                     E::LimitExceeded});
    cases.push_back({"4096 panels in all", layout(tabs(numbered(2048, "t")), {window(numbered(2048, "w"))}),
                     std::nullopt});
    return cases;
}

TEST(LayoutValidation, Table) {
    for (const auto& c : validate_cases()) {
        const auto r = c.layout.validate();
        if (c.error) {
            // Must be an ASSERT, because the next line reads r.error(), which an expected that
            // holds a value does not have.
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name << ": " << message(r.error());
        } else {
            // The streamed message is evaluated only when the check fails, so r.error() is not
            // read on a valid result.
            EXPECT_TRUE(r) << c.name << ": " << message(r.error());
        }
    }
}

// Pins the exact wording, and that message and to_string agree for each error listed.
TEST(LayoutValidation, Messages) {
    const std::pair<DockError, const char*> table[] = {
        {DockError::LimitExceeded, "docking layout exceeds its size or depth limit"},
        {DockError::DuplicatePanel, "panel occurs in more than one docking location"},
        {DockError::MissingSource, "source panel is not present in the docking layout"},
        {DockError::MissingDestination, "docking destination is no longer present"},
        {DockError::ActiveOutOfBounds, "active docking tab is out of bounds"},
        {DockError::InvalidGeometry, "docking geometry is not finite and bounded"},
        {DockError::UnsupportedPlacement, "docking destination does not support this placement"},
        {DockError::NotPermitted, "this panel does not allow the requested docking operation"},
    };
    for (const auto& [error, text] : table) {
        EXPECT_EQ(message(error), text);
        EXPECT_EQ(to_string(error), text);
    }
}

TEST(LayoutValues, EqualityIsStructuralAndCopiesAreDeep) {
    const L original = layout(vsplit(hsplit(tabs({"a", "b"}, 1), stack({entry("c", false, 30.0f)})), tabs({"d"})),
                              {window({"e"})});
    L copy = original;
    EXPECT_EQ(copy, original);
    // Changing the copy deep inside leaves the original alone.
    auto& inner = *copy.root->as_split()->first->as_split();
    // The way down is root split, first child split, second child stack, entry "c". A copy that
    // shared child nodes would change the original here too.
    inner.second->as_stack()->entries[0].height = 31.0f;
    EXPECT_NE(copy, original);
    EXPECT_EQ(*original.root->as_split()->first->as_split()->second->as_stack()->entries[0].height, 30.0f);
    // Floats compare as numbers: -0 equals 0, NaN equals nothing.
    EXPECT_EQ(with_split_size(SplitSize::ratio(-0.0f)), with_split_size(SplitSize::ratio(0.0f)));
    // NaN differs from itself, so a layout holding one would not equal its own copy.
    EXPECT_NE(with_height(kNaN), with_height(kNaN));
}

}  // namespace
}  // namespace wexel_ui::testing

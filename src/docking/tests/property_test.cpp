// Random layouts edited by random action sequences: every edit either fails and
// leaves the layout as it was, or gives a layout that validates; every layout on
// the way round-trips through both JSON forms; hidden panels come back.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/text.h"
#include "layout_fixtures.h"
#include "layout_generator.h"

namespace wexel_ui::testing {
namespace {

namespace qj = quorvane::json;

template <class T>
T through_text(const T& value) {
    const auto parsed = qj::parse(qj::to_text_of(value));
    EXPECT_TRUE(parsed);
    T back{};
    const auto r = read_json(*parsed, back);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return back;
}

template <class T>
T through_value(const T& value) {
    qj::Value v;
    qj::to_value_of(value, v);
    T back{};
    const auto r = read_json(v, back);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return back;
}

TEST(LayoutProperties, RandomEditsKeepLayoutsValidAndSerialisable) {
    int applied = 0;
    int refused = 0;
    int restored = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        Random rnd(seed);
        L l = rnd.layout();
        ASSERT_TRUE(l.validate()) << "seed " << seed << " " << json_text(l);
        // "p0" is locked, like a host's document view, in half of the runs.
        const bool locked = rnd.chance(0.5);
        const auto permissions = [locked](const Id& p) {
            return locked && p == "p0" ? Permissions::none() : Permissions::all();
        };
        for (int step = 0; step < 60; ++step) {
            const A action = rnd.action();
            ASSERT_EQ(through_value(action), action) << json_text(action);

            const L before = l;
            const auto r = l.apply_with_permissions(action, permissions);
            if (r) {
                ++applied;
                ASSERT_TRUE(l.validate()) << "seed " << seed << " step " << step << " " << json_text(action);
            } else {
                ++refused;
                ASSERT_EQ(l, before) << "seed " << seed << " step " << step << " " << json_text(action);
            }
            ASSERT_EQ(through_text(l), l) << "seed " << seed << " step " << step;
            ASSERT_EQ(through_value(l), l) << "seed " << seed << " step " << step;

            // Hide a present panel and bring it back at its remembered place.
            if (rnd.chance(0.2)) {
                const auto present = l.panels();
                if (present.empty()) continue;
                const Id panel = present[static_cast<std::size_t>(rnd.below(static_cast<int>(present.size())))];
                const auto where = l.location(panel);
                ASSERT_TRUE(where);
                ASSERT_EQ(through_text(*where), *where);
                L hidden = l;
                if (!hidden.apply_with_permissions(A::Close{panel}, permissions)) continue;
                const L without = hidden;
                const auto back = hidden.restore(panel, *where);
                if (back) {
                    ++restored;
                    ASSERT_TRUE(hidden.validate());
                    ASSERT_TRUE(hidden.contains(panel));
                    ASSERT_EQ(hidden.panels().size(), l.panels().size());
                } else {
                    ASSERT_EQ(hidden, without);
                }
            }
        }
    }
    // The generator must exercise both outcomes, or the property says little.
    EXPECT_GT(applied, 4000);
    EXPECT_GT(refused, 4000);
    EXPECT_GT(restored, 500);
}

bool has_empty_group(const L& l) {
    if (!l.root) return false;
    std::vector<const N*> todo{&*l.root};
    while (!todo.empty()) {
        const N* n = todo.back();
        todo.pop_back();
        if (const auto* s = n->as_split()) {
            todo.push_back(s->first.get());
            todo.push_back(s->second.get());
        } else if ((n->as_tabs() && n->as_tabs()->panels.empty()) || (n->as_stack() && n->as_stack()->entries.empty())) {
            return true;
        }
    }
    return false;
}

// Closing a panel and restoring it right away, with nothing changed in between,
// puts it back without error and with the same neighbours. Layouts holding empty
// groups (which edits never make, but a file may hold) are left out: closing the
// only panel of such a tree leaves the empty group as the root, and a panel with
// no neighbour cannot come back over an existing root.
TEST(LayoutProperties, ImmediateRestoreAlwaysSucceeds) {
    int checked = 0;
    for (unsigned seed = 1000; seed < 1600; ++seed) {
        Random rnd(seed);
        const L l = rnd.layout();
        if (has_empty_group(l)) continue;
        ++checked;
        for (const Id& panel : l.panels()) {
            const auto where = l.location(panel);
            ASSERT_TRUE(where);
            L hidden = l;
            ASSERT_TRUE(hidden.apply_inner(A::Close{panel}));
            const auto r = hidden.restore(panel, *where);
            ASSERT_TRUE(r) << "seed " << seed << " panel " << panel << " " << json_text(l) << " "
                           << message(r.error());
            const auto again = hidden.location(panel);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->anchor, where->anchor) << "seed " << seed << " panel " << panel;
            EXPECT_EQ(again->placement, where->placement) << "seed " << seed << " panel " << panel;
            EXPECT_EQ(again->stack, where->stack) << "seed " << seed << " panel " << panel;
        }
    }
    EXPECT_GT(checked, 200);
}

TEST(LayoutProperties, NoNeighbourAndAnEmptyGroupLeftBehind) {
    L l = layout(hsplit(stack({}), stack({entry("p", false, 3.0f)})));
    const auto where = l.location("p");
    ASSERT_TRUE(where);
    ASSERT_TRUE(l.apply_inner(A::Close{"p"}));
    EXPECT_EQ(l, layout(stack({})));
    EXPECT_EQ(l.restore("p", *where), std::unexpected(DockError::MissingDestination));
}

}  // namespace
}  // namespace wexel_ui::testing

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

namespace wexel_ui::testing {
namespace {

namespace qj = quorvane::json;

class Random {
public:
    explicit Random(unsigned seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    Id panel() { return "p" + std::to_string(below(14)); }  // p12 and p13 are never in a built layout

    SplitSize size(bool valid = true) {
        if (!valid && chance(0.5)) return SplitSize::ratio(real(1.01f, 3.0f));
        switch (below(3)) {
            case 0: return SplitSize::ratio(real(0.0f, 1.0f));
            case 1: return SplitSize::fixed_first(real(0.0f, 2000.0f));
            default: return SplitSize::fixed_second(valid ? real(0.0f, 2000.0f) : -real(1.0f, 10.0f));
        }
    }

    Rect rect(bool valid = true) {
        Rect r{real(-5000, 5000), real(-5000, 5000), real(1, 3000), real(1, 3000)};
        if (!valid) {
            switch (below(3)) {
                case 0: r.width = 0; break;
                case 1: r.x = 1000001; break;
                default: r.height = -5; break;
            }
        }
        return r;
    }

    std::optional<float> height() {
        if (chance(0.4)) return std::nullopt;
        return real(0.0f, 800.0f);
    }

    Pl placement() {
        if (chance(0.4)) {
            std::optional<Id> before;
            if (chance(0.5)) before = panel();
            return Pl::tab(before);
        }
        return Pl::split(static_cast<Zone>(below(5)));
    }

    // Draws panels from `pool` without repetition.
    std::vector<Id> take_panels(std::vector<Id>& pool, int most) {
        std::vector<Id> out;
        const int n = below(most + 1);
        for (int i = 0; i < n && !pool.empty(); ++i) {
            const int k = below(static_cast<int>(pool.size()));
            out.push_back(pool[k]);
            pool.erase(pool.begin() + k);
        }
        return out;
    }

    N node(std::vector<Id>& pool, int depth) {
        if (depth < 5 && chance(0.45)) {
            N first = node(pool, depth + 1);
            N second = node(pool, depth + 1);
            return N::split(chance(0.5) ? SplitAxis::Horizontal : SplitAxis::Vertical, size(), std::move(first),
                            std::move(second));
        }
        auto panels = take_panels(pool, 3);
        if (chance(0.3)) {
            std::vector<StackEntry<Id>> entries;
            for (auto& p : panels) entries.push_back(StackEntry<Id>{p, chance(0.6), height()});
            return N::stack(std::move(entries));
        }
        const std::size_t active = panels.empty() ? 0 : static_cast<std::size_t>(below(static_cast<int>(panels.size())));
        return N::tabs(std::move(panels), active);
    }

    L layout() {
        std::vector<Id> pool;
        for (int i = 0; i < 12; ++i) pool.push_back("p" + std::to_string(i));
        L l;
        if (chance(0.85)) l.root = node(pool, 1);
        const int windows = below(3);
        for (int w = 0; w < windows; ++w) {
            auto panels = take_panels(pool, 3);
            if (panels.empty()) continue;
            const auto active = static_cast<std::size_t>(below(static_cast<int>(panels.size())));
            l.floating.push_back(Floating<Id>{std::move(panels), active, rect()});
        }
        return l;
    }

    std::vector<bool> path() {
        std::vector<bool> p;
        const int n = chance(0.02) ? 64 : below(4);
        for (int i = 0; i < n; ++i) p.push_back(chance(0.5));
        return p;
    }

    A action() {
        const bool valid = chance(0.9);
        switch (below(10)) {
            case 0: return A::Move{panel(), panel(), placement()};
            case 1: return A::Float{panel(), rect(valid)};
            case 2: return A::Close{panel()};
            case 3: return A::Activate{panel()};
            case 4: return A::Open{panel(), chance(0.8) ? std::optional<Id>(panel()) : std::nullopt};
            case 5: return A::OpenAt{panel(), panel(), placement()};
            case 6: return A::MoveFloating{panel(), rect(valid)};
            case 7: return A::ResizeSplit{path(), size(valid)};
            case 8: return A::SetStackOpen{panel(), chance(0.5)};
            default: return A::ResizeStack{panel(), valid ? height() : std::optional<float>(-2.0f)};
        }
    }

private:
    std::mt19937 rng_;
};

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

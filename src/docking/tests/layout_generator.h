/*
 * Draws random layouts and edit actions from one seeded engine, so repeating a seed and the order
 * of calls repeats the same test case. layout() starts a pool of twelve ids, and node() and the
 * floating windows take their panels out of it, which keeps an id from appearing twice. action()
 * draws its ids from fourteen names without looking at a layout, so some actions name panels that
 * are absent. About one action in ten is drawn as invalid, though just the kinds carrying a
 * rectangle, split size or stack height act on that.
 */
#pragma once
// Random layouts and actions over the panels "p0" to "p13" (p12 and p13 never
// sit in a generated layout), shared by the model's and the surface's
// property tests.
#include <random>
#include <string>
#include <vector>

#include "layout_fixtures.h"

namespace wexel_ui::testing {

class Random {
public:
    explicit Random(unsigned seed) : rng_(seed) {}

    // n must be at least 1, because n = 0 would ask for the range 0 to -1; callers with a list
    // check that it is not empty first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

    Id panel() { return "p" + std::to_string(below(14)); }  // p12 and p13 are never in a built layout

    // With valid false the result is bad in about two draws of three: half are ratios above 1, and
    // a third of the rest are negative second sizes.
    SplitSize size(bool valid = true) {
        if (!valid && chance(0.5)) return SplitSize::ratio(real(1.01f, 3.0f));
        switch (below(3)) {
            case 0: return SplitSize::ratio(real(0.0f, 1.0f));
            case 1: return SplitSize::fixed_first(real(0.0f, 2000.0f));
            default: return SplitSize::fixed_second(valid ? real(0.0f, 2000.0f) : -real(1.0f, 10.0f));
        }
    }

    // With valid false exactly one field is spoiled: zero width, x one past the 1000000 bound, or
    // negative height.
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

    // Splits stop at depth 5 and the root is depth 1, so a tree has at most 16 groups. Once the
    // pool runs dry the remaining groups come out empty.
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
        // An empty group must have active 0, and below(0) has no valid range.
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
            // A window without panels does not validate, so an empty draw adds no window.
            if (panels.empty()) continue;
            const auto active = static_cast<std::size_t>(below(static_cast<int>(panels.size())));
            l.floating.push_back(Floating<Id>{std::move(panels), active, rect()});
        }
        return l;
    }

    std::vector<bool> path() {
        std::vector<bool> p;
        // 64 steps run far past the five levels of a generated tree.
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

}  // namespace wexel_ui::testing

/*
 * Short aliases and builder functions let tests write a whole layout as one nested expression,
 * with the usual sizes and flags as defaults. The builders pass their arguments on without checks
 * of their own, so a test can also build layouts that validation refuses. The printers reuse the
 * compact JSON text.
 */
#pragma once
// Small builders for layouts over text panel ids, and a printer so a failing
// comparison shows the layouts as JSON.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "docking/model.h"
#include "docking/model_json.h"
#include "json/writer.h"

namespace wexel_ui::testing {

using Id = std::string;
using L = Layout<Id>;
using N = Node<Id>;
using A = Action<Id>;
using Pl = Placement<Id>;
using Loc = Location<Id>;

inline N tabs(std::vector<Id> panels, std::size_t active = 0) { return N::tabs(std::move(panels), active); }

inline StackEntry<Id> entry(Id panel, bool open = true, std::optional<float> height = std::nullopt) {
    return StackEntry<Id>{std::move(panel), open, height};
}

inline N stack(std::vector<StackEntry<Id>> entries) { return N::stack(std::move(entries)); }

// Size comes last here so it can be left out, though N::split takes it second.
inline N hsplit(N first, N second, SplitSize size = SplitSize::ratio(0.5f)) {
    return N::split(SplitAxis::Horizontal, size, std::move(first), std::move(second));
}

inline N vsplit(N first, N second, SplitSize size = SplitSize::ratio(0.5f)) {
    return N::split(SplitAxis::Vertical, size, std::move(first), std::move(second));
}

// The rect comes before active, the reverse of the order in Floating itself.
inline Floating<Id> window(std::vector<Id> panels, Rect rect = {10, 20, 300, 200}, std::size_t active = 0) {
    return Floating<Id>{std::move(panels), active, rect};
}

// Pass std::nullopt for a layout with floating windows only.
inline L layout(std::optional<N> root, std::vector<Floating<Id>> floating = {}) {
    L l;
    l.root = std::move(root);
    l.floating = std::move(floating);
    return l;
}

template <class T>
std::string json_text(const T& value) {
    return quorvane::json::to_text_of(value, quorvane::json::Style::Compact);
}

}  // namespace wexel_ui::testing

namespace wexel_ui {

// GoogleTest prints these through ADL.
template <PanelId P>
void PrintTo(const Layout<P>& l, std::ostream* os) {
    *os << testing::json_text(l);
}
template <PanelId P>
void PrintTo(const Location<P>& l, std::ostream* os) {
    *os << testing::json_text(l);
}
template <PanelId P>
void PrintTo(const Node<P>& n, std::ostream* os) {
    *os << testing::json_text(n);
}
// Prints the error's message text instead of a bare enum value.
inline void PrintTo(DockError e, std::ostream* os) { *os << message(e); }

}  // namespace wexel_ui

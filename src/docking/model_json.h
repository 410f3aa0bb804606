/*
 * Converts docking layouts, nodes, placements and actions to and from JSON through write_json and
 * read_json overloads that call each other for nested values. Writers push keys and values into a
 * json::Writer, closing each object they open. Record readers pass a static table of fields to
 * read_fresh. Variant readers first turn the variant's name into an index, then check its body,
 * then use the table for that index. Results are built in locals and moved into the caller's
 * object only on success, so a failed read leaves that object as it was.
 */
#pragma once
// The JSON form of the docking types. One write_json per type serves both the
// pretty settings-file text (keys in field order) and the in-memory JSON value
// (keys sorted); one read_json per type accepts keys in any order, skips unknown
// keys, and gives the JSON layer's standard messages. Reading checks JSON types
// only; limits, geometry, indices and duplicates are `validate`'s.
//
// Records (Layout, Floating, StackEntry, Location) are objects or arrays of their
// field values; variants with fields are objects with one key naming the variant,
// variants without fields are their name as a string.
#include <array>
#include <span>
#include <string_view>

#include "docking/model.h"
#include "json/record.h"
#include "json/writer.h"

namespace wexel_ui {

namespace json = quorvane::json;

// ---- Writers -----------------------------------------------------------------------

void write_json(json::Writer& w, Zone zone);
void write_json(json::Writer& w, const StackState& state);
template <PanelId P>
void write_json(json::Writer& w, const StackEntry<P>& entry);
template <PanelId P>
void write_json(json::Writer& w, const Node<P>& node);
template <PanelId P>
void write_json(json::Writer& w, const Floating<P>& window);
template <PanelId P>
void write_json(json::Writer& w, const Layout<P>& layout);
template <PanelId P>
void write_json(json::Writer& w, const Placement<P>& placement);
template <PanelId P>
void write_json(json::Writer& w, const Location<P>& location);
template <PanelId P>
void write_json(json::Writer& w, const Action<P>& action);

// ---- Readers -----------------------------------------------------------------------

json::Result<void> read_json(const json::Value& v, Zone& out);
json::Result<void> read_json(const json::Value& v, StackState& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, StackEntry<P>& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, Node<P>& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, Floating<P>& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, Layout<P>& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, Placement<P>& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, Location<P>& out);
template <PanelId P>
json::Result<void> read_json(const json::Value& v, Action<P>& out);

// ---- Helpers shared by the templates --------------------------------------------------

namespace json_detail {

// The index found here selects the case in the Node reader: 0 is Split, 1 is Tabs, and the default
// is Stack. The Node writer spells the same names as literals, so a rename has to be made in both
// places.
inline constexpr std::array<std::string_view, 3> kNodeNames = {"Split", "Tabs", "Stack"};
// The Placement reader treats index 0 as Tab and the other index as Split. The writer uses its own
// literals for these names.
inline constexpr std::array<std::string_view, 2> kPlacementNames = {"Tab", "Split"};
// The order is shared by three places: the alternatives of Action's kind, whose index() picks the
// name when writing, this array, and the case numbers in the Action reader. For example, index 7
// writes "ResizeSplit", and case 7 reads a path and a size. Inserting a name in the middle shifts
// every later one, so all three must change together.
inline constexpr std::array<std::string_view, 10> kActionNames = {
    "Move", "Float", "Close", "Activate", "Open", "OpenAt", "MoveFloating", "ResizeSplit", "SetStackOpen",
    "ResizeStack"};

// The body of a variant with named fields: the variant's value, which must be an
// object ("struct variant" expected otherwise).
json::Result<const json::Value*> struct_variant_body(const json::VariantRef& variant);
// The value of a variant with one unnamed value ("newtype variant" expected for
// the bare string form).
json::Result<const json::Value*> newtype_variant_body(const json::VariantRef& variant);

// Bounds the nesting of nodes read from one value, so a value built deeper than
// any text the parser accepts cannot exhaust the stack. Deeper than
// kMaxReadDepth fails with the library's limit message.
inline constexpr std::size_t kMaxReadDepth = 128;
// Holds one level of the node count for as long as it lives. Used as a local, it gives the level
// back on every way out of the reader, including the early error returns.
class ReadDepth {
public:
    ReadDepth();
    ~ReadDepth();
    // A copy would lower the count a second time for a single increment, so copying is ruled out.
    ReadDepth(const ReadDepth&) = delete;
    ReadDepth& operator=(const ReadDepth&) = delete;
    // The guard only counts and stops nothing itself. The caller has to test this before it reads
    // any child, and return depth_error() when it is true.
    bool exceeded() const { return exceeded_; }

private:
    // Settled once in the constructor, so guards created later by nested nodes don't change the
    // answer.
    bool exceeded_;
};
json::Error depth_error();

// Reads the boxed type into a plain local and builds the box only on success. The
// using-declaration brings in the JSON library's readers and hides the outer overloads from
// ordinary lookup, so a reader for a docking type is found through its argument's namespace. T has
// to be default constructible.
template <class T>
json::Result<void> read_box(const json::Value& v, Box<T>& out) {
    using json::read_json;
    T inner{};
    if (auto r = read_json(v, inner); !r) return r;
    out = Box<T>(std::move(inner));
    return {};
}

// Starts from a value-initialized T instead of from what out already holds, so a field the record
// reader leaves alone keeps T's default and not a leftover. T therefore has to be default
// constructible and movable. The fields table must belong to the same T, since its entries are
// built from that type's member pointers.
template <class T>
json::Result<void> read_fresh(const json::Value& v, T& out, std::string_view name,
                              std::span<const json::FieldSpec> fields) {
    T fresh{};
    if (auto r = json::read_record(v, fresh, name, fields); !r) return r;
    out = std::move(fresh);
    return {};
}

// Reads an object body of a struct variant into a fresh T.
template <class T>
json::Result<void> read_body(const json::Value& body, T& out, std::span<const json::FieldSpec> fields) {
    // The body was checked to be an object, so the record name never shows.
    return read_fresh(body, out, "variant", fields);
}

}  // namespace json_detail

// A box leaves no trace in the JSON: its content is read from the same value. For a boxed Node
// this leads back into the Node reader, where each nested level takes its own ReadDepth.
template <class T>
json::Result<void> read_json(const json::Value& v, Box<T>& out) {
    return json_detail::read_box(v, out);
}

// ---- Writer definitions ------------------------------------------------------------------

template <PanelId P>
void write_json(json::Writer& w, const StackEntry<P>& entry) {
    // Carries an open state and a height like StackState, but under keys here, where StackState is
    // a two-element array read by position.
    w.begin_object();
    w.field("panel", entry.panel);
    w.field("open", entry.open);
    w.field("height", entry.height);
    w.end_object();
}

// Wraps the node's fields in an outer object whose single key names the kind, so a tab group with
// active 1 becomes {"Tabs":{"panels":[...],"active":1}}. That key is what the reader uses to
// choose its field table.
template <PanelId P>
void write_json(json::Writer& w, const Node<P>& node) {
    w.begin_object();
    if (const auto* s = node.as_split()) {
        w.key("Split");
        w.begin_object();
        w.field("axis", s->axis);
        w.field("size", s->size);
        // Writing a child starts this function again one level down, inside the object still open
        // here. Both children must be present, because each is dereferenced without a test.
        w.field("first", *s->first);
        w.field("second", *s->second);
        w.end_object();
    } else if (const auto* t = node.as_tabs()) {
        w.key("Tabs");
        w.begin_object();
        w.field("panels", t->panels);
        // The cast gives the writer a fixed 64-bit unsigned value, so the same overload is picked
        // whatever the width of active's own type on the platform.
        w.field("active", static_cast<std::uint64_t>(t->active));
        w.end_object();
    } else {
        // Reached when the node is neither a split nor a tab group, and as_stack() is then
        // dereferenced directly. A further kind of node would need its own branch ahead of this
        // one.
        w.key("Stack");
        w.begin_object();
        w.field("entries", node.as_stack()->entries);
        w.end_object();
    }
    w.end_object();
}

// Has the panels and active keys of a Tabs node plus a rect, but no outer key naming a variant,
// since a window is a plain record.
template <PanelId P>
void write_json(json::Writer& w, const Floating<P>& window) {
    w.begin_object();
    w.field("panels", window.panels);
    w.field("active", static_cast<std::uint64_t>(window.active));
    w.field("rect", window.rect);
    w.end_object();
}

template <PanelId P>
void write_json(json::Writer& w, const Layout<P>& layout) {
    w.begin_object();
    w.field("root", layout.root);
    w.field("floating", layout.floating);
    w.end_object();
}

// The two kinds differ in shape: Tab holds an object of named fields, as in
// {"Tab":{"before":...}}, while Split holds the zone directly, as in {"Split":"Left"}. The reader
// runs a different body check for each.
template <PanelId P>
void write_json(json::Writer& w, const Placement<P>& placement) {
    w.begin_object();
    if (const auto* tab = std::get_if<typename Placement<P>::Tab>(&placement.kind)) {
        w.key("Tab");
        w.begin_object();
        w.field("before", tab->before);
        w.end_object();
    } else {
        // Key and value go out in one call with no inner object. std::get throws if kind holds
        // something other than Split, so a third alternative would need a branch before this.
        w.field("Split", std::get<typename Placement<P>::Split>(placement.kind).zone);
    }
    w.end_object();
}

// The keys here must match the table in the Location reader. A field added to one side only would
// be lost in a round trip or missing when read.
template <PanelId P>
void write_json(json::Writer& w, const Location<P>& location) {
    w.begin_object();
    w.field("floating", location.floating);
    w.field("anchor", location.anchor);
    w.field("placement", location.placement);
    w.field("size", location.size);
    w.field("stack", location.stack);
    w.field("sibling", location.sibling);
    w.end_object();
}

template <PanelId P>
void write_json(json::Writer& w, const Action<P>& action) {
    using A = Action<P>;
    w.begin_object();
    // The name comes from the alternative's position and the fields below come from its type. If
    // the name array falls out of order, this still compiles but labels the fields with another
    // action's name.
    w.key(json_detail::kActionNames[action.kind.index()]);
    w.begin_object();
    // Alternatives with the same fields share a branch, because the name is already written and
    // only the body is left. Opening panel p through SetStackOpen gives
    // {"SetStackOpen":{"panel":p,"open":true}}.
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, typename A::Move> || std::is_same_v<T, typename A::OpenAt>) {
                w.field("panel", a.panel);
                w.field("anchor", a.anchor);
                w.field("placement", a.placement);
            } else if constexpr (std::is_same_v<T, typename A::Float> || std::is_same_v<T, typename A::MoveFloating>) {
                w.field("panel", a.panel);
                w.field("rect", a.rect);
            } else if constexpr (std::is_same_v<T, typename A::Close> || std::is_same_v<T, typename A::Activate>) {
                w.field("panel", a.panel);
            } else if constexpr (std::is_same_v<T, typename A::Open>) {
                w.field("panel", a.panel);
                w.field("anchor", a.anchor);
            } else if constexpr (std::is_same_v<T, typename A::ResizeSplit>) {
                // The path is written element by element as JSON booleans, keeping its order: true
                // then false gives [true,false], and an empty path gives []. The key must come
                // right before the array that is its value.
                w.key("path");
                w.begin_array();
                for (const bool b : a.path) w.boolean(b);
                w.end_array();
                w.field("size", a.size);
            } else if constexpr (std::is_same_v<T, typename A::SetStackOpen>) {
                w.field("panel", a.panel);
                w.field("open", a.open);
            } else {
                // Only ResizeStack gets here, by elimination. A new alternative without its own
                // branch would also land here, and would compile unnoticed if it happened to have
                // a panel and a height.
                w.field("panel", a.panel);
                w.field("height", a.height);
            }
        },
        action.kind);
    // The first call closes the action's fields and the second closes the outer object that holds
    // the name.
    w.end_object();
    w.end_object();
}

// ---- Reader definitions ------------------------------------------------------------------

template <PanelId P>
json::Result<void> read_json(const json::Value& v, StackEntry<P>& out) {
    using E = StackEntry<P>;
    // Each entry ties a key to a member pointer, and the keys must be spelled as in the writer.
    // The table is static, so the span passed on refers to storage that outlives the call. Here
    // height is marked optional, while panel and open are not.
    static constexpr json::FieldSpec fields[] = {
        json::field<&E::panel>("panel"),
        json::field<&E::open>("open"),
        json::field<&E::height>("height", json::Presence::Optional),
    };
    return json_detail::read_fresh(v, out, "StackEntry", fields);
}

template <PanelId P>
json::Result<void> read_json(const json::Value& v, Node<P>& out) {
    using N = Node<P>;
    // Has to come before any reading and has to be a named local: an unnamed temporary would be
    // destroyed at the end of its statement, and the children would then be read without this
    // level being counted.
    const json_detail::ReadDepth depth;
    if (depth.exceeded()) return std::unexpected(json_detail::depth_error());
    // For {"Tabs":{...}} this yields the name "Tabs", which becomes index 1, and the inner object
    // as the body. A bare "Tabs" string carries no data, so it passes the name lookup and is then
    // refused by struct_variant_body.
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, json_detail::kNodeNames);
    if (!index) return std::unexpected(index.error());
    auto body = json_detail::struct_variant_body(*variant);
    if (!body) return std::unexpected(body.error());
    // Unknown names have already returned an error, so the default case can only mean Stack. A
    // fourth name in kNodeNames would be read as a Stack until it gets a case of its own.
    switch (*index) {
        case 0: {
            // Both children are read while this call's guard is alive, but one after the other, so
            // siblings reach the same depth and don't add up. A split holding two tab groups
            // reaches depth 2, not 3.
            static constexpr json::FieldSpec fields[] = {
                json::field<&N::Split::axis>("axis"),
                json::field<&N::Split::size>("size"),
                json::field<&N::Split::first>("first"),
                json::field<&N::Split::second>("second"),
            };
            typename N::Split split;
            if (auto r = json_detail::read_body(**body, split, fields); !r) return r;
            out = N(std::move(split));
            return {};
        }
        case 1: {
            static constexpr json::FieldSpec fields[] = {
                json::field<&N::Tabs::panels>("panels"),
                json::field<&N::Tabs::active>("active"),
            };
            typename N::Tabs tabs;
            if (auto r = json_detail::read_body(**body, tabs, fields); !r) return r;
            out = N(std::move(tabs));
            return {};
        }
        default: {
            static constexpr json::FieldSpec fields[] = {
                json::field<&N::Stack::entries>("entries"),
            };
            typename N::Stack stack;
            if (auto r = json_detail::read_body(**body, stack, fields); !r) return r;
            out = N(std::move(stack));
            return {};
        }
    }
}

template <PanelId P>
json::Result<void> read_json(const json::Value& v, Floating<P>& out) {
    using F = Floating<P>;
    // The same presence applies to all three keys, unlike the tables for Layout and Location,
    // which relax some of theirs.
    static constexpr json::FieldSpec fields[] = {
        json::field<&F::panels>("panels"),
        json::field<&F::active>("active"),
        json::field<&F::rect>("rect"),
    };
    return json_detail::read_fresh(v, out, "Floating", fields);
}

template <PanelId P>
json::Result<void> read_json(const json::Value& v, Layout<P>& out) {
    using L = Layout<P>;
    // Only root is marked optional, so a layout may come without a main tree, but the floating key
    // is expected even when there are no windows.
    static constexpr json::FieldSpec fields[] = {
        json::field<&L::root>("root", json::Presence::Optional),
        json::field<&L::floating>("floating"),
    };
    return json_detail::read_fresh(v, out, "Layout", fields);
}

template <PanelId P>
json::Result<void> read_json(const json::Value& v, Placement<P>& out) {
    using Pl = Placement<P>;
    // For {"Split":"Left"} the name gives index 1, the body is the string "Left", and the Zone
    // reader turns that into the enumerator.
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, json_detail::kPlacementNames);
    if (!index) return std::unexpected(index.error());
    if (*index == 0) {
        auto body = json_detail::struct_variant_body(*variant);
        if (!body) return std::unexpected(body.error());
        // With before marked optional, {"Tab":{}} is an acceptable body, but a bare "Tab" string
        // is not, since struct_variant_body needs an object.
        static constexpr json::FieldSpec fields[] = {
            json::field<&Pl::Tab::before>("before", json::Presence::Optional),
        };
        typename Pl::Tab tab;
        if (auto r = json_detail::read_body(**body, tab, fields); !r) return r;
        out = Pl{std::move(tab)};
        return {};
    }
    // The content is not required to be an object here, only to exist. Its type is checked by the
    // Zone reader below.
    auto body = json_detail::newtype_variant_body(*variant);
    if (!body) return std::unexpected(body.error());
    Zone zone{};
    if (auto r = read_json(**body, zone); !r) return r;
    out = Pl::split(zone);
    return {};
}

template <PanelId P>
json::Result<void> read_json(const json::Value& v, Location<P>& out) {
    using L = Location<P>;
    // Only placement is listed without a looser presence. The sibling key is Defaulted and not
    // Optional, so keep that difference when editing the table.
    static constexpr json::FieldSpec fields[] = {
        json::field<&L::floating>("floating", json::Presence::Optional),
        json::field<&L::anchor>("anchor", json::Presence::Optional),
        json::field<&L::placement>("placement"),
        json::field<&L::size>("size", json::Presence::Optional),
        json::field<&L::stack>("stack", json::Presence::Optional),
        json::field<&L::sibling>("sibling", json::Presence::Defaulted),
    };
    return json_detail::read_fresh(v, out, "Location", fields);
}

template <PanelId P>
json::Result<void> read_json(const json::Value& v, Action<P>& out) {
    using A = Action<P>;
    using json::Presence;
    auto variant = json::read_variant(v);
    if (!variant) return std::unexpected(variant.error());
    auto index = json::find_variant(variant->name, json_detail::kActionNames);
    if (!index) return std::unexpected(index.error());
    auto body_or = json_detail::struct_variant_body(*variant);
    if (!body_or) return std::unexpected(body_or.error());
    // A reference into the value being read, not a copy. The lambda below captures it, so every
    // case reads from the same body.
    const json::Value& body = **body_or;

    // Shared tail of all the cases: fill a T from the table, then wrap it as the action. T can't
    // be deduced from the arguments, which is why each call names it through operator(). It has to
    // be the type whose members the table lists.
    const auto read = [&]<class T>(std::span<const json::FieldSpec> fields) -> json::Result<void> {
        T a{};
        if (auto r = json_detail::read_body(body, a, fields); !r) return r;
        out = A(std::move(a));
        return {};
    };
    // Case numbers are positions in kActionNames. Names not in that array have already returned an
    // error.
    switch (*index) {
        case 0: {
            static constexpr json::FieldSpec f[] = {json::field<&A::Move::panel>("panel"),
                                                    json::field<&A::Move::anchor>("anchor"),
                                                    json::field<&A::Move::placement>("placement")};
            return read.template operator()<typename A::Move>(f);
        }
        case 1: {
            static constexpr json::FieldSpec f[] = {json::field<&A::Float::panel>("panel"),
                                                    json::field<&A::Float::rect>("rect")};
            return read.template operator()<typename A::Float>(f);
        }
        case 2: {
            static constexpr json::FieldSpec f[] = {json::field<&A::Close::panel>("panel")};
            return read.template operator()<typename A::Close>(f);
        }
        case 3: {
            static constexpr json::FieldSpec f[] = {json::field<&A::Activate::panel>("panel")};
            return read.template operator()<typename A::Activate>(f);
        }
        // The anchor is optional here, while Move and OpenAt list it without that mark.
        case 4: {
            static constexpr json::FieldSpec f[] = {json::field<&A::Open::panel>("panel"),
                                                    json::field<&A::Open::anchor>("anchor", Presence::Optional)};
            return read.template operator()<typename A::Open>(f);
        }
        // The table has the same keys as the one for Move. The type passed to read is what makes
        // the result an OpenAt, so the two can't share a case.
        case 5: {
            static constexpr json::FieldSpec f[] = {json::field<&A::OpenAt::panel>("panel"),
                                                    json::field<&A::OpenAt::anchor>("anchor"),
                                                    json::field<&A::OpenAt::placement>("placement")};
            return read.template operator()<typename A::OpenAt>(f);
        }
        case 6: {
            static constexpr json::FieldSpec f[] = {json::field<&A::MoveFloating::panel>("panel"),
                                                    json::field<&A::MoveFloating::rect>("rect")};
            return read.template operator()<typename A::MoveFloating>(f);
        }
        // The path array, written by a loop in the writer, is read here through the ordinary field
        // table into the member of the same name.
        case 7: {
            static constexpr json::FieldSpec f[] = {json::field<&A::ResizeSplit::path>("path"),
                                                    json::field<&A::ResizeSplit::size>("size")};
            return read.template operator()<typename A::ResizeSplit>(f);
        }
        case 8: {
            static constexpr json::FieldSpec f[] = {json::field<&A::SetStackOpen::panel>("panel"),
                                                    json::field<&A::SetStackOpen::open>("open")};
            return read.template operator()<typename A::SetStackOpen>(f);
        }
        // Stands for index 9, ResizeStack, the last name in the array. An eleventh name would also
        // arrive here unless given its own case. Height is marked optional, as it is in
        // StackEntry.
        default: {
            static constexpr json::FieldSpec f[] = {
                json::field<&A::ResizeStack::panel>("panel"),
                json::field<&A::ResizeStack::height>("height", Presence::Optional)};
            return read.template operator()<typename A::ResizeStack>(f);
        }
    }
}

}  // namespace wexel_ui

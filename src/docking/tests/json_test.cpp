// The JSON form of layouts, locations and actions: exact text, the value form,
// lenient key handling, the reader's messages, and nesting limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/try.h"
#include "json/text.h"
#include "layout_fixtures.h"

namespace wexel_ui::testing {
namespace {

namespace qj = quorvane::json;

// A failed parse is recorded as a non-fatal failure and null is returned, so the calling test runs
// on and may then report a second mismatch from reading null.
qj::Value parse(std::string_view text) {
    auto v = qj::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : qj::Value();
}

// Chains parse and read_json. The macro returns read_json's error to the caller, so a test can
// look at the message. A syntax error does not travel that way: parse reports it itself and
// read_json then sees null.
template <class T>
qj::Result<T> read_text(std::string_view text) {
    T out{};
    QV_TRY_VOID(read_json(parse(text), out));
    return out;
}

// Builds the in-memory form directly, without going through text. The tests need both routes
// because they differ in key order and in how floats are written.
template <class T>
qj::Value value_of(const T& v) {
    qj::Value out;
    qj::to_value_of(v, out);
    return out;
}

// Pins the direct text route, where keys follow field order: root before floating, and axis, size,
// first, second within a split. An empty array stays on one line even in the pretty style.
TEST(LayoutJson, PrettyTextInFieldOrder) {
    EXPECT_EQ(qj::to_text_of(L{}), "{\n  \"root\": null,\n  \"floating\": []\n}");
    EXPECT_EQ(json_text(layout(tabs({"tracks", "clips"}, 1))),
              R"({"root":{"Tabs":{"panels":["tracks","clips"],"active":1}},"floating":[]})");

    // One layout that covers the three node kinds, both axes and two size forms. Entry "t" takes
    // the defaults, open with no height, so the text below must show "height": null rather than
    // leave the key out.
    const L l = layout(vsplit(hsplit(tabs({"a"}), stack({entry("s", false, 12.5f), entry("t")}),
                                     SplitSize::fixed_first(168)),
                              tabs({}), SplitSize::ratio(0.1f)),
                       {window({"w", "v"}, {160, 120, 480, 280}, 1)});
    // The ratio 0.1f must come out as 0.1, not as its widened double. Whole floats keep a decimal
    // point (168.0) while the integer active index has none, so the two number kinds stay distinct
    // in the text.
    EXPECT_EQ(qj::to_text_of(l), R"({
  "root": {
    "Split": {
      "axis": "Vertical",
      "size": {
        "Ratio": 0.1
      },
      "first": {
        "Split": {
          "axis": "Horizontal",
          "size": {
            "FixedFirst": 168.0
          },
          "first": {
            "Tabs": {
              "panels": [
                "a"
              ],
              "active": 0
            }
          },
          "second": {
            "Stack": {
              "entries": [
                {
                  "panel": "s",
                  "open": false,
                  "height": 12.5
                },
                {
                  "panel": "t",
                  "open": true,
                  "height": null
                }
              ]
            }
          }
        }
      },
      "second": {
        "Tabs": {
          "panels": [],
          "active": 0
        }
      }
    }
  },
  "floating": [
    {
      "panels": [
        "w",
        "v"
      ],
      "active": 1,
      "rect": [
        160.0,
        120.0,
        480.0,
        280.0
      ]
    }
  ]
})");
}

// Pins how the value route differs from the text route. Keys come out sorted, so "floating"
// precedes "root" and "active" precedes "panels", and floats are held as doubles.
TEST(LayoutJson, ValueFormWidensFloatsAndSortsKeys) {
    const L l = layout(hsplit(tabs({"a"}), tabs({"b"}), SplitSize::ratio(1.1f)), {window({"w"}, {0.1f, 2, 3, 4})});
    const qj::Value v = value_of(l);
    // The comparison is exact on purpose: the stored number must be the float widened to double,
    // not 1.1 parsed as a double. That is why the text below shows 1.100000023841858.
    EXPECT_EQ(v["root"]["Split"]["size"]["Ratio"].get<double>(), static_cast<double>(1.1f));
    EXPECT_EQ(qj::to_text(v, qj::Style::Compact),
              R"({"floating":[{"active":0,"panels":["w"],"rect":[0.10000000149011612,2.0,3.0,4.0]}],)"
              R"("root":{"Split":{"axis":"Horizontal","first":{"Tabs":{"active":0,"panels":["a"]}},)"
              R"("second":{"Tabs":{"active":0,"panels":["b"]}},"size":{"Ratio":1.100000023841858}}}})");
    // Widening a float to double loses nothing, so narrowing on the way back gives the same 32-bit
    // value and the layouts can be compared for exact equality.
    L back;
    ASSERT_TRUE(read_json(v, back));
    EXPECT_EQ(back, l);
}

TEST(LayoutJson, LocationForms) {
    // Sets all six fields, in the order floating, anchor, placement, size, stack, sibling. In the
    // text the stack state is a two-element array, [false,40.0], not an object with named keys.
    const Loc full{Rect{1, 2, 3, 4}, Id("a"), Pl::tab(Id("b")), SplitSize::fixed_second(230),
                   StackState{false, 40.0f}, {"x", "y"}};
    EXPECT_EQ(json_text(full),
              R"({"floating":[1.0,2.0,3.0,4.0],"anchor":"a","placement":{"Tab":{"before":"b"}},)"
              R"("size":{"FixedSecond":230.0},"stack":[false,40.0],"sibling":["x","y"]})");
    // Fields left empty are still written: unset optionals become null, while the sibling list
    // becomes an empty array. A split placement carries its zone as a bare string.
    const Loc side{{}, Id("canvas"), Pl::split(Zone::Right), {}, {}, {}};
    EXPECT_EQ(json_text(side),
              R"({"floating":null,"anchor":"canvas","placement":{"Split":"Right"},"size":null,"stack":null,"sibling":[]})");
    // Reads each location back through both routes, field-ordered text and sorted value text, so
    // the reader cannot depend on key order. The default Loc covers the case with nothing set.
    for (const auto& loc : {full, side, Loc{}}) {
        EXPECT_EQ(read_text<Loc>(json_text(loc)), loc);
        EXPECT_EQ(read_text<Loc>(qj::to_text(value_of(loc))), loc);
    }
}

TEST(LayoutJson, ActionFormsRoundTrip) {
    // The expected texts come from the value form, so their keys are alphabetical and not in
    // member order: Move is built as panel, anchor, placement but prints anchor first. Open and
    // ResizeStack appear with and without their optional field, and the negative -5 must pass
    // through unchanged.
    const std::pair<A, const char*> cases[] = {
        {A::Move{"a", "b", Pl::split(Zone::Left)}, R"({"Move":{"anchor":"b","panel":"a","placement":{"Split":"Left"}}})"},
        {A::Float{"a", {1, 2, 3, 4}}, R"({"Float":{"panel":"a","rect":[1.0,2.0,3.0,4.0]}})"},
        {A::Close{"a"}, R"({"Close":{"panel":"a"}})"},
        {A::Activate{"a"}, R"({"Activate":{"panel":"a"}})"},
        {A::Open{"a", std::nullopt}, R"({"Open":{"anchor":null,"panel":"a"}})"},
        {A::Open{"a", Id("b")}, R"({"Open":{"anchor":"b","panel":"a"}})"},
        {A::OpenAt{"a", "b", Pl::tab()}, R"({"OpenAt":{"anchor":"b","panel":"a","placement":{"Tab":{"before":null}}}})"},
        {A::MoveFloating{"a", {-5, 6, 7.5f, 8}}, R"({"MoveFloating":{"panel":"a","rect":[-5.0,6.0,7.5,8.0]}})"},
        {A::ResizeSplit{{false, true}, SplitSize::ratio(0.25f)},
         R"({"ResizeSplit":{"path":[false,true],"size":{"Ratio":0.25}}})"},
        {A::SetStackOpen{"a", false}, R"({"SetStackOpen":{"open":false,"panel":"a"}})"},
        {A::ResizeStack{"a", std::nullopt}, R"({"ResizeStack":{"height":null,"panel":"a"}})"},
        {A::ResizeStack{"a", 30.0f}, R"({"ResizeStack":{"height":30.0,"panel":"a"}})"},
    };
    // Checks the exact text first, then reads the same value back. The read is asserted because
    // comparing a half-filled action after a failed read would tell nothing.
    for (const auto& [action, text] : cases) {
        const qj::Value v = value_of(action);
        EXPECT_EQ(qj::to_text(v, qj::Style::Compact), text);
        A back;
        ASSERT_TRUE(read_json(v, back)) << text;
        EXPECT_EQ(back, action) << text;
    }
}

// Collects the inputs that differ from what the writer produces but must still read: missing
// optional keys, unknown keys, reordered keys, and arrays in place of objects.
TEST(LayoutJson, LenientReads) {
    // A missing root reads the same as a null one. The floating key has no such default; leaving
    // it out is an error, as ReaderMessages shows.
    EXPECT_EQ(read_text<L>(R"({"floating": []})"), L{});
    EXPECT_EQ(read_text<L>(R"({"floating": [], "root": null, "extra": {"deep": [1, 2]}})"), L{});
    // Structs may also be given as arrays, matched by position in field order: here root, then
    // floating. The next case does the same for a window, as panels, active, rect.
    EXPECT_EQ(read_text<L>(R"([null, []])"), L{});
    EXPECT_EQ(read_text<L>(R"([{"Tabs": {"panels": ["a"], "active": 0}}, [[["w"], 0, [1, 2, 3, 4]]]])"),
              layout(tabs({"a"}), {window({"w"}, {1, 2, 3, 4})}));
    // An absent height means no height. In the array form below, the place has to be filled: the
    // two-element ["s", true] is refused in ReaderMessages.
    EXPECT_EQ(read_text<StackEntry<Id>>(R"({"open": false, "panel": "s"})"), entry("s", false));
    EXPECT_EQ(read_text<StackEntry<Id>>(R"(["s", true, 4])"), entry("s", true, 4.0f));
    // Only placement is given here and the result equals a default location, so the other five
    // fields fall back to empty, and so does the tab's "before".
    EXPECT_EQ(read_text<Loc>(R"({"placement": {"Tab": {}}})"), Loc{});
    // Five of the six places are given and the trailing sibling list falls back to empty. With
    // four places the read fails, because size and stack have no such default in array form.
    EXPECT_EQ(read_text<Loc>(R"([null, "a", {"Split": "Top"}, null, [true, null]])"),
              (Loc{{}, Id("a"), Pl::split(Zone::Top), {}, StackState{true, std::nullopt}, {}}));
    EXPECT_EQ(read_text<Pl>(R"({"Tab": {}})"), Pl::tab());
    // A zone has no data, so besides the bare string it may be written as a one-key object whose
    // value is null.
    EXPECT_EQ(read_text<Pl>(R"({"Split": {"Bottom": null}})"), Pl::split(Zone::Bottom));
    EXPECT_EQ(read_text<A>(R"({"Open": {"panel": "clips"}})"), A(A::Open{"clips", std::nullopt}));
    EXPECT_EQ(read_text<A>(R"({"ResizeSplit": {"path": [false, true], "size": {"Ratio": 0.25}}})"),
              A(A::ResizeSplit{{false, true}, SplitSize::ratio(0.25f)}));
    EXPECT_EQ(read_text<A>(R"({"ResizeStack": {"panel": "s"}})"), A(A::ResizeStack{"s", std::nullopt}));
    // A key the variant does not have is skipped.
    EXPECT_EQ(read_text<A>(R"({"Close": {"panel": "a", "rect": [1, 2, 3, 4]}})"), A(A::Close{"a"}));
    EXPECT_EQ(read_text<N>(R"({"Tabs": {"panels": ["a"], "active": 0, "colour": "red"}})"), tabs({"a"}));
    // Numbers of any JSON form become 32-bit floats; values are not checked here.
    EXPECT_EQ(read_text<A>(R"({"Float": {"panel": "a", "rect": [1, 2.5, -3, 1e300]}})"),
              A(A::Float{"a", {1, 2.5f, -3, std::numeric_limits<float>::infinity()}}));
}

// Pins the exact wording of read errors. Whoever changes the order in which the reader checks
// things will see it here, since several inputs have more than one fault.
TEST(LayoutJson, ReaderMessages) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
        // Selects the type to read into. It must match the text, because the message names the
        // expected type.
        enum Kind { Layout, Node, Entry, Floating, Location, Placement, Action } kind;
    };
    // Wraps a body as a Tabs node, so that a row shows only the part under test.
    const auto tabs_body = [](const char* body) { return std::string(R"({"Tabs": )") + body + "}"; };
    // The rows separate errors that look alike. For active, -1 is a wrong value but 1.5 is a wrong
    // type. Too few array elements names the expected length, while too many asks for fewer. The
    // two-key node fails on its key count although both bodies also lack fields. A bare "Tabs" is
    // a known name without a body, hence "unit variant" and not an unknown one. An empty Move
    // names panel, first in field order, though anchor sorts earlier.
    const Case cases[] = {
        {"layout without floating", R"({"root": null})", "missing field `floating`", Case::Layout},
        {"layout of wrong type", R"("x")", R"(invalid type: string "x", expected struct Layout)", Case::Layout},
        {"short layout array", "[null]", "invalid length 1, expected struct Layout with 2 elements", Case::Layout},
        {"long layout array", "[null, [], 1]", "invalid length 3, expected fewer elements in array", Case::Layout},
        {"entry without open", R"({"panel": "s"})", "missing field `open`", Case::Entry},
        {"short entry array", R"(["s", true])", "invalid length 2, expected struct StackEntry with 3 elements",
         Case::Entry},
        {"entry of wrong type", "true", "invalid type: boolean `true`, expected struct StackEntry", Case::Entry},
        {"short window array", R"([["a"], 0])", "invalid length 2, expected struct Floating with 3 elements",
         Case::Floating},
        {"window of wrong type", "7", "invalid type: integer `7`, expected struct Floating", Case::Floating},
        {"three-number rect", R"({"panels": ["a"], "active": 0, "rect": [1, 2, 3]})",
         "invalid length 3, expected an array of length 4", Case::Floating},
        {"five-number rect", R"({"panels": ["a"], "active": 0, "rect": [1, 2, 3, 4, 5]})",
         "invalid length 5, expected fewer elements in array", Case::Floating},
        {"rect of text", R"({"panels": ["a"], "active": 0, "rect": [1, 2, "3", 4]})",
         R"(invalid type: string "3", expected f32)", Case::Floating},
        {"negative active", R"({"panels": ["a"], "active": -1, "rect": [1, 2, 3, 4]})",
         "invalid value: integer `-1`, expected u64", Case::Floating},
        {"fractional active", tabs_body(R"({"panels": [], "active": 1.5})"),
         "invalid type: floating point `1.5`, expected u64", Case::Node},
        {"node with two keys", R"({"Tabs": {}, "Stack": {}})", "invalid value: map, expected map with a single key",
         Case::Node},
        {"node of wrong type", "5", "invalid type: integer `5`, expected string or map", Case::Node},
        {"unknown node", R"({"Grid": {}})", "unknown variant `Grid`, expected one of `Split`, `Tabs`, `Stack`",
         Case::Node},
        {"node name in lower case", R"({"tabs": {}})", "unknown variant `tabs`, expected one of `Split`, `Tabs`, `Stack`",
         Case::Node},
        {"node body array", tabs_body("[[], 0]"), "invalid type: sequence, expected struct variant", Case::Node},
        {"node as bare name", R"("Tabs")", "invalid type: unit variant, expected struct variant", Case::Node},
        {"split without second",
         R"({"Split": {"axis": "Vertical", "size": {"Ratio": 0.5}, "first": {"Tabs": {"panels": [], "active": 0}}}})",
         "missing field `second`", Case::Node},
        {"unknown axis",
         R"({"Split": {"axis": "Diagonal", "size": {"Ratio": 0.5}, "first": {"Stack": {"entries": []}}, "second": {"Stack": {"entries": []}}}})",
         "unknown variant `Diagonal`, expected one of `Horizontal`, `Vertical`", Case::Node},
        {"size as bare name",
         R"({"Split": {"axis": "Vertical", "size": "Ratio", "first": {"Stack": {"entries": []}}, "second": {"Stack": {"entries": []}}}})",
         "invalid type: unit variant, expected newtype variant", Case::Node},
        {"size of text",
         R"({"Split": {"axis": "Vertical", "size": {"FixedFirst": "5"}, "first": {"Stack": {"entries": []}}, "second": {"Stack": {"entries": []}}}})",
         R"(invalid type: string "5", expected f32)", Case::Node},
        {"unknown zone", R"({"Split": "Middle"})",
         "unknown variant `Middle`, expected one of `Center`, `Left`, `Right`, `Top`, `Bottom`", Case::Placement},
        {"tab as bare name", R"("Tab")", "invalid type: unit variant, expected struct variant", Case::Placement},
        {"short location array", R"([null, null, {"Tab": {}}, null])",
         "invalid length 4, expected struct Location with 6 elements", Case::Location},
        {"long location array", R"([null, null, {"Tab": {}}, null, null, [], 0])",
         "invalid length 7, expected fewer elements in array", Case::Location},
        {"location without placement", R"({"anchor": "a"})", "missing field `placement`", Case::Location},
        {"null sibling", R"({"placement": {"Tab": {}}, "sibling": null})", "invalid type: null, expected a sequence",
         Case::Location},
        {"stack of three", R"({"placement": {"Tab": {}}, "stack": [true, 1, 2]})",
         "invalid length 3, expected fewer elements in array", Case::Location},
        {"stack of one", R"({"placement": {"Tab": {}}, "stack": [true]})",
         "invalid length 1, expected a tuple of size 2", Case::Location},
        {"close without panel", R"({"Close": {}})", "missing field `panel`", Case::Action},
        {"move reports the first missing field in field order", R"({"Move": {}})", "missing field `panel`",
         Case::Action},
        {"move without placement", R"({"Move": {"panel": "a", "anchor": "b"}})", "missing field `placement`",
         Case::Action},
        {"unknown action", R"({"Jump": {}})",
         "unknown variant `Jump`, expected one of `Move`, `Float`, `Close`, `Activate`, `Open`, `OpenAt`, "
         "`MoveFloating`, `ResizeSplit`, `SetStackOpen`, `ResizeStack`",
         Case::Action},
        {"open with null panel", R"({"Open": {"panel": null}})", "invalid type: null, expected a string",
         Case::Action},
        {"path of numbers", R"({"ResizeSplit": {"path": [0, 1], "size": {"Ratio": 0.5}}})",
         "invalid type: integer `0`, expected a boolean", Case::Action},
    };
    // The texts must be valid JSON, since the messages under test come from read_json and not from
    // the parser.
    for (const auto& c : cases) {
        const qj::Value v = parse(c.text);
        // Declared outside the switch because each case reads into a different type; only the
        // result outlives the case.
        qj::Result<void> r;
        switch (c.kind) {
            case Case::Layout: { L out; r = read_json(v, out); break; }
            case Case::Node: { N out; r = read_json(v, out); break; }
            case Case::Entry: { StackEntry<Id> out; r = read_json(v, out); break; }
            case Case::Floating: { Floating<Id> out; r = read_json(v, out); break; }
            case Case::Location: { Loc out; r = read_json(v, out); break; }
            case Case::Placement: { Pl out; r = read_json(v, out); break; }
            case Case::Action: { A out; r = read_json(v, out); break; }
        }
        // Asserted, because error() may only be asked of a failed result.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message, c.message) << c.what;
    }
}

// Deep documents fail with a message; none of them may crash.
TEST(LayoutJson, NestingLimits) {
    // Far deeper than the text reader allows.
    std::string deep;
    // The objects are never closed, so the parse has to fail in any event; what matters is that it
    // returns an error at this depth. The wording is left open and only required to be non-empty.
    for (int i = 0; i < 100000; ++i) deep += R"({"Split":{"axis":"Vertical","size":{"Ratio":0.5},"first":)";
    const auto parsed = qj::parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().message.empty());

    // A value built in memory deeper than any text the reader accepts.
    qj::Value node = parse(R"({"Tabs": {"panels": ["leaf"], "active": 0}})");
    // Each round makes the previous tree the first child of a new split, so the leaf ends up under
    // 1000 splits. This goes past the text parser and tests the bound in read_json itself.
    for (int i = 0; i < 1000; ++i) {
        qj::Value split = qj::Value::object();
        // The tree is moved in, which leaves node unusable until the assignment at the end of the
        // round. In the brace lists, a list of pairs that start with a string becomes an object.
        split["Split"] = {{"axis", "Vertical"}, {"size", {{"Ratio", 0.5}}}, {"first", std::move(node)},
                          {"second", {{"Stack", {{"entries", qj::Value::array()}}}}}};
        node = std::move(split);
    }
    N out;
    const auto r = read_json(node, out);
    ASSERT_FALSE(r);
    // This message comes from the read, before any call to validate.
    EXPECT_EQ(r.error().message, "docking layout exceeds its size or depth limit");

    // Within the reader's own bound a deep tree reads, and validation refuses it.
    qj::Value medium = parse(R"({"Tabs": {"panels": ["leaf"], "active": 0}})");
    // The same construction with 100 rounds. Together the two loops place the reader's bound
    // somewhere from 100 up to, but not including, 1000 nested splits.
    for (int i = 0; i < 100; ++i) {
        qj::Value split = qj::Value::object();
        split["Split"] = {{"axis", "Vertical"}, {"size", {{"Ratio", 0.5}}}, {"first", std::move(medium)},
                          {"second", {{"Stack", {{"entries", qj::Value::array()}}}}}};
        medium = std::move(split);
    }
    L deep_layout;
    // The read has to succeed here, or the check below would not show that validate applies a
    // stricter limit than the reader.
    ASSERT_TRUE(read_json(qj::Value{{"root", medium}, {"floating", qj::Value::array()}}, deep_layout));
    EXPECT_EQ(deep_layout.validate(), std::unexpected(DockError::LimitExceeded));
}

TEST(LayoutJson, HugeTreeReadsAndIsRefusedByValidation) {
    // 2^15 - 1 nodes, written and read back, then refused for its size.
    std::function<N(int)> build = [&](int levels) -> N {
        // One level is a single empty tab node, and each further level doubles the tree and adds a
        // split: build(2) has 3 nodes, build(15) has 16384 leaves and 16383 splits, 32767 in all.
        if (levels == 1) return tabs({});
        return hsplit(build(levels - 1), build(levels - 1));
    };
    // The tree is only 15 levels deep, far less than the 100 that read in the test above, so depth
    // does not get in the way of the read.
    const L huge = layout(build(15));
    const std::string text = qj::to_text_of(huge, qj::Style::Compact);
    const auto back = read_text<L>(text);
    // Asserted before back is dereferenced below.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, huge);
    // Neither writing nor reading applies the node limit, so a caller that loads a layout has to
    // call validate to have it enforced.
    EXPECT_EQ(back->validate(), std::unexpected(DockError::LimitExceeded));
}

}  // namespace
}  // namespace wexel_ui::testing

// The UI settings record: defaults, both JSON forms, the lenient reader and its
// messages, the start-up repair of the workspaces, "ui.set" merging and the
// small record operations.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/layout/ui_settings.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::gui {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// UiState and outside the anonymous one below. Without it a failed comparison would not show the
// settings as readable JSON. It goes through to_value, which replaces a non-finite window size, so
// such a size is not visible in the printed text.
void PrintTo(const UiState& s, std::ostream* os) { *os << json::to_text(to_value(s), json::Style::Compact); }

namespace {

// The keys in declaration order, as the file lists them.
const std::vector<std::string> kKeyOrder = {
    "docking", "mix_docking", "window", "show_tracks_list", "show_clip_list", "show_transport",
    "show_memory_locations", "show_big_counter", "show_undo_history", "show_session_info", "show_audio_health",
    "show_about", "show_midi_editor", "show_universe", "narrow_mix", "mix_views", "edit_views", "plugin_windows",
    "renderbay", "status", "show_automation", "show_color_palette", "show_disk_usage", "show_system_usage",
    "show_task_manager", "show_metadata", "show_event_list", "show_midi_keyboard", "show_workspace",
    "show_configurations", "show_playback_engine", "show_io_setup", "show_shortcuts", "show_clip_effects",
    "show_vevu_zudavaroz", "show_tempo_ops", "show_time_ops", "show_midi_ops", "show_rtp", "show_score",
    "show_search", "show_video", "show_video_universe", "video_burn_in", "workspace_dir", "configurations", "theme",
    "window_size", "window_maximized", "ui_scale"};

// Every key whose value is a flag, with its default.
const std::vector<std::pair<std::string, bool>> kFlags = {
    {"show_tracks_list", true},       {"show_clip_list", true},        {"show_transport", false},
    {"show_memory_locations", false}, {"show_big_counter", false},     {"show_undo_history", false},
    {"show_session_info", false},     {"show_audio_health", false},    {"show_about", false},
    {"show_midi_editor", false},      {"show_universe", false},        {"narrow_mix", false},
    {"show_automation", false},       {"show_color_palette", false},   {"show_disk_usage", false},
    {"show_system_usage", false},     {"show_task_manager", false},    {"show_metadata", false},
    {"show_event_list", false},       {"show_midi_keyboard", false},   {"show_workspace", false},
    {"show_configurations", false},   {"show_playback_engine", false}, {"show_io_setup", false},
    {"show_shortcuts", false},        {"show_clip_effects", false},    {"show_vevu_zudavaroz", false},
    {"show_tempo_ops", false},        {"show_time_ops", false},        {"show_midi_ops", false},
    {"show_rtp", false},              {"show_score", false},           {"show_search", false},
    {"show_video", false},            {"show_video_universe", false},  {"video_burn_in", false},
    {"window_maximized", false},
};

// Written out by hand instead of being built from Workspace::defaults(), so a change to the
// built-in layout makes the Defaults test fail. The tree nests three splits: midi takes a fixed
// 346 below the rest, tracks a fixed 168 at the front, and clips a fixed 230 after the canvas. The
// raw strings join into one JSON text, so each break must fall between tokens.
constexpr const char* kEditDefault =
    R"({"layout":{"root":{"Split":{"axis":"Vertical","size":{"FixedSecond":346.0},)"
    R"("first":{"Split":{"axis":"Horizontal","size":{"FixedFirst":168.0},"first":{"Tabs":{"panels":["tracks"],"active":0}},)"
    R"("second":{"Split":{"axis":"Horizontal","size":{"FixedSecond":230.0},"first":{"Tabs":{"panels":["canvas"],"active":0}},)"
    R"("second":{"Tabs":{"panels":["clips"],"active":0}}}}}},"second":{"Tabs":{"panels":["midi"],"active":0}}}},)"
    R"("floating":[{"panels":["memory"],"active":0,"rect":[160.0,120.0,480.0,280.0]},)"
    R"({"panels":["history"],"active":0,"rect":[680.0,120.0,260.0,300.0]}]},"hidden":[]})";

// Differs from the Edit default in that clips and midi are hidden, because the Mix workspace
// refuses to show them. Their hidden entries keep the sizes they have in the Edit layout, 230 and
// 346, together with an anchor and siblings that describe a place in the tree. StartUpRepair edits
// this text by index, so the order of the floating and hidden entries matters.
constexpr const char* kMixDefault =
    R"({"layout":{"root":{"Split":{"axis":"Horizontal","size":{"FixedFirst":168.0},)"
    R"("first":{"Tabs":{"panels":["tracks"],"active":0}},"second":{"Tabs":{"panels":["canvas"],"active":0}}}},)"
    R"("floating":[{"panels":["memory"],"active":0,"rect":[160.0,120.0,480.0,280.0]},)"
    R"({"panels":["history"],"active":0,"rect":[680.0,120.0,260.0,300.0]}]},)"
    R"("hidden":[["clips",{"floating":null,"anchor":"canvas","placement":{"Split":"Right"},)"
    R"("size":{"FixedSecond":230.0},"stack":null,"sibling":["canvas"]}],)"
    R"(["midi",{"floating":null,"anchor":"tracks","placement":{"Split":"Bottom"},)"
    R"("size":{"FixedSecond":346.0},"stack":null,"sibling":["tracks","canvas"]}]]})";

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns one. On bad text the failure is recorded and an empty Value goes back, so the
// caller still runs and may report further failures.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Builds the default document from literals and the two tables, never from UiState, so that it can
// check to_value independently. The 37 flags of kFlags and the 13 keys set by name make up the 50
// keys. A new setting has to be added here as well as to kKeyOrder.
json::Value expected_defaults() {
    json::Value v = json::Value::object();
    v["docking"] = parse(kEditDefault);
    v["mix_docking"] = parse(kMixDefault);
    v["window"] = "Edit";
    for (const auto& [flag, value] : kFlags) v[flag] = value;
    v["mix_views"] = {"inserts_ae", "sends_ae", "io", "color"};
    v["edit_views"] = {"color"};
    v["plugin_windows"] = json::Value::array();
    v["renderbay"] = nullptr;
    v["status"] = "";
    v["workspace_dir"] = "";
    v["configurations"] = json::Value::array();
    v["theme"] = "dark";
    v["window_size"] = {1600.0, 1000.0};
    v["ui_scale"] = 1.0;
    return v;
}

// A document that sets every one of the 50 keys to something other than its default.
json::Value every_key_changed() {
    json::Value v = json::Value::object();
    // Starts from the default workspace and changes three parts of it: the rectangle of the first
    // floating group, the hidden list and the tree. The result must still be a valid workspace,
    // because EveryKeyRoundTrips also runs validate_ui_state on it.
    json::Value docking = parse(kEditDefault);
    docking["layout"]["floating"][0]["rect"] = {10.0, 20.0, 300.0, 400.0};
    docking["hidden"] = parse(R"([["tracks", {"floating": null, "anchor": null, "placement": {"Tab": {"before": null}},)"
                              R"("size": null, "stack": [false, 12.5], "sibling": []}]])");
    // Tracks is hidden, so it leaves the tree: the left split collapses.
    docking["layout"]["root"]["Split"]["first"] =
        docking["layout"]["root"]["Split"]["first"]["Split"]["second"];
    v["docking"] = docking;
    json::Value mix = parse(kMixDefault);
    // The double braces make an object with the single key Ratio, since the JSON library reads a
    // list of pairs that start with a string as an object. The default here is FixedFirst, so this
    // also covers the other kind of split size.
    mix["layout"]["root"]["Split"]["size"] = {{"Ratio", 0.25}};
    v["mix_docking"] = mix;
    v["window"] = "Mix";
    // Inverting each default guarantees a difference whichever way the flag starts:
    // show_tracks_list becomes false and show_transport becomes true.
    for (const auto& [flag, value] : kFlags) v[flag] = !value;
    v["mix_views"] = {"io", "comments", "eq_curve"};
    v["edit_views"] = json::Value::array();
    // 18446744073709551615 is the largest unsigned 64-bit value and equals
    // PluginWindow::kInstrumentSlot. It would be damaged by a reader or writer that went through a
    // signed integer or a double.
    v["plugin_windows"] = parse("[[3, 0], [18446744073709551615, 18446744073709551615]]");
    v["renderbay"] = "renderbay.reverse";
    v["status"] = "Could not save the preset";
    // The quotes and the line break need escaping in the file, so the round trip covers that too.
    v["workspace_dir"] = "/home/me/Sounds \"quoted\"\n";
    // A snapshot holds arbitrary JSON: the second one is a bare 7, and the first has a key that is
    // no setting. Reading the settings must carry both through unchanged.
    v["configurations"] = parse(R"([["Configuration 1", {"window": "Mix", "nested": [1, null, {"x": true}]}], ["b", 7]])");
    v["theme"] = "light";
    // 1280.5 and the scale 1.25 are exact as 32-bit floats, so to_value gives back the same
    // doubles and the document can be compared for equality. A value such as 1.1 would come back
    // as 1.100000023841858 and break that comparison.
    v["window_size"] = {1280.5, 720.0};
    v["ui_scale"] = 1.25;
    return v;
}

// The top-level keys of the pretty text in the order written.
std::vector<std::string> top_level_keys(const std::string& text) {
    std::vector<std::string> keys;
    std::size_t pos = 0;
    // Matches a line break, exactly two spaces and a quote. Nested keys are indented by at least
    // four spaces, so the third character after the break is a space and they do not match. Line
    // breaks inside strings are escaped in JSON and cannot match either.
    while ((pos = text.find("\n  \"", pos)) != std::string::npos) {
        // Skips the four matched characters, so pos stands on the first letter of the key and the
        // next search cannot find the same place again.
        pos += 4;
        const std::size_t end = text.find('"', pos);
        keys.push_back(text.substr(pos, end - pos));
    }
    return keys;
}

// What the settings store does at start-up: drop a workspace that does not read
// or validate, then read the record and validate both workspaces.
std::expected<UiState, std::string> read_with_repair(const json::Value& file) {
    // Works on a copy, because dropping a workspace must not change the caller's document.
    json::Value v = file;
    if (v.is_object()) {
        for (const char* key : {"docking", "mix_docking"}) {
            // check_workspace_entry returns a message when there is a problem, so a true result
            // means the entry has to go. The contains test comes first because indexing a missing
            // key of a non-const object would insert a null under it.
            if (v.contains(key) && check_workspace_entry(key, v[key])) v.erase(key);
        }
    }
    // An erased workspace is now simply absent, so the reader fills in the default for that
    // window. A wrong value under some other key still fails here, as nothing repairs it.
    auto state = read_ui_state(v);
    if (!state) return state;
    // Reading checks kinds and shapes, while this step checks the rules of the layouts. Its
    // optional message is turned into the error of the result.
    if (auto problem = validate_ui_state(*state)) return std::unexpected(*problem);
    return state;
}

// Ties together three sources of the defaults: UiState::defaults(), a plainly constructed UiState
// and the hand-written document. The later checks name a few fields directly, among them the Mix
// workspace, whose default comes from docking::mix_default() and not from Workspace::defaults().
TEST(UiSettings, Defaults) {
    const UiState d = UiState::defaults();
    EXPECT_EQ(d, UiState{});
    EXPECT_EQ(to_value(d), expected_defaults());
    EXPECT_EQ(d.docking, Workspace::defaults());
    EXPECT_EQ(d.mix_docking, docking::mix_default());
    EXPECT_FALSE(validate_ui_state(d));
    EXPECT_EQ(d.theme, ThemeMode::Dark);
    EXPECT_EQ(d.window, MainWindow::Edit);
}

TEST(UiSettings, FileFormListsEveryKeyInOrder) {
    UiState s;
    // The default list is empty and would be written as [] on one line. One entry is needed to see
    // how a pair inside a list is indented.
    s.plugin_windows = {PluginWindow{4, 2}};
    const std::string text = to_pretty_text(s);
    EXPECT_EQ(top_level_keys(text), kKeyOrder);
    EXPECT_TRUE(text.starts_with("{\n  \"docking\": {\n    \"layout\": {\n      \"root\": {\n        \"Split\": {"));
    EXPECT_TRUE(text.ends_with("\n  \"window_maximized\": false,\n  \"ui_scale\": 1.0\n}"));
    EXPECT_NE(text.find("\n  \"renderbay\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"window_size\": [\n    1600.0,\n    1000.0\n  ],\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"plugin_windows\": [\n    [\n      4,\n      2\n    ]\n  ],\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"edit_views\": [\n    \"color\"\n  ],\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"configurations\": [],\n"), std::string::npos);
    EXPECT_EQ(write_ui_pretty(s), text);

    // The value form lists the keys alphabetically.
    const std::string compact = json::to_text(to_value(s), json::Style::Compact);
    EXPECT_TRUE(compact.starts_with(R"({"configurations":[],"docking":{"hidden":[],"layout":)"));
    EXPECT_TRUE(compact.ends_with(
        R"("window":"Edit","window_maximized":false,"window_size":[1600.0,1000.0],"workspace_dir":""})"));
}

TEST(UiSettings, FloatsInBothForms) {
    UiState s;
    s.ui_scale = 1.1f;
    // A width that is finite next to a height that is not: the size counts as one setting, so
    // 1280.3 is dropped along with the infinite height and the file holds 1600 by 1000.
    s.window_size = WindowSize{1280.3f, std::numeric_limits<float>::infinity()};
    const std::string text = to_pretty_text(s);
    EXPECT_NE(text.find("\"ui_scale\": 1.1\n"), std::string::npos);
    // A non-finite size would be written as null and make the file unreadable, so
    // the size is written as the default.
    EXPECT_NE(text.find("\"window_size\": [\n    1600.0,\n    1000.0\n  ]"), std::string::npos);
    const json::Value v = to_value(s);
    // The two forms write the same float differently. The value form widens it to a double, giving
    // 1.100000023841858, while the file form uses the shortest text that identifies the 32-bit
    // value, giving 1.1.
    EXPECT_EQ(v["ui_scale"].get<double>(), static_cast<double>(1.1f));
    EXPECT_NE(json::to_text(v, json::Style::Compact).find(R"("ui_scale":1.100000023841858)"), std::string::npos);
    EXPECT_EQ(v["window_size"][1].get<double>(), 1000.0);
    // Read back, the shortest text gives the same 32-bit value.
    auto back = read_ui_state(parse(R"({"ui_scale": 1.1, "window_size": [1280.3, 2]})"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ui_scale, 1.1f);
    EXPECT_EQ(back->window_size, (WindowSize{1280.3f, 2.0f}));
}

TEST(UiSettings, NumbersBeyondTheFloatRangeReadAsTheDefaultsTheWriterKeeps) {
    // 7e57 and 1e39 are finite JSON numbers but infinite as 32-bit floats.
    auto read = read_ui_state(parse(R"({"ui_scale": 1e39, "window_size": [1280.5, 7e57]})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ui_scale, UiState{}.ui_scale);
    EXPECT_EQ(read->window_size, WindowSize{});
    // Writing and reading once more must give the same record, so a replaced number settles at its
    // default after the first read.
    EXPECT_EQ(read_ui_state(parse(to_pretty_text(*read))), *read);
}

TEST(UiSettings, EveryKeyRoundTrips) {
    const json::Value doc = every_key_changed();
    // Stops the test when a key was added to the settings but not to the test document. Otherwise
    // the new key would go through untested.
    ASSERT_EQ(doc.size(), kUiKeyCount);
    const auto state = read_ui_state(doc);
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(validate_ui_state(*state)) << *validate_ui_state(*state);
    // Nothing read fell back to a default.
    for (const auto& key : kKeyOrder) EXPECT_NE(doc[key], expected_defaults()[key]) << key;

    // Two forms are written and each is read back. Comparing with doc catches a key that is lost
    // in writing, and comparing with the record catches one that is lost in reading.
    EXPECT_EQ(to_value(*state), doc);
    const auto text = to_pretty_text(*state);
    EXPECT_EQ(parse(text), doc);
    EXPECT_EQ(read_ui_state(parse(text)), *state);
    EXPECT_EQ(read_ui_state(to_value(*state)), *state);

    // A few fields checked directly, so a mistake shared by reader and writer shows.
    EXPECT_EQ(state->window, MainWindow::Mix);
    EXPECT_EQ(state->theme, ThemeMode::Light);
    EXPECT_FALSE(state->show_tracks_list);
    EXPECT_TRUE(state->video_burn_in);
    // Both numbers of the second pair are checked against the constant, which confirms that the
    // full 64-bit value survived the reader.
    EXPECT_EQ(state->plugin_windows[1], (PluginWindow{PluginWindow::kInstrumentSlot, PluginWindow::kInstrumentSlot}));
    EXPECT_EQ(state->renderbay, "renderbay.reverse");
    EXPECT_EQ(state->window_size, (WindowSize{1280.5f, 720.0f}));
    EXPECT_EQ(state->ui_scale, 1.25f);
    EXPECT_EQ(state->configurations[1].name, "b");
    EXPECT_EQ(state->configurations[1].snapshot.value(), json::Value(7));
    ASSERT_EQ(state->docking.hidden.size(), 1u);
    EXPECT_EQ(state->docking.hidden[0].location.stack, (wexel_ui::StackState{false, 12.5f}));
}

TEST(UiSettings, LenientReads) {
    const UiState d = UiState::defaults();
    struct Case {
        const char* text;
        UiState expected;
    };
    // Gives a copy of the defaults with one change applied, so each case states just what its
    // document alters and the comparison proves that the other settings stayed as they were.
    const auto with = [&](auto change) {
        UiState s = d;
        change(s);
        return s;
    };
    // Absent keys keep their defaults and unknown keys are ignored, whatever they hold. Keys match
    // exactly, so Show_About, or show_about with a trailing space, is unknown and its wrong kind
    // does no harm. A choice may be a string or a map with one key and null, and whole numbers are
    // accepted where floats are stored.
    const Case cases[] = {
        {"{}", d},
        {"[]", d},
        {R"({"theme": "light", "show_transport": true})", with([](UiState& s) {
             s.theme = ThemeMode::Light;
             s.show_transport = true;
         })},
        {R"({"window": "Mix", "no_such_key": {"deep": [1, 2, 3]}})", with([](UiState& s) { s.window = MainWindow::Mix; })},
        {R"({"window": {"Mix": null}, "theme": {"system": null}})", with([](UiState& s) {
             s.window = MainWindow::Mix;
             s.theme = ThemeMode::System;
         })},
        {R"({"renderbay": null})", d},
        {R"({"renderbay": "x"})", with([](UiState& s) { s.renderbay = "x"; })},
        {R"({"ui_scale": 2})", with([](UiState& s) { s.ui_scale = 2.0f; })},
        {R"({"window_size": [800, 600.5]})", with([](UiState& s) { s.window_size = {800.0f, 600.5f}; })},
        {R"({"Show_About": 5, "show_about ": "x"})", d},
        {R"({"configurations": [["a", null]]})", with([](UiState& s) { s.configurations = {{"a", JsonSnapshot()}}; })},
        // A workspace without its layout takes the Edit layout, also as the Mix workspace.
        {R"({"mix_docking": {"hidden": []}})", with([](UiState& s) { s.mix_docking = Workspace::defaults(); })},
        {R"([{}, [], "Mix"])", with([](UiState& s) {
             // In an array the position selects the key, in the order of kKeyOrder: docking,
             // mix_docking, window. The empty object and the empty array are both workspaces
             // without a layout, and the positions after the third keep their defaults.
             s.mix_docking = Workspace::defaults();
             s.window = MainWindow::Mix;
         })},
    };
    for (const auto& c : cases) {
        const auto r = read_ui_state(parse(c.text));
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.text;
    }

    // An array form with every position.
    json::Value positional = json::Value::array();
    const json::Value doc = every_key_changed();
    // Lists the values in kKeyOrder, which ties the array form to the same order as the file form.
    // Moving a setting in the declaration changes what an existing array means.
    for (const auto& key : kKeyOrder) positional.push_back(doc[key]);
    EXPECT_EQ(read_ui_state(positional), read_ui_state(doc));
}

TEST(UiSettings, WrongKindFailsTheWholeRead) {
    struct Case {
        std::string key;
        std::string value;
        std::string message;
    };
    // The messages are compared word for word, so the table fixes their wording as well as the
    // refusal. It separates a wrong kind from a wrong length and from a value out of range: -2 is
    // an integer but no u64, while 2.0 is refused as a floating point number although it is whole.
    std::vector<Case> cases = {
        {"docking", "5", "invalid type: integer `5`, expected struct Workspace"},
        {"mix_docking", R"("x")", R"(invalid type: string "x", expected struct Workspace)"},
        {"window", R"("mix")", "unknown variant `mix`, expected one of `Edit`, `Mix`"},
        {"window", R"({"Mix": null, "Edit": null})", "invalid value: map, expected map with a single key"},
        {"window", "0", "invalid type: integer `0`, expected string or map"},
        {"mix_views", R"(["io", 3])", "invalid type: integer `3`, expected a string"},
        {"edit_views", R"("color")", R"(invalid type: string "color", expected a sequence)"},
        {"plugin_windows", "[[1]]", "invalid length 1, expected a tuple of size 2"},
        {"plugin_windows", "[[1, -2]]", "invalid value: integer `-2`, expected u64"},
        {"plugin_windows", "[[1, 2.0]]", "invalid type: floating point `2.0`, expected u64"},
        {"renderbay", "7", "invalid type: integer `7`, expected a string"},
        {"status", "null", "invalid type: null, expected a string"},
        {"workspace_dir", "false", "invalid type: boolean `false`, expected a string"},
        {"configurations", R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
        {"configurations", "[[1, {}]]", "invalid type: integer `1`, expected a string"},
        {"configurations", R"({"a": 1})", "invalid type: map, expected a sequence"},
        {"theme", R"("Dark")", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {"theme", "null", "invalid type: null, expected string or map"},
        {"window_size", "[800]", "invalid length 1, expected an array of length 2"},
        {"window_size", "[800, 600, 1]", "invalid length 3, expected fewer elements in array"},
        {"window_size", R"([800, "600"])", R"(invalid type: string "600", expected f32)"},
        {"window_size", "800", "invalid type: integer `800`, expected an array of length 2"},
        {"ui_scale", R"("1")", R"(invalid type: string "1", expected f32)"},
        {"ui_scale", "null", "invalid type: null, expected f32"},
    };
    // Adds three cases for each of the 37 flags, 111 in all. Neither 1, null nor the text "true"
    // is taken for a boolean, and null does not count as an absent key.
    for (const auto& [flag, value] : kFlags) {
        cases.push_back({flag, "1", "invalid type: integer `1`, expected a boolean"});
        cases.push_back({flag, "null", "invalid type: null, expected a boolean"});
        cases.push_back({flag, R"("true")", R"(invalid type: string "true", expected a boolean)"});
    }
    for (const auto& c : cases) {
        // Among valid keys, so the bad one alone decides.
        json::Value doc = json::Value{{"theme", "light"}, {"show_about", true}, {"workspace_dir", "x"}};
        // Adds the bad value, or replaces the valid one when the key is theme, show_about or
        // workspace_dir.
        doc[c.key] = parse(c.value);
        const auto r = read_ui_state(doc);
        ASSERT_FALSE(r) << c.key << " = " << c.value;
        EXPECT_EQ(r.error(), c.message) << c.key << " = " << c.value;
    }
    // Every one of the 50 keys is covered above.
    for (const auto& key : kKeyOrder) {
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.key == key; })) << key;
    }

    // An array is not among these wrong kinds, because the reader accepts it as the positional
    // form.
    const std::pair<const char*, const char*> whole[] = {
        {R"("settings")", R"(invalid type: string "settings", expected struct UiState)"},
        {"null", "invalid type: null, expected struct UiState"},
    };
    for (const auto& [text, message] : whole) EXPECT_EQ(read_ui_state(parse(text)), std::unexpected(std::string(message)));
    // Holds the 50 default values and one extra, 51 in total. The values before the extra one are
    // valid, so the length alone causes the error.
    json::Value too_long = json::Value::array();
    for (const auto& key : kKeyOrder) too_long.push_back(expected_defaults()[key]);
    too_long.push_back(1);
    EXPECT_EQ(read_ui_state(too_long), std::unexpected(std::string("invalid length 51, expected fewer elements in array")));
}

TEST(UiSettings, StartUpRepair) {
    // Each broken workspace should break a single rule. The path leads to the tab group that holds
    // the canvas, which is replaced by history. The floating group with history is then erased,
    // since the panel would otherwise occur twice and could be refused for that instead.
    json::Value without_canvas = parse(kEditDefault);
    without_canvas["layout"]["root"]["Split"]["first"]["Split"]["second"]["Split"]["first"]["Tabs"]["panels"] = {"history"};
    without_canvas["layout"]["floating"].erase(1);
    // Clips moves into the first floating group and its hidden entry is erased, so the panel has
    // one location and the sole objection is that it shows in the Mix window.
    json::Value mix_with_clips = parse(kMixDefault);
    mix_with_clips["layout"]["floating"][0]["panels"] = {"memory", "clips"};
    mix_with_clips["hidden"].erase(0);

    const UiState d = UiState::defaults();
    struct Case {
        const char* name;
        json::Value file;
        UiState expected;
    };
    // The theme and the status differ from the defaults to show that dropping a workspace leaves
    // the other settings of the file alone.
    UiState light_kept = d;
    light_kept.theme = ThemeMode::Light;
    light_kept.status = "kept";
    // A Mix workspace given as {} ends as the Mix default here, unlike in LenientReads. It reads
    // as the Edit layout, the check refuses that for the Mix window, and the erased key then takes
    // its own default.
    const std::vector<Case> cases = {
        {"empty object", parse("{}"), d},
        {"edit workspace without its document view",
         json::Value{{"docking", without_canvas}, {"theme", "light"}, {"status", "kept"}}, light_kept},
        {"mix workspace showing clips", json::Value{{"mix_docking", mix_with_clips}, {"theme", "light"}, {"status", "kept"}},
         light_kept},
        {"mix workspace without layout", json::Value{{"mix_docking", json::Value::object()}}, d},
        {"workspaces of the wrong kind", json::Value{{"docking", 5}, {"mix_docking", "x"}, {"theme", "light"}, {"status", "kept"}},
         light_kept},
        {"workspace with a bad hidden panel",
         json::Value{{"docking", {{"hidden", parse(R"([["canvas", {"placement": {"Tab": {}}}]])")}}}}, d},
    };
    for (const auto& c : cases) {
        const auto r = read_with_repair(c.file);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.name;
    }

    // Wrong kinds in every key: the two workspaces are repaired, and the first
    // other wrong key (in the object's key order) fails the read.
    json::Value all_wrong = json::Value::object();
    // 42 is the wrong kind for all keys except ui_scale, which accepts a whole number.
    for (const auto& key : kKeyOrder) all_wrong[key] = 42;
    const auto error_of = [](const json::Value& file) {
        const auto r = read_with_repair(file);
        return r ? std::string("(read)") : r.error();
    };
    // Keys are visited alphabetically. configurations comes first and wants a sequence. Once the
    // three list keys are gone, the next wrong key is narrow_mix, which wants a boolean.
    EXPECT_EQ(error_of(all_wrong), "invalid type: integer `42`, expected a sequence");
    for (const char* key : {"configurations", "edit_views", "mix_views"}) all_wrong.erase(key);
    EXPECT_EQ(error_of(all_wrong), "invalid type: integer `42`, expected a boolean");
    // Removing both workspaces by hand gives the same message as leaving them to the repair, so
    // the repair acts as if the keys had never been there.
    all_wrong.erase("docking");
    all_wrong.erase("mix_docking");
    EXPECT_EQ(error_of(all_wrong), "invalid type: integer `42`, expected a boolean");
    // Only the two workspaces are ever repaired.
    json::Value only_workspaces_wrong = json::Value{{"docking", 42}, {"mix_docking", 42}};
    EXPECT_EQ(read_with_repair(only_workspaces_wrong), d);
    EXPECT_EQ(check_workspace_entry("docking", 42), "invalid type: integer `42`, expected struct Workspace");
    EXPECT_EQ(check_workspace_entry("mix_docking", parse(kEditDefault)), "Clips and MIDI panels belong to the Edit window");
    EXPECT_EQ(check_workspace_entry("docking", parse(kEditDefault)), std::nullopt);
    EXPECT_EQ(check_workspace_entry("mix_docking", parse(kMixDefault)), std::nullopt);
}

TEST(UiSettings, SavedFileDropsTransientKeys) {
    UiState s;
    s.plugin_windows = {{1, 0}, {2, PluginWindow::kInstrumentSlot}};
    s.status = "Settings could not be saved: disk full";
    s.show_about = true;
    UiState saved = s;
    // Clears the copy that is about to be saved, never the live record, or saving would close the
    // plug-in windows and wipe the status on screen. The keys stay in the file with empty values,
    // and show_about is kept.
    clear_transient(saved);
    const json::Value file = parse(*write_ui_pretty(saved));
    EXPECT_EQ(file["plugin_windows"], json::Value::array());
    EXPECT_EQ(file["status"], "");
    EXPECT_EQ(file["show_about"], true);
    // The live record keeps them.
    EXPECT_EQ(s.plugin_windows.size(), 2u);
}

// Deepest nesting of arrays and objects in a JSON text (outside strings).
std::size_t nesting_of(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // and brackets after it are not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A workspace as deep as the docking limits allow: a chain of splits down to
// depth 64, where a stack (the deepest form) and the document view sit.
Workspace deepest_workspace() {
    using docking::Node;
    using docking::Panel;
    // The innermost split sits at depth 63 and its two children at depth 64, counting the root as
    // 1. Just Tracks and Canvas are used, so the same tree is valid for the Mix window too, which
    // refuses clips and midi.
    Node node = docking::split(wexel_ui::SplitAxis::Vertical, wexel_ui::SplitSize::ratio(0.5f),
                               Node::stack({{Panel::Tracks, false, 40.0f}}), Node::tabs({Panel::Canvas}));
    // Wraps the tree from the inside out. The 62 rounds add one split each, which makes 63 splits
    // above the deepest leaves. The empty tab groups fill the other side of each split without
    // repeating a panel.
    for (int depth = 62; depth >= 1; --depth) {
        node = docking::split(wexel_ui::SplitAxis::Horizontal, wexel_ui::SplitSize::fixed_first(10.0f), Node::tabs({}),
                              std::move(node));
    }
    Workspace ws;
    ws.layout.root = std::move(node);
    return ws;
}

// Every record that validates is written as a file the settings reader accepts,
// even with the deepest layouts inside a saved window configuration.
TEST(UiSettings, DeepestValidSettingsFitTheFileReader) {
    UiState s;
    s.docking = deepest_workspace();
    s.mix_docking = deepest_workspace();
    ASSERT_FALSE(validate_ui_state(s)) << *validate_ui_state(s);
    // The snapshot holds both workspaces again, now inside the configurations list, a pair and the
    // snapshot object. That puts them three levels deeper than in the record itself, which makes
    // this the deepest part of the file.
    ASSERT_TRUE(s.save_configuration(true));
    // One level deeper is refused.
    Workspace too_deep = deepest_workspace();
    // One more split around the root moves the deepest leaves from depth 64 to 65, just past the
    // limit. This confirms that deepest_workspace really reaches the limit, so the test measures
    // the worst case.
    too_deep.layout.root = docking::split(wexel_ui::SplitAxis::Vertical, wexel_ui::SplitSize::ratio(0.5f),
                                          docking::Node::tabs({}), std::move(*too_deep.layout.root));
    EXPECT_EQ(too_deep.validate(), std::unexpected(std::string("docking layout exceeds its size or depth limit")));

    const std::string text = to_pretty_text(s);
    // Deeper than the JSON reader's general default, so the settings file needs its own bound.
    EXPECT_GT(nesting_of(text), json::ParseOptions{}.max_depth);
    // The bound must grow if the docking depth limit or the nesting of snapshots grows. Otherwise
    // a valid record could be saved but not loaded again.
    EXPECT_LE(nesting_of(text), kUiJsonMaxDepth);
    const auto parsed = json::parse(text, json::ParseOptions{kUiJsonMaxDepth, false});
    ASSERT_TRUE(parsed) << json::describe_with_position(parsed.error());
    const auto back = read_ui_state(*parsed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    EXPECT_FALSE(validate_ui_state(*back));
    EXPECT_FALSE(check_workspace_entry("docking", (*parsed)["docking"]));
    EXPECT_FALSE(check_workspace_entry("mix_docking", (*parsed)["mix_docking"]));

    // A document nested past the bound fails with a message.
    std::string deeper(kUiJsonMaxDepth + 1, '[');
    deeper.append(kUiJsonMaxDepth + 1, ']');
    const auto refused = json::parse(deeper, json::ParseOptions{kUiJsonMaxDepth, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
}

TEST(UiSettings, UiSetMerges) {
    UiState s;
    s.status = "kept";
    s.show_about = true;

    auto r = ui_set(s, parse(R"({"theme": "light", "unknown": [1]})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.theme, ThemeMode::Light);
    EXPECT_EQ(s.status, "kept");
    EXPECT_TRUE(s.show_about);
    // The answer holds the complete merged settings under the single key ui, not just the keys
    // that were sent.
    EXPECT_EQ((*r)["ui"], to_value(s));
    EXPECT_EQ(r->size(), 1u);

    // Whole values replace: a workspace given as {} is the Edit default again.
    ASSERT_TRUE(s.docking.apply(docking::Action::Close{docking::Panel::Tracks}));
    ASSERT_TRUE(ui_set(s, parse(R"({"docking": {}, "mix_views": []})")));
    EXPECT_EQ(s.docking, Workspace::defaults());
    EXPECT_TRUE(s.mix_views.empty());

    // Parameters that are not an object change nothing and succeed.
    const UiState before = s;
    // read_ui_state takes an array as positional values, but ui_set does not: the same text would
    // fail there, since 1 is no workspace.
    ASSERT_TRUE(ui_set(s, parse("[1, 2]")));
    EXPECT_EQ(s, before);

    // Errors from reading carry the prefix "bad ui state: ", while errors from validation are
    // passed on as they are. Nothing is repaired here: {"mix_docking": {}} becomes the Edit layout
    // and is refused, where start-up would fall back to the default.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"show_about": 1, "theme": "dark"})", "bad ui state: invalid type: integer `1`, expected a boolean"},
        {R"({"window": "mix"})", "bad ui state: unknown variant `mix`, expected one of `Edit`, `Mix`"},
        {R"({"docking": {"layout": {"root": null, "floating": []}}})",
         "The panel layout must contain its document view and bounded hidden panels"},
        {R"({"mix_docking": {}})", "Clips and MIDI panels belong to the Edit window"},
        {R"({"docking": {"layout": {"root": {"Tabs": {"panels": ["canvas", "canvas"], "active": 0}}, "floating": []}}})",
         "panel occurs in more than one docking location"},
    };
    for (const auto& [params, message] : refused) {
        EXPECT_EQ(ui_set(s, parse(params)), std::unexpected(std::string(message))) << params;
        // A refused call leaves the record untouched. In the first case the theme is valid and
        // differs from the current light one, so applying keys one at a time would show up here.
        EXPECT_EQ(s, before) << params;
    }
}

TEST(UiSettings, ThemeParse) {
    const std::pair<const char*, std::optional<ThemeMode>> cases[] = {
        {"dark", ThemeMode::Dark},   {" Dark ", ThemeMode::Dark},     {"LIGHT", ThemeMode::Light},
        {"\tsystem\n", ThemeMode::System}, {"darker", std::nullopt}, {"", std::nullopt},
        {"da rk", std::nullopt},     {"lights", std::nullopt},
    };
    // Spaces around the word and the case of its letters are ignored, but the word must be
    // complete and unbroken. The JSON reader is stricter and refuses "Dark".
    for (const auto& [text, mode] : cases) EXPECT_EQ(ThemeMode::parse(text), mode) << text;
    EXPECT_EQ(ThemeMode(ThemeMode::System).id(), "system");
}

TEST(UiSettings, MixSections) {
    UiState s;
    // A section that is not in the list is added at the end and not at a fixed place, so the order
    // records how the list was built.
    ASSERT_TRUE(s.toggle_mix_section("sends_fj"));
    EXPECT_EQ(s.mix_views, (std::vector<std::string>{"inserts_ae", "sends_ae", "io", "color", "sends_fj"}));
    ASSERT_TRUE(s.toggle_mix_section("sends_fj"));
    EXPECT_EQ(s.mix_views, UiState{}.mix_views);
    // The names all and minimal replace the whole list instead of toggling an entry. all gives
    // seven sections in a fixed order, which drops the order the list had before.
    ASSERT_TRUE(s.toggle_mix_section("all"));
    EXPECT_EQ(s.mix_views,
              (std::vector<std::string>{"inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "io", "comments", "color"}));
    ASSERT_TRUE(s.toggle_mix_section("minimal"));
    EXPECT_TRUE(s.mix_views.empty());
    // Every occurrence goes.
    s.mix_views = {"io", "color", "io"};
    ASSERT_TRUE(s.toggle_mix_section("io"));
    EXPECT_EQ(s.mix_views, std::vector<std::string>{"color"});
    // An empty name is an error and changes nothing, as the unchanged list on the next line
    // confirms.
    EXPECT_EQ(s.toggle_mix_section(""), std::unexpected(std::string("`section` required")));
    EXPECT_EQ(s.mix_views, std::vector<std::string>{"color"});
}

TEST(UiSettings, HideFloating) {
    UiState s;
    s.plugin_windows = {{1, 2}};
    // Sets the six flags that must be cleared, plus the two below, show_about and show_video, that
    // must stay. Comparing with a default record that has just those two set also shows that the
    // plug-in windows and renderbay were reset.
    s.show_transport = s.show_memory_locations = s.show_big_counter = s.show_undo_history = true;
    s.show_session_info = s.show_audio_health = s.show_about = s.show_video = true;
    s.renderbay = "renderbay.normalize";
    s.hide_floating();
    UiState expected;
    expected.show_about = expected.show_video = true;
    EXPECT_EQ(s, expected);
}

TEST(UiSettings, Configurations) {
    UiState s;
    s.theme = ThemeMode::Light;
    // The result is the position of the saved configuration counted from 1, and the same number
    // appears in its generated name.
    EXPECT_EQ(s.save_configuration(true), 1u);
    EXPECT_EQ(s.save_configuration(true), 2u);
    ASSERT_EQ(s.configurations.size(), 2u);
    EXPECT_EQ(s.configurations[0].name, "Configuration 1");
    EXPECT_EQ(s.configurations[1].name, "Configuration 2");
    // Snapshots are the value form without configurations, so they never nest.
    UiState flat = s;
    flat.configurations.clear();
    EXPECT_EQ(s.configurations[1].snapshot.value(), to_value(flat));
    EXPECT_EQ(s.configurations[1].snapshot.value()["configurations"], json::Value::array());

    s.theme = ThemeMode::System;
    // With false the last configuration is overwritten in place: the position stays 2 and the name
    // is kept, but the snapshot now has the system theme. The first one still holds light.
    EXPECT_EQ(s.save_configuration(false), 2u);
    EXPECT_EQ(s.configurations[1].name, "Configuration 2");
    EXPECT_EQ(s.configurations[1].snapshot.value()["theme"], "system");
    EXPECT_EQ(s.configurations[0].snapshot.value()["theme"], "light");

    UiState none;
    // With no configuration to overwrite, false adds the first one, just as true would.
    EXPECT_EQ(none.save_configuration(false), 1u);
    EXPECT_EQ(none.configurations[0].name, "Configuration 1");

    // A snapshot read back through "ui.set" recalls the settings.
    UiState recalled;
    ASSERT_TRUE(ui_set(recalled, s.configurations[0].snapshot.value()));
    EXPECT_EQ(recalled.theme, ThemeMode::Light);

    UiState bad;
    // The Edit layout shows clips and midi, which is invalid for the Mix window. Saving validates
    // first and adds nothing on failure, so a snapshot is not stored that ui_set would later
    // refuse.
    bad.mix_docking = Workspace::defaults();
    EXPECT_EQ(bad.save_configuration(true), std::unexpected(std::string("Clips and MIDI panels belong to the Edit window")));
    EXPECT_TRUE(bad.configurations.empty());
}

TEST(UiSettings, CopiesShareNothing) {
    UiState source = *read_ui_state(every_key_changed());
    UiState copy = source;
    EXPECT_EQ(copy, source);
    // Changes the copy at several depths: a list, a name, a snapshot, the docking tree and a
    // floating rectangle. If any of these were shared, the source would change as well and no
    // longer equal a fresh read of the same document.
    copy.mix_views.push_back("object");
    copy.configurations[0].name = "renamed";
    copy.configurations[0].snapshot = JsonSnapshot(json::Value(1));
    // Tracks is hidden in this document, so showing it moves the panel out of the hidden list and
    // back into a location, altering both parts of the workspace.
    ASSERT_TRUE(copy.docking.set_visible(docking::Panel::Tracks, true));
    copy.mix_docking.layout.floating[0].rect.x = 999;
    EXPECT_NE(copy, source);
    EXPECT_EQ(source, *read_ui_state(every_key_changed()));
}

}  // namespace
}  // namespace quorvane::gui

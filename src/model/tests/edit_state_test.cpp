/*
 * Checks an edit state's defaults, its JSON form in both directions, and the switches, texts and
 * numbers kept in its `flags` and `values`. The reading tests start from a good JSON value made by
 * `as_value`, remove, reorder or replace parts of it, and pass it to `read_json`. They then
 * compare the resulting state or the exact error message, so a reworded message or a renamed key
 * fails here. The settings tests change a state through its setters and look at the stored set,
 * since both stores are copy-on-write handles that copies of a state may share.
 */
#include "model/edit_state.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_records.h"

namespace quorvane::model {
namespace {

using testing::compact;
using testing::error_of;
using testing::from_text;

// The edit state as a JSON value, to build variants of it by key.
json::Value as_value(const EditState& e) {
    json::Value v;
    json::to_value_of(e, v);
    return v;
}

TEST(EditState, Defaults) {
    const EditState e;
    EXPECT_EQ(e.tool, Tool::Smart);
    EXPECT_EQ(e.edit_mode, EditMode::Slip);
    // The two booleans are `dotted` and `triplet`, in that order, as the JSON text in the next
    // test shows.
    EXPECT_EQ(e.grid, time::GridValue(time::GridValue::Note{time::NoteValue::Sixteenth, false, false}));
    EXPECT_EQ(e.nudge, time::GridValue(time::GridValue::Seconds{1.0}));
    EXPECT_EQ(e.sub_counter, time::TimeFormat::Samples);
    EXPECT_EQ(e.zoom.presets, (std::array<double, 5>{64, 256, 1024, 4096, 16384}));
    EXPECT_EQ(*e.flags, (SettingFlags{"view.clip.gain_line", "view.clip.name", "view.clip.overlap_shadows",
                                      "view.marker.ruler_lines", "waveform.peak"}));
    EXPECT_TRUE(e.values->empty());
    EXPECT_EQ(e.pre_roll, 96000);
    EXPECT_EQ(e.countoff_bars, 2u);
    // New states share one copy of the default switches.
    EXPECT_TRUE(EditState{}.flags.shares_with(e.flags));
}

TEST(EditState, DefaultRoundTripsAndWritesAll41KeysInOrder) {
    const EditState e;
    const std::string text = compact(e);
    // The round trip is checked twice, as an equal value and as equal text, so a field that
    // equality passed over would still have to be written the same way.
    auto back = from_text<EditState>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, e);
    EXPECT_EQ(compact(*back), text);
    // The beginning and end of the text are compared exactly and two stretches in between are
    // searched for; the key count at the end then catches an added or dropped field.
    EXPECT_TRUE(text.starts_with(
              R"({"tool":"Smart","edit_mode":"Slip","selection":{"start":0,"end":0},"selected_tracks":[],)"
              R"("selected_clips":[],"selected_sources":[],"playhead":0,)"))
        << text;
    EXPECT_NE(text.find(R"("grid":{"Note":{"value":"Sixteenth","dotted":false,"triplet":false}},)"
                        R"("nudge":{"Seconds":1.0},"grid_lines":true,"main_counter":"MinSecs","sub_counter":"Samples")"),
              std::string::npos)
        << text;
    // Floating-point fields keep a decimal part even when whole (`1024.0`), while the integer
    // `scroll` is written as plain `0`.
    EXPECT_NE(text.find(R"("zoom":{"samples_per_px":1024.0,"scroll":0,"waveform_zoom":1.0,)"
                        R"("presets":[64.0,256.0,1024.0,4096.0,16384.0]})"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(R"("timeline_selection":{"start":0,"end":0},"flags":["view.clip.gain_line",)"
                               R"("view.clip.name","view.clip.overlap_shadows","view.marker.ruler_lines",)"
                               R"("waveform.peak"],"values":{}})"))
        << text;
    EXPECT_EQ(as_value(e).size(), 41u);
}

// Six keys may be absent, and what a missing key gives is not always the default of a new state:
// `flags` becomes empty rather than the five default switches, and `sub_counter` becomes unset
// rather than `Samples`. The six fields first hold other values, so the removed keys really
// carried something.
TEST(EditState, OnlyTheRequiredKeysGiveTheMissingKeyValues) {
    EditState full;
    full.selected_clips = {ClipId{4}};
    full.selected_sources = {SourceId{5}};
    full.grid_lines = false;
    full.set_value("mix.meter_hold", 2.0, 0.0, 10.0);
    json::Value v = as_value(full);
    for (const char* key : {"selected_clips", "selected_sources", "grid_lines", "sub_counter", "flags", "values"}) {
        v.erase(key);
    }
    // 41 keys less the six optional ones. A name in the list above that matched no key would leave
    // more than 35 and stop the test here.
    ASSERT_EQ(v.size(), 35u);
    EditState e;
    ASSERT_TRUE(read_json(v, e));
    EXPECT_TRUE(e.selected_clips.empty());
    EXPECT_TRUE(e.selected_sources.empty());
    EXPECT_TRUE(e.flags->empty());
    EXPECT_TRUE(e.values->empty());
    EXPECT_TRUE(e.grid_lines);
    EXPECT_FALSE(e.sub_counter);

    // Each of the 35 is required.
    for (const auto& [key, _] : v.items()) {
        // Each pass removes one key from a fresh copy, so the error can only name that key.
        json::Value less = v;
        less.erase(key);
        EditState out;
        auto r = read_json(less, out);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().message, "missing field `" + key + "`");
    }
}

TEST(EditState, ArrayForm) {
    const EditState e;
    json::Value arr = json::Value::array();
    // The object form's values in declaration order make the array form.
    json::Value obj = as_value(e);
    // The cuts below depend on these positions, counted from 0: `grid_lines` is 9, `main_counter`
    // 10, `sub_counter` 11, `flags` 39 and `values` 40. A new field has to go in at its declared
    // place, and the cuts and expected lengths must move with it.
    const char* order[] = {
        "tool", "edit_mode", "selection", "selected_tracks", "selected_clips", "selected_sources", "playhead",
        "grid", "nudge", "grid_lines", "main_counter", "sub_counter", "zoom", "rulers", "link_timeline_edit",
        "link_track_edit", "insertion_follows_playback", "loop_playback", "pre_post_roll", "pre_roll",
        "post_roll", "tab_to_transient", "automation_follows_edit", "markers_follow_edit", "layered_editing",
        "mirrored_midi", "click", "countoff", "countoff_bars", "midi_merge", "record_mode", "loop_record",
        "quickpunch", "scrolling", "solo_mode", "pre_fader_metering", "delay_compensation", "keyboard_focus",
        "timeline_selection", "flags", "values"};
    for (const char* k : order) arr.push_back(obj.at(k));
    EditState out;
    ASSERT_TRUE(read_json(arr, out));
    EXPECT_EQ(out, e);

    // Dropping the last two elements removes `flags` and `values`, which may be left off the end.
    // `out` still holds the default switches from the read before, so the empty set shows that
    // reading replaces old contents.
    json::Value short39 = arr;
    short39.erase(short39.end() - 2, short39.end());
    ASSERT_TRUE(read_json(short39, out));
    EXPECT_TRUE(out.flags->empty());

    json::Value short11 = arr;
    short11.erase(short11.begin() + 11, short11.end());  // sub_counter missing: it is required here
    auto r = read_json(short11, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length 11, expected struct EditState with 41 elements");
    // The length in the message is the position of the first required element that is absent, not
    // the size of the array. Nine elements end before `grid_lines` at 9, which is filled in, and
    // reading then fails on `main_counter` at 10, hence "invalid length 10".
    json::Value short9 = arr;
    short9.erase(short9.begin() + 9, short9.end());  // grid_lines may be left off, main_counter not
    r = read_json(short9, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid length 10, expected struct EditState with 41 elements");
}

TEST(EditState, ReadingErrorsAndLeniency) {
    const json::Value base = as_value(EditState{});
    // Sets one key in a copy of the default state and returns the error text, or "(read)" on
    // success, so each case is a single string comparison. A key that is not there yet is added,
    // which the `future_key` case uses.
    const auto with = [&](const char* key, json::Value value) {
        json::Value v = base;
        v[key] = std::move(value);
        EditState e;
        auto r = read_json(v, e);
        return r ? std::string("(read)") : r.error().message;
    };
    EXPECT_EQ(with("tool", "Hand"),
              "unknown variant `Hand`, expected one of `Zoom`, `Trim`, `Selector`, `Grabber`, `Scrubber`, `Pencil`, "
              "`Smart`");
    // A variant may also be written as an object whose key is its name, but with exactly one key:
    // two are refused here, and the single `GridRelative` below is read.
    EXPECT_EQ(with("edit_mode", json::Value::parse(R"({"Slip": null, "Grid": null})")),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(with("edit_mode", json::Value::parse(R"({"GridRelative": null})")), "(read)");
    EXPECT_EQ(with("countoff_bars", -1), "invalid value: integer `-1`, expected u32");
    // Too few and too many presets give different messages, so both sides of the length of 5 are
    // tried.
    EXPECT_EQ(with("zoom", json::Value::parse(
                               R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1, 2, 3, 4]})")),
              "invalid length 4, expected an array of length 5");
    EXPECT_EQ(with("zoom", json::Value::parse(
                               R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1,2,3,4,5,6]})")),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(with("zoom", json::Value::parse(R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1})")),
              "missing field `presets`");
    // The nested zoom record also has an array form, which needs all 4 elements.
    EXPECT_EQ(with("zoom", json::Value::parse(R"([1, 0, 1])")),
              "invalid length 3, expected struct ZoomState with 4 elements");
    EXPECT_EQ(with("main_counter", "Bars"),
              "unknown variant `Bars`, expected one of `BarsBeats`, `MinSecs`, `Timecode`, `FeetFrames`, `Samples`");
    // A null in `values` is a read error, which is why the writer has to leave out a number that
    // JSON cannot express instead of writing null for it.
    EXPECT_EQ(with("values", json::Value::parse(R"({"a": null})")), "invalid type: null, expected f64");
    // Unknown keys are skipped whatever their value, and `record_mode` takes any string, unlike
    // `tool` and `edit_mode`, which accept only their listed variants.
    EXPECT_EQ(with("future_key", json::Value::parse(R"([{"x": 1}])")), "(read)");
    EXPECT_EQ(with("record_mode", "anything at all"), "(read)");

    // Repeated and unordered flags read as the sorted set.
    json::Value v = base;
    v["flags"] = json::Value::parse(R"(["b", "a", "b", "c=1"])");
    EditState e;
    ASSERT_TRUE(read_json(v, e));
    EXPECT_EQ(*e.flags, (SettingFlags{"a", "b", "c=1"}));
    EXPECT_NE(compact(e).find(R"("flags":["a","b","c=1"])"), std::string::npos);
}

TEST(EditState, IdParsers) {
    // Ids match in any letter case but must match whole, with no trimming, so " slip" fails.
    // `GridRelative`, the JSON spelling, is not an id because it lacks the underscore. Several ids
    // can mean one mode, as `grid` and `absolute_grid` do.
    const std::pair<std::string_view, std::optional<EditMode>> modes[] = {
        {"slip", EditMode::Slip},           {"SHUFFLE", EditMode::Shuffle},
        {"Spot", EditMode::Spot},           {"grid", EditMode::Grid},
        {"absolute_grid", EditMode::Grid},  {"GRID_RELATIVE", EditMode::GridRelative},
        {"rel_grid", EditMode::GridRelative}, {"relative_grid", EditMode::GridRelative},
        {"GridRelative", std::nullopt},     {" slip", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, want] : modes) EXPECT_EQ(edit_mode_from_id(id), want) << id;
    const std::pair<std::string_view, std::optional<Tool>> tools[] = {
        {"Smart", Tool::Smart},   {"zoom", Tool::Zoom},     {"TRIM", Tool::Trim}, {"selector", Tool::Selector},
        {"Grabber", Tool::Grabber}, {"scrubber", Tool::Scrubber}, {"pencil", Tool::Pencil},
        {"", std::nullopt},       {"hand", std::nullopt},   {"smart ", std::nullopt},
    };
    for (const auto& [id, want] : tools) EXPECT_EQ(tool_from_id(id), want) << id;
}

TEST(SettingsStore, TextSettings) {
    EditState e;
    // Starts from an empty set, so the whole set can be compared without the default switches.
    e.flags = Cow<SettingFlags>();
    // A text setting is stored in the same set as the switches, as one `key=text` entry with the
    // outer whitespace trimmed.
    e.set_text_setting("view.title", "  Mix notes\t");
    EXPECT_EQ(*e.flags, (SettingFlags{"view.title=Mix notes"}));
    EXPECT_EQ(e.text_setting("view.title"), "Mix notes");
    // A lookup needs the whole key up to the `=`; a shorter prefix such as `view.tit` finds
    // nothing.
    EXPECT_EQ(e.text_setting("view"), std::nullopt);
    EXPECT_EQ(e.text_setting("view.tit"), std::nullopt);

    // Text that is blank after trimming removes the entry, just as `nullopt` does below.
    e.set_text_setting("view.title", " \n ");
    EXPECT_TRUE(e.flags->empty());
    e.set_text_setting("view.title", "x");
    e.set_text_setting("view.title", std::nullopt);
    EXPECT_TRUE(e.flags->empty());

    // Counted in characters: 300 two-byte characters keep their first 200.
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "é";
    e.set_text_setting("a.b", long_text);
    ASSERT_TRUE(e.text_setting("a.b"));
    // "é" takes two bytes in UTF-8, so 200 characters are 400 bytes. A limit counted in bytes
    // would give a different size and could cut a character in half.
    EXPECT_EQ(e.text_setting("a.b")->size(), 400u);
    EXPECT_EQ(*e.text_setting("a.b"), long_text.substr(0, 400));

    // A hand-edited file with two entries: the first in set order counts, and
    // a write replaces both.
    e.flags = Cow<SettingFlags>(SettingFlags{"k.t=beta", "k.t=alpha", "k.tx=keep", "k.t"});
    // The set is sorted, so `k.t=alpha` comes before `k.t=beta` although it was listed second. The
    // bare `k.t` is a switch and `k.tx` another key, so neither counts as this text and both
    // survive the write below.
    EXPECT_EQ(e.text_setting("k.t"), "alpha");
    e.set_text_setting("k.t", "gamma");
    EXPECT_EQ(*e.flags, (SettingFlags{"k.t", "k.t=gamma", "k.tx=keep"}));
}

TEST(SettingsStore, SwitchesAndValues) {
    EditState e;
    EXPECT_TRUE(e.flag("waveform.peak"));
    const EditState before = e;
    e.set_flag("waveform.peak", true);  // already on: nothing to write
    // `before` shares the set, so even a write that changed nothing would have cloned it; still
    // sharing proves that the setter made none.
    EXPECT_TRUE(e.flags.shares_with(before.flags));
    constexpr std::string_view kShapes[] = {"waveform.peak", "waveform.rms", "waveform.outline"};
    // Turns on the chosen name and turns off the others in the group, so one shape is on at a
    // time.
    e.choose_flag(kShapes, "waveform.rms");
    EXPECT_FALSE(e.flag("waveform.peak"));
    EXPECT_TRUE(e.flag("waveform.rms"));
    EXPECT_TRUE(before.flag("waveform.peak"));  // the copy kept its own switches

    e.set_value("metronome.level", 30.0, -60.0, 12.0);
    // The last two arguments are the lowest and highest values allowed, so 30 is stored as 12.
    EXPECT_EQ(e.value("metronome.level"), 12.0);
    e.set_value("metronome.level", -6.0, -60.0, 12.0);
    EXPECT_EQ(e.value("metronome.level"), -6.0);
    // NaN has no place in a range, so it removes the stored number, whereas infinity below is
    // clamped to the upper limit.
    e.set_value("metronome.level", std::numeric_limits<double>::quiet_NaN(), -60.0, 12.0);
    EXPECT_EQ(e.value("metronome.level"), std::nullopt);
    e.set_value("x", std::numeric_limits<double>::infinity(), 0.0, 1.0);
    EXPECT_EQ(e.value("x"), 1.0);
}

TEST(EditState, NonFiniteNumbersAreWrittenAsRepairedValues) {
    // The log is shared between tests, so it is emptied first; the five warnings counted at the
    // end then belong to this test, matching the five non-finite numbers set below.
    testing::WarningLog::instance().take();
    EditState e;
    e.zoom.samples_per_px = std::numeric_limits<double>::infinity();
    e.zoom.waveform_zoom = std::numeric_limits<float>::quiet_NaN();
    e.zoom.presets[2] = -std::numeric_limits<double>::infinity();
    e.nudge = time::GridValue::Seconds{std::numeric_limits<double>::quiet_NaN()};
    e.values.mut()["a.nan"] = std::numeric_limits<double>::quiet_NaN();
    e.values.mut()["b.ok"] = 0.5;
    const std::string text = compact(e);
    // The search starts past the `sub_counter` key and so covers `zoom` and `values`. `nudge` is
    // written earlier and is checked through the value read back.
    EXPECT_EQ(text.find("null", text.find("sub_counter") + 20), std::string::npos) << text;
    auto back = from_text<EditState>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->zoom.samples_per_px, 1024.0);
    EXPECT_EQ(back->zoom.waveform_zoom, 1.0f);
    // A bad preset takes the default of its own position, 1024 for index 2. An entry in `values`
    // has no default to fall back on, so `a.nan` is dropped and `b.ok` stays.
    EXPECT_EQ(back->zoom.presets[2], 1024.0);
    EXPECT_EQ(back->nudge, time::GridValue(time::GridValue::Seconds{1.0}));
    EXPECT_EQ(*back->values, (SettingValues{{"b.ok", 0.5}}));
    EXPECT_EQ(testing::WarningLog::instance().take().size(), 5u);
}

}  // namespace
}  // namespace quorvane::model

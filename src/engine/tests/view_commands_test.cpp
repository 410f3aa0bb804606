// Zoom and scroll (view-only: no revision, journal or undo step), rulers,
// counters, grid and nudge values.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/view.h"
#include "engine/cmd/view_more.h"
#include "view_options_support.h"

namespace quorvane::engine::test {
namespace {

using Rulers = std::vector<std::string>;

// Zooming keeps one sample at the same pixel: new scroll = anchor sample minus anchor px times the
// new samples_per_px. The step rows, and view.zoom_by without a numeric x, anchor on the insertion
// point if it is in view. With x the anchor is the sample under that pixel: at scroll 10000 and
// 1024 samples per px, x 100 is sample 112400, and factor 2 gives 112400 - 100 * 512 = 61200. Zoom
// stays within 0.25 to 1e6 and scroll within 0 to 2^40.
TEST(Zoom, StepsHoldTheAnchoredSampleAndStayInRange) {
    struct Case {
        const char* id;
        const char* params;
        double spx;
        std::int64_t scroll;
        std::int64_t insertion;
        double want_spx;
        std::int64_t want_scroll;
    } cases[] = {
        {"view.zoom_in", "{}", 0.25, 500, 0, 0.25, 500},                // at the lowest zoom
        {"view.zoom_out", "{}", 1e6, 500, 0, 1e6, 500},                 // at the highest
        {"view.zoom_out", "{}", 1024, 0, 48000, 2048, 0},               // -48000 raised to 0
        {"view.zoom_in", "{}", 1024, 0, 48000, 512, 24000},             // sample 48000 stays at px 46.875
        {"view.zoom_in", "{}", 1024, 0, 5'000'000, 512, 0},             // px 4882.8: no anchor
        {"view.zoom_in", "{}", 1024, 10'000, 5'000, 512, 10'000},       // left of the edge: no anchor
        {"view.zoom_by", R"({"factor": 2, "x": 100})", 1024, 10'000, 0, 512, 61'200},
        {"view.zoom_by", R"({"factor": 0.5, "x": 100})", 1024, 10'000, 0, 2048, 0},
        {"view.zoom_by", R"({"factor": 4, "x": "100"})", 1024, 0, 48000, 256, 36000},  // x not a number: insertion
        {"view.zoom_by", R"({"factor": 1e-300, "x": 1e300})", 1024, 0, 0, 1e6, 0},    // huge values saturate
        {"view.zoom_by", R"({"factor": 1e300, "x": 1e300})", 1024, 0, 0, 0.25, std::int64_t{1} << 40},
    };
    for (const auto& c : cases) {
        Runner r;
        r.edit_w().zoom.samples_per_px = c.spx;
        r.edit_w().zoom.scroll = c.scroll;
        // An empty selection, start equal to end, stands for the insertion point that the step
        // rows anchor on.
        r.edit_w().selection = {c.insertion, c.insertion};
        const auto answer = r.run(c.id, c.params);
        const auto msg = std::string(c.id) + " " + c.params + " from " + std::to_string(c.spx);
        // The answer and the stored zoom must agree, so both are held against the same numbers.
        // They are compared exactly, which works because the wanted zooms are exact in binary.
        EXPECT_EQ(answer, json::Value({{"samples_per_px", c.want_spx}, {"scroll", c.want_scroll}})) << msg;
        // The JSON comparison above treats 24000 and 24000.0 as equal, so a scroll that turned
        // into a floating-point number on its way through the arithmetic would pass it. This line
        // pins the integer type.
        EXPECT_TRUE(answer["scroll"].is_number_integer()) << msg;
        EXPECT_EQ(r.edit().zoom.samples_per_px, c.want_spx) << msg;
        EXPECT_EQ(r.edit().zoom.scroll, c.want_scroll) << msg;
    }
}

// Setting a zoom or recalling a preset keeps the scroll at 700, while fitting the selection or the
// content moves it to 0. The default width is 1200 px: 48000 / 1200 = 40. Widths below 100 count
// as 100, so width 10 gives 48000 / 100 = 480. An otherwise empty session is fitted as 30 seconds
// plus 5 percent: 1440000 * 1.05 / 1200 = 1260, or 15120 at 100 px.
TEST(Zoom, SetPresetSelectionAndFit) {
    struct Case {
        const char* id;
        const char* params;
        json::Value answer;
        double want_spx;
        std::int64_t want_scroll;
    };
    const std::vector<Case> cases = {
        {"view.zoom_set", "{}", {{"samples_per_px", 1024}}, 1024, 700},
        {"view.zoom_set", R"({"samples_per_px": 0})", {{"samples_per_px", 0.25}}, 0.25, 700},
        {"view.zoom_set", R"({"samples_per_px": "5"})", {{"samples_per_px", 1024}}, 1024, 700},
        {"view.zoom_set", R"({"samples_per_px": 3e9})", {{"samples_per_px", 1e6}}, 1e6, 700},
        {"view.zoom_preset", R"({"preset": 9})", {{"samples_per_px", 16384}}, 16384, 700},
        {"view.zoom_preset", R"({"preset": 2.5})", {{"samples_per_px", 1024}}, 1024, 700},
        {"view.zoom_preset", R"({"preset": -4})", {{"samples_per_px", 64}}, 64, 700},
        {"view.zoom_preset", "[2]", {{"samples_per_px", 64}}, 64, 700},
        {"view.zoom_to_selection", "{}", json::Value::object(), 40, 0},
        {"view.zoom_to_selection", R"({"width_px": 10})", json::Value::object(), 480, 0},
        {"view.zoom_to_selection", R"({"width_px": 4800})", json::Value::object(), 10, 0},
        {"view.zoom_fit", "{}", json::Value::object(), 1260, 0},
        {"view.zoom_fit", R"({"width_px": 0})", json::Value::object(), 15120, 0},
    };
    for (const auto& c : cases) {
        Runner r;
        // None of the wanted zooms is 3, so a row that silently did nothing would fail its case.
        // The scroll of 700 likewise separates the rows that keep it from those that reset it.
        r.edit_w().zoom.samples_per_px = 3.0;
        r.edit_w().zoom.scroll = 700;
        r.edit_w().selection = {0, 48000};
        // The selection and fit rows answer with an empty object, so for them the two state checks
        // below are the real test.
        EXPECT_EQ(r.run(c.id, c.params), c.answer) << c.id << " " << c.params;
        // The fit goes through a multiplication by 1.05, which has no exact binary form, so this
        // comparison allows a few units in the last place.
        EXPECT_DOUBLE_EQ(r.edit().zoom.samples_per_px, c.want_spx) << c.id << " " << c.params;
        EXPECT_EQ(r.edit().zoom.scroll, c.want_scroll) << c.id << " " << c.params;
    }
}

// Presets are numbered from 1 in the parameters and from 0 in the array, so preset 3 lands in
// presets[2]. Storing copies the current zoom into the slot and answers with that zoom; recalling
// copies the other way.
TEST(Zoom, PresetStoreKeepsTheZoomAndRecallClampsWithoutChangingThePreset) {
    Runner r;
    r.edit_w().zoom.samples_per_px = 333;
    EXPECT_EQ(r.run("view.zoom_preset", R"({"preset": 3, "store": true})"), json::Value({{"samples_per_px", 333}}));
    EXPECT_EQ(r.edit().zoom.presets[2], 333);
    EXPECT_EQ(r.edit().zoom.samples_per_px, 333);
    r.edit_w().zoom.presets[0] = 0.01;  // only a hand-edited file holds such a preset
    // Only a boolean true stores. The text "yes" leaves this a recall; had it stored, the slot
    // would now hold 333. The recalled 0.01 is raised to the lowest zoom, 0.25, for the view
    // alone, and the slot keeps its own value.
    EXPECT_EQ(r.run("view.zoom_preset", R"({"preset": 1, "store": "yes"})"), json::Value({{"samples_per_px", 0.25}}));
    EXPECT_EQ(r.edit().zoom.presets[0], 0.01);
}

// An empty selection has no length to fit, so the row must return before it asks for a writable
// session. It still succeeds, with an empty object.
TEST(Zoom, ToSelectionWithAnEmptySelectionTouchesNothing) {
    Runner r;
    r.edit_w().selection = {5000, 5000};
    // Taken after the selection is set up, because that setup is itself a write. While this
    // snapshot is held, a later write has to go to a copy, and the comparison below would then see
    // a different session.
    const History before(r.engine);
    EXPECT_EQ(r.run("view.zoom_to_selection", "{}"), json::Value::object());
    EXPECT_EQ(r.engine.snapshot(), before.session) << "not even a copy of the session";
}

// Thirty seconds is only the least length that the fit shows. This clip ends at 4000000 + 800000 =
// 4800000 samples, past the 1440000 of thirty seconds at 48 kHz, so the content decides: 4800000 *
// 1.05 / 1200 = 4200 samples per px.
TEST(Zoom, FitCoversContentLongerThanThirtySeconds) {
    auto built = build(1, 0);
    add_clip(built.session, built.tracks[0], 4'000'000, 800'000);
    // Runner starts from the default session, so a test that needs a clip makes its own engine.
    // The session is moved in, and built.session must not be used after this.
    Engine engine(std::move(built.session));
    ASSERT_TRUE(engine.execute("view.zoom_fit", J("{}")));
    EXPECT_DOUBLE_EQ(engine.session().edit.zoom.samples_per_px, 4'800'000 * 1.05 / 1200);
}

// A "to" position wins over "by_px": the first case ends at 96000, not at 50 * 512 = 25600. Pixel
// steps are multiplied by the zoom and may be fractional, as 2.5 * 512 = 1280 shows. A "by_px"
// that is not a number moves nothing, and {"seconds": 2} is 96000 samples at 48 kHz. Results are
// held between 0 and 2^40, so 1e300 pixels end at the limit and do not overflow the integer.
TEST(Scroll, PositionsStepsAndLimits) {
    struct Case {
        const char* params;
        std::int64_t from;
        std::int64_t want;
    } cases[] = {
        {R"({"to": 96000, "by_px": 50})", 0, 96000},
        {R"({"by_px": -10000})", 0, 0},
        {R"({"by_px": 10})", 1000, 1000 + 10 * 512},
        {R"({"by_px": 2.5})", 0, 1280},
        {R"({"by_px": "10"})", 1000, 1000},
        {R"({"to": {"seconds": 2}})", 5, 96000},
        {R"({"to": -5})", 100, 0},
        {R"({"to": 1e30})", 0, std::int64_t{1} << 40},
        {R"({"by_px": 1e300})", 0, std::int64_t{1} << 40},
        {"{}", 1234, 1234},
    };
    for (const auto& c : cases) {
        Runner r;
        r.edit_w().zoom.samples_per_px = 512;
        r.edit_w().zoom.scroll = c.from;
        EXPECT_EQ(r.run("view.scroll", c.params), json::Value({{"scroll", c.want}})) << c.params;
        EXPECT_EQ(r.edit().zoom.scroll, c.want) << c.params;
    }
}

// Without parameters the height doubles, up to 64. A "value" wins over a "factor", a factor that
// is not a number falls back to 2 (3 becomes 6), and the floor is 0.25, which also catches the -2
// from factor -1. A result too large for a float goes to 1, not to 64: 1e10 * 1e30 is 1e40, beyond
// the float range of about 3.4e38.
TEST(WaveformZoom, FactorsValuesAndLimits) {
    struct Case {
        const char* params;
        float from;
        float want;
    } cases[] = {
        {"{}", 1.0f, 2.0f},
        {"{}", 64.0f, 64.0f},
        {R"({"value": 0})", 1.0f, 0.25f},
        {R"({"factor": 0.5})", 1.0f, 0.5f},
        {R"({"factor": 0.5, "value": 8})", 1.0f, 8.0f},
        {R"({"factor": "3"})", 3.0f, 6.0f},
        {R"({"value": 1e39})", 4.0f, 1.0f},   // beyond a float: not finite
        {R"({"factor": 1e30})", 1e10f, 1.0f},
        {R"({"factor": -1})", 2.0f, 0.25f},
    };
    for (const auto& c : cases) {
        Runner r;
        r.edit_w().zoom.waveform_zoom = c.from;
        // The wanted floats are exact in binary, so they stay equal when JSON holds them as
        // doubles.
        EXPECT_EQ(r.run("view.waveform_zoom", c.params), json::Value({{"waveform_zoom", c.want}})) << c.params;
        EXPECT_EQ(r.edit().zoom.waveform_zoom, c.want) << c.params;
    }
}

// The nine rows write only the zoom: revision, journal, undo list and the
// saved state stay; a running gesture stays open; a failure puts nothing back
// because nothing was written.
TEST(Zoom, RowsAreViewOnly) {
    Runner r;
    r.edit_w().selection = {0, 48000};
    r.engine.mark_saved();
    // Starts a merge run under the key "gesture". The loop checks after each row that the engine
    // still has this key, since a lost key would split one user gesture into several undo steps.
    ASSERT_TRUE(r.engine.execute_merged("view.grid_lines", J("{}"), "gesture"));
    const History before(r.engine);
    // The order matters, because each row must alter the zoom its predecessor left. Storing preset
    // 4 keeps samples_per_px at 77 but changes the preset array, which is part of the compared
    // zoom. Later the selection gives 48000 / 1200 = 40, the fit 1260, and the scroll moves by 5 *
    // 1260 = 6300. Rows moved or added here need the same check, or the EXPECT_FALSE in the loop
    // fails.
    const char* rows[][2] = {
        {"view.zoom_in", "{}"},
        {"view.zoom_out", "{}"},
        {"view.zoom_by", R"({"factor": 3})"},
        {"view.zoom_set", R"({"samples_per_px": 77})"},
        {"view.zoom_preset", R"({"preset": 4, "store": true})"},
        {"view.zoom_preset", R"({"preset": 2})"},
        {"view.zoom_to_selection", "{}"},
        {"view.zoom_fit", "{}"},
        {"view.scroll", R"({"by_px": 5})"},
        {"view.waveform_zoom", "{}"},
    };
    auto zoom = r.edit().zoom;
    for (const auto& [id, params] : rows) {
        r.run(id, params);
        EXPECT_FALSE(r.edit().zoom == zoom) << id << " changed the zoom";
        // The baseline moves along with each row, so a row is compared with the state right before
        // it and not with the start.
        zoom = r.edit().zoom;
        EXPECT_EQ(r.engine.revision(), before.revision) << id;
        EXPECT_EQ(r.engine.journal().size(), before.journal) << id;
        EXPECT_EQ(r.engine.undo_entries().size(), before.undo) << id;
        EXPECT_EQ(r.engine.merge_key(), "gesture") << id;
    }
    // Only the zoom differs from the snapshot from before.
    model::Session expected = deep_copy(*before.session);
    // With the zoom copied over from the live session, equality below means that no other part of
    // the session has changed.
    expected.edit.zoom = r.edit().zoom;
    EXPECT_TRUE(r.engine.session() == expected);
    EXPECT_NE(r.engine.snapshot(), before.session) << "written copy-on-write, not in place";
}

// A row shows or hides one name and then sorts the list. A "visible" that is not a boolean counts
// as absent and toggles: in the last case 1 does not show "tempo" but hides it, and both copies
// go. Asking for the state a ruler already has leaves the list as it was. This order puts
// "markers" before "key" and "chords", unlike the order of the further ruler rows tested next.
TEST(Rulers, MainRulerKeepsItsTenNameOrder) {
    struct Case {
        Rulers start;
        const char* params;
        Rulers want;
        json::Value answer;
    };
    // Also the list that a new session starts with. Showing "samples" and then hiding it must lead
    // back to exactly this list.
    const Rulers fresh = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
    const std::vector<Case> cases = {
        {fresh, R"({"ruler": "samples"})", {"bars_beats", "min_secs", "samples", "tempo", "meter", "markers"},
         {{"ruler", "samples"}, {"visible", true}}},
        {{"bars_beats", "min_secs", "samples", "tempo", "meter", "markers"}, R"({"ruler": "samples"})", fresh,
         {{"ruler", "samples"}, {"visible", false}}},
        // Names outside the ten go first, in their own order.
        {{"markers", "markers2"}, R"({"ruler": "timecode"})", {"markers2", "timecode", "markers"},
         {{"ruler", "timecode"}, {"visible", true}}},
        {{"markers", "chords"}, R"({"ruler": "key"})", {"markers", "key", "chords"},
         {{"ruler", "key"}, {"visible", true}}},
        {fresh, R"({"ruler": "tempo", "visible": true})", fresh, {{"ruler", "tempo"}, {"visible", true}}},
        {{"bars_beats"}, R"({"ruler": "tempo", "visible": false})", {"bars_beats"},
         {{"ruler", "tempo"}, {"visible", false}}},
        {{"tempo", "x", "tempo"}, R"({"ruler": "tempo", "visible": 1})", {"x"}, {{"ruler", "tempo"}, {"visible", false}}},
    };
    for (const auto& c : cases) {
        Runner r;
        r.edit_w().rulers = c.start;
        EXPECT_EQ(r.run("view.ruler", c.params), c.answer) << c.params;
        EXPECT_EQ(r.edit().rulers, c.want) << c.params;
    }
}

// These rows sort by another order, with "key" and "chords" before the marker rulers and unlisted
// names such as "odd" at the end. The all-markers row hides the five only when all of them are
// shown; with only "markers" shown it adds the other four. The all and minimal rows replace the
// whole list, so "x", "tempo" and "key" are dropped.
TEST(Rulers, FurtherRulerRowsKeepTheFifteenNameOrder) {
    struct Case {
        Rulers start;
        const char* id;
        const char* params;
        Rulers want;
    };
    const std::vector<Case> cases = {
        {{"markers", "markers2"}, "view.ruler_markers3", "{}", {"markers", "markers2", "markers3"}},
        {{"markers", "key", "chords"}, "view.ruler_timecode2", "{}", {"timecode2", "key", "chords", "markers"}},
        {{"odd", "markers5", "samples"}, "view.ruler_markers4", "{}", {"samples", "markers4", "markers5", "odd"}},
        {{"markers2", "tempo"}, "view.ruler_markers2", "{}", {"tempo"}},
        {{"markers2", "tempo"}, "view.ruler_markers2", R"({"visible": true})", {"tempo", "markers2"}},
        {{"markers"}, "view.ruler_all_markers", "{}", {"markers", "markers2", "markers3", "markers4", "markers5"}},
        {{"tempo", "markers", "markers2", "markers3", "markers4", "markers5"}, "view.ruler_all_markers", "{}",
         {"tempo"}},
        {{"tempo"}, "view.ruler_all_markers", R"({"visible": false})", {"tempo"}},
        {{"x"}, "view.ruler_all", "{}",
         {"bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples", "tempo", "meter", "key",
          "chords", "markers", "markers2", "markers3", "markers4", "markers5"}},
        {{"tempo", "key"}, "view.ruler_minimal", "{}", {"min_secs", "markers"}},
    };
    for (const auto& c : cases) {
        Runner r;
        r.edit_w().rulers = c.start;
        const auto answer = r.run(c.id, c.params);
        EXPECT_EQ(r.edit().rulers, c.want) << c.id << " " << c.params;
        // Rows for a single ruler answer with "ruler" and "visible", so the list is compared only
        // when the answer carries it.
        if (answer.contains("rulers")) {
            EXPECT_EQ(answer["rulers"], json::Value(c.want)) << c.id;
        }
    }
    // The minimal set takes its time ruler from the main counter: "min_secs" in the table above,
    // "timecode" here. The calls that follow build on each other: the first timecode2 run toggles
    // the ruler on, the second asks for true and must not hide it or add it twice.
    Runner r;
    r.edit_w().main_counter = time::TimeFormat::Timecode;
    EXPECT_EQ(r.run("view.ruler_minimal"), json::Value({{"rulers", {"timecode", "markers"}}}));
    EXPECT_EQ(r.run("view.ruler_timecode2"), json::Value({{"ruler", "timecode2"}, {"visible", true}}));
    EXPECT_EQ(r.run("view.ruler_timecode2", R"({"visible": true})"),
              json::Value({{"ruler", "timecode2"}, {"visible", true}}));
    EXPECT_EQ(r.edit().rulers, (Rulers{"timecode", "timecode2", "markers"}));
}

// Setting one name cleans the whole list: "zz" loses its second copy although only "markers" was
// set. Unknown names keep their order among themselves, so "zz" stays ahead of "aa" and is not
// sorted by letters.
TEST(Rulers, SetRulerRemovesDuplicatesAndSortsUnknownNamesLast) {
    Rulers list = {"markers", "zz", "zz", "markers", "aa", "tempo"};
    cmd::view_more::set_ruler(list, "markers", true);
    EXPECT_EQ(list, (Rulers{"tempo", "markers", "zz", "aa"}));
    cmd::view_more::set_ruler(list, "zz", false);
    EXPECT_EQ(list, (Rulers{"tempo", "markers", "aa"}));
    // The rank of an unknown name must be above that of "markers5", the last of the fifteen, or
    // unknown names would mix with the known ones.
    EXPECT_LT(cmd::view_more::sort_rulers("markers5"), cmd::view_more::sort_rulers("nothing"));
}

// Both spellings, such as "FEET+FRAMES" and "bars_beats", are accepted, and the answer gives one
// fixed name for the format. The underscore spelling must match in case, so "BARS_BEATS" is
// refused, and outer spaces are not trimmed.
TEST(Counters, MainAndSubCounterFormats) {
    Runner r;
    EXPECT_EQ(r.run("view.main_counter", R"({"format": "FEET+FRAMES"})"), json::Value({{"format", "FeetFrames"}}));
    EXPECT_EQ(r.edit().main_counter, time::TimeFormat::FeetFrames);
    EXPECT_EQ(r.run("view.main_counter", R"({"format": "bars_beats"})"), json::Value({{"format", "BarsBeats"}}));
    for (const char* params : {R"({"format": "feet frames"})", R"({"format": "BARS_BEATS"})", R"({"format": 2})",
                               "{}", R"({"format": " samples"})"})
        EXPECT_EQ(r.fail("view.main_counter", params), "bad parameters for `view.main_counter`: unknown format")
            << params;
    // Still the format set before the five refusals, so none of them wrote a default.
    EXPECT_EQ(r.edit().main_counter, time::TimeFormat::BarsBeats);

    // Unlike the main counter, the sub counter refuses nothing here: an unknown, missing or
    // non-text format switches it off and answers null. The cases share one Runner, and "samples"
    // is set before the later nulls so that each of them has a counter to switch off.
    struct Sub {
        const char* params;
        json::Value format;
    } subs[] = {
        {R"({"format": "Min:Secs"})", "MinSecs"}, {R"({"format": "timecode"})", "Timecode"},
        {R"({"format": "nothing"})", nullptr},    {R"({"format": "samples"})", "Samples"},
        {R"({"format": 3})", nullptr},            {R"({"format": "samples"})", "Samples"},
        {"{}", nullptr},
    };
    for (const auto& s : subs) {
        EXPECT_EQ(r.run("view.sub_counter", s.params), json::Value({{"format", s.format}})) << s.params;
        EXPECT_EQ(r.edit().sub_counter.has_value(), !s.format.is_null()) << s.params;
    }
}

// Outer spaces and letter case do not matter, and "1", "bar" and "1/1" all mean one bar. Dotted
// and triplet can be combined in either order, but the label always says dotted first. A space
// inside the fraction, a modifier without a note, and divisions such as 1/3 or 1/128 are refused.
// Grid and nudge must accept the same texts.
TEST(Grid, TextValues) {
    struct Case {
        const char* text;
        const char* label;  // null: refused
    } cases[] = {
        {"1/16", "1/16 note"},
        {"1/8T", "1/8 note triplet"},
        {"1/8t", "1/8 note triplet"},
        {"1/4.", "1/4 note dotted"},
        {" 1 Bar ", "1 bar"},
        {"bar", "1 bar"},
        {"1", "1 bar"},
        {"1/1", "1 bar"},
        {"1/2", "1/2 note"},
        {"1/32", "1/32 note"},
        {"1/64", "1/64 note"},
        {"1/8 triplet", "1/8 note triplet"},
        {"1/8 dotted", "1/8 note dotted"},
        {"1/8 Dotted", "1/8 note dotted"},
        {"1/4 dotted triplet", "1/4 note dotted triplet"},
        {"1/4 triplet.", "1/4 note dotted triplet"},
        {"1/3", nullptr},
        {"1/128", nullptr},
        {"", nullptr},
        {"dotted", nullptr},
        {"quarter", nullptr},
        {"1/ 4", nullptr},
    };
    for (const auto& c : cases) {
        Runner r;
        const std::string params = json::Value({{"value", c.text}}).dump();
        if (c.label == nullptr) {
            EXPECT_EQ(r.fail("view.grid", params), "bad parameters for `view.grid`: unknown grid value") << c.text;
            EXPECT_EQ(r.fail("view.nudge", params), "bad parameters for `view.nudge`: unknown nudge value") << c.text;
            continue;
        }
        EXPECT_EQ(r.run("view.grid", params), json::Value({{"grid", c.label}})) << c.text;
        EXPECT_EQ(r.edit().grid.label(), c.label) << c.text;
        EXPECT_EQ(r.run("view.nudge", params), json::Value({{"nudge", c.label}})) << c.text;
        // Equal labels could hide different values, so the two settings are also compared as
        // values.
        EXPECT_EQ(r.edit().nudge, r.edit().grid) << c.text;
    }
}

// Out-of-range numbers are pulled to the nearest limit: seconds to 0.00001 or 3600, frames to 1 or
// 100000, samples to 1 or 4294967295. A member of the wrong type is passed over and the next one
// tried, so frames 2.5 with samples 480 gives 480 samples. Only when no member is usable is there
// no value.
TEST(Grid, ObjectValues) {
    using G = time::GridValue;
    struct Case {
        const char* value;
        std::optional<G> want;
    };
    const std::vector<Case> cases = {
        {R"({"seconds": 0})", G::Seconds{0.00001}},
        {R"({"seconds": 0.5})", G::Seconds{0.5}},
        {R"({"seconds": 7200})", G::Seconds{3600}},
        {R"({"frames": 0})", G::Frames{1}},
        {R"({"frames": 250000})", G::Frames{100000}},
        {R"({"frames": 2.5})", std::nullopt},
        {R"({"frames": 2.5, "samples": 480})", G::Samples{480}},
        {R"({"seconds": "1", "frames": 3})", G::Frames{3}},
        {R"({"samples": 10000000000})", G::Samples{4294967295}},
        {R"({"samples": -3})", G::Samples{1}},
        {R"({"samples": 18446744073709551615})", std::nullopt},  // beyond a signed 64-bit integer
        {R"({})", std::nullopt},
        {R"(16)", std::nullopt},
        {R"(null)", std::nullopt},
    };
    // Calls the parser directly, because a label may round and would not show the exact limit that
    // was applied.
    for (const auto& c : cases) {
        const json::Value params = {{"value", json::Value::parse(c.value)}};
        EXPECT_EQ(cmd::view::grid_param(params), c.want) << c.value;
    }
    EXPECT_EQ(cmd::view::grid_param(J("{}")), std::nullopt);
    // An array has no "value" member, so the parameters count as holding no grid value, even
    // though the text inside it would parse.
    EXPECT_EQ(cmd::view::grid_param(J(R"(["1/4"])")), std::nullopt);
    Runner r;
    EXPECT_EQ(r.run("view.grid", R"({"value": {"frames": 2}})"), json::Value({{"grid", "2 frames"}}));
    EXPECT_EQ(r.run("view.nudge", R"({"value": {"seconds": 0.25}})"), json::Value({{"nudge", "0.250 sec"}}));
}

// The "lines" member of view.grid changes the setting only when it is a boolean; "yes" leaves it
// alone. view.grid_lines differs: a "value" that is not a boolean toggles, so 1 turns the lines on
// here only because they were off.
TEST(Grid, GridLines) {
    Runner r;
    ASSERT_TRUE(r.edit().grid_lines);
    r.run("view.grid", R"({"value": "1/16", "lines": false})");
    EXPECT_FALSE(r.edit().grid_lines);
    r.run("view.nudge", R"({"value": "1/8", "lines": true})");
    EXPECT_FALSE(r.edit().grid_lines) << "the nudge leaves grid lines alone";
    r.run("view.grid", R"({"value": "1/16", "lines": "yes"})");
    EXPECT_FALSE(r.edit().grid_lines);
    EXPECT_EQ(r.run("view.grid_lines", R"({"value": 1})"), json::Value({{"value", true}}));
    EXPECT_EQ(r.run("view.grid_lines"), json::Value({{"value", false}}));
    EXPECT_EQ(r.run("view.grid_lines", R"({"value": false})"), json::Value({{"value", false}}));
    EXPECT_FALSE(r.edit().grid_lines);
}

}  // namespace
}  // namespace quorvane::engine::test

// The view, options and setup rows as the engine records them: which rows
// they are, what each adds to the journal and undo list, refusals that change
// nothing, and a session that saves and reopens with every setting.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/options.h"
#include "engine/cmd/registry.h"
#include "engine/cmd/view.h"
#include "engine/cmd/view_more.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "view_options_support.h"

namespace quorvane::engine::test {
namespace {

// JournalAndUndoPerRow sorts rows by this set. A row listed here must be view_only and leave
// revision, journal and undo list alone; a row that is left out is expected to add a journal
// entry.
const std::set<std::string> kZoomRows = {
    "view.zoom_in",  "view.zoom_out", "view.zoom_by",     "view.zoom_set", "view.zoom_preset",
    "view.zoom_to_selection", "view.zoom_fit", "view.scroll", "view.waveform_zoom",
};

// Goes from the ids the three modules bind to the registry's own entries. A null in the result
// stands for a bound id that the registry lookup did not find, so callers must check before they
// use an entry.
std::vector<const cmd::CommandSpec*> module_rows() {
    std::vector<const cmd::CommandSpec*> out;
    // The braced list compiles only while all three functions have the same type, so a module with
    // another return type for its handlers needs its own loop.
    for (auto handlers : {&cmd::view::handlers, &cmd::view_more::handlers, &cmd::options::handlers})
        for (const auto& b : handlers()) out.push_back(cmd::find_command(b.id));
    return out;
}

// The three sizes add up to 15 + 80 + 27 = 122. Together with the count of distinct ids below,
// this shows that no id is bound by two modules or twice in one.
TEST(ViewOptionsRows, AllAreBuiltAndAttached) {
    EXPECT_EQ(cmd::view::handlers().size(), 15u);
    EXPECT_EQ(cmd::view_more::handlers().size(), 80u);
    EXPECT_EQ(cmd::options::handlers().size(), 27u);
    std::set<std::string_view> ids;
    for (const auto* spec : module_rows()) {
        // Stops the test at a missing entry, since the next line already reads through the
        // pointer.
        ASSERT_NE(spec, nullptr);
        EXPECT_TRUE(ids.insert(spec->id).second) << spec->id;
        EXPECT_NE(spec->run, nullptr) << spec->id;
    }
    EXPECT_EQ(ids.size(), 122u);
    // The registry's blocks of these rows, each row bound by exactly these modules.
    const auto& specs = cmd::command_specs();
    std::set<std::string_view> blocks;
    // Row numbers count from 1 and the vector from 0, hence n - 1. The three ranges hold 15, 27
    // and 80 rows, for view, options and view_more. Inserting a row earlier in the registry shifts
    // these numbers, and they must then be moved here as well.
    for (std::size_t n = 114; n <= 128; ++n) blocks.insert(specs[n - 1].id);
    for (std::size_t n = 244; n <= 270; ++n) blocks.insert(specs[n - 1].id);
    for (std::size_t n = 301; n <= 380; ++n) blocks.insert(specs[n - 1].id);
    // Equality of the sets works both ways: a row in these blocks that no module binds fails, and
    // so does a bound row that sits outside them.
    EXPECT_EQ(blocks, ids);
    EXPECT_EQ(cmd::registry_faults(), std::vector<std::string>{});
}

// Each journalled row adds one journal entry and no undo step, whether or not
// it changed anything; zoom rows add nothing; "view.flags" nothing either;
// "setup.session" one step.
TEST(ViewOptionsRows, JournalAndUndoPerRow) {
    for (const auto* spec : module_rows()) {
        Runner r;
        // A selection with some length makes view.zoom_to_selection really write; on an empty one
        // it returns early and would prove nothing about the history.
        r.edit_w().selection = {0, 4800};
        const History before(r.engine);
        json::Value params = json::Value::object();
        // The loop wants every row to succeed, so rows that need a parameter get a small valid one
        // here and below. view.zoom_by, for one, refuses an empty object because it has no
        // positive factor. A new row with a required parameter needs a line of its own.
        if (spec->id == "view.zoom_by") params["factor"] = 2;
        if (spec->id == "view.ruler") params["ruler"] = "key";
        if (spec->id == "view.main_counter") params["format"] = "samples";
        if (spec->id == "view.grid" || spec->id == "view.nudge") params["value"] = "1/8";
        if (spec->id == "options.scrolling") params["mode"] = "center";
        auto result = r.engine.execute(spec->id, params);
        ASSERT_TRUE(result) << spec->id << ": " << result.error().message();
        const std::string id(spec->id);
        if (kZoomRows.contains(id)) {
            EXPECT_TRUE(spec->view_only) << id;
            EXPECT_EQ(r.engine.revision(), before.revision) << id;
            EXPECT_EQ(r.engine.journal().size(), before.journal) << id;
            EXPECT_EQ(r.engine.undo_entries().size(), before.undo) << id;
        } else if (id == "view.flags") {
            EXPECT_FALSE(spec->journal || spec->undoable || spec->view_only);
            // Compares the snapshot itself, so even a copy of the session with equal contents
            // would fail: the listing must only read.
            EXPECT_EQ(r.engine.snapshot(), before.session);
            EXPECT_EQ(r.engine.journal().size(), before.journal);
        } else if (id == "setup.session") {
            EXPECT_TRUE(spec->journal && spec->undoable);
            EXPECT_EQ(r.engine.undo_entries().size(), before.undo + 1);
            EXPECT_EQ(r.engine.journal().size(), before.journal + 1);
        } else {
            EXPECT_TRUE(spec->journal && !spec->undoable && !spec->view_only) << id;
            EXPECT_EQ(r.engine.journal().size(), before.journal + 1) << id;
            // Ends the test before back() is called, which is undefined on an empty container.
            ASSERT_FALSE(r.engine.journal().empty());
            EXPECT_EQ(r.engine.journal().back().first, id);
            EXPECT_EQ(r.engine.undo_entries().size(), before.undo) << id;
            // This row is journalled like the others, but no change of the session revision is
            // asked of it.
            if (id != "setup.preferences") {
                EXPECT_GT(r.engine.revision(), before.revision) << id;
            }
        }
    }
}

// A refused parameter leaves session, revision, journal and undo list alone.
TEST(ViewOptionsRows, RefusedParametersChangeNothing) {
    // Some cases pair a bad parameter with a good one, such as a bad frame rate with a new name,
    // or a bad grid value with "lines": false. They hold a row to checking everything before it
    // writes anything. In view.scroll a bad "to" is refused and is not skipped in favour of the
    // valid "by_px".
    struct Case {
        const char* id;
        const char* params;
        const char* message;
    } cases[] = {
        {"view.zoom_by", "{}", "factor must be a positive number"},
        {"view.zoom_by", R"({"factor": 0})", "factor must be a positive number"},
        {"view.zoom_by", R"({"factor": -2, "x": 5})", "factor must be a positive number"},
        {"view.zoom_by", R"({"factor": "2"})", "factor must be a positive number"},
        {"view.zoom_by", "[2]", "factor must be a positive number"},
        {"view.scroll", R"({"to": true, "by_px": 5})", "`to` must be samples, {seconds}, or a time string"},
        {"view.scroll", R"({"to": "soon"})", "cannot parse position `soon`"},
        {"view.ruler", R"({"ruler": "markers2"})", "unknown ruler"},
        {"view.ruler", R"({"ruler": "Tempo"})", "unknown ruler"},
        {"view.ruler", R"({"visible": true})", "unknown ruler"},
        {"view.main_counter", R"({"format": "feet frames"})", "unknown format"},
        {"view.grid", R"({"value": "1/3"})", "unknown grid value"},
        {"view.grid", R"({"value": {"frames": 2.5}, "lines": false})", "unknown grid value"},
        {"view.nudge", R"({"value": 16})", "unknown nudge value"},
        {"options.scrolling", R"({"mode": "Page"})", "unknown mode"},
        {"options.keyboard_focus", R"({"focus": "tracks"})", "unknown focus `tracks`"},
        {"options.pre_roll", R"({"length": "later"})", "cannot parse position `later`"},
        {"options.post_roll", R"({"length": null})", "`length` must be samples, {seconds}, or a time string"},
        {"setup.session", R"({"frame_rate": "bad", "name": "X"})", "unknown frame rate"},
        {"setup.session", R"({"bit_depth": "16-bit"})", "bit_depth must be 16, 24 or 32f"},
        {"setup.session", R"({"timecode_start": {}})",
         "`timecode_start` must be samples, {seconds}, or a time string"},
    };
    // One engine serves all the cases. The three rows first move it away from its defaults and
    // fill the journal and undo list, so a refusal that reset something to a default would be
    // noticed.
    Runner r;
    r.run("view.zoom_set", R"({"samples_per_px": 300})");
    r.run("view.scroll", R"({"to": 1000})");
    r.run("setup.session", R"({"name": "Kept"})");
    for (const auto& c : cases) {
        const History before(r.engine);
        // The snapshot check alone would miss a write made in place, because the session would
        // still be the same one with other contents. This separate copy keeps the old contents to
        // compare with.
        const model::Session frozen = deep_copy(r.engine.session());
        EXPECT_EQ(r.fail(c.id, c.params), fmt::format("bad parameters for `{}`: {}", c.id, c.message));
        EXPECT_EQ(r.engine.snapshot(), before.session) << c.id << " " << c.params;
        EXPECT_TRUE(r.engine.session() == frozen) << c.id << " " << c.params << ": the snapshot itself was written";
        EXPECT_EQ(r.engine.revision(), before.revision) << c.id << " " << c.params;
        EXPECT_EQ(r.engine.journal().size(), before.journal) << c.id;
        EXPECT_EQ(r.engine.undo_entries().size(), before.undo) << c.id;
    }
}

TEST(ViewOptionsRows, SettingsSurviveSavingAndOpening) {
    Runner r;
    const std::pair<const char*, const char*> script[] = {
        {"view.zoom_set", R"({"samples_per_px": 333.5})"},
        {"view.scroll", R"({"to": 4800})"},
        {"view.waveform_zoom", R"({"value": 3})"},
        {"view.zoom_preset", R"({"preset": 2, "store": true})"},
        {"view.ruler", R"({"ruler": "samples"})"},
        {"view.ruler_markers3", "{}"},
        {"view.main_counter", R"({"format": "timecode"})"},
        {"view.sub_counter", "{}"},
        {"view.grid", R"({"value": "1/8 dotted", "lines": false})"},
        {"view.nudge", R"({"value": {"frames": 3}})"},
        {"view.edit_io", "{}"},
        {"view.clip_name", "{}"},
        {"view.waveform_power", "{}"},
        {"view.clip_time_user", "{}"},
        {"view.expanded_sends_all", "{}"},
        {"options.loop_playback", "{}"},
        {"options.delay_compensation", "{}"},
        {"options.trackpunch", "{}"},
        {"options.scrolling", R"({"mode": "continuous"})"},
        {"options.solo_mode", R"({"mode": "afl", "xor": true})"},
        {"options.keyboard_focus", R"({"focus": "clips"})"},
        {"options.pre_roll", R"({"length": 12345})"},
        {"options.post_roll", R"({"length": {"seconds": 0.5}})"},
        {"setup.session", R"({"frame_rate": "29.97 Drop", "bit_depth": "32f", "timecode_start": 172800000})"},
    };
    // The order counts: the zoom is set to 333.5 before preset 2 stores it, so the same number has
    // to come back from two places in the file.
    for (const auto& [id, params] : script) r.run(id, params);
    TempDir dir;
    auto saved = io::save_session(r.engine, dir / "Settings");
    ASSERT_TRUE(saved) << saved.error().message();
    // Copied after the save, so anything saving might write to the session is part of what the
    // reopened one must equal.
    const model::Session written = deep_copy(r.engine.session());

    // Starts from the defaults, so each setting that differs from them can only have come from the
    // file.
    Engine reopened(model::Session::make_default());
    auto missing = io::open_session(reopened, dir / "Settings.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    const model::Session& s = reopened.session();
    // Narrow checks come before the comparison of whole sessions, so a failure points to the part
    // that was lost.
    EXPECT_TRUE(s.edit == written.edit);
    EXPECT_EQ(s.frame_rate, time::FrameRate::Fps29_97Drop);
    EXPECT_EQ(s.bit_depth, model::BitDepthSetting::Float32);
    // One hour at 48 kHz: 3600 * 48000 = 172800000.
    EXPECT_EQ(s.timecode_start, 172800000);
    EXPECT_TRUE(s == written);
    // Spot checks that the script did reach the state compared above.
    EXPECT_EQ(s.edit.zoom.samples_per_px, 333.5);
    EXPECT_EQ(s.edit.grid.label(), "1/8 note dotted");
    // The mode and the "xor" switch are kept together in one text, so both must survive as a
    // single string.
    EXPECT_EQ(s.edit.solo_mode, "afl+xor");
    // The script switched the sub counter off, and the file has to carry that absence, too.
    EXPECT_FALSE(s.edit.sub_counter.has_value());
}

}  // namespace
}  // namespace quorvane::engine::test

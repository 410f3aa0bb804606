// The reference menu catalogue: its shape, the path resolver's order of
// lookups and the parity report, checked against an independent Python
// recomputation from the command listing.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/catalog.h"
#include "engine/engine.h"
#include "model/session.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine {
namespace {

using catalog::Alias;

// Returns the menu name, the text before the first separator. Without a separator `find` gives
// npos and `substr` takes the whole path, so "Quit" would come back as "Quit".
std::string top_of(std::string_view path) { return std::string(path.substr(0, path.find(" > "))); }

TEST(Catalog, HoldsTheTenMenusInOrderWithTheirCounts) {
    const auto paths = catalog::catalog();
    ASSERT_EQ(paths.size(), 512u);
    // One entry for each unbroken run of paths under the same top menu. A menu split into two
    // blocks would show up twice, so the comparison below checks order and grouping as well as
    // counts.
    std::vector<std::pair<std::string, int>> runs;
    for (auto p : paths) {
        // The path must equal itself from its first non-blank character on, so a leading space
        // shows up as a mismatch.
        EXPECT_EQ(p, std::string_view(p).substr(p.find_first_not_of(' '))) << "trimmed";
        EXPECT_NE(p.find(" > "), std::string_view::npos) << p;
        // The `empty` test has to come first, because `back` on an empty vector is undefined. A
        // new run starts at 0 and the increment below counts its first path.
        if (runs.empty() || runs.back().first != top_of(p)) runs.emplace_back(top_of(p), 0);
        ++runs.back().second;
    }
    // The ten counts add up to the 512 asserted above: moving a path from one menu to another
    // keeps the total but fails here.
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, int>>{{"File", 30}, {"Edit", 98}, {"View", 112},
                                                              {"Track", 71}, {"Clip", 29}, {"Event", 32},
                                                              {"Renderbay", 28}, {"Options", 41}, {"Setup", 19},
                                                              {"Window", 52}}));
    // The views compare by their text, not by their address, so two equal paths collapse into one
    // set element and the sizes differ.
    EXPECT_EQ(std::set<std::string_view>(paths.begin(), paths.end()).size(), paths.size()) << "no path twice";
    EXPECT_EQ(paths.front(), "File > New...");
    EXPECT_EQ(paths.back(), "Window > System Usage");
    EXPECT_NE(std::find(paths.begin(), paths.end(), catalog::kSearchPath), paths.end());
}

TEST(Catalog, RenderbayProcessesAreTheRenderbayMenuInOrder) {
    // Holds full paths, prefix included, in catalogue order.
    std::vector<std::string_view> leaves;
    for (auto p : catalog::catalog())
        if (p.starts_with("Renderbay > ")) leaves.push_back(p);
    const auto processes = catalog::renderbay_processes();
    // Must stop the test on a mismatch: the loop below uses the index of `leaves` to read
    // `processes`.
    ASSERT_EQ(processes.size(), leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        // The first member of a process is the whole menu path, "Renderbay > " included, not just
        // the last segment.
        EXPECT_EQ(processes[i].first, leaves[i]);
        EXPECT_FALSE(processes[i].second.empty());
    }
}

TEST(Catalog, ResolvesFixedTablesThenExtraThenRegistryLabels) {
    // The first pair clashes with a fixed table, so its id must not come out. The two "Nowhere >
    // Item" pairs show that the earlier of two equal paths wins.
    const Alias extra[] = {{"Edit > Can't Undo", "extra.never"}, {"Window > Mix", "window.mix"},
                           {"Nowhere > Item", "x.first"}, {"Nowhere > Item", "x.second"}};
    // An `id` of nullopt means that the path resolves to nothing. The last segment is matched
    // against a row's label and the segments before it against the row's whole menu, so "Edit >
    // Selection > Cut" fails where "Edit > Cut" succeeds.
    struct Case {
        std::string_view path;
        std::optional<std::string> id;
    } cases[] = {
        {"Edit > Can't Undo", "edit.undo"},        // first table, before `extra`
        {"Clip > Rating > none", "clip.rating"},
        {"View > Rulers > Chord Symbols", "view.ruler"},
        {"Track > Change Track Width > 9.1.6", "track.change_width"},  // second table
        {"Window > Mix", "window.mix"},             // only `extra` knows it
        {"Nowhere > Item", "x.first"},              // `extra` in order
        {"Edit > Cut", "edit.cut"},                 // label and menu of a row
        {"Quit", "app.quit"},                       // one segment: a row in no menu
        {"Edit > Selection > Cut", std::nullopt},   // one part more
        {"Cut", std::nullopt},                      // one part fewer
        {"View > Cut", std::nullopt},               // another menu
        {"edit > Cut", std::nullopt},               // case matters
        {"Edit > Cut ", std::nullopt},              // no trimming
        {"Rulers > Timecode 2", std::nullopt},
        {"", std::nullopt},
    };
    // Every case gets the same `extra`, so the unresolved paths are also shown to have no match
    // there.
    for (const auto& c : cases) EXPECT_EQ(catalog::implemented_by(c.path, extra), c.id) << c.path;
}

TEST(Catalog, ParityReportCountsEveryPathOnce) {
    // An empty list of extra pairs leaves only the fixed tables and the registry to resolve a
    // path.
    const auto report = catalog::parity_with({});
    EXPECT_EQ(report["total"], 512);
    const auto implemented = report["implemented"].get<std::uint64_t>();
    EXPECT_GT(implemented, 0u);
    // Together the two figures must cover all paths. The subtraction is unsigned, so a count above
    // 512 would wrap to a huge number and fail too.
    EXPECT_EQ(report["missing"].size(), 512 - implemented);
    // The share is rounded to one decimal by rounding tenths of a percent. With 100 paths
    // implemented, 100 * 1000 / 512 is 195.3, which rounds to 195 and gives 19.5.
    EXPECT_DOUBLE_EQ(report["percent"].get<double>(),
                     std::round(static_cast<double>(implemented) * 1000.0 / 512.0) / 10.0);

    std::vector<std::string> names;
    std::uint64_t sum_total = 0, sum_implemented = 0;
    for (const auto& m : report["per_menu"]) {
        names.push_back(m["menu"].get<std::string>());
        sum_total += m["total"].get<std::uint64_t>();
        sum_implemented += m["implemented"].get<std::uint64_t>();
    }
    // The menus come in alphabetical order here, unlike the catalogue, which starts with File and
    // Edit.
    EXPECT_EQ(names, (std::vector<std::string>{"Clip", "Edit", "Event", "File", "Options", "Renderbay", "Setup",
                                               "Track", "View", "Window"}));
    EXPECT_EQ(sum_total, 512u);
    // The per-menu counts and the overall count must agree, so a path cannot be counted in one and
    // left out of the other.
    EXPECT_EQ(sum_implemented, implemented);

    // Pairs for missing paths raise the count; the missing list keeps catalogue order.
    std::vector<Alias> extra;
    // `get_ref` gives the string stored inside `report`, not a temporary, so the text stays valid
    // through the call below. The same id serves for every path, since the count depends on a path
    // being paired and not on which command it names.
    for (const auto& p : report["missing"]) extra.emplace_back(p.get_ref<const std::string&>(), "some.command");
    const auto all = catalog::parity_with(extra);
    EXPECT_EQ(all["implemented"], 512);
    // 512 * 1000 / 512 is 1000 tenths, exactly 100.0, so plain equality is enough.
    EXPECT_EQ(all["percent"], 100.0);
    EXPECT_TRUE(all["missing"].empty());
}

TEST(Catalog, ParityCommandAnswersTheReportWithoutChangingAnything) {
    Engine engine(model::Session::make_default());
    // Taken before the command runs, to be compared with the state after it.
    const auto before = engine.snapshot();
    auto r = engine.execute("engine.parity", json::Value::object());
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, catalog::parity_with({}));
    EXPECT_EQ(engine.snapshot(), before);
    // The engine is new and has run nothing but this command, so an undo entry could only come
    // from it.
    EXPECT_TRUE(engine.undo_entries().empty());
}

// Recomputes the report from the command listing and the alias tables, written
// out again here from the catalogue's own rules.
constexpr const char* kParityPy = R"PY(
import json, sys
listing = json.load(open(sys.argv[1]))
paths = [l.strip() for l in open(sys.argv[2], encoding='utf-8').read().split('\n') if l.strip()]
first = {"File > Open > Session...": "session.open", "Edit > Can't Undo": "edit.undo",
 "Edit > Can't Redo": "edit.redo", "Edit > Selection > Play Edit": "transport.play_selection",
 "Edit > Selection > Change Timeline to Match Edit": "edit.selection_to_timeline",
 "Edit > Selection > Change Edit to Match Timeline": "edit.timeline_to_selection",
 "Edit > Copy Selection to... > New Playlist": "edit.copy_to_new_playlist",
 "Edit > Paste Special > Repeat to Fill Selection": "edit.paste_repeat_to_fill",
 "Edit > Trim > Start to Fill Selection": "edit.trim_to_fill_selection",
 "Edit > Trim > End to Fill Selection": "edit.trim_to_fill_selection",
 "Edit > Trim > To File Start": "edit.trim_to_file_boundaries",
 "Edit > Trim > To File End": "edit.trim_to_file_boundaries",
 "Edit > Automation > Glide to Current": "automation.write_range",
 "Edit > Automation > Trim to Current": "automation.write_to_current",
 "Track > Bypass Inserts > All": "track.bypass_inserts", "Track > Mute Sends > All": "track.mute_sends",
 "Clip > Clip Gain > Bypass": "clip.gain_bypass", "Clip > Clip Gain > Render": "clip.gain_render",
 "Event > Time Operations > Change Meter...": "event.meter",
 "Event > Tempo Operations > Constant...": "event.tempo_constant",
 "Event > Tempo Operations > Scale...": "event.tempo_scale"}
for r in ["none", "1", "2", "3", "4", "5"]: first["Clip > Rating > " + r] = "clip.rating"
for s in ["SIP (Solo In Place)", "AFL (After Fader Listen)", "PFL (Pre Fader Listen)",
          "X-OR (Cancels Previous Solo)", "Latch", "Momentary"]: first["Options > Solo Mode > " + s] = "options.solo_mode"
for s in ["No Scrolling", "After Playback", "Page", "Continuous", "Center Playhead"]:
    first["Options > Edit Window Scrolling > " + s] = "options.scrolling"
for s in ["Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples"]: first["View > Main Counter > " + s] = "view.main_counter"
for s in ["Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples", "Meter", "Markers", "Chord Symbols"]:
    first["View > Rulers > " + s] = "view.ruler"
assert len(first) == 51
widths = ["Mono", "Stereo", "LCR", "Quad", "LCRS", "5.0", "5.1", "6.0", "6.1", "7.0 SDDS", "7.1 SDDS", "7.0", "7.1",
 "7.0.2", "7.1.2"] + [o + " Order Ambisonics" for o in ["1st", "2nd", "3rd", "4th", "5th", "6th", "7th"]] + [
 "5.0.2", "5.1.2", "5.0.4", "5.1.4", "7.0.4", "7.1.4", "7.0.6", "7.1.6", "9.0.4", "9.1.4", "9.0.6", "9.1.6"]
assert len(widths) == 34
second = {"Track > Change Track Width > " + w: "track.change_width" for w in widths}
def resolve(path):
    if path in first or path in second: return True
    parts = path.split(" > ")
    return any(c["label"] == parts[-1] and c["menu"] == parts[:-1] for c in listing)
per = {}
missing = []
for p in paths:
    top = p.split(" > ")[0]
    per.setdefault(top, [0, 0])
    per[top][1] += 1
    if resolve(p): per[top][0] += 1
    else: missing.append(p)
impl = len(paths) - len(missing)
pct = int(impl * 1000 / len(paths) + 0.5) / 10 if paths else 0
print(json.dumps({"total": len(paths), "implemented": impl, "percent": pct, "missing": missing,
  "per_menu": [{"menu": k, "implemented": per[k][0], "total": per[k][1]} for k in sorted(per)]}))
)PY";

TEST(Catalog, ParityMatchesAnIndependentRecomputation) {
    // Without python3 the test fails; it is not skipped.
    ASSERT_TRUE(test::have_tool("python3"));
    Engine engine(model::Session::make_default());
    // The script resolves labels from this listing, so the registry rows it sees are those of the
    // engine whose report is checked.
    auto listing = engine.execute("engine.commands", json::Value::object());
    ASSERT_TRUE(listing) << listing.error().message();
    auto report = engine.execute("engine.parity", json::Value::object());
    ASSERT_TRUE(report) << report.error().message();

    test::TempDir dir("eng-catalog");
    test::write_file(dir / "listing.json", listing->dump());
    std::string lines;
    // One path a line. The script splits on newlines and drops blank lines, so the newline after
    // the last path adds no entry.
    for (auto p : catalog::catalog()) lines += std::string(p) + "\n";
    test::write_file(dir / "catalog.txt", lines);
    test::write_file(dir / "parity.py", kParityPy);
    // The order of the arguments matters: the script reads the listing from its first argument and
    // the catalogue from its second.
    const auto run = test::run_tool({"python3", (dir / "parity.py").string(), (dir / "listing.json").string(),
                                     (dir / "catalog.txt").string()});
    // An assertion in the script, such as the one on the size of its first table, ends it with a
    // non-zero code. Stopping here shows its error text instead of a parse error on missing
    // output.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto expected = json::Value::parse(run.out);
    EXPECT_EQ((*report)["total"], 512);
    EXPECT_EQ((*report)["implemented"], expected["implemented"]);
    // Arrays compare element by element, so the menus must also come in the sorted order the
    // script writes.
    EXPECT_EQ((*report)["per_menu"], expected["per_menu"]);
    // The script collects missing paths while walking the catalogue, so this checks their order as
    // well as their content.
    EXPECT_EQ((*report)["missing"], expected["missing"]);
    // The script rounds with int(x + 0.5), which agrees with `std::round` because the share is
    // never negative.
    EXPECT_DOUBLE_EQ((*report)["percent"].get<double>(), expected["percent"].get<double>());
}

}  // namespace
}  // namespace quorvane::engine

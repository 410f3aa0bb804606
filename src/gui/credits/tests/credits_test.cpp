// The credits view: number and date texts and the sort order against Python,
// the summary and the model shares, and the view itself through a headless
// toolkit with injected tables (sort combo, arrow, headers, links, empty table).
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "gui/credits/credits.h"
#include "gui/look/theme.h"
#include "imx/harness.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::gui::credits {
namespace {

// EXPECT is used here because gtest's ASSERT macros return without a value and so work only in
// void functions. After a failed run the output is still returned, and the caller's comparison
// then fails as well.
std::string python(const std::string& program) {
    EXPECT_TRUE(test::have_tool("python3"));
    const auto run = test::run_tool({"/usr/bin/python3", "-c", program});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// The unsigned cases are pasted into the Python program from the vector, but the signed ones are
// written out a second time there. A case added to `signed_cases` must also go into the Python
// list at the same place, since both outputs are compared as one text.
TEST(CreditsNumbers, GroupAndSignedAgainstPython) {
    const std::vector<std::uint64_t> unsigned_cases{0, 7, 999, 1000, 1234567, 1000000, 18446744073709551615ull};
    // The difference of two 64-bit counts runs from -(2^64-1) to 2^64-1, which no 64-bit type can
    // hold. Both ends are tested through `Wide`.
    const Wide big = static_cast<Wide>(std::numeric_limits<std::uint64_t>::max());
    const std::vector<Wide> signed_cases{0, 1, -1, 11667, -60, -1000, big, -big};
    const std::string out = python(
        "vals=[" + fmt::format("{}", fmt::join(unsigned_cases, ",")) +
        "]\nfor n in vals: print(f'{n:,}')\n"
        "for n in [0, 1, -1, 11667, -60, -1000, 2**64-1, -(2**64-1)]:\n"
        "    print(('+' if n >= 0 else '\\u2212') + f'{abs(n):,}')\n");
    std::string mine;
    for (auto n : unsigned_cases) mine += group(n) + "\n";
    for (auto n : signed_cases) mine += signed_number(n) + "\n";
    EXPECT_EQ(mine, out);
    EXPECT_EQ(signed_number(-60), "\u221260");
    EXPECT_EQ(signed_number(11667), "+11,667");
}

// A full time is cut after its tenth byte, an empty one gives a dash, and one shorter than ten
// bytes such as "2025-01" comes back whole. In the last case "2025-01-0" takes nine bytes, so the
// two bytes of the next character are the tenth and eleventh and a cut would split it.
TEST(CreditsDates, DatePartOrDash) {
    EXPECT_EQ(commit_date("2025-01-02T03:04:05Z"), "2025-01-02");
    EXPECT_EQ(commit_date(""), "\u2014");
    EXPECT_EQ(commit_date("2025-01"), "2025-01");
    // The 11th byte continues a character: the whole text.
    EXPECT_EQ(commit_date("2025-01-0\u00E9x"), "2025-01-0\u00E9x");
}

TEST(CreditsSummary, OneLine) {
    // The two line counts differ by 12345 - 678 = 11667, the figure expected after the delta sign.
    // Line figures are grouped with commas while the commit count stays a plain 1234, and the
    // empty last commit ends the summary with a dash.
    const Contributor c{"ana", "2025-01-02T03:04:05Z", "", "Ana", std::nullopt, 3, 1234, 12345, 678, 2, 1};
    EXPECT_EQ(Contributor::summary(c),
              "@ana: 3 PRs, 1234 commits, +12,345 / \u2212678 lines (\u0394 +11,667), +2 / \u22121 binary assets, "
              "2025-01-02 \u2013 \u2014");
    // Zero lines added against 2^64-1 deleted would wrap round to +1 in unsigned arithmetic. The
    // expected text holds only if the difference is taken in `Wide`.
    const Contributor huge{"max", "", "", {}, {}, 0, 0, 0, std::numeric_limits<std::uint64_t>::max(), 0, 0};
    EXPECT_NE(Contributor::summary(huge).find("(\u0394 \u221218,446,744,073,709,551,615)"), std::string::npos);
}

TEST(CreditsShare, LargerTotalAndEmptyTable) {
    EXPECT_EQ(share(37, 50, 111), "33%");
    EXPECT_EQ(share(40, 200, 111), "20%");
    EXPECT_EQ(share(0, 0, 0), "0%");
    EXPECT_EQ(share(5, 0, 0), "0%");
    // No overflow on a huge count.
    EXPECT_EQ(share(std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 0),
              "100%");
}

// Random tables sorted here and by Python with the same keys and tie-breaks.
TEST(CreditsSorted, MatchesPythonOverRandomTables) {
    // The names mix upper and lower case, letters outside ASCII and a leading "@", so the key's
    // stripping and lowering are both exercised. "Bo" and "bo" lower to the same key, which forces
    // the last tie-break on the user name's bytes.
    const std::vector<std::string> users{"ana", "Bo", "@cy", "dag", "Émile", "zoe", "ÖSTEN", "ßen", "İlkay", "bo"};
    const std::vector<std::string> dates{"", "2024-05-01T10:00:00Z", "2025-01-02T03:04:05Z", "2023-12-31T23:59:59Z"};
    // A fixed seed makes a given build draw the same tables on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(7);
    std::vector<std::string> storage;
    // The contributors hold views into these strings, and a reallocation would move short strings
    // and leave the views dangling. At most 12 tables of 10 rows with 5 texts each are kept, 600
    // in all, so the reserved room is never outgrown.
    storage.reserve(4096);
    const auto keep = [&](std::string s) -> std::string_view { return storage.emplace_back(std::move(s)); };
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<std::string>> mine;
    for (int t = 0; t < 12; ++t) {
        std::vector<Contributor> table;
        nlohmann::json rows = nlohmann::json::array();
        // Between 3 and 10 rows, drawn from small ranges of values so that ties are frequent and
        // the tie-breaks get tested.
        const int n = 3 + static_cast<int>(rng() % 8);
        for (int i = 0; i < n; ++i) {
            Contributor c;
            c.user_name = keep(users[rng() % users.size()] + std::to_string(rng() % 3));
            c.first_commit = keep(dates[rng() % dates.size()]);
            c.last_commit = keep(dates[rng() % dates.size()]);
            // A name is left unset about half the time, which makes the name modes fall back to
            // "@" and the user name. The JSON row carries null for it, which Python reads as None.
            if (rng() % 2) c.display_name = keep(users[rng() % users.size()]);
            if (rng() % 2) c.real_name = keep("@" + users[rng() % users.size()]);
            c.merged_prs = rng() % 3;
            c.commit_count = rng() % 4;
            c.lines_added = rng() % 5;
            c.lines_deleted = rng() % 5;
            c.binary_added = rng() % 2;
            c.binary_removed = rng() % 2;
            table.push_back(c);
            // The Python program picks the figures out of "n" by position, so their order here
            // must match its `num` function: merged PRs, commits, lines added, lines deleted,
            // binary added, binary removed.
            rows.push_back({{"user", std::string(c.user_name)},
                            {"first", std::string(c.first_commit)},
                            {"last", std::string(c.last_commit)},
                            {"display", c.display_name ? nlohmann::json(std::string(*c.display_name)) : nullptr},
                            {"real", c.real_name ? nlohmann::json(std::string(*c.real_name)) : nullptr},
                            {"n", {c.merged_prs, c.commit_count, c.lines_added, c.lines_deleted, c.binary_added,
                                   c.binary_removed}}});
        }
        // Each table is sorted in 10 columns, 2 directions and 3 name modes, 60 cases, so 12
        // tables give 720. They are gathered first and handed to a single Python run.
        for (std::uint8_t col = 0; col < kColumns; ++col)
            for (bool asc : {true, false})
                for (std::uint8_t mode = 0; mode < 3; ++mode) {
                    cases.push_back({{"rows", rows}, {"col", col}, {"asc", asc}, {"mode", mode}});
                    // Only user names are compared. Two rows may share one, and their order
                    // between themselves then makes no difference to the result.
                    std::vector<std::string> order;
                    for (const auto& c : sorted(table, View{asc, false, mode, col})) order.emplace_back(c.user_name);
                    // `cases` and `mine` grow together, so one index names the same case in both
                    // and in Python's answer.
                    mine.push_back(std::move(order));
                }
    }
    // The reference order: a descending sort negates only the comparison of the chosen column,
    // while the tie-breaks by name key and then user name stay ascending. An empty date ranks
    // above any other, so it comes last when ascending and first when descending. Names and dates
    // are compared as UTF-8 bytes, and column 5 as a signed difference that may be negative.
    const std::string program = R"PY(
import functools, json, sys
cases = json.load(open(sys.argv[1]))
def shown(r, mode):
    v = r["display"] if mode == 1 else r["real"] if mode == 2 else None
    return v if v is not None else "@" + r["user"]
def key(r, mode): return shown(r, mode).lstrip("@").lower()
def num(r, col):
    a, b = r["n"][2], r["n"][3]
    return {1: r["n"][0], 2: r["n"][1], 3: a, 4: b, 5: a - b, 6: r["n"][4], 7: r["n"][5]}[col]
def cmp(a, b): return (a > b) - (a < b)
def date(a, b):
    if a == "" or b == "": return cmp(a == "", b == "")
    return cmp(a.encode(), b.encode())
out = []
for c in cases:
    col, asc, mode = c["col"], c["asc"], c["mode"]
    def compare(a, b):
        if col == 0: o = cmp(key(a, mode).encode(), key(b, mode).encode())
        elif col == 8: o = date(a["first"], b["first"])
        elif col == 9: o = date(a["last"], b["last"])
        else: o = cmp(num(a, col), num(b, col))
        if not asc: o = -o
        if o == 0: o = cmp(key(a, mode).encode(), key(b, mode).encode())
        if o == 0: o = cmp(a["user"].encode(), b["user"].encode())
        return o
    out.append([r["user"] for r in sorted(c["rows"], key=functools.cmp_to_key(compare))])
print(json.dumps(out))
)PY";
    ASSERT_TRUE(test::have_tool("python3"));
    test::TempDir dir("credits-sort");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(dir / "cases.json") << cases.dump();
    const auto run = test::run_tool({"/usr/bin/python3", "-c", program, (dir / "cases.json").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto expected = nlohmann::json::parse(run.out).get<std::vector<std::vector<std::string>>>();
    // A fatal check, because the loop below indexes `expected` by the length of `mine`.
    ASSERT_EQ(expected.size(), mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], expected[i]) << cases[i]["col"] << i;
}

TEST(CreditsSorted, TiesKeepNameOrderInBothDirectionsAndMissingNamesFallBack) {
    // zed and Amy tie on 5 commits and bob has 9. Only bob changes ends when the direction flips,
    // while Amy stays before zed in both.
    const std::vector<Contributor> table{
        {"zed", "2025-03-01T00:00:00Z", "", "Zed", {}, 0, 5, 0, 0, 0, 0},
        {"Amy", "2025-01-01T00:00:00Z", "", {}, {}, 0, 5, 0, 0, 0, 0},
        {"bob", "", "", "@Bob", {}, 0, 9, 0, 0, 0, 0},
    };
    const auto users = [&](View v) {
        std::vector<std::string> out;
        for (const auto& c : sorted(table, v)) out.emplace_back(c.user_name);
        return out;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(users(View{false, false, 0, 2}), (L{"bob", "Amy", "zed"}));
    EXPECT_EQ(users(View{true, false, 0, 2}), (L{"Amy", "zed", "bob"}));
    // Default: oldest first commit first, an empty date last.
    EXPECT_EQ(users(View{}), (L{"Amy", "zed", "bob"}));
    // Amy has no display name and zed no real name, so both show the user name with "@" in front.
    // The key of "@Bob" drops the "@" and the case, giving "bob".
    EXPECT_EQ(shown_name(table[1], 1), "@Amy");
    EXPECT_EQ(shown_name(table[0], 2), "@zed");
    EXPECT_EQ(name_key(table[2], 1), "bob");
}

// ---- The view ----

const std::vector<Contributor> kTable{
    {"carol", "2024-02-01T00:00:00Z", "2025-06-01T00:00:00Z", "Carol C", {}, 1, 30, 40, 100, 0, 0},
    {"alice", "2023-01-01T00:00:00Z", "2024-01-01T00:00:00Z", {}, {}, 2, 10, 12345, 678, 1, 0},
    {"bob", "2023-06-01T00:00:00Z", "2023-07-01T00:00:00Z", {}, {}, 0, 71, 5, 5, 0, 0},
};

// Draws the contributors view without a real window over a table each test may change. Links go to
// a recording opener, so a click adds its URL to `opened` instead of starting a browser.
struct ViewFixture : ::testing::Test {
    imx::Harness h{imx::Vec2{1200.0f, 800.0f}};
    std::vector<std::string> opened;
    std::vector<Contributor> table = kTable;

    ViewFixture() {
        set_link_opener(h.ctx(), [this](std::string_view url) {
            opened.emplace_back(url);
            return true;
        });
    }
    void frame() {
        h.frame([&](imx::Ui& ui) { contributors_ui(ui, table); });
    }
    // Finds the node left by the last frame, so at least one `frame()` must have run before.
    // Moving, pressing and releasing each get their own frame, as the toolkit sees input once per
    // frame, and one more frame lets the view redraw with the new state. A missing node ends only
    // this helper, and the test goes on.
    void click(imx::Role role, std::string_view name) {
        const auto* n = h.node(role, name);
        ASSERT_NE(n, nullptr) << name;
        const imx::Vec2 p = n->bounds.center();
        h.move_to(p);
        frame();
        h.press(p);
        frame();
        h.release(p);
        frame();
        frame();
    }
    // The links in drawing order (top to bottom, left to right).
    std::vector<std::string> links() {
        std::vector<const imx::AccessNode*> found;
        for (const auto& n : h.ctx().access().nodes())
            if (n.role == imx::Role::Button && n.name.starts_with("@")) found.push_back(&n);
        // The access nodes are not taken to be in screen order, so they are sorted by top edge and
        // then by left edge.
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) {
            return std::pair(a->bounds.min.y, a->bounds.min.x) < std::pair(b->bounds.min.y, b->bounds.min.x);
        });
        std::vector<std::string> out;
        for (auto* n : found) out.push_back(n->name);
        return out;
    }
    // Until the view has stored a choice there is nothing under this id, and the defaults stand in
    // for it.
    View stored() {
        const View* v = h.ctx().temp().get<View>(imx::Id::of("credits_view"));
        return v != nullptr ? *v : View{};
    }
};

using Names = std::vector<std::string>;

TEST_F(ViewFixture, DefaultsThenSortCombo) {
    frame();
    frame();
    // The default sort is by first commit, oldest first: January 2023, June 2023, February 2024.
    EXPECT_EQ(links(), (Names{"@alice", "@bob", "@carol"}));
    EXPECT_NE(h.node(imx::Role::Button, "\u23F6"), nullptr);
    EXPECT_NE(h.node(imx::Role::Label, "3 contributors \u00B7 111 commits"), nullptr);
    click(imx::Role::Button, "credits_sort");
    click(imx::Role::MenuItem, "Commits");
    // "Commits" starts descending, so the counts run 71, 30, 10. The arrow button then reverses
    // them, and choosing a name sort sets its own ascending direction again.
    EXPECT_EQ(links(), (Names{"@bob", "@carol", "@alice"}));
    EXPECT_NE(h.node(imx::Role::Button, "\u23F7"), nullptr);
    click(imx::Role::Button, "\u23F7");
    EXPECT_EQ(links(), (Names{"@alice", "@carol", "@bob"}));
    click(imx::Role::Button, "credits_sort");
    click(imx::Role::MenuItem, "Name (A\u2013Z)");
    EXPECT_EQ(stored(), (View{true, false, 0, 0}));
    click(imx::Role::Button, "Display name");
    EXPECT_EQ(links(), (Names{"@alice", "@bob"}));  // "Carol C" has no "@"
    EXPECT_NE(h.node(imx::Role::Button, "Carol C"), nullptr);
}

TEST_F(ViewFixture, TableHeadersAndCells) {
    frame();
    click(imx::Role::Button, "Table");
    EXPECT_TRUE(stored().show_table);
    // The sorted column's header carries the arrow in its name, so a second click on the same
    // header has to look for "Commits" with the arrow appended.
    EXPECT_NE(h.node(imx::Role::Button, "First \u23F6"), nullptr);
    click(imx::Role::Button, "Commits");
    EXPECT_EQ(links(), (Names{"@bob", "@carol", "@alice"}));
    click(imx::Role::Button, "Commits \u23F7");
    EXPECT_EQ(links(), (Names{"@alice", "@carol", "@bob"}));
    click(imx::Role::Button, "Last");
    // "Last" starts ascending: July 2023, January 2024, June 2025.
    EXPECT_EQ(links(), (Names{"@bob", "@alice", "@carol"}));
    // The two differences come from alice, 12345 - 678, and from carol, 40 - 100.
    for (const char* text : {"12,345", "678", "+11,667", "\u221260", "2023-01-01", "2024-01-01"})
        EXPECT_NE(h.node(imx::Role::Label, text), nullptr) << text;
}

TEST_F(ViewFixture, LinkOpensProfileAndShowsSummary) {
    frame();
    frame();
    const auto* n = h.node(imx::Role::Button, "@alice");
    ASSERT_NE(n, nullptr);
    // The summary appears only while the pointer rests on the link, so frames are drawn after the
    // move and before the label is looked up.
    h.move_to(n->bounds.center());
    frame();
    frame();
    EXPECT_NE(h.node(imx::Role::Label, Contributor::summary(kTable[1])), nullptr);
    click(imx::Role::Button, "@alice");
    EXPECT_EQ(opened, (Names{"https://github.com/alice"}));
}

TEST_F(ViewFixture, EmptyTable) {
    table.clear();
    frame();
    EXPECT_NE(h.node(imx::Role::Label, "No contributor data was built into this copy."), nullptr);
    EXPECT_NE(h.node(imx::Role::Label, "0 contributors \u00B7 0 commits"), nullptr);
}

TEST(CreditsModels, SharesInTheTable) {
    imx::Harness h;
    const std::vector<ModelRow> models{{"Acme", "Writer", "2", 37, 1200, 30}, {"Beta", "Coder", "1.5", 40, 0, 0}};
    // The first model has 37 commits and the second 40. With 50 handed in, the table's 111 is
    // larger and 37 of 111 gives 33%; with 200, 40 of 200 gives 20%.
    for (const std::uint64_t handed : {50u, 200u}) {
        h.frame([&](imx::Ui& ui) { models_ui(ui, handed, models, 111); });
        std::vector<std::string> labels;
        for (const auto& n : h.ctx().access().nodes())
            if (n.role == imx::Role::Label) labels.push_back(n.name);
        const auto has = [&](std::string_view s) { return std::find(labels.begin(), labels.end(), s) != labels.end(); };
        EXPECT_TRUE(has("+1,200 / \u221230"));
        EXPECT_TRUE(has("% of all commits"));
        if (handed == 50) {
            EXPECT_TRUE(has("33%"));
        } else {
            EXPECT_TRUE(has("20%"));
        }
    }
}

}  // namespace
}  // namespace quorvane::gui::credits

namespace quorvane::gui::credits {
namespace {

// The build step that writes the contributor table, over a small repository
// made here: per author the first and last time, commits, lines and binary
// files; a folder without a history of its own gets an empty table.
struct TableScript : ::testing::Test {
    test::TempDir dir{"credits-history"};
    std::filesystem::path repo = dir / "repo";
    std::filesystem::path out = dir / "table.cpp";

    void git(std::vector<std::string> args) {
        // Signing is switched off for each call, so a developer's own git settings cannot make the
        // test commits ask for a key.
        std::vector<std::string> argv{"git", "-C", repo.string(), "-c", "commit.gpgsign=false"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = test::run_tool(argv);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    void write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps the bytes as given, with no newline translation that could change the
        // line counts.
        std::ofstream(repo / name, std::ios::binary) << bytes;
    }
    // The identity is passed per commit, so no global git identity is needed. `--date` sets the
    // author date, not the committer date, so the figures expected below rest on author dates.
    void commit(const std::string& who, const std::string& email, const std::string& date) {
        git({"add", "-A"});
        git({"-c", "user.name=" + who, "-c", "user.email=" + email, "commit", "-q", "-m", "step", "--date=" + date});
    }
    std::string table() {
        const auto run = test::run_tool({"/usr/bin/python3", std::string(QUORVANE_SOURCE_DIR) + "/scripts/credits_table.py",
                                         repo.string(), out.string()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(TableScript, FiguresPerAuthorFromTheHistory) {
    ASSERT_TRUE(test::have_tool("git"));
    std::filesystem::create_directories(repo);
    git({"init", "-q"});
    write("a.txt", "one\ntwo\nthree\n");
    // The length is given because the text begins with a zero byte, where a plain literal would
    // end. That zero byte is also what makes git treat the file as binary.
    write("bin.dat", std::string("\0\1\2\3", 4));
    commit("Ana \"A\" \xC3\x85s", "123+ana@users.noreply.example", "2025-01-02T03:04:05Z");
    write("a.txt", "one\ntwo\nfour\nfive\n");
    std::filesystem::remove(repo / "bin.dat");
    commit("Bo", "bo@example.org", "2025-02-01T00:00:00Z");
    write("b.txt", "x\n");
    commit("Ana \"A\" \xC3\x85s", "123+ana@users.noreply.example", "2025-03-01T00:00:00Z");

    const std::string text = table();
    // Ana's two commits add three lines and then one, 4 in all, delete none and add one binary
    // file. The quotes in the name come out escaped and the bytes C3 85 as octal \303\205.
    EXPECT_NE(text.find(R"({"ana", "2025-01-02T03:04:05Z", "2025-03-01T00:00:00Z", "Ana \"A\" \303\205s", )"
                        R"(std::nullopt, 0, 2u, 4u, 0u, 1u, 0u},)"),
              std::string::npos)
        << text;
    // Bo replaces "three" by "four" and "five", which counts as 2 lines added and 1 deleted, and
    // removes the binary file.
    EXPECT_NE(text.find(R"({"bo", "2025-02-01T00:00:00Z", "2025-02-01T00:00:00Z", "Bo", std::nullopt, 0, 1u, 2u, 1u, 0u, 1u},)"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("\"ana\""), text.find("\"bo\""));

    // Unchanged history: the file is left alone, so nothing recompiles.
    const auto stamp = std::filesystem::last_write_time(out);
    // Setting the time back an hour makes a rewrite visible even where file times are too coarse
    // to tell two quick writes apart.
    std::filesystem::last_write_time(out, stamp - std::chrono::hours(1));
    EXPECT_EQ(table(), text);
    EXPECT_EQ(std::filesystem::last_write_time(out), stamp - std::chrono::hours(1));
}

TEST_F(TableScript, NoHistoryGivesAnEmptyTable) {
    // The folder is made but `git init` is not run in it, so it has no history of its own.
    std::filesystem::create_directories(repo);
    const std::string text = table();
    EXPECT_NE(text.find("// history: none"), std::string::npos) << text;
    // Each contributor row ends in "u},", as the test above shows, so its absence means that no
    // row was written.
    EXPECT_EQ(text.find("u},"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane::gui::credits

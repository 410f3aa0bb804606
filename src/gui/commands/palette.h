#pragma once
// The command palette: a search window over every command, the registry's and
// the shell's own. Choosing a row performs it as its menu item would.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::imx {
class Context;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::palette {

// The search text and the highlighted row, kept while the program runs.
struct State {
    std::string query;
    std::size_t selection = 0;
};

// One row. `menu_path` joins the menu levels with " › "; empty when the
// command has no menu place. `shortcut` is the text as stored, empty for none.
struct Entry {
    std::string id;
    std::string label;
    std::string menu_path;
    std::string shortcut;
    friend bool operator==(const Entry&, const Entry&) = default;
};

using Scored = std::pair<std::int32_t, Entry>;

inline constexpr std::size_t kMaxRows = 14;
inline constexpr std::string_view kPathJoin = " \u203a ";

// One row per registry command, in registry order.
std::vector<Entry> registry_entries();
// The registry's rows, then one per shell command row.
std::vector<Entry> entries();

// The match score of an entry for an already trimmed query: 0 for an empty
// query; 1000 minus the offset of a case-insensitive substring match; 500
// minus the characters skipped by an in-order character match; none when the
// query's characters do not all occur in order.
std::optional<std::int32_t> score(const Entry& entry, std::string_view query);
// The matching entries with their scores, in entry order.
std::vector<Scored> scored_rows(std::vector<Entry> entries, std::string_view query);
// What the palette lists for a query: trimmed, scored, sorted by score and
// then label, at most 14 rows.
std::vector<Scored> results(std::string_view query);

// Closes the palette: switched off, the query emptied, the first row selected.
void close(QuorvaneApp& app);

// Draws the palette while `show_search` is on and performs the user's choice.
void show(QuorvaneApp& app, imx::Context& ctx, bool mac);
void show(QuorvaneApp& app, imx::Context& ctx);

}  // namespace quorvane::gui::palette

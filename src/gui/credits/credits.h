#pragma once
// The credits shown in the About window: the people who contributed to the
// program and the models that took part in writing it, from tables built in.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui::credits {

// Wide enough for the difference of two 64-bit counts.
__extension__ typedef __int128 Wide;

// The "Contributors" tab.
void contributors_ui(imx::Ui& ui);
// The "Models" tab; `commit_total` is the About window's own commit count.
void models_ui(imx::Ui& ui, std::uint64_t commit_total);
// The commit count fixed when the program was built.
std::uint64_t commit_total();

// One row of the contributor table, fixed at build time.
struct Contributor {
    std::string_view user_name;     // on the code-hosting service, without "@"
    std::string_view first_commit;  // ISO 8601 UTC; may be empty
    std::string_view last_commit;
    std::optional<std::string_view> display_name;
    std::optional<std::string_view> real_name;
    std::uint64_t merged_prs = 0;
    std::uint64_t commit_count = 0;
    std::uint64_t lines_added = 0;
    std::uint64_t lines_deleted = 0;
    std::uint64_t binary_added = 0;
    std::uint64_t binary_removed = 0;

    // The one-line summary shown when the name is hovered.
    static std::string summary(const Contributor& c);
};

struct ModelRow {
    std::string_view company_name;
    std::string_view model_name;
    std::string_view model_version;
    std::uint64_t commit_count = 0;
    std::uint64_t lines_added = 0;
    std::uint64_t lines_deleted = 0;
};

// The built-in tables: the contributors from the repository's history when the
// program was built (empty without one), the models from a checked-in file.
std::span<const Contributor> contributor_table();
std::span<const ModelRow> model_table();

// The contributors view's choices, kept in the toolkit's temporary memory for
// the run.
struct View {
    bool ascending = true;
    bool show_table = false;
    std::uint8_t name_mode = 0;     // 0 user name, 1 display name, 2 real name
    std::uint8_t sort_column = 8;   // 0 to 9
    friend bool operator==(const View&, const View&) = default;
};
inline constexpr std::uint8_t kColumns = 10;
// The long label of column `column` (combo box, header tooltip) and the short
// one (table header).
std::string_view long_label(std::uint8_t column);
std::string_view short_label(std::uint8_t column);
// The direction a column takes when it is picked.
bool ascending_by_default(std::uint8_t column);

// "1,234,567".
std::string group(std::uint64_t n);
// "+1,234" or "−60" (U+2212); wide enough for the difference of two counts.
std::string signed_number(Wide n);
// The date part of a commit time, "—" when there is none.
std::string commit_date(std::string_view time);
// The name shown in `name_mode`, and the key it is compared by.
std::string shown_name(const Contributor& c, std::uint8_t name_mode);
std::string name_key(const Contributor& c, std::uint8_t name_mode);
// The contributors in display order.
std::vector<Contributor> sorted(std::span<const Contributor> table, const View& view);
std::vector<Contributor> sorted(const View& view);
// A model's share of all commits, "33%".
std::string share(std::uint64_t model_commits, std::uint64_t handed_total, std::uint64_t table_total);
// The profile page a contributor's name links to.
std::string profile_url(std::string_view user_name);

// Both views over given tables (the built-in ones above go through these).
void contributors_ui(imx::Ui& ui, std::span<const Contributor> table);
void models_ui(imx::Ui& ui, std::uint64_t commit_total, std::span<const ModelRow> models,
               std::uint64_t table_total);

// The opener the links use, kept in the context's temporary memory; the
// application installs its browser opener each frame. Without one a link
// click does nothing.
using LinkOpener = std::function<bool(std::string_view url)>;
void set_link_opener(imx::Context& ctx, LinkOpener open);
bool has_link_opener(imx::Context& ctx);

}  // namespace quorvane::gui::credits

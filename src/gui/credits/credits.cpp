// The credits view: the contributors, as a wrapping bag of linked names or a
// sortable table, and the models with their share of the commits. The view's
// choices live in the toolkit's temporary memory for the run.
#include "gui/credits/credits.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/utf8.h"
#include "gui/look/theme.h"
#include "gui/tool_windows/kit.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::credits {

namespace {

// Draws two immediate-mode views, rebuilt on each call. contributors_ui() copies the stored View,
// lets controls() change it, sorts the rows by it, draws them as a table or as running names and
// stores the View back; models_ui() lays out one row per model. shown_name() gives the text on
// screen and name_key() derives the sorting text from it, so both follow the same name mode. A
// click on a name leaves the view only through the opener that set_link_opener() put in the
// context, so until that is called links do nothing. The 128-bit integers keep line differences
// and percentages from overflowing.
__extension__ typedef unsigned __int128 UWide;

constexpr std::string_view kScope = "credits";
constexpr std::string_view kProfilePrefix = "https://github.com/";
constexpr float kSmallText = 10.0f;
// Both keys address slots in the context's temporary memory: a View under the first, a LinkOpener
// under the second. Each slot must be read back as the type it was stored with.
const imx::Id kViewKey = imx::Id::of("credits_view");
const imx::Id kOpenerKey = imx::Id::of("credits_link_opener");

// ascending is the direction a column starts with when it is newly picked, not the direction now
// in use, which lives in the View.
struct Column {
    std::string_view long_label;
    std::string_view short_label;
    bool ascending;
};
// The position in this array is the column number kept in View::sort_column. The cases in
// by_column() and the cells that table() writes follow the same order, so a moved or added row has
// to be changed in all three places.
constexpr std::array<Column, kColumns> kColumnRows{{
    {"Name (A\u2013Z)", "Name", true},
    {"Merged PRs", "PRs", false},
    {"Commits", "Commits", false},
    {"Lines added", "+LOC", false},
    {"Lines deleted", "\u2212LOC", false},
    {"Line delta", "\u0394LOC", false},
    {"Binary assets added", "+Bin", false},
    {"Binary assets removed", "\u2212Bin", false},
    {"First commit", "First", true},
    {"Last commit", "Last", true},
}};

// The index is the name_mode value that shown_name() tests: 0 username, 1 display name, 2 real
// name. load_view() resets anything above 2.
constexpr std::array<std::string_view, 3> kNameModes{"Username", "Display name", "Real name"};

imx::Color32 weak_text() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(95, 98, 106) : imx::Color32::from_rgb(150, 150, 152);
}
imx::Color32 strong_text() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(35, 36, 40) : imx::Color32::from_rgb(214, 214, 214);
}

// Both counts are widened before the subtraction, so the result can go below zero: 10 added and 25
// deleted give -15.
Wide delta(const Contributor& c) { return static_cast<Wide>(c.lines_added) - static_cast<Wide>(c.lines_deleted); }

// Returns exactly -1, 0 or 1, so sorted() can reverse an order by negating it. Only operator< is
// needed of T.
template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Dates compare as text, an empty one after every other.
int date_order(std::string_view a, std::string_view b) {
    // With at least one side empty only the emptiness is compared: an empty a against a dated b is
    // true against false, which gives 1 and puts a later. Two empty dates are equal.
    if (a.empty() || b.empty()) return three_way(a.empty(), b.empty());
    return three_way(a, b);
}

// Compares in ascending terms whatever the view says; sorted() applies the direction afterwards.
// Any column from 9 up compares the last commit, matching the clamp in the label functions.
int by_column(const Contributor& a, const Contributor& b, std::uint8_t column, std::uint8_t name_mode) {
    switch (column) {
    case 0: return three_way(name_key(a, name_mode), name_key(b, name_mode));
    case 1: return three_way(a.merged_prs, b.merged_prs);
    case 2: return three_way(a.commit_count, b.commit_count);
    case 3: return three_way(a.lines_added, b.lines_added);
    case 4: return three_way(a.lines_deleted, b.lines_deleted);
    case 5: return three_way(delta(a), delta(b));
    case 6: return three_way(a.binary_added, b.binary_added);
    case 7: return three_way(a.binary_removed, b.binary_removed);
    case 8: return date_order(a.first_commit, b.first_commit);
    default: return date_order(a.last_commit, b.last_commit);
    }
}

// Works on a copy, so changes last only if the caller stores the View again, as contributors_ui()
// does at its end. Out-of-range values are replaced here: the column falls back to 8, the first
// commit, and the name mode to 0.
View load_view(imx::Context& ctx) {
    const View* stored = ctx.temp().get<View>(kViewKey);
    View v = stored != nullptr ? *stored : View{};
    if (v.sort_column >= kColumns) v.sort_column = 8;
    if (v.name_mode > 2) v.name_mode = 0;
    return v;
}

// Picking a column also resets the direction to that column's default, so going to "Commits"
// starts with the largest count even if the previous column was ascending.
void pick_column(View& v, std::uint8_t column) {
    v.sort_column = column;
    v.ascending = ascending_by_default(column);
}

// A small filled triangle in place of the arrow glyphs the fonts lack.
void arrow(ImDrawList* list, ImVec2 centre, float size, bool up, ImU32 colour) {
    // The triangle is as wide as size and 0.6 times as high, centred on the given point: size 8
    // gives h = 4, so it reaches 4 to each side and 2.4 up and down.
    const float h = size * 0.5f;
    if (up) {
        list->AddTriangleFilled({centre.x - h, centre.y + h * 0.6f}, {centre.x + h, centre.y + h * 0.6f},
                                {centre.x, centre.y - h * 0.6f}, colour);
    } else {
        list->AddTriangleFilled({centre.x - h, centre.y - h * 0.6f}, {centre.x + h, centre.y - h * 0.6f},
                                {centre.x, centre.y + h * 0.6f}, colour);
    }
}

// Opens a tooltip unconditionally, so callers test for hovering first.
void tooltip(imx::Context& ctx, std::string_view text) {
    ImGui::BeginTooltip();
    tool_windows::kit::label(ctx, text);
    ImGui::EndTooltip();
}

void small_weak(imx::Context& ctx, std::string_view text) {
    ImFont* small = ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()});
    // The font lookup can yield null; the text is then drawn in the current font. The pop below
    // repeats the same test because ImGui's font stack must stay balanced.
    if (small != nullptr) ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, weak_text().to_imgui());
    tool_windows::kit::label(ctx, text);
    ImGui::PopStyleColor();
    if (small != nullptr) ImGui::PopFont();
}

void vertical_separator() {
    // Without SameLine() the separator would start on a new line instead of standing beside the
    // previous item.
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

// The shown name, underlined with the hand cursor while hovered; a click opens
// the profile page, hovering shows the summary.
void link(imx::Context& ctx, const Contributor& c, std::uint8_t name_mode) {
    const std::string name = shown_name(c, name_mode);
    // The ID comes from the user name rather than the shown name, since two contributors may share
    // a display name.
    ImGui::PushID(c.user_name.data(), c.user_name.data() + c.user_name.size());
    ImGui::PushStyleColor(ImGuiCol_Text, strong_text().to_imgui());
    ImGui::TextUnformatted(name.data(), name.data() + name.size());
    ImGui::PopStyleColor();
    const imx::Rect r = tool_windows::kit::note(ctx, kScope, imx::Role::Button, name);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ctx.set_cursor(imx::CursorIcon::PointingHand);
        // The underline runs along the bottom edge of the rectangle that note() returned for the
        // name.
        ImGui::GetWindowDrawList()->AddLine({r.min.x, r.max.y}, {r.max.x, r.max.y}, strong_text().to_imgui(),
                                            1.0f);
        tooltip(ctx, Contributor::summary(c));
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        // A click has no effect when no opener is stored or the stored function is empty; calling
        // an empty std::function would throw.
        if (const LinkOpener* open = ctx.temp().get<LinkOpener>(kOpenerKey); open != nullptr && *open)
            (void)(*open)(profile_url(c.user_name));
    }
    ImGui::PopID();
}

void controls(imx::Context& ctx, View& v) {
    bool first = true;
    // Has to run just before each widget, with the width that widget will take, so that wrap() can
    // place it. The flag is true for the very first item only.
    const auto item = [&](float width) {
        tool_windows::kit::wrap(width, first);
        first = false;
    };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    item(ImGui::CalcTextSize("Show").x);
    tool_windows::kit::label(ctx, "Show");
    for (std::uint8_t i = 0; i < kNameModes.size(); ++i) {
        const std::string label(kNameModes[i]);
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        item(size.x);
        // The explicit size keeps the selectable as wide as its text; with a zero width ImGui
        // would stretch it over the rest of the line.
        if (ImGui::Selectable(label.c_str(), v.name_mode == i, 0, size)) v.name_mode = i;
        tool_windows::kit::note(ctx, kScope, imx::Role::Button, label);
    }
    vertical_separator();
    item(ImGui::CalcTextSize("Sort").x + spacing);
    tool_windows::kit::label(ctx, "Sort");
    item(190.0f);
    ImGui::SetNextItemWidth(190.0f);
    const std::string current(long_label(v.sort_column));
    // EndCombo() may be called only when BeginCombo() returned true, so it stays inside this
    // block.
    if (ImGui::BeginCombo("##credits_sort", current.c_str())) {
        for (std::uint8_t k = 0; k < kColumns; ++k) {
            const std::string label(long_label(k));
            // Choosing the column already in use resets its direction to the default, whereas
            // clicking its table header flips the direction.
            if (ImGui::Selectable(label.c_str(), v.sort_column == k)) pick_column(v, k);
            tool_windows::kit::note(ctx, kScope, imx::Role::MenuItem, label);
        }
        ImGui::EndCombo();
    }
    tool_windows::kit::note(ctx, kScope, imx::Role::Button, "credits_sort");
    const float side = ImGui::GetFrameHeight();
    item(side);
    // The direction is read before the button and flipped only after drawing, so the arrow and the
    // noted name agree within one frame.
    const bool up = v.ascending;
    const bool reverse = ImGui::Button("##credits_direction", {side, side});
    const imx::Rect r = tool_windows::kit::note(ctx, kScope, imx::Role::Button, up ? "\u23F6" : "\u23F7");
    arrow(ImGui::GetWindowDrawList(), {r.center().x, r.center().y}, 8.0f, up, strong_text().to_imgui());
    if (ImGui::IsItemHovered()) tooltip(ctx, "Reverse the order");
    if (reverse) v.ascending = !v.ascending;
    vertical_separator();
    for (const bool table : {false, true}) {
        const char* label = table ? "Table" : "Grab bag";
        const ImVec2 size = ImGui::CalcTextSize(label);
        item(size.x);
        if (ImGui::Selectable(label, v.show_table == table, 0, size)) v.show_table = table;
        tool_windows::kit::note(ctx, kScope, imx::Role::Button, label);
    }
}

// The dot goes before every name but the first, so one name stands alone and none is followed by a
// trailing dot.
void grab_bag(imx::Context& ctx, const std::vector<Contributor>& rows, std::uint8_t name_mode) {
    const float dot = ImGui::CalcTextSize("\u00B7").x;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            tool_windows::kit::wrap(dot, false);
            ImGui::PushStyleColor(ImGuiCol_Text, weak_text().to_imgui());
            ImGui::TextUnformatted("\u00B7");
            ImGui::PopStyleColor();
        }
        const std::string name = shown_name(rows[i], name_mode);
        // Measures the same string that link() will draw; if the two differed, the wrapping would
        // be worked out from the wrong width.
        tool_windows::kit::wrap(ImGui::CalcTextSize(name.data(), name.data() + name.size()).x, i == 0);
        link(ctx, rows[i], name_mode);
    }
}

// Moves to the next column before writing, so it must be called inside an open table, once per
// column and in column order.
void cell(imx::Context& ctx, const std::string& text) {
    ImGui::TableNextColumn();
    tool_windows::kit::label(ctx, text);
}

void table(imx::Context& ctx, const std::vector<Contributor>& rows, View& v) {
    // When BeginTable() returns false nothing may be submitted and EndTable() must not be called,
    // hence the early return.
    if (!ImGui::BeginTable("credits_table", kColumns, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit))
        return;
    ImGui::TableNextRow();
    for (std::uint8_t k = 0; k < kColumns; ++k) {
        ImGui::TableNextColumn();
        // Taken before the click is handled, so the header is sized, painted and toggled by one
        // and the same state even if the click changes the view.
        const bool sorting = v.sort_column == k;
        const std::string label(short_label(k));
        // Room after the label for the painted arrow.
        const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size());
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const float arrow_room = sorting ? 14.0f : 0.0f;
        // All header buttons share the label "##header", so the column number is pushed to give
        // each its own ID.
        ImGui::PushID(k);
        ImGui::PushStyleColor(ImGuiCol_Text, strong_text().to_imgui());
        // The button shows no text of its own; label and arrow are painted over it below. With a
        // 40 pixel label and a padding of 4 it is 48 wide, or 62 on the sorted column.
        const bool clicked = ImGui::Button("##header", {text.x + 2.0f * pad.x + arrow_room, 0.0f});
        ImGui::PopStyleColor();
        ImGui::PopID();
        const std::string name = sorting ? label + (v.ascending ? " \u23F6" : " \u23F7") : label;
        const imx::Rect r = tool_windows::kit::note(ctx, kScope, imx::Role::Button, name);
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddText({r.min.x + pad.x, r.min.y + pad.y}, strong_text().to_imgui(), label.data(),
                      label.data() + label.size());
        if (sorting)
            arrow(list, {r.max.x - pad.x - 5.0f, r.center().y}, 7.0f, v.ascending, strong_text().to_imgui());
        if (ImGui::IsItemHovered()) tooltip(ctx, long_label(k));
        if (clicked) {
            // A click on the sorted column reverses it, on another picks that one. The rows were
            // sorted before this call, so the new order shows on the next frame.
            if (sorting) v.ascending = !v.ascending;
            else pick_column(v, k);
        }
    }
    // The link fills the first column and the cells follow in the order of kColumnRows, so numbers
    // stay under their headings.
    for (const auto& c : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        link(ctx, c, v.name_mode);
        cell(ctx, group(c.merged_prs));
        cell(ctx, group(c.commit_count));
        cell(ctx, group(c.lines_added));
        cell(ctx, group(c.lines_deleted));
        cell(ctx, signed_number(delta(c)));
        cell(ctx, group(c.binary_added));
        cell(ctx, group(c.binary_removed));
        cell(ctx, commit_date(c.first_commit));
        cell(ctx, commit_date(c.last_commit));
    }
    ImGui::EndTable();
}

std::uint64_t total_of(std::span<const Contributor> table) {
    std::uint64_t sum = 0;
    for (const auto& c : table) sum += c.commit_count;
    return sum;
}

}  // namespace

// The clamp to 9, the last row, keeps the array access in bounds for any column value. The literal
// here and in the next two functions must follow the number of rows.
std::string_view long_label(std::uint8_t column) { return kColumnRows[std::min<std::uint8_t>(column, 9)].long_label; }
std::string_view short_label(std::uint8_t column) {
    return kColumnRows[std::min<std::uint8_t>(column, 9)].short_label;
}
bool ascending_by_default(std::uint8_t column) { return kColumnRows[std::min<std::uint8_t>(column, 9)].ascending; }

namespace {
// Digits are produced lowest first, a comma goes in before every third one, and the whole is
// reversed: 1234567 becomes "765,432,1" and then "1,234,567". The do loop runs once even for zero,
// which gives "0".
std::string group_wide(UWide n) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    std::reverse(out.begin(), out.end());
    return out;
}
}  // namespace

std::string group(std::uint64_t n) { return group_wide(n); }

// Always writes a sign: 0 becomes "+0", 1500 "+1,500" and -1500 the same digits after a true minus
// character, not a hyphen.
std::string signed_number(Wide n) {
    // The magnitude taken unsigned, so the most negative value has one too.
    if (n >= 0) return "+" + group_wide(static_cast<UWide>(n));
    return "\u2212" + group_wide(UWide{0} - static_cast<UWide>(n));
}

// Keeps the first ten bytes of a longer time, so "2024-03-05T12:00:00Z" becomes "2024-03-05". An
// empty time gives a dash, and a text of ten bytes or fewer passes unchanged.
std::string commit_date(std::string_view time) {
    if (time.empty()) return "\u2014";
    if (time.size() <= 10) return std::string(time);
    // Cut only where a character starts.
    if ((static_cast<unsigned char>(time[10]) & 0xC0) == 0x80) return std::string(time);
    return std::string(time.substr(0, 10));
}

// Falls back to the user name when the chosen name is missing. Only the user name carries an "@",
// which tells the reader which kind is shown.
std::string shown_name(const Contributor& c, std::uint8_t name_mode) {
    if (name_mode == 1 && c.display_name) return std::string(*c.display_name);
    if (name_mode == 2 && c.real_name) return std::string(*c.real_name);
    return "@" + std::string(c.user_name);
}

// Drops leading "@" signs so that user names and real names sort together: "@Zed" is compared as
// "zed", among the other names under z. A name made only of "@" gives an empty key.
std::string name_key(const Contributor& c, std::uint8_t name_mode) {
    std::string name = shown_name(c, name_mode);
    const std::size_t at = name.find_first_not_of('@');
    name.erase(0, at == std::string::npos ? name.size() : at);
    return base::unicode_lower(name);
}

std::string Contributor::summary(const Contributor& c) {
    return fmt::format("@{}: {} PRs, {} commits, +{} / \u2212{} lines (\u0394 {}), +{} / \u2212{} binary assets, "
                       "{} \u2013 {}",
                       c.user_name, c.merged_prs, c.commit_count, group(c.lines_added), group(c.lines_deleted),
                       signed_number(delta(c)), c.binary_added, c.binary_removed, commit_date(c.first_commit),
                       commit_date(c.last_commit));
}

// Sorts pointers into the caller's table and copies the rows out at the end, so the table itself
// keeps its order and the result does not depend on its lifetime.
std::vector<Contributor> sorted(std::span<const Contributor> table, const View& view) {
    const std::uint8_t column = std::min<std::uint8_t>(view.sort_column, 9);
    const std::uint8_t mode = view.name_mode;
    // Keys made once: the name keys go through a full Unicode lower-casing.
    struct Keyed {
        const Contributor* row;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(table.size());
    for (const auto& c : table) keyed.push_back({&c, name_key(c, mode)});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        int order = column == 0 ? three_way(a.name, b.name) : by_column(*a.row, *b.row, column, mode);
        // Only the chosen column is reversed, since the tie-breaks come after this step. Two
        // people with 5 commits each, "al" and "bea", stay in that order in both directions.
        if (!view.ascending) order = -order;
        if (order == 0) order = three_way(a.name, b.name);
        // Settles rows whose shown names match, so the order does not depend on the order of the
        // input as long as user names differ.
        if (order == 0) order = three_way(a.row->user_name, b.row->user_name);
        return order < 0;
    });
    std::vector<Contributor> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(*k.row);
    return out;
}

std::vector<Contributor> sorted(const View& view) { return sorted(contributor_table(), view); }

std::string share(std::uint64_t model_commits, std::uint64_t handed_total, std::uint64_t table_total) {
    // Divides by the larger of the two totals, so a handed total of 0 or one below the table's
    // does not inflate the share: 50 commits with totals 0 and 200 give "25%". Zero for both
    // returns early, before the division.
    const std::uint64_t total = std::max(handed_total, table_total);
    if (total == 0) return "0%";
    // The product is formed in 128 bits, because a 64-bit count times 100 could wrap.
    const double percent = static_cast<double>(static_cast<UWide>(model_commits) * 100) /
                           static_cast<double>(total);
    return fmt::format("{:.0f}%", percent);
}

std::string profile_url(std::string_view user_name) { return std::string(kProfilePrefix) + std::string(user_name); }

void set_link_opener(imx::Context& ctx, LinkOpener open) { ctx.temp().insert(kOpenerKey, std::move(open)); }
// True once an opener is stored, even an empty function; link() tests for that separately when
// clicked.
bool has_link_opener(imx::Context& ctx) { return ctx.temp().get<LinkOpener>(kOpenerKey) != nullptr; }

void contributors_ui(imx::Ui& ui, std::span<const Contributor> table_rows) {
    imx::Context& ctx = ui.ctx();
    View v = load_view(ctx);
    controls(ctx, v);
    // Sorting comes after controls(), so a choice made there takes effect in the same frame.
    const std::vector<Contributor> rows = sorted(table_rows, v);
    small_weak(ctx, fmt::format("{} contributors \u00B7 {} commits", rows.size(), group(total_of(table_rows))));
    ImGui::Separator();
    ImGui::BeginChild("credits_scroll", {0.0f, 0.0f}, false);
    if (rows.empty()) {
        tool_windows::kit::label(ctx, "No contributor data was built into this copy.");
    } else if (v.show_table) {
        table(ctx, rows, v);
    } else {
        grab_bag(ctx, rows, v.name_mode);
    }
    // EndChild() is due whatever BeginChild() returned, unlike the table and combo calls, whose
    // end depends on the result.
    ImGui::EndChild();
    // Stored last, so that changes made by controls() and by the headers in table() are both kept
    // for the next frame.
    ctx.temp().insert(kViewKey, v);
}

void models_ui(imx::Ui& ui, std::uint64_t handed_total, std::span<const ModelRow> models,
               std::uint64_t table_total) {
    imx::Context& ctx = ui.ctx();
    ImGui::BeginChild("credits_models_scroll", {0.0f, 0.0f}, false);
    // The 6 must match the six headings and the six cells written for each model.
    if (ImGui::BeginTable("credits_models", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::PushStyleColor(ImGuiCol_Text, strong_text().to_imgui());
        for (const char* head : {"Company", "Model", "Version", "Commits", "% of all commits", "Lines +/\u2212"})
            cell(ctx, head);
        ImGui::PopStyleColor();
        for (const auto& m : models) {
            ImGui::TableNextRow();
            cell(ctx, std::string(m.company_name));
            cell(ctx, std::string(m.model_name));
            cell(ctx, std::string(m.model_version));
            cell(ctx, group(m.commit_count));
            cell(ctx, share(m.commit_count, handed_total, table_total));
            cell(ctx, fmt::format("+{} / \u2212{}", group(m.lines_added), group(m.lines_deleted)));
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

void contributors_ui(imx::Ui& ui) { contributors_ui(ui, contributor_table()); }

void models_ui(imx::Ui& ui, std::uint64_t handed_total) {
    models_ui(ui, handed_total, model_table(), commit_total());
}

std::uint64_t commit_total() {
    // Summed on the first call and kept for the rest of the run, so later changes to the
    // contributor table would not show here. contributors_ui() sums its own rows on each call
    // instead.
    static const std::uint64_t total = total_of(contributor_table());
    return total;
}

std::span<const ModelRow> model_table() {
    // The included text is pasted into the braces, so it must consist of ModelRow initialisers
    // separated by commas. The vector is static because the returned span only points into it.
    static const std::vector<ModelRow> rows = {
#include "gui/credits/models.inc"
    };
    return rows;
}

}  // namespace quorvane::gui::credits

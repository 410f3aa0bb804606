/*
 * Lists the runnable commands, ranks them against the typed text and draws them in a fixed window
 * whose chosen row is invoked through the menus. While the palette is on, show() draws the search
 * field and then rebuilds the list in that same frame: entries() gathers the rows, score() rates
 * them, and results() sorts and cuts them. The query and the highlighted index live in app.palette
 * between frames, so the index has to be clamped again whenever the list is rebuilt. A pick is
 * kept as a command id and carried out after the window has ended; close() then resets that state.
 */
#include "gui/commands/palette.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cwctype>
#include <limits>
#include <span>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>
#include <locale.h>

#include "base/utf8.h"
#include "engine/cmd/registry.h"
#include "gui/shell/app.h"
#include "gui/commands/menus.h"
#include "gui/commands/shortcuts.h"
#include "gui/look/theme.h"
#include "imx/context.h"
#include "imx/keys.h"
#include "imx/ui.h"

namespace quorvane::gui::palette {

namespace {

constexpr float kWidth = 560.0f;
constexpr float kHeight = 380.0f;
constexpr float kTop = 90.0f;

// Decodes to code points, so score() counts skipped characters rather than bytes. A byte that does
// not decode becomes 0xDC00 plus its value, for example 0xFF gives 0xDCFF. That range cannot be
// encoded in valid UTF-8, so a broken byte cannot match a real character. Advancing by 1 in that
// case keeps the loop moving.
std::vector<char32_t> chars(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = base::decode_utf8(text, i);
        out.push_back(c.length == 0 ? static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[i])) : c.value);
        i += c.length == 0 ? 1 : c.length;
    }
    return out;
}

std::string joined_path(std::string_view menu) {
    std::string out;
    for (std::size_t at = 0;;) {
        const auto next = menu.find(menus::kPathSeparator, at);
        // On the last level `next` is npos, and the huge count that results is cut by substr to
        // the rest of the text. An empty menu therefore gives an empty path.
        out += menu.substr(at, next - at);
        if (next == std::string_view::npos) break;
        out += kPathJoin;
        at = next + menus::kPathSeparator.size();
    }
    return out;
}

// The inverse of joined_path, needed because rows carry the display form while invoke_menu is
// given the menu's own separator. The round trip relies on level names not containing kPathJoin.
std::string menu_form(std::string_view path) {
    std::string out;
    for (std::size_t at = 0;;) {
        const auto next = path.find(kPathJoin, at);
        out += path.substr(at, next - at);
        if (next == std::string_view::npos) break;
        out += menus::kPathSeparator;
        at = next + kPathJoin.size();
    }
    return out;
}

imx::Color32 weak_text() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(95, 98, 106) : imx::Color32::from_rgb(150, 150, 152);
}

// Paints straight onto the draw list, so the layout cursor does not move and no item is created.
// The text goes in as a begin and end pointer because a string_view need not be terminated. `size`
// counts only when a font is given.
void text_at(ImVec2 pos, std::string_view text, std::uint32_t color, ImFont* font = nullptr, float size = 0.0f) {
    auto* dl = ImGui::GetWindowDrawList();
    if (font != nullptr) {
        dl->AddText(font, size, pos, color, text.data(), text.data() + text.size());
    } else {
        dl->AddText(pos, color, text.data(), text.data() + text.size());
    }
}

}  // namespace

std::vector<Entry> registry_entries() {
    std::vector<Entry> out;
    const auto& specs = engine::cmd::command_specs();
    out.reserve(specs.size());
    for (const auto& spec : specs) {
        Entry e;
        e.id = std::string(spec.id);
        e.label = std::string(spec.label);
        // The join goes in front of every level but the first, so a command without a menu keeps
        // an empty path.
        for (std::size_t i = 0; i < spec.menu.size(); ++i) {
            if (i > 0) e.menu_path += kPathJoin;
            e.menu_path += spec.menu[i];
        }
        e.shortcut = std::string(spec.shortcut.value_or(std::string_view{}));
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// Shell rows that only open the dialog of a registry command, which the
// palette lists itself and runs dialog-first.
constexpr std::pair<std::string_view, std::string_view> kDialogRows[] = {
    {"ui.bounce_dialog", "file.bounce_mix"},
    {"ui.new_tracks_dialog", "track.new"},
};

// "…" read as "...", the registry's spelling.
std::string plain_dots(std::string_view label) {
    std::string out;
    for (std::size_t at = 0;;) {
        // The search works on bytes and the ellipsis takes three of them in UTF-8, which is why
        // the step below uses the literal's size and not 1.
        const auto next = label.find("\u2026", at);
        out += label.substr(at, next - at);
        if (next == std::string_view::npos) break;
        out += "...";
        at = next + std::string_view("\u2026").size();
    }
    return out;
}

// A shell row listed already under the same label by the command it opens.
bool listed_twice(const menus::GuiCommand& row, std::span<const Entry> registry) {
    // Both the id pair and the label must agree. A shell row worded differently from its registry
    // command stays in the list, and so does one whose command is not in the registry.
    for (const auto& [gui_id, command] : kDialogRows) {
        if (row.id != gui_id) continue;
        for (const auto& e : registry)
            if (e.id == command) return plain_dots(e.label) == plain_dots(row.label);
    }
    return false;
}

}  // namespace

std::vector<Entry> entries() {
    auto out = registry_entries();
    // Taken before any shell row is added, so duplicates are looked for among registry rows alone.
    // The span is rebuilt from out.data() on each pass because push_back may move the storage.
    const std::size_t registry = out.size();
    for (const auto& row : menus::GUI_COMMANDS) {
        if (listed_twice(row, std::span<const Entry>(out.data(), registry))) continue;
        out.push_back(Entry{std::string(row.id), std::string(row.label), joined_path(row.menu), std::string(row.shortcut)});
    }
    return out;
}

std::optional<std::int32_t> score(const Entry& entry, std::string_view query) {
    if (query.empty()) return 0;
    // The label comes first, so a hit there has a smaller offset and scores higher than one in the
    // menu path or the id. With the label "New Track", the query "track" is found at offset 4 and
    // scores 996.
    const std::string t = base::unicode_lower(entry.label + " " + entry.menu_path + " " + entry.id);
    const std::string q = base::unicode_lower(query);
    if (const auto at = t.find(q); at != std::string::npos) {
        if (at > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 1;
        return static_cast<std::int32_t>(1000 - static_cast<std::int64_t>(at));
    }
    const auto tc = chars(t);
    // No substring matched, so the query's characters are sought left to right, each after the
    // previous match. For "nt" against "new track", n matches at once, then e, w and the space are
    // skipped before t, giving 500 - 3 = 497. Characters after the last match cost nothing.
    std::int64_t skipped = 0;
    std::size_t pos = 0;
    for (const char32_t c : chars(q)) {
        while (pos < tc.size() && tc[pos] != c) {
            ++pos;
            ++skipped;
        }
        if (pos == tc.size()) return std::nullopt;
        ++pos;  // past the matched character
    }
    // The count is 64-bit, so it is bounded before the narrowing cast.
    return static_cast<std::int32_t>(std::max<std::int64_t>(500 - skipped, INT32_MIN));
}

// The list is taken by value so that matching entries can be moved out; the score is computed
// before its entry is moved from.
std::vector<Scored> scored_rows(std::vector<Entry> list, std::string_view query) {
    std::vector<Scored> out;
    for (auto& e : list)
        if (auto s = score(e, query)) out.emplace_back(*s, std::move(e));
    return out;
}

// Trimming comes first, so a query of blanks counts as empty: all entries score 0 and the list is
// simply alphabetical by label.
std::vector<Scored> results(std::string_view query) {
    auto rows = scored_rows(entries(), base::trim_unicode_space(query));
    // Being stable, the sort leaves rows with equal score and label in entry order, registry rows
    // ahead of shell rows.
    std::stable_sort(rows.begin(), rows.end(), [](const Scored& a, const Scored& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.label < b.second.label;
    });
    // Cut after sorting, so the best matches are the ones that stay.
    if (rows.size() > kMaxRows) rows.resize(kMaxRows);
    return rows;
}

void close(QuorvaneApp& app) {
    app.ui_state.show_search = false;
    app.palette.query.clear();
    app.palette.selection = 0;
}

void show(QuorvaneApp& app, imx::Context& ctx, bool mac) {
    if (!app.ui_state.show_search) return;
    const auto& input = ctx.input();
    const bool escape = input.key_pressed(imx::Key::Escape);
    // Key repeats count, so a held arrow keeps moving the highlight.
    const bool down = input.key_pressed(imx::Key::ArrowDown);
    const bool up = input.key_pressed(imx::Key::ArrowUp);
    const bool enter = input.key_pressed(imx::Key::Enter);

    // Holds a copy of the id because `rows` is gone by the time the pick is carried out below.
    std::optional<std::string> picked;
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // Centred horizontally: on a screen 1400 wide the left edge is 700 - 280 = 420. Setting it
    // every frame makes it follow a resized display.
    ImGui::SetNextWindowPos({screen.x * 0.5f - kWidth * 0.5f, kTop}, ImGuiCond_Always);
    ImGui::SetNextWindowSize({kWidth, kHeight}, ImGuiCond_Always);
    if (ImGui::Begin("Search", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        ImFont* mono15 = ctx.font(imx::FontId{15.0f, imx::FontFamily::monospace()});
        ImFont* mono10 = ctx.font(imx::FontId{10.0f, imx::FontFamily::monospace()});
        if (mono15 != nullptr) ImGui::PushFont(mono15);
        ImGui::SetNextItemWidth(-FLT_MIN);
        // Typing always goes to the field: whenever no widget holds the keys
        // (the palette opens, or a click elsewhere ended) it takes them before
        // it is drawn, so what is typed in that frame is not lost. While a
        // button is held, or a row holds the press it acts on at the release,
        // the focus is left alone so the click is not taken over by the field.
        if (ImGui::GetActiveID() == 0 && !ImGui::IsAnyMouseDown()) imx::take_keys("##query");
        // The field edits the string's own buffer. The size passed is the capacity plus one for
        // the terminator, and the resize callback lets the string grow when the text no longer
        // fits.
        ImGui::InputTextWithHint("##query", "Search commands\u2026", app.palette.query.data(),
                                 app.palette.query.capacity() + 1, ImGuiInputTextFlags_CallbackResize, imx::string_resize,
                                 &app.palette.query);
        if (mono15 != nullptr) ImGui::PopFont();

        // Computed after the field is drawn, so a character typed in this frame already filters
        // the list.
        const auto rows = results(app.palette.query);
        if (down && app.palette.selection + 1 < rows.size()) ++app.palette.selection;
        if (up && app.palette.selection > 0) --app.palette.selection;
        // A longer query can shorten the list under the highlight: with selection 9 and 3 rows
        // left it becomes 2, and with no rows it becomes 0.
        app.palette.selection = std::min(app.palette.selection, rows.empty() ? 0 : rows.size() - 1);

        ImGui::Separator();
        const imx::Id root = imx::Id::of("palette");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Entry& e = rows[i].second;
            // Built from the command id and not the row number, so the accessibility node stays
            // the same when filtering moves the row.
            const imx::Id id = root.with(e.id);
            ImGui::PushID(static_cast<int>(i));
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            const ImVec2 ts = ImGui::CalcTextSize(e.label.data(), e.label.data() + e.label.size());
            // The "##row" label shows no text and is the same for all rows, so the pushed index
            // tells them apart. The visible label is painted afterwards at the position saved
            // above, and the item is sized to it so the menu path can follow on the same line.
            bool clicked = ImGui::Selectable("##row", i == app.palette.selection, 0, ts);
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            text_at(pos, e.label, ImGui::GetColorU32(ImGuiCol_Text));
            if (!ctx.actions().take(id, imx::AccessAction::Click).empty()) clicked = true;
            auto& node = ctx.access().set(imx::AccessNode::make(id, imx::Role::Button, e.label, {{a.x, a.y}, {b.x, b.y}}));
            node.selected = i == app.palette.selection;
            node.actions = {imx::AccessAction::Click};
            if (clicked) picked = e.id;

            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, weak_text().to_imgui());
            // The scale applies to the whole window, so it is set back to 1 before anything else
            // is drawn.
            ImGui::SetWindowFontScale(0.85f);
            ImGui::TextUnformatted(e.menu_path.data(), e.menu_path.data() + e.menu_path.size());
            ImGui::SetWindowFontScale(1.0f);
            ImGui::PopStyleColor();
            const std::string shown = shortcuts::shortcut_label(e.shortcut, mac);
            if (!shown.empty()) {
                const float size = 10.0f;
                ImFont* font = mono10 != nullptr ? mono10 : ImGui::GetFont();
                const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x;
                // The content edge is relative to the window, so the window position is added.
                // Subtracting the text width right-aligns the shortcut: an edge at 550 and a width
                // of 60 start it at 490.
                const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
                text_at({right - w, pos.y + 2.0f}, shown, weak_text().to_imgui(), font, size);
            }
            ImGui::PopID();
        }
        // After the rows, so Enter wins over a click in the same frame.
        if (enter && app.palette.selection < rows.size()) picked = rows[app.palette.selection].second.id;
    }
    // ImGui requires End for each Begin, even when Begin returned false.
    ImGui::End();

    // The Enter that picked a row is spent: a dialog the row opens, drawn
    // later in this frame, must not take it as its own confirmation.
    if (picked && enter) {
        // Modifiers are gathered first, so that nothing is consumed while the event list is being
        // walked.
        std::vector<imx::Modifiers> held;
        for (const imx::Event& e : ctx.input().events())
            if (const auto* k = std::get_if<imx::event::Key>(&e); k && k->pressed && k->key == imx::Key::Enter)
                held.push_back(k->modifiers);
        for (const auto& m : held) (void)ctx.input().consume_key(m, imx::Key::Enter);
    }

    if (picked) {
        std::string path;
        // Looked up in the full list because the filtered rows are out of scope here. The path
        // goes back to menu form so the command runs as its menu item would.
        for (const auto& e : entries())
            if (e.id == *picked) {
                path = menu_form(e.menu_path);
                break;
            }
        menus::invoke_menu(app, *picked, path);
        close(app);
    } else if (escape) {
        close(app);
    }
}

void show(QuorvaneApp& app, imx::Context& ctx) { show(app, ctx, shortcuts::toolkit_reports_mac()); }

}  // namespace quorvane::gui::palette

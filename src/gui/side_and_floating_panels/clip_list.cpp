// The clip list: every audio file of the session, then the clips of each
// track's active playlist, filtered by a text kept for the run. A click
// selects, a file row drags onto a lane of the edit window, and the context
// menu places a file or opens the Clear dialog. Only the rows in view are
// built, so a session with many thousands of clips costs a few rows a frame.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/engine.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/look/icons.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/side_and_floating_panels/side_kit.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "gui/widgets/line_field.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::side_and_floating_panels {

namespace {

namespace look = widgets::look;

constexpr std::string_view kHint = "\U0001F50D Find clips";
// What follows the magnifier, which the toolkit's 16-bit glyphs cannot draw.
constexpr std::string_view kHintWords = " Find clips";
constexpr float kRowHeight = 17.0f;
constexpr float kLabelSize = 11.0f;
constexpr float kLabelInset = 22.0f;
constexpr model::Rgb kFileColour{150, 150, 150};

imx::Color32 color_of(model::Rgb c) { return imx::Color32::from_rgb(c.r, c.g, c.b); }

// The filter field over the full width; its hint draws the magnifier icon.
void filter_field(imx::Ui& ui, std::string& filter) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::line_field("##clip_filter", filter);
    const bool active = ImGui::IsItemActive();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const imx::Rect field{{a.x, a.y}, {b.x, b.y}};
    kit::name_item(ui, imx::Id::of("clip_filter_field"), imx::Role::TextInput, kHint, field);
    if (!filter.empty() || active) return;
    const ImGuiStyle& st = ImGui::GetStyle();
    const float side = ImGui::GetFontSize();
    const imx::Rect icon = imx::Rect::from_min_size({at.x + st.FramePadding.x, at.y + st.FramePadding.y}, {side, side});
    imx::Painter painter = ui.painter().with_clip(field);
    const imx::Color32 hint = kit::weak_color();
    icons::draw(painter, icon, "zoom", hint);
    painter.text({icon.max.x, icon.min.y}, kHintWords, hint);
}

void context_menu(QuorvaneApp& app, imx::Ui& menu, const ClipEntry& e, const imx::Id& row) {
    const model::Session& s = app.engine->session();
    if (e.is_source) {
        if (menu.menu_item("Place on New Track", row.with("new_track"))) {
            json::Value p = json::Value::object();
            p["source"] = e.id;
            (void)app.run("clip.place_source", std::move(p));
            menu.close_menu();
        }
        if (!s.edit.selected_tracks.empty() && menu.menu_item("Place on Selected Track", row.with("selected_track"))) {
            json::Value p = json::Value::object();
            p["source"] = e.id;
            p["track"] = s.edit.selected_tracks.front().value;
            (void)app.run("clip.place_source", std::move(p));
            menu.close_menu();
        }
        ImGui::Separator();
    }
    if (menu.menu_item("Clear\u2026", row.with("clear"))) {
        std::vector<model::ClipId> clips;
        std::vector<model::SourceId> sources;
        if (e.is_source) sources.push_back(model::SourceId{e.id});
        else clips.push_back(model::ClipId{e.id});
        (void)app.dialogs.open_clear(*app.engine, std::move(clips), std::move(sources));
        menu.close_menu();
    }
}

void row(QuorvaneApp& app, imx::Ui& ui, const ClipEntry& e, float width) {
    imx::Context& ctx = ui.ctx();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const imx::Rect rect = imx::Rect::from_min_size({at.x, at.y}, {width, kRowHeight});
    const imx::Id id = imx::Id::of("clip_row").with(e.is_source).with(e.id);
    const imx::Response r = ui.allocate_rect(rect, id, e.is_source ? imx::Sense::click_and_drag() : imx::Sense::clicks());

    if (e.is_source) {
        if (r.drag_started) app.edit_window.drag_source = DragSource{model::SourceId{e.id}, false};
        if (r.dragged && !r.drag_stopped) ctx.set_cursor(imx::CursorIcon::Grabbing);
        // The lane under the pointer takes the payload in its release frame.
        if (r.drag_stopped && app.edit_window.drag_source && app.edit_window.drag_source->source.value == e.id) app.edit_window.drag_source->released = true;
    }

    imx::Painter painter = ui.painter();
    if (e.selected) painter.rect_filled(rect, 0.0f, kit::selected_row());
    painter.rect_filled(imx::Rect::from_min_size({rect.min.x + 6.0f, rect.min.y + 4.0f}, {9.0f, 9.0f}), 1.0f,
                        color_of(e.color));
    ImFont* font = e.is_source ? look::bold(ctx, kLabelSize) : look::proportional(ctx, kLabelSize);
    imx::Painter clipped = painter.with_clip(rect);
    kit::text_left_centred(clipped, rect.min.x + kLabelInset, rect.center().y, names::on_screen(e.label),
                           kit::text_color(), font,
                           kLabelSize);
    imx::AccessNode& node = kit::name_item(ui, id.with("node"), imx::Role::Button, e.label, rect);
    node.selected = e.selected;

    if (r.clicked) {
        json::Value p = json::Value::object();
        p[e.is_source ? "sources" : "clips"] = json::Value::array({e.id});
        (void)app.run("edit.select", std::move(p));
    }
    // The rows are packed with no spacing; the menu takes the toolkit's own.
    const widgets::ToolkitSpacing spacing(ctx);
    ui.context_menu(r, [&](imx::Ui& menu) { context_menu(app, menu, e, id); });
}

// The lists the entries read whole: the file list by mark, and the selected
// files and clips by id (the track list is read by parts, below).
void listed_lists(const model::Session& s, std::vector<std::uint64_t>& out) {
    out.clear();
    out.push_back(s.sources.mark());
    out.push_back(s.edit.selected_sources.size());
    for (const auto& id : s.edit.selected_sources) out.push_back(id.value);
    out.push_back(s.edit.selected_clips.size());
    for (const auto& id : s.edit.selected_clips) out.push_back(id.value);
}

// What the entries read of each track: its colour and its active playlist by mark.
constexpr std::size_t kListedFields = 2;
void listed_fields(const model::Cow<model::Track>& handle, std::uint64_t* out) {
    const model::Track& t = *handle;
    const model::Playlist* pl = t.active();
    out[0] = std::uint64_t{t.color.r} << 16 | std::uint64_t{t.color.g} << 8 | t.color.b |
             std::uint64_t{pl != nullptr} << 24;
    out[1] = pl ? t.playlists[t.active_playlist].mark() : 0;
}

const ClipListing& listing(ClipListing& l, const engine::Snapshot& s, const std::string& filter) {
    listed_lists(*s, l.lists);
    if (!l.mark.same(l.lists, s->tracks, kListedFields, listed_fields)) {
        l.entries = clip_entries(*s);
        l.kept = filter_clips(l.entries, filter);
        l.filter = filter;
        l.mark.set(l.lists);
    } else if (l.filter != filter) {
        l.kept = filter_clips(l.entries, filter);
        l.filter = filter;
    }
    return l;
}

}  // namespace

std::vector<ClipEntry> clip_entries(const model::Session& s) {
    std::unordered_set<std::uint64_t> selected_sources, selected_clips;
    for (const auto& id : s.edit.selected_sources) selected_sources.insert(id.value);
    for (const auto& id : s.edit.selected_clips) selected_clips.insert(id.value);

    std::vector<ClipEntry> out;
    for (const model::Source& src : *s.sources)
        out.push_back({src.id.value, fmt::format("{} ({}ch)", src.name, src.channels), true, kFileColour,
                       selected_sources.contains(src.id.value)});
    for (const auto& t : s.tracks) {
        const model::Playlist* pl = t->active();
        if (pl == nullptr) continue;
        for (const model::Clip& c : pl->clips)
            out.push_back({c.id.value, c.name, false, c.color.value_or(t->color), selected_clips.contains(c.id.value)});
    }
    return out;
}

std::vector<std::size_t> filter_clips(const std::vector<ClipEntry>& entries, std::string_view filter) {
    std::vector<std::size_t> kept;
    kept.reserve(entries.size());
    if (filter.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i) kept.push_back(i);
        return kept;
    }
    const std::string needle = base::unicode_lower(filter);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (base::unicode_lower(entries[i].label).find(needle) != std::string::npos) kept.push_back(i);
    return kept;
}

void clip_list(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    // A payload released last frame that no lane took is dropped, and so is
    // one whose drag ended without its row seeing the release.
    if (app.edit_window.drag_source) {
        const bool ended = !ctx.input().primary_down() && !ctx.input().primary_released();
        if (app.edit_window.drag_source->released || ended) app.edit_window.drag_source.reset();
    }

    panel_header(ui, "CLIPS");
    // A copy of the snapshot: the commands a row runs replace the engine's.
    const engine::Snapshot snapshot = app.engine->snapshot();

    const imx::Id key = imx::Id::of(kClipFilterKey);
    std::string filter = ctx.temp().get<std::string>(key) ? *ctx.temp().get<std::string>(key) : std::string();
    filter_field(ui, filter);
    ctx.temp().insert(key, filter);

    const ClipListing& l = listing(app.side_panels.clip_list, snapshot, filter);
    const std::vector<ClipEntry>& entries = l.entries;
    const std::vector<std::size_t>& kept = l.kept;
    if (ImGui::BeginChild("clips_scroll", {0.0f, 0.0f}, false)) {
        imx::Ui inner(ctx);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(kept.size()), kRowHeight);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                row(app, inner, entries[kept[static_cast<std::size_t>(i)]], width);
        clipper.End();
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
}

}  // namespace quorvane::gui::side_and_floating_panels

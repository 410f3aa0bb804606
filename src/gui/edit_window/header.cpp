// The header column of a track row: the edit-column cells (inputs and outputs,
// inserts, sends, comments) and the track header with its name plate, playlist
// and folder controls, record/input/solo/mute toggles, view and automation
// selectors, meter, volume and pan text and insert names. Every change is a
// command; the header keeps nothing between frames.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/catalog.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/look/icons.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

// Draws one track row as an immediate-mode pass: header_column paints the edit-column cells to the
// right of the header, then track_header builds a Header from a session snapshot and hands it
// through a fixed run of steps. Rectangles flow from step to step: the name plate places the
// playlist selector, that places the kind badge, and the badge becomes the instrument selector's
// click area. User input leaves as named commands with JSON parameters, apart from renaming, which
// opens a dialog. The text helpers turn routes, sends, levels and inserts into strings, while
// height_preset and reorder_target turn a released drag into a preset or a track index. Step order
// matters, since a widget registered earlier wins the pointer where areas overlap.
imx::Color32 column_bg() { return themed(rgb(37, 37, 38), rgb(248, 249, 251)); }
imx::Color32 column_divider() { return themed(rgb(14, 14, 14), rgb(190, 193, 200)); }
imx::Color32 cell_fill() { return themed(rgb(28, 28, 29), rgb(248, 249, 251)); }
imx::Color32 foreground() { return themed(rgb(214, 214, 214), rgb(35, 36, 40)); }
imx::Color32 plate(bool selected) {
    return selected ? themed(rgb(232, 232, 232), rgb(236, 242, 252)) : themed(rgb(208, 208, 208), rgb(255, 255, 255));
}
imx::Color32 name_text() { return themed(rgb(16, 16, 16), rgb(20, 21, 24)); }
imx::Color32 dim_text() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }
imx::Color32 input_on() { return themed(rgb(70, 170, 90), rgb(45, 126, 64)); }
imx::Color32 solo_on() { return themed(rgb(222, 196, 52), rgb(178, 145, 20)); }
imx::Color32 mute_on() { return themed(rgb(232, 148, 40), rgb(194, 106, 22)); }
imx::Color32 reorder_line() { return themed(rgb(64, 132, 196), rgb(62, 116, 180)); }

// Touch and TouchLatch share one colour, so only the label tells them apart in the selector. Off
// and Trim leave the switch and fall back to the dim text colour.
imx::Color32 mode_color(model::AutomationMode mode) {
    using M = model::AutomationMode;
    switch (mode) {
        case M::Read: return themed(rgb(96, 200, 110), rgb(52, 142, 68));
        case M::Touch:
        case M::TouchLatch: return themed(rgb(230, 170, 50), rgb(180, 122, 24));
        case M::Latch: return themed(rgb(160, 120, 220), rgb(118, 80, 170));
        case M::Write: return themed(rgb(220, 70, 60), rgb(190, 50, 45));
        case M::Off:
        case M::Trim: break;
    }
    return dim_text();
}

// Pixel height that stands for each preset when a drag is resolved. Keep the entries in ascending
// order with the smallest first: height_preset starts from entry 0 and lets the earlier entry keep
// a tie.
constexpr std::array<std::pair<model::TrackHeight, float>, 7> kPresets = {{
    {model::TrackHeight::Micro, 16.0f}, {model::TrackHeight::Mini, 24.0f}, {model::TrackHeight::Small, 46.0f},
    {model::TrackHeight::Medium, 88.0f}, {model::TrackHeight::Large, 132.0f}, {model::TrackHeight::Jumbo, 220.0f},
    {model::TrackHeight::Extreme, 440.0f},
}};

// |a - b| × 10 cut to a whole number, saturating: the distances the header
// compares, so near-ties resolve the same way on every platform.
std::int64_t tenths(float a, float b) {
    // Widened to double before subtracting, then cut rather than rounded: distances of 21.04 and
    // 21.0 both become 210 and count as equal.
    const double d = std::trunc(std::abs(static_cast<double>(a) - static_cast<double>(b)) * 10.0);
    // Written as a negated comparison so that NaN also lands here. Saturating first keeps the cast
    // below within the range of a 64-bit integer, outside which the conversion would be undefined.
    if (!(d < 9.0e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d);
}

// Builds the parameter object that the single-track commands here share. Callers add further keys
// such as "index", "to" or "comments" to the returned value.
json::Value track_param(model::TrackId id) {
    json::Value p = json::Value::object();
    p["track"] = id.value;
    return p;
}

// The views point at string literals, so they stay valid for any caller. Audio tracks answer an
// empty view, which folder_triangle_and_badge takes as no badge at all.
std::string_view badge(model::TrackKind kind) {
    using K = model::TrackKind;
    switch (kind) {
        case K::Aux: return "AUX";
        case K::Master: return "MASTER";
        case K::Midi: return "MIDI";
        case K::Instrument: return "INST";
        case K::Vca: return "VCA";
        case K::Video: return "VIDEO";
        case K::Folder: return "FOLDER";
        case K::Audio: break;
    }
    return {};
}

// Linear search for a position in session.tracks, which is the index the displayed track number
// and reorder_target count in. Answers nullopt for an id the session does not hold.
std::optional<std::size_t> index_of(const model::Session& session, model::TrackId id) {
    for (std::size_t i = 0; i < session.tracks.size(); ++i)
        if (session.tracks[i]->id == id) return i;
    return std::nullopt;
}


void playlist_menu(QuorvaneApp& app, imx::Ui& ui, const model::Track& track) {
    // The track id seeds the ids in this menu, so the same rows in another track's menu do not
    // collide with them.
    const imx::Id base = imx::Id::of("pl_menu").with(track.id.value);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRows = {{
        {"New...", "track.playlist_new"},
        {"Duplicate...", "track.playlist_duplicate"},
        {"Delete Unused...", "track.playlist_delete_unused"},
    }};
    for (const auto& [label, id] : kRows)
        if (ui.menu_item(label, base.with(id))) (void)app.run(id, track_param(track.id));
    ImGui::Separator();
    for (std::size_t i = 0; i < track.playlists.size(); ++i) {
        // Keyed by position and not by name, so two playlists with the same name remain separate
        // menu items. The same position is sent as "index" when the row is picked.
        const imx::Id item = base.with(static_cast<std::uint64_t>(i));
        if (!widgets::menu_line(ui, names::on_screen(track.playlists[i]->name), i == track.active_playlist, item))
            continue;
        json::Value p = track_param(track.id);
        p["index"] = static_cast<std::uint64_t>(i);
        (void)app.run("track.playlist_select", std::move(p));
    }
}

// Looks the id up in the built-in catalogue first and then in the CLAP, VST3 and AU registries, in
// that order, so a built-in wins if an id appears twice. A registry pointer may be null and is
// skipped. An empty instrument slot and an id nobody knows both read as "none".
std::string instrument_name(QuorvaneApp& app, const model::Track& track) {
    if (!track.instrument) return "none";
    const std::string& id = track.instrument->plugin;
    if (const dsp::PluginInfo* info = dsp::plugin_info(id)) return std::string(info->name);
    engine::Services& s = app.engine->services;
    for (engine::PluginRegistry* registry : {s.clap.get(), s.vst3.get(), s.au.get()})
        if (registry)
            if (auto info = registry->plugin_info(id)) return std::string(info->name);
    return "none";
}

// One edit-column cell: rounded fill and the text clipped to it.
void cell(imx::Painter& painter, imx::Context* ctx, imx::Rect r, std::string_view text) {
    painter.rect_filled(r, 2.0f, cell_fill());
    if (text.empty()) return;
    // Clips a copy of the painter, so a long name is cut at the cell edge while the caller's
    // painter keeps its own clip for the next cell.
    imx::Painter p = painter.with_clip(r);
    // Bus, port and plug-in names: one line each.
    detail::text_at(p, {r.min.x + 4.0f, (r.min.y + r.max.y) * 0.5f}, detail::Anchor::LeftCenter,
                    names::on_screen(text), foreground(), detail::proportional(ctx, 10.0f));
}

void comments_cell(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect r) {
    if (!r.usable()) return;
    // A working copy for ImGui to edit; the track itself changes only through the command at the
    // end. It is filled afresh from the track on each call.
    std::string text = track.comments;
    ImGui::SetCursorScreenPos({r.min.x, r.min.y});
    // The widget label "##comments" is the same for every track, so the track id has to enter the
    // ImGui id stack or several visible fields would share one editing state.
    ImGui::PushID(static_cast<int>(imx::Id::of("comments").with(track.id.value).imgui()));
    ImFont* font = ui.ctx().font(imx::FontId{10.0f, imx::FontFamily::proportional()});
    // The font may be null, so push and pop sit under the same test; an unmatched pair would upset
    // ImGui's font stack for what is drawn afterwards.
    if (font) ImGui::PushFont(font);
    // The buffer size passed is capacity plus one because a std::string has room for its
    // terminator beyond its capacity. When typing outgrows that, ImGui calls the resize callback,
    // which needs the string itself as user data.
    const bool changed = ImGui::InputTextMultiline("##comments", text.data(), text.capacity() + 1,
                                                   {r.width(), r.height()}, ImGuiInputTextFlags_CallbackResize,
                                                   imx::string_resize, &text);
    if (font) ImGui::PopFont();
    ImGui::PopID();
    ui.ctx().access().set(imx::AccessNode::make(imx::Id::of("comments").with(track.id.value), imx::Role::TextInput,
                                                "Comments", r));
    // The second test drops edits that end at the stored text, so no command is issued without a
    // real difference.
    if (!changed || text == track.comments) return;
    json::Value p = track_param(track.id);
    p["comments"] = text;
    // A run of typing is one undo step.
    (void)app.commands->execute_merged(*app.engine, "track.comments", p, fmt::format("comments:{}", track.id.value));
}

}  // namespace

// Finds the preset nearest to a dragged height. NaN and anything under 10 count as 10, which gives
// Micro. A height of 70 is 24 from Small and 18 from Medium, so Medium wins; 67 is 21 from both,
// and Small keeps it.
model::TrackHeight height_preset(float height) {
    const float h = std::isnan(height) ? 10.0f : std::max(height, 10.0f);
    model::TrackHeight best = kPresets[0].first;
    std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
    for (const auto& [preset, px] : kPresets) {
        const std::int64_t d = tenths(px, h);
        if (d < best_d) {  // the smaller preset keeps a tie
            best_d = d;
            best = preset;
        }
    }
    return best;
}

// Display text for a track input, a track output or a send target. A bus is looked up by id, so
// the text follows its current name in the session; an id without a matching bus reads "bus".
std::string route_text(const model::Session& session, const model::Route& route) {
    switch (route.kind()) {
        case model::Route::Kind::None: return "none";
        case model::Route::Kind::Main: return "Out 1-2";
        case model::Route::Kind::Bus:
            for (const auto& b : session.busses)
                if (b.id == route.bus()->id) return b.name;
            return "bus";
        case model::Route::Kind::Hardware: return route.hardware()->name;
    }
    return "none";
}

std::string send_text(const model::Session& session, const model::SendSlot& send) {
    // A NaN level or one below -99 dB, minus infinity included, prints as -99, which keeps the
    // text short enough for a cell. The number has no decimals, so -6.2 shows as -6.
    const float level = std::isnan(send.level_db) ? -99.0f : std::max(send.level_db, -99.0f);
    return fmt::format("{} {:.0f}", route_text(session, send.target), level);
}

// Only the first pan value is shown, as a whole percentage with an arrow for the side: -0.5 gives
// "<50", 0.256 gives "26>". An empty pan list gives "-", and a value that is not finite counts as
// centre.
std::string volume_pan_text(const model::Mixer& mixer) {
    const std::string vol =
        !(mixer.volume_db > -143.9f) ? std::string("-inf") : fmt::format("{:.1f}", mixer.volume_db);
    std::string pan = "-";
    if (!mixer.pan.empty()) {
        const double v = std::isfinite(mixer.pan[0]) ? std::round(static_cast<double>(mixer.pan[0]) * 100.0) : 0.0;
        // Rounding comes before the sign test, so a tiny offset such as -0.004 becomes 0 and
        // prints "0" instead of "<0".
        const long long p = static_cast<long long>(v);
        pan = p == 0 ? "0" : p < 0 ? fmt::format("<{}", -p) : fmt::format("{}>", p);
    }
    return fmt::format("vol {}  pan {}", vol, pan);
}

// Joins the short names of the occupied insert slots with a middle dot. Empty slots and ids absent
// from the built-in catalogue are skipped, and the separator goes in only once something has been
// written, so skipped slots leave no stray dots.
std::string insert_names(const model::Mixer& mixer) {
    std::string out;
    for (const auto& slot : mixer.inserts) {
        if (!slot) continue;
        const dsp::PluginInfo* info = dsp::plugin_info(slot->plugin);
        if (!info) continue;
        if (!out.empty()) out += " \u00b7 ";
        out += info->short_name;
    }
    return out;
}

// Turns the pointer's height at release into the index the dragged track should have after the
// move. Answers nullopt for an unknown track, a pointer position that is not finite, or a drop
// that would leave the track where it is.
std::optional<std::size_t> reorder_target(const model::Session& session, const EditLayout& layout,
                                          model::TrackId dragged, float pointer_y) {
    const auto& rows = layout.rows;
    const auto own = index_of(session, dragged);
    if (!own || !std::isfinite(pointer_y)) return std::nullopt;
    // Starts at the end of the list, which stands when the pointer is below the middle of the last
    // row.
    std::size_t target = session.tracks.size();
    for (const auto& row : rows) {
        // The first row whose middle lies below the pointer is the one to insert before. Its id is
        // looked up in the session, because the answer must be a session index and not a row
        // position.
        if ((row.rect.min.y + row.rect.max.y) * 0.5f > pointer_y) {
            target = index_of(session, model::TrackId{row.track}).value_or(session.tracks.size());
            break;
        }
    }
    // Taking the track out shifts the later ones up by one. With track 0 dragged to just before
    // track 2, the target 2 becomes 1; track 3 dragged before track 1 keeps the target 1.
    if (*own < target) --target;
    // Catches both gaps next to the track itself: track 2 dropped before track 3 comes out as 2
    // after the shift, and dropped before itself it is 2 from the start.
    if (target == *own) return std::nullopt;
    return target;
}

// Paints the edit columns the session shows, side by side from the right edge of the header. The
// comments column holds an editable field; the other kinds handled here are text only.
void edit_cells(QuorvaneApp& app, imx::Ui& ui, const model::Session& session, const model::Track& track,
                imx::Rect row) {
    const auto columns = edit_columns(session.edit);
    if (columns.empty()) return;
    imx::Painter painter = ui.painter();
    imx::Context* ctx = &ui.ctx();
    const float h = row.height();
    // Lines that fit at 15 pixels each, never fewer than one. A 46 pixel row gives 42 / 15, so 2
    // lines; an 88 pixel row gives 5, enough for a whole bank of slots.
    const int lines = std::max(1, static_cast<int>(std::floor((h - 4.0f) / 15.0f)));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const float left = row.min.x + kTrackHeaderWidth + kEditColumnWidth * static_cast<float>(i);
        const imx::Rect col{{left, row.min.y}, {left + kEditColumnWidth, row.max.y}};
        painter.rect_filled(col, 0.0f, column_bg());
        painter.line({left + 0.5f, row.min.y}, {left + 0.5f, row.max.y}, {1.0f, column_divider()});
        const auto cell_rect = [&](int k) {
            const float top = row.min.y + 3.0f + 15.0f * static_cast<float>(k);
            return imx::Rect{{left + 4.0f, top}, {left + kEditColumnWidth - 4.0f, top + 13.0f}};
        };
        const std::string_view name = columns[i];
        if (name == "io") {
            cell(painter, ctx, cell_rect(0), "in: " + route_text(session, track.mixer.input));
            if (lines >= 2) cell(painter, ctx, cell_rect(1), "out: " + route_text(session, track.mixer.output));
        } else if (name == "inserts_ae" || name == "inserts_fj") {
            // Each inserts column covers five slots, 0 to 4 or 5 to 9. The slot list may be
            // shorter than that, so the index is checked against its size before use, and a
            // missing or empty slot still gets a blank cell.
            const std::size_t first = name == "inserts_ae" ? 0 : 5;
            for (int k = 0; k < std::min(lines, 5); ++k) {
                const std::size_t slot = first + static_cast<std::size_t>(k);
                std::string text;
                // Named as the Mix window names it, so a hosted processor
                // reads as occupied here too.
                if (slot < track.mixer.inserts.size() && track.mixer.inserts[slot])
                    if (const auto info = mix_window::describe(app, track.mixer.inserts[slot]->plugin))
                        text = info->name;
                cell(painter, ctx, cell_rect(k), text);
            }
        } else if (name == "sends_ae" || name == "sends_fj") {
            // The same split of five slots per column as for the inserts.
            const std::size_t first = name == "sends_ae" ? 0 : 5;
            for (int k = 0; k < std::min(lines, 5); ++k) {
                const std::size_t slot = first + static_cast<std::size_t>(k);
                std::string text;
                if (slot < track.mixer.sends.size() && track.mixer.sends[slot])
                    text = send_text(session, *track.mixer.sends[slot]);
                cell(painter, ctx, cell_rect(k), text);
            }
        } else if (name == "comments") {
            comments_cell(app, ui, track, {{left + 3.0f, row.min.y + 3.0f}, {left + kEditColumnWidth - 3.0f, row.max.y - 3.0f}});
        }
    }
}

namespace {

// What the steps of one track header work with.
struct Header {
    // track_header fills this struct by position, so the order of the fields must match its
    // initialiser. The references and the session must outlive the struct.
    QuorvaneApp& app;
    imx::Ui& ui;
    const model::Session& session;
    const model::Track& track;
    imx::Rect rect;
    // Held by value, so steps that draw through it take a non-const Header, while the others take
    // a const one.
    imx::Painter painter;
    // The track id as a plain number, mixed into each widget id so that equal controls on
    // different rows stay distinct.
    std::uint64_t tid;

    imx::Context& ctx() const { return ui.ctx(); }
    float height() const { return rect.max.y - rect.min.y; }
    // A plain, range or toggle click on the track in the Edit window's order.
    void click() const { click_track(app, track.id, ctx().input().modifiers(), in_edit_window(session)); }
};

// The bottom edge resizes the row, asked for on release.
void resize_edge(const Header& h) {
    const float x0 = h.rect.min.x, y0 = h.rect.min.y, x1 = h.rect.max.x, y1 = h.rect.max.y;
    // The grab strip reaches 4 pixels into the row and 2 below it, which makes the thin edge
    // easier to hit.
    const imx::Rect edge{{x0, y1 - 4.0f}, {x1, y1 + 2.0f}};
    const imx::Response r = h.ui.interact(edge, imx::Id::of("hedge").with(h.tid), imx::Sense::drags());
    if (r.hovered || r.dragged) h.ctx().set_cursor(imx::CursorIcon::ResizeVertical);
    if (r.drag_stopped && r.interact_pointer_pos) {
        // The new height runs from the row's top to the pointer, so a row starting at 200 and
        // released at 270 asks for 70, which resolves to Medium.
        const model::TrackHeight want = height_preset(r.interact_pointer_pos->y - y0);
        // A drag that ends on the current preset sends no command.
        if (want != h.track.height) {
            json::Value p = json::Value::object();
            p["tracks"] = json::Value::array({h.tid});
            std::string id(model::name(want));
            // Lower-cases ASCII letters by hand, independent of the locale, because the command is
            // given the preset name in lower case.
            for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            p["height"] = id;
            (void)h.app.run("track.height", std::move(p));
        }
    }
}

// The name plate with the track's name (and number, when the view shows
// numbers); answers the plate's area.
imx::Rect name_plate(Header& h, bool selected) {
    const imx::Rect plate_r = imx::Rect::from_min_size({h.rect.min.x + 12.0f, h.rect.min.y + 4.0f}, {150.0f, 17.0f});
    h.painter.rect_filled(plate_r, 2.0f, plate(selected));
    h.painter.rect_stroke(plate_r, 2.0f, {1.0f, rgb(20, 20, 20)}, imx::StrokeKind::Inside);
    const std::string_view name = names::on_screen(h.track.name);
    // Declared outside the condition because the text drawn below may be a view into it. It stays
    // empty when numbers are off, and that is the sign to draw the plain name.
    std::string numbered;
    if (h.session.edit.flag("edit_view.track_number"))
        numbered = fmt::format("{}  {}", index_of(h.session, h.track.id).value_or(0) + 1, name);
    imx::Painter pp = h.painter.with_clip(plate_r);
    detail::text_at(pp, plate_r.center(), detail::Anchor::Center, numbered.empty() ? name : numbered, name_text(),
                    detail::bold(&h.ctx(), 12.0f));
    return plate_r;
}

// The plate selects, renames on a double click and reorders by drag: the
// line where the track would land follows the pointer, the move is asked for
// on release.
void name_plate_input(const Header& h, imx::Rect plate_r) {
    const imx::Response r = h.ui.interact(plate_r, imx::Id::of("name").with(h.tid), imx::Sense::click_and_drag());
    // Tested before the single click, so a response reporting both opens the rename dialog without
    // also changing the selection.
    if (r.double_clicked) {
        h.app.dialogs.dialog = RenameTrack{h.track.id, h.track.name};
    } else if (r.clicked) {
        h.click();
    }
    const auto& rows = h.app.edit_window.layout.rows;
    // The rows must not be empty, since front() and back() are read below.
    if (r.dragged && r.interact_pointer_pos && !rows.empty()) {
        h.ctx().set_cursor(imx::CursorIcon::Grabbing);
        const float py = r.interact_pointer_pos->y;
        float best = rows.front().rect.min.y;
        std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
        const auto consider = [&](float y) {
            const std::int64_t d = tenths(y, py);
            if (d < best_d) {
                best_d = d;
                best = y;
            }
        };
        // The candidates are the top of each row plus the bottom of the last one, so a drop after
        // the final track can be shown too. The nearest edge wins and the earlier one keeps a tie.
        for (const auto& row : rows) consider(row.rect.min.y);
        consider(rows.back().rect.max.y);
        // Drawn on the foreground layer with a practically unlimited clip, because the line runs
        // 600 pixels past the header and has to show above the other rows.
        imx::Painter fg = h.ctx().layer_painter({imx::Order::Foreground, imx::Id::of("reorder")},
                                                imx::Rect{{-1e6f, -1e6f}, {1e6f, 1e6f}});
        fg.line({h.rect.min.x, best}, {h.rect.max.x + 600.0f, best}, {3.0f, reorder_line()});
    }
    if (r.drag_stopped && r.interact_pointer_pos) {
        // The index is worked out from the release position, not from the line drawn during the
        // drag, and a drop that moves nothing sends no command.
        if (auto to = reorder_target(h.session, h.app.edit_window.layout, h.track.id, r.interact_pointer_pos->y)) {
            json::Value p = track_param(h.track.id);
            p["to"] = static_cast<std::uint64_t>(*to);
            (void)h.app.run("track.move", std::move(p));
        }
    }
}

// The playlist selector right of the plate; answers its area.
imx::Rect playlist_selector(Header& h, imx::Rect plate_r) {
    const imx::Rect pl{{plate_r.max.x + 3.0f, plate_r.min.y}, {plate_r.max.x + 19.0f, plate_r.max.y}};
    const imx::Response r = h.ui.interact(pl, imx::Id::of("pl").with(h.tid), imx::Sense::clicks());
    icons::draw(h.painter, pl.shrink(3.0f), "triangle_down", foreground());
    widgets::field_popup(h.ui, r, [&](imx::Ui& menu) { playlist_menu(h.app, menu, h.track); });
    return pl;
}

// A folder's open/close triangle left of the plate, then the kind badge right
// of the playlist selector; answers the badge's area (empty without one).
imx::Rect folder_triangle_and_badge(Header& h, imx::Rect plate_r, imx::Rect pl) {
    const float x0 = h.rect.min.x;
    const std::string_view kind_badge = badge(h.track.kind);
    imx::Rect badge_r;
    if (h.track.kind == model::TrackKind::Folder) {
        const imx::Rect tri{{x0 + 6.0f, plate_r.min.y}, {x0 + 16.0f, plate_r.max.y}};
        icons::draw(h.painter, tri, h.track.folder_open ? "triangle_down" : "triangle_right", foreground());
        const imx::Response r = h.ui.interact(tri, imx::Id::of("fold").with(h.tid), imx::Sense::clicks());
        if (r.clicked) (void)h.app.run("track.folder_toggle", track_param(h.track.id));
    }
    if (!kind_badge.empty()) {
        const imx::Vec2 at{pl.max.x + 4.0f, plate_r.center().y};
        const imx::Vec2 ts = detail::text_at(h.painter, at, detail::Anchor::LeftCenter, kind_badge, dim_text(),
                                             detail::bold(&h.ctx(), 9.0f));
        // Built from the measured text size and centred on the plate's middle, so the clickable
        // badge fits its word whatever its length.
        badge_r = {{at.x, at.y - ts.y * 0.5f}, {at.x + ts.x, at.y + ts.y * 0.5f}};
    }
    return badge_r;
}

// An instrument track's badge opens the channel strip's instrument menu, so
// both windows offer the same list.
void instrument_selector(const Header& h, imx::Rect badge_r) {
    // An unusable rectangle means no badge was drawn, so there is nothing to click.
    if (h.track.kind != model::TrackKind::Instrument || !badge_r.usable()) return;
    const imx::Response r =
        h.ui.interact(badge_r.shrink(-3.0f), imx::Id::of("instrument").with(h.tid), imx::Sense::clicks());
    h.ui.tooltip(r.id, r,
                 fmt::format("Instrument: {} (click to change or open its editor)",
                             names::on_screen(instrument_name(h.app, h.track))));
    widgets::field_popup(h.ui, r, [&](imx::Ui& menu) { mix_window::instrument_menu(h.app, menu, h.track.id); });
}

// Record, input, solo and mute under the plate; tracks that cannot record
// keep the first two places empty.
void record_input_solo_mute(const Header& h, imx::Rect plate_r) {
    const float x0 = h.rect.min.x;
    const model::Track& track = h.track;
    const std::uint64_t tid = h.tid;
    imx::Ui& ui = h.ui;
    widgets::RowLayout strip(imx::Rect{{x0 + 12.0f, plate_r.max.y + 5.0f}, {x0 + 182.0f, plate_r.max.y + 25.0f}}, 4.0f);
    const auto toggle = [&](std::string_view id, const imx::Response& r) {
        if (r.clicked) (void)h.app.run(id, track_param(track.id));
    };
    using K = model::TrackKind;
    // The kinds left out are Aux, Master, VCA and Folder; they get solo and mute only.
    const bool recordable = track.kind == K::Audio || track.kind == K::Midi || track.kind == K::Instrument ||
                            track.kind == K::Video;
    if (recordable) {
        toggle("mix.record_arm", widgets::rec_toggle(ui, imx::Id::of("rec").with(tid), strip.next(26.0f, 18.0f),
                                                     track.mixer.record_arm, "Record enable"));
        toggle("mix.input_monitor",
               widgets::text_toggle(ui, imx::Id::of("input").with(tid), strip.next(26.0f, 18.0f), "I",
                                    track.mixer.input_monitor, input_on(), "Input monitoring"));
    } else {
        strip.skip(56.0f - 4.0f);
    }
    toggle("mix.solo", widgets::text_toggle(ui, imx::Id::of("solo").with(tid), strip.next(26.0f, 18.0f), "S",
                                            track.mixer.solo, solo_on(), "Solo"));
    toggle("mix.mute", widgets::text_toggle(ui, imx::Id::of("mute").with(tid), strip.next(26.0f, 18.0f), "M",
                                            track.mixer.mute, mute_on(), "Mute"));
}

// The view selector and the automation mode selector, which opens the channel
// strip's own menu so both windows offer the same modes.
void view_and_automation_selectors(const Header& h) {
    const float x0 = h.rect.min.x, y0 = h.rect.min.y;
    const model::Track& track = h.track;
    const std::string label = view_label(track.view);
    const imx::Response view = widgets::selector_box_with_tooltip(
        h.ui, imx::Id::of("view").with(h.tid), imx::Rect::from_min_size({x0 + 12.0f, y0 + 49.0f}, {118.0f, 16.0f}),
        label, foreground(), label);
    widgets::field_popup(h.ui, view, [&](imx::Ui& menu) { view_menu(h.app, menu, track); });

    const std::string_view mode = model::label(track.mixer.automation_mode);
    const imx::Response am = widgets::selector_box_with_tooltip(
        h.ui, imx::Id::of("automation").with(h.tid), imx::Rect::from_min_size({x0 + 12.0f, y0 + 68.0f}, {118.0f, 16.0f}),
        mode, mode_color(track.mixer.automation_mode), mode);
    widgets::field_popup(h.ui, am, [&](imx::Ui& menu) { mix_window::automation_menu(h.app, menu, track.id); });
}

// The track's meter at the right edge: one bar for mono, two otherwise.
void track_meter(const Header& h) {
    const auto& meters = h.app.meters.tracks;
    const auto found = meters.find(h.track.id);
    // A track without a meter entry uses a default MeterDisplay, so the bars are still drawn.
    const MeterDisplay m = found != meters.end() ? found->second : MeterDisplay{};
    const imx::Rect area{{h.rect.max.x - 16.0f, h.rect.min.y + 4.0f}, {h.rect.max.x - 6.0f, h.rect.max.y - 4.0f}};
    if (h.track.format.kind() == model::ChannelFormat::Mono) {
        widgets::meter(h.ui, area, m.clip, m.level[0], m.peak[0]);
    } else {
        // Two bars of 4.5 pixels with a 1 pixel gap fill the 10 pixel area. Formats with more than
        // two channels show only the first two, and both bars share the one clip flag.
        widgets::meter(h.ui, {area.min, {area.min.x + 4.5f, area.max.y}}, m.clip, m.level[0], m.peak[0]);
        widgets::meter(h.ui, {{area.min.x + 5.5f, area.min.y}, {area.min.x + 10.0f, area.max.y}}, m.clip, m.level[1],
                       m.peak[1]);
    }
}

// Volume and pan, and the insert names below them, cut before the meter.
void volume_pan_and_inserts(Header& h) {
    const float x0 = h.rect.min.x, y0 = h.rect.min.y, x1 = h.rect.max.x;
    // Starts 8 pixels right of the selectors, which end at 130, and is centred on the view
    // selector's line: 49 plus half of 16 is 57.
    detail::text_at(h.painter, {x0 + 138.0f, y0 + 57.0f}, detail::Anchor::LeftCenter, volume_pan_text(h.track.mixer),
                    dim_text(), detail::proportional(&h.ctx(), 10.0f));
    const std::string names = insert_names(h.track.mixer);
    if (!names.empty()) {
        // The clip ends 20 pixels from the right edge, 4 short of where the meter begins, so a
        // long list of inserts cannot run under the bars.
        imx::Painter ip = h.painter.with_clip({{x0 + 136.0f, y0 + 68.0f}, {x1 - 20.0f, y0 + 84.0f}});
        detail::text_at(ip, {x0 + 138.0f, y0 + 76.0f}, detail::Anchor::LeftCenter, names, dim_text(),
                        detail::proportional(&h.ctx(), 10.0f));
    }
}

// The header's own click area: select on a click, the track menu on a
// secondary click.
void header_click_area(const Header& h) {
    // Covers the whole header, so a click on its free area selects the track just as a click on
    // the plate does.
    const imx::Response r = h.ui.interact(h.rect, imx::Id::of("hdr").with(h.tid), imx::Sense::clicks());
    if (r.clicked) h.click();
    h.ui.context_menu(r, [&](imx::Ui& menu) { track_context_menu(h.app, menu, h.track.id); });
}

}  // namespace

void track_header(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect header, bool selected) {
    // Kept in a local for the whole function, because Header stores only a reference to the
    // session inside it.
    const engine::Snapshot snap = app.engine->snapshot();
    Header h{app, ui, *snap, track, header, ui.painter(), track.id.value};
    // Runs first so that the resize strip wins over the name plate, which it overlaps on low rows.
    resize_edge(h);
    const imx::Rect plate_r = name_plate(h, selected);
    name_plate_input(h, plate_r);
    const imx::Rect playlist_r = playlist_selector(h, plate_r);
    instrument_selector(h, folder_triangle_and_badge(h, plate_r, playlist_r));
    // By the heights in kPresets, Micro and Mini stop at the plate line and Small adds the
    // toggles.
    if (h.height() >= 30.0f) record_input_solo_mute(h, plate_r);
    // Reached from Medium upwards by the same table. The selectors and texts sit at fixed offsets
    // down to 84 pixels, which an 88 pixel row can hold.
    if (h.height() >= 60.0f) {
        view_and_automation_selectors(h);
        track_meter(h);
        volume_pan_and_inserts(h);
    }
    // Taken last so the controls on the header win the pointer.
    header_click_area(h);
}

// Draws the whole column for one row. The track reference must stay valid throughout, since a
// command may run in the middle of drawing and later steps still read the track.
void header_column(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, imx::Rect row, bool selected) {
    const engine::Snapshot snap = app.engine->snapshot();
    edit_cells(app, ui, *snap, track, row);
    track_header(app, ui, track, {row.min, {row.min.x + kTrackHeaderWidth, row.max.y}}, selected);
}

}  // namespace quorvane::gui::edit_window

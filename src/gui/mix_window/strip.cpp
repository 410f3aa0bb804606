// One channel strip: the optional sections from the top, then the group row,
// pan area, buttons, fader and meter, volume readout, kind label, name plate
// and colour bar. Everything is drawn from the frame's snapshot of the track,
// so a command issued by one control shows from the next frame on.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "dsp/plugins/eq.h"
#include "gui/look/name_forms.h"
#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "gui/look/fonts.h"
#include "gui/mix_window/strip_parts.h"
#include "gui/look/theme.h"
#include "gui/widgets/widgets.h"
#include "model/session.h"

namespace quorvane::gui::mix_window {

namespace detail {
// Reads the global theme flag on each call. The palette entries below that depend on the theme are
// therefore functions and not constants: a colour stored once would keep the old theme after a
// switch.
imx::Color32 themed(imx::Color32 dark, imx::Color32 light) { return theme::LIGHT_THEME ? light : dark; }
}  // namespace detail

namespace {

using detail::muted_text;
using detail::rgb;
using detail::themed;

imx::Color32 strip_fill(bool selected) {
    return selected ? themed(rgb(54, 58, 64), rgb(206, 219, 238)) : themed(rgb(46, 46, 48), rgb(235, 237, 241));
}
imx::Color32 box_fill() { return themed(rgb(36, 36, 38), rgb(244, 245, 247)); }
imx::Color32 header_text() { return themed(rgb(200, 200, 200), rgb(95, 98, 106)); }
imx::Color32 plate_fill(bool selected) {
    return selected ? themed(rgb(232, 232, 232), rgb(236, 242, 252)) : themed(rgb(208, 208, 208), rgb(255, 255, 255));
}
// Room kept between a plate's border and its text on either side.
constexpr float kPlateInset = 3.0f;
imx::Color32 name_text() { return themed(rgb(16, 16, 16), rgb(20, 21, 24)); }
imx::Color32 edge_line() { return themed(rgb(14, 14, 14), rgb(190, 193, 200)); }
imx::Color32 selected_fill() { return themed(rgb(52, 70, 96), rgb(198, 216, 240)); }
// The EQ box has the same fill and flat line in both themes, so these two can be constants. Only
// the curve drawn over them changes with the theme.
constexpr imx::Color32 kEqFill = imx::Color32::from_rgb(14, 18, 22);
constexpr imx::Color32 kEqFlat = imx::Color32::from_rgb(60, 70, 80);
imx::Color32 eq_curve() { return themed(rgb(104, 220, 120), rgb(22, 116, 45)); }

// Looks up the bold family by name or takes the default proportional one. The result is a raw
// pointer, and the comments field tests it for null before pushing it.
ImFont* font_of(imx::Context& ctx, float size, bool bold) {
    return ctx.font(imx::FontId{size, bold ? imx::FontFamily::named(fonts::kBoldFamily) : imx::FontFamily::proportional()});
}

// `at` is the middle of the text, not its corner. The text is measured with the same font and size
// it is drawn with, otherwise it would sit off centre. Nothing is cut here: a caller whose text
// may be too wide passes a clipped painter or shortens the text first.
void centred_text(imx::Context& ctx, imx::Painter& p, imx::Vec2 at, std::string_view text, imx::Color32 c, float size,
                  bool bold) {
    ImFont* font = font_of(ctx, size, bold);
    const imx::Vec2 s = imx::Painter::measure(text, font, size);
    p.text({at.x - s.x * 0.5f, at.y - s.y * 0.5f}, text, c, font, size);
}

// `id` is the word looked up in the user's list of shown views. An empty `header` means no title
// is drawn. `height` leaves out the 4-point gap that strip() adds after each section.
struct Section {
    std::string_view id;
    std::string_view header;
    float height;
};
// The order is both the order on screen and the case number in strip()'s switch, so inserting or
// moving a row means renumbering the cases. The heights of "object", "eq_curve" and "comments" are
// repeated as 20, 40 and 44 in the methods that draw them and must change together with these.
constexpr std::array<Section, 10> kSections = {{
    {"mic_preamps", "PREAMP", 34.0f},
    {"instruments", "INSTRUMENT", 34.0f},
    {"object", "", 20.0f},
    {"inserts_ae", "INSERTS A-E", 101.0f},
    {"inserts_fj", "INSERTS F-J", 101.0f},
    {"sends_ae", "SENDS A-E", 101.0f},
    {"sends_fj", "SENDS F-J", 101.0f},
    {"eq_curve", "", 40.0f},
    {"comments", "", 44.0f},
    {"io", "I / O", 82.0f},
}};

bool listed(const std::vector<std::string>& views, std::string_view id) {
    return std::find(views.begin(), views.end(), id) != views.end();
}

// Decides which tracks get a trim field and an object switch. Aux, master, VCA, folder and video
// tracks get neither.
bool plays_notes_or_audio(model::TrackKind kind) {
    return kind == model::TrackKind::Audio || kind == model::TrackKind::Midi || kind == model::TrackKind::Instrument;
}

// The switch has no default, so a compiler can warn when a new kind is left out. The empty text
// after it covers a value outside the enumeration.
std::string_view kind_text(model::TrackKind kind) {
    switch (kind) {
        case model::TrackKind::Audio: return "audio";
        case model::TrackKind::Aux: return "aux";
        case model::TrackKind::Master: return "master";
        case model::TrackKind::Midi: return "midi";
        case model::TrackKind::Instrument: return "inst";
        case model::TrackKind::Vca: return "vca";
        case model::TrackKind::Folder: return "folder";
        case model::TrackKind::Video: return "video";
    }
    return "";
}

// Bundles what the section methods need for one strip in one frame. Apart from the painter it
// holds only references, some into the snapshot that strip() keeps alive, so it must not outlive
// that call.
struct Drawer {
    QuorvaneApp& app;
    imx::Ui& ui;
    imx::Context& ctx;
    const model::Session& session;
    const StripFrame& frame;
    imx::Painter painter;

    float right() const { return frame.left + frame.width; }
    // The raw track number, mixed into each control's id so that the same control on two strips
    // does not share one identity.
    std::uint64_t tid() const { return frame.track.id.value; }

    void box(float y, const Section& s) {
        painter.rect_filled({{frame.left, y}, {right(), y + s.height}}, 2.0f, box_fill());
        if (!s.header.empty())
            centred_text(ctx, painter, {frame.left + frame.width / 2.0f, y + 7.0f}, s.header, header_text(), 10.0f,
                         true);
    }

    // An Instrument track shows its own instrument slot. Another kind shows its first insert that
    // is an instrument. Failing that, a MIDI track gets a fixed text and the rest keep an empty
    // box. The slot spans 16 to 31 points below the top, under the title and inside the 34-point
    // box.
    void instrument_box(float y) {
        const imx::Rect slot{{frame.left + 2.0f, y + 16.0f}, {right() - 2.0f, y + 31.0f}};
        const model::Track& track = frame.track;
        if (track.kind != model::TrackKind::Instrument) {
            const auto& inserts = track.mixer.inserts;
            for (std::size_t i = 0; i < inserts.size(); ++i) {
                if (inserts[i] && is_instrument(app, inserts[i]->plugin)) {
                    // The real insert index is passed on, so the control acts on the insert where
                    // it sits in the chain and not on a separate instrument position.
                    insert_slot(app, ui, track, i, slot);
                    return;
                }
            }
        }
        if (track.kind == model::TrackKind::Instrument) {
            instrument_slot(app, ui, track, slot);
        } else if (track.kind == model::TrackKind::Midi) {
            // Clipped to the slot, because centred text wider than a narrow strip would otherwise
            // spill over both sides.
            imx::Painter p = painter.with_clip(slot);
            centred_text(ctx, p, slot.center(), "MIDI in: all", muted_text(), 9.0f, false);
        }
    }

    void object_switch(float y) {
        const model::Track& track = frame.track;
        if (!plays_notes_or_audio(track.kind)) return;
        // The state is a session flag keyed by track number: track 7 reads "object.7".
        const bool object = session.edit.flag(fmt::format("object.{}", track.id.value));
        const imx::Rect r{{frame.left, y}, {right(), y + 20.0f}};
        const imx::Id id = imx::Id::of("object").with(tid());
        const imx::Response resp = ui.interact(r, id, imx::Sense::clicks());
        painter.rect_filled(r, 2.0f, object ? selected_fill() : box_fill());
        painter.rect_stroke(r, 2.0f, {1.0f, edge_line()}, imx::StrokeKind::Inside);
        const std::string_view label = object ? "OBJECT" : "BED";
        centred_text(ctx, painter, r.center(), label, header_text(), 9.0f, true);
        // The access node carries the same label and rectangle as the drawn button, so its name
        // changes between "OBJECT" and "BED" with the state. Code that looks for the button should
        // use the id, which stays the same.
        imx::AccessNode& node = ctx.access().set(imx::AccessNode::make(id, imx::Role::Button, std::string(label), r));
        node.selected = object;
        node.actions = {imx::AccessAction::Click};
        ui.tooltip(id, resp, "Route as an immersive object or to the bed");
        if (!resp.clicked) return;
        json::Value p = json::Value::object();
        p["tracks"] = json::Value::array();
        p["tracks"].push_back(track.id.value);
        // Asks for the opposite of the state drawn in this frame, not of whatever the engine holds
        // by now.
        p["object"] = !object;
        (void)app.run("track.object", std::move(p));
    }

    // Plots the response of the first EQ insert in the chain. Further EQs are not added to the
    // curve, and a track without one gets a flat line in the middle.
    void eq_box(float y) {
        const imx::Rect r{{frame.left, y}, {right(), y + 40.0f}};
        painter.rect_filled(r, 2.0f, kEqFill);
        const float centre = y + 20.0f;
        const model::Insert* eq = nullptr;
        for (const auto& slot : frame.track.mixer.inserts)
            if (slot && (slot->plugin == "eq_7band" || slot->plugin == "eq_1band")) {
                // Points into the snapshot's track, which strip() holds for the whole draw, so no
                // copy is needed.
                eq = &*slot;
                break;
            }
        if (!eq) {
            painter.line({frame.left + 2.0f, centre}, {right() - 2.0f, centre}, {1.0f, kEqFlat});
            return;
        }
        std::vector<dsp::plugins::ParamValue> values;
        for (const auto& [param, value] : *eq->params) values.emplace_back(param, value);
        std::array<float, 40> freqs{};
        // Spaces 40 frequencies evenly by ratio from 20 Hz to 20 kHz: i = 0 gives 20, i = 13 gives
        // 200, i = 26 gives 2000 and i = 39 gives 20000. Equal steps across the box are thus equal
        // musical intervals.
        for (std::size_t i = 0; i < freqs.size(); ++i)
            freqs[i] = static_cast<float>(20.0 * std::pow(1000.0, static_cast<double>(i) / 39.0));
        const std::vector<float> db = eq->plugin == "eq_7band" ? dsp::plugins::eq7_response(values, freqs)
                                                               : dsp::plugins::eq1_response(values, freqs);
        std::vector<imx::Vec2> points;
        for (std::size_t i = 0; i < db.size() && i < freqs.size(); ++i) {
            // NaN is handled before the clamp because its comparisons are all false and std::clamp
            // would pass it through into the line's points. Infinite values are simply clamped.
            const float v = std::isnan(db[i]) ? 0.0f : std::clamp(db[i], -18.0f, 18.0f);
            // The 18 dB limit maps to 0.45 × 40 = 18 points, so one decibel is one point: +6 dB
            // lies 6 points above the centre. A clamped curve still keeps 2 points from the box's
            // edge. The last index, 39, lands exactly on the right edge.
            points.push_back({frame.left + frame.width * static_cast<float>(i) / 39.0f, centre - v / 18.0f * 0.45f * 40.0f});
        }
        painter.polyline(points, {1.5f, eq_curve()});
    }

    // Edits a local copy made anew each frame, and sends a command only when the field reports a
    // change and the text really differs from the snapshot. The snapshot itself is never written.
    void comments(float y) {
        const model::Track& track = frame.track;
        const imx::Rect r{{frame.left, y}, {right(), y + 44.0f}};
        std::string text = track.comments;
        const imx::Id id = imx::Id::of("comments").with(tid());
        ImFont* font = font_of(ctx, 10.0f, false);
        ImGui::SetCursorScreenPos({r.min.x, r.min.y});
        // The label "##comments" is the same in every strip, so the track's id is pushed around
        // it. Without that, ImGui would treat the fields of all strips as one.
        ImGui::PushID(static_cast<int>(id.imgui()));
        if (font) ImGui::PushFont(font);
        // The size passed counts the terminating zero, hence capacity plus one. When typing
        // outgrows it, ImGui calls the resize callback, which gets `text` through the last
        // argument.
        const bool changed = ImGui::InputTextMultiline("##comments", text.data(), text.capacity() + 1,
                                                       {r.width(), r.height()}, ImGuiInputTextFlags_CallbackResize,
                                                       imx::string_resize, &text);
        // Popped under the same condition as the push, since an unmatched pop would upset ImGui's
        // font stack.
        if (font) ImGui::PopFont();
        ImGui::PopID();
        // The toolkit's multi-line field has no hint of its own.
        if (text.empty()) {
            // The hint starts at the frame padding, where the first typed character will appear.
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            painter.with_clip(r).text({r.min.x + pad.x, r.min.y + pad.y}, "comments", muted_text(), font, 10.0f);
        }
        ctx.access().set(imx::AccessNode::make(id, imx::Role::TextInput, "comments", r));
        if (!changed || text == track.comments) return;
        json::Value p = json::Value::object();
        p["track"] = track.id.value;
        p["comments"] = text;
        (void)app.commands->execute_merged(*app.engine, "track.comments", p, fmt::format("comments:{}", tid()));
    }

    // Shows the first group that has the track as a member. A track in several groups still shows
    // just that one, and a track in none reads "no group".
    void group_row(float y) {
        std::string name = "no group";
        for (const auto& g : session.groups)
            if (std::find(g.members.begin(), g.members.end(), frame.track.id) != g.members.end()) {
                name = names::on_screen(g.name);
                break;
            }
        widgets::selector_box_with_tooltip(ui, imx::Id::of("group").with(tid()),
                                           {{frame.left + 2.0f, y}, {right() - 2.0f, y + 16.0f}}, name, muted_text(),
                                           name);
    }

    void name_plate(bool selected) {
        const model::Track& track = frame.track;
        const float bottom = frame.strip.max.y;
        // Measured from the strip's foot, so the plate stays put however many sections are shown.
        // The 8 points left below it hold the colour bar.
        const imx::Rect r{{frame.left, bottom - 26.0f}, {right(), bottom - 8.0f}};
        painter.rect_filled(r, 2.0f, plate_fill(selected));
        painter.rect_stroke(r, 2.0f, {1.0f, rgb(0, 0, 0)}, imx::StrokeKind::Inside);
        // A name longer than the plate ends in "…" inside its border: cut at
        // both edges it showed neither its start nor its end.
        imx::Painter clipped = painter.with_clip(r);
        // The inset is taken off both sides: a wide strip's plate is 90 points across and leaves
        // 84 for the name, a narrow one is 56 and leaves 50.
        const std::string shown = imx::Painter::fit(names::on_screen(track.name), r.width() - 2.0f * kPlateInset,
                                                    font_of(ctx, 12.0f, true), 12.0f);
        centred_text(ctx, clipped, r.center(), shown, name_text(), 12.0f, true);
        const imx::Id id = imx::Id::of("strip_name").with(tid());
        const imx::Response resp = ui.interact(r, id, imx::Sense::clicks());
        // The node gets the track's stored name, not the shortened one, so a lookup by name does
        // not depend on the strip's width.
        imx::AccessNode& node = ctx.access().set(imx::AccessNode::make(id, imx::Role::Button, track.name, r));
        node.selected = selected;
        node.actions = {imx::AccessAction::Click};
        // Tested before the single click, so a response that reports both opens the rename dialog
        // and does not also change the selection.
        if (resp.double_clicked) {
            app.dialogs.dialog = RenameTrack{track.id, track.name};
        } else if (resp.clicked) {
            edit_window::click_track(app, track.id, ctx.input().modifiers(), edit_window::in_mix_window(session));
        }
    }
};

float strip_width(bool narrow) { return narrow ? 64.0f : 98.0f; }

}  // namespace

// Lays out one strip in two directions: sections, group row, pan area and buttons run down from
// the top through `y`, while the kind label, name plate and colour bar are placed up from the
// foot. An id that is not in the session draws nothing and takes no room in the row. `meters` is
// only handed on to the fader and meter code.
void strip(QuorvaneApp& app, imx::Ui& ui, model::TrackId id, const MeterSnapshot* meters) {
    // The frame's snapshot stands for the strip's copy of the track: later
    // commands replace the engine's session, never this one.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    const model::Track* found = session.track(id);
    if (!found) return;
    const model::Track& track = *found;
    imx::Context& ctx = ui.ctx();
    const std::vector<std::string>& views = app.ui_state.mix_views;
    const bool all = listed(views, "all");

    const float width = strip_width(app.ui_state.narrow_mix);
    const imx::Rect avail = ui.available_rect();
    // A lower limit for short windows: with 400 points available the strip is still 560 high and
    // reaches below the visible area.
    const float height = std::max(avail.height(), 560.0f);
    const imx::Rect s = imx::Rect::from_min_size(avail.min, {width, height});
    // Leaves a margin of 4 points on either side, so controls get 90 of 98 points or 56 of 64.
    const StripFrame frame{track, s, s.min.x + 4.0f, width - 8.0f};
    Drawer d{app, ui, ctx, session, frame, part_painter(ui, s)};
    const bool selected = std::find(session.edit.selected_tracks.begin(), session.edit.selected_tracks.end(), id) !=
                          session.edit.selected_tracks.end();
    d.painter.rect_filled(s, 0.0f, strip_fill(selected));

    float y = s.min.y + 4.0f;
    for (std::size_t k = 0; k < kSections.size(); ++k) {
        const Section& sec = kSections[k];
        // A hidden section is skipped before `y` moves, so it leaves no gap and those below close
        // up.
        if (!all && !listed(views, sec.id)) continue;
        switch (k) {
            case 0:
                d.box(y, sec);
                if (plays_notes_or_audio(track.kind)) detail::trim_field(app, frame, y);
                break;
            case 1:
                d.box(y, sec);
                d.instrument_box(y);
                break;
            case 2: d.object_switch(y); break;
            case 3:
            case 4:
            case 5:
            case 6: {
                d.box(y, sec);
                // The second bank of five starts at slot 5: with k = 4 and i = 2, the row shows
                // insert 7.
                const std::size_t first = (k == 4 || k == 6) ? 5 : 0;
                for (std::size_t i = 0; i < 5; ++i) {
                    // Rows are 15 points high at a pitch of 17, starting under the title. The
                    // fifth runs from 83 to 98, inside the 101-point box.
                    const float top = y + 15.0f + 17.0f * static_cast<float>(i);
                    const imx::Rect row{{frame.left + 2.0f, top}, {d.right() - 2.0f, top + 15.0f}};
                    if (k <= 4) {
                        insert_slot(app, ui, track, first + i, row);
                    } else {
                        send_slot(app, ui, track, first + i, row);
                    }
                }
                break;
            }
            case 7: d.eq_box(y); break;
            case 8: d.comments(y); break;
            case 9:
                d.box(y, sec);
                detail::io_selectors(app, ui, frame, y);
                break;
            default: break;
        }
        // Advances even when the section drew nothing, as the object switch does on an aux track,
        // so that the same section sits at the same height in neighbouring strips.
        y += sec.height + 4.0f;
    }

    d.group_row(y);
    y += 22.0f;

    // A returned value is the y below the surround panner. Without one, the plain knobs are drawn
    // unless the track is a VCA or has no pan values, in which case `y` stays and the buttons move
    // up.
    if (const auto below = surround_pan_area(app, ui, frame, y)) {
        y = *below;
    } else if (track.kind != model::TrackKind::Vca && !track.mixer.pan.empty()) {
        y = detail::pan_knobs(app, ui, frame, y);
    }
    detail::buttons_and_fader(app, ui, frame, session, meters, y);

    centred_text(ctx, d.painter, {frame.left + frame.width / 2.0f, s.max.y - 36.0f}, kind_text(track.kind),
                 muted_text(), 9.5f, false);
    d.name_plate(selected);
    // The bar depends on its own "color" entry alone: "all" does not turn it on.
    if (listed(views, "color"))
        d.painter.rect_filled({{s.min.x, s.max.y - 5.0f}, s.max}, 0.0f,
                              imx::Color32::from_rgb(track.color.r, track.color.g, track.color.b));
    d.painter.line({s.max.x, s.min.y}, {s.max.x, s.max.y}, {1.0f, edge_line()});

    // The strip's own area comes last so the controls above take the hover;
    // it moves the row past the strip whatever the controls did to the cursor.
    (void)ui.allocate_rect(s, imx::Id::of("strip").with(id.value), imx::Sense::hover());
    // Keeps the cursor on the same row, so the next strip starts to the right of this one.
    ImGui::SameLine();
}

}  // namespace quorvane::gui::mix_window

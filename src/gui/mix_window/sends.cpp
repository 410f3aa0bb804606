// Send rows of a strip with their destination and options popups. Drags and
// sliders are merged into one undo step per gesture; every other change goes
// through the application's command entry.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/mix_window/mix_window.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "gui/widgets/line_field.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::mix_window {

namespace {

namespace look = widgets::look;
using look::rgb;

// Draws one send slot of a strip and turns what the user does there into mix commands. An empty
// slot is a single click area that opens the destination menu. An assigned one has a name part
// with that same menu, and a level readout that takes typing, dragging, a double click and an
// options popup. The drawing works from a copy of the send, so a command run halfway through does
// not change what the rest of the call shows. Levels are in dB: -144 stands for off, while drags,
// steps and the slider stop at -60.
constexpr float kReadoutWidth = 42.0f;
constexpr float kNameFont = 9.0f;
constexpr float kScaleFont = 8.0f;
constexpr float kRouteMenuWidth = 250.0f;
constexpr float kOptionsWidth = 230.0f;
constexpr float kBusRowHeight = 22.0f;
constexpr float kBusListMax = 260.0f;
// In dB per unit of vertical drag: 20 units move the level by 3 dB, or by 0.4 dB at the fine step.
constexpr float kDragStep = 0.15f;
constexpr float kFineStep = 0.02f;
// The lowest level a drag, a step button or the slider can set. Going below it takes a typed value
// or the button that sends kOff.
constexpr float kDragFloor = -60.0f;
constexpr float kTop = 12.0f;
constexpr float kOff = -144.0f;
// Slightly above kOff, so a level that is only nearly off reads as off: -143.95 shows as "-inf",
// -143.8 as a number.
constexpr float kShownOff = -143.9f;

imx::Color32 fill_empty() { return look::themed(rgb(28, 28, 29), rgb(248, 249, 251)); }
imx::Color32 fill_assigned() { return look::themed(rgb(46, 66, 56), rgb(204, 230, 214)); }
imx::Color32 border() { return look::themed(rgb(16, 16, 16), rgb(175, 179, 187)); }
imx::Color32 name_text() { return look::themed(rgb(214, 214, 214), rgb(35, 36, 40)); }
imx::Color32 muted_text() { return look::themed(rgb(232, 148, 40), rgb(194, 106, 22)); }
// The same two greens as the readout's text, the dark theme's first, so bar and value match.
imx::Color32 bar() { return look::themed(rgb(104, 220, 120), rgb(22, 116, 45)); }
imx::Color32 dot() { return look::themed(rgb(150, 150, 152), rgb(95, 98, 106)); }

// Slot 0 is A and slot 2 is C; the letters end with slot 25.
char letter(std::size_t slot) { return static_cast<char>('A' + slot); }

// JSON has no infinity or NaN, so a value that is not finite goes out as null.
json::Value number_or_null(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
}

// The slot is widened to 64 bits, so the number has one type whatever the platform's size_t is.
json::Value address(model::TrackId track, std::size_t slot) {
    json::Value p = json::Value::object();
    p["track"] = track.value;
    p["slot"] = static_cast<std::uint64_t>(slot);
    return p;
}

// Sends a single key beside the address, so a call states only the property it changes: "db",
// "mute" or "pre_fader".
void run_level(QuorvaneApp& app, model::TrackId track, std::size_t slot, std::string_view key, json::Value v) {
    json::Value p = address(track, slot);
    p[std::string(key)] = std::move(v);
    (void)app.run("mix.send_level", std::move(p));
}

// The merge text, track and slot form the key under which successive changes join into one undo
// step: "send", track 7 and slot 2 give "send:7:2". The level slider and the readout's drag share
// "send"; pan uses "send-pan", so level and pan edits do not run together.
void merged_level(QuorvaneApp& app, model::TrackId track, std::size_t slot, std::string_view key, float v,
                  std::string_view merge) {
    json::Value p = address(track, slot);
    p[std::string(key)] = number_or_null(v);
    (void)app.commands->execute_merged(*app.engine, "mix.send_level", p,
                                       fmt::format("{}:{}:{}", merge, track.value, slot));
}

// The bus goes by its name, not its id, so the same command serves a listed bus and a name just
// made up by new_bus_name.
void assign(QuorvaneApp& app, model::TrackId track, std::size_t slot, const std::string& bus) {
    json::Value p = address(track, slot);
    p["bus"] = bus;
    (void)app.run("mix.send", std::move(p));
}

// A level as the readout and its hover text give it.
std::string level_text(float db) { return db <= kShownOff ? std::string("-inf") : fmt::format("{:.1f}", db); }

void strong_label(imx::Ui& ui, std::string_view text) {
    ImFont* bold = ui.ctx().font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)});
    // Without a bold font the label keeps the current one. Push and pop depend on the same test,
    // which keeps ImGui's font stack balanced.
    if (bold) ImGui::PushFont(bold);
    ui.label(text);
    if (bold) ImGui::PopFont();
}

void coloured_label(imx::Ui& ui, std::string_view text, imx::Color32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.to_imgui());
    ui.label(text);
    ImGui::PopStyleColor();
}

// Keeps the popup at least `width` wide.
void min_width(float width) { ImGui::Dummy({width, 0.0f}); }

// Call it between two items, with the width of the next one. If that fits before the content edge,
// the next item goes beside the last; otherwise nothing is done and it starts a new line.
bool same_line_if_fits(float width) {
    // GetWindowContentRegionMax is relative to the window and item rectangles are in screen
    // coordinates, so the window position is added before comparing.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width > right) return false;
    ImGui::SameLine();
    return true;
}

// The label plus the frame padding on both sides, which lets the fit be tested before the button
// exists. The end pointer is passed because a string_view need not end in a null.
float button_width(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Draws a small ruler with a mark at the level. Ticks and mark both go through
// send_level_position, so they agree with the bar in the slot itself.
void scale(imx::Ui& ui, float level) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Painting does not move ImGui's cursor; this reserves the ruler's space so that the next item
    // lands below it.
    ImGui::Dummy({w, 25.0f});
    const float x0 = at.x;
    const float y = at.y + 4.0f;
    imx::Painter painter = ui.painter();
    painter.line({x0, y}, {x0 + w, y}, imx::Stroke{1.0f, border()});
    static constexpr float kTicks[] = {-60.0f, -24.0f, -10.0f, 0.0f, 6.0f, 12.0f};
    ImFont* font = look::proportional(ui.ctx(), kScaleFont);
    for (std::size_t i = 0; i < std::size(kTicks); ++i) {
        const float v = kTicks[i];
        const float x = x0 + w * send_level_position(v);
        painter.line({x, y - 3.0f}, {x, y + 3.0f}, imx::Stroke{1.0f, dot()});
        const std::string text = v > 0.0f ? fmt::format("+{}", static_cast<int>(v)) : fmt::format("{}", static_cast<int>(v));
        const float tw = imx::Painter::measure(text, font, kScaleFont).x;
        // The first label starts at its tick and the last ends at its own, because +12 lies on the
        // right edge and a centred text would stick out. The others are centred.
        const float left = i == 0 ? x : i + 1 == std::size(kTicks) ? x - tw : x - tw * 0.5f;
        painter.text({left, y + 5.0f}, text, dot(), font, kScaleFont);
    }
    const float mx = x0 + w * send_level_position(level);
    painter.line({mx, at.y}, {mx, y + 3.0f}, imx::Stroke{2.0f, bar()});
}

void level_button(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot, std::string_view text,
                  float db, bool first) {
    // The fit is tested before the button is submitted, since SameLine places the item that
    // follows it. The first button of a row starts its own line.
    if (!first) (void)same_line_if_fits(button_width(text));
    // The text is part of the id, so the buttons of one slot need different texts.
    if (ui.button(text, imx::Id::of("send-step").with(track.value).with(slot).with(text)))
        run_level(app, track, slot, "db", number_or_null(db));
}

}  // namespace

// Maps a level to a position from 0 to 1 in two pieces that meet at -24 dB, where both give 0.25.
// The upper piece is linear: 0 dB gives 24 / 36 * 0.75 + 0.25 = 0.75, and +12 dB gives 1.
float send_level_position(float db) {
    // Any value that is not finite counts as off, positive infinity included.
    if (!std::isfinite(db)) db = kOff;
    if (db <= kOff) return 0.0f;
    if (db < -24.0f) {
        // Below -24 dB, t runs from 0 to 1 at -144 dB, so the curve ends at 0 just where off
        // begins. At -60 dB, t is 36 / 120 = 0.3 and the position about 0.14.
        const float t = std::clamp((-24.0f - db) / 120.0f, 0.0f, 1.0f);
        return std::max((1.0f - std::pow(t, 2.0f / 3.0f)) * 0.25f, 0.0f);
    }
    return std::min(((std::min(db, kTop) + 24.0f) / 36.0f) * 0.75f + 0.25f, 1.0f);
}

// Screen y grows downwards, so an upward drag has a negative dy and raises the level: from -6 dB,
// a dy of -10 gives -4.5 dB, or -5.8 dB when fine.
float send_drag_level(float level, float dy, bool fine) {
    // A send that is off, or not finite, starts from -60 rather than -144; otherwise a drag would
    // have to cross 84 dB before reaching the slider's range.
    const float from = std::isfinite(level) ? std::max(level, kDragFloor) : kDragFloor;
    return std::clamp(from - dy * (fine ? kFineStep : kDragStep), kDragFloor, kTop);
}

// Same start and limits as a drag: +3 on a send that is off gives -57 dB, and +3 on 11 dB stops at
// 12.
float send_step_level(float level, float step) {
    const float from = std::isfinite(level) ? std::max(level, kDragFloor) : kDragFloor;
    return std::clamp(from + step, kDragFloor, kTop);
}

void send_route_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot,
                     const std::optional<model::Route>& target) {
    // The frame's snapshot: a command below changes the menu from the next frame.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    // The filtered list below holds pointers into this copy, so it must stay alive and unchanged
    // until the rows are drawn.
    const std::vector<model::Bus> busses = session.busses;

    const imx::Id search_id = imx::Id::of("send-bus-search").with(track.value).with(slot);
    std::string& search = ui.ctx().temp().get_or_default<std::string>(search_id);
    ImGui::PushID(static_cast<int>(search_id.imgui()));
    // The search takes the keys as the menu opens: a name typed straight
    // after the click is not lost, nor run as shortcuts.
    if (ImGui::IsWindowAppearing()) imx::take_keys("##search");
    widgets::line_field("##search", search, 0, "Search buses\u2026");
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::PopID();
    ui.ctx().access().set(
        imx::AccessNode::make(search_id, imx::Role::TextInput, "Search buses\u2026", {{a.x, a.y}, {b.x, b.y}}));

    // An empty or blank search keeps every bus; otherwise the text may match anywhere in the name,
    // ignoring ASCII case.
    const std::string filter = base::ascii_lower(base::trim_unicode_space(search));
    std::vector<const model::Bus*> shown;
    for (const model::Bus& bus : busses)
        if (filter.empty() || base::ascii_lower(bus.name).find(filter) != std::string::npos) shown.push_back(&bus);

    // Stays null for an empty slot or a target that is not a bus, and then no row is marked.
    const model::Route::Bus* current = target ? target->bus() : nullptr;
    bool chosen = false;
    const imx::Id list_id = imx::Id::of("send-route-busses").with(track.value).with(slot);
    // The clipper works out the visible rows from this pitch, so it has to equal a row's height
    // plus the spacing ImGui adds after it.
    const float row = kBusRowHeight + ImGui::GetStyle().ItemSpacing.y;
    // The list is as high as its rows up to the limit. With a spacing of 4, five busses take 130,
    // while eleven would need 286 and scroll within 260.
    const float height = std::min(row * static_cast<float>(shown.size()), kBusListMax);
    if (!shown.empty() && ImGui::BeginChild(static_cast<ImGuiID>(list_id.imgui()), {0.0f, height}, false)) {
        // Only the rows in view are built, however many buses there are.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shown.size()), row);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const model::Bus& bus = *shown[static_cast<std::size_t>(i)];
                const bool selected = current != nullptr && current->id == bus.id;
                // The rows share the label "##bus"; the bus id pushed here is what keeps them
                // apart.
                ImGui::PushID(static_cast<int>(bus.id.value));
                const bool picked = ImGui::Selectable("##bus", selected, ImGuiSelectableFlags_DontClosePopups,
                                                      {0.0f, kBusRowHeight});
                const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                const float text_y = min.y + (kBusRowHeight - ImGui::GetTextLineHeight()) * 0.5f;
                const std::string shown_name = base::screen_line(bus.name);
                // The name is drawn by hand because a Selectable would treat "##" in its label as
                // the start of an id and hide the rest.
                ImGui::GetWindowDrawList()->AddText({min.x + 4.0f, text_y}, ImGui::GetColorU32(ImGuiCol_Text),
                                                    shown_name.data(), shown_name.data() + shown_name.size());
                ImGui::PopID();
                auto node = imx::AccessNode::make(list_id.with(bus.id.value), imx::Role::MenuItem, bus.name,
                                                  {{min.x, min.y}, {max.x, max.y}});
                node.selected = selected;
                ui.ctx().access().set(std::move(node));
                if (picked) {
                    // The command gets the session's own name, not the text prepared for the
                    // screen.
                    assign(app, track, slot, bus.name);
                    // Only noted here: the loop and the child window have to finish before the
                    // menu is closed below.
                    chosen = true;
                }
            }
        }
        ImGui::EndChild();
    } else if (!shown.empty()) {
        // BeginChild needs its EndChild even when it returns false. With no rows it was not called
        // at all, hence the second test.
        ImGui::EndChild();
    }
    ImGui::Separator();
    if (ui.menu_item("new bus...", imx::Id::of("send-new-bus").with(track.value).with(slot))) {
        assign(app, track, slot, new_bus_name(session));
        chosen = true;
    }
    // The search field keeps the popup from closing by itself.
    if (chosen) ui.close_menu();
}

void send_options_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::size_t slot,
                       const model::SendSlot& send) {
    min_width(kOptionsWidth);
    const imx::Id base = imx::Id::of("send-options").with(track.value).with(slot);
    strong_label(ui, fmt::format("Send {} \u00b7 {}", letter(slot), route_name(app, send.target)));

    // The slider cannot show less than -60, so a send that is off sits at its left end. The result
    // is compared with this shown value, not with the stored level, so merely touching the slider
    // does not turn -144 into -60.
    const float shown = std::isfinite(send.level_db) ? std::max(send.level_db, kDragFloor) : kDragFloor;
    float level = shown;
    ImGui::PushID(static_cast<int>(base.imgui()));
    if (ImGui::SliderFloat("Level", &level, kDragFloor, kTop, "%.1f dB", ImGuiSliderFlags_AlwaysClamp) &&
        level != shown)
        merged_level(app, track, slot, "db", level, "send");
    ui.ctx().access().set(imx::AccessNode::make(base.with("level"), imx::Role::Slider, "Level",
                                                {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                                 {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}}));
    // Gets the level without the slider's floor, so the mark of a send that is off stands at the
    // far left, before the -60 tick.
    scale(ui, send.level_db);

    struct Step {
        std::string_view text;
        float step;
    };
    static constexpr Step kSteps[] = {{"\u22123", -3.0f}, {"\u22121", -1.0f}, {"+1", 1.0f}, {"+3", 3.0f}};
    bool first = true;
    for (const Step& s : kSteps) {
        // Each step counts from the stored level, and the result is sent as an absolute value.
        level_button(app, ui, track, slot, s.text, send_step_level(send.level_db, s.step), first);
        first = false;
    }
    level_button(app, ui, track, slot, "0 dB", 0.0f, false);
    // The one control in this popup that goes below -60.
    level_button(app, ui, track, slot, "\u2212\u221e", kOff, false);

    // A pan that is not finite shows as centre, one out of range at the nearer end. As the
    // comparison uses the corrected value, opening the popup alone rewrites nothing.
    float pan = std::isfinite(send.pan) ? std::clamp(send.pan, -1.0f, 1.0f) : 0.0f;
    const float pan_before = pan;
    if (ImGui::SliderFloat("Pan", &pan, -1.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp) && pan != pan_before)
        merged_level(app, track, slot, "pan", pan, "send-pan");
    ui.ctx().access().set(imx::AccessNode::make(base.with("pan"), imx::Role::Slider, "Pan",
                                                {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                                 {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}}));
    bool mute = send.mute;
    // The command carries the new state rather than a request to toggle.
    if (ImGui::Checkbox("Mute", &mute)) run_level(app, track, slot, "mute", mute);
    ui.ctx().access().set(imx::AccessNode::make(base.with("mute"), imx::Role::CheckBox, "Mute",
                                                {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                                 {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}}));
    (void)same_line_if_fits(button_width("Pre-fader") + ImGui::GetFrameHeight());
    bool pre = send.pre_fader;
    if (ImGui::Checkbox("Pre-fader", &pre)) run_level(app, track, slot, "pre_fader", pre);
    ui.ctx().access().set(imx::AccessNode::make(base.with("pre"), imx::Role::CheckBox, "Pre-fader",
                                                {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                                 {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}}));
    ImGui::PopID();

    // The rename works on a track: the button opens the dialog for the first Aux track whose input
    // is this bus. Without such a track, or with a target that is not a bus, there is no button.
    if (const model::Route::Bus* bus = send.target.bus()) {
        const model::Session& session = app.engine->session();
        for (const auto& t : session.tracks) {
            if (t->kind != model::TrackKind::Aux) continue;
            const model::Route::Bus* in = t->mixer.input.bus();
            if (in == nullptr || in->id != bus->id) continue;
            if (ui.button("Rename bus\u2026", base.with("rename"))) {
                app.dialogs.dialog = RenameTrack{t->id, t->name};
                ui.close_menu();
            }
            // Stops at the first match whether or not it was clicked; a second button would have
            // the same id.
            break;
        }
    }
}

void send_slot(QuorvaneApp& app, imx::Ui& ui, const model::Track& track, std::size_t slot, imx::Rect rect) {
    // The size test comes first because the slot indexes the list just below.
    if (slot >= track.mixer.sends.size() || !look::fits(rect)) return;
    const std::optional<model::SendSlot>& held = track.mixer.sends[slot];
    const float L = rect.min.x, R = rect.max.x, T = rect.min.y, B = rect.max.y;
    const float C = (T + B) * 0.5f;
    imx::Painter painter = part_painter(ui, rect);
    painter.rect_filled(rect, 2.0f, held ? fill_assigned() : fill_empty());
    painter.rect_stroke(rect, 2.0f, imx::Stroke{1.0f, border()}, imx::StrokeKind::Inside);

    const imx::Id route_id = imx::Id::of("snd-route").with(track.id.value).with(slot);
    if (!held) {
        const imx::Response r = ui.interact(rect, route_id, imx::Sense::clicks());
        painter.circle_filled({L + 6.0f, C}, 1.5f, dot());
        widgets::field_popup(ui, r, [&](imx::Ui& menu) {
            min_width(kRouteMenuWidth);
            strong_label(menu, fmt::format("Send {} \u00b7 Choose destination", letter(slot)));
            send_route_menu(app, menu, track.id, slot, std::nullopt);
        });
        return;
    }

    const model::SendSlot send = *held;  // the session may change below
    // With edges at 0 and 100, the readout takes 58 to 100 and the destination 0 to 57. In a slot
    // narrower than the readout, X falls back to L: the readout fills it and the destination has
    // no width.
    const float X = std::max(R - kReadoutWidth, L);
    const imx::Rect dest{{L, T}, {std::max(X - 1.0f, L), B}};
    const imx::Rect readout{{X, T}, {R, B}};
    const imx::Response r = ui.interact(dest, route_id, imx::Sense::clicks());
    // The bar runs inside the one-unit border. In a slot 102 wide, 0 dB fills 75 of the 100 units
    // left.
    painter.rect_filled({{L + 1.0f, B - 3.0f}, {L + 1.0f + (R - L - 2.0f) * send_level_position(send.level_db), B - 1.0f}},
                        0.0f, bar());
    const std::string name = route_name(app, send.target);
    ImFont* font = look::proportional(ui.ctx(), kNameFont);
    const float th = imx::Painter::measure(name, font, kNameFont).y;
    // Clipped to the destination part, so a long name does not run into the readout.
    painter.with_clip(dest).text({L + 4.0f, C - 1.0f - th * 0.5f}, name, send.mute ? muted_text() : name_text(), font,
                                 kNameFont);
    ui.ctx().access().set(imx::AccessNode::make(route_id, imx::Role::Button, name, dest));
    widgets::field_popup(ui, r, [&](imx::Ui& menu) {
        min_width(kRouteMenuWidth);
        strong_label(menu, fmt::format("Send {}", letter(slot)));
        (void)same_line_if_fits(ImGui::CalcTextSize(name.c_str()).x);
        coloured_label(menu, name, bar());
        ImGui::PushFont(look::proportional(menu.ctx(), 8.0f));
        coloured_label(menu, "DESTINATION", dot());
        ImGui::PopFont();
        send_route_menu(app, menu, track.id, slot, send.target);
        ImGui::Separator();
        if (menu.menu_item("Remove send", imx::Id::of("send-remove").with(track.id.value).with(slot))) {
            (void)app.run("mix.send_remove", address(track.id, slot));
            menu.close_menu();
        }
    });

    const std::string value = level_text(send.level_db);
    const std::string shown = send.level_db <= kShownOff ? std::string("-inf dB") : value + " dB";
    // Always a number, so the field of a send that is off opens with "-144.0", although the
    // readout shows "-inf dB".
    const std::string edit = fmt::format("{:.1f}", send.level_db);
    const imx::Id value_id = imx::Id::of("send-value").with(track.id.value).with(slot);
    const ReadoutResult box = editable_readout(ui, value_id, readout, shown, edit, &parse_db);
    // Comes before the return below, because a typed value arrives without a response.
    if (box.value) run_level(app, track.id, slot, "db", number_or_null(*box.value));
    // There is a response only while the box is plain text. Once it is a field, drag, double
    // click, tooltip and options are skipped.
    if (!box.response) return;
    const imx::Response& v = *box.response;
    // A purely sideways movement issues no command.
    if (v.dragged && v.drag_delta.y != 0.0f) {
        const bool fine = ui.ctx().input().modifiers().shift;
        merged_level(app, track.id, slot, "db", send_drag_level(send.level_db, v.drag_delta.y, fine), "send");
    }
    if (v.double_clicked) run_level(app, track.id, slot, "db", 0.0);
    ui.tooltip(value_id.with("tip"), v,
               fmt::format("Send {}: {} dB\nClick to type \u00b7 drag vertically to adjust \u00b7 Shift-drag for fine "
                           "control \u00b7 double-click for 0 dB \u00b7 right-click for options",
                           letter(slot), value));
    // A named object lasts until the function ends, so it still exists while the context menu
    // below is built.
    const widgets::ToolkitSpacing spacing(ui.ctx());
    ui.context_menu(v, [&](imx::Ui& menu) { send_options_menu(app, menu, track.id, slot, send); });
}

}  // namespace quorvane::gui::mix_window

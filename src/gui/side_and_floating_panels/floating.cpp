// The floating panel windows and the side panels' title strip. Each window's
// open flag lives in the UI settings, is bound to its close button and is
// written back after the window, so a close clears the saved flag at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "engine/engine.h"
#include "engine/inspect.h"
#include "gui/edit_window/edit_window.h"
#include "gui/shell/app.h"
#include "gui/credits/credits.h"
#include "gui/plugin_windows/plugin_windows.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/look/theme.h"
#include "gui/widgets/style.h"
#include "gui/tool_windows/kit.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/tempo.h"

namespace quorvane::gui::side_and_floating_panels {

namespace {

namespace look = widgets::look;
using look::rgb;

// In each pair the first colour is the dark theme's and the second the light theme's. These are
// functions, not constants, so the theme is looked up again at every draw.
imx::Color32 header_fill() { return look::themed(rgb(44, 44, 45), rgb(255, 255, 255)); }
imx::Color32 header_title() { return look::themed(rgb(196, 196, 198), rgb(45, 47, 53)); }
imx::Color32 header_line() { return look::themed(rgb(14, 14, 14), rgb(190, 193, 200)); }
imx::Color32 counter_fill() { return look::themed(rgb(0, 0, 0), rgb(224, 226, 231)); }
imx::Color32 counter_digits() { return look::themed(rgb(104, 220, 120), rgb(22, 116, 45)); }

constexpr float kHeaderHeight = 22.0f;
constexpr float kHeaderInset = 8.0f;
constexpr float kHeaderFont = 11.5f;
constexpr float kCounterRounding = 4.0f;
constexpr float kInfoFont = 11.0f;
constexpr float kHeadingFont = 22.0f;

constexpr std::string_view kMakerLine = "Made by the Quorvane developers.";
constexpr std::string_view kLicenceLine = "Free software under the GNU General Public License, version 3 or later.";
constexpr std::string_view kHomePage = "https://quorvane.org";
constexpr std::string_view kContactPage = "https://quorvane.org/contact";

// The size is part of the font's key, so each new size asks for another font. Callers draw at the
// same size they pass here.
ImFont* monospace(imx::Context& ctx, float size) {
    return ctx.font(imx::FontId{size, imx::FontFamily::monospace()});
}

// Rounds to the nearest 1/32 of a point, a step a float holds exactly: 10.02 becomes 321/32 =
// 10.03125.
float to_32nds(float v) { return std::round(v * 32.0f) / 32.0f; }

// Begins a floating window bound to `flag`, placed or sized on first use by
// `first_use`; the body runs only while the window is drawn. The flag takes
// the close button's answer afterwards. Chosen again while open, the window
// comes to the front.
template <class FirstUse, class Body>
void window(QuorvaneApp& app, imx::Context& ctx, const char* title, bool& flag, ImGuiWindowFlags flags,
            FirstUse&& first_use, Body&& body) {
    // Asked before the flag is tested, so the call is made for a closed window too; its answer
    // matters only for an open one.
    const bool raised = app.raise.take(flag);
    // Must come before the SetNextWindow calls below. Those settings wait for the next Begin, so a
    // closed window would pass them on to whichever window opens after it.
    if (!flag) return;
    if (raised) ImGui::SetNextWindowFocus();
    first_use();
    bool open = true;
    // Begin answers false when the window is collapsed or wholly clipped. ImGui still needs End
    // then, which is why End stands outside the test of `drawn`.
    const bool drawn = ImGui::Begin(title, &open, flags);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // Set whether or not the body runs, so a collapsed window is still found by its title.
    ctx.access().set(imx::AccessNode::make(imx::Id::of("floating_window").with(std::string_view(title)),
                                           imx::Role::Window, title,
                                           imx::Rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}}));
    if (drawn) {
        imx::Ui ui(ctx);
        body(ui);
    }
    ImGui::End();
    // Begin writes `open` only to clear it, so the flag stays set until the close button is used.
    // A value the body gave the same flag would be overwritten here.
    flag = open;
}

void big_counter(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The space left can be negative in a very small window, so each side is held at zero or more
    // before the corners are rounded.
    const imx::Rect area{{to_32nds(min.x), to_32nds(min.y)},
                         {to_32nds(min.x + std::max(avail.x, 0.0f)), to_32nds(min.y + std::max(avail.y, 0.0f))}};
    if (!look::fits(area)) return;
    // Painter calls do not move the layout cursor; this item claims the area in the window's
    // layout.
    ImGui::Dummy({area.width(), area.height()});
    imx::Painter painter = ui.painter();
    painter.rect_filled(area, kCounterRounding, counter_fill());
    const engine::Snapshot snapshot = app.engine->snapshot();
    const std::string text = counter_text(app);
    // Whole points only, so a window being resized bakes few font sizes.
    const float size = std::round(counter_text_size(area.height()));
    ImFont* font = monospace(ctx, size);
    // FLT_MAX and a wrap width of 0 measure the text as one unbroken line, at the size it is drawn
    // with, which the centring below depends on. An area 500 points wide with digits 120 wide
    // starts them 190 points in.
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    const imx::Vec2 centre = area.center();
    painter.text({centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f}, text, counter_digits(), font, size);
    ctx.access().set(imx::AccessNode::make(imx::Id::of("big_counter"), imx::Role::Label, text, area));
}

void session_info(QuorvaneApp& app, imx::Ui& ui) {
    const std::string text = engine::inspect::session_text(*app.engine);
    // A size of zero on both axes takes all the space left in the window. EndChild is owed
    // whatever BeginChild answers.
    ImGui::BeginChild("session_info_text", {0.0f, 0.0f}, false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    // Pushed and popped inside the child, since ImGui expects the font stack to be balanced within
    // each window.
    ImGui::PushFont(monospace(ui.ctx(), kInfoFont));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopFont();
    ImGui::EndChild();
}

// A link: its text, underlined while hovered with the hand cursor; a click
// opens `url` through the application's browser opener.
void link(QuorvaneApp& app, imx::Context& ctx, std::string_view text, std::string_view url) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // Describes the item just laid out, so it has to follow the text directly. The hover and click
    // tests below refer to that same item.
    const imx::Rect r = tool_windows::kit::note(ctx, "about", imx::Role::Button, text);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::GetWindowDrawList()->AddLine({r.min.x, r.max.y}, {r.max.x, r.max.y},
                                            ImGui::GetColorU32(ImGuiCol_Text), 1.0f);
    }
    // IsItemClicked answers on the press, not the release, so holding the button opens the page
    // once. An unset opener makes the click do nothing, and the opener's own answer is dropped.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && app.services.open_url) (void)app.services.open_url(url);
}

void about(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const imx::Id key = imx::Id::of("about_tab");
    // The chosen tab is kept in the toolkit context, not in the UI settings, so it outlives
    // closing the window but not the context. With nothing stored, the first tab is shown.
    const std::uint8_t* stored = ctx.temp().get<std::uint8_t>(key);
    std::uint8_t tab = stored != nullptr ? *stored : 0;
    for (std::size_t i = 0; i < std::size(kAboutTabs); ++i) {
        const std::string label(kAboutTabs[i]);
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        tool_windows::kit::wrap(size.x, i == 0);
        // The explicit size keeps each entry as wide as its text; a zero width would stretch it
        // over the row. A click changes `tab` during the loop: going from 0 to 2, entry 0 has
        // already been drawn selected in this frame, while the contents below switch at once.
        if (ImGui::Selectable(label.c_str(), tab == i, 0, size)) tab = static_cast<std::uint8_t>(i);
        tool_windows::kit::note(ctx, "about", imx::Role::Button, label);
    }
    ctx.temp().insert(key, tab);
    ImGui::Separator();
    // These numbers are positions in kAboutTabs, so reordering that array means changing these
    // branches too. Any other index shows the first tab.
    if (tab == 1) {
        credits::contributors_ui(ui);
    } else if (tab == 2) {
        ImGui::BeginChild("about_models", {0.0f, 0.0f}, false);
        credits::models_ui(ui, credits::commit_total());
        ImGui::EndChild();
    } else {
        ImGui::PushFont(look::bold(ctx, kHeadingFont));
        tool_windows::kit::label(ctx, "Quorvane");
        ImGui::PopFont();
        tool_windows::kit::label(ctx, "Version 0.6.0");
        tool_windows::kit::label(ctx, kMakerLine);
        tool_windows::kit::label(ctx, kLicenceLine);
        link(app, ctx, "quorvane.org", kHomePage);
        link(app, ctx, "Contact the developers", kContactPage);
    }
}

}  // namespace

std::int64_t counter_position(const QuorvaneApp& app) {
    if (app.engine->transport.playing) return app.engine->transport.position;
    return app.engine->session().edit.selection.start;
}

std::string counter_text(const QuorvaneApp& app) {
    const model::Session& s = app.engine->session();
    // The text depends on the session's rate, tempo, frame rate and timecode start as well as on
    // the position, so it can change while the position stands still.
    return time::format_position(counter_position(app), s.edit.main_counter, s.sample_rate.hz, s.tempo, s.frame_rate,
                                 s.timecode_start);
}

float counter_text_size(float height) {
    // std::clamp would hand a NaN straight back, and infinity would give 120; both take the
    // smallest size instead.
    if (!std::isfinite(height)) return 20.0f;
    // A height of 100 gives 60, while 10 gives 6 and is raised to 20. From 200 upwards the result
    // stays at 120.
    return std::clamp(0.6f * height, 20.0f, 120.0f);
}

void panel_header(imx::Ui& ui, std::string_view title) {
    imx::Context& ctx = ui.ctx();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    // Claims the strip in the layout, so the panel's contents start below it. The painting that
    // follows uses the corner read before this call.
    ImGui::Dummy({width, kHeaderHeight});
    const imx::Rect strip{{min.x, min.y}, {min.x + width, min.y + kHeaderHeight}};
    imx::Painter painter = ui.painter();
    painter.rect_filled(strip, 0.0f, header_fill());
    ImFont* font = look::bold(ctx, kHeaderFont);
    const float text_height = font->FontSize > 0.0f ? kHeaderFont : ImGui::GetTextLineHeight();
    painter.text({strip.min.x + kHeaderInset, strip.center().y - text_height * 0.5f}, title, header_title(), font,
                 kHeaderFont);
    // A one-point stroke is centred on its path, so half a point up keeps it inside the strip:
    // from 10 to 32, the line at 31.5 covers 31 to 32.
    painter.line({strip.min.x, strip.max.y - 0.5f}, {strip.max.x, strip.max.y - 0.5f}, imx::Stroke{1.0f, header_line()});
    // The title is part of the id, so headers with different titles get separate nodes.
    ctx.access().set(imx::AccessNode::make(imx::Id::of("panel_header").with(title), imx::Role::Label,
                                           std::string(title), strip));
}

// The titles are also ImGui's window identities: renaming one makes ImGui treat it as a new
// window, which takes its first-use place or size again.
void floating(QuorvaneApp& app, imx::Context& ctx) {
    UiState& s = app.ui_state;
    // The Transport grows and shrinks with the sections it shows.
    window(app, ctx, "Transport", s.show_transport, ImGuiWindowFlags_AlwaysAutoResize,
           [] { ImGui::SetNextWindowPos({400.0f, 500.0f}, ImGuiCond_FirstUseEver); },
           [&](imx::Ui& ui) { transport_window(app, ui); });
    // FirstUseEver applies only while ImGui holds no stored settings for the window, so a size the
    // user has dragged is kept.
    window(app, ctx, "Big Counter", s.show_big_counter, 0,
           [] { ImGui::SetNextWindowSize({520.0f, 110.0f}, ImGuiCond_FirstUseEver); },
           [&](imx::Ui& ui) { big_counter(app, ui); });
    plugin_windows::show(app, ctx);
    window(app, ctx, "About Quorvane", s.show_about, ImGuiWindowFlags_NoCollapse,
           [] { ImGui::SetNextWindowSize({640.0f, 420.0f}, ImGuiCond_FirstUseEver); },
           [&](imx::Ui& ui) { about(app, ui); });
    window(app, ctx, "Session Info", s.show_session_info, 0,
           [] { ImGui::SetNextWindowSize({480.0f, 360.0f}, ImGuiCond_FirstUseEver); },
           [&](imx::Ui& ui) { session_info(app, ui); });
}

}  // namespace quorvane::gui::side_and_floating_panels

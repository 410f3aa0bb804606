#pragma once
// The floating panel windows over both main windows (Transport, Big Counter,
// plug-in windows, About, Session Info) and the title strip the docked side
// panels draw above their contents.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::dsp {
struct ParamInfo;
}

namespace quorvane::gui::panels {

// Draws this frame's floating windows in their fixed order; each is shown
// while its open flag is set, and closing one clears the flag in that frame.
void floating(QuorvaneApp& app, imx::Context& ctx);

// A side panel's title strip: 22 points high across the available width.
void panel_header(imx::Ui& ui, std::string_view title);

// The Transport window's body.
void transport_window(QuorvaneApp& app, imx::Ui& ui);
// One window per entry of the plug-in window list.
void plugin_windows(QuorvaneApp& app, imx::Context& ctx);
// The label a choice parameter's box shows for `value`: the choice at
// max(round(value), 0), "?" past the last one.
std::string_view choice_label(const dsp::ParamInfo& param, float value);

// The big counter's position: the transport's while playing, else the start
// of the edit selection.
std::int64_t counter_position(const QuorvaneApp& app);
// The big counter's text: that position in the session's main counter format.
std::string counter_text(const QuorvaneApp& app);
// The digits' size for an area `height` points high: 0.6 of it, kept within
// 20 to 120 points.
float counter_text_size(float height);

// The About window's tabs, by index.
inline constexpr std::string_view kAboutTabs[] = {"About", "Contributors", "Models"};

}  // namespace quorvane::gui::panels

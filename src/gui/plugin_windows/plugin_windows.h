#pragma once
// Plug-in windows: one floating window per entry of the plug-in window list,
// drawn by the floating panels between the Big Counter and About.
#include <string_view>

namespace quorvane::imx {
class Context;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::dsp {
struct ParamInfo;
}

namespace quorvane::gui::plugin_windows {

// One window per entry of the plug-in window list.
void show(QuorvaneApp& app, imx::Context& ctx);
// The label a choice parameter's box shows for `value`: the choice at
// max(round(value), 0), "?" past the last one.
std::string_view choice_label(const dsp::ParamInfo& param, float value);

}  // namespace quorvane::gui::plugin_windows

#pragma once
// Plug-in windows: one floating window per entry of the plug-in window list,
// drawn by the floating panels between the Big Counter and About.
#include <span>
#include <string_view>

#include "gui/shell/playback_port.h"

namespace quorvane::imx {
class Context;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::dsp {
struct ParamInfo;
}

namespace quorvane::engine {
struct Services;
}

namespace quorvane::model {
struct Session;
}

namespace quorvane::gui::plugin_windows {

// One window per entry of the plug-in window list.
void show(QuorvaneApp& app, imx::Context& ctx);
// The label a choice parameter's box shows for `value`: the choice at
// max(round(value), 0), "?" past the last one.
std::string_view choice_label(const dsp::ParamInfo& param, float value);

// Tells the processors' own editors every parameter value that differs
// between two snapshots (an undo, a redo, a command from anywhere), so that
// an editor shows what the session holds: some editors learn of a value
// only this way. Values an editor reported itself (`reported`) are not sent
// back to it; a value `now` no longer stores is the parameter's default.
void tell_editors(Player& player, const engine::Services& services, const model::Session& before,
                  const model::Session& now, std::span<const ParamChange> reported);

}  // namespace quorvane::gui::plugin_windows

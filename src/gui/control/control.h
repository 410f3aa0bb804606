#pragma once
// The GUI-thread half of the control connection: takes the requests the
// connection threads queued, carries each out against the running application
// and answers it on the request's own reply channel. Synthetic input is queued
// as toolkit input events for the next frames; screenshots are answered from a
// later frame, once the toolkit has captured a presented picture.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/shell/app.h"
#include "gui/control/control_channel.h"
#include "gui/shell/frame_context.h"
#include "imx/input.h"
#include "imx/keys.h"
#include "json/value.h"

namespace quorvane::gui::control {

// One row of the GUI's own command table.
struct GuiCommand {
    std::string id;
    std::string label;
    std::string menu;  // menu path, possibly empty
    std::optional<std::string> shortcut;
};

// What the handler needs of the menus module, bound by the entry point. An
// unbound member answers as if the menus had nothing to offer.
struct Menus {
    // The GUI command table, in table order.
    std::function<std::vector<GuiCommand>()> gui_commands;
    // The reference menu catalogue's lines, in catalogue order.
    std::function<std::vector<std::string>()> catalog;
    // The command a catalogue line is implemented by (with the GUI's aliases).
    std::function<std::optional<std::string>(std::string_view path)> implemented_by;
    // The parity report of the catalogue against the GUI's aliases.
    std::function<json::Value()> parity;
    // Runs a command exactly as the in-window menu bar does.
    std::function<void(QuorvaneApp& app, std::string_view id, std::string_view path)> invoke_menu;
};

inline constexpr std::size_t kRequestsPerFrame = 65;
inline constexpr std::uint32_t kShotFrameLimit = 600;
inline constexpr std::uint32_t kShotCaptureAfter = 3;

// Screenshot ids, 1, 2, 3 ... for the life of the process.
extern std::atomic<std::uint64_t> NEXT;

// Handles up to 65 pending requests; asks for a repaint when it handled any.
void drain(QuorvaneApp& app, FrameContext& ctx, const Menus& menus);
// The reply object, or nothing when the reply is deferred (a screenshot, an
// import that runs off the GUI thread).
std::optional<json::Value> handle(QuorvaneApp& app, FrameContext& ctx, const Menus& menus,
                                  const ControlRequest& request);
// Answers the pending screenshots from this frame's captured pictures.
void collect_screenshots(QuorvaneApp& app, FrameContext& ctx);

json::Value ok(json::Value value);
json::Value err(std::string text);

imx::Modifiers mods(const json::Value& params);
std::string base64(const std::vector<std::uint8_t>& bytes);
std::expected<std::vector<std::uint8_t>, std::string> png_bytes(const imx::Image& picture);

// The parameter readers every method shares, exposed for tests and fuzzing.
// A coordinate that is not finite as a 32-bit float counts as 0.
float read_coord(const json::Value& params, std::string_view key);
// "steps": a non-negative integer clamped to 1..200; 8 otherwise.
std::uint32_t read_steps(const json::Value& params);
// "count": a non-negative integer clamped to 1..3; 1 otherwise.
std::uint32_t read_count(const json::Value& params);
// A key by the toolkit's own names, then by the lower-case aliases.
std::optional<imx::Key> parse_key(std::string_view name);

}  // namespace quorvane::gui::control

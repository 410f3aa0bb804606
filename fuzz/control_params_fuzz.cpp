// Feeds arbitrary bytes to the control handler's parameter readers and to the
// control port parser. The first byte picks the method; the rest is the
// request's params as JSON (anything that does not parse is taken as a port
// text and a key name instead). Any crash, hang, leak or undefined behaviour
// is a finding, and so is a queued pointer, wheel or zoom value that is not a
// finite number, a step or click count outside its bounds, or a port parse
// that disagrees with a plain decimal reading.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/control/control.h"
#include "json/text.h"
#include "model/session.h"

namespace {

namespace control = quorvane::gui::control;
namespace ev = quorvane::imx::event;
using quorvane::json::Value;

void check(bool ok) {
    if (!ok) std::abort();
}

class Frame final : public quorvane::gui::FrameContext {
public:
    std::optional<double> input_time() const override { return 0.0; }
    int pass_index() const override { return 0; }
    bool pointer_held() const override { return false; }
    bool wants_keyboard() const override { return false; }
    std::optional<bool> system_light() const override { return std::nullopt; }
    double predicted_frame_time() const override { return 0.0; }
    quorvane::imx::Rect content_rect() const override { return {}; }
    void request_repaint() override {}
    void request_repaint_after(double) override {}
    void set_fonts(quorvane::imx::FontDefinitions) override {}
    void apply_theme(bool) override {}
};

quorvane::gui::QuorvaneApp& app() {
    static auto* a = new quorvane::gui::QuorvaneApp(
        std::make_unique<quorvane::engine::Engine>(quorvane::model::Session::make("Fuzz", 48000)), nullptr, {});
    return *a;
}

bool finite(quorvane::imx::Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

void check_events() {
    for (const auto& e : app().synthetic_input) {
        if (const auto* m = std::get_if<ev::PointerMoved>(&e)) check(finite(m->pos));
        if (const auto* b = std::get_if<ev::PointerButton>(&e)) check(finite(b->pos));
        if (const auto* w = std::get_if<ev::Wheel>(&e)) check(finite(w->delta));
        if (const auto* z = std::get_if<ev::Zoom>(&e)) check(std::isfinite(z->factor) && z->factor > 0.0f);
    }
    check(app().synthetic_input.size() <= 2 + 2 * 200);
    app().synthetic_input.clear();
}

// The reference reading: optional "+", then 1 or more decimal digits, at most 65535.
std::optional<std::uint16_t> plain_port(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    if (text.size() - first > 5) return std::nullopt;
    const unsigned long v = std::stoul(std::string(text.substr(first)));
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

constexpr const char* kMethods[] = {"ui.click", "ui.drag", "ui.scroll", "ui.zoom", "ui.key",
                                    "ui.text",  "ui.move", "ui.screenshot", "app.quit", "nothing"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* method = kMethods[data[0] % std::size(kMethods)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    check(quorvane::app::parse_port(text) == plain_port(text));
    (void)control::parse_key(text);

    auto parsed = quorvane::json::parse(text);
    const Value params = parsed ? std::move(*parsed) : Value(std::string(text));
    const auto steps = control::read_steps(params);
    check(steps >= 1 && steps <= 200);
    const auto count = control::read_count(params);
    check(count >= 1 && count <= 3);
    for (const char* key : {"x", "y", "to_x", "to_y"}) check(std::isfinite(control::read_coord(params, key)));
    (void)control::mods(params);

    Frame frame;
    auto [request, reply] = quorvane::gui::ControlRequest::make(method, params);
    (void)control::handle(app(), frame, {}, request);
    check_events();
    app().pending_shots.clear();
    app().quit_requested = false;
    return 0;
}

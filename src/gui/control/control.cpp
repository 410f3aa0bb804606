/*
 * Answers control requests against the running application by matching each request's method name
 * to a command, a state report or synthetic input. drain takes requests from the application's
 * receiver and hands them to handle, which returns a reply to send now, or nothing when the reply
 * comes later. Input methods append events to app.synthetic_input and answer at once, so their ok
 * means queued, not yet processed. A screenshot keeps the request's reply sender in
 * app.pending_shots, and collect_screenshots must then be called frame after frame until the
 * picture arrives or the wait runs out.
 */
#include "gui/control/control.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "engine/inspect.h"
#include "imx/png.h"
#include "log/log.h"
#include "model/b64.h"

namespace quorvane::gui::control {

// Source of screenshot ids. fetch_add hands out a fresh number per shot, and collect_screenshots
// uses it as the tag that pairs a picture with its request.
std::atomic<std::uint64_t> NEXT{1};

namespace {

// Bounds on what one request may queue: read_steps and read_count clamp into them, so a huge
// number in the JSON cannot flood the input queue.
constexpr std::uint32_t kDefaultSteps = 8;
constexpr std::uint32_t kMaxSteps = 200;
constexpr std::uint32_t kMaxClicks = 3;
// Limit on the total scroll per axis, applied before the total is divided among the steps.
constexpr double kMaxScroll = 100000.0;
constexpr double kMinZoom = 0.001;
constexpr double kMaxZoom = 1000.0;

const json::Value kEmptyObject = json::Value::object();
// How long a client waits past each sign that its command is still at work.
constexpr std::chrono::milliseconds kStillWorking = std::chrono::seconds(30);

// Keys are read only from an object; anything else reads like {}.
const json::Value* field(const json::Value& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    // The pointer refers into params, so it is good only while params lives and is not changed.
    return it == params.end() ? nullptr : &*it;
}

// A value of the wrong type reads the same as a missing one, so callers fall back to their default
// instead of failing.
std::optional<std::string> text_field(const json::Value& params, std::string_view key) {
    const json::Value* v = field(params, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> number_field(const json::Value& params, std::string_view key) {
    const json::Value* v = field(params, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// A non-negative integer of any JSON integer form; fractions and negatives give nothing.
std::optional<std::uint64_t> count_field(const json::Value& params, std::string_view key) {
    const json::Value* v = field(params, key);
    if (!v) return std::nullopt;
    // Unsigned has to be tested first: is_number_integer is also true for unsigned values, and one
    // above the int64 maximum would not survive the signed read below.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const json::Value& params, std::string_view key) {
    const json::Value* v = field(params, key);
    return v && v->is_boolean() && v->get<bool>();
}

// A number as a coordinate the toolkit can take: non-finite floats never reach it.
float to_coord(double v) {
    // The check follows the conversion because a finite double can still be too large for a float:
    // 1e300 turns infinite here and comes out as 0.
    const auto f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

// Appends one event to the synthetic input. The order of the calls is the order of the events,
// which is why the callers queue a pointer move before the presses, wheel or zoom meant for that
// spot.
template <class E>
void queue(QuorvaneApp& app, E e) {
    app.synthetic_input.emplace_back(std::in_place_type<E>, std::move(e));
}

json::Value empty_object() { return json::Value::object(); }

// Accepts the command name under "command" or "id". "command" wins by being present: {"command":
// 5, "id": "edit.cut"} gives an empty name, because "id" is looked at only when "command" is
// missing. "params" is passed on whatever its type, and {} stands in when it is absent.
std::pair<std::string, json::Value> command_and_params(const json::Value& params) {
    if (!params.is_object()) return {std::string(), empty_object()};
    std::string id;
    if (const json::Value* c = field(params, "command")) {
        if (c->is_string()) id = c->get<std::string>();
    } else if (auto i = text_field(params, "id")) {
        id = *i;
    }
    const json::Value* p = field(params, "params");
    return {std::move(id), p ? *p : empty_object()};
}

json::Value from_run(std::expected<json::Value, std::string> result) {
    if (result) return ok(std::move(*result));
    return err(std::move(result.error()));
}

// Builds a row for the engine.commands answer, where handle appends it to the engine's own list.
// "params" is the text "{}", not an object, and a row without a shortcut carries null.
json::Value gui_command_entry(const GuiCommand& row) {
    json::Value entry = json::Value::object();
    entry["enabled"] = true;
    entry["id"] = row.id;
    entry["label"] = row.label;
    entry["menu"] = row.menu;
    entry["params"] = "{}";
    entry["shortcut"] = row.shortcut ? json::Value(*row.shortcut) : json::Value(nullptr);
    return entry;
}

json::Value click(QuorvaneApp& app, const json::Value& params, imx::Vec2 at, imx::Modifiers m) {
    const auto button_text = text_field(params, "button");
    // Any other text, or none at all, means the primary button.
    const auto button = button_text && (*button_text == "secondary" || *button_text == "right")
                            ? imx::PointerButton::Secondary
                            : imx::PointerButton::Primary;
    queue(app, imx::event::PointerMoved{at});
    // Each press says its place in the run, so a double click stays one
    // however slowly the frames take it in, and separate requests never merge
    // into one.
    const std::uint32_t count = read_count(params);
    // A count of 2 queues press 1, release, press 2, release, all at the same point after a single
    // move.
    for (std::uint32_t i = 1; i <= count; ++i) {
        queue(app, imx::event::PointerButton{at, button, true, m, -1.0, static_cast<std::uint16_t>(i)});
        queue(app, imx::event::PointerButton{at, button, false, m});
    }
    return ok(empty_object());
}

json::Value drag(QuorvaneApp& app, const json::Value& params, imx::Vec2 from, std::uint32_t steps,
                 imx::Modifiers m) {
    const imx::Vec2 to{read_coord(params, "to_x"), read_coord(params, "to_y")};
    queue(app, imx::event::PointerMoved{from});
    queue(app, imx::event::PointerButton{from, imx::PointerButton::Primary, true, m, -1.0, 1});
    // Gives the coordinate after step i of the straight line. From 0 to 100 in 4 steps the moves
    // land on 25, 50, 75 and 100. It divides by steps, so steps must be at least 1, which
    // read_steps ensures.
    const auto along = [steps](float a, float b, std::uint32_t i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        const float v = a + (b - a) * t;
        // Far-apart ends overflow the difference in single precision.
        return std::isfinite(v) ? v : static_cast<float>(a + (static_cast<double>(b) - a) * t);
    };
    for (std::uint32_t i = 1; i <= steps; ++i)
        queue(app, imx::event::PointerMoved{{along(from.x, to.x, i), along(from.y, to.y, i)}});
    // The release uses the exact target, since the last interpolated point can be off by rounding.
    queue(app, imx::event::PointerButton{to, imx::PointerButton::Primary, false, m});
    return ok(empty_object());
}

json::Value scroll(QuorvaneApp& app, const json::Value& params, imx::Vec2 at, std::uint32_t steps,
                   imx::Modifiers m) {
    const bool lines = text_field(params, "unit") == std::optional<std::string>("line");
    const auto unit = lines ? imx::WheelUnit::Line : imx::WheelUnit::Point;
    // Splits the total over the steps: a dy of 80 in 8 steps gives 10 per event. A missing or
    // non-numeric amount scrolls by 0.
    const auto amount = [&](std::string_view key) {
        const double v = std::clamp(number_field(params, key).value_or(0.0), -kMaxScroll, kMaxScroll);
        return static_cast<float>(v / static_cast<double>(steps));
    };
    const imx::Vec2 step{amount("dx"), amount("dy")};
    queue(app, imx::event::PointerMoved{at});
    // Point scrolling is wrapped in a Start and an End event that carry no movement, so the Move
    // events alone add up to the requested total. Line scrolling sends no such phases.
    if (!lines) queue(app, imx::event::Wheel{imx::WheelUnit::Point, {}, imx::TouchPhase::Start, m});
    for (std::uint32_t i = 0; i < steps; ++i) queue(app, imx::event::Wheel{unit, step, imx::TouchPhase::Move, m});
    if (!lines) queue(app, imx::event::Wheel{imx::WheelUnit::Point, {}, imx::TouchPhase::End, m});
    return ok(empty_object());
}

json::Value zoom(QuorvaneApp& app, const json::Value& params, imx::Vec2 at, std::uint32_t steps) {
    const auto factor = number_field(params, "factor");
    // Written as a negated comparison so that NaN is refused along with zero and negative factors.
    if (!factor || !(*factor > 0.0)) return err("ui.zoom needs a positive factor (> 1 zooms in)");
    const double clamped = std::clamp(*factor, kMinZoom, kMaxZoom);
    // Zoom steps multiply, so each one gets the steps-th root of the factor: 4 in 2 steps is 2 and
    // 2. A factor of 5000 is first clamped to 1000.
    const auto step = static_cast<float>(std::pow(clamped, 1.0 / static_cast<double>(steps)));
    queue(app, imx::event::PointerMoved{at});
    for (std::uint32_t i = 0; i < steps; ++i) queue(app, imx::event::Zoom{step});
    return ok(empty_object());
}

// Queues a press and its release together, so a key cannot stay held between requests. An unknown
// name queues nothing.
json::Value key(QuorvaneApp& app, const json::Value& params, imx::Modifiers m) {
    const std::string name = text_field(params, "key").value_or(std::string());
    const auto k = parse_key(name);
    if (!k) return err(fmt::format("unknown key `{}`", name));
    queue(app, imx::event::Key{*k, true, false, m});
    queue(app, imx::event::Key{*k, false, false, m});
    return ok(empty_object());
}

// Sends no reply itself: the pending shot takes the reply sender along, and the repaint brings the
// frame on which collect_screenshots can go on with it.
void screenshot(QuorvaneApp& app, FrameContext& ctx, const json::Value& params, const ControlRequest& request) {
    const std::uint64_t id = NEXT.fetch_add(1);
    app.pending_shots.push_back(PendingShot{request.reply(), text_field(params, "path"), id, 0, kShotFrameLimit, false});
    ctx.request_repaint();
}

// Both callbacks may be unset. Without a catalog the list is empty; without a lookup, or for a
// line it does not know, "command" is null.
json::Value menu_list(const Menus& menus) {
    json::Value out = json::Value::array();
    if (!menus.catalog) return out;
    for (const auto& line : menus.catalog()) {
        json::Value entry = json::Value::object();
        entry["path"] = line;
        const auto id = menus.implemented_by ? menus.implemented_by(line) : std::nullopt;
        entry["command"] = id ? json::Value(*id) : json::Value(nullptr);
        out.push_back(std::move(entry));
    }
    return out;
}

json::Value menu_invoke(QuorvaneApp& app, const Menus& menus, const json::Value& params) {
    const std::string path = text_field(params, "path").value_or(std::string());
    // An id given by the client wins and is not checked against the path; the path is looked up
    // only when there is none.
    std::optional<std::string> id = text_field(params, "id");
    if (!id && menus.implemented_by) id = menus.implemented_by(path);
    if (!id) return err(fmt::format("menu item `{}` is not implemented yet", path));
    if (menus.invoke_menu) menus.invoke_menu(app, *id, path);
    json::Value out = json::Value::object();
    out["invoked"] = *id;
    // Read after the invocation, so the client learns which dialog is open now, including one that
    // was open before.
    out["dialog"] = app.dialogs.dialog ? json::Value(std::string(dialog_name(kind_of(*app.dialogs.dialog)))) : json::Value(nullptr);
    return ok(std::move(out));
}

// Writes the picture through a temporary file and a rename: a failed write
// leaves an earlier picture as it was (never an empty file), and a link at
// the name is replaced rather than written through. A pipe of the user's own
// is written into without the window waiting for its reader.
std::optional<std::string> write_png_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path target(path);
    base::OutputOptions options;
    // The callback holds its own copy of path and so does not depend on the caller's string when
    // it runs. A failure reported to it goes to the log; the reply reflects just what write_output
    // returns.
    options.finished = [path](const std::expected<void, base::FileError>& r) {
        log::set_thread_name("pipe writer");
        if (!r) log::warn("quorvane_gui", "screenshot {}: {}", path, r.error().message());
    };
    if (auto r = base::write_output(target, std::span<const std::uint8_t>(bytes), std::move(options)); !r)
        return fmt::format("{}: {}", path, r.error().message());
    return std::nullopt;
}

// With a path the picture goes to that file and the reply names it; without one the reply carries
// the PNG as base64. A failed encoding or write turns the whole answer into an error.
json::Value answer_shot(const PendingShot& shot, const imx::Image& picture) {
    auto bytes = png_bytes(picture);
    if (!bytes) return err(std::move(bytes.error()));
    json::Value out = json::Value::object();
    if (shot.path) {
        if (auto problem = write_png_file(*shot.path, *bytes)) return err(std::move(*problem));
        out["path"] = *shot.path;
    } else {
        out["png_base64"] = base64(*bytes);
    }
    out["width"] = picture.width;
    out["height"] = picture.height;
    return ok(std::move(out));
}

}  // namespace

json::Value ok(json::Value value) {
    json::Value out = json::Value::object();
    out["ok"] = true;
    out["result"] = std::move(value);
    return out;
}

json::Value err(std::string text) {
    json::Value out = json::Value::object();
    out["ok"] = false;
    out["error"] = std::move(text);
    return out;
}

// "cmd" and "command" are synonyms and set both command flags on every platform. "ctrl" sets the
// ctrl flag alone and does not imply command.
imx::Modifiers mods(const json::Value& params) {
    imx::Modifiers m;
    const bool command = flag(params, "cmd") || flag(params, "command");
    m.mac_cmd = command;
    m.command = command;
    m.alt = flag(params, "alt");
    m.ctrl = flag(params, "ctrl");
    m.shift = flag(params, "shift");
    return m;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    return model::b64::encode(std::span<const std::uint8_t>(bytes));
}

std::expected<std::vector<std::uint8_t>, std::string> png_bytes(const imx::Image& picture) {
    return imx::encode_png(picture);
}

// A missing or non-numeric coordinate reads as 0, so a click without "x" and "y" lands on the
// origin rather than failing.
float read_coord(const json::Value& params, std::string_view key) {
    return to_coord(number_field(params, key).value_or(0.0));
}

std::uint32_t read_steps(const json::Value& params) {
    const auto n = count_field(params, "steps");
    if (!n) return kDefaultSteps;
    // Clamped in 64 bits before narrowing, as 4294967296 would otherwise wrap to 0 and break the
    // divisions by steps. 0 becomes 1 and 1000 becomes 200, while -3 or 2.5 counts as missing and
    // gives the default 8.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 1, kMaxSteps));
}

std::uint32_t read_count(const json::Value& params) {
    const auto n = count_field(params, "count");
    if (!n) return 1;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 1, kMaxClicks));
}

// The toolkit's own names come first, with the spelling as given. The aliases are then compared in
// ASCII lower case, so "ESC" and "Return" are found too.
std::optional<imx::Key> parse_key(std::string_view name) {
    if (auto k = imx::key_from_name(name)) return k;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, imx::Key> kAliases[] = {
        {"=", imx::Key::Equals},  {"esc", imx::Key::Escape},   {"escape", imx::Key::Escape},
        {"tab", imx::Key::Tab},   {"end", imx::Key::End},      {"home", imx::Key::Home},
        {"space", imx::Key::Space}, {"enter", imx::Key::Enter}, {"return", imx::Key::Enter},
    };
    for (const auto& [alias, k] : kAliases)
        if (lower == alias) return k;
    return std::nullopt;
}

// Returns the reply to send, or nothing when the request's sender has been handed on and will
// answer later; the caller must then not reply itself.
std::optional<json::Value> handle(QuorvaneApp& app, FrameContext& ctx, const Menus& menus,
                                  const ControlRequest& request) {
    const json::Value& params = request.params();
    const std::string& method = request.method();
    const imx::Vec2 at{read_coord(params, "x"), read_coord(params, "y")};
    const std::uint32_t steps = read_steps(params);

    if (method == "command" || method == "engine.execute") {
        auto [id, command_params] = command_and_params(params);
        if (app.answers_later(id)) {
            // Answered once the work is done; the client's wait lasts as long as it goes on.
            const ReplySender reply = request.reply();
            // The callbacks copy the sender because the request lives for just one turn of drain's
            // loop, while the work may finish long after.
            app.run_then(id, std::move(command_params),
                         CommandWaiter{[reply](std::expected<json::Value, std::string> r) {
                                           (void)reply.send(from_run(std::move(r)));
                                       },
                                       [reply] { reply.still_working(kStillWorking); }});
            return std::nullopt;
        }
        return from_run(app.run(id, std::move(command_params)));
    }
    if (method == "engine.commands") {
        auto result = app.engine->execute("engine.commands", params);
        if (!result) return err(result.error().message());
        // The commands of the interface are not known to the engine's list, so they are appended
        // here; a result that is not an array is passed on unchanged.
        if (result->is_array() && menus.gui_commands)
            for (const auto& row : menus.gui_commands()) result->push_back(gui_command_entry(row));
        return ok(std::move(*result));
    }
    if (method == "engine.parity") return ok(menus.parity ? menus.parity() : json::Value::object());
    if (method == "session.inspect" || method == "document.inspect") {
        const bool full = text_field(params, "detail") == std::optional<std::string>("full");
        return ok(engine::inspect::session(*app.engine, full));
    }
    if (method == "ui.inspect") {
        json::Value out = app.inspect(ctx);
        out["edit_layout"] = to_json(app.edit_window.layout);
        return ok(std::move(out));
    }
    if (method == "ui.menu.list") return ok(menu_list(menus));
    if (method == "ui.menu.invoke") return menu_invoke(app, menus, params);
    if (method == "ui.set") return from_run(app.run("ui.set", params));
    if (method == "ui.move") {
        queue(app, imx::event::PointerMoved{at});
        return ok(empty_object());
    }
    if (method == "ui.click") return click(app, params, at, mods(params));
    if (method == "ui.drag") return drag(app, params, at, steps, mods(params));
    if (method == "ui.scroll") return scroll(app, params, at, steps, mods(params));
    if (method == "ui.zoom") return zoom(app, params, at, steps);
    if (method == "ui.text") {
        queue(app, imx::event::Text{text_field(params, "text").value_or(std::string())});
        return ok(empty_object());
    }
    if (method == "ui.key") return key(app, params, mods(params));
    if (method == "ui.screenshot") {
        screenshot(app, ctx, params, request);
        return std::nullopt;
    }
    if (method == "app.quit") {
        // Just raises a flag, so this reply can still go out through drain.
        app.quit_requested = true;
        return ok(empty_object());
    }
    return err(fmt::format("unknown method `{}`", method));
}

void drain(QuorvaneApp& app, FrameContext& ctx, const Menus& menus) {
    if (!app.control_rx) return;
    // Out of the application while the requests run against it.
    RequestReceiver rx = std::move(*app.control_rx);
    // A moved-from optional still holds a value, so it is emptied explicitly. A drain call made
    // from within a request then returns at its first check.
    app.control_rx.reset();
    std::size_t handled = 0;
    // The limit keeps a busy client from holding up the frame; requests beyond it stay in the
    // receiver for the next call.
    while (handled < kRequestsPerFrame) {
        auto request = rx.try_recv();
        if (!request) break;
        ++handled;
        if (auto reply = handle(app, ctx, menus, *request)) (void)request->reply().send(std::move(*reply));
    }
    app.control_rx.emplace(std::move(rx));
    // Asks for another frame, so that the input just queued and any requests left over are taken
    // up without waiting for the user to act.
    if (handled > 0) ctx.request_repaint();
}

void collect_screenshots(QuorvaneApp& app, FrameContext& ctx) {
    if (app.pending_shots.empty()) return;
    std::vector<imx::event::Screenshot> pictures;
    for (auto& shot : ctx.screenshots())
        if (shot.image) pictures.push_back(std::move(shot));

    // The list is taken out first, so a shot added to the application during the loop cannot
    // disturb the iteration.
    std::vector<PendingShot> pending = std::exchange(app.pending_shots, {});
    std::vector<PendingShot> kept;
    for (auto& shot : pending) {
        // Looked for before the wait is counted, so a picture that arrives on the last allowed
        // call is still delivered.
        const auto picture = std::find_if(pictures.begin(), pictures.end(),
                                          [&](const imx::event::Screenshot& p) { return p.tag == shot.id; });
        if (picture != pictures.end()) {
            (void)shot.reply.send(answer_shot(shot, *picture->image));
            continue;
        }
        ++shot.waited;
        // The capture is asked for once, after the shot has waited kShotCaptureAfter calls; the
        // requested flag prevents a second one while the picture is on its way.
        if (shot.waited >= kShotCaptureAfter && !shot.requested) {
            ctx.request_screenshot(shot.id);
            shot.requested = true;
        }
        // The wait is counted in calls, not time: with a limit of 10, the eleventh call without a
        // picture answers with the error and drops the shot.
        if (shot.waited > shot.limit) {
            (void)shot.reply.send(err("no frame was presented (is the window visible?)"));
            continue;
        }
        kept.push_back(std::move(shot));
    }
    // Anything queued meanwhile stays behind the kept ones.
    for (auto& shot : app.pending_shots) kept.push_back(std::move(shot));
    app.pending_shots = std::move(kept);
    // Waiting shots advance only when this function is called again, so frames have to keep coming
    // even if the interface is idle.
    ctx.request_repaint();
}

}  // namespace quorvane::gui::control

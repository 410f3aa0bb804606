// Route names and the input/output routing menu of a strip's selectors.
#include <imgui.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/mix_window/mix_window.h"
#include "gui/widgets/line_field.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::mix_window {

namespace {

constexpr std::string_view kMainFallback = "Out 1-2";

// The fallback covers a session without outputs, where front() on the empty list would be
// undefined.
std::string main_output_name(const model::Session& session) {
    return session.outputs.empty() ? std::string(kMainFallback) : session.outputs.front().name;
}

// The direction picks the command and its parameter key together, so the two cannot disagree: an
// input goes out as "input" to track.input, an output as "output" to track.output.
void route(QuorvaneApp& app, model::TrackId track, bool input, std::string_view to) {
    json::Value p = json::Value::object();
    p["track"] = track.value;
    p[input ? "input" : "output"] = std::string(to);
    (void)app.run(input ? "track.input" : "track.output", std::move(p));
}

}  // namespace

// The result is for display. The menus hand bus.name itself to their commands, never this text.
std::string route_name(const QuorvaneApp& app, const model::Route& route) {
    const model::Session& session = app.engine->session();
    switch (route.kind()) {
        case model::Route::Kind::None: return "no output";
        case model::Route::Kind::Main: return base::screen_line(main_output_name(session));
        case model::Route::Kind::Bus:
            for (const model::Bus& bus : session.busses)
                if (bus.id == route.bus()->id) return base::screen_line(bus.name);
            // The route's bus id is not in the session's list; the selector still gets a text.
            return "bus?";
        case model::Route::Kind::Hardware: return base::screen_line(route.hardware()->name);
    }
    // Each case above returns, so this is reached only by a value outside the enumerators.
    return "no output";
}

std::string new_bus_name(const model::Session& session) {
    // The routing commands find a bus by its name ignoring ASCII case, so a
    // candidate differing from a bus only in case would reuse that bus.
    const auto taken = [&](std::string_view name) {
        for (const model::Bus& bus : session.busses)
            if (base::iequals(bus.name, name)) return true;
        // Track names count as taken too, so a new bus does not share its name with a track.
        return session.track_by_name(name) != nullptr;
    };
    // Counting starts one past the number of busses. With three busses, one of them called "bus
    // 4", the first try "Bus 4" is taken and "Bus 5" is returned.
    std::uint64_t n = session.busses.size();
    std::string name;
    do {
        name = fmt::format("Bus {}", ++n);
    } while (taken(name));
    return name;
}

void route_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, bool input) {
    // The frame's snapshot: a command issued below does not change this menu
    // until the next frame.
    const engine::Snapshot snap = app.engine->snapshot();
    const model::Session& session = *snap;
    // Item ids carry the track and the direction, so the input and output menus of one track do
    // not mix.
    const imx::Id base = imx::Id::of("route-menu").with(track.value).with(input);
    bool chosen = false;

    if (ui.menu_item(input ? "no input" : "no output", base.with("none"))) {
        route(app, track, input, "none");
        chosen = true;
    }
    if (input) {
        for (int n = 1; n <= 8; ++n) {
            // The label is also the command's parameter, so changing the wording changes what is
            // routed.
            const std::string label = fmt::format("In {}", n);
            if (ui.menu_item(label, base.with("in").with(n))) {
                route(app, track, true, label);
                chosen = true;
            }
        }
    } else if (ui.menu_item(base::screen_line(main_output_name(session)), base.with("main"))) {
        // The command gets this keyword, not the name on the item, which may be the fallback text.
        route(app, track, false, "main");
        chosen = true;
    }
    ImGui::Separator();

    ImFont* bold = ui.ctx().font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)});
    if (bold) ImGui::PushFont(bold);
    ui.label("Bus");
    if (bold) ImGui::PopFont();

    const imx::Id search_id = imx::Id::of("route-bus-search").with(track.value).with(input);
    // Kept by track and direction in the context's store, since the typed text has to last from
    // frame to frame.
    std::string& search = ui.ctx().temp().get_or_default<std::string>(search_id);
    ImGui::PushID(static_cast<int>(search_id.imgui()));
    // The search takes the keys as the menu opens: a name typed straight
    // after the click is not lost, nor run as shortcuts.
    if (ImGui::IsWindowAppearing()) imx::take_keys("##search");
    widgets::line_field("##search", search, 0, "Search buses\u2026");
    // Read before another item is submitted: ImGui reports the rectangle of the last one.
    const ImVec2 field_min = ImGui::GetItemRectMin();
    const ImVec2 field_max = ImGui::GetItemRectMax();
    ImGui::PopID();
    ui.ctx().access().set(imx::AccessNode::make(search_id, imx::Role::TextInput, "Search buses\u2026",
                                                {{field_min.x, field_min.y}, {field_max.x, field_max.y}}));

    // The match is anywhere in the name and ignores ASCII case: "vox" finds "Lead VOX". A search
    // of spaces trims to nothing and lists every bus.
    const std::string filter = base::ascii_lower(base::trim_unicode_space(search));
    ui.scroll_area(imx::Id::of("track-route-busses").with(track.value).with(input), 420.0f, [&](imx::Ui& inner) {
        for (const model::Bus& bus : session.busses) {
            if (!filter.empty() && base::ascii_lower(bus.name).find(filter) == std::string::npos) continue;
            if (inner.menu_item(base::screen_line(bus.name), base.with("bus").with(bus.id.value))) {
                route(app, track, input, bus.name);
                chosen = true;
            }
        }
    });

    if (ui.menu_item("new bus...", base.with("new"))) {
        route(app, track, input, new_bus_name(session));
        chosen = true;
    }
    // The search field keeps the menu from closing by itself.
    if (chosen) ui.close_menu();
}

}  // namespace quorvane::gui::mix_window

// The I/O Setup window: the session's buses (rename, delete, add), the main
// output format and the output paths. Every change is a command; the only
// state is one name buffer per bus name in the toolkit's memory.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "gui/widgets/line_field.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

namespace {

constexpr float kSmallText = 10.0f;
constexpr float kNameWidth = 180.0f;

}  // namespace

// Row and button commands run at once, in the middle of drawing, while a new main format waits
// until the end. The difference comes from what is still being read: the rows work on copies, the
// outputs on the live session.
void io_setup(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    ImFont* bold = ctx.font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)});
    ImGui::PushFont(bold);
    kit::label(ctx, "Busses");
    ImGui::PopFont();

    // Copied first: a command run from a row replaces the session.
    std::vector<std::pair<std::string, std::string>> busses;
    for (const auto& b : app.engine->session().busses) busses.emplace_back(b.name, std::string(b.format.label()));
    if (ImGui::BeginTable("##io_busses", 3, ImGuiTableFlags_RowBg)) {
        for (const auto& [name, format] : busses) {
            ImGui::TableNextRow();
            // The bus name scopes the ids, so "##name" and "Delete" stay distinct from row to row.
            ImGui::PushID(name.data(), name.data() + name.size());
            ImGui::TableNextColumn();
            const imx::Id key = imx::Id::of("bus_name").with(name);
            // Text typed on an earlier frame comes back from the toolkit's memory; a row without
            // any starts from the bus's own name. The key holds that name, so after a rename the
            // row looks under another key.
            std::string buffer = ctx.temp().get<std::string>(key) ? *ctx.temp().get<std::string>(key) : name;
            ImGui::SetNextItemWidth(kNameWidth);
            widgets::line_field("##name", buffer);
            // True only on the frame the field stops being active, so a rename goes out once on
            // leaving the field and not for every keystroke. It asks about the last item drawn and
            // must stay right behind the field.
            const bool left = ImGui::IsItemDeactivated();
            kit::note(ctx, fmt::format("io_setup/{}", name), imx::Role::TextInput, "Bus name");
            // Stored on every frame, or a half-typed name would fall back to the old one on the
            // next.
            ctx.temp().insert(key, buffer);
            if (left && buffer != name) {
                json::Value p = json::Value::object();
                p["action"] = "rename_bus";
                p["name"] = name;
                p["new_name"] = buffer;
                (void)app.run("setup.io", std::move(p));
            }
            ImGui::TableNextColumn();
            kit::label(ctx, format);
            ImGui::TableNextColumn();
            const bool remove = ImGui::SmallButton("Delete");
            kit::note(ctx, fmt::format("io_setup/{}", name), imx::Role::Button, "Delete");
            if (remove) {
                json::Value p = json::Value::object();
                p["action"] = "delete_bus";
                p["name"] = name;
                (void)app.run("setup.io", std::move(p));
            }
            ImGui::PopID();
        }
        // Only reached when BeginTable answered true, as the toolkit requires.
        ImGui::EndTable();
    }
    const bool add = ImGui::Button("New Bus");
    kit::note(ctx, "io_setup", imx::Role::Button, "New Bus");
    if (add) {
        json::Value p = json::Value::object();
        // No check against the names in use: the command decides.
        p["name"] = fmt::format("Bus {}", busses.size() + 1);
        (void)app.run("mix.new_bus", std::move(p));
    }
    ImGui::Separator();
    ImGui::PushFont(bold);
    kit::label(ctx, "Outputs");
    ImGui::PopFont();

    // Fetched only now, because the commands above may have replaced the session. The reference is
    // read down to the end of the outputs list, so no command may run before that.
    const model::Session& s = app.engine->session();
    const model::ChannelFormat main = engine::inspect::main_format(s);
    const std::string main_label(main.label());
    kit::label(ctx, "Main output");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kNameWidth);
    std::optional<model::ChannelFormat> chosen;
    const bool listing = ImGui::BeginCombo("##main_format", main_label.c_str(), ImGuiComboFlags_HeightLargest);
    kit::note(ctx, "io_setup", imx::Role::Menu, "Main output");
    if (listing) {
        for (const auto& f : main_format_choices()) {
            const std::string text(f.label());
            const bool picked = ImGui::Selectable(text.c_str(), f == main);
            kit::note(ctx, "io_setup/main_format", imx::Role::MenuItem, text);
            // Picking the format already in use sends no command.
            if (picked && f != main) chosen = f;
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::PushFont(ctx.font(imx::FontId{kSmallText, imx::FontFamily::proportional()}));
    kit::label(ctx, fmt::format("{} ch", main.channels()));
    ImGui::PopFont();
    // The first channel is counted from 0 in the session and from 1 on screen, so a stored 0 reads
    // "from channel 1".
    for (const auto& out : s.outputs)
        kit::label(ctx, fmt::format("{} \u2014 {} from channel {}", base::screen_line(out.name), out.format.label(),
                                    static_cast<unsigned>(out.first_channel) + 1));
    // Held back until here so that `s` is no longer in use when the command runs.
    if (chosen) {
        json::Value p = json::Value::object();
        p["format"] = std::string(chosen->label());
        (void)app.run("setup.main_format", std::move(p));
    }
}

std::vector<model::ChannelFormat> main_format_choices() {
    std::vector<model::ChannelFormat> out;
    for (const auto& f : model::ChannelFormat::ALL) {
        // An ambisonic format of order n has (n + 1) squared channels: order 1 gives 4 and order 3
        // gives 16, both offered, while order 4 gives 25 and is left out. The clamp counts an
        // order of 0 as 1.
        const std::size_t side = f.is_ambisonic() ? std::clamp<std::size_t>(f.order(), 1, 7) + 1 : 0;
        const std::size_t channels = f.is_ambisonic() ? side * side : f.channels();
        if (channels >= 2 && channels <= 16) out.push_back(f);
    }
    return out;
}

}  // namespace quorvane::gui::tool_windows

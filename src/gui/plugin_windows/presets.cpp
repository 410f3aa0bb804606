// Plug-in presets: the file written and read here only, the folder listing
// and the "Presets ▾" menu of a plug-in window.
#include "gui/plugin_windows/presets.h"

#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/utf8.h"
#include "dsp/plugin.h"
#include "engine/io/save.h"
#include "gui/shell/app.h"
#include "gui/tool_windows/kit.h"
#include "gui/widgets/line_field.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::gui::plugin_windows {

namespace fs = std::filesystem;

namespace {

// Stores and loads the parameter values of an insert as small JSON files, and draws the menu that
// does it. The menu's body runs once per frame while it is open: it lists the folder afresh, loads
// a clicked entry through read_preset_params, or writes the typed name through save_preset.
// Loading, resetting and saving end in set_params, so the session changes through one command and
// not by direct writes. Between frames the typed name is kept in the toolkit's temporary store.
constexpr float kNameWidth = 140.0f;

json::Value address(model::TrackId track, std::uint64_t slot) {
    json::Value p = json::Value::object();
    p["track"] = track.value;
    p["slot"] = slot;
    return p;
}

// The command's result is dropped here because a refusal shows on the status line, for instance
// when `params` is not an object. An empty object sends no values, just the preset name.
void set_params(QuorvaneApp& app, model::TrackId track, std::uint64_t slot, json::Value params,
                std::string_view preset) {
    json::Value p = address(track, slot);
    p["params"] = std::move(params);
    p["preset"] = std::string(preset);
    (void)app.run("mix.insert_params", std::move(p));
}

// Lists each parameter, not just the changed ones, so that loading the result overwrites whatever
// the insert holds. JSON has no infinity or NaN, so such a default goes out as null.
json::Value factory_params(const dsp::PluginInfo& info) {
    json::Value out = json::Value::object();
    for (const auto& param : info.params) {
        const float v = param.default_value;
        out[std::string(param.id)] = std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
    }
    return out;
}

// The stem the menu shows for a folder entry's name.
std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// ImGui hides what follows "##" in a label, so the button gets a fixed hidden label and the text
// is drawn over it by hand, whole. The id keeps entries apart, since they share that label.
bool menu_button(imx::Context& ctx, std::string_view text, std::string_view id) {
    ImGui::PushID(id.data(), id.data() + id.size());
    // The hidden label has no width of its own, so the width comes from the text plus padding on
    // both sides. The floor of 1 avoids 0, which ImGui takes as automatic size; the height uses
    // that on purpose.
    const bool clicked = ImGui::Button("##entry", {std::max(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x +
                                                                ImGui::GetStyle().FramePadding.x * 2.0f,
                                                            1.0f),
                                                   0.0f});
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImGuiStyle& st = ImGui::GetStyle();
    ImGui::GetWindowDrawList()->AddText({min.x + st.FramePadding.x, min.y + st.FramePadding.y},
                                        ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    ImGui::PopID();
    tool_windows::kit::note(ctx, "preset_menu", imx::Role::Button, text);
    return clicked;
}

}  // namespace

// The members are written in sorted order by hand: "format", "params", "plugin". A new member has
// to go in at its sorted place.
std::string preset_file_text(std::string_view plugin, const model::ParamMap& params) {
    std::string out;
    json::Writer w(out, json::Style::Compact);
    w.begin_object();
    w.key("format");
    w.string("quorvane-plugin-preset");
    w.key("params");
    w.begin_object();
    // The map is in byte order of the ids, which is the sorted key order.
    for (const auto& [id, value] : params) {
        w.key(id);
        w.number(value);
    }
    w.end_object();
    w.key("plugin");
    w.string(plugin);
    w.end_object();
    return out;
}

fs::path preset_folder(const fs::path& presets_dir, std::string_view plugin) {
    return presets_dir / preset_folder_name(plugin);
}

// Entries are not filtered by kind or extension, so a stray "notes.txt" is listed as "notes" and
// then finds no "notes.json" to load. An error partway keeps the names gathered so far.
std::vector<std::string> list_presets(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!base::is_valid_utf8(name)) continue;
        names.push_back(stem_of(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<json::Value> read_preset_params(const fs::path& folder, std::string_view name) {
    // A FIFO or a huge file under a preset's name must not stall the GUI thread.
    auto text = base::read_regular_file(folder / fmt::format("{}.json", name), kPresetFileCap);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    if (!value->is_object() || !value->contains("params")) return json::Value(nullptr);
    return (*value)["params"];
}

std::expected<std::string, std::string> save_preset(const fs::path& folder, std::string_view name,
                                                    const model::Insert& insert) {
    // The cleaned name decides the file and is also returned, so the menu reports and stores the
    // name under which the preset can be found again.
    const std::string clean = engine::io::sanitize_name(name);
    const std::string text = preset_file_text(insert.plugin, *insert.params);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const fs::path target = folder / fmt::format("{}.json", clean);
    // Through a temporary file: a failed write keeps the preset that was there.
    if (auto written = base::replace_file(target, bytes); !written)
        return std::unexpected(fmt::format("{}: {}", target.string(), written.error().message()));
    return clean;
}

void preset_menu(QuorvaneApp& app, imx::Ui& ui, model::TrackId track, std::uint64_t slot,
                 const model::Insert& insert, const dsp::PluginInfo& info) {
    imx::Context& ctx = ui.ctx();
    if (menu_button(ctx, kFactoryDefault, "factory")) {
        set_params(app, track, slot, factory_params(info), kFactoryDefault);
        ImGui::CloseCurrentPopup();
        return;
    }
    if (!app.presets_dir) {
        tool_windows::kit::label(ctx, "User presets need the desktop app.");
        return;
    }
    const fs::path folder = preset_folder(*app.presets_dir, insert.plugin);
    // The folder is read again in each frame, so a preset saved a moment ago shows up without
    // reopening the menu.
    for (const std::string& name : list_presets(folder)) {
        // A preset's file name may hold any byte but "/": its entry shows one line.
        if (!menu_button(ctx, base::screen_line(name), name)) continue;
        if (auto params = read_preset_params(folder, name)) set_params(app, track, slot, std::move(*params), name);
        ImGui::CloseCurrentPopup();
        return;
    }
    ImGui::Separator();

    // Keyed by track and slot, so that each insert keeps its own unfinished name.
    const imx::Id key = imx::Id::of("preset_name").with(track.value).with(slot);
    std::string text;
    if (const std::string* stored = ctx.temp().get<std::string>(key)) {
        text = *stored;
    } else {
        text = fmt::format("{} preset", info.name);
    }
    // The name takes the keys as the menu opens: a name typed straight after
    // the click is not lost, nor run as shortcuts.
    if (ImGui::IsWindowAppearing()) imx::take_keys("##preset_name");
    ImGui::SetNextItemWidth(kNameWidth);
    widgets::line_field("##preset_name", text);
    tool_windows::kit::note(ctx, "preset_menu", imx::Role::TextInput, "preset name");
    // `text` lives for one frame, so what was typed is put back for the next one to pick up.
    ctx.temp().insert(key, text);
    tool_windows::kit::wrap(ImGui::CalcTextSize("Save").x + ImGui::GetStyle().FramePadding.x * 2.0f, false);
    const bool save = ImGui::Button("Save");
    tool_windows::kit::note(ctx, "preset_menu", imx::Role::Button, "Save");
    if (!save) return;
    auto saved = save_preset(folder, text, insert);
    if (!saved) {
        app.ui_state.status = "Could not save the preset";
        return;
    }
    app.ui_state.status = fmt::format("Saved preset {}", *saved);
    // The insert already holds the saved values, so an empty object goes out with the new preset
    // name.
    set_params(app, track, slot, json::Value::object(), *saved);
}

}  // namespace quorvane::gui::plugin_windows

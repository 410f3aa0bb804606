// The Clip Effects window: one clip's EQ, compressor and gain settings, kept in
// the session's number store, with bypass, render and clear.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "dsp/catalog.h"
#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

namespace {

// A value counts as moved past one step of a float's mantissa at 1.0.
constexpr float kMoved = 1.1920929e-7f;
// Bounds of the gain slider in dB. They go to the column measuring and to the row alike, so the
// widths fit the numbers the range can show.
constexpr float kGainMin = -36.0f;
constexpr float kGainMax = 24.0f;

// `prefix` goes in front of a parameter's id to make the setting key, so an id "x" under "eq." is
// stored as "eq.x". The views point at string literals and stay valid for the whole run.
struct Section {
    std::string_view heading;
    std::string_view processor;
    std::string_view prefix;
};
constexpr Section kSections[] = {{"EQ", "eq_7band", "eq."}, {"Dynamics", "compressor", "comp."}};

// The clip commands take a list under "clips", so even a single clip goes in as an array of one.
json::Value clips_param(model::ClipId clip) { return json::Value::array({clip.value}); }

void run_on_clip(QuorvaneApp& app, const char* id, model::ClipId clip) {
    json::Value p = json::Value::object();
    p["clips"] = clips_param(clip);
    (void)app.run(id, std::move(p));
}

// One slider over the stored setting `key`; a move runs "clip.effects_set" as
// a merged gesture keyed by the clip and the setting, its result dropped.
void setting_slider(QuorvaneApp& app, imx::Context& ctx, model::ClipId clip, const std::string& key,
                    std::string_view name, float lo, float hi, float fallback, const kit::SliderColumns& cols) {
    // Read afresh on each call. For clip 7 and key "gain" the stored name is "clip_fx.7.gain",
    // while the command below gets the bare key "gain" and the clip on its own. A setting never
    // stored shows `fallback`.
    const auto stored = app.engine->session().edit.value(fmt::format("clip_fx.{}.{}", clip.value, key));
    const float current = stored ? static_cast<float>(*stored) : fallback;
    float value = current;
    ImGui::PushID(key.c_str());
    const imx::Rect frame = kit::slider_row(ctx, name, value, lo, hi, cols, false);
    ImGui::PopID();
    auto node = imx::AccessNode::make(imx::Id::of("clip_effects").with(key), imx::Role::Slider, std::string(name), frame);
    // The node reports the value from before this frame's move, as `current` is read ahead of the
    // slider.
    node.value = current;
    node.min = lo;
    node.max = hi;
    ctx.access().set(std::move(node));
    // Written as a negated "greater than" so that a NaN difference also returns here: every
    // comparison with NaN is false. Turning it into `<=` would let NaN through to the command.
    if (!(std::fabs(value - current) > kMoved)) return;
    json::Value params = json::Value::object();
    // NaN has already returned above, so only an infinity takes the null branch; JSON has no
    // number for it.
    params[key] = std::isfinite(value) ? json::Value(static_cast<double>(value)) : json::Value(nullptr);
    json::Value p = json::Value::object();
    p["clips"] = clips_param(clip);
    p["params"] = std::move(params);
    (void)app.commands->execute_merged(*app.engine, "clip.effects_set", p,
                                       fmt::format("cfx:{}:{}", clip.value, key));
}

void strong(imx::Context& ctx, std::string_view text) {
    // The font may be null, so push and pop hang on the same test. A pop without its push would
    // unbalance the toolkit's font stack.
    ImFont* bold = ctx.font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kBoldFamily)});
    if (bold != nullptr) ImGui::PushFont(bold);
    kit::label(ctx, text);
    if (bold != nullptr) ImGui::PopFont();
}

// Draws one processor's column. The sliders come from the catalog's parameter list, so a parameter
// added there shows up here by itself. With no catalog entry the heading stands alone, still a
// full column wide.
void section(QuorvaneApp& app, imx::Context& ctx, model::ClipId clip, const Section& s, float width) {
    ImGui::BeginGroup();
    ImGui::PushID(s.prefix.data(), s.prefix.data() + s.prefix.size());
    strong(ctx, s.heading);
    if (const auto* info = dsp::plugin_info(s.processor)) {
        std::vector<kit::SliderSpec> specs;
        // A separate pass before drawing: the widest label and number of the whole section must be
        // known before the first row, or the rows would not line up.
        for (const auto& param : info->params) specs.push_back({param.name, param.min, param.max});
        const kit::SliderColumns cols = kit::slider_columns(specs, width);
        for (const auto& param : info->params)
            setting_slider(app, ctx, clip, fmt::format("{}{}", s.prefix, param.id), param.name, param.min, param.max,
                           param.default_value, cols);
    }
    ImGui::PopID();
    // Keeps the group a full column wide, so the next column starts at its half.
    ImGui::Dummy({width, 0.0f});
    ImGui::EndGroup();
}

}  // namespace

// The first selected clip wins and is returned whatever it holds. Without one, the answer is the
// first audio clip under the selection's start on the selected tracks, in session order.
std::optional<model::ClipId> clip_effects_target(const model::Session& session) {
    const auto& edit = session.edit;
    if (!edit.selected_clips.empty()) return edit.selected_clips.front();
    const std::int64_t at = edit.selection.start;
    // The selected tracks in session order, each found by its id: no walk of
    // the selection for every track of the session.
    std::vector<std::size_t> places;
    for (const model::TrackId id : edit.selected_tracks)
        if (const auto place = session.tracks.index_of(id)) places.push_back(*place);
    std::sort(places.begin(), places.end());
    // `unique` drops only neighbouring duplicates, so it relies on the sort before it.
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const std::size_t place : places) {
        const auto& track = session.tracks[place];
        const model::Playlist* playlist = track->active();
        if (playlist == nullptr) continue;
        for (const auto& clip : playlist->clips) {
            if (clip.content.audio() == nullptr) continue;
            // The end is exclusive: a clip at 100 with length 50 covers 100 to 149, and at 150 the
            // next clip is the one found. The saturating sum keeps a very long clip's end from
            // wrapping to a negative number.
            if (clip.start <= at && base::sat_add(clip.start, clip.length) > at) return clip.id;
        }
    }
    return std::nullopt;
}

void clip_effects_body(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    // Not read again once the buttons' commands have run, since a command may replace the session;
    // the sliders fetch their own.
    const model::Session& session = app.engine->session();
    const auto target = clip_effects_target(session);
    if (!target) {
        kit::label(ctx, "Select an audio clip.");
        return;
    }
    const model::ClipId clip = *target;
    std::string name;
    if (const auto found = session.find_clip(clip); found && found->clip != nullptr)
        name = base::screen_line(found->clip->name);
    const bool bypassed = session.edit.flag(fmt::format("clip_fx.bypass.{}", clip.value));

    strong(ctx, name);
    ImGui::SameLine();
    const bool bypass = ImGui::Selectable("Bypass", bypassed, 0, ImGui::CalcTextSize("Bypass"));
    // Its node tells a selected (bypassed) button from a plain one.
    auto node = imx::AccessNode::make(imx::Id::of("clip_effects").with("Bypass"), imx::Role::Button, "Bypass",
                                      kit::last_item());
    node.selected = bypassed;
    ctx.access().set(std::move(node));
    ImGui::SameLine();
    const bool render = ImGui::Button("Render");
    kit::note(ctx, "clip_effects", imx::Role::Button, "Render");
    ImGui::SameLine();
    const bool clear = ImGui::Button("Clear");
    kit::note(ctx, "clip_effects", imx::Role::Button, "Clear");
    // The clicks are only noted while the row is drawn and acted on here, so a change shows in the
    // row on the next frame.
    if (bypass) run_on_clip(app, "clip.effects_bypass", clip);
    if (render) run_on_clip(app, "clip.effects_render", clip);
    if (clear) run_on_clip(app, "edit.clear_clip_effects", clip);

    if (ImGui::BeginChild("clip_effects_scroll", {0.0f, 0.0f}, false)) {
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // Half of what is left after one gap: 408 points with a spacing of 8 give two columns of
        // 200. The floor of 1 keeps the width positive in a very narrow window.
        const float column = std::max((ImGui::GetContentRegionAvail().x - spacing) * 0.5f, 1.0f);
        section(app, ctx, clip, kSections[0], column);
        ImGui::SameLine(0.0f, spacing);
        section(app, ctx, clip, kSections[1], column);
        const kit::SliderSpec gain{"Clip effects gain (dB)", kGainMin, kGainMax};
        kit::SliderColumns cols = kit::slider_columns({&gain, 1}, ImGui::GetContentRegionAvail().x);
        // Measured over the full width, then capped so that the gain slider is no longer than one
        // column.
        cols.slider = std::min(cols.slider, column);
        setting_slider(app, ctx, clip, "gain", gain.label, kGainMin, kGainMax, 0.0f, cols);
    }
    // Outside the `if` because the toolkit wants EndChild even when BeginChild answers false.
    ImGui::EndChild();
}

}  // namespace quorvane::gui::tool_windows

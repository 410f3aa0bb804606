// The Renderer window: a top view of the listening room with the main
// output's speakers lit by the current output levels and the tracks routed as
// objects at their panner positions. It only displays.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/inspect.h"
#include "gui/shell/app.h"
#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/look/fonts.h"
#include "gui/shell/playback_port.h"
#include "gui/look/theme.h"
#include "gui/tool_windows/kit.h"
#include "imx/context.h"
#include "imx/painter.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::appearance_renderer {

namespace {

using imx::Color32;

constexpr float kMaxSide = 360.0f;
constexpr float kSmallText = 10.0f;
constexpr Color32 kRoomFill = Color32::from_rgb(16, 19, 23);
constexpr Color32 kOuterRing = Color32::from_rgb(60, 68, 78);
constexpr Color32 kInnerRing = Color32::from_rgb(44, 50, 58);
constexpr Color32 kSpeakerRim = Color32::from_rgb(150, 160, 170);
constexpr Color32 kObjectFill = Color32::from_rgb(240, 180, 60);
constexpr Color32 kObjectName = Color32::from_rgb(240, 200, 120);
constexpr Color32 kWhite = Color32::from_rgb(255, 255, 255);

// Infinity counts as 0 like NaN, so a broken level shows an unlit speaker rather than a full one.
float unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
// A value that is not finite becomes 0, the centre of the room along that axis.
float signed_unit(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

ImFont* proportional(imx::Context& ctx, float size) {
    return ctx.font(imx::FontId{size, imx::FontFamily::proportional()});
}
ImFont* bold(imx::Context& ctx, float size) {
    return ctx.font(imx::FontId{size, imx::FontFamily::named(fonts::kBoldFamily)});
}

// Centres the text on the point in both directions; measuring and drawing must use the same font
// and size or the text drifts off it.
void text_centred(imx::Painter& p, imx::Vec2 at, std::string_view text, Color32 c, ImFont* font, float size) {
    const imx::Vec2 extent = imx::Painter::measure(text, font, size);
    p.text({at.x - extent.x * 0.5f, at.y - extent.y * 0.5f}, text, c, font, size);
}

// Draws one label in the given colour and font. A null font keeps the current one, and the pop is
// skipped along with the push so ImGui's font stack stays balanced.
void label(imx::Context& ctx, std::string_view text, Color32 c, ImFont* font) {
    if (font != nullptr) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, c.to_imgui());
    tool_windows::kit::label(ctx, text);
    ImGui::PopStyleColor();
    if (font != nullptr) ImGui::PopFont();
}

}  // namespace

std::vector<ObjectTrack> object_tracks(const model::Session& session) {
    std::vector<ObjectTrack> out;
    const auto& flags = *session.edit.flags;
    for (const auto& t : session.tracks) {
        if (t->kind == model::TrackKind::Master) continue;
        // The flag's key is built from the track id, such as "object.7" for id 7, so renaming a
        // track does not change its routing.
        if (!flags.contains(fmt::format("object.{}", t->id.value))) continue;
        ObjectTrack o{t->name};
        // A track without a surround panner keeps the struct's defaults, x 0, y 1, z 0, which is
        // front centre on the outer ring.
        if (const auto& pan = t->mixer.surround) {
            o.x = pan->x;
            o.y = pan->y;
            o.z = pan->z;
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Gathers everything before drawing, so the window's body needs neither the session nor the
// player. Without a player the levels stay empty and the speakers are drawn unlit.
RendererData prepare_renderer(QuorvaneApp& app) {
    const bool light = theme::LIGHT_THEME;
    RendererData d;
    d.text = light ? Color32::from_rgb(35, 36, 40) : Color32::from_rgb(214, 214, 214);
    d.weak_text = light ? Color32::from_rgb(95, 98, 106) : Color32::from_rgb(150, 150, 152);
    const model::Session& session = app.engine->session();
    d.format = engine::inspect::main_format(session);
    if (app.player) {
        MeterSnapshot snapshot;
        app.player->copy_meters(snapshot);
        d.levels.assign(snapshot.main.peak.begin(), snapshot.main.peak.end());
    }
    d.objects = object_tracks(session);
    return d;
}

// Reads only the width, so the rectangle must be square. A side of 300 gives an outer radius of
// 120 and an inner one of 66, leaving 30 at each edge for the discs.
Room room(imx::Rect square) {
    const float side = square.width();
    return {square.center(), 0.4f * side, 0.55f * 0.4f * side};
}

// A width that is not finite gives the full 360. A negative one becomes 0, for which the body
// paints no room.
float room_side(float available_width) {
    if (!std::isfinite(available_width)) return kMaxSide;
    return std::clamp(available_width, 0.0f, kMaxSide);
}

Disc speaker_disc(const Room& r, model::Speaker speaker, float level) {
    const float u = unit(level);
    Disc d;
    // The low-frequency channel is not placed by an angle: it sits just below the centre, 24 lower
    // when the outer radius is 120.
    if (speaker == model::Speaker::Lfe) {
        d.at = {r.centre.x, r.centre.y + 0.2f * r.outer};
    } else {
        // Azimuth 0 is the front and positive angles go right. Screen y grows downwards, hence the
        // minus before the cosine: L at -30 degrees on a radius of 120 lies 60 left of the centre
        // and about 104 above it.
        const float a = model::azimuth(speaker) * std::numbers::pi_v<float> / 180.0f;
        const float rho = model::is_height(speaker) ? r.inner : r.outer;
        d.at = {r.centre.x + rho * std::sin(a), r.centre.y - rho * std::cos(a)};
    }
    d.radius = 9.0f + 6.0f * u;
    // The colour rises in a line with the level: 0.5 gives 70, 160, 90. At full level it is 100,
    // 230, 110, so the casts stay within a byte.
    d.fill = Color32::from_rgb(static_cast<std::uint8_t>(40 + static_cast<int>(std::floor(60.0f * u))),
                               static_cast<std::uint8_t>(90 + static_cast<int>(std::floor(140.0f * u))),
                               static_cast<std::uint8_t>(70 + static_cast<int>(std::floor(40.0f * u))));
    return d;
}

// Each axis is limited on its own, so an object at x 1, y 1 lies outside the round ring but still
// inside the square. Height only changes the size, from radius 5 to 8; a z below 0 draws like 0.
Disc object_disc(const Room& r, const ObjectTrack& object) {
    return {{r.centre.x + r.outer * signed_unit(object.x), r.centre.y - r.outer * signed_unit(object.y)},
            5.0f + 3.0f * unit(object.z), kObjectFill};
}

void renderer(imx::Ui& ui, const RendererData& data) {
    imx::Context& ctx = ui.ctx();
    label(ctx, fmt::format("Main output: {}", data.format.label()), data.text, proportional(ctx, 11.0f));

    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float side = room_side(ImGui::GetContentRegionAvail().x);
    const imx::Rect square{{at.x, at.y}, {at.x + side, at.y + side}};
    (void)ui.allocate_rect(square, imx::Id::of("renderer_room"), imx::Sense::hover());
    // With no width the room is skipped, while the format above and the object count below still
    // appear.
    if (side > 0.0f) {
        // The clip cuts off object names that would run past the edge of the room.
        imx::Painter p = ui.painter().with_clip(square);
        const Room r = room(square);
        p.rect_filled(square, 6.0f, kRoomFill);
        p.circle_stroke(r.centre, r.outer, imx::Stroke{1.0f, kOuterRing});
        p.circle_stroke(r.centre, r.inner, imx::Stroke{1.0f, kInnerRing});
        ImFont* small = proportional(ctx, 9.0f);
        const imx::Vec2 front = imx::Painter::measure("front", small, 9.0f);
        p.text({r.centre.x - front.x * 0.5f, square.min.y + 8.0f}, "front", data.weak_text, small, 9.0f);
        ImFont* name_font = bold(ctx, 8.0f);
        const auto speakers = data.format.speakers();
        for (std::size_t i = 0; i < speakers.size(); ++i) {
            // There may be fewer levels than speakers, or none without a player; a speaker without
            // one is drawn at 0.
            const Disc d = speaker_disc(r, speakers[i], i < data.levels.size() ? data.levels[i] : 0.0f);
            p.circle_filled(d.at, d.radius, d.fill);
            // The rim keeps the unlit radius of 9 while the fill grows to 15, so it marks how far
            // a lit speaker has swollen.
            p.circle_stroke(d.at, 9.0f, imx::Stroke{1.0f, kSpeakerRim});
            text_centred(p, d.at, model::speaker_name(speakers[i]), kWhite, name_font, 8.0f);
        }
        // Objects come after the speakers and so lie on top where the two overlap.
        for (const auto& o : data.objects) {
            const Disc d = object_disc(r, o);
            p.circle_filled(d.at, d.radius, d.fill);
            const std::string name = base::screen_line(o.name);
            const imx::Vec2 extent = imx::Painter::measure(name, small, 9.0f);
            p.text({d.at.x + 8.0f, d.at.y - extent.y * 0.5f}, name, kObjectName, small, 9.0f);
        }
    }
    ImGui::Dummy({0.0f, 4.0f});
    const std::string count =
        data.objects.empty()
            ? std::string("No object tracks. Use the Object view in the Mix window to route tracks as objects.")
            : fmt::format("{} object track(s)", data.objects.size());
    // Position 0 makes ImGui wrap at the right edge of the content region, which the long hint
    // needs in a narrow window.
    ImGui::PushTextWrapPos(0.0f);
    label(ctx, count, data.weak_text, proportional(ctx, kSmallText));
    ImGui::PopTextWrapPos();
}

}  // namespace quorvane::gui::appearance_renderer

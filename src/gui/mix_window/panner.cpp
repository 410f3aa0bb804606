// The surround panner that takes the pan knobs' place on a mono or stereo
// track feeding a multichannel speaker layout.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "gui/widgets/widgets.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::mix_window {

namespace {

// Replaces a strip's pan knobs with a puck panner and turns its changes into commands.
// surround_pan_area first asks uses_surround_panner, which weighs the track's own format against
// the one destination_format finds at its output. It then takes the speaker drawing from the
// per-kind cache and the puck from panner_start, and compares what the widget reports with that
// start. This code changes the session only through the mix.surround_pan command.
constexpr double kDeg = std::numbers::pi / 180.0;

bool is_speaker_layout(model::ChannelFormat f) { return !f.is_ambisonic() && f.channels() >= 3; }

// The speakers sitting at 0 or 90 degrees, placed by searching the law's own
// azimuth along the square's edge so the drawn label matches what it pans to.
bool on_axis(model::Speaker s) {
    using S = model::Speaker;
    return s == S::C || s == S::Lss || s == S::Rss || s == S::Ltm || s == S::Rtm;
}

widgets::PannerSpeaker edge_speaker(std::span<const dsp::pan::SpeakerPos> positions, float azimuth) {
    // Folds the angle into -180 to 180, so 270 becomes -90. The search works on the magnitude and
    // the sign is put back at the end.
    double a = std::fmod(static_cast<double>(azimuth), 360.0);
    if (a > 180.0) a -= 360.0;
    if (a < -180.0) a += 360.0;
    const double t = std::abs(a);
    double lo = 0.0;
    double hi = 180.0;
    // Forty halvings of 180 degrees leave an error far below float precision. The search relies on
    // puck_azimuth not falling as the puck goes from the front (0, 1) past the side (1, 0) to the
    // back (0, -1).
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) * 0.5;
        const float px = static_cast<float>(std::sin(mid * kDeg));
        const float py = static_cast<float>(std::cos(mid * kDeg));
        if (static_cast<double>(dsp::pan::puck_azimuth(positions, px, py)) < t) lo = mid;
        else hi = mid;
    }
    double theta = (lo + hi) * 0.5;
    if (a < 0.0) theta = -theta;
    const double sx = std::sin(theta * kDeg);
    const double cy = std::cos(theta * kDeg);
    // Pushes the point from the unit circle out to the square's edge by making its larger
    // coordinate 1: at 30 degrees, (0.5, 0.866) becomes (0.577, 1).
    const double scale = std::max({std::abs(sx), std::abs(cy), 0.000001});
    widgets::PannerSpeaker out;
    out.x = static_cast<float>(sx / scale);
    out.y = static_cast<float>(cy / scale);
    return out;
}

}  // namespace

namespace {

// The layouts are fixed per format, and the edge search runs the panning law
// forty times a speaker: each is worked out once per run (GUI thread only).
const PannerLayout& layout_of(model::ChannelFormat format) {
    static std::array<std::optional<PannerLayout>, model::ChannelFormat::kKindCount> layouts;
    // The key is the kind alone, without the order; surround_pan_area asks only for speaker
    // layouts, never for ambisonic formats. A filled slot is not replaced, so the returned
    // reference stays valid.
    auto& slot = layouts[static_cast<std::size_t>(format.kind())];
    if (!slot) slot = panner_speakers(format);
    return *slot;
}

}  // namespace

std::optional<model::ChannelFormat> destination_format(const model::Session& session, const model::Track& track) {
    const model::Route& out = track.mixer.output;
    switch (out.kind()) {
    case model::Route::Kind::Main:
        // Main means the first output in the session's list; without one there is no format and
        // the pan knobs stay.
        if (session.outputs.empty()) return std::nullopt;
        return session.outputs.front().format;
    case model::Route::Kind::Bus:
        for (const auto& bus : session.busses)
            if (bus.id == out.bus()->id) return bus.format;
        return std::nullopt;
    case model::Route::Kind::Hardware:
    case model::Route::Kind::None: return std::nullopt;
    }
    return std::nullopt;
}

bool uses_surround_panner(const model::Session& session, const model::Track& track) {
    if (track.kind == model::TrackKind::Master || track.kind == model::TrackKind::Vca) return false;
    const auto own = track.format.kind();
    if (own != model::ChannelFormat::Mono && own != model::ChannelFormat::Stereo) return false;
    const auto dest = destination_format(session, track);
    return dest && is_speaker_layout(*dest);
}

PannerLayout panner_speakers(model::ChannelFormat format) {
    PannerLayout out;
    const auto list = format.speakers();
    // All positions, the LFE included, must be in place before the second loop, because the
    // panning law is given the whole layout for each speaker. The LFE is then left out of the
    // drawn speakers, so indices into the two lists need not match.
    out.positions.reserve(list.size());
    for (const model::Speaker s : list)
        out.positions.push_back({model::azimuth(s), model::is_height(s) ? 45.0f : 0.0f, s == model::Speaker::Lfe});
    for (const model::Speaker s : list) {
        if (s == model::Speaker::Lfe) continue;
        const float az = model::azimuth(s);
        widgets::PannerSpeaker p;
        if (on_axis(s)) {
            p = edge_speaker(out.positions, az);
        } else {
            const dsp::pan::Puck puck = dsp::pan::azimuth_to_puck(out.positions, az);
            p.x = puck.x;
            p.y = puck.y;
        }
        p.name = std::string(model::speaker_label(s));
        p.height = model::is_height(s);
        out.height = out.height || p.height;
        out.speakers.push_back(std::move(p));
    }
    return out;
}

PannerStart panner_start(const model::Track& track) {
    PannerStart out;
    if (const auto& s = track.mixer.surround) {
        out.x = s->x;
        out.y = s->y;
        out.z = s->z;
        out.divergence = s->divergence;
        return out;
    }
    // Without a stored surround position, a single pan value becomes the puck's x, so a pan of 0.3
    // starts at x 0.3. With any other number of pan values the defaults stand.
    if (track.mixer.pan.size() == 1) {
        const float pan = track.mixer.pan.front();
        out.x = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
    }
    return out;
}

std::optional<float> surround_pan_area(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, float top) {
    const model::Session& session = app.engine->session();
    const model::Track& track = frame.track;
    if (!uses_surround_panner(session, track)) return std::nullopt;
    // The dereference holds because uses_surround_panner has just found a destination format for
    // the same session and track.
    const PannerLayout& layout = layout_of(*destination_format(session, track));
    const float side = std::min(frame.width - 4.0f, 88.0f);
    const float extra = layout.height ? 22.0f : 11.0f;
    const PannerStart start = panner_start(track);
    const imx::Vec2 at{frame.left + (frame.width - side) * 0.5f, top};
    const widgets::SurroundChange change =
        widgets::surround_panner(ui, imx::Id::of("span").with(track.id.value), at, layout.speakers, layout.height, side,
                                 start.x, start.y, start.divergence, start.z);
    json::Value params = json::Value::object();
    params["track"] = track.id.value;
    // Only a changed value is sent: the widget reports the puck again in the
    // release frame, after the shell has ended the gesture, which would
    // otherwise make a second undo step of the same drag.
    if (const auto* p = std::get_if<widgets::PanPosition>(&change)) {
        if (p->x != start.x || p->y != start.y) {
            params["x"] = p->x;
            params["y"] = p->y;
        }
    } else if (const auto* d = std::get_if<widgets::PanDivergence>(&change)) {
        if (d->value != start.divergence) params["divergence"] = d->value;
    } else if (const auto* z = std::get_if<widgets::PanElevation>(&change)) {
        if (z->value != start.z) params["z"] = z->value;
    }
    // The track id is always present, so a size above 1 means a value changed. The merge key holds
    // only the track, so position, divergence and elevation share it.
    if (params.size() > 1)
        (void)app.commands->execute_merged(*app.engine, "mix.surround_pan", params,
                                           fmt::format("span:{}", track.id.value));
    // In a strip 120 points wide the side is capped at 88, so the area ends 105 points below top,
    // or 116 when the layout has height speakers.
    return top + side + extra + 6.0f;
}

}  // namespace quorvane::gui::mix_window

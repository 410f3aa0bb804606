// The strip's level meter: one bar, two bars or one per channel, and the
// gain-reduction label above it.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/mix_window/mix_window.h"
#include "gui/mix_window/sections.h"
#include "gui/look/theme.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::mix_window {

namespace {

// Draws a strip's level meter and the gain-reduction figure above it. frame_meters copies the
// player's peaks into app state, and strip_meter receives such a snapshot. meter_choice decides
// the form: one or two bars take their values from app.meters.tracks, while the multichannel form
// takes peaks from the snapshot and runs them through channel_levels, which holds them between
// frames. The channel cap also sizes the label array, so meter_choice has to apply it before
// anything is drawn.
constexpr std::size_t kMaxMeterChannels = 16;

std::size_t channel_count(model::ChannelFormat format) {
    // An order-0 ambisonic format is metered as first order.
    if (format.is_ambisonic() && format.order() == 0) return 4;
    return format.channels();
}

bool input_wanted(const model::Session& session) {
    return std::ranges::any_of(session.tracks,
                               [](const auto& t) { return t->mixer.record_arm || t->mixer.input_monitor; });
}

}  // namespace

const MeterSnapshot* frame_meters(QuorvaneApp& app) {
    if (!app.player) return nullptr;
    const bool playing = app.engine->transport.playing;
    // While stopped, meters run only if a recorder exists and some track is armed or monitoring
    // its input; otherwise the answer is null and nothing is copied.
    if (!playing && !(app.recorder && input_wanted(app.engine->session()))) return nullptr;
    app.player->copy_meters(app.meters.mix);
    // The pointer aims into the app's own state, so a later call overwrites what it shows.
    return &app.meters.mix;
}

MeterChoice meter_choice(const model::Session& session, const model::Track& track) {
    MeterChoice out;
    if (track.kind == model::TrackKind::Master) {
        // A master without a usable output path meters as stereo.
        out.format = model::ChannelFormat::Stereo;
        if (!session.outputs.empty()) {
            const model::ChannelFormat f = session.outputs.front().format;
            const std::size_t n = channel_count(f);
            // A mono output, or an ambisonic one past 16 channels, keeps the stereo default:
            // fourth order has 25 channels and is refused, third order has exactly 16 and is
            // taken.
            if (f.kind() != model::ChannelFormat::Mono && !(f.is_ambisonic() && n > kMaxMeterChannels))
                out.format = f;
        }
        out.channels = std::min(channel_count(out.format), kMaxMeterChannels);
        out.kind = out.channels < 3 ? MeterKind::Two : MeterKind::Multi;
        return out;
    }
    out.format = track.format;
    // Unlike a master, a track with more than 16 channels does not fall back to stereo: its first
    // 16 are shown.
    out.channels = std::min(channel_count(track.format), kMaxMeterChannels);
    if (track.format.kind() == model::ChannelFormat::Mono) out.kind = MeterKind::One;
    else out.kind = out.channels <= 2 ? MeterKind::Two : MeterKind::Multi;
    return out;
}

const std::vector<float>& channel_levels(imx::Context& ctx, model::TrackId track, const std::vector<float>* levels,
                                         std::size_t channels) {
    float dt = ctx.input().dt();
    // A long frame counts as at most a quarter second and a non-finite time as none, so held
    // levels neither vanish in one step nor turn into NaN.
    dt = std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.25f) : 0.0f;
    // The fall is 26 dB per second: a dt of 0.25 s gives 6.5 dB, a factor of about 0.47.
    const float factor = std::pow(10.0f, -26.0f * dt / 20.0f);
    std::vector<float>& held = ctx.temp().get_or_default<std::vector<float>>(imx::Id::of("mc_meter").with(track.value));
    held.resize(channels, 0.0f);
    for (std::size_t i = 0; i < channels; ++i) {
        float next = 0.0f;
        if (levels && i < levels->size() && std::isfinite((*levels)[i])) next = (*levels)[i];
        float& h = held[i];
        // Rises are immediate and falls are limited: with h at 1.0, next at 0.2 and a factor of
        // 0.47, the bar goes to 0.47 and not to 0.2.
        h = next >= h ? next : std::max(h * factor, next);
        // Below -100 dB the value snaps to zero, which ends a decay that multiplication alone
        // would drag on.
        if (h < 0.00001f) h = 0.0f;
    }
    return held;
}

std::optional<std::string> reduction_label(float reduction_db) {
    // The negated comparison also turns NaN away, and the second test stops infinity. A reduction
    // of 3.6 dB reads "-4".
    if (!(reduction_db > 0.1f) || !std::isfinite(reduction_db)) return std::nullopt;
    return fmt::format("-{:.0f}", reduction_db);
}

void strip_meter(QuorvaneApp& app, imx::Ui& ui, const StripFrame& frame, const MeterSnapshot* meters,
                 imx::Rect rect) {
    if (!rect.finite()) return;
    const model::Track& track = frame.track;
    MeterDisplay display;
    if (auto it = app.meters.tracks.find(track.id); it != app.meters.tracks.end()) display = it->second;
    const MeterChoice choice = meter_choice(app.engine->session(), track);

    switch (choice.kind) {
    case MeterKind::One: widgets::meter(ui, rect, display.clip, display.level[0], display.peak[0]); break;
    case MeterKind::Two: {
        // Each bar gives up one point, which leaves a gap of two: a 20-point rectangle becomes two
        // bars of 9.
        const float w = rect.width() / 2.0f - 1.0f;
        const imx::Rect left{rect.min, {rect.min.x + w, rect.max.y}};
        const imx::Rect right{{rect.max.x - w, rect.min.y}, rect.max};
        widgets::meter(ui, left, display.clip, display.level[0], display.peak[0]);
        widgets::meter(ui, right, display.clip, display.level[1], display.peak[1]);
        break;
    }
    case MeterKind::Multi: {
        const std::vector<float>* peaks = nullptr;
        // Without a snapshot, or without this track in it, peaks stays null and channel_levels
        // lets the bars fall from where they were.
        if (meters)
            if (auto it = meters->tracks.find(track.id); it != meters->tracks.end()) peaks = &it->second.peaks;
        const std::vector<float>& held = channel_levels(ui.ctx(), track.id, peaks, choice.channels);
        // The labels of an order-0 ambisonic format are those of first order.
        const model::ChannelFormat labelled = choice.format.is_ambisonic() && choice.format.order() == 0
                                                  ? model::ChannelFormat::ambisonics(1)
                                                  : choice.format;
        std::array<std::string, kMaxMeterChannels> labels;
        for (std::size_t i = 0; i < choice.channels; ++i) labels[i] = labelled.channel_label(i);
        widgets::multi_meter(ui, rect, held, std::span<const std::string>(labels.data(), choice.channels),
                             display.clip);
        break;
    }
    }

    if (const auto text = reduction_label(display.reduction)) {
        imx::Context& ctx = ui.ctx();
        ImFont* font = widgets::look::proportional(ctx, 8.0f);
        const imx::Vec2 size = imx::Painter::measure(*text, font, 8.0f);
        const imx::Vec2 at{(rect.min.x + rect.max.x) * 0.5f - size.x * 0.5f, rect.min.y - 3.0f - size.y};
        const imx::Color32 colour = theme::LIGHT_THEME ? imx::Color32::from_rgb(190, 162, 20)
                                                       : imx::Color32::from_rgb(230, 210, 60);
        part_painter(ui, {at, at + size}).text(at, *text, colour, font, 8.0f);
    }
}

}  // namespace quorvane::gui::mix_window

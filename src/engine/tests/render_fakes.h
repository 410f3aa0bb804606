#pragma once
// A stand-in for the mix engine's offline renders: each track plays a mono
// timeline of samples, the main mix and buses give a chosen signal on a chosen
// number of channels, and every request is recorded.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/services.h"
#include "model/channel_format.h"
#include "model/session.h"

namespace quorvane::engine::test {

class FakeMix : public MixRenderer {
public:
    std::map<std::uint64_t, std::vector<float>> timeline;
    std::vector<std::pair<std::int64_t, std::int64_t>> clip_renders;
    std::vector<std::pair<std::int64_t, std::int64_t>> mix_renders;
    std::optional<model::BusId> bus_asked;
    std::size_t mix_channels = 2;
    int fold_downs = 0;
    // Sample of channel `c` at timeline position `at`.
    std::function<float(std::size_t c, std::int64_t at)> signal = [](std::size_t, std::int64_t) { return 0.0f; };
    // Longer renders come back empty so limit tests stay small.
    std::int64_t largest = std::int64_t{1} << 22;
    // Called with the session of every clip and mix render.
    std::function<void(const model::Session&)> seen = [](const model::Session&) {};

    RenderedAudio render_clips(const model::Session& session, model::TrackId track, std::int64_t start,
                               std::int64_t end) override {
        clip_renders.emplace_back(start, end);
        seen(session);
        std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(end - start, 0)), 0.0f);
        const auto& line = timeline[track.value];
        for (std::int64_t i = std::max<std::int64_t>(start, 0); i < end && i < static_cast<std::int64_t>(line.size()); ++i)
            out[static_cast<std::size_t>(i - start)] = line[static_cast<std::size_t>(i)];
        return {out};
    }
    RenderedAudio render_range(const model::Session& session, std::int64_t start, std::int64_t end,
                               std::size_t) override {
        mix_renders.emplace_back(start, end);
        seen(session);
        return make(mix_channels, start, end);
    }
    RenderedAudio render_bus(const model::Session&, model::BusId bus, std::int64_t start, std::int64_t end,
                             std::size_t) override {
        bus_asked = bus;
        mix_renders.emplace_back(start, end);
        return make(2, start, end);
    }
    RenderedAudio render_track_pre_fader(const model::Session& s, model::TrackId track, std::int64_t start,
                                         std::int64_t end) override {
        return render_clips(s, track, start, end);
    }
    // Odd channels to the right, even ones to the left.
    RenderedAudio fold_down_stereo(const RenderedAudio& audio, const model::ChannelFormat&) override {
        ++fold_downs;
        RenderedAudio out(2, std::vector<float>(audio.empty() ? 0 : audio[0].size(), 0.0f));
        for (std::size_t c = 0; c < audio.size(); ++c)
            for (std::size_t i = 0; i < audio[c].size(); ++i) out[c % 2][i] += audio[c][i] * 0.5f;
        return out;
    }

private:
    RenderedAudio make(std::size_t channels, std::int64_t start, std::int64_t end) const {
        const std::int64_t n = end - start > largest ? 0 : std::max<std::int64_t>(end - start, 0);
        RenderedAudio out(channels, std::vector<float>(static_cast<std::size_t>(n)));
        for (std::size_t c = 0; c < channels; ++c)
            for (std::int64_t i = 0; i < n; ++i) out[c][static_cast<std::size_t>(i)] = signal(c, start + i);
        return out;
    }
};

}  // namespace quorvane::engine::test

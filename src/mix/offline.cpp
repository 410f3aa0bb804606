#include "mix/offline.h"

#include <algorithm>
#include <cmath>

#include "mix/engine.h"
#include "mix/views.h"
#include "model/automation.h"
#include "base/numeric.h"

namespace quorvane::mix {
namespace {

using model::ChannelFormat;
using model::Session;

constexpr float kSqrt2 = 1.4142135f;
constexpr std::size_t kTrackBlock = 1024;
// The alignment an offline render skips: each of the two stages is delayed by
// at most this much, so a processor reporting an absurd latency cannot make the
// render run on for ever.
constexpr std::uint64_t kMaxSkip = 2 * static_cast<std::uint64_t>(DelayLine::kMaxDelay);

std::size_t result_length(std::size_t channels, std::int64_t start, std::int64_t end) {
    const std::int64_t span = base::sat_sub(end, start);
    if (span <= 0 || channels == 0) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxResultSamples / channels, static_cast<std::uint64_t>(span)));
}

float rate_of(const Session& session) { return static_cast<float>(session.sample_rate.hz); }

// Channels with room for `len` samples each and none written: every sample is
// appended from a rendered block, so no zero fill goes first.
Channels reserved(std::size_t channels, std::size_t len) {
    Channels out(channels);
    for (auto& b : out) b.reserve(len);
    return out;
}

// Appends the part of a block rendered at offset `done` of the (skip + len)
// timeline that lies past the first `skip` samples. Latency is dropped here,
// while copying, so the result is never moved afterwards.
void append_block(Channels& result, const Channels& scratch, std::uint64_t done, std::size_t n, std::uint64_t skip) {
    const std::uint64_t end = done + n;
    if (end <= skip) return;
    const std::size_t from = done >= skip ? 0 : static_cast<std::size_t>(skip - done);
    for (std::size_t c = 0; c < result.size(); ++c) {
        Buffer& dst = result[c];
        if (c < scratch.size() && scratch[c].size() >= n) {
            dst.insert(dst.end(), scratch[c].begin() + static_cast<std::ptrdiff_t>(from),
                       scratch[c].begin() + static_cast<std::ptrdiff_t>(n));
        } else {
            dst.insert(dst.end(), n - from, 0.0f);
        }
    }
}

// Renders `len` frames from `start` after skipping the latency the probe
// reports. With `to_out` the engine renders into the scratch channels, else
// `copy_out(engine, scratch, n)` fills them after each block.
template <class Probe, class Copy>
Channels render_aligned(const Session& session, std::int64_t start, std::size_t len, std::size_t block,
                        std::size_t channels, Probe probe_latency, bool to_out, Copy copy_out) {
    std::uint64_t skip = 0;
    {
        MixEngine probe(block, rate_of(session));
        Channels scratch(channels, Buffer(probe.max_block, 0.0f));
        const ChannelViews views(scratch);
        const std::size_t n = std::min(std::max<std::size_t>(len, 1), probe.max_block);
        probe.render(session, start, n, to_out ? views.buffers() : dsp::Buffers{});
        if (!to_out) copy_out(probe, scratch, n);
        skip = std::min(probe_latency(probe), kMaxSkip);
    }
    Channels result = reserved(channels, len);
    if (len == 0) return result;
    MixEngine engine(block, rate_of(session));
    Channels scratch(channels, Buffer(engine.max_block, 0.0f));
    const ChannelViews views(scratch);
    engine.render_ahead(session, start, len + skip, to_out ? views.buffers() : dsp::Buffers{},
                        [&](std::uint64_t done, std::size_t n) {
                            if (!to_out) copy_out(engine, scratch, n);
                            append_block(result, scratch, done, n, skip);
                        });
    return result;
}

// A bus's channel count for its render: the layout's, ambisonics (m + 1)^2
// with m the order taken into 1..7.
std::size_t bus_channels(ChannelFormat f) {
    if (!f.is_ambisonic()) return f.channels();
    const std::size_t m = std::clamp<std::size_t>(f.order(), 1, 7);
    return (m + 1) * (m + 1);
}

}  // namespace

Channels render_range(const Session& session, std::int64_t start, std::int64_t end, std::size_t block) {
    const std::size_t c = engine_channels(main_output_format(session));
    const std::size_t len = result_length(c, start, end);
    return render_aligned(
        session, start, len, block, c, [](const MixEngine& e) { return e.latency; }, true,
        [](MixEngine&, Channels&, std::size_t) {});
}

Channels render_bus(const Session& session, model::BusId bus, std::int64_t start, std::int64_t end,
                    std::size_t block) {
    const auto it = std::find_if(session.busses.begin(), session.busses.end(), [&](const auto& b) { return b.id == bus; });
    if (it == session.busses.end()) return {};
    const std::size_t c = bus_channels(it->format);
    const std::size_t len = result_length(c, start, end);
    return render_aligned(
        session, start, len, block, c, [](const MixEngine& e) { return e.source_latency; }, false,
        [&](MixEngine& e, Channels& scratch, std::size_t n) {
            for (auto& b : scratch) std::fill_n(b.begin(), std::min(n, b.size()), 0.0f);
            const BusBuf* sums = e.buses.find(bus);
            if (sums == nullptr) return;
            const std::size_t shared = std::min(sums->bufs.size(), scratch.size());
            for (std::size_t j = 0; j < shared; ++j) {
                const Buffer& src = sums->bufs[j];
                Buffer& dst = scratch[j];
                for (std::size_t k = 0; k < std::min(n, dst.size()); ++k) {
                    const float x = k < src.size() ? src[k] : 0.0f;
                    dst[k] = std::isfinite(x) ? x : 0.0f;
                }
            }
        });
}

Channels render_track_pre_fader(const Session& session, model::TrackId id, std::int64_t start, std::int64_t end) {
    const model::Track* original = session.track(id);
    ChannelFormat format = original != nullptr ? original->format : ChannelFormat::Stereo;
    const bool mono = original != nullptr && format.kind() == ChannelFormat::Mono;
    if (mono) format = ChannelFormat::Stereo;

    Session copy = session;
    copy.outputs.clear();
    copy.outputs.push_back(model::OutputPath{"Out", 0, format});
    for (std::size_t i = 0; i < copy.tracks.size(); ++i) {
        const auto& cow = copy.tracks[i];
        if (cow->id != id) {
            if (!cow->inactive) copy.tracks.mut(i).mut().inactive = true;
            continue;
        }
        model::Track& t = copy.tracks.mut(i).mut();
        auto& mx = t.mixer;
        mx.volume_db = 0.0f;
        mx.mute = false;
        mx.solo = false;
        mx.output = model::Route::Main{};
        mx.pan = mono ? std::vector<float>{0.0f} : std::vector<float>{-1.0f, 1.0f};
        std::erase_if(t.automation,
                      [](const model::AutomationLane& l) { return l.param.kind() != model::AutoParam::Kind::Plugin; });
        for (auto& send : mx.sends) send.reset();
        mx.surround.reset();
        // The sound up to the fader is wanted, and a VCA master acts at the fader.
        mx.vca.reset();
    }

    Channels result = render_range(copy, start, end, kTrackBlock);
    if (mono && !result.empty()) {
        result.resize(1);
        for (float& x : result[0]) x *= kSqrt2;
    }
    return result;
}

}  // namespace quorvane::mix

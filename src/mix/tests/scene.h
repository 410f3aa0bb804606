#pragma once
// Sessions for the block renderer and offline render tests: a pool with an
// impulse, noise and DC sources, tracks that play them, and helpers that
// render blocks and find impulses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mix/engine.h"
#include "mix/views.h"
#include "probe.h"

namespace quorvane::mix::test {

inline constexpr model::SourceId kImpulse{7001};  // 1.0 at sample 1000 on both channels
inline constexpr model::SourceId kNoise{7002};    // 96000 frames of stereo noise
inline constexpr model::SourceId kOnes{7003};     // 96000 frames of 1.0
inline constexpr std::int64_t kImpulseAt = 1000;
inline constexpr std::int64_t kSourceFrames = 96000;

inline model::SourcePool::Entry pooled(Channels channels) {
    audio_io::AudioBuffer b;
    b.channels = std::move(channels);
    b.sample_rate = 48000;
    return model::SourceAudio::make_shared(std::move(b));
}

struct Scene {
    model::Session s = make_session();

    Scene() {
        Buffer impulse(kSourceFrames, 0.0f);
        impulse[kImpulseAt] = 1.0f;
        s.pool.insert(kImpulse, pooled({impulse, impulse}));
        Channels noise(2, Buffer(kSourceFrames));
        std::uint32_t x = 12345;
        for (auto& ch : noise) {
            for (float& v : ch) {
                x = x * 1664525u + 1013904223u;
                v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
            }
        }
        s.pool.insert(kNoise, pooled(std::move(noise)));
        s.pool.insert(kOnes, pooled({Buffer(kSourceFrames, 1.0f), Buffer(kSourceFrames, 1.0f)}));
    }

    // An audio track playing `source` from 0 (the source's sample k at k).
    std::size_t audio(model::SourceId source, model::ChannelFormat format = model::ChannelFormat::Stereo) {
        const auto i = add_track(s, model::TrackKind::Audio, format);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.start = 0;
        c.length = kSourceFrames;
        c.content = model::ClipContent::Audio{source, 0};
        track(s, i).active_mut()->clips.push_back(c);
        return i;
    }
    model::Track& operator[](std::size_t i) { return track(s, i); }
    // Puts a processor into an insert slot with the given parameter values.
    model::Insert& insert(std::size_t t, std::size_t slot, std::string id,
                          std::initializer_list<std::pair<const char*, float>> params = {}) {
        auto& ins = track(s, t).mixer.inserts.at(slot);
        ins = model::Insert::make(std::move(id));
        for (const auto& [k, v] : params) ins->params.mut()[k] = v;
        return *ins;
    }
};

// Renders `total` frames from `from` in blocks of `block` into `channels` buffers.
inline Channels render_blocks(MixEngine& e, const model::Session& s, std::int64_t from, std::size_t total,
                              std::size_t block, std::size_t channels = 2) {
    Channels out(channels, Buffer(total, 0.0f));
    Channels scratch(channels, Buffer(block, 0.0f));
    for (std::size_t done = 0; done < total; done += block) {
        const std::size_t n = std::min(block, total - done);
        const ChannelViews views(scratch);
        e.render(s, from + static_cast<std::int64_t>(done), n, views.buffers());
        for (std::size_t c = 0; c < channels; ++c) std::copy_n(scratch[c].begin(), n, out[c].begin() + static_cast<std::ptrdiff_t>(done));
    }
    return out;
}

// Index of the largest |sample|.
inline std::size_t peak_at(const Buffer& b) {
    std::size_t at = 0;
    for (std::size_t i = 1; i < b.size(); ++i) {
        if (std::fabs(b[i]) > std::fabs(b[at])) at = i;
    }
    return at;
}

inline float peak_of(const Buffer& b) { return b.empty() ? 0.0f : std::fabs(b[peak_at(b)]); }

}  // namespace quorvane::mix::test

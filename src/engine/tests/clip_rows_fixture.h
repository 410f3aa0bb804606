#pragma once
// Sessions for the loop, warp, clip-effect, offline-processing, audio-as-MIDI
// and clip-list tests: tracks, clips playing loaded sources, and a fake mix
// engine.
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/session_access.h"
#include "fixture.h"
#include "model/session.h"
#include "render_fakes.h"

namespace quorvane::engine::test {

struct Rows {
    model::Session session = model::Session::make_default();

    model::TrackId track(model::TrackKind kind = model::TrackKind::Audio,
                         model::ChannelFormat format = model::ChannelFormat::Mono) {
        return session.add_track(kind, format);
    }
    // A loaded, unsaved source holding these channels at the session rate.
    model::SourceId source(const std::string& name, std::vector<std::vector<float>> channels) {
        audio_io::AudioBuffer buffer;
        buffer.channels = std::move(channels);
        buffer.sample_rate = session.sample_rate.hz;
        return io::add_source(session, name, std::move(buffer), std::nullopt, audio_io::FileFormat::Wav);
    }
    // An audio clip appended to the track's active playlist.
    model::ClipId clip(model::TrackId t, std::int64_t start, std::int64_t length,
                       std::optional<model::SourceId> src = std::nullopt, std::int64_t offset = 0) {
        const auto id = add_clip(session, t, start, length);
        if (src) mut(id).content = model::AudioContent{*src, offset};
        return id;
    }
    model::ClipId midi_clip(model::TrackId t, std::int64_t start, std::int64_t length) {
        const auto id = add_clip(session, t, start, length);
        midi::Sequence seq;
        seq.notes.push_back(midi::Note{60, 100, 64, 0, 0, 480});
        mut(id).content = model::MidiContent{model::Cow<midi::Sequence>(std::move(seq))};
        return id;
    }
    model::Clip& mut(model::ClipId id) { return *find_clip_mut(session, id); }
};

inline std::vector<float> tone(double hz, std::size_t frames, float amplitude = 0.5f, std::uint32_t rate = 48000) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

// The frequency of a steady tone from its rising zero crossings, over the
// middle half of the samples.
inline double frequency(const std::vector<float>& x, std::uint32_t rate = 48000) {
    const std::size_t from = x.size() / 4;
    const std::size_t to = x.size() * 3 / 4;
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// The decoded audio of the source the clip plays.
inline const std::vector<std::vector<float>>& clip_audio(const Engine& engine, model::ClipId id) {
    const auto& c = clip_of(engine, id);
    const auto* audio = c.content.audio();
    if (audio == nullptr) throw std::runtime_error("not an audio clip");
    const auto* pooled = engine.session().pool.find(audio->source);
    if (pooled == nullptr) throw std::runtime_error("source not loaded");
    return pooled->audio().channels;
}

inline const model::Source* source_of(const model::Session& s, model::SourceId id) {
    for (const auto& x : s.sources.get())
        if (x.id == id) return &x;
    return nullptr;
}

}  // namespace quorvane::engine::test

/*
 * Renders a session's mix or one track's clips offline and turns the samples into file bytes with
 * level figures, a new clip, or cuts at silence. A bounce goes through size checks, render,
 * optional normalising, metering and encoding, and leaves the session as it was. The two track
 * edits first hold the range to the track's content plus one second, then render, and change the
 * session only once the audio is there. Both kinds check lengths against the same sample limit
 * before rendering, since the renderer cuts longer requests short.
 */
#include "engine/renders/render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "audio-io/loudness.h"
#include "audio-io/wav.h"
#include "base/numeric.h"
#include "dsp/offline_process.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/session_access.h"
#include "engine/split_batch.h"
#include "model/session.h"

namespace quorvane::engine::renders {

namespace {

constexpr float kFloor = -144.0f;

// Converts a linear level to decibels within finite bounds: 0.5 gives about -6.02, while zero,
// negative and NaN input give the floor. Infinity gives the largest float, so the result stays a
// finite number.
float level_db(float linear) {
    if (std::isnan(linear)) return kFloor;
    if (std::isinf(linear)) return std::numeric_limits<float>::max();
    if (linear <= 0.0f) return kFloor;
    return std::max(kFloor, 20.0f * std::log10(linear));
}

std::int64_t content_end_of(const model::Track& t) {
    std::int64_t last = 0;
    if (const auto* clips = active_clips(t))
        for (const auto& clip : *clips) last = std::max(last, clip.end());
    return last;
}

// The track's limit: its content end plus one second.
std::int64_t track_limit(const model::Session& session, const model::Track& t) {
    return base::sat_add(content_end_of(t), static_cast<std::int64_t>(sample_rate_of(session)));
}

}  // namespace

std::size_t clip_render_channels(const model::Track& track) {
    const model::ChannelFormat f = track.format;
    // Order n needs (n + 1) squared channels, so third order gives 16 and the clamp to 7 tops out
    // at 64.
    const std::size_t n = f.is_ambisonic() ? (std::clamp<std::size_t>(f.order(), 1, 7) + 1) *
                                                 (std::clamp<std::size_t>(f.order(), 1, 7) + 1)
                                           : f.channels();
    return std::max<std::size_t>(n, 1);
}

std::int64_t clip_render_frames(const model::Track& track) {
    // Rounded down to whole frames: a stereo track gets 536870912 / 2 = 268435456.
    return kRenderSampleLimit / static_cast<std::int64_t>(clip_render_channels(track));
}

std::size_t bounce_channels(const model::Session& session, std::optional<model::BusId> bus) {
    // The widths the mix engine renders: a bus by its layout (ambisonics of
    // order 1..7), the main mix by the first output path, where mono and
    // ambisonics beyond 16 channels render as stereo.
    const auto ambisonic = [](std::size_t order) { return (order + 1) * (order + 1); };
    if (bus) {
        for (const auto& b : session.busses)
            if (b.id == *bus)
                return b.format.is_ambisonic() ? ambisonic(std::clamp<std::size_t>(b.format.order(), 1, 7))
                                               : b.format.channels();
        // An unknown bus has no channels; bounce_source raises the answer to one before it divides
        // by it.
        return 0;
    }
    if (session.outputs.empty()) return 2;
    const model::ChannelFormat f = session.outputs.front().format;
    if (f == model::ChannelFormat::Mono) return 2;
    if (f.is_ambisonic()) return ambisonic(f.order()) > 16 ? 2 : ambisonic(f.order());
    return f.channels();
}

RenderedMix render_bounce(const model::Session& session, MixRenderer& renderer, std::int64_t start, std::int64_t end,
                          bool fold_down, std::optional<model::BusId> bus) {
    RenderedMix out;
    if (bus) {
        out.channels = renderer.render_bus(session, *bus, start, end, kRenderBlock);
        for (const auto& b : session.busses)
            if (b.id == *bus) {
                out.format = b.format;
                break;
            }
    } else {
        out.channels = renderer.render_range(session, start, end, kRenderBlock);
        // The format keeps its default unless the render is wider than two channels and the first
        // output path describes it. Mono paths and ambisonic ones beyond 16 channels render as
        // stereo, so their formats would not match the audio and are not taken over.
        if (out.channels.size() > 2 && !session.outputs.empty()) {
            const model::ChannelFormat first = session.outputs.front().format;
            if (first.is_ambisonic()) {
                if (first.channels() <= 16) out.format = first;
            } else if (first != model::ChannelFormat::Mono) {
                out.format = first;
            }
        }
    }
    if (fold_down && out.channels.size() > 2) {
        // The fold-down needs the format of the wide audio, so the format is replaced only
        // afterwards.
        out.channels = renderer.fold_down_stereo(out.channels, out.format);
        out.format = model::ChannelFormat::Stereo;
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, EngineError> encode_render(const RenderedMix& mix, std::uint32_t rate,
                                                                    const audio_io::EncodeOptions& options) {
    audio_io::AudioBuffer buffer;
    buffer.channels = mix.channels;
    buffer.sample_rate = rate;
    auto bytes = options.format == audio_io::FileFormat::Wav
                     ? audio_io::wav::encode(buffer, options.pcm, options.dither, std::nullopt, false, true,
                                             mix.format.channel_mask())
                     : audio_io::encode(buffer, options);
    if (!bytes) return std::unexpected(EngineError::io(bytes.error().message()));
    return std::move(*bytes);
}

std::expected<MixBounce, EngineError> bounce_source(const Engine& engine, MixRenderer& renderer, std::int64_t start,
                                                    std::int64_t end, const audio_io::EncodeOptions& options,
                                                    bool normalize, bool fold_down, std::optional<model::BusId> bus) {
    const model::Session& session = engine.session();
    const std::uint32_t rate = sample_rate_of(session);
    const std::int64_t length = base::sat_sub(end, start);
    if (static_cast<double>(length) > static_cast<double>(rate) * kBounceLimitSeconds)
        return std::unexpected(EngineError::bad_params("file.bounce_mix", "bounces are limited to 4 hours"));
    // One render holds at most 2^29 samples; a longer range would come back
    // short and be written as if whole.
    const auto channels = static_cast<std::int64_t>(std::max<std::size_t>(bounce_channels(session, bus), 1));
    // At 48 kHz a stereo bounce stops at 268435456 samples, about 93.2 minutes, well before the 4
    // hour limit above comes into play.
    const std::int64_t most = kRenderSampleLimit / channels;
    if (length > most)
        return std::unexpected(EngineError::bad_params(
            "file.bounce_mix", fmt::format("bounces of {} channels are limited to {} samples ({:.1f} minutes here)",
                                           channels, most, static_cast<double>(most) / rate / 60.0)));

    RenderedMix mix = render_bounce(session, renderer, start, end, fold_down, bus);
    // Runs before the metering so that the returned figures describe the samples that are encoded,
    // not the raw render.
    if (normalize) dsp::offline::normalize(mix.channels, false, -0.1f);

    MixBounce out;
    float peak = 0.0f;
    std::size_t frames = mix.channels.empty() ? 0 : mix.channels.front().size();
    for (const auto& ch : mix.channels) {
        // The meter takes one frame count for all channels, so the shortest channel sets it.
        frames = std::min(frames, ch.size());
        // An infinite sample is passed over, since it would otherwise become the peak by itself.
        for (float x : ch)
            if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
    }
    out.peak_db = level_db(peak);
    if (!mix.channels.empty()) {
        audio_io::LoudnessMeter meter(static_cast<std::uint32_t>(mix.channels.size()), static_cast<float>(rate));
        meter.process(std::span<const std::vector<float>>(mix.channels), mix.channels.size(), frames);
        out.lufs = meter.integrated_lufs();
        out.true_peak_db = level_db(meter.true_peak);
    }
    auto bytes = encode_render(mix, rate, options);
    if (!bytes) return std::unexpected(bytes.error());
    out.bytes = std::move(*bytes);
    return out;
}

// Holds the start first and then the end, so the result is never reversed. With a limit of 144000,
// a request for [-500, 200000) gives [0, 144000), and one starting at 150000 gives the empty
// [144000, 144000).
time::Range bounded_to_track(const model::Session& session, model::TrackId track, std::int64_t start,
                             std::int64_t end) {
    const model::Track* t = find_track(session, track);
    if (t == nullptr) return time::Range{start, start};
    const std::int64_t limit = track_limit(session, *t);
    const std::int64_t s = std::min(std::max<std::int64_t>(start, 0), limit);
    return time::Range{s, std::max(std::min(end, limit), s)};
}

bool consolidate(Engine& engine, MixRenderer& renderer, model::TrackId track, std::int64_t start, std::int64_t end) {
    const model::Session& now = engine.session();
    const model::Track* t = find_track(now, track);
    // Video tracks hold pictures, which a render of the clips' sound would drop.
    if (t == nullptr || t->kind != model::TrackKind::Audio) return false;
    const std::int64_t limit = track_limit(now, *t);
    if (std::max<std::int64_t>(start, 0) >= std::min(end, limit)) return false;
    const time::Range r = bounded_to_track(now, track, start, end);
    if (r.end - r.start > clip_render_frames(*t)) return false;
    const std::string name = fmt::format("{}_consolidated", t->name);

    audio_io::AudioBuffer buffer;
    // The audio has to be taken before clear_range below, which empties the very range being
    // rendered.
    buffer.channels = renderer.render_clips(now, track, r.start, r.end);
    buffer.sample_rate = sample_rate_of(now);

    model::Session& s = engine.session_mut();
    const model::SourceId source = io::add_source(s, name, std::move(buffer), std::nullopt, audio_io::FileFormat::Wav);
    edit::clear_range(s, track, r.start, r.end, false);
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = name;
    clip.start = r.start;
    clip.length = std::max<std::int64_t>(r.end - r.start, 1);
    // The source's first sample was rendered at r.start, where the clip also starts, hence
    // position 0.
    clip.content = model::AudioContent{source, 0};
    clip.fade_in = edit::kNoFade;
    clip.fade_out = edit::kNoFade;
    edit::place_clip(s, track, std::move(clip));
    return true;
}

// Works in two passes over the track: cut at the edges of the audible parts, then drop the clips
// that lie wholly in a gap. An answer of 0 may mean that the range was refused or that all of it
// was silent, in which case the clips in it are gone.
std::size_t strip_silence(model::Session& session, MixRenderer& renderer, model::TrackId track, std::int64_t start,
                          std::int64_t end, float threshold_db, std::int64_t min_length, std::int64_t pad_before,
                          std::int64_t pad_after) {
    const model::Track* t = find_track(session, track);
    if (t == nullptr) return 0;
    const time::Range r = bounded_to_track(session, track, start, end);
    if (r.end <= r.start || r.end - r.start > clip_render_frames(*t)) return 0;
    const auto audio = renderer.render_clips(session, track, r.start, r.end);
    // Negative lengths would turn into huge values as unsigned, so they count as zero.
    const auto audible = dsp::offline::non_silent_ranges(
        audio, static_cast<std::uint64_t>(std::max<std::int64_t>(min_length, 0)),
        static_cast<std::uint64_t>(std::max<std::int64_t>(pad_before, 0)),
        static_cast<std::uint64_t>(std::max<std::int64_t>(pad_after, 0)), threshold_db);

    // Ranges are relative to the render's start and lie inside it.
    const auto at = [&](std::uint64_t offset) {
        // Capped before the cast, as an offset above the signed range would turn negative.
        return base::sat_add(r.start, static_cast<std::int64_t>(std::min<std::uint64_t>(offset, base::kI64Max)));
    };
    std::vector<std::int64_t> cuts{r.start};
    std::vector<time::Range> silent;
    std::int64_t from = r.start;
    // For [0, 100) with audible parts [10, 30) and [50, 60), the cuts are 0, 10, 30, 50, 60 and
    // 100, and the silent ranges are [0, 10), [30, 50) and [60, 100).
    for (const auto& a : audible) {
        const std::int64_t lo = std::min(at(a.start), r.end);
        const std::int64_t hi = std::min(at(a.end), r.end);
        cuts.push_back(lo);
        cuts.push_back(hi);
        if (from < lo) silent.push_back(time::Range{from, lo});
        // Takes the larger end, so a part that overlaps or lies inside an earlier one does not
        // move the walk back.
        from = std::max(from, hi);
    }
    cuts.push_back(r.end);
    if (from < r.end) silent.push_back(time::Range{from, r.end});
    std::sort(cuts.begin(), cuts.end());
    // Must come before the removal: a clip that spans sound and silence fits in no gap until it is
    // split, and the cuts at both range ends keep what lies outside.
    edit::separate_at_each(session, track, cuts);

    if (!silent.empty()) {
        const auto quiet = [&](const model::Clip& c) {
            return std::any_of(silent.begin(), silent.end(),
                               [&](const time::Range& g) { return c.start >= g.start && c.end() <= g.end; });
        };
        for (std::size_t i = 0; i < session.tracks.size(); ++i) {
            const auto& h = session.tracks[i];
            if (h->id != track) continue;
            const auto* clips = active_clips(*h);
            // Checked through the const view first, so a track with nothing to remove is not
            // opened for writing.
            if (clips == nullptr || std::none_of(clips->begin(), clips->end(), quiet)) break;
            auto& list = session.tracks.mut(i).mut().active_mut()->clips;
            std::erase_if(list, quiet);
            break;
        }
    }
    return audible.size();
}

}  // namespace quorvane::engine::renders

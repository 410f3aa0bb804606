#pragma once
// Offline renders of part of a session through the mix engine's service:
// mix bounces and their level figures, the range limit of a track's analysis,
// consolidation of a range into one clip, and silence stripping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio-io/encode.h"
#include "engine/error.h"
#include "engine/services.h"
#include "model/channel_format.h"
#include "model/ids.h"
#include "time/time.h"

namespace quorvane::model {
struct Session;
struct Track;
}

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::renders {

// Block size of every offline render here.
inline constexpr std::size_t kRenderBlock = 1024;
// The longest mix bounce, in seconds at the session rate.
inline constexpr double kBounceLimitSeconds = 4.0 * 3600.0;
// The most samples over all channels one render of the mix engine holds.
inline constexpr std::int64_t kRenderSampleLimit = std::int64_t{1} << 29;

// The channels the mix engine renders a track's clips on: its layout's, with
// ambisonics of order 1..7, at least one.
std::size_t clip_render_channels(const model::Track& track);
// The most frames one render of the track's clips holds; a longer render
// comes back cut short.
std::int64_t clip_render_frames(const model::Track& track);

struct RenderedMix {
    RenderedAudio channels;
    model::ChannelFormat format;
};

// The main mix (no bus) or one bus over [start, end), folded down to stereo
// when asked and wider than two channels. Never fails.
RenderedMix render_bounce(const model::Session& session, MixRenderer& renderer, std::int64_t start, std::int64_t end,
                          bool fold_down, std::optional<model::BusId> bus);

// The channel count render_bounce hands the mix engine for that source,
// known before anything is rendered.
std::size_t bounce_channels(const model::Session& session, std::optional<model::BusId> bus);

struct MixBounce {
    std::vector<std::uint8_t> bytes;
    float peak_db = -144.0f;
    float lufs = -144.0f;
    float true_peak_db = -144.0f;
};

// Renders, optionally normalises to -0.1 dBFS, measures and encodes a mix
// bounce of the engine's current session; the session is not changed.
std::expected<MixBounce, EngineError> bounce_source(const Engine& engine, MixRenderer& renderer, std::int64_t start,
                                                    std::int64_t end, const audio_io::EncodeOptions& options,
                                                    bool normalize, bool fold_down, std::optional<model::BusId> bus);

// The file bytes of rendered audio: WAV with the format's speaker mask, AIFF
// and FLAC through the shared encoder. Encoder errors come back as Io errors.
std::expected<std::vector<std::uint8_t>, EngineError> encode_render(const RenderedMix& mix, std::uint32_t rate,
                                                                    const audio_io::EncodeOptions& options);

// [start, end) held to [0, content end of the track + one second]; the empty
// range at `start` when no track has the id.
time::Range bounded_to_track(const model::Session& session, model::TrackId track, std::int64_t start,
                             std::int64_t end);

// Renders [start, end) (held as bounded_to_track holds it) of an Audio
// track's clips into a new source and puts one clip playing it over that
// range. False, with nothing changed, for another kind of track, an empty
// limited range, or one longer than a render of the track holds (whose cut
// short audio would replace what lies past the cut).
bool consolidate(Engine& engine, MixRenderer& renderer, model::TrackId track, std::int64_t start, std::int64_t end);

// Separates the track's clips around the audible parts of [start, end) (held
// to the track's content plus one second) and removes the clips lying wholly
// in the silence between them; answers the number of audible parts.
std::size_t strip_silence(model::Session& session, MixRenderer& renderer, model::TrackId track, std::int64_t start,
                          std::int64_t end, float threshold_db, std::int64_t min_length, std::int64_t pad_before,
                          std::int64_t pad_after);

}  // namespace quorvane::engine::renders

#pragma once
// Renders that put their audio back into the session: a clip's gain baked
// into a new source, a track committed to a new audio track, stems, and the
// exports of MIDI and of clips as files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio-io/encode.h"
#include "engine/error.h"
#include "engine/services.h"
#include "engine/session_access.h"
#include "model/ids.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::renders {

// Renders the audio clip's gain, envelope and stretch (not its fades) into a
// new source "{name}_gain" that the clip then plays from its start at 0 dB.
// False, with nothing changed, for a missing or non-audio clip.
bool render_clip_gain(Engine& engine, MixRenderer& renderer, model::ClipId clip);
// The same for the clip at `at`, where `clip_places` found it (none: missing).
// The render changes no clip's place, so places found for a list of ids stay
// good across the renders of them all.
bool render_clip_gain(Engine& engine, MixRenderer& renderer, std::optional<ClipPlace> at);

// Renders the track through its clips and inserts, up to its fader, from 0 to
// two seconds past its last clip into a new audio track "{name}.cm" right
// after it, which takes its fader level, output and sends; the committed track
// is hidden and made inactive. None, with nothing changed, for a track that
// is not an audio, aux, instrument or folder track or has no clips.
std::optional<model::TrackId> commit_track(Engine& engine, MixRenderer& renderer, model::TrackId track);

// One file "{session} - {track}.{ext}" per audio, MIDI or instrument track
// that is neither muted nor inactive, each the main mix with only that track
// soloed; answers the paths written, in track order. Names that sanitize alike
// get "-2", "-3"... so no stem replaces another. Refused before any file is
// written when the range is longer than one render holds.
std::expected<std::vector<std::string>, EngineError> bounce_stems_with(const Engine& engine, MixRenderer& renderer,
                                                                       const std::filesystem::path& folder,
                                                                       std::int64_t start, std::int64_t end,
                                                                       const audio_io::EncodeOptions& options,
                                                                       bool fold_down);

// A format 1 Standard MIDI File of the MIDI clips of the MIDI and instrument
// tracks (only those listed, when a list is given), with the tempo map, meters
// and memory locations as markers.
std::expected<std::vector<std::uint8_t>, EngineError> export_midi(const Engine& engine,
                                                                  const std::optional<std::vector<model::TrackId>>& tracks);

// Writes each clip's span of its track as a 24-bit WAV "{clip}.wav" (then
// "{clip}-2.wav"...) into the folder; answers the number written.
std::expected<std::size_t, EngineError> export_clips(const Engine& engine, MixRenderer& renderer,
                                                     std::span<const model::ClipId> clips,
                                                     const std::filesystem::path& folder);

}  // namespace quorvane::engine::renders

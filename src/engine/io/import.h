#pragma once
// Bringing outside media into the engine's session: decoded audio as a new
// source, audio files onto tracks, Standard MIDI Files onto new instrument
// tracks and movies onto a Video track with their sound on an audio track.
// The callers read the files; these operations take their bytes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio-io/types.h"
#include "audio-io/wav.h"
#include "dsp/offline.h"
#include "engine/io/prepared.h"
#include "engine/io/save.h"
#include "json/value.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
class SourceAudio;
}  // namespace quorvane::model

namespace quorvane::engine::io {

// The most samples, over all channels, one audio file may bring into a
// session, at the session's rate.
inline constexpr std::uint64_t kMaxImportSamples = std::uint64_t{1} << 30;
// Audio files larger than this are not read: kMaxImportSamples of 32-bit data
// with room for headers. The recorder starts a next take file before one
// would pass either, so every take it writes is read back (see takes.h).
inline constexpr std::uint64_t kMaxAudioFileBytes = (std::uint64_t{4} << 30) + (std::uint64_t{64} << 20);
// Standard MIDI Files larger than this are not read.
inline constexpr std::uint64_t kMaxMidiFileBytes = std::uint64_t{256} << 20;
// Movies larger than this are not read.
inline constexpr std::uint64_t kMaxMovieFileBytes = std::uint64_t{8} << 30;

// The file stem of the last component of a path text ("Kick" for
// "a/Kick.wav"; a leading dot starts no extension); none when the last
// component is not a normal name or the stem is not UTF-8.
std::optional<std::string> file_stem(std::string_view path_text);
// The text after the last "." of the last component, ASCII lower-cased; none
// without one (or when the dot starts the name).
std::optional<std::string> file_extension(std::string_view path_text);

// The lowest sample rate an audio file may declare: 8000 Hz, the lowest rate
// a session or a device runs at. Below it a file is refused before anything is
// converted: a few hundred bytes at 1 Hz would otherwise cost the resampler
// minutes and hundreds of megabytes for nothing anyone can hear.
inline constexpr std::uint32_t kMinSourceRate = 8000;

// The most channels an imported file may have: a session saves a new
// source's audio as a WAV file of 32-bit float samples, which holds no more.
inline constexpr std::uint32_t kMaxSourceChannels = audio_io::wav::max_channels(audio_io::PcmFormat::Float32);
// The refusal of audio with more channels than kMaxSourceChannels, which would
// leave the session unsaveable once imported: "{name}: {n} channels are more
// than the 16383 a session can save"; none when it has no more.
std::optional<std::string> channel_refusal(const audio_io::AudioBuffer& buffer, std::string_view name);

// Why `buffer` cannot become a source of a session at `session_rate`, as the
// message to give (the file named `name`), or none when it can: a declared
// rate below kMinSourceRate or above audio_io::kMaxFileRate; a channel whose
// converted length would pass the resampler's limit (it would be cut); more
// than the import limit of 2^30 samples over all channels after conversion;
// frames that would all vanish in the conversion ("{name}: no audio").
// Checked before converting.
std::optional<std::string> conversion_refusal(const audio_io::AudioBuffer& buffer, std::uint32_t session_rate,
                                              std::string_view name);
// Whether conversion_refusal has nothing to say.
bool fits_after_resampling(const audio_io::AudioBuffer& buffer, std::uint32_t session_rate);

// The same for audio already at the session's rate with its overviews made:
// no conversion, and the audio is shared, not copied.
model::SourceId add_source_audio(model::Session& session, std::string_view name,
                                 std::shared_ptr<const model::SourceAudio> audio, std::optional<std::string> path,
                                 audio_io::FileFormat format);
// Registers decoded audio as a new unsaved source (resampled to the session
// rate when its rate differs) with its audio in the pool; answers its id.
model::SourceId add_source(model::Session& session, std::string_view name, audio_io::AudioBuffer buffer,
                           std::optional<std::string> path, audio_io::FileFormat format);

// An audio file decoded, checked and converted to a session's rate, with the
// overviews of its channels: everything an import does before it touches the
// session, which is the part that may take long.
struct ConvertedAudio {
    audio_io::AudioInfo info;
    std::shared_ptr<const model::SourceAudio> audio;
};

// How far a conversion got, for a thread that watches it; `cancel` in
// `samples` stops it.
struct ConversionProgress {
    dsp::offline::Progress samples;
    // The samples the conversion makes over all channels, once the file has
    // been decoded (0 before, and when nothing needs converting).
    std::atomic<std::uint64_t> total{0};
};

// The import's work up to the session for the file at `path` (named `name`
// in messages) and a session at `rate`, with the import's errors. Touches no
// session, so it may run on any thread. Cancelled through `progress`, it
// answers an error that is never shown.
IoResult<ConvertedAudio> convert_audio_file(const std::string& path, std::string_view name, std::uint32_t rate,
                                            ConversionProgress* progress = nullptr);
// The same for audio already decoded.
IoResult<ConvertedAudio> convert_decoded(std::string_view name,
                                         std::pair<audio_io::AudioInfo, audio_io::AudioBuffer> decoded,
                                         std::uint32_t rate, ConversionProgress* progress = nullptr);

// A file of an import prepared ahead of the command (see import_job.h): the
// path as the command names it and what the conversion gave.
struct PreparedAudio {
    std::string path;
    IoResult<ConvertedAudio> converted;
};

// The files of an audio import prepared ahead, in the command's order; the
// preparation stops after the first file that fails.
struct PreparedImport : Prepared {
    std::vector<std::shared_ptr<const PreparedAudio>> files;
};

// Decodes an audio file onto a new track (or `track` when `use_track`) at `at`.
// Answers {"track", "clip", "source", "frames", "channels"}.
IoResult<json::Value> import_audio_bytes(Engine& engine, std::string_view name, std::span<const std::uint8_t> bytes,
                                         std::optional<std::string> path, bool use_track, model::TrackId track,
                                         std::int64_t at);
// The same for the regular file at `path` (at most `kMaxAudioFileBytes`),
// decoded as `audio_io::decode_file` decodes it; `name` names the source.
// When `prepared` (work that belongs to the running import) holds the file,
// that is added instead of reading the file again.
IoResult<json::Value> import_audio_file(Engine& engine, const std::string& path, std::string_view name,
                                        bool use_track, model::TrackId track, std::int64_t at,
                                        const PreparedImport* prepared = nullptr);
// The same for audio already decoded.
IoResult<json::Value> import_decoded(Engine& engine, std::string_view name,
                                     std::pair<audio_io::AudioInfo, audio_io::AudioBuffer> decoded,
                                     std::optional<std::string> path, bool use_track, model::TrackId track,
                                     std::int64_t at);
// Reads a Standard MIDI File onto new instrument tracks at `at`; with
// `import_tempo_map` its tempo and meter changes enter the session's map.
// Answers the new track ids.
IoResult<std::vector<model::TrackId>> import_midi_bytes(Engine& engine, std::span<const std::uint8_t> bytes,
                                                        std::int64_t at, bool import_tempo_map);
// Adds a movie as a video source with a clip on a Video track, and its sound on
// a new audio track.
IoResult<json::Value> import_video_bytes(Engine& engine, std::string_view path, std::vector<std::uint8_t> bytes,
                                         std::int64_t at);

}  // namespace quorvane::engine::io

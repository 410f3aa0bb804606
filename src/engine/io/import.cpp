/*
 * Brings decoded audio, Standard MIDI Files and movies into a session as sources, tracks and
 * clips. Audio passes two stages: convert_decoded checks and resamples it without a session, then
 * add_converted enters the result into the engine's session, and the bytes, file and decoded
 * entries all meet there. A movie's sound takes that same road before its picture is added, so
 * either half can succeed alone. MIDI import has its own path, which builds instrument tracks
 * straight from the parsed notes. Decoding and its refusals come before the session is taken for
 * change, so a file that cannot be read leaves it as it was.
 */
#include "engine/io/import.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio-io/decode.h"
#include "base/ascii.h"
#include "base/numeric.h"
#include "dsp/offline.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/source_loader.h"
#include "engine/tick_timebase.h"
#include "midi/smf.h"
#include "model/session.h"
#include "video/isobmff/source.h"
#include "video/movie.h"

namespace quorvane::engine::io {

namespace {

// A text passes when path_text gives it back unchanged after a trip through a path.
bool valid_utf8(std::string_view s) { return path_text(fs::path(std::string(s))) == s; }

// The last component of a path text, when it is a normal file name.
std::optional<std::string> last_name(std::string_view path) {
    // filename() is empty for a path that ends in a separator, so "a/b/" has no last name here.
    const fs::path name = fs::path(std::string(path)).filename();
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == "..") return std::nullopt;
    return text;
}


// Takes an id from the session but places nothing: the caller still has to lay the clip on a
// track.
model::Clip new_clip(model::Session& session, std::string name, std::int64_t at, std::int64_t length,
                     model::ClipContent content) {
    model::Clip clip;
    clip.id = model::ClipId{session.alloc_id()};
    clip.name = std::move(name);
    clip.start = at;
    // A clip is at least one sample long, whatever length is passed.
    clip.length = std::max<std::int64_t>(length, 1);
    clip.content = std::move(content);
    return clip;
}

std::int64_t nearest_sample(double v) { return base::saturating_round(v); }

}  // namespace

std::optional<std::string> file_stem(std::string_view path_text) {
    auto name = last_name(path_text);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // Only the last dot cuts: "Kick.old.wav" gives "Kick.old", while ".wav" stays whole because
    // its dot starts the name.
    std::string stem = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
    if (!valid_utf8(stem)) return std::nullopt;
    return stem;
}

std::optional<std::string> file_extension(std::string_view path_text) {
    auto name = last_name(path_text);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // A name that ends in a dot, such as "Kick.", gives an empty extension here, not none.
    std::string ext = name->substr(dot + 1);
    if (!valid_utf8(ext)) return std::nullopt;
    return base::ascii_lower(ext);
}

std::optional<std::string> channel_refusal(const audio_io::AudioBuffer& buffer, std::string_view name) {
    if (buffer.channels.size() <= kMaxSourceChannels) return std::nullopt;
    return fmt::format("{}: {} channels are more than the {} a session can save", name, buffer.channels.size(),
                       kMaxSourceChannels);
}

std::optional<std::string> conversion_refusal(const audio_io::AudioBuffer& buffer, std::uint32_t session_rate,
                                              std::string_view name) {
    // A rate of 0 on either side means no conversion: the two rate limits are then skipped and the
    // lengths count as they are.
    const bool converted = buffer.sample_rate != 0 && buffer.sample_rate != session_rate && session_rate != 0;
    if (converted && buffer.sample_rate < kMinSourceRate)
        return fmt::format("{}: the sample rate {} Hz is below {} Hz, the lowest rate read", name, buffer.sample_rate,
                           kMinSourceRate);
    // The own readers refuse such a rate; a decoder may still report one.
    if (converted && buffer.sample_rate > audio_io::kMaxFileRate)
        return fmt::format("{}: the sample rate {} Hz is above {} Hz, the highest rate read", name, buffer.sample_rate,
                           audio_io::kMaxFileRate);
    // From 44100 Hz to 48000 Hz the ratio is about 1.0884, so a channel of 44100 samples counts as
    // 48000.
    const double ratio = converted ? static_cast<double>(session_rate) / static_cast<double>(buffer.sample_rate) : 1.0;
    // Lengths as the resampler rounds them, summed in floating point so that no
    // product can wrap. The resampler cuts a longer channel: refuse it instead.
    double total = 0.0;
    // Starts at infinity so that the first channel's length always replaces it. Two frames going
    // from 48000 Hz to 8000 Hz come to 0.33, rounded to 0, and the last check answers "no audio".
    double shortest = std::numeric_limits<double>::infinity();
    for (const auto& channel : buffer.channels) {
        const double length = std::round(ratio * static_cast<double>(channel.size()));
        if (converted && length > static_cast<double>(dsp::offline::kMaxLength))
            return fmt::format("{} is too long to import at this session's rate", name);
        total += length;
        shortest = std::min(shortest, length);
    }
    // The limit holds for the sum over the channels, as it will be after conversion. A total of
    // exactly kMaxImportSamples still passes.
    if (total > static_cast<double>(kMaxImportSamples)) return fmt::format("{}: file is too large to import", name);
    // A few frames converted down can come to none.
    if (converted && buffer.frames() > 0 && shortest < 1.0) return fmt::format("{}: no audio", name);
    return std::nullopt;
}

// The name may be empty because the message is thrown away; only its presence counts.
bool fits_after_resampling(const audio_io::AudioBuffer& buffer, std::uint32_t session_rate) {
    return !conversion_refusal(buffer, session_rate, "");
}

// A source for audio already at the session's rate, its overviews made.
model::SourceId add_source_audio(model::Session& session, std::string_view name,
                                 std::shared_ptr<const model::SourceAudio> audio, std::optional<std::string> path,
                                 audio_io::FileFormat format) {
    const model::SourceId id{session.alloc_id()};
    // A name that yields no stem is used whole, so the source gets a name in either case.
    std::string source_name = file_stem(name).value_or(std::string(name));

    std::string source_path;
    if (path) {
        // A path the caller gives is kept as it is, even when another source has the same one;
        // only invented paths are made unique.
        source_path = std::move(*path);
    } else {
        // The set holds views into the paths of the session's sources, so it must not outlive this
        // block: the push_back below may move those strings.
        std::set<std::string_view> taken;
        for (const auto& s : *session.sources) taken.insert(s.path);
        const std::string stem = sanitize_name(source_name);
        // With "Kick.wav" and "Kick-2.wav" taken in "Audio Files", a further source named Kick
        // gets "Kick-3.wav".
        source_path = fmt::format("Audio Files/{}.wav", stem);
        for (unsigned n = 2; taken.contains(source_path) && n <= 10000; ++n)
            source_path = fmt::format("Audio Files/{}-{}.wav", stem, n);
    }

    // This refers into the shared audio, so its channels and frames are read before the pointer is
    // moved into the pool.
    const audio_io::AudioBuffer& buffer = audio->audio();
    model::Source source;
    source.id = id;
    source.name = std::move(source_name);
    source.path = std::move(source_path);
    source.channels = static_cast<std::uint16_t>(std::min<std::size_t>(buffer.channels.size(), 65535));
    source.frames = buffer.frames();
    // The session's rate is written without looking at the buffer's: the caller must hand over
    // audio already converted.
    source.sample_rate = session.sample_rate.hz;
    source.format = format;
    // Zero is a default; add_converted overwrites it when the file carried a broadcast time
    // reference.
    source.time_reference = 0;
    source.unsaved = true;
    session.sources.mut().push_back(std::move(source));
    // The pool files the audio under the id of the source record, which is how the two belong
    // together.
    session.pool.insert(id, std::move(audio));
    return id;
}

namespace {

// What a cancelled conversion answers; never shown, the caller dropped it.
EngineError cancelled(std::string_view name) { return EngineError::io(fmt::format("{}: cancelled", name)); }

// Relaxed order is enough because the flag stands alone: no other data is read on the strength of
// it. Without a progress object nothing can be cancelled.
bool is_cancelled(const ConversionProgress* progress) {
    return progress != nullptr && progress->samples.cancel.load(std::memory_order_relaxed);
}

// The import's answer for converted audio added to the engine's session.
// Aimed at a place on a track the session has, the clip lands there as a
// placed source does: refused, changing nothing, over a locked clip.
IoResult<json::Value> add_converted(Engine& engine, std::string_view name, const ConvertedAudio& converted,
                                    std::optional<std::string> path, bool use_track, model::TrackId track,
                                    std::int64_t at) {
    const std::uint64_t channels = converted.audio->audio().channels.size();
    if (use_track) {
        // The frame count is unsigned 64-bit and clip positions are signed, so it is capped before
        // the cast.
        const auto frames = static_cast<std::int64_t>(std::min<std::uint64_t>(converted.audio->audio().frames(),
                                                                              base::kI64Max));
        // Uses the same minimum of one sample as new_clip, so the range tested is the one the clip
        // will cover. A clip at 48000 with 96000 frames is tested up to 144000.
        const std::int64_t end = base::sat_add(at, std::max<std::int64_t>(frames, 1));
        if (auto locked = edit::locked_under(engine.session(), track, at, end))
            return std::unexpected(edit::refused(*locked));
    }
    // The session is taken for change only after the lock test, which is what lets a refusal leave
    // it untouched.
    model::Session& session = engine.session_mut();
    const model::SourceId source = add_source_audio(session, name, converted.audio, std::move(path),
                                                    converted.info.format);
    // add_source_audio appends its record, so the last source is the one just made.
    model::Source& added = session.sources.mut().back();
    if (converted.info.bwf) added.time_reference = converted.info.bwf->time_reference;
    const auto source_frames = static_cast<std::int64_t>(std::min<std::uint64_t>(added.frames, base::kI64Max));
    const std::string clip_name = added.name;

    model::TrackId target = track;
    if (!use_track) {
        const std::string track_name = file_stem(name).value_or("Audio");
        // The new track's format follows the number of channels in the audio. An existing track
        // keeps its own.
        target = session.add_track(model::TrackKind::Audio, model::ChannelFormat::for_channels(channels), track_name);
    }
    model::Clip clip = new_clip(session, clip_name, at, source_frames, model::ClipContent::Audio{source, 0});
    // The id is kept apart because the clip is moved away on the next line and the answer still
    // needs it.
    const model::ClipId clip_id = clip.id;
    if (auto landed = edit::land_clip(session, target, std::move(clip)); !landed)
        return std::unexpected(edit::refused(landed.error()));

    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["clip"] = clip_id.value;
    out["source"] = source.value;
    out["frames"] = source_frames;
    out["channels"] = channels;
    return out;
}

}  // namespace

// Asks none of the refusals that convert_decoded asks, so a caller must make sure beforehand that
// the buffer fits after resampling.
model::SourceId add_source(model::Session& session, std::string_view name, audio_io::AudioBuffer buffer,
                           std::optional<std::string> path, audio_io::FileFormat format) {
    const std::uint32_t rate = session.sample_rate.hz;
    if (buffer.sample_rate != 0 && buffer.sample_rate != rate) {
        buffer.channels = dsp::offline::resample(buffer.channels, buffer.sample_rate, rate);
        buffer.sample_rate = rate;
    }
    return add_source_audio(session, name, make_source_audio(std::move(buffer)), std::move(path),
                            format);
}

// The checks run from cheap to costly, and all of them come before the resampler, so refused audio
// costs no conversion.
IoResult<ConvertedAudio> convert_decoded(std::string_view name,
                                         std::pair<audio_io::AudioInfo, audio_io::AudioBuffer> decoded,
                                         std::uint32_t rate, ConversionProgress* progress) {
    // The names refer into the by-value parameter, so moving out of them at the end takes nothing
    // from the caller.
    auto& [info, buffer] = decoded;

    const std::uint64_t frames = buffer.frames();
    const std::uint64_t channels = buffer.channels.size();
    // Without channels the divisor below would be 0; counting one avoids that, and the "no audio"
    // check answers the case.
    const std::uint64_t counted = channels == 0 ? 1 : channels;
    // The division is tested first so that the product cannot wrap. Two channels may have up to
    // 536870912 frames each. This measures the decoded size; conversion_refusal measures the
    // converted one.
    if (frames != 0 && (frames > kMaxImportSamples / counted || frames * counted > kMaxImportSamples))
        return std::unexpected(EngineError::io(fmt::format("{}: file is too large to import", name)));
    if (channels == 0 || frames == 0) return std::unexpected(EngineError::io(fmt::format("{}: no audio", name)));
    if (auto refused = channel_refusal(buffer, name)) return std::unexpected(EngineError::io(std::move(*refused)));
    if (auto refused = conversion_refusal(buffer, rate, name)) return std::unexpected(EngineError::io(std::move(*refused)));

    // Audio that declares rate 0 is kept sample for sample, as if it were at the session's rate.
    if (buffer.sample_rate != 0 && buffer.sample_rate != rate) {
        dsp::offline::Progress* samples = nullptr;
        if (progress != nullptr) {
            // Stored before the resampler starts, so a watching thread has the total to set the
            // finished samples against.
            progress->total.store(dsp::offline::resampled_samples(buffer.channels, buffer.sample_rate, rate));
            samples = &progress->samples;
        }
        buffer.channels = dsp::offline::resample(buffer.channels, buffer.sample_rate, rate, samples);
        buffer.sample_rate = rate;
        // The resampler may have stopped early, so its output is dropped here before overviews are
        // made from it.
        if (is_cancelled(progress)) return std::unexpected(cancelled(name));
    }
    return ConvertedAudio{std::move(info), make_source_audio(std::move(buffer))};
}

IoResult<ConvertedAudio> convert_audio_file(const std::string& path, std::string_view name, std::uint32_t rate,
                                            ConversionProgress* progress) {
    if (is_cancelled(progress)) return std::unexpected(cancelled(name));
    // The extension comes from `name`, not from `path`, so the name must carry the one the decoder
    // is to go by.
    const std::string extension = file_extension(name).value_or("");
    auto decoded = audio_io::decode_file(fs::path(path), extension, kMaxAudioFileBytes,
                                         progress != nullptr ? &progress->samples.cancel : nullptr);
    // Asked before the decoder's error, so that a decode stopped by the flag is answered as
    // cancelled and not as a broken file.
    if (is_cancelled(progress)) return std::unexpected(cancelled(name));
    if (!decoded) {
        // A failure to read the file is reported with its full path, a failure to decode it with
        // the shorter name.
        if (const auto* read = std::get_if<base::FileError>(&decoded.error()))
            return std::unexpected(EngineError::io(fmt::format("{}: {}", path, read->message())));
        return std::unexpected(
            EngineError::io(fmt::format("{}: {}", name, std::get<audio_io::AudioError>(decoded.error()).message())));
    }
    return convert_decoded(name, std::move(*decoded), rate, progress);
}

IoResult<json::Value> import_audio_bytes(Engine& engine, std::string_view name, std::span<const std::uint8_t> bytes,
                                         std::optional<std::string> path, bool use_track, model::TrackId track,
                                         std::int64_t at) {
    const std::string extension = file_extension(name).value_or("");
    auto decoded = audio_io::decode(bytes, extension);
    if (!decoded) return std::unexpected(EngineError::io(fmt::format("{}: {}", name, decoded.error().message())));
    return import_decoded(engine, name, std::move(*decoded), std::move(path), use_track, track, at);
}

IoResult<json::Value> import_audio_file(Engine& engine, const std::string& path, std::string_view name,
                                        bool use_track, model::TrackId track, std::int64_t at,
                                        const PreparedImport* prepared) {
    // Prepared audio is added without comparing rates, so the preparation must have used the rate
    // this session still has.
    const std::uint32_t rate = engine.session().sample_rate.hz;
    if (prepared != nullptr)
        for (const auto& file : prepared->files) {
            // Paths are compared as text, so the command must spell the path as the preparation
            // did; a file not found in the list is read and converted here.
            if (file->path != path) continue;
            // A failure found while preparing is answered as it stands, and the file is not tried
            // again.
            if (!file->converted) return std::unexpected(file->converted.error());
            return add_converted(engine, name, *file->converted, path, use_track, track, at);
        }
    auto converted = convert_audio_file(path, name, rate);
    if (!converted) return std::unexpected(converted.error());
    return add_converted(engine, name, *converted, path, use_track, track, at);
}

IoResult<json::Value> import_decoded(Engine& engine, std::string_view name,
                                     std::pair<audio_io::AudioInfo, audio_io::AudioBuffer> decoded,
                                     std::optional<std::string> path, bool use_track, model::TrackId track,
                                     std::int64_t at) {
    auto converted = convert_decoded(name, std::move(decoded), engine.session().sample_rate.hz);
    if (!converted) return std::unexpected(converted.error());
    return add_converted(engine, name, *converted, std::move(path), use_track, track, at);
}

IoResult<std::vector<model::TrackId>> import_midi_bytes(Engine& engine, std::span<const std::uint8_t> bytes,
                                                        std::int64_t at, bool import_tempo_map) {
    // Parsed before the session is taken for change, so a malformed file alters nothing.
    auto smf = midi::smf::read_smf(bytes);
    if (!smf) return std::unexpected(EngineError::io(smf.error().message()));

    model::Session& session = engine.session_mut();
    if (import_tempo_map) {
        // A copy of the old map: follow_tempo_change needs it to tell where the clips lay before
        // the changes.
        const time::TempoMap before = session.tempo;
        for (const auto& change : smf->tempos) {
            // A tempo that is not finite or lies outside 5 to 1000 BPM is skipped, not clamped, so
            // the tempo before it goes on.
            if (!std::isfinite(change.bpm) || change.bpm < 5.0 || change.bpm > 1000.0) continue;
            (void)session.tempo.set_tempo(std::max<std::int64_t>(change.tick, 0), change.bpm);
        }
        for (const auto& change : smf->meters)
            (void)session.tempo.set_meter(change.tick, change.numerator, change.denominator);
        // The clips already on tracks that follow the tempo keep their musical
        // places, as after a tempo command: earlier MIDI clips would otherwise
        // end before their notes do.
        edit::follow_tempo_change(session, before);
    }
    const std::uint32_t rate = session.sample_rate.hz;
    // Worked out after the tempo changes are in, so that start and end of the clips are measured
    // on the same map.
    const time::Tick start_tick = session.tempo.samples_to_ticks(at, rate);

    std::vector<model::TrackId> out;
    // A file may hold thousands of tracks of one name: one adder names and
    // places them all, each at a cost that does not grow with those before.
    model::TrackAdder adder(session);
    std::size_t k = 0;
    for (const auto& file_track : smf->tracks) {
        // Counts every track of the file, those without notes too: if the first is empty, an
        // unnamed second one is called "MIDI 2".
        ++k;
        const midi::Sequence& seq = file_track.sequence;
        if (seq.notes.empty()) continue;
        bool blank = true;
        for (char c : file_track.name)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') blank = false;
        const std::string name = blank ? fmt::format("MIDI {}", k) : file_track.name;

        const auto [id, place] = adder.add(model::TrackKind::Instrument, model::ChannelFormat::Stereo, name);
        // Channels count from 0, so 9 is MIDI channel 10, the percussion channel of General MIDI.
        // One note on another channel makes the track a melodic one.
        const bool drums =
            std::all_of(seq.notes.begin(), seq.notes.end(), [](const midi::Note& n) { return n.channel == 9; });
        std::int64_t content = 1;
        // The content lasts to the end of the latest note or to the last controller event. A note
        // at tick 480 lasting 240 and a controller at 960 give 960.
        for (const auto& n : seq.notes) content = std::max(content, base::sat_add(n.start, n.length));
        for (const auto& e : seq.ctrls) content = std::max(content, e.tick);
        // The end is converted as an absolute tick and `at` taken off afterwards, because tempo
        // changes inside the clip make its length depend on where it starts.
        const std::int64_t end_sample =
            nearest_sample(session.tempo.ticks_to_samples(base::sat_add(start_tick, content), rate));
        const std::int64_t length = std::max<std::int64_t>(base::sat_sub(end_sample, at), 1);

        midi::Sequence copy;
        copy.notes = seq.notes;
        copy.ctrls = seq.ctrls;
        model::Clip clip =
            new_clip(session, name, at, length, model::ClipContent::Midi{model::Cow<midi::Sequence>(std::move(copy))});
        // The track is new and empty, so its one clip is laid as placing it
        // would lay it, reached by its place: asking for it by id makes the
        // session's track table again every few tracks added.
        model::Track& track = session.tracks.mut(place).mut();
        track.instrument = model::Insert::make(drums ? "drum_synth" : "subtractive_synth");
        if (model::Playlist* playlist = track.active_mut()) playlist->clips.push_back(std::move(clip));
        out.push_back(id);
    }
    return out;
}

IoResult<json::Value> import_video_bytes(Engine& engine, std::string_view path, std::vector<std::uint8_t> bytes,
                                         std::int64_t at) {
    const std::string stem = file_stem(path).value_or("Video");
    const std::string extension = file_extension(path).value_or("mp4");
    // The sound decoder is given "mp4" for a QuickTime file too.
    const std::string hint = extension == "mov" ? std::string("mp4") : extension;

    // One copy of the bytes serves the movie probe and the sound decoder.
    const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // After the block below exactly one of these two is set, which is why video_error is read
    // without a test when info is empty.
    std::optional<video::MovieInfo> info;
    std::optional<video::VideoError> video_error;
    {
        auto movie = video::Movie::open_source(std::make_shared<video::isobmff::MemorySource>(shared));
        if (movie) {
            info = movie->info();
        } else {
            video_error = movie.error();
        }
    }

    // The sound always gets a new track. "Trailer.mov" is passed as "Trailer audio.mp4", so source
    // and track are called "Trailer audio" and the ending picks the decoder. A failure here does
    // not end the import.
    auto sound = import_audio_bytes(engine, fmt::format("{} audio.{}", stem, hint), std::span(*shared),
                                    std::string(path), false, model::TrackId{}, at);
    std::optional<std::string> sound_error;
    if (!sound) sound_error = sound.error().message();

    // Without a picture the sound alone still counts as success; only when both fail is there an
    // error, and it carries both reasons.
    if (!info) {
        const std::string video_text = video_error->message();
        if (!sound)
            return std::unexpected(
                EngineError::io(fmt::format("{}: {}; no usable audio stream ({})", path, video_text, *sound_error)));
        engine.message(fmt::format("{}: imported the audio; no picture ({})", stem, video_text));
        json::Value out = json::Value::object();
        out["audio"] = *sound;
        out["video"] = nullptr;
        out["video_error"] = video_text;
        return out;
    }

    model::Session& session = engine.session_mut();
    const double rate = static_cast<double>(session.sample_rate.hz);
    const double product = info->duration * rate;
    // A duration that is not finite leaves the clip one sample long. Otherwise 10.5 seconds at
    // 48000 Hz give 504000 samples, capped at 172800 seconds, which is 48 hours.
    std::int64_t length = 1;
    if (std::isfinite(product))
        length = std::clamp<std::int64_t>(nearest_sample(product), 1, nearest_sample(rate * 172800.0));

    model::VideoSource source;
    source.id = model::SourceId{session.alloc_id()};
    // Unlike the clip and track names, the source's name keeps its extension.
    source.name = last_name(path)
                      .and_then([](std::string n) -> std::optional<std::string> {
                          if (!valid_utf8(n)) return std::nullopt;
                          return n;
                      })
                      .value_or("movie");
    {
        std::error_code ec;
        // canonical() makes the path absolute and resolves links; it fails when the file is not
        // there, and the path is then kept as given.
        const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
        source.path = ec ? std::string(path) : path_text(canonical);
    }
    source.width = info->width;
    source.height = info->height;
    source.frame_rate = info->frame_rate;
    source.duration = info->duration;
    source.codec = info->codec;
    const model::SourceId source_id = source.id;
    session.videos.push_back(std::move(source));

    std::optional<model::TrackId> track;
    // Only the first Video track is considered: the clip goes there if its range is free, and the
    // loop ends either way, so a second Video track is not tried.
    for (const auto& handle : session.tracks) {
        if (handle->kind != model::TrackKind::Video) continue;
        const model::Playlist* p = handle->active();
        const std::int64_t end = base::sat_add(at, length);
        const bool overlaps = p != nullptr && std::any_of(p->clips.begin(), p->clips.end(), [&](const model::Clip& c) {
                                  return edit::lays_over(c, at, end);
                              });
        if (!overlaps) track = handle->id;
        break;
    }
    if (!track) {
        track = session.add_track(model::TrackKind::Video, model::ChannelFormat::Mono, stem);
        // add_track leaves the order to the session, so the new track is looked up by id and
        // turned to the front: A, B, V becomes V, A, B, with the others in their old order.
        const auto all = session.tracks.mut_range();
        auto it = std::find_if(all.begin(), all.end(), [&](const model::Cow<model::Track>& t) { return t->id == *track; });
        std::rotate(all.begin(), it, it + 1);
    }
    model::Clip clip = new_clip(session, stem, at, length, model::ClipContent::Video{source_id, 0});
    const model::ClipId clip_id = clip.id;
    edit::place_clip(session, *track, std::move(clip));

    // The clip is placed even when its pictures cannot be decoded; the user is only told.
    if (!info->decodable)
        engine.message(fmt::format("{}: {} pictures cannot be shown yet; the Video track shows the clip only", stem,
                                   info->codec_detail));
    if (sound_error) engine.message(fmt::format("{}: no usable audio stream ({})", stem, *sound_error));

    json::Value video = json::Value::object();
    video["track"] = track->value;
    video["clip"] = clip_id.value;
    video["source"] = source_id.value;
    video["length"] = length;
    // The movie's details come as JSON text and are parsed so that they nest as an object, not as
    // a string.
    video["info"] = json::Value::parse(info->to_json());
    json::Value out = json::Value::object();
    out["video"] = std::move(video);
    // Both keys are present in this answer, and exactly one of them is null.
    out["audio"] = sound ? *sound : json::Value(nullptr);
    out["audio_error"] = sound_error ? json::Value(*sound_error) : json::Value(nullptr);
    return out;
}

}  // namespace quorvane::engine::io

/*
 * Renders single clips and whole tracks into new audio, inside the session or as files, and turns
 * MIDI tracks into the bytes of a MIDI file. The two edits follow one order: check and read the
 * current session, render, and only then ask the engine for a writable one, so a refusal leaves it
 * as it was. The exports take the engine as const, and stems work on a private copy of the session
 * per track. Audio files are written one by one as they are rendered, so an error partway leaves
 * the earlier ones in the folder.
 */
#include "engine/renders/render_tracks.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/file.h"
#include "base/numeric.h"
#include "base/utf8.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/renders/render.h"
#include "engine/io/save.h"
#include "engine/session_access.h"
#include "midi/smf.h"
#include "model/session.h"

namespace quorvane::engine::renders {

namespace fs = std::filesystem;

namespace {

// Walked as every output's folder: another user's link in a shared sticky
// folder is refused, never followed to make folders where it leads. Each file
// is then written by io::write_file, which walks its path again.
io::IoResult<void> make_folder(const fs::path& folder) {
    if (auto made = base::open_folder(folder, true); !made)
        return std::unexpected(EngineError::io(fmt::format("{}: {}", io::path_text(folder), made.error().message())));
    return {};
}

model::Cow<model::Track>* handle_of(model::Session& s, model::TrackId id) { return s.tracks.find_mut(id); }

std::int64_t last_clip_end(const model::Track& t) {
    std::int64_t last = 0;
    if (const auto* clips = active_clips(t))
        for (const auto& c : *clips) last = std::max(last, c.end());
    return last;
}

}  // namespace

bool render_clip_gain(Engine& engine, MixRenderer& renderer, model::ClipId clip_id) {
    const model::ClipId one[] = {clip_id};
    return render_clip_gain(engine, renderer, clip_places(engine.session(), one).front());
}

bool render_clip_gain(Engine& engine, MixRenderer& renderer, std::optional<ClipPlace> at) {
    if (!at) return false;
    const model::Session& now = engine.session();
    const ClipHit hit = std::make_pair(&track_at(now, *at), &clip_at(now, *at));
    if (hit->second->content.audio() == nullptr) return false;
    // A render cut short would leave the clip playing silence past the cut.
    if (hit->second->length > clip_render_frames(*hit->first)) return false;
    const model::TrackId track = hit->first->id;
    // Held by value, since its name is still read after the session is opened for writing.
    const model::Clip original = *hit->second;

    // A private copy whose track plays only this clip, without its fades.
    model::Session copy = now;
    model::Clip alone = original;
    // The clip in the session keeps its fades and goes on applying them, so fades in the rendered
    // audio would sound twice.
    alone.fade_in = edit::kNoFade;
    alone.fade_out = edit::kNoFade;
    handle_of(copy, track)->mut().active_mut()->clips = {alone};

    audio_io::AudioBuffer buffer;
    buffer.channels = renderer.render_clips(copy, track, original.start, original.end());
    buffer.sample_rate = sample_rate_of(now);

    model::Session& s = engine.session_mut();
    const auto source = io::add_source(s, fmt::format("{}_gain", original.name), std::move(buffer), std::nullopt,
                                   audio_io::FileFormat::Wav);
    // The place was found before rendering; a step in between that moved tracks or clips would
    // make it point at another clip.
    model::Clip* c = &clip_at_mut(s, *at);
    // The source now starts at the clip's own start, and its sound already holds the gain,
    // envelope and stretch. Leaving any of these in place would apply it a second time.
    c->content = model::AudioContent{source, 0};
    c->gain_db = 0.0f;
    c->gain_env.clear();
    c->stretch = 1.0;
    return true;
}

// Prints a track's pre-fader sound to a new audio track beside it, then hides the old one and
// makes it inactive without removing its clips. Refuses, with nothing changed, other kinds of
// track, a track without clips and a render that would be cut short.
std::optional<model::TrackId> commit_track(Engine& engine, MixRenderer& renderer, model::TrackId track) {
    const model::Session& now = engine.session();
    const model::Track* t = find_track(now, track);
    if (t == nullptr) return std::nullopt;
    using K = model::TrackKind;
    if (t->kind != K::Audio && t->kind != K::Aux && t->kind != K::Instrument && t->kind != K::Folder)
        return std::nullopt;
    const auto* clips = active_clips(*t);
    if (clips == nullptr || clips->empty()) return std::nullopt;
    const std::int64_t content = last_clip_end(*t);
    if (content < 1) return std::nullopt;
    // Two seconds past the last clip are rendered as well, so that sound ringing on after it is
    // kept: at 48 kHz, clips ending at 480000 give 576000 samples.
    const std::int64_t render_end = base::sat_add(content, 2 * static_cast<std::int64_t>(sample_rate_of(now)));
    // Instruments render on at least two channels; a longer render would be
    // cut short and the committed track would lose its end.
    if (render_end > kRenderSampleLimit / static_cast<std::int64_t>(std::max<std::size_t>(clip_render_channels(*t), 2)))
        return std::nullopt;
    const std::string name = fmt::format("{}.cm", t->name);
    // Copied now because the track list is changed below, before these settings are used.
    const model::Mixer mixer = t->mixer;

    audio_io::AudioBuffer buffer;
    buffer.channels = renderer.render_track_pre_fader(now, track, 0, render_end);
    buffer.sample_rate = sample_rate_of(now);
    // Read before the buffer is moved from, after which its channels can no longer be counted on.
    const bool wide = buffer.channels.size() > 1;

    model::Session& s = engine.session_mut();
    const auto source = io::add_source(s, name, std::move(buffer), std::nullopt, audio_io::FileFormat::Wav);
    const auto added = s.add_track(K::Audio, wide ? model::ChannelFormat::Stereo : model::ChannelFormat::Mono, name);

    // Stand directly after the committed track.
    auto from = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const auto& h) { return h->id == added; });
    // Erasing invalidates iterators, so the handle is copied out first and the neighbour is
    // searched for only afterwards.
    auto moved = *from;
    s.tracks.erase(from);
    auto after = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const auto& h) { return h->id == track; });
    auto placed = s.tracks.insert(after + 1, std::move(moved));

    auto& fresh = s.tracks.mut(placed.index()).mut();
    // The render left the fader out, so the new track has to carry the volume, output and sends
    // itself.
    fresh.mixer.volume_db = mixer.volume_db;
    fresh.mixer.output = mixer.output;
    fresh.mixer.sends = mixer.sends;
    model::Clip clip;
    clip.id = model::ClipId{s.alloc_id()};
    clip.name = name;
    clip.start = 0;
    clip.length = std::max<std::int64_t>(render_end, 1);
    clip.content = model::AudioContent{source, 0};
    clip.fade_in = edit::kNoFade;
    clip.fade_out = edit::kNoFade;
    fresh.active_mut()->clips.push_back(std::move(clip));

    auto& committed = handle_of(s, track)->mut();
    committed.hidden = true;
    committed.inactive = true;
    return added;
}

// Renders the main mix once per track with only that track soloed, so each stem passes through the
// main mix's output like a full bounce. Muted and inactive tracks get no file and raise no error.
std::expected<std::vector<std::string>, EngineError> bounce_stems_with(const Engine& engine, MixRenderer& renderer,
                                                                       const fs::path& folder, std::int64_t start,
                                                                       std::int64_t end,
                                                                       const audio_io::EncodeOptions& options,
                                                                       bool fold_down) {
    const model::Session& now = engine.session();
    const auto channels = static_cast<std::int64_t>(std::max<std::size_t>(bounce_channels(now, std::nullopt), 1));
    const std::int64_t most = kRenderSampleLimit / channels;
    if (base::sat_sub(end, start) > most)
        return std::unexpected(EngineError::failed(
            fmt::format("stems of {} channels are limited to {} samples", channels, most)));
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());

    const char* ext = options.format == audio_io::FileFormat::Aiff   ? "aif"
                      : options.format == audio_io::FileFormat::Flac ? "flac"
                                                                     : "wav";
    const std::string session_name = io::sanitize_name(now.name);
    std::map<std::string, int> used;
    std::vector<std::string> out;
    for (const auto& h : now.tracks) {
        const model::Track& t = *h;
        using K = model::TrackKind;
        if (t.kind != K::Audio && t.kind != K::Midi && t.kind != K::Instrument) continue;
        if (t.inactive || t.mixer.mute) continue;

        model::Session solo = now;
        // A track is opened for writing only when its solo flag has to change; solos already set
        // on other tracks are cleared in the copy, or they would sound in this stem too.
        for (std::size_t i = 0; i < solo.tracks.size(); ++i)
            if (const auto& other = solo.tracks[i]; other->mixer.solo != (other->id == t.id))
                solo.tracks.mut(i).mut().mixer.solo = other->id == t.id;
        const RenderedMix mix = render_bounce(solo, renderer, start, end, fold_down, std::nullopt);
        auto bytes = encode_render(mix, sample_rate_of(now), options);
        if (!bytes) return std::unexpected(bytes.error());

        std::string stem = fmt::format("{} - {}", session_name, io::sanitize_name(t.name));
        // Each name is cut to fit a file name, but the two together may not:
        // cut between characters, leaving room for "-N" and the extension.
        stem.resize(base::utf8_prefix_length(stem, 230));
        // Tracks whose names sanitize alike would overwrite each other.
        const int n = ++used[stem];
        if (n > 1) stem = fmt::format("{}-{}", stem, n);
        const fs::path path = folder / fmt::format("{}.{}", stem, ext);
        if (auto w = io::write_file(path, *bytes); !w) return std::unexpected(w.error());
        out.push_back(io::path_text(path));
    }
    return out;
}

// Builds a file with one track per chosen MIDI or instrument track and times in ticks from the
// session's start. Notes are stored relative to their clip, so each clip's start is converted to
// ticks and added: a note at tick 240 in a clip starting at tick 1920 lands on 2160.
std::expected<std::vector<std::uint8_t>, EngineError> export_midi(
    const Engine& engine, const std::optional<std::vector<model::TrackId>>& tracks) {
    const model::Session& s = engine.session();
    const std::uint32_t rate = sample_rate_of(s);
    const auto ticks = [&](std::int64_t samples) {
        const double t = s.tempo.samples_to_ticks_real(samples, rate);
        return base::saturating_round(t);
    };

    midi::Smf smf;
    for (const auto& h : s.tracks) {
        const model::Track& t = *h;
        if (t.kind != model::TrackKind::Midi && t.kind != model::TrackKind::Instrument) continue;
        if (tracks && std::find(tracks->begin(), tracks->end(), t.id) == tracks->end()) continue;
        midi::SmfTrack out;
        out.name = t.name;
        if (const auto* clips = active_clips(t))
            for (const auto& c : *clips) {
                const auto* m = c.content.midi();
                if (m == nullptr) continue;
                const std::int64_t shift = ticks(c.start);
                // Taken by value, so the shift does not reach the clip's own sequence.
                for (auto note : m->sequence->notes) {
                    note.start = base::sat_add(note.start, shift);
                    out.sequence.notes.push_back(note);
                }
                for (auto e : m->sequence->ctrls) {
                    e.tick = base::sat_add(e.tick, shift);
                    out.sequence.ctrls.push_back(e);
                }
            }
        // Clips are appended one after another, so events of overlapping clips can be out of time
        // order until sorted.
        out.sequence.sort();
        smf.tracks.push_back(std::move(out));
    }
    // Reported only when tracks were named; an export of the whole session may hold just tempos,
    // meters and markers.
    if (tracks && smf.tracks.empty())
        return std::unexpected(EngineError::bad_params("file.export_midi", "none of the requested tracks hold MIDI"));

    for (const auto& tempo : s.tempo.tempos) smf.tempos.push_back(midi::TempoChange{tempo.tick, tempo.bpm});
    // The values are narrowed to one byte: 7 stays 7, while 300 becomes 4 instead of wrapping to
    // 44.
    const auto byte = [](std::uint32_t v) { return static_cast<std::uint8_t>(v >= 256 ? 4 : v); };
    for (const auto& m : s.tempo.meters)
        smf.meters.push_back(midi::MeterChange{m.tick, byte(m.numerator), byte(m.denominator)});
    for (const auto& marker : s.markers) smf.markers.push_back(midi::Marker{ticks(marker.start), marker.name});
    smf.format = 1;
    auto bytes = midi::smf::write_smf(smf);
    if (!bytes) return std::unexpected(EngineError::io(bytes.error().message()));
    return std::move(*bytes);
}

// Writes each clip found as its own 24-bit WAV and answers how many were written. Ids that match
// no clip are skipped and not counted, while a clip too long for one render ends the export with
// an error.
std::expected<std::size_t, EngineError> export_clips(const Engine& engine, MixRenderer& renderer,
                                                     std::span<const model::ClipId> clips, const fs::path& folder) {
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
    const model::Session& s = engine.session();
    audio_io::EncodeOptions options;
    options.format = audio_io::FileFormat::Wav;
    options.pcm = audio_io::PcmFormat::Int24;
    options.dither = false;
    std::size_t written = 0;
    for (const auto& hit : find_clips(s, clips)) {
        if (!hit) continue;
        const model::Clip& c = *hit->second;
        if (c.length > clip_render_frames(*hit->first))
            return std::unexpected(EngineError::failed(
                fmt::format("clip `{}` is longer than one render holds ({} samples)", c.name, clip_render_frames(*hit->first))));
        audio_io::AudioBuffer buffer;
        buffer.channels = renderer.render_clips(s, hit->first->id, c.start, c.end());
        buffer.sample_rate = sample_rate_of(s);
        auto bytes = audio_io::encode(buffer, options);
        if (!bytes) return std::unexpected(EngineError::io(bytes.error().message()));

        const std::string stem = io::sanitize_name(c.name);
        fs::path path = folder / fmt::format("{}.wav", stem);
        // Names already taken are passed over: with Kick.wav present the name becomes Kick-2.wav,
        // then Kick-3.wav, and once Kick-9999.wav is taken too the export gives up. Two exported
        // clips of one name part ways here as well, since the first file is already there.
        for (int n = 2; fs::exists(path); ++n) {
            if (n > 9999)
                return std::unexpected(
                    EngineError::io(fmt::format("{}: too many files named {}", io::path_text(folder), stem)));
            path = folder / fmt::format("{}-{}.wav", stem, n);
        }
        if (auto w = io::write_file(path, *bytes); !w) return std::unexpected(w.error());
        ++written;
    }
    return written;
}

}  // namespace quorvane::engine::renders

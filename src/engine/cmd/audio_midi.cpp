// Audio as MIDI: the track's clips rendered over the range, mixed to one
// channel, turned into notes by the pitch tracker and put on the clipboard as
// one MIDI clip. Every failure comes before the clipboard is touched.
#include "engine/cmd/audio_midi.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "dsp/pitch_detect.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/renders/render.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::audio_midi {

namespace {

constexpr std::string_view kMixEngine = "the mix engine";

// Averages the channels, so samples of 0.8 and 0.4 give 0.6. The first channel sets the length,
// and a shorter channel counts as silence past its end but still counts in the divisor.
std::vector<float> mono(const RenderedAudio& audio) {
    if (audio.empty()) return {};
    std::vector<float> out(audio.front().size(), 0.0f);
    const auto channels = static_cast<float>(std::max<std::size_t>(audio.size(), 1));
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0.0f;
        for (const auto& c : audio) sum += i < c.size() ? c[i] : 0.0f;
        out[i] = sum / channels;
    }
    return out;
}

CommandResult audio_as_midi(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    // Only the first of the given tracks is used.
    const model::TrackId track = tracks->front();
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    if (!(range->start < range->end)) return std::unexpected(bad(id, "select some audio first"));
    const model::Session& session = engine.session();
    const model::Track* t = find_track(session, track);
    if (t == nullptr || t->kind != model::TrackKind::Audio)
        return std::unexpected(bad(id, "select audio on an audio track"));
    // The mix service is checked before any rendering, so its absence is an error result and the
    // clipboard stays as it was.
    auto mix = need(engine.services.mix, id, kMixEngine);
    if (!mix) return std::unexpected(mix.error());

    // From here on the bounded range counts, not the requested one: it sets the clip length, the
    // tick origin and the source position.
    const time::Range bounded = renders::bounded_to_track(session, track, range->start, range->end);
    const std::int64_t a = bounded.start;
    const std::int64_t length = base::sat_sub(bounded.end, bounded.start);
    const std::uint32_t rate = sample_rate_of(session);
    const auto& tempo = tempo_of(session);
    const auto samples = mono((*mix)->render_clips(session, track, bounded.start, bounded.end));
    const auto detected = dsp::pitch_detect::audio_to_notes(samples, static_cast<float>(rate));

    midi::Sequence sequence;
    const time::Tick origin = tempo.samples_to_ticks(a, rate);
    for (const auto& d : detected) {
        // Turns an offset in the rendered audio into a tick by way of its timeline position, since
        // the tempo may change along the range: offset 24000 in a range starting at 48000 is
        // looked up at 72000. The offset is clamped before the cast so that it cannot turn
        // negative.
        const auto at = [&](std::uint64_t offset) {
            const auto off = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, base::kI64Max));
            return tempo.samples_to_ticks(base::sat_add(a, off), rate);
        };
        const time::Tick s = at(d.start);
        const time::Tick e = at(d.end);
        midi::Note note;
        // Starts are relative to the clip, hence the subtraction of the origin. A note whose two
        // ends land on the same tick still gets a length of 1.
        note.start = std::max<std::int64_t>(base::sat_sub(s, origin), 0);
        note.length = std::max<std::int64_t>(base::sat_sub(e, s), 1);
        note.pitch = d.pitch;
        note.velocity = d.velocity;
        note.release_velocity = 64;
        note.channel = 0;
        sequence.notes.push_back(note);
    }
    sequence.sort();
    // The count is taken now because the sequence is moved into the clip below.
    const std::size_t count = sequence.notes.size();

    // The new board is filled in full before it replaces the old one, so clip gain, effects and
    // markers from an earlier copy do not survive.
    Clipboard board;
    board.clips = {{model::Clip::midi("Audio as MIDI", length, std::move(sequence))}};
    // One empty list of lanes, to match the one track in clips.
    board.automation = {{}};
    board.length = length;
    // Recording the origin and tempo map lets a paste on a track in ticks keep the ticks spanned
    // here.
    board.source = copy_source(session, a);
    engine.clipboard = std::move(board);

    json::Value out = json::Value::object();
    out["notes"] = count;
    out["length"] = length;
    return out;
}

}  // namespace

// The list is static because the returned span does not own it.
std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"edit.copy_audio_as_midi", audio_as_midi},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::audio_midi

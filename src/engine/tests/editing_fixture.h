/*
 * Builds a session in memory and reads it back in forms that a test can compare. Sheet owns the
 * session and its one source; its calls add tracks and clips and hand back ids, which the free
 * functions take to find the same things again in that session or in another state of it. Ids are
 * the link because adding to a playlist and sorting it can move the clip objects.
 */
#pragma once
// Sessions for the clip-editing tests: tracks whose clips are given as spans,
// audio clips playing a source of known length, MIDI clips with notes, and a
// compact picture of a playlist to compare against.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/session_access.h"
#include "model/session.h"

namespace quorvane::engine::test {

struct Span {
    std::int64_t start = 0;
    std::int64_t length = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// The second number is the length, not the end: Span{100, 50} prints as [100+50].
inline std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "[" << s.start << "+" << s.length << "]";
}

// A session at 48 kHz and 120 bpm with one source of `source_frames` frames.
struct Sheet {
    model::Session session = model::Session::make_default();
    model::SourceId source;

    explicit Sheet(std::uint64_t source_frames = 1'000'000) {
        source = model::SourceId{session.alloc_id()};
        model::Source src;
        src.id = source;
        src.name = "take";
        src.path = "Audio Files/take.wav";
        src.channels = 1;
        src.frames = source_frames;
        src.sample_rate = 48000;
        session.sources.mut().push_back(src);
    }

    // Each clip's source offset equals its start, so the span {1000, 500} plays the source from
    // frame 1000. After an edit, a clip's offset therefore still tells where its audio first
    // stood.
    model::TrackId track(const std::vector<Span>& spans = {}) {
        const auto id = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        for (const auto& s : spans) audio(id, s.start, s.length, s.start);
        return id;
    }

    // The reference points into the session's own playlist, so writes through it change the
    // session at once. An unknown track throws.
    model::Playlist& playlist(model::TrackId t) {
        for (auto& h : session.tracks.mut_range())
            if (h->id == t) return *h.mut().active_mut();
        throw std::runtime_error("no track");
    }

    // An audio clip playing the source from `offset`.
    model::ClipId audio(model::TrackId t, std::int64_t start, std::int64_t length, std::int64_t offset = 0) {
        model::Clip c;
        c.id = model::ClipId{session.alloc_id()};
        c.name = "c" + std::to_string(c.id.value);
        c.start = start;
        c.length = length;
        c.content = model::AudioContent{source, offset};
        playlist(t).clips.push_back(c);
        // The playlist is sorted after each insertion, so clips may be added in any order. The id
        // is returned from the local copy, as the stored clip may have moved.
        playlist(t).sort();
        return c.id;
    }

    // A MIDI clip whose notes start at these ticks (pitch 60 + index).
    model::ClipId midi(model::TrackId t, std::int64_t start, std::int64_t length, const std::vector<std::int64_t>& ticks) {
        midi::Sequence seq;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            midi::Note n;
            n.pitch = static_cast<std::uint8_t>(60 + i);
            n.start = ticks[i];
            n.length = 480;
            seq.notes.push_back(n);
            // Every note gets a controller event at its own tick with the note's index as value.
            // Ticks {0, 960} give pitches 60 and 61 and values 0 and 1, so both kinds can be
            // paired up after an edit.
            midi::CtrlEvent e;
            e.tick = ticks[i];
            e.value = static_cast<std::int32_t>(i);
            seq.ctrls.push_back(e);
        }
        model::Clip c = model::Clip::midi("m", length, std::move(seq));
        c.id = model::ClipId{session.alloc_id()};
        c.start = start;
        playlist(t).clips.push_back(c);
        playlist(t).sort();
        return c.id;
    }
};

// The track must exist and have an active playlist. The reference is into the session, so it must
// not outlive it.
inline const std::vector<model::Clip>& clips_of(const model::Session& s, model::TrackId t) {
    return s.track(t)->active()->clips;
}

inline std::vector<Span> spans(const model::Session& s, model::TrackId t) {
    std::vector<Span> out;
    for (const auto& c : clips_of(s, t)) out.push_back(Span{c.start, c.length});
    return out;
}

inline const model::Clip& clip_in(const model::Session& s, model::ClipId id) {
    auto hit = find_clip(s, id);
    if (!hit) throw std::runtime_error("no clip " + std::to_string(id.value));
    return *hit->second;
}

// For MIDI clips only. The ticks come as the sequence stores them, without the clip's start added.
inline std::vector<std::int64_t> note_starts(const model::Clip& c) {
    std::vector<std::int64_t> out;
    for (const auto& n : c.content.midi()->sequence->notes) out.push_back(n.start);
    return out;
}

inline std::vector<std::int64_t> ctrl_ticks(const model::Clip& c) {
    std::vector<std::int64_t> out;
    for (const auto& e : c.content.midi()->sequence->ctrls) out.push_back(e.tick);
    return out;
}

// 120 bpm at 48 kHz: 25 samples per tick.
inline constexpr std::int64_t kSamplesPerTick = 25;

}  // namespace quorvane::engine::test

#include "engine/session_access.h"

#include <algorithm>
#include <utility>

namespace quorvane::engine {

namespace {

template <class T>
void unshare(model::Cow<T>& handle) {
    handle = model::Cow<T>(T(*handle));
}

void deep_clip(model::Clip& clip) {
    if (auto* midi = clip.content.midi()) unshare(midi->sequence);
}

void deep_insert(model::Insert& insert) {
    unshare(insert.params);
    if (insert.state) unshare(*insert.state);
}

void deep_track(model::Track& track) {
    for (auto& playlist : track.playlists) {
        unshare(playlist);
        for (auto& clip : playlist.mut().clips) deep_clip(clip);
    }
    for (auto& slot : track.mixer.inserts)
        if (slot) deep_insert(*slot);
    if (track.instrument) deep_insert(*track.instrument);
    for (auto& lane : track.automation) unshare(lane.points);
}

}  // namespace

std::optional<std::pair<const model::Track*, const model::Clip*>> find_clip(const model::Session& s,
                                                                            model::ClipId id) {
    for (const auto& track : s.tracks) {
        const model::Playlist* p = track->active();
        if (p == nullptr) continue;
        for (const auto& clip : p->clips)
            if (clip.id == id) return std::make_pair(&*track, &clip);
    }
    return std::nullopt;
}

bool has_source(const model::Session& s, model::SourceId id) {
    return std::any_of(s.sources->begin(), s.sources->end(), [&](const model::Source& src) { return src.id == id; });
}

model::Clip* find_clip_mut(model::Session& s, model::ClipId id) {
    for (std::size_t t = 0; t < s.tracks.size(); ++t) {
        const model::Playlist* p = s.tracks[t]->active();
        if (p == nullptr) continue;
        for (std::size_t i = 0; i < p->clips.size(); ++i) {
            if (p->clips[i].id != id) continue;
            // Found by reading; only now is the path cloned.
            return &s.tracks.mut(t).mut().active_mut()->clips[i];
        }
    }
    return nullptr;
}

model::Session deep_copy(const model::Session& s) {
    model::Session out = s;
    for (auto& track : out.tracks.mut_range()) {
        unshare(track);
        deep_track(track.mut());
    }
    unshare(out.sources);
    unshare(out.edit.flags);
    unshare(out.edit.values);
    unshare(out.midi_originals);
    for (auto& [clip, sequence] : out.midi_originals.mut()) unshare(sequence);
    model::SourcePool pool;
    for (const auto& [id, audio] : s.pool) pool.insert(id, audio);
    out.pool = std::move(pool);
    return out;
}

}  // namespace quorvane::engine

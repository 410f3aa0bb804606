/*
 * Finds clips by id on the active playlists of a session, opens them for writing, and makes a
 * fully separate copy of a session. The searches read through const access, so looking for a clip
 * clones nothing; the writing calls then follow the track and clip indices found through the
 * copy-on-write handles. Indices carry over from reading to writing because a clone keeps the
 * order of tracks and clips, while a pointer got by reading may be left on the old shared value.
 */
#include "engine/session_access.h"

#include <algorithm>
#include <utility>

namespace quorvane::engine {

namespace {

// Puts a copy of the value into a new handle. Only this one level is separated: handles inside the
// copied value still share theirs, so the deep_ helpers have to go on inward.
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

std::vector<std::optional<ClipPlace>> clip_places(const model::Session& s, std::span<const model::ClipId> ids) {
    std::vector<std::optional<ClipPlace>> out(ids.size());
    if (ids.empty()) return out;
    // The ids sorted with their positions: a clip's id is looked up by halving.
    std::vector<std::pair<std::uint64_t, std::size_t>> wanted;
    wanted.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) wanted.emplace_back(ids[i].value, i);
    // Pairs sort by id, then by position, so a repeated id forms one run: ids 7, 3, 7 become (3,
    // 1), (7, 0), (7, 2).
    std::sort(wanted.begin(), wanted.end());
    // Counts distinct ids, not entries, because one clip settles a whole run: 7, 3, 7 gives 2.
    std::size_t left = 1;
    for (std::size_t i = 1; i < wanted.size(); ++i)
        if (wanted[i].first != wanted[i - 1].first) ++left;
    const std::uint64_t lo = wanted.front().first;
    const std::uint64_t hi = wanted.back().first;
    for (std::size_t t = 0; t < s.tracks.size(); ++t) {
        const model::Playlist* p = s.tracks[t]->active();
        if (p == nullptr) continue;
        for (std::size_t k = 0; k < p->clips.size(); ++k) {
            const std::uint64_t id = p->clips[k].id.value;
            if (id < lo || id > hi) continue;
            // Position 0 sorts before any other, so this lands on the first entry of the id's run.
            // If that entry already has a place, an earlier clip took the id.
            auto it = std::lower_bound(wanted.begin(), wanted.end(), std::pair<std::uint64_t, std::size_t>{id, 0});
            if (it == wanted.end() || it->first != id || out[it->second]) continue;
            // The first clip of an id is the one found, as by find_clip.
            for (; it != wanted.end() && it->first == id; ++it) out[it->second] = ClipPlace{t, k};
            // Every id found: the rest of the session need not be read.
            if (--left == 0) return out;
        }
    }
    return out;
}

std::vector<ClipHit> find_clips(const model::Session& s, std::span<const model::ClipId> ids) {
    const auto places = clip_places(s, ids);
    std::vector<ClipHit> out(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (!places[i]) continue;
        out[i] = std::make_pair(&track_at(s, *places[i]), &clip_at(s, *places[i]));
    }
    return out;
}

ClipHit find_clip_on(const model::Session& s, std::size_t track, model::ClipId id) {
    // An index out of range, a track without an active playlist and a clip gone from the track all
    // fall through to the full search.
    if (track < s.tracks.size()) {
        const model::Track& t = *s.tracks[track];
        if (const model::Playlist* p = t.active()) {
            const auto it =
                std::find_if(p->clips.begin(), p->clips.end(), [&](const model::Clip& c) { return c.id == id; });
            if (it != p->clips.end()) return std::make_pair(&t, &*it);
        }
    }
    return find_clip(s, id);
}

std::vector<model::Clip*> clips_mut(model::Session& s, std::span<const std::optional<ClipPlace>> places) {
    // Each track's clips for writing, cloned at most once: every clone is
    // made before the first pointer is.
    std::vector<std::size_t> touched;
    for (const auto& place : places)
        if (place) touched.push_back(place->track);
    // Sorted and without repeats, each track is opened once: places on tracks 4, 1, 4 leave 1, 4.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::vector<model::Clip*> bases(touched.size());
    for (std::size_t i = 0; i < touched.size(); ++i)
        bases[i] = s.tracks.mut(touched[i]).mut().active_mut()->clips.data();
    std::vector<model::Clip*> out(places.size(), nullptr);
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (!places[i]) continue;
        // The rank of the track in `touched` is also its index in `bases`: with 1, 4 touched,
        // track 4 uses bases[1].
        const auto at = std::lower_bound(touched.begin(), touched.end(), places[i]->track) - touched.begin();
        out[i] = bases[static_cast<std::size_t>(at)] + places[i]->clip;
    }
    return out;
}

// Nothing is checked here: the place must name an existing track with an active playlist that
// holds the clip index.
model::Clip& clip_at_mut(model::Session& s, ClipPlace p) {
    return s.tracks.mut(p.track).mut().active_mut()->clips[p.clip];
}

std::vector<model::Clip*> find_clips_mut(model::Session& s, std::span<const model::ClipId> ids) {
    const auto places = clip_places(s, ids);
    return clips_mut(s, places);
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
        // The track gets its own value first, so that what deep_track then separates belongs to
        // the copy and not to `s`.
        unshare(track);
        deep_track(track.mut());
    }
    unshare(out.sources);
    unshare(out.edit.flags);
    unshare(out.edit.values);
    unshare(out.midi_originals);
    // Separating the map copied its sequence handles, which still share their values with the
    // original.
    for (auto& [clip, sequence] : out.midi_originals.mut()) unshare(sequence);
    model::SourcePool pool;
    for (const auto& [id, audio] : s.pool) pool.insert(id, audio);
    out.pool = std::move(pool);
    return out;
}

}  // namespace quorvane::engine

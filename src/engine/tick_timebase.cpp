#include "engine/tick_timebase.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/numeric.h"
#include "model/session.h"
#include "time/tempo.h"

namespace quorvane::engine::edit {

bool follows_ticks(const model::Track& t) {
    using K = model::TrackKind;
    return t.ticks_timebase &&
           (t.kind == K::Audio || t.kind == K::Midi || t.kind == K::Instrument || t.kind == K::Video);
}

TickMap::TickMap(const time::TempoMap& tempo, std::uint32_t rate) : segments_(time::tempo_segments_of(tempo, rate)) {}
TickMap::TickMap(const model::Session& session) : TickMap(session.tempo, session.sample_rate.hz) {}

double TickMap::tick_at(std::int64_t position) const {
    const double tick = segments_->samples_to_ticks_real(position);
    if (!std::isfinite(tick)) return tick;
    const time::Tick whole = base::saturating_round(tick);
    if (base::saturating_round(segments_->ticks_to_samples(whole)) == position) return static_cast<double>(whole);
    return tick;
}

// Tempo changes fall on whole ticks, so a fraction lies on a straight line
// between the two whole ticks around it.
std::int64_t TickMap::position_at(double tick) const {
    if (!std::isfinite(tick)) return base::saturating_round(tick);
    const double whole = std::floor(tick);
    const time::Tick t = base::saturating_floor(whole);
    const double a = segments_->ticks_to_samples(t);
    if (tick == whole) return base::saturating_round(a);
    const double b = segments_->ticks_to_samples(base::sat_add(t, 1));
    return base::saturating_round(a + (b - a) * (tick - whole));
}

// A span with one end on a tick and the other off it would gain up to half a
// sample every repeat if the ends were counted differently.
std::pair<double, double> TickMap::ticks_between(std::int64_t a, std::int64_t b) const {
    const double ta = tick_at(a);
    const double tb = tick_at(b);
    const double ra = segments_->samples_to_ticks_real(a);
    const double rb = segments_->samples_to_ticks_real(b);
    if ((ta == ra) != (tb == rb)) return {ra, rb};
    return {ta, tb};
}

double TickMap::ticks_over(std::int64_t from, std::int64_t length) const {
    const auto [first, last] = ticks_between(from, base::sat_add(from, length));
    return last - first;
}

namespace {

void keep_within(model::Clip& c) {
    c.length = std::max<std::int64_t>(c.length, 1);
    c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, c.length);
    c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, c.length);
    c.sync_point = std::clamp<std::int64_t>(c.sync_point, 0, c.length);
}

}  // namespace

void TickMap::move(model::Clip& c, double ticks) const {
    if (ticks == 0.0) return;
    const std::int64_t end = c.end();
    const auto [first, last] = ticks_between(c.start, end);
    double to = first + ticks;
    std::int64_t start = position_at(to);
    if (start < 0) {
        start = 0;
        to = tick_at(0);
    }
    if (c.content.midi() != nullptr) {
        c.length = base::sat_sub(position_at(to + (last - first)), start);
        keep_within(c);
    }
    c.start = start;
}

void TickMap::shift(model::Clip& c, std::int64_t by) const {
    const std::int64_t start = std::max<std::int64_t>(base::sat_add(c.start, by), 0);
    if (start == c.start) return;
    if (c.content.midi() != nullptr) {
        const auto [first, last] = ticks_between(c.start, c.end());
        c.length = base::sat_sub(position_at(tick_at(start) + (last - first)), start);
        keep_within(c);
    }
    c.start = start;
}

void TickMap::shift_clips(model::Playlist& p, std::int64_t from, std::int64_t by, bool ticks) const {
    // Where each MIDI clip that grew would have ended in samples.
    std::vector<std::pair<model::ClipId, std::int64_t>> grown;
    for (auto& c : p.clips) {
        if (c.start < from) continue;
        if (!ticks) {
            c.start = std::max<std::int64_t>(base::sat_add(c.start, by), 0);
            continue;
        }
        const std::int64_t samples = c.length;
        shift(c, by);
        if (c.length > samples) grown.emplace_back(c.id, base::sat_add(c.start, samples));
    }
    p.sort();
    if (grown.empty()) return;
    std::sort(grown.begin(), grown.end());
    // The clips that grew stop as moved clips do; every other clip, moved or
    // not, ends where it is. The reach lies after the start, so each clip
    // keeps a length.
    std::vector<model::ClipId> ids;
    ids.reserve(grown.size());
    for (const auto& g : grown) ids.push_back(g.first);
    std::vector<MovedClip> moved;
    moved.reserve(grown.size());
    for (auto& c : p.clips) {
        const auto it = std::lower_bound(grown.begin(), grown.end(), std::pair{c.id, std::int64_t{0}},
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (it != grown.end() && it->first == c.id) moved.push_back(MovedClip{&c, it->second});
    }
    stop_moved_growth(p.clips, ids, moved);
}

void TickMap::shift_later(model::Track& track, std::int64_t from, std::int64_t length) const {
    const model::Playlist* active = track.active();
    if (active != nullptr &&
        std::any_of(active->clips.begin(), active->clips.end(), [&](const model::Clip& c) { return c.start >= from; }))
        shift_clips(*track.active_mut(), from, length, follows_ticks(track));
    for (auto& lane : track.automation) lane.shift_from(from, length);
}

double CopySource::offset_ticks(std::int64_t offset) const {
    const auto [first, last] = map.ticks_between(origin, base::sat_add(origin, offset));
    return last - first;
}

GrowthStops::GrowthStops(std::span<const model::Clip> onto) : onto_(onto) {
    const auto by_start = [](const model::Clip& a, const model::Clip& b) { return a.start < b.start; };
    if (!std::is_sorted(onto.begin(), onto.end(), by_start)) return;
    most_.reserve(onto.size());
    std::int64_t most = base::kI64Min;
    for (const model::Clip& c : onto) most_.push_back(most = std::max(most, c.end()));
}

std::span<const model::Clip> GrowthStops::for_clip(const model::Clip& clip, std::int64_t reach) const {
    if (most_.size() != onto_.size()) return onto_;
    // A clip ending at or before both is passed over; ends only shrink after
    // this was made, so the running ends stay at least what they are now.
    const auto first = std::upper_bound(most_.begin(), most_.end(), std::max(reach, clip.start));
    return onto_.subspan(static_cast<std::size_t>(first - most_.begin()));
}

namespace {

// Ends a grown clip at `limit` when that is before its end; false, leaving no
// length, when even its start lies past it.
bool end_by(model::Clip& c, std::int64_t limit) {
    if (limit >= c.end()) return true;
    if (limit <= c.start) {
        c.length = 0;
        return false;
    }
    c.length = base::sat_sub(limit, c.start);
    keep_within(c);
    return true;
}

}  // namespace

bool stop_growth(model::Clip& c, std::int64_t reach, std::span<const model::Clip> onto,
                 std::span<const model::ClipId> passed) {
    if (c.end() <= reach) return true;
    std::int64_t limit = c.end();
    for (const model::Clip& other : onto) {
        if (other.start >= limit) break;
        if (&other == &c || other.end() <= reach || other.end() <= c.start) continue;
        if (std::binary_search(passed.begin(), passed.end(), other.id)) continue;
        limit = std::max(other.start, reach);
    }
    return end_by(c, limit);
}

// Taken in order of start, a grown clip meets three kinds of material past
// its reach. What stays is where it is. A moved clip before it in that order
// has already been stopped, so it ends where it will. A moved clip after it
// counts as far as it surely reaches: its end if it did not grow, else its
// reach, where no stop cuts it. That is enough. A later clip that starts past
// this one's reach stops this one by its start alone. One that starts inside
// this one's reach and reaches further stops this one at this one's reach,
// wherever the later one itself stops. One that reaches less is stopped by
// this one at its own reach, so it is not there past this one's reach. Of
// two that reach alike, the first keeps its growth.
void stop_moved_growth(std::span<const model::Clip> staying, std::span<const model::ClipId> passed,
                       std::span<const MovedClip> moved) {
    const auto grew = [](const MovedClip& m) { return m.clip->end() > m.reach; };
    if (std::none_of(moved.begin(), moved.end(), grew)) return;
    const std::size_t n = moved.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const model::Clip& x = *moved[a].clip;
        const model::Clip& y = *moved[b].clip;
        return x.start != y.start ? x.start < y.start : x.id < y.id;
    });
    // In that order: each clip's start, the least end it can have, the
    // largest of those up to it, and the largest end of those already stopped.
    std::vector<std::int64_t> starts(n);
    std::vector<std::int64_t> least(n);
    std::vector<std::int64_t> least_most(n);
    std::vector<std::int64_t> done_most;
    done_most.reserve(n);
    std::int64_t most = base::kI64Min;
    for (std::size_t k = 0; k < n; ++k) {
        const MovedClip& m = moved[order[k]];
        starts[k] = m.clip->start;
        least[k] = std::min(m.clip->end(), m.reach);
        least_most[k] = most = std::max(most, least[k]);
    }
    const GrowthStops stays(staying);
    for (std::size_t k = 0; k < n; ++k) {
        const MovedClip& m = moved[order[k]];
        model::Clip& c = *m.clip;
        if (c.end() > m.reach) {
            stop_growth(c, m.reach, stays.for_clip(c, m.reach), passed);
            // Material ending at or before this passes over, as in `stop_growth`.
            const std::int64_t past = std::max(m.reach, c.start);
            const auto later = std::upper_bound(least_most.begin(), least_most.end(), past);
            for (auto j = static_cast<std::size_t>(later - least_most.begin()); j < n && starts[j] < c.end(); ++j) {
                if (j == k || least[j] <= past) continue;
                end_by(c, std::max(starts[j], m.reach));
                break;
            }
            const auto done = done_most.begin() + static_cast<std::ptrdiff_t>(k);
            const auto earlier = std::upper_bound(done_most.begin(), done, past);
            if (earlier != done) {
                const auto j = static_cast<std::size_t>(earlier - done_most.begin());
                if (starts[j] < c.end()) end_by(c, std::max(starts[j], m.reach));
            }
        }
        done_most.push_back(std::max(k == 0 ? base::kI64Min : done_most.back(), c.end()));
    }
}

std::vector<std::int64_t> retime_copies(std::span<model::Clip> clips, const CopySource& from, const TickMap& to,
                                        bool ticks, std::int64_t at, std::optional<double> at_tick) {
    std::vector<std::int64_t> bars;
    if (!ticks || clips.empty()) return bars;
    bars.reserve(clips.size());
    const double anchor = at_tick.value_or(to.tick_at(at));
    for (model::Clip& c : clips) {
        const std::int64_t taken = base::sat_add(from.origin, c.start);
        const double offset = from.offset_ticks(c.start);
        const auto [start_tick, end_tick] = from.map.ticks_between(taken, base::sat_add(taken, c.length));
        const std::int64_t start = to.position_at(anchor + offset);
        // Where the ticks the clip spanned end here: its bars' end.
        const std::int64_t end = to.position_at(anchor + offset + (end_tick - start_tick));
        // A MIDI copy spans its ticks; audio and video play at their own speed,
        // so they keep their samples but never reach past their bars, which
        // the next copy or the material after the range owns.
        if (c.content.midi() != nullptr || base::sat_add(start, c.length) > end) c.length = base::sat_sub(end, start);
        c.start = base::sat_sub(start, at);
        keep_within(c);
        // The bars stay the copy's own where its samples end before them, so
        // nothing of what it lands on sounds inside them.
        bars.push_back(std::max(base::sat_sub(end, at), c.end()));
    }
    return bars;
}

std::int64_t instances_within(const TickMap* map, std::int64_t start, std::int64_t each, std::int64_t length) {
    each = std::max<std::int64_t>(each, 1);
    if (map != nullptr) {
        const auto [first, last] = map->ticks_between(start, base::sat_add(start, each));
        const double span = last - first;
        const std::int64_t limit = base::sat_add(start, length);
        if (span > 0.0 && std::isfinite(span)) {
            // Counted in ticks, then held to the samples the copies end at, so
            // a tick's fraction never lays a copy past the length or drops one
            // that fits.
            const auto ends_by = [&](std::int64_t n) {
                return map->position_at(first + static_cast<double>(n) * span) <= limit;
            };
            // Past this many the loop lays no more copies anyway; the count
            // stays small enough to multiply exactly.
            constexpr std::int64_t kMost = std::int64_t{1} << 40;
            std::int64_t n = std::clamp<std::int64_t>(base::saturating_floor(map->ticks_over(start, length) / span), 1,
                                                      kMost);
            while (n > 1 && !ends_by(n)) --n;
            while (n < kMost && ends_by(n + 1)) ++n;
            return n;
        }
    }
    return std::max<std::int64_t>(length / each, 1);
}

std::size_t follow_tempo_change(model::Session& session, const time::TempoMap& before) {
    if (before == session.tempo) return 0;
    const std::uint32_t rate = session.sample_rate.hz;
    const TickMap old_ticks(before, rate);
    const TickMap new_ticks(session.tempo, rate);
    const time::TempoSegments& old_map = old_ticks.segments();
    const time::TempoSegments& new_map = new_ticks.segments();
    // A position placed on a whole tick (as imports and grid edits place clips)
    // goes to that tick's place, so repeated changes never drift; any other
    // position keeps its fraction of a tick.
    const auto moved = [&](std::int64_t position) { return new_ticks.position_at(old_ticks.tick_at(position)); };
    // The new start and length of a clip. A MIDI clip's notes are counted in
    // ticks from its start, so they follow the map on every track; its end
    // follows them, or the notes past it would fall silent (and silence would
    // follow a tempo raised). On a track in samples the start keeps its place.
    const auto place = [&](const model::Clip& c, bool follows) {
        if (follows) {
            const std::int64_t start = moved(c.start);
            std::int64_t length = c.length;
            if (c.content.midi() != nullptr)
                length = std::max<std::int64_t>(base::sat_sub(moved(base::sat_add(c.start, c.length)), start), 1);
            return std::pair{start, length};
        }
        if (c.content.midi() == nullptr) return std::pair{c.start, c.length};
        // Whole ticks, as the mixer places the notes: from the start's
        // rounded tick on.
        const std::int64_t end = base::sat_add(c.start, c.length);
        const time::Tick span = base::sat_sub(old_map.samples_to_ticks(end), old_map.samples_to_ticks(c.start));
        const time::Tick from = new_map.samples_to_ticks(c.start);
        const std::int64_t new_end = base::saturating_round(new_map.ticks_to_samples(base::sat_add(from, span)));
        return std::pair{c.start, std::max<std::int64_t>(base::sat_sub(new_end, c.start), 1)};
    };
    std::size_t changed = 0;
    for (std::size_t t = 0; t < session.tracks.size(); ++t) {
        const auto& handle = session.tracks[t];
        const bool follows = follows_ticks(*handle);
        // Only tracks and playlists with a clip that moves are copied.
        const auto moves = [&](const model::Playlist& p) {
            return std::any_of(p.clips.begin(), p.clips.end(), [&](const model::Clip& c) {
                return place(c, follows) != std::pair{c.start, c.length};
            });
        };
        if (std::none_of(handle->playlists.begin(), handle->playlists.end(),
                         [&](const auto& p) { return moves(*p); }))
            continue;
        for (auto& playlist : session.tracks.mut(t).mut().playlists) {
            if (!moves(*playlist)) continue;
            model::Playlist& p = playlist.mut();
            for (model::Clip& c : p.clips) {
                const auto [start, length] = place(c, follows);
                if (start == c.start && length == c.length) continue;
                c.start = start;
                c.length = length;
                c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, length);
                c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, length);
                ++changed;
            }
            p.sort();
        }
    }
    return changed;
}

}  // namespace quorvane::engine::edit

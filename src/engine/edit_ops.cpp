#include "engine/edit_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "base/numeric.h"
#include "engine/tick_timebase.h"
#include "model/session.h"
#include "time/tempo.h"

namespace quorvane::engine::edit {

namespace {

using model::Clip;
using model::ClipId;
using model::Playlist;
using model::Session;
using model::TrackId;
using base::sat_add;
using base::sat_sub;

// The playlist order: start, then id.
bool before(const Clip& a, const Clip& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.id < b.id;
}

void sort_clips(std::vector<Clip>& clips) {
    if (!std::is_sorted(clips.begin(), clips.end(), before)) std::stable_sort(clips.begin(), clips.end(), before);
}

using Handle = model::Cow<model::Track>;

// The track's handle, found once per operation; null when no track has the id.
Handle* handle_of(Session& s, TrackId id) { return s.tracks.find_mut(id); }

const Playlist* active_of(const Handle& h) { return h->active(); }
// Clones the track and its playlist where a snapshot shares them.
Playlist* active_mut(Handle& h) { return h->active() == nullptr ? nullptr : h.mut().active_mut(); }

bool holds_inside(const Clip& c, std::int64_t p) { return c.start < p && p < c.end(); }

// Whether laying material over [start, end) changes more than the new clip's
// own place: a clip it would split or remove, or a playlist out of order
// (clearing sorts it). One look at each clip, so a clip laid where nothing
// lies skips the clearing's passes.
bool clears_something(const std::vector<Clip>& clips, std::int64_t start, std::int64_t end) {
    if (start >= end) return false;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        if (i > 0 && before(c, clips[i - 1])) return true;
        if (holds_inside(c, start) || holds_inside(c, end) || (c.start >= start && c.end() <= end)) return true;
    }
    return false;
}

// The locked clips of one playlist by start (then id), each with the largest
// end reached up to it: the first locked clip a span lays over is then the
// first whose running end passes the span's start, found by binary search.
// Built with one look at each clip; locked clips are few, often none.
class LockedSpans {
public:
    explicit LockedSpans(const Playlist* p) {
        if (p == nullptr) return;
        for (const Clip& c : p->clips)
            if (is_locked(c)) clips_.push_back(&c);
        if (clips_.empty()) return;
        std::sort(clips_.begin(), clips_.end(), [](const Clip* a, const Clip* b) { return before(*a, *b); });
        reach_.reserve(clips_.size());
        std::int64_t most = base::kI64Min;
        for (const Clip* c : clips_) reach_.push_back(most = std::max(most, c->end()));
    }

    bool empty() const noexcept { return clips_.empty(); }

    // The first locked clip by start (then id) that material over
    // [start, end) would cut or remove.
    const Clip* first_under(std::int64_t start, std::int64_t end) const {
        const auto past = std::upper_bound(reach_.begin(), reach_.end(), start);
        if (past == reach_.end()) return nullptr;
        // Every clip before it ends at or before `start`; it does not, and any
        // later one starts no earlier than it does.
        const Clip* c = clips_[static_cast<std::size_t>(past - reach_.begin())];
        return lays_over(*c, start, end) ? c : nullptr;
    }

private:
    std::vector<const Clip*> clips_;
    std::vector<std::int64_t> reach_;
};

// The locked clips of the session's tracks, each track's gathered the first
// time a span on it is asked about: N spans cost N log N plus the clips of
// the tracks they lie on.
class LockedTracks {
public:
    explicit LockedTracks(const Session& s) : s_(s) {}

    const Clip* first_under(TrackId track, std::int64_t start, std::int64_t end) {
        if (last_ == nullptr || last_id_ != track) {
            auto it = built_.find(track.value);
            if (it == built_.end()) {
                const model::Track* t = s_.track(track);
                it = built_.emplace(track.value, LockedSpans(t == nullptr ? nullptr : t->active())).first;
            }
            last_ = &it->second;
            last_id_ = track;
        }
        return last_->first_under(start, end);
    }

private:
    const Session& s_;
    std::unordered_map<std::uint64_t, LockedSpans> built_;
    const LockedSpans* last_ = nullptr;
    TrackId last_id_;
};

// The first locked clip by start (then id) other than `except` that material
// over [start, end) would cut or remove: one span's test, one look at each clip.
const Clip* first_locked(const Playlist& p, std::int64_t start, std::int64_t end,
                         std::optional<ClipId> except = std::nullopt) {
    const Clip* first = nullptr;
    for (const Clip& c : p.clips)
        if (is_locked(c) && lays_over(c, start, end) && c.id != except && (first == nullptr || before(c, *first)))
            first = &c;
    return first;
}

LockedClip locked_clip(TrackId track, const Clip& c) { return LockedClip{track, c.id, c.name}; }

std::int64_t clamp_fade(std::int64_t len, std::int64_t length) { return std::clamp<std::int64_t>(len, 0, length); }

// A new length (at least 1) with both fades brought into it.
void set_length(Clip& c, std::int64_t length) {
    c.length = std::max<std::int64_t>(length, 1);
    c.fade_in.len = clamp_fade(c.fade_in.len, c.length);
    c.fade_out.len = clamp_fade(c.fade_out.len, c.length);
}

// Ticks between two sample positions, each rounded on its own.
std::int64_t tick_shift(std::int64_t from, std::int64_t to, const time::TempoMap& tempo, std::uint32_t rate) {
    return base::sat_sub(tempo.samples_to_ticks(to, rate), tempo.samples_to_ticks(from, rate));
}

// Puts `clip` into a playlist kept in order, after any clip with the same key,
// which is where a stable sort of the appended clip would put it.
void insert_sorted(std::vector<Clip>& clips, Clip clip, bool sorted = false) {
    if (sorted || std::is_sorted(clips.begin(), clips.end(), before)) {
        auto at = std::upper_bound(clips.begin(), clips.end(), clip, before);
        clips.insert(at, std::move(clip));
    } else {
        clips.push_back(std::move(clip));
        std::stable_sort(clips.begin(), clips.end(), before);
    }
}

// Source material after the clip's end, in samples; may be negative.
std::int64_t tail_handle(const Session& s, const Clip& c) {
    if (const auto* a = c.content.audio()) {
        std::int64_t frames = 0;
        for (const auto& src : *s.sources)
            if (src.id == a->source) {
                constexpr auto kMost = static_cast<std::uint64_t>(base::kI64Max);
                frames = static_cast<std::int64_t>(std::min(src.frames, kMost));
                break;
            }
        return base::sat_sub(base::sat_sub(frames, a->offset), c.length);
    }
    if (const auto* v = c.content.video()) {
        double seconds = 0.0;
        for (const auto& movie : s.videos)
            if (movie.id == v->source) {
                seconds = std::isnan(movie.duration) ? 0.0 : std::clamp(movie.duration, 0.0, 10'000'000.0);
                break;
            }
        const std::int64_t frames = base::saturating_round(seconds * static_cast<double>(s.sample_rate.hz));
        return base::sat_sub(base::sat_sub(frames, v->offset), c.length);
    }
    return 0;
}

std::int64_t head_handle(const Clip& c) {
    if (const auto* a = c.content.audio()) return a->offset;
    if (const auto* v = c.content.video()) return v->offset;
    return 0;
}

}  // namespace

bool is_locked(const Clip& clip) { return clip.edit_locked || clip.time_locked; }

bool lays_over(const Clip& clip, std::int64_t start, std::int64_t end) {
    return start < end && clip.start < end && start < clip.end();
}

EngineError refused(const LockedClip& clip) {
    if (clip.name.empty()) return EngineError::failed(fmt::format("Clip {} is locked", clip.id.value));
    return EngineError::failed(fmt::format("Clip \"{}\" is locked", clip.name));
}

std::optional<LockedClip> locked_under(const Session& s, TrackId track, std::int64_t start, std::int64_t end) {
    const model::Track* t = s.track(track);
    const Playlist* p = t == nullptr ? nullptr : t->active();
    if (p == nullptr) return std::nullopt;
    if (const Clip* c = first_locked(*p, start, end)) return locked_clip(track, *c);
    return std::nullopt;
}

std::optional<LockedClip> locked_under(const Session& s, std::span<const Span> spans) {
    LockedTracks locked(s);
    for (const Span& span : spans)
        if (const Clip* c = locked.first_under(span.track, span.start, span.end)) return locked_clip(span.track, *c);
    return std::nullopt;
}

std::optional<std::pair<Clip, Clip>> split_clip(const Clip& clip, std::int64_t at, ClipId new_id,
                                                const time::TempoMap& tempo, std::uint32_t rate) {
    if (!holds_inside(clip, at)) return std::nullopt;
    Clip left = clip;
    set_length(left, base::sat_sub(at, clip.start));
    left.fade_out = kNoFade;
    Clip right = clip;
    right.id = new_id;
    right.trim_start_to(at);
    right.fade_in = kNoFade;
    if (const auto* m = clip.content.midi()) {
        const std::int64_t w = tick_shift(clip.start, at, tempo, rate);
        const midi::Sequence& whole = *m->sequence;
        midi::Sequence l;
        midi::Sequence r;
        // A note that begins before the split stays whole on the left, even
        // where it sounds past the new end.
        for (const auto& n : whole.notes) {
            if (n.start < w) {
                l.notes.push_back(n);
            } else {
                r.notes.push_back(n);
                r.notes.back().start = base::sat_sub(n.start, w);
            }
        }
        for (const auto& e : whole.ctrls) {
            if (e.tick < w) {
                l.ctrls.push_back(e);
            } else {
                r.ctrls.push_back(e);
                r.ctrls.back().tick = base::sat_sub(e.tick, w);
            }
        }
        left.content.midi()->sequence = model::Cow<midi::Sequence>(std::move(l));
        right.content.midi()->sequence = model::Cow<midi::Sequence>(std::move(r));
    }
    return std::make_pair(std::move(left), std::move(right));
}

namespace {

// Splits every clip of `clips` holding `at` strictly inside; sorts them
// whether or not anything splits (a trim can leave a playlist out of order).
std::size_t split_all(Session& s, std::vector<Clip>& clips, std::int64_t at) {
    const auto inside = [&](const Clip& c) { return holds_inside(c, at); };
    const auto count = static_cast<std::size_t>(std::count_if(clips.begin(), clips.end(), inside));
    if (count == 0) {
        sort_clips(clips);
        return 0;
    }

    std::vector<ClipId> drawn;
    drawn.reserve(count);
    for (std::size_t i = 0; i < count; ++i) drawn.push_back(ClipId{s.alloc_id()});

    // Rebuilt in place, from the back, into the playlist's own storage (grown
    // geometrically): a new vector per split costs fresh pages on every split,
    // which a run of splits (one per grid line) pays over and over. Each split
    // clip becomes its left piece and then its right one, where it stood.
    const std::size_t n = clips.size();
    clips.resize(n + count);
    std::size_t w = n + count;
    std::size_t next = 0;  // the last clip split gets the first id drawn
    // Below the first clip split everything stays where it is.
    for (std::size_t i = n; i-- > 0 && w > i + 1;) {
        if (!inside(clips[i])) {
            clips[--w] = std::move(clips[i]);
            continue;
        }
        auto pieces = split_clip(clips[i], at, drawn[next++], s.tempo, s.sample_rate.hz);
        clips[--w] = std::move(pieces->second);
        clips[--w] = std::move(pieces->first);
    }
    sort_clips(clips);
    return count;
}

std::size_t separate_in(Session& s, Handle& h, std::int64_t at) {
    const Playlist* p = active_of(h);
    if (p == nullptr) return 0;
    // A playlist left as it was stays shared.
    if (std::none_of(p->clips.begin(), p->clips.end(), [&](const Clip& c) { return holds_inside(c, at); }) &&
        std::is_sorted(p->clips.begin(), p->clips.end(), before))
        return 0;
    return split_all(s, active_mut(h)->clips, at);
}

std::vector<Clip> clear_in(Session& s, Handle& h, std::int64_t start, std::int64_t end, bool shift,
                           const TickMap* map = nullptr) {
    std::vector<Clip> removed;
    if (start >= end || active_of(h) == nullptr) return removed;
    separate_in(s, h, start);
    separate_in(s, h, end);

    const Playlist* p = active_of(h);
    const auto inside = [&](const Clip& c) { return c.start >= start && c.end() <= end; };
    const bool removes = std::any_of(p->clips.begin(), p->clips.end(), inside);
    const bool moves = shift && std::any_of(p->clips.begin(), p->clips.end(),
                                            [&](const Clip& c) { return c.start >= end && !inside(c); });
    if (!removes && !moves && std::is_sorted(p->clips.begin(), p->clips.end(), before)) return removed;

    auto& clips = active_mut(h)->clips;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        Clip& c = clips[i];
        if (inside(c)) {
            removed.push_back(std::move(c));
            removed.back().start = base::sat_sub(removed.back().start, start);
            continue;
        }
        if (kept != i) clips[kept] = std::move(c);
        ++kept;
    }
    clips.resize(kept);
    if (moves) {
        // What follows closes the gap by its samples; on a track in ticks a
        // MIDI clip then spans its notes where it lands.
        std::optional<TickMap> built;
        const bool ticks = follows_ticks(*h);
        if (ticks && map == nullptr) map = &built.emplace(s);
        const std::int64_t gap = base::sat_sub(end, start);
        if (ticks)
            map->shift_clips(*active_mut(h), end, base::sat_sub(0, gap), true);
        else
            for (Clip& c : clips)
                if (c.start >= end) c.start = base::sat_sub(c.start, gap);
    }
    sort_clips(clips);
    return removed;
}

void place_in(Session& s, Handle& h, Clip clip) {
    const Playlist* p = active_of(h);
    if (p == nullptr) return;
    const bool clears = clears_something(p->clips, clip.start, clip.end());
    if (clears) clear_in(s, h, clip.start, clip.end(), false);
    // Where nothing was cleared the look above found the playlist in order.
    const bool sorted = !clears && clip.start < clip.end();
    insert_sorted(active_mut(h)->clips, std::move(clip), sorted);
}

// `place_in` on clips held apart from their playlist (kept in order).
void place_apart(Session& s, std::vector<Clip>& clips, Clip clip) {
    const bool clears = clears_something(clips, clip.start, clip.end());
    if (clears) {
        split_all(s, clips, clip.start);
        split_all(s, clips, clip.end());
        std::erase_if(clips, [&](const Clip& c) { return c.start >= clip.start && c.end() <= clip.end(); });
        sort_clips(clips);
    }
    const bool sorted = !clears && clip.start < clip.end();
    insert_sorted(clips, std::move(clip), sorted);
}

// Lays moved clips on their tracks as `place_in` lays them one after another,
// each over what it lands on and later ones over earlier ones, in about
// N log N plus the clips of the tracks they land on. On each track the clips
// (those that stay and those landing) fall into runs that share samples with
// nothing outside them. A run of one clip, or of staying clips alone, is laid
// as it is; in a run where landing clips meet others each is laid, in the
// order given, over that run alone. A track out of order or holding a clip
// without length is one run.
void place_moved(Session& s, std::vector<Landing>& landed) {
    constexpr std::size_t kNone = SIZE_MAX;
    struct Lane {
        TrackId id;
        std::vector<std::size_t> landing;  // indices into `landed`, in order
    };
    std::vector<Lane> lanes;
    std::unordered_map<std::uint64_t, std::size_t> lane_of;
    for (std::size_t i = 0; i < landed.size(); ++i) {
        const TrackId onto = landed[i].onto;
        auto it = lane_of.find(onto.value);
        if (it == lane_of.end()) {
            // A track that cannot take clips takes none, as `place_clip` places none there.
            const Handle* h = handle_of(s, onto);
            if (h == nullptr || active_of(*h) == nullptr) continue;
            it = lane_of.emplace(onto.value, lanes.size()).first;
            lanes.push_back(Lane{onto, {}});
        }
        lanes[it->second].landing.push_back(i);
    }

    // A run is a stretch of a lane's clips in order of start, each either a
    // staying clip or a landing one (`landed` index, marked).
    constexpr std::size_t kLanding = std::size_t{1} << 63;
    struct Run {
        std::size_t first = 0;
        std::size_t end = 0;
        std::size_t busy = kNone;  // index into `busy` when clips meet in it
    };
    struct Laid {
        std::vector<Clip> staying;
        std::vector<std::size_t> items;
        std::vector<Run> runs;
    };
    std::vector<Laid> laid(lanes.size());
    std::vector<std::vector<Clip>> busy;
    std::vector<std::size_t> busy_of(landed.size(), kNone);
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        const Lane& lane = lanes[k];
        Laid& out = laid[k];
        std::vector<Clip>& clips = active_mut(*handle_of(s, lane.id))->clips;
        // Taken out; the playlist keeps its storage for what it will hold.
        out.staying.assign(std::make_move_iterator(clips.begin()), std::make_move_iterator(clips.end()));
        clips.clear();
        const auto lengthless = [](const Clip& c) { return c.length <= 0; };
        const bool plain = std::is_sorted(out.staying.begin(), out.staying.end(), before) &&
                           std::none_of(out.staying.begin(), out.staying.end(), lengthless) &&
                           std::none_of(lane.landing.begin(), lane.landing.end(),
                                        [&](std::size_t i) { return lengthless(landed[i].clip); });
        std::vector<std::size_t> order = lane.landing;
        if (plain)
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return landed[a].clip.start < landed[b].clip.start; });
        // One sweep in order of start: a run ends where the next clip starts
        // at or after every end so far. Out of order, all is one run.
        out.items.reserve(out.staying.size() + order.size());
        std::int64_t reach = base::kI64Min;
        std::size_t j = 0;
        std::size_t o = 0;
        while (j < out.staying.size() || o < order.size()) {
            const bool take_staying =
                o == order.size() || (j < out.staying.size() && (!plain || out.staying[j].start <= landed[order[o]].clip.start));
            const Clip& next = take_staying ? out.staying[j] : landed[order[o]].clip;
            if (out.runs.empty() || (plain && next.start >= reach)) out.runs.push_back(Run{out.items.size(), 0});
            reach = std::max(reach, next.end());
            out.items.push_back(take_staying ? j++ : (order[o++] | kLanding));
            out.runs.back().end = out.items.size();
        }
        for (Run& run : out.runs) {
            const auto landing = [&](std::size_t item) { return (item & kLanding) != 0; };
            const bool lands = std::any_of(out.items.begin() + static_cast<std::ptrdiff_t>(run.first),
                                           out.items.begin() + static_cast<std::ptrdiff_t>(run.end), landing);
            if (!lands || run.end - run.first == 1) continue;
            run.busy = busy.size();
            auto& held = busy.emplace_back();
            for (std::size_t i = run.first; i < run.end; ++i) {
                if (landing(out.items[i]))
                    busy_of[out.items[i] & ~kLanding] = run.busy;
                else
                    held.push_back(std::move(out.staying[out.items[i]]));
            }
        }
    }
    // Where landing clips meet others, each is laid in the order given.
    for (std::size_t i = 0; i < landed.size(); ++i)
        if (busy_of[i] != kNone) place_apart(s, busy[busy_of[i]], std::move(landed[i].clip));
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        Laid& out = laid[k];
        std::vector<Clip>& clips = active_mut(*handle_of(s, lanes[k].id))->clips;
        for (const Run& run : out.runs) {
            if (run.busy != kNone) {
                std::move(busy[run.busy].begin(), busy[run.busy].end(), std::back_inserter(clips));
                continue;
            }
            for (std::size_t i = run.first; i < run.end; ++i) {
                const std::size_t item = out.items[i];
                clips.push_back(std::move((item & kLanding) != 0 ? landed[item & ~kLanding].clip : out.staying[item]));
            }
        }
        // Runs follow each other in time, so this only checks.
        sort_clips(clips);
    }
}

}  // namespace

std::size_t separate_at(Session& s, TrackId track, std::int64_t at) {
    Handle* h = handle_of(s, track);
    return h == nullptr ? 0 : separate_in(s, *h, at);
}

std::vector<Clip> clear_range(Session& s, TrackId track, std::int64_t start, std::int64_t end, bool shift,
                              const TickMap* map) {
    Handle* h = handle_of(s, track);
    return h == nullptr ? std::vector<Clip>{} : clear_in(s, *h, start, end, shift, map);
}

std::vector<Clip> copy_range(const Session& s, TrackId track, std::int64_t start, std::int64_t end) {
    std::vector<Clip> out;
    const model::Track* t = s.track(track);
    const Playlist* p = t == nullptr ? nullptr : t->active();
    if (p == nullptr) return out;
    for (const Clip& c : p->clips) {
        const std::int64_t lo = std::max(c.start, start);
        const std::int64_t hi = std::min(c.end(), end);
        if (lo >= hi) continue;
        Clip copy = c;
        if (copy.start < lo) {
            const std::int64_t previous = copy.start;
            copy.trim_start_to(lo);
            rebase_midi_start(copy, previous, s.tempo, s.sample_rate.hz);
        }
        if (copy.end() > hi) set_length(copy, base::sat_sub(hi, copy.start));
        copy.start = base::sat_sub(copy.start, start);
        out.push_back(std::move(copy));
    }
    return out;
}

void place_clip(Session& s, TrackId track, Clip clip) {
    if (Handle* h = handle_of(s, track)) place_in(s, *h, std::move(clip));
}

Checked<void> land_clip(Session& s, TrackId track, Clip clip) {
    if (auto locked = locked_under(s, track, clip.start, clip.end())) return std::unexpected(std::move(*locked));
    place_clip(s, track, std::move(clip));
    return {};
}

Checked<void> replace_clip(Session& s, TrackId track, ClipId old, Clip clip) {
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return {};
    // Checked before the old clip goes, so a refusal changes nothing; the old
    // clip itself is not in the way, it is what is replaced.
    if (const Clip* c = first_locked(*p, clip.start, clip.end(), old)) return std::unexpected(locked_clip(track, *c));
    if (std::any_of(p->clips.begin(), p->clips.end(), [&](const Clip& c) { return c.id == old; }))
        std::erase_if(active_mut(*h)->clips, [&](const Clip& c) { return c.id == old; });
    place_in(s, *h, std::move(clip));
    return {};
}

Checked<std::vector<ClipId>> paste(Session& s, TrackId track, std::int64_t at, std::span<const Clip> clips,
                                   std::int64_t min_shift, bool shift, const TickMap* map,
                                   std::span<const std::int64_t> bars) {
    std::vector<ClipId> ids;
    Handle* h = handle_of(s, track);
    if (h == nullptr || active_of(*h) == nullptr) return ids;
    {
        // Everything is checked before anything changes. The shift splits the
        // clip holding `at` and moves what starts after it, so it would cut or
        // move any locked clip ending after `at`; copies land on what stays
        // before `at` (what follows has moved out of their way). A copy owns
        // its bars too: what lies under them is cleared.
        const LockedSpans locked(active_of(*h));
        if (!locked.empty()) {
            if (shift)
                if (const Clip* c = locked.first_under(at, base::kI64Max)) return std::unexpected(locked_clip(track, *c));
            for (std::size_t i = 0; i < clips.size(); ++i) {
                const Clip& copy = clips[i];
                if (copy.length <= 0) continue;
                const std::int64_t from = base::sat_add(copy.start, at);
                std::int64_t to = base::sat_add(from, copy.length);
                if (i < bars.size()) to = std::max(to, base::sat_add(bars[i], at));
                if (const Clip* c = locked.first_under(from, to)) return std::unexpected(locked_clip(track, *c));
            }
        }
    }
    if (shift) {
        std::int64_t extent = 0;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const std::int64_t e = i < bars.size() ? std::max(clips[i].end(), bars[i]) : clips[i].end();
            extent = i == 0 ? e : std::max(extent, e);
        }
        separate_in(s, *h, at);
        const Playlist* p = active_of(*h);
        const auto later = [&](const Clip& c) { return c.start >= at; };
        if (std::any_of(p->clips.begin(), p->clips.end(), later)) {
            // What lies after `at` moves by the samples the pasted span takes,
            // never further.
            const std::int64_t by = std::max(extent, min_shift);
            std::optional<TickMap> built;
            if (follows_ticks(**h)) {
                if (map == nullptr) map = &built.emplace(s);
                map->shift_clips(*active_mut(*h), at, by, true);
            } else {
                for (Clip& c : active_mut(*h)->clips)
                    if (later(c)) c.start = base::sat_add(c.start, by);
            }
        }
    }
    ids.reserve(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        // A copy without length places nothing.
        if (c.length <= 0) continue;
        Clip copy = c;
        copy.id = ClipId{s.alloc_id()};
        copy.start = base::sat_add(copy.start, at);
        ids.push_back(copy.id);
        // A copy shorter than its bars owns them whole: what lay under the
        // rest is cleared, as a copy in samples clears its source clip's span.
        if (i < bars.size()) {
            const std::int64_t owned = base::sat_add(bars[i], at);
            if (clears_something(active_of(*h)->clips, copy.end(), owned)) clear_in(s, *h, copy.end(), owned, false);
        }
        place_in(s, *h, std::move(copy));
    }
    return ids;
}

namespace {

// Ids asked for, to test every clip of a session against: a bitmap over their
// range where that is not much wider than their count (ids are drawn one
// after another, so a selection's mostly are), else sorted for binary search.
class IdSet {
public:
    explicit IdSet(std::span<const ClipId> ids) {
        if (ids.empty()) return;
        const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
        const std::uint64_t width = high->value - low->value;
        if (width / 64 <= ids.size() + 64) {
            low_ = low->value;
            bits_.assign(static_cast<std::size_t>(width / 64 + 1), 0);
            for (const ClipId id : ids) {
                const std::uint64_t k = id.value - low_;
                bits_[static_cast<std::size_t>(k / 64)] |= std::uint64_t{1} << (k % 64);
            }
            return;
        }
        sorted_.assign(ids.begin(), ids.end());
        std::sort(sorted_.begin(), sorted_.end());
    }

    bool empty() const noexcept { return bits_.empty() && sorted_.empty(); }

    bool contains(ClipId id) const {
        if (bits_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), id);
        if (id.value < low_) return false;
        const std::uint64_t k = id.value - low_;
        if (k / 64 >= bits_.size()) return false;
        return (bits_[static_cast<std::size_t>(k / 64)] >> (k % 64) & 1u) != 0;
    }

private:
    std::uint64_t low_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<ClipId> sorted_;
};

}  // namespace

std::vector<Landing> landings(const Session& s, std::span<const ClipId> ids, std::int64_t by,
                              std::optional<TrackId> target, const TickMap* map, std::optional<TrackId> only_on) {
    std::vector<Landing> out;
    const model::Track* onto_track = nullptr;
    if (target) {
        // Moving onto a track that cannot take clips would drop them.
        onto_track = s.track(*target);
        if (onto_track == nullptr || onto_track->active() == nullptr) return out;
    }
    const IdSet wanted(ids);
    if (wanted.empty()) return out;
    // Sized once: the landings are whole clips, and a list grown step by step
    // would copy them again and again into fresh memory.
    const auto looked_at = [&](const model::Track& t) { return !only_on || t.id == *only_on; };
    std::size_t clips = 0;
    for (const auto& handle : s.tracks)
        if (const Playlist* p = handle->active(); p != nullptr && looked_at(*handle)) clips += p->clips.size();
    out.reserve(std::min(clips, ids.size()));
    std::optional<TickMap> built;
    // Every clip moves `by` samples; on a track in ticks a MIDI clip then
    // spans its notes where it lands.
    std::vector<std::int64_t> reaches;
    reaches.reserve(out.capacity());
    bool grew = false;
    for (const auto& handle : s.tracks) {
        const Playlist* p = handle->active();
        if (p == nullptr || !looked_at(*handle)) continue;
        const TrackId onto = target.value_or(handle->id);
        const bool ticks = follows_ticks(onto_track != nullptr ? *onto_track : *handle);
        for (const Clip& c : p->clips) {
            // A locked clip stays where it is, asked for or not.
            if (is_locked(c) || !wanted.contains(c.id)) continue;
            Clip moved = c;
            if (ticks) {
                if (map == nullptr) map = &built.emplace(s);
                map->shift(moved, by);
            } else {
                moved.start = std::max<std::int64_t>(base::sat_add(c.start, by), 0);
            }
            reaches.push_back(base::sat_add(moved.start, c.length));
            grew = grew || moved.end() > reaches.back();
            out.push_back(Landing{handle->id, onto, std::move(moved)});
        }
    }
    if (!grew) return out;
    // A MIDI clip that grew stops at material past where it would have ended
    // in samples that is there once the move is done: what stays on the track
    // (a locked clip among those asked for stays too), and the other clips
    // moved onto it as they end after their own stops.
    std::vector<ClipId> leaving;
    leaving.reserve(out.size());
    for (const Landing& l : out) leaving.push_back(l.clip.id);
    std::sort(leaving.begin(), leaving.end());
    // The landings come track by track, all onto the target when there is
    // one, so those onto one track lie together.
    std::vector<MovedClip> moving;
    for (std::size_t first = 0, last = 0; first < out.size(); first = last) {
        bool grown = false;
        for (last = first; last < out.size() && out[last].onto == out[first].onto; ++last)
            grown = grown || out[last].clip.end() > reaches[last];
        if (!grown) continue;
        moving.clear();
        for (std::size_t i = first; i < last; ++i) moving.push_back(MovedClip{&out[i].clip, reaches[i]});
        stop_moved_growth(s.track(out[first].onto)->active()->clips, leaving, moving);
    }
    return out;
}

std::optional<LockedClip> locked_by(const Session& s, std::span<const Landing> landed) {
    LockedTracks locked(s);
    for (const Landing& l : landed)
        if (const Clip* c = locked.first_under(l.onto, l.clip.start, l.clip.end())) return locked_clip(l.onto, *c);
    return std::nullopt;
}

Checked<std::size_t> move_clips(Session& s, std::span<const ClipId> ids, std::int64_t by,
                                std::optional<TrackId> target, const TickMap* map, std::optional<TrackId> only_on) {
    std::vector<Landing> moved = landings(s, ids, by, target, map, only_on);
    if (moved.empty()) return 0;
    if (auto locked = locked_by(s, moved)) return std::unexpected(std::move(*locked));
    std::vector<ClipId> leaving;
    leaving.reserve(moved.size());
    for (const Landing& l : moved) leaving.push_back(l.clip.id);
    const IdSet wanted(leaving);
    const auto listed = [&](const Clip& c) { return wanted.contains(c.id); };
    for (std::size_t t = 0; t < s.tracks.size(); ++t) {
        const Playlist* p = s.tracks[t]->active();
        if (p == nullptr || (only_on && s.tracks[t]->id != *only_on)) continue;
        if (std::none_of(p->clips.begin(), p->clips.end(), listed)) continue;
        std::erase_if(s.tracks.mut(t).mut().active_mut()->clips, listed);
    }
    place_moved(s, moved);
    return moved.size();
}

std::size_t clips_inside(const Session& s, TrackId track, std::int64_t at) {
    for (const auto& handle : s.tracks) {
        if (handle->id != track) continue;
        const Playlist* p = active_of(handle);
        if (p == nullptr) return 0;
        return static_cast<std::size_t>(
            std::count_if(p->clips.begin(), p->clips.end(), [&](const Clip& c) { return holds_inside(c, at); }));
    }
    return 0;
}

std::size_t trim_start_to(Session& s, TrackId track, std::int64_t at) {
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return 0;
    const auto inside = [&](const Clip& c) { return holds_inside(c, at); };
    const auto count = static_cast<std::size_t>(std::count_if(p->clips.begin(), p->clips.end(), inside));
    if (count == 0) return 0;
    for (Clip& c : active_mut(*h)->clips) {
        if (!inside(c)) continue;
        const std::int64_t previous = c.start;
        c.trim_start_to(at);
        rebase_midi_start(c, previous, s.tempo, s.sample_rate.hz);
    }
    return count;
}

std::size_t trim_end_to(Session& s, TrackId track, std::int64_t at) {
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return 0;
    const auto inside = [&](const Clip& c) { return holds_inside(c, at); };
    const auto count = static_cast<std::size_t>(std::count_if(p->clips.begin(), p->clips.end(), inside));
    if (count == 0) return 0;
    for (Clip& c : active_mut(*h)->clips)
        if (inside(c)) set_length(c, base::sat_sub(at, c.start));
    return count;
}

std::size_t trim_to(Session& s, TrackId track, std::int64_t start, std::int64_t end) {
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return 0;
    const auto reaches_out = [&](const Clip& c) {
        const std::int64_t lo = std::max(c.start, start);
        const std::int64_t hi = std::min(c.end(), end);
        return lo < hi && (c.start < start || c.end() > end);
    };
    const auto count = static_cast<std::size_t>(std::count_if(p->clips.begin(), p->clips.end(), reaches_out));
    if (count == 0) return 0;
    for (Clip& c : active_mut(*h)->clips) {
        if (!reaches_out(c)) continue;
        const std::int64_t lo = std::max(c.start, start);
        const std::int64_t hi = std::min(c.end(), end);
        const std::int64_t previous = c.start;
        c.trim_start_to(lo);
        rebase_midi_start(c, previous, s.tempo, s.sample_rate.hz);
        set_length(c, base::sat_sub(hi, c.start));
    }
    return count;
}

std::size_t create_fades(Session& s, TrackId track, std::int64_t start, std::int64_t end, model::FadeShape shape) {
    if (end <= start) return 0;
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return 0;

    struct Item {
        Clip clip;
        std::int64_t tail;
    };
    std::vector<Item> items;
    items.reserve(p->clips.size());
    for (const Clip& c : p->clips) items.push_back(Item{c, tail_handle(s, c)});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return before(a.clip, b.clip); });

    std::size_t count = 0;
    std::vector<ClipId> crossfaded;
    for (std::size_t j = 0; j + 1 < items.size(); ++j) {
        Clip& a = items[j].clip;
        Clip& b = items[j + 1].clip;
        const std::int64_t join = a.end();
        if (!(start < join && b.start == join && join < end)) continue;
        const std::int64_t left_room = base::sat_sub(join, std::max(a.start, start));
        const std::int64_t right_room = base::sat_sub(std::min(b.end(), end), join);

        const std::int64_t x = std::max<std::int64_t>(0, std::min(items[j].tail, right_room));
        a.length = base::sat_add(a.length, x);
        a.fade_out = model::Fade{std::min(a.length, base::sat_add(x, left_room)), shape};

        const std::int64_t y = std::max<std::int64_t>(0, std::min(head_handle(b), left_room));
        b.trim_start_to(base::sat_sub(b.start, y));
        b.fade_in = model::Fade{std::min(b.length, base::sat_add(y, right_room)), shape};

        crossfaded.push_back(a.id);
        crossfaded.push_back(b.id);
        ++count;
    }
    std::sort(crossfaded.begin(), crossfaded.end());
    for (auto& item : items) {
        Clip& c = item.clip;
        if (std::binary_search(crossfaded.begin(), crossfaded.end(), c.id)) continue;
        const std::int64_t cs = c.start;
        const std::int64_t ce = c.end();
        if (start <= cs && cs < end && end < ce) {
            c.fade_in = model::Fade{base::sat_sub(end, cs), shape};
            ++count;
        } else if (cs < start && start < ce && ce <= end) {
            c.fade_out = model::Fade{base::sat_sub(ce, start), shape};
            ++count;
        }
    }

    bool same = items.size() == p->clips.size();
    for (std::size_t i = 0; same && i < items.size(); ++i) same = items[i].clip == p->clips[i];
    if (same) return count;
    auto& clips = active_mut(*h)->clips;
    clips.clear();
    for (auto& item : items) clips.push_back(std::move(item.clip));
    return count;
}

std::size_t delete_fades(Session& s, TrackId track, std::int64_t start, std::int64_t end) {
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return 0;
    std::vector<Clip> clips = p->clips;
    std::size_t count = 0;
    for (Clip& c : clips) {
        const bool affected = start < end ? (c.start < end && start < c.end()) : (c.start <= start && start < c.end());
        if (!affected || (c.fade_in.len <= 0 && c.fade_out.len <= 0)) continue;
        c.fade_in = kNoFade;
        c.fade_out = kNoFade;
        ++count;
    }
    sort_clips(clips);
    // Overlaps anywhere on the playlist are cut where they meet halfway.
    for (std::size_t j = 0; j + 1 < clips.size(); ++j) {
        Clip& a = clips[j];
        Clip& b = clips[j + 1];
        const std::int64_t a_end = a.end();
        if (!(b.start < a_end)) continue;
        const std::int64_t m = base::sat_add(b.start, base::sat_sub(a_end, b.start) / 2);
        set_length(a, base::sat_sub(m, a.start));
        b.trim_start_to(m);
    }
    if (clips != p->clips) active_mut(*h)->clips = std::move(clips);
    return count;
}

std::size_t heal(Session& s, TrackId track, std::int64_t start, std::int64_t end) {
    Handle* h = handle_of(s, track);
    const Playlist* p = h == nullptr ? nullptr : active_of(*h);
    if (p == nullptr) return 0;
    std::vector<Clip> sorted = p->clips;
    sort_clips(sorted);
    const auto joins = [&](const Clip& prev, const Clip& c) {
        const auto* a = prev.content.audio();
        const auto* b = c.content.audio();
        if (a == nullptr || b == nullptr || a->source != b->source) return false;
        if (prev.end() != c.start || c.start < start || c.start > end) return false;
        if (base::sat_add(a->offset, prev.length) != b->offset) return false;
        return std::fabs(static_cast<double>(prev.gain_db) - static_cast<double>(c.gain_db)) < 0.000001;
    };
    std::vector<Clip> out;
    out.reserve(sorted.size());
    std::size_t count = 0;
    for (Clip& c : sorted) {
        if (!out.empty() && joins(out.back(), c)) {
            Clip& prev = out.back();
            prev.length = base::sat_add(prev.length, c.length);
            prev.fade_out = c.fade_out;
            ++count;
            continue;
        }
        out.push_back(std::move(c));
    }
    if (out != p->clips) active_mut(*h)->clips = std::move(out);
    return count;
}

void rebase_midi_start(Clip& clip, std::int64_t previous_start, const time::TempoMap& tempo, std::uint32_t rate) {
    auto* m = clip.content.midi();
    if (m == nullptr) return;
    const std::int64_t d = tick_shift(previous_start, clip.start, tempo, rate);
    if (d == 0) return;
    midi::Sequence& seq = m->sequence.mut();
    if (d > 0) {
        std::erase_if(seq.notes, [&](const midi::Note& n) { return n.start < d; });
        std::erase_if(seq.ctrls, [&](const midi::CtrlEvent& e) { return e.tick < d; });
    }
    for (auto& n : seq.notes) n.start = base::sat_sub(n.start, d);
    for (auto& e : seq.ctrls) e.tick = base::sat_sub(e.tick, d);
}

}  // namespace quorvane::engine::edit

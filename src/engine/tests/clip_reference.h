#pragma once
// A reference for the rows that copy and move clips, independent of the
// engine's placing code: each track's active playlist as plain pieces of
// material, and the placing arithmetic written out on them in samples (on a
// track in ticks, the places and spans count in ticks through the tempo map).
// A copy replaces what lies under its span; a piece that is locked and would
// be cut, removed, moved or merged into makes the whole edit a refusal. The
// clip check compares a command's result with what this gives, so a fault
// that every run of the command shares still fails.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numeric.h"
#include "model/session.h"

namespace quorvane::engine::test::reference {

// One clip as the reference sees it: where it lies and what it plays.
struct Piece {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool midi = false;
    std::uint64_t source = 0;  // audio or video source
    std::int64_t offset = 0;   // the source sample at `start`
    // MIDI: every note as (absolute tick, pitch), so a piece cut or moved
    // keeps its notes where they sound.
    std::vector<std::pair<std::int64_t, std::uint8_t>> notes;
    bool locked = false;
    std::string name;
    std::uint64_t id = 0;
};

struct Lane {
    model::TrackId track;
    bool ticks = false;
    std::vector<Piece> pieces;
    // Spans (samples) where a MIDI clip moved on a track in ticks may end
    // anywhere (it stops at material past where it would have ended in
    // samples): clip edges and notes inside them are not compared.
    std::vector<std::pair<std::int64_t, std::int64_t>> loose;
};

// What a piece of a copied range holds, relative to the range it came from.
struct Copy {
    Piece piece;             // start and end relative to the range's start
    std::int64_t rel = 0;    // samples from the range's start
    std::int64_t rel_tick = 0;
    std::int64_t span_tick = 0;  // the ticks the piece spanned
};

class Model {
public:
    Model(const model::Session& s, const std::vector<model::TrackId>& tracks) : tempo_(s.tempo), rate_(s.sample_rate.hz) {
        for (const auto t : tracks) {
            Lane lane;
            lane.track = t;
            const auto* track = s.track(t);
            lane.ticks = track != nullptr && track->ticks_timebase;
            if (const auto* p = track == nullptr ? nullptr : track->active())
                for (const auto& c : p->clips) lane.pieces.push_back(piece_of(c));
            lanes.push_back(std::move(lane));
        }
    }

    std::vector<Lane> lanes;
    // The locked clip the edit would touch, first found: the edit is refused.
    std::optional<std::string> hit;

    std::int64_t tick(std::int64_t position) const { return tempo_.samples_to_ticks(position, rate_); }
    std::int64_t at(std::int64_t tick) const { return base::saturating_round(tempo_.ticks_to_samples(tick, rate_)); }

    Lane* lane(model::TrackId t) {
        for (auto& l : lanes)
            if (l.track == t) return &l;
        return nullptr;
    }
    const Lane* lane(model::TrackId t) const {
        for (const auto& l : lanes)
            if (l.track == t) return &l;
        return nullptr;
    }

    Piece piece_of(const model::Clip& c) const {
        Piece p;
        p.start = c.start;
        p.end = c.end();
        p.locked = c.edit_locked || c.time_locked;
        p.name = c.name;
        p.id = c.id.value;
        if (const auto* a = c.content.audio()) {
            p.source = a->source.value;
            p.offset = a->offset;
        } else if (const auto* v = c.content.video()) {
            p.source = v->source.value;
            p.offset = v->offset;
        } else if (const auto* m = c.content.midi()) {
            p.midi = true;
            const auto from = tick(c.start);
            for (const auto& n : m->sequence->notes) p.notes.emplace_back(from + n.start, n.pitch);
        }
        return p;
    }

    void touch(const Piece& p) {
        if (p.locked && !hit) hit = p.name;
    }

    // Separates at both edges and removes what lies inside [a, b).
    void clear(Lane& lane, std::int64_t a, std::int64_t b) {
        if (a >= b) return;
        std::vector<Piece> out;
        for (auto& p : lane.pieces) {
            if (!(p.start < b && a < p.end)) {
                out.push_back(std::move(p));
                continue;
            }
            touch(p);
            if (p.start < a) {
                Piece left = p;
                left.end = a;
                const auto w = tick(a);
                std::erase_if(left.notes, [&](const auto& n) { return n.first >= w; });
                out.push_back(std::move(left));
            }
            if (b < p.end) {
                Piece right = p;
                right.offset += b - p.start;
                right.start = b;
                const auto w = tick(b);
                std::erase_if(right.notes, [&](const auto& n) { return n.first < w; });
                out.push_back(std::move(right));
            }
        }
        lane.pieces = std::move(out);
    }

    // Splits what holds `a` strictly inside.
    void separate(Lane& lane, std::int64_t a) {
        std::vector<Piece> out;
        for (auto& p : lane.pieces) {
            if (!(p.start < a && a < p.end)) {
                out.push_back(std::move(p));
                continue;
            }
            touch(p);
            Piece left = p, right = p;
            left.end = a;
            right.offset += a - p.start;
            right.start = a;
            const auto w = tick(a);
            std::erase_if(left.notes, [&](const auto& n) { return n.first >= w; });
            std::erase_if(right.notes, [&](const auto& n) { return n.first < w; });
            out.push_back(std::move(left));
            out.push_back(std::move(right));
        }
        lane.pieces = std::move(out);
    }

    // The pieces of the lane under [a, b), cut to it, relative to `a`.
    std::vector<Copy> copy_range(const Lane& lane, std::int64_t a, std::int64_t b) const {
        std::vector<Copy> out;
        auto sorted = lane.pieces;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Piece& x, const Piece& y) {
            return x.start != y.start ? x.start < y.start : x.id < y.id;
        });
        for (const auto& p : sorted) {
            const auto lo = std::max(p.start, a);
            const auto hi = std::min(p.end, b);
            if (lo >= hi) continue;
            Copy c;
            c.piece = p;
            if (p.start < lo) {
                c.piece.offset += lo - p.start;
                const auto w = tick(lo);
                std::erase_if(c.piece.notes, [&](const auto& n) { return n.first < w; });
            }
            // Notes relative to the piece's start tick while on the clipboard.
            const auto from = tick(lo);
            for (auto& n : c.piece.notes) n.first -= from;
            c.piece.start = 0;
            c.piece.end = hi - lo;
            c.rel = lo - a;
            c.rel_tick = tick(lo) - tick(a);
            c.span_tick = tick(hi) - tick(lo);
            out.push_back(std::move(c));
        }
        return out;
    }

    // Places a copy whose range origin lands at `origin` (samples) or, on a
    // track in ticks, at `origin_tick`; `cut` (samples, or ticks on a track
    // in ticks) ends it early. In samples the copy keeps its samples and
    // replaces what lies under them; in ticks it starts as many ticks after
    // the origin as it started after the range's start and replaces what lies
    // under the ticks it spanned; a MIDI copy spans them, an audio or video
    // copy keeps its samples up to where they end.
    void place_copy(Lane& lane, const Copy& c, std::int64_t origin, std::int64_t origin_tick,
                    std::optional<std::int64_t> cut = std::nullopt) {
        Piece p = c.piece;
        std::int64_t bar_end = 0;
        if (lane.ticks) {
            const auto t = origin_tick + c.rel_tick;
            auto end_tick = t + c.span_tick;
            if (cut) end_tick = std::min(end_tick, std::max(*cut, t + 1));
            p.start = at(t);
            bar_end = at(end_tick);
            p.end = p.midi ? bar_end : p.start + std::min(c.piece.end, bar_end - p.start);
        } else {
            p.start = origin + c.rel;
            auto length = c.piece.end;
            if (cut) length = std::min(length, std::max(*cut - p.start, std::int64_t{1}));
            p.end = p.start + length;
            bar_end = p.end;
        }
        const auto from = tick(p.start);
        for (auto& n : p.notes) n.first += from;
        p.id = 0;
        clear(lane, p.start, bar_end);
        lane.pieces.push_back(std::move(p));
    }

    // Moves a piece taken out of its lane `by` samples (never before 0) and
    // places it: audio and video keep their samples; MIDI keeps its notes'
    // ticks, and on a track in ticks spans them from where it lands, past its
    // samples' end only where nothing stops it (left loose).
    void place_moved(Lane& lane, Piece p, std::int64_t by) {
        const auto ns = std::max<std::int64_t>(base::sat_add(p.start, by), 0);
        const auto length = p.end - p.start;
        const auto shift = tick(ns) - tick(p.start);
        auto clear_end = ns + length;
        if (p.midi && lane.ticks) {
            const auto full = at(tick(ns) + (tick(p.end) - tick(p.start)));
            clear_end = std::min(full, ns + length);
            // Past where it would have ended in samples it stops at other
            // material: only where there is some does its end stay open.
            const bool stopped = std::any_of(lane.pieces.begin(), lane.pieces.end(), [&](const Piece& o) {
                return o.start < full && o.end > clear_end;
            });
            if (full != clear_end && stopped) lane.loose.emplace_back(clear_end, full);
            if (!stopped) clear_end = full;
            p.end = full;
        } else {
            p.end = ns + length;
        }
        p.start = ns;
        for (auto& n : p.notes) n.first += shift;
        clear(lane, ns, clear_end);
        lane.pieces.push_back(std::move(p));
    }

    // Takes out of the lane the piece with this id.
    std::optional<Piece> take(Lane& lane, std::uint64_t id) {
        for (auto it = lane.pieces.begin(); it != lane.pieces.end(); ++it)
            if (it->id == id) {
                Piece p = std::move(*it);
                lane.pieces.erase(it);
                return p;
            }
        return std::nullopt;
    }

    // Moves every piece that starts at or after `from` by `by` samples, as a
    // Shuffle paste moves what follows it.
    void shift_after(Lane& lane, std::int64_t from, std::int64_t by) {
        std::vector<Piece> moving;
        std::vector<Piece> stay;
        for (auto& p : lane.pieces) (p.start >= from ? moving : stay).push_back(std::move(p));
        lane.pieces = std::move(stay);
        for (auto& p : moving) {
            touch(p);
            const auto ns = base::sat_add(p.start, by);
            const auto shift = tick(ns) - tick(p.start);
            if (p.midi && lane.ticks) {
                const auto full = at(tick(ns) + (tick(p.end) - tick(p.start)));
                const auto reach = p.end + by;
                if (full != reach) lane.loose.emplace_back(std::min(full, reach), std::max(full, reach));
                p.end = full;
            } else {
                p.end += by;
            }
            p.start = ns;
            for (auto& n : p.notes) n.first += shift;
            lane.pieces.push_back(std::move(p));
        }
    }

private:
    time::TempoMap tempo_;
    std::uint32_t rate_;
};

// What a lane plays, in a form two lanes can be compared in: audio and video
// as pieces with contiguous ones joined, MIDI as clip spans and the notes
// that sound (those starting inside their clip), both outside the loose spans.
struct Picture {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::int64_t>> audio;  // start, end, source, offset
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // MIDI clips
    std::multiset<std::pair<std::int64_t, std::uint8_t>> notes;

    bool operator==(const Picture&) const = default;
};

inline Picture picture_of(const Model& m, const Lane& lane,
                          const std::vector<std::pair<std::int64_t, std::int64_t>>& loose) {
    // Starts and notes from a loose span's start to before its end; clip ends
    // anywhere in it, its start (where a clip stopped at once) included.
    const auto in_loose = [&](std::int64_t x) {
        return std::any_of(loose.begin(), loose.end(), [&](const auto& z) { return z.first <= x && x < z.second; });
    };
    const auto end_loose = [&](std::int64_t x) {
        return std::any_of(loose.begin(), loose.end(), [&](const auto& z) { return z.first <= x && x <= z.second; });
    };
    Picture out;
    auto pieces = lane.pieces;
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    for (const auto& p : pieces) {
        if (p.end <= p.start) continue;
        if (!p.midi) {
            if (!out.audio.empty()) {
                auto& [s, e, src, off] = out.audio.back();
                if (e == p.start && src == p.source && off + (e - s) == p.offset) {
                    e = p.end;
                    continue;
                }
            }
            out.audio.emplace_back(p.start, p.end, p.source, p.offset);
            continue;
        }
        if (!in_loose(p.start)) out.spans.emplace_back(p.start, end_loose(p.end) ? -1 : p.end);
        const auto from = m.tick(p.start);
        for (const auto& n : p.notes)
            if (n.first >= from && m.at(n.first) < p.end && !in_loose(m.at(n.first))) out.notes.insert(n);
    }
    return out;
}

inline std::string show(const Picture& p) {
    std::string out;
    for (const auto& [s, e, src, off] : p.audio) out += fmt::format("[{}-{} src {} @{}] ", s, e, src, off);
    for (const auto& [s, e] : p.spans) out += fmt::format("[{}-{}{}] ", s, e < 0 ? std::string("?") : std::to_string(e), "");
    if (!p.notes.empty()) {
        out += "notes:";
        for (const auto& [t, pitch] : p.notes) out += fmt::format(" {}/{}", t, pitch);
    }
    return out;
}

}  // namespace quorvane::engine::test::reference

#include "engine/tick_timebase.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/numeric.h"
#include "model/session.h"
#include "time/tempo.h"

namespace quorvane::engine::edit {

namespace {

bool follows_ticks(const model::Track& t) {
    using K = model::TrackKind;
    return t.ticks_timebase &&
           (t.kind == K::Audio || t.kind == K::Midi || t.kind == K::Instrument || t.kind == K::Video);
}

}  // namespace

double tick_at(const time::TempoSegments& map, std::int64_t position) {
    const double tick = map.samples_to_ticks_real(position);
    if (!std::isfinite(tick)) return tick;
    const time::Tick whole = base::saturating_round(tick);
    if (base::saturating_round(map.ticks_to_samples(whole)) == position) return static_cast<double>(whole);
    return tick;
}

// Tempo changes fall on whole ticks, so a fraction lies on a straight line
// between the two whole ticks around it.
std::int64_t position_at(const time::TempoSegments& map, double tick) {
    if (!std::isfinite(tick)) return base::saturating_round(tick);
    const double whole = std::floor(tick);
    const time::Tick t = base::saturating_floor(whole);
    const double a = map.ticks_to_samples(t);
    if (tick == whole) return base::saturating_round(a);
    const double b = map.ticks_to_samples(base::sat_add(t, 1));
    return base::saturating_round(a + (b - a) * (tick - whole));
}

namespace {

// The ticks at two positions, as whole ticks when both lie on whole ticks'
// places (a span over bars), else both as real numbers. Either way the ticks
// between them count the span alike wherever it lies: a span with one end on a
// tick and the other off it would gain up to half a sample every repeat.
std::pair<double, double> ticks_between(const time::TempoSegments& map, std::int64_t a, std::int64_t b) {
    const double ta = tick_at(map, a);
    const double tb = tick_at(map, b);
    const double ra = map.samples_to_ticks_real(a);
    const double rb = map.samples_to_ticks_real(b);
    if ((ta == ra) != (tb == rb)) return {ra, rb};
    return {ta, tb};
}

}  // namespace

CopySource CopySource::of(const model::Session& session, std::int64_t origin) {
    return CopySource{session.tempo, session.sample_rate.hz, origin};
}

double CopySource::ticks_over(std::int64_t length) const {
    const auto [first, last] = ticks_between(time::TempoSegments(tempo, rate), origin, base::sat_add(origin, length));
    return last - first;
}

double CopySource::repeat_tick(std::int64_t length, std::int64_t k) const {
    const auto [first, last] = ticks_between(time::TempoSegments(tempo, rate), origin, base::sat_add(origin, length));
    return first + static_cast<double>(k) * (last - first);
}

void retime_copies(std::span<model::Clip> clips, const CopySource& from, const model::Session& to, std::int64_t at,
                   std::optional<double> at_tick) {
    const bool any_midi =
        std::any_of(clips.begin(), clips.end(), [](const model::Clip& c) { return c.content.midi() != nullptr; });
    if (!any_midi) return;
    const time::TempoSegments source(from.tempo, from.rate);
    const time::TempoSegments target(to.tempo, to.sample_rate.hz);
    const double anchor = at_tick.value_or(tick_at(target, at));
    for (model::Clip& c : clips) {
        if (c.content.midi() == nullptr) continue;
        const std::int64_t taken = base::sat_add(from.origin, c.start);
        const auto [origin_tick, first] = ticks_between(source, from.origin, taken);
        const auto [start_tick, end_tick] = ticks_between(source, taken, base::sat_add(taken, c.length));
        const double offset = first - origin_tick;
        const std::int64_t start = position_at(target, anchor + offset);
        const std::int64_t end = position_at(target, anchor + offset + (end_tick - start_tick));
        c.start = base::sat_sub(start, at);
        c.length = std::max<std::int64_t>(base::sat_sub(end, start), 1);
        c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, c.length);
        c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, c.length);
        c.sync_point = std::clamp<std::int64_t>(c.sync_point, 0, c.length);
    }
}

std::size_t follow_tempo_change(model::Session& session, const time::TempoMap& before) {
    if (before == session.tempo) return 0;
    const std::uint32_t rate = session.sample_rate.hz;
    const time::TempoSegments old_map(before, rate);
    const time::TempoSegments new_map(session.tempo, rate);
    // A position placed on a whole tick (as imports and grid edits place clips)
    // goes to that tick's place, so repeated changes never drift; any other
    // position keeps its fraction of a tick.
    const auto moved = [&](std::int64_t position) { return position_at(new_map, tick_at(old_map, position)); };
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

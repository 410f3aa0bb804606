// Song start, tempo shapes, tempo stretch, beat identification and beat
// detection: the event operations that rewrite the tempo map. Parameter
// refusals come before the session is taken; a tempo that turns out invalid
// while the map is rewritten fails the command, and the engine then puts the
// previous snapshot back.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/event_more/event_more.h"
#include "engine/cmd/notes.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"
#include "engine/transients.h"

namespace quorvane::engine::cmd::event_more {

namespace {

using notes::real;

// Chooses how the covered fraction of the range becomes the blend weight between start and end
// tempo in tempo_curve.
enum class Shape : std::uint8_t { Linear, Parabolic, S };

// A tempo curve writes at most this many points (plus the resume point).
constexpr std::int64_t kMostCurveSteps = 10000;
// Limits only the positions listed in the answer. The count, the tempo estimate and the cuts still
// use every beat.
constexpr std::size_t kMostBeatsListed = 2000;

EngineError time_error(std::string_view id, const time::TimeError& e) { return bad(id, e.message()); }

// Tracks of these kinds have their clips moved by move_song_start, provided the track is also on
// the tick timebase.
bool tick_based_kind(model::TrackKind kind) {
    using K = model::TrackKind;
    return kind == K::Audio || kind == K::Midi || kind == K::Instrument || kind == K::Video;
}

// Matches the exact tick only. Callers use it to learn whether the end of a range holds its own
// tempo event and so needs no resume point.
bool has_tempo_at(const time::TempoMap& map, time::Tick tick) {
    return std::any_of(map.tempos.begin(), map.tempos.end(), [&](const time::TempoEvent& e) { return e.tick == tick; });
}

// Replaces the tempo events inside the selection with steps every `resolution` ticks, then returns
// to the tempo that held at the end. For 0..1920 at 480, a linear move from 100 to 140 writes 100,
// 110, 120 and 130 at ticks 0, 480, 960 and 1440. The end tempo itself is approached but not
// written.
CommandResult tempo_curve(Engine& engine, std::string_view id, const json::Value& params, Shape shape) {
    auto range = selection_ticks(engine, params, id);
    if (!range) return std::unexpected(range.error());
    const time::Tick J = range->start_tick;
    const time::Tick K = range->end_tick;
    const std::int64_t resolution = note_ticks(params, "resolution", 480);
    // Widened before subtracting, so two ticks far apart cannot overflow.
    const base::i128 span = static_cast<base::i128>(K) - J;
    // Checked before the session is taken for writing. A span of 4800000 ticks at 480 gives
    // exactly 10000 and passes.
    if (span / resolution > kMostCurveSteps)
        return std::unexpected(bad(id, "too many tempo events: use a coarser resolution"));
    const auto end_bpm = real(params, "end_bpm");
    if (!end_bpm) return std::unexpected(bad(id, "`end_bpm` required"));

    // A copy of the old map, taken before any change because follow_tempo_change needs it at the
    // end.
    const time::TempoMap before = tempo_of(engine.session());
    auto& map = engine.session_mut().tempo;
    // Read while the map is still untouched, so a missing `start_bpm` means the tempo in force at
    // the start.
    const double s = real(params, "start_bpm").value_or(tempo_at(map, J));
    const double e = *end_bpm;
    const auto curvature = real(params, "curvature");
    // NaN is tested first because clamping would let it through. The exponent p is 2 to the power
    // 2c: the default 0.5 gives 2, 0 gives 1 (the same as linear), and -1 gives 0.25.
    const double c = curvature && !std::isnan(*curvature) ? std::clamp(*curvature, -1.0, 1.0) : 0.5;
    const double p = std::pow(2.0, 2.0 * c);

    // Both must be read before the erase below. The tempo at K may come from an event inside the
    // range, which is about to go.
    const double resume = tempo_at(map, K);
    const bool held_at_end = has_tempo_at(map, K);
    // Events at J and K stay: the first step writes J, and an event at K already ends the curve.
    // An event at tick 0 is kept even when the range starts below 0, so the map does not lose its
    // first tempo.
    std::erase_if(map.tempos.mut(), [&](const time::TempoEvent& ev) { return ev.tick > J && ev.tick < K && ev.tick != 0; });

    std::size_t written = 0;
    // The counter is as wide as the span, so the last addition can pass K without overflowing. The
    // loop stops before K, which leaves that tick for the resume point.
    for (base::i128 t = J; t < K; t += resolution) {
        const double f = static_cast<double>(t - J) / static_cast<double>(span);
        double weight = f;
        // With the default exponent 2, halfway gives 0.25, so a move from 100 to 140 has reached
        // only 110 there.
        if (shape == Shape::Parabolic) weight = std::pow(f, p);
        // Half a cosine wave: slow at both ends and steepest in the middle. Fractions 0.25, 0.5
        // and 0.75 give about 0.146, 0.5 and 0.854.
        if (shape == Shape::S) weight = 0.5 - 0.5 * std::cos(std::numbers::pi * f);
        if (auto r = map.set_tempo(static_cast<time::Tick>(t), s + (e - s) * weight); !r)
            return std::unexpected(time_error(id, r.error()));
        ++written;
    }
    // Without this event the last step's tempo would run on past the selection.
    if (!held_at_end)
        if (auto r = map.set_tempo(K, resume); !r) return std::unexpected(time_error(id, r.error()));
    // Comes after the last map edit, so that the old map is compared with the finished new one.
    edit::follow_tempo_change(engine.session_mut(), before);

    json::Value out = json::Value::object();
    out["events"] = written;
    out["start_tick"] = J;
    out["end_tick"] = K;
    return out;
}

// The median interval between beats as a tempo, folded into 70..180 bpm.
std::optional<double> tempo_estimate(const std::vector<std::int64_t>& beats, std::uint32_t rate) {
    std::vector<std::int64_t> intervals;
    // Expects the beats in ascending order. Equal positions give no interval, which also keeps
    // zero out of the division below.
    for (std::size_t i = 1; i < beats.size(); ++i)
        if (beats[i] - beats[i - 1] > 0) intervals.push_back(beats[i] - beats[i - 1]);
    // Fewer than two distinct beats leave nothing to measure, so there is no tempo.
    if (intervals.empty()) return std::nullopt;
    const std::size_t middle = intervals.size() / 2;
    // Puts the median in its place without sorting the rest. With an even count it is the upper of
    // the two middle values: of 24000, 24000, 25000 and 48000 it picks 25000.
    std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(middle), intervals.end());
    // An interval of 24000 samples at 48000 Hz gives 120 bpm.
    double bpm = static_cast<double>(rate) * 60.0 / static_cast<double>(intervals[middle]);
    int steps = 0;
    // Doubling and halving keep the beat but change which note is counted: 50 becomes 100, 200
    // becomes 100, and exactly 180 becomes 90. A doubled value ends below 140, so it is not halved
    // again. The step limits bound both loops.
    for (int doubled = 0; bpm < 70.0 && doubled < 16; ++doubled, ++steps) bpm *= 2.0;
    while (bpm >= 180.0 && steps < 32) {
        bpm /= 2.0;
        ++steps;
    }
    return std::round(bpm * 100.0) / 100.0;
}

}  // namespace

// Rebuilds the tempo map with each later tempo and meter change shifted, then moves tick-based
// clips by the same number of ticks. What holds at tick 0 stays there, and the new start is stored
// last.
CommandResult move_song_start(Engine& engine, std::string_view id, const json::Value& params) {
    auto to = position_param(engine, id, params, "to");
    if (!to) return std::unexpected(to.error());
    // The outer result carries a refusal, the inner optional tells whether `to` was given at all.
    if (!*to) return std::unexpected(bad(id, "`to` required"));

    auto& session = engine.session_mut();
    auto& edit = edit_mut(session);
    const std::int64_t new_start = std::max<std::int64_t>(**to, 0);
    const auto stored = edit.value("song.start");
    // The start is stored as a floating value. A missing or negative one counts as 0.
    const std::int64_t old_start = stored ? base::saturating_trunc(std::max(*stored, 0.0)) : 0;
    json::Value out = json::Value::object();
    out["song_start"] = new_start;
    // Moving to the present start ends here, so repeating the command does not shift anything
    // twice.
    if (new_start == old_start) {
        out["moved"] = 0;
        return out;
    }

    // In samples, negative when the song start moves earlier. The conversion to ticks below turns
    // 48000 samples at 48000 Hz and 120 bpm into 1920 ticks.
    const std::int64_t shift = base::sat_sub(new_start, old_start);
    const auto rate = sample_rate_of(session);
    // A reference, not a copy. Once session.tempo is assigned below it would show the new map, so
    // everything read through it must come before that.
    const time::TempoMap& old_map = session.tempo;
    const double bpm0 = tempo_at(old_map, 0);
    const time::MeterEvent meter0 = old_map.meter_at(0);
    // The new map is created with the tempo and meter of tick 0, which is why both loops below
    // skip events before tick 1.
    auto fresh = time::TempoMap::create(bpm0, meter0.numerator, meter0.denominator);
    if (!fresh) return std::unexpected(time_error(id, fresh.error()));
    // The whole move is measured at the tempo in force at tick 0.
    const std::int64_t shift_ticks =
        base::saturating_round(bpm0 * static_cast<double>(shift) * 960.0 / (static_cast<double>(rate) * 60.0));
    for (const auto& e : old_map.tempos) {
        if (e.tick < 1) continue;
        // The floor of 1 keeps events moved backwards from replacing the tempo at tick 0. With a
        // shift of -1920, an event at 960 would land on -960 and goes to 1 instead.
        if (auto r = fresh->set_tempo(std::max<time::Tick>(base::sat_add(e.tick, shift_ticks), 1), e.bpm); !r)
            return std::unexpected(time_error(id, r.error()));
    }
    for (const auto& m : old_map.meters) {
        if (m.tick < 1) continue;
        if (auto r = fresh->set_meter(std::max<time::Tick>(base::sat_add(m.tick, shift_ticks), 1), m.numerator,
                                      m.denominator);
            !r)
            return std::unexpected(time_error(id, r.error()));
    }
    // Clips in ticks move by the ticks the tempo and meter changes moved, so
    // they keep their places among them and a MIDI clip its notes' ticks.
    const edit::TickMap before(session);
    // One TickMap is built on each side of this assignment, so `before` converts with the old
    // tempo map and `after` with the new one. Changing the order would make both agree.
    session.tempo = std::move(*fresh);
    const edit::TickMap after(session);
    // Goes from samples to ticks by the old map, adds the shift, and returns to samples by the new
    // map.
    const auto moved_to = [&](std::int64_t position) {
        return after.position_at(before.tick_at(position) + static_cast<double>(shift_ticks));
    };

    std::size_t moved = 0;
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const model::Track& track = *session.tracks[i];
        if (!track.ticks_timebase || !tick_based_kind(track.kind)) continue;
        const auto* clips = active_clips(track);
        if (clips == nullptr || clips->empty()) continue;
        // Writable access is taken only now, after the read-only checks, so tracks with nothing to
        // move are left alone.
        model::Playlist* playlist = session.tracks.mut(i).mut().active_mut();
        for (auto& clip : playlist->clips) {
            const std::int64_t start = std::max<std::int64_t>(moved_to(clip.start), 0);
            // A MIDI clip keeps its length in ticks, so its length in samples is worked out again
            // under the new map. Other clips keep their length in samples.
            if (clip.content.midi() != nullptr) {
                // Uses the clip's old start and end, so clip.start may be assigned only after this
                // block.
                const auto [first, last] = before.ticks_between(clip.start, clip.end());
                clip.length = std::max<std::int64_t>(base::sat_sub(after.position_at(after.tick_at(start) + (last - first)), start), 1);
                // The new length may be shorter than before, so both fades are cut to fit it.
                clip.fade_in.len = std::clamp<std::int64_t>(clip.fade_in.len, 0, clip.length);
                clip.fade_out.len = std::clamp<std::int64_t>(clip.fade_out.len, 0, clip.length);
            }
            clip.start = start;
        }
        // Starts have changed, and several may have been raised to 0, so the order is restored.
        playlist->sort();
        // Counts each clip on a handled track, including one whose start came out the same.
        moved += playlist->clips.size();
    }
    // The next call reads this value as its old start, so it must match the shift just applied.
    edit.set_value("song.start", static_cast<double>(new_start), 0.0, static_cast<double>(base::kI64Max));
    out["moved"] = moved;
    return out;
}

CommandResult tempo_linear(Engine& engine, std::string_view id, const json::Value& params) {
    return tempo_curve(engine, id, params, Shape::Linear);
}
// The only shape that heeds `curvature`.
CommandResult tempo_parabolic(Engine& engine, std::string_view id, const json::Value& params) {
    return tempo_curve(engine, id, params, Shape::Parabolic);
}
CommandResult tempo_s_curve(Engine& engine, std::string_view id, const json::Value& params) {
    return tempo_curve(engine, id, params, Shape::S);
}

// Divides the tempos of the selection by the factor, so the same ticks last that many times as
// long. A factor of 2 turns 120 bpm into 60.
CommandResult tempo_stretch(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = selection_ticks(engine, params, id);
    if (!range) return std::unexpected(range.error());
    auto length = position_param(engine, id, params, "length");
    if (!length) return std::unexpected(length.error());
    std::optional<double> factor;
    // A positive `length` wins over `factor`: a new length of 144000 for a selection of 96000
    // samples gives 1.5. Dividing by an empty range would give infinity, which the check below
    // refuses.
    if (*length && **length > 0) {
        factor = static_cast<double>(**length) / static_cast<double>(range->end - range->start);
    } else {
        factor = real(params, "factor");
    }
    if (!factor || !std::isfinite(*factor) || *factor < 0.05 || *factor > 20.0)
        return std::unexpected(bad(id, "give `factor` (0.05..20) or a new `length`"));

    const time::TempoMap before = tempo_of(engine.session());
    auto& map = engine.session_mut().tempo;
    const time::Tick T0 = range->start_tick;
    const time::Tick T1 = range->end_tick;
    // Read before the division, since the tempo at T1 may come from an event that is about to be
    // scaled.
    const double resume = tempo_at(map, T1);
    const bool held_at_end = has_tempo_at(map, T1);
    // Collected first because set_tempo changes the very list this loop walks.
    std::vector<time::TempoEvent> inside;
    for (const auto& e : map.tempos)
        if (e.tick > T0 && e.tick < T1) inside.push_back(e);
    // The tempo in force at T0 is added even when no event sits there. Otherwise the stretch would
    // begin only at the first event inside.
    inside.push_back(time::TempoEvent{T0, tempo_at(map, T0)});
    for (const auto& e : inside)
        if (auto r = map.set_tempo(e.tick, e.bpm / *factor); !r) return std::unexpected(time_error(id, r.error()));
    // Keeps the scaled tempo from running on past the selection.
    if (!held_at_end)
        if (auto r = map.set_tempo(T1, resume); !r) return std::unexpected(time_error(id, r.error()));
    edit::follow_tempo_change(engine.session_mut(), before);

    json::Value out = json::Value::object();
    out["factor"] = *factor;
    out["events"] = inside.size();
    return out;
}

// Finds the tempo at which the selection lasts the given bars and beats, and sets it at the
// selection's start. Two seconds taken as one bar of 4/4 give 120 bpm.
CommandResult identify_beat(Engine& engine, std::string_view id, const json::Value& params) {
    auto range = selection_ticks(engine, params, id);
    if (!range) return std::unexpected(range.error());
    const auto& present = engine.session();
    const time::MeterEvent meter = tempo_of(present).meter_at(range->start_tick);
    // `bars` counts as 1 when absent, even if `beats` is given: `beats` 2 alone in 4/4 means six
    // beats. Pass `bars` 0 to count beats only.
    const double bars = std::max(real(params, "bars").value_or(1.0), 0.0);
    const double beats = std::max(real(params, "beats").value_or(0.0), 0.0);
    const double total = bars * std::max<double>(meter.numerator, 1) + beats;
    // Written as a negation so that NaN is refused too.
    if (!(total > 0.0)) return std::unexpected(bad(id, "`bars`/`beats` must describe a positive length"));
    const double seconds =
        static_cast<double>(range->end - range->start) / static_cast<double>(sample_rate_of(present));
    // The factor 4 / denominator turns the meter's beats into quarter notes. One bar of 6/8 in two
    // seconds is three quarters, so 90 bpm.
    const double bpm = total * 4.0 / std::max<double>(meter.denominator, 1) * 60.0 / seconds;

    const time::TempoMap before = tempo_of(present);
    auto& session = engine.session_mut();
    // No resume point is written here, unlike in the curves and the stretch. The new tempo is
    // meant to hold beyond the selection.
    if (auto r = session.tempo.set_tempo(range->start_tick, bpm); !r) return std::unexpected(time_error(id, r.error()));
    edit::follow_tempo_change(session, before);
    json::Value out = json::Value::object();
    out["bpm"] = bpm;
    out["tick"] = range->start_tick;
    return out;
}

// Gathers transients from the chosen tracks into one list of beats, estimates a tempo from it and,
// on request, cuts the tracks at the beats and sets the tempo.
CommandResult vevu_zudavaroz(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    const auto& present = engine.session();
    const auto rate = sample_rate_of(present);
    if (range->start >= range->end) return std::unexpected(bad(id, "select a range to analyse"));
    if (base::sat_sub(range->end, range->start) > static_cast<std::int64_t>(rate) * 1200)
        return std::unexpected(bad(id, "analyse at most 20 minutes at a time"));
    float sensitivity = 0.5f;
    // A value that is not finite is ignored and leaves 0.5 in force.
    if (auto v = real(params, "sensitivity"); v && std::isfinite(*v))
        sensitivity = std::clamp(static_cast<float>(*v), 0.0f, 1.0f);

    // Only these tracks are analysed, while `separate` further down cuts all the chosen tracks.
    // With none of them the mix engine is not needed and the answer has no beats.
    std::vector<model::TrackId> audible;
    for (auto t : *tracks) {
        const model::Track* track = find_track(present, t);
        if (track->kind == model::TrackKind::Audio || track->kind == model::TrackKind::Video) audible.push_back(t);
    }
    std::vector<std::int64_t> positions;
    if (!audible.empty()) {
        // Without the renderer the audio cannot be heard: refusing beats
        // answering an empty analysis that looks like silence.
        auto renderer = need(engine.services.mix, id, "the mix engine");
        if (!renderer) return std::unexpected(renderer.error());
        for (auto t : audible) {
            auto found = transients_in(present, **renderer, t, range->start, range->end, sensitivity);
            positions.insert(positions.end(), found.begin(), found.end());
        }
    }
    // Each track appended its own run of positions. The thinning below and tempo_estimate both
    // need one ascending list.
    std::sort(positions.begin(), positions.end());
    // 30 milliseconds, which is 1440 samples at 48000 Hz.
    const std::int64_t gap = base::saturating_round(static_cast<double>(rate) * 0.03);
    std::vector<std::int64_t> beats;
    // Measured from the last beat kept, not the last position seen. With a gap of 1440, positions
    // 0, 1000 and 2000 keep 0 and 2000.
    for (auto p : positions)
        if (beats.empty() || p - beats.back() >= gap) beats.push_back(p);
    const auto bpm = tempo_estimate(beats, rate);
    const bool separate = bool_or(params, "separate", false);
    // Without an estimate the request to set the tempo is passed over, and the command still
    // succeeds.
    const bool set_tempo = bool_or(params, "set_tempo", false) && bpm.has_value();

    auto& session = engine.session_mut();
    std::size_t separated = 0;
    // The cuts come before the tempo change because the beats are sample positions found under the
    // old tempo map.
    if (separate)
        for (auto t : *tracks)
            for (auto at : beats) separated += edit::separate_at(session, t, at);
    if (set_tempo) {
        const time::TempoMap before = session.tempo;
        // The tempo goes to the start of the analysed range, not to the first beat.
        const time::Tick at = session.tempo.samples_to_ticks(range->start, rate);
        if (auto r = session.tempo.set_tempo(at, *bpm); !r) return std::unexpected(time_error(id, r.error()));
        edit::follow_tempo_change(session, before);
    }

    json::Value listed = json::Value::array();
    for (std::size_t i = 0; i < beats.size() && i < kMostBeatsListed; ++i) listed.push_back(beats[i]);
    json::Value out = json::Value::object();
    out["beats"] = std::move(listed);
    out["count"] = beats.size();
    out["bpm"] = bpm ? json::Value(*bpm) : json::Value(nullptr);
    out["separated"] = separated;
    return out;
}

}  // namespace quorvane::engine::cmd::event_more

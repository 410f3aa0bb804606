// Automation lane commands and the conversions between volume automation and
// clip gain.
#include "engine/cmd/mix/automation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/mix/inserts.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::mix {

using strip::member;
using strip::track_mut;

// Reads what the mixer itself holds for a parameter, without looking at any lane. The range and
// write-to-current commands use it as the value where automation has none.
float static_value(const model::Track& track, const model::AutoParam& param) {
    const model::Mixer& m = track.mixer;
    const auto send = [&](std::uint8_t slot) -> const model::SendSlot* {
        // The bound is tested before the slot is read, and a slot that exists but is empty counts
        // as no send.
        if (slot >= m.sends.size() || !m.sends[slot]) return nullptr;
        return &*m.sends[slot];
    };
    return std::visit(
        [&](const auto& p) -> float {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, model::AutoParam::Volume>) {
                return m.volume_db;
            } else if constexpr (std::is_same_v<P, model::AutoParam::Pan>) {
                // A pan index the track does not have reads as 0 instead of reaching past the
                // array.
                return p.index < m.pan.size() ? m.pan[p.index] : 0.0f;
            } else if constexpr (std::is_same_v<P, model::AutoParam::Mute>) {
                return m.mute ? 1.0f : 0.0f;
            } else if constexpr (std::is_same_v<P, model::AutoParam::SendLevel>) {
                const auto* s = send(p.slot);
                // An empty send slot reads as -144 dB; the pan and mute of such a slot read as 0.
                return s != nullptr ? s->level_db : -144.0f;
            } else if constexpr (std::is_same_v<P, model::AutoParam::SendPan>) {
                const auto* s = send(p.slot);
                return s != nullptr ? s->pan : 0.0f;
            } else if constexpr (std::is_same_v<P, model::AutoParam::SendMute>) {
                const auto* s = send(p.slot);
                return s != nullptr && s->mute ? 1.0f : 0.0f;
            } else {
                // This last branch serves the alternative that carries both a slot and a param, an
                // insert's parameter. A new AutoParam alternative without those members would not
                // compile until it gets a branch of its own. An empty slot, or a parameter with no
                // stored value, reads as 0.
                if (p.slot >= m.inserts.size() || !m.inserts[p.slot]) return 0.0f;
                const auto& stored = *m.inserts[p.slot]->params;
                const auto it = stored.find(p.param);
                return it == stored.end() ? 0.0f : it->second;
            }
        },
        param.value);
}

Read<model::AutoParam> lane_param(const json::Value& params, std::string_view id) {
    const std::string* text = strip::text(params, "param");
    // Without a "param" text the default-constructed AutoParam is used; only text that fails to
    // parse is an error.
    if (text == nullptr) return model::AutoParam{};
    if (auto parsed = model::AutoParam::parse(*text)) return *parsed;
    return std::unexpected(bad(id, fmt::format("unknown automation param `{}`", *text)));
}

namespace {

// A finite JSON "value", narrowed without overflowing the float.
Read<float> value_param(const json::Value& params, std::string_view id) {
    const auto v = strip::finite(params, "value");
    if (!v) return std::unexpected(bad(id, "`value` required"));
    // Converting a double beyond the float range is undefined in C++, so 1e300 is first brought
    // down to the largest float.
    return strip::clamp_to(*v, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// A write-back pass adds one point per step while the audio side holds the
// previous snapshot: a shared lane is copied once with room for the new point,
// rather than copied and then grown by the insert (a second full copy).
void set_point_unshared(model::AutomationLane& lane, std::int64_t at, float value) {
    if (lane.points.use_count() > 1) {
        // Capacity is reserved before the copy because assign() alone may leave no spare room:
        // 1000 points get room for 1001. Once the lane holds this fresh block, it is no longer
        // shared and set_point() can work in place, while other holders keep the old points.
        model::AutomationPoints own;
        own.reserve(lane.points->size() + 1);
        own.assign(lane.points->begin(), lane.points->end());
        lane.points = model::Cow<model::AutomationPoints>(std::move(own));
    }
    lane.set_point(at, value);
}

CommandResult set_point(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto param = lane_param(params, id);
    if (!param) return std::unexpected(param.error());
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    auto value = value_param(params, id);
    if (!value) return std::unexpected(value.error());
    // With no "at", the start of the edit selection is used. A negative position becomes 0, and
    // the answer reports the position after that limit.
    const std::int64_t position = std::max<std::int64_t>(0, at->value_or(edit_of(engine.session()).selection.start));

    // Taken for change only after all parameters have been read, so a bad one leaves the session
    // untouched.
    auto& s = engine.session_mut();
    for (auto t : *tracks)
        if (model::Track* track = track_mut(s, t)) set_point_unshared(track->lane_mut(*param), position, *value);
    json::Value out = json::Value::object();
    out["at"] = position;
    out["value"] = *value;
    return out;
}

CommandResult write_range(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto param = lane_param(params, id);
    if (!param) return std::unexpected(param.error());
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    auto value = value_param(params, id);
    if (!value) return std::unexpected(value.error());

    auto& s = engine.session_mut();
    for (auto t : *tracks) {
        model::Track* track = track_mut(s, t);
        if (track == nullptr) continue;
        // Read separately for each track, since every target has its own mixer settings even
        // though all get the same written value.
        const float fallback = static_value(*track, *param);
        track->lane_mut(*param).write_range(range->start, range->end, *value, fallback);
    }
    return json::Value::object();
}

CommandResult clear_lanes(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    // An unreadable "param" clears every lane rather than failing.
    std::optional<model::AutoParam> only;
    if (const std::string* text = strip::text(params, "param")) only = model::AutoParam::parse(*text);
    auto range = range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());

    auto& s = engine.session_mut();
    std::size_t removed = 0;
    for (auto t : *tracks) {
        model::Track* track = track_mut(s, t);
        if (track == nullptr) continue;
        // Only points are removed. A lane left without points stays in the track's list.
        for (auto& lane : track->automation) {
            if (only && lane.param != *only) continue;
            // An empty or reversed range means the whole lane. With points at 0, 100 and 200, the
            // range 50 to 150 removes one and the range 50 to 50 removes all three.
            if (range->start < range->end) {
                removed += lane.clear_range(range->start, range->end);
            } else if (!lane.points->empty()) {
                // Counted before the clear, which would leave nothing to count. Lanes already
                // empty never reach mut(), so shared storage is not copied for nothing.
                removed += lane.points->size();
                lane.points.mut().clear();
            }
        }
    }
    return strip::one("removed", removed);
}

// Serves both thinning rows. With every_track set, "tracks" is not read and cannot cause a
// refusal.
CommandResult thin(Engine& engine, std::string_view id, const json::Value& params, bool every_track) {
    std::vector<model::TrackId> tracks;
    if (every_track) {
        // Ids are gathered from the read-only session first, and each track is then looked up
        // again for writing.
        for_each_track(engine.session(), [&](const model::Track& t) { tracks.push_back(t.id); });
    } else {
        auto read = tracks_required(engine, id, params);
        if (!read) return std::unexpected(read.error());
        tracks = std::move(*read);
    }
    // A missing or non-finite tolerance counts as 0.1; others are held within 0 to 100, so a
    // negative one acts as 0.
    const double tolerance = std::clamp(strip::finite(params, "tolerance").value_or(0.1), 0.0, 100.0);

    auto& s = engine.session_mut();
    std::size_t removed = 0;
    for (auto t : tracks) {
        model::Track* track = track_mut(s, t);
        if (track == nullptr) continue;
        for (auto& lane : track->automation) removed += lane.thin(static_cast<float>(tolerance));
    }
    return strip::one("removed", removed);
}

CommandResult thin_some(Engine& engine, std::string_view id, const json::Value& params) {
    return thin(engine, id, params, false);
}
CommandResult thin_all(Engine& engine, std::string_view id, const json::Value& params) {
    return thin(engine, id, params, true);
}

// Writes each track's present mixer values flat across the range, either for the lane in view or,
// with `all`, for volume, first pan, mute and every lane the track already has.
CommandResult write_current(Engine& engine, const json::Value& params, bool all) {
    // Both rows report their parameter errors under the one id.
    constexpr std::string_view id = "automation.write_to_current";
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    const auto [start, end] = read->range;

    auto& s = engine.session_mut();
    for (auto t : read->tracks) {
        model::Track* track = track_mut(s, t);
        if (track == nullptr) continue;
        std::vector<model::AutoParam> written;
        if (all) {
            written = {model::AutoParam::Volume{}, model::AutoParam::Pan{0}, model::AutoParam::Mute{}};
            // Parameters are collected before any lane is written, because lane_mut() may add a
            // lane and upset a loop running over track->automation.
            for (const auto& lane : track->automation) written.push_back(lane.param);
            // std::unique drops only neighbouring equals, hence the sort. A track with volume and
            // send level lanes collects five entries, volume twice, and four remain.
            std::sort(written.begin(), written.end());
            written.erase(std::unique(written.begin(), written.end()), written.end());
        } else {
            // The track's view text names the lane to write; text that is not an automation
            // parameter falls back to volume.
            written.push_back(model::AutoParam::parse(track->view).value_or(model::AutoParam::Volume{}));
        }
        for (const auto& param : written) {
            const float x = static_value(*track, param);
            // The same value serves as fallback, so a lane that had no points does not get a
            // different level outside the range.
            track->lane_mut(param).write_range(start, end, x, x);
        }
    }
    return json::Value::object();
}

CommandResult write_to_current(Engine& engine, std::string_view, const json::Value& params) {
    return write_current(engine, params, false);
}
CommandResult write_to_all(Engine& engine, std::string_view, const json::Value& params) {
    return write_current(engine, params, true);
}

CommandResult copy_to_send(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    // A missing or unusable "send" means slot 0.
    const auto slot = static_cast<std::uint8_t>(mix::slot_of(params, "send").value_or(0));
    const model::AutoParam target = model::AutoParam::SendLevel{slot};

    auto& s = engine.session_mut();
    for (auto t : *tracks) {
        model::Track* track = track_mut(s, t);
        if (track == nullptr) continue;
        // The points are copied out before lane_mut(), which may add the send lane to the track
        // and leave the pointer to the volume lane dangling.
        model::AutomationPoints volume;
        if (const auto* lane = track->lane(model::AutoParam::Volume{})) volume = *lane->points;
        auto& send = track->lane_mut(target);
        if (volume.empty()) {
            // A track without volume points plays at its fader, so that level is written as a
            // single point at 0.
            send.set_point(0, track->mixer.volume_db);
        } else {
            for (const auto& p : volume) send.set_point(p.at, p.value);
        }
    }
    return json::Value::object();
}

// The envelope alone (without the clip's static gain) at an offset: the first
// value before the first point, the last after the last, linear between.
double env_at(const std::vector<model::GainPoint>& env, std::int64_t offset) {
    // The points must be sorted by offset. An empty envelope changes nothing, hence 0 dB.
    if (env.empty()) return 0.0;
    if (offset <= env.front().at) return env.front().db;
    if (offset >= env.back().at) return env.back().db;
    // The early returns leave an offset strictly between the first and last points, so
    // upper_bound() finds neither begin() nor end() and `hi - 1` is valid.
    const auto hi = std::upper_bound(env.begin(), env.end(), offset,
                                     [](std::int64_t o, const model::GainPoint& p) { return o < p.at; });
    const auto lo = hi - 1;
    if (hi->at == lo->at) return hi->db;
    // Converted to double before subtracting, so distant offsets cannot overflow. Between 0 dB at
    // 0 and -6 dB at 100, offset 25 gives t = 0.25 and -1.5 dB.
    const double t = (static_cast<double>(offset) - static_cast<double>(lo->at)) /
                     (static_cast<double>(hi->at) - static_cast<double>(lo->at));
    return lo->db + (hi->db - lo->db) * t;
}

// Moves the volume curve within the range into the clips' envelopes and leaves the lane at the
// fader level F there. The sum must stay the same, so each new envelope value is old envelope +
// curve - F. With F = -6, curve -10 and envelope +2 the new value is -2, and -2 - 6 equals 2 - 10.
// The clip's static gain is not touched.
CommandResult volume_to_clip_gain(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    const std::int64_t S = read->range.start;
    const std::int64_t E = read->range.end;

    auto& s = engine.session_mut();
    for (auto t : read->tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr) continue;
        const model::AutomationLane* existing = found->lane(model::AutoParam::Volume{});
        // Without points the curve equals the fader, so there is no difference to move.
        if (existing == nullptr || existing->points->empty()) continue;
        // A copy, because the lane is rewritten below and the old curve is still needed;
        // track_mut() may also leave pointers from the read-only lookup stale.
        const model::AutomationLane old = *existing;
        model::Track* track = track_mut(s, t);
        const float F = track->mixer.volume_db;
        const auto vol = [&](std::int64_t at) { return static_cast<double>(old.value_at(at, F)); };

        bool all_inside = true;
        if (model::Playlist* playlist = track->active_mut()) {
            for (auto& clip : playlist->clips) {
                const std::int64_t start = clip.start;
                const std::int64_t end = clip.end();
                // Tested before the overlap check, so a clip wholly outside the range also counts:
                // it still depends on the lane's old course there.
                if (start < S || end > E) all_inside = false;
                if (!(start < E && S < end)) continue;
                const std::int64_t a = std::max(S, start);
                const std::int64_t b = std::min(end, E);
                if (!(a < b)) continue;
                // Range edges as offsets within the clip. For a clip from 1000 to 2000 and a range
                // of 1200 to 1500, ra is 200 and rb is 500.
                const std::int64_t ra = a - start;
                const std::int64_t rb = b - start;
                const auto& env = clip.gain_env;
                const auto env_of = [&](std::int64_t o) { return env_at(env, o); };
                std::vector<model::GainPoint> next;
                // Old points outside the converted stretch are kept. The places ra - 1 and rb are
                // left out because they are added again below as anchors.
                for (const auto& p : env)
                    if (p.at < ra - 1 || (b < end && p.at > rb)) next.push_back(p);
                const auto add = [&](std::int64_t o, double db) {
                    next.push_back(model::GainPoint{o, static_cast<float>(db)});
                };
                // Pins the old envelope one sample before the stretch, so the new values do not
                // slope back into the untouched part. It is needed only when the clip begins
                // before the range.
                if (ra > 0) add(ra - 1, env_of(ra - 1));
                add(ra, env_of(ra) + vol(a) - F);
                // The curve's own bends must become envelope points, or the straight lines between
                // the edges would cut across them. The next loop does the same for the envelope's
                // bends.
                for (const auto& p : *old.points)
                    if (a < p.at && p.at < b) add(p.at - start, env_of(p.at - start) + vol(p.at) - F);
                for (const auto& p : env)
                    if (ra < p.at && p.at < rb) add(p.at, env_of(p.at) + vol(start + p.at) - F);
                // The stretch ends on its last sample, and the old envelope resumes at rb if the
                // clip goes on. In the example the anchors are 199, 200, 499 and 500.
                if (a < b - 1) add(b - 1 - start, env_of(b - 1 - start) + vol(b - 1) - F);
                if (b < end) add(rb, env_of(rb));
                // The sort must be stable: the merge below keeps the later of two equal offsets,
                // which means the one added later only if insertion order survives.
                std::stable_sort(next.begin(), next.end(),
                                 [](const model::GainPoint& x, const model::GainPoint& y) { return x.at < y.at; });
                // The last of equal offsets wins.
                std::vector<model::GainPoint> kept;
                for (const auto& p : next) {
                    if (!kept.empty() && kept.back().at == p.at) {
                        kept.back() = p;
                    } else {
                        kept.push_back(p);
                    }
                }
                // Replaced last, since `env` refers to this same vector and is read throughout the
                // steps above.
                clip.gain_env = std::move(kept);
            }
        }

        auto& lane = track->lane_mut(model::AutoParam::Volume{});
        const bool points_inside = std::all_of(old.points->begin(), old.points->end(),
                                               [&](const model::AutomationPoint& p) { return S <= p.at && p.at < E; });
        // With no clip and no point outside the range, nothing needs the old curve any more, so no
        // edge points are added and the track rests on its fader.
        if (all_inside && points_inside) {
            lane.clear_range(S, E);
        } else {
            // The old levels just outside the range, so the curve there keeps its course. For 1200
            // to 1500 the lane gets points at 1199, 1200, 1499 and 1500: old level, F, F, old
            // level. At S = 0 there is no earlier position to pin.
            const float before = S >= 1 ? static_cast<float>(vol(S - 1)) : F;
            const float after = static_cast<float>(vol(E));
            lane.clear_range(S, E);
            if (S > 0) lane.set_point(S - 1, before);
            lane.set_point(S, F);
            if (S < E - 1) lane.set_point(E - 1, F);
            lane.set_point(E, after);
        }
    }
    return json::Value::object();
}

// Adds the clips' gain to the volume curve and then neutralises the clips. A clip that touches the
// range is converted over its whole length, even where it reaches beyond the range.
CommandResult clip_gain_to_volume(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params);
    if (!read) return std::unexpected(read.error());
    const std::int64_t S = read->range.start;
    const std::int64_t E = read->range.end;

    auto& s = engine.session_mut();
    for (auto t : read->tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr || found->active() == nullptr) continue;
        // Clips are copied because track_mut() follows, and the gains below are read from these
        // copies.
        std::vector<model::Clip> converted;
        for (const auto& clip : found->active()->clips)
            if (clip.start < E && S < clip.end()) converted.push_back(clip);
        if (converted.empty()) continue;

        model::Track* track = track_mut(s, t);
        const float F = track->mixer.volume_db;
        // Stays empty when the lane has no points, which makes level() answer the fader.
        std::optional<model::AutomationLane> old;
        if (const auto* lane = track->lane(model::AutoParam::Volume{}); lane != nullptr && !lane->points->empty())
            old = *lane;
        // The level the track played at before: the old curve, else the fader.
        const auto level = [&](std::int64_t at) { return old ? static_cast<double>(old->value_at(at, F)) : F; };
        // The first converted clip covering the position gives the gain, and positions outside
        // them get 0 dB. A clip's end is not part of it, so there the gain is that of an adjoining
        // clip or 0.
        const auto gain = [&](std::int64_t at) -> double {
            for (const auto& c : converted)
                if (c.start <= at && at < c.end()) return more_util::clip_db(c, at - c.start);
            return 0.0;
        };

        // Positions where the new curve must hold level + gain: each clip's
        // envelope points and edges, the old points inside it, and one sample
        // either side so the curve keeps its old course outside the clips.
        std::vector<std::int64_t> positions;
        for (const auto& c : converted) {
            const std::int64_t end = c.end();
            positions.push_back(c.start);
            // The last sample inside the clip. For a clip from 1000 to 2000 the edge positions are
            // 999, 1000, 1999 and 2000, which confines the change of level to one sample at each
            // side.
            positions.push_back(base::sat_sub(end, 1));
            if (c.start > 0) positions.push_back(c.start - 1);
            positions.push_back(end);
            for (const auto& p : c.gain_env)
                if (0 <= p.at && p.at < c.length) positions.push_back(base::sat_add(c.start, p.at));
            if (old)
                for (const auto& p : *old->points)
                    if (c.start <= p.at && p.at < end) positions.push_back(p.at);
        }
        std::sort(positions.begin(), positions.end());
        // Adjoining clips name the same edges twice: one ending at 2000 and one starting there
        // both give 1999 and 2000.
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        // Computed in full before the lane is written, so no new point can feed into a later
        // value. A level of -6 dB with a gain of +3 dB becomes a point at -3 dB.
        std::vector<std::pair<std::int64_t, float>> values;
        values.reserve(positions.size());
        for (auto p : positions) values.emplace_back(p, static_cast<float>(level(p) + gain(p)));

        auto& lane = track->lane_mut(model::AutoParam::Volume{});
        for (const auto& [p, v] : values) lane.set_point(p, v);
        for (auto& clip : track->active_mut()->clips) {
            // Must stay the same test that filled `converted`; otherwise a clip's gain would count
            // twice or be lost. active_mut() is used unchecked because active() was found non-null
            // above.
            if (!(clip.start < E && S < clip.end())) continue;
            clip.gain_db = 0.0f;
            clip.gain_env.clear();
        }
    }
    return json::Value::object();
}

}  // namespace

std::span<const Binding> automation_handlers() {
    // Static, so the span outlives the call. The thinning and write-to-current rows go through
    // small wrappers, because a handler has no parameter for the flag that tells them apart.
    static constexpr Binding list[] = {
        {"automation.set_point", set_point},
        {"automation.write_range", write_range},
        {"automation.clear", clear_lanes},
        {"automation.thin", thin_some},
        {"automation.thin_all", thin_all},
        {"automation.write_to_current", write_to_current},
        {"automation.write_to_all", write_to_all},
        {"automation.volume_to_clip_gain", volume_to_clip_gain},
        {"automation.clip_gain_to_volume", clip_gain_to_volume},
        {"automation.copy_to_send", copy_to_send},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::mix

// Loop, quantize to grid, elastic stretch and warp removal, clip gain render
// and audio file placement. Every parameter is read, and every refusal made,
// before the session is taken for change; only render failures come after,
// and the engine then puts the session back.
#include "engine/cmd/clip/warp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/renders/render_tracks.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::clip {

namespace {

constexpr std::int64_t kLoopCountDefault = 4;
// Caps the "count" parameter, which includes the original clip. The limit below is on the copies
// made of one clip, and so takes effect when a long "length" asks for many.
constexpr std::int64_t kLoopCountMost = 512;
constexpr std::int64_t kLoopCopiesMost = 1000;
constexpr double kRatioLow = 0.05;
constexpr double kRatioHigh = 20.0;
constexpr std::string_view kMixEngine = "the mix engine";

// The clip and the id of the track it lies on, copied out of the session
// (see find_clip_on).
std::optional<std::pair<model::TrackId, model::Clip>> clip_and_track(const model::Session& session,
                                                                     std::size_t track, model::ClipId id) {
    // The result is a copy because loop_clips goes on to paste onto the same track, which can
    // alter the playlist that the found pointers lead into.
    auto hit = find_clip_on(session, track, id);
    if (!hit) return std::nullopt;
    return std::pair{hit->first->id, *hit->second};
}

// Fades never reach past the clip; a saved session would otherwise open
// with different fades than it was saved with.
void hold_fades(model::Clip& clip) {
    // Each fade is cut to the clip's length on its own: with a length of 500, a fade of 800
    // becomes 500 and one of 200 stays. Call this after the new length is set, as the limit is
    // read from the clip.
    clip.fade_in.len = std::min(clip.fade_in.len, clip.length);
    clip.fade_out.len = std::min(clip.fade_out.len, clip.length);
}

// ------------------------------------------------------------------- loop

std::int64_t loop_count(const json::Value& params) {
    const json::Value* v = member(params, "count");
    std::int64_t count = kLoopCountDefault;
    if (v != nullptr && v->is_number_integer()) {
        // A large unsigned value is brought down before the cast, since one above the signed range
        // would otherwise turn negative and end up as 1 in the clamp below.
        count = v->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(),
                                                                                           kLoopCountMost))
                                        : v->get<std::int64_t>();
    } else if (v != nullptr && v->is_number()) {
        const double d = v->get<double>();
        // Fractions are rounded, so 2.6 asks for 3, and a number that is not finite keeps the
        // default of 4.
        if (std::isfinite(d)) count = base::saturating_round(d);
    }
    return std::clamp<std::int64_t>(count, 1, kLoopCountMost);
}

// Repeats each listed clip end to end after itself. The number of repeats comes from "length" when
// it is given and from "count" otherwise.
CommandResult loop_clips(Engine& engine, std::string_view id, const json::Value& params) {
    const std::int64_t count = loop_count(params);
    auto length = position_param(engine, id, params, "length");
    if (!length) return std::unexpected(length.error());
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;

    auto& session = engine.session_mut();
    std::int64_t loops = 0;
    // Built when the first clip on a track in ticks comes up and then reused, so a call without
    // such tracks does not pay for it.
    std::optional<edit::TickMap> map;
    // The tracks are found once; a paste changes only its own track, so each
    // clip is read again from its track alone.
    const auto& places = listed->places;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!places[i]) continue;
        const model::ClipId clip_id = ids[i];
        auto found = clip_and_track(session, places[i]->track, clip_id);
        // An earlier paste in this call may have left no clip with this id on the track, and then
        // there is nothing to repeat.
        if (!found) continue;
        auto& [track, clip] = *found;
        const std::int64_t start = clip.start;
        // The copies carry a start of 0 because their place is given to paste separately. The real
        // start stays in `start`, which the positions and tick reckoning below depend on.
        clip.start = 0;
        // On a track in ticks the loops follow each other by the clip's ticks,
        // and a length holds as many as its ticks have room for.
        const model::Track* on = session.track(track);
        const bool ticks = on != nullptr && edit::follows_ticks(*on);
        if (ticks && !map) map.emplace(session);
        const std::int64_t instances =
            *length ? edit::instances_within(ticks ? &*map : nullptr, start, clip.length, **length) : count;
        // The instances include the clip that is already there, so a count of 4 makes 3 copies and
        // a count of 1 makes none.
        const std::int64_t copies = std::min(instances - 1, kLoopCopiesMost);
        const auto [first_tick, last_tick] =
            ticks ? map->ticks_between(start, base::sat_add(start, clip.length)) : std::pair{0.0, 0.0};
        for (std::int64_t k = 1; k <= copies; ++k) {
            // For a clip at 1000 of length 500 the copies fall at 1500, 2000 and 2500.
            // Multiplication and addition saturate, so a far position stops at the limit instead
            // of wrapping.
            const std::int64_t at = base::sat_add(start, base::sat_mul(k, clip.length));
            // Each round starts from the untouched clip, because retiming changes the copy it is
            // given and those changes must not carry over to the next.
            model::Clip loop = clip;
            std::vector<std::int64_t> bars;
            // The tick position is worked out from the first tick each time instead of added up,
            // so rounding does not build from copy to copy. A clip from tick 960 to 1920 has its
            // second copy start at 2880.
            if (ticks)
                bars = edit::retime_copies(std::span(&loop, 1), edit::CopySource{*map, start}, *map, true, at,
                                           first_tick + static_cast<double>(k) * (last_tick - first_tick));
            const auto pasted = edit::paste(session, track, at, std::span(&loop, 1), 0, false, nullptr, bars);
            if (!pasted) return std::unexpected(edit::refused(pasted.error()));
            loops += static_cast<std::int64_t>(pasted->size());
        }
    }
    json::Value out = json::Value::object();
    out["loops"] = loops;
    return out;
}

// --------------------------------------------------------------- quantize

CommandResult quantize_to_grid(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    const auto& now = engine.session();
    const auto& grid = edit_of(now).grid;
    const auto rate = sample_rate_of(now);
    const auto& tempo = tempo_of(now);
    const auto fps = frame_rate_of(now);

    // Every offset is known before anything moves.
    struct Move {
        model::ClipId clip;
        model::TrackId track;
        std::int64_t by;
    };
    std::vector<Move> moves;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        const auto& place = listed->places[i];
        if (!place) continue;
        const model::Clip& clip = clip_at(now, *place);
        // The sync point is what lands on the grid, not the clip's start. With the sync point at 0
        // the two are the same.
        const std::int64_t t = base::sat_add(clip.start, clip.sync_point);
        const std::int64_t u = grid.line_at_or_before(t, rate, tempo, fps);
        const std::int64_t step = grid.step_samples(u, rate, tempo, fps);
        // One step past the line may not be a line itself if the spacing changes there, so the
        // grid is asked again. If it answers with the same line or an earlier one, the plain step
        // is used, which keeps `next` ahead of `u`.
        std::int64_t next = grid.line_at_or_before(base::sat_add(u, step), rate, tempo, fps);
        if (next <= u) next = base::sat_add(u, step);
        const std::int64_t target = base::sat_sub(next, t) < base::sat_sub(t, u) ? next : u;
        moves.push_back(Move{clip_id, track_at(now, *place).id, base::sat_sub(target, t)});
    }

    auto& session = engine.session_mut();
    // One map, built before the first move, serves all the moves.
    const edit::TickMap map(session);
    // Each clip is moved on its own track: a move never changes a clip's track
    // here, so no move looks through the whole session for its clip.
    for (const Move& m : moves)
        if (auto moved = edit::move_clips(session, std::span(&m.clip, 1), m.by, std::nullopt, &map, m.track); !moved)
            return std::unexpected(edit::refused(moved.error()));
    json::Value out = json::Value::object();
    out["clips"] = moves.size();
    return out;
}

// ---------------------------------------------------------------- elastic

double ratio_param(const json::Value& params) {
    const json::Value* v = member(params, "ratio");
    double ratio = 1.0;
    if (v != nullptr && v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d)) ratio = d;
    }
    // A missing or unusable ratio counts as 1.0, and the bounds keep the factor above zero: 0 or a
    // negative number becomes 0.05.
    return std::clamp(ratio, kRatioLow, kRatioHigh);
}

CommandResult elastic(Engine& engine, std::string_view id, const json::Value& params) {
    auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    const double ratio = ratio_param(params);

    auto& session = engine.session_mut();
    std::int64_t rendered = 0;
    // Replacing a clip can upset the places found earlier, so the walk takes them over and gives
    // the current one for each index. Only `places` is moved out of `listed`; the `ids` reference
    // stays good.
    ReplacingWalk walk(ids, std::move(listed->places));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        const auto place = walk.place(i);
        if (!place) continue;
        const model::TrackId track = track_at(session, *place).id;
        // A copy, because the session is changed further down while the clip's earlier content and
        // length are still needed for the memory.
        const model::Clip clip = clip_at(session, *place);
        const model::Track* t = find_track(session, track);
        // A track with no elastic setting, or with "varispeed", gets just the stretch factor on
        // its clips. Other settings lead to new audio being rendered.
        const bool keeps_pitch = t->elastic.has_value() && *t->elastic != "varispeed";

        model::Clip base_clip = clip;
        const auto memory = warp_memory(session, clip_id);
        // A clip rendered before is stretched again from its remembered material, so ratios do not
        // pile up: a clip of 1000 set to 2 and then to 1.5 ends at 1500, not 3000.
        if (memory) {
            base_clip.content = model::AudioContent{memory->source, memory->offset};
            base_clip.length = memory->length;
            base_clip.stretch = 1.0;
        }
        // Clips without audio content also take this path, as there is nothing to render. The
        // length stays as it is and the clip is not counted in "rendered".
        if (!keeps_pitch || base_clip.content.audio() == nullptr) {
            clip_at_mut(session, *place).stretch = ratio;
            continue;
        }

        // The base clip's material, stretched by the ratio: the request keeps
        // the base's own stretch, so the render's factor is target / material.
        const double wanted = ratio * static_cast<double>(base_clip.length);
        // At ratio 1.25 a base of 48000 gives 60000. Very short clips are held at one sample, so
        // the render is not asked for an empty result.
        const std::int64_t target =
            std::isfinite(wanted) ? std::max<std::int64_t>(base::saturating_round(wanted), 1) : 1;
        auto source = more_util::render_stretched(session, id, base_clip, target);
        if (!source) return std::unexpected(source.error());
        // No error but no source either: the clip is left alone, and no memory is written for it.
        if (!*source) continue;

        // Written on the first render only. Writing it again would record the rendered audio as
        // the original, and remove_warp could no longer get back to it. `was` cannot be null here:
        // without a memory, base_clip still has the clip's own content, which was tested above.
        if (!memory) {
            const model::AudioContent* was = clip.content.audio();
            more_util::set_number(edit_mut(session), warp_key(clip_id, "src"), static_cast<double>(was->source.value));
            more_util::set_number(edit_mut(session), warp_key(clip_id, "off"), static_cast<double>(was->offset));
            more_util::set_number(edit_mut(session), warp_key(clip_id, "len"), static_cast<double>(clip.length));
        }
        more_util::set_number(edit_mut(session), warp_key(clip_id, "ratio"), ratio);

        // The rendered source holds just the stretched clip, so the offset is 0, and the stretch
        // is 1.0 because the audio already contains it. The other properties come from the clip as
        // it was.
        model::Clip replacement = base_clip;
        replacement.content = model::AudioContent{**source, 0};
        replacement.length = target;
        replacement.stretch = 1.0;
        hold_fades(replacement);
        if (auto replaced = more_util::replace_clip(session, track, clip_id, std::move(replacement)); !replaced)
            return std::unexpected(replaced.error());
        ++rendered;
        // Must follow the replacement, so that the places of the clips still to come are looked up
        // on the changed track.
        walk.replaced(session, i);
    }
    json::Value out = json::Value::object();
    out["ratio"] = ratio;
    out["rendered"] = rendered;
    return out;
}

// Undoes both forms of elastic: the stretch factor is reset on all clips found, and a clip with a
// memory also gets back its first content and length.
CommandResult remove_warp(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    auto& session = engine.session_mut();
    std::int64_t restored = 0;
    // The settings store cleared below is apart from the tracks, so these stay valid.
    const auto found = clips_mut(session, listed->places);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        // Read before the entries are cleared at the end of the round, as nothing could be
        // restored after that.
        const auto memory = warp_memory(session, clip_id);
        if (model::Clip* clip = found[i]) {
            clip->stretch = 1.0;
            if (memory) {
                clip->content = model::AudioContent{memory->source, memory->offset};
                clip->length = memory->length;
                // The restored length can be shorter than the rendered one: a clip of 1000
                // rendered to 2000 may have gained a fade of 1500, which is cut back to 1000 here.
                hold_fades(*clip);
                ++restored;
            }
        }
        // Cleared whether or not something was restored. A memory left behind would make the next
        // stretch start from the old material instead of what the clip plays by then.
        for (auto property : {"src", "off", "len", "ratio"}) edit_mut(session).clear_value(warp_key(clip_id, property));
    }
    json::Value out = json::Value::object();
    out["restored"] = restored;
    return out;
}

// ------------------------------------------------------- gain and sources

CommandResult gain_render(Engine& engine, std::string_view id, const json::Value& params) {
    // Rendering needs the mix engine, so the command is refused before the ids are looked at when
    // there is none.
    auto mix = need(engine.services.mix, id, kMixEngine);
    if (!mix) return std::unexpected(mix.error());
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    std::int64_t rendered = 0;
    // Only clips for which the render reports success are counted, so "rendered" can be less than
    // the number of ids.
    for (const auto& place : listed->places)
        if (renders::render_clip_gain(engine, **mix, place)) ++rendered;
    json::Value out = json::Value::object();
    out["rendered"] = rendered;
    return out;
}

CommandResult place_source(Engine& engine, std::string_view id, const json::Value& params) {
    const json::Value* s = member(params, "source");
    // Accepts whole numbers from 0 up. The signed read happens only for values not held as
    // unsigned, so a large id is not mistaken for a negative one.
    if (s == nullptr || !s->is_number_integer() || (!s->is_number_unsigned() && s->get<std::int64_t>() < 0))
        return std::unexpected(bad(id, "`source` id required"));
    const model::SourceId source_id{s->get<std::uint64_t>()};
    auto at = position_param(engine, id, params, "at");
    if (!at) return std::unexpected(at.error());
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());

    const auto& now = engine.session();
    const auto& sources = now.sources.get();
    auto it = std::find_if(sources.begin(), sources.end(), [&](const model::Source& x) { return x.id == source_id; });
    if (it == sources.end()) return std::unexpected(bad(id, "no such audio file"));
    // Copied before session_mut is called, so the code below does not depend on a reference into
    // the earlier view of the session.
    const model::Source source = *it;
    if (*track) {
        const model::Track* t = find_track(now, **track);
        if (t == nullptr || t->kind != model::TrackKind::Audio)
            return std::unexpected(bad(id, "audio files go on audio tracks"));
    }
    const std::int64_t position = at->value_or(edit_of(now).selection.start);

    auto& session = engine.session_mut();
    // Without a track a new audio track is made, named after the source and with at most two
    // channels, so a source of six gets a stereo track. This waits until the checks above have
    // passed, so that their refusals leave no empty track behind.
    const model::TrackId target =
        *track ? **track
               : session.add_track(model::TrackKind::Audio,
                                   model::ChannelFormat::for_channels(std::min<std::size_t>(source.channels, 2)),
                                   source.name);
    model::Clip clip;
    clip.id = model::ClipId{session.alloc_id()};
    clip.name = source.name;
    clip.start = std::max<std::int64_t>(position, 0);
    // The frame count is unsigned and is limited before the cast, so a huge value cannot turn
    // negative. A source with no frames still gives a clip of length 1.
    clip.length = static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(source.frames, 1, static_cast<std::uint64_t>(base::kI64Max)));
    clip.content = model::AudioContent{source.id, 0};
    clip.fade_in = edit::kNoFade;
    clip.fade_out = edit::kNoFade;
    // Kept for the answer, because the clip itself is moved away in the next call.
    const model::ClipId clip_id = clip.id;
    if (auto landed = edit::land_clip(session, target, std::move(clip)); !landed)
        return std::unexpected(edit::refused(landed.error()));
    json::Value out = json::Value::object();
    out["clip"] = clip_id.value;
    out["track"] = target.value;
    return out;
}

}  // namespace

// Saving, reading and clearing all build their keys here, so they agree: clip 12 with "src" gives
// "elastic.12.src".
std::string warp_key(model::ClipId clip, std::string_view property) {
    return fmt::format("elastic.{}.{}", clip.value, property);
}

std::optional<WarpMemory> warp_memory(const model::Session& session, model::ClipId clip) {
    const auto& edit = edit_of(session);
    const auto src = edit.value(warp_key(clip, "src"));
    const auto off = edit.value(warp_key(clip, "off"));
    const auto len = edit.value(warp_key(clip, "len"));
    // A partial set counts as no memory. The "ratio" entry is not looked at, so it does not matter
    // whether that one is there.
    if (!src || !off || !len) return std::nullopt;
    const double whole = std::trunc(*src);
    // The store holds doubles, and converting one outside the target's range is undefined in C++,
    // so both ends are pinned before the cast: -3 gives 0 and 1e30 gives the largest id.
    const model::SourceId source{whole <= 0.0 ? 0
                                 : whole >= 18446744073709551615.0
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : static_cast<std::uint64_t>(whole)};
    // With the source gone there is nothing to go back to. elastic then treats the clip as not yet
    // rendered, and remove_warp resets its stretch but leaves the content.
    if (!has_source(session, source)) return std::nullopt;
    return WarpMemory{source, base::saturating_trunc(*off), std::max<std::int64_t>(base::saturating_trunc(*len), 1)};
}

std::span<const Binding> warp_handlers() {
    // Binding goes by id, so the order here is free and differs from the registry order listed in
    // the header.
    static constexpr Binding list[] = {
        {"clip.loop", loop_clips},
        {"clip.quantize_to_grid", quantize_to_grid},
        {"clip.elastic_properties", elastic},
        {"clip.remove_warp", remove_warp},
        {"clip.gain_render", gain_render},
        {"clip.place_source", place_source},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::clip

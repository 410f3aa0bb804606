// Unloop, regroup, conform to tempo, remove pitch shift and clip effects.
// Clip-effect and conform data live in the settings store under the clip's
// id; the mix engine reads the effect values and the bypass flag.
#include "engine/cmd/clip_more.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/renders/render_tracks.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::clip_more {

namespace {

constexpr std::size_t kEffectNameChars = 64;
constexpr std::string_view kMixEngine = "the mix engine";

std::string bypass_key(model::ClipId id) { return fmt::format("clip_fx.bypass.{}", id.value); }

// ---------------------------------------------------------------- regroup

CommandResult regroup(Engine& engine, std::string_view id, const json::Value& params) {
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    if (listed->ids.size() < 2) return std::unexpected(bad(id, "select two or more clips"));
    auto& session = engine.session_mut();
    const auto& places = listed->places;
    std::map<std::uint64_t, std::size_t> counts;
    for (const auto& place : places) {
        if (!place) continue;
        const model::Clip& clip = session.tracks[place->track]->active()->clips[place->clip];
        if (clip.group) ++counts[*clip.group];
    }
    const std::uint64_t group = most_common_group(counts).value_or(0);
    const std::uint64_t chosen = counts.empty() ? session.alloc_id() : group;
    std::int64_t set = 0;
    for (model::Clip* clip : clips_mut(session, places)) {
        if (clip == nullptr) continue;
        clip->group = chosen;
        ++set;
    }
    json::Value out = json::Value::object();
    out["group"] = chosen;
    out["clips"] = set;
    return out;
}

// ----------------------------------------------------------------- unloop

struct Chain {
    model::TrackId track;
    std::vector<model::ClipId> clips;  // the head first
};

// Equal content kind; for audio and video the same source and offset, for
// MIDI equal notes and controller events. The length aside.
bool same_content(const model::Clip& a, const model::Clip& b) {
    if (a.content.kind() != b.content.kind()) return false;
    if (const auto* x = a.content.audio()) return x->source == b.content.audio()->source && x->offset == b.content.audio()->offset;
    if (const auto* x = a.content.video()) return x->source == b.content.video()->source && x->offset == b.content.video()->offset;
    const auto& p = a.content.midi()->sequence.get();
    const auto& q = b.content.midi()->sequence.get();
    return p.notes == q.notes && p.ctrls == q.ctrls;
}

// The clips of a playlist by start and by end, each ordered by position then
// by place in the playlist, so a loop chain is walked from neighbour to
// neighbour without reading the whole playlist at every step.
class Butting {
public:
    explicit Butting(const std::vector<model::Clip>& clips) {
        by_start_.reserve(clips.size());
        by_end_.reserve(clips.size());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            by_start_.emplace_back(clips[i].start, i);
            by_end_.emplace_back(clips[i].end(), i);
        }
        std::sort(by_start_.begin(), by_start_.end());
        std::sort(by_end_.begin(), by_end_.end());
    }
    // The clips starting (ending) at `at`, in playlist order.
    std::span<const std::pair<std::int64_t, std::size_t>> starting(std::int64_t at) const { return at_(by_start_, at); }
    std::span<const std::pair<std::int64_t, std::size_t>> ending(std::int64_t at) const { return at_(by_end_, at); }

private:
    using Entries = std::vector<std::pair<std::int64_t, std::size_t>>;
    static std::span<const std::pair<std::int64_t, std::size_t>> at_(const Entries& list, std::int64_t at) {
        const auto [from, to] = std::equal_range(list.begin(), list.end(), std::pair<std::int64_t, std::size_t>{at, 0},
                                                 [](const auto& a, const auto& b) { return a.first < b.first; });
        return {from, to};
    }
    Entries by_start_;
    Entries by_end_;
};

// The loop chain through the clip on a track in samples: back to its head over
// butting clips of the same material, then forward from the head. Each step
// takes the first clip in playlist order that butts and matches.
std::vector<std::size_t> chain_in_samples(const std::vector<model::Clip>& clips, const Butting& butting,
                                          std::size_t at) {
    std::size_t current = at;
    for (std::size_t step = 0; step < clips.size(); ++step) {
        const model::Clip& c = clips[current];
        std::optional<std::size_t> before;
        for (const auto& [end, i] : butting.ending(c.start)) {
            if (i != current && same_material(clips[i], c)) {
                before = i;
                break;
            }
        }
        if (!before) break;
        current = *before;
    }
    std::vector<std::size_t> chain = {current};
    std::unordered_set<std::size_t> in_chain = {current};
    for (;;) {
        const model::Clip& c = clips[chain.back()];
        std::optional<std::size_t> next;
        for (const auto& [start, i] : butting.starting(c.end())) {
            if (!in_chain.contains(i) && same_material(clips[i], c)) {
                next = i;
                break;
            }
        }
        if (!next) break;
        chain.push_back(*next);
        in_chain.insert(*next);
    }
    return chain;
}

// The copies of `head` as the loop command lays them on a track in ticks:
// copy k starts k times the head's ticks after it; a MIDI copy spans the
// head's ticks, an audio or video copy keeps the head's samples or is cut
// where its bars end. A copy's samples thus differ wherever the tempo does.
// The place is worked out by the very call the loop makes, so both agree to
// the sample.
class TickCopies {
public:
    TickCopies(const model::Clip& head, const edit::TickMap& map) : head_(head), map_(map) {
        const auto [first, last] = map.ticks_between(head.start, base::sat_add(head.start, head.length));
        first_ = first;
        span_ = last - first;
    }

    // Copy k's start and length.
    std::pair<std::int64_t, std::int64_t> place(std::int64_t k) const {
        model::Clip copy = head_;
        copy.start = 0;
        edit::retime_copies(std::span(&copy, 1), edit::CopySource{map_, head_.start}, map_, true, 0,
                            first_ + static_cast<double>(k) * span_);
        return {copy.start, copy.length};
    }

    // Whether `c` (of the head's content) lies where copy k lies. An audio or
    // video copy whole in its samples still counts when its bars got shorter
    // after it was laid (the tempo rose).
    static bool lies_at(const model::Clip& c, const model::Clip& head, std::pair<std::int64_t, std::int64_t> place) {
        if (c.start != place.first) return false;
        return c.length == place.second || (head.content.midi() == nullptr && c.length == head.length);
    }

    // The chain from the head over `alike` (indices into `clips` of clips of
    // the head's content, by start), in order; with `until`, no copy starting
    // after it is looked for.
    std::vector<std::size_t> chain(const std::vector<model::Clip>& clips, std::size_t head,
                                   const std::vector<std::size_t>& alike,
                                   std::int64_t until = std::numeric_limits<std::int64_t>::max()) const {
        std::vector<std::size_t> out = {head};
        for (std::int64_t k = 1;; ++k) {
            const auto at = place(k);
            if (at.first > until) break;
            auto it = std::lower_bound(alike.begin(), alike.end(), at.first,
                                       [&](std::size_t i, std::int64_t start) { return clips[i].start < start; });
            for (; it != alike.end() && clips[*it].start == at.first; ++it)
                if (lies_at(clips[*it], head_, at) && std::find(out.begin(), out.end(), *it) == out.end()) break;
            if (it == alike.end() || clips[*it].start != at.first) break;
            out.push_back(*it);
        }
        return out;
    }

private:
    const model::Clip& head_;
    const edit::TickMap& map_;
    double first_ = 0.0;
    double span_ = 0.0;
};

// The loop chain through the clip on a track in ticks: its head is the
// earliest clip of the same content whose copies, laid as the loop lays them,
// reach it; the chain runs from that head on.
std::vector<std::size_t> chain_in_ticks(const std::vector<model::Clip>& clips, std::size_t at,
                                        const edit::TickMap& map) {
    const model::Clip& c = clips[at];
    std::vector<std::size_t> alike;
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (i == at || same_content(clips[i], c)) alike.push_back(i);
    std::stable_sort(alike.begin(), alike.end(),
                     [&](std::size_t a, std::size_t b) { return clips[a].start < clips[b].start; });
    for (auto h : alike) {
        if (clips[h].start > c.start) break;
        const TickCopies copies(clips[h], map);
        if (h != at) {
            const auto upto = copies.chain(clips, h, alike, c.start);
            if (std::find(upto.begin(), upto.end(), at) == upto.end()) continue;
        }
        return copies.chain(clips, h, alike);
    }
    return {at};
}

std::vector<model::ClipId> chain_of(const std::vector<model::Clip>& clips, const Butting& butting, std::size_t at,
                                    const edit::TickMap* ticks) {
    const auto chain = ticks != nullptr ? chain_in_ticks(clips, at, *ticks) : chain_in_samples(clips, butting, at);
    std::vector<model::ClipId> ids;
    ids.reserve(chain.size());
    for (auto i : chain) ids.push_back(clips[i].id);
    return ids;
}

CommandResult unloop(Engine& engine, std::string_view id, const json::Value& params) {
    bool remove = true;
    if (const json::Value* m = member(params, "mode"); m != nullptr && m->is_string()) {
        const auto& mode = m->get_ref<const std::string&>();
        if (mode == "flatten") {
            remove = false;
        } else if (mode != "remove") {
            return std::unexpected(bad(id, fmt::format("unknown mode `{}`", mode)));
        }
    }
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;

    // The chains are found on the session as it is, so a selection without a
    // loop is refused before anything is taken for change.
    const auto& now = engine.session();
    std::unordered_set<std::uint64_t> handled;
    std::vector<Chain> chains;
    std::optional<edit::TickMap> map;
    std::unordered_map<const std::vector<model::Clip>*, Butting> butting;
    std::int64_t copies = 0;
    const auto hits = find_clips(now, ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (handled.contains(ids[i].value)) continue;
        const auto& hit = hits[i];
        if (!hit) continue;
        const auto* clips = active_clips(*hit->first);
        const auto at = static_cast<std::size_t>(hit->second - clips->data());
        // On a track in ticks the loop lays its copies in ticks, so the chain
        // is looked for there.
        const bool ticks = edit::follows_ticks(*hit->first);
        if (ticks && !map) map.emplace(now);
        // Each playlist is indexed once, however many of its clips are given.
        auto indexed = butting.find(clips);
        if (indexed == butting.end()) indexed = butting.emplace(clips, Butting(*clips)).first;
        auto chain = chain_of(*clips, indexed->second, at, ticks ? &*map : nullptr);
        for (auto c : chain) handled.insert(c.value);
        if (chain.size() < 2) continue;
        copies += static_cast<std::int64_t>(chain.size() - 1);
        chains.push_back({hit->first->id, std::move(chain)});
    }
    if (copies == 0) return std::unexpected(bad(id, "the selection is not a looped clip"));

    auto& session = engine.session_mut();
    std::vector<model::ClipId> removed;
    if (remove) {
        // Each track's copies go in one pass over its clips, however many
        // chains it holds.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> copies_of;  // (track, clip)
        for (const auto& chain : chains) {
            for (auto it = chain.clips.begin() + 1; it != chain.clips.end(); ++it)
                copies_of.emplace_back(chain.track.value, it->value);
            removed.insert(removed.end(), chain.clips.begin() + 1, chain.clips.end());
        }
        std::sort(copies_of.begin(), copies_of.end());
        for (auto from = copies_of.begin(); from != copies_of.end();) {
            const auto to = std::find_if(from, copies_of.end(), [&](const auto& e) { return e.first != from->first; });
            const auto copy = [&](const model::Clip& c) {
                return std::binary_search(from, to, std::pair{from->first, c.id.value});
            };
            if (auto* handle = session.tracks.find_mut(model::TrackId{from->first}))
                std::erase_if(handle->mut().active_mut()->clips, copy);
            from = to;
        }
    } else {
        std::vector<model::ClipId> flattened;
        for (const auto& chain : chains) flattened.insert(flattened.end(), chain.clips.begin(), chain.clips.end());
        for (model::Clip* c : find_clips_mut(session, flattened))
            if (c != nullptr) c->group.reset();
    }
    if (!removed.empty()) {
        std::sort(removed.begin(), removed.end());
        std::erase_if(edit_mut(session).selected_clips,
                      [&](model::ClipId c) { return std::binary_search(removed.begin(), removed.end(), c); });
    }
    json::Value out = json::Value::object();
    out["copies"] = copies;
    out["removed"] = remove;
    return out;
}

// ----------------------------------------------------------- clip effects

CommandResult effects_set(Engine& engine, std::string_view id, const json::Value& params) {
    const auto ids = clip_ids_param(engine, params);
    const json::Value* p = member(params, "params");
    if (p == nullptr || !p->is_object()) return std::unexpected(bad(id, "`params` must be an object of numbers"));
    std::vector<std::pair<std::string, double>> entries;
    for (auto it = p->begin(); it != p->end(); ++it) {
        if (!it->is_number()) continue;
        const double v = it->get<double>();
        if (!std::isfinite(v)) continue;
        entries.emplace_back(std::string(base::first_chars(it.key(), kEffectNameChars)), v);
    }
    // Settings are kept for every id given, found or not; no id at all is
    // nothing to set.
    if (ids.empty()) return std::unexpected(bad(id, "no clips"));
    auto& session = engine.session_mut();
    for (auto clip_id : ids)
        for (const auto& [name, value] : entries)
            more_util::set_number(edit_mut(session), fmt::format("clip_fx.{}.{}", clip_id.value, name), value);
    json::Value out = json::Value::object();
    out["clips"] = ids.size();
    out["params"] = entries.size();
    return out;
}

CommandResult effects_bypass(Engine& engine, std::string_view id, const json::Value& params) {
    const auto ids = clip_ids_param(engine, params);
    if (ids.empty()) return std::unexpected(bad(id, "select a clip"));
    auto& session = engine.session_mut();
    bool state = true;
    if (const json::Value* v = member(params, "value"); v != nullptr && v->is_boolean()) {
        state = v->get<bool>();
    } else {
        state = !std::all_of(ids.begin(), ids.end(),
                             [&](model::ClipId c) { return edit_of(session).flag(bypass_key(c)); });
    }
    for (auto clip_id : ids) edit_mut(session).set_flag(bypass_key(clip_id), state);
    json::Value out = json::Value::object();
    out["bypass"] = state;
    out["clips"] = ids.size();
    return out;
}

CommandResult effects_render(Engine& engine, std::string_view id, const json::Value& params) {
    auto mix = need(engine.services.mix, id, kMixEngine);
    if (!mix) return std::unexpected(mix.error());
    const auto ids = clip_ids_param(engine, params);
    std::int64_t rendered = 0;
    // Neither the renders nor the settings change a clip's place.
    const auto places = clip_places(engine.session(), ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        const bool done = renders::render_clip_gain(engine, **mix, places[i]);
        const std::string prefix = fmt::format("clip_fx.{}.", clip_id.value);
        const auto& values = edit_of(engine.session()).values.get();
        const bool has_values = values.lower_bound(prefix) != values.end() &&
                                values.lower_bound(prefix)->first.starts_with(prefix);
        // An id with nothing to clear and no clip leaves the session alone, so
        // such a call records no undo step.
        if (!has_values && !edit_of(engine.session()).flag(bypass_key(clip_id)) && !places[i]) continue;
        auto& session = engine.session_mut();
        if (has_values) {
            auto& store = edit_mut(session).values.mut();
            for (auto it = store.lower_bound(prefix); it != store.end() && it->first.starts_with(prefix);)
                it = store.erase(it);
        }
        edit_mut(session).set_flag(bypass_key(clip_id), false);
        if (places[i]) {
            model::Clip& clip = clip_at_mut(session, *places[i]);
            clip.fade_in.len = std::min(clip.fade_in.len, clip.length);
            clip.fade_out.len = std::min(clip.fade_out.len, clip.length);
        }
        if (done) ++rendered;
    }
    json::Value out = json::Value::object();
    out["rendered"] = rendered;
    return out;
}

// ------------------------------------------------------------------ tempo

double tempo_at(const time::TempoMap& tempo, time::Tick tick) {
    if (tempo.tempos.empty()) return 120.0;
    double bpm = tempo.tempos.front().bpm;
    for (const auto& change : tempo.tempos)
        if (change.tick <= tick) bpm = change.bpm;
    return bpm;
}

CommandResult conform(Engine& engine, std::string_view id, const json::Value& params) {
    std::optional<double> source_bpm;
    if (const json::Value* v = member(params, "source_bpm"); v != nullptr && v->is_number()) {
        const double bpm = v->get<double>();
        if (!(bpm >= 5.0 && bpm <= 1000.0)) return std::unexpected(bad(id, "source_bpm must be 5..1000"));
        source_bpm = bpm;
    }
    const auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    auto& session = engine.session_mut();
    json::Value list = json::Value::array();
    // The settings store written below is apart from the tracks, so these
    // stay valid; a repeated id reads its clip as the first pass left it.
    const auto found = clips_mut(session, listed->places);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        model::Clip* clip = found[i];
        if (clip == nullptr || clip->content.audio() == nullptr || clip->edit_locked) continue;
        const double w = tempo_at(tempo_of(session), tempo_of(session).samples_to_ticks(clip->start, sample_rate_of(session)));
        const std::string bpm_key = fmt::format("clip.bpm.{}", clip_id.value);
        const std::string len_key = fmt::format("clip.len0.{}", clip_id.value);
        const double u = source_bpm ? *source_bpm : more_util::finite_number(edit_of(session), bpm_key).value_or(w);
        double base_length = 0.0;
        if (auto len0 = more_util::finite_number(edit_of(session), len_key)) {
            base_length = *len0;
        } else {
            const double stretch = std::isfinite(clip->stretch) && clip->stretch > 0.0 ? clip->stretch : 1.0;
            base_length = static_cast<double>(clip->length) / stretch;
        }
        base_length = std::isnan(base_length) ? 1.0 : std::max(base_length, 1.0);
        const double ratio = std::clamp(u / w, 0.05, 20.0);
        const std::int64_t length = std::max<std::int64_t>(base::saturating_round(base_length * ratio), 1);
        more_util::set_number(edit_mut(session), bpm_key, u);
        more_util::set_number(edit_mut(session), len_key, base_length);
        clip->stretch = ratio;
        clip->length = length;
        clip->fade_in.len = std::min(clip->fade_in.len, length);
        clip->fade_out.len = std::min(clip->fade_out.len, length);
        json::Value entry = json::Value::object();
        entry["clip"] = clip_id.value;
        entry["source_bpm"] = u;
        entry["bpm"] = w;
        entry["stretch"] = ratio;
        list.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out["clips"] = std::move(list);
    return out;
}

CommandResult remove_pitch_shift(Engine& engine, std::string_view id, const json::Value& params) {
    auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    const auto& ids = listed->ids;
    auto& session = engine.session_mut();
    std::int64_t count = 0;
    ReplacingWalk walk(ids, std::move(listed->places));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        const auto place = walk.place(i);
        if (!place) continue;
        const model::TrackId track = track_at(session, *place).id;
        model::Clip copy = clip_at(session, *place);
        edit_mut(session).clear_value(fmt::format("clip.pitch.{}", clip_id.value));
        if (copy.content.audio() == nullptr || !std::isfinite(copy.stretch) || std::abs(copy.stretch - 1.0) < 1e-9)
            continue;
        auto source = more_util::render_stretched(session, id, copy, copy.length);
        if (!source) return std::unexpected(source.error());
        if (!*source) continue;
        copy.content = model::AudioContent{**source, 0};
        copy.stretch = 1.0;
        if (auto replaced = more_util::replace_clip(session, track, clip_id, std::move(copy)); !replaced)
            return std::unexpected(replaced.error());
        ++count;
        walk.replaced(session, i);
    }
    json::Value out = json::Value::object();
    out["clips"] = count;
    return out;
}

}  // namespace

bool same_material(const model::Clip& a, const model::Clip& b) { return a.length == b.length && same_content(a, b); }

std::optional<std::uint64_t> most_common_group(const std::map<std::uint64_t, std::size_t>& counts) {
    std::optional<std::uint64_t> best;
    std::size_t most = 0;
    // Ascending ids: `>=` lets a later (higher) id win a tie.
    for (const auto& [group, count] : counts) {
        if (count >= most) {
            most = count;
            best = group;
        }
    }
    return best;
}

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"clip.regroup", regroup},
        {"clip.unloop", unloop},
        {"clip.effects_set", effects_set},
        {"clip.effects_bypass", effects_bypass},
        {"clip.effects_render", effects_render},
        {"clip.conform_to_tempo", conform},
        {"clip.remove_pitch_shift", remove_pitch_shift},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::clip_more

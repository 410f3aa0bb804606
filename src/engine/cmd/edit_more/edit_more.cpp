// Special cut, copy and paste, merging pastes, time compression to the
// timeline, coalescing, trim and glide.
#include "engine/cmd/edit_more/edit_more.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/edit/edit.h"
#include "engine/cmd/mix/automation.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "engine/tick_timebase.h"

namespace quorvane::engine::cmd::edit_more {

namespace {

using strip::one;
using strip::track_mut;

// Carries out the special clipboard commands, the merging pastes, the stretch to the timeline
// selection, the coalescing of volume and clip gain, and trim and glide. handlers() ties command
// ids to the functions here, several of them thin wrappers that fix the flags of one shared
// routine. Copies build a fresh Clipboard and replace engine.clipboard as a whole; pastes read it
// back and, where it holds one list per track, reuse the lists in turn when there are more target
// tracks than lists. Parameters are read before the session is taken for change, and commands
// answer with a JSON object of counts or an error.
constexpr std::string_view kEmpty = "the selection is empty";

// ---- Automation only ----------------------------------------------------------------

CommandResult cut_pan(Engine& engine, std::string_view id, const json::Value& params) {
    // The five automation wrappers differ only in lane kind and cut flag. They call auto_copy and
    // LaneKind of namespace edit, which takes the id second; the function of the same name in
    // edit_more takes it last and has its own LaneKind.
    return edit::auto_copy(engine, id, params, edit::LaneKind::Pan, true);
}
CommandResult cut_plugin(Engine& engine, std::string_view id, const json::Value& params) {
    return edit::auto_copy(engine, id, params, edit::LaneKind::Plugin, true);
}
CommandResult copy_all(Engine& engine, std::string_view id, const json::Value& params) {
    return edit::auto_copy(engine, id, params, edit::LaneKind::All, false);
}
CommandResult copy_pan(Engine& engine, std::string_view id, const json::Value& params) {
    return edit::auto_copy(engine, id, params, edit::LaneKind::Pan, false);
}
CommandResult copy_plugin(Engine& engine, std::string_view id, const json::Value& params) {
    return edit::auto_copy(engine, id, params, edit::LaneKind::Plugin, false);
}

// ---- Clip gain ----------------------------------------------------------------------

using GainList = std::vector<std::pair<std::int64_t, float>>;

// Samples each clip's gain under the range into one list of (position, dB) per track, with
// positions counted from the range start. Each clip gives a point at its first and last covered
// sample plus its own gain points between them, so a clip with a flat gain is recorded as well.
// The session is only read.
CommandResult copy_clip_gain(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params, kEmpty);
    if (!read) return std::unexpected(read.error());
    const auto [start, end] = read->range;
    Clipboard board;
    std::size_t total = 0;
    for (auto t : read->tracks) {
        GainList list;
        const model::Track* track = engine.session().track(t);
        if (const auto* clips = track != nullptr ? active_clips(*track) : nullptr) {
            for (const auto& c : *clips) {
                const std::int64_t c_end = c.end();
                if (!(c.start < end && start < c_end)) continue;
                const std::int64_t lo = std::max(c.start, start);
                const std::int64_t hi = std::min(c_end, end);
                // A clip of length zero inside the range passes the overlap test above but covers
                // no sample, and is dropped here.
                if (!(lo < hi)) continue;
                // For a range of 1000 to 2000 and a clip from 1500 to 3000 with a gain point at
                // offset 100, lo is 1500 and hi is 2000. The list gets positions 500, 600 and 999.
                // clip_db takes offsets from the clip start, while the list counts from the range
                // start.
                list.emplace_back(lo - start, more_util::clip_db(c, lo - c.start));
                for (const auto& p : c.gain_env) {
                    const std::int64_t at = base::sat_add(c.start, p.at);
                    // Strictly between the two edge samples, as those get points of their own and
                    // would otherwise be listed twice.
                    if (lo < at && at < hi - 1) list.emplace_back(at - start, more_util::clip_db(c, p.at));
                }
                list.emplace_back(hi - 1 - start, more_util::clip_db(c, hi - 1 - c.start));
            }
        }
        // Where layered clips overlap, the clip first in the playlist wins.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // unique keeps the first of equal positions, which is why the sort before it must be
        // stable. It also merges the two edge points of a clip that covers just one sample of the
        // range.
        list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                   list.end());
        total += list.size();
        // Stored even when empty or when the track was not found, so that list i still belongs to
        // copied track i when pasting.
        board.clip_gain.push_back(std::move(list));
    }
    board.length = base::sat_sub(end, start);
    engine.clipboard = std::move(board);
    json::Value out = json::Value::object();
    out["points"] = total;
    out["length"] = base::sat_sub(end, start);
    return out;
}

// Replaces the gain curve of each clip under the paste range by the copied points and keeps the
// old curve outside it. Every clip overlapping the range on a target track is treated, and the
// answer counts those clips.
CommandResult paste_clip_gain(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto given = position_param(engine, id, params, "at");
    if (!given) return std::unexpected(given.error());
    const std::int64_t at = given->value_or(edit_of(engine.session()).selection.start);
    const std::vector<GainList> lists = engine.clipboard.clip_gain;
    // At least one sample long, so the overlap test and the offsets below never work on an empty
    // range.
    const std::int64_t paste_end = base::sat_add(at, std::max<std::int64_t>(engine.clipboard.length, 1));

    auto& s = engine.session_mut();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < tracks->size() && !lists.empty(); ++i) {
        // Lists are reused in turn: with two copied lists and three target tracks, the third track
        // gets the first list again.
        const GainList& list = lists[i % lists.size()];
        model::Track* track = track_mut(s, (*tracks)[i]);
        model::Playlist* playlist = track != nullptr ? track->active_mut() : nullptr;
        if (playlist == nullptr) continue;
        for (auto& clip : playlist->clips) {
            if (!(clip.start < paste_end && at < clip.end())) continue;
            // W and E bound the pasted part as offsets in the clip, E exclusive. A clip from 1000
            // to 5000 with a paste at 2000 of length 1000 gives W = 1000 and E = 2000.
            const std::int64_t W = std::max(clip.start, at) - clip.start;
            const std::int64_t E = std::min(clip.end(), paste_end) - clip.start;
            // Reads the clip's curve as it stands, so every call has to come before set_clip_env
            // changes the clip.
            const auto db = [&](std::int64_t o) { return more_util::clip_db(clip, o); };
            std::vector<model::GainPoint> old;
            for (const auto& p : clip.gain_env) old.push_back({p.at, db(p.at)});
            // Points at both ends hold the old level outside the pasted part even when the clip
            // had no gain points at all.
            old.push_back({0, db(0)});
            old.push_back({clip.length, db(clip.length)});
            std::vector<model::GainPoint> next;
            for (const auto& p : old)
                if (p.at < W || p.at > E) next.push_back(p);
            // Anchors keep the old curve right up to the pasted part.
            if (W > 0) next.push_back({W - 1, db(W - 1)});
            // The filter above drops an old point at exactly E, so this anchor takes its place
            // without doubling it. In the example with W = 1000 and E = 2000 the anchors are at
            // 999 and 2000.
            if (E < clip.length) next.push_back({E, db(E)});
            for (const auto& [q, g] : list) {
                // Turns a list position into a clip offset. Points that fall before the clip or at
                // E and later are left out, so one list can spread over several clips, each taking
                // its own part.
                const std::int64_t x = base::sat_sub(base::sat_add(q, at), clip.start);
                if (W <= x && x < E) next.push_back({x, g});
            }
            // The points are handed over in groups (kept, anchors, pasted) and not in order of
            // position.
            more_util::set_clip_env(clip, std::move(next));
            ++changed;
        }
    }
    return one("clips", changed);
}

// ---- Clip effects -------------------------------------------------------------------

std::string fx_prefix(model::ClipId clip) { return fmt::format("clip_fx.{}.", clip.value); }

// Removes the clip's settings (and its bypass flag); answers how many settings went.
// The settings of a clip's effects: keys that start with its prefix, which
// sort together, so a clip costs its own settings and not the whole store.
template <class Map>
auto fx_range(Map& values, const std::string& prefix) {
    // Needs a sorted map: lower_bound finds the first key not below the prefix, and keys sharing
    // the prefix follow it without a gap. The prefix ends in a dot, so clip 1 does not pick up the
    // keys of clip 12.
    auto from = values.lower_bound(prefix);
    auto to = from;
    while (to != values.end() && to->first.starts_with(prefix)) ++to;
    return std::pair{from, to};
}

// Looks through the read-only view first and calls mut() only when there is something to erase.
// The count covers settings alone, so a clip that had just a bypass flag loses it and still
// answers 0.
std::size_t remove_fx(model::EditState& edit, model::ClipId clip) {
    const std::string prefix = fx_prefix(clip);
    std::size_t removed = 0;
    if (const auto [from, to] = fx_range(*edit.values, prefix); from != to) {
        auto& values = edit.values.mut();
        // The range is found again in the map that mut() returns, because iterators from the
        // read-only view must not be used to erase from what may be another map.
        const auto [first, last] = fx_range(values, prefix);
        removed = static_cast<std::size_t>(std::distance(first, last));
        values.erase(first, last);
    }
    const std::string bypass = fmt::format("clip_fx.bypass.{}", clip.value);
    if (edit.flags->contains(bypass)) edit.flags.mut().erase(bypass);
    return removed;
}

// Whether the clip has settings or a bypass flag that remove_fx would take.
bool has_fx(const model::EditState& edit, model::ClipId clip) {
    // Tests the same two places that remove_fx clears. The two must stay in step, since
    // clip_effects asks this first and skips the removal when no clip passes.
    const auto [from, to] = fx_range(*edit.values, fx_prefix(clip));
    return from != to || edit.flags->contains(fmt::format("clip_fx.bypass.{}", clip.value));
}

// Shared by copy, cut and clear. Settings are copied from the first clip only but removed from all
// the given clips. The copy is checked first, so a cut whose first clip has no settings fails
// before anything is removed.
CommandResult clip_effects(Engine& engine, std::string_view id, const json::Value& params, bool copy, bool remove) {
    const auto ids = clip_ids_param(engine, params);
    if (ids.empty()) return std::unexpected(bad(id, "select a clip"));
    // An empty optional means that no copy was asked for, which lets a clear leave the clipboard
    // as it is.
    std::optional<std::vector<std::pair<std::string, double>>> copied;
    if (copy) {
        const std::string prefix = fx_prefix(ids.front());
        std::vector<std::pair<std::string, double>> pairs;
        // Keys are stored without the clip's prefix, so a paste can put another clip's prefix in
        // front of them. A bypass flag lives in flags and not in values, so it is not copied.
        for (const auto& [key, value] : *edit_of(engine.session()).values)
            if (key.starts_with(prefix)) pairs.emplace_back(key.substr(prefix.size()), value);
        if (pairs.empty()) return std::unexpected(bad(id, "the clip has no clip effects"));
        copied = std::move(pairs);
    }
    std::size_t removed = 0;
    // Taken for change only when there is something to remove, so ids
    // without settings (found or not) record no undo step.
    const auto& now = edit_of(engine.session());
    if (remove && std::any_of(ids.begin(), ids.end(), [&](model::ClipId c) { return has_fx(now, c); })) {
        // The read-only reference taken above is not used after this point, as the session is now
        // open for change.
        auto& edit = edit_mut(engine.session_mut());
        for (auto clip : ids) removed += remove_fx(edit, clip);
    }
    if (copied) {
        Clipboard board;
        board.clip_effects = std::move(*copied);
        engine.clipboard = std::move(board);
    }
    json::Value out = json::Value::object();
    out["clips"] = ids.size();
    out["copied"] = engine.clipboard.clip_effects.size();
    out["removed"] = removed;
    return out;
}

CommandResult copy_clip_effects(Engine& engine, std::string_view id, const json::Value& params) {
    return clip_effects(engine, id, params, true, false);
}
CommandResult cut_clip_effects(Engine& engine, std::string_view id, const json::Value& params) {
    return clip_effects(engine, id, params, true, true);
}
CommandResult clear_clip_effects(Engine& engine, std::string_view id, const json::Value& params) {
    return clip_effects(engine, id, params, false, true);
}

// Replaces the settings of each target clip instead of merging: its old ones are erased first, so
// a setting absent from the clipboard does not linger. The bypass flag is left as it is.
CommandResult paste_clip_effects(Engine& engine, std::string_view id, const json::Value& params) {
    const auto ids = clip_ids_param(engine, params);
    if (ids.empty()) return std::unexpected(bad(id, "select a clip"));
    const auto pairs = engine.clipboard.clip_effects;
    auto& edit = edit_mut(engine.session_mut());
    for (auto clip : ids) {
        const std::string prefix = fx_prefix(clip);
        auto& values = edit.values.mut();
        const auto [first, last] = fx_range(values, prefix);
        values.erase(first, last);
        for (const auto& [name, value] : pairs) values[prefix + name] = value;
    }
    return one("clips", ids.size());
}

// ---- Merging pastes -----------------------------------------------------------------

// "at", else the start of the edit selection; never before 0.
Read<std::int64_t> paste_at(const Engine& engine, std::string_view id, const json::Value& params) {
    // The result has two levels: an unreadable "at" is an error, while a missing one is an empty
    // optional and falls back to the selection.
    auto given = position_param(engine, id, params, "at");
    if (!given) return std::unexpected(given.error());
    return std::max<std::int64_t>(0, given->value_or(edit_of(engine.session()).selection.start));
}

// Merges each copied MIDI clip into the MIDI clip that lies where it would start, and pastes it as
// a clip of its own when there is none. The answer keeps the two cases apart as merged and placed.
CommandResult paste_merge_midi(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto at = paste_at(engine, id, params);
    if (!at) return std::unexpected(at.error());
    const auto& board = engine.clipboard;

    // The map is built once from the session before any clip is placed and serves both the tick
    // conversion and the pastes.
    auto& s = engine.session_mut();
    // On a track in ticks copies land with the ticks they spanned where they
    // were copied.
    const engine::edit::TickMap map(s);
    const auto ticks = [&](std::int64_t pos) { return map.segments().samples_to_ticks(pos); };
    std::size_t merged = 0;
    std::size_t placed = 0;
    for (std::size_t i = 0; i < tracks->size() && !board.clips.empty(); ++i) {
        const model::TrackId t = (*tracks)[i];
        // A working copy for this track, so the clipboard stays the same for the other tracks and
        // for later pastes whatever retime_copies does to the list.
        auto list = board.clips[i % board.clips.size()];
        // Stays empty on a track that does not follow ticks or when the clipboard has no source;
        // the paste below is then given an empty span.
        std::vector<std::int64_t> bars;
        if (const model::Track* now = s.track(t); board.source && now != nullptr && engine::edit::follows_ticks(*now))
            bars = engine::edit::retime_copies(list, engine::edit::CopySource{board.source->map(), board.source->origin},
                                               map, true, *at);
        for (std::size_t j = 0; j < list.size(); ++j) {
            const model::Clip& copied = list[j];
            // Copied clips start relative to the copied range, so this is the place in the session
            // where the clip lands.
            const std::int64_t I = base::sat_add(*at, copied.start);
            // Fetched again for every clip, since a paste in the round before may have changed the
            // track's clips and left older pointers invalid. A clip placed earlier can therefore
            // serve as host for a later one.
            model::Track* track = track_mut(s, t);
            model::Playlist* playlist = track != nullptr ? track->active_mut() : nullptr;
            model::Clip* host = nullptr;
            if (playlist != nullptr && copied.content.midi() != nullptr) {
                for (auto& c : playlist->clips)
                    if (c.content.midi() != nullptr && c.start <= I && I < c.end()) {
                        host = &c;
                        break;
                    }
            }
            if (host == nullptr) {
                // Nowhere to place on a missing track or playlist: nothing counted.
                if (playlist == nullptr) continue;
                // Placed at its musical place as any pasted copy is, over what
                // lies under its bars.
                const auto owned = j < bars.size() ? std::span(bars).subspan(j, 1) : std::span<const std::int64_t>{};
                auto landed = engine::edit::paste(s, t, *at, std::span(&copied, 1), 0, false, &map, owned);
                if (!landed) return std::unexpected(engine::edit::refused(landed.error()));
                placed += landed->size();
                continue;
            }
            // Notes are never written into a locked clip (either lock).
            if (engine::edit::is_locked(*host))
                return std::unexpected(engine::edit::refused({t, host->id, host->name}));
            // Finds the nearest start among clips that begin after the host, which limits how far
            // the host may grow below.
            std::optional<std::int64_t> next;
            for (const auto& c : playlist->clips)
                if (c.id != host->id && c.start > host->start && (!next || c.start < *next)) next = c.start;
            // Both positions are turned into ticks before subtracting, because with tempo changes
            // a distance in samples has no fixed length in ticks. If the host starts at tick 960
            // and the copy lands at 1920, the offset is 960 and a note at 0 goes to 960.
            const std::int64_t offset = base::sat_sub(ticks(I), ticks(host->start));
            const midi::Sequence& from = *copied.content.midi()->sequence;
            auto& into = host->content.midi()->sequence.mut();
            for (auto note : from.notes) {
                note.start = base::sat_add(note.start, offset);
                into.notes.push_back(note);
            }
            for (auto event : from.ctrls) {
                event.tick = base::sat_add(event.tick, offset);
                into.ctrls.push_back(event);
            }
            // The new notes and controllers were appended behind the existing ones, so the
            // sequence has to be put back in order.
            into.sort();
            const std::int64_t W = base::sat_add(I, copied.length);
            // The end moves only when the copy reaches past it, and then no further than the next
            // clip. A host from 0 to 1000 with a copy from 800 to 1300 and a clip at 1100 ends at
            // 1100.
            if (W > host->end()) host->trim_end_to(next && *next < W ? *next : W);
            ++merged;
        }
    }
    json::Value out = json::Value::object();
    out["merged"] = merged;
    out["placed"] = placed;
    return out;
}

// Adds each copied marker relative to the paste position. Pasting twice at the same place adds
// nothing the second time.
CommandResult paste_merge_markers(Engine& engine, std::string_view id, const json::Value& params) {
    if (engine.clipboard.markers.empty())
        return std::unexpected(bad(id, "no markers on the clipboard (copy a range that contains markers)"));
    auto at = paste_at(engine, id, params);
    if (!at) return std::unexpected(at.error());
    const auto copied = engine.clipboard.markers;

    auto& s = engine.session_mut();
    std::size_t added = 0;
    for (const auto& m : copied) {
        const std::int64_t start = base::sat_add(*at, m.start);
        const bool present = std::any_of(s.markers.begin(), s.markers.end(), [&](const model::MemoryLocation& x) {
            // Name, position and ruler must all match, so markers with different names can share a
            // position. The test sees markers added earlier in this loop, so equal entries on the
            // clipboard are added once.
            return x.start == start && x.name == m.name && x.ruler == m.ruler;
        });
        if (present) continue;
        // The end moves by the same amount as the start, which keeps the length: a marker from 100
        // to 300 pasted at 1000 runs from 1100 to 1300.
        const model::MarkerId made =
            s.add_marker(m.name, m.kind, start, base::sat_add(start, base::sat_sub(m.end, m.start)));
        // add_marker answers only an id, so the new entry is searched for to set the fields the
        // call does not take. The ruler must be set here, or the duplicate test would compare
        // against the wrong one.
        for (std::size_t i = 0; i < s.markers.size(); ++i)
            if (s.markers[i].id == made) {
                auto& x = s.markers.mut(i);
                x.comments = m.comments;
                x.color = m.color;
                x.ruler = m.ruler;
            }
        ++added;
    }
    return one("added", added);
}

// Pastes the fullest copied lane into the parameter the track shows (or
// "param"), rescaled between the two ranges where both are bounded.
CommandResult paste_to_current_automation(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto at = paste_at(engine, id, params);
    if (!at) return std::unexpected(at.error());
    std::optional<model::AutoParam> given;
    // A given "param" must parse, and a wrong one stops the command before the session is opened
    // for change.
    if (const std::string* text = strip::text(params, "param")) {
        given = model::AutoParam::parse(*text);
        if (!given) return std::unexpected(bad(id, fmt::format("unknown automation param `{}`", *text)));
    }
    const auto lists = engine.clipboard.automation;
    const std::int64_t end = base::sat_add(*at, engine.clipboard.length);

    auto& s = engine.session_mut();
    std::size_t written = 0;
    for (std::size_t i = 0; i < tracks->size() && !lists.empty(); ++i) {
        const auto& lanes = lists[i % lists.size()];
        if (lanes.empty()) continue;
        const model::AutomationLane* source = &lanes.front();
        // With >= the later lane wins a tie: of lanes with 3, 5 and 5 points the third is used.
        for (const auto& lane : lanes)
            if (lane.points->size() >= source->points->size()) source = &lane;
        model::Track* track = track_mut(s, (*tracks)[i]);
        if (source->points->empty() || track == nullptr) continue;
        // A view that does not parse as a parameter falls back to Volume. With "param" given, the
        // same target holds for every track.
        const model::AutoParam target =
            given ? *given : model::AutoParam::parse(track->view).value_or(model::AutoParam::Volume{});
        const model::AutoParam& from = source->param;
        using Kind = model::AutoParam::Kind;
        // Values go over unchanged when both parameters are equal or either belongs to a plug-in.
        // The two range tests also keep the formula below from dividing by zero.
        const bool rescale = !(from == target) && from.kind() != Kind::Plugin && target.kind() != Kind::Plugin &&
                             from.lowest() < from.highest() && target.lowest() < target.highest();
        auto& lane = track->lane_mut(target);
        // Clears the full copied length first, so old points between the pasted ones do not bend
        // the new curve.
        lane.clear_range(*at, end);
        for (const auto& p : *source->points) {
            // Worked out as double and narrowed at the end. For ranges of -1 to 1 and 0 to 10, a
            // value of 0 becomes 0 + (0 + 1) / 2 * 10 = 5.
            double v = p.value;
            if (rescale)
                v = target.lowest() + (v - from.lowest()) / (double{from.highest()} - from.lowest()) *
                                          (double{target.highest()} - target.lowest());
            lane.set_point(base::sat_add(*at, p.at), static_cast<float>(v));
            ++written;
        }
    }
    return one("points", written);
}

// ---- Time compression to the timeline selection ---------------------------------------

CommandResult tce(Engine& engine, std::string_view id, const json::Value& params) {
    auto start = position_param(engine, id, params, "start");
    if (!start) return std::unexpected(start.error());
    auto end = position_param(engine, id, params, "end");
    if (!end) return std::unexpected(end.error());
    time::Range range = edit_of(engine.session()).timeline_selection;
    // Both ends must be given to override the timeline selection; one alone is ignored. They may
    // come in either order.
    if (*start && *end) range = {std::min(**start, **end), std::max(**start, **end)};
    if (!(0 <= range.start && range.start < range.end))
        return std::unexpected(bad(id, "make a timeline selection first"));

    // Only the first audio clip is treated, and nothing changes before it.
    const auto ids = clip_ids_param(engine, params);
    const auto hits = find_clips(engine.session(), ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        const auto& hit = hits[i];
        // hits runs parallel to ids, so an id that was not found has an empty entry here. Such ids
        // and clips without audio are passed over, whereas a locked audio clip ends the command.
        if (!hit || hit->second->content.audio() == nullptr) continue;
        const model::TrackId track = hit->first->id;
        // Copied by value, since the clip it comes from is replaced further down.
        const model::Clip old = *hit->second;
        if (engine::edit::is_locked(old)) return std::unexpected(bad(id, "the clip is locked"));

        auto& s = engine.session_mut();
        const std::int64_t len = base::sat_sub(range.end, range.start);
        auto source = more_util::render_stretched(s, id, old, len);
        if (!source) return std::unexpected(source.error());
        // An error from the rendering is passed on as it is; a result without a source is reported
        // as audio that is not loaded.
        if (!*source) return std::unexpected(bad(id, "the clip's audio is not loaded"));
        // New length over old, with the old length taken as at least 1 to avoid dividing by zero.
        // A clip of 48000 samples on a range of 96000 gives 2, so a gain point at 12000 moves to
        // 24000.
        const double ratio = static_cast<double>(len) / static_cast<double>(std::max<std::int64_t>(old.length, 1));
        const auto scaled = [&](std::int64_t v) { return base::saturating_round(static_cast<double>(v) * ratio); };
        // Fades and sync point must lie within the new clip, so rounding or an overlong old value
        // is cut to 0..len. Gain points are only scaled.
        const auto within = [&](std::int64_t v) { return std::clamp<std::int64_t>(scaled(v), 0, len); };

        model::Clip clip = old;
        clip.content = model::ClipContent::Audio{**source, 0};
        clip.start = range.start;
        clip.length = len;
        // The rendered audio already has the new length, so keeping the old stretch factor would
        // stretch it a second time.
        clip.stretch = 1.0;
        for (auto& p : clip.gain_env) p.at = scaled(p.at);
        clip.fade_in.len = within(clip.fade_in.len);
        clip.fade_out.len = within(clip.fade_out.len);
        clip.sync_point = within(clip.sync_point);
        if (auto replaced = more_util::replace_clip(s, track, clip_id, std::move(clip)); !replaced)
            return std::unexpected(replaced.error());
        edit_mut(s).selected_clips = {clip_id};

        json::Value out = json::Value::object();
        out["clip"] = clip_id.value;
        out["source"] = (*source)->value;
        out["ratio"] = std::isfinite(ratio) ? json::Value(ratio) : json::Value(nullptr);
        return out;
    }
    return std::unexpected(bad(id, "select an audio clip"));
}

// ---- Coalescing ---------------------------------------------------------------------

bool carries_gain(const model::Clip& c) {
    return c.content.audio() != nullptr && (c.gain_db != 0.0f || !c.gain_env.empty());
}

// Writes the sum of track volume and clip gain into the volume lane and then resets the clips, so
// the level moves from one place to the other. Tracks without a clip that carries gain are left
// untouched.
CommandResult coalesce_clip_gain_to_volume(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::size_t folded = 0;
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        const auto* clips = found != nullptr ? active_clips(*found) : nullptr;
        if (clips == nullptr) continue;
        std::vector<model::Clip> gained;
        // Kept as copies, because the levels are still read from them after the track has been
        // opened for change.
        for (const auto& c : *clips)
            if (carries_gain(c)) gained.push_back(c);
        if (gained.empty()) continue;

        model::Track* track = track_mut(s, t);
        const float F = track->mixer.volume_db;
        std::optional<model::AutomationLane> old;
        if (const auto* lane = track->lane(model::AutoParam::Volume{}); lane != nullptr && !lane->points->empty())
            old = *lane;
        // Without volume points the fader level stands in for the curve at every position.
        const auto base_at = [&](std::int64_t p) { return old ? double{old->value_at(p, F)} : double{F}; };
        // Where clips overlap, the first one in the playlist that carries gain decides. Outside
        // all of them the gain is 0 dB and the old volume remains.
        const auto gain_at = [&](std::int64_t p) -> double {
            for (const auto& c : gained)
                if (c.start <= p && p < c.end()) return more_util::clip_db(c, p - c.start);
            return 0.0;
        };
        std::vector<std::int64_t> positions;
        if (old)
            for (const auto& p : *old->points) positions.push_back(p.at);
        for (const auto& c : gained) {
            // With the fader at -3 dB, no lane and a +6 dB clip from 1000 to 2000, the points are
            // 999: -3, 1000: +3, 1999: +3 and 2000: -3. The close pairs make the level jump at the
            // clip edges instead of ramping between clips.
            positions.push_back(c.start);
            positions.push_back(base::sat_sub(c.end(), 1));
            // One sample either side holds the old level outside the clip.
            if (c.start > 0) positions.push_back(c.start - 1);
            positions.push_back(c.end());
            for (const auto& p : c.gain_env) positions.push_back(base::sat_add(c.start, p.at));
        }
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        std::vector<std::pair<std::int64_t, float>> values;
        values.reserve(positions.size());
        for (auto p : positions) values.emplace_back(std::max<std::int64_t>(p, 0), static_cast<float>(base_at(p) + gain_at(p)));

        auto& lane = track->lane_mut(model::AutoParam::Volume{});
        // The lane is rebuilt from nothing; the old points are among the positions collected
        // above, so their places are kept.
        lane.points.mut().clear();
        for (const auto& [p, v] : values) lane.set_point(p, v);
        for (auto& c : track->active_mut()->clips) {
            // The same test that chose the clips to fold, so exactly the gain now in the lane is
            // taken off the clips.
            if (!carries_gain(c)) continue;
            c.gain_db = 0.0f;
            c.gain_env.clear();
            ++folded;
        }
    }
    return one("clips", folded);
}

// The way back: adds the volume, from the curve or else the fader, to the gain of each audio clip
// and then clears the volume. Only audio and video tracks with an active playlist are treated.
CommandResult coalesce_volume_to_clip_gain(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::size_t changed = 0;
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr || found->active() == nullptr) continue;
        if (found->kind != model::TrackKind::Audio && found->kind != model::TrackKind::Video) continue;
        model::Track* track = track_mut(s, t);
        const float F = track->mixer.volume_db;
        // A copy of the lane, because the lane is removed from the track once the clips are done.
        std::optional<model::AutomationLane> old;
        if (const auto* lane = track->lane(model::AutoParam::Volume{}); lane != nullptr) old = *lane;
        const bool curve = old && !old->points->empty();
        for (auto& clip : track->active_mut()->clips) {
            if (clip.content.audio() == nullptr) continue;
            const std::int64_t end = clip.end();
            // Both clip ends always get a point, so the new curve spans the clip even when neither
            // gain nor volume has points in it. Volume points inside the clip become offsets: one
            // at 1500 in a clip starting at 1000 gives 500.
            std::vector<std::int64_t> offsets{0, clip.length};
            for (const auto& p : clip.gain_env) offsets.push_back(p.at);
            if (old)
                for (const auto& p : *old->points)
                    if (clip.start <= p.at && p.at < end) offsets.push_back(p.at - clip.start);
            std::sort(offsets.begin(), offsets.end());
            offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
            std::vector<model::GainPoint> points;
            for (auto o : offsets) {
                const double volume = curve ? double{old->value_at(base::sat_add(clip.start, o), F)} : double{F};
                // Levels in dB add up: a clip at +2 under a volume of -6 gets -4. All sums are
                // made before the clip's curve is replaced, since clip_db reads that curve.
                points.push_back({o, static_cast<float>(more_util::clip_db(clip, o) + volume)});
            }
            more_util::set_clip_env(clip, std::move(points));
            ++changed;
        }
        // The volume is now part of the clip gain, so both the lane and the fader have to go to
        // neutral, or it would count twice.
        std::erase_if(track->automation,
                      [](const model::AutomationLane& l) { return l.param.kind() == model::AutoParam::Kind::Volume; });
        track->mixer.volume_db = 0.0f;
    }
    return one("clips", changed);
}

// ---- Trim and glide -----------------------------------------------------------------

CommandResult trim_glide(Engine& engine, std::string_view id, const json::Value& params, bool glide, bool pan_only) {
    auto read = tracks_and_range(engine, id, params, kEmpty);
    if (!read) return std::unexpected(read.error());
    const auto [start, end] = read->range;
    using Kind = model::AutoParam::Kind;

    auto& s = engine.session_mut();
    std::size_t treated = 0;
    for (auto t : read->tracks) {
        model::Track* track = track_mut(s, t);
        if (track == nullptr) continue;
        // Parameters are collected by value first, because lane_mut below may change the list of
        // lanes that this loop walks through.
        std::vector<model::AutoParam> chosen;
        for (const auto& lane : track->automation) {
            if (!lane.enabled || lane.param.steps()) continue;
            if (pan_only && lane.param.kind() != Kind::Pan) continue;
            chosen.push_back(lane.param);
        }
        if (pan_only) {
            // Glide Pan also takes pan channels that are not in the list yet, as far as the track
            // has them, so a track with one pan value gets channel 0 only.
            for (std::uint8_t channel = 0; channel < 2; ++channel) {
                const model::AutoParam pan = model::AutoParam::Pan{channel};
                if (track->mixer.pan.size() > channel && std::find(chosen.begin(), chosen.end(), pan) == chosen.end())
                    chosen.push_back(pan);
            }
        }
        for (const auto& param : chosen) {
            const float cur = mix::static_value(*track, param);
            auto& lane = track->lane_mut(param);
            const bool empty = lane.points->empty();
            // All four levels are read before the first write, since each new point would change
            // what value_at answers. A lane without points counts as flat at the current value.
            // For a start of 0 this one is not used.
            const float e = empty ? cur : lane.value_at(start - 1, cur);
            const float g = empty ? cur : lane.value_at(start, cur);
            const float h = empty ? cur : lane.value_at(end - 1, cur);
            const float f = empty ? cur : lane.value_at(end, cur);
            if (glide) {
                // Reaches two samples past the end so old points at end and end + 1 give way to
                // the new ones. For 1000 to 2000 with -10 at the start, -8 at the end and a
                // control at 0, the points are 1000: -10, 2000: 0 and 2001: -8.
                lane.clear_range(start, base::sat_add(end, 2));
                if (start > 0) lane.set_point(start - 1, e);
                lane.set_point(start, g);
                lane.set_point(end, cur);
                lane.set_point(base::sat_add(end, 1), f);
            } else {
                if (start > 0) lane.set_point(start - 1, e);
                lane.set_point(start, g);
                // Two neighbouring points hold the edge: the one at end - 1 lies inside the range
                // and is shifted, the one at end stays and keeps the later curve.
                lane.set_point(end - 1, h);
                lane.set_point(end, f);
                // With -10 at the start and the control at -4 the shift is +6, so a point of -8
                // becomes -2. Each value is held within the parameter's range, so a curve near a
                // limit is flattened there.
                const double shift = double{cur} - double{g};
                for (auto& p : lane.points.mut())
                    if (start <= p.at && p.at < end)
                        p.value = std::clamp(static_cast<float>(p.value + shift), param.lowest(), param.highest());
            }
            ++treated;
        }
    }
    return one("lanes", treated);
}

CommandResult trim_to_all(Engine& engine, std::string_view id, const json::Value& params) {
    return trim_glide(engine, id, params, false, false);
}
CommandResult glide_to_all(Engine& engine, std::string_view id, const json::Value& params) {
    return trim_glide(engine, id, params, true, false);
}
CommandResult glide_pan(Engine& engine, std::string_view id, const json::Value& params) {
    return trim_glide(engine, id, params, true, true);
}

}  // namespace

// The table is static, so the span stays valid after the return. The ids must match the rows of
// specs() letter by letter; rows such as "edit.play_timeline" have no entry in this table.
std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"edit.cut_pan_automation", cut_pan},
        {"edit.cut_plugin_automation", cut_plugin},
        {"edit.copy_all_automation", copy_all},
        {"edit.copy_pan_automation", copy_pan},
        {"edit.copy_plugin_automation", copy_plugin},
        {"edit.copy_clip_gain", copy_clip_gain},
        {"edit.paste_clip_gain", paste_clip_gain},
        {"edit.copy_clip_effects", copy_clip_effects},
        {"edit.cut_clip_effects", cut_clip_effects},
        {"edit.clear_clip_effects", clear_clip_effects},
        {"edit.paste_clip_effects", paste_clip_effects},
        {"edit.paste_merge_midi", paste_merge_midi},
        {"edit.paste_merge_markers", paste_merge_markers},
        {"edit.paste_to_current_automation", paste_to_current_automation},
        {"edit.tce_to_timeline", tce},
        {"edit.automation_coalesce_volume_to_clip_gain", coalesce_volume_to_clip_gain},
        {"edit.automation_coalesce_clip_gain_to_volume", coalesce_clip_gain_to_volume},
        {"edit.automation_trim_to_all", trim_to_all},
        {"edit.automation_glide_to_all", glide_to_all},
        {"edit.automation_glide_pan", glide_pan},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::edit_more

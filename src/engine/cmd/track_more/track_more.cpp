// Bulk track rewrites: trim and VCA coalescing, object routing, aux to folder,
// MIDI extraction.
#include "engine/cmd/track_more/track_more.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::track_more {

using strip::one;
using strip::track_mut;

namespace {

// The channel trim's lane: processor parameter "trim" on slot 255, which is no insert slot.
const model::AutoParam& trim_param() {
    static const model::AutoParam trim = model::AutoParam::Plugin{255, "trim"};
    // Writing, finding and erasing the trim lane all go through this one value, so they cannot
    // disagree about which lane is meant.
    return trim;
}

bool is_volume(const model::AutomationLane& l) { return l.param.kind() == model::AutoParam::Kind::Volume; }

}  // namespace

// Folds a dB offset into a track's volume. Where either lane has points, the volume lane is
// rebuilt with a point at each position of both, holding the sum of the two levels; where neither
// has, only the fader moves. `offset` stands in for an offset lane without points. The caller
// removes or resets the source of the offset afterwards, or it would count twice.
void add_to_volume(model::Track& track, const model::AutomationLane& offset_lane, float offset) {
    // A copy, so the old curve stays readable whatever happens to the track's lanes. A volume lane
    // without points is treated as absent, and the fader stands in for it.
    std::optional<model::AutomationLane> volume;
    if (const auto* lane = track.lane(model::AutoParam::Volume{}); lane != nullptr && !lane->points->empty())
        volume = *lane;
    std::vector<std::int64_t> positions;
    for (const auto& p : *offset_lane.points) positions.push_back(p.at);
    if (volume)
        for (const auto& p : *volume->points) positions.push_back(p.at);
    // std::unique only drops neighbouring duplicates, hence the sort first. Points at 0 and 100 in
    // one lane and at 100 and 200 in the other give 0, 100, 200.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const float fader = track.mixer.volume_db;
    if (positions.empty()) {
        // No automation on either side: a fader at -6 with an offset of -3 moves to -9, and one at
        // 10 with +6 stops at 12.
        track.mixer.volume_db = std::clamp(fader + offset, -144.0f, 12.0f);
        return;
    }
    std::vector<float> values;
    values.reserve(positions.size());
    for (auto p : positions) {
        // Without volume points the fader level is the base throughout: at -6, trim points of +2
        // and -3 become volume points of -4 and -9.
        const float a = volume ? volume->value_at(p, fader) : fader;
        // Points in the offset lane replace the fixed offset and are not added to it, so an
        // automated VCA contributes its curve, not its curve plus its fader.
        const float b = offset_lane.points->empty() ? offset : offset_lane.value_at(p, offset);
        values.push_back(a + b);
    }
    auto& lane = track.lane_mut(model::AutoParam::Volume{});
    // Old points go first, leaving just the merged ones. The fader value itself is not changed on
    // this path.
    lane.points.mut().clear();
    for (std::size_t i = 0; i < positions.size(); ++i) lane.set_point(positions[i], values[i]);
}

namespace {

CommandResult trim_write(Engine& engine, std::string_view id, const json::Value& params) {
    auto read = tracks_and_range(engine, id, params, "the selection is empty");
    if (!read) return std::unexpected(read.error());
    const auto db = strip::finite(params, "db");
    if (!db) return std::unexpected(bad(id, "`db` required"));
    // The answer carries the value after clamping, so a request for 30 dB reports 24.
    const float value = strip::clamp_to(*db, -144.0f, 24.0f);

    auto& s = engine.session_mut();
    // Only the trim lane is written; volume points stay as they are until coalesce_trim folds the
    // trim in.
    for (auto t : read->tracks)
        if (model::Track* track = track_mut(s, t))
            track->lane_mut(trim_param()).write_range(read->range.start, read->range.end, value, 0.0f);
    return one("db", value);
}

CommandResult coalesce_trim(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    auto& s = engine.session_mut();
    std::size_t folded = 0;
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr) continue;
        const model::AutomationLane* trim = found->lane(trim_param());
        // A track that never had a trim lane is left untouched and uncounted.
        if (trim == nullptr) continue;
        // A copy, because opening the track for writing may replace the object this pointer leads
        // into, and add_to_volume rewrites that track's lanes.
        const model::AutomationLane offset = *trim;
        model::Track* track = track_mut(s, t);
        // A trim lane without points has nothing to add, so it is dropped below without being
        // counted.
        if (!offset.points->empty()) {
            add_to_volume(*track, offset, 0.0f);
            ++folded;
        }
        // Once its values are in the volume lane the trim has to go, or it would be applied twice.
        std::erase_if(track->automation, [](const model::AutomationLane& l) { return l.param == trim_param(); });
    }
    return one("tracks", folded);
}

CommandResult coalesce_vca(Engine& engine, std::string_view id, const json::Value& params) {
    // Unlike tracks_required in the other handlers, an empty list is no error here: it selects the
    // VCA masters of the whole session.
    auto named = tracks_param(engine, id, params);
    if (!named) return std::unexpected(named.error());
    const auto& session = engine.session();
    const auto is_vca = [&](model::TrackId t) {
        const model::Track* track = session.track(t);
        return track != nullptr && track->kind == model::TrackKind::Vca;
    };
    std::vector<model::TrackId> vcas;
    if (!named->empty()) {
        // Other kinds of track are ignored and a master named twice is taken once. If only other
        // kinds were named, the list stays empty and the error below follows, with no fallback to
        // the whole session.
        for (auto t : *named)
            if (is_vca(t) && std::find(vcas.begin(), vcas.end(), t) == vcas.end()) vcas.push_back(t);
    } else {
        for_each_track(session, [&](const model::Track& t) {
            if (t.kind == model::TrackKind::Vca) vcas.push_back(t.id);
        });
    }
    if (vcas.empty()) return std::unexpected(bad(id, "select a VCA master"));

    auto& s = engine.session_mut();
    json::Value list = json::Value::array();
    for (auto v : vcas) {
        const model::Track* found = s.track(v);
        if (found == nullptr) continue;
        // Copied inside the loop, after earlier masters were folded: a master that is itself a
        // member of one of them is read with its new level. The copy also stays fixed while the
        // members are rewritten.
        const model::Track vca = *found;
        // Starts as a volume lane without points, which makes add_to_volume use the master's
        // fader. With the master at -3 and no automation, a member's fader at -6 goes to -9.
        model::AutomationLane offset{model::AutoParam::Volume{},
                                     model::Cow<model::AutomationPoints>(model::AutomationPoints{}), true};
        if (const auto* lane = vca.lane(model::AutoParam::Volume{})) offset = *lane;
        json::Value members = json::Value::array();
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            if (s.tracks[i]->mixer.vca != v) continue;
            // The member gets the master's level but keeps its VCA assignment, so it still follows
            // the master afterwards.
            add_to_volume(s.tracks.mut(i).mut(), offset, vca.mixer.volume_db);
            members.push_back(s.tracks[i]->id.value);
        }
        // Reset only after the members have taken over the level, which would otherwise count
        // twice. Lanes other than volume stay on the master.
        model::Track* master = track_mut(s, v);
        std::erase_if(master->automation, is_volume);
        master->mixer.volume_db = 0.0f;
        json::Value entry = json::Value::object();
        entry["vca"] = v.value;
        entry["members"] = std::move(members);
        list.push_back(std::move(entry));
    }
    return one("coalesced", std::move(list));
}

CommandResult object_bed(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto given = strip::boolean(params, "object");
    auto& flags = edit_mut(engine.session_mut()).flags.mut();
    json::Value list = json::Value::array();
    for (auto t : *tracks) {
        const std::string flag = fmt::format("object.{}", t.value);
        // A missing flag means the track is not an object. The toggle is decided per track, unlike
        // the bulk bypass: one object and one bed track swap roles.
        const bool on = given.value_or(!flags.contains(flag));
        if (on) {
            flags.insert(flag);
        } else {
            flags.erase(flag);
        }
        json::Value entry = json::Value::object();
        entry["track"] = t.value;
        entry["object"] = on;
        list.push_back(std::move(entry));
    }
    return one("tracks", std::move(list));
}

CommandResult convert_aux(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto is_aux = [&](model::TrackId t) {
        const model::Track* track = engine.session().track(t);
        return track != nullptr && track->kind == model::TrackKind::Aux;
    };
    // One aux among the targets is enough to go on; the loop below skips the others. With none,
    // the command is refused before the session is opened for change.
    if (std::none_of(tracks->begin(), tracks->end(), is_aux))
        return std::unexpected(bad(id, "select one or more aux input tracks"));

    auto& s = engine.session_mut();
    json::Value list = json::Value::array();
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        if (found == nullptr || found->kind != model::TrackKind::Aux) continue;
        // Copied before the track is opened for writing, as the search for members still needs it
        // afterwards.
        const model::Route input = found->mixer.input;
        model::Track* folder = track_mut(s, t);
        folder->kind = model::TrackKind::Folder;
        folder->folder_open = true;
        std::size_t members = 0;
        // Only a bus input can have feeding tracks to look for. With another kind of input the
        // track still becomes a folder, with 0 members.
        if (input.kind() == model::Route::Kind::Bus) {
            for (std::size_t i = 0; i < s.tracks.size(); ++i) {
                // The track itself is excluded, or one whose output equals its own input would
                // become a member of itself.
                if (s.tracks[i]->id == t || !(s.tracks[i]->mixer.output == input)) continue;
                // Only the folder link changes; the member's output and its place in the track
                // list stay. If two converted tracks share an input bus, the later one ends up as
                // the folder.
                s.tracks.mut(i).mut().folder = t;
                ++members;
            }
        }
        json::Value entry = json::Value::object();
        entry["track"] = t.value;
        entry["members"] = members;
        list.push_back(std::move(entry));
    }
    return one("converted", std::move(list));
}

CommandResult extract_midi(Engine& engine, std::string_view id, const json::Value& params) {
    auto tracks = tracks_required(engine, id, params);
    if (!tracks) return std::unexpected(tracks.error());
    const auto has_midi = [](const model::Track* track) {
        return track != nullptr && (track->kind == model::TrackKind::Midi || track->kind == model::TrackKind::Instrument);
    };
    if (std::none_of(tracks->begin(), tracks->end(), [&](auto t) { return has_midi(engine.session().track(t)); }))
        return std::unexpected(bad(id, "select a MIDI or instrument track"));

    auto& s = engine.session_mut();
    json::Value list = json::Value::array();
    // The target list was settled before the loop, so tracks added along the way are not visited.
    for (auto t : *tracks) {
        const model::Track* found = s.track(t);
        if (!has_midi(found)) continue;
        // A full copy, since adding a track below may move the storage that `found` points into.
        const model::Track source = *found;
        std::vector<model::Clip> clips;
        // Only MIDI clips of the active playlist are taken. If there are none, the new track is
        // still made, with 0 clips.
        if (const auto* on = active_clips(source))
            for (const auto& c : *on)
                if (c.content.midi() != nullptr) clips.push_back(c);

        const model::TrackId made =
            s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, fmt::format("{} MIDI", source.name));
        // Directly below its source.
        const auto at = [&](model::TrackId which) {
            return std::find_if(s.tracks.begin(), s.tracks.end(), [&](const auto& h) { return h->id == which; });
        };
        auto handle = std::move(*at(made));
        s.tracks.erase(at(made));
        s.tracks.insert(at(t) + 1, std::move(handle));

        // The originals stay on the source track, so the copies need ids of their own.
        for (auto& c : clips) c.id = model::ClipId{s.alloc_id()};
        model::Track* track = track_mut(s, made);
        model::Playlist* playlist = track->active_mut();
        // Copied, not moved, because the clip count is still read for the answer.
        playlist->clips = clips;
        playlist->sort();
        // Colour and timebase are taken from the source; its mixer settings and instrument are
        // not.
        track->color = source.color;
        track->ticks_timebase = source.ticks_timebase;

        json::Value entry = json::Value::object();
        entry["from"] = t.value;
        entry["track"] = made.value;
        entry["clips"] = clips.size();
        list.push_back(std::move(entry));
    }
    return one("tracks", std::move(list));
}

}  // namespace

std::span<const Binding> handlers() {
    // Static storage keeps the returned span valid. The ids must equal those in specs(), which is
    // how a handler finds its row.
    static constexpr Binding list[] = {
        {"track.trim_automation_write", trim_write},
        {"track.coalesce_trim", coalesce_trim},
        {"track.coalesce_vca", coalesce_vca},
        {"track.object", object_bed},
        {"track.convert_aux_to_folder", convert_aux},
        {"track.extract_midi", extract_midi},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track_more

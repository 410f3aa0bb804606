// The other session's file and audio are read before the open session is
// taken for change (engine/io/session_data.h); here they are copied in.
#include "engine/cmd/setup_more/session_data.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/engine.h"
#include "engine/io/save.h"
#include "engine/io/session_data.h"
#include "engine/io/source_loader.h"
#include "engine/session_access.h"
#include "model/session.h"

namespace quorvane::engine::cmd::setup_more {

namespace {

namespace fs = std::filesystem;

__extension__ typedef __int128 Wide;

// A sample quantity of the other session at this session's rate: v * to / from,
// rounded half away from zero and kept within the 64-bit range.
class Rescale {
public:
    Rescale(std::uint32_t from, std::uint32_t to) : from_(from), to_(to) {}
    bool identity() const { return from_ == to_ || from_ == 0 || to_ == 0; }
    std::int64_t operator()(std::int64_t v) const {
        if (identity()) return v;
        const Wide num = static_cast<Wide>(v) * to_;
        const Wide half = from_ / 2;
        const Wide q = num >= 0 ? (num + half) / from_ : -((-num + half) / from_);
        if (q > static_cast<Wide>(base::kI64Max)) return base::kI64Max;
        if (q < static_cast<Wide>(base::kI64Min)) return base::kI64Min;
        return static_cast<std::int64_t>(q);
    }

private:
    std::uint32_t from_;
    std::uint32_t to_;
};

void rescale_track(model::Track& track, const Rescale& at) {
    for (auto& handle : track.playlists) {
        model::Playlist& playlist = handle.mut();
        for (auto& clip : playlist.clips) {
            clip.start = at(clip.start);
            clip.length = std::max<std::int64_t>(at(clip.length), 1);
            if (auto* audio = clip.content.audio()) audio->offset = at(audio->offset);
            if (auto* video = clip.content.video()) video->offset = at(video->offset);
            clip.fade_in.len = at(clip.fade_in.len);
            clip.fade_out.len = at(clip.fade_out.len);
            clip.sync_point = std::clamp<std::int64_t>(at(clip.sync_point), 0, clip.length);
            for (auto& point : clip.gain_env) point.at = at(point.at);
        }
    }
    for (auto& lane : track.automation) {
        model::AutomationPoints& points = lane.points.mut();
        for (auto& p : points) p.at = at(p.at);
        // Points closer than one sample at the new rate fall together; the
        // earliest stays so positions keep increasing strictly.
        points.erase(std::unique(points.begin(), points.end(),
                                 [](const model::AutomationPoint& a, const model::AutomationPoint& b) {
                                     return a.at == b.at;
                                 }),
                     points.end());
    }
}

// A route of the other session in this one: buses by name (made when missing),
// a bus the other session does not have becomes none.
model::Route remap(const model::Route& route, const model::Session& other, model::Session& session) {
    const auto* bus = route.bus();
    if (bus == nullptr) return route;
    const auto it = std::find_if(other.busses.begin(), other.busses.end(),
                                 [&](const model::Bus& b) { return b.id == bus->id; });
    if (it == other.busses.end()) return model::Route::None{};
    return model::Route::Bus{session.add_bus(it->name, it->format)};
}

}  // namespace

CommandResult import_session_data(Engine& engine, std::string_view id, const json::Value& params) {
    const std::uint32_t rate = sample_rate_of(engine.session());
    const auto* prepared = io::prepared_work<io::PreparedSessionData>(engine, id, params);
    std::expected<io::ReadSessionData, EngineError> read =
        prepared != nullptr ? prepared->read : io::read_session_data(id, params, rate, io::held_samples(engine.session().pool));
    if (!read) return std::unexpected(read.error());
    const std::string& path = read->path;
    // The session may have taken in more audio since the file was read.
    const std::uint64_t total = base::sat_add_u64(io::held_samples(engine.session().pool), read->samples);
    if (total > io::kSessionAudioBudget)
        return std::unexpected(EngineError::io(io::over_budget_message(path, total, rate)));
    const model::Session& other = read->other;
    const fs::path folder = fs::path(path).parent_path();

    model::Session& session = engine.session_mut();
    std::map<std::uint64_t, model::SourceId> mapped;
    json::Value missing = json::Value::array();
    for (auto& [index, audio] : read->sources) {
        const model::Source* source = &(*other.sources)[index];
        model::Source fresh;
        fresh.id = model::SourceId{session.alloc_id()};
        fresh.name = source->name;
        fresh.channels = source->channels;
        fresh.format = source->format;
        fresh.time_reference = source->time_reference;
        fresh.path = io::path_text(io::source_file(folder, source->path));
        if (!audio) {
            missing.push_back(fresh.path);
            fresh.frames = source->frames;
            fresh.sample_rate = source->sample_rate;
            fresh.unsaved = false;
        } else {
            fresh.frames = audio->audio().frames();
            fresh.sample_rate = rate;
            // The audio lives in memory until the next save writes it into this
            // session's own folder.
            fresh.unsaved = true;
            session.pool.insert(fresh.id, audio);
        }
        mapped.emplace(source->id.value, fresh.id);
        session.sources.mut().push_back(std::move(fresh));
    }

    // Positions are samples: at another rate they are carried over in time,
    // not in sample count, so the clips keep playing the same material.
    const Rescale at(other.sample_rate.hz, rate);
    json::Value made = json::Value::array();
    std::vector<model::TrackId> fresh_tracks;
    // Names and places through one adder, so each track costs the same
    // however many came before it.
    model::TrackAdder adder(session);
    for (const std::size_t chosen : read->chosen) {
        const model::Track* from = &*other.tracks[chosen];
        model::Track track = *from;
        track.id = model::TrackId{session.alloc_id()};
        track.mixer.vca.reset();
        track.folder.reset();
        for (auto& handle : track.playlists) {
            for (auto& clip : handle.mut().clips) {
                clip.id = model::ClipId{session.alloc_id()};
                if (auto* audio = clip.content.audio())
                    if (auto m = mapped.find(audio->source.value); m != mapped.end()) audio->source = m->second;
            }
        }
        if (track.instrument && track.instrument->sample) {
            auto m = mapped.find(track.instrument->sample->value);
            if (m != mapped.end()) {
                track.instrument->sample = m->second;
            } else {
                track.instrument->sample.reset();
            }
        }
        track.mixer.input = remap(track.mixer.input, other, session);
        track.mixer.output = remap(track.mixer.output, other, session);
        for (auto& send : track.mixer.sends)
            if (send) send->target = remap(send->target, other, session);
        if (!at.identity()) rescale_track(track, at);

        fresh_tracks.push_back(track.id);
        made.push_back(track.id.value);
        adder.insert(std::move(track));
    }
    edit_mut(session).selected_tracks = fresh_tracks;

    json::Value out = json::Value::object();
    out["tracks"] = std::move(made);
    out["sources"] = mapped.size();
    out["missing"] = std::move(missing);
    return out;
}

std::span<const Binding> session_data_handlers() {
    static constexpr Binding list[] = {
        {"file.import_session_data", import_session_data},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::setup_more

#pragma once
// Session editing helpers shared by the automation and special clipboard
// tests: lanes written and read back as (sample, value) lists, tracks and clips
// reached for change, and track id lists as command text.
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/session.h"

namespace quorvane::engine::test {

using Points = std::vector<std::pair<std::int64_t, float>>;

inline model::Track& edit_track(model::Session& s, model::TrackId id) {
    for (auto& h : s.tracks.mut_range())
        if (h->id == id) return h.mut();
    throw std::runtime_error("no track");
}

inline void set_points(model::Session& s, model::TrackId t, const model::AutoParam& param, const Points& points) {
    auto& lane = edit_track(s, t).lane_mut(param);
    for (const auto& [at, v] : points) lane.set_point(at, v);
}

inline Points lane_points(const model::AutomationLane& lane) {
    Points out;
    for (const auto& p : *lane.points) out.emplace_back(p.at, p.value);
    return out;
}

inline model::Clip& clip_in(model::Session& s, model::ClipId id) {
    for (auto& h : s.tracks.mut_range())
        for (auto& c : h.mut().active_mut()->clips)
            if (c.id == id) return c;
    throw std::runtime_error("no clip");
}

inline std::string ids(std::initializer_list<model::TrackId> list) {
    std::string out = "[";
    for (auto t : list) out += (out.size() > 1 ? "," : "") + std::to_string(t.value);
    return out + "]";
}

}  // namespace quorvane::engine::test

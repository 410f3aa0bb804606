#include "engine/cmd/more_util.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/edit_ops.h"

namespace quorvane::engine::cmd::more_util {

CommandResult toggle_flag(Engine& engine, const json::Value& params, std::string_view name) {
    model::EditState& edit = engine.session_mut().edit;
    bool value = !edit.flag(name);
    if (params.is_object()) {
        auto it = params.find("value");
        if (it != params.end() && it->is_boolean()) value = it->get<bool>();
    }
    edit.set_flag(name, value);
    json::Value out = json::Value::object();
    out["flag"] = std::string(name);
    out["value"] = value;
    return out;
}

CommandResult exclusive_flag(Engine& engine, std::string_view name, std::span<const std::string_view> others) {
    model::EditState& edit = engine.session_mut().edit;
    for (auto other : others) edit.set_flag(other, false);
    edit.set_flag(name, true);
    json::Value out = json::Value::object();
    out["flag"] = std::string(name);
    out["value"] = true;
    return out;
}

CommandResult set_flags(Engine& engine, std::span<const std::string_view> names, bool on) {
    model::EditState& edit = engine.session_mut().edit;
    json::Value list = json::Value::array();
    for (auto n : names) {
        edit.set_flag(n, on);
        list.push_back(std::string(n));
    }
    json::Value out = json::Value::object();
    out["flags"] = std::move(list);
    out["value"] = on;
    return out;
}

bool store_value(model::EditState& edit, const json::Value& params, std::string_view key, std::string_view name,
                 double low, double high) {
    if (!params.is_object()) return false;
    auto it = params.find(key);
    if (it == params.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return false;
    edit.set_value(name, v, low, high);
    return true;
}

json::Value values_with_prefix(const model::EditState& edit, std::string_view prefix) {
    json::Value out = json::Value::object();
    for (const auto& [name, v] : *edit.values) {
        if (!name.starts_with(prefix)) continue;
        out[name.substr(prefix.size())] = std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
    }
    return out;
}

std::optional<std::string> text(const model::EditState& edit, std::string_view key) {
    if (auto t = edit.text_setting(key)) return std::string(*t);
    return std::nullopt;
}

void set_text(model::EditState& edit, std::string_view key, std::optional<std::string_view> value) {
    edit.set_text_setting(key, value);
}

std::optional<std::size_t> target_playlist(const model::Session& session, model::TrackId track) {
    const auto v = session.edit.value(fmt::format("playlist.target.{}", track.value));
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    const model::Track* t = session.track(track);
    if (t == nullptr) return std::nullopt;
    const double whole = std::trunc(*v);
    if (whole >= static_cast<double>(t->playlists.size())) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

void replace_clip(model::Session& session, model::TrackId track, model::ClipId old_id, model::Clip clip) {
    for (auto& handle : session.tracks) {
        if (handle->id != track) continue;
        const model::Playlist* p = handle->active();
        if (p != nullptr &&
            std::any_of(p->clips.begin(), p->clips.end(), [&](const model::Clip& c) { return c.id == old_id; })) {
            auto& clips = handle.mut().active_mut()->clips;
            std::erase_if(clips, [&](const model::Clip& c) { return c.id == old_id; });
        }
        break;
    }
    edit::place_clip(session, track, std::move(clip));
}

void set_clip_env(model::Clip& clip, std::vector<model::GainPoint> points) {
    std::erase_if(points, [&](const model::GainPoint& p) {
        return p.at < 0 || p.at > clip.length || !std::isfinite(p.db);
    });
    if (points.size() >= 2) {
        std::stable_sort(points.begin(), points.end(),
                         [](const model::GainPoint& a, const model::GainPoint& b) { return a.at < b.at; });
        points.erase(std::unique(points.begin(), points.end(),
                                 [](const model::GainPoint& a, const model::GainPoint& b) { return a.at == b.at; }),
                     points.end());
    }
    for (auto& p : points) p.db = std::clamp(p.db, -144.0f, 36.0f);
    bool varies = false;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].db != points[i - 1].db) varies = true;
    if (points.size() >= 2 && varies) {
        clip.gain_env = std::move(points);
        clip.gain_db = 0.0f;
    } else {
        clip.gain_db = points.empty() ? 0.0f : points.front().db;
        clip.gain_env.clear();
    }
}

float clip_db(const model::Clip& clip, std::int64_t offset) {
    const auto& env = clip.gain_env;
    if (env.empty()) return clip.gain_db;
    if (env.size() == 1 || offset <= env.front().at) return clip.gain_db + env.front().db;
    if (offset > env.back().at) return clip.gain_db + env.back().db;
    const auto after = std::find_if(env.begin(), env.end(), [&](const model::GainPoint& p) { return p.at >= offset; });
    const auto before = after - 1;
    if (after->at == before->at) return clip.gain_db + after->db;
    const double t = static_cast<double>(offset - before->at) / static_cast<double>(after->at - before->at);
    return clip.gain_db + static_cast<float>(before->db + (after->db - before->db) * t);
}

}  // namespace quorvane::engine::cmd::more_util

// The session settings store: switches, numbers and texts kept in the edit
// state, so they are saved with the session and undone with it.
#include "engine/cmd/more_util.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/engine.h"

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

void set_number(model::EditState& edit, std::string_view name, double value) {
    edit.set_value(name, value, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

std::optional<double> finite_number(const model::EditState& edit, std::string_view name) {
    const auto v = edit.value(name);
    return v && std::isfinite(*v) ? v : std::nullopt;
}

std::optional<std::string> text(const model::EditState& edit, std::string_view key) {
    if (auto t = edit.text_setting(key)) return std::string(*t);
    return std::nullopt;
}

void set_text(model::EditState& edit, std::string_view key, std::optional<std::string_view> value) {
    edit.set_text_setting(key, value);
}

}  // namespace quorvane::engine::cmd::more_util

/*
 * Reads numeric command parameters by their JSON type and finds MIDI clips and notes for the
 * commands that edit them. The number readers start from `member` and give an empty optional for a
 * missing key or an unsuitable type, so the caller decides between a default and a refusal.
 * Nothing here changes the session.
 */
#include "engine/cmd/notes.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::notes {

std::optional<std::uint64_t> whole(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::nullopt;
    // The unsigned test comes first because the library's integer test also accepts unsigned
    // values, and one above the signed maximum would not survive the signed read below.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> integer(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(base::kI64Max) ? base::kI64Max : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> rounded(const json::Value& params, std::string_view key) {
    // Integers go through `integer` so that large ones keep every digit; only a float such as 2.5
    // is rounded, to 3.
    if (auto i = integer(params, key)) return i;
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number_float()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return base::saturating_round(d);
}

std::optional<double> real(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

const model::Clip* midi_clip(const model::Session& session, model::ClipId id) {
    auto hit = find_clip(session, id);
    // A clip that exists but holds other content gives null too, just like an unknown id.
    if (!hit || hit->second->content.midi() == nullptr) return nullptr;
    return hit->second;
}

json::Value note_json(const ::quorvane::midi::Note& note) {
    json::Value out = json::Value::object();
    out["pitch"] = note.pitch;
    out["velocity"] = note.velocity;
    out["release_velocity"] = note.release_velocity;
    out["channel"] = note.channel;
    out["start"] = note.start;
    out["length"] = note.length;
    return out;
}

std::size_t index_of(const ::quorvane::midi::Sequence& sequence, const ::quorvane::midi::Note& note) {
    const auto& list = sequence.notes;
    // Callers must compare the result with the list size before indexing.
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), note) - list.begin());
}

}  // namespace quorvane::engine::cmd::notes

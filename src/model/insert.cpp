/*
 * Builds processor inserts and moves them to and from JSON. Reading runs through a field table, in
 * which parameters take a path of their own: each number is read as a double, narrowed to float
 * and kept only if still finite. Writing leaves out an absent state or sample and a state too long
 * to be read back. Both readers fill a local object first, so a failed read leaves the caller's
 * object as it was.
 */
#include "model/insert.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "json/record.h"
#include "json/writer.h"
#include "log/log.h"
#include "model/b64.h"
#include "model/session.h"

namespace quorvane::model {

namespace {

// Nearest float of a double; magnitudes beyond the float range become infinite
// (the plain conversion of such a double is undefined).
float narrow_to_float(double d) {
    // The bound itself counts as overflow, because a tie rounds to even, which here is infinity.
    // So 3.4e38 stays finite, while 3.5e38 becomes infinite.
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp
    if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    // NaN also gets here, since the test above takes finite values only, and stays NaN for the
    // caller to drop.
    return static_cast<float>(d);
}

json::Result<void> read_params(const json::Value& v, void* record) {
    ParamMap params;
    if (auto r = finite_params(v, params); !r) return r;
    // The cast is unchecked: this reader may stand only in a field table used with an Insert.
    static_cast<Insert*>(record)->params = std::move(params);
    return {};
}

void log_state_left_out(std::string_view plugin, std::size_t length) noexcept {
    log::warn("quorvane_model::session",
              "the saved state of {} is {} characters long, more than a session file may hold; left out of the file",
              plugin, length);
}

using json::Presence;
const std::array<json::FieldSpec, 7> kInsertFields = {
    json::field<&Insert::plugin>("plugin", Presence::Required),
    json::FieldSpec{"params", Presence::Defaulted, &read_params},
    json::field<&Insert::bypass>("bypass", Presence::Defaulted),
    json::field<&Insert::active>("active", Presence::Defaulted),
    json::field<&Insert::preset>("preset", Presence::Defaulted),
    json::field<&Insert::state>("state", Presence::Defaulted),
    json::field<&Insert::sample>("sample", Presence::Defaulted),
};

}  // namespace

Insert Insert::make(std::string plugin) {
    Insert insert;
    insert.plugin = std::move(plugin);
    insert.preset = "<factory default>";
    return insert;
}

void Insert::set_state_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        // Absent rather than an empty text, so that the writer leaves out the "state" key.
        state.reset();
    } else {
        state = Cow<std::string>(b64::encode(bytes));
    }
}

json::Result<void> finite_params(const json::Value& v, ParamMap& out) {
    if (!json::is_object(v)) return std::unexpected(json::invalid_type(v, "a map"));
    ParamMap params;
    auto member = [](void* ctx, std::string_view key, const json::Value& value) -> json::Result<void> {
        // Nulls are skipped before the number read, so they do not fail the whole map.
        if (json::is_null(value)) return {};
        double number = 0.0;
        if (auto r = json::read_json(value, number); !r) return r;
        const float narrowed = narrow_to_float(number);
        // A number such as 1e39 narrows to infinity and is dropped without an error, whereas a
        // member of the wrong type ends the read.
        if (std::isfinite(narrowed)) static_cast<ParamMap*>(ctx)->insert_or_assign(std::string(key), narrowed);
        return {};
    };
    if (auto r = json::for_each_member(v, member, &params); !r) return r;
    out = std::move(params);
    return {};
}

void write_json(json::Writer& w, const Insert& v) {
    w.begin_object();
    w.field("plugin", v.plugin);
    w.field("params", v.params);
    w.field("bypass", v.bypass);
    w.field("active", v.active);
    w.field("preset", v.preset);
    if (v.state) {
        // A string the session reader refuses would make the whole file unreadable;
        // no state that long could be decoded anyway.
        if ((*v.state)->size() <= kMaxSessionStringBytes) {
            w.field("state", *v.state);
        } else {
            log_state_left_out(v.plugin, (*v.state)->size());
        }
    }
    if (v.sample) w.field("sample", *v.sample);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Insert& out) {
    Insert insert;
    if (auto r = json::read_record(v, insert, "Insert", kInsertFields); !r) return r;
    out = std::move(insert);
    return {};
}

}  // namespace quorvane::model

// Stored processor states: the base64 state of an insert or of the instrument,
// stored or cleared. The parameters and the slot are checked before the
// session is taken for change, so a refusal leaves the revision alone.
#include "engine/cmd/plugin_state.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "engine/cmd/mix/inserts.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "model/b64.h"

namespace quorvane::engine::cmd::plugin_state {

namespace {

using strip::member;
using strip::one;

// The slot of a stored state: an insert slot, or none for the instrument.
struct StateSlot {
    // Left empty for the instrument, so it has to be tested before it is used as an index into the
    // inserts.
    std::optional<std::size_t> insert;
};

// Tries a number first, then the word "instrument", then the text forms that `mix::slot_text`
// accepts. The word is compared trimmed and in lower case, so " Instrument " selects the
// instrument.
Read<StateSlot> state_slot(std::string_view id, const json::Value& params) {
    const json::Value* v = member(params, "slot");
    if (v == nullptr) return std::unexpected(bad(id, "`slot` required"));
    // Numbers count from zero: 0 is the first insert and `kStripSlots` itself is already out of
    // range. A value that `non_negative_integer` turns down falls through to the string test and
    // gets the "number or a letter" error.
    if (auto n = mix::non_negative_integer(*v)) {
        if (*n < model::kStripSlots) return StateSlot{static_cast<std::size_t>(*n)};
        return std::unexpected(bad(id, "slot out of range"));
    }
    if (!v->is_string()) return std::unexpected(bad(id, "`slot` must be a number or a letter"));
    const std::string& raw = v->get_ref<const std::string&>();
    if (base::ascii_lower(base::trim_unicode_space(raw)) == "instrument") return StateSlot{std::nullopt};
    if (auto slot = mix::slot_text(raw)) return StateSlot{*slot};
    return std::unexpected(bad(id, "slot out of range"));
}

CommandResult insert_state(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = track_param(engine, id, params, "track");
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::unexpected(bad(id, "`track` required"));
    auto slot = state_slot(id, params);
    if (!slot) return std::unexpected(slot.error());

    // Stays empty when `state` is absent or null, which means clear; text that fails to decode is
    // refused and never treated as a clear.
    std::optional<std::vector<std::uint8_t>> bytes;
    const json::Value* state = member(params, "state");
    if (state != nullptr && state->is_string()) {
        bytes = model::b64::decode(state->get_ref<const std::string&>());
        if (!bytes) return std::unexpected(bad(id, "`state` is not valid base64 (or is too large)"));
    } else if (state != nullptr && !state->is_null()) {
        return std::unexpected(bad(id, "`state` must be a base64 string or null"));
    }

    const model::Track* found = find_track(engine.session(), **track);
    if (found == nullptr) return std::unexpected(bad(id, "no track"));
    // The writes below dereference this same insert or instrument optional, so an empty slot has
    // to be refused here.
    const bool occupied =
        slot->insert ? found->mixer.inserts[*slot->insert].has_value() : found->instrument.has_value();
    if (!occupied) return std::unexpected(bad(id, "empty slot"));

    // Taken only after the last refusal. The track was found under this id just above, so the
    // pointer is used without another test.
    model::Track* t = strip::track_mut(engine.session_mut(), **track);
    model::Insert& target = slot->insert ? *t->mixer.inserts[*slot->insert] : *t->instrument;
    // The answer is the decoded size, not the length of the base64 text, and 0 after a clear.
    const std::size_t stored = bytes ? bytes->size() : 0;
    if (bytes) {
        target.set_state_bytes(*bytes);
    } else {
        target.state.reset();
    }
    return one("bytes", stored);
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"mix.insert_state", insert_state},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::plugin_state

// Bulk insert bypass and send mute. The seven bypass rows and the two mute
// rows each share one routine, so their errors name the family's id. A toggle
// first brings a mixed set to all on; a second one clears them.
#include "engine/cmd/track_more/bulk_switches.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "dsp/catalog.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::track_more {

namespace {

constexpr std::string_view kBypassFamily = "track.bypass_inserts";
constexpr std::string_view kMuteFamily = "track.mute_sends";

// Whether an insert slot is chosen, from its index and its built-in category
// (none for ids outside the built-in catalogue, hosted plug-ins included).
using Selects = bool (*)(std::size_t slot, std::optional<dsp::Category> category);

std::optional<dsp::Category> category_of(const model::Insert& insert) {
    const dsp::PluginInfo* info = dsp::plugin_info(insert.plugin);
    return info == nullptr ? std::nullopt : std::optional(info->category);
}

// Works in two passes over the same targets: the first only reads, to settle one value for the
// whole set, and the second writes it. Deciding while writing would let the first changed insert
// influence the choice for the later ones.
CommandResult bypass_where(Engine& engine, const json::Value& params, Selects selects) {
    auto targets = tracks_required(engine, kBypassFamily, params);
    if (!targets) return std::unexpected(targets.error());
    // Taken after the targets are resolved, so an error above returns before the session is opened
    // for change.
    auto& session = engine.session_mut();

    // The track is a parameter and not a capture because the second pass may switch to another
    // track object midway. An empty slot is never chosen, and has_value() has to be tested before
    // the insert is dereferenced.
    const auto chosen = [&](const model::Track& track, std::size_t slot) {
        const auto& insert = track.mixer.inserts[slot];
        return insert.has_value() && selects(slot, category_of(*insert));
    };
    bool any_active = false;
    for (auto id : *targets) {
        const model::Track* track = find_track(session, id);
        if (track == nullptr) continue;
        for (std::size_t slot = 0; slot < track->mixer.inserts.size(); ++slot)
            if (chosen(*track, slot) && !track->mixer.inserts[slot]->bypass) any_active = true;
    }
    // An explicit `bypass` wins. Without it, one active and one bypassed insert give true, so both
    // end up bypassed; the next call finds none active and gives false. With no chosen insert the
    // answer is false with a count of 0.
    const bool bypass = strip::boolean(params, "bypass").value_or(any_active);

    std::size_t count = 0;
    for (auto id : *targets) {
        const model::Track* track = find_track(session, id);
        if (track == nullptr) continue;
        for (std::size_t slot = 0; slot < track->mixer.inserts.size(); ++slot) {
            if (!chosen(*track, slot)) continue;
            // Counts the chosen inserts, including those that already have the wanted state.
            ++count;
            // A track whose inserts all match already is not opened for writing.
            if (track->mixer.inserts[slot]->bypass != bypass) {
                model::Track* t = strip::track_mut(session, id);
                t->mixer.inserts[slot]->bypass = bypass;
                // If opening the track for writing made a copy, the old pointer would still lead
                // to the unchanged one, so the remaining slots are read through the new pointer.
                track = t;
            }
        }
    }
    json::Value out = json::Value::object();
    out["bypass"] = bypass;
    out["inserts"] = count;
    return out;
}

// Same two passes as bypass_where, for the send slots from `first` up to but not including `end`.
CommandResult mute_sends_where(Engine& engine, const json::Value& params, std::size_t first, std::size_t end) {
    auto targets = tracks_required(engine, kMuteFamily, params);
    if (!targets) return std::unexpected(targets.error());
    auto& session = engine.session_mut();

    // Cuts the range to the slots the track has. With 3 send slots, the range 5 to 10 becomes 3 to
    // 3 and the loops do nothing.
    const auto range_of = [&](const model::Track& track) {
        return std::pair{std::min(first, track.mixer.sends.size()), std::min(end, track.mixer.sends.size())};
    };
    bool any_open = false;
    for (auto id : *targets) {
        const model::Track* track = find_track(session, id);
        if (track == nullptr) continue;
        const auto [from, to] = range_of(*track);
        for (std::size_t slot = from; slot < to; ++slot)
            if (const auto& send = track->mixer.sends[slot]; send && !send->mute) any_open = true;
    }
    // One open send among the targets is enough to mute them all; only when every send in range is
    // muted does the toggle open them.
    const bool mute = strip::boolean(params, "mute").value_or(any_open);

    std::size_t count = 0;
    for (auto id : *targets) {
        const model::Track* track = find_track(session, id);
        if (track == nullptr) continue;
        const auto [from, to] = range_of(*track);
        for (std::size_t slot = from; slot < to; ++slot) {
            // Empty slots are neither counted nor changed.
            if (!track->mixer.sends[slot]) continue;
            ++count;
            if (track->mixer.sends[slot]->mute != mute) {
                model::Track* t = strip::track_mut(session, id);
                t->mixer.sends[slot]->mute = mute;
                track = t;
            }
        }
    }
    json::Value out = json::Value::object();
    out["mute"] = mute;
    out["sends"] = count;
    return out;
}

// Fixes the selector at compile time, so each row gets a plain function with the handler
// signature. The row's own id is ignored, since errors carry the family's id.
template <Selects S>
CommandResult bypass(Engine& engine, std::string_view, const json::Value& params) {
    return bypass_where(engine, params, S);
}

template <std::size_t First, std::size_t End>
CommandResult mute(Engine& engine, std::string_view, const json::Value& params) {
    return mute_sends_where(engine, params, First, End);
}

template <dsp::Category C>
bool in_category(std::size_t, std::optional<dsp::Category> category) {
    // An empty optional is unequal to every category, so an insert from outside the catalogue is
    // passed over by the category rows, though the slot rows still reach it.
    return category == C;
}
// Slots count from 0: A to E are 0 to 4 here, and F to J are 5 to 9 below. A slot from 10 on
// belongs to neither group.
bool slots_ae(std::size_t slot, std::optional<dsp::Category>) { return slot < 5; }
bool slots_fj(std::size_t slot, std::optional<dsp::Category>) { return slot >= 5 && slot < 10; }

}  // namespace

std::span<const Binding> bulk_switch_handlers() {
    // Static, because the returned span only points at the array and must outlive this call.
    static constexpr Binding list[] = {
        {"track.bypass_inserts_ae", bypass<slots_ae>},
        {"track.bypass_inserts_fj", bypass<slots_fj>},
        {"track.bypass_eq", bypass<in_category<dsp::Category::Eq>>},
        {"track.bypass_dynamics", bypass<in_category<dsp::Category::Dynamics>>},
        {"track.bypass_reverb", bypass<in_category<dsp::Category::Reverb>>},
        {"track.bypass_delay", bypass<in_category<dsp::Category::Delay>>},
        {"track.bypass_modulation", bypass<in_category<dsp::Category::Modulation>>},
        {"track.mute_sends_ae", mute<0, 5>},
        {"track.mute_sends_fj", mute<5, 10>},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::track_more

// The registry: the row table with the domain modules' handlers attached.
#include "engine/cmd/registry.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/audio_midi.h"
#include "engine/cmd/clap.h"
#include "engine/cmd/clip/clip.h"
#include "engine/cmd/clip/warp.h"
#include "engine/cmd/clip_list.h"
#include "engine/cmd/clip_more.h"
#include "engine/cmd/edit/clip_edits.h"
#include "engine/cmd/edit/edit.h"
#include "engine/cmd/edit_more/edit_more.h"
#include "engine/cmd/edit_more/playlists.h"
#include "engine/cmd/edit_more/selection.h"
#include "engine/cmd/event/event.h"
#include "engine/cmd/event/markers.h"
#include "engine/cmd/event_more/event_more.h"
#include "engine/cmd/file/bounce.h"
#include "engine/cmd/file/file.h"
#include "engine/cmd/file/import_export.h"
#include "engine/cmd/file/score.h"
#include "engine/cmd/health.h"
#include "engine/cmd/instrument.h"
#include "engine/cmd/midi.h"
#include "engine/cmd/mix/automation.h"
#include "engine/cmd/mix/inserts.h"
#include "engine/cmd/mix/mix.h"
#include "engine/cmd/options.h"
#include "engine/cmd/plugin_state.h"
#include "engine/cmd/query.h"
#include "engine/cmd/renderbay.h"
#include "engine/cmd/sampler.h"
#include "engine/cmd/setup_more/dpe_tracks.h"
#include "engine/cmd/setup_more/session_data.h"
#include "engine/cmd/setup_more/setup_more.h"
#include "engine/cmd/surround.h"
#include "engine/cmd/table.h"
#include "engine/cmd/track/playlists.h"
#include "engine/cmd/track/renders.h"
#include "engine/cmd/track/track.h"
#include "engine/cmd/track_more/bulk_switches.h"
#include "engine/cmd/track_more/playlists.h"
#include "engine/cmd/track_more/presets.h"
#include "engine/cmd/track_more/track_more.h"
#include "engine/cmd/transport.h"
#include "engine/cmd/video.h"
#include "engine/cmd/view.h"
#include "engine/cmd/view_more.h"
#include "engine/cmd/vst3.h"
#include "log/log.h"

namespace quorvane::engine::cmd {

// The spec keeps views of the texts and not copies, so whatever is passed in must live as long as
// the row does; string literals do. `run` may be null, which leaves the row open for `attach`.
CommandSpec row(const char* shortcut, std::string_view id, std::string_view label,
                std::initializer_list<std::string_view> menu, std::string_view params, Check check, Flags flags,
                Handler run) {
    CommandSpec spec;
    // A string_view must not be built from a null pointer, so null leaves the optional empty.
    if (shortcut != nullptr) spec.shortcut = shortcut;
    spec.id = id;
    spec.label = label;
    // The list's backing array may end with the call, so the views are copied into the row's own
    // vector; the characters they point at are not.
    spec.menu.assign(menu.begin(), menu.end());
    spec.params = params;
    spec.enabled = check;
    spec.run = run;
    // One flag becomes three switches: JournalUndo sets `journal` and `undoable`, Journal sets
    // `journal` alone, ViewOnly sets `view_only` alone, and None leaves all three false.
    spec.journal = flags == Flags::Journal || flags == Flags::JournalUndo;
    spec.undoable = flags == Flags::JournalUndo;
    spec.view_only = flags == Flags::ViewOnly;
    return spec;
}

// Copies the row's views into owned strings, so the result does not depend on the lifetime of the
// row's texts.
CommandInfo CommandSpec::info(const Engine& engine) const {
    CommandInfo out;
    out.id = std::string(id);
    out.label = std::string(label);
    for (auto m : menu) out.menu.emplace_back(m);
    if (shortcut) out.shortcut = std::string(*shortcut);
    out.params = std::string(params);
    // A row without a check counts as available. When a check gives a reason, both fields are set
    // together, so `enabled` is false exactly when a reason is present.
    if (auto reason = enabled ? enabled(engine) : std::nullopt) {
        out.enabled = false;
        out.disabled_reason = std::string(*reason);
    }
    return out;
}

json::Value to_json(const CommandInfo& info) {
    json::Value out = json::Value::object();
    out["id"] = info.id;
    out["label"] = info.label;
    out["menu"] = json::Value::array();
    for (const auto& m : info.menu) out["menu"].push_back(m);
    // A missing shortcut or reason is written as null and its key is kept, so each listed command
    // has the same seven keys.
    out["shortcut"] = info.shortcut ? json::Value(*info.shortcut) : json::Value(nullptr);
    out["params"] = info.params;
    out["enabled"] = info.enabled;
    out["disabled_reason"] = info.disabled_reason ? json::Value(*info.disabled_reason) : json::Value(nullptr);
    return out;
}

// A refused binding changes no row and does not stop the ones after it. If two bindings name the
// same row, the first is stored and the second adds one fault text.
std::vector<std::string> attach(std::vector<CommandSpec>& rows, std::span<const Binding> bindings) {
    std::vector<std::string> faults;
    for (const auto& binding : bindings) {
        // The search stops at the first row with the id, so if two rows shared an id the later one
        // would not get a handler from here.
        auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandSpec& s) { return s.id == binding.id; });
        if (it == rows.end()) {
            // Usually a misspelt id, or a row that was removed while its handler stayed; the
            // handler is then unreachable through the registry.
            faults.push_back(fmt::format("a handler names `{}`, which is no row", binding.id));
        } else if (it->run != nullptr) {
            // The handler found here may come from an earlier binding or may have been given to
            // `row` directly; either way it stays.
            faults.push_back(fmt::format("`{}` has a handler already", binding.id));
        } else {
            it->run = binding.run;
        }
    }
    return faults;
}

std::span<const Module> modules() {
    // When two lists bind one row, the first keeps it and the second is
    // reported; in a correct program no row is bound twice.
    static constexpr Module list[] = {
        {"file", &file::handlers},
        {"file", &file::import_export_handlers},
        {"file", &file::score_handlers},
        {"file", &file::bounce_handlers},
        {"edit", &edit::handlers},
        {"edit", &edit::clip_edit_handlers},
        {"edit_more", &edit_more::handlers},
        {"edit_more", &edit_more::selection_handlers},
        {"edit_more", &edit_more::playlist_handlers},
        {"view", &view::handlers},
        {"track", &track::handlers},
        {"track", &track::playlist_handlers},
        {"track", &track::render_handlers},
        {"clip", &clip::handlers},
        {"clip", &clip::warp_handlers},
        {"event", &event::handlers},
        {"event", &event::marker_handlers},
        {"mix", &mix::handlers},
        {"mix", &mix::insert_handlers},
        {"mix", &mix::automation_handlers},
        {"options", &options::handlers},
        {"transport", &transport::handlers},
        {"query", &query::handlers},
        {"health", &health::handlers},
        {"renderbay", &renderbay::handlers},
        {"audio_midi", &audio_midi::handlers},
        {"midi", &midi::handlers},
        {"view_more", &view_more::handlers},
        {"track_more", &track_more::handlers},
        {"track_more", &track_more::preset_handlers},
        {"track_more", &track_more::bulk_switch_handlers},
        {"track_more", &track_more::playlist_handlers},
        {"clip_more", &clip_more::handlers},
        {"clip_list", &clip_list::handlers},
        {"event_more", &event_more::handlers},
        {"setup_more", &setup_more::handlers},
        {"setup_more", &setup_more::session_data_handlers},
        {"setup_more", &setup_more::dpe_handlers},
        {"clap", &clap::handlers},
        {"vst3", &vst3::handlers},
        {"surround", &surround::handlers},
        {"plugin_state", &plugin_state::handlers},
        {"instrument", &instrument::handlers},
        {"sampler", &sampler::handlers},
        {"video", &video::handlers},
    };
    return list;
}

namespace {

// Keeps the finished rows together with what was refused on the way, so that one build yields
// both.
struct Built {
    std::vector<CommandSpec> specs;
    std::vector<std::string> faults;
};

// Starts from the rows of `table()` and fills in handlers module by module. Row order comes from
// the table alone, and module order only decides which of two rival bindings wins. Faults do not
// stop the build: the registry is still usable, and the affected rows simply lack the refused
// handler.
Built build() {
    Built out{table(), {}};
    for (const auto& module : modules()) {
        for (auto& fault : attach(out.specs, module.handlers())) {
            // Logged before the move on the next line, which leaves `fault` without its text.
            log::error("quorvane_engine", "command registry: {}", fault);
            out.faults.push_back(std::move(fault));
        }
    }
    return out;
}

// Nothing that `build` calls may come back here, for example a module's `handlers()` that uses
// `command_specs()`: entering a static's initialisation again from the same thread is undefined
// behaviour.
const Built& registry() {
    // A function-local static is built once under the language's own
    // thread-safe initialisation; later calls read it without locking.
    static const Built built = build();
    return built;
}

}  // namespace

// The reference is to the one static list, which is const once built, so pointers and views into
// it stay good until the program's statics are destroyed.
const std::vector<CommandSpec>& command_specs() { return registry().specs; }

const std::vector<std::string>& registry_faults() { return registry().faults; }

// Answers null for an unknown id, so callers must test the result. A row that is found can be kept
// by pointer, since the list does not change after it is built.
const CommandSpec* find_command(std::string_view id) {
    for (const auto& spec : command_specs())
        if (spec.id == id) return &spec;
    return nullptr;
}

}  // namespace quorvane::engine::cmd

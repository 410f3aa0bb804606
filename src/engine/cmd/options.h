#pragma once
// Options: the Options menu switches, record mode, scrolling, solo mode,
// keyboard focus and the pre- and post-roll amounts, each a typed field of the
// edit state; and the session setup ("setup.session"), the preferences listing
// and the edit-state reset.
#include <span>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::model {
struct EditState;
}

namespace quorvane::engine::cmd::options {

// A switch row and the edit-state field it writes.
struct SwitchRow {
    std::string_view id;
    bool model::EditState::*field;
};

// The seventeen switch rows, in registry order.
std::span<const SwitchRow> switch_rows();

// The two record-mode rows: "value" true sets `mode`, false "normal", and
// otherwise it toggles between `mode` and "normal". Answers {"record_mode"}.
CommandResult record_mode(Engine& engine, const json::Value& params, std::string_view mode);

// "setup.session": frame rate, bit depth, timecode start and name; one undo step.
CommandResult session_setup(Engine& engine, std::string_view id, const json::Value& params);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::options

#pragma once
// The command registry: the program's whole command vocabulary as one
// process-wide list of CommandSpec rows in a fixed order, built on first use
// from the row table (table.cpp) and the domain modules' handlers, which
// attach to their rows by id.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "json/value.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::cmd {

using CommandResult = std::expected<json::Value, EngineError>;
// An availability check: nothing when the command can run, else the reason.
using Check = std::optional<std::string_view> (*)(const Engine&);
// A handler, given the id of the row it runs for (the id its errors name) and
// the parameters. A row whose handler is not built yet has none and answers
// "unsupported: `id`".
using Handler = CommandResult (*)(Engine& engine, std::string_view id, const json::Value& params);

// A module's handler for the row with this id.
struct Binding {
    std::string_view id;
    Handler run;
};

// How the engine records a successful run.
enum class Flags : std::uint8_t {
    None,         // only reads, or stores outside the history
    Journal,      // journal only
    JournalUndo,  // journal and an undo step when the session changed
    ViewOnly,     // zoom and scroll: no journal, no undo, the merge key survives
};

// The listing form of a row.
struct CommandInfo {
    std::string id;
    std::string label;
    std::vector<std::string> menu;
    std::optional<std::string> shortcut;
    std::string params;
    bool enabled = true;
    std::optional<std::string> disabled_reason;

    friend bool operator==(const CommandInfo&, const CommandInfo&) = default;
};

// {"disabled_reason", "enabled", "id", "label", "menu", "params", "shortcut"}.
json::Value to_json(const CommandInfo& info);

struct CommandSpec {
    std::optional<std::string_view> shortcut;
    std::string_view id;
    std::string_view label;
    // Outermost first; empty for a command in no menu.
    std::vector<std::string_view> menu;
    // The parameter hint shown to users.
    std::string_view params;
    Check enabled = nullptr;
    Handler run = nullptr;
    bool journal = false;
    bool undoable = false;
    bool view_only = false;

    // The row as listed, with its availability asked of the engine now.
    CommandInfo info(const Engine& engine) const;
};

// Builds one row. `shortcut` null means none.
CommandSpec row(const char* shortcut, std::string_view id, std::string_view label,
                std::initializer_list<std::string_view> menu, std::string_view params, Check check, Flags flags,
                Handler run = nullptr);

// Attaches each handler to the row with its id. Answers one text per binding
// that was refused: an id that is no row, or a row that already has a handler
// (the first one stays).
std::vector<std::string> attach(std::vector<CommandSpec>& rows, std::span<const Binding> bindings);

// A module of handlers: its name (the namespace under cmd::, and the file pair
// or folder under engine/cmd/) and one of its binding lists.
struct Module {
    std::string_view name;
    std::span<const Binding> (*handlers)();
};

// Every binding list the registry attaches; a module of several files has one
// list per file. Adding a module means adding its lists here.
std::span<const Module> modules();

// The registry in registry order; the first call builds it (thread-safe).
const std::vector<CommandSpec>& command_specs();
// What attaching the modules' handlers refused while the registry was built;
// empty in a correct program.
const std::vector<std::string>& registry_faults();
// The first row whose id equals `id` byte for byte, by a scan in registry order.
const CommandSpec* find_command(std::string_view id);

}  // namespace quorvane::engine::cmd

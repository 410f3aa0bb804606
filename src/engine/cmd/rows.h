#pragma once
// Shorthands for the modules that write registry rows.
#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::rows {

inline constexpr Flags N = Flags::None;
inline constexpr Flags J = Flags::Journal;
inline constexpr Flags JU = Flags::JournalUndo;
inline constexpr Flags V = Flags::ViewOnly;
inline constexpr const char* none = nullptr;

}  // namespace quorvane::engine::cmd::rows

#pragma once
// The session and file commands: new, open, close, save, save as, save a copy,
// save as template, revert, media import, selected tracks as a new session,
// the session summary and quit. Their rows are written directly in the registry.
#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::file {

// "the session has not been saved" while the engine has no session path.
Reason has_path(const Engine& engine);

CommandResult new_session(Engine& engine, const json::Value& params);
CommandResult open(Engine& engine, const json::Value& params);
CommandResult close(Engine& engine, const json::Value& params);
CommandResult save(Engine& engine, const json::Value& params);
CommandResult save_as(Engine& engine, const json::Value& params);
CommandResult save_copy(Engine& engine, const json::Value& params);
CommandResult save_template(Engine& engine, const json::Value& params);
CommandResult revert(Engine& engine, const json::Value& params);
CommandResult import_audio(Engine& engine, const json::Value& params);
CommandResult import_midi(Engine& engine, const json::Value& params);
CommandResult import_video(Engine& engine, const json::Value& params);
CommandResult export_selected_tracks_as_session(Engine& engine, const json::Value& params);
CommandResult get_info(Engine& engine, const json::Value& params);
CommandResult quit(Engine& engine, const json::Value& params);

}  // namespace quorvane::engine::cmd::file

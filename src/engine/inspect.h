#pragma once
// Inspection views: what the session holds right now, as JSON for the query
// commands, the control connection and "Get Info...", and as the plain-text
// session report. They read the current snapshot and never change the engine.
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "model/channel_format.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
struct Track;
struct Clip;
}  // namespace quorvane::model

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::inspect {

// The session view; `full` gives the track views their detail. Takes the engine
// mutably only because its dirty test caches its answer.
json::Value session(Engine& engine, bool full);

// The view of one track of the engine's session.
json::Value track_json(const Engine& engine, const model::Track& track, bool full);

// The view of the first clip with that id on an active playlist (tracks in
// session order), with its track and, for MIDI, its notes; none without one.
std::optional<json::Value> clip(const Engine& engine, model::ClipId id);

// The clip part shared by the clip and track views.
json::Value clip_json(const model::Session& session, const model::Clip& clip);

// The format of the first output when it has 2 to 16 channels (ambisonic orders
// counted as at least first order), else Stereo; what the strip meters, the I/O
// setup and the object renderer show as the main format.
model::ChannelFormat main_format(const model::Session& session);

// The clips a clip command given neither "clips" nor "clip" acts on: the
// selected clips, else the clips of selected tracks that the edit selection
// overlaps (or, for a bare cursor, that lie under it). Dialogs ask the same
// question before they open, so they name the clips the command will change.
std::vector<model::ClipId> target_clips(const Engine& engine);

// The tab-separated session report.
std::string session_text(const Engine& engine);

}  // namespace quorvane::engine::inspect

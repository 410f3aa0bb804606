/*
 * Decides, from a command id and a parameter key, which chooser a path dialog opens and which file
 * types that chooser lists. Ids are matched as text with a fallback, so an unlisted command opens
 * a file, with audio types to open and the session type to save. The returned filters point into
 * constant tables here and stay valid for the whole run.
 */
#include "gui/dialogs/choosers.h"

#include <algorithm>
#include <string_view>

namespace quorvane::gui {

namespace {

constexpr std::string_view kSession[] = {"swexel"};
constexpr std::string_view kMidiOpen[] = {"mid", "midi", "smf"};
constexpr std::string_view kMidiSave[] = {"mid", "midi"};
constexpr std::string_view kAudio[] = {"wav", "wave", "bwf", "aif", "aiff", "aifc", "flac", "mp3",
                                       "ogg", "oga",  "m4a", "aac", "mp4",  "caf",  "mkv",  "webm"};
constexpr std::string_view kVideo[] = {"mp4", "mov", "m4v", "mkv", "webm", "avi"};
constexpr std::string_view kClipGroups[] = {"swgrp"};
constexpr std::string_view kPreset[] = {"json"};
constexpr std::string_view kMusicXml[] = {"musicxml"};
constexpr std::string_view kSvg[] = {"svg"};

// Commands that write to their path without the "file.export_" prefix. A new one must be added
// here, or it falls through to the open-file chooser.
constexpr std::string_view kWriters[] = {
    "session.save",      "session.save_as",         "session.save_copy",
    "session.save_template", "file.print_score",    "track.save_preset",
};

}  // namespace

// The key is tested first, so an export that asks for "dir" gets the folder chooser and not the
// save chooser.
Chooser chooser_for(std::string_view command, std::string_view key) {
    if (key == "dir") return Chooser::Folder;
    if (command.starts_with("file.export_")) return Chooser::Save;
    if (std::find(std::begin(kWriters), std::end(kWriters), command) != std::end(kWriters)) return Chooser::Save;
    return Chooser::OpenFile;
}

FileFilter open_filter(std::string_view command) {
    if (command == "session.open" || command == "file.import_session_data") return {"Quorvane Session", kSession};
    if (command == "file.import_midi") return {"MIDI", kMidiOpen};
    if (command == "file.import_video") return {"Video", kVideo};
    if (command == "file.import_clip_groups") return {"Clip Groups", kClipGroups};
    if (command == "track.load_preset") return {"Track Preset", kPreset};
    return {"Audio", kAudio};
}

FileFilter save_filter(std::string_view command) {
    if (command == "file.export_midi") return {"MIDI", kMidiSave};
    if (command == "file.export_notaveo") return {"MusicXML", kMusicXml};
    if (command == "file.print_score") return {"SVG", kSvg};
    if (command == "file.export_clip_groups") return {"Clip Groups", kClipGroups};
    if (command == "track.save_preset") return {"Track Preset", kPreset};
    return {"Quorvane Session", kSession};
}

}  // namespace quorvane::gui

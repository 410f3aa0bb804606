#pragma once
// Writing sessions to disk: the session file through a temporary file and a
// rename, the "Audio Files" folder with every audio file the session owns,
// numbered backups of earlier versions in "Backups", and the small file
// operations the rest of the engine shares.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "model/session.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::engine::io {

namespace fs = std::filesystem;

template <class T>
using IoResult = std::expected<T, EngineError>;

// What a save produced: the session as written (paths, flags, folder and name
// updated), how many audio files were newly written and the completed target.
struct SavedSession {
    model::Session session;
    std::size_t audio_files_written = 0;
    fs::path target;
    // The audio files that were to be copied and were not, each
    // "{path}: {why}" ("no longer the file that was opened", the system's
    // text when it is gone): the session goes on naming them where they are.
    std::vector<std::string> not_kept;
};

// The path with ".swexel" added when its last component has no extension and
// it names no existing regular file.
fs::path session_file(const fs::path& path);
// Whether two paths name the same file: equal text, equal components, or equal
// after both are made canonical.
bool same_path(const fs::path& a, const fs::path& b);
// A file-name stem made from a track, clip, source or session name: letters,
// digits, space, "-", "." and "_" kept, anything else "_"; trimmed, leading
// dots removed, at most 100 characters and 200 bytes (cut at a character
// boundary, room left for suffixes within the file name limit), "untitled"
// when nothing is left.
std::string sanitize_name(std::string_view name);
// Writes an output file (bounce, export): a regular file is replaced through
// a temporary file; the user's own pipe or device is written into without
// the caller waiting for its reader (see base::write_output).
IoResult<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes);
// Replaces `target` with the bytes through a temporary file beside it (see
// base::replace_file); on failure the target is untouched. What is left there
// is always a regular file: a FIFO or device at the target is refused.
IoResult<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes);
// Copies an existing session file into "Backups" under the next number and
// deletes backups ten or more numbers older. Failures are logged, never fatal.
void back_up(const fs::path& target);
// Saves a copy of `session` to `path`; never touches an engine. With
// `autosave`, the session keeps its name, no backup is made and audio files
// carry the source id in their names. Audio with more channels than a float
// WAV holds is stored as a byte-for-byte copy of the file it was read from,
// only while its name still leads to that very file (else it is listed in
// `not_kept`). The session's folder is walked as every output's (base::
// open_folder), and every audio file is written under a temporary name and
// renamed into place whole; an autosave reuses an existing file only when it
// holds the bytes it would write: known to (by this run, or by the record an
// earlier autosave wrote into its session file, "autosave_files"), else
// compared. Leftover temporaries of killed writers in "Audio Files" (and in
// an autosave's folder) are removed as the save begins; one still being
// written, by whichever process, stays (see base::remove_stale_temporaries_in).
IoResult<SavedSession> write_session(const model::Session& session, const fs::path& path, bool autosave);
// Saves the engine's session and adopts the result as current and saved.
// Answers the number of audio files written; `not_kept`, when given,
// receives SavedSession::not_kept.
IoResult<std::size_t> save_session(Engine& engine, const fs::path& path, std::vector<std::string>* not_kept = nullptr);
// Whether running the command with that path would replace an existing file.
bool replaces(const Engine& engine, std::string_view command_id, const fs::path& path);

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);
// Reads a whole regular file of at most `limit` bytes. Devices, FIFOs and
// folders are refused without being read. The error is the system's text
// (or "not a regular file", "file is too large") without the path.
std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::uint64_t limit);

}  // namespace quorvane::engine::io

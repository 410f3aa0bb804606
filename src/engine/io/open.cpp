/*
 * Turns a session file into an OpenedSession and installs it in the engine. read_session does the
 * work that can fail, working on a session of its own, and open_session touches the engine only
 * once that has succeeded, taking either a prepared outcome or a fresh read. A bad session file, a
 * cancel or too much audio ends the opening with an error, whereas a single source or movie that
 * can't be had only adds an entry to the missing list.
 */
#include "engine/io/open.h"

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/source_loader.h"

namespace quorvane::engine::io {

namespace {

// With the folder /songs, "Audio/kick.wav" becomes /songs/Audio/kick.wav, while an absolute path
// stays as stored.
fs::path resolve(const std::string& stored, const fs::path& folder) {
    const fs::path p(stored);
    return p.is_absolute() ? p : folder / p;
}

// The error_code overload doesn't throw: a path that can't be examined counts as not being a
// regular file.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<std::string> relink_videos(model::Session& session, const fs::path& folder) {
    std::vector<std::string> missing;
    for (auto& video : session.videos) {
        const fs::path resolved = resolve(video.path, folder);
        if (regular_file(resolved)) continue;
        const fs::path name = fs::path(video.path).filename();
        const bool normal = !name.empty() && name != "." && name != "..";
        bool found = false;
        if (normal) {
            // The first match wins, so a movie beside the session file is preferred to one of the
            // same name in "Video Files". Only the file name of the stored path is used, its old
            // folders are ignored.
            for (const fs::path& candidate : {folder / name, folder / "Video Files" / name}) {
                if (regular_file(candidate)) {
                    video.path = path_text(candidate);
                    found = true;
                    break;
                }
            }
        }
        if (!found) missing.push_back(fmt::format("{} (video)", path_text(resolved)));
    }
    return missing;
}

IoResult<OpenedSession> read_session(const fs::path& path, LoadProgress* progress) {
    const std::string shown = path_text(path);
    auto text = read_regular_file(path, kMaxSessionFileBytes);
    if (!text) return std::unexpected(EngineError::io(fmt::format("{}: {}", shown, text.error())));
    // Text that doesn't survive the conversion through path_text unchanged isn't valid UTF-8, and
    // is refused before the JSON is parsed.
    if (path_text(fs::path(*text)) != *text)
        return std::unexpected(EngineError::io(fmt::format("{}: stream did not contain valid UTF-8", shown)));

    model::RepairNotes notes;
    auto read = model::session_from_json(*text, notes);
    if (!read) return std::unexpected(EngineError::io(read.error().message()));
    OpenedSession opened{std::move(*read), {}, std::move(notes)};
    model::Session& session = opened.session;
    const fs::path folder = path.parent_path();

    // Paths in a session file are outside input: only regular files are read,
    // never beyond the size an import accepts, and all of them together within
    // the memory a session may hold.
    const std::uint32_t rate = session.sample_rate.hz;
    // One request per source in the same order, unreadable ones included: the loop over the
    // results pairs request, result and source by index, so skipping a source here would attach
    // audio to the wrong id.
    std::vector<AudioFileRequest> files;
    for (const auto& source : *session.sources) {
        const fs::path resolved = resolve(source.path, folder);
        const std::string resolved_text = path_text(resolved);
        files.push_back({resolved, file_extension(resolved_text).value_or(""), resolved_text});
    }
    auto loaded = load_files(files, rate, 0, progress);
    // This failure concerns the set as a whole and refuses the session; failures of single files
    // come back inside the loaded list instead.
    if (!loaded) {
        if (loaded.error().cancelled) return std::unexpected(EngineError::io(fmt::format("{}: cancelled", shown)));
        return std::unexpected(EngineError::io(over_budget_message(shown, loaded.error().samples, rate)));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        LoadedFile& file = (*loaded)[i];
        const std::string& resolved = files[i].name;
        switch (file.failure) {
            case LoadedFile::Failure::None:
                session.pool.insert((*session.sources)[i].id, std::move(file.audio));
                break;
            case LoadedFile::Failure::Read: opened.missing.push_back(resolved); break;
            case LoadedFile::Failure::Decode: opened.missing.push_back(fmt::format("{}: {}", resolved, file.message)); break;
            case LoadedFile::Failure::Refused: opened.missing.push_back(std::move(file.message)); break;
        }
    }
    // Movies are looked up after the sources, so their entries end the missing list.
    for (auto& entry : relink_videos(session, folder)) opened.missing.push_back(std::move(entry));
    // The session keeps the folder, whereas engine.path gets the file's own path in open_session.
    session.path = folder;
    return opened;
}

IoResult<std::vector<std::string>> open_session(Engine& engine, const fs::path& path, model::RepairNotes* repaired,
                                                const PreparedOpen* prepared) {
    const std::string shown = path_text(path);
    // The prepared outcome is const and is copied, not moved from, so it stays whole for its
    // owner. An error in it is answered just like one from a fresh read.
    IoResult<OpenedSession> opened = prepared != nullptr ? prepared->opened : read_session(path);
    if (!opened) return std::unexpected(opened.error());

    engine.replace_session(std::move(opened->session));
    engine.path = shown;
    // Both lists are reported before they are moved out to the caller below; moving the session
    // away has left them intact.
    for (const auto& entry : opened->missing) engine.message(fmt::format("missing media: {}", entry));
    for (const auto& note : opened->repaired) engine.message(fmt::format("session repaired: {}", note));
    if (repaired) *repaired = std::move(opened->repaired);
    return std::move(opened->missing);
}

}  // namespace quorvane::engine::io

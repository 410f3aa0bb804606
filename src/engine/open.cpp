/*
 * Opens a session file and puts the result into an engine. The text is read and parsed, each
 * source is decoded and brought to the session's rate into the pool, and videos are looked up
 * again near the session's folder. Only an unreadable or unparsable session file is an error;
 * media that fails is collected in a list, which is both posted as engine messages and returned.
 */
#include "engine/open.h"

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "dsp/offline.h"
#include "engine/engine.h"
#include "engine/import.h"

namespace quorvane::engine::io {

namespace {

fs::path resolve(const std::string& stored, const fs::path& folder) {
    const fs::path p(stored);
    return p.is_absolute() ? p : folder / p;
}

// The error_code overload makes a failed lookup count as no regular file instead of throwing.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// Videos found where they were stored keep their path text untouched. For one that is gone, only
// the file name is reused: "/old/a.mov" with folder "/new" tries "/new/a.mov", then "/new/Video
// Files/a.mov", and the first hit replaces the stored path.
std::vector<std::string> relink_videos(model::Session& session, const fs::path& folder) {
    std::vector<std::string> missing;
    for (auto& video : session.videos) {
        const fs::path resolved = resolve(video.path, folder);
        if (regular_file(resolved)) continue;
        const fs::path name = fs::path(video.path).filename();
        // A path ending in a slash has an empty file name, and "." or ".." would lead to a folder,
        // so none of these is searched for.
        const bool normal = !name.empty() && name != "." && name != "..";
        bool found = false;
        if (normal) {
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

IoResult<std::vector<std::string>> open_session(Engine& engine, const fs::path& path, model::RepairNotes* repaired) {
    const std::string shown = path_text(path);
    auto text = read_regular_file(path, kMaxSessionFileBytes);
    if (!text) return std::unexpected(EngineError::io(fmt::format("{}: {}", shown, text.error())));
    if (path_text(fs::path(*text)) != *text)
        return std::unexpected(EngineError::io(fmt::format("{}: stream did not contain valid UTF-8", shown)));

    model::RepairNotes notes;
    auto read = model::session_from_json(*text, notes);
    if (!read) return std::unexpected(EngineError::io(read.error().message()));
    model::Session session = std::move(*read);
    const fs::path folder = path.parent_path();

    std::vector<std::string> missing;
    const std::uint32_t rate = session.sample_rate.hz;
    for (const auto& source : *session.sources) {
        const fs::path resolved = resolve(source.path, folder);
        // Paths in a session file are outside input: only regular files are
        // read, and never beyond the size an import accepts.
        const std::string extension = file_extension(path_text(resolved)).value_or("");
        auto decoded = audio_io::decode_file(resolved, extension, kMaxAudioFileBytes);
        if (!decoded) {
            // A file error lists the bare path; a decoder error adds its text, as the file was
            // there but could not be used.
            if (std::holds_alternative<base::FileError>(decoded.error())) missing.push_back(path_text(resolved));
            else
                missing.push_back(fmt::format("{}: {}", path_text(resolved),
                                              std::get<audio_io::AudioError>(decoded.error()).message()));
            continue;
        }
        audio_io::AudioBuffer buffer = std::move(decoded->second);
        // Asked before resampling, so a refused file costs no conversion. Its source, like one
        // that failed to decode, gets no pool entry.
        if (auto refused = conversion_refusal(buffer, rate, path_text(resolved))) {
            missing.push_back(std::move(*refused));
            continue;
        }
        // A 44100 Hz file in a 48000 Hz session is resampled; one at 48000 Hz, or with a rate of
        // 0, goes in as decoded.
        if (buffer.sample_rate != 0 && buffer.sample_rate != rate) {
            buffer.channels = dsp::offline::resample(buffer.channels, buffer.sample_rate, rate);
            buffer.sample_rate = rate;
        }
        session.pool.insert(source.id, model::SourceAudio::make_shared(std::move(buffer)));
    }
    for (auto& entry : relink_videos(session, folder)) missing.push_back(std::move(entry));
    session.path = folder;

    // Each error return lies above, so a failed open leaves the engine untouched. The session is
    // moved from here, so the pool and video paths must be complete by now.
    engine.replace_session(std::move(session));
    engine.path = shown;
    for (const auto& entry : missing) engine.message(fmt::format("missing media: {}", entry));
    for (const auto& note : notes) engine.message(fmt::format("session repaired: {}", note));
    // Moved last, because the loop above still reads the notes.
    if (repaired) *repaired = std::move(notes);
    return missing;
}

}  // namespace quorvane::engine::io

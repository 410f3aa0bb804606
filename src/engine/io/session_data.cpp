// The other session is outside input: its file goes through the session reader
// with its size limit, its sources through the audio-file limit, and all of it
// is read and decoded before the open session is taken for change.
#include "engine/io/session_data.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio-io/decode.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "dsp/offline.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "engine/io/source_loader.h"

namespace quorvane::engine::io {

namespace fs = std::filesystem;

// Only a leading slash makes a stored path absolute. With folder "/songs", "Audio Files/a.wav"
// becomes "/songs/Audio Files/a.wav". An empty folder, as parent_path gives for a bare file name,
// leaves a relative path to be taken from the working directory.
fs::path source_file(const fs::path& folder, const std::string& stored) {
    if (!stored.empty() && stored.front() == '/') return fs::path(stored);
    return folder.empty() ? fs::path(stored) : folder / stored;
}

std::optional<audio_io::AudioBuffer> load_source(const fs::path& folder, const model::Source& source,
                                                 std::uint32_t session_rate) {
    const fs::path path = source_file(folder, source.path);
    const std::string extension = file_extension(path.native()).value_or("");
    auto decoded = audio_io::decode_file(path, extension, kMaxAudioFileBytes);
    if (!decoded) return std::nullopt;
    audio_io::AudioBuffer buffer = std::move(decoded->second);
    // Checked before the conversion, so audio that would grow too large is refused without being
    // resampled first.
    if (!fits_after_resampling(buffer, session_rate)) return std::nullopt;
    // A buffer with rate 0 is returned as decoded, since there is no rate to convert from.
    if (buffer.sample_rate != 0 && buffer.sample_rate != session_rate) {
        buffer.channels = dsp::offline::resample(buffer.channels, buffer.sample_rate, session_rate);
        buffer.sample_rate = session_rate;
    }
    return buffer;
}

// The parameters, the session text and the track names are all settled before audio is loaded, so
// a bad path or an unknown track name fails without decoding anything.
std::expected<ReadSessionData, EngineError> read_session_data(std::string_view id, const json::Value& params,
                                                             std::uint32_t rate, std::uint64_t held,
                                                             LoadProgress* progress) {
    std::string path;
    // Parameters that are no object and a "path" that is no string leave the path empty, and so
    // end in the same error as a missing or blank one.
    if (params.is_object())
        if (auto it = params.find("path"); it != params.end() && it->is_string())
            path = std::string(base::ascii_trim(it->get_ref<const std::string&>()));
    if (path.empty()) return std::unexpected(EngineError::bad_params(id, "`path` required"));

    auto text = read_regular_file(fs::path(path), kMaxSessionFileBytes);
    if (!text) return std::unexpected(EngineError::io(fmt::format("{}: {}", path, text.error())));
    if (!base::is_valid_utf8(*text))
        return std::unexpected(EngineError::io(fmt::format("{}: stream did not contain valid UTF-8", path)));
    auto parsed = model::Session::from_json(*text);
    if (!parsed) return std::unexpected(EngineError::io(fmt::format("{}: {}", path, parsed.error().message())));
    // The text is no longer needed once parsed; its memory is given back before the audio is
    // loaded.
    text->clear();
    text->shrink_to_fit();
    ReadSessionData read{path, std::move(*parsed), {}, {}, 0};
    const model::Session& other = read.other;
    const fs::path folder = fs::path(path).parent_path();

    std::vector<std::size_t>& chosen = read.chosen;
    // Compares addresses, not names, so among tracks of equal name it finds the very one
    // track_by_name picked. This needs `other` to stay in place inside `read` while the pointers
    // are in use.
    const auto index_of = [&](const model::Track* t) {
        for (std::size_t i = 0; i < other.tracks.size(); ++i)
            if (&*other.tracks[i] == t) return i;
        return other.tracks.size();
    };
    const auto named = params.is_object() ? params.find("tracks") : params.end();
    // A "tracks" that is absent or no array chooses every track except the master; an empty array
    // chooses none and is refused below.
    if (params.is_object() && named != params.end() && named->is_array()) {
        // The order of the names becomes the import order, and a name given twice is chosen twice.
        // Entries that are no strings are passed over, but one unknown name fails the whole read.
        for (const auto& name : *named) {
            if (!name.is_string()) continue;
            const auto& wanted = name.get_ref<const std::string&>();
            const model::Track* t = other.track_by_name(wanted);
            if (t == nullptr) return std::unexpected(EngineError::bad_params(id, fmt::format("`{}` has no track named `{}`", path, wanted)));
            chosen.push_back(index_of(t));
        }
    } else {
        for (std::size_t i = 0; i < other.tracks.size(); ++i)
            if (other.tracks[i]->kind != model::TrackKind::Master) chosen.push_back(i);
    }
    if (chosen.empty()) return std::unexpected(EngineError::bad_params(id, "nothing to import"));

    std::vector<std::uint64_t> wanted;
    for (const std::size_t i : chosen) {
        const model::Track& t = *other.tracks[i];
        // Clips of every playlist count, along with the instrument's sample.
        for (const auto& playlist : t.playlists)
            for (const auto& clip : playlist->clips)
                if (const auto* audio = clip.content.audio()) wanted.push_back(audio->source.value);
        if (t.instrument && t.instrument->sample) wanted.push_back(t.instrument->sample->value);
    }
    // Sorting puts equal ids side by side for unique to drop: 7, 3, 7 becomes 3, 7, so a source
    // used by many clips is loaded once.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    // Every file is read and decoded, and the whole checked against what the
    // session may hold, before anything is converted.
    std::vector<AudioFileRequest> files;
    for (auto old : wanted) {
        const auto it = std::find_if(other.sources->begin(), other.sources->end(),
                                     [&](const model::Source& s) { return s.id.value == old; });
        // An id the other session does not list gets no entry at all, unlike a file that fails to
        // load, which keeps its entry with null audio.
        if (it == other.sources->end()) continue;
        // `read.sources` and `files` grow together, one entry each per pass; the last loop relies
        // on equal indexes to give each source its audio.
        read.sources.push_back({static_cast<std::size_t>(it - other.sources->begin()), nullptr});
        const fs::path file = source_file(folder, it->path);
        files.push_back({file, file_extension(file.native()).value_or(""), path_text(file)});
    }
    auto loaded = load_files(files, rate, held, progress, false, true);
    if (!loaded) {
        if (loaded.error().cancelled) return std::unexpected(EngineError::io(fmt::format("{}: cancelled", path)));
        return std::unexpected(EngineError::io(over_budget_message(path, loaded.error().samples, rate)));
    }
    // Sources may share one audio object, whose samples count once: two sources on the same stereo
    // audio of 48000 frames add 96000 samples, not 192000. The address has to be taken before the
    // pointer is moved into its source.
    std::set<const model::SourceAudio*> counted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        LoadedFile& one = (*loaded)[i];
        // A file that cannot be used is no error: its source comes without audio.
        if (one.failure != LoadedFile::Failure::None) continue;
        if (counted.insert(one.audio.get()).second)
            for (const auto& channel : one.audio->audio().channels) read.samples += channel.size();
        read.sources[i].audio = std::move(one.audio);
    }
    return read;
}

}  // namespace quorvane::engine::io

#include "engine/takes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "base/utf8.h"
#include "model/session.h"

namespace quorvane::engine {

namespace fs = std::filesystem;

namespace {

// Numbers tried past the first before giving up on a free one.
constexpr std::uint64_t kMaxTakeSearch = 1'000'000;

std::size_t track_channels(model::ChannelFormat f) {
    if (f.is_ambisonic()) {
        const std::size_t o = std::min<std::size_t>(f.order(), 7);
        return (o + 1) * (o + 1);
    }
    return f.channels();
}

// The take as the recorder wrote it, through the descriptor it wrote with:
// opening the descriptor's own entry opens that very file, so the shared
// audio reader (a regular file only, never past the size limit, a long take
// read in blocks) reads it and nothing a name leads to. The path must still
// name that file, for the source refers to the take by it: a link, a pipe or
// another file put in its place is refused before anything is read.
std::expected<std::pair<audio_io::AudioInfo, audio_io::AudioBuffer>, std::string> read_take(
    const FinishedTake& take, std::string_view extension) {
    const auto system = [](int err) { return std::string(std::strerror(err)); };
    if (!take.file || !take.file->valid()) return std::unexpected(std::string("the take's file is not open"));
    const int fd = take.file->get();
    struct stat held {};
    if (::fstat(fd, &held) != 0) return std::unexpected(system(errno));
    struct stat named {};
    if (::lstat(take.path.c_str(), &named) != 0) return std::unexpected(system(errno));
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return std::unexpected(std::string("no longer the file that was recorded"));
    auto decoded = audio_io::decode_file(fmt::format("/proc/self/fd/{}", fd), extension, io::kMaxAudioFileBytes);
    if (decoded) return std::move(*decoded);
    if (const auto* read = std::get_if<base::FileError>(&decoded.error())) return std::unexpected(read->message());
    return std::unexpected(std::get<audio_io::AudioError>(decoded.error()).message());
}

model::Track* track_mut(model::Session& s, model::TrackId id) {
    auto* handle = s.tracks.find_mut(id);
    return handle == nullptr ? nullptr : &handle->mut();
}

}  // namespace

fs::path take_path(const fs::path& folder, std::string_view track_name, std::uint64_t first) {
    const std::string stem = io::sanitize_name(track_name);
    const auto at = [&](std::uint64_t n) { return folder / fmt::format("{}_{:02}.wav", stem, n); };
    // Counting on past an occupied number, so a take never replaces a file
    // (a dangling link counts as occupied too).
    for (std::uint64_t k = 0; k <= kMaxTakeSearch; ++k) {
        const std::uint64_t n = first > std::numeric_limits<std::uint64_t>::max() - k ? first : first + k;
        std::error_code ec;
        const auto st = fs::symlink_status(at(n), ec);
        if (ec ? ec == std::errc::no_such_file_or_directory : !fs::exists(st)) return at(n);
    }
    // Every number taken: the recorder's exclusive create refuses this one.
    return at(first);
}

std::vector<PlannedTake> plan_takes(const Engine& engine, const fs::path& fallback, std::uint32_t input_channels) {
    const model::Session& s = engine.session();
    fs::path base = fallback;
    // The session keeps the folder of its file (where it was opened from or saved to).
    if (s.path && !s.path->empty()) base = *s.path;
    const fs::path folder = base / "Audio Files";
    const std::uint64_t c = static_cast<std::uint64_t>(s.sources->size()) + 1;
    const std::uint64_t wrap = std::max<std::uint32_t>(input_channels, 1);

    std::vector<PlannedTake> plan;
    for (const auto& t : s.tracks) {
        if (!t->mixer.record_arm || t->kind != model::TrackKind::Audio || t->inactive) continue;
        const std::uint64_t first = model::first_input_channel(t->mixer.input);
        PlannedTake take{t->id, {}, take_path(folder, t->name, c)};
        const std::size_t n = track_channels(t->format);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t ch = first > std::numeric_limits<std::uint64_t>::max() - k
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : first + k;
            take.channels.push_back(static_cast<std::uint32_t>(ch % wrap));
        }
        plan.push_back(std::move(take));
    }
    return plan;
}

std::vector<model::ClipId> add_recording(Engine& engine, std::int64_t position, std::span<const FinishedTake> takes,
                                         bool looped, std::int64_t loop_length) {
    const Snapshot before = engine.snapshot();
    std::vector<model::ClipId> made;
    for (const FinishedTake& take : takes) {
        const std::string path_text = base::utf8_lossy(take.path.native());
        auto decoded = read_take(take, io::file_extension(path_text).value_or(""));
        if (!decoded) {
            engine.message(fmt::format("{}: {}", path_text, decoded.error()));
            continue;
        }
        model::Session& s = engine.session_mut();
        if (s.track(take.track) == nullptr) continue;
        const std::string name =
            take.path.has_filename() ? io::file_stem(take.path.filename().native()).value_or("Take") : "Take";
        const bool resampled = decoded->second.sample_rate != s.sample_rate.hz;
        const model::SourceId source =
            io::add_source(s, name, std::move(decoded->second), path_text, audio_io::FileFormat::Wav);
        std::int64_t length = 0;
        for (auto& src : s.sources.mut()) {
            if (src.id == source) {
                // A take at the session rate is its own source file.
                src.unsaved = resampled;
                length = static_cast<std::int64_t>(std::min<std::uint64_t>(
                    src.frames, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
            }
        }
        if (length <= 0) continue;
        const std::int64_t loop = std::max<std::int64_t>(looped ? loop_length : length, 1);
        const auto clip_at = [&](std::int64_t offset, std::int64_t len) {
            model::Clip clip;
            clip.id = model::ClipId{s.alloc_id()};
            clip.name = name;
            clip.start = position;
            clip.length = std::max<std::int64_t>(len, 1);
            clip.content = model::ClipContent::Audio{source, offset};
            return clip;
        };
        model::Clip first = clip_at(0, std::min(length, loop));
        made.push_back(first.id);
        edit::place_clip(s, take.track, std::move(first));
        for (std::int64_t k = 1; k <= 999; ++k) {
            std::int64_t offset = 0;
            if (__builtin_mul_overflow(k, loop, &offset) || offset >= length) break;
            const std::int64_t len = std::min(loop, length - offset);
            if (len < loop / 8) break;
            model::Track* t = track_mut(s, take.track);
            if (t == nullptr) break;
            model::Playlist pl;
            pl.name = fmt::format("{}.{:02}", t->name, t->playlists.size() + 1);
            t->playlists.emplace_back(std::move(pl));
            t->active_playlist = t->playlists.size() - 1;
            model::Clip clip = clip_at(offset, len);
            made.push_back(clip.id);
            edit::place_clip(s, take.track, std::move(clip));
        }
    }
    if (!made.empty()) engine.push_undo("Record", before);
    return made;
}

}  // namespace quorvane::engine

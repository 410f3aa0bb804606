#include "engine/takes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "engine/io/source_loader.h"
#include "base/file.h"
#include "base/numeric.h"
#include "base/utf8.h"
#include "dsp/offline.h"
#include "log/log.h"
#include "model/session.h"

namespace quorvane::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvane_engine::takes";

// Numbers tried past the first before giving up on a free one.
constexpr std::uint64_t kMaxTakeSearch = 1'000'000;

std::size_t track_channels(model::ChannelFormat f) {
    if (f.is_ambisonic()) {
        const std::size_t o = std::min<std::size_t>(f.order(), 7);
        return (o + 1) * (o + 1);
    }
    return f.channels();
}

// A take file held for reading: the path that names it now and a descriptor
// opened for reading on that very file; `notice` tells that it had to be
// given a name again.
struct HeldTake {
    fs::path path;
    base::Fd read;
    std::optional<std::string> notice;
};

std::string system_text(int err) { return std::string(std::strerror(err)); }

// The names the take may have again: its own, then "{stem}_kept.wav",
// "{stem}_kept_2.wav" and so on.
std::string kept_name(const fs::path& path, unsigned n) {
    if (n == 0) return path.filename().native();
    const std::string stem = path.stem().native();
    const std::string ext = path.extension().native();
    return n == 1 ? fmt::format("{}_kept{}", stem, ext) : fmt::format("{}_kept_{}{}", stem, n, ext);
}

// Gives the file open as `fd` (for reading, and holding every sample of the
// take) a name in the folder of `path` once more: a new link to it while it
// still has one elsewhere, else a copy made through the descriptor. Never
// over an existing entry. Answers the new path and a descriptor to read the
// file under that name.
std::expected<std::pair<fs::path, base::Fd>, std::string> name_again(const fs::path& path, int fd) {
    const fs::path folder_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto folder = base::open_folder(folder_path, true);
    if (!folder) return std::unexpected(folder.error().message());
    const std::string held = fmt::format("/proc/self/fd/{}", fd);
    // Made once, when the file cannot be linked, and tried under each name.
    std::optional<base::TemporaryFile> copy;
    struct stat copied {};
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string name = kept_name(path, n);
        if (!copy) {
            if (::linkat(AT_FDCWD, held.c_str(), folder->get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                base::Fd again(::dup(fd));
                if (!again.valid()) return std::unexpected(system_text(errno));
                return std::pair{folder_path / name, std::move(again)};
            }
            if (errno == EEXIST) continue;
            // A file without a name left cannot be linked again: copy it.
            auto temp = base::TemporaryFile::create(folder->get(), name);
            if (!temp) return std::unexpected(temp.error().message());
            struct stat from {};
            if (::fstat(fd, &from) != 0) return std::unexpected(system_text(errno));
            loff_t in = 0;
            while (in < from.st_size) {
                const ssize_t got = base::retry_eintr([&] {
                    return ::copy_file_range(fd, &in, temp->fd(), nullptr,
                                             static_cast<std::size_t>(std::min<loff_t>(from.st_size - in, 1 << 30)),
                                             0);
                });
                if (got < 0) return std::unexpected(system_text(errno));
                if (got == 0) break;
            }
            if (in != from.st_size) return std::unexpected(std::string("the take could not be copied whole"));
            if (::fstat(temp->fd(), &copied) != 0) return std::unexpected(system_text(errno));
            copy.emplace(std::move(*temp));
        }
        if (const int err = copy->put(name, false); err != 0) {
            if (err == EEXIST) continue;
            return std::unexpected(system_text(err));
        }
        base::Fd placed(base::retry_eintr([&] {
            return ::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }));
        struct stat now {};
        if (!placed.valid() || ::fstat(placed.get(), &now) != 0 || now.st_dev != copied.st_dev ||
            now.st_ino != copied.st_ino)
            return std::unexpected(std::string("the copy was replaced as it was made"));
        return std::pair{folder_path / name, std::move(placed)};
    }
    return std::unexpected(std::string("no free name in its folder"));
}

// The take as the recorder wrote it, through the descriptor it wrote with:
// opening the descriptor's own entry opens that very file, so the shared
// audio reader (a regular file only, never past the size limit, a long take
// read in blocks) reads it and nothing a name leads to. The source refers to
// the take by its path, so the path must name that file: when its name was
// removed while recording, or something else (a link, a pipe, another file)
// took it, the descriptor still holds every sample, and the file is given a
// name in its folder again rather than lost.
std::expected<HeldTake, std::string> hold_take(const FinishedTake& take) {
    if (!take.file || !take.file->valid()) return std::unexpected(std::string("the take's file is not open"));
    const int fd = take.file->get();
    struct stat held {};
    if (::fstat(fd, &held) != 0) return std::unexpected(system_text(errno));
    if (!S_ISREG(held.st_mode)) return std::unexpected(std::string("not a regular file"));
    base::Fd read(base::retry_eintr(
        [&] { return ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!read.valid()) return std::unexpected(system_text(errno));
    struct stat named {};
    if (::lstat(take.path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return HeldTake{take.path, std::move(read), std::nullopt};
    auto again = name_again(take.path, read.get());
    const std::string shown = base::utf8_lossy(take.path.native());
    if (!again)
        return std::unexpected(fmt::format("the take lost its name while recording and could not be kept: {}",
                                           again.error()));
    std::string notice =
        again->first == take.path
            ? fmt::format("{}: the take lost its name while recording; it is kept under it again", shown)
            : fmt::format("{}: another file took the take's name while recording; the take is kept as {}", shown,
                          base::utf8_lossy(again->first.native()));
    return HeldTake{std::move(again->first), std::move(again->second), std::move(notice)};
}

// The take's audio, read through `fd`, and the identity of the file it was
// decoded from, known only while the file stayed the same through the read.
struct ReadTake {
    std::pair<audio_io::AudioInfo, audio_io::AudioBuffer> decoded;
    std::optional<io::FileIdentity> identity;
};

std::expected<ReadTake, std::string> read_take(int fd, std::string_view extension) {
    const std::optional<io::FileIdentity> before = io::identity_of_fd(fd);
    auto decoded = audio_io::decode_file(fmt::format("/proc/self/fd/{}", fd), extension, io::kMaxAudioFileBytes);
    if (!decoded) {
        if (const auto* read = std::get_if<base::FileError>(&decoded.error()))
            return std::unexpected(read->message());
        return std::unexpected(std::get<audio_io::AudioError>(decoded.error()).message());
    }
    const std::optional<io::FileIdentity> after = io::identity_of_fd(fd);
    return ReadTake{std::move(*decoded), before == after ? before : std::nullopt};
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

std::uint64_t take_file_frames(std::size_t channels, std::uint32_t rate, std::uint32_t session_rate) {
    const std::uint64_t n = std::max<std::size_t>(channels, 1);
    // The file itself: the import's limit on samples over all channels.
    const std::uint64_t in_file = io::kMaxImportSamples / n;
    if (rate == 0 || session_rate == 0 || rate == session_rate) return in_file;
    // Converted to the session's rate: the same limit, and the converter's
    // on one channel's length. A length of f · session / rate rounds to at
    // most the bound when f · session / rate is at most it.
    const std::uint64_t converted = std::min<std::uint64_t>(in_file, dsp::offline::kMaxLength);
    return std::min(in_file, converted * rate / session_rate);
}

std::vector<PlannedTake> plan_takes(const Engine& engine, const fs::path& fallback, std::uint32_t input_channels,
                                    std::uint32_t input_rate) {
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
        take.file_frames = take_file_frames(n, input_rate, s.sample_rate.hz);
        plan.push_back(std::move(take));
    }
    // The pass stops before the session holds more audio than it can open
    // again: every take's samples at the session's rate count, with a frame
    // per channel spare for each file's rounding.
    std::uint64_t samples_per_frame = 0;
    for (const auto& take : plan) samples_per_frame += std::max<std::size_t>(take.channels.size(), 1);
    if (samples_per_frame > 0) {
        const std::uint64_t held = io::held_samples(s.pool);
        const std::uint64_t spare = samples_per_frame * 64;
        const std::uint64_t room = io::kSessionAudioBudget > held + spare ? io::kSessionAudioBudget - held - spare : 0;
        const std::uint32_t session_rate = s.sample_rate.hz;
        const std::uint32_t rate = input_rate == 0 ? session_rate : input_rate;
        // Frames at the session's rate, then at the input's.
        const std::uint64_t frames = room / samples_per_frame;
        const std::uint64_t pass = session_rate == 0 || rate == session_rate
                                       ? frames
                                       : static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * rate /
                                                                    session_rate);
        for (auto& take : plan) take.pass_frames = pass;
    }
    return plan;
}

namespace {

// One file of a pass, added as a source: where it starts in the pass and its
// length, in frames at the session's rate.
struct AddedPart {
    model::SourceId source;
    std::string name;
    std::int64_t at = 0;
    std::int64_t length = 0;
};

std::int64_t to_i64(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// The files of one pass of one track (the first, then those that continue
// it) as sources, and their clips: one pass, or the passes of a loop each on
// a new playlist, whose clips follow the files.
void add_pass(Engine& engine, std::int64_t position, std::span<const FinishedTake> files, bool looped,
              std::int64_t loop_length, std::vector<model::ClipId>& made) {
    const model::TrackId track = files.front().track;
    std::vector<AddedPart> parts;
    for (const FinishedTake& take : files) {
        const std::string path_text = base::utf8_lossy(take.path.native());
        auto held = hold_take(take);
        if (!held) {
            engine.message(fmt::format("{}: {}", path_text, held.error()));
            continue;
        }
        if (held->notice) {
            log::warn(kTarget, "{}", *held->notice);
            engine.message(*held->notice);
        }
        const std::string held_text = base::utf8_lossy(held->path.native());
        auto read = read_take(held->read.get(), io::file_extension(held_text).value_or(""));
        if (!read) {
            engine.message(fmt::format("{}: {}", held_text, read.error()));
            continue;
        }
        model::Session& s = engine.session_mut();
        if (s.track(track) == nullptr) return;
        const std::string name =
            held->path.has_filename() ? io::file_stem(held->path.filename().native()).value_or("Take") : "Take";
        audio_io::AudioBuffer& buffer = read->decoded.second;
        const std::uint32_t rate = buffer.sample_rate;
        const bool resampled = rate != s.sample_rate.hz;
        // A take at the session rate is its own source file, and its audio
        // knows that file: a save finds it unchanged without reading it.
        const model::SourceId source =
            resampled ? io::add_source(s, name, std::move(buffer), held_text, audio_io::FileFormat::Wav)
                      : io::add_source_audio(s, name, io::make_source_audio(std::move(buffer), read->identity),
                                             held_text, audio_io::FileFormat::Wav);
        std::int64_t length = 0;
        for (auto& src : s.sources.mut()) {
            if (src.id == source) {
                src.unsaved = resampled;
                length = to_i64(src.frames);
            }
        }
        if (length <= 0) continue;
        std::uint64_t at = take.offset;
        if (resampled && rate != 0)
            at = static_cast<std::uint64_t>(std::llround(static_cast<double>(take.offset) *
                                                         static_cast<double>(s.sample_rate.hz) /
                                                         static_cast<double>(rate)));
        parts.push_back({source, name, to_i64(at), length});
    }
    if (parts.empty()) return;

    model::Session& s = engine.session_mut();
    std::int64_t total = 0;
    for (const AddedPart& p : parts) total = std::max(total, base::sat_add(p.at, p.length));
    const std::int64_t loop = std::max<std::int64_t>(looped ? loop_length : total, 1);
    for (std::int64_t k = 0; k <= 999; ++k) {
        std::int64_t start = 0;
        if (__builtin_mul_overflow(k, loop, &start) || start >= total) break;
        const std::int64_t len = std::min(loop, total - start);
        if (k > 0) {
            if (len < loop / 8) break;
            model::Track* t = track_mut(s, track);
            if (t == nullptr) break;
            model::Playlist pl;
            pl.name = fmt::format("{}.{:02}", t->name, t->playlists.size() + 1);
            t->playlists.emplace_back(std::move(pl));
            t->active_playlist = t->playlists.size() - 1;
        }
        const std::int64_t end = start + len;
        for (const AddedPart& p : parts) {
            const std::int64_t from = std::max(p.at, start);
            const std::int64_t to = std::min(base::sat_add(p.at, p.length), end);
            if (from >= to) continue;
            model::Clip clip;
            clip.id = model::ClipId{s.alloc_id()};
            clip.name = p.name;
            clip.start = base::sat_add(position, from - start);
            clip.length = to - from;
            clip.content = model::ClipContent::Audio{p.source, from - p.at};
            made.push_back(clip.id);
            edit::place_clip(s, track, std::move(clip));
        }
    }
}

}  // namespace

std::vector<model::ClipId> add_recording(Engine& engine, std::int64_t position, std::span<const FinishedTake> takes,
                                         bool looped, std::int64_t loop_length) {
    const Snapshot before = engine.snapshot();
    std::vector<model::ClipId> made;
    // The files of one pass of a track come in a row, the first with part 0.
    for (std::size_t i = 0; i < takes.size();) {
        std::size_t j = i + 1;
        while (j < takes.size() && takes[j].part > 0 && takes[j].track == takes[i].track) ++j;
        add_pass(engine, position, takes.subspan(i, j - i), looped, loop_length, made);
        i = j;
    }
    if (!made.empty()) engine.push_undo("Record", before);
    return made;
}

}  // namespace quorvane::engine

#include "engine/io/source_loader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "base/fd.h"
#include "base/numeric.h"
#include "engine/io/import.h"
#include "model/source.h"

namespace quorvane::engine::io {

namespace {

std::uint64_t samples_of(const audio_io::AudioBuffer& buffer) {
    std::uint64_t n = 0;
    for (const auto& channel : buffer.channels) n = base::sat_add_u64(n, channel.size());
    return n;
}

bool needs_conversion(const audio_io::AudioBuffer& buffer, std::uint32_t rate) {
    return rate != 0 && buffer.sample_rate != 0 && buffer.sample_rate != rate;
}

// The samples `buffer` holds once at `rate`.
std::uint64_t converted_samples(const audio_io::AudioBuffer& buffer, std::uint32_t rate) {
    if (!needs_conversion(buffer, rate)) return samples_of(buffer);
    return dsp::offline::resampled_samples(buffer.channels, buffer.sample_rate, rate);
}

std::optional<FileIdentity> identity_from(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}


// One distinct file: its answer and, between the passes, its decoded audio.
struct Slot {
    const AudioFileRequest* request = nullptr;
    LoadedFile result;
    bool convert = false;
    // Held for the conversion; dropped (and read again) when holding it would
    // pass the budget.
    std::optional<audio_io::AudioBuffer> decoded;
    // A refusal names the file as each request names it: by the other names
    // the file goes by.
    std::map<std::string, std::string, std::less<>> refusals;
    // Known by its identity (else by its path): what its names led to.
    bool by_identity = false;
    // What the decoding read; none when it read no regular file or the file
    // changed while it was read.
    std::optional<FileIdentity> read;
    // Wider than a float WAV holds.
    bool wide = false;
};

// A decoding and the identity of the file it read.
struct Decoded {
    std::expected<std::pair<audio_io::AudioInfo, audio_io::AudioBuffer>, audio_io::DecodeFileError> audio;
    std::optional<FileIdentity> read;
};

// Decodes what `path` leads to through one descriptor, so that the identity
// answered is that of the bytes decoded, whatever becomes of the name meanwhile.
Decoded decode_path(const std::filesystem::path& path, std::string_view hint, const std::atomic<bool>* cancel) {
    const auto plain = [&] { return Decoded{audio_io::decode_file(path, hint, kMaxAudioFileBytes, cancel), std::nullopt}; };
    // A name the system would cut short at a NUL byte is left to the reader's own checks.
    if (path.native().find('\0') != std::string::npos) return plain();
    // Opened as the reader opens it: a FIFO nobody writes never holds us up.
    base::Fd fd(base::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!fd.valid()) return {std::unexpected(base::FileError::system(errno)), std::nullopt};
    const std::optional<FileIdentity> before = identity_of_fd(fd.get());
    // The descriptor's own entry opens the very file it holds.
    const std::filesystem::path held = fmt::format("/proc/self/fd/{}", fd.get());
    struct stat st {};
    if (::stat(held.c_str(), &st) != 0) return plain();  // no /proc: no identity to answer
    Decoded out{audio_io::decode_file(held, hint, kMaxAudioFileBytes, cancel), std::nullopt};
    if (before && identity_of_fd(fd.get()) == before) out.read = before;
    return out;
}

// Reads and decodes; on failure, the slot's answer says why.
std::optional<std::pair<audio_io::AudioInfo, audio_io::AudioBuffer>> decode(Slot& slot, LoadProgress* progress,
                                                                            std::optional<FileIdentity>* read) {
    auto decoded = decode_path(slot.request->path, slot.request->hint,
                               progress != nullptr ? &progress->conversion.cancel : nullptr);
    *read = decoded.read;
    if (decoded.audio) return std::move(*decoded.audio);
    if (const auto* failed = std::get_if<base::FileError>(&decoded.audio.error())) {
        slot.result.failure = LoadedFile::Failure::Read;
        slot.result.message = failed->message();
    } else {
        slot.result.failure = LoadedFile::Failure::Decode;
        slot.result.message = std::get<audio_io::AudioError>(decoded.audio.error()).message();
    }
    return std::nullopt;
}

// The slot a key has, adding `slot` for a new key; whether it was added.
template <typename Map, typename Key>
std::pair<std::size_t, bool> emplace(Map& map, Key&& key, std::size_t slot) {
    const auto [it, added] = map.emplace(std::forward<Key>(key), slot);
    return {it->second, added};
}

}  // namespace

std::optional<FileIdentity> identity_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity_from(st);
}

namespace {

// What is known of one audio's files. It rides in the audio's control block
// (as its deleter's state), so it lives exactly as long as the audio: no
// process-wide table keyed on addresses that may be reused, nothing to sweep.
struct AudioFiles {
    std::mutex mutex;
    std::optional<FileIdentity> decoded_from;
    std::vector<FileIdentity> holding;
};
struct AudioOwner {
    std::shared_ptr<AudioFiles> files;
    void operator()(const model::SourceAudio* audio) const noexcept { delete audio; }
};
AudioFiles* files_of(const std::shared_ptr<const model::SourceAudio>& audio) {
    const AudioOwner* owner = audio ? std::get_deleter<AudioOwner>(audio) : nullptr;
    return owner != nullptr ? owner->files.get() : nullptr;
}
// A file saved over and over under new names keeps only its latest copies.
constexpr std::size_t kKnownPerAudio = 64;

}  // namespace

std::shared_ptr<const model::SourceAudio> make_source_audio(audio_io::AudioBuffer buffer,
                                                            std::optional<FileIdentity> decoded_from) {
    auto files = std::make_shared<AudioFiles>();
    files->decoded_from = decoded_from;
    return std::shared_ptr<const model::SourceAudio>(new model::SourceAudio(model::SourceAudio::make(std::move(buffer))),
                                                     AudioOwner{std::move(files)});
}

std::optional<FileIdentity> decoded_from(const std::shared_ptr<const model::SourceAudio>& audio) {
    AudioFiles* files = files_of(audio);
    if (files == nullptr) return std::nullopt;
    const std::lock_guard lock(files->mutex);
    return files->decoded_from;
}

void note_file_of(const std::shared_ptr<const model::SourceAudio>& audio, const FileIdentity& file) {
    AudioFiles* files = files_of(audio);
    if (files == nullptr) return;
    const std::lock_guard lock(files->mutex);
    auto& known = files->holding;
    if (std::find(known.begin(), known.end(), file) != known.end()) return;
    if (known.size() >= kKnownPerAudio) known.erase(known.begin());
    known.push_back(file);
}

bool known_file_of(const std::shared_ptr<const model::SourceAudio>& audio, const FileIdentity& file) {
    AudioFiles* files = files_of(audio);
    if (files == nullptr) return false;
    const std::lock_guard lock(files->mutex);
    return std::find(files->holding.begin(), files->holding.end(), file) != files->holding.end();
}

std::vector<FileIdentity> known_files_of(const std::shared_ptr<const model::SourceAudio>& audio) {
    AudioFiles* files = files_of(audio);
    if (files == nullptr) return {};
    const std::lock_guard lock(files->mutex);
    return files->holding;
}

std::uint64_t held_samples(const model::SourcePool& pool) {
    std::set<const model::SourceAudio*> seen;
    std::uint64_t n = 0;
    for (const auto& [id, audio] : pool)
        if (audio && seen.insert(audio.get()).second) n = base::sat_add_u64(n, samples_of(audio->audio()));
    return n;
}

std::string over_budget_message(std::string_view what, std::uint64_t samples, std::uint32_t rate) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    // Rounded up, so that a figure just over the budget never reads as the budget.
    const double tenths = std::ceil(static_cast<double>(samples) * sizeof(float) / kGiB * 10.0);
    return fmt::format("{}: the session's audio would take {:.1f} GiB at {} Hz, more than the {} GiB a session may hold",
                       what, tenths / 10.0, rate, kSessionAudioBudget * sizeof(float) / (std::uint64_t{1} << 30));
}

double LoadProgress::fraction() const {
    if (!planned.load()) {
        // Before the files are counted, nothing is done yet.
        const std::size_t n = files.load();
        return n == 0 ? 0.0 : 0.25 * std::min(1.0, static_cast<double>(decoded.load()) / static_cast<double>(n));
    }
    const std::uint64_t total = to_convert.load();
    const std::uint64_t made = converted.load() + conversion.done.load();
    const double part = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(made) / static_cast<double>(total));
    return 0.25 + 0.75 * part;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_from(st);
}

std::expected<std::vector<LoadedFile>, LoadStop> load_files(std::span<const AudioFileRequest> files,
                                                            std::uint32_t rate, std::uint64_t held,
                                                            LoadProgress* progress, bool stop_at_failure,
                                                            bool new_sources) {
    std::vector<std::optional<FileIdentity>> seen;
    seen.reserve(files.size());
    for (const auto& request : files) seen.push_back(identity_of(request.path));
    return load_files(files, seen, rate, held, progress, stop_at_failure, new_sources);
}

std::expected<std::vector<LoadedFile>, LoadStop> load_files(std::span<const AudioFileRequest> files,
                                                            std::span<const std::optional<FileIdentity>> seen,
                                                            std::uint32_t rate, std::uint64_t held,
                                                            LoadProgress* progress, bool stop_at_failure,
                                                            bool new_sources) {
    const auto cancelled = [&] { return progress != nullptr && progress->cancelled(); };

    // One slot per distinct file, in the order they are first named. A file
    // is known by its identity, so that every spelling of its path (links,
    // "..", /proc/self/root) shares one decoding; one that cannot be looked at
    // is known by its path, and fails once.
    const auto seen_of = [&](std::size_t j) { return j < seen.size() ? seen[j] : std::nullopt; };
    std::vector<Slot> slots;
    std::vector<std::size_t> slot_of;
    std::map<std::pair<FileIdentity, std::string>, std::size_t> by_identity;
    std::map<std::filesystem::path, std::size_t> by_path;
    for (std::size_t j = 0; j < files.size(); ++j) {
        const auto& request = files[j];
        const std::optional<FileIdentity> known = seen_of(j);
        std::size_t slot = slots.size();
        bool added = false;
        if (known) std::tie(slot, added) = emplace(by_identity, std::pair{*known, request.hint}, slot);
        else std::tie(slot, added) = emplace(by_path, request.path.lexically_normal(), slot);
        if (added) {
            slots.push_back(Slot{&request, {}, false, std::nullopt, {}, known.has_value(), std::nullopt, false});
        }
        slot_of.push_back(slot);
    }
    if (progress != nullptr) progress->files.store(slots.size());

    // The slots in the order they are decoded: a name split off a slot comes
    // right after it, so a stop at a failure still ends the answer where the
    // files before it are all done.
    std::vector<std::size_t> order(slots.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<bool> done(slots.size(), false);

    // Decoding: what each file will take once converted, against the budget.
    std::uint64_t planned = 0;  // the converted audio of every file decoded so far
    std::uint64_t kept = 0;     // what the slots hold meanwhile
    std::uint64_t to_convert = 0;
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::size_t i = order[at];
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        auto decoded = decode(slots[i], progress, &slots[i].read);
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        if (progress != nullptr) progress->decoded.fetch_add(1);
        done[i] = true;

        // The other names share what was read only while they still lead to
        // it: a name whose file was replaced, or rewritten, since it was looked
        // at is decoded on its own, right after. The slot's own name takes
        // what it led to.
        if (slots[i].by_identity) {
            std::size_t next = at + 1;
            for (std::size_t j = 0; j < files.size(); ++j) {
                if (slot_of[j] != i || &files[j] == slots[i].request || seen_of(j) == slots[i].read) continue;
                slot_of[j] = slots.size();
                slots.push_back(Slot{&files[j], {}, false, std::nullopt, {}, false, std::nullopt, false});
                done.push_back(false);
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(next++), slot_of[j]);
                if (progress != nullptr) progress->files.fetch_add(1);
            }
        }

        Slot& slot = slots[i];
        if (decoded) {
            audio_io::AudioBuffer& buffer = decoded->second;
            const auto refusal = [&](std::string_view name) {
                std::optional<std::string> refused;
                if (new_sources) refused = channel_refusal(buffer, name);
                if (!refused) refused = conversion_refusal(buffer, rate, name);
                return refused;
            };
            if (auto refused = refusal(slot.request->name)) {
                for (std::size_t j = 0; j < files.size(); ++j)
                    if (slot_of[j] == i && files[j].name != slot.request->name)
                        slot.refusals.try_emplace(files[j].name, refusal(files[j].name).value_or(""));
                slot.result.failure = LoadedFile::Failure::Refused;
                slot.result.message = std::move(*refused);
            } else {
                const std::uint64_t size = converted_samples(buffer, rate);
                planned = base::sat_add_u64(planned, size);
                if (base::sat_add_u64(held, planned) > kSessionAudioBudget)
                    return std::unexpected(LoadStop{false, base::sat_add_u64(held, planned)});
                slot.result.info = std::move(decoded->first);
                // Audio too wide to be written anew is kept as a copy of
                // its file: the file decoded is the one a save may copy.
                slot.wide = buffer.channels.size() > kMaxSourceChannels;
                if (!needs_conversion(buffer, rate)) {
                    kept = base::sat_add_u64(kept, size);
                    slot.result.audio = make_source_audio(std::move(buffer), slot.read);
                    if (slot.wide && slot.read) note_file_of(slot.result.audio, *slot.read);
                } else {
                    slot.convert = true;
                    to_convert = base::sat_add_u64(to_convert, size);
                    const std::uint64_t input = samples_of(buffer);
                    if (base::sat_add_u64(kept, input) <= kSessionAudioBudget) {
                        kept += input;
                        slot.decoded = std::move(buffer);
                    }
                }
            }
        }
        if (stop_at_failure && slot.result.failure != LoadedFile::Failure::None) break;
    }
    if (progress != nullptr) {
        progress->to_convert.store(to_convert);
        progress->planned.store(true);
    }

    // Converting, one file at a time: its decoded audio goes as its converted audio comes.
    for (const std::size_t i : order) {
        Slot& slot = slots[i];
        if (!done[i] || !slot.convert) continue;
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        if (!slot.decoded) {
            std::optional<FileIdentity> again_read;
            auto again = decode(slot, progress, &again_read);
            if (cancelled()) return std::unexpected(LoadStop{true, 0});
            if (!again) continue;
            // Every name of the slot was checked against the first reading;
            // another file now would give them audio they do not name.
            if (slot.read && again_read != slot.read) {
                slot.result.failure = LoadedFile::Failure::Read;
                slot.result.message = "the file changed while it was read";
                continue;
            }
            slot.decoded = std::move(again->second);
        }
        audio_io::AudioBuffer buffer = std::move(*slot.decoded);
        slot.decoded.reset();
        dsp::offline::Progress* samples = nullptr;
        if (progress != nullptr) {
            progress->conversion.done.store(0);
            samples = &progress->conversion;
        }
        const std::uint64_t size = converted_samples(buffer, rate);
        buffer.channels = dsp::offline::resample(buffer.channels, buffer.sample_rate, rate, samples);
        buffer.sample_rate = rate;
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        if (progress != nullptr) {
            progress->converted.fetch_add(size);
            progress->conversion.done.store(0);
        }
        // Converted: no longer the samples of the file it was decoded from.
        slot.result.audio = make_source_audio(std::move(buffer));
        if (slot.wide && slot.read) note_file_of(slot.result.audio, *slot.read);
    }

    std::vector<LoadedFile> out;
    for (std::size_t i = 0; i < slot_of.size(); ++i) {
        if (!done[slot_of[i]]) break;
        const Slot& slot = slots[slot_of[i]];
        out.push_back(slot.result);
        if (const auto it = slot.refusals.find(files[i].name); it != slot.refusals.end()) out.back().message = it->second;
        if (stop_at_failure && out.back().failure != LoadedFile::Failure::None) break;
    }
    return out;
}

}  // namespace quorvane::engine::io

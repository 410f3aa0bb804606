#include "engine/io/source_loader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "audio-io/decode.h"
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
};

// Reads and decodes; on failure, the slot's answer says why.
std::optional<std::pair<audio_io::AudioInfo, audio_io::AudioBuffer>> decode(Slot& slot, LoadProgress* progress) {
    auto decoded = audio_io::decode_file(slot.request->path, slot.request->hint, kMaxAudioFileBytes,
                                         progress != nullptr ? &progress->conversion.cancel : nullptr);
    if (decoded) return std::move(*decoded);
    if (const auto* read = std::get_if<base::FileError>(&decoded.error())) {
        slot.result.failure = LoadedFile::Failure::Read;
        slot.result.message = read->message();
    } else {
        slot.result.failure = LoadedFile::Failure::Decode;
        slot.result.message = std::get<audio_io::AudioError>(decoded.error()).message();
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

std::expected<std::vector<LoadedFile>, LoadStop> load_files(std::span<const AudioFileRequest> files,
                                                            std::uint32_t rate, std::uint64_t held,
                                                            LoadProgress* progress, bool stop_at_failure,
                                                            bool new_sources) {
    const auto cancelled = [&] { return progress != nullptr && progress->cancelled(); };

    // One slot per distinct file, in the order they are first named. A file
    // is known by its device and inode, so that every spelling of its path
    // (links, "..", /proc/self/root) shares one decoding; one that cannot be
    // looked at is known by its path, and fails once.
    std::vector<Slot> slots;
    std::vector<std::size_t> slot_of;
    std::map<std::tuple<dev_t, ino_t, std::string>, std::size_t> by_identity;
    std::map<std::filesystem::path, std::size_t> by_path;
    for (const auto& request : files) {
        struct stat st {};
        const bool known = ::stat(request.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        std::size_t slot = slots.size();
        bool added = false;
        if (known) std::tie(slot, added) = emplace(by_identity, std::tuple{st.st_dev, st.st_ino, request.hint}, slot);
        else std::tie(slot, added) = emplace(by_path, request.path.lexically_normal(), slot);
        if (added) slots.push_back(Slot{&request, {}, false, std::nullopt, {}});
        slot_of.push_back(slot);
    }
    if (progress != nullptr) progress->files.store(slots.size());

    // Decoding: what each file will take once converted, against the budget.
    std::uint64_t planned = 0;  // the converted audio of every file decoded so far
    std::uint64_t kept = 0;     // what the slots hold meanwhile
    std::uint64_t to_convert = 0;
    std::size_t used = slots.size();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        Slot& slot = slots[i];
        auto decoded = decode(slot, progress);
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        if (progress != nullptr) progress->decoded.fetch_add(1);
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
                if (!needs_conversion(buffer, rate)) {
                    kept = base::sat_add_u64(kept, size);
                    slot.result.audio = model::SourceAudio::make_shared(std::move(buffer));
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
        if (stop_at_failure && slot.result.failure != LoadedFile::Failure::None) {
            used = i + 1;
            break;
        }
    }
    if (progress != nullptr) {
        progress->to_convert.store(to_convert);
        progress->planned.store(true);
    }

    // Converting, one file at a time: its decoded audio goes as its converted audio comes.
    for (std::size_t i = 0; i < used; ++i) {
        Slot& slot = slots[i];
        if (!slot.convert) continue;
        if (cancelled()) return std::unexpected(LoadStop{true, 0});
        if (!slot.decoded) {
            auto again = decode(slot, progress);
            if (cancelled()) return std::unexpected(LoadStop{true, 0});
            if (!again) continue;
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
        slot.result.audio = model::SourceAudio::make_shared(std::move(buffer));
    }

    std::vector<LoadedFile> out;
    for (std::size_t i = 0; i < slot_of.size(); ++i) {
        if (slot_of[i] >= used) break;
        const Slot& slot = slots[slot_of[i]];
        out.push_back(slot.result);
        if (const auto it = slot.refusals.find(files[i].name); it != slot.refusals.end()) out.back().message = it->second;
        if (stop_at_failure && out.back().failure != LoadedFile::Failure::None) break;
    }
    return out;
}

}  // namespace quorvane::engine::io

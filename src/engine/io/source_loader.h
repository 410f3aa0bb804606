#pragma once
// Loading the audio files a session's sources name, converted to the
// session's rate, under one memory budget for all of them: opening a session,
// importing a clip group and importing another session's tracks load their
// audio here. Nothing here touches an engine or a session, so it may run on
// any thread; the decoding comes first and the converting last, so a load that
// would pass the budget is refused before anything is converted.
#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio-io/types.h"
#include "dsp/offline.h"

namespace quorvane::model {
class SourceAudio;
class SourcePool;
}  // namespace quorvane::model

namespace quorvane::engine::io {

// The most audio one session may hold in memory once converted to its rate:
// 2^31 samples over all its sources and channels, 8 GiB of 32-bit samples.
// Each file is also held to the import's own limit of 2^30 samples.
inline constexpr std::uint64_t kSessionAudioBudget = std::uint64_t{1} << 31;

// The samples (over all channels) of the distinct audio a pool holds; audio
// shared by several sources counts once.
std::uint64_t held_samples(const model::SourcePool& pool);

// The refusal of a session or an import whose audio would take `samples` at
// `rate`: "{what}: the session's audio would take {n} GiB at {rate} Hz, more
// than the 8 GiB a session may hold".
std::string over_budget_message(std::string_view what, std::uint64_t samples, std::uint32_t rate);

// One file to load.
struct AudioFileRequest {
    std::filesystem::path path;  // read from here (a regular file only)
    std::string hint;            // the decoder's extension hint
    std::string name;            // names the file in a refusal
};

// What became of one file.
struct LoadedFile {
    enum class Failure : std::uint8_t {
        None,
        Read,     // message: the file error's text
        Decode,   // message: the decoder's text
        Refused,  // message: the whole refusal (see conversion_refusal, channel_refusal), naming the file
    };
    Failure failure = Failure::None;
    std::string message;
    audio_io::AudioInfo info;
    // At the session's rate, with its overviews; set when nothing failed.
    std::shared_ptr<const model::SourceAudio> audio;
};

// How far a load got, for a thread that watches it, and its stop switch.
class LoadProgress {
public:
    // 0 to 1: a quarter for decoding the files, the rest for converting them.
    double fraction() const;
    // Stops the load soon; what it answers then is never used.
    void cancel() { conversion.cancel.store(true); }
    bool cancelled() const { return conversion.cancel.load(); }

    // Kept by the load.
    dsp::offline::Progress conversion;       // the running conversion; reset for each
    std::atomic<std::uint64_t> converted{0};  // samples of the conversions finished
    std::atomic<std::uint64_t> to_convert{0};  // samples all conversions make
    std::atomic<std::size_t> decoded{0};      // files decoded (or failed)
    std::atomic<std::size_t> files{0};        // distinct files
    std::atomic<bool> planned{false};         // every file decoded; to_convert is known
};

// Why a load stopped without answering: the budget (`samples` is what the
// session would have held) or a cancel.
struct LoadStop {
    bool cancelled = false;
    std::uint64_t samples = 0;
};

// What a name led to when it was looked at: a regular file, known by its
// device, inode, size and modification time. Two names share one decoding
// only while both still lead to the file that was decoded.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The file `path` leads to now (links followed); none when it leads to no
// regular file.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The identity of the file open as `fd`; none when it is no regular file.
std::optional<FileIdentity> identity_of_fd(int fd);

// The audio of a source, made with a place for what is known of its files:
// `decoded_from` is the file its samples were decoded from unconverted (the
// descriptor's identity), none for audio made otherwise. What is known goes
// with the audio and goes when it goes; audio made by other means (no place)
// simply has nothing known.
std::shared_ptr<const model::SourceAudio> make_source_audio(audio_io::AudioBuffer buffer,
                                                            std::optional<FileIdentity> decoded_from = std::nullopt);
std::optional<FileIdentity> decoded_from(const std::shared_ptr<const model::SourceAudio>& audio);

// Files known to hold exactly the bytes a save keeps for an audio: for audio
// wider than a float WAV holds, the file it was decoded from (noted by the
// load) and the copies saves made of it; for other audio, the WAV files saves
// wrote of it or found equal. A save copies such audio only from a file whose
// descriptor has one of these identities, and reuses a file without reading
// it only when it is one of them. Safe on any thread.
void note_file_of(const std::shared_ptr<const model::SourceAudio>& audio, const FileIdentity& file);
bool known_file_of(const std::shared_ptr<const model::SourceAudio>& audio, const FileIdentity& file);
// The latest of them, oldest first.
std::vector<FileIdentity> known_files_of(const std::shared_ptr<const model::SourceAudio>& audio);

// Loads `files` for a session at `rate` that already holds `held` samples:
// every file read and decoded first (a file named twice, under any spelling of
// its path, is loaded once and its audio shared), then converted. Answers one
// result per file, in order; with `stop_at_failure` the answer ends at the
// first file that failed. When `held` and the converted audio together would
// pass kSessionAudioBudget, stops before converting anything. With
// `new_sources` (an import: the files become sources the session must save),
// a file with more channels than kMaxSourceChannels is refused
// (see channel_refusal). A cancel reaches the decoding and the converting.
//
// Each name is looked at first (identity_of) and the names of one file are
// given one decoding; a name whose file is no longer the one the decoding read
// (replaced, or rewritten, in between) is decoded on its own.
std::expected<std::vector<LoadedFile>, LoadStop> load_files(std::span<const AudioFileRequest> files,
                                                            std::uint32_t rate, std::uint64_t held,
                                                            LoadProgress* progress = nullptr,
                                                            bool stop_at_failure = false, bool new_sources = false);
// The same with the names already looked at: `seen` holds identity_of of each
// file's path, in order.
std::expected<std::vector<LoadedFile>, LoadStop> load_files(std::span<const AudioFileRequest> files,
                                                            std::span<const std::optional<FileIdentity>> seen,
                                                            std::uint32_t rate, std::uint64_t held,
                                                            LoadProgress* progress = nullptr,
                                                            bool stop_at_failure = false, bool new_sources = false);

}  // namespace quorvane::engine::io

#include "audio-io/alloc_guard.h"
#include "audio-io/decode.h"

#include "audio-io/aiff.h"
#include "audio-io/codec_decoder.h"
#include "audio-io/detect.h"
#include "audio-io/pcm.h"
#include "audio-io/wav.h"
#include "base/bytes.h"
#include "base/numeric.h"

#include <sys/mman.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace quorvane::audio_io {

using base::is_code;

namespace {

std::span<const std::uint8_t> data_of(std::span<const std::uint8_t> bytes, const PcmLayout& l) {
    if (l.data_offset >= bytes.size()) return {};
    const std::uint64_t end = std::min<std::uint64_t>(base::sat_add_u64(l.data_offset, l.data_len), bytes.size());
    return bytes.subspan(static_cast<std::size_t>(l.data_offset), static_cast<std::size_t>(end - l.data_offset));
}

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> with_info(std::vector<std::vector<float>> channels,
                                                                      const PcmLayout& l, FileFormat format,
                                                                      std::optional<BwfInfo> bwf) {
    AudioBuffer buf{std::move(channels), l.sample_rate};
    AudioInfo info;
    info.bwf = std::move(bwf);
    info.frames = buf.frames();
    info.sample_rate = l.sample_rate;
    info.channels = l.channels;
    info.sample_kind = l.sample_kind;
    info.format = format;
    return std::pair{std::move(info), std::move(buf)};
}


// What the own WAV and AIFF readers found: the container, and the sample
// layout when the encoding is one they convert themselves.
struct Probe {
    FileFormat format = FileFormat::Other;
    std::optional<PcmLayout> layout;
    std::optional<BwfInfo> bwf;
};

// Nothing when the bytes are no WAV or AIFF container the own readers take.
std::expected<std::optional<Probe>, AudioError> probe(std::span<const std::uint8_t> bytes, FileFormat format) {
    const std::uint8_t* p = bytes.data();
    const bool has12 = bytes.size() >= 12;
    if (format == FileFormat::Wav && has12 && (is_code(p, "RIFF") || is_code(p, "RF64") || is_code(p, "BW64")) &&
        is_code(p + 8, "WAVE")) {
        auto parsed = wav::parse(bytes);
        if (!parsed) return std::unexpected(parsed.error());
        return Probe{FileFormat::Wav, parsed->layout, std::move(parsed->bwf)};
    }
    if (format == FileFormat::Aiff && has12 && is_code(p, "FORM") &&
        (is_code(p + 8, "AIFF") || is_code(p + 8, "AIFC"))) {
        auto parsed = aiff::parse(bytes);
        if (!parsed) return std::unexpected(parsed.error());
        return Probe{FileFormat::Aiff, *parsed, std::nullopt};
    }
    return std::optional<Probe>{};
}

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode_impl(std::span<const std::uint8_t> bytes,
                                                                        std::string_view extension,
                                                                        const std::atomic<bool>* cancel) {
    const FileFormat format = detect_format(bytes, extension);
    auto found = probe(bytes, format);
    if (!found) return std::unexpected(found.error());
    if (!*found) return decode_with_codecs(bytes, extension, format, cancel);
    Probe& pr = **found;
    if (!pr.layout) {
        auto r = decode_with_codecs(bytes, pr.format == FileFormat::Wav ? "wav" : "aiff", pr.format, cancel);
        if (r && pr.format == FileFormat::Wav) r->first.bwf = pr.bwf;
        return r;
    }
    auto channels =
        pcm::deinterleave(data_of(bytes, *pr.layout), *pr.layout, pr.layout->channels, pr.layout->frames, cancel);
    if (!channels) return std::unexpected(channels.error());
    return with_info(std::move(*channels), *pr.layout, pr.format, std::move(pr.bwf));
}

// Untouched anonymous memory the size of a file: it reads as zeros and costs
// no memory where nothing is written.
class Sparse {
public:
    explicit Sparse(std::size_t size) : size_(size) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) data_ = static_cast<std::uint8_t*>(p);
    }
    ~Sparse() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    Sparse(const Sparse&) = delete;
    Sparse& operator=(const Sparse&) = delete;
    std::uint8_t* data() const noexcept { return data_; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Files from this size on have their PCM sample data read in blocks.
constexpr std::uint64_t kReadInBlocksFrom = std::uint64_t{32} << 20;
// The leading bytes read first: where the chunks before the sample data lie.
constexpr std::size_t kHead = std::size_t{1} << 20;

using FileResult = std::expected<std::pair<AudioInfo, AudioBuffer>, DecodeFileError>;

// A long WAV or AIFF file whose samples the own readers convert fast: every
// byte but the sample data is read into a sparse copy of the file (so the
// readers parse it exactly as the whole file), the sample data in blocks
// straight into the conversion. Nothing when the file is not of that kind;
// the caller then reads it whole.
std::optional<FileResult> decode_in_blocks(const base::ReadableFile& file, std::string_view extension,
                                           const std::atomic<bool>* cancel) {
    const std::uint64_t size = file.size();
    if (size < kReadInBlocksFrom || size > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    Sparse copy(static_cast<std::size_t>(size));
    if (copy.data() == nullptr) return std::nullopt;
    const auto read_range = [&](std::uint64_t from, std::uint64_t to) {
        std::size_t got = 0;
        return from >= to || (file.read_at(copy.data() + from, static_cast<std::size_t>(to - from), from, got) == 0 &&
                              got == to - from);
    };
    const std::uint64_t head = std::min<std::uint64_t>(size, kHead);
    if (!read_range(0, head)) return std::nullopt;
    const FileFormat format = detect_format(copy.bytes(), extension);
    // First with only the head read: the chunks up to the sample data and
    // the sizes they declare give where the sample data lies.
    auto first = probe(copy.bytes(), format);
    if (!first || !*first || !(*first)->layout) return std::nullopt;
    const PcmLayout where = *(*first)->layout;
    if (where.data_offset > head || !pcm::reads_in_blocks(where, where.channels, where.frames)) return std::nullopt;
    const std::uint64_t data_end = where.data_offset + where.data_len;
    // Then with every byte but the sample data: chunks behind it (metadata)
    // are read as the whole file's reader would read them.
    if (!read_range(std::max(head, data_end), size)) return std::nullopt;
    auto second = probe(copy.bytes(), format);
    if (!second || !*second || !(*second)->layout) return std::nullopt;
    Probe& pr = **second;
    const PcmLayout& l = *pr.layout;
    if (l.data_offset != where.data_offset || l.data_len != where.data_len) return std::nullopt;
    int read_error = 0;
    auto channels =
        pcm::deinterleave_file(file, l.data_offset, l.data_len, l, l.channels, l.frames, read_error, cancel);
    if (read_error != 0) return FileResult{std::unexpected(base::FileError::system(read_error))};
    if (!channels) return FileResult{std::unexpected(channels.error())};
    auto decoded = with_info(std::move(*channels), l, pr.format, std::move(pr.bwf));
    if (!decoded) return FileResult{std::unexpected(decoded.error())};
    return FileResult{std::move(*decoded)};
}

}  // namespace

FileResult decode_file(const std::filesystem::path& path, std::string_view extension, std::uint64_t limit,
                       const std::atomic<bool>* cancel) {
    auto file = base::ReadableFile::open(path, limit);
    if (!file) return std::unexpected(file.error());
    try {
        if (auto streamed = decode_in_blocks(*file, extension, cancel)) return std::move(*streamed);
        auto bytes = file->read_all();
        if (!bytes) return std::unexpected(bytes.error());
        const std::span<const std::uint8_t> whole{reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()};
        auto decoded = detail::guard_alloc("while decoding", [&] { return decode_impl(whole, extension, cancel); });
        if (!decoded) return std::unexpected(decoded.error());
        return std::move(*decoded);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AudioError::too_large("out of memory while reading the file"));
    } catch (const std::length_error&) {
        return std::unexpected(AudioError::too_large("out of memory while reading the file"));
    }
}

std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension) {
    return detail::guard_alloc("while decoding", [&] { return decode_impl(bytes, extension, nullptr); });
}

}  // namespace quorvane::audio_io

/*
 * Provides random access to movie bytes held in memory or behind a file descriptor. Both sources
 * take the offset with each read and keep no position, and a read either fills the whole buffer or
 * returns an error. The length of a file is asked of the system on each call, while a memory
 * source uses the size of its shared buffer.
 */
#include "video/isobmff/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.h"

namespace quorvane::video::isobmff {

// A null pointer is replaced by an empty buffer, so the other methods can dereference bytes_
// without a check.
MemorySource::MemorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
    : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>()) {}

MemorySource::MemorySource(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

std::uint64_t MemorySource::len() const { return bytes_->size(); }

std::expected<void, IoError> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::uint64_t end = 0;
    // The overflow test comes first, since a wrapped end could look small enough to pass. An empty
    // read exactly at the end succeeds.
    if (__builtin_add_overflow(offset, static_cast<std::uint64_t>(buffer.size()), &end) || end > bytes_->size())
        return std::unexpected(IoError::unexpected_end("read past end of byte source"));
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_->data() + offset, buffer.size());
    return {};
}

FileSource::FileSource(int fd, Ownership ownership) : fd_(fd), ownership_(ownership) {}

FileSource::~FileSource() {
    // A borrowed descriptor stays open and remains the caller's to close.
    if (ownership_ == Ownership::Owned && fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<FileSource>, IoError> FileSource::open(const std::string& path) {
    const int fd = base::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(IoError::os(errno));
    return std::make_shared<FileSource>(fd, Ownership::Owned);
}

std::uint64_t FileSource::len() const {
    struct stat st {};
    // A failed query reports length 0, so callers that compare against the length, such as
    // Mp4File::read_sample, reject any non-empty read.
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, IoError> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::uint8_t* p = buffer.data();
    std::size_t remaining = buffer.size();
    while (remaining > 0) {
        // pread takes a signed offset; a position past its range cannot hold data.
        if (offset > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(IoError::unexpected_end("failed to fill whole buffer"));
        // Caps a single request at 0x7FFFFFFF bytes; larger buffers are filled over several
        // passes.
        const std::size_t count = remaining < 0x7FFFFFFF ? remaining : 0x7FFFFFFF;
        const ssize_t n = base::retry_eintr([&] { return ::pread(fd_, p, count, static_cast<off_t>(offset)); });
        if (n < 0) return std::unexpected(IoError::os(errno));
        // Zero bytes means end of file, for instance when the file shrank after its length was
        // taken. Without this exit the loop would never finish.
        if (n == 0) return std::unexpected(IoError::unexpected_end("failed to fill whole buffer"));
        // pread may return fewer bytes than asked for, so pointer, remainder and offset advance
        // together by the amount read.
        p += n;
        remaining -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace quorvane::video::isobmff

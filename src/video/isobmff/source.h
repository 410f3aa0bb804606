#pragma once
// Random-access byte sources a movie is read from. Sources keep no read
// position, so one source may be shared and read from several threads at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "video/isobmff/error.h"

namespace quorvane::video::isobmff {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Total length in bytes; never fails.
    virtual std::uint64_t len() const = 0;
    // Fills the whole buffer with the bytes at `offset`, or fails; on failure
    // the buffer's contents are unspecified.
    virtual std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
    virtual bool is_empty() const { return len() == 0; }
};

using SharedSource = std::shared_ptr<const ByteSource>;

// An immutable shared buffer.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    explicit MemorySource(std::vector<std::uint8_t> bytes);
    std::uint64_t len() const override;
    std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// A descriptor open for reading, read with positioned reads only.
class FileSource final : public ByteSource {
public:
    enum class Ownership : std::uint8_t { Owned, Borrowed };
    explicit FileSource(int fd, Ownership ownership = Ownership::Owned);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens `path` read-only.
    static std::expected<std::shared_ptr<FileSource>, IoError> open(const std::string& path);

    std::uint64_t len() const override;
    std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    int fd() const { return fd_; }

private:
    int fd_;
    Ownership ownership_;
};

}  // namespace quorvane::video::isobmff

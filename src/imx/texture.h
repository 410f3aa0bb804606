#pragma once
// Textures made from RGBA8 pictures (straight alpha), sampled linearly with
// clamped edges and no mipmaps. GUI thread only. A texture lives as long as a
// handle to it; the last handle frees it. The renderer plugs in a backend that
// owns the real GPU objects; without one, ids are handed out and nothing is
// uploaded. When recording, every upload is kept so tests can read them back.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imx/geometry.h"

namespace quorvane::imx {

class TextureBackend {
public:
    virtual ~TextureBackend() = default;
    // An id the renderer draws with; never 0.
    virtual std::uint64_t create(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) = 0;
    virtual void update(std::uint64_t id, std::uint32_t width, std::uint32_t height,
                        std::span<const std::uint8_t> rgba) = 0;
    virtual void destroy(std::uint64_t id) = 0;
};

struct TextureUpload {
    std::string name;
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool replaced = false;  // the image of an existing texture was replaced
};

namespace detail {
struct TextureCore;
struct TextureEntry;
}  // namespace detail

// A shared reference to one texture; empty when default-made.
class TextureHandle {
public:
    TextureHandle() = default;
    explicit operator bool() const { return entry_ != nullptr; }
    std::uint64_t id() const;
    const std::string& name() const;
    Vec2 size() const;
    friend bool operator==(const TextureHandle& a, const TextureHandle& b) { return a.entry_ == b.entry_; }

private:
    friend class TextureStore;
    explicit TextureHandle(std::shared_ptr<detail::TextureEntry> e) : entry_(std::move(e)) {}
    std::shared_ptr<detail::TextureEntry> entry_;
};

class TextureStore {
public:
    TextureStore();
    ~TextureStore();
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // Null puts back the uploader that sends nothing anywhere. Textures made by
    // the old backend are destroyed by it when it is still set, else forgotten.
    void set_backend(std::shared_ptr<TextureBackend> backend);

    // `rgba` must hold width × height × 4 bytes; otherwise (or for an empty
    // size) the texture is one opaque black pixel.
    TextureHandle load(std::string name, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba);
    // Replaces the picture of `tex` in place; same rules as `load`.
    void replace(const TextureHandle& tex, std::uint32_t width, std::uint32_t height,
                 std::span<const std::uint8_t> rgba);

    std::size_t live() const;
    void set_recording(bool on);
    const std::vector<TextureUpload>& uploads() const;
    void clear_uploads();

private:
    std::shared_ptr<detail::TextureCore> core_;
};

}  // namespace quorvane::imx

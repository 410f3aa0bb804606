/*
 * Ties each texture's life to its handles: a handle shares an entry, and the entry's destructor
 * has the backend that created it destroy the id. Loading and replacing both check the pixels
 * against the size, fall back to one black pixel on a mismatch, pass the result to the backend
 * and, while recording, log an upload. An entry holds the store's core only weakly, so a handle
 * can outlive the store and still free its texture.
 */
#include "imx/texture.h"

#include <array>

namespace quorvane::imx {

namespace {

// Without a renderer: ids only.
class NullBackend final : public TextureBackend {
public:
    // Counts up before returning, so the first id is 1; 0 is what an empty handle reports.
    std::uint64_t create(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override { return ++next_; }
    void update(std::uint64_t, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {}
    void destroy(std::uint64_t) override {}

private:
    std::uint64_t next_ = 0;
};

constexpr std::array<std::uint8_t, 4> kBlack{0, 0, 0, 255};

bool fits(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
    // Widened before multiplying: in 32 bits 65536 × 65536 would wrap to 0 and match an empty
    // buffer. A 2 × 3 picture needs exactly 24 bytes.
    return w > 0 && h > 0 && static_cast<std::uint64_t>(w) * h * 4 == rgba.size();
}

}  // namespace

namespace detail {

struct TextureCore {
    std::shared_ptr<TextureBackend> backend = std::make_shared<NullBackend>();
    std::size_t live = 0;
    bool recording = false;
    std::vector<TextureUpload> uploads;
};

struct TextureEntry {
    std::weak_ptr<TextureCore> core;
    // An id means something only to its maker, so a later set_backend affects just the textures
    // loaded after it.
    std::shared_ptr<TextureBackend> backend;  // the one that made it
    std::uint64_t id = 0;
    std::string name;
    Vec2 size;

    ~TextureEntry() {
        backend->destroy(id);
        // With the store gone there is no count left to lower.
        if (auto c = core.lock()) --c->live;
    }
};

}  // namespace detail

std::uint64_t TextureHandle::id() const { return entry_ ? entry_->id : 0; }
const std::string& TextureHandle::name() const {
    static const std::string empty;
    return entry_ ? entry_->name : empty;
}
Vec2 TextureHandle::size() const { return entry_ ? entry_->size : Vec2{}; }

TextureStore::TextureStore() : core_(std::make_shared<detail::TextureCore>()) {}
TextureStore::~TextureStore() = default;

void TextureStore::set_backend(std::shared_ptr<TextureBackend> backend) {
    core_->backend = backend ? std::move(backend) : std::make_shared<NullBackend>();
}

TextureHandle TextureStore::load(std::string name, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba) {
    if (!fits(width, height, rgba)) {
        width = height = 1;
        // The span may point at kBlack because that array has static storage.
        rgba = kBlack;
    }
    auto e = std::make_shared<detail::TextureEntry>();
    e->core = core_;
    e->backend = core_->backend;
    e->id = e->backend->create(width, height, rgba);
    e->name = std::move(name);
    e->size = {static_cast<float>(width), static_cast<float>(height)};
    ++core_->live;
    if (core_->recording) core_->uploads.push_back({e->name, e->id, width, height, false});
    return TextureHandle(std::move(e));
}

void TextureStore::replace(const TextureHandle& tex, std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> rgba) {
    if (!tex) return;
    if (!fits(width, height, rgba)) {
        width = height = 1;
        rgba = kBlack;
    }
    detail::TextureEntry& e = *tex.entry_;
    e.backend->update(e.id, width, height, rgba);
    e.size = {static_cast<float>(width), static_cast<float>(height)};
    if (core_->recording) core_->uploads.push_back({e.name, e.id, width, height, true});
}

std::size_t TextureStore::live() const { return core_->live; }
void TextureStore::set_recording(bool on) { core_->recording = on; }
const std::vector<TextureUpload>& TextureStore::uploads() const { return core_->uploads; }
void TextureStore::clear_uploads() { core_->uploads.clear(); }

}  // namespace quorvane::imx

/*
 * Opens Audio Units through a replaceable platform and carries each instance from creation through
 * configuration to disposal. Instance::create() gets a unit from the installed platform;
 * configure() must then succeed before there are channels, a slice length and sample buffers to
 * render with, and it may be called again to change them. The instance and its unit share one
 * InputState: the owner writes a slice of input into it and input_callback() hands that slice to
 * the unit.
 */
#include "au-host/ffi.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace quorvane::au_host::ffi {

namespace {

// Audio Units exist only on macOS; here nothing is installed.
class NoUnits final : public Platform {
public:
    std::vector<RawComponent> components(std::uint32_t) override { return {}; }
    std::expected<std::unique_ptr<Unit>, std::string> open(std::uint32_t, std::uint32_t, std::uint32_t) override {
        return std::unexpected(std::string("component not registered"));
    }
};

std::unique_ptr<Platform>& installed() {
    // Left allocated at exit, so code running in static destructors can still reach a platform.
    // The inner pointer is never null, because set_platform() puts NoUnits in place of a null
    // argument.
    static auto* p = new std::unique_ptr<Platform>(std::make_unique<NoUnits>());
    return *p;
}

}  // namespace

Platform& platform() { return *installed(); }

// The previous platform is destroyed at once, so a reference obtained from platform() must not be
// kept across this call.
void set_platform(std::unique_ptr<Platform> p) { installed() = p ? std::move(p) : std::make_unique<NoUnits>(); }

std::vector<RawComponent> components(std::uint32_t type) {
    auto list = platform().components(type);
    // A platform may list more than was asked for; callers get entries of the exact type only.
    std::erase_if(list, [&](const RawComponent& c) { return c.type_code != type; });
    return list;
}

std::int32_t input_callback(void* ref, std::uint32_t frames, std::span<Buffer> buffers) noexcept {
    if (!ref || buffers.data() == nullptr) return kParamError;
    auto& in = *static_cast<InputState*>(ref);
    const std::size_t n = std::min<std::size_t>(frames, kMaxSlice);
    // Frames beyond the valid input become silence when copying: for 512 requested frames and 300
    // in the state, 300 are copied and 212 are zero.
    const std::size_t valid = std::min(n, in.frames);
    if (in.buffers.empty()) return 0;
    for (std::size_t i = 0; i < buffers.size() && i < 64; ++i) {
        // Surplus buffers repeat the last input channel: two channels and four buffers give 0, 1,
        // 1, 1.
        auto& src = in.buffers[std::min(i, in.buffers.size() - 1)];
        auto& b = buffers[i];
        if (b.data) {
            const std::size_t count = std::min<std::size_t>(n, b.bytes / 4);
            for (std::size_t j = 0; j < count; ++j) b.data[j] = (j < valid && j < src.size()) ? src[j] : 0.0f;
        } else if (src.size() >= n) {
            b.data = src.data();  // lent, not copied
            // The lent storage still belongs to the input state, so it must not be resized while
            // the unit may read it.
            b.channels = 1;
            b.bytes = static_cast<std::uint32_t>(n * 4);
        }
    }
    return 0;
}

Instance::Instance(std::unique_ptr<Unit> unit, bool has_input)
    : unit_(std::move(unit)), input_(std::make_unique<InputState>()), has_input_(has_input) {
    for (auto& b : buffer_list_.buffers) b = Buffer{1, 0, nullptr};
}

Instance::~Instance() {
    if (!unit_) return;  // moved from
    if (initialized_) unit_->uninitialize();
    unit_.reset();  // disposed before the memory its callback reads
    input_.reset();
}

std::expected<Instance, std::string> Instance::create(std::uint32_t type, std::uint32_t subtype,
                                                      std::uint32_t manufacturer, bool has_input) {
    auto unit = platform().open(type, subtype, manufacturer);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // Success with a null unit counts as a failure too, so an instance made here starts with a
    // unit that can be dereferenced.
    if (!*unit) return std::unexpected(std::string("AudioComponentInstanceNew failed (0)"));
    return Instance(std::move(*unit), has_input);
}

std::expected<std::size_t, std::string> Instance::configure(std::size_t max_frames, std::size_t channels, double rate) {
    if (initialized_) {
        unit_->uninitialize();
        initialized_ = false;
    }
    // Stays 0 on every failure path below, which tells the renderer that there is nothing to run.
    max_frames_ = 0;
    const std::size_t slice = std::clamp<std::size_t>(max_frames, 1, kMaxSlice);
    (void)unit_->set_max_frames(static_cast<std::uint32_t>(slice));
    if (has_input_)
        if (const auto s = unit_->set_input_callback(input_.get()); s != 0)
            return std::unexpected(fmt::format("cannot set the input callback ({})", s));
    const std::size_t requested = std::clamp<std::size_t>(channels, 1, kMaxUnitChannels);
    // The requested count goes first, then stereo, then mono, without repeats: 6 gives 6, 2, 1 and
    // 1 gives 1, 2.
    std::vector<std::size_t> tries{requested};
    if (requested != 2) tries.push_back(2);
    if (requested != 1) tries.push_back(1);
    std::int32_t last = 0;
    std::size_t settled = 0;
    for (auto c : tries) {
        const auto ch = static_cast<std::uint32_t>(c);
        const std::int32_t out = unit_->set_stream_format(false, rate, ch);
        const std::int32_t in = has_input_ ? unit_->set_stream_format(true, rate, ch) : 0;
        std::int32_t init = 0;
        // Initialising is part of the trial, since a unit can accept both formats and still refuse
        // to start.
        if (out == 0 && in == 0) init = unit_->initialize();
        if (out == 0 && in == 0 && init == 0) {
            settled = c;
            break;
        }
        last = out != 0 ? out : (in != 0 ? in : init);
    }
    if (settled == 0)
        return std::unexpected(fmt::format("the unit accepts no 1/2/{}-channel float format ({})", requested, last));
    initialized_ = true;
    channels_ = settled;
    sample_rate_ = rate;
    // Sized for the largest slice here, so rendering needs no allocation.
    outputs_.assign(settled, std::vector<float>(slice, 0.0f));
    if (has_input_) input_->buffers.assign(settled, std::vector<float>(slice, 0.0f));
    else input_->buffers.clear();
    input_->frames = 0;
    max_frames_ = slice;
    return settled;
}

std::vector<RawParam> Instance::params() {
    std::vector<RawParam> out;
    auto ids = unit_->parameter_ids();
    if (ids.size() > kMaxParams) ids.resize(kMaxParams);
    for (auto id : ids) {
        auto p = unit_->parameter_info(id);
        // An id without info is skipped, so the result can be shorter than the id list.
        if (!p) continue;
        if (p->value_strings.size() > kMaxValueStrings) p->value_strings.resize(kMaxValueStrings);
        out.push_back(std::move(*p));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Instance::save_state() {
    auto bytes = unit_->class_info();
    // The same size limits apply in load_state(), so a state returned here is not refused there
    // for its length.
    if (!bytes || bytes->empty() || bytes->size() > kMaxStateBytes) return std::nullopt;
    return bytes;
}

bool Instance::load_state(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxStateBytes) return false;
    return unit_->set_class_info(bytes);
}

}  // namespace quorvane::au_host::ffi

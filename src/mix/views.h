#pragma once
// Channel views for the processor interface, made on the stack so handing a
// strip's buffers to a processor allocates nothing.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/level.h"

namespace quorvane::mix {

class ChannelViews {
public:
    explicit ChannelViews(std::span<std::vector<float>> bufs) noexcept : n_(std::min(bufs.size(), views_.size())) {
        for (std::size_t i = 0; i < n_; ++i) views_[i] = bufs[i];
    }
    ChannelViews(std::span<float> a, std::span<float> b) noexcept : n_(2) {
        views_[0] = a;
        views_[1] = b;
    }
    dsp::Buffers buffers() const noexcept { return dsp::Buffers(views_.data(), n_); }
    std::size_t size() const noexcept { return n_; }

private:
    std::array<std::span<float>, dsp::kMaxChannels> views_{};
    std::size_t n_;
};

}  // namespace quorvane::mix

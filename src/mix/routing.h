#pragma once
// Gain matrices between channel layouts (panning, surround panning, up- and
// down-mixing, first-order ambisonic encoding and decoding) and the separate
// stereo fold-down of bounced stems. Building and applying a matrix allocate
// nothing, so the mix engine does both on the audio thread for every block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/channel_format.h"
#include "model/send.h"

namespace quorvane::mix {

// Channels beyond this many are never routed by a matrix.
inline constexpr std::size_t kMatrixChannels = 16;

// The stereo fold coefficient of C and of the surround speakers.
inline constexpr float kFoldMinus3Db = 0.70710677f;

struct ChannelMatrix {
    // [input channel][output channel]: the gain from source channel i to
    // destination channel o. A new matrix is all zero.
    std::array<std::array<float, kMatrixChannels>, kMatrixChannels> gains{};

    float& operator()(std::size_t in, std::size_t out) noexcept { return gains[in][out]; }
    float operator()(std::size_t in, std::size_t out) const noexcept { return gains[in][out]; }
    friend bool operator==(const ChannelMatrix&, const ChannelMatrix&) = default;
};

struct PanArgs {
    // A mono source reads pan[0]; a stereo source pans its left channel by
    // pan[0] and its right by pan[1]. -1 is left, +1 right.
    std::array<float, 2> pan{0.0f, 0.0f};
    // The surround panner's position, when the source is surround panned.
    std::optional<model::SurroundPan> surround;
};

// The channel count the engine gives a format: its speaker count, or
// (order + 1)^2 for ambisonics with order 0 taken as 1 and orders above 7 as
// 7, limited to kMatrixChannels.
std::uint64_t format_channels(model::ChannelFormat format) noexcept;

// The matrix from a source of `src_channels` channels in `src` layout to a
// destination of `dst_channels` in `dst` layout. `law` is the stereo pan law
// (0 = -3 dB, 1 = -4.5 dB, 2 = -6 dB, 3 = balance).
ChannelMatrix build_matrix(model::ChannelFormat src, std::uint64_t src_channels, model::ChannelFormat dst,
                           std::uint64_t dst_channels, const PanArgs& pan, std::uint8_t law) noexcept;

// 1 on the diagonal for the first min(n, 16) channels.
ChannelMatrix identity_matrix(std::uint64_t n) noexcept;

namespace detail {
using SourceViews = std::array<std::span<const float>, kMatrixChannels>;
using DestViews = std::array<std::span<float>, kMatrixChannels>;
void apply_matrix(const SourceViews& src, std::size_t src_count, std::uint64_t frames, const DestViews& dst,
                  std::size_t dst_count, const ChannelMatrix& matrix, float gain) noexcept;
}  // namespace detail

// Adds gain × the matrixed source into the destination, over min(frames,
// destination length) samples of each destination channel; a source sample
// past its channel's end reads 0. The destination is never cleared here.
// `src` and `dst` are lists of channels (vectors or spans of float); only the
// first 16 of each take part.
template <class Src, class Dst>
void apply_matrix(const Src& src, std::uint64_t frames, Dst&& dst, const ChannelMatrix& matrix, float gain) noexcept {
    detail::SourceViews in{};
    std::size_t n_in = 0;
    for (const auto& channel : src) {
        if (n_in == kMatrixChannels) break;
        in[n_in++] = std::span<const float>(channel);
    }
    detail::DestViews out{};
    std::size_t n_out = 0;
    for (auto&& channel : dst) {
        if (n_out == kMatrixChannels) break;
        out[n_out++] = std::span<float>(channel);
    }
    detail::apply_matrix(in, n_in, frames, out, n_out, matrix, gain);
}

// Two channels folded from a surround mix with the stereo fold table (when
// the channel count is the layout's speaker count), or channel 0 at -3 dB on
// both sides (when it is not); a copy of the input when it has at most two
// channels. The result is as long as the longest input channel.
std::vector<std::vector<float>> fold_down_stereo(model::ChannelFormat format,
                                                 std::span<const std::vector<float>> channels);

}  // namespace quorvane::mix

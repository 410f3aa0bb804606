#include "video/jpeg.h"

#include <turbojpeg.h>

#include <memory>

namespace quorvane::video {

namespace {

struct HandleCloser {
    void operator()(void* h) const noexcept { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

JpegError codec_error(void* handle) {
    return JpegError{JpegError::Kind::Codec, handle ? tjGetErrorStr2(handle) : tjGetErrorStr2(nullptr)};
}

}  // namespace

std::expected<RgbaImage, JpegError> decode_jpeg_rgba(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
    Handle h(tjInitDecompress());
    if (!h) return std::unexpected(codec_error(nullptr));
    if (data.size() > static_cast<std::size_t>(0x7FFFFFFF))
        return std::unexpected(JpegError{JpegError::Kind::Codec, "JPEG data too large"});
    // The library's API is not const-correct; it never writes the input.
    auto* in = const_cast<unsigned char*>(data.data());
    const auto size = static_cast<unsigned long>(data.size());
    int w = 0, hgt = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(h.get(), in, size, &w, &hgt, &subsamp, &colourspace) != 0)
        return std::unexpected(codec_error(h.get()));
    if (w <= 0 || hgt <= 0) return std::unexpected(JpegError{JpegError::Kind::Codec, "JPEG has no picture"});
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(hgt);
    if (pixels > max_pixels) return std::unexpected(JpegError{JpegError::Kind::TooLarge, {}});

    RgbaImage img;
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(hgt);
    img.rgba.assign(pixels * 4, 0);
    const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    // CMYK cannot be turned into RGB by the library: take the ink values and combine them here.
    const int format = cmyk ? TJPF_CMYK : TJPF_RGBA;
    if (tjDecompress2(h.get(), in, size, img.rgba.data(), w, 0, hgt, format, 0) != 0) {
        // A warning (damaged but decodable data) still leaves a whole picture.
        if (tjGetErrorCode(h.get()) != TJERR_WARNING) return std::unexpected(codec_error(h.get()));
    }
    if (cmyk) {
        // Stored inverted as the common writers do: 255 is no ink.
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            const unsigned c = img.rgba[i], m = img.rgba[i + 1], y = img.rgba[i + 2], k = img.rgba[i + 3];
            img.rgba[i] = static_cast<std::uint8_t>((c * k + 127) / 255);
            img.rgba[i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            img.rgba[i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
            img.rgba[i + 3] = 255;
        }
    }
    return img;
}

}  // namespace quorvane::video

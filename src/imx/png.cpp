/*
 * Converts between 8-bit RGBA images and PNG data held in memory, using libpng. Encoding and
 * decoding each pass libpng one state object that serves as both its stream and its error slot. On
 * an error the callback stores the message there and jumps back to the setjmp in the function
 * driving libpng, which frees libpng's structures and returns false. The public functions own the
 * state and buffers outside that frame and turn the result into a value or the message.
 */
#include "imx/png.h"

#include <algorithm>
#include <csetjmp>

#include <png.h>

namespace quorvane::imx {

namespace {

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

// libpng gives this callback no way to report a short write, so the whole block has to be taken.
void write_fn(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    s->bytes.insert(s->bytes.end(), data, data + n);
}
// Supplied because a null flush callback makes libpng fall back to one that treats the stream
// pointer as a FILE.
void flush_fn(png_structp) {}
// libpng requires that an error callback does not return. The text is copied before the jump, as
// the message may not outlive it.
void error_fn(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Sink*>(png_get_error_ptr(png));
    s->error = msg ? msg : "PNG encoding failed";
    png_longjmp(png, 1);
}
// Replaces libpng's default, which prints warnings to stderr; both directions use it.
void warning_fn(png_structp, png_const_charp) {}

// Only plain locals live across the setjmp.
bool write_png(Sink& sink, png_bytep* rows, std::uint32_t width, std::uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, error_fn, warning_fn);
    if (!png) {
        sink.error = "PNG encoder could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        sink.error = "PNG encoder could not start";
        return false;
    }
    // Reached again with a non-zero value after an error. `png` and `info` were set before this
    // point and do not change afterwards, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, write_fn, flush_fn);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image) {
    // Widened before multiplying: 40,000 × 40,000 × 4 is 6.4 billion, too large for 32 bits. A
    // buffer longer than needed is accepted and its tail ignored.
    const std::uint64_t need = std::uint64_t(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() < need) return std::unexpected("bad image size");
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.rgba.data() + std::size_t(y) * image.width * 4);
    Sink sink;
    if (!write_png(sink, rows.data(), image.width, image.height)) return std::unexpected(sink.error);
    return std::move(sink.bytes);
}

}  // namespace quorvane::imx

namespace quorvane::imx {

namespace {

// `bytes` is borrowed from the caller and `pos` stays within its size.
struct Source {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    std::string error;
    std::vector<png_bytep> rows;  // outside the setjmp frame
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to `pos`, which could overflow. With 100 bytes
    // and `pos` at 96, a request for 8 exceeds the remaining 4 and fails.
    if (n > s->bytes.size() - s->pos) {
        png_error(png, "truncated PNG data");
        return;
    }
    std::copy_n(s->bytes.data() + s->pos, n, out);
    s->pos += n;
}

void read_error_fn(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Source*>(png_get_error_ptr(png));
    s->error = msg ? msg : "PNG decoding failed";
    png_longjmp(png, 1);
}

// Only plain locals live across the setjmp; the pixels go to `out`, sized
// once the header has been read and checked.
bool read_png(Source& src, Image& out, std::uint32_t max_side) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, read_error_fn, warning_fn);
    if (!png) {
        src.error = "PNG decoder could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        src.error = "PNG decoder could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, read_fn);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checked before the pixels are allocated, so the header alone cannot demand a huge buffer: a
    // limit of 4,096 caps it at 64 MiB.
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
        src.error = "bad image size";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // These bring the PNG colour types to four 8-bit channels: palettes and low-depth greys are
    // expanded, 16-bit samples scaled down, and opaque alpha added where there is none. They must
    // be set before png_read_update_info, which works out the resulting row size.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows are spaced width × 4 bytes apart below, so a longer row would run into the next one or
    // past the buffer.
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4) {
        src.error = "unsupported PNG layout";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * height * 4, 0);
    src.rows.resize(height);
    // Pointers are taken after the buffer has its final size; resizing it before the read ends
    // would leave them dangling.
    for (png_uint_32 y = 0; y < height; ++y) src.rows[y] = out.rgba.data() + std::size_t(y) * width * 4;
    png_read_image(png, src.rows.data());
    // Reads on to the closing chunk, so data cut off after the last pixel still fails the decode.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
    Source src;
    src.bytes = bytes;
    Image out;
    // On failure `out` is dropped, so a partly read image does not reach the caller.
    if (!read_png(src, out, max_side)) return std::unexpected(src.error);
    return out;
}

}  // namespace quorvane::imx

#include "imx/png.h"

#include <csetjmp>

#include <png.h>

namespace quorvane::imx {

namespace {

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

void write_fn(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    s->bytes.insert(s->bytes.end(), data, data + n);
}
void flush_fn(png_structp) {}
void error_fn(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Sink*>(png_get_error_ptr(png));
    s->error = msg ? msg : "PNG encoding failed";
    png_longjmp(png, 1);
}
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

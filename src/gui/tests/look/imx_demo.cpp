// Draws the icon sheet in a real window, once in each palette, and writes each
// presented frame as <out>/icons-<palette>.png and the raw read-back (straight
// RGBA, rows from the top) as <out>/icons-<palette>.rgba.
//
// Layout in points (zoom 1, so pixels): a 280 × 320 window cleared with the
// panel fill; a band 0–24 high in the window fill; the icons (the 24 names and
// the fallback of "Play") in a 5 × 5 grid of 40-point squares, the first at
// (8, 32), 54 points apart, in the text colour; a band 302–320 in the
// selection colour.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "gui/look/icons.h"
#include "gui/look/theme.h"
#include "imx/png.h"
#include "imx/window.h"

namespace {

using namespace quorvane;

void draw_sheet(imx::Ui& ui) {
    const imx::Visuals& v = ui.ctx().style().visuals;
    imx::Painter p = ui.ctx().layer_painter({imx::Order::Background, imx::Id::of("sheet")},
                                            imx::Rect{{0, 0}, {280, 320}});
    p.rect_filled({{0, 0}, {280, 24}}, 0.0f, v.window_fill);
    p.rect_filled({{0, 302}, {280, 320}}, 0.0f, v.selection_bg);
    int i = 0;
    auto cell = [&](std::string_view name) {
        const imx::Rect r = imx::Rect::from_min_size(
            {8.0f + static_cast<float>(i % 5) * 54.0f, 32.0f + static_cast<float>(i / 5) * 54.0f}, {40.0f, 40.0f});
        gui::icons::draw(p, r, name, v.text_color());
        ++i;
    };
    for (std::string_view name : gui::icons::kNames) cell(name);
    cell("Play");
}

bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: imx_demo <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);

    auto window = imx::Window::open({"imx demo", 280, 320, true});
    if (!window) {
        std::fprintf(stderr, "imx_demo: %s\n", window.error().c_str());
        return 1;
    }
    imx::Window& w = **window;
    const char* names[] = {"dark", "light"};
    int failures = 0;
    for (int palette = 0; palette < 2; ++palette) {
        gui::theme::apply(w.ctx(), palette == 1);
        bool saved = false;
        // A few frames to settle (atlas upload, style), then one capture; the
        // picture arrives in the frame after it was asked for.
        for (int frame = 0; frame < 30 && !saved; ++frame) {
            w.run_frame([&](imx::Ui& ui) {
                draw_sheet(ui);
                ui.ctx().request_repaint();
                if (frame == 3) ui.ctx().request_screenshot(static_cast<std::uint64_t>(100 + palette));
                for (const auto& shot : ui.ctx().input().screenshots()) {
                    if (shot.tag != static_cast<std::uint64_t>(100 + palette) || !shot.image) continue;
                    auto png = imx::encode_png(*shot.image);
                    const std::string base = fmt::format("icons-{}", names[palette]);
                    if (!png || !write_file(out / (base + ".png"), png->data(), png->size()) ||
                        !write_file(out / (base + ".rgba"), shot.image->rgba.data(), shot.image->rgba.size())) {
                        std::fprintf(stderr, "imx_demo: cannot write %s\n", base.c_str());
                        ++failures;
                    }
                    std::printf("%s %ux%u\n", base.c_str(), shot.image->width, shot.image->height);
                    saved = true;
                }
            });
        }
        if (!saved) {
            std::fprintf(stderr, "imx_demo: no picture for the %s palette\n", names[palette]);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

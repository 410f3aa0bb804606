#pragma once
// Colours are premultiplied 8-bit RGBA (`Color32`); ImGui's draw lists take
// straight alpha, so every colour is converted on its way into a draw list.
#include <cstdint>

namespace quorvane::imx {

struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied

    static constexpr Color32 transparent() { return {}; }
    static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color32 from_rgba_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        return {r, g, b, a};
    }
    // Each channel times alpha / 255, rounded.
    static Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

    // Each of the four channels times `f`, plus 0.5, truncated and capped at 255
    // (a factor that is not a number, or negative, gives 0).
    Color32 scaled(float f) const;
    // Straight-alpha channels (r, g, b undone from the premultiplication,
    // rounded and capped at 255; all zero when alpha is 0).
    void to_unmultiplied(std::uint8_t out[4]) const;
    // ImGui's packed colour (IM_COL32 layout, straight alpha).
    std::uint32_t to_imgui() const;

    friend constexpr bool operator==(Color32, Color32) = default;
};

struct Stroke {
    float width = 0.0f;
    Color32 color;
    friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
};

}  // namespace quorvane::imx

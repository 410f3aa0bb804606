// A non-finite interface scale or window size must not make the saved settings file
// unreadable: it is written as its default, and the file reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "gui/layout/ui_settings.h"
#include "json/text.h"

namespace gui = quorvane::gui;
namespace json = quorvane::json;

TEST(UiSettingsNonFinite, WrittenAsDefaultsAndReadBack) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float scale;
        float width;
        float height;
    };
    for (const Case c : {Case{nan, 1200.0f, 800.0f}, Case{1.25f, inf, 800.0f}, Case{-inf, 1200.0f, nan}}) {
        gui::UiState state = gui::UiState::defaults();
        state.ui_scale = c.scale;
        state.window_size = gui::WindowSize{c.width, c.height};
        state.show_big_counter = !state.show_big_counter;  // a setting that must survive the save

        auto text = gui::write_ui_pretty(state);
        ASSERT_TRUE(text);
        // Only the absent optional settings may be null; no number is.
        EXPECT_EQ(text->find("\"window_size\": [\n    null"), std::string::npos) << *text;
        EXPECT_EQ(text->find("\"ui_scale\": null"), std::string::npos) << *text;

        auto value = json::parse(*text);
        ASSERT_TRUE(value);
        auto back = gui::read_ui_state(*value);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->show_big_counter, state.show_big_counter);
        EXPECT_EQ(back->ui_scale, std::isfinite(c.scale) ? c.scale : 1.0f);
        const bool size_finite = std::isfinite(c.width) && std::isfinite(c.height);
        EXPECT_EQ(back->window_size, size_finite ? state.window_size : gui::WindowSize{});
    }
}

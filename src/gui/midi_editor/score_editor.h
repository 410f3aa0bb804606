#pragma once
// The score view: the MIDI editor's clip drawn read-only on a grand staff,
// each note at its own tick, in a floating window.
#include <cstdint>

#include "imx/context.h"
#include "imx/geometry.h"
#include "imx/painter.h"

namespace quorvane::model {
struct Session;
struct Clip;
}  // namespace quorvane::model

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::score_editor {

inline constexpr float kAreaHeight = 230.0f;
inline constexpr double kPointsPerTick = 0.07;
inline constexpr int kMaxBars = 2000;

// The clip's start tick (rounded) and its span in ticks (at least 1).
struct Span {
    std::int64_t start = 0;
    std::int64_t ticks = 1;
};
Span clip_span(const model::Session& session, const model::Clip& clip);

// A note's place on the grand staff: diatonic steps from middle C.
int staff_position(int pitch);

// Draws the notation of `clip` into `area` (its width the content width, its
// height kAreaHeight). `ctx` picks the fonts; null uses the current one.
void draw_notation(imx::Painter& painter, imx::Context* ctx, imx::Rect area, const model::Session& session,
                   const model::Clip& clip);

// The "Score Editor" window, while the `show_score` setting is on.
void show(QuorvaneApp& app, imx::Context& ctx);

}  // namespace quorvane::gui::score_editor

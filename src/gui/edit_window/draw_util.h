#pragma once
// Small drawing helpers shared by the Edit window's modules.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/edit_window/state.h"
#include "imx/color.h"
#include "imx/context.h"
#include "imx/fonts.h"
#include "imx/painter.h"
#include "model/color.h"
#include "model/session.h"

namespace quorvane::gui::edit_window::detail {

// Samples per point raised to at least 0.01 before anything divides by it;
// a value that is not a number counts as 0.01.
inline double view_spp(double spp) { return spp >= 0.01 ? spp : 0.01; }

// The dark or the light value, by the palette installed now.
imx::Color32 themed(imx::Color32 dark, imx::Color32 light);

inline imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }
inline imx::Color32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return imx::Color32::from_rgba_premultiplied(r, g, b, a);
}
inline imx::Color32 opaque(model::Rgb c) { return imx::Color32::from_rgb(c.r, c.g, c.b); }

// A font of the proportional family or of a named one, at `size` points; null
// without a context (the painter then uses the current font).
struct Font {
    ImFont* font = nullptr;
    float size = 0.0f;
};
Font proportional(imx::Context* ctx, float size);
Font bold(imx::Context* ctx, float size);

enum class Anchor { LeftCenter, RightCenter, Center, LeftTop };
// Draws `text` with its anchor point at `at`; returns the text's size.
imx::Vec2 text_at(imx::Painter& p, imx::Vec2 at, Anchor anchor, std::string_view text, imx::Color32 c, Font f);

// What the frame reads of the whole track list of `session`: read again only
// when what it reads of a track moved (see ListMark), so a scroll, a zoom, the
// view following playback or an idle frame (which copy at most the snapshot's
// root) does not walk 100,000 tracks again, and a fader drag or an automation
// write compares each track's few fields but walks no clip.
const TrackFacts& track_facts(TrackFactsCache& cache, const std::shared_ptr<const model::Session>& session);

// The selection of `session` in id order (see SelectedIds), for one pass of
// one frame at one engine revision; `revision` is the engine's.
const SelectedIds& selected_ids(SelectedIds& cache, const imx::Context& ctx, std::uint64_t revision,
                                const model::Session& session);

// The clip with that id, looked for first on `track`'s active playlist (where
// a gesture took hold of it; the session hands each id out once), else as
// Session::find_clip finds it: a frame of the gesture costs that track's
// clips, not the session's.
std::optional<model::FoundClip> clip_on(const model::Session& session, model::TrackId track, model::ClipId id);

// Marks drawn at an x each (markers, key changes, their lines): of the marks
// offered in one pixel column of [left, right] only the last offered is kept,
// since it would be drawn over the others. A list of 200,000 marks in view
// thereby draws at most one mark a pixel column.
class ColumnPick {
public:
    ColumnPick(float left, float right);
    // Offers mark `item` at `x`; an x outside the range or not a number is
    // left out.
    void offer(float x, std::size_t item);
    // The kept marks, in increasing item order.
    std::vector<std::size_t> kept() const;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    float left_;
    std::vector<std::size_t> columns_;
};

// How far right of its anchor a label of `bytes` bytes can reach at `size`
// points: no glyph of the fonts is wider than 1.25 em, and every glyph takes
// at least one byte. Marks whose label cannot reach the view are left out
// without measuring it.
inline float label_reach(std::size_t bytes, float size) { return static_cast<float>(bytes) * size * 1.25f; }

}  // namespace quorvane::gui::edit_window::detail

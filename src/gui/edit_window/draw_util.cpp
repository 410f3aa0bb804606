#include "gui/edit_window/draw_util.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>
#include <cmath>

#include "gui/edit_window/edit_window.h"
#include "gui/look/fonts.h"
#include "gui/look/theme.h"
#include "gui/shell/app.h"

namespace quorvane::gui::edit_window::detail {

imx::Color32 themed(imx::Color32 dark, imx::Color32 light) { return theme::LIGHT_THEME ? light : dark; }

Font proportional(imx::Context* ctx, float size) {
    if (!ctx) return {nullptr, size};
    return {ctx->font(imx::FontId{size, imx::FontFamily::proportional()}), size};
}

Font bold(imx::Context* ctx, float size) {
    if (!ctx) return {nullptr, size};
    return {ctx->font(imx::FontId{size, imx::FontFamily::named(fonts::kBoldFamily)}), size};
}

imx::Vec2 text_at(imx::Painter& p, imx::Vec2 at, Anchor anchor, std::string_view text, imx::Color32 c, Font f) {
    const imx::Vec2 size = imx::Painter::measure(text, f.font, f.size);
    imx::Vec2 pos = at;
    switch (anchor) {
        case Anchor::LeftCenter: pos = {at.x, at.y - size.y * 0.5f}; break;
        case Anchor::RightCenter: pos = {at.x - size.x, at.y - size.y * 0.5f}; break;
        case Anchor::Center: pos = {at.x - size.x * 0.5f, at.y - size.y * 0.5f}; break;
        case Anchor::LeftTop: break;
    }
    p.text(pos, text, c, f.font, f.size);
    return size;
}

namespace {

// What the rows read of each track: its id, whether it has a row and how
// tall, whether it is shown, and its active playlist by mark (the content's end).
void row_parts(const model::Session& session, std::vector<std::uint64_t>& parts) {
    for (const auto& t : session.tracks) {
        const bool row = has_row(session, *t);
        const model::Playlist* active = t->active();
        parts.insert(parts.end(), {t->id.value, std::uint64_t{row} | std::uint64_t{t->hidden} << 1 | std::uint64_t{active != nullptr} << 2,
                                   std::bit_cast<std::uint32_t>(row ? row_height(*t) : 0.0f),
                                   active ? t->playlists[t->active_playlist].mark() : 0});
    }
}

}  // namespace

const TrackFacts& track_facts(TrackFactsCache& cache, const std::shared_ptr<const model::Session>& held) {
    const model::Session& session = *held;
    const std::uint64_t tracks = session.tracks.mark();
    if (!cache.mark.same({}, {tracks}, [&](std::vector<std::uint64_t>& parts) { row_parts(session, parts); })) {
        cache.facts.content_end = session.content_end();
        cache.facts.shown = static_cast<std::size_t>(
            std::count_if(session.tracks.begin(), session.tracks.end(), [](const auto& t) { return !t->hidden; }));
        cache.facts.rows.clear();
        for (const auto& t : session.tracks)
            if (has_row(session, *t)) cache.facts.rows.emplace_back(t->id.value, row_height(*t));
        cache.mark.set({}, ListMark::Marks(&tracks, 1));
    }
    return cache.facts;
}


ColumnPick::ColumnPick(float left, float right) : left_(left) {
    const float span = right - left;
    // Bounded by the caller's view; a range that is not finite keeps nothing.
    if (std::isfinite(span) && span >= 0.0f && span <= 1e6f) columns_.assign(static_cast<std::size_t>(span) + 1, kNone);
}

void ColumnPick::offer(float x, std::size_t item) {
    const float at = std::floor(x - left_);
    if (!(at >= 0.0f) || !(at < static_cast<float>(columns_.size()))) return;
    columns_[static_cast<std::size_t>(at)] = item;
}

std::vector<std::size_t> ColumnPick::kept() const {
    std::vector<std::size_t> out;
    for (const std::size_t i : columns_)
        if (i != kNone) out.push_back(i);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quorvane::gui::edit_window::detail

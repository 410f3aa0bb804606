/*
 * Supplies drawing code with theme-dependent colours, fonts, anchored text and answers kept
 * between frames. track_facts rebuilds its facts when the fields packed by row_fields have moved,
 * and selected_ids re-sorts a selection list when that list has changed; both return references
 * into a cache the caller owns, so the cache must outlive their use. ColumnPick works in steps:
 * construct it for a horizontal range, offer marks in drawing order, then read the survivors with
 * kept.
 */
#include "gui/edit_window/draw_util.h"

#include <algorithm>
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

// The text is measured with the same font and size it is drawn with, then shifted from the anchor.
// A 40 by 12 text at (100, 50) starts at (60, 44) for RightCenter and at (80, 44) for Center;
// LeftTop leaves the point as it is.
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

// What the rows read of a track: its id, whether it is shown, its folder and
// whether it is an open folder (a row shows when its folder is open), its
// height, whether it shows its playlists and how many, and its active playlist
// by mark (the content's end).
constexpr std::size_t kRowFields = 6;
void row_fields(const model::Cow<model::Track>& handle, std::uint64_t* out) {
    const model::Track& t = *handle;
    const model::Playlist* active = t.active();
    out[0] = t.id.value;
    // The flags take bits 0 to 4 and the height starts at bit 8, so they cannot overlap. A shown,
    // open folder that itself lies in a folder sets bits 1 and 2, which makes 6 before the other
    // bits are added.
    out[1] = std::uint64_t{t.hidden} | std::uint64_t{t.folder_open} << 1 | std::uint64_t{t.folder.has_value()} << 2 |
             std::uint64_t{t.view == "playlists"} << 3 | std::uint64_t{active != nullptr} << 4 |
             std::uint64_t{static_cast<std::uint8_t>(t.height)} << 8;
    // Bit 2 of the field above tells a track without a folder from one whose folder id is 0.
    out[2] = t.folder ? t.folder->value : 0;
    out[3] = t.playlists.size();
    out[4] = active ? t.playlists[t.active_playlist].mark() : 0;
    out[5] = t.active_playlist;
}

}  // namespace

const TrackFacts& track_facts(TrackFactsCache& cache, const std::shared_ptr<const model::Session>& held) {
    const model::Session& session = *held;
    if (!cache.mark.same({}, session.tracks, kRowFields, row_fields)) {
        cache.facts.content_end = session.content_end();
        // This counts tracks that are not hidden, while the rows below also leave out members of
        // closed folders, so it can exceed the number of rows.
        cache.facts.shown = static_cast<std::size_t>(
            std::count_if(session.tracks.begin(), session.tracks.end(), [](const auto& t) { return !t->hidden; }));
        cache.facts.rows.clear();
        for (const auto& t : session.tracks)
            if (has_row(session, *t)) cache.facts.rows.emplace_back(t->id.value, row_height(*t));
        cache.mark.set({});
    }
    return cache.facts;
}

const SelectedIds& selected_ids(SelectedIds& c, const imx::Context& ctx, std::uint64_t revision,
                                const model::Session& session) {
    // Within a pass the same snapshot at the same revision holds the same
    // selection: the lists are compared once a pass, sorted once a change.
    if (c.known && c.frame == ctx.frame_nr() && c.pass == ctx.pass() && c.revision == revision &&
        c.session == &session)
        return c;
    const auto& edit = session.edit;
    if (!c.known || c.clips_given != edit.selected_clips) {
        // The list is kept as given next to its sorted copy: comparing the session's order with
        // the sorted copy would report a change whenever the selection is not in id order.
        c.clips_given = edit.selected_clips;
        c.clips = edit.selected_clips;
        std::sort(c.clips.begin(), c.clips.end());
    }
    if (!c.known || c.tracks_given != edit.selected_tracks) {
        c.tracks_given = edit.selected_tracks;
        c.tracks = edit.selected_tracks;
        std::sort(c.tracks.begin(), c.tracks.end());
    }
    c.known = true;
    c.frame = ctx.frame_nr();
    c.pass = ctx.pass();
    c.revision = revision;
    c.session = &session;
    return c;
}

std::optional<model::FoundClip> clip_on(const model::Session& session, model::TrackId track, model::ClipId id) {
    if (const model::Track* t = session.track(track))
        if (const model::Playlist* p = t->active())
            for (const auto& c : p->clips)
                if (c.id == id) return model::FoundClip{t->id, &c};
    return session.find_clip(id);
}

ColumnPick::ColumnPick(float left, float right) : left_(left) {
    const float span = right - left;
    // Bounded by the caller's view; a range that is not finite keeps nothing.
    if (std::isfinite(span) && span >= 0.0f && span <= 1e6f) columns_.assign(static_cast<std::size_t>(span) + 1, kNone);
}

void ColumnPick::offer(float x, std::size_t item) {
    const float at = std::floor(x - left_);
    // The negated tests also reject an x that is not a number, and with no columns nothing passes,
    // so the cast below stays within the vector.
    if (!(at >= 0.0f) || !(at < static_cast<float>(columns_.size()))) return;
    columns_[static_cast<std::size_t>(at)] = item;
}

std::vector<std::size_t> ColumnPick::kept() const {
    std::vector<std::size_t> out;
    for (const std::size_t i : columns_)
        if (i != kNone) out.push_back(i);
    // Columns run by x, but marks must be painted in item order for overlaps to come out as if the
    // whole list were drawn.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quorvane::gui::edit_window::detail

/*
 * Draws a piano roll with a velocity lane for one MIDI clip and turns pointer, key and button
 * input into commands. Each frame, show finds the clip through an index cached in the editor
 * state, copies it, derives the scale, and then draws and handles input in a fixed order.
 * Selection, scroll and an unfinished drag live in State between frames, while Pass bundles what
 * lasts for one frame. The notes are not edited in place: changes go out as commands, and the note
 * drawing picks them up from the next frame's copy.
 */
#include "gui/midi_editor/midi_editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/look/theme.h"
#include "model/session.h"

namespace quorvane::gui::midi_editor {

namespace {

using edit_window::detail::Anchor;
using edit_window::detail::rgb;
using edit_window::detail::text_at;
using edit_window::detail::themed;
using imx::Color32;
using imx::Rect;
using imx::Vec2;

// Height of one pitch row in points. fit_scroll and the note and key drawing use the literals 9
// and 8 for the same grid, so they have to change together with this.
constexpr float kRow = 9.0f;
constexpr float kRollHeight = 128.0f * kRow;
// The same length as the first entry of grid_step's table. Bar lines come at this fixed interval
// without consulting the session.
constexpr std::int64_t kBarTicks = 3840;
// The clip-end line, and the shade over the roll past it.
const Color32 kClipEndColor = Color32::from_rgb(235, 140, 60);
const Color32 kPastEndShade = Color32::from_rgba_unmultiplied(0, 0, 0, 120);
// Past this many grid lines a clip is far too long to show them apart.
constexpr std::int64_t kMaxGridLines = 20000;

// The second remainder brings a negative pitch into 0 to 11: -1 gives -1, then 11, and counts as a
// white key.
bool is_black(int pitch) {
    const int pc = ((pitch % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

bool midi_track(model::TrackKind kind) {
    return kind == model::TrackKind::Midi || kind == model::TrackKind::Instrument;
}

bool contains(const std::vector<std::size_t>& v, std::size_t i) { return std::find(v.begin(), v.end(), i) != v.end(); }

json::Value indices(const std::vector<std::size_t>& selection) {
    json::Value out = json::Value::array();
    for (const std::size_t i : selection) out.push_back(i);
    return out;
}

// Brightness runs from 0.45 of the track colour at velocity 0 to the full colour at 127. At
// velocity 64 the factor is about 0.727, so a channel of 200 becomes 145. The cap at 255 matters
// for a velocity above 127, where the factor exceeds 1.
Color32 note_color(model::Rgb track, std::uint8_t velocity) {
    const double k = 0.45 + 0.55 * static_cast<double>(velocity) / 127.0;
    const auto ch = [k](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::min(static_cast<int>(static_cast<double>(c) * k), 255));
    };
    return Color32::from_rgb(ch(track.r), ch(track.g), ch(track.b));
}

// One note's place in the roll, without the drag preview.
struct Placed {
    float x0 = 0.0f;
    float x1 = 0.0f;  // the right edge as computed, before the 3-point minimum
    float top = 0.0f;
};

// Maps ticks and pitches to screen points. Pitch 127 is the top row, so with no scroll pitch 60
// starts (127 - 60) × 9 = 603 points below the roll's top edge.
struct Roll {
    Rect roll;
    double ppt = 1.0;  // points per tick
    float scroll = 0.0f;

    // The sum is formed in double and narrowed last, since a float could not hold large tick
    // counts exactly.
    float x(std::int64_t tick) const { return static_cast<float>(roll.min.x + static_cast<double>(tick) * ppt); }
    float row_top(int pitch) const { return roll.min.y + kRow * static_cast<float>(127 - pitch) - scroll; }
    // The end is a saturating sum, so a note close to the integer limit ends at the limit instead
    // of overflowing.
    Placed place(const midi::Note& n) const {
        return {x(n.start), x(base::sat_add(n.start, n.length)), row_top(n.pitch)};
    }
};

// The last note whose full row and drawn width hold `p`.
std::optional<std::size_t> hit(const Roll& r, const std::vector<midi::Note>& notes, Vec2 p) {
    // Counts down because later notes are drawn over earlier ones, so the one on top is found
    // first. Testing before the decrement also makes an empty list end at once with the unsigned
    // index.
    for (std::size_t i = notes.size(); i-- > 0;) {
        const Placed pl = r.place(notes[i]);
        // The same 3-point minimum as in the drawing, so a very short note can be grabbed wherever
        // it is visible.
        const float right = std::max(pl.x1, pl.x0 + 3.0f);
        if (p.y >= pl.top && p.y <= pl.top + kRow && p.x >= pl.x0 && p.x <= right) return i;
    }
    return std::nullopt;
}

// key names the command parameter that receives value; the remaining parameters are added when the
// button is clicked.
struct Button {
    const char* label;
    const char* command;
    const char* key;
    json::Value value;
};

// The command's result is dropped. end_drag, click and the delete keys clear the selection after
// it whatever the outcome was.
void run(QuorvaneApp& app, std::string_view id, json::Value params) { (void)app.run(id, std::move(params)); }

// The clip being edited, copied so this frame's commands cannot pull it away.
struct Target {
    model::ClipId id;
    model::Clip clip;
    // Stays in use when the session has no track for the clip.
    model::Rgb color{120, 120, 200};
};

// The roll's scale for one clip: its length in ticks, the ticks shown across
// the roll, points per tick, the grid step and how many rows fit.
struct Scale {
    std::int64_t len = 1;
    std::int64_t shown = 1;
    double ppt = 1.0;
    std::int64_t step = 1;
    int rows = 0;
};

// What the steps after the scale share within one frame.
struct Pass {
    // Mostly references to locals of show, so a Pass must not be kept beyond the call. The Roll is
    // a value holding the scroll as it stood when the Pass was built.
    QuorvaneApp& app;
    State& st;
    imx::Ui& ui;
    imx::Context& ctx;
    imx::Painter& painter;
    const Geometry& g;
    model::ClipId target;
    const std::vector<midi::Note>& notes;
    const Scale& scale;
    Roll roll;
};

void draw_frame(imx::Context& ctx, imx::Painter& painter, const Geometry& g) {
    painter.rect_filled(g.panel, 0.0f, themed(rgb(37, 37, 38), rgb(248, 249, 251)));
    painter.rect_filled(g.header, 0.0f, themed(rgb(44, 44, 45), rgb(255, 255, 255)));
    text_at(painter, {g.panel.min.x + 8.0f, g.panel.min.y + 11.0f}, Anchor::LeftCenter, "MIDI EDITOR",
            themed(rgb(196, 196, 198), rgb(45, 47, 53)), edit_window::detail::bold(&ctx, 11.5f));
}

// Nothing when the clip holds no MIDI.
std::optional<Target> copy_target(const QuorvaneApp& app, const TargetClip& found) {
    if (!found.clip->content.midi()) return std::nullopt;
    Target out{found.id, *found.clip};
    // The lookup can yield null, in which case the default colour remains.
    if (const model::Track* t = app.engine->session().track(found.track)) out.color = t->color;
    return out;
}

void information_line(imx::Context& ctx, imx::Painter& painter, const Geometry& g, const Target& target,
                      std::size_t count, std::size_t selected, Color32 weak) {
    text_at(painter, {g.panel.min.x + 110.0f, g.panel.min.y + 11.0f}, Anchor::LeftCenter,
            fmt::format("{} \u00b7 {} notes \u00b7 {} selected \u00b7 click: add \u00b7 drag: move/select \u00b7 arrows: "
                        "move \u00b7 Delete: remove",
                        base::screen_line(target.clip.name), count, selected),
            weak, edit_window::detail::proportional(&ctx, 11.0f));
}

// Right to left; each runs its command on the whole clip, except that the
// velocity buttons change only the selected notes when there are any.
void buttons(QuorvaneApp& app, imx::Ui& ui, imx::Painter& painter, const Geometry& g, model::ClipId target,
             const std::vector<std::size_t>& selection) {
    imx::Context& ctx = ui.ctx();
    // Entry 0 ends up rightmost. The loop below tells the buttons apart by position, 1 and 2 for
    // velocity and 3 for Quantize, so a reordering must be matched there.
    const std::array<Button, 4> buttons{{
        {"Legato", "event.change_duration", "legato", 0},
        {"Vel \u221210", "event.change_velocity", "add", -10},
        {"Vel +10", "event.change_velocity", "add", 10},
        {"Quantize", "event.quantize", "grid", "1/16"},
    }};
    const edit_window::detail::Font font = edit_window::detail::proportional(&ctx, 11.0f);
    const imx::Visuals& vis = ctx.style().visuals;
    float right = g.buttons.max.x;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const Button& b = buttons[i];
        // Eight points of padding on each side of the label.
        const float w = imx::Painter::measure(b.label, font.font, font.size).x + 16.0f;
        const float h = 18.0f;
        const float cy = g.buttons.center().y;
        const Rect r{{right - w, cy - h * 0.5f}, {right, cy + h * 0.5f}};
        right -= w + 4.0f;
        const imx::Id id = imx::Id::of("midi-button").with(static_cast<std::uint64_t>(i));
        const imx::Response resp = ui.interact(r, id, imx::Sense::clicks());
        const imx::WidgetVisuals& wv = resp.pointer_down_on ? vis.active : resp.hovered ? vis.hovered : vis.inactive;
        painter.rect_filled(r, wv.rounding, wv.weak_bg_fill);
        text_at(painter, r.center(), Anchor::Center, b.label, wv.fg_stroke.color, font);
        ctx.access().set(imx::AccessNode::make(id, imx::Role::Button, b.label, r)).actions = {
            imx::AccessAction::Click};
        // A click requested through the accessibility tree runs the same command as one made with
        // the pointer.
        const bool clicked = resp.clicked || !ctx.actions().take(id, imx::AccessAction::Click).empty();
        // Stands ahead of the early continue so that the tip can show while the button is merely
        // hovered.
        if (i == 3) ui.tooltip(id.with("tip"), resp, "Quantize to the grid");
        if (!clicked) continue;
        json::Value params = json::Value::object();
        params[b.key] = b.value;
        if (i == 3) params["strength"] = 100;
        params["clips"] = json::Value::array({target.value});
        if ((i == 1 || i == 2) && !selection.empty()) params["indices"] = indices(selection);
        run(app, b.command, std::move(params));
    }
}

// Fits the whole shown length into the roll's width, so there is no horizontal scroll: 3840 ticks
// over 960 points give 0.25 points per tick. shown_ticks returns at least 1, which keeps the
// division defined.
Scale scale_of(const model::Session& session, const model::Clip& clip, const Geometry& g) {
    Scale s;
    s.len = clip_ticks(session, clip.start, clip.length);
    s.shown = shown_ticks(s.len, clip.content.midi() ? clip.content.midi()->sequence->notes : std::vector<midi::Note>{});
    s.ppt = static_cast<double>(g.roll.width()) / static_cast<double>(s.shown);
    s.step = grid_step(session.edit.grid);
    // Whole rows only: a roll 100 points high holds 11. A negative height counts as zero.
    s.rows = static_cast<int>(std::floor(std::max(g.roll.height(), 0.0f) / kRow));
    return s;
}

// Once per target: the notes' pitch range (C2 to C4 for none) centred.
void fit_scroll(State& st, model::ClipId target, const std::vector<midi::Note>& notes, int rows) {
    // Without this the view would jump back to the centre each frame and undo the user's
    // scrolling.
    if (st.fitted_clip == target) return;
    int lo = 48, hi = 72;
    if (!notes.empty()) {
        // The bounds start crossed over, so the first note sets both of them.
        lo = 127;
        hi = 0;
        for (const midi::Note& n : notes) {
            lo = std::min<int>(lo, n.pitch);
            hi = std::max<int>(hi, n.pitch);
        }
    }
    // Puts the middle pitch about half the visible rows below the top. With no notes and 20 rows
    // this is (127 - 10 - 60) × 9 = 513, which makes pitch 70 the top row and 60 the eleventh. The
    // result may lie outside the scroll range; scroll clamps it next.
    st.scroll = static_cast<float>((127 - rows / 2 - (lo + hi) / 2) * 9);
    st.fitted_clip = target;
}

// The wheel over the roll; true when the pointer is over it.
bool scroll(State& st, imx::Ui& ui, const Geometry& g) {
    const bool over_roll = ui.pointer_over(g.roll);
    // A positive wheel delta lowers the offset and so reveals higher pitches.
    if (over_roll) st.scroll -= ui.ctx().input().wheel_delta().y;
    // Runs every frame, wheel or not, because the panel may have been resized or fit_scroll may
    // have gone past an end. A roll taller than all 128 rows has an upper bound of 0.
    st.scroll = std::clamp(st.scroll, 0.0f, std::max(kRollHeight - g.roll.height(), 0.0f));
    // A NaN compares false with both bounds and passes through clamp, so it has to be caught
    // afterwards.
    if (!std::isfinite(st.scroll)) st.scroll = 0.0f;
    return over_roll;
}

void rows_and_keys(const Pass& p) {
    const Geometry& g = p.g;
    // The clip reaches from the panel's left edge, since the keys and the rows are drawn by the
    // same loop.
    imx::Painter rows_painter = p.painter.with_clip({{g.panel.min.x, g.roll.min.y}, {g.roll.max.x, g.roll.max.y}});
    const edit_window::detail::Font label_font = edit_window::detail::proportional(&p.ctx, 8.0f);
    const int r0 = static_cast<int>(std::floor(p.st.scroll / kRow));
    // Goes a little past the count of whole rows, because scrolling can leave part of a row at the
    // top and at the bottom. The clip cuts off the surplus, and the loop stops below pitch 0.
    for (int r = r0; r <= r0 + p.scale.rows + 2; ++r) {
        const int pitch = 127 - r;
        if (pitch < 0) break;
        const float y = p.roll.row_top(pitch);
        const bool black = is_black(pitch);
        rows_painter.rect_filled({{g.roll.min.x, y}, {g.roll.max.x, y + kRow}}, 0.0f,
                                 black ? rgb(30, 30, 32) : rgb(40, 40, 42));
        rows_painter.rect_filled({{g.panel.min.x, y}, {g.panel.min.x + 46.0f, y + 8.0f}}, 1.0f,
                                 black ? rgb(20, 20, 20) : rgb(225, 225, 225));
        // The label is the octave minus 2, so pitch 60 reads C3. The line goes under the row,
        // between this C and the B below it.
        if (pitch % 12 == 0) {
            text_at(rows_painter, {g.panel.min.x + 43.0f, y + 4.0f}, Anchor::RightCenter,
                    fmt::format("C{}", pitch / 12 - 2), rgb(40, 40, 40), label_font);
            rows_painter.line({g.roll.min.x, y + kRow}, {g.roll.max.x, y + kRow}, {1.0f, rgb(64, 64, 68)});
        }
    }
}

// Every grid step while steps are more than four points apart, else bars only.
void grid_lines(const Pass& p, imx::Painter& roll_painter) {
    const bool every = static_cast<double>(p.scale.step) * p.scale.ppt > 4.0;
    const std::int64_t by = every ? p.scale.step : kBarTicks;
    std::int64_t drawn = 0;
    // The count of lines is capped as well as the tick, which bounds the work of a frame for an
    // extremely long clip.
    for (std::int64_t t = 0; t <= p.scale.shown && drawn < kMaxGridLines; t = base::sat_add(t, by), ++drawn) {
        const float x = p.roll.x(t);
        roll_painter.line({x, p.g.roll.min.y}, {x, p.g.roll.max.y},
                          {1.0f, t % kBarTicks == 0 ? rgb(80, 80, 86) : rgb(50, 50, 54)});
        // At the limit the saturating sum would return the same tick again, and the loop would
        // redraw this line until the cap.
        if (t == base::kI64Max) break;
    }
}

// The notes with the drag in progress previewed.
void notes_with_preview(const Pass& p, imx::Painter& roll_painter, const std::vector<bool>& selected,
                        model::Rgb color) {
    const State& st = p.st;
    for (std::size_t i = 0; i < p.notes.size(); ++i) {
        // Works on a copy, so the preview leaves the notes that hit testing and the commands rely
        // on as they are.
        midi::Note n = p.notes[i];
        if (st.drag_kind == Drag::Move && (i == st.drag_note || selected[i])) {
            // Each note is clamped on its own, so one that reaches tick 0 or the top or bottom
            // pitch stops there while the others go on.
            n.start = std::max<std::int64_t>(base::sat_add(n.start, st.drag_ticks), 0);
            n.pitch = static_cast<std::uint8_t>(
                std::clamp<std::int64_t>(base::sat_add(n.pitch, st.drag_semitones), 0, 127));
        } else if (st.drag_kind == Drag::Resize && i == st.drag_note) {
            // The shortest result is one grid step, or the note's own length if that was already
            // shorter. With a step of 240, a note of 480 dragged back by 480 stays at 240, and one
            // of 100 stays at 100. end_drag repeats this formula, so the two must change together.
            n.length = std::max({base::sat_add(n.length, st.drag_ticks), std::min(n.length, p.scale.step),
                                 std::int64_t{1}});
        }
        const Placed pl = p.roll.place(n);
        // Seven points high within the 9-point row, which leaves a gap between notes on
        // neighbouring pitches.
        const Rect r{{pl.x0, pl.top + 1.0f}, {std::max(pl.x1, pl.x0 + 3.0f), pl.top + 8.0f}};
        roll_painter.rect_filled(r, 2.0f, selected[i] ? rgb(255, 255, 255) : note_color(color, n.velocity));
        roll_painter.rect_stroke(r, 2.0f, {1.0f, rgb(0, 0, 0)}, imx::StrokeKind::Inside);
    }
}

// The clip's end: a line across the roll, and the notes lying past it (which
// do not play) dimmed under a shade.
void clip_end(const Pass& p, imx::Painter& roll_painter) {
    // Has to follow the notes, because the shade dims what is already painted beneath it.
    const float x = p.roll.x(p.scale.len);
    const Rect& roll = p.g.roll;
    if (p.scale.shown > p.scale.len)
        roll_painter.rect_filled({{x, roll.min.y}, {roll.max.x, roll.max.y}}, 0.0f, kPastEndShade);
    roll_painter.line({x, roll.min.y}, {x, roll.max.y}, {2.0f, kClipEndColor});
}

// Orders the corners, since the band may be pulled in any direction from its origin.
Rect band_to(Vec2 origin, Vec2 to) {
    return {{std::min(to.x, origin.x), std::min(to.y, origin.y)}, {std::max(to.x, origin.x), std::max(to.y, origin.y)}};
}

// A drag from a note moves it (or, within five points of its right edge,
// resizes it); from anywhere else it draws a selection band.
void begin_drag(const Pass& p, Vec2 pointer) {
    State& st = p.st;
    // The drag is measured from where the button went down.
    const Vec2 origin = p.ctx.input().press_origin().value_or(pointer);
    if (const auto i = hit(p.roll, p.notes, origin)) {
        const Placed pl = p.roll.place(p.notes[*i]);
        const float right = std::max(pl.x1, pl.x0 + 3.0f);
        // A note less than five points wide is edge all over, so dragging it resizes it and cannot
        // move it.
        st.drag_kind = origin.x > right - 5.0f ? Drag::Resize : Drag::Move;
        // Grabbing a note outside the selection selects it alone. Grabbing one inside keeps the
        // selection, so the whole group moves.
        if (!contains(st.selection, *i)) st.selection = {*i};
        st.drag_note = *i;
        st.drag_origin = origin;
        // The offsets of the previous drag remain in the state after it ends, so they are reset
        // here before the preview reads them.
        st.drag_ticks = 0;
        st.drag_semitones = 0;
    } else {
        // The current selection stays as it is until the band is released.
        st.band_active = true;
        st.band_origin = origin;
    }
}

void draw_band(const Pass& p) {
    if (!p.st.band_active) return;
    // With no hover position nothing is drawn, but the band stays active and reappears when the
    // pointer returns.
    if (const auto now = p.ctx.input().hover_pos()) {
        const Rect band = band_to(p.st.band_origin, *now);
        p.painter.rect_filled(band, 0.0f, Color32::from_rgba_unmultiplied(120, 170, 255, 40));
        p.painter.rect_stroke(band, 0.0f, {1.0f, rgb(120, 170, 255)}, imx::StrokeKind::Inside);
    }
}

// Whole grid steps across, whole rows up or down.
void follow_drag(const Pass& p, Vec2 pointer) {
    State& st = p.st;
    const double dx = static_cast<double>(pointer.x - st.drag_origin.x);
    // With a step of 240 ticks at 0.25 points per tick, one step is 60 points: a drag of 80 points
    // is 1.33 steps, rounded to 1, and gives 240 ticks.
    const double steps = std::round(dx / p.scale.ppt / static_cast<double>(p.scale.step));
    st.drag_ticks = base::sat_mul(base::saturate_integral(steps), p.scale.step);
    // Negated because screen y grows downwards while pitch grows upwards: 20 points up is -2.2
    // rows, which becomes 2 semitones.
    st.drag_semitones = -base::saturating_round(static_cast<double>(pointer.y - st.drag_origin.y) / kRow);
}

void end_drag(const Pass& p, std::optional<Vec2> pointer) {
    State& st = p.st;
    const std::size_t count = p.notes.size();
    if (st.band_active) {
        // If the release comes without a position, the band is dropped and the selection stays
        // unchanged.
        if (pointer) {
            const Rect band = band_to(st.band_origin, *pointer);
            std::vector<std::size_t> picked;
            for (std::size_t i = 0; i < count; ++i) {
                const Placed pl = p.roll.place(p.notes[i]);
                // Touching is enough; a note need not lie wholly inside the band. A band that
                // meets no note leaves the selection empty.
                if (pl.x0 <= band.max.x && pl.x1 >= band.min.x && pl.top <= band.max.y && pl.top + kRow >= band.min.y)
                    picked.push_back(i);
            }
            st.selection = std::move(picked);
        }
        st.band_active = false;
    }
    // Takes the kind and resets it in one step, so the drag is over whichever branch follows.
    const Drag kind = std::exchange(st.drag_kind, Drag::None);
    // A drag that returned to its starting cell sends no command and keeps the selection.
    if (kind == Drag::Move && (st.drag_ticks != 0 || st.drag_semitones != 0)) {
        run(p.app, "midi.notes_move",
            {{"clip", p.target.value},
             {"indices", indices(st.selection)},
             {"ticks", st.drag_ticks},
             {"semitones", st.drag_semitones}});
        st.selection.clear();
    } else if (kind == Drag::Resize && st.drag_note < count) {
        // The length sent is the one the drag showed.
        const std::int64_t old = p.notes[st.drag_note].length;
        const std::int64_t length =
            std::max({base::sat_add(old, st.drag_ticks), std::min(old, p.scale.step), std::int64_t{1}});
        run(p.app, "midi.note_edit", {{"clip", p.target.value}, {"index", st.drag_note}, {"length_ticks", length}});
    }
}

// A click on a note selects it (shift: adds it); elsewhere it adds a note of
// one grid step at the step under the pointer.
void click(const Pass& p, Vec2 pointer) {
    State& st = p.st;
    if (const auto i = hit(p.roll, p.notes, pointer)) {
        if (p.ctx.input().modifiers().shift) {
            // Shift-clicking a note that is already selected changes nothing; it does not deselect
            // it.
            if (!contains(st.selection, *i)) st.selection.push_back(*i);
        } else {
            st.selection = {*i};
        }
        return;
    }
    const Rect& roll = p.g.roll;
    // Inverts row_top: 603 points below the top with no scroll is row 67, and 127 - 67 gives pitch
    // 60.
    const std::int64_t row =
        base::saturating_floor(static_cast<double>(pointer.y - roll.min.y + st.scroll) / static_cast<double>(kRow));
    const std::int64_t pitch = std::clamp<std::int64_t>(127 - row, 0, 127);
    const std::int64_t under = base::saturating_trunc(static_cast<double>(pointer.x - roll.min.x) / p.scale.ppt);
    // Rounds down to the step that contains the pointer, where a drag rounds to the nearest: tick
    // 500 with a step of 240 starts the note at 480.
    const std::int64_t start = std::max<std::int64_t>(under / p.scale.step * p.scale.step, 0);
    run(p.app, "midi.note_add",
        {{"clip", p.target.value},
         {"pitch", pitch},
         {"start_ticks", start},
         {"length_ticks", p.scale.step},
         {"velocity", 100}});
    st.selection.clear();
}

void pointer_on_roll(const Pass& p) {
    // The clip's id is part of the widget's id, so another clip's roll is a separate widget to the
    // toolkit.
    const imx::Response resp =
        p.ui.interact(p.g.roll, imx::Id::of("roll").with(p.target.value), imx::Sense::click_and_drag());
    const std::optional<Vec2> pointer = resp.interact_pointer_pos;
    if (resp.drag_started && pointer) begin_drag(p, *pointer);
    draw_band(p);
    // Stands before end_drag, so movement reported together with the release still counts. A band
    // leaves the drag kind at None and skips this.
    if (resp.dragged && pointer && p.st.drag_kind != Drag::None) follow_drag(p, *pointer);
    if (resp.drag_stopped) end_drag(p, pointer);
    if (resp.clicked && pointer) click(p, *pointer);
}

// Only over the roll and while no text field takes typing.
void keys(const Pass& p, bool over_roll) {
    // GetIO needs a current ImGui context, so its presence is tested first.
    const bool typing = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput;
    if (!over_roll || typing) return;
    State& st = p.st;
    const imx::InputState& input = p.ctx.input();
    // Presses are gathered into flags before anything runs, so repeats of a key within one frame
    // count once. Up wins over down, and right over left.
    bool all = false, up = false, down = false, left = false, right = false, erase = false;
    for (const imx::KeyPress& k : input.key_presses()) {
        if (k.key == imx::Key::A && (k.modifiers.command || k.modifiers.mac_cmd)) all = true;
        if (k.key == imx::Key::ArrowUp) up = true;
        if (k.key == imx::Key::ArrowDown) down = true;
        if (k.key == imx::Key::ArrowLeft) left = true;
        if (k.key == imx::Key::ArrowRight) right = true;
        if (k.key == imx::Key::Delete || k.key == imx::Key::Backspace) erase = true;
    }
    const bool shift = input.modifiers().shift;
    // Comes before the moves and the deletion, so an arrow or Delete arriving in the same frame
    // acts on all notes.
    if (all) {
        st.selection.clear();
        for (std::size_t i = 0; i < p.notes.size(); ++i) st.selection.push_back(i);
    }
    std::int64_t semitones = up ? 1 : down ? -1 : 0;
    // With shift an arrow moves by an octave. The horizontal step is not affected.
    if (shift) semitones *= 12;
    const std::int64_t ticks = right ? p.scale.step : left ? -p.scale.step : 0;
    if ((semitones != 0 || ticks != 0) && !st.selection.empty()) {
        // The selection is kept after a move, so the next arrow press sends the same indices
        // again.
        run(p.app, "midi.notes_move",
            {{"clip", p.target.value}, {"indices", indices(st.selection)}, {"ticks", ticks}, {"semitones", semitones}});
    }
    if (erase && !st.selection.empty()) {
        run(p.app, "midi.note_delete", {{"clip", p.target.value}, {"indices", indices(st.selection)}});
        // The indices named notes that the command was asked to remove; kept, they could point at
        // others.
        st.selection.clear();
    }
}

// One stalk per note; a click or drag sets the velocity of the note nearest
// across, within eight points.
void velocity_lane(const Pass& p, model::Rgb color, Color32 weak) {
    const Geometry& g = p.g;
    const std::size_t count = p.notes.size();
    p.painter.rect_filled(g.velocity, 0.0f, rgb(28, 28, 30));
    text_at(p.painter, {g.panel.min.x + 6.0f, g.velocity.center().y}, Anchor::LeftCenter, "Velocity", weak,
            edit_window::detail::proportional(&p.ctx, 10.0f));
    imx::Painter lane = p.painter.with_clip(g.velocity);
    // Velocity 0 lies on this line and 127 lies 58 points above it. Both the drawing and the
    // pointer calculation below use this scale, so they have to agree.
    const float base_y = g.panel.max.y - 4.0f;
    // The roll's clicks and keys may have changed the selection.
    std::vector<bool> selected(count, false);
    for (const std::size_t i : p.st.selection)
        if (i < count) selected[i] = true;
    for (std::size_t i = 0; i < count; ++i) {
        const midi::Note& n = p.notes[i];
        const float x = p.roll.x(n.start) + 1.0f;
        // Velocity 64 gives a stalk of 58 × 64 / 127, about 29 points.
        const float top = base_y - 58.0f * static_cast<float>(n.velocity) / 127.0f;
        const Color32 c = selected[i] ? rgb(255, 255, 255) : rgb(color.r, color.g, color.b);
        lane.line({x, base_y}, {x, top}, {3.0f, c});
        lane.circle_filled({x, top}, 2.5f, c);
    }
    const imx::Response resp =
        p.ui.interact(g.velocity, imx::Id::of("vel").with(p.target.value), imx::Sense::click_and_drag());
    if (!(resp.clicked || resp.dragged) || !resp.interact_pointer_pos) return;
    const Vec2 at = *resp.interact_pointer_pos;
    std::optional<std::size_t> nearest;
    std::int64_t best = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = std::abs(static_cast<double>(at.x) - static_cast<double>(p.roll.x(p.notes[i].start)));
        // Distances are compared in whole tenths of a point, and only a strictly smaller one wins.
        // Notes of a chord that share a start therefore resolve to the one earliest in the list.
        const std::int64_t tenths = base::saturating_trunc(d * 10.0);
        if (!nearest || tenths < best) {
            nearest = i;
            best = tenths;
        }
    }
    // Eighty tenths are the eight points of reach.
    if (!nearest || best >= 80) return;
    // Turns height back into velocity: 40 points above the base line is 40 / 58 × 127 = 87.6, so
    // 88. The lower bound is 1, so a pointer below the line does not produce velocity 0.
    const std::int64_t v =
        std::clamp<std::int64_t>(base::saturating_round(static_cast<double>(base_y - at.y) / 58.0 * 127.0), 1, 127);
    // A frame that would leave the velocity as it is sends nothing: it would
    // record an undo step of its own that changes nothing.
    if (v != p.notes[*nearest].velocity)
        (void)p.app.commands->execute_merged(*p.app.engine, "midi.note_edit",
                                             {{"clip", p.target.value}, {"index", *nearest}, {"velocity", v}},
                                             fmt::format("vel:{}", p.target.value));
}

}  // namespace

namespace {

using Index = State::Index;

// The index of `session`'s MIDI clips and tracks: one walk of the clips, and
// a second only when some clip holds MIDI (a clip of the same id earlier in
// the session hides it, as a lookup by id finds the earlier one).
void build_index(Index& index, const model::Session& session) {
    index.clips.clear();
    index.tracks.clear();
    const auto& tracks = session.tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        // Tracks are listed by kind alone, even without clips, since find_target also works from
        // selected tracks.
        if (midi_track(tracks[t]->kind)) index.tracks.emplace_back(tracks[t]->id, t);
        // Clips are taken from each track's active playlist, so those in its other playlists
        // cannot become the target.
        if (const model::Playlist* p = tracks[t]->active())
            for (std::size_t c = 0; c < p->clips.size(); ++c)
                if (p->clips[c].content.midi()) index.clips.push_back({p->clips[c].id, {t, c}});
    }
    const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Stable, so entries with equal ids stay in session order. The removal of duplicates below
    // depends on that.
    std::stable_sort(index.tracks.begin(), index.tracks.end(), by_id);
    std::stable_sort(index.clips.begin(), index.clips.end(), by_id);
    // With no MIDI clips there is nothing to hide, and the second walk is saved.
    if (index.clips.empty()) return;
    // First of each id, in session order (the sort kept it first).
    index.clips.erase(std::unique(index.clips.begin(), index.clips.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      index.clips.end());
    // Session order: by track first, then by position within the playlist.
    const auto before = [](Index::Place a, Index::Place b) { return a.track != b.track ? a.track < b.track : a.clip < b.clip; };
    std::vector<bool> hidden(index.clips.size(), false);
    bool any = false;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const model::Playlist* p = tracks[t]->active();
        if (p == nullptr) continue;
        for (std::size_t c = 0; c < p->clips.size(); ++c) {
            if (p->clips[c].content.midi()) continue;
            const auto it = std::lower_bound(index.clips.begin(), index.clips.end(), std::pair{p->clips[c].id, Index::Place{}},
                                             by_id);
            // If a clip without MIDI on track 0 has the same id as a MIDI clip on track 2, the
            // MIDI entry is hidden. In the reverse order it stays.
            if (it != index.clips.end() && it->first == p->clips[c].id && before({t, c}, it->second)) {
                hidden[static_cast<std::size_t>(it - index.clips.begin())] = true;
                any = true;
            }
        }
    }
    if (!any) return;
    std::size_t kept = 0;
    // Closes the gaps in place, which keeps the order by id that the binary searches need.
    for (std::size_t i = 0; i < index.clips.size(); ++i)
        if (!hidden[i]) index.clips[kept++] = index.clips[i];
    index.clips.resize(kept);
}

// Rebuilds when the track list's mark differs from the stored one. The entries are bare positions,
// so using them on a changed list could reach the wrong clip or run past the end.
const Index& index_of(Index& index, const model::Session& session) {
    const std::uint64_t marks[] = {session.tracks.mark()};
    if (!index.mark.same(ListMark::Marks(marks))) {
        build_index(index, session);
        index.mark.set(ListMark::Marks(marks));
    }
    return index;
}

// target_clip through an index of the session, with where the clip is.
std::optional<std::pair<model::ClipId, Index::Place>> find_target(const model::Session& session, const Index& index) {
    if (!index.clips.empty())
        for (const model::ClipId id : session.edit.selected_clips) {
            const auto it = std::lower_bound(index.clips.begin(), index.clips.end(), id,
                                             [](const auto& e, model::ClipId v) { return e.first < v; });
            if (it != index.clips.end() && it->first == id) return *it;
        }
    if (index.tracks.empty()) return std::nullopt;
    // The selected MIDI and instrument tracks, in session order.
    std::vector<std::size_t> places;
    for (const model::TrackId id : session.edit.selected_tracks) {
        auto it = std::lower_bound(index.tracks.begin(), index.tracks.end(), id,
                                   [](const auto& e, model::TrackId v) { return e.first < v; });
        // Walks all entries with this id, since the index keeps tracks that share one.
        for (; it != index.tracks.end() && it->first == id; ++it) places.push_back(it->second);
    }
    // Sorting the positions restores session order whatever order the tracks were selected in, and
    // unique then drops repeats.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    const time::Range sel = session.edit.selection;
    for (const std::size_t t : places) {
        const model::Playlist* p = session.tracks[t]->active();
        if (!p) continue;
        for (std::size_t c = 0; c < p->clips.size(); ++c) {
            const model::Clip& clip = p->clips[c];
            // Covers an empty selection, a bare position. With start and end both at a clip's
            // first sample the overlap test is false, yet this one finds the clip.
            const bool holds_start = clip.start <= sel.start && sel.start < clip.end();
            const bool overlaps = clip.start < sel.end && sel.start < clip.end();
            // The clip's content is not checked here, so the result may hold no MIDI; copy_target
            // then returns nothing.
            if (holds_start || overlaps) return std::pair{clip.id, Index::Place{t, c}};
        }
    }
    // No clip touches the selection, so the first clip of the earliest selected track that has one
    // is taken.
    for (const std::size_t t : places) {
        const model::Playlist* p = session.tracks[t]->active();
        if (p && !p->clips.empty()) return std::pair{p->clips.front().id, Index::Place{t, 0}};
    }
    return std::nullopt;
}

}  // namespace

// Builds a fresh index on each call and so walks the whole session. The overload taking the app
// reuses the cached one.
std::optional<model::ClipId> target_clip(const model::Session& session) {
    Index index;
    build_index(index, session);
    const auto found = find_target(session, index);
    return found ? std::optional<model::ClipId>(found->first) : std::nullopt;
}

std::optional<model::ClipId> target_clip(QuorvaneApp& app) {
    const auto found = target(app);
    return found ? std::optional<model::ClipId>(found->id) : std::nullopt;
}

// The returned pointer refers into the live session, so it must not be used after a command has
// run. show copies the clip before its buttons can run one.
std::optional<TargetClip> target(QuorvaneApp& app) {
    const model::Session& session = app.engine->session();
    const auto found = find_target(session, index_of(app.midi_editor.index, session));
    if (!found) return std::nullopt;
    const model::Track& track = *session.tracks[found->second.track];
    return TargetClip{found->first, track.id, &track.active()->clips[found->second.clip]};
}

std::int64_t grid_step(const time::GridValue& grid) {
    const auto* note = std::get_if<time::GridValue::Note>(&grid.kind);
    // A grid that is not a note value falls back to 240 ticks.
    if (!note) return 240;
    static constexpr std::array<std::int64_t, 7> kTicks{3840, 1920, 960, 480, 240, 120, 60};
    // The enum's numeric value is the index, so its order must match the table.
    std::int64_t step = kTicks[static_cast<std::size_t>(note->value)];
    // A step of 480 becomes 720 when dotted and 320 as a triplet; with both flags it goes to 720
    // and then back to 480.
    if (note->dotted) step += step / 2;
    if (note->triplet) step = step * 2 / 3;
    // Callers divide by the step, so it must not reach zero.
    return std::max<std::int64_t>(step, 1);
}

// Extends the view to notes that end past the clip: a clip of 3840 ticks with a note at 3600
// lasting 480 shows 4080. The minimum of 1 holds for an empty clip too.
std::int64_t shown_ticks(std::int64_t clip_ticks, const std::vector<midi::Note>& notes) {
    std::int64_t out = std::max<std::int64_t>(clip_ticks, 1);
    for (const midi::Note& n : notes) out = std::max(out, base::sat_add(n.start, n.length));
    return out;
}

std::int64_t clip_ticks(const model::Session& session, std::int64_t start, std::int64_t length) {
    const std::uint32_t rate = session.sample_rate.hz;
    // Both ends are converted and then subtracted, because the tempo map may change the ratio of
    // samples to ticks along the session. Converting the length alone would measure it from the
    // session's start.
    const std::int64_t a = session.tempo.samples_to_ticks(start, rate);
    const std::int64_t b = session.tempo.samples_to_ticks(base::sat_add(start, length), rate);
    return std::max<std::int64_t>(base::sat_sub(b, a), 1);
}

// Fixed margins around a stretching roll. A panel of 600 by 300 at the origin gets a roll from
// (48, 22) to (596, 232) and a velocity lane from (48, 236) to (596, 298).
Geometry geometry(Rect p) {
    Geometry g;
    g.panel = p;
    g.header = {{p.min.x, p.min.y}, {p.max.x, p.min.y + 22.0f}};
    g.keys = {{p.min.x, p.min.y + 22.0f}, {p.min.x + 46.0f, p.max.y - 68.0f}};
    g.roll = {{p.min.x + 48.0f, p.min.y + 22.0f}, {p.max.x - 4.0f, p.max.y - 68.0f}};
    g.velocity = {{p.min.x + 48.0f, p.max.y - 64.0f}, {p.max.x - 4.0f, p.max.y - 2.0f}};
    g.buttons = {{p.max.x - 330.0f, p.min.y + 1.0f}, {p.max.x - 6.0f, p.min.y + 21.0f}};
    return g;
}

void show(QuorvaneApp& app, imx::Ui& ui) {
    const Rect panel = ui.available_rect();
    if (!panel.usable()) return;
    show(app, ui, panel);
    // The space is taken only after the panel's own widgets: a hover widget
    // over all of it first would keep the pointer from the roll and the lane.
    ImGui::SetCursorScreenPos({panel.min.x, panel.min.y});
    ImGui::Dummy({panel.width(), panel.height()});
}

void show(QuorvaneApp& app, imx::Ui& ui, Rect panel) {
    imx::Context& ctx = ui.ctx();
    const Geometry g = geometry(panel);
    imx::Painter painter = ui.painter();
    const Color32 weak = themed(rgb(150, 150, 152), rgb(95, 98, 106));
    State& st = app.midi_editor;

    draw_frame(ctx, painter, g);
    // Holds a pointer into the session and is last read by copy_target, before any command of this
    // frame.
    const std::optional<TargetClip> found = midi_editor::target(app);
    const std::optional<model::ClipId> id = found ? std::optional<model::ClipId>(found->id) : std::nullopt;
    if (!id) {
        text_at(painter, panel.center(), Anchor::Center, "Select a MIDI clip (or a MIDI track) to edit its notes.", weak,
                edit_window::detail::proportional(&ctx, 13.0f));
        return;
    }
    const std::optional<Target> target = copy_target(app, *found);
    if (!target) return;
    // Refers into the copied clip, so it stays valid while commands below change the session.
    // Notes added or removed this frame appear in the next.
    const std::vector<midi::Note>& notes = target->clip.content.midi()->sequence->notes;
    const std::size_t count = notes.size();
    // Indices kept from another clip that lie past this one's notes never
    // reach a command or the drawing.
    std::erase_if(st.selection, [count](std::size_t i) { return i >= count; });

    information_line(ctx, painter, g, *target, count, st.selection.size(), weak);
    buttons(app, ui, painter, g, *id, st.selection);
    // A fresh copy: a button's command already shows in the grid and tempo.
    const model::Session session = app.engine->session();
    const Scale scale = scale_of(session, target->clip, g);
    // Needs the row count from the scale, and must come before scroll, which brings its result
    // into range.
    fit_scroll(st, *id, notes, scale.rows);
    const bool over_roll = scroll(st, ui, g);

    // Built after scrolling, because the Roll takes the offset by value and both drawing and hit
    // testing use it.
    const Pass pass{app, st, ui, ctx, painter, g, *id, notes, scale, Roll{g.roll, scale.ppt, st.scroll}};
    // Looked up per note below: a mask keeps a large selection of a large
    // clip from costing notes × selection each frame.
    std::vector<bool> selected(count, false);
    // No range check is needed, as indices at or past the count were erased above.
    for (const std::size_t i : st.selection) selected[i] = true;
    rows_and_keys(pass);
    imx::Painter roll_painter = painter.with_clip(g.roll);
    // From here the order of calls is the order of layers: grid over rows, notes over grid, the
    // end shade over notes, and the selection band on top.
    grid_lines(pass, roll_painter);
    notes_with_preview(pass, roll_painter, selected, target->color);
    clip_end(pass, roll_painter);
    pointer_on_roll(pass);
    // Follows the pointer handling, so a key pressed in the same frame as a click acts on the new
    // selection.
    keys(pass, over_roll);
    velocity_lane(pass, target->color, weak);
}

}  // namespace quorvane::gui::midi_editor

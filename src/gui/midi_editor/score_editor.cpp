/*
 * Draws one MIDI clip as notes on a treble and a bass staff in an ImGui window, for viewing only.
 * Each frame `show` asks the MIDI editor's `target` for the clip, sizes a scrolling child from
 * `clip_span` and hands the area to `draw_notation`, which paints staves, bar lines and then
 * notes. Nothing is cached here, so a change to the clip or to the tempo map shows in the next
 * frame. Horizontal places are ticks from the clip's start times `kPointsPerTick`; vertical ones
 * are diatonic steps from the line midway between the staves.
 */
#include "gui/midi_editor/score_editor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "base/numeric.h"
#include "base/utf8.h"
#include "engine/score.h"
#include "gui/shell/app.h"
#include "gui/edit_window/draw_util.h"
#include "gui/look/fonts.h"
#include "gui/midi_editor/midi_editor.h"
#include "model/session.h"

namespace quorvane::gui::score_editor {

namespace {

using edit_window::detail::Anchor;
using edit_window::detail::rgb;
using edit_window::detail::text_at;
using imx::Color32;
using imx::Rect;
using imx::Vec2;

constexpr float kSpace = 6.0f;  // one diatonic step

const Color32 kPaper = Color32::from_rgb(246, 243, 236);
const Color32 kInk = Color32::from_rgb(20, 20, 24);
const Color32 kBarNumber = Color32::from_rgb(120, 110, 100);

// The meter in force at `tick`: the last change at or before it, the first
// change when all lie after it, 4/4 without any.
std::int64_t bar_ticks(const time::TempoMap& tempo, std::int64_t tick) {
    // Returns the length of one bar in that meter, at 960 ticks to a quarter: 6/8 gives 480 * 6 =
    // 2880.
    std::uint32_t num = 4, den = 4;
    if (!tempo.meters.empty()) {
        const time::MeterEvent* at = &tempo.meters.front();
        // The last match in list order wins, so the meters must be sorted by tick.
        for (const auto& m : tempo.meters)
            if (m.tick <= tick) at = &m;
        num = at->numerator;
        den = at->denominator;
    }
    // The inner clamp prevents division by zero and the outer one keeps a beat at 1 tick or more
    // when the denominator exceeds 3840. With the numerator clamped too, a bar is never 0 ticks
    // long, which the bar loop needs to advance.
    const std::int64_t beat = std::max<std::int64_t>(3840 / std::max<std::uint32_t>(den, 1), 1);
    return base::sat_mul(beat, std::max<std::uint32_t>(num, 1));
}

void bass_clef(imx::Painter& p, float left, float mid) {
    const float cx = left + 18.0f, cy = mid + 24.0f;
    std::vector<Vec2> curve;
    curve.reserve(21);
    // The angle runs from -2.6 to 1.2 radians while the radius grows from 7 to 14, giving an
    // opening curl.
    for (int i = 0; i <= 20; ++i) {
        const float a = 0.19f * static_cast<float>(i) - 2.6f;
        const float r = 7.0f + 0.35f * static_cast<float>(i);
        curve.push_back({cx + 0.9f * r * std::cos(a) + 2.0f, cy + r * std::sin(a) + 4.0f});
    }
    p.polyline(curve, {2.2f, kInk});
    p.circle_filled({cx - 4.0f, cy}, 3.0f, kInk);
    // The two dots sit 6 points above and below the staff line at mid + 24.
    p.circle_filled({cx + 14.0f, mid + 18.0f}, 1.8f, kInk);
    p.circle_filled({cx + 14.0f, mid + 30.0f}, 1.8f, kInk);
}

}  // namespace

// Converts both ends instead of the length, since the ticks in a stretch of samples depend on
// where it lies in the tempo map. The length is at least 1 tick, even for an empty clip.
Span clip_span(const model::Session& session, const model::Clip& clip) {
    const std::uint32_t rate = session.sample_rate.hz;
    const std::int64_t s = session.tempo.samples_to_ticks(clip.start, rate);
    const std::int64_t e = session.tempo.samples_to_ticks(clip.end(), rate);
    return {s, std::max<std::int64_t>(base::sat_sub(e, s), 1)};
}

int staff_position(int pitch) {
    // The second modulo keeps the pitch class in 0 to 11 for negative pitches too: -1 gives 11,
    // and the octave is then exactly -1.
    const int pc = ((pitch % 12) + 12) % 12;
    const int octave = (pitch - pc) / 12;
    // Subtracting 35 puts the octave of pitch 60 at zero: 60 / 12 = 5 and 7 * 5 - 35 = 0. A sharp
    // note shares the position of the step it is spelled on.
    return engine::score::spell(pc).step + 7 * octave - 35;
}

void draw_notation(imx::Painter& p, imx::Context* ctx, Rect area, const model::Session& session,
                   const model::Clip& clip) {
    const float left = area.min.x, right = area.max.x;
    const float mid = area.min.y + 115.0f;
    const float x0 = left + 70.0f;

    p.rect_filled(area, 4.0f, kPaper);
    // Staff lines fall on the even positions 2 to 10 and -2 to -10, as 12 points are two steps.
    for (int k = 1; k <= 5; ++k) {
        const float d = 12.0f * static_cast<float>(k);
        p.line({left + 10.0f, mid - d}, {right - 10.0f, mid - d}, {1.0f, kInk});
        p.line({left + 10.0f, mid + d}, {right - 10.0f, mid + d}, {1.0f, kInk});
    }
    p.treble_clef({left + 22.0f, mid - 36.0f}, 36.0f, kInk);
    bass_clef(p, left, mid);
    p.line({left + 10.0f, mid - 60.0f}, {left + 10.0f, mid + 60.0f}, {2.0f, kInk});

    // Bars from the clip's start, numbered as the session's bars at those ticks.
    const Span span = clip_span(session, clip);
    const edit_window::detail::Font small = edit_window::detail::proportional(ctx, 9.0f);
    std::int64_t t = 0;
    // The test includes the end tick, so a 3840-tick clip in 4/4 gets lines at 0 and 3840. The
    // meter is looked up again for each bar, so a change takes effect from the next line drawn.
    for (int n = 0; n < kMaxBars && t <= span.ticks; ++n) {
        const float x = static_cast<float>(static_cast<double>(x0) + kPointsPerTick * static_cast<double>(t));
        // Drawn 8 points left of the tick, which keeps the line clear of a note head on the
        // downbeat.
        p.line({x - 8.0f, mid - 60.0f}, {x - 8.0f, mid + 60.0f}, {1.0f, kInk});
        const std::int64_t at = base::sat_add(span.start, t);
        const std::string number = fmt::format("{}", session.tempo.bar_beat_at_tick(at).bar);
        const float h = imx::Painter::measure(number, small.font, small.size).y;
        p.text({x - 6.0f, mid - 72.0f - h}, number, kBarNumber, small.font, small.size);
        const std::int64_t next = base::sat_add(t, bar_ticks(session.tempo, at));
        // A bar is at least 1 tick, so an unchanged sum means the addition has saturated.
        if (next == t) break;
        t = next;
    }

    const auto* content = clip.content.midi();
    if (!content) return;
    const edit_window::detail::Font sharp_font = edit_window::detail::proportional(ctx, 12.0f);
    for (const midi::Note& note : content->sequence->notes) {
        const int pos = staff_position(note.pitch);
        const float y = mid - kSpace * static_cast<float>(pos);
        const float x = static_cast<float>(static_cast<double>(x0) + kPointsPerTick * static_cast<double>(note.start));
        const auto ledger = [&](int q) {
            const float ly = mid - kSpace * static_cast<float>(q);
            p.line({x - 7.0f, ly}, {x + 7.0f, ly}, {1.0f, kInk});
        };
        if (pos >= 12) {
            for (int q = 12; q <= pos; q += 2) ledger(q);
        } else if (pos <= -12) {
            // An odd position starts one step nearer the staff, on a line: -15 gives ledgers at
            // -14 and -12.
            for (int q = pos % 2 == 0 ? pos : pos + 1; q <= -12; q += 2) ledger(q);
        } else if (pos == 0 || pos == 1) {
            ledger(0);
        }
        // Length in quarters. The limits lie below the nominal 2 and 4, so a half or whole note
        // played slightly short keeps its hollow head or its missing stem.
        const double d = static_cast<double>(note.length) / 960.0;
        if (d < 1.75) p.ellipse_filled({x, y}, {5.0f, 3.75f}, kInk);
        else p.ellipse_stroke({x, y}, {5.0f, 3.75f}, {1.6f, kInk});
        if (engine::score::spell(note.pitch % 12).sharp)
            text_at(p, {x - 12.0f, y}, Anchor::Center, "\u266F", kInk, sharp_font);
        if (d >= 3.5) continue;
        // Positions 6 and -6 are the middle lines of the two staves; notes on or above them get
        // stems down.
        const int threshold = pos >= 0 ? 6 : -6;
        const bool up = pos < threshold;
        const float sx = up ? x + 4.5f : x - 4.5f;
        const float end = up ? y - 26.0f : y + 26.0f;
        p.line({sx, y}, {sx, end}, {1.2f, kInk});
        // A 240-tick note is 0.25 quarters and gets two flags, a 480-tick one gets one.
        const int flags = d <= 0.3 ? 2 : d <= 0.6 ? 1 : 0;
        const float s = up ? 1.0f : -1.0f;
        for (int k = 0; k < flags; ++k) {
            // Further flags step back from the stem's tip towards the head, whichever way the stem
            // points.
            const float fy = end + static_cast<float>(k) * 6.0f * s;
            p.line({sx, fy}, {sx + 8.0f, fy + 10.0f * s}, {1.6f, kInk});
        }
    }
}

void show(QuorvaneApp& app, imx::Context& ctx) {
    // Chosen again while open, the window comes to the front.
    const bool raised = app.raise.take(app.ui_state.show_score);
    if (!app.ui_state.show_score) return;
    bool open = true;
    if (raised) ImGui::SetNextWindowFocus();
    ImGui::SetNextWindowSize({900.0f, 340.0f}, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Score Editor", &open)) {
        const model::Session& session = app.engine->session();
        const std::optional<midi_editor::TargetClip> found = midi_editor::target(app);
        if (!found) {
            ImGui::TextUnformatted("Select a MIDI clip or MIDI track.");
        } else {
            const model::Clip& clip = *found->clip;
            std::string track_name;
            if (const model::Track* t = session.track(found->track)) track_name = t->name;
            const std::string heading =
                fmt::format("{} \u2014 {}", base::screen_line(track_name), base::screen_line(clip.name));
            ImFont* bold = ctx.font(imx::FontId{13.0f, imx::FontFamily::named(fonts::kBoldFamily)});
            if (bold) ImGui::PushFont(bold);
            ImGui::TextUnformatted(heading.data(), heading.data() + heading.size());
            if (bold) ImGui::PopFont();

            const Span span = clip_span(session, clip);
            const float avail = ImGui::GetContentRegionAvail().x;
            // The extra 120 points cover the 70 before tick 0 and leave 50 after the clip's end.
            const float width = std::max(static_cast<float>(static_cast<double>(span.ticks) * kPointsPerTick + 120.0),
                                         avail);
            const float scrollbar = ImGui::GetStyle().ScrollbarSize;
            // The added scrollbar height keeps the bar from taking space from the staves.
            if (ImGui::BeginChild("score-notation", {avail, kAreaHeight + scrollbar}, false,
                                  ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
                // Read before `Dummy`, which moves the cursor; `Dummy` gives the child the content
                // width it scrolls over.
                const ImVec2 at = ImGui::GetCursorScreenPos();
                ImGui::Dummy({width, kAreaHeight});
                ImDrawList* list = ImGui::GetWindowDrawList();
                const ImVec2 cmin = list->GetClipRectMin(), cmax = list->GetClipRectMax();
                imx::Painter painter = ctx.painter_for(list, {{cmin.x, cmin.y}, {cmax.x, cmax.y}});
                draw_notation(painter, &ctx, Rect::from_min_size({at.x, at.y}, {width, kAreaHeight}), session, clip);
            }
            ImGui::EndChild();
            ImGui::TextUnformatted("Notation view of the MIDI clip; edit notes in the MIDI Editor or Event List.");
        }
    }
    // ImGui needs `End` even when `Begin` returns false, so it stays outside the block, as
    // `EndChild` does above.
    ImGui::End();
    if (!open) app.ui_state.show_score = false;
}

}  // namespace quorvane::gui::score_editor

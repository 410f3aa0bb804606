// One time-scale ruler: the mark list for a format and zoom, and its drawing.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "base/numeric.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/edit_window/rulers.h"
#include "time/grid.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::themed;

namespace {

// A zoomed-out view of a long session still draws a bounded number of marks.
constexpr std::size_t kMaxMarks = 400;
// Limits labelled bars in bar_marks, which never tests kMaxMarks; the beat marks between bars come
// on top of this count.
constexpr std::int64_t kMaxBars = 401;

// Steps in seconds. They must stay in ascending order, because clock_marks takes the first one
// that is wide enough.
constexpr std::array<double, 19> kSecondSteps = {0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1,    2,   5,
                                                 10,    15,    30,   60,   120, 300,  600, 1800, 3600};

// Rounds down to a multiple of step, below zero as well. C++ division truncates toward zero, so -5
// with step 4 gives -1 and the correction makes it -2, hence -8. step must not be zero.
std::int64_t floor_multiple(std::int64_t v, std::int64_t step) {
    std::int64_t q = v / step;
    if (v % step != 0 && v < 0) --q;
    return base::sat_mul(q, step);
}

std::string bar_label(const time::MeterSegments& meters, const time::TempoSegments& segments, std::int64_t at) {
    return fmt::format("{}", meters.bar_beat_at_tick(segments.samples_to_ticks(at)).bar);
}

// Where beat `beat` (1-based) of bar `bar` starts, through the session's segments.
std::int64_t bar_beat_sample(const time::MeterSegments& meters, const time::TempoSegments& segments, std::int64_t bar,
                             std::int64_t beat) {
    const time::Tick start = meters.bar_start_tick(bar);
    // The beat length comes from the meter in force at the bar's start and serves for the whole
    // bar. Beat 1, or anything lower, adds nothing and lands on the bar line.
    const std::int64_t beat_len = meters.meter_at(start).beat_ticks();
    const time::Tick tick = base::sat_add(start, base::sat_mul(std::max<std::int64_t>(beat - 1, 0), beat_len));
    return base::saturating_round(segments.ticks_to_samples(tick));
}

std::string clock_label(const model::Session& s, std::int64_t at, time::TimeFormat format) {
    const std::uint32_t rate = s.sample_rate.hz;
    if (format == time::TimeFormat::MinSecs) {
        const double secs = static_cast<double>(at) / static_cast<double>(rate);
        // Whole seconds get the short form, so 90 seconds reads "1:30". The tolerance absorbs the
        // error of the division; a mark between seconds falls through to format_position.
        if (std::abs(secs - std::trunc(secs)) < 1e-9) {
            const std::int64_t whole = base::saturating_trunc(secs);
            return fmt::format("{}:{:02}", whole / 60, whole % 60);
        }
    }
    return time::format_position(at, format, rate, s.tempo, s.frame_rate, s.timecode_start);
}

void bar_marks(const model::Session& s, std::int64_t start, std::int64_t view_end, double spp,
               std::vector<TimebaseMark>& out) {
    const std::uint32_t rate = s.sample_rate.hz;
    const time::GridValue bar{time::GridValue::Note{time::NoteValue::Bar, false, false}};
    // Bar width in pixels, measured once at the left edge of the view. The step chosen from it
    // holds for the whole ruler, even if tempo or meter changes further right.
    const double bar_w = static_cast<double>(bar.step_samples(start, rate, s.tempo, s.frame_rate)) / spp;
    // Labels go on every step-th bar, with step the smallest power of two that gives 60 pixels.
    // Bars 20 pixels wide give 20, 40, 80, so step is 4. If 128 bars are still too narrow, 256
    // stands.
    std::int64_t step = 256;
    for (std::int64_t j = 1; j <= 128; j *= 2)
        if (static_cast<double>(j) * bar_w >= 60.0) {
            step = j;
            break;
        }
    // In practice this needs step 1. A larger step was taken because half of it fell short of 60
    // pixels, so it spans less than 120.
    const bool beats = static_cast<double>(step) * bar_w >= 240.0;
    const time::TempoSegments& segments = tempo_segments(s);
    // Several lookups a bar: through the segments, not a walk over every meter change.
    const std::shared_ptr<const time::MeterSegments> held = time::meter_segments_of(s.tempo);
    // held keeps the segments alive for as long as this reference is used.
    const time::MeterSegments& meters = *held;
    const std::int64_t first = meters.bar_beat_at_tick(segments.samples_to_ticks(start)).bar;
    // Labelled bars are 1, 1 + J, 1 + 2J, ...
    std::int64_t b = base::sat_add(floor_multiple(base::sat_sub(first, 1), step), 1);
    // With first bar 6 and step 4 the loop starts at bar 5, then 9, 13. The first mark may lie
    // left of the view. The count also ends the loop if b saturates and stops advancing.
    for (std::int64_t n = 0; n < kMaxBars; ++n, b = base::sat_add(b, step)) {
        const std::int64_t at = bar_beat_sample(meters, segments, b, 1);
        if (at > view_end) break;
        out.push_back({at, true, bar_label(meters, segments, at)});
        if (beats) {
            // A crafted file's numerator beyond any valid meter must not flood the list.
            const std::int64_t num = std::min<std::int64_t>(meters.meter_at(meters.bar_start_tick(b)).numerator, 64);
            for (std::int64_t k = 2; k <= num; ++k) out.push_back({bar_beat_sample(meters, segments, b, k), false, {}});
        }
    }
}

void clock_marks(const model::Session& s, std::int64_t start, std::int64_t view_end, double spp,
                 time::TimeFormat format, std::vector<TimebaseMark>& out) {
    const double rate = static_cast<double>(s.sample_rate.hz);
    double len = 3600.0 * rate;
    // At 48000 Hz and 1000 samples per pixel a step needs 70000 samples: 1 s is too short, so 2 s
    // (96000) is taken. If none fits, the 3600 s set above remains.
    for (double sec : kSecondSteps)
        if (sec * rate >= spp * 70.0) {
            len = sec * rate;
            break;
        }
    // At least one sample, since floor_multiple divides by step and the loop below must advance.
    const std::int64_t step = std::max<std::int64_t>(base::saturating_trunc(len), 1);
    const std::int64_t quarter = step / 4;
    // Three minor marks split a step into quarters, if a quarter is a whole sample or more and
    // wider than 8 pixels. The 96000 step above gives quarters of 24 pixels.
    const bool minors = step >= 4 && static_cast<double>(quarter) / spp > 8.0;
    for (std::int64_t m = floor_multiple(start, step); m <= view_end && out.size() < kMaxMarks;) {
        out.push_back({m, true, clock_label(s, m, format)});
        for (std::int64_t q = 1; minors && q <= 3 && out.size() < kMaxMarks; ++q)
            out.push_back({base::sat_add(m, q * quarter), false, {}});
        std::int64_t next = 0;
        // Near the top of the 64-bit range the sum would overflow, so the loop ends there instead
        // of wrapping to a negative position.
        if (__builtin_add_overflow(m, step, &next)) break;
        m = next;
    }
}

void sample_marks(const model::Session& s, std::int64_t start, std::int64_t view_end, double spp,
                  std::vector<TimebaseMark>& out) {
    // 1, 2, 10, 20, 100, 200, ...
    std::int64_t step = 1;
    bool one = true;
    // Multiplying by 2 and 5 in turn gives the sequence above; at 1 sample per pixel it stops at
    // 100. The upper limit ends the search for a huge zoom value before step can overflow.
    while (static_cast<double>(step) < spp * 90.0 && step < 20'000'000'000) {
        step *= one ? 2 : 5;
        one = !one;
    }
    for (std::int64_t m = floor_multiple(start, step); m <= view_end && out.size() < kMaxMarks;) {
        out.push_back({m, true, clock_label(s, m, time::TimeFormat::Samples)});
        std::int64_t next = 0;
        if (__builtin_add_overflow(m, step, &next)) break;
        m = next;
    }
}

}  // namespace

std::vector<TimebaseMark> timebase_marks(const model::Session& session, std::int64_t view_start,
                                         std::int64_t view_end, time::TimeFormat format) {
    std::vector<TimebaseMark> out;
    const double spp = detail::view_spp(session.edit.zoom.samples_per_px);
    // Nothing is marked before the session start, even when the view begins left of it.
    const std::int64_t start = std::max<std::int64_t>(view_start, 0);
    switch (format) {
        case time::TimeFormat::BarsBeats: bar_marks(session, start, view_end, spp, out); break;
        case time::TimeFormat::Samples: sample_marks(session, start, view_end, spp, out); break;
        default: clock_marks(session, start, view_end, spp, format, out); break;
    }
    return out;
}

void timebase_ruler(imx::Painter& painter, const model::Session& session, std::int64_t view_start,
                    std::int64_t view_end, time::TimeFormat format, bool is_last, float left, float right, float top,
                    float bottom, imx::Context* fonts) {
    const imx::Color32 tick = themed(rgb(96, 96, 98), rgb(130, 134, 142));
    const imx::Color32 text = themed(rgb(178, 178, 180), rgb(70, 73, 80));
    const detail::Font font = detail::proportional(fonts, 11.0f);
    const auto& zoom = session.edit.zoom;
    const float mid = (top + bottom) * 0.5f;
    // The marks are worked out anew on each call. Major marks run nearly the full height with a
    // label to their right; minor ones are 4-pixel ticks on the bottom edge.
    for (const TimebaseMark& m : timebase_marks(session, view_start, view_end, format)) {
        const float x = sample_x(left, zoom.scroll, zoom.samples_per_px, m.at);
        if (m.major) {
            painter.line({x, top + 2.0f}, {x, bottom}, {1.0f, tick});
            detail::text_at(painter, {x + 3.0f, mid}, detail::Anchor::LeftCenter, m.label, text, font);
        } else {
            painter.line({x, bottom - 4.0f}, {x, bottom}, {1.0f, tick});
        }
    }
    // Just the last ruler of a stack closes it with a line along the bottom.
    if (is_last) painter.line({left, bottom}, {right, bottom}, {1.0f, themed(rgb(14, 14, 14), rgb(190, 193, 200))});
}

}  // namespace quorvane::gui::edit_window

// Zoom and scroll (view-only rows: only Engine::zoom_mut, so revision, journal
// and undo stay as they were), rulers, counters, grid and nudge.
#include "engine/cmd/view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "time/format.h"

namespace quorvane::engine::cmd::view {

namespace {

// The insertion point anchors a zoom only this close to the left edge.
constexpr double kAnchorWindowPx = 4000.0;
// Width of the view in pixels when the caller gives no "width_px".
constexpr double kDefaultWidthPx = 1200.0;
// Keeps a zero, negative or tiny width out of the divisions in zoom_to_selection and zoom_fit.
constexpr double kMinWidthPx = 100.0;
// Leaves five percent of the content's length free at the right end of a fitted view.
constexpr double kFitMargin = 1.05;
// A short or empty session is fitted as if it lasted this long, so the view does not zoom in on
// almost nothing.
constexpr double kFitMinSeconds = 30.0;
constexpr float kMinWaveformZoom = 0.25f;
constexpr float kMaxWaveformZoom = 64.0f;

// The ten rulers "view.ruler" knows, in the order it keeps them.
constexpr std::array<std::string_view, 10> kMainRulers = {
    "bars_beats", "min_secs", "timecode", "feet_frames", "samples", "tempo", "meter", "markers", "key", "chords",
};

// Integers and floats both count as numbers. A value of another type reads as absent, so each
// caller decides whether that means a default or an error.
std::optional<double> number(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// Accepts JSON true and false only; 0, 1 and strings read as absent.
std::optional<bool> boolean(const json::Value& params, std::string_view key) {
    const json::Value* v = member(params, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// std::clamp passes a NaN through; the default zoom stands in for one.
double clamp_zoom(double v) { return std::isnan(v) ? 1024.0 : std::clamp(v, kMinZoom, kMaxZoom); }

// A computed scroll, rounded and kept within 0..2^40 (NaN gives 0).
std::int64_t clamp_scroll(double v) { return std::clamp(base::saturating_round(v), std::int64_t{0}, kMaxScroll); }

double width_param(const json::Value& params) {
    if (auto w = number(params, "width_px")) return std::max(*w, kMinWidthPx);
    return kDefaultWidthPx;
}

json::Value zoom_answer(const model::ZoomState& zoom) {
    json::Value out = json::Value::object();
    out["samples_per_px"] = zoom.samples_per_px;
    out["scroll"] = zoom.scroll;
    return out;
}

// Halving the samples per pixel shows half the time in the same width. The empty anchor lets
// zoom() choose the fixed point itself.
CommandResult zoom_in(Engine& engine, std::string_view, const json::Value&) { return zoom(engine, 0.5, {}); }

CommandResult zoom_out(Engine& engine, std::string_view, const json::Value&) { return zoom(engine, 2.0, {}); }

// "factor" is a magnification, the inverse of the multiplier zoom() takes: 2 becomes 0.5 and zooms
// in. "x" is the pixel that should stay in place.
CommandResult zoom_by(Engine& engine, std::string_view id, const json::Value& params) {
    const auto factor = number(params, "factor");
    // Written as a negated comparison so that NaN is refused along with zero and negative factors.
    if (!factor || !(*factor > 0.0)) return std::unexpected(bad(id, "factor must be a positive number"));
    return zoom(engine, 1.0 / *factor, number(params, "x"));
}

// Sets the scale alone; scroll stays, so the left edge is the fixed point. A missing value gives
// the default of 1024.
CommandResult zoom_set(Engine& engine, std::string_view, const json::Value& params) {
    const double v = clamp_zoom(number(params, "samples_per_px").value_or(1024.0));
    engine.zoom_mut().samples_per_px = v;
    json::Value out = json::Value::object();
    out["samples_per_px"] = v;
    return out;
}

CommandResult zoom_preset(Engine& engine, std::string_view, const json::Value& params) {
    // Numbers outside 1..5 go to the nearest preset, which keeps the slot index within 0..4.
    const std::int64_t n = std::clamp<std::int64_t>(i64_or(params, "preset", 1), 1, 5);
    model::ZoomState& zoom = engine.zoom_mut();
    const auto slot = static_cast<std::size_t>(n - 1);
    // Comparing the optional with true means a missing or non-boolean "store" recalls the preset
    // and does not overwrite it.
    if (boolean(params, "store") == true) {
        zoom.presets[slot] = zoom.samples_per_px;
    } else {
        // The stored scale is clamped on recall, so whatever a slot holds cannot push the zoom out
        // of range.
        zoom.samples_per_px = clamp_zoom(zoom.presets[slot]);
    }
    json::Value out = json::Value::object();
    out["samples_per_px"] = zoom.samples_per_px;
    return out;
}

CommandResult zoom_to_selection(Engine& engine, std::string_view, const json::Value& params) {
    const double width = width_param(params);
    const time::Range sel = edit_of(engine.session()).selection;
    // An empty selection leaves the session alone: not even a copy.
    if (!(sel.end > sel.start)) return json::Value::object();
    model::ZoomState& zoom = engine.zoom_mut();
    // A selection of 48000..168000 on 1200 pixels gives 100 samples per pixel. If the clamp takes
    // hold, the selection no longer fills the width exactly, but it still starts at the left edge.
    zoom.samples_per_px = clamp_zoom(static_cast<double>(base::sat_sub(sel.end, sel.start)) / width);
    zoom.scroll = sel.start;
    return json::Value::object();
}

CommandResult zoom_fit(Engine& engine, std::string_view, const json::Value& params) {
    const double width = width_param(params);
    const model::Session& session = engine.session();
    const std::int64_t shortest =
        base::saturating_round(kFitMinSeconds * static_cast<double>(sample_rate_of(session)));
    // For 10 seconds of content at 48000 Hz the 30-second minimum wins with 1440000 samples; with
    // the margin, on 1200 pixels, that gives 1260 samples per pixel.
    const std::int64_t length = std::max(content_end(session), shortest);
    model::ZoomState& zoom = engine.zoom_mut();
    zoom.samples_per_px = clamp_zoom(static_cast<double>(length) * kFitMargin / width);
    zoom.scroll = 0;
    return json::Value::object();
}

// An absolute "to" takes precedence over the relative "by_px". With neither, the step is 0 and the
// current scroll is answered.
CommandResult scroll(Engine& engine, std::string_view id, const json::Value& params) {
    auto to = position_param(engine, id, params, "to");
    if (!to) return std::unexpected(to.error());
    std::int64_t target = 0;
    if (*to) {
        target = **to;
    } else {
        const double px = number(params, "by_px").value_or(0.0);
        // Pixels become samples at the current zoom: -100 pixels at 1024 samples each move the
        // view 102400 samples back.
        const std::int64_t step = base::saturating_round(px * edit_of(engine.session()).zoom.samples_per_px);
        target = base::sat_add(edit_of(engine.session()).zoom.scroll, step);
    }
    // Applies to both ways of giving the target, so scrolling left past the start stops at 0.
    target = std::clamp(target, std::int64_t{0}, kMaxScroll);
    engine.zoom_mut().scroll = target;
    json::Value out = json::Value::object();
    out["scroll"] = target;
    return out;
}

// A double as a float; beyond the float range it becomes an infinity
// instead of an undefined conversion.
float to_float(double v) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// "value" sets the height scale outright, and "factor" is then ignored. Without either, the
// current scale doubles.
CommandResult waveform_zoom(Engine& engine, std::string_view, const json::Value& params) {
    float v = 0.0f;
    if (auto value = number(params, "value")) {
        v = to_float(*value);
    } else {
        const float factor = to_float(number(params, "factor").value_or(2.0));
        v = edit_of(engine.session()).zoom.waveform_zoom * factor;
    }
    // Finite values are clamped, but NaN and infinities fall back to 1. So 100 becomes 64, while
    // 1e300, an infinity after to_float, becomes 1. The test must come first, because std::clamp
    // would let a NaN through.
    v = std::isfinite(v) ? std::clamp(v, kMinWaveformZoom, kMaxWaveformZoom) : 1.0f;
    engine.zoom_mut().waveform_zoom = v;
    json::Value out = json::Value::object();
    out["waveform_zoom"] = v;
    return out;
}

// Position of a ruler in the ten-name order; others sort before all of them.
int main_ruler_rank(std::string_view name) {
    auto it = std::find(kMainRulers.begin(), kMainRulers.end(), name);
    return it == kMainRulers.end() ? -1 : static_cast<int>(it - kMainRulers.begin());
}

CommandResult main_counter(Engine& engine, std::string_view id, const json::Value& params) {
    // The string test has to precede get_ref, which throws when the value has another type.
    const json::Value* v = member(params, "format");
    const auto format = v != nullptr && v->is_string() ? time::time_format_from_id(v->get_ref<const std::string&>())
                                                       : std::nullopt;
    if (!format) return std::unexpected(bad(id, "unknown format"));
    edit_mut(engine.session_mut()).main_counter = *format;
    json::Value out = json::Value::object();
    out["format"] = std::string(time::name(*format));
    return out;
}

// Unlike the main counter, this one may be off: a missing, non-string or unknown format clears it,
// and the answer is then null, not an error.
CommandResult sub_counter(Engine& engine, std::string_view, const json::Value& params) {
    const json::Value* v = member(params, "format");
    const auto format = v != nullptr && v->is_string() ? time::time_format_from_id(v->get_ref<const std::string&>())
                                                       : std::nullopt;
    edit_mut(engine.session_mut()).sub_counter = format;
    json::Value out = json::Value::object();
    out["format"] = format ? json::Value(std::string(time::name(*format))) : json::Value(nullptr);
    return out;
}

CommandResult grid(Engine& engine, std::string_view id, const json::Value& params) {
    // Parsed before the session is taken for change, so an unknown value leaves the grid as it
    // was.
    const auto value = grid_param(params);
    if (!value) return std::unexpected(bad(id, "unknown grid value"));
    auto& edit = edit_mut(engine.session_mut());
    edit.grid = *value;
    // The lines change only when a boolean "lines" is given; the grid value is set either way.
    if (auto lines = boolean(params, "lines")) edit.grid_lines = *lines;
    json::Value out = json::Value::object();
    out["grid"] = value->label();
    return out;
}

CommandResult grid_lines(Engine& engine, std::string_view, const json::Value& params) {
    auto& edit = edit_mut(engine.session_mut());
    // Without a boolean "value" the setting flips.
    edit.grid_lines = boolean(params, "value").value_or(!edit.grid_lines);
    json::Value out = json::Value::object();
    out["value"] = edit.grid_lines;
    return out;
}

CommandResult nudge(Engine& engine, std::string_view id, const json::Value& params) {
    // Nudge accepts the same notations as the grid, through the same parser.
    const auto value = grid_param(params);
    if (!value) return std::unexpected(bad(id, "unknown nudge value"));
    edit_mut(engine.session_mut()).nudge = *value;
    json::Value out = json::Value::object();
    out["nudge"] = value->label();
    return out;
}

// A JSON integer that fits a signed 64-bit value (floats do not count).
std::optional<std::int64_t> signed_integer(const json::Value& v) {
    // Unsigned values must be tested first: the library's is_number_integer holds for them as
    // well, and reading one above the signed maximum as signed would wrap.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// The keys are tried in the order seconds, frames, samples, and the first with a usable type wins;
// one of the wrong type falls through to the next. Out-of-range numbers are clamped, not refused,
// so {"frames": 0} gives 1 frame.
std::optional<time::GridValue> grid_object(const json::Value& v) {
    if (auto s = member(v, "seconds"); s != nullptr && s->is_number())
        return time::GridValue::Seconds{std::clamp(s->get<double>(), 0.00001, 3600.0)};
    if (auto f = member(v, "frames"); f != nullptr)
        if (auto n = signed_integer(*f)) return time::GridValue::Frames{std::clamp<std::int64_t>(*n, 1, 100000)};
    if (auto s = member(v, "samples"); s != nullptr)
        if (auto n = signed_integer(*s))
            return time::GridValue::Samples{std::clamp<std::int64_t>(*n, 1, 4294967295)};
    return std::nullopt;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The search resumes where the word was cut, so a match formed by the joined ends is found too.
// `word` must not be empty, or the loop would not end.
void erase_all(std::string& text, std::string_view word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at)) text.erase(at, word.size());
}

// The longest prefix of digits, "/", blanks and letters other than "t", trimmed.
std::string_view note_part(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const char c = text[end];
        // Only lower-case letters are recognised, so the text must be lowered first. Stopping at
        // "t" cuts both "1/8t" and "1/8 triplet" down to "1/8"; a dot stops it as well.
        const bool letter = c >= 'a' && c <= 'z' && c != 't';
        if (!(letter || (c >= '0' && c <= '9') || c == '/' || c == ' ')) break;
        ++end;
    }
    return trim_blanks(text.substr(0, end));
}

// The match is exact, so leftover letters make a text fail and send grid_text to its second
// attempt.
std::optional<time::NoteValue> note_value(std::string_view part) {
    using time::NoteValue;
    static constexpr std::pair<std::string_view, NoteValue> kNotes[] = {
        {"1", NoteValue::Bar},          {"bar", NoteValue::Bar},          {"1 bar", NoteValue::Bar},
        {"1/1", NoteValue::Bar},        {"1/2", NoteValue::Half},         {"1/4", NoteValue::Quarter},
        {"1/8", NoteValue::Eighth},     {"1/16", NoteValue::Sixteenth},   {"1/32", NoteValue::ThirtySecond},
        {"1/64", NoteValue::SixtyFourth},
    };
    for (const auto& [name, value] : kNotes)
        if (part == name) return value;
    return std::nullopt;
}

// Reads the marks from the complete text first, then the note length. "1/8T" gives an eighth
// triplet and "1/4." a dotted quarter.
std::optional<time::GridValue> grid_text(std::string_view raw) {
    std::string text = base::ascii_lower(trim_blanks(raw));
    time::GridValue::Note note;
    const bool contains_dotted = text.find("dotted") != std::string::npos;
    // A final "t" covers both the short mark and the word "triplet". Otherwise the word may still
    // stand in front, as in "triplet 1/8".
    if (text.ends_with('t')) {
        note.triplet = true;
        note.dotted = contains_dotted;
    } else {
        note.triplet = text.find("triplet") != std::string::npos;
        note.dotted = text.ends_with('.') || contains_dotted;
    }
    if (auto value = note_value(note_part(text))) {
        note.value = *value;
        return time::GridValue{note};
    }
    // The note part stops at the first "t", so "1/8 dotted" would read as
    // "1/8 do": read it once more without the mark words.
    erase_all(text, "dotted");
    // The marks were noted above, so cutting the words loses nothing. "dotted 1/8" first yields
    // just "do"; after the cut it reads "1/8" and keeps its dotted mark.
    erase_all(text, "triplet");
    if (auto value = note_value(note_part(text))) {
        note.value = *value;
        return time::GridValue{note};
    }
    return std::nullopt;
}

}  // namespace

// Scales the samples per pixel and shifts the scroll so that the sample under the anchor pixel
// stays there. With scroll 10000, a change from 1000 to 500 and an anchor at pixel 200, the scroll
// becomes 110000, and sample 210000 is at pixel 200 before and after.
json::Value zoom(Engine& engine, double multiplier, std::optional<double> anchor) {
    const std::int64_t insertion = edit_of(engine.session()).selection.start;
    model::ZoomState& zoom = engine.zoom_mut();
    const double old = zoom.samples_per_px;
    // The clamped scale is also what the scroll is computed from; at a zoom limit both scales are
    // equal and the view does not drift.
    const double next = clamp_zoom(old * multiplier);
    if (!anchor) {
        // Finds the pixel of the selection's start, subtracting as doubles so that extreme
        // positions cannot overflow. If it lies left of the view or too far right, no anchor is
        // set and the left edge stays in place.
        const double px = (static_cast<double>(insertion) - static_cast<double>(zoom.scroll)) / old;
        if (px >= 0.0 && px < kAnchorWindowPx) anchor = px;
    }
    // Near the session's start the clamp to 0 can win, and the anchored sample then moves on
    // screen.
    if (anchor) zoom.scroll = clamp_scroll(static_cast<double>(zoom.scroll) + *anchor * (old - next));
    zoom.samples_per_px = next;
    return zoom_answer(zoom);
}

// An object goes to grid_object and a string to grid_text; a missing value or any other type gives
// nothing, which callers report as an error.
std::optional<time::GridValue> grid_param(const json::Value& params) {
    const json::Value* v = member(params, "value");
    if (v == nullptr) return std::nullopt;
    if (v->is_object()) return grid_object(*v);
    if (v->is_string()) return grid_text(v->get_ref<const std::string&>());
    return std::nullopt;
}

// Shows or hides one of the ten known rulers, or flips it when "visible" is no boolean. An unknown
// name is refused before the session is touched.
CommandResult ruler(Engine& engine, std::string_view id, const json::Value& params) {
    const json::Value* v = member(params, "ruler");
    if (v == nullptr || !v->is_string() || main_ruler_rank(v->get_ref<const std::string&>()) < 0)
        return std::unexpected(bad(id, "unknown ruler"));
    const std::string name = v->get<std::string>();
    auto& rulers = edit_mut(engine.session_mut()).rulers;
    // Must be read before the erase below, which would make each ruler look hidden.
    const bool shown = std::find(rulers.begin(), rulers.end(), name) != rulers.end();
    const bool visible = boolean(params, "visible").value_or(!shown);
    // Removing the name in both cases means that showing a visible ruler again does not list it
    // twice.
    std::erase(rulers, name);
    if (visible) {
        rulers.push_back(name);
        // The stable sort matters for names outside the ten: they all rank -1, so they stay in
        // front in their existing order. Adding "timecode" to "samples" puts it first.
        std::stable_sort(rulers.begin(), rulers.end(), [](const std::string& a, const std::string& b) {
            return main_ruler_rank(a) < main_ruler_rank(b);
        });
    }
    json::Value out = json::Value::object();
    out["ruler"] = name;
    out["visible"] = visible;
    return out;
}

// The table is static, so the span handed out remains valid after the return.
std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"view.zoom_in", zoom_in},
        {"view.zoom_out", zoom_out},
        {"view.zoom_by", zoom_by},
        {"view.zoom_set", zoom_set},
        {"view.zoom_preset", zoom_preset},
        {"view.zoom_to_selection", zoom_to_selection},
        {"view.zoom_fit", zoom_fit},
        {"view.scroll", scroll},
        {"view.waveform_zoom", waveform_zoom},
        {"view.ruler", ruler},
        {"view.main_counter", main_counter},
        {"view.sub_counter", sub_counter},
        {"view.grid", grid},
        {"view.grid_lines", grid_lines},
        {"view.nudge", nudge},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::view

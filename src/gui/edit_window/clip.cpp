// One clip in its lane: body, name strip, waveform from the peak tables (or
// MIDI notes, or the offline notice), gain line and readout, fades and the
// decorations the settings switch on. Only the peak columns are kept between
// frames (WaveColumns); everything else is drawn anew, so the cost of a frame
// follows the visible width.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "audio-io/peaks.h"
#include "base/numeric.h"
#include "base/utf8.h"
#include "gui/edit_window/draw_util.h"
#include "gui/edit_window/edit_window.h"
#include "gui/look/name_forms.h"
#include "gui/look/theme.h"
#include "imx/context.h"
#include "midi/sequence.h"
#include "model/automation.h"
#include "time/format.h"

namespace quorvane::gui::edit_window {

using detail::rgb;
using detail::rgba;

namespace {

using base::sat_add;

constexpr imx::Color32 kMutedGrey = imx::Color32::from_rgb(70, 70, 70);
constexpr imx::Color32 kDark = imx::Color32::from_rgb(16, 16, 16);
constexpr imx::Color32 kGainColor = imx::Color32::from_rgba_premultiplied(170, 170, 170, 170);
constexpr imx::Color32 kReadout = imx::Color32::from_rgba_premultiplied(200, 200, 200, 200);
constexpr imx::Color32 kFadeColor = imx::Color32::from_rgba_premultiplied(90, 90, 90, 90);
// Shapes reaching past the visible lane are cut this far outside it, so that
// at fine zoom a clip spanning 10^12 points never reaches the draw list.
constexpr float kCutMargin = 4.0f;

std::int64_t round_i64(double v) {
    if (!(v < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    if (!(v > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(v));
}

float shape_value(model::FadeShape shape, float u) {
    u = std::clamp(u, 0.0f, 1.0f);
    switch (shape) {
        case model::FadeShape::Linear: return u;
        case model::FadeShape::EqualPower: return std::sin(u * 1.57079632679f);
        case model::FadeShape::SCurve: return 0.5f - 0.5f * std::cos(u * 3.14159265359f);
        case model::FadeShape::Exponential: return u * u * u;
        case model::FadeShape::Logarithmic: return 1.0f - (1.0f - u) * (1.0f - u) * (1.0f - u);
    }
    return u;
}

// A polyline whose x never decreases, cut to [lo, hi] with the crossing
// points interpolated.
std::vector<imx::Vec2> cut_x(const std::vector<imx::Vec2>& pts, float lo, float hi) {
    std::vector<imx::Vec2> out;
    const auto at = [](imx::Vec2 a, imx::Vec2 b, float x) {
        const float t = b.x == a.x ? 0.0f : (x - a.x) / (b.x - a.x);
        return imx::Vec2{x, a.y + (b.y - a.y) * t};
    };
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const imx::Vec2 p = pts[i];
        const bool in = p.x >= lo && p.x <= hi;
        if (i > 0) {
            const imx::Vec2 q = pts[i - 1];
            if (q.x < lo && p.x > lo) out.push_back(at(q, p, lo));
            if (q.x < hi && p.x > hi) out.push_back(at(q, p, hi));
        }
        if (in) out.push_back(p);
    }
    return out;
}

void cut_line(imx::Painter& p, std::vector<imx::Vec2> pts, float lo, float hi, imx::Stroke s) {
    const auto cut = cut_x(pts, lo, hi);
    if (cut.size() >= 2) p.polyline(cut, s);
}

// Asked once per clip drawn: through the scene's sorted selection when it has
// one, so 100,000 selected clips cost a search each, not a walk of the list.
bool is_selected(const ClipScene& s, const model::Clip& clip) {
    const model::EditState& edit = s.session.edit;
    const auto listed = [](const auto& list, auto id) { return std::find(list.begin(), list.end(), id) != list.end(); };
    if (s.selected ? s.selected->clip(clip.id) : listed(edit.selected_clips, clip.id)) return true;
    const bool track_selected = s.selected ? s.selected->track(s.track.id) : listed(edit.selected_tracks, s.track.id);
    return track_selected && edit.selection.start < edit.selection.end && edit.selection.start <= clip.start &&
           clip.end() <= edit.selection.end;
}

struct Frame {
    const ClipScene& s;
    const model::Clip& clip;
    double spp;
    std::int64_t scroll;
    float x(std::int64_t p) const { return sample_x(s.lane.min.x, scroll, spp, p); }
    // Clip-relative sample under column x.
    std::int64_t clip_pos(float px) const {
        return std::clamp(sat_add(sample_at(px, s.lane.min.x, scroll, spp), -clip.start), std::int64_t{0}, clip.length);
    }
};

// The clip with only the envelope points that decide its gain at the
// clip-relative positions from..to, or nothing when the whole envelope is as
// cheap. Clip::gain_at reads the envelope from its start for every position,
// so a column of a long envelope would cost the envelope. In position order
// the points in range, the one before them and the one at or past `to` give
// the very same values; in any other order nothing is cut.
std::optional<model::Clip> gain_view(const model::Clip& clip, std::int64_t from, std::int64_t to) {
    const auto& env = clip.gain_env;
    constexpr std::size_t kShort = 64;
    const auto by_at = [](const model::GainPoint& a, const model::GainPoint& b) { return a.at < b.at; };
    if (env.size() <= kShort || !std::is_sorted(env.begin(), env.end(), by_at)) return std::nullopt;
    auto first = std::lower_bound(env.begin(), env.end(), model::GainPoint{from, 0.0f}, by_at);
    auto last = std::lower_bound(first, env.end(), model::GainPoint{to, 0.0f}, by_at);
    if (first != env.begin()) --first;
    if (last != env.end()) ++last;
    model::Clip cut;
    cut.start = clip.start;
    cut.length = clip.length;
    cut.gain_db = clip.gain_db;
    cut.fade_in = clip.fade_in;
    cut.fade_out = clip.fade_out;
    cut.gain_env.assign(first, last);
    return cut;
}

void waveform(imx::Painter& p, const Frame& f, const ClipStyle& st, const model::SourceAudio& audio,
              const std::shared_ptr<const model::SourceAudio>& owner, std::int64_t offset, float x0, float x1,
              float content_top, float content_h, imx::Color32 wave, imx::Color32 fill) {
    const imx::Rect lane = f.s.lane;
    const auto& peaks = audio.peaks();
    const std::size_t channels = std::max<std::size_t>(f.s.track.format.channels(), 1);
    const std::size_t n = std::min(std::max<std::size_t>(peaks.size(), 1), channels);
    const float xa = std::max(x0, lane.min.x);
    const float xb = std::min(x1, lane.max.x);
    const float span = std::max(xb - xa, 0.0f);
    const auto W = static_cast<std::size_t>(std::min(span, static_cast<float>(audio_io::Peaks::kMaxColumns)));
    const float visible_h = std::min(content_top + content_h, lane.max.y) - std::max(content_top, lane.min.y);
    if (W < 1 || !(visible_h > 2.0f) || peaks.empty()) return;

    const double lead = static_cast<double>(offset) - static_cast<double>(f.clip.start) + static_cast<double>(f.scroll);
    const double fa = std::round((static_cast<double>(xa) - lane.min.x) * f.spp) + lead;
    const double fb = std::round((static_cast<double>(xb) - lane.min.x) * f.spp) + lead;
    const float h = content_h / static_cast<float>(n);
    const float half = 0.46f * h;
    const float wz = f.s.session.edit.zoom.waveform_zoom;
    const bool rectified = st.rectified;
    const bool power = st.power;
    const bool outlines = st.outlines;

    // The gain of a column is the same for all channels; without envelope and
    // fades it is the same everywhere.
    thread_local std::vector<float> gain_store;
    thread_local std::vector<imx::Vec2> span_store;  // (upper, lower) per column
    thread_local std::vector<audio_io::MinMax> asked;
    // Plain pointers in the column loops: a thread-local vector is looked up
    // anew at every use.
    gain_store.resize(W);
    span_store.resize(W);
    float* const gain = gain_store.data();
    imx::Vec2* const spans = span_store.data();
    if (f.clip.gain_env.empty() && f.clip.fade_in.len <= 0 && f.clip.fade_out.len <= 0) {
        std::fill(gain, gain + W, f.clip.gain_at(0));
    } else {
        const std::optional<model::Clip> cut =
            gain_view(f.clip, f.clip_pos(xa), f.clip_pos(xa + static_cast<float>(W - 1)));
        const model::Clip& g = cut ? *cut : f.clip;
        for (std::size_t i = 0; i < W; ++i) gain[i] = g.gain_at(f.clip_pos(xa + static_cast<float>(i)));
    }
    for (std::size_t c = 0; c < n; ++c) {
        const float yc = content_top + (static_cast<float>(c) + 0.5f) * h;
        std::span<const audio_io::MinMax> pairs;
        if (f.s.waves && owner) {
            pairs = f.s.waves->columns(owner, c, W, fa, fb);
        } else {
            asked = peaks[c].columns(W, fa, fb);
            pairs = asked;
        }
        const std::size_t cols = std::min(pairs.size(), W);
        for (std::size_t i = 0; i < cols; ++i) {
            const float g = gain[i];
            float upper = 0.0f, lower = 0.0f;
            if (rectified) {
                const float a = std::clamp(wz * g * std::max(std::abs(pairs[i].min), std::abs(pairs[i].max)), 0.0f, 1.0f);
                lower = yc + half;
                upper = lower - 2.0f * half * a;
            } else {
                upper = yc - half * std::clamp(wz * g * pairs[i].max, -1.0f, 1.0f);
                lower = yc - half * std::clamp(wz * g * pairs[i].min, -1.0f, 1.0f);
            }
            if (power && half > 0.0f) {
                const auto bend = [&](float y) {
                    const float d = y - yc;
                    const float sign = d > 0.0f ? 1.0f : d < 0.0f ? -1.0f : 0.0f;
                    return yc + half * sign * std::sqrt(std::abs(d) / half);
                };
                upper = bend(upper);
                lower = bend(lower);
            }
            if (outlines) lower = upper + 1.0f;
            if (!(lower - upper >= 1.0f)) lower = upper + 1.0f;
            spans[i] = {upper, lower};
        }
        p.column_mesh(xa, std::span<const imx::Vec2>(spans, cols), wave);
        if (c + 1 < n) {
            const float y = content_top + static_cast<float>(c + 1) * h;
            p.line({xa, y}, {xb, y}, {1.0f, fill.scaled(0.7f)});
        }
    }
}

void notes(imx::Painter& p, const Frame& f, const midi::Sequence& seq, float x0, float x1, float content_h,
           bool selected) {
    if (seq.notes.empty()) return;
    const imx::Rect lane = f.s.lane;
    int lowest = 255, highest = 0;
    for (const auto& n : seq.notes) {
        lowest = std::min<int>(lowest, n.pitch);
        highest = std::max<int>(highest, n.pitch);
    }
    const int lo = lowest < 2 ? 0 : lowest - 2;
    const int hi = highest >= 253 ? 255 : highest + 2;
    const float range = hi - lo < 2 ? 1.0f : static_cast<float>(hi - lo);
    const float u = content_h - 6.0f;
    const float t = std::min(std::max(u / range, 1.5f), 6.0f);
    const auto& session = f.s.session;
    const std::uint32_t rate = session.sample_rate.hz;
    // The map's own rule covers an empty map: 120 beats per minute.
    const time::TempoMap& tempo = session.tempo;
    const std::int64_t clip_tick = tempo.samples_to_ticks(f.clip.start, rate);
    const std::int64_t clip_end = f.clip.end();
    const float right = std::min(x1, lane.max.x);
    const float left = std::max(x0, lane.min.x);
    for (const auto& n : seq.notes) {
        const std::int64_t s0 = round_i64(tempo.ticks_to_samples(sat_add(clip_tick, n.start), rate));
        const std::int64_t s1 = round_i64(tempo.ticks_to_samples(sat_add(sat_add(clip_tick, n.start), n.length), rate));
        const float nx0 = f.x(s0);
        const float nx1 = std::max(f.x(std::min(s1, clip_end)), nx0 + 2.0f);
        if (nx0 > right || nx1 < left) continue;
        const float y = lane.max.y - 4.0f - u * static_cast<float>(std::max<int>(n.pitch, lo) - lo) / range;
        const imx::Color32 c =
            selected ? kDark : rgb(20, static_cast<std::uint8_t>(std::min(20 + n.velocity, 255)), 40);
        p.rect_filled(imx::Rect{{std::max(nx0, lane.min.x - kCutMargin), y - t * 0.5f},
                                {std::min(nx1, lane.max.x + kCutMargin), y + t * 0.5f}},
                      1.0f, c);
    }
}

}  // namespace

void WaveColumns::begin_frame(double spp) {
    ++frame_;
    if (spp != spp_) {
        entries_.clear();
        held_ = 0;
        spp_ = spp;
        return;
    }
    if (held_ <= kBudget) return;
    std::erase_if(entries_, [&](const auto& kv) {
        if (kv.second.used + 1 >= frame_) return false;
        held_ -= kv.second.columns.size();
        return true;
    });
}

std::size_t WaveColumns::Hash::operator()(const Key& k) const noexcept {
    std::size_t h = std::hash<const void*>{}(k.audio);
    const auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(k.channel);
    mix(k.count);
    mix(std::hash<double>{}(k.start));
    mix(std::hash<double>{}(k.end));
    return h;
}

std::span<const audio_io::MinMax> WaveColumns::columns(const std::shared_ptr<const model::SourceAudio>& owner,
                                                       std::size_t channel, std::size_t count, double start,
                                                       double end) {
    const Key key{owner.get(), channel, count, start, end};
    auto [it, made] = entries_.try_emplace(key);
    Entry& e = it->second;
    // A live owner means the address still holds the audio the columns came from.
    if (!made && e.owner.expired()) made = true;
    if (made) {
        held_ -= e.columns.size();
        e.owner = owner;
        e.columns = owner->peaks()[channel].columns(count, start, end);
        held_ += e.columns.size();
    }
    e.used = frame_;
    return e.columns;
}

WaveColumns& wave_columns(imx::Context& ctx) {
    return ctx.temp().get_or_default<WaveColumns>(imx::Id::of("edit_main").with("wave_columns"));
}

ClipStyle ClipStyle::of(const model::EditState& edit, const model::Track& track) {
    ClipStyle st;
    st.automation_view = model::AutoParam::parse(track.view).has_value();
    st.transparency = edit.flag("view.clip.transparency");
    st.name = edit.flag("view.clip.name");
    st.gain_line = edit.flag("view.clip.gain_line");
    st.gain_info = edit.flag("view.clip.gain_info");
    st.rating = edit.flag("view.clip.rating");
    st.sync_point = edit.flag("view.clip.sync_point");
    st.time_current = edit.flag("view.clip.time.current");
    st.time_original = edit.flag("view.clip.time.original") || edit.flag("view.clip.time.user");
    st.effects = edit.flag("view.clip.effects_status");
    st.overlaps = edit.flag("view.clip.overlap_shadows");
    st.rectified = edit.flag("waveform.rectified");
    st.power = edit.flag("waveform.power");
    st.outlines = edit.flag("waveform.outlines");
    return st;
}

std::string gain_text(float gain_db) {
    // The sign is always written, so a small cut reads "-0.0 dB".
    return fmt::format("{}{:.1f} dB", std::signbit(gain_db) ? '-' : '+', std::abs(gain_db));
}

namespace {

// One clip placed in its lane: what every drawing step below reads.
struct Placed {
    imx::Painter& painter;
    const ClipScene& s;
    const ClipStyle& st;
    const model::Clip& clip;
    Frame f;
    std::int64_t end = 0;
    // The clip's edges, and the visible part of the lane with a margin that
    // shapes reaching past it are cut to.
    float x0 = 0.0f, x1 = 0.0f;
    float cut_lo = 0.0f, cut_hi = 0.0f;
    // The body cut to that part (bx0..bx1), and whole.
    float bx0 = 0.0f, bx1 = 0.0f;
    imx::Rect body{}, full_body{};
    bool selected = false;
    bool name_strip = false;
    // Below the name strip when there is one.
    float content_top = 0.0f, content_h = 0.0f;
};

// Where the clip lies; nothing when its edges are not finite at this zoom.
std::optional<Placed> place(imx::Painter& painter, const ClipScene& s, const ClipStyle& st, const model::Clip& clip) {
    const auto& edit = s.session.edit;
    const imx::Rect lane = s.lane;
    Placed d{painter, s, st, clip, Frame{s, clip, detail::view_spp(edit.zoom.samples_per_px), edit.zoom.scroll}};
    d.end = clip.end();
    d.x0 = d.f.x(clip.start);
    d.x1 = std::max(d.f.x(d.end), d.x0 + 1.0f);
    if (!std::isfinite(d.x0) || !std::isfinite(d.x1)) return std::nullopt;
    d.cut_lo = std::max(lane.min.x, painter.clip_rect().min.x) - kCutMargin;
    d.cut_hi = std::min(lane.max.x, painter.clip_rect().max.x) + kCutMargin;
    d.bx0 = std::max(d.x0, d.cut_lo);
    d.bx1 = std::min(d.x1, d.cut_hi);
    d.body = {{d.bx0, lane.min.y + 1.0f}, {d.bx1, lane.max.y - 1.0f}};
    d.full_body = {{d.x0, lane.min.y + 1.0f}, {d.x1, lane.max.y - 1.0f}};
    d.selected = is_selected(s, clip);
    d.name_strip = st.name && lane.height() >= 40.0f;
    d.content_top = d.name_strip ? lane.min.y + 14.0f : lane.min.y + 1.0f;
    d.content_h = (lane.max.y - 1.0f) - d.content_top;
    return d;
}

// The body's fill, the name strip's and the waveform's colours: darker for a
// muted clip or under an automation view, see-through with transparency on.
struct Colors {
    imx::Color32 fill, strip, wave;
};
Colors colors_of(const Placed& d) {
    const model::Rgb base = d.clip.color.value_or(d.s.track.color);
    auto [fill, strip, wave] = theme::clip_colors(detail::opaque(base), d.selected);
    if (d.clip.muted || d.st.automation_view) {
        fill = fill.scaled(0.45f);
        wave = kMutedGrey;
    }
    if (d.st.transparency) fill = fill.scaled(0.55f);
    return {fill, strip, wave};
}

constexpr imx::Color32 kOutline = imx::Color32::from_rgb(10, 10, 10);

void body(const Placed& d, imx::Color32 fill) {
    d.painter.rect_filled(d.body, 2.0f, fill);
    d.painter.rect_stroke(d.body, 2.0f, {1.0f, kOutline}, imx::StrokeKind::Inside);
}

// The start of `form` that reaches `width` points in `f`, and the glyph past
// it: the toolkit lays a line out glyph by glyph from the left and the strip
// cuts the rest, so a name in a clip a few points wide lays out a glyph or
// two, not every one. Advances as the toolkit takes them (planes above the
// first draw as U+FFFD); 4 points spare for a glyph drawn left of its place.
std::string_view reaching(std::string_view form, detail::Font f, float width) {
    if (!f.font || !(f.font->FontSize > 0.0f)) return form;
    const float scale = (f.size > 0.0f ? f.size : f.font->FontSize * f.font->Scale) / f.font->FontSize;
    float x = 0.0f;
    for (std::size_t i = 0; i < form.size();) {
        if (x > width + 4.0f) return form.substr(0, i);
        const base::Utf8Char c = base::decode_utf8(form, i);
        const char32_t v = c.value > 0xFFFF ? U'\uFFFD' : c.value;
        x += f.font->GetCharAdvance(static_cast<ImWchar>(v)) * scale;
        i += c.length == 0 ? 1 : c.length;
    }
    return form;
}

void name_strip(const Placed& d, imx::Color32 strip) {
    if (!d.name_strip) return;
    const imx::Rect lane = d.s.lane;
    const imx::Rect sr{{d.bx0, lane.min.y + 1.0f}, {d.bx1, lane.min.y + 14.0f}};
    d.painter.rect_filled(sr, 2.0f, d.clip.muted ? kMutedGrey : strip, imx::Corners::Top);
    imx::Painter np = d.painter.with_clip(imx::Rect{{d.x0, lane.min.y + 1.0f}, {d.x1, lane.min.y + 14.0f}});
    const float text_x = std::max(d.x0, lane.min.x) + 4.0f;
    // A strip ending left of where the name starts (a clip of a few points
    // far zoomed out) shows none of it: no glyph reaches 2 points back.
    if (!(np.clip_rect().max.x > text_x - 2.0f)) return;
    const detail::Font font = detail::bold(d.s.fonts, 10.5f);
    detail::text_at(np, {text_x, lane.min.y + 7.5f}, detail::Anchor::LeftCenter,
                    reaching(names::on_screen(d.clip.name), font, np.clip_rect().max.x - text_x), rgb(12, 12, 12),
                    font);
}

// The waveform of an audio clip ("media offline" without its audio) or the
// notes of a MIDI clip.
void content(const Placed& d, const Colors& colors) {
    const auto& session = d.s.session;
    if (const auto* a = d.clip.content.audio()) {
        const std::shared_ptr<const model::SourceAudio> owner =
            d.s.waves ? session.pool.shared(a->source) : std::shared_ptr<const model::SourceAudio>{};
        const model::SourceAudio* audio = d.s.waves ? owner.get() : session.pool.find(a->source);
        if (!audio) {
            detail::text_at(d.painter, d.full_body.center().x > d.cut_hi || d.full_body.center().x < d.cut_lo
                                           ? imx::Vec2{(d.bx0 + d.bx1) * 0.5f, d.body.center().y}
                                           : d.full_body.center(),
                            detail::Anchor::Center, "media offline", rgb(220, 120, 120),
                            detail::proportional(d.s.fonts, 10.0f));
        } else {
            waveform(d.painter, d.f, d.st, *audio, owner, a->offset, d.x0, d.x1, d.content_top, d.content_h,
                     colors.wave, colors.fill);
        }
    } else if (const auto* m = d.clip.content.midi()) {
        notes(d.painter, d.f, *m->sequence, d.x0, d.x1, d.content_h, d.selected);
    }
}

// The clip gain over ±36 dB: the envelope with its points, else a flat line
// when the gain is not 0 dB or the lane shows clip gain.
void gain_line(const Placed& d) {
    const model::Clip& clip = d.clip;
    const imx::Rect lane = d.s.lane;
    if (!d.st.gain_line || !(d.content_h > 12.0f)) return;
    const auto y_of = [&](float db) {
        const float c = std::isnan(db) ? -36.0f : std::clamp(db, -36.0f, 36.0f);
        return (lane.max.y - 4.0f) - (c + 36.0f) / 72.0f * (d.content_h - 6.0f);
    };
    if (!clip.gain_env.empty()) {
        const auto& env = clip.gain_env;
        const auto x_of = [&](const model::GainPoint& g) { return d.f.x(sat_add(clip.start, g.at)); };
        // An envelope in position order (as every command keeps it) is cut to
        // the points in view and one on either side by halving; another order
        // (only from a file) is read whole. The painter then keeps what the
        // pixels show.
        auto from = env.begin(), to = env.end();
        if (std::is_sorted(env.begin(), env.end(), [](const auto& a, const auto& b) { return a.at < b.at; })) {
            from = std::partition_point(env.begin(), env.end(), [&](const auto& g) { return x_of(g) < d.cut_lo; });
            to = std::partition_point(from, env.end(), [&](const auto& g) { return !(x_of(g) > d.cut_hi); });
            if (from != env.begin()) --from;
            if (to != env.end()) ++to;
        }
        std::vector<imx::Vec2> pts;
        pts.reserve(static_cast<std::size_t>(to - from) + 2);
        pts.push_back({d.x0, y_of(clip.gain_db + env.front().db)});
        for (auto it = from; it != to; ++it) pts.push_back({x_of(*it), y_of(clip.gain_db + it->db)});
        pts.push_back({d.x1, y_of(clip.gain_db + env.back().db)});
        cut_line(d.painter, pts, d.cut_lo, d.cut_hi, {1.0f, kGainColor});
        // One point mark a pixel column: closer marks would cover each other.
        const auto columns = static_cast<std::size_t>(std::max(d.cut_hi - d.cut_lo, 0.0f)) + 1;
        std::vector<bool> marked(columns, false);
        for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
            if (!(pts[i].x >= d.cut_lo && pts[i].x <= d.cut_hi)) continue;
            const auto column = std::min(static_cast<std::size_t>(pts[i].x - d.cut_lo), columns - 1);
            if (marked[column]) continue;
            marked[column] = true;
            d.painter.circle_filled(pts[i], 2.5f, kGainColor);
        }
    } else if (std::abs(clip.gain_db) > 0.01f || d.s.track.view == "clip_gain") {
        const float y = y_of(clip.gain_db);
        d.painter.line({d.bx0, y}, {d.bx1, y}, {1.0f, kGainColor});
    }
}

// The small fader and the gain in dB at the bottom left of an audio clip wide
// and tall enough for it.
void gain_readout(const Placed& d) {
    const imx::Rect lane = d.s.lane;
    if (!(d.clip.content.audio() && !d.st.automation_view && lane.height() >= 30.0f &&
          std::min(d.f.x(d.end), lane.max.x) - std::max(d.x0, lane.min.x) >= 48.0f &&
          (d.st.gain_info || std::abs(d.clip.gain_db) > 0.01f)))
        return;
    const float L = std::max(d.x0, lane.min.x);
    const float B = lane.max.y;
    d.painter.line({L + 8.5f, B - 16.0f}, {L + 8.5f, B - 3.0f}, {1.0f, kReadout});
    d.painter.rect_filled(imx::Rect{{L + 4.0f, B - 9.0f}, {L + 13.0f, B - 6.0f}}, 1.0f, kReadout);
    detail::text_at(d.painter, {L + 16.0f, B - 9.5f}, detail::Anchor::LeftCenter, gain_text(d.clip.gain_db), kReadout,
                    detail::proportional(d.s.fonts, 9.5f));
}

// The fade-in curve with its line along the top, then the fade-out curve.
void fades(const Placed& d) {
    const model::Clip& clip = d.clip;
    const imx::Rect lane = d.s.lane;
    if (clip.fade_in.len >= 1) {
        const float xe = d.f.x(sat_add(clip.start, clip.fade_in.len));
        std::vector<imx::Vec2> pts;
        for (int i = 0; i <= 16; ++i) {
            const float t = static_cast<float>(i) / 16.0f;
            pts.push_back(
                {d.x0 + t * (xe - d.x0), (lane.max.y - 1.0f) - shape_value(clip.fade_in.shape, t) * d.content_h});
        }
        cut_line(d.painter, pts, d.cut_lo, d.cut_hi, {1.2f, kFadeColor});
        const float a = std::max(d.x0, d.cut_lo), b = std::min(xe, d.cut_hi);
        if (b > a) d.painter.line({a, d.content_top}, {b, d.content_top}, {1.0f, kFadeColor});
    }
    if (clip.fade_out.len >= 1) {
        const float xs = d.f.x(sat_add(d.end, -clip.fade_out.len));
        std::vector<imx::Vec2> pts;
        for (int i = 0; i <= 16; ++i) {
            const float t = static_cast<float>(i) / 16.0f;
            pts.push_back({xs + t * (d.x1 - xs),
                           (lane.max.y - 1.0f) - shape_value(clip.fade_out.shape, 1.0f - t) * d.content_h});
        }
        cut_line(d.painter, pts, d.cut_lo, d.cut_hi, {1.2f, kFadeColor});
    }
}

// Up to five stars at the right of the name strip.
void rating_stars(const Placed& d) {
    if (!(d.st.rating && d.name_strip && d.clip.rating > 0)) return;
    std::string stars;
    for (int i = 0; i < std::min<int>(d.clip.rating, 5); ++i) stars += "\u2605";
    detail::text_at(d.painter, {d.x1 - 18.0f, d.s.lane.min.y + 8.0f}, detail::Anchor::RightCenter, stars, kDark,
                    detail::proportional(d.s.fonts, 9.0f));
}

// A triangle at the bottom and a line up to the content's top.
void sync_point(const Placed& d) {
    if (!(d.st.sync_point && d.clip.sync_point >= 1)) return;
    const imx::Rect lane = d.s.lane;
    const float xs = d.f.x(sat_add(d.clip.start, d.clip.sync_point));
    if (xs >= d.cut_lo && xs <= d.cut_hi) {
        const imx::Vec2 tri[] = {{xs - 4.0f, lane.max.y - 2.0f}, {xs + 4.0f, lane.max.y - 2.0f}, {xs, lane.max.y - 8.0f}};
        d.painter.polygon_filled(tri, rgb(255, 255, 255));
        d.painter.line({xs, d.content_top}, {xs, lane.max.y - 1.0f}, {1.0f, kFadeColor});
    }
}

// The clip's start in the main counter's format, or its audio's original
// time as timecode, at the bottom left.
void time_stamp(const Placed& d) {
    const model::Clip& clip = d.clip;
    const auto& session = d.s.session;
    const imx::Rect lane = d.s.lane;
    std::optional<std::string> stamp;
    if (d.st.time_current) {
        stamp = time::format_position(clip.start, session.edit.main_counter, session.sample_rate.hz, session.tempo,
                                      session.frame_rate, session.timecode_start);
    } else if (d.st.time_original) {
        if (const auto* a = clip.content.audio()) {
            for (const auto& src : *session.sources)
                if (src.id == a->source) {
                    const auto ref = static_cast<std::int64_t>(
                        std::min<std::uint64_t>(src.time_reference, std::numeric_limits<std::int64_t>::max()));
                    stamp = time::format_position(sat_add(ref, a->offset), time::TimeFormat::Timecode,
                                                  session.sample_rate.hz, session.tempo, session.frame_rate, 0);
                    break;
                }
        }
    }
    if (stamp && lane.height() - 2.0f > 30.0f) {
        imx::Painter tp = d.painter.with_clip(d.full_body);
        detail::text_at(tp, {std::max(d.x0, lane.min.x) + 4.0f, lane.max.y - 8.0f}, detail::Anchor::LeftCenter,
                        *stamp, kDark, detail::proportional(d.s.fonts, 9.0f));
    }
}

// "FX" at the bottom right while the clip has effect settings.
void effects_badge(const Placed& d) {
    if (!d.st.effects) return;
    const std::string prefix = fmt::format("clip_fx.{}.", d.clip.id.value);
    const auto& values = *d.s.session.edit.values;
    auto it = values.lower_bound(prefix);
    if (it != values.end() && it->first.starts_with(prefix))
        detail::text_at(d.painter, {d.x1 - 6.0f, d.s.lane.max.y - 8.0f}, detail::Anchor::RightCenter, "FX",
                        rgb(250, 230, 120), detail::bold(d.s.fonts, 9.0f));
}

// A shadow over the part of the clip that later clips starting inside it
// cover.
void overlap_shadows(const Placed& d) {
    if (!d.st.overlaps) return;
    const model::Clip& clip = d.clip;
    const imx::Rect lane = d.s.lane;
    // In a playlist in start order the clips starting inside this one are
    // one run, found by halving rather than by reading every clip.
    const auto& all = d.s.playlist.clips;
    const auto from = d.s.by_start ? std::upper_bound(all.begin(), all.end(), clip.start,
                                                      [](std::int64_t v, const model::Clip& c) { return v < c.start; })
                                   : all.begin();
    for (auto it = from; it != all.end(); ++it) {
        const model::Clip& other = *it;
        if (d.s.by_start && other.start >= d.end) break;
        if (other.id == clip.id || !(other.start > clip.start && other.start < d.end)) continue;
        const float a = std::max(d.f.x(other.start), d.cut_lo);
        const float b = std::min(d.f.x(std::min(other.end(), d.end)), d.cut_hi);
        if (b > a)
            d.painter.rect_filled(imx::Rect{{a, lane.min.y + 1.0f}, {b, lane.max.y - 1.0f}}, 0.0f, rgba(0, 0, 0, 70));
    }
}

void padlock(const Placed& d) {
    if (d.clip.edit_locked || d.clip.time_locked)
        d.painter.padlock({d.x1 - 10.0f, d.s.lane.min.y + 8.0f}, 9.0f, rgb(255, 255, 255));
}

}  // namespace

bool covered_by_next(const ClipScene& s, const model::Clip& clip, const model::Clip& next) {
    // Only a clip whose drawing is its own 1-point column (its body, strip,
    // content and fades) and an opaque body over it qualify: a lock, stars,
    // a sync mark, the effects badge, an envelope or MIDI notes may reach past
    // that column, and a see-through body would let the clip show.
    const ClipStyle own = s.style ? ClipStyle{} : ClipStyle::of(s.session.edit, s.track);
    const ClipStyle& st = s.style ? *s.style : own;
    if (!s.by_start || st.transparency || st.automation_view || st.rating || st.sync_point || st.effects) return false;
    const auto plain = [](const model::Clip& c) {
        return !c.muted && !c.edit_locked && !c.time_locked && c.gain_env.empty() && c.content.audio();
    };
    if (!plain(clip) || !plain(next) || clip.color != next.color || next.start < clip.start) return false;
    const auto& edit = s.session.edit;
    const double spp = detail::view_spp(edit.zoom.samples_per_px);
    const float x0 = sample_x(s.lane.min.x, edit.zoom.scroll, spp, clip.start);
    const float x1 = sample_x(s.lane.min.x, edit.zoom.scroll, spp, clip.end());
    const float nx0 = sample_x(s.lane.min.x, edit.zoom.scroll, spp, next.start);
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(nx0)) return false;
    // The clip is drawn one point wide from x0, and the next body starts
    // within that point: all that differs is a sliver of one pixel.
    if (!(x1 - x0 <= 1.0f) || !(std::floor(nx0) == std::floor(x0))) return false;
    return is_selected(s, clip) == is_selected(s, next);
}

void draw_covered(imx::Painter& painter, const ClipScene& s, float x0, float x1) {
    const float lo = std::max(s.lane.min.x, painter.clip_rect().min.x) - kCutMargin;
    const float hi = std::min(s.lane.max.x, painter.clip_rect().max.x) + kCutMargin;
    const float a = std::max(x0, lo), b = std::min(x1, hi);
    if (b > a) painter.rect_filled(imx::Rect{{a, s.lane.min.y + 1.0f}, {b, s.lane.max.y - 1.0f}}, 0.0f, kOutline);
}

void draw_clip(imx::Painter& painter, const ClipScene& s, const model::Clip& clip) {
    const ClipStyle own = s.style ? ClipStyle{} : ClipStyle::of(s.session.edit, s.track);
    const ClipStyle& st = s.style ? *s.style : own;
    const std::optional<Placed> placed = place(painter, s, st, clip);
    if (!placed) return;
    const Placed& d = *placed;
    const Colors colors = colors_of(d);
    body(d, colors.fill);
    name_strip(d, colors.strip);
    content(d, colors);
    gain_line(d);
    gain_readout(d);
    fades(d);
    rating_stars(d);
    sync_point(d);
    time_stamp(d);
    effects_badge(d);
    overlap_shadows(d);
    padlock(d);
}

}  // namespace quorvane::gui::edit_window

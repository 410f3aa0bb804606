/*
 * Mixes audio clips into channel buffers and runs a clip's own EQ, compressor and gain.
 * `render_clip` adds one clip to the output; `render_clips` calls it for each audible audio clip
 * of a track's active playlist. Clips without effects go straight into the result, while the
 * others are rendered apart, sent through a `ClipFx` in chunks and then added. Effect settings sit
 * in a key-ordered store, where `visit_settings` walks the entries sharing the clip's prefix and
 * `configure_chain` turns them into processors and a gain.
 */
#include "mix/clips.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dsp/catalog.h"
#include "mix/lanes.h"
#include "mix/views.h"
#include "base/numeric.h"

namespace quorvane::mix {
namespace {

using base::sat_add;
using base::sat_sub;

constexpr std::int64_t kI64Max = base::kI64Max;

// Caps at the signed maximum; a plain cast of a larger count would turn negative and make the
// block end before it starts.
std::int64_t frames_as_i64(std::uint64_t frames) noexcept {
    return frames > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(frames);
}

// Reads silence outside the source, so a clip may reach past either end of it and interpolation
// may ask for the sample after the last.
inline float sample_at(const std::vector<float>& src, std::int64_t index) noexcept {
    if (index < 0 || static_cast<std::uint64_t>(index) >= src.size()) return 0.0f;
    return src[static_cast<std::size_t>(index)];
}

// Walks the clip's settings in key order: fn(name, value). Nothing when the
// store is empty, the clip has no setting or its bypass flag is set.
template <class Fn>
bool visit_settings(const model::Session& session, model::ClipId clip, Fn&& fn) {
    const auto& values = *session.edit.values;
    if (values.empty()) return false;
    std::array<char, 48> buf;
    const std::string_view prefix = clip_fx_prefix(clip, buf);
    // Keys with the same prefix are neighbours, so the first key not below the prefix decides
    // whether there are any. The prefix's final dot keeps clip 1 from matching the keys of clip
    // 12.
    auto it = values.lower_bound(prefix);
    if (it == values.end() || !std::string_view(it->first).starts_with(prefix)) return false;
    char flag_buf[64];
    const auto r = fmt::format_to_n(flag_buf, sizeof flag_buf, "clip_fx.bypass.{}", clip.value);
    if (session.edit.flags->contains(std::string_view(flag_buf, r.size))) return false;
    for (; it != values.end(); ++it) {
        const std::string_view key = it->first;
        if (!key.starts_with(prefix)) break;
        std::string_view name = key.substr(prefix.size());
        // A cut inside a multi-byte character gives no name.
        if (!name.empty() && (static_cast<unsigned char>(name.front()) & 0xC0) == 0x80) name = {};
        // An empty name is still passed on: `clip_fx_params` lists it, while `configure_chain`
        // matches it to nothing.
        fn(name, static_cast<float>(it->second));
    }
    return true;
}

// With a list given, the move leaves `p` null and the reset frees nothing; without one, the reset
// destroys the processor. `push_back` can allocate, so a caller that must not allocate has to
// reserve room beforehand.
void drop(std::unique_ptr<dsp::Plugin>& p, std::vector<std::unique_ptr<dsp::Plugin>>* dropped) {
    if (!p) return;
    if (dropped != nullptr) dropped->push_back(std::move(p));
    p.reset();
}

// Returns null when `instantiate` yields nothing. `hand_over` and `process` both skip a null
// processor, so the chain then runs without it.
std::unique_ptr<dsp::Plugin> make_fx(std::string_view id, float rate, std::size_t channels) {
    auto p = dsp::instantiate(id);
    if (!p) return nullptr;
    p->prepare(48000.0f, 1024, 2);
    p->prepare(rate, 16384, std::max<std::size_t>(channels, 1));
    return p;
}

void hand_over(dsp::Plugin* p, std::string_view id, float value) {
    if (p == nullptr) return;
    const auto current = p->param(id);
    // An unchanged value is not set again, so configuring repeatedly with the same settings does
    // not disturb the processor. If `param` returns no value, the new one is handed over anyway.
    if (current && *current == value) return;
    p->set_param(id, value);
}

// Calls `each` twice, so it must yield the same settings both times: the first pass finds which
// processors are needed, the second hands them values, which requires that they exist by then. If
// `each` yields nothing, as for a bypassed clip, both processors are dropped and the gain stays at
// 0 dB.
template <class Each>
void configure_chain(ClipFx& fx, Each&& each, std::vector<std::unique_ptr<dsp::Plugin>>* dropped) {
    fx.gain_db = 0.0f;
    bool need_eq = false, need_comp = false;
    each([&](std::string_view name, float) {
        need_eq = need_eq || name.starts_with("eq.");
        need_comp = need_comp || name.starts_with("comp.");
    });
    // An existing processor is kept, not rebuilt. `sample_rate` and `channels` are used only on
    // creation, so set them before the first configure.
    if (!need_eq) drop(fx.eq, dropped);
    else if (!fx.eq) fx.eq = make_fx("eq_7band", fx.sample_rate, fx.channels);
    if (!need_comp) drop(fx.comp, dropped);
    else if (!fx.comp) fx.comp = make_fx("compressor", fx.sample_rate, fx.channels);
    each([&](std::string_view name, float value) {
        if (name.starts_with("eq.")) hand_over(fx.eq.get(), name.substr(3), value);
        else if (name.starts_with("comp.")) hand_over(fx.comp.get(), name.substr(5), value);
        else if (name == "gain") fx.gain_db = value;
    });
}

}  // namespace

std::string_view clip_fx_prefix(model::ClipId clip, std::span<char, 48> buf) noexcept {
    // `format_to_n` reports the untruncated length, so the text has to fit. A 64-bit id needs at
    // most 8 + 20 + 1 = 29 of the 48 characters. The returned view points into `buf` and is valid
    // only as long as it is.
    const auto r = fmt::format_to_n(buf.data(), buf.size(), "clip_fx.{}.", clip.value);
    return std::string_view(buf.data(), r.size);
}

void render_clip(const model::SourcePool& pool, const model::Clip& clip, std::int64_t pos, std::uint64_t frames,
                 std::span<Buffer> out) noexcept {
    const auto* content = clip.content.audio();
    if (content == nullptr || pool.empty() || out.empty()) return;
    const std::int64_t clip_end = sat_add(clip.start, clip.length);
    const std::int64_t block_end = sat_add(pos, frames_as_i64(frames));
    const std::int64_t first = std::max(clip.start, pos);
    const std::int64_t last = std::min(block_end, clip_end);
    if (!(first < last)) return;
    // Turns the overlap into offsets within the block. A clip at 1000 with length 500 and a block
    // of 256 frames at 900 overlap from 1000 to 1156, giving `i0` 100 and `i1` 256.
    const std::uint64_t i0 = static_cast<std::uint64_t>(std::max<std::int64_t>(sat_sub(first, pos), 0));
    const std::uint64_t i1 = std::min<std::uint64_t>(
        frames, static_cast<std::uint64_t>(std::max<std::int64_t>(sat_sub(last, pos), 0)));
    const model::SourceAudio* audio = pool.find(content->source);
    if (audio == nullptr) return;
    const auto& src = audio->audio().channels;
    if (src.empty()) return;
    const std::size_t m = src.size();
    double stretch = clip.stretch;
    // A zero, negative or non-finite stretch counts as 1, which keeps the division by `stretch`
    // below valid.
    if (!(std::isfinite(stretch) && stretch > 0.0)) stretch = 1.0;
    const bool exact = std::fabs(stretch - 1.0) < 1e-9;
    const std::int64_t offset = content->offset;

    // Gain is evaluated only at the first and last sample of each run of up to 32 and is linear in
    // between, which spares a `gain_at` call per sample.
    for (std::uint64_t c = i0; c < i1; c += 32) {
        const std::uint64_t e = std::min<std::uint64_t>(i1, c + 32);
        const std::int64_t at_c = sat_sub(sat_add(pos, static_cast<std::int64_t>(c)), clip.start);
        const std::int64_t at_e =
            std::min(clip.length, sat_sub(sat_add(pos, static_cast<std::int64_t>(e - 1)), clip.start));
        const float g0 = clip.gain_at(at_c);
        const float g1 = clip.gain_at(at_e);
        // Dividing by the run length minus one makes the last sample reach `g1`: 32 samples divide
        // by 31. The minimum of 1 avoids 0 / 0 in a run of one sample.
        const float span_len = static_cast<float>(std::max<std::uint64_t>(e - c - 1, 1));
        for (std::size_t k = 0; k < out.size(); ++k) {
            const auto& s = src[k % m];
            auto& o = out[k];
            // Unstretched with the source and the output covering the whole
            // run: no per-sample index checks, four samples at a time.
            const std::int64_t from = sat_add(offset, at_c);
            const std::uint64_t run = e - c;
            // `from` is compared with the size before the subtraction, which is unsigned and would
            // otherwise wrap to a huge number and let the run through.
            if (exact && from >= 0 && static_cast<std::uint64_t>(from) <= s.size() &&
                run <= s.size() - static_cast<std::uint64_t>(from) && e <= o.size()) {
                const float* in = s.data() + from;
                float* dst = o.data() + c;
                const lanes::F4 a = lanes::splat(g0), d = lanes::splat(g1 - g0), len = lanes::splat(span_len);
                std::uint64_t j = 0;
                // A run of 30 does 28 samples here and the last 2 in the scalar loop. Both must
                // use the same gain formula, or the gain would jump between them.
                for (; j + 4 <= run; j += 4)
                    lanes::store(dst + j, lanes::load(dst + j) + (a + d * lanes::ramp(j) / len) * lanes::load(in + j));
                for (; j < run; ++j) dst[j] += (g0 + (g1 - g0) * static_cast<float>(j) / span_len) * in[j];
                continue;
            }
            for (std::uint64_t j = 0; j < e - c; ++j) {
                const std::uint64_t i = c + j;
                // An output buffer shorter than the block receives only the samples that fit.
                if (i >= o.size()) break;
                const std::int64_t r = sat_add(at_c, static_cast<std::int64_t>(j));
                float value;
                if (exact) {
                    value = sample_at(s, sat_add(offset, r));
                } else {
                    // The offset counts source samples, so it is added after the division. With r
                    // 3, stretch 2 and offset 100, p is 101.5 and the value lies halfway between
                    // source samples 101 and 102.
                    const double p = static_cast<double>(r) / stretch + static_cast<double>(offset);
                    // Rounding down, not toward zero, keeps the fraction within 0 to 1 for
                    // negative positions too: -0.5 gives q -1 and fraction 0.5.
                    const std::int64_t q = base::saturating_floor(p);
                    const float a = sample_at(s, q);
                    const float b = sample_at(s, sat_add(q, 1));
                    value = a + (b - a) * static_cast<float>(p - static_cast<double>(q));
                }
                const float gain = g0 + (g1 - g0) * static_cast<float>(j) / span_len;
                o[static_cast<std::size_t>(i)] += gain * value;
            }
        }
    }
}

// Repeats the opening checks of `visit_settings`, so change both together; `render_clips` relies
// on this answer to choose between the direct path and the effect chain.
bool has_clip_fx(const model::Session& session, model::ClipId clip) noexcept {
    const auto& values = *session.edit.values;
    if (values.empty()) return false;
    std::array<char, 48> buf;
    const std::string_view prefix = clip_fx_prefix(clip, buf);
    const auto it = values.lower_bound(prefix);
    if (it == values.end() || !std::string_view(it->first).starts_with(prefix)) return false;
    char flag_buf[64];
    const auto r = fmt::format_to_n(flag_buf, sizeof flag_buf, "clip_fx.bypass.{}", clip.value);
    return !session.edit.flags->contains(std::string_view(flag_buf, r.size));
}

std::optional<std::vector<std::pair<std::string, float>>> clip_fx_params(const model::Session& session,
                                                                         model::ClipId clip) {
    std::vector<std::pair<std::string, float>> out;
    // A true result means at least one entry was visited, so a returned list is never empty.
    if (!visit_settings(session, clip, [&](std::string_view name, float v) { out.emplace_back(name, v); }))
        return std::nullopt;
    return out;
}

void ClipFx::configure(const model::Session& session, model::ClipId clip,
                       std::vector<std::unique_ptr<dsp::Plugin>>* dropped) {
    // The result of `visit_settings` can be ignored: when it visits nothing, `configure_chain`
    // empties the chain.
    configure_chain(*this, [&](auto&& fn) { visit_settings(session, clip, fn); }, dropped);
}

void ClipFx::configure(std::span<const std::pair<std::string, float>> settings,
                       std::vector<std::unique_ptr<dsp::Plugin>>* dropped) {
    configure_chain(
        *this,
        [&](auto&& fn) {
            // Settings apply in list order, so for a repeated name the last value stands.
            for (const auto& [name, value] : settings) fn(std::string_view(name), value);
        },
        dropped);
}

float ClipFx::gain() const noexcept {
    if (gain_db <= -144.0f) return 0.0f;
    // For example, -20 dB gives 0.1. The cap at 200 dB limits the factor to 10^10, well within a
    // float.
    return static_cast<float>(std::pow(10.0, static_cast<double>(std::min(gain_db, 200.0f)) / 20.0));
}

void ClipFx::process(std::span<Buffer> bufs, std::size_t frames) noexcept {
    const ChannelViews views(bufs);
    // Both processors work on the same buffers, so the compressor hears the equalized signal and
    // the gain comes last.
    if (eq) eq->process(views.buffers(), frames);
    if (comp) comp->process(views.buffers(), frames);
    if (std::fabs(gain_db) > 1e-6f) {
        const float g = gain();
        for (auto& b : bufs) {
            const std::size_t n = std::min(frames, b.size());
            for (std::size_t i = 0; i < n; ++i) b[i] *= g;
        }
    }
}

Channels render_clips(const model::Session& session, model::TrackId track_id, std::int64_t start, std::int64_t end) {
    const model::Track* track = session.track(track_id);
    if (track == nullptr) return {};
    std::size_t n;
    if (track->format.is_ambisonic()) {
        const std::size_t m = std::clamp<std::size_t>(track->format.order(), 1, 7);
        // Order 1 gives 4 channels and order 3 gives 16; the clamp limits the count to 64.
        n = (m + 1) * (m + 1);
    } else {
        n = track->format.channels();
    }
    n = std::max<std::size_t>(n, 1);
    const std::int64_t range = std::max<std::int64_t>(0, sat_sub(end, start));
    // Limits the result to 2^29 samples over all channels, which is 2 GiB of floats. With two
    // channels, a range beyond 268435456 frames is cut short. A reversed range gives length 0.
    const std::size_t len = std::min<std::size_t>((std::size_t{1} << 29) / n, static_cast<std::uint64_t>(range));
    Channels result(n, Buffer(len, 0.0f));
    const model::Playlist* playlist = track->active();
    // A track without an active playlist gives silence of the full size, unlike an unknown track,
    // which gives no channels.
    if (playlist == nullptr) return result;
    constexpr std::size_t kChunk = 4096;
    for (const auto& clip : playlist->clips) {
        if (clip.muted || clip.content.audio() == nullptr) continue;
        if (!has_clip_fx(session, clip.id)) {
            render_clip(session.pool, clip, start, len, result);
            continue;
        }
        // The chain changes its buffers in place, so the clip needs its own; processing `result`
        // would also affect the clips already mixed there.
        Channels dry(n, Buffer(len, 0.0f));
        render_clip(session.pool, clip, start, len, dry);
        ClipFx fx;
        fx.channels = n;
        fx.sample_rate = static_cast<float>(session.sample_rate.hz);
        fx.configure(session, clip.id);
        Channels chunk(n);
        // The same `fx` serves every chunk, so processor state carries on from one to the next. A
        // length of 10000 is processed as 4096, 4096 and 1808 frames.
        for (std::size_t off = 0; off < len; off += kChunk) {
            const std::size_t cn = std::min(kChunk, len - off);
            for (std::size_t ch = 0; ch < n; ++ch) {
                if (dry[ch].size() >= off + cn) chunk[ch].assign(dry[ch].begin() + off, dry[ch].begin() + off + cn);
                else chunk[ch].clear();
            }
            fx.process(chunk, cn);
            for (std::size_t ch = 0; ch < std::min(chunk.size(), n); ++ch) {
                if (result[ch].size() < off + chunk[ch].size()) continue;
                for (std::size_t i = 0; i < chunk[ch].size(); ++i) result[ch][off + i] += chunk[ch][i];
            }
        }
    }
    return result;
}

}  // namespace quorvane::mix

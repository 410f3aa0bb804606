// "renderbay.process": built-in offline operations and processors applied to
// whole clips. Names, parameters, the clip list and the processor are checked
// before anything changes; a failure later on puts the whole run back.
#include "engine/cmd/renderbay.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "base/utf8.h"
#include "dsp/catalog.h"
#include "dsp/offline.h"
#include "dsp/offline_process.h"
#include "engine/cmd/more_util.h"
#include "engine/cmd/params.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::renderbay {

namespace {

// Turns a request into a process name and a list of finite float parameters, then walks the
// requested clips in order. An audio clip is rendered raw by the mix engine, passed through apply,
// stored as a new source and replaced by a clip that plays this source from its start. The kind
// picked by kind_of decides both the branch taken in apply and whether the clip keeps its gain.
// Later clips are looked up in the session as earlier replacements left it, so the walk must be
// told of each one.
constexpr std::string_view kMixEngine = "the mix engine";
// A name listed here skips the catalog lookup in process. "dc_offset_removal" has no branch in
// kind_of, so it runs as a Processor and still has to pass the instantiate check.
constexpr std::string_view kOperations[] = {"gain",      "invert",   "reverse",     "normalize",        "duplicate",
                                            "varispeed", "pitch_shift", "time_stretch", "dc_offset_removal"};

using Params = std::vector<std::pair<std::string, float>>;

// The first match wins. An empty result keeps a missing parameter apart from one given as 0, which
// kind_of relies on for "gain".
std::optional<float> param(const Params& params, std::string_view key) {
    for (const auto& [k, v] : params)
        if (k == key) return v;
    return std::nullopt;
}

// Gain in dB as a factor: at most +96 dB, and -144 dB or lower is silence.
double gain_factor(float db) {
    // NaN would pass the comparison and the std::min below and spoil every sample, so it counts as
    // 0 dB, a factor of 1.
    if (std::isnan(db)) db = 0.0f;
    if (db <= -144.0f) return 0.0;
    // The cap comes before the division by 20: +200 dB is taken as 96 and gives about 63096, while
    // -6 dB gives about 0.5.
    return std::pow(10.0, std::min(static_cast<double>(db), 96.0) / 20.0);
}

enum class Kind { Gain, Invert, Reverse, Normalize, Duplicate, TimeStretch, PitchShift, Varispeed, Processor };

// "gain" is a plain multiplication only when "db" is given; without it the name goes to the
// processor called "gain", along with whatever other parameters were passed.
Kind kind_of(std::string_view name, const Params& params) {
    if (name == "gain") return param(params, "db") ? Kind::Gain : Kind::Processor;
    if (name == "invert") return Kind::Invert;
    if (name == "reverse") return Kind::Reverse;
    if (name == "normalize") return Kind::Normalize;
    if (name == "duplicate") return Kind::Duplicate;
    if (name == "time_stretch") return Kind::TimeStretch;
    if (name == "pitch_shift") return Kind::PitchShift;
    if (name == "varispeed") return Kind::Varispeed;
    return Kind::Processor;
}

// Owns the audio it is given: the in-place branches hand the same buffers back, while stretch,
// pitch shift and varispeed return new ones. The length may differ afterwards, so the caller
// measures the result instead of reusing the old length.
dsp::offline::Channels apply(Kind kind, std::string_view name, const Params& params, dsp::offline::Channels audio,
                             std::uint32_t rate) {
    const auto sr = static_cast<float>(rate);
    switch (kind) {
        case Kind::Gain: {
            // The dereference holds because kind_of yields Gain only when "db" is present.
            const auto factor = static_cast<float>(gain_factor(*param(params, "db")));
            for (auto& c : audio)
                for (auto& s : c) s *= factor;
            return audio;
        }
        case Kind::Invert:
            for (auto& c : audio)
                for (auto& s : c) s = -s;
            return audio;
        case Kind::Reverse:
            for (auto& c : audio) std::reverse(c.begin(), c.end());
            return audio;
        case Kind::Normalize:
            dsp::offline::normalize(audio, false, param(params, "target_db").value_or(-0.1f));
            return audio;
        case Kind::Duplicate: return audio;
        case Kind::TimeStretch: {
            // Values out of range are pulled in, not refused: 10 becomes 4 and 0 becomes 0.25, so
            // a zero ratio never reaches the stretcher.
            const double ratio = std::clamp(param(params, "ratio").value_or(1.0f), 0.25f, 4.0f);
            return dsp::offline::time_stretch(audio, ratio, sr);
        }
        case Kind::PitchShift: {
            const float semitones = std::clamp(param(params, "semitones").value_or(0.0f), -24.0f, 24.0f);
            return dsp::offline::pitch_shift(audio, semitones, sr);
        }
        case Kind::Varispeed: {
            const double speed = std::clamp(param(params, "speed").value_or(1.0f), 0.25f, 4.0f);
            // Resampling to rate / speed and then playing at the old rate changes speed and pitch
            // together: at 48000 Hz a speed of 2 gives 24000, about half the frames and an octave
            // up. The lower bound of 1 keeps a very low rate from rounding to zero.
            const std::int64_t to = std::max<std::int64_t>(base::saturating_round(static_cast<double>(rate) / speed), 1);
            return dsp::offline::resample(audio, rate, static_cast<std::uint32_t>(to));
        }
        case Kind::Processor: {
            // Created once up front already, so this cannot come back empty.
            auto processor = dsp::instantiate(name);
            // Even a render without channels is prepared as one channel, never as zero.
            processor->prepare(sr, 1024, std::max<std::size_t>(audio.size(), 1));
            for (const auto& [k, v] : params) processor->set_param(k, v);
            dsp::offline::apply_plugin(audio, *processor, sr);
            return audio;
        }
    }
    return audio;
}

// The longest channel decides: channels of 100 and 96 frames give 100, and process pads the
// shorter one with silence. No channels at all gives 0.
std::size_t frames_of(const dsp::offline::Channels& audio) {
    std::size_t n = 0;
    for (const auto& c : audio) n = std::max(n, c.size());
    return n;
}

// Clips that have no place any more, hold no audio or render to nothing are passed over without an
// error, so `processed` can be lower than the number of ids, even 0.
CommandResult process(Engine& engine, std::string_view id, const json::Value& params) {
    std::string name;
    // "process" wins when both keys hold text; if it holds anything else, "plugin" is tried.
    if (params.is_object() && params.contains("process") && params["process"].is_string()) {
        name = params["process"].get<std::string>();
    } else if (params.is_object() && params.contains("plugin") && params["plugin"].is_string()) {
        name = params["plugin"].get<std::string>();
    } else {
        return std::unexpected(bad(id, "`process` required"));
    }
    Params values;
    if (params.is_object() && params.contains("params") && params["params"].is_object()) {
        const auto& p = params["params"];
        for (auto it = p.begin(); it != p.end(); ++it) {
            // Entries that are not finite numbers are dropped silently, so the default applies: a
            // "ratio" given as the text "2" leaves the ratio at 1.
            if (!it->is_number()) continue;
            const double v = it->get<double>();
            if (std::isfinite(v)) values.emplace_back(it.key(), static_cast<float>(v));
        }
    }
    const bool operation = std::find(std::begin(kOperations), std::end(kOperations), name) != std::end(kOperations);
    if (!operation && dsp::plugin_info(name) == nullptr)
        return std::unexpected(bad(id, fmt::format("unknown process `{}`", name)));
    const auto ids = clip_ids_param(engine, params);
    if (ids.empty()) return std::unexpected(bad(id, "select audio clips first"));
    const Kind kind = kind_of(name, values);
    // This trial instance is thrown away; apply makes a new one per clip, so no processor state
    // runs from one clip into the next.
    if (kind == Kind::Processor && dsp::instantiate(name) == nullptr)
        return std::unexpected(bad(id, fmt::format("cannot create `{}`", name)));
    auto mix = need(engine.services.mix, id, kMixEngine);
    if (!mix) return std::unexpected(mix.error());
    const std::string suffix = short_name(name);
    // The render leaves out the clip's gain and envelope, so these two kinds keep both on the
    // replacement. For the other kinds it starts at 0 dB with no envelope.
    const bool keeps_gain = kind == Kind::Duplicate || kind == Kind::Invert;

    std::int64_t processed = 0;
    ReplacingWalk walk(engine.session(), ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const model::ClipId clip_id = ids[i];
        const model::Session& now = engine.session();
        const auto place = walk.place(i);
        if (!place) continue;
        const ClipHit hit = std::make_pair(&track_at(now, *place), &clip_at(now, *place));
        if (hit->second->content.audio() == nullptr) continue;
        const model::TrackId track = hit->first->id;
        // A copy, because `hit` points into the session, which is changed further down while the
        // clip's old values are still needed.
        const model::Clip original = *hit->second;

        // A private copy whose track plays this clip alone, raw.
        model::Session copy = now;
        model::Clip raw = original;
        // The replacement keeps its fades, so rendering them into the audio as well would apply
        // them twice.
        raw.fade_in = edit::kNoFade;
        raw.fade_out = edit::kNoFade;
        raw.gain_db = 0.0f;
        raw.gain_env.clear();
        if (auto* handle = copy.tracks.find_mut(track)) handle->mut().active_mut()->clips = {raw};
        const std::uint32_t rate = sample_rate_of(now);
        auto audio = (*mix)->render_clips(copy, track, original.start, original.end());
        audio = apply(kind, name, values, std::move(audio), rate);
        const std::size_t frames = frames_of(audio);
        // Tested before a source is added, so an empty render leaves no stray source behind.
        if (audio.empty() || frames == 0) continue;
        for (auto& c : audio) c.resize(frames, 0.0f);

        const std::string clip_name = fmt::format("{}-{}", original.name, suffix);
        audio_io::AudioBuffer buffer;
        buffer.channels = std::move(audio);
        buffer.sample_rate = rate;
        auto& session = engine.session_mut();
        const auto source = io::add_source(session, clip_name, std::move(buffer), std::nullopt,
                                           audio_io::FileFormat::Wav);

        model::Clip replacement = original;
        replacement.name = clip_name;
        replacement.content = model::AudioContent{source, 0};
        // The start stays and the end moves with the result: 48000 frames at varispeed 2 become
        // about 24000.
        replacement.length = static_cast<std::int64_t>(frames);
        // The clip was rendered over its range on the timeline, so its stretch is already in the
        // frames and must not act again.
        replacement.stretch = 1.0;
        // A result shorter than the fades would leave them past the clip.
        replacement.fade_in.len = std::min(replacement.fade_in.len, replacement.length);
        replacement.fade_out.len = std::min(replacement.fade_out.len, replacement.length);
        if (!keeps_gain) {
            replacement.gain_db = 0.0f;
            replacement.gain_env.clear();
        }
        if (auto replaced = more_util::replace_clip(session, track, clip_id, std::move(replacement)); !replaced)
            return std::unexpected(replaced.error());
        ++processed;
        walk.replaced(session, i);
    }
    json::Value out = json::Value::object();
    out["processed"] = processed;
    out["process"] = name;
    return out;
}

}  // namespace

// "dc_offset_removal" gives "dc", "offs" and "remo", joined and cut to "dcoffsre". A name without
// '_' is a single piece, and empty pieces between doubled underscores add nothing.
std::string short_name(std::string_view process) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = process.find('_', from);
        const std::string_view piece = process.substr(from, cut == std::string_view::npos ? std::string_view::npos
                                                                                           : cut - from);
        out += base::first_chars(piece, 4);
        if (cut == std::string_view::npos) break;
        from = cut + 1;
    }
    return std::string(base::first_chars(out, 8));
}

std::span<const Binding> handlers() {
    // Static, because the returned span only points at the list.
    static constexpr Binding list[] = {
        {"renderbay.process", process},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::renderbay

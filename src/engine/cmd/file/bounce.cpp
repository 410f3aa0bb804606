// The mix bounce. Every parameter is read before the render starts, so a
// parameter error writes no file.
#include "engine/cmd/file/bounce.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/renders/render.h"
#include "engine/io/save.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::file {

namespace {

constexpr std::string_view kMixEngine = "the mix engine";

// Renders the whole file into memory and only then writes it, so a failed render leaves the target
// path untouched.
CommandResult bounce(Engine& engine, std::string_view id, const json::Value& params) {
    const auto path = string_param(params, "path");
    if (!path) return std::unexpected(bad(id, "`path` required"));
    auto range = render_range_param(engine, id, params);
    if (!range) return std::unexpected(range.error());
    const std::int64_t start = range->start;
    const std::int64_t end = range->end;

    // `format` wins over the extension, and wav is used when neither is present. The path is not
    // adjusted: "mix.flac" with format "wav" holds wav data.
    std::string format_text = io::file_extension(*path).value_or("wav");
    if (auto f = string_param(params, "format")) format_text = *f;
    const auto format = audio_io::encode_format_for(format_text);
    if (!format)
        return std::unexpected(
            bad(id, fmt::format("cannot write `{}` files (supported: {})", format_text, "wav, aif, aiff, flac")));

    audio_io::EncodeOptions options;
    options.format = *format;
    options.pcm = bit_depth_param(params);
    options.dither = bool_or(params, "dither", true);
    const bool normalize = bool_or(params, "normalize", false);
    auto fold = fold_down_param(params, id);
    if (!fold) return std::unexpected(fold.error());

    // Left empty for the main mix, which is what an absent or blank `source` or "main" in any case
    // means.
    std::optional<model::BusId> bus;
    if (auto source = string_param(params, "source")) {
        const std::string_view name = base::ascii_trim(*source);
        if (!name.empty() && !base::iequals(name, "main")) {
            const model::Bus* b = engine.session().bus_by_name(name);
            if (b == nullptr) return std::unexpected(bad(id, fmt::format("unknown bus `{}`", name)));
            bus = b->id;
        }
    }
    auto renderer = need(engine.services.mix, id, kMixEngine);
    if (!renderer) return std::unexpected(renderer.error());

    auto result = renders::bounce_source(engine, **renderer, start, end, options, normalize, *fold, bus);
    if (!result) return std::unexpected(result.error());
    auto written = io::write_file(std::filesystem::path(*path), result->bytes);
    if (!written) return std::unexpected(written.error());

    // JSON has no number for infinity or NaN, so a level that is not finite is answered as null.
    const auto level = [](float v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); };
    json::Value out = json::Value::object();
    out["path"] = *path;
    out["bytes"] = result->bytes.size();
    // Worked out from the requested range, not from the rendered bytes.
    out["seconds"] = static_cast<double>(base::sat_sub(end, start)) / sample_rate_of(engine.session());
    out["peak_db"] = level(result->peak_db);
    out["lufs"] = level(result->lufs);
    out["true_peak_db"] = level(result->true_peak_db);
    return out;
}

}  // namespace

// The text is trimmed first, so " Stereo " folds down and a text of blanks counts as empty.
Read<bool> fold_down_param(const json::Value& params, std::string_view id) {
    const auto text = string_param(params, "fold_down");
    if (!text) return false;
    const std::string_view value = base::ascii_trim(*text);
    if (base::iequals(value, "stereo")) return true;
    if (value.empty() || value == "none") return false;
    return std::unexpected(bad(id, fmt::format("unknown fold_down `{}` (use \"stereo\")", value)));
}

audio_io::PcmFormat bit_depth_param(const json::Value& params) {
    // The key must be known to exist before it is indexed, because indexing a constant JSON object
    // by an absent key is undefined.
    if (!params.is_object() || !params.contains("bit_depth")) return audio_io::PcmFormat::Int24;
    // The number 16 and the text "16" are alike.
    std::string depth = params["bit_depth"].dump();
    // A dumped text carries its quotes, so they are stripped before comparing. The number 16.0
    // dumps as "16.0", matches nothing below and gives 24-bit.
    if (depth.size() >= 2 && depth.front() == '"' && depth.back() == '"') depth = depth.substr(1, depth.size() - 2);
    if (depth == "16") return audio_io::PcmFormat::Int16;
    if (depth == "32" || depth == "32f") return audio_io::PcmFormat::Float32;
    return audio_io::PcmFormat::Int24;
}

// The list is static because the returned span only points at it.
std::span<const Binding> bounce_handlers() {
    static const Binding list[] = {
        {"file.bounce_mix", bounce},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::file

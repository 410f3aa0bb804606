// Event operations on the notes of MIDI clips as a batch: quantize,
// transpose, velocity, duration and duplicate removal, one added note, and the
// request to silence every sounding note. The note arithmetic is the MIDI
// library's; here the parameters become the operation and the clips are chosen.
#include "engine/cmd/event/event.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "engine/cmd/notes.h"
#include "engine/cmd/params.h"
#include "engine/engine.h"
#include "engine/session_access.h"
#include "midi/ops.h"

namespace quorvane::engine::cmd::event {

namespace {

using notes::integer;
using notes::real;
using notes::rounded;
using notes::whole;

// The randomising modes take it; none of the operations built here uses
// randomness, so it only keeps every run of a command identical.
constexpr std::uint64_t kSeed = 0x5eed50dc4af70001ull;

constexpr std::int64_t kDefaultGrid = 240;
constexpr std::int64_t kLongestGrid = 15360;

std::int64_t grid_of_text(std::string_view text) {
    struct Entry {
        std::string_view text;
        std::int64_t ticks;
    };
    static constexpr Entry table[] = {
        {"1", 3840},    {"1/1", 3840},   {"bar", 3840},  {"1/2", 1920},  {"1/4", 960}, {"1/8", 480},
        {"1/8t", 320},  {"1/16", 240},   {"1/16t", 160}, {"1/32", 120},  {"1/64", 60},
    };
    const auto key = base::ascii_trim(text);
    for (const auto& e : table)
        if (e.text == key) return e.ticks;
    return kDefaultGrid;
}

std::int64_t grid_param(const json::Value& params) {
    if (!params.is_object()) return kDefaultGrid;
    auto it = params.find("grid");
    if (it == params.end()) return kDefaultGrid;
    if (it->is_string()) return grid_of_text(it->get_ref<const std::string&>());
    if (auto n = integer(params, "grid")) return std::clamp<std::int64_t>(*n, 1, kLongestGrid);
    return kDefaultGrid;
}

// A percentage as a 0..1 fraction; `fallback` when absent or not finite.
float fraction_param(const json::Value& params, std::string_view key, float fallback) {
    auto v = real(params, key);
    if (!v || !std::isfinite(*v)) return fallback;
    return static_cast<float>(std::clamp(*v / 100.0, 0.0, 1.0));
}

float float_in(double v, float lo, float hi) { return std::clamp(static_cast<float>(v), lo, hi); }

json::Value count_answer(std::string_view key, std::size_t n) {
    json::Value out = json::Value::object();
    out[std::string(key)] = n;
    return out;
}

// The common frame of the batch commands: the operation runs on the sequence
// of every listed MIDI clip, which is then sorted; `count` adds what the answer
// sums over the clips. Ids that match no MIDI clip are passed over; a list
// that names no clip at all is refused before anything changes.
CommandResult for_each_midi_clip(Engine& engine, std::string_view id, const json::Value& params, std::string_view key,
                                 const std::function<std::size_t(::quorvane::midi::Sequence&)>& apply) {
    auto listed = listed_clips(engine, id, params);
    if (!listed) return std::unexpected(listed.error());
    auto& session = engine.session_mut();
    std::size_t total = 0;
    // Found in one pass; only the tracks of MIDI clips are written.
    auto& places = listed->places;
    for (auto& place : places)
        if (place && clip_at(session, *place).content.midi() == nullptr) place.reset();
    for (model::Clip* clip : clips_mut(session, places)) {
        if (clip == nullptr) continue;
        auto& sequence = clip->content.midi()->sequence.mut();
        const std::size_t counted = apply(sequence);
        sequence.sort();
        total += counted;
    }
    return count_answer(key, total);
}

CommandResult quantize(Engine& engine, std::string_view id, const json::Value& params) {
    ::quorvane::midi::QuantizeSettings settings;
    settings.grid = grid_param(params);
    settings.strength = fraction_param(params, "strength", 1.0f);
    settings.swing = fraction_param(params, "swing", 0.0f);
    settings.include_within = 1.0f;
    settings.exclude_within = 0.0f;
    settings.randomize = 0.0f;
    settings.quantize_ends = false;
    settings.keep_length = true;
    return for_each_midi_clip(engine, id, params, "notes", [&](::quorvane::midi::Sequence& s) {
        ::quorvane::midi::ops::quantize_with_seed(s.notes, settings, kSeed);
        return s.notes.size();
    });
}

CommandResult transpose(Engine& engine, std::string_view id, const json::Value& params) {
    const std::int64_t semitones = std::clamp<std::int64_t>(rounded(params, "semitones").value_or(0), -127, 127);
    return for_each_midi_clip(engine, id, params, "notes", [&](::quorvane::midi::Sequence& s) {
        for (auto& note : s.notes)
            note.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(note.pitch + semitones, 0, 127));
        return s.notes.size();
    });
}

// The first rule that applies: "set", "add", "scale", else a limit.
::quorvane::midi::VelocityChange velocity_change(const json::Value& params) {
    using Change = ::quorvane::midi::VelocityChange;
    if (auto v = whole(params, "set")) return {Change::Set{static_cast<std::uint8_t>(std::min<std::uint64_t>(*v, 127))}};
    if (auto v = integer(params, "add"))
        return {Change::Add{static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, -127, 127))}};
    if (auto v = real(params, "scale")) return {Change::Scale{float_in(*v, 0.0f, 10.0f)}};
    auto bound = [&](std::string_view key, std::int64_t fallback) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(rounded(params, key).value_or(fallback), 1, 127));
    };
    return {Change::Limit{bound("min", 1), bound("max", 127)}};
}

// The note indices under "indices" when it is a list (entries that are not
// non-negative integers are skipped), in ascending order without repeats;
// none when it is absent or not a list.
std::optional<std::vector<std::size_t>> note_indices(const json::Value& params) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find("indices");
    if (it == params.end() || !it->is_array()) return std::nullopt;
    std::vector<std::size_t> out;
    for (const auto& element : *it) {
        if (element.is_number_unsigned()) {
            const auto v = element.get<std::uint64_t>();
            if (v <= std::numeric_limits<std::size_t>::max()) out.push_back(static_cast<std::size_t>(v));
        } else if (element.is_number_integer() && element.get<std::int64_t>() >= 0) {
            out.push_back(static_cast<std::size_t>(element.get<std::int64_t>()));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// With "indices" only the notes at those indices of each clip change (the
// MIDI editor sends its note selection), and the answer counts the notes
// changed; without it every note of each clip changes and the answer counts
// every note of the clips.
CommandResult velocity(Engine& engine, std::string_view id, const json::Value& params) {
    const auto change = velocity_change(params);
    const auto picked = note_indices(params);
    if (!picked) {
        return for_each_midi_clip(engine, id, params, "notes", [&](::quorvane::midi::Sequence& s) {
            ::quorvane::midi::ops::change_velocity_with_seed(s.notes, change, kSeed);
            return s.notes.size();
        });
    }
    return for_each_midi_clip(engine, id, params, "notes", [&](::quorvane::midi::Sequence& s) {
        std::vector<::quorvane::midi::Note> chosen;
        for (const std::size_t i : *picked)
            if (i < s.notes.size()) chosen.push_back(s.notes[i]);
        ::quorvane::midi::ops::change_velocity_with_seed(chosen, change, kSeed);
        std::size_t k = 0;
        for (const std::size_t i : *picked)
            if (i < s.notes.size()) s.notes[i] = chosen[k++];
        return chosen.size();
    });
}

// The first rule that applies: "set", "add", "scale", "legato", else legato
// without a gap.
::quorvane::midi::DurationChange duration_change(const json::Value& params) {
    using Change = ::quorvane::midi::DurationChange;
    // A JSON integer above the signed range is no integer here.
    auto signed_integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        auto v = integer(params, key);
        if (!v) return std::nullopt;
        const auto& raw = params[std::string(key)];
        if (raw.is_number_unsigned() && raw.get<std::uint64_t>() > static_cast<std::uint64_t>(*v)) return std::nullopt;
        return v;
    };
    if (auto v = signed_integer("set")) return {Change::Set{std::max<std::int64_t>(*v, 1)}};
    if (auto v = signed_integer("add")) return {Change::Add{*v}};
    if (auto v = real(params, "scale")) return {Change::Scale{float_in(*v, 0.01f, 100.0f)}};
    if (params.is_object() && params.contains("legato"))
        return {Change::Legato{std::max<std::int64_t>(rounded(params, "legato").value_or(0), 0)}};
    return {Change::Legato{0}};
}

CommandResult duration(Engine& engine, std::string_view id, const json::Value& params) {
    const auto change = duration_change(params);
    return for_each_midi_clip(engine, id, params, "notes", [&](::quorvane::midi::Sequence& s) {
        ::quorvane::midi::ops::change_duration(s.notes, change);
        return s.notes.size();
    });
}

CommandResult remove_duplicates(Engine& engine, std::string_view id, const json::Value& params) {
    return for_each_midi_clip(engine, id, params, "removed",
                              [](::quorvane::midi::Sequence& s) { return s.remove_duplicates(); });
}

CommandResult all_notes_off(Engine& engine, std::string_view, const json::Value&) {
    // Silencing is the player's; the shell takes the request on its next frame.
    engine.transport_requests.push_back(TransportRequest{TransportRequest::Kind::AllNotesOff, 0});
    return json::Value::object();
}

CommandResult add_note(Engine& engine, std::string_view id, const json::Value& params) {
    const auto ids = clip_ids_param(engine, params);
    if (ids.empty()) return std::unexpected(bad(id, "`clip` required"));
    auto byte_param = [&](std::string_view key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(rounded(params, key).value_or(fallback), lo, hi));
    };
    ::quorvane::midi::Note note;
    note.pitch = byte_param("pitch", 60, 0, 127);
    note.velocity = byte_param("velocity", 100, 1, 127);
    note.channel = byte_param("channel", 0, 0, 15);
    note.release_velocity = 64;
    note.start = std::max<std::int64_t>(rounded(params, "start_ticks").value_or(0), 0);
    note.length = std::max<std::int64_t>(rounded(params, "length_ticks").value_or(960), 1);
    const model::ClipId target = ids.front();
    if (notes::midi_clip(engine.session(), target) == nullptr) return std::unexpected(bad(id, "not a MIDI clip"));

    auto& sequence = find_clip_mut(engine.session_mut(), target)->content.midi()->sequence.mut();
    sequence.notes.push_back(note);
    sequence.sort();
    return count_answer("notes", sequence.notes.size());
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"event.quantize", quantize},
        {"event.transpose", transpose},
        {"event.change_velocity", velocity},
        {"event.change_duration", duration},
        {"event.remove_duplicate_notes", remove_duplicates},
        {"event.all_notes_off", all_notes_off},
        {"event.midi_note", add_note},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::event

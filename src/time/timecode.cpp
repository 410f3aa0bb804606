/*
 * Converts between sample positions and timecode fields, reads typed timecode, and stores frame
 * rates in JSON by name. The facts about a rate come from one table indexed by the enum value, and
 * the frame arithmetic runs in 128 bits on its exact fractions. For the drop rates, to_samples
 * subtracts the skipped frame numbers from the number the fields spell, and from_samples adds them
 * back before splitting the count into fields. The sign travels apart from the fields, which hold
 * a magnitude.
 */
#include "time/timecode.h"

#include <nlohmann/json.hpp>

#include "base/numeric.h"
#include "json/record.h"
#include "json/writer.h"
#include "time/text_scan.h"

namespace quorvane::time {

namespace {

struct RateInfo {
    std::uint32_t numerator;
    std::uint16_t denominator;
    std::string_view name;
    std::string_view label;
};

// Entries must stay in the order of the FrameRate enumerators: info() indexes with the enum value,
// and read_json casts an index into kNames back to a FrameRate.
constexpr std::array<RateInfo, 15> kRates = {{
    {24000, 1001, "Fps23_976", "23.976"},
    {24, 1, "Fps24", "24"},
    {25, 1, "Fps25", "25"},
    {30000, 1001, "Fps29_97", "29.97"},
    {30000, 1001, "Fps29_97Drop", "29.97 Drop"},
    {30, 1, "Fps30", "30"},
    {48000, 1001, "Fps47_952", "47.952"},
    {48, 1, "Fps48", "48"},
    {50, 1, "Fps50", "50"},
    {60000, 1001, "Fps59_94", "59.94"},
    {60000, 1001, "Fps59_94Drop", "59.94 Drop"},
    {60, 1, "Fps60", "60"},
    {100, 1, "Fps100", "100"},
    {120000, 1001, "Fps119_88", "119.88"},
    {120, 1, "Fps120", "120"},
}};

constexpr std::array<std::string_view, 15> kNames = {
    kRates[0].name,  kRates[1].name,  kRates[2].name,  kRates[3].name,  kRates[4].name,
    kRates[5].name,  kRates[6].name,  kRates[7].name,  kRates[8].name,  kRates[9].name,
    kRates[10].name, kRates[11].name, kRates[12].name, kRates[13].name, kRates[14].name,
};

const RateInfo& info(FrameRate r) {
    const auto i = static_cast<std::size_t>(r);
    // A value outside the enum falls back to entry 2, the 25 fps rate, instead of reading past the
    // table.
    return kRates[i < kRates.size() ? i : 2];
}

// Floor division for 128-bit values (the divisor is positive).
base::i128 floor_div(base::i128 a, base::i128 b) {
    base::i128 q = a / b;
    // C++ division truncates toward zero, so a negative quotient with a remainder is one too high:
    // -25 / 48000 gives 0, corrected to -1.
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

// The exact floored frame count, or nothing when the rate is 0 or the count
// does not fit signed 64-bit.
std::optional<std::int64_t> exact_frames(FrameRate r, Position samples, std::uint32_t rate) {
    if (rate == 0) return std::nullopt;
    const base::i128 num = static_cast<base::i128>(samples) * numerator(r);
    const base::i128 den = static_cast<base::i128>(rate) * denominator(r);
    // Samples * numerator / (rate * denominator) is the frame count: 48000 samples at 48000 Hz and
    // 30000/1001 fps give 29.97, floored to 29.
    const base::i128 frames = floor_div(num, den);
    if (frames > static_cast<base::i128>(base::kI64Max) || frames < static_cast<base::i128>(base::kI64Min)) return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

}  // namespace

std::uint32_t numerator(FrameRate r) { return info(r).numerator; }
std::uint16_t denominator(FrameRate r) { return info(r).denominator; }
double numerator_real(FrameRate r) { return static_cast<double>(info(r).numerator); }
double denominator_real(FrameRate r) { return static_cast<double>(info(r).denominator); }

std::int64_t nominal_fps(FrameRate r) {
    const std::uint32_t num = numerator(r);
    const std::uint32_t den = denominator(r);
    // Adding half the denominator rounds to the nearest whole rate: (30000 + 500) / 1001 is 30,
    // where plain division would give 29.
    return std::max<std::int64_t>((num + den / 2) / den, 1);
}

bool is_drop_frame(FrameRate r) { return r == FrameRate::Fps29_97Drop || r == FrameRate::Fps59_94Drop; }

std::int64_t drop_count(FrameRate r) {
    if (!is_drop_frame(r)) return 0;
    // The nominal rate is 30 for 29.97 drop, giving 2, and 60 for 59.94 drop, giving 4.
    return nominal_fps(r) < 60 ? 2 : 4;
}

std::string_view name(FrameRate r) { return info(r).name; }
std::string_view label(FrameRate r) { return info(r).label; }

std::int64_t frames_at(FrameRate r, Position samples, std::uint32_t rate) {
    return exact_frames(r, samples, rate).value_or(0);
}

Position Timecode::to_samples(FrameRate frame_rate, std::uint32_t rate) const {
    // Hours up to 2^63 make a frame count near 2^83 and a product near 2^125,
    // still inside 128 bits.
    const base::i128 n = nominal_fps(frame_rate);
    // Minutes are counted across hours because the drop rule depends on the running total. At
    // 29.97 drop, 0:01:00:02 spells 60 * 30 + 2 = 1802, and one dropping minute takes off 2,
    // leaving frame 1800.
    const base::i128 total_minutes = static_cast<base::i128>(hours) * 60 + minutes;
    base::i128 f = frames + (total_minutes * 60 + seconds) * n;
    if (is_drop_frame(frame_rate)) {
        // Frame numbers 0..d-1 are skipped in every minute not divisible by ten.
        f -= drop_count(frame_rate) * (total_minutes - total_minutes / 10);
    }
    // The sign is applied last, since the drop correction above works on the magnitude.
    if (negative) f = -f;
    const base::i128 num = numerator(frame_rate);
    const base::i128 samples = (f * rate * denominator(frame_rate) + num / 2) / num;
    return base::narrow_i128(samples);
}

Timecode Timecode::from_samples(Position samples, FrameRate frame_rate, std::uint32_t rate) {
    const std::optional<std::int64_t> count = exact_frames(frame_rate, samples, rate);
    if (!count) return Timecode{};
    Timecode tc;
    tc.negative = *count < 0;
    // |N|, the most negative count taken as the largest.
    base::i128 r = *count == base::kI64Min ? static_cast<base::i128>(base::kI64Max) : (*count < 0 ? -static_cast<base::i128>(*count) : *count);
    const base::i128 n = nominal_fps(frame_rate);
    if (is_drop_frame(frame_rate)) {
        const base::i128 d = drop_count(frame_rate);
        // Nine of every ten minutes skip d numbers, so at 29.97 drop ten minutes hold 18000 - 18 =
        // 17982 real frames.
        const base::i128 per_ten_minutes = n * 600 - 9 * d;
        const base::i128 tens = r / per_ten_minutes;
        const base::i128 rest = r % per_ten_minutes;
        r += 9 * d * tens;
        // The first minute of a block is full (1800 frames at 29.97 drop) and the other nine hold
        // 1798. Subtracting d before dividing puts the step in the right place: rest 1799 adds
        // nothing, while rest 1800 gives 1798 / 1798 = 1 and becomes number 1802, shown as
        // 1:00:02.
        if (rest > d) r += d * ((rest - d) / (n * 60 - d));
    }
    const base::i128 total_seconds = r / n;
    tc.frames = static_cast<std::int64_t>(r % n);
    tc.hours = static_cast<std::int64_t>(total_seconds / 3600);
    tc.minutes = static_cast<std::int64_t>((total_seconds / 60) % 60);
    tc.seconds = static_cast<std::int64_t>(total_seconds % 60);
    return tc;
}

TimeResult<Timecode> Timecode::parse(std::string_view text) {
    const auto fail = [&] { return std::unexpected(TimeError::parse(std::string(text), "timecode")); };
    std::string_view rest = trim_space(text);
    Timecode tc;
    if (!rest.empty() && rest.front() == '-') {
        tc.negative = true;
        rest.remove_prefix(1);
    }
    std::int64_t fields[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t begin = 0;
    // Running one step past the end lets the end of the text close the last piece. Empty text
    // therefore yields one empty piece, which parse_int refuses.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != ':' && rest[i] != ';' && rest[i] != '.') continue;
        if (count == 4) return fail();
        const std::optional<std::int64_t> v = parse_int(trim_space(rest.substr(begin, i - begin)));
        // Only the sign in front of the whole text counts; a negative piece, as in "1:-2", is an
        // error.
        if (!v || *v < 0) return fail();
        fields[count++] = *v;
        begin = i + 1;
    }
    // Pieces fill the fields from the right: the last one is always frames.
    std::int64_t* targets[4] = {&tc.hours, &tc.minutes, &tc.seconds, &tc.frames};
    // With two pieces, "1:30" starts at target 2 and sets seconds to 1 and frames to 30.
    for (std::size_t k = 0; k < count; ++k) *targets[4 - count + k] = fields[k];
    return tc;
}

void write_json(json::Writer& w, FrameRate v) { w.string(name(v)); }

json::Result<void> read_json(const json::Value& v, FrameRate& out) {
    auto index = json::read_unit_variant(v, kNames);
    if (!index) return std::unexpected(index.error());
    out = static_cast<FrameRate>(*index);
    return {};
}

}  // namespace quorvane::time

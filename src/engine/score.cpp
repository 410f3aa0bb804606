// Score setup and layout. Notes are quantised to sixteenths, gathered into
// chords that never overlap, and cut at bar lines into standard values tied
// across the cuts; the writers live in score_write.cpp.
#include "engine/score.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numeric.h"
#include "base/utf8.h"
#include "model/session.h"

namespace quorvane::engine::score {

namespace {

constexpr std::string_view kTitle = "score.title=";
constexpr std::string_view kComposer = "score.composer=";
constexpr std::string_view kHideNames = "score.hide_names";
constexpr std::string_view kBarsPerSystem = "score.bars_per_system";
constexpr std::size_t kMaxTextChars = 200;
constexpr std::int64_t kTicksPerSixteenth = 240;

std::optional<std::string_view> entry_after(const model::Session& session, std::string_view prefix) {
    const auto& flags = *session.edit.flags;
    const auto it = flags.lower_bound(prefix);
    if (it == flags.end() || !it->starts_with(prefix)) return std::nullopt;
    return std::string_view(*it).substr(prefix.size());
}

bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Control characters dropped, then the first 200 characters kept. A byte that
// starts no character counts as one and is kept as it is.
std::string clean_text(std::string_view text) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < kMaxTextChars;) {
        const base::Utf8Char c = base::decode_utf8(text, i);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        if (c.length == 0 || !is_control(c.value)) {
            out.append(text.substr(i, length));
            ++kept;
        }
        i += length;
    }
    return out;
}

void remove_prefixed(model::SettingFlags& flags, std::string_view prefix) {
    auto it = flags.lower_bound(prefix);
    while (it != flags.end() && it->starts_with(prefix)) it = flags.erase(it);
}

std::int64_t quantise(std::int64_t tick) {
    return base::sat_add(std::max<std::int64_t>(tick, 0), kTicksPerSixteenth / 2) / kTicksPerSixteenth;
}

// The notes of a track's active playlist that sound inside their unmuted MIDI clips.
std::vector<QuantisedNote> track_notes(const model::Session& session, const model::Track& track) {
    std::vector<QuantisedNote> out;
    const model::Playlist* playlist = track.active();
    if (playlist == nullptr) return out;
    const std::uint32_t rate = session.sample_rate.hz;
    for (const model::Clip& clip : playlist->clips) {
        const auto* midi = clip.content.midi();
        if (midi == nullptr || clip.muted) continue;
        const std::int64_t first = session.tempo.samples_to_ticks(clip.start, rate);
        const std::int64_t last = session.tempo.samples_to_ticks(clip.end(), rate);
        for (const midi::Note& note : midi->sequence->notes) {
            const std::int64_t start = base::sat_add(first, note.start);
            if (start < first || start >= last || note.length < 1) continue;
            const std::int64_t end = std::min(base::sat_add(start, note.length), last);
            QuantisedNote q{quantise(start), quantise(end), note.pitch};
            q.end = std::max(q.end, q.start + 1);
            out.push_back(q);
        }
    }
    return out;
}

// The longest bar a meter change can give: 64 whole notes (64/1), in sixteenths.
const std::int64_t kLongestBar = time::MeterEvent{0, 64, 1}.bar_ticks() / kTicksPerSixteenth;

// Bars from bar 1 until one reaches the score's end (or the bar limit). A bar
// longer than any meter gives (a map no command makes) is cut to the longest
// one and ends the list: a bar is filled item by item, and a bar of 10^10
// sixteenths would be as many items.
std::vector<Bar> bar_list(const time::TempoMap& tempo, std::int64_t score_end) {
    const time::MeterSegments meters(tempo);
    std::vector<Bar> bars;
    for (std::int64_t n = 1; bars.size() < kMaxBars; ++n) {
        const std::int64_t start_tick = meters.bar_start_tick(n);
        const std::int64_t start = start_tick / kTicksPerSixteenth;
        const std::int64_t end = meters.bar_start_tick(n + 1) / kTicksPerSixteenth;
        if (end <= start) break;
        // The meter in force at the start; the first one before all of them, 4/4 without any.
        const time::MeterEvent meter = meters.meter_at(start_tick);
        const bool too_long = end - start > kLongestBar;
        bars.push_back(Bar{start, too_long ? kLongestBar : end - start, meter.numerator, meter.denominator});
        if (too_long || end >= score_end) break;
    }
    return bars;
}

struct Chord {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::uint8_t> pitches;
};

std::vector<Chord> chords_of(std::span<const QuantisedNote> notes) {
    std::vector<QuantisedNote> sorted(notes.begin(), notes.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<Chord> chords;
    for (const QuantisedNote& n : sorted) {
        if (chords.empty() || chords.back().start != n.start) {
            chords.push_back(Chord{n.start, n.end, {n.pitch}});
            continue;
        }
        Chord& c = chords.back();
        c.end = std::max(c.end, n.end);
        if (std::find(c.pitches.begin(), c.pitches.end(), n.pitch) == c.pitches.end()) c.pitches.push_back(n.pitch);
    }
    for (std::size_t i = 0; i < chords.size(); ++i) {
        if (i + 1 < chords.size()) chords[i].end = std::min(chords[i].end, chords[i + 1].start);
        std::sort(chords[i].pitches.begin(), chords[i].pitches.end());
    }
    return chords;
}

// A length as the largest standard values that fit, one after another.
void write_length(std::vector<Item>& items, std::int64_t length, const std::vector<std::uint8_t>& pitches,
                  bool tie_stop, bool tie_start) {
    static constexpr std::array<std::int64_t, 8> kValues = {16, 12, 8, 6, 4, 3, 2, 1};
    bool first = true;
    while (length > 0) {
        const std::int64_t value = *std::find_if(kValues.begin(), kValues.end(), [&](std::int64_t v) { return v <= length; });
        length -= value;
        Item item{pitches, static_cast<std::uint32_t>(value), false, false};
        if (!pitches.empty()) {
            item.tie_stop = first ? tie_stop : true;
            item.tie_start = length > 0 ? true : tie_start;
        }
        items.push_back(std::move(item));
        first = false;
    }
}

}  // namespace

ScoreSetup ScoreSetup::from_session(const model::Session& session) {
    ScoreSetup setup;
    double bars = 4.0;
    if (auto v = session.edit.value(kBarsPerSystem); v && std::isfinite(*v)) bars = *v;
    setup.bars_per_system = static_cast<std::uint32_t>(std::clamp(bars, 1.0, 16.0));
    setup.title = std::string(entry_after(session, kTitle).value_or(session.name));
    setup.composer = std::string(entry_after(session, kComposer).value_or(""));
    setup.show_track_names = !session.edit.flags->contains(kHideNames);
    return setup;
}

void ScoreSetup::store(model::Session& session) const {
    auto& flags = session.edit.flags.mut();
    remove_prefixed(flags, kTitle);
    remove_prefixed(flags, kComposer);
    flags.insert(std::string(kTitle) + clean_text(title));
    flags.insert(std::string(kComposer) + clean_text(composer));
    if (show_track_names)
        flags.erase(std::string(kHideNames));
    else
        flags.insert(std::string(kHideNames));
    session.edit.set_value(kBarsPerSystem, static_cast<double>(std::clamp<std::uint32_t>(bars_per_system, 1, 16)), 1, 16);
}

std::vector<Measure> fill(std::span<const Bar> bars, std::span<const QuantisedNote> notes) {
    const std::vector<Chord> chords = chords_of(notes);
    std::vector<Measure> measures;
    measures.reserve(bars.size());
    // Chords are sorted and never overlap, so their ends ascend too: the ones
    // ending by a bar's start are done for every later bar.
    std::size_t first = 0;
    for (const Bar& bar : bars) {
        const std::int64_t bar_end = base::sat_add(bar.start, bar.length);
        Measure m;
        m.numerator = bar.numerator;
        m.denominator = bar.denominator;
        while (first < chords.size() && chords[first].end <= bar.start) ++first;
        std::int64_t cursor = bar.start;
        for (std::size_t i = first; i < chords.size() && chords[i].start < bar_end; ++i) {
            const Chord& c = chords[i];
            if (c.end <= bar.start) continue;
            const std::int64_t from = std::max({c.start, bar.start, cursor});
            const std::int64_t to = std::min(c.end, bar_end);
            if (to <= from) continue;
            write_length(m.items, from - cursor, {}, false, false);
            write_length(m.items, to - from, c.pitches, c.start < bar.start, c.end > bar_end);
            cursor = to;
        }
        write_length(m.items, bar_end - cursor, {}, false, false);
        measures.push_back(std::move(m));
    }
    return measures;
}

std::vector<Part> layout(const model::Session& session, std::span<const model::TrackId> tracks) {
    struct Chosen {
        const model::Track* track;
        std::vector<QuantisedNote> notes;
    };
    std::vector<Chosen> chosen;
    std::int64_t score_end = 1;
    for (const auto& handle : session.tracks) {
        const model::Track& track = *handle;
        if (track.kind != model::TrackKind::Midi && track.kind != model::TrackKind::Instrument) continue;
        if (!tracks.empty() && std::find(tracks.begin(), tracks.end(), track.id) == tracks.end()) continue;
        Chosen c{&track, track_notes(session, track)};
        for (const auto& n : c.notes) score_end = std::max(score_end, n.end);
        chosen.push_back(std::move(c));
    }
    const std::vector<Bar> bars = bar_list(session.tempo, score_end);
    std::vector<Part> parts;
    parts.reserve(chosen.size());
    for (const Chosen& c : chosen) {
        Part part;
        part.name = c.track->name;
        if (!c.notes.empty()) {
            double sum = 0.0;
            for (const auto& n : c.notes) sum += n.pitch;
            part.bass_clef = sum / static_cast<double>(c.notes.size()) < 57.0;
        }
        part.measures = fill(bars, c.notes);
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace quorvane::engine::score

#include "model/session.h"
#include "model/session_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/numeric.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"
#include "log/log.h"
#include "model/file_numbers.h"
#include "model/repair.h"
#include "model/text_utf8.h"

namespace quorvane::model {

namespace {

constexpr std::uint64_t kTopId = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<Rgb, 16> kPalette = {{
    {86, 132, 214}, {94, 170, 214},  {80, 190, 168},  {104, 186, 98},
    {168, 196, 76}, {222, 196, 72},  {230, 152, 62},  {222, 104, 72},
    {214, 82, 110}, {196, 86, 168},  {150, 98, 206},  {110, 104, 214},
    {130, 150, 170}, {178, 140, 110}, {120, 170, 140}, {190, 120, 150},
}};

constexpr std::array<std::string_view, 7> kGenericNames = {"Audio", "Aux", "VCA", "MIDI", "Inst", "Folder", "Master"};

std::string_view default_track_name(TrackKind kind) {
    switch (kind) {
        case TrackKind::Audio: return "Audio";
        case TrackKind::Aux: return "Aux";
        case TrackKind::Master: return "Master";
        case TrackKind::Midi: return "MIDI";
        case TrackKind::Instrument: return "Inst";
        case TrackKind::Vca: return "VCA";
        case TrackKind::Folder: return "Folder";
        case TrackKind::Video: return "Video";
    }
    return "Audio";
}


// Error texts embed offending values, which a damaged file can make huge; the
// user needs the start of such a message, not megabytes of it.
constexpr std::size_t kMaxMessageBytes = 4096;

std::string bounded(std::string message) {
    if (message.size() <= kMaxMessageBytes) return message;
    return std::string(within_bytes(message, kMaxMessageBytes)) + "…";
}

// 1-based line and column of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, offset - line_start + 1};
}

// The offset of the opening quote of the first string whose text in the file is
// longer than `limit` bytes. Runs over the raw text before it is parsed, so a
// damaged file cannot make the reader build a huge string first.
std::optional<std::size_t> find_long_string(std::string_view text, std::size_t limit) {
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const void* q = std::memchr(data + i, '"', n - i);
        if (q == nullptr) return std::nullopt;
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        std::size_t j = open + 1;
        std::size_t close = n;
        while (j < n) {
            const void* q2 = std::memchr(data + j, '"', n - j);
            if (q2 == nullptr) break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q2) - data);
            std::size_t k = at;
            while (k > open + 1 && data[k - 1] == '\\') --k;
            if ((at - k) % 2 == 0) {
                close = at;
                break;
            }
            j = at + 1;
        }
        if (close - open - 1 > limit) return open;
        i = close + 1;
    }
    return std::nullopt;
}

// A tempo map written to a file: a tempo that is not finite would be written as
// null and make the file unreadable.
const time::TempoMap& tempo_for_file(const time::TempoMap& tempo, time::TempoMap& scratch) {
    const bool clean = std::all_of(tempo.tempos.begin(), tempo.tempos.end(),
                                   [](const time::TempoEvent& e) { return std::isfinite(e.bpm); });
    if (clean) return tempo;
    scratch = tempo;
    for (auto& e : scratch.tempos.mut()) {
        e.bpm = finite_for_file(e.bpm, 120.0, fmt::format("the tempo at tick {}", e.tick));
    }
    return scratch;
}

}  // namespace

// ---- SessionError -------------------------------------------------------------------

SessionError SessionError::not_session(std::string message) { return NotSession{std::move(message)}; }
SessionError SessionError::too_new(std::uint32_t version) { return TooNew{version}; }

std::string SessionError::message() const {
    if (const auto* e = std::get_if<NotSession>(&kind_)) return "not a Quorvane session: " + e->message;
    return fmt::format("session file version {} is newer than this Quorvane supports", std::get<TooNew>(kind_).version);
}

// ---- Construction and identifiers -----------------------------------------------------

Rgb track_palette(std::size_t index) { return kPalette[index % kPalette.size()]; }

Session Session::make(std::string name, std::uint32_t sample_rate) {
    Session s;
    s.name = std::move(name);
    s.sample_rate = time::SampleRate{sample_rate};
    s.outputs.push_back(OutputPath{"Out 1-2", 0, ChannelFormat(ChannelFormat::Stereo)});
    const std::int64_t roll = base::saturating_round(static_cast<double>(sample_rate) * 2.0);
    s.edit.pre_roll = roll;
    s.edit.post_roll = roll;
    return s;
}

Session Session::make_default() { return make("Untitled", 48000); }

std::uint64_t Session::alloc_id() {
    const std::uint64_t n = next_id == 0 ? 1 : next_id;
    next_id = n == kTopId ? kTopId : n + 1;
    return n;
}

std::optional<std::uint64_t> Session::highest_id() const {
    std::optional<std::uint64_t> top;
    const auto see = [&](std::uint64_t id) {
        if (!top || id > *top) top = id;
    };
    for (const auto& t : tracks) {
        see(t->id.value);
        for (const auto& p : t->playlists) {
            for (const auto& c : p->clips) see(c.id.value);
        }
    }
    for (const auto& s : *sources) see(s.id.value);
    for (const auto& v : videos) see(v.id.value);
    for (const auto& b : busses) see(b.id.value);
    for (const auto& m : markers) see(m.id.value);
    for (const auto& g : groups) see(g.id.value);
    return top;
}

// ---- Adding tracks, buses and markers -------------------------------------------------

void TrackNames::gather(std::string_view base) {
    if (gathered_ && !only_) return;
    if (!gathered_) {
        gathered_ = true;
        only_ = std::string(base);
        for (const auto& t : *tracks_)
            if (t->name.starts_with(base)) used_.insert(t->name);
        return;
    }
    if (*only_ == base) return;
    // The names handed out stay; the list's own join them.
    only_.reset();
    used_.reserve(tracks_->size());
    for (const auto& t : *tracks_) used_.insert(t->name);
}

std::string TrackNames::take(std::string_view base) {
    gather(base);
    const bool generic = std::find(kGenericNames.begin(), kGenericNames.end(), base) != kGenericNames.end();
    if (!base.empty() && !generic) {
        if (auto [it, fresh] = used_.emplace(base); fresh) return *it;
    }
    std::uint64_t& n = next_.try_emplace(std::string(base), 1).first->second;
    for (;;) {
        std::string candidate = fmt::format("{} {}", base, n++);
        if (auto [it, fresh] = used_.insert(std::move(candidate)); fresh) return *it;
    }
}

std::string Session::unique_track_name(std::string_view base) const { return TrackNames(tracks).take(base); }

TrackAdder::TrackAdder(Session& session) : session_(session), names_(session.tracks) {
    first_master_ = session.tracks.size();
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        if (session.tracks[i]->kind != TrackKind::Master)
            ++others_;
        else if (first_master_ == session.tracks.size())
            first_master_ = i;
    }
}

TrackAdder::Added TrackAdder::add(TrackKind kind, ChannelFormat format, std::optional<std::string_view> name) {
    const TrackId id{session_.alloc_id()};
    std::string track_name = names_.take(name ? *name : default_track_name(kind));
    if (kind == TrackKind::Master) {
        Track track = Track::make(id, std::move(track_name), kind, format, kMasterColor);
        track.mixer.input = Route::Main{};
        track.mixer.output = Route::Main{};
        // At the end: the first master stays where it was, or is this one.
        const std::size_t at = session_.tracks.size();
        session_.tracks.push_back(Cow<Track>(std::move(track)));
        return {id, at};
    }
    Track track = Track::make(id, std::move(track_name), kind, format, track_palette(others_++));
    const std::size_t at = first_master_++;
    session_.tracks.insert(session_.tracks.begin() + static_cast<std::ptrdiff_t>(at), Cow<Track>(std::move(track)));
    return {id, at};
}

std::size_t TrackAdder::insert(Track track) {
    track.name = names_.take(track.name);
    const std::size_t at = first_master_;
    // A master put here is the first master from now on.
    if (track.kind != TrackKind::Master) {
        ++first_master_;
        ++others_;
    }
    session_.tracks.insert(session_.tracks.begin() + static_cast<std::ptrdiff_t>(at), Cow<Track>(std::move(track)));
    return at;
}

TrackId Session::add_track(TrackKind kind, ChannelFormat format, std::optional<std::string_view> name) {
    return TrackAdder(*this).add(kind, format, name).id;
}

BusId Session::add_bus(std::string_view name, ChannelFormat format) {
    if (const Bus* existing = bus_by_name(name)) return existing->id;
    const BusId id{alloc_id()};
    busses.push_back(Bus{id, std::string(name), format});
    return id;
}

MarkerId Session::add_marker(std::string_view name, MarkerKind kind, std::int64_t start, std::int64_t end) {
    const MarkerId id{alloc_id()};
    std::uint32_t number = 1;
    if (!markers.empty()) {
        const auto top = std::max_element(markers.begin(), markers.end(), [](const auto& a, const auto& b) {
                             return a.number < b.number;
                         })->number;
        number = top == std::numeric_limits<std::uint32_t>::max() ? top : top + 1;
    }
    MemoryLocation m;
    m.id = id;
    m.number = number;
    m.name = std::string(name);
    m.kind = kind;
    m.start = start;
    m.end = std::max(start, end);
    // After every location that starts at or before it, as a stable sort
    // by start puts it; only the chunks from there on are written.
    const auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
    if (std::is_sorted(markers.begin(), markers.end(), by_start)) {
        const auto at = std::upper_bound(markers.begin(), markers.end(), m, by_start);
        markers.insert(at, std::move(m));
    } else {
        markers.push_back(std::move(m));
        std::ranges::stable_sort(markers.mut_range(), by_start);
    }
    return id;
}

// ---- Lookups --------------------------------------------------------------------------

const Track* Session::track_by_name(std::string_view name) const {
    for (const auto& t : tracks) {
        if (t->name == name) return &*t;
    }
    for (const auto& t : tracks) {
        if (base::iequals(t->name, name)) return &*t;
    }
    return nullptr;
}

const Bus* Session::bus_by_name(std::string_view name) const {
    for (const auto& b : busses) {
        if (base::iequals(b.name, name)) return &b;
    }
    return nullptr;
}

const Track* Session::track(TrackId id) const {
    const Cow<Track>* handle = tracks.find(id);
    return handle == nullptr ? nullptr : &**handle;
}

std::optional<FoundClip> Session::find_clip(ClipId id) const {
    for (const auto& t : tracks) {
        const Playlist* p = t->active();
        if (p == nullptr) continue;
        for (const auto& c : p->clips) {
            if (c.id == id) return FoundClip{t->id, &c};
        }
    }
    return std::nullopt;
}

std::int64_t Session::content_end() const {
    std::optional<std::int64_t> end;
    for (const auto& t : tracks) {
        const Playlist* p = t->active();
        if (p == nullptr) continue;
        std::int64_t track_end = 0;
        if (!p->clips.empty()) {
            track_end = std::numeric_limits<std::int64_t>::min();
            for (const auto& c : p->clips) track_end = std::max(track_end, c.end());
        }
        end = end ? std::max(*end, track_end) : track_end;
    }
    return end.value_or(0);
}

std::vector<const Clip*> Session::all_clips() const {
    std::vector<const Clip*> out;
    for (const auto& t : tracks) {
        for (const auto& p : t->playlists) {
            for (const auto& c : p->clips) out.push_back(&c);
        }
    }
    return out;
}

std::vector<const Clip*> Session::clips_using(SourceId source) const {
    std::vector<const Clip*> out;
    for (const Clip* c : all_clips()) {
        const auto* audio = c->content.audio();
        if (audio != nullptr && audio->source == source) out.push_back(c);
    }
    return out;
}

// ---- Repair -------------------------------------------------------------------------

namespace {

// What the repair of the clips changed in their gain envelopes.
struct EnvelopeRepairs {
    std::size_t sorted = 0;   // envelopes put in position order
    std::size_t dropped = 0;  // points without a finite gain left out
    // The first point left out, and its clip.
    GainPoint first{};
    ClipId first_clip{};
};

void repair_playlist(Playlist& p, EnvelopeRepairs& envelopes) {
    std::erase_if(p.clips, [](const Clip& c) { return c.length <= 0; });
    const auto by_position = [](const GainPoint& a, const GainPoint& b) { return a.at < b.at; };
    for (auto& c : p.clips) {
        c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, c.length);
        c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, c.length);
        if (!std::isfinite(c.gain_db)) c.gain_db = 0.0f;
        if (!(std::isfinite(c.stretch) && c.stretch > 0.0)) c.stretch = 1.0;
        // A gain beyond a float's range reads as infinite. The file cannot
        // hold it (the writer leaves such a point out), so it goes now: what
        // is drawn and played is then what a save keeps.
        const auto not_finite = [](const GainPoint& g) { return !std::isfinite(g.db); };
        if (const auto bad = std::find_if(c.gain_env.begin(), c.gain_env.end(), not_finite); bad != c.gain_env.end()) {
            if (envelopes.dropped == 0) {
                envelopes.first = *bad;
                envelopes.first_clip = c.id;
            }
            envelopes.dropped += static_cast<std::size_t>(std::erase_if(c.gain_env, not_finite));
        }
        // The gain is read from the envelope in its stored order, as the editing
        // operations keep it: out of position order, every read walks it whole
        // (a drawn waveform, a bounce) and gives gains no editing made.
        // Points on one position keep their order, as automation's do.
        if (!std::is_sorted(c.gain_env.begin(), c.gain_env.end(), by_position)) {
            std::stable_sort(c.gain_env.begin(), c.gain_env.end(), by_position);
            ++envelopes.sorted;
        }
    }
    // The stored order stays: it is the layering order, which bringing clips to
    // the front, crossfades and other edits leave out of start order on purpose.
    // Sorting here would change what plays after the first save and open.
}

void repair_lane(AutomationLane& lane) {
    const auto& points = *lane.points;
    const auto by_position = [](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; };
    const bool finite = std::all_of(points.begin(), points.end(),
                                    [](const AutomationPoint& p) { return std::isfinite(p.value); });
    if (finite && std::is_sorted(points.begin(), points.end(), by_position)) return;
    auto& mut = lane.points.mut();
    std::erase_if(mut, [](const AutomationPoint& p) { return !std::isfinite(p.value); });
    std::stable_sort(mut.begin(), mut.end(), by_position);
}

void repair_non_negative(double& v) {
    if (!(std::isfinite(v) && v >= 0.0)) v = 0.0;
}

std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Of each run of neighbours that `same` groups, the last stays: a later change
// on the same place is the one in force after it. Answers how many went.
template <class Item, class Same>
std::size_t keep_last_of_each(std::vector<Item>& items, Same same) {
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (auto& item : items) {
        if (!kept.empty() && same(kept.back(), item)) {
            kept.back() = std::move(item);
        } else {
            kept.push_back(std::move(item));
        }
    }
    const std::size_t dropped = items.size() - kept.size();
    items = std::move(kept);
    return dropped;
}

// Tempo or meter changes as the editing operations keep them: in tick order,
// none before tick 0, one per tick. Every conversion and grid walk assumes
// that order; out of it, ticks and samples stop agreeing and a walk to the view
// can take 10^13 steps. The latest change before tick 0 is the one in force at
// tick 0, so it moves there when no change stands on tick 0.
template <class Event>
bool changes_in_order(const std::vector<Event>& events) {
    const auto by_tick = [](const Event& a, const Event& b) { return a.tick < b.tick; };
    const auto same_tick = [](const Event& a, const Event& b) { return a.tick == b.tick; };
    return std::is_sorted(events.begin(), events.end(), by_tick) && (events.empty() || events.front().tick >= 0) &&
           std::adjacent_find(events.begin(), events.end(), same_tick) == events.end();
}

template <class Event>
void repair_changes(std::vector<Event>& events, std::string_view noun, RepairNotes& notes) {
    const auto by_tick = [](const Event& a, const Event& b) { return a.tick < b.tick; };
    const auto same_tick = [](const Event& a, const Event& b) { return a.tick == b.tick; };
    if (changes_in_order(events)) return;
    const bool sorted = std::is_sorted(events.begin(), events.end(), by_tick);
    if (!sorted) {
        std::stable_sort(events.begin(), events.end(), by_tick);
        notes.push_back(fmt::format("{}s put in tick order", noun));
    }
    const auto zero = std::lower_bound(events.begin(), events.end(), Event{0}, by_tick);
    std::size_t before = static_cast<std::size_t>(zero - events.begin());
    if (before > 0) {
        if (zero == events.end() || zero->tick != 0) {
            notes.push_back(fmt::format("the {} at tick {} moved to tick 0", noun, events[before - 1].tick));
            events[before - 1].tick = 0;
            --before;
        }
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
        if (before > 0) notes.push_back(fmt::format("{} {}{} before tick 0 left out", before, noun, plural(before)));
    }
    if (const std::size_t twins = keep_last_of_each(events, same_tick)) {
        notes.push_back(fmt::format("{} {}{} on a tick that holds a later one left out", twins, noun, plural(twins)));
    }
}

// Key changes in position order, one per position, as "event.add_key_change"
// keeps them. Positions before 0 are timeline positions like any other and stay.
void repair_keys(std::vector<KeySignature>& keys, RepairNotes& notes) {
    const auto by_position = [](const KeySignature& a, const KeySignature& b) { return a.position < b.position; };
    const auto same_position = [](const KeySignature& a, const KeySignature& b) { return a.position == b.position; };
    if (!std::is_sorted(keys.begin(), keys.end(), by_position)) {
        std::stable_sort(keys.begin(), keys.end(), by_position);
        notes.push_back("key changes put in order");
    }
    if (const std::size_t twins = keep_last_of_each(keys, same_position)) {
        notes.push_back(
            fmt::format("{} key change{} at a position that holds a later one left out", twins, plural(twins)));
    }
}

}  // namespace

RepairNotes repair_session(Session& session) {
    RepairNotes notes;
    // 1. The counter, before any clip is removed: removed clips' ids still count.
    if (const auto top = session.highest_id()) {
        session.next_id = std::max(session.next_id, *top == kTopId ? kTopId : *top + 1);
    } else {
        session.next_id = std::max<std::uint64_t>(session.next_id, 1);
    }

    // 2. Tracks.
    EnvelopeRepairs envelopes;
    for (auto& handle : session.tracks.mut_range()) {
        Track& t = handle.mut();
        t.mixer.sanitize();
        if (t.playlists.empty()) {
            t.playlists.push_back(Cow<Playlist>(Playlist{t.name, {}}));
            t.active_playlist = 0;
        } else if (t.active_playlist >= t.playlists.size()) {
            t.active_playlist = 0;
        }
        for (auto& p : t.playlists) repair_playlist(p.mut(), envelopes);
        for (auto& lane : t.automation) repair_lane(lane);
    }

    if (const std::size_t n = envelopes.dropped; n > 0) {
        notes.push_back(fmt::format("{} gain envelope point{} without a finite gain left out (the first: {} dB at {} in clip {})",
                                    n, plural(n), envelopes.first.db, envelopes.first.at, envelopes.first_clip.value));
    }
    if (const std::size_t n = envelopes.sorted; n > 0) {
        notes.push_back(
            fmt::format("the gain envelope{} of {} clip{} put in position order", plural(n), n, plural(n)));
    }

    // 3. Movies.
    for (auto& v : session.videos) {
        repair_non_negative(v.frame_rate);
        repair_non_negative(v.duration);
    }

    // 4. Stored performances of clips that no longer exist.
    if (!session.midi_originals->empty()) {
        std::set<std::uint64_t> ids;
        for (const auto& t : session.tracks) {
            for (const auto& p : t->playlists) {
                for (const auto& c : p->clips) ids.insert(c.id.value);
            }
        }
        const bool stale = std::any_of(session.midi_originals->begin(), session.midi_originals->end(),
                                       [&](const auto& entry) { return !ids.contains(entry.first); });
        if (stale) {
            std::erase_if(session.midi_originals.mut(), [&](const auto& entry) { return !ids.contains(entry.first); });
        }
    }

    // 5. Zoom.
    double& spp = session.edit.zoom.samples_per_px;
    if (!(std::isfinite(spp) && spp > 0.0)) spp = 1024.0;

    // 6. Tempos outside 5 to 1000 bpm are left out, as a MIDI file's are on
    // import: a tempo of zero, below zero or not finite has no timeline to give,
    // and the grid and ruler walks would get nowhere on it.
    auto& tempos = session.tempo.tempos;
    const auto bad = std::find_if(tempos.begin(), tempos.end(),
                                  [](const time::TempoEvent& e) { return !time::TempoMap::valid_tempo(e.bpm); });
    if (bad != tempos.end()) {
        const time::TempoEvent first = *bad;
        const std::size_t before = tempos.size();
        std::erase_if(tempos.mut(), [](const time::TempoEvent& e) { return !time::TempoMap::valid_tempo(e.bpm); });
        notes.push_back(fmt::format("{} tempo change{} outside 5 to 1000 bpm left out (the first: {} bpm at tick {})",
                                    before - tempos.size(), plural(before - tempos.size()), first.bpm, first.tick));
    }

    // 7. Meters the meter command refuses are left out: a numerator of 0 or above
    // 64, or a denominator other than 1, 2, 4 ... 64. A bar of 2^32 beats has a
    // grid and a score of billions of lines and rests.
    auto& meters = session.tempo.meters;
    const auto invalid = [](const time::MeterEvent& e) { return !time::TempoMap::valid_meter(e.numerator, e.denominator); };
    if (const auto bad_meter = std::find_if(meters.begin(), meters.end(), invalid); bad_meter != meters.end()) {
        const time::MeterEvent first = *bad_meter;
        const std::size_t before = meters.size();
        std::erase_if(meters.mut(), invalid);
        notes.push_back(fmt::format("{} invalid meter change{} left out (the first: {}/{} at tick {})",
                                    before - meters.size(), plural(before - meters.size()), first.numerator,
                                    first.denominator, first.tick));
    }

    // 8. Tempo, meter and key changes in order.
    // Written only when out of order: a list in order keeps its mark.
    if (!changes_in_order(tempos.get())) repair_changes(tempos.mut(), "tempo change", notes);
    if (!changes_in_order(session.tempo.meters.get())) repair_changes(session.tempo.meters.mut(), "meter change", notes);
    repair_keys(session.key_signatures, notes);

    for (const auto& note : notes) log::warn("quorvane_model::session", "{}", note);
    return notes;
}

void Session::sanitize() { (void)repair_session(*this); }

// ---- JSON -----------------------------------------------------------------------------

void write_json(json::Writer& w, const KeySignature& v) {
    w.begin_array();
    w.integer(v.position);
    w.string(v.key);
    w.end_array();
}

json::Result<void> read_json(const json::Value& v, KeySignature& out) {
    if (auto r = json::check_pair(v); !r) return r;
    KeySignature k;
    if (auto r = json::read_json(v[0], k.position); !r) return r;
    if (auto r = json::read_json(v[1], k.key); !r) return r;
    out = std::move(k);
    return {};
}

namespace {

void write_members(json::Writer& w, const Session& v) {
    time::TempoMap scratch;
    w.field("format_version", v.format_version);
    w.field("name", v.name);
    w.field("sample_rate", v.sample_rate);
    w.field("bit_depth", v.bit_depth);
    w.field("frame_rate", v.frame_rate);
    w.field("timecode_start", v.timecode_start);
    w.field("tempo", tempo_for_file(v.tempo, scratch));
    w.field("key_signatures", v.key_signatures);
    w.field("tracks", v.tracks);
    w.field("sources", v.sources);
    w.field("videos", v.videos);
    w.field("busses", v.busses);
    w.field("outputs", v.outputs);
    w.field("markers", v.markers);
    w.field("groups", v.groups);
    w.field("edit", v.edit);
    w.field("next_id", v.next_id);
    w.field("comments", v.comments);
    w.field("midi_originals", v.midi_originals);
}

}  // namespace

void write_json(json::Writer& w, const Session& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
}

json::Result<void> read_json(const json::Value& v, Session& out) {
    using json::Presence;
    static constexpr json::FieldSpec kFields[] = {
        json::field<&Session::format_version>("format_version"),
        json::field<&Session::name>("name"),
        json::field<&Session::sample_rate>("sample_rate"),
        json::field<&Session::bit_depth>("bit_depth"),
        json::field<&Session::frame_rate>("frame_rate"),
        json::field<&Session::timecode_start>("timecode_start"),
        json::field<&Session::tempo>("tempo"),
        json::field<&Session::key_signatures>("key_signatures", Presence::Defaulted),
        json::field<&Session::tracks>("tracks"),
        json::field<&Session::sources>("sources"),
        json::field<&Session::videos>("videos", Presence::Defaulted),
        json::field<&Session::busses>("busses"),
        json::field<&Session::outputs>("outputs"),
        json::field<&Session::markers>("markers"),
        json::field<&Session::groups>("groups"),
        json::field<&Session::edit>("edit"),
        json::field<&Session::next_id>("next_id"),
        json::field<&Session::comments>("comments", Presence::Defaulted),
        json::field<&Session::midi_originals>("midi_originals", Presence::Defaulted),
    };
    Session s;
    if (auto r = json::read_record(v, s, "Session", kFields); !r) return r;
    out = std::move(s);
    return {};
}

SessionResult<std::string> Session::to_json() const { return session_text_with(*this, {}); }

SessionResult<std::string> session_text_with(const Session& session, const std::function<void(json::Writer&)>& more) {
    // Writing a well-formed session cannot fail; running out of memory for the
    // text can, and is reported rather than thrown.
    try {
        std::string out;
        {
            json::Writer w(out, json::Style::Pretty);
            w.begin_object();
            write_members(w, session);
            if (more) more(w);
            w.end_object();
        }
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(SessionError::not_session(e.what()));
    }
}

namespace {

SessionResult<Session> read_session(std::string_view text, RepairNotes& notes) {
    const auto fail = [](std::string message) {
        return std::unexpected(SessionError::not_session(bounded(std::move(message))));
    };
    if (text.size() > kMaxSessionTextBytes) {
        return fail(fmt::format("the file is {} bytes long, more than the {} bytes a session may have", text.size(),
                                kMaxSessionTextBytes));
    }
    if (const auto at = find_long_string(text, kMaxSessionStringBytes)) {
        const auto [line, column] = line_column(text, *at);
        return fail(fmt::format("a string longer than {} bytes at line {} column {}", kMaxSessionStringBytes, line,
                                column));
    }

    // 1. The text as one JSON value.
    auto parsed = json::parse(text);
    if (!parsed) return fail(json::describe_with_position(parsed.error()));
    const json::Value& root = *parsed;

    // 2, 3. The format version, before any record is read.
    const auto version_it = root.is_object() ? root.find("format_version") : root.end();
    if (!root.is_object() || version_it == root.end() ||
        !(version_it->is_number_unsigned() || (version_it->is_number_integer() && version_it->get<std::int64_t>() >= 0))) {
        return fail("missing format_version");
    }
    const auto version = version_it->get<std::uint64_t>();
    if (version > Session::kFormatVersion) {
        return std::unexpected(SessionError::too_new(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(version, std::numeric_limits<std::uint32_t>::max()))));
    }

    // 4, 5. The records; pool and path are never in a file.
    Session session;
    if (auto r = read_json(root, session); !r) return fail(r.error().message);
    session.pool = SourcePool{};
    session.path.reset();

    // 6. Repair.
    notes = repair_session(session);
    return session;
}

}  // namespace

SessionResult<Session> session_from_json(std::string_view text, RepairNotes& notes) {
    notes.clear();
    // A file large enough to exhaust memory while it is read is reported, not thrown.
    try {
        return read_session(text, notes);
    } catch (const std::exception& e) {
        return std::unexpected(SessionError::not_session(bounded(e.what())));
    }
}

SessionResult<Session> Session::from_json(std::string_view text) {
    RepairNotes notes;
    return session_from_json(text, notes);
}

}  // namespace quorvane::model

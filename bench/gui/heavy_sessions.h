// Sessions with huge data, made in memory for the heavy-session benchmark and
// written as session files for opening in the program: each is valid as the
// commands would leave it, only large.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/session.h"

namespace quorvane::bench::heavy {

namespace model = quorvane::model;

constexpr std::uint32_t kRate = 48000;
inline model::Session base() {
    model::Session s = model::Session::make("Bench", kRate);
    s.edit.rulers = {"bars_beats", "min_secs", "tempo", "meter", "key", "markers"};
    return s;
}

// Tracks made directly, each shaped by `shape` before it joins the list:
// adding them one by one by name searches every name, and changing a track
// in the list rebuilds the list's index.
inline std::vector<model::TrackId> add_tracks(model::Session& s, std::size_t n,
                                              const std::function<void(model::Track&)>& shape = {}) {
    std::vector<model::TrackId> ids;
    for (std::size_t i = 0; i < n; ++i) {
        const model::TrackId id{s.alloc_id()};
        model::Track t = model::Track::make(id, "Track " + std::to_string(s.tracks.size() + 1), model::TrackKind::Audio,
                                            model::ChannelFormat::Mono,
                                            {static_cast<std::uint8_t>(40 + i % 200), 120, 160});
        if (shape) shape(t);
        s.tracks.push_back(model::Cow<model::Track>(std::move(t)));
        ids.push_back(id);
    }
    return ids;
}

// The tracks beside a session's one huge list: more rows than a 1080-point
// window shows, so a wheel turned down scrolls them (eight did not).
constexpr std::size_t kFewTracks = 40;

inline model::Clip clip_at(model::Session& s, std::int64_t start, std::int64_t length) {
    model::Clip c;
    c.id = model::ClipId{s.alloc_id()};
    c.name = "clip";
    c.start = start;
    c.length = length;
    return c;
}

// 100,000 tracks of one two-second clip each, the overview strip shown.
inline model::Session many_tracks() {
    model::Session s = base();
    add_tracks(s, 100000, [&](model::Track& t) {
        t.height = model::TrackHeight::Small;
        t.active_mut()->clips.push_back(clip_at(s, static_cast<std::int64_t>(t.id.value % 600) * kRate, 2 * kRate));
    });
    return s;
}

inline model::Session many_markers() {
    model::Session s = base();
    add_tracks(s, kFewTracks);
    s.edit.set_flag("view.marker.ruler_lines", true);
    for (int i = 0; i < 200000; ++i) {
        model::MemoryLocation m;
        m.id = model::MarkerId{s.alloc_id()};
        m.number = static_cast<std::uint32_t>(i + 1);
        m.name = "Marker " + std::to_string(i + 1);
        m.start = static_cast<std::int64_t>(i) * kRate / 10;
        s.markers.push_back(std::move(m));
    }
    return s;
}

// 100 tracks of 1,000 one-second clips each and 200,000 markers: the clip
// list holds 100,000 clips.
inline model::Session clips_and_markers() {
    model::Session s = many_markers();
    s.tracks.clear();
    add_tracks(s, 100, [&](model::Track& t) {
        t.height = model::TrackHeight::Small;
        auto& clips = t.active_mut()->clips;
        for (int i = 0; i < 1000; ++i) clips.push_back(clip_at(s, static_cast<std::int64_t>(i) * 2 * kRate, kRate));
    });
    return s;
}

// Names of one length in two scripts, so that two sessions differ only in
// how their names are written: Latin, or Persian (letters that join, a ZWNJ
// inside a word, Persian digits, read right to left). Clip and marker names
// are "<word> <six digits> <word>", 22 characters either way, and no two
// clips or markers share one.
enum class Script { Latin, Persian };

// `n` in `width` digits of `script`.
inline std::string digits_of(Script script, std::uint64_t n, std::size_t width) {
    std::string ascii(width, '0');
    for (std::size_t i = width; i-- > 0; n /= 10) ascii[i] = static_cast<char>('0' + n % 10);
    if (script == Script::Latin) return ascii;
    std::string persian;
    for (const char d : ascii) {
        // U+06F0 + d, the Persian digits.
        persian += '\xdb';
        persian += static_cast<char>(0xb0 + (d - '0'));
    }
    return persian;
}
// "Vocals 000001 overdubs" / "برداشت ۰۰۰۰۰۱ می‌خواند".
inline std::string clip_name(Script script, std::uint64_t n) {
    return script == Script::Latin
               ? "Vocals " + digits_of(script, n, 6) + " overdubs"
               : "\u0628\u0631\u062f\u0627\u0634\u062a " + digits_of(script, n, 6) +
                     " \u0645\u06cc\u200c\u062e\u0648\u0627\u0646\u062f";
}
// "Marker 000001 refrains" / "نشانگر ۰۰۰۰۰۱ می‌خواند".
inline std::string marker_name(Script script, std::uint64_t n) {
    return script == Script::Latin
               ? "Marker " + digits_of(script, n, 6) + " refrains"
               : "\u0646\u0634\u0627\u0646\u06af\u0631 " + digits_of(script, n, 6) +
                     " \u0645\u06cc\u200c\u062e\u0648\u0627\u0646\u062f";
}
// "Track 001" / "ترانه ۰۰۱".
inline std::string track_name(Script script, std::uint64_t n) {
    return (script == Script::Latin ? "Track " : "\u062a\u0631\u0627\u0646\u0647 ") + digits_of(script, n, 3);
}

// clips_and_markers with every track, clip and marker named in `script`.
inline model::Session named_clips_and_markers(Script script) {
    model::Session s = clips_and_markers();
    std::uint64_t track = 0;
    std::uint64_t clip = 0;
    for (auto& t : s.tracks.mut_range()) {
        model::Track& named = t.mut();
        named.name = track_name(script, ++track);
        for (auto& c : named.active_mut()->clips) c.name = clip_name(script, ++clip);
    }
    for (std::size_t i = 0; i < s.markers.size(); ++i) s.markers.mut(i).name = marker_name(script, i + 1);
    return s;
}

inline model::Session many_keys() {
    model::Session s = base();
    add_tracks(s, kFewTracks);
    for (int i = 0; i < 200000; ++i)
        s.key_signatures.push_back({static_cast<std::int64_t>(i) * kRate / 10, i % 2 ? "A minor" : "E major"});
    return s;
}

inline model::Session long_lane() {
    model::Session s = base();
    add_tracks(s, 1, [](model::Track& t) {
        t.view = "volume";
        t.height = model::TrackHeight::Large;
        auto& points = t.lane_mut(model::AutoParam{model::AutoParam::Volume{}}).points.mut();
        for (int i = 0; i < 100000; ++i)
            points.push_back({static_cast<std::int64_t>(i) * kRate / 100, i % 2 ? -30.0f : 3.0f});
    });
    add_tracks(s, kFewTracks - 1);
    return s;
}

inline model::Session long_envelope() {
    model::Session s = base();
    s.edit.set_flag("view.clip.gain_line", true);
    add_tracks(s, 1, [&](model::Track& t) {
        t.height = model::TrackHeight::Large;
        model::Clip c = clip_at(s, 0, static_cast<std::int64_t>(400000) * kRate / 100);
        for (int i = 0; i < 400000; ++i)
            c.gain_env.push_back({static_cast<std::int64_t>(i) * kRate / 100, i % 2 ? -20.0f : 6.0f});
        t.active_mut()->clips.push_back(std::move(c));
    });
    add_tracks(s, kFewTracks - 1);
    return s;
}

inline model::Session tempo_map(bool reversed) {
    model::Session s = base();
    add_tracks(s, kFewTracks);
    s.edit.set_flag("view.ruler.tempo_editor", true);
    s.tempo.tempos.clear();
    for (int i = 0; i < 200000; ++i) {
        const int k = reversed ? 199999 - i : i;
        s.tempo.tempos.push_back({static_cast<quorvane::time::Tick>(k) * 96, 60.0 + static_cast<double>((k * 37) % 1201) / 10.0});
    }
    return s;
}

// A meter change on every bar, `count` of them, cycling 3/4, 4/4, 7/8, 5/4
// and 6/8 (about 3,100 ticks a bar).
inline model::Session meter_map(int count) {
    model::Session s = base();
    add_tracks(s, kFewTracks);
    s.tempo.meters.clear();
    constexpr std::pair<std::uint32_t, std::uint32_t> kCycle[] = {{3, 4}, {4, 4}, {7, 8}, {5, 4}, {6, 8}};
    quorvane::time::Tick tick = 0;
    for (int i = 0; i < count; ++i) {
        const auto [num, den] = kCycle[i % 5];
        s.tempo.meters.push_back({tick, num, den});
        tick += static_cast<quorvane::time::Tick>(num * (3840 / den));
    }
    return s;
}

}  // namespace quorvane::bench::heavy

// A session saved and opened again must sound exactly as it did: instrument
// tracks playing chords through an equaliser and a compressor, each sending to
// an aux with a reverb, at a tempo whose beats fall between samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "engine/engine.h"
#include "json/text.h"
#include "json/value.h"
#include <nlohmann/json.hpp>
#include "mix/offline.h"
#include "model/session.h"

namespace quorvane::mix {
namespace {

constexpr std::int64_t kRate = 48000;

void run(engine::Engine& e, const char* id, const std::string& params) {
    const auto value = json::parse(params);
    ASSERT_TRUE(value.has_value()) << params;
    const auto result = e.execute(id, *value);
    ASSERT_TRUE(result) << id << " " << params << ": " << (result ? "" : result.error().message());
}

std::uint64_t clip_of(engine::Engine& e, const std::string& params) {
    const auto result = e.execute("midi.new_clip", *json::parse(params));
    EXPECT_TRUE(result);
    return result ? (*result)["clip"].get<std::uint64_t>() : 0;
}

// The first line that differs between two texts, with its number; empty when equal.
std::string first_changed_line(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(x, la));
        const bool more_b = static_cast<bool>(std::getline(y, lb));
        if (!more_a && !more_b) return "";
        if (more_a != more_b || la != lb) return fmt::format("line {}: `{}` became `{}`", line, la, lb);
    }
}

// Two instrument tracks from 2 s to 10 s, overlapping chords on every beat with
// changing velocities, non-default parameters everywhere sound passes.
model::Session mixed_session() {
    engine::Engine e(model::Session::make_default());
    run(e, "event.tempo", R"({"bpm": 97.3})");
    run(e, "mix.new_bus", R"({"name": "Verb", "format": "stereo"})");
    run(e, "track.new", R"({"kind": "aux", "format": "stereo", "name": "FX"})");
    run(e, "track.input", R"({"tracks": ["FX"], "input": "Verb"})");
    run(e, "mix.insert", R"({"track": "FX", "slot": 0, "plugin": "room_reverb"})");
    run(e, "mix.insert_param", R"({"track": "FX", "slot": 0, "param": "decay", "value": 2.37})");
    const char* names[] = {"Keys", "Lead"};
    for (int k = 0; k < 2; ++k) {
        const std::string name = names[k];
        run(e, "track.new", fmt::format(R"({{"kind": "instrument", "format": "stereo", "name": "{}"}})", name));
        run(e, "mix.instrument", fmt::format(R"({{"track": "{}", "plugin": "subtractive_synth"}})", name));
        const auto clip = clip_of(e, fmt::format(R"({{"track": "{}", "start": {}, "length": {}}})", name, 2 * kRate, 8 * kRate));
        for (int beat = 0; beat < 12; ++beat) {
            const int root = 48 + (beat * 7 + k * 5) % 24;
            // Highest note first, so the chord is not stored in pitch order.
            for (int pitch : {root + 7, root, root + 4})
                run(e, "midi.note_add",
                    fmt::format(R"({{"clip": {}, "pitch": {}, "start_ticks": {}, "length_ticks": 1500, "velocity": {}}})",
                                clip, pitch, beat * 960, 60 + (beat * 13) % 60));
        }
        run(e, "mix.insert", fmt::format(R"({{"track": "{}", "slot": 0, "plugin": "eq_7band"}})", name));
        run(e, "mix.insert_param", fmt::format(R"({{"track": "{}", "slot": 0, "param": "mid_gain", "value": 4.3}})", name));
        run(e, "mix.insert", fmt::format(R"({{"track": "{}", "slot": 1, "plugin": "compressor"}})", name));
        run(e, "mix.insert_param", fmt::format(R"({{"track": "{}", "slot": 1, "param": "threshold", "value": -30.3}})", name));
        run(e, "mix.insert_param", fmt::format(R"({{"track": "{}", "slot": 1, "param": "ratio", "value": 6.1}})", name));
        run(e, "mix.instrument_param", fmt::format(R"({{"track": "{}", "param": "cutoff", "value": 1234.5}})", name));
        run(e, "mix.send", fmt::format(R"({{"track": "{}", "slot": 0, "bus": "Verb", "level_db": -6.3}})", name));
        run(e, "mix.volume", fmt::format(R"({{"tracks": ["{}"], "db": -3.7}})", name));
    }
    return e.session();
}


// A format 1 file at `ppq` ticks per quarter with its own tempo map (two
// tempos whose beats fall between samples) and one track of three-note chords
// per beat, highest pitch first, each note off before the next chord's on.
std::vector<std::uint8_t> midi_file(int ppq) {
    const auto vlq = [](std::vector<std::uint8_t>& out, std::uint32_t n) {
        std::uint8_t bytes[5];
        int count = 0;
        do {
            bytes[count++] = static_cast<std::uint8_t>(n & 0x7f);
            n >>= 7;
        } while (n != 0);
        while (count > 1) out.push_back(static_cast<std::uint8_t>(bytes[--count] | 0x80));
        out.push_back(bytes[0]);
    };
    const auto chunk = [](std::vector<std::uint8_t>& file, const char* tag, const std::vector<std::uint8_t>& body) {
        file.insert(file.end(), tag, tag + 4);
        for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<std::uint8_t>(body.size() >> shift));
        file.insert(file.end(), body.begin(), body.end());
    };
    std::vector<std::uint8_t> file;
    chunk(file, "MThd", {0, 1, 0, 2, static_cast<std::uint8_t>(ppq >> 8), static_cast<std::uint8_t>(ppq)});

    std::vector<std::uint8_t> tempo;
    const auto set_tempo = [&](std::uint32_t delta, std::uint32_t us) {
        vlq(tempo, delta);
        tempo.insert(tempo.end(), {0xff, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                                   static_cast<std::uint8_t>(us)});
    };
    set_tempo(0, 461538);        // 130.00013 bpm
    set_tempo(6 * ppq, 405405);  // 148.00015 bpm
    tempo.insert(tempo.end(), {0x00, 0xff, 0x2f, 0x00});
    chunk(file, "MTrk", tempo);

    std::vector<std::uint8_t> notes;
    std::uint32_t last = 0;
    const auto event = [&](std::uint32_t at, std::uint8_t status, int pitch, int velocity) {
        vlq(notes, at - last);
        last = at;
        notes.insert(notes.end(), {status, static_cast<std::uint8_t>(pitch), static_cast<std::uint8_t>(velocity)});
    };
    for (int beat = 4; beat < 16; ++beat) {
        const int root = 48 + (beat * 7) % 24;
        const auto on = static_cast<std::uint32_t>(beat * ppq);
        for (int pitch : {root + 7, root, root + 4}) event(on, 0x90, pitch, 60 + (beat * 13) % 60);
        // Odd lengths so the conversion to the session's ticks rounds.
        for (int pitch : {root + 7, root, root + 4}) event(on + static_cast<std::uint32_t>(ppq - 7), 0x80, pitch, 64);
    }
    notes.insert(notes.end(), {0x00, 0xff, 0x2f, 0x00});
    chunk(file, "MTrk", notes);
    return file;
}

// An imported file's notes worked over by the note operations, a tempo change
// after the notes exist, step input, real-time properties and values that are
// not round, through the same strip as the built session.
model::Session imported_session(int ppq) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("reopen_{}_{}.mid", ppq, ::getpid());
    {
        const auto bytes = midi_file(ppq);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    engine::Engine e(model::Session::make_default());
    const auto imported = e.execute("file.import_midi", *json::parse(fmt::format(R"({{"path": "{}", "at": {}}})",
                                                                                  path.generic_string(), 2 * kRate)));
    std::filesystem::remove(path);
    EXPECT_TRUE(imported) << (imported ? "" : imported.error().message());
    if (!imported) return e.session();
    const auto track = (*imported)["tracks"][0].get<std::uint64_t>();
    std::uint64_t clip = 0;
    for (const auto& t : e.session().tracks)
        if (t->id.value == track)
            for (const auto& c : t->active()->clips) clip = c.id.value;
    EXPECT_NE(clip, 0u);

    run(e, "mix.new_bus", R"({"name": "Verb", "format": "stereo"})");
    run(e, "track.new", R"({"kind": "aux", "format": "stereo", "name": "FX"})");
    run(e, "track.input", R"({"tracks": ["FX"], "input": "Verb"})");
    run(e, "mix.insert", R"({"track": "FX", "slot": 0, "plugin": "room_reverb"})");
    run(e, "event.quantize", fmt::format(R"({{"grid": "1/16", "strength": 63, "swing": 17, "clips": [{}]}})", clip));
    run(e, "event.change_velocity", fmt::format(R"({{"scale": 87.3, "clips": [{}]}})", clip));
    run(e, "event.change_duration", fmt::format(R"({{"scale": 91.7, "clips": [{}]}})", clip));
    run(e, "event.transpose", fmt::format(R"({{"semitones": 3, "clips": [{}]}})", clip));
    run(e, "event.tempo", fmt::format(R"({{"bpm": 113.7, "at": {}}})", 5 * kRate + 5));
    run(e, "event.step_input", fmt::format(R"({{"track": {}, "pitches": [64, 60, 67], "duration": "1/8", "velocity": 99}})", track));
    run(e, "event.midi_rtp", fmt::format(R"({{"tracks": [{}], "velocity": 7.7, "duration": 93.37, "delay": 13}})", track));
    run(e, "mix.insert", fmt::format(R"({{"track": {}, "slot": 0, "plugin": "eq_7band"}})", track));
    run(e, "mix.insert_param", fmt::format(R"({{"track": {}, "slot": 0, "param": "mid_gain", "value": 4.300000123456789}})", track));
    run(e, "mix.insert", fmt::format(R"({{"track": {}, "slot": 1, "plugin": "compressor"}})", track));
    run(e, "mix.insert_param", fmt::format(R"({{"track": {}, "slot": 1, "param": "threshold", "value": -30.3}})", track));
    run(e, "mix.instrument_param", fmt::format(R"({{"track": {}, "param": "cutoff", "value": 1234.56789012345}})", track));
    run(e, "mix.send", fmt::format(R"({{"track": {}, "slot": 0, "bus": "Verb", "level_db": -6.3}})", track));
    run(e, "mix.volume", fmt::format(R"({{"tracks": [{}], "db": -3.1234567891234}})", track));
    run(e, "mix.pan", fmt::format(R"({{"tracks": [{}], "pan": 0.123456789123}})", track));
    return e.session();
}

// Every sample of every channel equal, bit for bit; says where a channel first differs.
void expect_same_bits(const Channels& a, const Channels& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t c = 0; c < a.size(); ++c) {
        ASSERT_EQ(a[c].size(), b[c].size());
        std::size_t first_difference = a[c].size();
        for (std::size_t i = 0; i < a[c].size(); ++i) {
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) {
                first_difference = i;
                break;
            }
        }
        EXPECT_EQ(first_difference, a[c].size())
            << "channel " << c << " first differs at " << static_cast<double>(first_difference) / kRate << " s";
    }
}

void expect_reopens_exactly(const model::Session& built) {
    const auto first = built.to_json();
    ASSERT_TRUE(first);
    const auto opened = model::Session::from_json(*first);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(built == *opened);
    const auto second = opened->to_json();
    ASSERT_TRUE(second);
    EXPECT_EQ(first_changed_line(*first, *second), "");

    const auto before = render_range(built, 0, 12 * kRate, 1024);
    expect_same_bits(before, render_range(*opened, 0, 12 * kRate, 1024));
    float peak = 0.0f;
    for (const auto& channel : before)
        for (float x : channel) peak = std::max(peak, std::fabs(x));
    // The comparison means something only when the chords are heard.
    EXPECT_GT(peak, 0.01f);
}

TEST(Reopen, SessionTextModelAndBounceSurviveTheFirstSaveAndOpen) { expect_reopens_exactly(mixed_session()); }

// Files at resolutions that do not divide the session's 960 ticks evenly too.
TEST(Reopen, ImportedAndEditedNotesSurviveTheFirstSaveAndOpen) {
    for (int ppq : {96, 384, 500, 1000}) {
        SCOPED_TRACE(fmt::format("{} ticks per quarter", ppq));
        expect_reopens_exactly(imported_session(ppq));
    }
}

// A clip split in two and its first part brought to the front: the playlist
// holds the later clip first. The notes held across the split end exactly where
// the second part's notes begin, so the order of the two clips decides whether
// the new notes sound; it must be the same after the file is opened.
model::Session layered_session() {
    engine::Engine e(model::Session::make_default());
    run(e, "track.new", R"({"kind": "instrument", "format": "stereo", "name": "Keys"})");
    run(e, "mix.instrument", R"({"track": "Keys", "plugin": "subtractive_synth"})");
    const auto clip = clip_of(e, fmt::format(R"({{"track": "Keys", "start": 0, "length": {}}})", 8 * kRate));
    for (int beat = 0; beat < 16; ++beat)
        for (int pitch : {60, 64, 67})
            run(e, "midi.note_add",
                fmt::format(R"({{"clip": {}, "pitch": {}, "start_ticks": {}, "length_ticks": 1500, "velocity": 90}})",
                            clip, pitch, beat * 960));
    run(e, "edit.separate", fmt::format(R"({{"tracks": ["Keys"], "at": {}}})", 4 * kRate));
    run(e, "clip.bring_to_front", fmt::format(R"({{"clips": [{}]}})", clip));
    const auto& clips = e.session().tracks[0]->active()->clips;
    EXPECT_EQ(clips.size(), 2u);
    if (clips.size() == 2) {
        EXPECT_EQ(clips[1].id.value, clip) << "the brought clip lies above the other";
        EXPECT_GT(clips[0].start, clips[1].start);
    }
    return e.session();
}

TEST(Reopen, LayeredClipsKeepTheirOrderAndSound) { expect_reopens_exactly(layered_session()); }

// Clips that do not overlap sound the same whichever lies above: the notes the
// first part cuts at the split end before the second part's notes begin there.
TEST(Reopen, LayeringChangesNothingWhereClipsDoNotOverlap) {
    const model::Session layered = layered_session();
    model::Session in_start_order = layered;
    in_start_order.tracks.mut(0).mut().active_mut()->sort();
    ASSERT_FALSE(layered == in_start_order);
    expect_same_bits(render_range(layered, 0, 8 * kRate, 1024), render_range(in_start_order, 0, 8 * kRate, 1024));
}

}  // namespace
}  // namespace quorvane::mix

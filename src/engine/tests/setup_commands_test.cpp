// The studio setup commands: click and count-off, timecode and feet+frames
// positions, sync offsets, MIDI setup, hardware and engine settings, record
// folders, peripherals, buses and output paths, Options switches,
// transcription and the shortcut list.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "command_checks.h"
#include "engine/cmd/setup_more/setup_more.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// A 48 kHz, 25 fps session with the insertion point at `at`.
model::Session session_at(std::int64_t at) {
    // One frame is 48000 / 25 = 1920 samples. The expected offsets, and the 3840 used below as
    // "two frames", rest on this figure, so a change of rate here breaks them.
    model::Session s = model::Session::make("setup", 48000);
    s.frame_rate = time::FrameRate::Fps25;
    s.edit.selection = {at, at};
    return s;
}

// A failed command is reported with its id and parameters, and the caller then gets a null value
// instead of a stopped test. The error is read only when there is one, since a successful result
// holds none. Tests that expect a refusal call execute() directly or go through
// expect_refusals_change_nothing.
json::Value run(Engine& engine, const char* id, const char* params) {
    auto r = engine.execute(id, J(params));
    EXPECT_TRUE(r) << id << " " << params << ": " << (r ? "" : r.error().message());
    return r ? *r : json::Value();
}

// Journal-only settings rows: every call moves the revision once, even with
// no parameters, and records no undo step.
void expect_journal_only(Engine& engine, const char* id, const char* params) {
    // Both counts are taken before the call, because the comparison is with the state the earlier
    // calls left. The command really runs, so its effect stays in the engine: with a switch row,
    // `{}` flips the flag, and the caller's next expectation has to allow for that.
    const auto revision = engine.revision();
    const auto undo = engine.undo_entries().size();
    run(engine, id, params);
    EXPECT_EQ(engine.revision(), revision + 1) << id << " " << params;
    EXPECT_EQ(engine.undo_entries().size(), undo) << id;
}

// ---- click, count-off, timecode and offsets ----

TEST(SetupClick, DefaultsThenClampedValuesAndCountoffBars) {
    Engine engine(session_at(0));
    // The count-off defaults are read from the fresh session instead of being written out, so the
    // expected answer below follows the model if its defaults change.
    const auto bars = engine.session().edit.countoff_bars;
    const auto countoff = engine.session().edit.countoff;
    // This call with no parameters must store nothing that differs from the defaults, since the
    // next call has to answer exactly the fresh values.
    expect_journal_only(engine, "setup.click_countoff", "{}");
    json::Value fresh = J(R"({"volume_db": -6.0, "accent_note": 84.0, "normal_note": 72.0, "accent_velocity": 127.0,
                              "normal_velocity": 100.0, "only_during_record": false})");
    fresh["countoff"] = countoff;
    fresh["countoff_bars"] = bars;
    EXPECT_EQ(run(engine, "setup.click_countoff", "{}"), fresh);

    // Out-of-range numbers are clamped: volume 20 becomes 12 and velocity 0 becomes 1. A note may
    // be fractional, so 60.5 stays, and a string is ignored, so the normal note keeps its 72.
    auto r = run(engine, "setup.click_countoff",
                 R"({"volume_db": 20, "accent_velocity": 0, "accent_note": 60.5, "normal_note": "x",
                     "countoff": true, "only_during_record": true})");
    EXPECT_EQ(r["volume_db"], 12.0);
    EXPECT_EQ(r["accent_velocity"], 1.0);
    EXPECT_EQ(r["accent_note"], 60.5);
    EXPECT_EQ(r["normal_note"], 72.0);
    EXPECT_EQ(r["countoff"], true);
    EXPECT_EQ(r["only_during_record"], true);
    EXPECT_TRUE(engine.session().edit.flag("click.only_during_record"));
    EXPECT_EQ(engine.session().edit.value("click.volume_db"), 12.0);

    // The order of the cases matters, as they share the engine. 0 and 40 are clamped to 1 and 16,
    // then 5 is stored. A negative number, a fraction and a string are ignored rather than
    // clamped, so the three cases after it still read 5. 3.0 is a whole number in float form and
    // is accepted.
    struct Case {
        const char* params;
        std::uint32_t bars;
    } cases[] = {
        {R"({"countoff_bars": 0})", 1}, {R"({"countoff_bars": 40})", 16}, {R"({"countoff_bars": 5})", 5},
        {R"({"countoff_bars": -2})", 5}, {R"({"countoff_bars": 2.5})", 5}, {R"({"countoff_bars": "3"})", 5},
        {R"({"countoff_bars": 3.0})", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(engine, "setup.click_countoff", c.params)["countoff_bars"], c.bars) << c.params;
        EXPECT_EQ(engine.session().edit.countoff_bars, c.bars) << c.params;
    }
    r = run(engine, "setup.click_countoff", R"({"only_during_record": false})");
    EXPECT_EQ(r["only_during_record"], false);
    EXPECT_FALSE(engine.session().edit.flag("click.only_during_record"));
}

// The command solves for the session start: the wanted timecode in samples minus the insertion
// point. One hour is 3600 * 48000 = 172800000 samples, and 172800000 - 48000 = 172752000. Unlike
// the journal-only rows, this one records an undo step.
TEST(SetupTimecode, SetsTheStartSoTheInsertionPointReadsIt) {
    const model::Session s = session_at(48000);
    Engine engine(s);
    auto r = run(engine, "setup.current_timecode", R"({"timecode": "01:00:00:00"})");
    EXPECT_EQ(r, J(R"({"timecode_start": 172752000, "at": 48000})"));
    EXPECT_EQ(engine.session().timecode_start, 3600 * 48000 - 48000);
    expect_one_undo_step(s, "setup.current_timecode", R"({"timecode": "00:00:10:00"})");

    // A negative insertion point counts as the session start.
    Engine before_zero(session_at(-500));
    // One second is 48000 samples, and nothing is subtracted because -500 is taken as 0. Using the
    // raw position would give 48500.
    EXPECT_EQ(run(before_zero, "setup.current_timecode", R"({"timecode": "00:00:01:00"})"),
              J(R"({"timecode_start": 48000, "at": 0})"));
}

TEST(SetupTimecode, FarTimecodeSaturatesInsteadOfWrapping) {
    model::Session s = session_at(std::numeric_limits<std::int64_t>::max());
    Engine engine(s);
    // -1000 hours is -172800000000 samples, and taking the largest 64-bit position from it falls
    // below the smallest 64-bit value. The result has to stop at that minimum; wrapped arithmetic
    // would turn it into a large positive start.
    auto r = run(engine, "setup.current_timecode", R"({"timecode": "-1000:00:00:00"})");
    EXPECT_EQ(engine.session().timecode_start, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r["timecode_start"], std::numeric_limits<std::int64_t>::min());
}

// A foot has 16 frames, so 12+08 is 12 * 16 + 8 = 200 and 3 + 4 is 52. The stored start is the
// reading minus the frames already passed at the insertion point: 3840 samples are two frames,
// which gives 200 - 2 = 198. The last case is the highest accepted reading, 10000000 * 16 + 15.
// Spaces around either number are accepted.
TEST(SetupFeetFrames, ReadingAtTheInsertionPoint) {
    struct Case {
        std::int64_t at;
        const char* text;
        std::int64_t start;
    } cases[] = {
        {0, "12+08", 200},
        {0, " 3 + 4 ", 52},
        {0, "3+-0", 48},
        {3840, "12+08", 198},  // the insertion point is two frames in
        {0, "10000000+15", 160000015},
    };
    for (const auto& c : cases) {
        Engine engine(session_at(c.at));
        expect_journal_only(engine, "setup.current_feet_frames",
                            (std::string(R"({"feet_frames": ")") + c.text + "\"}").c_str());
        EXPECT_EQ(engine.session().edit.value("feet_frames.start"), static_cast<double>(c.start)) << c.text;
        // The same reading is given a second time to get at the answer. It yields the same start,
        // because the result depends on the insertion point and not on the start stored before.
        auto r = run(engine, "setup.current_feet_frames", (std::string(R"({"feet_frames": ")") + c.text + "\"}").c_str());
        EXPECT_EQ(r, json::Value::object({{"feet_frames_start", c.start}})) << c.text;
        // The setting is held as a double, but the answer has to carry an integer, so the number
        // type is tested apart from the value.
        EXPECT_TRUE(r["feet_frames_start"].is_number_integer());
    }
}

// Frames are turned into samples at 1920 each and clamped to 10000 frames either way, so 20000
// gives 10000 * 1920. Samples are rounded to whole ones, 2.5 to 3, and clamped to one hour either
// way. When both are usable, frames win; when frames is a string, samples are taken instead.
TEST(SetupOffsets, FramesOrSamplesRoundedAndClamped) {
    struct Case {
        const char* params;
        double samples;
    } cases[] = {
        {R"({"frames": 2})", 3840},
        {R"({"frames": 20000})", 10000.0 * 1920},
        {R"({"frames": -0.5})", -960},
        {R"({"samples": -500.4})", -500},
        {R"({"samples": 2.5})", 3},
        {R"({"samples": 1e12})", 48000.0 * 3600},
        {R"({"samples": -1e12})", -48000.0 * 3600},
        {R"({"frames": 1, "samples": 7})", 1920},
        {R"({"frames": "x", "samples": 7})", 7},
    };
    for (const char* id : {"setup.external_timecode_offset", "setup.video_sync_offset"}) {
        // The two commands follow the same rules but store under different keys, so the whole
        // table runs once for each, on an engine of its own.
        const char* key = std::string_view(id) == "setup.video_sync_offset" ? "video.sync_offset" : "sync.external_offset";
        Engine engine(session_at(0));
        EXPECT_EQ(run(engine, id, "{}"), J(R"({"samples": 0.0, "frames": 0.0})"));
        for (const auto& c : cases) {
            auto r = run(engine, id, c.params);
            EXPECT_EQ(r["samples"], c.samples) << id << " " << c.params;
            // The answer's frames are worked out from the stored samples, not echoed from the
            // request: 7 samples come back as 7 / 1920 of a frame.
            EXPECT_DOUBLE_EQ(r["frames"].get<double>(), c.samples / 1920.0) << id << " " << c.params;
            EXPECT_EQ(engine.session().edit.value(key), c.samples) << id << " " << c.params;
        }
        // Nothing usable: the stored offset stays.
        expect_journal_only(engine, id, R"({"frames": null, "samples": "3"})");
        // The 7 comes from the last case in the table, so a case added after it changes this
        // number.
        EXPECT_EQ(engine.session().edit.value(key), 7.0);
    }
}

TEST(SetupTimecode, RefusalsChangeNothing) {
    // The feet+frames refusals fall into stages. Without a plus sign the form is refused; then
    // each side must be a whole number, feet first; then the ranges apply, with feet up to
    // 10000000 and frames up to 15. The twenty-digit number does not fit a 64-bit integer, so it
    // fails as bad feet and never reaches the range check.
    Engine engine(session_at(0));
    expect_refusals_change_nothing(
        engine, {
                    {"setup.current_timecode", "{}", "bad parameters for `setup.current_timecode`: `timecode` required (HH:MM:SS:FF)"},
                    {"setup.current_timecode", R"({"timecode": 5})",
                     "bad parameters for `setup.current_timecode`: `timecode` required (HH:MM:SS:FF)"},
                    {"setup.current_feet_frames", "[]",
                     "bad parameters for `setup.current_feet_frames`: `feet_frames` required (F+FF)"},
                    {"setup.current_feet_frames", R"({"feet_frames": "12"})",
                     "bad parameters for `setup.current_feet_frames`: use F+FF, e.g. 12+08"},
                    {"setup.current_feet_frames", R"({"feet_frames": "+4"})",
                     "bad parameters for `setup.current_feet_frames`: bad feet"},
                    {"setup.current_feet_frames", R"({"feet_frames": "1x+4"})",
                     "bad parameters for `setup.current_feet_frames`: bad feet"},
                    {"setup.current_feet_frames", R"({"feet_frames": "1+"})",
                     "bad parameters for `setup.current_feet_frames`: bad frames"},
                    {"setup.current_feet_frames", R"({"feet_frames": "1+4.5"})",
                     "bad parameters for `setup.current_feet_frames`: bad frames"},
                    {"setup.current_feet_frames", R"({"feet_frames": "12+16"})",
                     "bad parameters for `setup.current_feet_frames`: feet must be 0.. and frames 0..15"},
                    {"setup.current_feet_frames", R"({"feet_frames": "-1+0"})",
                     "bad parameters for `setup.current_feet_frames`: feet must be 0.. and frames 0..15"},
                    {"setup.current_feet_frames", R"({"feet_frames": "10000001+0"})",
                     "bad parameters for `setup.current_feet_frames`: feet must be 0.. and frames 0..15"},
                    {"setup.current_feet_frames", R"({"feet_frames": "99999999999999999999+0"})",
                     "bad parameters for `setup.current_feet_frames`: bad feet"},
                });
    // A text that is no timecode fails with the parser's own message.
    auto r = engine.execute("setup.current_timecode", J(R"({"timecode": "soon"})"));
    ASSERT_FALSE(r);
    // Only the beginning is compared, so the parser may word the rest of its message as it likes.
    EXPECT_TRUE(r.error().message().starts_with("bad parameters for `setup.current_timecode`: cannot parse `soon`"))
        << r.error().message();
}

// ---- MIDI setup ----

TEST(SetupMidi, StudioDevicesKeepTheFirst64AndSplitAtBars) {
    // Entries that are not strings are skipped. The list reads back as if joined with bars into
    // one text and trimmed only at its ends: "Pads|Drums" comes back as two devices, and " Synth "
    // loses its last space but keeps the first one.
    Engine engine(session_at(0));
    expect_journal_only(engine, "setup.midi_studio", "{}");
    EXPECT_EQ(run(engine, "setup.midi_studio", "{}"), J(R"({"devices": []})"));
    EXPECT_EQ(run(engine, "setup.midi_studio", R"({"devices": ["Keys", 3, "Pads|Drums", null, " Synth "]})"),
              J(R"({"devices": ["Keys", "Pads", "Drums", " Synth"]})"));
    json::Value many = json::Value::array();
    // 70 names are offered and 64 kept. The last one kept has index 63, and 63 % 26 = 11 gives the
    // letter l.
    for (int i = 0; i < 70; ++i) many.push_back(std::string(1, static_cast<char>('a' + i % 26)));
    auto r = engine.execute("setup.midi_studio", json::Value::object({{"devices", many}}));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["devices"].size(), 64u);
    EXPECT_EQ((*r)["devices"][63], "l");
    EXPECT_EQ(run(engine, "setup.midi_studio", R"({"devices": []})"), J(R"({"devices": []})"));
    // An empty list removes the setting altogether, so the session is back in its unset state
    // instead of holding an empty text.
    EXPECT_FALSE(engine.session().edit.text_setting("midi.studio.devices"));
}

// The calls build on each other. The offset is clamped to 10000000 either way, and the destination
// is trimmed. In the third call the string offset and the numeric destination are ignored, so the
// earlier values show again. An empty destination clears the stored one and is answered as null.
TEST(SetupMidi, BeatClock) {
    Engine engine(session_at(0));
    EXPECT_EQ(run(engine, "setup.midi_beat_clock", "{}"),
              J(R"({"enabled": false, "offset": 0.0, "destination": null})"));
    EXPECT_EQ(run(engine, "setup.midi_beat_clock", R"({"enabled": true, "offset": 20000000, "destination": " Port 1 "})"),
              J(R"({"enabled": true, "offset": 10000000.0, "destination": "Port 1"})"));
    EXPECT_EQ(run(engine, "setup.midi_beat_clock", R"({"enabled": 1, "offset": "x", "destination": 4})"),
              J(R"({"enabled": true, "offset": 10000000.0, "destination": "Port 1"})"));
    EXPECT_EQ(run(engine, "setup.midi_beat_clock", R"({"enabled": false, "offset": -2e9, "destination": ""})"),
              J(R"({"enabled": false, "offset": -10000000.0, "destination": null})"));
}

TEST(SetupMidi, InputFilterAllowsAfterFiltering) {
    Engine engine(session_at(0));
    // Names must match exactly, so "Notes" and "aftertouch" are dropped along with the number. The
    // answer has an order of its own: sysex was asked for first but is listed after notes.
    EXPECT_EQ(run(engine, "setup.midi_input_filter", R"({"filter": ["sysex", "notes", "Notes", "aftertouch", 3]})"),
              J(R"({"filtered": ["notes", "sysex"]})"));
    // This starts from notes and sysex. Filtering adds realtime and cc, then allowing takes sysex
    // and realtime away, which leaves notes and cc. Realtime is in both lists and ends up allowed;
    // with the steps swapped it would stay filtered.
    EXPECT_EQ(run(engine, "setup.midi_input_filter", R"({"filter": ["realtime", "cc"], "allow": ["sysex", "realtime"]})"),
              J(R"({"filtered": ["notes", "cc"]})"));
    // A bare string is not taken as a list of one, so notes stays filtered.
    EXPECT_EQ(run(engine, "setup.midi_input_filter", R"({"allow": "notes"})"), J(R"({"filtered": ["notes", "cc"]})"));
    EXPECT_TRUE(engine.session().edit.flag("midi.filter.cc"));
}

TEST(SetupMidi, InputDevicesByKey) {
    Engine engine(session_at(0));
    // Names become keys first: the tab, the equals sign and the outer spaces go, while the blank
    // name and the number are skipped. "Both" is in the two lists and ends up disabled, so
    // enabling comes first.
    EXPECT_EQ(run(engine, "setup.midi_input_devices",
                  "{\"enable\": [\"Key\\tboard \", \"   \", \"Pads\", \"Both\", \"x=y\", 7], \"disable\": [\"Both\"]}"),
              J(R"({"enabled": ["Keyboard", "Pads", "xy"]})"));
    EXPECT_TRUE(engine.session().edit.flag("midi.input.Keyboard"));
    // " Pads" is trimmed to the same key that "Pads" got, which is why it switches that device
    // off.
    EXPECT_EQ(run(engine, "setup.midi_input_devices", R"({"disable": [" Pads"]})"),
              J(R"({"enabled": ["Keyboard", "xy"]})"));
}

// A key loses control characters and equals signs, is cut to 64 characters and is then trimmed.
// Inner spaces are not merged: removing the sign from " = x" leaves two spaces. Text settings are
// kept as `key=text` flags, so an equals sign left in a key would make a device flag read as a
// text. The DEL literal is split in two because the b after it would otherwise count as a hex
// digit.
TEST(SetupMidi, DeviceKey) {
    struct Case {
        std::string name;
        std::string key;
    } cases[] = {
        {" Key\tboard ", "Keyboard"},
        {"a\x7f" "b\u0085c", "abc"},  // DEL and a C1 control
        {"\u00e9t\u00e9 = x", "\u00e9t\u00e9  x"},
        {std::string(70, 'k'), std::string(64, 'k')},
        {std::string(63, 'k') + " z", std::string(63, 'k')},  // cut at 64 characters, then trimmed
        {std::string(30, 'x') + std::string(40, 'y'), std::string(30, 'x') + std::string(34, 'y')},
        {"\u00e9\u00e9", "\u00e9\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::setup_more::device_key(c.name), c.key) << c.name;
    // Characters, not bytes: 64 two-byte letters survive whole.
    std::string wide;
    for (int i = 0; i < 70; ++i) wide += "\u00e9";
    // 64 letters of two bytes make 128 bytes. A cut at 64 bytes would keep only 32 of them.
    EXPECT_EQ(cmd::setup_more::device_key(wide).size(), 128u);
}

// ---- hardware, playback engine, record folders and peripherals ----

TEST(SetupHardware, BufferSizeDeviceAndDelayCompensation) {
    Engine engine(session_at(0));
    const auto rate = engine.session().sample_rate.hz;
    expect_journal_only(engine, "setup.hardware", "{}");
    auto r = run(engine, "setup.hardware", "{}");
    // With no device chosen the answer is null, and the buffer size reads 1024 as a float although
    // nothing was stored for it.
    EXPECT_EQ(r["device"], nullptr);
    EXPECT_EQ(r["buffer_size"], 1024.0);
    EXPECT_TRUE(r["buffer_size"].is_number_float());
    EXPECT_EQ(r["sample_rate"], rate);
    // The expected bit depth is taken from the session's file form, so the answer has to use the
    // same notation as the file.
    EXPECT_EQ(r["bit_depth"], J(engine.session().to_json()->c_str())["bit_depth"]);
    EXPECT_EQ(r["delay_compensation"], engine.session().edit.delay_compensation);

    // 100 goes up to 128, and the limits are 16 and 8192; zero is raised to 16 and 1e30 lowered to
    // 8192. A negative number, a fraction and a string are ignored, so those cases show the 512
    // stored just before them. Moving the 512 case would break them.
    struct Case {
        const char* params;
        double stored;
    } cases[] = {
        {R"({"buffer_size": 100})", 128}, {R"({"buffer_size": 1})", 16},     {R"({"buffer_size": 9000})", 8192},
        {R"({"buffer_size": 0})", 16},    {R"({"buffer_size": 512})", 512},  {R"({"buffer_size": -64})", 512},
        {R"({"buffer_size": 256.5})", 512}, {R"({"buffer_size": "256"})", 512}, {R"({"buffer_size": 1e30})", 8192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(engine, "setup.hardware", c.params)["buffer_size"], c.stored) << c.params;
        EXPECT_EQ(engine.session().edit.value("engine.buffer_size"), c.stored) << c.params;
    }
    EXPECT_EQ(run(engine, "setup.hardware", R"({"device": "  Interface 2 "})")["device"], "Interface 2");
    EXPECT_EQ(run(engine, "setup.hardware", R"({"device": 3})")["device"], "Interface 2");

    // The playback engine row takes the session once more for its own switch.
    const auto revision = engine.revision();
    // Expecting two revisions means that one call here is two journal-only changes: the hardware
    // settings and then the delay compensation switch.
    r = run(engine, "setup.playback_engine", R"({"delay_compensation": false, "buffer_size": 64})");
    EXPECT_EQ(engine.revision(), revision + 2);
    EXPECT_EQ(r["delay_compensation"], false);
    EXPECT_EQ(r["buffer_size"], 64.0);
    EXPECT_FALSE(engine.session().edit.delay_compensation);
    // The hardware row reports delay compensation but does not set it: `true` is passed and the
    // answer is still false. Only the playback engine call on the next line turns it back on.
    EXPECT_EQ(run(engine, "setup.hardware", R"({"delay_compensation": true})")["delay_compensation"], false);
    EXPECT_EQ(run(engine, "setup.playback_engine", R"({"delay_compensation": true})")["delay_compensation"], true);
    EXPECT_TRUE(engine.undo_entries().empty());
}

// Holds a session together with the ids of the tracks put in it, so a test can build an engine
// from the session and still name its tracks.
struct Tracks {
    model::Session session;
    model::TrackId audio1, midi, audio2;
};

// The MIDI track stands between the two audio tracks on purpose of the listing tests: a listing
// that took in every track, or only a leading run of them, would show.
Tracks with_tracks() {
    Tracks t{session_at(0), {}, {}, {}};
    t.audio1 = t.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
    t.midi = t.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
    t.audio2 = t.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Gtr");
    return t;
}

TEST(SetupDisk, RootAndTrackFolders) {
    Tracks t = with_tracks();
    Engine engine(t.session);
    // Builds the whole expected answer. It has entries for the two audio tracks only, in session
    // order, so the MIDI track must not appear.
    const auto listing = [&](const char* vox, const char* gtr, const char* root) {
        json::Value out = json::Value::object();
        out["root"] = root;
        out["tracks"] = json::Value::array({json::Value::object({{"track", t.audio1.value}, {"name", "Vox"}, {"path", vox}}),
                                            json::Value::object({{"track", t.audio2.value}, {"name", "Gtr"}, {"path", gtr}})});
        return out;
    };
    EXPECT_EQ(run(engine, "setup.disk_allocation", "{}"), listing("Audio Files", "Audio Files", "Audio Files"));
    // Doubled braces are literal ones to fmt; the single pair takes the track id.
    const std::string by_id = fmt::format(R"({{"path": "/mnt/b/vox", "track": {}}})", t.audio1.value);
    EXPECT_EQ(run(engine, "setup.disk_allocation", by_id.c_str()), listing("/mnt/b/vox", "Audio Files", "Audio Files"));
    EXPECT_EQ(engine.session().edit.text_setting(fmt::format("disk.track.{}", t.audio1.value)), "/mnt/b/vox");
    // A path without a track sets the root. Gtr has no folder of its own and follows it, while Vox
    // keeps the one it was given.
    EXPECT_EQ(run(engine, "setup.disk_allocation", R"({"path": " /mnt/a "})"), listing("/mnt/b/vox", "/mnt/a", "/mnt/a"));
    // A blank path removes the track's own folder, so Vox falls back to the root. The track is
    // found by name here and by id above.
    EXPECT_EQ(run(engine, "setup.disk_allocation", R"({"path": "  ", "track": "Vox"})"), listing("/mnt/a", "/mnt/a", "/mnt/a"));
    EXPECT_EQ(run(engine, "setup.disk_allocation", R"({"path": 5})"), listing("/mnt/a", "/mnt/a", "/mnt/a"));
    // The track is looked up even when no path is given, so a wrong name is refused instead of
    // being answered with a plain listing.
    expect_refusals_change_nothing(
        engine, {
                    {"setup.disk_allocation", R"({"track": 999, "path": "x"})",
                     "bad parameters for `setup.disk_allocation`: no track with id 999"},
                    {"setup.disk_allocation", R"({"track": "Bass"})",
                     "bad parameters for `setup.disk_allocation`: no track named `Bass`"},
                    {"setup.disk_allocation", R"({"track": true})",
                     "bad parameters for `setup.disk_allocation`: `track` must be a track id or name"},
                });
}

TEST(SetupPeripherals, NamesValuesFlagsAndTexts) {
    Engine engine(session_at(0));
    EXPECT_EQ(run(engine, "setup.peripherals", "{}"), J(R"({"values": {}, "flags": []})"));
    // The type of a value decides where it goes: a number becomes a value, true a flag, and a
    // string a `name=text` flag. Names lose the equals sign and accented letters; the one made
    // only of accented letters has nothing left and is skipped. The list and the null are skipped
    // too.
    auto r = run(engine, "setup.peripherals",
                 "{\"settings\": {\"fader=gain\": 3, \"motor\": true, \"name\": \"Desk A\", \"\u00e9\u00e8\": 1,"
                 " \"list\": [1], \"none\": null, \"Sync.Port_2-b\": -1.5}}");
    EXPECT_EQ(r["values"], J(R"({"Sync.Port_2-b": -1.5, "fadergain": 3.0})"));
    EXPECT_EQ(r["flags"], J(R"(["peripherals.motor", "peripherals.name=Desk A"])"));
    EXPECT_EQ(engine.session().edit.value("peripherals.fadergain"), 3.0);
    // False removes the flag and an empty string removes the text, so the flag list ends up empty.
    // Numbers are not clamped here, as 1e300 shows.
    r = run(engine, "setup.peripherals", R"({"settings": {"motor": false, "name": "", "fadergain": 1e300}})");
    EXPECT_EQ(r["values"]["fadergain"], 1e300);
    EXPECT_EQ(r["flags"], json::Value::array());

    // The first 256 entries in key order; longer names keep 64 characters.
    json::Value many = json::Value::object();
    // The zero padding makes text order match number order, so the 256 entries taken are k000 to
    // k255. Without it k10 would sort before k2 and the two checks on k255 and k256 would not
    // hold.
    for (int i = 0; i < 300; ++i) many[fmt::format("k{:03}", i)] = i;
    many[std::string(70, 'z')] = true;
    Engine more(session_at(0));
    auto big = more.execute("setup.peripherals", json::Value::object({{"settings", many}}));
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)["values"].size(), 256u);
    EXPECT_TRUE((*big)["values"].contains("k255"));
    EXPECT_FALSE((*big)["values"].contains("k256"));
    EXPECT_EQ((*big)["flags"], json::Value::array());  // "zzz…" sorts after the 256 taken
    // The long name is sent alone this time, so the limit of 256 does not drop it and its cut to
    // 64 characters can be seen.
    auto longname = more.execute(
        "setup.peripherals", json::Value::object({{"settings", json::Value::object({{std::string(70, 'z'), true}})}}));
    ASSERT_TRUE(longname);
    EXPECT_EQ((*longname)["flags"], json::Value::array({"peripherals." + std::string(64, 'z')}));
}

// ---- buses and output paths ----

struct Routing {
    model::Session session;
    model::BusId verb, drums;
    model::TrackId exact, folded, to_verb;
};

// Only the target is set; the rest of the slot keeps its defaults.
model::SendSlot send_to(model::BusId bus) {
    model::SendSlot slot;
    slot.target = model::Route::Bus{bus};
    return slot;
}

// Builds the routes that the bus and output tests pull apart. One track goes to an output by its
// exact name, one by the same name in lower case, and one uses the Verb bus as input, output and
// first send. Sends to the drums bus serve as controls that must survive when Verb is deleted.
Routing routing() {
    Routing r{session_at(0), {}, {}, {}, {}, {}};
    r.verb = r.session.add_bus("Verb", model::ChannelFormat::Stereo);
    r.drums = r.session.add_bus("drums", model::ChannelFormat::Mono);
    // The session's own outputs are removed first, so that "Main 1-2" is index 0 and "Cue" index
    // 1, as the tests assume.
    r.session.outputs.clear();
    r.session.outputs.push_back(model::OutputPath{"Main 1-2", 0, model::ChannelFormat::Stereo});
    r.session.outputs.push_back(model::OutputPath{"Cue", 4, model::ChannelFormat::Mono});
    r.exact = r.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "A");
    r.folded = r.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "B");
    r.to_verb = r.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "C");
    // Reads go through the handle, and changes go through mut(), which gives the writable track.
    for (auto& h : r.session.tracks.mut_range()) {
        auto& m = h.mut().mixer;
        if (h->id == r.exact) m.output = model::Route::Hardware{"Main 1-2"};
        if (h->id == r.folded) {
            m.output = model::Route::Hardware{"main 1-2"};
            m.sends[3] = send_to(r.drums);
        }
        if (h->id == r.to_verb) {
            m.input = model::Route::Bus{r.verb};
            m.output = model::Route::Bus{r.verb};
            m.sends[0] = send_to(r.verb);
            m.sends[1] = send_to(r.drums);
        }
    }
    return r;
}

// The track is not checked for null, so the id must belong to a track in the engine's session. The
// result refers into that session, which is why the tests ask for it after the command whose
// effect they read.
const model::Mixer& mixer_of(const Engine& e, model::TrackId id) { return e.session().track(id)->mixer; }

TEST(SetupIo, ListingAnswersTheFileFormAndChangesNothing) {
    const Routing r = routing();
    Engine engine(r.session);
    const json::Value file = J(engine.session().to_json()->c_str());
    // All four forms count as a listing: no action, the action "list", parameters that are no
    // object, and an action that is no string, even with a name beside it.
    for (const char* params : {"{}", R"({"action": "list"})", "[]", R"({"action": 3, "name": "x"})"}) {
        const auto revision = engine.revision();
        auto answer = run(engine, "setup.io", params);
        // The answer must equal the matching parts of the session file, so a change to the file
        // form shows up here as well.
        EXPECT_EQ(answer, json::Value::object({{"busses", file["busses"]}, {"outputs", file["outputs"]}})) << params;
        EXPECT_EQ(engine.revision(), revision) << params;
    }
    EXPECT_TRUE(engine.undo_entries().empty());
    EXPECT_EQ(run(engine, "setup.io", "{}")["outputs"][1], J(R"({"name": "Cue", "first_channel": 4, "format": "Mono"})"));
}

TEST(SetupIo, CreateRenameAndChannelClamping) {
    const Routing r = routing();
    // Each request starts from the same untouched session, so none depends on another. The names
    // differ from the stored ones in letter case, and are still found.
    for (const char* params : {R"({"action": "create_bus", "name": " FX ", "format": "mono"})",
                               R"({"action": "rename_bus", "name": "VERB", "new_name": "Hall"})",
                               R"({"action": "delete_bus", "name": "verb"})",
                               R"({"action": "create_output", "name": "Alt", "first_channel": 2})",
                               R"({"action": "rename_output", "name": "main 1-2", "new_name": "Stage"})",
                               R"({"action": "delete_output", "name": "CUE"})"})
        expect_one_undo_step(r.session, "setup.io", params);

    Engine engine(r.session);
    auto answer = run(engine, "setup.io", R"({"action": "create_bus", "name": " FX ", "format": "mono"})");
    ASSERT_EQ(answer["busses"].size(), 3u);
    EXPECT_EQ(answer["busses"][2]["name"], "FX");
    EXPECT_EQ(engine.session().busses[2].format, model::ChannelFormat::Mono);
    // Routes refer to buses by id, so a new bus that reused the id of drums would take over its
    // sends.
    EXPECT_NE(engine.session().busses[2].id, r.drums);

    // Channels are clamped to 0..1023 and rounded, so 2.6 becomes 3. A string does not count as a
    // number and leaves the channel at 0.
    struct Channel {
        const char* value;
        int stored;
    } channels[] = {{"-4", 0}, {"5000", 1023}, {"2.6", 3}, {"\"7\"", 0}, {"1023", 1023}};
    int n = 0;
    for (const auto& c : channels) {
        // The counter gives each output a new name, as a name already in use is refused.
        const std::string params =
            fmt::format(R"({{"action": "create_output", "name": "Out {}", "first_channel": {}}})", n++, c.value);
        answer = run(engine, "setup.io", params.c_str());
        EXPECT_EQ(answer["outputs"].back()["first_channel"], c.stored) << c.value;
        EXPECT_EQ(engine.session().outputs.back().first_channel, c.stored) << c.value;
        EXPECT_EQ(engine.session().outputs.back().format, model::ChannelFormat::Stereo);
    }

    // Buses are referred to by id: renaming keeps every route and send.
    run(engine, "setup.io", R"({"action": "rename_bus", "name": "verb", "new_name": "Hall"})");
    EXPECT_EQ(engine.session().busses[0].name, "Hall");
    EXPECT_EQ(mixer_of(engine, r.to_verb).input, model::Route(model::Route::Bus{r.verb}));
    // A new letter case of an output's own name is a rename, not a clash.
    run(engine, "setup.io", R"({"action": "rename_output", "name": "cue", "new_name": "CUE"})");
    EXPECT_EQ(engine.session().outputs[1].name, "CUE");
}

TEST(SetupIo, DeletingABusClearsEveryRouteAndSendToIt) {
    const Routing r = routing();
    Engine engine(r.session);
    // The name is trimmed and matched without regard to letter case, so this removes "Verb".
    run(engine, "setup.io", R"({"action": "delete_bus", "name": " VERB "})");
    ASSERT_EQ(engine.session().busses.size(), 1u);
    // The track used the deleted bus in three places, and each has to be emptied. A route left
    // behind would hold the id of a bus that is no longer in the session.
    const auto& m = mixer_of(engine, r.to_verb);
    EXPECT_EQ(m.input.kind(), model::Route::Kind::None);
    EXPECT_EQ(m.output.kind(), model::Route::Kind::None);
    EXPECT_FALSE(m.sends[0].has_value());
    ASSERT_TRUE(m.sends[1].has_value());  // the send to the other bus stays
    EXPECT_EQ(m.sends[1]->target, model::Route(model::Route::Bus{r.drums}));
    EXPECT_TRUE(mixer_of(engine, r.folded).sends[3].has_value());
    expect_round_trip(engine.session(), "after deleting a bus");
}

// Outputs are routed to by name, not by id, so a rename has to rewrite the routes. The output
// itself is found in any letter case, but only a route spelled exactly "Main 1-2" follows to
// "Stage"; "main 1-2" stays as written.
TEST(SetupIo, OutputRenameFollowsExactRoutesAndDeleteLeavesThem) {
    const Routing r = routing();
    Engine engine(r.session);
    auto answer = run(engine, "setup.io", R"({"action": "rename_output", "name": "MAIN 1-2", "new_name": "Stage"})");
    EXPECT_EQ(answer["outputs"][0]["name"], "Stage");
    EXPECT_EQ(mixer_of(engine, r.exact).output, model::Route(model::Route::Hardware{"Stage"}));
    EXPECT_EQ(mixer_of(engine, r.folded).output, model::Route(model::Route::Hardware{"main 1-2"}));
    EXPECT_EQ(mixer_of(engine, r.to_verb).output, model::Route(model::Route::Bus{r.verb}));
    run(engine, "setup.io", R"({"action": "delete_output", "name": "stage"})");
    ASSERT_EQ(engine.session().outputs.size(), 1u);
    // Deleting an output does not clear routes, in contrast to deleting a bus: the track still
    // names "Stage" although no such output is left.
    EXPECT_EQ(mixer_of(engine, r.exact).output, model::Route(model::Route::Hardware{"Stage"}));
}

TEST(SetupIo, RefusalsComeBeforeTheSessionIsTaken) {
    const Routing r = routing();
    Engine engine(r.session);
    const std::string p = "bad parameters for `setup.io`: ";
    // The table also fixes which error comes first. "List" with a capital is no listing, and
    // without a name it fails for the name before the action is looked at. The format is checked
    // even for a deletion that has no use for it. A bus cannot be renamed to its own name in
    // another letter case, whereas an output can.
    expect_refusals_change_nothing(
        engine,
        {
            {"setup.io", R"({"action": "List"})", p + "`name` required"},
            {"setup.io", R"({"action": "List", "name": "x"})", p + "unknown action `List`"},
            {"setup.io", R"({"action": "create_bus", "name": "   "})", p + "`name` required"},
            {"setup.io", R"({"action": "create_bus", "name": 4})", p + "`name` required"},
            {"setup.io", R"({"action": "create_bus", "name": "Drums"})", p + "a bus named `Drums` exists"},
            {"setup.io", R"({"action": "create_bus", "name": "X", "format": "7.7"})", p + "unknown format `7.7`"},
            {"setup.io", R"({"action": "delete_bus", "name": "verb", "format": "Stereo2"})", p + "unknown format `Stereo2`"},
            {"setup.io", R"({"action": "rename_bus", "name": "Verb", "new_name": " "})", p + "`new_name` required"},
            {"setup.io", R"({"action": "rename_bus", "name": "Verb", "new_name": "verb"})", p + "a bus named `verb` exists"},
            {"setup.io", R"({"action": "rename_bus", "name": "Verb", "new_name": "DRUMS"})", p + "a bus named `DRUMS` exists"},
            {"setup.io", R"({"action": "rename_bus", "name": "Bass", "new_name": "Low"})", p + "no bus `Bass`"},
            {"setup.io", R"({"action": "delete_bus", "name": "Bass"})", p + "no bus `Bass`"},
            {"setup.io", R"({"action": "create_output", "name": "cue"})", p + "an output named `cue` exists"},
            {"setup.io", R"({"action": "rename_output", "name": "Cue"})", p + "`new_name` required"},
            {"setup.io", R"({"action": "rename_output", "name": "Side", "new_name": "B"})", p + "no output `Side`"},
            {"setup.io", R"({"action": "rename_output", "name": "Cue", "new_name": "main 1-2"})",
             p + "an output named `main 1-2` exists"},
            {"setup.io", R"({"action": "delete_output", "name": "Side"})", p + "no output `Side`"},
        });
}

// ---- Options switches, transcription and the shortcut list ----

TEST(SetupOptions, SwitchesKeepTheirFlagNames) {
    // Left is the command id, right the flag it stores. The names differ for
    // marker_target_follows_selection and keyboard_lock, and the flag names are what the session
    // holds, so renaming a command must not rename its flag.
    const std::pair<const char*, const char*> rows[] = {
        {"options.destructive_punch", "options.destructive_punch"},
        {"options.transport_online", "options.transport_online"},
        {"options.dynamic_transport", "options.dynamic_transport"},
        {"options.marker_target_follows_selection", "options.marker_target_follows_first_selected_track"},
        {"options.midi_thru", "options.midi_thru"},
        {"options.auto_spot_clips", "options.auto_spot_clips"},
        {"options.keyboard_lock", "options.edit_tool_mode_keyboard_lock"},
        {"options.calibration_mode", "options.calibration_mode"},
        {"options.midi_live_mode", "options.midi_live_mode"},
        {"options.low_latency_monitoring", "options.low_latency_monitoring"},
    };
    Engine engine(session_at(0));
    for (const auto& [id, flag] : rows) {
        EXPECT_FALSE(engine.session().edit.flag(flag)) << id;
        // The flag goes from off to on here, and off again with the second `{}`. The number 1 is
        // no boolean and flips it on once more, and `true` then keeps it on. All rows therefore
        // end switched on, which the round trip after the loop relies on.
        expect_journal_only(engine, id, "{}");
        EXPECT_TRUE(engine.session().edit.flag(flag)) << id;
        EXPECT_EQ(run(engine, id, "{}"), json::Value::object({{"flag", flag}, {"value", false}})) << id;
        EXPECT_EQ(run(engine, id, R"({"value": 1})"), json::Value::object({{"flag", flag}, {"value", true}})) << id;
        EXPECT_EQ(run(engine, id, R"({"value": true})"), json::Value::object({{"flag", flag}, {"value", true}})) << id;
    }
    expect_round_trip(engine.session(), "every switch on");
}

TEST(SetupTranscription, EnabledAndLanguage) {
    Engine engine(session_at(0));
    expect_journal_only(engine, "setup.transcription_settings", "{}");
    EXPECT_EQ(run(engine, "setup.transcription_settings", "{}"), J(R"({"enabled": false, "language": "en"})"));
    EXPECT_EQ(run(engine, "setup.transcription_settings", R"({"enabled": true, "language": " de "})"),
              J(R"({"enabled": true, "language": "de"})"));
    // Neither value has the right type, so both settings stay as the call before left them.
    EXPECT_EQ(run(engine, "setup.transcription_settings", R"({"enabled": "no", "language": 1})"),
              J(R"({"enabled": true, "language": "de"})"));
    // A blank language removes the stored text, and the answer falls back to "en". The check below
    // makes sure that "en" is not written into the session.
    EXPECT_EQ(run(engine, "setup.transcription_settings", R"({"enabled": false, "language": "  "})"),
              J(R"({"enabled": false, "language": "en"})"));
    EXPECT_FALSE(engine.session().edit.text_setting("transcription.language"));
}

TEST(SetupShortcuts, ListsEveryShortcutAndFiltersWithoutChangingAnything) {
    Engine engine(session_at(0));
    const auto revision = engine.revision();
    // A filter that is no string is ignored, so this answers the full list.
    auto all = run(engine, "setup.keyboard_shortcuts", R"({"filter": 5})");
    std::vector<std::string> expected;
    // The expected list is built from the command table itself, in table order, so adding a
    // shortcut needs no change here.
    for (const auto& spec : cmd::command_specs())
        if (spec.shortcut) expected.emplace_back(spec.id);
    // This has to stop the test on a mismatch, because the loop below indexes the answer by the
    // expected size.
    ASSERT_EQ(all["shortcuts"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(all["shortcuts"][i]["id"], expected[i]);

    auto found = run(engine, "setup.keyboard_shortcuts", R"({"filter": "IMPORT"})");
    std::vector<std::string> matching;
    for (const auto& spec : cmd::command_specs()) {
        if (!spec.shortcut) continue;
        // The label is put in lower case before the search, while the id is searched as it stands.
        // The request says "IMPORT", so the command must ignore letter case.
        std::string label(spec.label);
        // tolower() is undefined for negative values other than EOF, so the character is made
        // unsigned first.
        for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (spec.id.find("import") != std::string_view::npos || label.find("import") != std::string::npos)
            matching.emplace_back(spec.id);
    }
    // Without this, an empty expectation would match an empty answer and the test would prove
    // nothing.
    ASSERT_FALSE(matching.empty());
    ASSERT_EQ(found["shortcuts"].size(), matching.size());
    bool session_data = false;
    for (std::size_t i = 0; i < matching.size(); ++i) {
        EXPECT_EQ(found["shortcuts"][i]["id"], matching[i]);
        // One row is compared in full, with label, menu path and shortcut. The flag makes the test
        // fail if that row never comes up in the matches.
        if (matching[i] == "file.import_session_data") {
            session_data = true;
            EXPECT_EQ(found["shortcuts"][i], J(R"({"id": "file.import_session_data", "label": "Session Data...",
                                                   "menu": "File > Import", "shortcut": "Alt+Shift+I"})"));
        }
    }
    EXPECT_TRUE(session_data);
    EXPECT_EQ(run(engine, "setup.keyboard_shortcuts", R"({"filter": "no such words"})"), J(R"({"shortcuts": []})"));
    EXPECT_EQ(engine.revision(), revision);
    // Besides the unchanged revision, the empty journal shows that listing shortcuts leaves no
    // trace at all.
    EXPECT_TRUE(engine.journal().empty());
}

// Every row with odd values under every key it reads: an answer or a
// bad-parameters error of that row, never a fault, and the session still
// survives its file.
TEST(SetupSettings, OddParameterValuesNeverFault) {
    const char* ids[] = {
        "setup.io", "setup.hardware", "setup.playback_engine", "setup.disk_allocation", "setup.peripherals",
        "setup.click_countoff", "setup.current_timecode", "setup.current_feet_frames",
        "setup.external_timecode_offset", "setup.video_sync_offset", "setup.midi_studio", "setup.midi_beat_clock",
        "setup.midi_input_filter", "setup.midi_input_devices", "setup.transcription_settings",
        "setup.keyboard_shortcuts", "options.keyboard_lock", "options.marker_target_follows_selection",
    };
    const char* keys[] = {"action", "name", "new_name", "format", "first_channel", "buffer_size", "device",
                          "delay_compensation", "path", "track", "settings", "volume_db", "countoff_bars",
                          "only_during_record", "timecode", "feet_frames", "frames", "samples", "devices",
                          "enabled", "offset", "destination", "filter", "allow", "enable", "disable", "value",
                          "language"};
    // The numbers include the largest unsigned and the smallest signed 64-bit integer and doubles
    // close to the limit, where a careless conversion would overflow. The strings carry a null
    // character, a C1 control, an equals sign and a bar, which matter to the key and list rules
    // above.
    const char* values[] = {"null", "[]", "{}", "-1e308", "1e308", "18446744073709551615", "-9223372036854775808",
                            "\"\"", "\"\\u0000=\\u0085\"", "[null, {}, 1e308, \"a|b\", \"\\t\"]", "true", "-1",
                            R"({"x": [1], "y": {"z": 1}, "k=": -1e308, "": 2})"};
    // One engine takes all the calls, so odd values stored by one row are still there when the
    // next runs. The tracks give the disk row something to list.
    Tracks t = with_tracks();
    Engine engine(t.session);
    for (const char* id : ids) {
        // Parameters that are no object come first, as they hit a row before any key can be read.
        for (const char* top : {"null", "[]", "3", "\"x\""}) {
            auto r = engine.execute(id, J(top));
            if (!r) {
                EXPECT_TRUE(r.error().message().starts_with(fmt::format("bad parameters for `{}`", id))) << id;
            }
        }
        for (const char* key : keys)
            for (const char* value : values) {
                // The added action and name carry setup.io past its first checks for the other
                // keys. Once an output "n" exists, a further create is refused, and that counts as
                // a pass because the message has the row's prefix.
                const std::string params = fmt::format(R"({{"{}": {}, "action": "create_output", "name": "n"}})", key,
                                                       value);
                auto r = engine.execute(id, J(params.c_str()));
                if (!r) {
                    EXPECT_TRUE(r.error().message().starts_with(fmt::format("bad parameters for `{}`", id)))
                        << id << " " << params << ": " << r.error().message();
                }
            }
    }
    // The state piled up by all the calls must still save and load, which catches odd values that
    // were accepted but do not fit the file.
    expect_round_trip(engine.session(), "odd parameters");
}

TEST(SetupSettings, SessionRoundTripsWithThem) {
    // The position is two frames in, so the timecode and feet+frames starts differ from the plain
    // readings: 1+2 is 18 frames and is stored as 16.
    Engine engine(session_at(3840));
    run(engine, "setup.click_countoff", R"({"volume_db": -3.5, "countoff_bars": 4, "only_during_record": true})");
    run(engine, "setup.current_timecode", R"({"timecode": "10:00:00:00"})");
    run(engine, "setup.current_feet_frames", R"({"feet_frames": "1+2"})");
    run(engine, "setup.video_sync_offset", R"({"frames": -3})");
    run(engine, "setup.midi_studio", R"({"devices": ["A", "B"]})");
    run(engine, "setup.midi_beat_clock", R"({"enabled": true, "destination": "Out"})");
    run(engine, "setup.midi_input_filter", R"({"filter": ["cc"]})");
    run(engine, "setup.midi_input_devices", R"({"enable": ["In 1"]})");
    run(engine, "setup.playback_engine", R"({"device": "Card", "buffer_size": 300, "delay_compensation": false})");
    run(engine, "setup.disk_allocation", R"({"path": "/rec"})");
    // A number, a flag and a text cover the three ways a peripheral setting is stored.
    run(engine, "setup.peripherals", R"({"settings": {"a": 1.25, "b": true, "c": "text"}})");
    run(engine, "setup.transcription_settings", R"({"enabled": true, "language": "fr"})");
    run(engine, "setup.io", R"({"action": "create_output", "name": "Side", "first_channel": 9, "format": "mono"})");
    // The file is tested once with everything set together, so settings that clash in the shared
    // store would show here.
    expect_round_trip(engine.session(), "setup settings");
}

}  // namespace
}  // namespace quorvane::engine::test

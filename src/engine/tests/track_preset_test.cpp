// Track preset files: their bytes (python's json module is the oracle for the
// layout), saving and loading by id, and what loading keeps of the target.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_checks.h"
#include "engine/io/track_preset.h"
#include "files_support.h"
#include "fixture.h"
#include "json/text.h"

namespace quorvane::engine::test {
namespace {

// Exercises track presets end to end: a session with known mixer, instrument and routing values is
// built, an engine is started on it, and presets are saved and loaded through the engine's
// commands. The fixture's `session` holds the starting values that several checks compare against,
// while the loaded result is read from `engine.session()`. Saving goes through a helper that also
// checks that nothing in the engine moved, so it has to run before the first load on that engine.
// The last test skips the engine and checks the text writer and reader directly.
model::Track& track_mut(model::Session& s, model::TrackId id) {
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) return t.mut();
    throw std::runtime_error("no track");
}

// "Lead" (stereo instrument with a sampler, inserts, sends and routing), "Vox"
// (mono audio, armed, in a VCA, routed to hardware), "Pad" (stereo audio) and
// "Keys" (instrument); "Lead" is selected.
struct Presets : ::testing::Test {
    // The test framework builds a new fixture for each test, so files written by one test are
    // never seen by another.
    TempDir dir;
    model::Session session = model::Session::make_default();
    model::TrackId lead, vox, pad, keys, vca;

    Presets() {
        lead = session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Lead ü");
        vox = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
        pad = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Pad");
        keys = session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
        vca = session.add_track(model::TrackKind::Vca, model::ChannelFormat::Mono, "Group");
        // The five tracks are added before the first reference is taken, so no reference is held
        // across an `add_track` call.
        model::Track& l = track_mut(session, lead);
        l.color = {10, 200, 255};
        // Quotes, a line break, a control byte, DEL and a tab put the string escaping under test.
        // Python escapes the 0x01 byte but writes 0x7f as it is, and the file must do the same.
        l.comments = "warm \"lead\"\nline two\x01\x7f\t";
        l.elastic = "polyphonic";
        l.mixer.volume_db = -3.5f;
        l.mixer.pan = {-0.25f, 0.75f};
        l.mixer.mute = true;
        l.mixer.trim_db = 2.0f;
        // The fixture adds no bus with this id, nor with 4243 used by the send below. The preset
        // therefore carries references that must come through as plain ids, without being looked
        // up.
        l.mixer.output = model::Route::Bus{model::BusId{4242}};
        l.mixer.input = model::Route::Hardware{"In 1-2"};
        model::Insert eq = model::Insert::make("eq_7band");
        // 0.1f has no exact binary form, so this value also tests how numbers are spelled: Python
        // prints the shortest digits that read back to the same double, and the file has to agree.
        eq.params.mut() = {{"gain", 0.1f}, {"freq", 1200.0f}};
        eq.set_state_bytes(std::vector<std::uint8_t>{1, 2, 3});
        // Slots 0 and 1 stay empty before this one, so the saved list has to keep empty slots for
        // the insert to return to index 2.
        l.mixer.inserts[2] = eq;
        model::SendSlot send;
        send.target = model::Route::Bus{model::BusId{4243}};
        send.level_db = -12.0f;
        send.surround = model::SurroundPan{};
        l.mixer.sends[0] = send;
        l.mixer.surround = model::SurroundPan{0.5f, 0.25f, 0.0f, 0.1f, 80.0f, -20.0f};
        model::Insert sampler = model::Insert::make("sampler");
        sampler.sample = model::SourceId{77};
        l.instrument = sampler;

        model::Track& v = track_mut(session, vox);
        // The routing, arming, VCA and pan set here all differ from Lead's, so after a load the
        // values that were kept can be told from those taken from the preset.
        v.mixer.output = model::Route::Hardware{"Out 3-4"};
        v.mixer.input = model::Route::Hardware{"In 5"};
        v.mixer.record_arm = true;
        v.mixer.vca = vca;
        v.mixer.pan = {0.3f};
        // Two pan values, as in the preset but with other numbers: a load that skipped the pan
        // would leave -1 and 1 here.
        track_mut(session, pad).mixer.pan = {-1.0f, 1.0f};
        track_mut(session, keys).instrument = model::Insert::make("clap:org.example.synth");
        // `save` names no track unless `extra` does, so this selection is what makes it write
        // Lead.
        edit_mut(session).selected_tracks = {lead};
    }
    std::string at(const char* name) const { return (dir.path() / name).string(); }
    // `extra` is pasted in straight after the path's closing quote, so it must begin with a comma.
    // The path is not escaped, so `name` must hold no quote or backslash.
    std::string save(Engine& engine, const char* name, const std::string& extra = "") {
        const std::string path = at(name);
        const auto before = engine.snapshot();
        const auto revision = engine.revision();
        const auto out = run_ok(engine, "track.save_preset", fmt::format(R"({{"path": "{}"{}}})", path, extra));
        EXPECT_EQ(out["path"], path);
        EXPECT_EQ(engine.snapshot(), before) << "saving changes nothing";
        EXPECT_EQ(engine.revision(), revision);
        // This asks for an empty undo list, not an unchanged one, so the helper fails on an engine
        // that has already recorded an edit.
        EXPECT_TRUE(engine.undo_entries().empty());
        return path;
    }
};

TEST_F(Presets, FileBytesAreSortedTwoSpaceJson) {
    Engine engine(session);
    const std::string path = save(engine, "lead.json");
    const std::string text = file_text(path);
    ASSERT_TRUE(quorvane::test::have_tool("/usr/bin/python3"));
    // Python parses the file and writes it again with sorted keys, a two-space indent and
    // non-ASCII characters left raw. The texts can only be equal if the file already had that
    // form, byte for byte.
    const auto py = quorvane::test::run_tool(
        {"/usr/bin/python3", "-c",
         "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), indent=2, "
         "sort_keys=True, ensure_ascii=False))",
         path});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(text, py.out);
    // `rfind` with position 0 can match only at the start, so this is a prefix test. "color" comes
    // first because it sorts before "comments"; "width" ends the file for the same reason.
    EXPECT_EQ(text.rfind("{\n  \"color\": [\n    10,\n    200,\n    255\n  ],", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("\"width\": \"Stereo\"\n}")) << "no final line break";
    EXPECT_NE(text.find("\"mixer\": {\n    \"automation_mode\": "), std::string::npos);

    const json::Value doc = json::Value::parse(text);
    EXPECT_EQ(doc["format"], "quorvane-track-preset");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["name"], "Lead ü");
    EXPECT_EQ(doc["kind"], "instrument");
    EXPECT_EQ(doc["elastic"], "polyphonic");
    EXPECT_EQ(doc["comments"], "warm \"lead\"\nline two\x01\x7f\t");
    EXPECT_EQ(doc["instrument"]["plugin"], "sampler");
    EXPECT_EQ(doc["instrument"]["sample"], 77);
    // Only slot 2 was filled, yet ten entries are written, the empty ones as null, so that an
    // entry's index is its slot number.
    EXPECT_EQ(doc["mixer"]["inserts"].size(), 10u);
    EXPECT_TRUE(doc["mixer"]["inserts"][0].is_null());
}

TEST_F(Presets, SaveTargetsAndPaths) {
    Engine engine(session);
    // The first named track; without one, the first selected track.
    EXPECT_EQ(run_ok(engine, "track.save_preset", fmt::format(R"({{"path": "{}", "tracks": ["Vox", "Lead ü"]}})", at("v"))),
              json::Value({{"path", at("v")}, {"track", vox.value}}));
    const json::Value doc = json::Value::parse(file_text(at("v")));
    EXPECT_EQ(doc["width"], "Mono");
    EXPECT_TRUE(doc["instrument"].is_null());
    EXPECT_TRUE(doc["elastic"].is_null());
    EXPECT_EQ(doc["kind"], "audio");

    // A path is written as given, surrounding spaces and all.
    const std::string spaced = (dir.path() / " lead.json").string();
    run_ok(engine, "track.save_preset", fmt::format(R"({{"path": "{}"}})", spaced));
    EXPECT_TRUE(fs::exists(spaced));
    EXPECT_FALSE(fs::exists(at("lead.json")));

    // An older, longer file is replaced whole.
    write_text(at("old.json"), std::string(100000, 'x'));
    // If the file were opened without being cut to zero length, the tail of the 100000 old bytes
    // would follow the preset and the comparison below would fail.
    const std::string path = save(engine, "old.json");
    EXPECT_EQ(file_text(path), io::track_preset::to_text(*engine.session().track(lead)));

    // The folder does not exist, and saving must fail rather than create it. Only the start of the
    // message, the path and a colon, is pinned down.
    const std::string nowhere = at("no/folder/p.json");
    EXPECT_EQ(run_fail(engine, "track.save_preset", fmt::format(R"({{"path": "{}"}})", nowhere)).rfind(nowhere + ": ", 0), 0u);
}

TEST_F(Presets, LoadKeepsRoutingArmingVcaAndForeignPan) {
    Engine engine(session);
    const std::string path = save(engine, "lead.json");
    const model::Mixer preset_mixer = engine.session().track(lead)->mixer;
    // These are copies by value, so the load below cannot alter what the results are compared
    // with.
    const model::Track vox_before = *engine.session().track(vox);
    const model::Track keys_before = *engine.session().track(keys);

    const auto out = run_ok(engine, "track.load_preset", fmt::format(R"({{"path": "{}", "tracks": ["Keys", "Vox", "Pad"]}})", path));
    // The ids come back in the order the call named them; in the session Vox and Pad come before
    // Keys.
    EXPECT_EQ(out, json::Value({{"tracks", {keys.value, vox.value, pad.value}}}));
    const model::Session& s = engine.session();

    const model::Track& v = *s.track(vox);
    EXPECT_EQ(v.mixer.volume_db, -3.5f);
    EXPECT_TRUE(v.mixer.mute);
    EXPECT_EQ(v.mixer.inserts, preset_mixer.inserts);
    EXPECT_EQ(v.mixer.sends, preset_mixer.sends) << "sends to a bus this session lacks are applied unchanged";
    EXPECT_EQ(v.mixer.surround, preset_mixer.surround);
    EXPECT_EQ(v.mixer.output, vox_before.mixer.output);
    EXPECT_EQ(v.mixer.input, vox_before.mixer.input);
    EXPECT_EQ(v.mixer.vca, vox_before.mixer.vca);
    EXPECT_TRUE(v.mixer.record_arm);
    // The preset holds two pan values, -0.25 and 0.75, while this strip has one.
    EXPECT_EQ(v.mixer.pan, std::vector<float>{0.3f}) << "a mono strip keeps its pan";
    EXPECT_EQ(v.instrument, std::nullopt) << "an audio track takes no instrument";
    EXPECT_EQ(v.name, "Vox");
    EXPECT_EQ(v.format, model::ChannelFormat::Mono);
    EXPECT_EQ(v.color, vox_before.color);

    EXPECT_EQ(s.track(pad)->mixer.pan, (std::vector<float>{-0.25f, 0.75f})) << "a stereo strip takes the preset's pan";
    // The preset's own output is bus 4242, so finding Main here shows that routing was not taken
    // from the file.
    EXPECT_EQ(s.track(pad)->mixer.output, model::Route(model::Route::Main{}));
    EXPECT_EQ(s.track(keys)->instrument, engine.session().track(lead)->instrument);
    EXPECT_EQ(s.track(keys)->name, keys_before.name);
    // The preset says "polyphonic", but that setting is not applied to the target.
    EXPECT_EQ(s.track(keys)->elastic, std::nullopt);

    // This starts from the fixture's session, not from the engine loaded above, where Vox already
    // has the preset's values.
    expect_one_undo_step(session, "track.load_preset", fmt::format(R"({{"path": "{}", "tracks": ["Vox"]}})", path));
}

TEST_F(Presets, HandWrittenFilesAreRepairedOrIgnoredWhereHarmless) {
    Engine engine(session);
    // Version 2, three insert slots, 40 dB, a null instrument.
    write_text(at("hand.json"), R"({"format": "quorvane-track-preset", "version": 2, "instrument": null,
        "mixer": {"volume_db": 40.0, "pan": [0.5, 0.5], "mute": false, "solo": true, "solo_safe": false,
                  "record_arm": true, "input_monitor": false, "phase_invert": true, "input": "None", "output": "Main",
                  "inserts": [null, {"plugin": "compressor", "params": {}, "bypass": true, "active": true,
                                     "preset": "x"}, null],
                  "sends": [], "automation_mode": "Touch", "trim_db": 0.0, "vca": null, "surround": null}})");
    run_ok(engine, "track.load_preset", fmt::format(R"({{"path": "{}", "tracks": ["Lead ü"]}})", at("hand.json")));
    const model::Track& l = *engine.session().track(lead);
    // The file's 40 dB is brought down to 12 and the load still succeeds.
    EXPECT_EQ(l.mixer.volume_db, 12.0f);
    // The file lists three inserts and no sends; both lists are filled up to ten slots, and the
    // compressor stays at index 1.
    ASSERT_EQ(l.mixer.inserts.size(), 10u);
    ASSERT_TRUE(l.mixer.inserts[1]);
    EXPECT_EQ(l.mixer.inserts[1]->plugin, "compressor");
    EXPECT_EQ(l.mixer.sends.size(), 10u);
    EXPECT_TRUE(l.mixer.solo);
    EXPECT_FALSE(l.mixer.record_arm) << "arming stays the track's own";
    // The file says "Main", but Lead stays on its bus.
    EXPECT_EQ(l.mixer.output, model::Route(model::Route::Bus{model::BusId{4242}}));
    EXPECT_EQ(l.instrument, session.track(lead)->instrument) << "a null instrument leaves the track's";

    // An instrument that does not read as one is no instrument.
    write_text(at("odd.json"), R"({"format": "quorvane-track-preset", "instrument": [1, 2],
        "mixer": {"volume_db": 0.0, "pan": [], "mute": false, "solo": false, "solo_safe": false,
                  "record_arm": false, "input_monitor": false, "phase_invert": false, "input": "None",
                  "output": "Main", "inserts": [], "sends": [], "automation_mode": "Read", "trim_db": 0.0,
                  "vca": null, "surround": null}})");
    run_ok(engine, "track.load_preset", fmt::format(R"({{"path": "{}", "tracks": ["Keys"]}})", at("odd.json")));
    EXPECT_EQ(engine.session().track(keys)->instrument, session.track(keys)->instrument);
}

TEST_F(Presets, RefusalsChangeNothing) {
    Engine engine(session);
    // A valid preset, used with an empty track list below, so that the file itself cannot be the
    // reason for that refusal.
    const std::string good = save(engine, "good.json");
    write_text(at("case.json"), R"({"format": "Quorvane-Track-Preset", "mixer": {}})");
    write_text(at("array.json"), "[1, 2]");
    write_text(at("broken.json"), "{\n  \"format\": ");
    write_text(at("nomixer.json"), R"({"format": "quorvane-track-preset"})");
    write_text(at("badmixer.json"), R"({"format": "quorvane-track-preset", "mixer": {"volume_db": "loud"}})");
    // 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text is invalid.
    write_text(at("latin1.json"), "{\"format\": \"quorvane-track-preset\", \"name\": \"\xe9\"}");
    std::string deep;
    // 5000 open brackets test deep nesting: the parser must return an error for them, and the
    // command must report that same error.
    for (int i = 0; i < 5000; ++i) deep += '[';
    write_text(at("deep.json"), deep);
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a load
    // that simply opened the path would hang instead of refusing.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    // Runs the parser directly on the same text, so the expected message follows the parser's
    // wording. An input that parsed would give "<ok>" and fail the comparison.
    const auto reader = [](const char* text) {
        auto r = json::parse(text);
        return r ? std::string("<ok>") : json::describe_with_position(r.error());
    };
    // Does the same for mixer errors. A preset without "mixer" is expected to fail just as reading
    // null does, which is why the table passes "null" for that file.
    const auto mixer_error = [](const char* text) {
        model::Mixer m;
        auto r = model::read_json(json::Value::parse(text), m);
        return r ? std::string("<ok>") : r.error().message;
    };
    const std::string L = "track.load_preset";
    const std::string S = "track.save_preset";
    const auto with = [](const std::string& path) { return fmt::format(R"({{"path": "{}"}})", path); };
    // Saving refuses a blank path as missing, while loading hands an empty one on and reports the
    // system's error. For the empty track lists, the expected text comes from a call with another
    // path, so the message cannot depend on the file.
    expect_refusals_change_nothing(
        engine,
        {
            {S, R"({"path": "   "})", "bad parameters for `track.save_preset`: `path` required"},
            {S, R"({"path": 1})", "bad parameters for `track.save_preset`: `path` required"},
            {S, fmt::format(R"({{"path": "{}", "tracks": []}})", at("x")), run_fail(engine, S, R"({"path": "x", "tracks": []})")},
            {L, "{}", "bad parameters for `track.load_preset`: `path` required"},
            {L, R"({"path": "", "tracks": ["Vox"]})", ": No such file or directory"},
            {L, with(at("missing.json")), at("missing.json") + ": No such file or directory"},
            {L, with(at("fifo")), at("fifo") + ": not a regular file"},
            {L, with(at("latin1.json")), at("latin1.json") + ": stream did not contain valid UTF-8"},
            {L, with(at("case.json")), at("case.json") + ": not a Quorvane track preset"},
            {L, with(at("array.json")), at("array.json") + ": not a Quorvane track preset"},
            {L, with(at("broken.json")), at("broken.json") + ": " + reader("{\n  \"format\": ")},
            {L, with(at("deep.json")), at("deep.json") + ": " + reader(deep.c_str())},
            {L, with(at("nomixer.json")), at("nomixer.json") + ": " + mixer_error("null")},
            {L, with(at("badmixer.json")), at("badmixer.json") + ": " + mixer_error(R"({"volume_db": "loud"})")},
            {L, fmt::format(R"({{"path": "{}", "tracks": []}})", good), run_fail(engine, L, R"({"path": "x", "tracks": []})")},
        });
    EXPECT_NE(reader("{\n  \"format\": ").find("line 2"), std::string::npos);
    EXPECT_NE(run_fail(engine, S, R"({"path": "x", "tracks": []})").find("track.save_preset"), std::string::npos);
    EXPECT_FALSE(fs::exists(at("x")));
}

TEST(PresetText, ReadsBackWhatItWrites) {
    // The format is looked up by a lower-case id but must be written as "3rd Order Ambisonics".
    model::Track t = model::Track::make(model::TrackId{5}, "T", model::TrackKind::Instrument,
                                        model::ChannelFormat::from_id("3rd order ambisonics").value(), {1, 2, 3});
    t.mixer.volume_db = -6.25f;
    // Index 9 is the last of the ten slots, so the nine empty ones before it must survive the
    // round trip. The mixed-case plugin id must also come back unchanged.
    t.mixer.inserts[9] = model::Insert::make("vst3:0123456789ABCDEF0123456789abcdef");
    t.instrument = model::Insert::make("sampler");
    const std::string text = io::track_preset::to_text(t);
    EXPECT_EQ(json::Value::parse(text)["width"], "3rd Order Ambisonics");
    auto back = io::track_preset::from_text(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->mixer, t.mixer);
    EXPECT_EQ(back->instrument, t.instrument);
}

}  // namespace
}  // namespace quorvane::engine::test

// Insert, send and bus commands and stored processor states through the
// engine: slot reading, the lowest free slot, parameter clamping, hosted
// processors through a wired registry, send re-targeting and bus reuse, and
// states made and checked by coreutils base64.
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "engine/cmd/mix/inserts.h"
#include "model/b64.h"
#include "strip_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;

// Pins down which JSON values name a slot. Integers 0 to 9 do, and so do texts holding one letter
// a to j in either case or a number in that range. Blanks around a text, a leading plus and
// leading zeros are accepted. Everything else gives no slot instead of an error, including 1.0,
// which is whole but written as a fraction.
TEST(SlotOf, ReadsIntegersLettersAndDigitTexts) {
    // The first member of each pair is raw JSON, so 9 is a number while a quoted entry is a JSON
    // string, with its \t and \n turned into real blanks by the parser. An empty second member
    // means no slot. The very long digit text and the largest 64-bit value check that overflow
    // cannot wrap round to a valid slot.
    const std::vector<std::pair<const char*, std::optional<std::size_t>>> cases = {
        {"0", 0},          {"9", 9},          {R"(" B ")", 1},   {R"("+3")", 3},   {R"("c")", 2},
        {R"("J")", 9},     {R"("07")", 7},    {R"("\t a\n")", 0},
        {"10", {}},        {"-1", {}},        {"1.5", {}},       {"1.0", {}},      {R"("k")", {}},
        {R"("-1")", {}},   {R"("+")", {}},    {R"("")", {}},     {R"("10")", {}},  {R"("ab")", {}},
        {R"("99999999999999999999999")", {}}, {"true", {}},      {"null", {}},     {"[1]", {}},
        {"18446744073709551615", {}},
    };
    for (const auto& [text, slot] : cases) {
        const json::Value params = json::Value::parse(fmt::format(R"({{"slot": {}}})", text));
        EXPECT_EQ(cmd::mix::slot_of(params, "slot"), slot) << text;
    }
    // A missing key and parameters that are not an object read the same way as an unusable value,
    // so callers need no check of their own before asking.
    EXPECT_EQ(cmd::mix::slot_of(J("{}"), "slot"), std::nullopt);
    EXPECT_EQ(cmd::mix::slot_of(J("[]"), "slot"), std::nullopt);
}

// Two audio tracks shared by the tests below, the second one explicitly stereo. Tests that need
// filled slots write them through strip or track before the first command, then read results back
// through mixer or now.
struct InsertCommands : StripFixture {
    model::TrackId a = add(TrackKind::Audio, "A");
    model::TrackId b = add(TrackKind::Audio, "B", model::ChannelFormat::Stereo);
};

// Slots 0 and 1 are taken, so the first insert lands in 2. The four chorus inserts that follow
// carry unusable slots and fill 3, 4, 5 and 6 in turn, which leaves 7 as the first empty one.
TEST_F(InsertCommands, InsertTakesTheLowestFreeSlotWhenNoUsableSlotIsGiven) {
    strip(a).inserts[0] = model::Insert::make("gain");
    strip(a).inserts[1] = model::Insert::make("trim");
    // The helper on() supplies the track entry without braces. In the format text a doubled brace
    // is a literal one, so three opening braces are the start of the JSON object followed by the
    // placeholder.
    EXPECT_EQ(run("mix.insert", fmt::format(R"({{{}, "plugin": "eq_7band"}})", on(a))),
              J(fmt::format(R"({{"track": {}, "slot": 2, "plugin": "eq_7band"}})", a.value).c_str()));
    // Unusable slots fall back instead of failing.
    for (const char* slot : {R"("k")", "10", "-1", "1.5"})
        run("mix.insert", fmt::format(R"({{{}, "plugin": "chorus", "slot": {}}})", on(a), slot));
    const auto& inserts = mixer(a).inserts;
    for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(inserts[i]->plugin, "chorus") << i;
    EXPECT_FALSE(inserts[7]);

    // Defaults of every parameter, preset and switches of a fresh insert.
    const model::Insert& eq = *inserts[2];
    // A new insert gets an entry for every parameter even though the command gave none.
    EXPECT_EQ(eq.params->size(), 23u);
    EXPECT_EQ(eq.params->at("hpf_freq"), 80.0f);
    EXPECT_EQ(eq.preset, "<factory default>");
    EXPECT_TRUE(eq.active);
    EXPECT_FALSE(eq.bypass);
}

// Without a slot the command only looks for free ones and refuses when there are none. A given
// slot is used even when occupied, so "c" overwrites index 2.
TEST_F(InsertCommands, InsertIntoAFullStripNeedsASlot) {
    for (auto& slot : strip(a).inserts) slot = model::Insert::make("gain");
    EXPECT_EQ(fail("mix.insert", fmt::format(R"({{{}, "plugin": "eq_1band"}})", on(a))),
              bad("mix.insert", "all insert slots are in use"));
    EXPECT_EQ(run("mix.insert", fmt::format(R"({{{}, "plugin": "eq_1band", "slot": "c"}})", on(a)))["slot"], 2);
    EXPECT_EQ(mixer(a).inserts[2]->plugin, "eq_1band") << "the old insert is replaced";
}

// Out-of-range numbers are pulled to the nearest limit: 99 becomes 24 and 0.01 becomes 0.1. A
// value of the wrong type and a parameter left out both end up at the default.
TEST_F(InsertCommands, InsertParamsClampOrDefault) {
    run("mix.insert",
        fmt::format(R"({{{}, "plugin": "eq_1band", "params": {{"gain": 99, "freq": "loud", "q": 0.01}}}})", on(a)));
    const auto& params = *mixer(a).inserts[0]->params;
    EXPECT_EQ(params.at("gain"), 24.0f);
    EXPECT_EQ(params.at("freq"), 1000.0f) << "a text stores the default";
    EXPECT_EQ(params.at("q"), 0.1f);
    EXPECT_EQ(params.at("output_gain"), 0.0f);

    // An unknown parameter name, unlike a bad value, refuses the whole insert. Track b is used
    // because its strip is still empty, so an empty slot 0 afterwards proves that nothing was
    // stored.
    EXPECT_EQ(fail("mix.insert", fmt::format(R"({{{}, "plugin": "eq_1band", "params": {{"wet": 1}}}})", on(b))),
              bad("mix.insert", "`eq_1band` has no parameter `wet`"));
    EXPECT_FALSE(mixer(b).inserts[0]);
}

// Ids with a format prefix are known only while a matching registry is wired. The test goes
// through three states: no registry, a VST3 one, and that one taken away again.
TEST_F(InsertCommands, HostedIdsResolveOnlyThroughTheRegistry) {
    EXPECT_EQ(fail("mix.insert", fmt::format(R"({{{}, "plugin": "vst3:eq"}})", on(a))),
              bad("mix.insert", "unknown plugin `vst3:eq`"));
    // The engine is dropped before the host is set, so that the next command runs on a new engine
    // that has the registry.
    engine.reset();
    host = fake_vst3();
    EXPECT_EQ(run("mix.insert", fmt::format(R"({{{}, "plugin": "vst3:eq", "params": {{"gain": -40}}}})", on(a)))["slot"],
              0);
    // The limit of -12 comes from the hosted processor's own parameter range, so -40 is clamped
    // just as for a built-in one.
    EXPECT_EQ(mixer(a).inserts[0]->params->at("gain"), -12.0f);
    EXPECT_EQ(run("mix.insert_param", fmt::format(R"({{{}, "slot": 0, "param": "gain", "value": 3.5}})", on(a))),
              J(R"({"value": 3.5})"));
    // Wiring VST3 does not help a CLAP id, even though the part after the prefix is the same.
    EXPECT_EQ(fail("mix.insert", fmt::format(R"({{{}, "plugin": "clap:eq"}})", on(a))),
              bad("mix.insert", "unknown plugin `clap:eq`"));

    // The registry goes away: the stored insert's id is no longer known.
    e().services.vst3.reset();
    // Editing needs the parameter's range, which is gone with the registry, so both edit commands
    // refuse although the insert is still in its slot. The bulk edit does so even with an empty
    // set of parameters.
    EXPECT_EQ(fail("mix.insert_param", fmt::format(R"({{{}, "slot": 0, "param": "gain", "value": 1}})", on(a))),
              bad("mix.insert_param", "unknown plugin"));
    EXPECT_EQ(fail("mix.insert_params", fmt::format(R"({{{}, "slot": 0, "params": {{}}}})", on(a))),
              bad("mix.insert_params", "unknown plugin"));
}

TEST_F(InsertCommands, RemoveBypassAndMove) {
    strip(a).inserts[0] = model::Insert::make("gain");
    strip(a).inserts[3] = model::Insert::make("trim");
    // With no value given the switch flips, so these two calls turn bypass on and then off again.
    // Slot "a" and slot 0 are the same slot.
    EXPECT_EQ(run("mix.insert_bypass", fmt::format(R"({{{}, "slot": "a"}})", on(a))), J(R"({"bypass": true})"));
    EXPECT_EQ(run("mix.insert_bypass", fmt::format(R"({{{}, "slot": 0}})", on(a))), J(R"({"bypass": false})"));
    // Bypass is already off here, so an answer of false shows that a boolean is set as given; a
    // flip would have answered true.
    EXPECT_EQ(run("mix.insert_bypass", fmt::format(R"({{{}, "slot": 0, "value": false}})", on(a))),
              J(R"({"bypass": false})"));
    EXPECT_EQ(run("mix.insert_bypass", fmt::format(R"({{{}, "slot": 0, "value": "on"}})", on(a))),
              J(R"({"bypass": true})")) << "a text toggles";

    // This is a copy, so it keeps the strip as it was while the moves below change the real one.
    // It is taken after the bypass calls, so the gain insert it holds is bypassed.
    const model::Mixer before = mixer(a);
    // Both ends name slot 0, and moving a slot onto itself must not lose the insert.
    run("mix.insert_move", fmt::format(R"({{{}, "from": "a", "to": "A"}})", on(a)));
    EXPECT_EQ(mixer(a), before);
    // The target slot 7 is empty, so the source slot is simply left empty.
    run("mix.insert_move", fmt::format(R"({{{}, "from": 0, "to": "h"}})", on(a)));
    EXPECT_FALSE(mixer(a).inserts[0]);
    EXPECT_EQ(mixer(a).inserts[7], before.inserts[0]);
    // Both slots are occupied now: 3 holds the trim and 7 the gain. The move swaps them and drops
    // neither, and comparing whole inserts shows that the bypass switch travels along.
    run("mix.insert_move", fmt::format(R"({{{}, "from": " D", "to": "+7"}})", on(a)));
    EXPECT_EQ(mixer(a).inserts[3], before.inserts[0]);
    EXPECT_EQ(mixer(a).inserts[7], before.inserts[3]);

    EXPECT_EQ(run("mix.insert_remove", fmt::format(R"({{{}, "slot": 3}})", on(a))), J("{}"));
    // Removing from an empty slot succeeds, unlike bypass and parameter edits, which refuse one.
    EXPECT_EQ(run("mix.insert_remove", fmt::format(R"({{{}, "slot": 3}})", on(a))), J("{}")) << "stays empty";
    EXPECT_FALSE(mixer(a).inserts[3]);
    // The other inserts keep their positions; removing one does not close the gap.
    EXPECT_TRUE(mixer(a).inserts[7]);
}

TEST_F(InsertCommands, ParameterEditsClampAndCount) {
    strip(a).inserts[1] = model::Insert::make("eq_7band");
    // The answer carries the value as stored after clamping, not as sent, so a caller can show
    // what really took effect.
    EXPECT_EQ(run("mix.insert_param", fmt::format(R"({{{}, "slot": "b", "param": "mid_gain", "value": 1e300}})", on(a))),
              J(R"({"value": 24.0})"));
    // Parameters are stored as float. The lower limit 0.1 widened to double prints as
    // 0.10000000149011612, and the expected text has to spell that out.
    EXPECT_EQ(run("mix.insert_param", fmt::format(R"({{{}, "slot": 1, "param": "mid_q", "value": -5}})", on(a))),
              J(R"({"value": 0.10000000149011612})"));
    // The setup insert did not come through the command and so had no full set of defaults. Only
    // the two edited parameters are present now.
    EXPECT_EQ(mixer(a).inserts[1]->params->size(), 2u) << "missing entries are added";

    // The bulk edit is lenient where mix.insert is strict: the unknown name and the text value are
    // skipped, and only the entry that was applied is counted. Here mid_gain is clamped from -30
    // to -24 and counts as one.
    EXPECT_EQ(run("mix.insert_params",
                  fmt::format(R"({{{}, "slot": 1, "params": {{"mid_gain": -30, "wet": 1, "mid_freq": "x"}}}})", on(a))),
              J(R"({"set": 1})"));
    EXPECT_EQ(mixer(a).inserts[1]->params->at("mid_gain"), -24.0f);
    EXPECT_EQ(mixer(a).inserts[1]->preset, "<factory default>");
    // The preset name is independent of the parameters. It stayed untouched above when absent, and
    // it is stored here although no parameter was set.
    EXPECT_EQ(run("mix.insert_params", fmt::format(R"({{{}, "slot": 1, "params": {{}}, "preset": "Warm"}})", on(a))),
              J(R"({"set": 0})"));
    EXPECT_EQ(mixer(a).inserts[1]->preset, "Warm");
}

// Buses are found by name without regard to case, so three sends share one bus. The third send
// names no slot and takes 0 on track b, because the second one went to slot 2.
TEST_F(InsertCommands, SendsReuseBusesByNameAndKeepTheirControls) {
    const auto first = run("mix.send", fmt::format(R"({{{}, "bus": "FX"}})", on(a)));
    const auto second = run("mix.send", fmt::format(R"({{{}, "bus": "FX", "slot": "c"}})", on(b)));
    const auto third = run("mix.send", fmt::format(R"({{{}, "bus": "fx"}})", on(b)));
    // This has to stop the test on failure, since the next line reads the first bus.
    ASSERT_EQ(e().session().busses.size(), 1u);
    const auto bus = e().session().busses[0];
    EXPECT_EQ(bus.name, "FX");
    EXPECT_EQ(bus.format, model::ChannelFormat(model::ChannelFormat::Stereo));
    EXPECT_EQ(first, J(fmt::format(R"({{"slot": 0, "bus": {}}})", bus.id.value).c_str()));
    EXPECT_EQ(second["slot"], 2);
    EXPECT_EQ(third, J(fmt::format(R"({{"slot": 0, "bus": {}}})", bus.id.value).c_str()));

    // A new send starts silent, post-fader, following the main pan.
    const model::SendSlot& fresh = *mixer(a).sends[0];
    EXPECT_EQ(fresh.target, model::Route(model::Route::Bus{bus.id}));
    // A level of -144 is also the floor that send levels are clamped to, so a new send passes
    // nothing until it is turned up.
    EXPECT_EQ(fresh.level_db, -144.0f);
    EXPECT_EQ(fresh.pan, 0.0f);
    EXPECT_FALSE(fresh.mute);
    EXPECT_FALSE(fresh.pre_fader);
    EXPECT_TRUE(fresh.follow_main_pan);

    // Re-targeting keeps level and switches unless given.
    run("mix.send_level", fmt::format(R"({{{}, "slot": "a", "db": -6, "pre_fader": true, "mute": true}})", on(a)));
    // The slot is occupied, so the send in it is pointed at the new bus instead of being built
    // afresh. A fresh one would be back at -144, post-fader and not muted.
    run("mix.send", fmt::format(R"({{{}, "slot": "a", "bus": "Verb"}})", on(a)));
    const model::SendSlot& kept = *mixer(a).sends[0];
    EXPECT_EQ(kept.level_db, -6.0f);
    EXPECT_TRUE(kept.pre_fader);
    EXPECT_TRUE(kept.mute);
    EXPECT_EQ(kept.target, model::Route(model::Route::Bus{e().session().bus_by_name("Verb")->id}));
    // Controls given along with the bus do override the kept ones, and the level is clamped from
    // 20 to the upper limit of 12.
    run("mix.send", fmt::format(R"({{{}, "slot": 0, "bus": "Verb", "level_db": 20, "pre_fader": false}})", on(a)));
    EXPECT_EQ(mixer(a).sends[0]->level_db, 12.0f);
    EXPECT_FALSE(mixer(a).sends[0]->pre_fader);
}

// Each control is handled on its own: the text for the level is ignored and leaves -3, while the
// pan of -3 in the same call is clamped to -1.
TEST_F(InsertCommands, SendLevelAnswersTheWholeSend) {
    // Bus 77 is not created anywhere in this test, so changing a send's level does not depend on
    // its target being there.
    strip(a).sends[0] = model::SendSlot{model::Route::Bus{model::BusId{77}}, -3.0f, 0.25f, false, false, false,
                                        model::SurroundPan{}};
    const auto answer = run("mix.send_level", fmt::format(R"({{{}, "slot": "a", "pan": -3, "db": "x"}})", on(a)));
    EXPECT_EQ(answer, J(R"({"send": {"target": {"Bus": 77}, "level_db": -3.0, "pan": -1.0, "mute": false,
        "pre_fader": false, "follow_main_pan": false,
        "surround": {"x": 0.0, "y": 1.0, "z": 0.0, "divergence": 0.0, "center": 100.0, "lfe_db": -144.0}}})"));
    // Switches accept only booleans. The 1 is skipped without failing the call, so the level still
    // drops to the floor.
    run("mix.send_level", fmt::format(R"({{{}, "slot": 0, "db": -500, "mute": 1}})", on(a)));
    EXPECT_EQ(mixer(a).sends[0]->level_db, -144.0f);
    EXPECT_FALSE(mixer(a).sends[0]->mute) << "a number is no switch";
    EXPECT_EQ(run("mix.send_remove", fmt::format(R"({{{}, "slot": "A"}})", on(a))), J("{}"));
    EXPECT_FALSE(mixer(a).sends[0]);
    // Setting a level never creates a send; that is left to mix.send.
    EXPECT_EQ(fail("mix.send_level", fmt::format(R"({{{}, "slot": 0, "db": 0}})", on(a))),
              bad("mix.send_level", "empty send slot"));
}

// An unknown format such as "9.9" falls back to stereo instead of refusing. The fourth call
// differs from the first only in letter case and format, so it finds the existing bus, answers the
// same id and ignores "mono".
TEST_F(InsertCommands, NewBusTakesAFormatOrStereo) {
    const auto quad = run("mix.new_bus", R"({"name": " Surround FX ", "format": "Quad"})");
    const auto stereo = run("mix.new_bus", R"({"name": "Dry", "format": "9.9"})");
    const auto named = run("mix.new_bus", R"({"name": "Wide", "format": "Surround51"})");
    const auto again = run("mix.new_bus", R"({"name": " surround fx ", "format": "mono"})");
    const auto& busses = e().session().busses;
    // Four calls leave three buses. The checks below index the list, so a wrong count must end the
    // test here.
    ASSERT_EQ(busses.size(), 3u);
    EXPECT_EQ(busses[0].name, " Surround FX ") << "stored exactly as given";
    EXPECT_EQ(busses[0].format, model::ChannelFormat(model::ChannelFormat::Quad)) << "an existing bus keeps its format";
    EXPECT_EQ(busses[1].format, model::ChannelFormat(model::ChannelFormat::Stereo));
    EXPECT_EQ(busses[2].format, model::ChannelFormat(model::ChannelFormat::Surround51));
    EXPECT_EQ(again, quad);
    EXPECT_EQ(stereo, J(fmt::format(R"({{"bus": {}}})", busses[1].id.value).c_str()));
    EXPECT_NE(named, quad);
}

// Uses an outside tool to encode and decode, so a mistake shared by the engine's own encoder and
// decoder could not hide itself.
TEST_F(InsertCommands, StatesAreStoredByteForByteAndClearedWithNull) {
    ASSERT_TRUE(::quorvane::test::have_tool("base64"));
    strip(a).inserts[1] = model::Insert::make("gain");
    track(a).instrument = model::Insert::make("sampler");
    ::quorvane::test::TempDir dir("quorvane-states");
    // Bytes of every value, with a tail that needs "=" filling.
    std::string bytes;
    // The factor 37 is odd, so any 256 consecutive steps modulo 256 give each byte value exactly
    // once; a thousand steps cover them all, zero bytes and line breaks included.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    bytes += "xy";
    { std::ofstream(dir / "state.bin", std::ios::binary) << bytes; }
    // The stream above is a temporary that is destroyed at the end of its statement. The file is
    // therefore flushed and closed before the tool opens it.
    const auto encoded = ::quorvane::test::run_tool({"base64", (dir / "state.bin").string()});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;

    // Dumping the text as a JSON value escapes the line breaks and adds the quotes, so it can be
    // placed straight into the parameters below.
    const std::string state = json::Value(encoded.out).dump();  // with the tool's line breaks
    // The answer counts decoded bytes, 1000 plus the two-character tail, and not the longer
    // encoded text. The track is found by name here and by id further down.
    EXPECT_EQ(run("mix.insert_state", fmt::format(R"({{"track": "A", "slot": " B ", "state": {}}})", state)),
              J(R"({"bytes": 1002})"));
    const auto& stored = mixer(a).inserts[1]->state;
    ASSERT_TRUE(stored);
    { std::ofstream(dir / "stored.b64", std::ios::binary) << **stored; }
    const auto decoded = ::quorvane::test::run_tool({"base64", "-d", (dir / "stored.b64").string()});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    // The comparison is made on decoded bytes, so it holds whether or not the stored text keeps
    // the tool's line breaks.
    EXPECT_EQ(decoded.out, bytes);

    // The word "instrument", in any letter case tried here, addresses the track's instrument
    // instead of one of its inserts. Four characters of base64 decode to three bytes.
    EXPECT_EQ(run("mix.insert_state", fmt::format(R"({{"track": {}, "slot": "Instrument", "state": "AAEC"}})", a.value)),
              J(R"({"bytes": 3})"));
    // The state is kept as base64 text, not as the decoded bytes.
    EXPECT_EQ(*now(a).instrument->state, model::Cow<std::string>(std::string("AAEC")));
    EXPECT_EQ(run("mix.insert_state", R"({"track": "A", "slot": "instrument", "state": null})"), J(R"({"bytes": 0})"));
    EXPECT_FALSE(now(a).instrument->state);
    // Leaving the state out has the same effect as null, so a caller that forgets it wipes what
    // was stored.
    EXPECT_EQ(run("mix.insert_state", R"({"track": "A", "slot": 1})"), J(R"({"bytes": 0})")) << "absent clears";
    EXPECT_FALSE(mixer(a).inserts[1]->state);
}

// A state is part of the session but not of its history: the revision has to grow so that the
// change can be noticed, while undo entries and journal stay empty.
TEST_F(InsertCommands, StoringAStateMovesTheRevisionButRecordsNoStep) {
    strip(a).inserts[0] = model::Insert::make("gain");
    const auto revision = e().revision();
    run("mix.insert_state", R"({"track": "A", "slot": 0, "state": "AAEC"})");
    EXPECT_GT(e().revision(), revision);
    EXPECT_TRUE(e().undo_entries().empty());
    EXPECT_TRUE(e().journal().empty());
    EXPECT_TRUE(mixer(a).inserts[0]->state);
}

// The setup makes each kind of refusal reachable. On track a slot 0 is editable, slot 1 is empty
// and slot 2 holds an id no registry knows; on track b all inserts and sends are full.
TEST_F(InsertCommands, RefusalsChangeNothing) {
    strip(a).inserts[0] = model::Insert::make("eq_1band");
    strip(a).inserts[2] = model::Insert::make("clap:gone");
    for (auto& slot : strip(b).sends) slot = model::SendSlot{};
    for (auto& slot : strip(b).inserts) slot = model::Insert::make("gain");
    // Track a is selected so that cases naming no track get past the track lookup and fail for the
    // reason under test. An explicit empty track list does not fall back to the selection, and
    // mix.insert_state still demands a track.
    session.edit.selected_tracks = {a};
    const std::string t = on(a);
    const std::string full = on(b);
    const std::string slot_message = "`slot` must be 0..9 or a..j";
    // Each entry holds the command, its parameters as JSON text and the exact error expected. For
    // mix.insert_state the wording depends on the kind of slot: 10, "12" and "k" are out of range,
    // while -1 and null count as neither a number nor a letter.
    const std::vector<Refusal> cases = {
        {"mix.insert", "{}", bad("mix.insert", "`plugin` required")},
        {"mix.insert", R"({"plugin": 5})", bad("mix.insert", "`plugin` required")},
        {"mix.insert", R"({"plugin": "EQ_1BAND"})", bad("mix.insert", "unknown plugin `EQ_1BAND`")},
        {"mix.insert", R"({"plugin": "gain", "tracks": []})",
         bad("mix.insert", "no tracks: pass `track`/`tracks` or select tracks")},
        {"mix.insert", "{" + full + R"(, "plugin": "gain"})", bad("mix.insert", "all insert slots are in use")},
        {"mix.insert", "{" + t + R"(, "plugin": "gain", "params": {"gain": 1, "zz": 2}})",
         bad("mix.insert", "`gain` has no parameter `zz`")},
        {"mix.insert_remove", "{" + t + R"(, "slot": "k"})", bad("mix.insert_remove", slot_message)},
        {"mix.insert_bypass", "{" + t + R"(, "slot": 1})", bad("mix.insert_bypass", "empty slot")},
        {"mix.insert_bypass", "{" + t + R"(, "slot": 1.5})", bad("mix.insert_bypass", slot_message)},
        {"mix.insert_param", "{" + t + R"(, "slot": 0, "value": 1})", bad("mix.insert_param", "`param` required")},
        {"mix.insert_param", "{" + t + R"(, "slot": 0, "param": "gain", "value": "1"})",
         bad("mix.insert_param", "`value` must be a number")},
        {"mix.insert_param", "{" + t + R"(, "slot": 1, "param": "gain", "value": 1})",
         bad("mix.insert_param", "empty slot")},
        {"mix.insert_param", "{" + t + R"(, "slot": 2, "param": "gain", "value": 1})",
         bad("mix.insert_param", "unknown plugin")},
        {"mix.insert_param", "{" + t + R"(, "slot": 0, "param": "Gain", "value": 1})",
         bad("mix.insert_param", "`eq_1band` has no parameter `Gain`")},
        {"mix.insert_params", "{" + t + R"(, "slot": 0, "params": [1]})",
         bad("mix.insert_params", "`params` must be an object")},
        {"mix.insert_params", "{" + t + R"(, "slot": 5, "params": {}})", bad("mix.insert_params", "empty slot")},
        {"mix.insert_move", "{" + t + R"(, "from": -1, "to": 0})", bad("mix.insert_move", "`from` slot")},
        {"mix.insert_move", "{" + t + R"(, "from": 0, "to": "z"})", bad("mix.insert_move", "`to` slot")},
        {"mix.send", "{" + t + "}", bad("mix.send", "`bus` required")},
        {"mix.send", "{" + full + R"(, "bus": "New"})", bad("mix.send", "all send slots are in use")},
        {"mix.send", R"({"tracks": [12345], "bus": "New"})", bad("mix.send", "unknown track 12345")},
        {"mix.send_remove", "{" + t + "}", bad("mix.send_remove", slot_message)},
        {"mix.send_level", "{" + t + R"(, "slot": "a", "db": 1})", bad("mix.send_level", "empty send slot")},
        {"mix.new_bus", R"({"name": " \t "})", bad("mix.new_bus", "`name` required")},
        {"mix.new_bus", R"({"name": 3})", bad("mix.new_bus", "`name` required")},
        {"mix.insert_state", R"({"slot": 0})", bad("mix.insert_state", "`track` required")},
        {"mix.insert_state", R"({"track": 9999, "slot": 0})", bad("mix.insert_state", "no track with id 9999")},
        {"mix.insert_state", R"({"track": "A"})", bad("mix.insert_state", "`slot` required")},
        {"mix.insert_state", R"({"track": "A", "slot": 10})", bad("mix.insert_state", "slot out of range")},
        {"mix.insert_state", R"({"track": "A", "slot": "+"})", bad("mix.insert_state", "slot out of range")},
        {"mix.insert_state", R"({"track": "A", "slot": "k"})", bad("mix.insert_state", "slot out of range")},
        {"mix.insert_state", R"({"track": "A", "slot": "12"})", bad("mix.insert_state", "slot out of range")},
        {"mix.insert_state", R"({"track": "A", "slot": -1})",
         bad("mix.insert_state", "`slot` must be a number or a letter")},
        {"mix.insert_state", R"({"track": "A", "slot": null})",
         bad("mix.insert_state", "`slot` must be a number or a letter")},
        {"mix.insert_state", R"({"track": "A", "slot": 0, "state": 5})",
         bad("mix.insert_state", "`state` must be a base64 string or null")},
        {"mix.insert_state", R"({"track": "A", "slot": 0, "state": "A!=="})",
         bad("mix.insert_state", "`state` is not valid base64 (or is too large)")},
        {"mix.insert_state", R"({"track": "A", "slot": 1, "state": "AAEC"})", bad("mix.insert_state", "empty slot")},
        {"mix.insert_state", R"({"track": "A", "slot": "instrument", "state": null})",
         bad("mix.insert_state", "empty slot")},
    };
    // All cases share one engine, which works only because each must leave it untouched; a case
    // that changed something could also upset those after it.
    for (const auto& c : cases) expect_refusal_changes_nothing(e(), c);
    // Several refused sends named a bus that did not exist yet, so the slot and track checks must
    // come before the bus is created.
    EXPECT_TRUE(e().session().busses.empty()) << "no bus is left behind a refused send";
}

// Commands that touch several things still have to undo as one: mix.send, for instance, creates
// both the bus FX and the send to it.
TEST_F(InsertCommands, EachChangingCommandIsOneUndoStep) {
    strip(a).inserts[0] = model::Insert::make("eq_1band");
    strip(a).sends[1] = model::SendSlot{};
    // The selection supplies the track, so the parameter texts below can leave it out.
    session.edit.selected_tracks = {a};
    const std::vector<std::pair<const char*, const char*>> commands = {
        {"mix.insert", R"({"plugin": "chorus", "params": {"rate": 2}})"},
        {"mix.insert_remove", R"({"slot": 0})"},
        {"mix.insert_bypass", R"({"slot": 0})"},
        {"mix.insert_param", R"({"slot": 0, "param": "gain", "value": 3})"},
        {"mix.insert_params", R"({"slot": 0, "params": {"q": 2}, "preset": "P"})"},
        {"mix.insert_move", R"({"from": 0, "to": 9})"},
        {"mix.send", R"({"bus": "FX", "level_db": -10})"},
        {"mix.send_remove", R"({"slot": 1})"},
        {"mix.send_level", R"({"slot": "b", "db": -20})"},
        {"mix.new_bus", R"({"name": "Stems", "format": "5.1"})"},
    };
    for (const auto& [id, params] : commands) {
        // Every command starts from the prepared session on a new engine. Without this,
        // mix.insert_remove would empty slot 0 and the bypass after it would be refused, and undo
        // steps would pile up from one command to the next.
        engine.reset();
        expect_one_undo_step(e(), id, params);
    }
}

}  // namespace
}  // namespace quorvane::engine::test

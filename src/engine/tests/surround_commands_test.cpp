// Surround panning of strips and sends and the main output format through
// the engine: default positions from the pan, clamping, clearing, the
// precedence of a send's base position, renaming the main output with its
// routes, and the master faders' new layout.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "engine/cmd/surround.h"
#include "strip_fixture.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;

// Drives the surround and main-format commands and compares both their JSON answers and the
// resulting session. Tests edit the fixture's `session`, which is copied into an engine on the
// first run() or e(). After engine.reset() the next call copies it again, so the old engine's
// changes are gone while edits to `session` remain. This helper writes expected positions briefly:
// what isn't given takes the values a new position starts with, so pan(1) means x 1, y 1, z 0,
// divergence 0, center 100 and lfe_db -144.
model::SurroundPan pan(float x, float y = 1.0f, float z = 0.0f, float divergence = 0.0f, float center = 100.0f,
                       float lfe_db = -144.0f) {
    return model::SurroundPan{x, y, z, divergence, center, lfe_db};
}

TEST(ApplyFields, ReplacesFiniteNumbersAndClamps) {
    // No field sits at its default, so a field left alone can be told from one that was reset.
    const model::SurroundPan base = pan(0.25f, -0.5f, 0.5f, 0.5f, 50.0f, -20.0f);
    struct Case {
        const char* params;
        model::SurroundPan expected;
    };
    // In the second row each value lies outside its range and lands on the nearest limit: x 2
    // becomes 1, divergence -1 becomes 0, lfe_db 20 becomes 12. Values of another JSON type, such
    // as the string "0.5", leave the field as it was. In the last row x becomes 0 and not the
    // limit 1, because a number too large for a float, even 1e39, is replaced by the default
    // before any clamping could matter.
    const std::vector<Case> cases = {
        {"{}", base},
        {R"({"x": 2, "y": -7, "z": 3, "divergence": -1, "center": 101, "lfe_db": 20})", pan(1, -1, 1, 0, 100, 12)},
        {R"({"x": "0.5", "y": null, "z": true, "lfe_db": [1]})", base},
        {R"({"x": -0.75, "center": 0})", pan(-0.75f, -0.5f, 0.5f, 0.5f, 0.0f, -20.0f)},
        // Beyond the float range a value is not finite: the field's default.
        {R"({"x": 1e300, "lfe_db": -1e300, "center": 1e39})", pan(0.0f, -0.5f, 0.5f, 0.5f, 100.0f, -144.0f)},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::surround::apply_fields(base, J(c.params)), c.expected) << c.params;
    // A stored position out of range is brought back into it.
    EXPECT_EQ(cmd::surround::apply_fields(pan(5, 5, 5, 5, 500, 50), J("{}")), pan(1, 1, 1, 1, 100, 12));
}

// The initialisers run in the order of declaration, before the test body, so the tracks are
// already in `session` when a test starts editing strips.
struct SurroundCommands : StripFixture {
    model::TrackId mono = add(TrackKind::Audio, "Mono");
    model::TrackId wide = add(TrackKind::Audio, "Wide", model::ChannelFormat::Stereo);
    model::TrackId vca = add(TrackKind::Vca, "VCA");
    model::TrackId master = add(TrackKind::Master, "Master", model::ChannelFormat::Stereo);

    // Uses the model's own conversion to JSON, so expected answers carry the same fields as the
    // command's without spelling them out.
    json::Value position(const model::SurroundPan& p) {
        json::Value out;
        json::to_value_of(p, out);
        return out;
    }
};

TEST_F(SurroundCommands, StripsStartFromTheirSinglePan) {
    strip(mono).pan = {-0.5f};
    // The given x replaces the pan of -0.5 as the starting value and is clamped from 2 to 1.
    const auto answer = run("mix.surround_pan",
                            fmt::format(R"({{"tracks": [{}, {}, {}, {}], "x": 2}})", mono.value, wide.value, vca.value,
                                        master.value));
    const json::Value expected = {
        {{"track", mono.value}, {"surround", position(pan(1))}},
        {{"track", wide.value}, {"surround", position(pan(1))}},
    };
    EXPECT_EQ(answer, json::Value({{"tracks", expected}})) << "VCA and master are left out";
    EXPECT_EQ(mixer(mono).surround, pan(1));
    EXPECT_FALSE(mixer(vca).surround);
    EXPECT_FALSE(mixer(master).surround);

    // Without x, a mono strip takes its pan and a stereo strip the centre.
    engine.reset();
    // The new engine starts from `session`, which never received the position set above, so the
    // base is the single pan again. The lfe_db of 20 is clamped to 12.
    run("mix.surround_pan", fmt::format(R"({{"tracks": [{}, {}], "lfe_db": 20}})", mono.value, wide.value));
    EXPECT_EQ(mixer(mono).surround, pan(-0.5f, 1, 0, 0, 100, 12));
    EXPECT_EQ(mixer(wide).surround, pan(0.0f, 1, 0, 0, 100, 12));
    // No reset before this call, so it builds on the previous one: x -0.5 and lfe_db 12 stay and
    // only y changes.
    run("mix.surround_pan", fmt::format(R"({{"track": {}, "y": -0.25}})", mono.value));
    EXPECT_EQ(mixer(mono).surround, pan(-0.5f, -0.25f, 0, 0, 100, 12)) << "an existing position is the base";
}

TEST_F(SurroundCommands, ClearOnlyWithABoolean) {
    strip(mono).surround = pan(0.3f);
    // The string "true" is not a boolean, so the call counts as one without any fields and answers
    // with the position unchanged.
    EXPECT_EQ(run("mix.surround_pan", fmt::format(R"({{"track": {}, "clear": "true"}})", mono.value)),
              json::Value({{"tracks", {{{"track", mono.value}, {"surround", position(pan(0.3f))}}}}}));
    EXPECT_TRUE(mixer(mono).surround);
    // The wide strip never had a position, yet it is still listed, with null.
    EXPECT_EQ(run("mix.surround_pan", fmt::format(R"({{"tracks": [{}, {}], "clear": true}})", mono.value, wide.value)),
              json::Value({{"tracks", {{{"track", mono.value}, {"surround", nullptr}},
                                       {{"track", wide.value}, {"surround", nullptr}}}}}));
    EXPECT_FALSE(mixer(mono).surround);
}

// A send's own position wins. Without one, a send that doesn't follow the strip starts from its
// own pan, and a following send takes the strip's position or, failing that, the strip's pan.
TEST_F(SurroundCommands, SendBasePositionPrecedence) {
    strip(mono).pan = {0.4f};
    strip(mono).sends[0] = model::SendSlot{};                  // follows the strip, no position
    strip(mono).sends[1] = model::SendSlot{};
    strip(mono).sends[1]->follow_main_pan = false;               // its own pan
    strip(mono).sends[1]->pan = -0.6f;
    strip(mono).sends[2] = model::SendSlot{};
    strip(mono).sends[2]->surround = pan(0.1f, 0.2f);            // its own position
    strip(mono).sends[2]->follow_main_pan = false;
    // The slot is inserted as raw JSON, so a call can pass a number or a quoted string. Letter
    // case and surrounding blanks don't matter: "A" is slot 0 and " c " is slot 2. Only z is
    // given, so x and y show which base was used.
    const auto send_pan = [&](const char* slot) {
        return run("mix.send_surround_pan", fmt::format(R"({{"track": {}, "slot": {}, "z": 0.5}})", mono.value, slot));
    };
    EXPECT_EQ(send_pan("\"A\""), json::Value({{"track", mono.value}, {"slot", 0}, {"surround", position(pan(0.4f, 1, 0.5f))}}));
    // Setting slot 0 must not have touched its neighbour; this has to be read before the next call
    // fills slot 1.
    EXPECT_EQ(mixer(mono).sends[1]->surround, std::nullopt);
    send_pan("1");
    EXPECT_EQ(mixer(mono).sends[1]->surround, pan(-0.6f, 1, 0.5f));
    send_pan("\" c \"");
    EXPECT_EQ(mixer(mono).sends[2]->surround, pan(0.1f, 0.2f, 0.5f));

    // With a strip position, a following send starts from it.
    engine.reset();
    strip(mono).surround = pan(-1, -1);
    // Slot 0 has no position again, as the one set earlier went with the old engine. It therefore
    // takes x and y from the strip, -1 and -1, where it took 0.4 and 1 before.
    send_pan("0");
    EXPECT_EQ(mixer(mono).sends[0]->surround, pan(-1, -1, 0.5f));
    // A leading plus sign is accepted in a slot string, whereas "-1" is among the refusals below.
    EXPECT_EQ(run("mix.send_surround_pan", fmt::format(R"({{"track": {}, "slot": "+2", "clear": true}})", mono.value)),
              json::Value({{"track", mono.value}, {"slot", 2}, {"surround", nullptr}}));
    EXPECT_FALSE(mixer(mono).sends[2]->surround);
}

TEST_F(SurroundCommands, MainFormatRenamesANumberedOutputAndItsRoutes) {
    session.outputs = {{"Out 1-2", 0, model::ChannelFormat::Stereo}, {"Out 3-4", 2, model::ChannelFormat::Stereo}};
    // Routes refer to an output by its name, so a rename has to reach each strip routed there or
    // the route would name no output. The master is sent elsewhere to show that other routes stay.
    for (auto id : {mono, wide, vca}) strip(id).output = model::Route::Hardware{"Out 1-2"};
    strip(master).output = model::Route::Hardware{"Out 3-4"};
    strip(master).volume_db = -3.0f;
    strip(master).inserts[0] = model::Insert::make("dither");
    // The new name keeps the first number and counts the channels of the format from there: 6
    // channels turn `Out 1-2` into `Out 1-6`.
    EXPECT_EQ(run("setup.main_format", R"({"format": "5.1"})"),
              J(R"({"format": "5.1", "channels": 6, "output": "Out 1-6"})"));
    const auto& s = e().session();
    EXPECT_EQ(s.outputs[0], (model::OutputPath{"Out 1-6", 0, model::ChannelFormat::Surround51}));
    EXPECT_EQ(s.outputs[1].name, "Out 3-4");
    for (auto id : {mono, wide, vca}) EXPECT_EQ(mixer(id).output, model::Route(model::Route::Hardware{"Out 1-6"}));
    EXPECT_EQ(mixer(master).output, model::Route(model::Route::Hardware{"Out 3-4"}));

    // The master fader takes the layout and a fresh pan list; the rest stays.
    const model::Track& m = now(master);
    EXPECT_EQ(m.format, model::ChannelFormat(model::ChannelFormat::Surround51));
    // The pan list depends on the layout, so the stereo one can't be kept; volume and inserts
    // don't, and stay.
    EXPECT_EQ(m.mixer.pan, model::Mixer::make(model::ChannelFormat::Surround51).pan);
    EXPECT_EQ(m.mixer.volume_db, -3.0f);
    EXPECT_TRUE(m.mixer.inserts[0]);
    EXPECT_EQ(now(wide).format, model::ChannelFormat(model::ChannelFormat::Stereo));

    // Works from the current name, `Out 1-6`, so the number can shrink as well as grow.
    EXPECT_EQ(run("setup.main_format", R"({"format": "Stereo"})")["output"], "Out 1-2");
    EXPECT_EQ(now(master).mixer.pan, (std::vector<float>{-1.0f, 1.0f}));
    // The format is found despite blanks and letter case, and the answer gives its proper
    // spelling. Second order ambisonics has (2 + 1) squared, that is 9, channels.
    EXPECT_EQ(run("setup.main_format", R"({"format": " 2nd order AMBISONICS "})"),
              J(R"({"format": "2nd Order Ambisonics", "channels": 9, "output": "Out 1-9"})"));
}

TEST_F(SurroundCommands, MainOutputKeepsANameOfAnotherFormOrOneInUse) {
    struct Case {
        const char* name;
        // The name after the command. It equals the first one only where the text is no numbered
        // name; the last two rows do parse, as +2 and as the largest 64-bit number, and so become
        // `Out 1-4` for the 4 channels of quad.
        const char* kept;
    };
    // Names of another form, one whose number is over 64 bits, and one whose
    // new name another path already bears (in other letter case).
    const std::vector<Case> cases = {
        {"Main", "Main"},
        {"out 1-2", "out 1-2"},
        {"Out 1-", "Out 1-"},
        {"Out 1-2a", "Out 1-2a"},
        {"Out 1-18446744073709551616", "Out 1-18446744073709551616"},
        {"Out 1-+2", "Out 1-4"},
        {"Out 1-18446744073709551615", "Out 1-4"},
    };
    for (const auto& c : cases) {
        session.outputs = {{c.name, 0, model::ChannelFormat::Stereo}};
        strip(mono).output = model::Route::Hardware{c.name};
        // Drops the engine of the previous row; otherwise the edits to `session` just above would
        // not reach the command.
        engine.reset();
        EXPECT_EQ(run("setup.main_format", R"({"format": "quad"})")["output"], c.kept) << c.name;
        // The layout changes even when the name can't.
        EXPECT_EQ(e().session().outputs[0].format, model::ChannelFormat(model::ChannelFormat::Quad)) << c.name;
        EXPECT_EQ(mixer(mono).output, model::Route(model::Route::Hardware{c.kept})) << c.name;
    }

    session.outputs = {{"Out 1-2", 0, model::ChannelFormat::Stereo}, {"OUT 1-4", 4, model::ChannelFormat::Quad}};
    strip(mono).output = model::Route::Hardware{"Out 1-2"};
    engine.reset();
    EXPECT_EQ(run("setup.main_format", R"({"format": "Quad"})")["output"], "Out 1-2");
    EXPECT_EQ(mixer(mono).output, model::Route(model::Route::Hardware{"Out 1-2"}));
    EXPECT_EQ(e().session().outputs[1].name, "OUT 1-4");

    // Without any output path, the main output is made.
    session.outputs.clear();
    engine.reset();
    // The 12 channels are 7 + 1 + 4, and the new path starts at the first hardware channel.
    EXPECT_EQ(run("setup.main_format", R"({"format": "7.1.4"})")["output"], "Out 1-12");
    EXPECT_EQ(e().session().outputs, (std::vector<model::OutputPath>{{"Out 1-12", 0, model::ChannelFormat::Atmos714}}));
}

TEST_F(SurroundCommands, RefusalsChangeNothing) {
    // The only filled send, so slot `c`, index 2, is the empty one in the cases below.
    strip(mono).sends[3] = model::SendSlot{};
    // Stands in for the track in the cases that name none. An explicit empty `tracks` list doesn't
    // fall back on it and is refused.
    session.edit.selected_tracks = {mono};
    const std::string slot_message = "`slot` must be 0..9 or a..j";
    // The slot values lie just outside what is accepted: 10 after 9, `k` after `j`, a negative
    // number and a fraction. The two format refusals lie on either side of the 2 to 16 channels,
    // with 1 for mono and 25, which is (4 + 1) squared, for fourth order ambisonics. An unknown
    // format is quoted with its blanks, just as it was given.
    const std::vector<Refusal> cases = {
        {"mix.surround_pan", R"({"tracks": [31337]})", bad("mix.surround_pan", "unknown track 31337")},
        {"mix.surround_pan", R"({"tracks": []})",
         bad("mix.surround_pan", "no tracks: pass `track`/`tracks` or select tracks")},
        {"mix.send_surround_pan", "{}", bad("mix.send_surround_pan", slot_message)},
        {"mix.send_surround_pan", R"({"slot": 10})", bad("mix.send_surround_pan", slot_message)},
        {"mix.send_surround_pan", R"({"slot": "k"})", bad("mix.send_surround_pan", slot_message)},
        {"mix.send_surround_pan", R"({"slot": "-1"})", bad("mix.send_surround_pan", slot_message)},
        {"mix.send_surround_pan", R"({"slot": 2.5})", bad("mix.send_surround_pan", slot_message)},
        {"mix.send_surround_pan", R"({"slot": "c", "x": 1})", bad("mix.send_surround_pan", "empty send slot")},
        {"mix.send_surround_pan", R"({"track": "Nobody", "slot": 3})",
         bad("mix.send_surround_pan", "no track named `Nobody`")},
        {"setup.main_format", "{}", bad("setup.main_format", "`format` required")},
        {"setup.main_format", R"({"format": 6})", bad("setup.main_format", "`format` required")},
        {"setup.main_format", R"({"format": " 5.2 "})", bad("setup.main_format", "unknown format ` 5.2 `")},
        {"setup.main_format", R"({"format": "mono"})",
         bad("setup.main_format", "the main output must have 2 to 16 channels (`Mono` has 1)")},
        {"setup.main_format", R"({"format": "4th Order Ambisonics"})",
         bad("setup.main_format", "the main output must have 2 to 16 channels (`4th Order Ambisonics` has 25)")},
    };
    for (const auto& c : cases) expect_refusal_changes_nothing(e(), c);
}

TEST_F(SurroundCommands, EachCommandIsOneUndoStep) {
    strip(mono).sends[0] = model::SendSlot{};
    session.outputs = {{"Out 1-2", 0, model::ChannelFormat::Stereo}};
    // The VCA has no surround position, so the first command changes the mono strip alone. The
    // second names only the VCA and is still expected to be one undo step.
    session.edit.selected_tracks = {mono, vca};
    const std::vector<std::pair<const char*, std::string>> commands = {
        {"mix.surround_pan", R"({"x": -1})"},
        {"mix.surround_pan", fmt::format(R"({{"tracks": [{}], "x": -1}})", vca.value)},
        {"mix.send_surround_pan", R"({"slot": 0, "center": 20})"},
        {"setup.main_format", R"({"format": "7.1"})"},
    };
    for (const auto& [id, params] : commands) {
        // Each command starts from the same session, without the effects of the one before.
        engine.reset();
        expect_one_undo_step(e(), id, params);
    }
}

}  // namespace
}  // namespace quorvane::engine::test

// Bulk insert bypass and send mute through the engine: slot ranges, built-in
// processor categories (typed here from the processors' own descriptions,
// not read back from the catalogue), toggling a mixed set, and errors under
// the families' ids.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "strip_fixture.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;

// Tests set up slots through strip() and read the outcome through mixer(). Slots count from 0, so
// A-E are 0 to 4 and F-J are 5 to 9.
struct BulkSwitches : StripFixture {
    model::TrackId a = add(TrackKind::Audio, "A");
    model::TrackId b = add(TrackKind::Audio, "B");
    // Gives a JSON member without the outer braces, so that callers can append further parameters.
    std::string both() const { return fmt::format(R"("tracks": [{}, {}])", a.value, b.value); }
};

TEST_F(BulkSwitches, ToggleBringsAMixedSetToBypassedThenClearsIt) {
    strip(a).inserts[0] = model::Insert::make("gain");
    strip(a).inserts[0]->bypass = true;
    strip(b).inserts[0] = model::Insert::make("gain");
    strip(b).inserts[6] = model::Insert::make("gain");
    const std::string p = "{" + both() + "}";
    // One unbypassed insert in the range is enough to make the toggle bypass them all. A is
    // already bypassed and B is not, so both end up bypassed, and the count of 2 includes A's
    // unchanged slot.
    EXPECT_EQ(run("track.bypass_inserts_ae", p), J(R"({"bypass": true, "inserts": 2})"));
    EXPECT_TRUE(mixer(a).inserts[0]->bypass);
    EXPECT_TRUE(mixer(b).inserts[0]->bypass);
    EXPECT_FALSE(mixer(b).inserts[6]->bypass) << "slot G is outside A-E";
    // Now both are bypassed, so the same command clears them.
    EXPECT_EQ(run("track.bypass_inserts_ae", p), J(R"({"bypass": false, "inserts": 2})"));
    EXPECT_FALSE(mixer(a).inserts[0]->bypass);

    EXPECT_EQ(run("track.bypass_inserts_fj", "{" + both() + R"(, "bypass": "yes"})"),
              J(R"({"bypass": true, "inserts": 1})")) << "a text toggles";
    // The slot was bypassed by the call before, so a toggle would have cleared it; the explicit
    // `true` keeps it.
    EXPECT_EQ(run("track.bypass_inserts_fj", "{" + both() + R"(, "bypass": true})"),
              J(R"({"bypass": true, "inserts": 1})")) << "an explicit state counts slots already in it";
    EXPECT_TRUE(mixer(b).inserts[6]->bypass);
    // A gain insert is no EQ, so nothing matches and the answer is `false` with a count of 0, not
    // an error.
    EXPECT_EQ(run("track.bypass_eq", fmt::format(R"({{"track": {}}})", a.value)), J(R"({"bypass": false, "inserts": 0})"));
}

// Runs each processor against the five category commands in two slots. A null command marks a
// processor that belongs to no category and must be left alone by all five.
TEST_F(BulkSwitches, CategoriesMatchBuiltInIdsInAnySlot) {
    // Each built-in processor with the category its description gives it.
    const std::vector<std::pair<const char*, const char*>> built_in = {
        {"eq_1band", "track.bypass_eq"},          {"eq_7band", "track.bypass_eq"},
        {"compressor", "track.bypass_dynamics"},  {"expander_gate", "track.bypass_dynamics"},
        {"de_esser", "track.bypass_dynamics"},    {"maximizer", "track.bypass_dynamics"},
        {"channel_strip", "track.bypass_dynamics"}, {"room_reverb", "track.bypass_reverb"},
        {"plate_reverb", "track.bypass_reverb"},  {"mod_delay", "track.bypass_delay"},
        {"chorus", "track.bypass_modulation"},    {"flanger", "track.bypass_modulation"},
        {"phaser", "track.bypass_modulation"},    {"saturator", nullptr},
        {"pitch_shifter", nullptr},               {"gain", nullptr},
        {"dither", nullptr},                      {"sampler", nullptr},
    };
    const char* rows[] = {"track.bypass_eq", "track.bypass_dynamics", "track.bypass_reverb", "track.bypass_delay",
                          "track.bypass_modulation"};
    for (const auto& [plugin, row] : built_in) {
        // One slot from each half of the strip, as categories are not bound to A-E or F-J.
        for (std::size_t slot : {std::size_t{2}, std::size_t{8}}) {
            for (const char* command : rows) {
                SCOPED_TRACE(fmt::format("{} in slot {} by {}", plugin, slot, command));
                // A new mixer clears the inserts and bypass states left by the previous round.
                strip(a) = model::Mixer::make(model::ChannelFormat::Mono);
                strip(a).inserts[slot] = model::Insert::make(plugin);
                // A hosted plug-in of any kind never matches a category.
                strip(a).inserts[0] = model::Insert::make("vst3:eq");
                // Drops the engine of the previous round, so that the command runs on the strip as
                // just set up.
                engine.reset();
                host = fake_vst3();
                const bool matches = row != nullptr && std::string_view(row) == command;
                // A match finds a single insert that isn't bypassed, so the toggle gives `true`
                // and 1; otherwise the answer is `false` and 0.
                EXPECT_EQ(run(command, fmt::format(R"({{"track": {}}})", a.value)),
                          J(fmt::format(R"({{"bypass": {}, "inserts": {}}})", matches, matches ? 1 : 0).c_str()));
                EXPECT_EQ(mixer(a).inserts[slot]->bypass, matches);
                EXPECT_FALSE(mixer(a).inserts[0]->bypass);
            }
        }
    }
}

TEST_F(BulkSwitches, MuteSendsSkipsEmptySlots) {
    strip(a).sends[5] = model::SendSlot{};
    strip(a).sends[5]->mute = true;
    strip(a).sends[7] = model::SendSlot{};
    strip(a).sends[7]->mute = true;
    strip(b).sends[1] = model::SendSlot{};
    const std::string p = "{" + both() + "}";
    // Slots 5 and 7 are muted and 6 is empty. If the empty slot counted as unmuted, the toggle
    // would mute instead of clearing both.
    EXPECT_EQ(run("track.mute_sends_fj", p), J(R"({"mute": false, "sends": 2})"));
    EXPECT_FALSE(mixer(a).sends[5]->mute);
    EXPECT_FALSE(mixer(a).sends[7]->mute);
    // The command must not create a send in the empty slot.
    EXPECT_FALSE(mixer(a).sends[6]);
    EXPECT_EQ(run("track.mute_sends_fj", p), J(R"({"mute": true, "sends": 2})"));
    // Zero is not a JSON boolean, so it toggles like a missing value: B's unmuted send becomes
    // muted.
    EXPECT_EQ(run("track.mute_sends_ae", "{" + both() + R"(, "mute": 0})"), J(R"({"mute": true, "sends": 1})"));
    EXPECT_TRUE(mixer(b).sends[1]->mute);
    EXPECT_EQ(run("track.mute_sends_ae", "{" + both() + R"(, "mute": false})"), J(R"({"mute": false, "sends": 1})"));
    EXPECT_FALSE(mixer(b).sends[1]->mute);
    EXPECT_TRUE(mixer(a).sends[5]->mute) << "the other range stays";
}

// The commands of a family report errors under a shared id, not their own: the seven bypass
// commands as `track.bypass_inserts`, the two mute commands as `track.mute_sends`.
TEST_F(BulkSwitches, ErrorsNameTheFamilyAndChangeNothing) {
    // Gives the bypass commands something they could change, so that an unwanted edit would be
    // visible.
    strip(a).inserts[0] = model::Insert::make("gain");
    const std::string none = "no tracks: pass `track`/`tracks` or select tracks";
    std::vector<Refusal> cases;
    for (const char* id : {"track.bypass_inserts_ae", "track.bypass_inserts_fj", "track.bypass_eq",
                           "track.bypass_dynamics", "track.bypass_reverb", "track.bypass_delay",
                           "track.bypass_modulation"}) {
        cases.push_back({id, R"({"tracks": [424242]})", bad("track.bypass_inserts", "unknown track 424242")});
        cases.push_back({id, R"({"tracks": []})", bad("track.bypass_inserts", none)});
    }
    for (const char* id : {"track.mute_sends_ae", "track.mute_sends_fj"}) {
        cases.push_back({id, R"({"tracks": [424242]})", bad("track.mute_sends", "unknown track 424242")});
        cases.push_back({id, R"({"track": -1})", bad("track.mute_sends", "`track` must be a track id or name")});
    }
    for (const auto& c : cases) expect_refusal_changes_nothing(e(), c);
}

// With one EQ in slot A and one send in slot A, the F-J rows and the other categories find nothing
// to switch, yet each must still add exactly one undo step.
TEST_F(BulkSwitches, EveryRowIsOneUndoStepEvenWithoutAMatch) {
    strip(a).inserts[0] = model::Insert::make("eq_7band");
    strip(a).sends[0] = model::SendSlot{};
    // The commands run with empty parameters, so their tracks come from this selection.
    session.edit.selected_tracks = {a, b};
    for (const char* id : {"track.bypass_inserts_ae", "track.bypass_inserts_fj", "track.bypass_eq",
                           "track.bypass_dynamics", "track.bypass_reverb", "track.bypass_delay",
                           "track.bypass_modulation", "track.mute_sends_ae", "track.mute_sends_fj"}) {
        // A new engine for each command keeps the edits and undo steps of the one before out of
        // the count.
        engine.reset();
        expect_one_undo_step(e(), id, "{}");
    }
}

}  // namespace
}  // namespace quorvane::engine::test

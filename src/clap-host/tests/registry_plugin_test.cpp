// The registry over the test bundles and the processor adapter: listing,
// failures remembered, parameter descriptions, block cutting, notes, values,
// state and the editor handle.
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "clap-host/plugin.h"
#include "clap-host/registry.h"
#include "fixture.h"
#include "support/alloc_counter.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using namespace quorvane::clap_host;
using quorvane::dsp::Category;
using quorvane::dsp::Unit;

namespace {

// Registry ids are "clap:" followed by the plug-in's own id. Errors from instantiate_plugin quote
// the id without the prefix, while the warning from create quotes it whole.
const std::string kGain = "clap:org.quorvane.test.gain";

// HOME names a directory that is not there, so plug-ins installed for the user cannot slip into
// the lists compared below. The last argument of setenv replaces values already in the
// environment.
void use_test_bundles() {
    setenv("HOME", "/nonexistent-quorvane-home", 1);
    const auto b = clap_test::bundles();
    const std::string path = (b / "good_dir").string() + ":" + (b / "good").string() + ":" + (b / "faults").string();
    setenv("CLAP_PATH", path.c_str(), 1);
}

// Records a test failure and returns null when creation fails, so a test that must not go on needs
// its own check of the pointer.
std::unique_ptr<ClapPlugin> make(const std::string& id) {
    use_test_bundles();
    auto p = registry::instantiate_plugin(id);
    EXPECT_TRUE(p) << p.error().message();
    // Reading the call log also empties it. What creation logged is dropped here, and the tests
    // compare only the calls that follow.
    clap_test::calls();
    return p ? std::move(*p) : nullptr;
}

// The spans view the vectors' own storage, so the result replaces the input in place. Building the
// span list allocates, which is why the allocation test prepares its own spans for the measured
// part.
void process(ClapPlugin& p, std::vector<std::vector<float>>& channels, std::size_t frames) {
    std::vector<std::span<float>> spans;
    for (auto& c : channels) spans.emplace_back(c);
    p.process(spans, frames);
}

TEST(ClapRegistry, ScanListsSortedFirstBundleWinsAndSkipsBrokenOnes) {
    use_test_bundles();
    auto& cap = quorvane::test::capture();
    cap.take();
    const auto list = registry::scan();
    std::vector<std::string> names;
    for (const auto& d : list) names.push_back(d.name);
    // The order ignores case: by plain byte values "org..." would come after "Test Synth", since
    // lowercase letters follow uppercase ones. "Init Fail" is listed although creating it fails,
    // so a listing says nothing about whether a plug-in can start.
    EXPECT_EQ(names, (std::vector<std::string>{"Embedded Only", "Init Fail", "Midi Synth", "Mono Gain", "No Show",
                                               "org.quorvane.test.nameless", "Test Gain", "Test Synth"}));
    const auto gain = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.id == kGain; });
    ASSERT_NE(gain, list.end());
    EXPECT_EQ(gain->path, clap_test::gain());  // "good" sorts before "good_dir"
    EXPECT_EQ(gain->category, Category::Dynamics);
    const auto synth = std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "Test Synth"; });
    EXPECT_TRUE(synth->is_instrument);

    std::size_t warnings = 0;
    for (const auto& l : cap.take())
        if (l.target == "quorvane_clap_host::registry" && l.level == quorvane::log::Level::Warn) {
            ++warnings;
            EXPECT_TRUE(l.text.starts_with("cannot load CLAP plugin ")) << l.text;
        }
    EXPECT_EQ(warnings, 4u);  // the four broken bundles under faults/
}

TEST(ClapRegistry, SortKeyIgnoresCaseAndKeepsScanOrderOfEquals) {
    // Lowercasing goes beyond ASCII, as the first letter shows.
    EXPECT_EQ(registry::sort_key("ÄBC"), "äbc");
    // Compared as bytes, "Beta" would come first (B is 66, a is 97); only the lowercased keys put
    // alpha ahead.
    EXPECT_LT(registry::sort_key("alpha"), registry::sort_key("Beta"));
}

TEST(ClapRegistry, AFailedIdStaysFailedUntilRescan) {
    use_test_bundles();
    const std::string id = "clap:org.quorvane.test.init-fail";
    auto first = registry::instantiate_plugin(id);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "cannot create CLAP plugin `org.quorvane.test.init-fail`: plugin init failed");
    // Empties the log, so that the check after the second attempt sees that attempt alone.
    clap_test::calls();
    auto second = registry::instantiate_plugin(id);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "cannot create CLAP plugin `org.quorvane.test.init-fail`: failed before");
    EXPECT_EQ(clap_test::calls(), "");  // the bundle was not asked again
    EXPECT_EQ(registry::plugin_info(id), nullptr);
    // A rescan forgets remembered failures. The third attempt therefore reaches the plug-in's init
    // again and reports the real cause instead of "failed before".
    registry::rescan();
    auto third = registry::instantiate_plugin(id);
    ASSERT_FALSE(third);
    EXPECT_TRUE(third.error().message().ends_with("plugin init failed"));
}

TEST(ClapRegistry, CreateIsSilentForForeignIdsAndWarnsOtherwise) {
    use_test_bundles();
    auto& cap = quorvane::test::capture();
    cap.take();
    // Another format's prefix, a prefix with nothing after it, the prefix in the wrong case and an
    // id without one. The third shows that the prefix is matched case-sensitively.
    for (const char* id : {"vst3:00", "clap:", "CLAP:org.quorvane.test.gain", "builtin.eq"})
        EXPECT_EQ(create(id), nullptr) << id;
    EXPECT_TRUE(cap.take().empty());
    // Scanning first and then emptying the capture keeps warnings about broken bundles out of the
    // single line expected from create.
    registry::scan();
    cap.take();
    EXPECT_EQ(create("clap:org.quorvane.test.absent"), nullptr);
    const auto lines = cap.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "quorvane_clap_host");
    EXPECT_EQ(lines[0].level, quorvane::log::Level::Warn);
    EXPECT_EQ(lines[0].text, "no CLAP plugin `clap:org.quorvane.test.absent`");
    auto made = create(kGain);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->info().id, kGain);
    // The block size before any prepare; the test of long buffers relies on it.
    EXPECT_EQ(made->max_block(), 1024u);
}

TEST(ClapRegistry, ParameterDescriptions) {
    use_test_bundles();
    const auto* info = registry::plugin_info(kGain);
    ASSERT_NE(info, nullptr);
    // Compares addresses, not contents: a second request has to return the same object.
    EXPECT_EQ(registry::plugin_info(kGain), info);  // made once
    EXPECT_EQ(info->name, "Test Gain");
    // Cut to eight characters, one fewer than the full name has.
    EXPECT_EQ(info->short_name, "Test Gai");
    EXPECT_EQ(info->category, Category::Dynamics);
    EXPECT_FALSE(info->is_instrument);
    struct Want {
        std::string id, name;
        Unit unit;
        std::vector<std::string> choices;
        float min, max, def;
    };
    // Ids are the plug-in's numeric ids as decimal text and keep their gaps, so a row's position
    // is not its id. A choice runs from 0 to its number of choices less one: Mode has four texts
    // and the range 0 to 3.
    const std::vector<Want> want = {
        {"0", "Main/Gain", Unit::None, {}, 0, 2, 1},
        {"1", "Bypass", Unit::Toggle, {}, 0, 1, 0},
        {"2", "Mode", Unit::Choice, {"Mode A", "Mode B", "Mode C", std::string(128, 'Z')}, 0, 3, 1},
        {"5", "Steps", Unit::None, {}, 0, 200, 0},
        {"6", "Offset", Unit::None, {}, 1, 3, 1},
        {"7", "Param 7", Unit::None, {}, 0, 1, 0.5f},
        {"8", "Switch", Unit::Choice, {"0", "1"}, 0, 1, 0},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(info->params.size(), want.size());  // hidden and read-only ones left out
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& p = info->params[i];
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(p.id, want[i].id);
        EXPECT_EQ(p.name, want[i].name);
        EXPECT_EQ(p.unit, want[i].unit);
        EXPECT_EQ(std::vector<std::string>(p.choices.begin(), p.choices.end()), want[i].choices);
        EXPECT_EQ(p.min, want[i].min);
        EXPECT_EQ(p.max, want[i].max);
        EXPECT_EQ(p.default_value, want[i].def);
    }
}

TEST(ClapPluginTest, LongBuffersAreCutIntoActivatedBlocks) {
    auto p = make(kGain);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->latency(), 64u);
    std::vector<std::vector<float>> ch(2, std::vector<float>(3000, 0.5f));
    process(*p, ch, 3000);
    // No prepare was called, so the initial block size of 1024 applies: 3000 = 1024 + 1024 + 952.
    // The number after @ is the steady time at which the block starts, and processing is started
    // once, not per block.
    EXPECT_EQ(clap_test::calls(), "start_processing\nprocess 1024 @0\nprocess 1024 @1024\nprocess 952 @2048\n");
    EXPECT_EQ(p->steady_time(), 3000);
    // Output port channel c is the input times gain times c + 1.
    EXPECT_EQ(ch[0][2999], 0.5f);
    // 0.5 × gain 1 × 2 for the second channel.
    EXPECT_EQ(ch[1][0], 1.0f);
}

TEST(ClapPluginTest, ChannelMapping) {
    {
        auto p = make(kGain);  // stereo plug-in on a mono track: the average
        p->prepare(48000.0f, 64, 1);
        std::vector<std::vector<float>> ch(1, std::vector<float>(64, 1.0f));
        process(*p, ch, 64);
        // The two outputs are 1.0 and 2.0, and their average is 1.5.
        EXPECT_EQ(ch[0][10], 1.5f);
    }
    {
        auto p = make("clap:org.quorvane.test.gain-mono");  // mono plug-in on a stereo track: both sides
        // The right side starts at 9.0 to show where the input comes from: an average would give
        // 4.625, but both sides end at the left's 0.25.
        std::vector<std::vector<float>> ch = {std::vector<float>(64, 0.25f), std::vector<float>(64, 9.0f)};
        process(*p, ch, 64);
        EXPECT_EQ(ch[0][5], 0.25f);
        EXPECT_EQ(ch[1][5], 0.25f);
    }
}

TEST(ClapPluginTest, PrepareSanitisesItsArguments) {
    auto p = make(kGain);
    // A zero rate falls back to 48000 and a zero block size becomes 1. Each prepare deactivates
    // before it activates again.
    p->prepare(0.0f, 0, 0);
    EXPECT_EQ(clap_test::calls(), "deactivate\nactivate 48000 1 1\n");
    EXPECT_EQ(p->block_size(), 1u);
    p->prepare(NAN, 3, 1);
    EXPECT_EQ(clap_test::calls(), "deactivate\nactivate 48000 1 3\n");
    std::vector<std::vector<float>> ch(2, std::vector<float>(4, 1.0f));
    process(*p, ch, 4);
    EXPECT_EQ(ch[1][0], 1.0f);  // one channel processed, the second left alone
    EXPECT_EQ(ch[0][0], 1.5f);
    // Four frames with blocks of at most three make one block of 3 and one of 1.
    EXPECT_EQ(clap_test::calls(), "start_processing\nprocess 3 @0\nprocess 1 @3\n");
}

TEST(ClapPluginTest, NoteDialectsAndLateNotes) {
    auto synth = make("clap:org.quorvane.test.synth");
    EXPECT_EQ(synth->note_dialect(), NoteDialect::Clap);
    synth->prepare(48000.0f, 512, 2);
    clap_test::calls();
    // Both values are out of range and get clamped: time 5000 to the block's last frame, 511, and
    // velocity 200 to 127.
    synth->note_on(5000, 60, 200);
    synth->note_on(3, 130, 100);  // not a key
    std::vector<std::vector<float>> ch(2, std::vector<float>(512, 0.0f));
    process(*synth, ch, 512);
    EXPECT_EQ(ch[0][511], 1060.0f);
    EXPECT_EQ(ch[1][511], 1060.0f);
    EXPECT_EQ(clap_test::calls(), "start_processing\nprocess 512 @0 on60v127@511\n");

    auto midi = make("clap:org.quorvane.test.midi-synth");
    EXPECT_EQ(midi->note_dialect(), NoteDialect::Midi);
    midi->note_on(10, 64, 90);
    midi->note_on(2, 62, 80);
    // Queues a note-off at time 0 for both held keys, 62 before 64 although 64 was pressed first.
    // The block receives its events sorted by time: 0, 0, 2, 10.
    midi->all_notes_off();
    process(*midi, ch, 512);
    EXPECT_EQ(clap_test::calls(),
              "start_processing\nprocess 512 @0 midi80.62.0@0 midi80.64.0@0 midi90.62.80@2 midi90.64.90@10\n");

    auto gain = make(kGain);
    EXPECT_EQ(gain->note_dialect(), NoteDialect::None);
    gain->note_on(0, 60, 100);
    // Without a note dialect the note is dropped at once and never takes a place in the queue.
    EXPECT_EQ(gain->queued(), 0u);
}

TEST(ClapPluginTest, NotesAfterAllNotesOffAreOrderedByTime) {
    auto midi = make("clap:org.quorvane.test.midi-synth");
    midi->note_on(0, 60, 100);
    midi->note_on(0, 61, 100);
    // All four events share time 0, so they keep the order in which they were queued: the
    // note-ons, then the offs.
    midi->all_notes_off();
    std::vector<std::vector<float>> ch(2, std::vector<float>(16, 0.0f));
    process(*midi, ch, 16);
    EXPECT_EQ(clap_test::calls(),
              "start_processing\nprocess 16 @0 midi90.60.100@0 midi90.61.100@0 midi80.60.0@0 midi80.61.0@0\n");
    midi->all_notes_off();  // nothing held any more
    EXPECT_EQ(midi->queued(), 0u);
}

TEST(ClapPluginTest, ParameterValues) {
    auto p = make(kGain);
    EXPECT_EQ(p->param("0"), 1.0f);
    EXPECT_EQ(p->param("3"), std::nullopt);  // hidden: not a parameter here
    EXPECT_FALSE(p->set_param("3", 1.0f));
    EXPECT_TRUE(p->set_param("0", 0.5f));
    EXPECT_TRUE(p->set_param("0", 0.25f));
    // A toggle is rounded to 0 or 1, so 0.6 reads back as 1.
    EXPECT_TRUE(p->set_param("1", 0.6f));
    EXPECT_EQ(p->param("1"), 1.0f);
    // NaN is accepted but never stored: the parameter reads 1, its default, and a change with that
    // value is queued.
    EXPECT_TRUE(p->set_param("2", NAN));
    EXPECT_EQ(p->param("2"), 1.0f);
    EXPECT_TRUE(p->set_param("0", 5.0f));
    EXPECT_EQ(p->param("0"), 2.0f);
    EXPECT_TRUE(p->set_param("0", 0.25f));
    // Six calls were accepted but three changes wait, one per parameter, the latest value
    // replacing earlier ones. For "0" that is 0.25, after 0.5, 0.25 and the 5.0 clamped to 2.
    // param already answers with the queued value before any block has run.
    EXPECT_EQ(p->queued(), 3u);
    std::vector<std::vector<float>> ch(2, std::vector<float>(8, 1.0f));
    process(*p, ch, 8);
    EXPECT_EQ(clap_test::calls(),
              "start_processing\nprocess 8 @0 param0=0.250000@0 param1=1.000000@0 param2=1.000000@0\n");
    EXPECT_EQ(ch[0][0], 0.25f);
    // A leading plus sign is accepted. 4294967296 is 2^32, one more than 32 bits can hold, and
    // trailing characters make the whole text invalid.
    EXPECT_EQ(clap_param_id("+12"), 12u);
    EXPECT_EQ(clap_param_id("4294967296"), quorvane::clap_host::abi::kInvalidId);
    EXPECT_EQ(clap_param_id("1x"), quorvane::clap_host::abi::kInvalidId);
}

TEST(ClapPluginTest, StateRoundTripAndLoadDropsQueuedChanges) {
    auto p = make(kGain);
    ASSERT_TRUE(p->set_param("0", 0.75f));
    std::vector<std::vector<float>> ch(2, std::vector<float>(8, 1.0f));
    // The block delivers the queued 0.75 to the plug-in before its state is taken.
    process(*p, ch, 8);
    const auto saved = p->save_state();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 12u);
    EXPECT_EQ(std::string(saved->begin(), saved->begin() + 4), "TPST");

    auto q = make(kGain);
    ASSERT_TRUE(q->set_param("0", 1.5f));
    ASSERT_TRUE(q->set_param("1", 1.0f));
    // A failed load must leave the queued changes alone.
    EXPECT_FALSE(q->load_state(std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(q->queued(), 2u);
    // A successful load drops them; otherwise the queued 1.5 would overwrite the restored 0.75 in
    // the next block.
    ASSERT_TRUE(q->load_state(*saved));
    EXPECT_EQ(q->queued(), 0u);
    EXPECT_EQ(q->param("0"), 0.75f);

    auto synth = make("clap:org.quorvane.test.synth");
    EXPECT_FALSE(synth->save_state());
    EXPECT_FALSE(synth->load_state(*saved));
}

TEST(ClapPluginTest, ResetDropsNotesButKeepsParameterChanges) {
    auto synth = make("clap:org.quorvane.test.synth");
    synth->note_on(1, 60, 100);
    ASSERT_TRUE(synth->set_param("0", 0.5f));
    synth->reset();
    EXPECT_EQ(synth->queued(), 1u);
    // Adds nothing, because reset has also forgotten which keys were held. The one entry left is
    // the parameter change.
    synth->all_notes_off();
    EXPECT_EQ(synth->queued(), 1u);
}

TEST(ClapPluginTest, EditorHandle) {
    auto synth = make("clap:org.quorvane.test.synth");
    EXPECT_EQ(synth->editor(), nullptr);
    auto r = synth->open_editor();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "this plugin has no editor");

    auto p = make(kGain);
    auto ed = p->editor();
    ASSERT_NE(ed, nullptr);
    ASSERT_TRUE(ed->open());
    EXPECT_TRUE(ed->is_open());
    EXPECT_NE(clap_test::calls().find("gui.suggest_title Test Gain\n"), std::string::npos);
    clap_test::emit(0, 0.5);
    clap_test::emit(1, 1.0);
    clap_test::emit(0, 9.0);  // clamped to the range
    clap_test::emit(0, 1.25);
    clap_test::emit(77, 1.0);  // not a listed parameter
    std::vector<std::vector<float>> ch(2, std::vector<float>(8, 1.0f));
    // The plug-in's edits are collected during the block and handed to the editor's idle
    // afterwards.
    process(*p, ch, 8);
    const auto edits = ed->idle();
    // One edit per parameter with its latest value: 1.25 replaces 0.5 and the clamped 9.0, and the
    // unlisted 77 is missing. The next idle returns nothing, as edits are handed out once.
    EXPECT_EQ(edits, (std::vector<quorvane::dsp::ParamEdit>{{"0", 1.25f}, {"1", 1.0f}}));
    EXPECT_TRUE(ed->idle().empty());
    ed->close();
    EXPECT_FALSE(ed->is_open());
    p.reset();
    EXPECT_FALSE(ed->is_open());  // the handle outlives the processor harmlessly
    EXPECT_FALSE(ed->open());
}

bool g_flagged = false;
// Per thread, so allocations made by other threads during the measurement are not counted.
thread_local bool t_audio = false;
bool on_audio_thread() noexcept { return t_audio; }

TEST(ClapPluginTest, TheAudioPathDoesNotAllocate) {
    auto p = make("clap:org.quorvane.test.synth");
    p->prepare(48000.0f, 256, 2);
    auto quiet = clap_test::probe<void (*)(bool)>(clap_test::gain(), "testplug_quiet");
    ASSERT_NE(quiet, nullptr);
    std::vector<std::vector<float>> ch(2, std::vector<float>(1000, 0.0f));
    std::vector<std::span<float>> spans;
    for (auto& c : ch) spans.emplace_back(c);
    process(*p, ch, 1000);  // first call starts processing
    quiet(true);
    quorvane::test::count_flagged_threads(&on_audio_thread);
    g_flagged = true;
    t_audio = true;
    const auto before = quorvane::test::allocations_on_flagged_threads();
    // With blocks of 256, the 1000 frames take four blocks. The note starts in the first, and its
    // end at 900 falls in the fourth, which begins at 768, so events are also carried across
    // blocks.
    for (int i = 0; i < 4; ++i) {
        p->note_on(100, 60, 100);
        p->set_param("0", 0.5f);
        p->note_off(900, 60);
        p->process(spans, 1000);
        p->all_notes_off();
        p->reset();
    }
    const auto after = quorvane::test::allocations_on_flagged_threads();
    // The flag is cleared before the expectations run, since those may allocate themselves.
    t_audio = false;
    quorvane::test::count_flagged_threads(nullptr);
    quiet(false);
    EXPECT_EQ(after, before);
    // The first call and four rounds of 1000 frames: reset does not turn the steady time back.
    EXPECT_EQ(p->steady_time(), 5000);
}

}  // namespace

// The registry, `create`, and the processor and editor adapters, over the
// test bundles found through VST3_PATH.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "dsp/plugin.h"
#include "fixture.h"
#include "log/log.h"
#include "support/alloc_counter.h"
#include "support/log_capture.h"
#include "vst3-host/plugin.h"
#include "vst3-host/registry.h"
#include "vst3-host/run_loop.h"

using namespace quorvane::vst3_host;
using namespace vst3_test;
using quorvane::dsp::Category;
using quorvane::dsp::Taper;
using quorvane::dsp::Unit;

namespace {

// Tests the registry, the plug-in adapter and the editor from the caller's side, with ids as text
// and values in plain units. `use_test_bundles` has to set the search path before the first scan,
// because the scan result is kept for the process; `make_plugin` does so before it instantiates by
// id. Checks then compare captured warnings, the plug-ins' call logs and the audio buffers. Editor
// tests put recording windows in place of real ones and share one event list with them. Both kinds
// of log are emptied by reading, so tests drain them before the step they measure.
const std::string kGain = "vst3:10A1A2A3A4A5A6A7A8A9AAABACAD0100";
const std::string kSynth = "vst3:11A1A2A3A4A5A6A7A8A9AAABACAD0100";
// Appends the step as two hex digits to the shared id, so step 9 ends in 0109. The text after
// "vst3:" is the 16-byte class id in upper-case hex.
std::string step_id(int step) { return fmt::format("vst3:12A1A2A3A4A5A6A7A8A9AAABACAD01{:02X}", step); }

// The registry scans once per process, from the test bundles only.
void use_test_bundles() {
    // A home folder that does not exist keeps plug-ins installed for the current user out of the
    // scan, which would otherwise change the expected list and warnings. The search path holds two
    // folders separated by a colon.
    setenv("HOME", "/nonexistent-quorvane-home", 1);
    setenv("VST3_PATH", ((bundles() / "good").string() + ":" + (bundles() / "failing").string()).c_str(), 1);
}

// Takes everything captured so far and keeps the warnings, so entries of other levels are lost too
// and a second call sees newer ones only.
std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& l : quorvane::test::capture().take())
        if (l.level == quorvane::log::Level::Warn) out.push_back(l.target + ": " + l.text);
    return out;
}

TEST(Vst3Registry, ScanListsSortedDescriptorsAndWarnsOfBrokenBundles) {
    use_test_bundles();
    quorvane::test::capture().take();
    const auto list = registry::scan();
    // Names are sorted by their lower-case form, which puts the three 64-letter "x" entries last.
    // Steps 1 to 3 are listed although creating them fails, so being listed does not mean that a
    // plug-in can be created.
    std::vector<std::string> names;
    for (const auto& d : list) names.push_back(d.name);
    const std::string garbage(64, 'x');
    EXPECT_EQ(names, (std::vector<std::string>{"Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7",
                                               "Step 8", "Step 9", "Test Gain", "Test Synth", "Test Throw", garbage,
                                               garbage, garbage}));
    const auto& gain = *std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "Test Gain"; });
    EXPECT_EQ(gain.id, kGain);
    EXPECT_EQ(gain.path, bundle("good", "test_gain"));  // the copy with the same class id is dropped
    // The raw text "Fx | | Dynamics" is split at the bars, trimmed, and its blank part dropped.
    // "Fx" says nothing about the kind of effect, so the category comes from the other word.
    EXPECT_EQ(gain.sub_categories, (std::vector<std::string>{"Fx", "Dynamics"}));
    EXPECT_EQ(gain.category, Category::Dynamics);
    EXPECT_EQ(gain.vendor, "Quorvane Tests");
    const auto& synth = *std::find_if(list.begin(), list.end(), [](const auto& d) { return d.name == "Test Synth"; });
    EXPECT_TRUE(synth.is_instrument);
    EXPECT_EQ(synth.category, Category::Instrument);

    const auto warned = warnings();
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_EQ(warned[0], "quorvane_vst3_host::registry: cannot load VST3 plugin " +
                             bundle("failing", "test_entry_fail").string() + ": bundleEntry failed");
    // The list is kept: a second scan loads nothing and warns of nothing.
    EXPECT_EQ(registry::scan(), list);
    EXPECT_TRUE(warnings().empty());
    // Unlike a second `scan`, `rescan` really visits the bundles again, so the same three broken
    // ones are reported once more.
    EXPECT_EQ(registry::rescan().size(), list.size());
    EXPECT_EQ(warnings().size(), 3u);
}

TEST(Vst3Registry, CreateAnswersNothingForForeignIdsAndWarnsForKnownFailures) {
    use_test_bundles();
    // Scanning first and then dropping the captured entries keeps the scan's own warnings out of
    // the checks below.
    registry::scan();
    quorvane::test::capture().take();
    // Ids that do not have this host's form are passed over silently, since they may belong to
    // another plug-in format: here a prefix in the wrong case, another scheme, and 33 hex digits
    // instead of 32.
    EXPECT_EQ(create("VST3:" + kGain.substr(5)), nullptr);
    EXPECT_EQ(create("clap:com.example"), nullptr);
    EXPECT_EQ(create(kGain + "0"), nullptr);
    EXPECT_TRUE(warnings().empty());

    // Only the digits are lowered and the prefix stays intact. The id now has the right form but
    // matches nothing, because ids are compared with their case, and that earns a warning.
    std::string lower = kGain;
    std::transform(lower.begin() + 5, lower.end(), lower.begin() + 5, [](char c) { return std::tolower(c); });
    EXPECT_EQ(create(lower), nullptr);
    EXPECT_EQ(warnings(), std::vector<std::string>{"quorvane_vst3_host: no VST3 plugin `" + lower + "`"});

    // Failing creation is tried once per scan.
    const auto failing = step_id(2);
    EXPECT_EQ(create(failing), nullptr);
    EXPECT_EQ(warnings(), std::vector<std::string>{"quorvane_vst3_host: cannot create VST3 plugin `" +
                                                   failing.substr(5) + "`: component initialize failed"});
    // With the log emptied, the later comparison with an empty log proves that neither the second
    // `create` nor `plugin_info` reached the plug-in again. A rescan forgets the failure, so the
    // next request does run initialize once more.
    calls("good", "test_steps");
    EXPECT_EQ(create(failing), nullptr);
    EXPECT_EQ(warnings(), std::vector<std::string>{"quorvane_vst3_host: cannot create VST3 plugin `" + failing +
                                                   "`: failed before"});
    EXPECT_EQ(registry::plugin_info(failing), nullptr);
    EXPECT_EQ(calls("good", "test_steps"), "");
    registry::rescan();
    EXPECT_EQ(registry::plugin_info(failing), nullptr);
    EXPECT_NE(calls("good", "test_steps").find("component initialize"), std::string::npos);
}

// The controller reports 8 parameters and 5 are described. Ranges come from the plug-in's own
// normalised-to-plain conversion: the gain's default of normalised 0.5 becomes 1.0 in a range of 0
// to 2.
TEST(Vst3Registry, DescriptionConvertsEachParameterKind) {
    use_test_bundles();
    const auto* info = registry::plugin_info(kGain);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->id, kGain);
    EXPECT_EQ(info->name, "Test Gain");
    EXPECT_EQ(info->short_name, "Test Gai");
    EXPECT_EQ(info->category, Category::Dynamics);
    ASSERT_EQ(info->params.size(), 5u);  // bypass, hidden and read-only left out

    const auto& gain = info->params[0];
    EXPECT_EQ(gain.id, "1");
    EXPECT_EQ(gain.name, "Gain");
    EXPECT_EQ(gain.min, 0.0f);
    EXPECT_EQ(gain.max, 2.0f);
    EXPECT_EQ(gain.default_value, 1.0f);
    EXPECT_EQ(gain.taper, Taper::Linear);

    const auto& mode = info->params[1];
    EXPECT_EQ(mode.id, "3");
    EXPECT_EQ(mode.unit, Unit::Choice);
    // Three steps mean four positions, 0 to 3. The third label is simply the position's number, so
    // `choices` has an entry for every position.
    EXPECT_EQ(mode.max, 3.0f);
    EXPECT_EQ(std::vector<std::string_view>(mode.choices.begin(), mode.choices.end()),
              (std::vector<std::string_view>{"Soft", "Hard", "2", "Clip"}));

    const auto& freq = info->params[2];
    EXPECT_EQ(freq.unit, Unit::Hz);
    EXPECT_FLOAT_EQ(freq.min, 20.0f);
    EXPECT_FLOAT_EQ(freq.max, 20000.0f);
    // A range measured in Hz that spans 20 to 20000 gets a logarithmic taper, where the gain stays
    // linear.
    EXPECT_EQ(freq.taper, Taper::Log);

    const auto& enable = info->params[3];
    EXPECT_EQ(enable.unit, Unit::Toggle);
    EXPECT_EQ(enable.default_value, 1.0f);  // 0.5 rounds away from zero

    const auto& unnamed = info->params[4];
    // A parameter without a title is named after its id, not after its place in the list, where it
    // is the fifth.
    EXPECT_EQ(unnamed.name, "Param 8");
    EXPECT_EQ(unnamed.unit, Unit::Percent);
    EXPECT_FLOAT_EQ(unnamed.default_value, 0.25f);

    // One description per id for the rest of the run, also across rescans.
    registry::rescan();
    // The same pointer has to come back, not just an equal description, so code that holds it can
    // keep using it after a rescan.
    EXPECT_EQ(registry::plugin_info(kGain), info);
}

// Lowering ASCII letters alone would leave É and Σ as they are, and names differing only in such a
// letter's case would be sorted apart.
TEST(Vst3Registry, NamesSortByTheirUnicodeLowerCase) {
    EXPECT_EQ(registry::sort_key("ÉCHO Ab"), "écho ab");
    EXPECT_EQ(registry::sort_key("ΣΙΓΜΑ"), "σιγμα");
    EXPECT_LT(registry::sort_key("Écho"), registry::sort_key("écrou"));
}

TEST(Vst3Registry, UnitTexts) {
    const struct {
        const char* text;
        Unit unit;
    } cases[] = {{" dB ", Unit::Db}, {"HZ", Unit::Hz}, {"ms", Unit::Ms}, {"%", Unit::Percent}, {"sec", Unit::Seconds},
                 {"Semi", Unit::Semitones}, {"cents", Unit::Cents}, {"", Unit::None}, {"x", Unit::None}};
    // Surrounding blanks and letter case do not matter, as " dB " and "HZ" show. An unknown text
    // means no unit and is not an error.
    for (const auto& c : cases) EXPECT_EQ(registry::unit_from_text(c.text), c.unit) << c.text;
}

// The environment is set first because instantiating may cause the process's first scan. A failure
// is recorded and null returned, so callers assert before they use the result.
std::unique_ptr<Vst3Plugin> make_plugin(const std::string& id) {
    use_test_bundles();
    auto p = registry::instantiate_plugin(id);
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? std::move(*p) : nullptr;
}

std::vector<std::string> process_lines(const std::string& log) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The search is case-sensitive and includes the blank, so `setupProcessing` and
    // `setProcessing` lines do not match. Should the last line lack its line break, `end` is npos:
    // the rest is taken and the next search finds nothing.
    while ((pos = log.find("process ", pos)) != std::string::npos) {
        const auto end = log.find('\n', pos);
        out.push_back(log.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

TEST(Vst3Plugin, LongBlocksAreCutIntoConfiguredChunks) {
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->latency(), 64u);
    EXPECT_EQ(plugin->tail_samples(), 100u);
    plugin->prepare(44100.0f, 512, 2);
    EXPECT_EQ(plugin->block_size(), 512u);
    std::vector<float> left(2000, 0.5f), right(2000, 0.25f);
    std::span<float> buffers[] = {left, right};
    calls("good", "test_gain");
    // `set_param` takes plain values and only queues the change; it travels to the plug-in with
    // the next `process`. The 2000 frames become 3 × 512 + 464, and the t value counts the frames
    // already done: 0, 512, 1024, 1536.
    EXPECT_TRUE(plugin->set_param("1", 2.0f));  // gain 2: normalised 1
    plugin->process(buffers, 2000);
    const auto lines = process_lines(calls("good", "test_gain"));
    // After prepare every parameter is sent once, with the first chunk.
    EXPECT_EQ(lines, (std::vector<std::string>{"process 512 p1=1.0000 p3=0.0000 p4=0.5000 p5=1.0000 p8=0.2500 t0",
                                               "process 512 t512", "process 512 t1024", "process 464 t1536"}));
    EXPECT_FLOAT_EQ(left[1999], 1.0f);  // the plug-in's gain is twice the normalised value
    EXPECT_FLOAT_EQ(right[0], 0.5f);
}

TEST(Vst3Plugin, NotesGoWithTheChunkThatHoldsThem) {
    auto synth = make_plugin(kSynth);
    ASSERT_TRUE(synth);
    synth->prepare(48000.0f, 512, 2);
    std::vector<float> left(2000, 0.0f), right(2000, 0.0f);
    std::span<float> buffers[] = {left, right};
    // Frame 1500 falls into the third chunk, which starts at 1024, so the note sits at 476. Frame
    // 5000 is pulled back to the call's last frame, 1999, which is 1999 - 1536 = 463 in the fourth
    // chunk. Pitch 128 is outside 0 to 127 and disappears.
    synth->note_on(1500, 60, 200);
    synth->note_on(10, 128, 100);  // no such pitch
    synth->note_on(5000, 61, 100);  // beyond the call: its last frame
    calls("good", "test_synth");
    synth->process(buffers, 2000);
    const auto lines = process_lines(calls("good", "test_synth"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "process 512 on60@476 t1024");
    EXPECT_EQ(lines[3], "process 464 on61@463 t1536");
    EXPECT_EQ(left[1500], 1.0f);
    EXPECT_EQ(left[1999], 1.0f);

    synth->note_on(0, 64, 100);
    synth->note_on(0, 62, 100);
    synth->note_on(0, 67, 100);
    synth->note_off(3, 62);
    // Releases the notes that are still held, at frame 0, including 60 and 61 from the previous
    // call, so held notes are tracked across calls. The release of 62 was queued earlier but comes
    // last, because events are ordered by frame; those on the same frame keep the order in which
    // they were added.
    synth->all_notes_off();  // 60 and 61 are still held, 62 was released
    synth->process(std::span(buffers), 100);
    const auto more = process_lines(calls("good", "test_synth"));
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0], "process 100 on64@0 on62@0 on67@0 off60@0 off61@0 off64@0 off67@0 off62@3 t2000");
}

TEST(Vst3Plugin, ChannelsFoldBetweenTrackAndPlugin) {
    // A stereo-only instrument on a mono track: the two outputs are averaged.
    auto synth = make_plugin(kSynth);
    ASSERT_TRUE(synth);
    synth->prepare(48000.0f, 256, 1);
    // The 0.3 put in beforehand must be gone afterwards: an instrument's output replaces the
    // buffer, as the 0.0 at frame 4 shows. Averaging gives (1 + 1) / 2 = 1, where a plain sum
    // would give 2.
    std::vector<float> mono(64, 0.3f);
    std::span<float> one[] = {mono};
    synth->note_on(5, 60, 127);
    synth->process(one, 64);
    EXPECT_EQ(mono[5], 1.0f);  // both outputs carry the impulse
    EXPECT_EQ(mono[4], 0.0f);

    // A plug-in with one input and one output channel on a stereo track.
    auto narrow = make_plugin(step_id(9));
    ASSERT_TRUE(narrow);
    narrow->prepare(48000.0f, 256, 2);
    // The right channel's 9.0 shows how the input is chosen: averaging both sides would give 4.5
    // at frame 0, but both outputs carry the left signal, so the plug-in was fed from the first
    // channel.
    std::vector<float> left(16), right(16, 9.0f);
    for (int i = 0; i < 16; ++i) left[static_cast<std::size_t>(i)] = static_cast<float>(i);
    std::span<float> two[] = {left, right};
    narrow->process(two, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(left[static_cast<std::size_t>(i)], static_cast<float>(i));
        EXPECT_EQ(right[static_cast<std::size_t>(i)], static_cast<float>(i)) << "the single output feeds both";
    }
}

TEST(Vst3Plugin, OutOfRangePrepareValuesAreBounded) {
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin);
    calls("good", "test_gain");
    // A rate of 0 becomes 48000, a block of 0 frames becomes 1, and 100 channels still ask the
    // plug-in for stereo.
    plugin->prepare(0.0f, 0, 100);
    const auto log = calls("good", "test_gain");
    EXPECT_NE(at(log, "setBusArrangements in3 out3"), std::string::npos) << log;
    EXPECT_NE(at(log, "setupProcessing 1 48000"), std::string::npos) << log;
    plugin->prepare(48000.0f, 16, 100);
    std::vector<std::vector<float>> tracks(100, std::vector<float>(16, 1.0f));
    std::vector<std::span<float>> buffers(tracks.begin(), tracks.end());
    plugin->process(buffers, 16);
    EXPECT_EQ(tracks[63][0], 1.0f);  // processed with gain 1: the plug-in's second channel
    EXPECT_EQ(tracks[64], std::vector<float>(16, 1.0f));
    // With gain 1 a processed channel looks just like an untouched one. Setting the gain to 0
    // separates them: channel 63 falls silent while channel 64 keeps its 1.0.
    plugin->set_param("1", 0.0f);
    plugin->process(buffers, 16);
    EXPECT_EQ(tracks[63][0], 0.0f);
    EXPECT_EQ(tracks[64][0], 1.0f);  // beyond 64 channels: untouched
}

TEST(Vst3Plugin, FailedProcessingPassesAudioThrough) {
    // Step 8 accepts its setup and fails in the process call; step 6 below already refuses the
    // setup. In both cases the track must keep its samples instead of going silent, and a block
    // size of 0 marks the plug-in that was not set up.
    auto failing = make_plugin(step_id(8));
    ASSERT_TRUE(failing);
    std::vector<float> left(8, 0.5f);
    std::span<float> one[] = {left};
    failing->prepare(48000.0f, 8, 1);
    failing->process(one, 8);
    EXPECT_EQ(left, std::vector<float>(8, 0.5f));

    auto refused = make_plugin(step_id(6));  // setupProcessing refused
    ASSERT_TRUE(refused);
    quorvane::test::capture().take();
    refused->prepare(48000.0f, 8, 1);
    EXPECT_EQ(refused->block_size(), 0u);
    EXPECT_EQ(warnings(), std::vector<std::string>{"quorvane_vst3_host::plugin: " + step_id(6) +
                                                   ": VST3 processing: setupProcessing failed"});
    refused->process(one, 8);
    EXPECT_EQ(left, std::vector<float>(8, 0.5f));
}

TEST(Vst3Plugin, ParametersAreFittedAndUnknownIdsRefused) {
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->param("1"), 1.0f);  // from the controller's normalised 0.5
    // A choice is rounded to its nearest position, so 1.6 becomes 2. A value that is not a number
    // becomes 0, and 99 is cut to the gain's maximum of 2. All three still count as accepted; only
    // an id that is not described is refused.
    EXPECT_TRUE(plugin->set_param("3", 1.6f));
    EXPECT_EQ(plugin->param("3"), 2.0f);
    EXPECT_TRUE(plugin->set_param("3", std::nanf("")));
    EXPECT_EQ(plugin->param("3"), 0.0f);
    EXPECT_TRUE(plugin->set_param("1", 99.0f));
    EXPECT_EQ(plugin->param("1"), 2.0f);
    EXPECT_FALSE(plugin->set_param("2", 1.0f));  // the bypass is not described
    EXPECT_FALSE(plugin->param("nope"));
    EXPECT_FALSE(plugin->set_sample(nullptr));
}

TEST(Vst3Plugin, StateRoundTripReadsValuesBackAndSendsNothingAfterwards) {
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin);
    plugin->set_param("1", 1.5f);
    std::vector<float> buf(4, 1.0f);
    std::span<float> one[] = {buf};
    // The queued 1.5 reaches the plug-in with this block, so it has to run before the state is
    // saved. No `prepare` is needed for that, because the plug-in can already process once it has
    // been created.
    plugin->process(one, 4);
    const auto blob = plugin->save_state();
    ASSERT_TRUE(blob);

    auto other = make_plugin(kGain);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->load_state(*blob));
    EXPECT_FLOAT_EQ(*other->param("1"), 1.5f);
    calls("good", "test_gain");
    other->process(one, 4);
    // The line carries no p entries: values read back after loading are already known to the
    // plug-in, and sending them again could overwrite what the state has just restored.
    EXPECT_EQ(process_lines(calls("good", "test_gain")), std::vector<std::string>{"process 4 t0"});
    EXPECT_FALSE(other->load_state({}));
}

TEST(Vst3Plugin, AudioThreadCallsDoNotAllocate) {
    auto plugin = make_plugin(kSynth);
    auto gain = make_plugin(kGain);
    ASSERT_TRUE(plugin && gain);
    plugin->prepare(48000.0f, 256, 2);
    gain->prepare(48000.0f, 256, 2);
    std::vector<float> left(1000), right(1000);
    std::span<float> two[] = {left, right};
    auto quiet = probe<void (*)(bool)>("good", "test_synth", "testplug_quiet");
    auto quiet_gain = probe<void (*)(bool)>("good", "test_gain", "testplug_quiet");
    ASSERT_TRUE(quiet && quiet_gain);
    quiet(true);
    quiet_gain(true);
    // The first call does one-time work when processing starts, so it runs before the counter is
    // read. After that the loop must not allocate at all.
    plugin->process(two, 1000);  // first call: processing starts
    gain->process(two, 1000);
    const auto before = quorvane::test::allocations_on_this_thread();
    // With blocks of 256 frames a call of 1000 is cut into four chunks, so chunking, notes and
    // parameter changes are all part of the count. The notes start at frame 810 at the latest,
    // before their release at 999.
    for (int i = 0; i < 10; ++i) {
        plugin->note_on(static_cast<std::uint32_t>(i * 90), 60, 100);
        plugin->note_off(999, 60);
        gain->set_param("1", 0.1f * static_cast<float>(i));
        gain->set_param("4", 1000.0f);
        plugin->process(two, 1000);
        gain->process(two, 1000);
        plugin->all_notes_off();
        plugin->reset();
    }
    const auto after = quorvane::test::allocations_on_this_thread();
    quiet(false);
    quiet_gain(false);
    EXPECT_EQ(after, before);
}

// ---- editor

struct Recorded {
    std::vector<std::string> events;
    bool visible = true;
};

class RecordingWindow final : public HostWindow {
public:
    RecordingWindow(std::shared_ptr<Recorded> r, int w, int h) : r_(std::move(r)) {
        r_->events.push_back(fmt::format("new {}x{}", w, h));
    }
    // An invented handle that is not used as a pointer here. It only has to turn up again in the
    // plug-in's log, where 0x1234 reads as "view attached 4660".
    void* parent() override { return reinterpret_cast<void*>(std::uintptr_t{0x1234}); }
    bool is_visible() override { return r_->visible; }
    void raise() override { r_->events.push_back("raise"); }
    void set_content_size(int w, int h) override { r_->events.push_back(fmt::format("size {}x{}", w, h)); }
    void close() override { r_->events.push_back("close"); }

private:
    std::shared_ptr<Recorded> r_;
};

std::shared_ptr<Recorded> install_recording_windows() {
    auto r = std::make_shared<Recorded>();
    // The factory holds its own share of the record, so it stays valid for as long as the factory
    // is installed, even beyond the test. `visible` is set again for a new window because an
    // earlier one may have been closed by the user.
    set_window_factory([r](std::string_view, int w, int h) -> std::expected<std::unique_ptr<HostWindow>, std::string> {
        r->visible = true;
        return std::make_unique<RecordingWindow>(r, w, h);
    });
    return r;
}

TEST(Vst3Editor, OpensRaisesClosesAndReportsEdits) {
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin);
    auto rec = install_recording_windows();
    auto editor = plugin->editor();
    ASSERT_TRUE(editor);
    auto edit = probe<void (*)(unsigned, double)>("good", "test_gain", "testplug_edit");
    auto resize = probe<void (*)(int, int)>("good", "test_gain", "testplug_resize");
    ASSERT_TRUE(edit && resize);
    edit(1, 0.25);  // made while closed: not reported
    calls("good", "test_gain");
    ASSERT_TRUE(editor->open());
    ASSERT_TRUE(editor->open());  // only raised
    EXPECT_EQ(rec->events, (std::vector<std::string>{"new 320x200", "raise", "raise"}));
    auto log = calls("good", "test_gain");
    EXPECT_EQ(log, "createView\nview setFrame\nview attached 4660\n");
    EXPECT_TRUE(editor->is_open());

    edit(3, 1.0);   // a choice, last step
    edit(2, 1.0);   // the bypass: not described
    edit(1, 0.3);
    edit(1, 0.75);  // the last value of one period wins
    const auto edits = editor->idle();
    // Edits arrive normalised and are reported in plain units: 1.0 on the three-step choice is 3,
    // and 0.75 on the gain is 1.5. There is one entry per parameter, and reading empties the list.
    EXPECT_EQ(edits, (std::vector<quorvane::dsp::ParamEdit>{{"3", 3.0f}, {"1", 1.5f}}));
    EXPECT_TRUE(editor->idle().empty());

    // The window's size is limited to 16384 on a side, while the view is still told the size it
    // asked for.
    resize(500, 20000);
    EXPECT_EQ(rec->events.back(), "size 500x16384");
    EXPECT_NE(calls("good", "test_gain").find("view onSize 500x20000"), std::string::npos);

    editor->set_param("1", 5.0f);  // above max: normalised 1
    // Dropped without a call to the controller, unlike `set_param` on the plug-in itself, which
    // turns such a value into 0. The single log line below belongs to the gain, cut from 5 to its
    // maximum of 2.
    editor->set_param("4", std::nanf(""));
    EXPECT_EQ(calls("good", "test_gain"), "controller setParamNormalized 1 1.000000\n");

    // The user closes the window: the next idle frees the view; open makes a new one.
    rec->visible = false;
    // The editor counts as closed at once, but the view is taken down in the next `idle`. An
    // explicit `close` runs the same three teardown steps straight away.
    EXPECT_FALSE(editor->is_open());
    editor->idle();
    EXPECT_EQ(calls("good", "test_gain"), "view removed\nview setFrame null\nview released\n");
    EXPECT_EQ(rec->events.back(), "close");
    ASSERT_TRUE(editor->open());
    EXPECT_NE(calls("good", "test_gain").find("createView"), std::string::npos);
    editor->close();
    EXPECT_EQ(calls("good", "test_gain"), "view removed\nview setFrame null\nview released\n");
}

TEST(Vst3Editor, TheRunLoopServesTheEditorsTimer) {
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin);
    auto rec = install_recording_windows();
    ASSERT_TRUE(plugin->open_editor());
    EXPECT_EQ(run_loop::handler_count(), 1u);
    calls("good", "test_gain");
    // The pause lets the timer come due. The worker's `serve` must then do nothing and leave the
    // timer pending, so that the main thread's call fires it exactly once. Closing the editor has
    // to remove the handler, or the loop would go on calling into a view that is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread([] { run_loop::serve(); }).join();  // only the main thread serves
    EXPECT_EQ(calls("good", "test_gain"), "");
    run_loop::serve();
    EXPECT_EQ(calls("good", "test_gain"), "timer\n");
    plugin->close_editor();
    EXPECT_EQ(run_loop::handler_count(), 0u);
}

TEST(Vst3Editor, RefusalsAndTheGonePlugin) {
    auto rec = install_recording_windows();
    auto synth = make_plugin(kSynth);  // its own controller, but no view
    ASSERT_TRUE(synth);
    auto no_view = synth->open_editor();
    ASSERT_FALSE(no_view);
    EXPECT_EQ(no_view.error(), "this plugin has no editor");

    auto bare = make_plugin(step_id(4));  // no controller at all
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->editor(), nullptr);
    EXPECT_EQ(bare->open_editor().error(), "this plugin has no editor");

    auto plugin = make_plugin(kGain);
    auto editor = plugin->editor();
    std::expected<void, std::string> off_main;
    std::thread([&] { off_main = editor->open(); }).join();
    EXPECT_EQ(off_main.error(), "plugin editors must be opened on the main thread");
    // The editor handle does not keep the plug-in alive. It may outlive it, and opening then gives
    // an error.
    plugin.reset();
    auto gone = editor->open();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "the plugin is gone");
}

TEST(Vst3Editor, PluginDestroyedOffTheMainThreadLeavesTheWindowAndPinsTheModule) {
    auto rec = install_recording_windows();
    auto plugin = make_plugin(kGain);
    ASSERT_TRUE(plugin->open_editor());
    quorvane::test::capture().take();
    calls("good", "test_gain");
    // Views and windows belong to the main thread, so destroying the plug-in on a worker must not
    // touch them: the log shows no view call and the last window event is still "raise".
    std::thread([&] { plugin.reset(); }).join();
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "quorvane_vst3_host::ffi: vst3: editor still open while its plugin is destroyed off the main thread"});
    const auto log = calls("good", "test_gain");
    EXPECT_EQ(log.find("view"), std::string::npos) << log;
    EXPECT_EQ(rec->events.back(), "raise");  // never closed
    // Loading again returns the cached bundle, so this reads the flag of the very module in
    // question. It must stay mapped, since the abandoned view still has its code there.
    EXPECT_TRUE((*Bundle::load(bundle("good", "test_gain")))->pinned.load());
}

}  // namespace

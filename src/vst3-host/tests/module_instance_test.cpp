// Loading modules, factory classes, instances, processing and state against
// the test plug-ins.
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log/log.h"
#include "support/log_capture.h"
#include "vst3-host/ffi.h"

using namespace quorvane::vst3_host;
using namespace vst3_test;
namespace a = quorvane::vst3_host::abi;

namespace {

// Drives the host's module, instance, processing and state code against small test plug-ins and
// checks results, error texts and the call logs the plug-ins keep. A test loads a Bundle, makes an
// Instance from a class id, empties the log with `calls`, takes one step and compares what that
// step added. Reading a log empties it, so a drain left out lets older lines leak into the next
// check. Loaded bundles are cached per process, so tests that end hosting run in a child process.
// Class ids pick the behaviour: `cid(0x12, 1, 4)` is byte 12, then A1 to AD, 01, and step 04.
ClassId cid(std::uint8_t bundle, std::uint8_t kind = 1, std::uint8_t step = 0) {
    ClassId c{};
    c[0] = bundle;
    for (int i = 1; i < 14; ++i) c[i] = static_cast<std::uint8_t>(0xA0 + i);
    c[14] = kind;
    c[15] = step;
    return c;
}

// Records a failed load without stopping the test and then returns null, so a caller that must not
// go on has to assert on the result itself.
std::shared_ptr<Bundle> load(const std::string& folder, const std::string& name) {
    auto b = Bundle::load(bundle(folder, name));
    EXPECT_TRUE(b) << (b ? "" : b.error().message());
    return b ? *b : nullptr;
}

// Pointer identity shows that the second load came from the cache. The log is compared as a whole,
// so a second entry call, or lines from another test using this bundle, would fail it.
TEST(Vst3Module, LoadsOnceAndCallsTheEntryOnce) {
    auto first = load("good", "test_gain_copy");  // loaded by no other test
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->from_module_thread());
    auto again = Bundle::load(bundles() / "good" / "" / "test_gain_copy.vst3");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first.get());
    const auto log = calls("good", "test_gain_copy");
    EXPECT_EQ(log, "ModuleEntry\n");
}

TEST(Vst3Module, LoadFailuresCarryTheirReasons) {
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"test_entry_fail", "bundleEntry failed"},
        {"test_null_factory", "GetPluginFactory returned null"},
    };
    // Beyond the message, a failed load must also leave the binary unmapped. A library left open
    // here would stay in the process with nobody holding a Bundle for it.
    for (const auto& c : cases) {
        const auto path = bundle("failing", c.name);
        auto b = Bundle::load(path);
        ASSERT_FALSE(b) << c.name;
        EXPECT_EQ(b.error().message(), "cannot load VST3 plugin " + path.string() + ": " + c.reason);
        EXPECT_FALSE(loaded("failing", c.name)) << c.name << " stays open";
    }
    // More text follows the fixed part of this message, so only the middle is searched for instead
    // of comparing the whole string as above.
    auto none = Bundle::load(bundle("failing", "test_no_factory"));
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find(": not a VST3 plugin: "), std::string::npos) << none.error().message();
    auto missing = Bundle::load(bundles() / "nowhere.vst3");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find(": no loadable binary"), std::string::npos);
}

TEST(Vst3Module, NullFactoryExitsTheModuleBeforeClosingIt) {
    // The single-file form skips the entry call; the bundle form calls entry,
    // then exit when the factory is missing. A second library handle keeps the
    // binary mapped so that its log survives the host's dlclose.
    void* keep = dlopen(binary("failing", "test_null_factory").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(keep, nullptr);
    auto log_fn = reinterpret_cast<const char* (*)()>(dlsym(keep, "testplug_log"));
    EXPECT_FALSE(Bundle::load(bundle("failing", "test_null_factory")));
    // Reading through `log_fn` empties the log as well. The empty string expected after the second
    // attempt therefore means that the single-file form added no entry or exit call of its own.
    EXPECT_EQ(std::string(log_fn()), "ModuleEntry\nModuleExit\n");
    EXPECT_FALSE(Bundle::open(binary("failing", "test_null_factory"), false));
    EXPECT_EQ(std::string(log_fn()), "");
    dlclose(keep);
}

TEST(Vst3Module, WorkerThreadsLoadOnTheModuleThread) {
    // Starts out as an error on purpose: a default-constructed expected would hold a null pointer
    // and count as success, so a worker that assigned nothing would pass the assertion. The join
    // comes before the first read, which keeps the access free of a race.
    std::expected<std::shared_ptr<Bundle>, Vst3Error> result = std::unexpected(Vst3Error::not_found(""));
    std::thread([&] { result = Bundle::load(bundle("good", "test_synth")); }).join();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE((*result)->from_module_thread());
}

// exit_modules ends hosting for the whole process: these run in a fresh one.
TEST(Vst3Module, ExitModulesReleasesUnusedModulesOnce) {
    // The threadsafe style runs the test binary anew for the child instead of just forking, so
    // modules cached and threads started by earlier tests are not inherited. GoogleTest restores
    // its flags after a test, which is why the tests that need this style set it themselves.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit status, so the checks are gathered in flags and 0
    // stands for all of them holding. `gain` has no owner left and is released by the first exit;
    // `synth` survives because `in_use` still needs its module. The second exit must add nothing.
    // Afterwards a new module is refused while the cached one is still handed out. `_Exit` skips
    // static destructors and exit handlers, so nothing that runs at shutdown can alter the result.
    EXPECT_EXIT(
        {
            auto gain = *Bundle::load(bundle("good", "test_gain"));
            auto synth = *Bundle::load(bundle("good", "test_synth"));
            auto in_use = Bundle::instantiate(synth, cid(0x11));
            gain.reset();
            synth.reset();
            calls("good", "test_gain");
            calls("good", "test_synth");
            exit_modules();
            const bool ok1 = calls("good", "test_gain") == "factory released\nModuleExit\n";
            const bool ok2 = calls("good", "test_synth").empty();  // a live instance keeps it
            exit_modules();
            const bool ok3 = calls("good", "test_gain").empty();
            auto late = Bundle::load(bundle("good", "test_steps"));
            const bool ok4 = !late && late.error().message().ends_with("plugin hosting has shut down");
            const bool ok5 = static_cast<bool>(Bundle::load(bundle("good", "test_synth")));  // still cached
            std::_Exit(ok1 && ok2 && ok3 && ok4 && ok5 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Passing false releases unused modules but leaves loading open, unlike the plain call in the test
// before. Overwriting `in_use` with an error destroys the instance, which frees `synth` for the
// final release. That last log is compared by its end because the instance's own teardown lines
// come first.
TEST(Vst3Module, AReleaseBeforeTheExitHookKeepsHostingOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto gain = *Bundle::load(bundle("good", "test_gain"));
            auto synth = *Bundle::load(bundle("good", "test_synth"));
            auto in_use = Bundle::instantiate(synth, cid(0x11));
            gain.reset();
            synth.reset();
            calls("good", "test_gain");
            calls("good", "test_synth");
            exit_modules(false);
            const bool ok1 = calls("good", "test_gain") == "factory released\nModuleExit\n";
            const bool ok2 = calls("good", "test_synth").empty();  // a live instance keeps it
            // Hosting goes on: a module loads again, and the final release
            // takes what the instance kept.
            const bool ok3 = static_cast<bool>(Bundle::load(bundle("good", "test_steps")));
            in_use = std::unexpected(Vst3Error::load("", ""));
            exit_modules();
            const bool ok4 = calls("good", "test_synth").ends_with("ModuleExit\n");
            std::_Exit(ok1 && ok2 && ok3 && ok4 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Modules are released on the thread they belong to. `test_gain` was loaded on the main thread, so
// an exit called from a worker leaves it alone, while `test_synth`, loaded from a worker, does get
// its factory release and exit call. Both results are dropped at once, so neither module is in
// use.
TEST(Vst3Module, ExitFromAnotherThreadLeavesMainThreadModulesAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            (void)Bundle::load(bundle("good", "test_gain"));  // main thread
            std::thread([] { (void)Bundle::load(bundle("good", "test_synth")); }).join();
            calls("good", "test_gain");
            calls("good", "test_synth");
            std::thread([] { exit_modules(); }).join();
            const bool ok1 = calls("good", "test_gain").empty();
            const bool ok2 = calls("good", "test_synth") == "factory released\nModuleExit\n";
            std::_Exit(ok1 && ok2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The main thread spins until the binary is mapped, calls exit while the entry point is still
// blocked, and only then lets the entry go. The log is read after the join, when the entry has
// finished; its "let go" line shows that exit came back before the entry gave up waiting. The load
// that was under way still completes and stays cached, whereas a new module is refused.
TEST(Vst3Module, ExitDuringALoadReturnsAtOnceAndEndsLoading) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread loader([] { (void)Bundle::load(bundle("slow", "test_slow")); });
            while (!loaded("slow", "test_slow")) std::this_thread::yield();  // at its entry point now
            // The entry point waits until it is let go: an exit that waited
            // for the load would return only once the entry gave up.
            exit_modules();
            const auto release = probe<void (*)()>("slow", "test_slow", "testplug_release_entry");
            if (release) release();
            loader.join();
            const bool quick = calls("slow", "test_slow").find("ModuleEntry let go\n") != std::string::npos;
            const bool still_cached = static_cast<bool>(Bundle::load(bundle("slow", "test_slow")));
            auto late = Bundle::load(bundle("good", "test_gain"));
            const bool refused = !late && late.error().message().ends_with("plugin hosting has shut down");
            std::_Exit(quick && still_cached && refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Sub categories are passed on raw here, empty part included; the registry splits and trims them
// later.
TEST(Vst3Classes, ListsFactoryClassesWithFallbacks) {
    auto gain = load("good", "test_gain");
    const auto classes = gain->classes();
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].class_id, cid(0x10));
    EXPECT_EQ(classes[0].category, "Audio Module Class");
    EXPECT_EQ(classes[0].name, "Test Gain");
    EXPECT_EQ(classes[0].vendor, "Quorvane Tests");  // blank class vendor
    EXPECT_EQ(classes[0].version, "1.2.3");
    EXPECT_EQ(classes[0].sub_categories, "Fx | | Dynamics");
    EXPECT_EQ(classes[1].category, "Component Controller Class");

    // 5000 classes reported, unterminated texts, no getClassInfo2: the first
    // 1024 indices are asked, failing ones skipped, texts cut at the field's end.
    auto garbage = load("good", "test_garbage");
    // The older class record carries no vendor, version or sub categories. The vendor falls back
    // just as it does for the blank one above, and the other two stay empty.
    const auto listed = garbage->classes();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, std::string(64, 'x'));
    EXPECT_EQ(listed[2].class_id[1], 2);
    EXPECT_EQ(listed[0].vendor, "Quorvane Tests");
    EXPECT_TRUE(listed[0].version.empty());
    EXPECT_TRUE(listed[0].sub_categories.empty());
}

// Members are destroyed in reverse order, so the instance goes before this handle on its bundle.
// Keep the order of the two fields.
struct Made {
    std::shared_ptr<Bundle> bundle;
    std::unique_ptr<Instance> instance;
};

// Empties the log between loading and instantiating, so the caller's first `calls` shows the
// creation steps without the module's entry lines. On failure `instance` stays null and callers
// assert on it.
Made make(const std::string& name, const ClassId& id) {
    Made m{load("good", name), nullptr};
    calls("good", name);
    auto inst = Bundle::instantiate(m.bundle, id);
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().message());
    if (inst) m.instance = std::move(*inst);
    return m;
}

TEST(Vst3Instance, SeparateControllerIsConnectedAndTornDownInOrder) {
    auto m = make("test_gain", cid(0x10));
    ASSERT_TRUE(m.instance);
    EXPECT_FALSE(m.instance->single_component());
    auto log = calls("good", "test_gain");
    // This loop checks presence only; the one order that matters during creation is tested below
    // it. The 8 is the byte count of the component's state, which is handed to the controller so
    // that both sides start from the same values.
    for (auto line : {"create component", "component initialize", "host name Quorvane", "create controller",
                      "controller initialize", "component connect", "controller connect",
                      "controller setComponentState 8", "controller setComponentHandler"})
        EXPECT_NE(at(log, line), std::string::npos) << line << "\n" << log;
    EXPECT_LT(at(log, "component initialize"), at(log, "create controller"));

    ASSERT_TRUE(m.instance->configure(256, false, 44100));
    float in[4] = {1, 1, 1, 1};
    auto inputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 256);
    auto outputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 256);
    (void)in;
    // Teardown logs `setProcessing 0` and `setActive 0` only for an instance that was active and
    // processing, so one block has to run first. The drain after it leaves the teardown lines
    // alone in the log.
    ASSERT_TRUE(m.instance->process(4, inputs, outputs, {}, {}, 0, 0));
    calls("good", "test_gain");
    m.instance.reset();
    log = calls("good", "test_gain");
    const char* order[] = {"setProcessing 0",
                           "setActive 0",
                           "component disconnect",
                           "controller disconnect",
                           "controller setComponentHandler null",
                           "controller terminate",
                           "controller released",
                           "component terminate",
                           "component released"};
    // Walks the expected lines and demands that positions do not fall. The comparison allows
    // equality because the first line may stand at position 0, where `last` also starts. A missing
    // line stops the test, since npos would otherwise pass as a very late position.
    std::size_t last = 0;
    for (auto line : order) {
        const auto pos = at(log, line);
        ASSERT_NE(pos, std::string::npos) << line << "\n" << log;
        EXPECT_GE(pos, last) << line << "\n" << log;
        last = pos;
    }
}

TEST(Vst3Instance, SingleComponentGetsNoConnectionOrSeparateInitialize) {
    auto m = make("test_synth", cid(0x11));
    ASSERT_TRUE(m.instance);
    EXPECT_TRUE(m.instance->single_component());
    EXPECT_TRUE(m.instance->params().empty());
    m.instance.reset();
    // The log was last emptied inside `make`, so it spans creation and teardown. Searching for
    // "connect" also catches "disconnect". An equal first and last position means that the
    // terminate line does not occur twice.
    const auto log = calls("good", "test_synth");
    EXPECT_EQ(log.find("connect"), std::string::npos) << log;
    EXPECT_EQ(log.find("component terminate"), log.rfind("component terminate")) << "terminated twice\n" << log;
}

TEST(Vst3Instance, CreationFailuresNameTheStep) {
    auto test_log = &quorvane::test::capture();
    test_log->take();
    const std::string hex1 = hex(cid(0x12, 1, 1));
    const struct {
        std::uint8_t step;
        const char* reason;
    } cases[] = {{1, "factory cannot create the component"}, {2, "component initialize failed"}, {3, "no IAudioProcessor"}};
    // The last byte of the class id chooses where creation breaks, and the message carries that id
    // in hex: step 2 gives 12A1A2A3A4A5A6A7A8A9AAABACAD0102.
    auto steps = load("good", "test_steps");
    for (const auto& c : cases) {
        auto inst = Bundle::instantiate(steps, cid(0x12, 1, c.step));
        ASSERT_FALSE(inst);
        EXPECT_EQ(inst.error().message(), fmt::format("cannot create VST3 plugin `{}`: {}", hex(cid(0x12, 1, c.step)), c.reason));
    }
    calls("good", "test_steps");
    // A controller that fails to initialize: an instance without parameters or editor.
    auto inst = Bundle::instantiate(steps, cid(0x12, 1, 4));
    ASSERT_TRUE(inst);
    EXPECT_TRUE((*inst)->params().empty());
    EXPECT_EQ((*inst)->editor(), nullptr);
    const auto logged = test_log->take();
    const std::string want = "vst3 " + hex(cid(0x12, 1, 4)) + ": controller initialize failed; parameters unavailable";
    // Other code may log in the meantime, so the wanted line is searched for among the captured
    // ones. Losing the controller is reported this way and not as an error, because the instance
    // remains usable for audio.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const auto& l) { return l.text == want; }));
    // A component that failed initialize is not terminated; one without a processor is.
    const auto log = calls("good", "test_steps");
    // `inst` is still alive here, so the controller was released during creation and not by the
    // instance's teardown.
    EXPECT_NE(log.find("controller released"), std::string::npos) << log;
}

// These are the controller's raw parameters: 8 of them, with the bypass among them, where the
// registry later describes 5. The gain runs from 0 to 2 in plain units, so plain 1.0 becomes 1.0 /
// 2 = 0.5. A plain value that is not a number gives no result at all.
TEST(Vst3Instance, ParamsAreReadAndClamped) {
    auto m = make("test_gain", cid(0x10));
    const auto params = m.instance->params();
    ASSERT_EQ(params.size(), 8u);
    EXPECT_EQ(params[0].id, 1u);
    EXPECT_EQ(params[0].title, "Gain");
    EXPECT_EQ(params[3].units, "Hz");
    EXPECT_EQ(params[2].step_count, 3);
    EXPECT_EQ(params[1].flags, a::kIsBypass);
    EXPECT_EQ(m.instance->to_normalized(1, 1.0), 0.5);
    EXPECT_FALSE(m.instance->to_normalized(1, std::nan("")));
}

// The second argument of `configure` asks for mono. Arrangements are speaker bit masks: mono is
// the single bit 1 << 19 = 524288, and stereo has two bits set, 3. The `activateBus` line holds
// media type, direction, index and state, so "0 0 0 1" switches the first audio input on.
TEST(Vst3Processing, ConfigureNegotiatesBuses) {
    auto m = make("test_gain", cid(0x10));
    auto layout = m.instance->configure(512, true, 48000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->input_channels, std::vector<std::uint32_t>{1});
    EXPECT_EQ(layout->output_channels, std::vector<std::uint32_t>{1});
    EXPECT_FALSE(layout->has_event_input);
    auto log = calls("good", "test_gain");
    EXPECT_NE(at(log, "setBusArrangements in524288 out524288"), std::string::npos) << log;
    EXPECT_NE(at(log, "setupProcessing 512 48000"), std::string::npos) << log;
    EXPECT_NE(at(log, "activateBus 0 0 0 1"), std::string::npos) << log;

    // Refused arrangements: a second try with stereo, then the bus info's count.
    auto steps = load("good", "test_steps");
    auto refusing = Bundle::instantiate(steps, cid(0x12, 1, 9));
    ASSERT_TRUE(refusing);
    calls("good", "test_steps");
    layout = (*refusing)->configure(64, true, 48000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->output_channels, std::vector<std::uint32_t>{1});
    log = calls("good", "test_steps");
    EXPECT_NE(at(log, "setBusArrangements in524288 out524288"), std::string::npos) << log;
    EXPECT_NE(at(log, "setBusArrangements in3 out3"), std::string::npos) << log;

    const struct {
        std::uint8_t step;
        const char* reason;
    } failing[] = {{5, "plugin cannot process 32-bit float"}, {6, "setupProcessing failed"}, {7, "setActive failed"}};
    // These plug-ins can be created and break only in `configure`, at three successive stages.
    // Whichever stage fails, the instance must end up inactive, so that a later `process` is
    // refused.
    for (const auto& f : failing) {
        auto inst = Bundle::instantiate(steps, cid(0x12, 1, f.step));
        ASSERT_TRUE(inst);
        auto r = (*inst)->configure(64, false, 48000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), std::string("VST3 processing: ") + f.reason);
        EXPECT_FALSE((*inst)->active());
    }
}

TEST(Vst3Processing, ProcessFillsTheProcessDataAndReportsFailures) {
    auto m = make("test_gain", cid(0x10));
    auto inputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
    auto outputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
    auto r = m.instance->process(8, inputs, outputs, {}, {}, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "VST3 processing: not active");
    ASSERT_TRUE(m.instance->configure(64, false, 48000));
    // After configuring for 64 frames the accepted range is 1 to 64. Zero frames are refused with
    // the same message as 65.
    for (std::size_t frames : {std::size_t{0}, std::size_t{65}}) {
        r = m.instance->process(frames, inputs, outputs, {}, {}, 0, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "VST3 processing: block larger than the configured size");
    }
    inputs.buffers[0][0][0] = 0.5f;
    // Changes are normalised values. Of two for the same parameter in one block the later wins, so
    // p1 arrives as 1.0, and a value that is not a number arrives as 0. Normalised 1 is a gain of
    // 2, which turns the input sample 0.5 into 1.0.
    const ParamChange changes[] = {{1, 0.25}, {1, 1.0}, {4, std::nan("")}};
    calls("good", "test_gain");
    ASSERT_TRUE(m.instance->process(8, inputs, outputs, changes, {}, 0, 777));
    const auto log = calls("good", "test_gain");
    EXPECT_NE(at(log, "process 8 p1=1.0000 p4=0.0000 t777"), std::string::npos) << log;
    EXPECT_FLOAT_EQ(outputs.buffers[0][0][0], 1.0f);  // gain 2 from normalised 1

    auto steps = load("good", "test_steps");
    auto bad = Bundle::instantiate(steps, cid(0x12, 1, 8));
    ASSERT_TRUE(bad);
    ASSERT_TRUE((*bad)->configure(64, false, 48000));
    r = (*bad)->process(8, inputs, outputs, {}, {}, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "VST3 processing: process returned 1");
}

TEST(Vst3Processing, NotesBecomeEventsRelativeToTheOrigin) {
    auto m = make("test_synth", cid(0x11));
    auto layout = m.instance->configure(512, false, 48000);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->has_event_input);
    EXPECT_TRUE(layout->input_channels.empty());
    auto inputs = BusBuffers::make({}, 512);
    auto outputs = BusBuffers::make(layout->output_channels, 512);
    // The first field tells note-on (0) from note-off (1). With origin 1024, time 1500 lands on
    // frame 476 and 1100 on frame 76; time 100 lies before the block and is moved to frame 0. The
    // events keep the order of this list and are not sorted here.
    const Note notes[] = {{0, 60, 1500, 1.0f}, {0, 62, 100, 0.5f}, {1, 64, 1100, 0.0f}};
    calls("good", "test_synth");
    ASSERT_TRUE(m.instance->process(512, inputs, outputs, {}, notes, 1024, 0));
    const auto log = calls("good", "test_synth");
    EXPECT_NE(at(log, "process 512 on60@476 on62@0 off64@76 t0"), std::string::npos) << log;
    EXPECT_EQ(outputs.buffers[0][0][476], 1.0f);
}

// The saved blob is a 12-byte header starting with SWV3, 8 bytes from the component and the 9
// characters "ctl-state" from the controller, 29 bytes in total. Loading gives the component its
// part first, then shows the controller that same part, and finally the controller its own.
TEST(Vst3State, SaveAndLoadGiveEachSideItsOwnBytes) {
    auto m = make("test_gain", cid(0x10));
    const auto blob = m.instance->save_state();
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), 12u + 8 + 9);
    EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), "SWV3");
    EXPECT_EQ(std::string(blob->end() - 9, blob->end()), "ctl-state");
    calls("good", "test_gain");
    ASSERT_TRUE(m.instance->load_state(*blob));
    auto log = calls("good", "test_gain");
    EXPECT_NE(at(log, "component setState 8"), std::string::npos) << log;
    EXPECT_NE(at(log, "controller setComponentState 8"), std::string::npos) << log;
    EXPECT_NE(at(log, "controller setState ctl-state"), std::string::npos) << log;

    // Foreign bytes go whole to the component; when it refuses them the controller is not touched.
    const std::vector<std::uint8_t> foreign = {1, 2, 3};
    EXPECT_FALSE(m.instance->load_state(foreign));
    log = calls("good", "test_gain");
    EXPECT_NE(at(log, "component setState 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("controller"), std::string::npos) << log;
    // Bad framing never reaches the plug-in.
    auto broken = *blob;
    // The blob still begins with the right four characters but is now one byte short. It must be
    // refused as damaged and not handed on whole the way foreign bytes are.
    broken.pop_back();
    EXPECT_FALSE(m.instance->load_state(broken));
    EXPECT_EQ(calls("good", "test_gain"), "");
}

// A throwing controller costs only the editor, since the instance itself is still made. Exceptions
// in later calls come back as failed results and must not unwind into the host.
TEST(Vst3Instance, ExceptionsFromThePluginAreFailures) {
    auto m = make("test_throw", cid(0x13));
    ASSERT_TRUE(m.instance);
    EXPECT_EQ(m.instance->editor(), nullptr);  // the controller's creation threw
    EXPECT_FALSE(m.instance->save_state());
    ASSERT_TRUE(m.instance->configure(64, false, 48000));
    auto inputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
    auto outputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
    EXPECT_FALSE(m.instance->process(8, inputs, outputs, {}, {}, 0, 0));
}

TEST(Vst3Instance, GarbageFromThePluginIsBounded) {
    auto garbage = load("good", "test_garbage");
    auto inst = Bundle::instantiate(garbage, garbage->classes()[0].class_id);
    ASSERT_TRUE(inst) << inst.error().message();
    // 5000 parameters: the first 4096 indices are asked, failing ones skipped.
    const auto params = (*inst)->params();
    // The cap counts indices asked, not parameters found: four of the 4096 requests fail and are
    // not made up for by later indices.
    EXPECT_EQ(params.size(), 4096u - 4);
    EXPECT_EQ(params[0].title, std::string(128, 'y'));  // unterminated: cut at the field's end
    EXPECT_EQ(params[0].step_count, 0);
    EXPECT_EQ(params[0].default_normalized, 1.0);  // 1.5 clamped
    EXPECT_EQ(params[1].default_normalized, 0.0);  // not a number

    // 20 output buses of 128 channels, -3 input buses: 16 buses of 64, no input.
    calls("good", "test_garbage");
    auto layout = (*inst)->configure(128, false, 48000);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->input_channels.empty());
    EXPECT_EQ(layout->output_channels, std::vector<std::uint32_t>(16, 64));
    const auto log = calls("good", "test_garbage");
    // Only the first output bus is switched on; bus 15 is explicitly switched off, and indices
    // past the cap of 16 are not touched.
    EXPECT_NE(at(log, "activateBus 0 1 0 1"), std::string::npos) << log;
    EXPECT_NE(at(log, "activateBus 0 1 15 0"), std::string::npos) << log;
    EXPECT_EQ(at(log, "activateBus 0 1 16 0"), std::string::npos) << log;
    auto inputs = BusBuffers::make(layout->input_channels, 128);
    auto outputs = BusBuffers::make(layout->output_channels, 128);
    ASSERT_TRUE((*inst)->process(128, inputs, outputs, {}, {}, 0, 0));
    // Switched-off buses still get their buffers, so the plug-in finds the full 16 buses of 64
    // channels it was configured with.
    EXPECT_EQ(outputs.buses.size(), 16u);
    EXPECT_EQ(outputs.buses[15].numChannels, 64);
}

// A crash, unlike the exceptions tested above, is not turned into a failed result: the process
// goes down with the plug-in. If `process` returned, the block would run to its end and the death
// test would fail. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(Vst3InstanceDeathTest, ACrashingPluginEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto b = *Bundle::load(bundle("crash", "test_crash"));
            auto inst = *Bundle::instantiate(b, cid(0x23));
            (void)inst->configure(64, false, 48000);
            auto inputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
            auto outputs = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
            (void)inst->process(8, inputs, outputs, {}, {}, 0, 0);
        },
        "");
}

}  // namespace

// Loading test bundles, reading their factories, the host record and its
// callbacks, and driving instances directly.
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "clap-host/ffi.h"
#include "fixture.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using namespace quorvane::clap_host;
namespace cabi = quorvane::clap_host::abi;

namespace {

// Turns a load result into text, so one comparison checks both that the load failed and why. A
// load that succeeds gives "loaded", which matches none of the expected messages, and its handle
// is released on return.
std::string load_error(const fs::path& p) {
    auto b = Bundle::load(p);
    return b ? std::string("loaded") : b.error().message();
}

TEST(ClapBundle, LoadFailuresNameTheBundleAndTheReason) {
    const auto faults = clap_test::bundles() / "faults";
    const fs::path old = faults / "clap_old_version.clap";
    EXPECT_EQ(load_error(old), "cannot load CLAP plugin " + old.string() + ": unsupported CLAP version 0.9");
    // The probe opens with RTLD_NOLOAD, so asking whether the library is mapped cannot map it
    // again and spoil the answer.
    EXPECT_FALSE(clap_test::loaded(old));  // closed again

    const fs::path no_entry = faults / "clap_no_entry.clap";
    const auto e = load_error(no_entry);
    // Just the prefix is compared: the text after the last colon is not pinned here, so the whole
    // message is printed if the check fails.
    EXPECT_TRUE(e.starts_with("cannot load CLAP plugin " + no_entry.string() + ": not a CLAP plugin: ")) << e;

    const fs::path fail = faults / "clap_entry_fail.clap";
    EXPECT_EQ(load_error(fail), "cannot load CLAP plugin " + fail.string() + ": clap_entry.init failed");

    const fs::path missing = clap_test::bundles() / "nowhere.clap";
    EXPECT_EQ(load_error(missing), "cannot load CLAP plugin " + missing.string() + ": no loadable binary");

    // A file that is not a shared object: the loader's own text.
    EXPECT_TRUE(load_error(QUORVANE_SOURCE_DIR "/src/clap-host/abi.h").starts_with("cannot load CLAP plugin "));
}

TEST(ClapBundle, NullFactoryCallsDeinitOnceAndClosesTheLibrary) {
    const fs::path p = clap_test::bundles() / "faults" / "clap_null_factory.clap";
    // Keep the library mapped across the failed load to read its counters.
    void* keep = dlopen(p.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(keep, nullptr);
    // The count lives in the library itself, so the test compares against a baseline instead of a
    // fixed number. If the library were not mapped, both reads would give -1 and the check below,
    // expecting 0, would fail.
    const int before = clap_test::counter("testplug_deinits", p);
    EXPECT_EQ(load_error(p), "cannot load CLAP plugin " + p.string() + ": no plugin factory");
    EXPECT_EQ(clap_test::counter("testplug_deinits", p), before + 1);
    // This reference has to go before the last check. While it is held the library stays mapped,
    // and a reference leaked by the failed load could not be told from this one.
    dlclose(keep);
    EXPECT_FALSE(clap_test::loaded(p));
}

// Both handles are alive at the same time, so the second load has to find the first one's bundle:
// the two pointers are equal and the plug-in's entry was initialised a single time.
TEST(ClapBundle, SamePathLoadsOnceAndListsItsPlugins) {
    auto a = Bundle::load(clap_test::gain());
    auto b = Bundle::load(clap_test::gain());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(clap_test::counter("testplug_inits", clap_test::gain()), 1);
    // The newline in the searched text makes the path match to its end, so a longer path that
    // merely starts with the bundle's path would not pass.
    EXPECT_NE(clap_test::calls().find("entry.init " + clap_test::gain().string() + "\n"), std::string::npos);

    const auto list = (*a)->descriptors();
    std::vector<std::string> ids;
    for (const auto& d : list) ids.push_back(d.plugin_id);
    // The empty id is skipped; the duplicate is left to the registry.
    EXPECT_EQ(ids, (std::vector<std::string>{"org.quorvane.test.gain", "org.quorvane.test.gain-mono",
                                             "org.quorvane.test.synth", "org.quorvane.test.midi-synth",
                                             "org.quorvane.test.init-fail", "org.quorvane.test.embedded",
                                             "org.quorvane.test.no-show", "org.quorvane.test.nameless",
                                             "org.quorvane.test.gain"}));
    EXPECT_EQ(list[0].name, "Test Gain");
    EXPECT_EQ(list[0].vendor, "Quorvane Tests");
    EXPECT_EQ(list[0].features, (std::vector<std::string>{"audio-effect", "compressor"}));
    // Index 7 is the nameless entry of the list above. Its plugin id is used as its name, so the
    // name is not left empty.
    EXPECT_EQ(list[7].name, "org.quorvane.test.nameless");
}

// Checks the caps on what a factory can make the host read: 1024 descriptors and 64 features for a
// descriptor.
TEST(ClapBundle, FactoryLimits) {
    const fs::path p = clap_test::bundles() / "many" / "clap_many.clap";
    auto b = Bundle::load(p);
    ASSERT_TRUE(b);
    // Empties the call log, so what is read after descriptors() holds the calls made by that
    // listing.
    clap_test::calls(p);
    const auto list = (*b)->descriptors();
    ASSERT_EQ(list.size(), 1024u);
    EXPECT_EQ(list.back().plugin_id, "org.quorvane.many.1023");
    EXPECT_EQ(list[0].features.size(), 64u);
    // The log tells a cap on asking from a cap on keeping. Index 1023, the last one allowed, was
    // requested and 1024 was not, so the loop stops there and does not fetch further entries to
    // throw them away.
    const auto log = clap_test::calls(p);
    EXPECT_NE(log.find("descriptor 1023\n"), std::string::npos);
    EXPECT_EQ(log.find("descriptor 1024\n"), std::string::npos);
}

TEST(ClapBundle, InstantiateErrors) {
    auto b = Bundle::load(clap_test::gain());
    ASSERT_TRUE(b);
    auto none = Bundle::instantiate(*b, "org.quorvane.test.absent");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "cannot create CLAP plugin `org.quorvane.test.absent`: factory returned no instance");
    // The explicit length of 3 keeps the NUL inside the view; built from the bare literal it would
    // end after "a". The CLAP factory takes a C string, so an id like this would be cut to "a" and
    // could name a different plug-in. It is refused instead.
    auto nul = Bundle::instantiate(*b, std::string_view("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().message().ends_with("id contains NUL"));
    // Drops the lines of the two earlier attempts, so the exact comparison below sees the failing
    // init alone.
    clap_test::calls();
    auto fail = Bundle::instantiate(*b, "org.quorvane.test.init-fail");
    ASSERT_FALSE(fail);
    EXPECT_EQ(fail.error().message(), "cannot create CLAP plugin `org.quorvane.test.init-fail`: plugin init failed");
    // A plug-in whose init fails has still been created, so it must be destroyed, with no other
    // call in between. Skipping destroy would leak the instance.
    EXPECT_EQ(clap_test::calls(), "create org.quorvane.test.init-fail\ninit\ndestroy\n");
}

TEST(ClapHost, ExtensionsAnswered) {
    auto hs = std::make_shared<HostState>();
    // The record wraps the C struct that a plug-in receives as its host. The tests call through
    // that struct, as a plug-in would.
    HostRecord rec(hs);
    EXPECT_EQ(std::string(rec.host.name), "Quorvane");
    EXPECT_EQ(std::string(rec.host.version), "0.1.0");
    EXPECT_EQ(rec.host.clap_version.major, 1u);
    EXPECT_EQ(rec.host.clap_version.minor, 2u);
    EXPECT_EQ(rec.host.clap_version.revision, 2u);
    auto* h = &rec.host;
    for (const char* id : {"clap.log", "clap.gui", "clap.state", "clap.params", "clap.latency"})
        EXPECT_NE(h->get_extension(h, id), nullptr) << id;
    // Ids must match in full: "clap.log.more" extends a known id and "clap" is the start of
    // several, yet both get null, as does the empty string. Null is how CLAP says that an
    // extension is not supported.
    for (const char* id : {"clap.audio-ports", "clap.note-ports", "clap.thread-check", "clap.log.more", "", "clap"})
        EXPECT_EQ(h->get_extension(h, id), nullptr) << id;
    EXPECT_EQ(h->get_extension(h, nullptr), nullptr);
#if !defined(__APPLE__)
    // The GUI loop's stand-ins on a system without a run loop for editors.
    EXPECT_NE(h->get_extension(h, "clap.timer-support"), nullptr);
    EXPECT_NE(h->get_extension(h, "clap.posix-fd-support"), nullptr);
#else
    EXPECT_EQ(h->get_extension(h, "clap.timer-support"), nullptr);
#endif
}

// The callbacks set flags in the shared HostState and leave the work for later, so a plug-in can
// call them without the host reentering it. The test keeps its own pointer to that state to read
// the flags.
TEST(ClapHost, CallbacksOnlyRecord) {
    auto hs = std::make_shared<HostState>();
    HostRecord rec(hs);
    auto* h = &rec.host;
    auto gui = static_cast<const cabi::clap_host_gui*>(h->get_extension(h, "clap.gui"));
    auto params = static_cast<const cabi::clap_host_params*>(h->get_extension(h, "clap.params"));
    auto latency = static_cast<const cabi::clap_host_latency*>(h->get_extension(h, "clap.latency"));
    auto state = static_cast<const cabi::clap_host_state*>(h->get_extension(h, "clap.state"));

    EXPECT_TRUE(gui->request_resize(h, 100, 200));
    // The second argument says whether the plug-in's window is already destroyed. False sets
    // gui_closed alone; the later call with true adds gui_destroyed.
    gui->closed(h, false);
    EXPECT_TRUE(hs->gui_closed);
    EXPECT_FALSE(hs->gui_destroyed);
    gui->closed(h, true);
    EXPECT_TRUE(hs->gui_destroyed);
    EXPECT_TRUE(gui->request_show(h));
    EXPECT_TRUE(gui->request_hide(h));
    EXPECT_TRUE(hs->show_requested && hs->hide_requested);
    h->request_restart(h);
    h->request_callback(h);
    EXPECT_TRUE(hs->restart_requested && hs->callback_requested);
    // Checked before the flush request, because a parameter flush is recorded in this same flag.
    // Later, a true value could not show that restart and callback had left it alone.
    EXPECT_FALSE(hs->process_requested);
    params->request_flush(h);
    EXPECT_TRUE(hs->process_requested);
    params->rescan(h, 8);
    latency->changed(h);
    state->mark_dirty(h);
    EXPECT_TRUE(hs->params_rescan_requested && hs->latency_changed && hs->state_dirty);

    // A null host or one without state does nothing.
    EXPECT_FALSE(gui->request_show(nullptr));
    // Value-initialised, so its pointers are null, the one meant to lead to the host state
    // included. The callbacks have to test for that before they use it; the two requests that
    // return a value answer false.
    cabi::clap_host bare{};
    EXPECT_FALSE(gui->request_hide(&bare));
    gui->closed(&bare, true);
    h->request_restart(&bare);
}

TEST(ClapHost, PluginLogLines) {
    auto& cap = quorvane::test::capture();
    HostRecord rec(std::make_shared<HostState>());
    auto* h = &rec.host;
    auto log = static_cast<const cabi::clap_host_log*>(h->get_extension(h, "clap.log"));
    // Discards lines captured earlier; the comparison below expects exactly the five lines logged
    // here.
    cap.take();
    log->log(h, cabi::kLogInfo, "info");
    log->log(h, cabi::kLogWarning, "warn");
    // The byte 0xFF cannot occur in valid UTF-8. It comes out as U+FFFD, the bytes EF BF BD in the
    // expected text, so the log stays valid UTF-8.
    log->log(h, cabi::kLogFatal, "bad \xff");
    // A null message is logged as empty text after the prefix. A severity with no level of its
    // own, such as 77 on the next line, falls back to Debug.
    log->log(h, 6, nullptr);
    log->log(h, 77, "odd");
    const auto lines = cap.take();
    using quorvane::log::Level;
    const std::vector<std::pair<Level, std::string>> want = {{Level::Debug, "clap plugin: info"},
                                                             {Level::Warn, "clap plugin: warn"},
                                                             {Level::Error, "clap plugin: bad \xEF\xBF\xBD"},
                                                             {Level::Debug, "clap plugin: "},
                                                             {Level::Debug, "clap plugin: odd"}};
    // Fatal on a mismatch, since the loop below indexes lines by the length of want and would read
    // past the end of a shorter capture.
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(lines[i].level, want[i].first);
        EXPECT_EQ(lines[i].text, want[i].second);
        EXPECT_EQ(lines[i].target, "quorvane_clap_host::ffi");
    }
}

TEST(ClapHost, ReadNameStaysWithinTheArray) {
    // No terminating NUL: the length passed in is the sole thing that stops the read, after four
    // characters.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(read_name(full, sizeof full), "abcd");
    // The other way to end: the first NUL wins, and the bytes after it are ignored although they
    // are within the size.
    const char cut[6] = {'a', 0, 'z', 'z', 'z', 'z'};
    EXPECT_EQ(read_name(cut, sizeof cut), "a");
    // 0xC3 opens a two-byte UTF-8 sequence, but the NUL follows at once. The incomplete sequence
    // becomes a single U+FFFD.
    const char bad[2] = {'\xc3', 0};
    EXPECT_EQ(read_name(bad, sizeof bad), "\xEF\xBF\xBD");
}

TEST(ClapStreams, WriteLimitAndReads) {
    OutStream out;
    cabi::clap_ostream os{&out, &ostream_write};
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(ostream_write(&os, bytes, 3), 3);
    EXPECT_EQ(ostream_write(nullptr, bytes, 3), -1);
    EXPECT_EQ(ostream_write(&os, nullptr, 3), -1);
    // The write that would pass 64 MiB is refused whole.
    EXPECT_EQ(ostream_write(&os, bytes, kMaxStateBytes - 2), -1);
    EXPECT_EQ(out.bytes.size(), 3u);

    InStream in{out.bytes, 0};
    cabi::clap_istream is{&in, &istream_read};
    std::uint8_t got[8] = {};
    // Reads go on from the position kept in InStream: 2 of the 3 bytes, then the 1 that is left
    // although 8 were asked for, then 0 for the end. Errors give -1, so a caller can tell them
    // from the end.
    EXPECT_EQ(istream_read(&is, got, 2), 2);
    EXPECT_EQ(istream_read(&is, got + 2, 8), 1);
    EXPECT_EQ(istream_read(&is, got, 8), 0);
    EXPECT_EQ(std::memcmp(got, bytes, 3), 0);
    EXPECT_EQ(istream_read(&is, nullptr, 8), -1);
    cabi::clap_istream empty{nullptr, &istream_read};
    EXPECT_EQ(istream_read(&empty, got, 8), -1);
}

// Loads a bundle and creates one instance, returning null after a recorded failure, so callers
// assert the result before using it. The bundle handle here is local and ends on return, while the
// instance lives on.
std::unique_ptr<Instance> make(const char* id, const fs::path& bundle = clap_test::gain()) {
    auto b = Bundle::load(bundle);
    EXPECT_TRUE(b);
    if (!b) return nullptr;
    auto i = Bundle::instantiate(*b, id);
    // The message is evaluated on the failing path alone; error() must not be called on a result
    // that holds a value.
    EXPECT_TRUE(i) << i.error().message();
    return i ? std::move(*i) : nullptr;
}

TEST(ClapInstance, ActivationAndProcessingOrder) {
    auto inst = make("org.quorvane.test.gain");
    ASSERT_TRUE(inst);
    // One port with two channels. The same layout serves as input and output, with room for 64
    // frames, more than the 32 activated first, so the limit tested below is the activated one.
    const std::uint32_t two[] = {2};
    PortBuffers in(two, 64), out(two, 64);
    auto r = inst->process(16, 0, in, out, {}, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "CLAP processing: not active");
    clap_test::calls();
    ASSERT_TRUE(inst->activate(44100.0, 1, 32));
    // With 1 to 32 frames activated, 0 and 33 lie just outside either end. Both get the same
    // message, and neither reaches the plug-in: the log below has a single process line.
    for (std::uint32_t frames : {0u, 33u}) {
        auto bad = inst->process(frames, 0, in, out, {}, 0);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(), "CLAP processing: block larger than the activated size");
    }
    ASSERT_TRUE(inst->process(32, 7, in, out, {}, 0));
    // Activating again while processing first stops and deactivates the plug-in, because CLAP
    // allows activate just on an inactive one. The log also shows start_processing coming with the
    // first accepted block, not with activate.
    ASSERT_TRUE(inst->activate(48000.0, 1, 64));
    EXPECT_EQ(clap_test::calls(), "activate 44100 1 32\nstart_processing\nprocess 32 @7\nstop_processing\ndeactivate\n"
                                  "activate 48000 1 64\n");
    // Nothing was processed since the second activation, so teardown goes straight to deactivate
    // without a stop_processing.
    inst.reset();
    EXPECT_EQ(clap_test::calls(), "deactivate\ndestroy\n");
}

TEST(ClapInstance, EventsAreTranslatedAndBounded) {
    auto inst = make("org.quorvane.test.synth");
    ASSERT_TRUE(inst);
    const std::uint32_t two[] = {2};
    PortBuffers in({}, 64), out(two, 64);  // an instrument: no input ports
    ASSERT_TRUE(inst->activate(48000.0, 1, 64));
    std::vector<HostEvent> events;
    HostEvent on;
    on.kind = HostEvent::Kind::NoteOn;
    on.time = 3;  // before the offset: delivered at 0
    on.key = 60;
    on.value = 1.0;
    events.push_back(on);
    HostEvent midi;
    midi.kind = HostEvent::Kind::Midi;
    midi.time = 20;
    midi.midi[0] = 0x80;
    midi.midi[1] = 60;
    events.push_back(midi);
    HostEvent pv;
    pv.kind = HostEvent::Kind::ParamValue;
    pv.time = 12;
    pv.param_id = 5;
    pv.value = 0.25;
    events.push_back(pv);
    clap_test::calls();
    // The last argument, 10, is where this block starts on the events' time line and is subtracted
    // from their times: 20 becomes 10, 12 becomes 2, and 3 would be negative, so it is held at 0.
    // The note value 1.0 shows up as velocity 127.
    ASSERT_TRUE(inst->process(32, 0, in, out, events, 10));
    EXPECT_EQ(clap_test::calls(), "start_processing\nprocess 32 @0 on60v127@0 midi80.60.0@10 param5=0.250000@2\n");

    // More events than one block may carry: of the 1500, the first call's log having been read
    // already, 1024 reach the plug-in and the rest are dropped.
    std::vector<HostEvent> many(1500, pv);
    ASSERT_TRUE(inst->process(32, 0, in, out, many, 0));
    const auto log = clap_test::calls();
    std::size_t count = 0;
    for (auto at = log.find("param5"); at != std::string::npos; at = log.find("param5", at + 1)) ++count;
    EXPECT_EQ(count, 1024u);
}

TEST(ClapInstance, OutputParameterValuesReachTheEditsWithinLimits) {
    auto inst = make("org.quorvane.test.gain");
    ASSERT_TRUE(inst);
    const std::uint32_t two[] = {2};
    PortBuffers in(two, 64), out(two, 64);
    ASSERT_TRUE(inst->activate(48000.0, 1, 64));
    auto& hs = *inst->host_state();
    // Queues values in the test plug-in, which reports them as output events during its next
    // process call.
    for (int i = 0; i < 300; ++i) clap_test::emit(0, i);
    {
        std::lock_guard busy(hs.edits_mutex);  // the GUI holds the lock: the edits wait
        // Processing runs on a second thread because this one owns the mutex, and a std::mutex
        // must not be tried again by its owner. That join returns at all shows that the audio side
        // does not wait for the lock.
        std::thread audio([&] { ASSERT_TRUE(inst->process(8, 0, in, out, {}, 0)); });
        audio.join();
    }
    EXPECT_TRUE(hs.edits.empty());
    ASSERT_TRUE(inst->process(8, 0, in, out, {}, 0));  // the next block hands them out, in order
    // The list holds 256 entries, and the earliest are the ones kept: values 0 to 255 stay, 256 to
    // 299 are lost.
    ASSERT_EQ(hs.edits.size(), 256u);
    EXPECT_EQ(hs.edits.front(), (ParamValue{0, 0.0}));
    EXPECT_EQ(hs.edits.back(), (ParamValue{0, 255.0}));
    // Ten entries are waiting, so 246 places are free. NaN and infinity take none of them, which
    // puts the first value of parameter 1 at index 10 and its value 245 in the last place.
    hs.edits.assign(10, {9, 1.0});
    clap_test::emit(0, NAN);
    clap_test::emit(0, INFINITY);
    for (int i = 0; i < 300; ++i) clap_test::emit(1, i);
    ASSERT_TRUE(inst->process(8, 0, in, out, {}, 0));
    ASSERT_EQ(hs.edits.size(), 256u);
    EXPECT_EQ(hs.edits[10], (ParamValue{1, 0.0}));
    EXPECT_EQ(hs.edits.back(), (ParamValue{1, 245.0}));
    // The capacity has not changed, so the audio thread did not reallocate the vector, which could
    // block it in the allocator.
    EXPECT_EQ(hs.edits.capacity(), 256u);
}

TEST(ClapInstance, TryPushKeepsOnlyFiniteParameterValues) {
    auto inst = make("org.quorvane.test.gain");
    ASSERT_TRUE(inst);
    // Calls the callback as a plug-in would, but outside a process call. It answers true even for
    // events it drops, so the return value does not tell whether an event was kept.
    cabi::clap_output_events list{inst.get(), &Instance::out_events_try_push};
    cabi::clap_event_note note{};
    note.header = {sizeof note, 0, 0, cabi::kEventNoteOn, 0};
    EXPECT_TRUE(list.try_push(&list, &note.header));
    cabi::clap_event_param_value pv{};
    pv.header = {sizeof pv, 0, 1, cabi::kEventParamValue, 0};  // another space
    EXPECT_TRUE(list.try_push(&list, &pv.header));
    // Puts the space right again, so the short size is the one thing wrong with the next event.
    pv.header.space_id = 0;
    pv.header.size = 40;  // too short for the record
    EXPECT_TRUE(list.try_push(&list, &pv.header));
    EXPECT_TRUE(list.try_push(&list, nullptr));
    // None of them reached a process call's output: nothing was kept.
    const std::uint32_t two[] = {2};
    PortBuffers in(two, 8), out(two, 8);
    ASSERT_TRUE(inst->activate(48000.0, 1, 8));
    // Reported values move to the edits during a process call, as the test above shows, so the
    // empty list proves something only after a block has run.
    ASSERT_TRUE(inst->process(8, 0, in, out, {}, 0));
    EXPECT_TRUE(inst->host_state()->edits.empty());
}

TEST(ClapInstance, GarbageDescriptionsAreBounded) {
    auto inst = make("org.quorvane.test.gain", clap_test::bundles() / "garbage" / "clap_garbage.clap");
    ASSERT_TRUE(inst);
    const auto ports = inst->audio_ports(false);
    // The host's limits on what a plug-in describes: 16 ports in a direction and 64 channels in a
    // port.
    ASSERT_EQ(ports.size(), 16u);
    EXPECT_TRUE(ports[0].main);
    EXPECT_EQ(ports[1].channels, 64u);
    EXPECT_EQ(ports[3].channels, 0u);  // a refused port keeps its place
    EXPECT_FALSE(ports[3].main);
    const auto params = inst->params();
    ASSERT_EQ(params.size(), 1u);  // NaN and infinite bounds left out
    // 256 and 1024 are the full sizes of CLAP's name and path arrays. The text fills them to the
    // last byte, so the reader has to stop at the array's end without finding a NUL.
    EXPECT_EQ(params[0].name, std::string(256, 'x'));
    EXPECT_EQ(params[0].module, std::string(1024, 'm'));
    EXPECT_EQ(params[0].default_value, 0.0);  // NaN default: the lower bound
}

TEST(ClapInstance, ExceptionsFromThePluginAreFailures) {
    auto inst = make("org.quorvane.test.gain", clap_test::bundles() / "throwing" / "clap_throwing.clap");
    ASSERT_TRUE(inst);
    // The exception must be caught before it leaves activate; otherwise it would end the test here
    // instead of giving an error result.
    auto r = inst->activate(48000.0, 1, 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "CLAP processing: activate failed");
    EXPECT_FALSE(inst->param_value(0));
}

TEST(ClapInstance, DroppedOffTheMainThreadWithAnOpenEditorWarnsOnce) {
    auto inst = make("org.quorvane.test.gain");
    ASSERT_TRUE(inst);
    auto link = inst->gui();
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->open("Gain"));
    auto& cap = quorvane::test::capture();
    // Opening the editor may have logged something; the count below is about the destruction
    // alone.
    cap.take();
    clap_test::calls();
    // Drops the instance on another thread, and the join makes sure this is finished before the
    // logs are read. The link held here outlives the instance, so it must learn that its plug-in
    // is gone.
    std::thread([&] { inst.reset(); }).join();
    const auto lines = cap.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, quorvane::log::Level::Warn);
    EXPECT_EQ(lines[0].text, "clap: editor still open while its plugin is destroyed off the main thread");
    EXPECT_EQ(clap_test::calls(), "destroy\n");  // no gui.destroy
    EXPECT_FALSE(link->is_open());
    link->close();  // a handle kept elsewhere does nothing now
    EXPECT_EQ(clap_test::calls(), "");
}

}  // namespace

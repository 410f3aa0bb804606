// The registry and the processor adapter over the scripted platform.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "au-host/plugin.h"
#include "au-host/service.h"
#include "engine/services.h"
#include "fake.h"
#include "support/alloc_counter.h"
#include "support/log_capture.h"

using namespace au_test;
using quorvane::dsp::Category;
using quorvane::dsp::Taper;
using quorvane::dsp::Unit;

namespace {

// These ids match the components built by three(), so a change to the codes there has to be made
// here too.
const std::string kFx = "au:aufx:test:Qvtn";
const std::string kSynth = "au:aumu:synt:Qvtn";
const std::string kMusic = "au:aumf:muse:Qvtn";

// Writable by default, because a parameter without that flag is left out of the description.
ffi::RawParam param(std::uint32_t id, std::string name, std::uint32_t unit, float lo, float hi, float def,
                    std::uint32_t flags = ffi::flag::kIsWritable) {
    ffi::RawParam p;
    p.id = id;
    p.name = std::move(name);
    p.unit = unit;
    p.min = lo;
    p.max = hi;
    p.default_value = def;
    p.flags = flags;
    return p;
}

// Three components, one of each type; the effect has a few parameters.
FakePlatform* three() {
    auto fx = component("aufx", "test", "Qvtn", "Quorvane: Test Effect");
    fx.script->param_ids = {1, 2, 3};
    fx.script->params[1] = param(1, "Gain", ffi::unit::kDecibels, -60, 12, 0);
    fx.script->params[2] = param(2, "Mode", ffi::unit::kIndexed, 0, 3, 1);
    fx.script->params[3] = param(3, "Bypass", ffi::unit::kBoolean, 0, 1, 0);
    // The three parameters cover three cases for the initial value: 1 has a usable one, 2 answers
    // NaN, and 3 has none.
    fx.script->values = {{1, -6.0f}, {2, NAN}};
    auto synth = component("aumu", "synt", "Qvtn", "Quorvane: Synth");
    auto music = component("aumf", "muse", "Qvtn", "Quorvane: Music Effect");
    return install({fx, synth, music});
}

// Finds the script through the formatted id. The shared pointer stays valid after the platform is
// replaced; an unknown id gives null.
std::shared_ptr<Script> script_of(FakePlatform* p, const std::string& id) {
    for (auto& c : p->components_)
        if (format_id(c.raw.type_code, c.raw.subtype_code, c.raw.manufacturer_code) == id) return c.script;
    return nullptr;
}

std::unique_ptr<AuPlugin> make(const std::string& id) {
    auto p = registry::instantiate_plugin(id);
    // The streamed text is evaluated only when the expectation fails, so error() is read only when
    // there is one.
    EXPECT_TRUE(p) << p.error().message();
    return p ? std::move(*p) : nullptr;
}

// Processes in place: the spans view the test's vectors, so the results end up in ch. Each vector
// needs at least the given number of frames.
void run(AuPlugin& p, std::vector<std::vector<float>>& ch, std::size_t frames) {
    std::vector<std::span<float>> spans;
    for (auto& c : ch) spans.emplace_back(c);
    p.process(spans, frames);
}

// Compares prefixes only, so "set" would also pick up "set_class_info" entries.
std::vector<std::string> only(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.starts_with(prefix)) out.push_back(c);
    return out;
}

// The names are chosen to show an order that ignores case: by plain byte order, "alpha" would come
// after "Audio Unit".
TEST(AuRegistry, ListingDedupsSortsAndNames) {
    auto a = component("aufx", "dupl", "Qvtn", "Maker: beta");
    // Same three codes as the component before it, so it is dropped. The next one differs in type
    // only and stays, since the type is part of the id.
    auto b = component("aufx", "dupl", "Qvtn", "Maker: second copy");
    auto c = component("aumf", "dupl", "Qvtn", "Maker: Alpha");
    auto d = component("aumu", "alph", "Qvtn", "alpha");
    auto e = component("aufx", "nona", "Qvtn", "", 0x0002FF07);
    install({a, b, c, d, e});
    const auto list = registry::scan();
    std::vector<std::string> names, ids;
    for (const auto& x : list) {
        names.push_back(x.name);
        ids.push_back(x.id);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "Audio Unit", "beta"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"au:aumf:dupl:Qvtn", "au:aumu:alph:Qvtn", "au:aufx:nona:Qvtn",
                                             "au:aufx:dupl:Qvtn"}));
    const auto& unnamed = list[2];
    EXPECT_EQ(unnamed.manufacturer, "");
    // From 0x0002FF07: major 2, minor 0xFF, patch 7.
    EXPECT_EQ(unnamed.version, "2.255.7");
    EXPECT_EQ(unnamed.category, Category::Other);
    EXPECT_TRUE(list[1].is_instrument);
    EXPECT_EQ(list[1].category, Category::Instrument);
    EXPECT_EQ(list[3].manufacturer, "Maker");
    EXPECT_EQ(list[3].type_code, "aufx");
    EXPECT_EQ(list[3].manufacturer_code, "Qvtn");
}

TEST(AuRegistry, FailedCreationIsRemembered) {
    auto bad = component("aufx", "fail", "Qvtn", "Q: Broken");
    bad.open_error = "AudioComponentInstanceNew failed (-3000)";
    auto* p = install({bad});
    const std::string id = "au:aufx:fail:Qvtn";
    auto first = registry::instantiate_raw(id);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "cannot create Audio Unit `au:aufx:fail:Qvtn`: AudioComponentInstanceNew failed (-3000)");
    // One attempt reached the platform. The count must not move again, neither through the
    // description lookup nor through the second instantiation.
    EXPECT_EQ(p->opens, 1);
    EXPECT_EQ(registry::plugin_info(id), nullptr);
    auto again = registry::instantiate_raw(id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "cannot create Audio Unit `au:aufx:fail:Qvtn`: failed before");
    EXPECT_EQ(p->opens, 1);  // the system was not asked again
    // This id is not listed, so the error is the one for an unknown unit and not for a failed
    // creation.
    auto missing = registry::instantiate_raw("au:aufx:none:Qvtn");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no Audio Unit `au:aufx:none:Qvtn`");
}

// Each case gives a raw parameter with the description expected from it. Where no unit is given,
// the parameter is left out and the remaining columns are not compared.
TEST(AuRegistry, ParameterConversion) {
    struct Case {
        ffi::RawParam raw;
        std::optional<Unit> unit;  // none: left out
        float min, max, def;
        Taper taper;
        std::vector<std::string> choices;
    };
    // The default of 1.4 rounds to choice 1, and the two texts leave choices 2 and 3 to be named
    // by number.
    auto indexed = param(4, "Shape", ffi::unit::kIndexed, 0, 3, 1.4f);
    indexed.value_strings = {"Sine", "Saw"};
    auto custom = param(9, "Amount", ffi::unit::kCustomUnit, 0, 100, 50);
    custom.unit_name = " % ";
    // The near misses matter most here. A boolean up to 2 and an indexed range up to 129 or 2.5
    // lose their stepped form, and a frequency range starting at 0 loses the logarithmic taper.
    // The last five cases are left out: not writable, a meter unit, an infinite bound, an empty
    // range, and writable but marked as a read-only meter.
    const Case cases[] = {
        {param(1, "On", ffi::unit::kBoolean, 0, 1, 0.5f), Unit::Toggle, 0, 1, 1, Taper::Linear, {}},
        {param(2, "Two", ffi::unit::kBoolean, 0, 2, 0), Unit::None, 0, 2, 0, Taper::Linear, {}},
        {indexed, Unit::Choice, 0, 3, 1, Taper::Linear, {"Sine", "Saw", "2", "3"}},
        {param(5, "Big", ffi::unit::kIndexed, 0, 129, 0), Unit::None, 0, 129, 0, Taper::Linear, {}},
        {param(6, "Frac", ffi::unit::kIndexed, 0, 2.5f, 0), Unit::None, 0, 2.5f, 0, Taper::Linear, {}},
        {param(7, "Freq", ffi::unit::kHertz, 20, 20000, 1000), Unit::Hz, 20, 20000, 1000, Taper::Log, {}},
        {param(8, "Freq0", ffi::unit::kHertz, 0, 20000, 1000), Unit::Hz, 0, 20000, 1000, Taper::Linear, {}},
        {param(10, "Q", ffi::unit::kGeneric, 1, 5, 2, ffi::flag::kIsWritable | ffi::flag::kDisplayLogarithmic),
         Unit::None, 1, 5, 2, Taper::Log, {}},
        {custom, Unit::Percent, 0, 100, 50, Taper::Linear, {}},
        {param(11, "NaNdef", ffi::unit::kDecibels, -6, 6, NAN), Unit::Db, -6, 6, -6, Taper::Linear, {}},
        {param(12, "Over", ffi::unit::kSeconds, 0, 5, 7), Unit::Seconds, 0, 5, 5, Taper::Linear, {}},
        {param(13, "ro", ffi::unit::kGeneric, 0, 1, 0, 0), std::nullopt, 0, 0, 0, Taper::Linear, {}},
        {param(14, "meter", ffi::unit::kMeters, 0, 1, 0), std::nullopt, 0, 0, 0, Taper::Linear, {}},
        {param(15, "inf", ffi::unit::kGeneric, 0, INFINITY, 0), std::nullopt, 0, 0, 0, Taper::Linear, {}},
        {param(16, "flat", ffi::unit::kGeneric, 1, 1, 1), std::nullopt, 0, 0, 0, Taper::Linear, {}},
        {param(17, "mro", ffi::unit::kGeneric, 0, 1, 0, ffi::flag::kIsWritable | ffi::flag::kMeterReadOnly),
         std::nullopt, 0, 0, 0, Taper::Linear, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.name);
        const auto got = registry::param_info(c.raw);
        ASSERT_EQ(got.has_value(), c.unit.has_value());
        if (!got) continue;
        EXPECT_EQ(got->info.unit, *c.unit);
        EXPECT_EQ(got->info.min, c.min);
        EXPECT_EQ(got->info.max, c.max);
        EXPECT_EQ(got->info.default_value, c.def);
        EXPECT_EQ(got->info.taper, c.taper);
        EXPECT_EQ(got->choice_texts, c.choices);
        EXPECT_EQ(got->id, std::to_string(c.raw.id));
    }
    // A name of spaces only is replaced by one made from the id.
    EXPECT_EQ(registry::param_info(param(7, "  ", ffi::unit::kGeneric, 0, 1, 0))->name, "Param 7");
}

TEST(AuRegistry, DescriptionsKeepTheFirstOfEachParameterId) {
    auto* p = three();
    auto s = script_of(p, kFx);
    // Has to be changed before the first lookup, because a description is made only once per id.
    s->param_ids = {1, 2, 1, 3};
    const auto* info = registry::plugin_info(kFx);
    ASSERT_NE(info, nullptr);
    // The same pointer, not just equal content: plugins hold a reference to the description.
    EXPECT_EQ(registry::plugin_info(kFx), info);
    EXPECT_EQ(info->name, "Test Effect");
    // The short name is the first eight characters of the name.
    EXPECT_EQ(info->short_name, "Test Eff");
    ASSERT_EQ(info->params.size(), 3u);
    EXPECT_EQ(info->params[0].name, "Gain");
    EXPECT_EQ(info->params[2].unit, Unit::Toggle);
}

// An id that does not parse, or that belongs to another format, gives null without a word. Only a
// well-formed id that cannot be found leaves a warning.
TEST(AuPlugin, CreateLogsOnlyForIdsItReads) {
    three();
    auto& cap = quorvane::test::capture();
    // Empties the capture, so that lines logged earlier are not counted below.
    cap.take();
    EXPECT_EQ(create("au:aufx:test"), nullptr);
    EXPECT_EQ(create("clap:x"), nullptr);
    EXPECT_TRUE(cap.take().empty());
    EXPECT_EQ(create("au:aufx:none:Qvtn"), nullptr);
    const auto lines = cap.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, quorvane::log::Level::Warn);
    EXPECT_EQ(lines[0].target, "quorvane_au_host");
    EXPECT_EQ(lines[0].text, "no Audio Unit `au:aufx:none:Qvtn`");
    auto made = create(kFx);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->info().id, kFx);
}

// A block of 3000 frames is cut into slices of 1024, 1024 and 952, and each event goes out with
// the slice that holds it, its offset counted from the start of that slice.
TEST(AuPlugin, SlicesAndSampleAccurateMidi) {
    auto* p = three();
    auto s = script_of(p, kSynth);
    auto synth = make(kSynth);
    s->calls.clear();
    // Velocity 0 is sent as 1, since a note-on with velocity 0 means note-off in MIDI. Frame 2500
    // lies 452 frames into the slice starting at 2048.
    synth->note_on(2500, 60, 0);
    // Past the end of the block, so it moves to the last frame: 2999 - 2048 = 951. The velocity is
    // limited to 127.
    synth->note_on(5000, 61, 200);
    // Keys above 127 do not exist in MIDI, so this pair must leave no trace in the log.
    synth->note_on(1, 130, 100);
    synth->note_off(1, 130);
    std::vector<std::vector<float>> ch(2, std::vector<float>(3000, 9.0f));
    run(*synth, ch, 3000);
    EXPECT_EQ(only(s->calls, "render"),
              (std::vector<std::string>{"render 1024 @0", "render 1024 @1024", "render 952 @2048"}));
    EXPECT_EQ(only(s->calls, "midi"), (std::vector<std::string>{"midi 90 60 1 @452", "midi 90 61 127 @951"}));
    EXPECT_EQ(ch[0][0], 0.5f);
    EXPECT_EQ(ch[1][2999], 1.5f);
    // The running sample time goes on across calls and preparations.
    s->calls.clear();
    // Preparing again changes the slice size but must not restart the time: the next render begins
    // at 3000.
    synth->prepare(48000.0f, 512, 2);
    run(*synth, ch, 10);
    EXPECT_EQ(only(s->calls, "render"), (std::vector<std::string>{"render 10 @3000"}));
}

// The queue is ordered by offset, and events at the same offset keep the order in which they were
// queued.
TEST(AuPlugin, AllNotesOffAndQueueLimit) {
    auto* p = three();
    auto s = script_of(p, kSynth);
    auto synth = make(kSynth);
    synth->note_on(0, 64, 100);
    synth->note_on(0, 60, 100);
    synth->note_on(5, 62, 100);
    synth->all_notes_off();
    s->calls.clear();
    std::vector<std::vector<float>> ch(2, std::vector<float>(16, 0.0f));
    run(*synth, ch, 16);
    // The two note-ons at frame 0 come first, as they were queued first. Then come the note-offs
    // for the marked keys in ascending order, followed by controller 123, the MIDI message for all
    // notes off.
    EXPECT_EQ(only(s->calls, "midi"),
              (std::vector<std::string>{"midi 90 64 100 @0", "midi 90 60 100 @0", "midi 80 60 0 @0", "midi 80 62 0 @0",
                                        "midi 80 64 0 @0", "midi B0 123 0 @0", "midi 90 62 100 @5"}));
    // One more than the queue holds. The surplus event is dropped and the capacity stays at 1024.
    for (int i = 0; i < 1025; ++i) synth->note_off(static_cast<std::uint32_t>(i), 1);
    EXPECT_EQ(synth->queued(), 1024u);

    auto fx = make(kFx);  // no MIDI input: notes only mark keys
    fx->note_on(0, 60, 100);
    fx->all_notes_off();
    EXPECT_EQ(fx->queued(), 0u);
}

// Covers the cases where host and unit disagree on the channel count, and output that is not a
// number.
TEST(AuPlugin, ChannelMapping) {
    auto* p = three();
    {
        // Set before make, because the plugin already configures its unit when it is constructed.
        script_of(p, kFx)->accepted_channels = {2};
        auto fx = make(kFx);  // mono host on a stereo-only unit: both inputs fed, outputs averaged
        fx->prepare(48000.0f, 64, 1);
        ASSERT_EQ(fx->instance().channels(), 2u);
        std::vector<std::vector<float>> ch(1, std::vector<float>(64, 1.0f));
        run(*fx, ch, 64);
        // Channel 0 gives 2 and channel 1 gives 3, and the mono host gets their mean.
        EXPECT_EQ(ch[0][3], 2.5f);  // ((1 * 2 + 0) + (1 * 2 + 1)) / 2
    }
    {
        script_of(p, kSynth)->accepted_channels = {1};  // stereo host on a mono unit: both sides
        auto synth = make(kSynth);
        EXPECT_EQ(synth->instance().channels(), 1u);
        std::vector<std::vector<float>> ch(2, std::vector<float>(8, 9.0f));
        run(*synth, ch, 8);
        EXPECT_EQ(ch[0][7], 0.5f);
        EXPECT_EQ(ch[1][7], 0.5f);
    }
    {
        // Samples that are NaN must reach the host as silence. The buffers start at 9, so a block
        // left unwritten would fail as well.
        script_of(p, kMusic)->render_nan = true;
        auto music = make(kMusic);
        std::vector<std::vector<float>> ch(2, std::vector<float>(8, 9.0f));
        run(*music, ch, 8);
        EXPECT_EQ(ch[0][0], 0.0f);
        EXPECT_EQ(ch[1][7], 0.0f);
    }
}

// A unit that cannot be configured still yields a plugin, which logs a warning and keeps running:
// an instrument gives silence, and an effect passes its input through.
TEST(AuPlugin, FailedConfigurationAndRenders) {
    auto* p = three();
    auto& cap = quorvane::test::capture();
    script_of(p, kSynth)->accepted_channels = {};
    script_of(p, kFx)->accepted_channels = {};
    cap.take();
    auto synth = make(kSynth);
    auto fx = make(kFx);
    const auto lines = cap.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "quorvane_au_host::plugin");
    // The message names 1, 2 and the requested count, which is 2 here as well, hence "1/2/2".
    EXPECT_EQ(lines[0].text, kSynth + ": the unit accepts no 1/2/2-channel float format (-10868)");
    synth->note_on(0, 60, 100);
    std::vector<std::vector<float>> ch(2, std::vector<float>(32, 0.7f));
    run(*synth, ch, 32);
    EXPECT_EQ(ch[0][5], 0.0f);
    EXPECT_TRUE(only(script_of(p, kSynth)->calls, "midi").empty());
    // The queue is emptied even though no unit received the note; otherwise it would pile up from
    // block to block.
    EXPECT_EQ(synth->queued(), 0u);
    std::vector<std::vector<float>> dry(2, std::vector<float>(32, 0.7f));
    run(*fx, dry, 32);
    EXPECT_EQ(dry[1][31], 0.7f);

    // A failing render: an instrument's slice is silent, an effect's stays dry.
    auto* q = three();
    // A fresh platform with fresh scripts, so the units below configure normally and fail only
    // when rendering.
    script_of(q, kSynth)->render_status = -1;
    script_of(q, kFx)->render_status = -1;
    auto s2 = make(kSynth);
    auto f2 = make(kFx);
    cap.take();
    std::vector<std::vector<float>> a(2, std::vector<float>(16, 0.7f)), b(2, std::vector<float>(16, 0.7f));
    run(*s2, a, 16);
    run(*f2, b, 16);
    EXPECT_EQ(a[0][3], 0.0f);
    EXPECT_EQ(b[0][3], 0.7f);
    const auto debug = cap.take();
    // One line per plugin, each having rendered a single slice of 16 frames.
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0].level, quorvane::log::Level::Debug);
    EXPECT_EQ(debug[0].text, kSynth + ": render failed (-1)");
}

// The plugin answers parameter reads from its own cache, and writes that cache back to the unit
// when it is configured again.
TEST(AuPlugin, ParametersSurviveReconfiguration) {
    auto* p = three();
    auto s = script_of(p, kFx);
    auto fx = make(kFx);
    EXPECT_EQ(fx->param("1"), -6.0f);
    EXPECT_EQ(fx->param("2"), 1.0f);  // NaN from the unit: the default
    // Mode is a choice from 0 to 3, so 2.6 is rounded to 3 before it is cached and sent to the
    // unit.
    EXPECT_TRUE(fx->set_param("2", 2.6f));
    EXPECT_EQ(fx->param("2"), 3.0f);
    EXPECT_EQ(s->values[2], 3.0f);
    // NaN is accepted as a request for the default, which is 1 for this parameter.
    EXPECT_TRUE(fx->set_param("2", NAN));
    EXPECT_EQ(fx->param("2"), 1.0f);
    EXPECT_FALSE(fx->set_param("99", 1.0f));
    EXPECT_EQ(fx->param("99"), std::nullopt);
    ASSERT_TRUE(fx->set_param("1", -3.0f));
    s->calls.clear();
    fx->prepare(44100.0f, 256, 2);
    // All three are written back in description order, including 3, which was not set by the test
    // and holds its default of 0.
    EXPECT_EQ(only(s->calls, "set"), (std::vector<std::string>{"set 1 -3", "set 2 1", "set 3 0"}));

    s->accept_state = false;
    // Changed directly in the unit. The plugin must not notice until a state has been loaded
    // successfully.
    s->values[1] = 5.0f;
    EXPECT_FALSE(fx->load_state(std::vector<std::uint8_t>{1, 2}));
    // After a refused state the cache stays as it was, although the unit would now answer 5.
    EXPECT_EQ(fx->param("1"), -3.0f);
    s->accept_state = true;
    EXPECT_TRUE(fx->load_state(std::vector<std::uint8_t>{1, 2}));
    // An accepted state can change any parameter, so the cache is read from the unit again.
    EXPECT_EQ(fx->param("1"), 5.0f);
}

// Values from the unit and from the host are both brought into range before use.
TEST(AuPlugin, PrepareSanitisesAndReadsLatency) {
    auto* p = three();
    auto s = script_of(p, kFx);
    s->latency = 20.0;
    s->tail = 0.5;
    auto fx = make(kFx);
    // 20 seconds at 48000 would be 960000 samples; the result is held at 480000, which is ten
    // seconds.
    EXPECT_EQ(fx->latency(), 480000u);
    EXPECT_EQ(fx->tail_samples(), 24000u);
    // A negative latency and an infinite tail both count as 0.
    s->latency = -1.0;
    s->tail = INFINITY;
    s->calls.clear();
    // The NaN rate ends up as 48000, and the 100 channels are cut to 8 before the first format is
    // tried.
    fx->prepare(NAN, 128, 100);
    EXPECT_EQ(fx->latency(), 0u);
    EXPECT_EQ(fx->tail_samples(), 0u);
    EXPECT_EQ(only(s->calls, "format out").front(), "format out 48000 8");
    EXPECT_EQ(fx->instance().channels(), 8u);
}

// Runs the calls made on the audio thread and compares the allocation count before and after.
TEST(AuPlugin, TheAudioPathDoesNotAllocate) {
    auto* p = three();
    for (const auto& id : {kSynth, kFx}) {
        SCOPED_TRACE(id);
        auto plugin = make(id);
        // Only now, because the log entries written by the fake would allocate and be counted
        // against the plugin.
        script_of(p, id)->quiet = true;
        std::vector<std::vector<float>> ch(2, std::vector<float>(3000, 0.25f));
        // Built once outside the measured part, since filling this vector allocates.
        std::vector<std::span<float>> spans;
        for (auto& c : ch) spans.emplace_back(c);
        const auto before = quorvane::test::allocations_on_this_thread();
        for (int i = 0; i < 3; ++i) {
            plugin->note_on(10, 60, 100);
            // The instrument has no parameters, so its round covers the unknown-id path, while the
            // effect covers a real change.
            plugin->set_param("1", -1.0f);
            plugin->note_off(2900, 60);
            // 3000 frames are more than one slice, so moving from slice to slice is measured too,
            // with a note near each end of the block.
            plugin->process(spans, 3000);
            plugin->all_notes_off();
            plugin->reset();
        }
        EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    }
}

TEST(AuService, ThisPlatformListsNoAudioUnits) {
    // Removes the fake, so that the platform's own services answer.
    ffi::set_platform(nullptr);
    registry::reset_for_tests();
    quorvane::engine::Services services;
    services.au = registry_service();
#if !defined(__APPLE__)
    // Checked only off Apple systems, where no Audio Unit can be listed; on a Mac the result would
    // depend on what is installed.
    EXPECT_EQ(services.au->scan(), nlohmann::json::array());
    EXPECT_FALSE(quorvane::engine::find_processor(services, kFx));
    EXPECT_EQ(create(kFx), nullptr);
#endif
    // Through the service, a listed component is found by its id.
    three();
    // The service was made before this platform was installed and still finds its three
    // components, so it reads the shared registry at each call and keeps no listing of its own.
    EXPECT_EQ(services.au->scan().size(), 3u);
    const auto info = quorvane::engine::find_processor(services, kFx);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Test Effect");
}

}  // namespace

// Our interface declarations against the measured binary-interface tables of
// the published headers (tests/data/plugin-abi/vst3.json): interface ids,
// vtable slots, record sizes, alignments and field offsets, result codes.
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vst3-host/abi.h"

namespace vabi = quorvane::vst3_host::abi;
using nlohmann::json;

namespace {

// Read and parsed on first use, then shared by the tests. If the file cannot be read, the parser
// throws on the empty input, so a test fails instead of passing with nothing compared. The path
// comes from a build-time macro, so the working directory does not matter.
const json& table() {
    static const json t = [] {
        std::ifstream in(QUORVANE_SOURCE_DIR "/src/vst3-host/tests/data/plugin-abi/vst3.json");
        return json::parse(in);
    }();
    return t;
}

// Itanium ABI: a pointer to a virtual member function holds 1 + the byte
// offset of its vtable slot.
template <class M>
long slot_of(M member) {
    // Mirrors the two words of a member pointer. The slot is worked out from `ptr`; `adj` is there
    // to make the size right.
    struct Rep {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } rep;
    // Stops the build where member pointers have another size, because the copy below would then
    // read too much or too little.
    static_assert(sizeof(M) == sizeof(Rep));
    // Copies the bytes because a member pointer cannot be converted to an integer with a cast.
    std::memcpy(&rep, &member, sizeof rep);
    // Takes off the 1 and divides by the slot size. With 8-byte pointers, a stored 17 means offset
    // 16 and so slot 2, the third entry.
    return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// One interface as declared in abi.h. The slots are keyed by method name, so the order in which
// they are listed below has no effect on the comparison.
struct Interface {
    std::string name;  // as the table keys it
    vabi::Iid iid;
    std::map<std::string, long> slots;
};

// The method name is written once and used both as text and as a member, so the key cannot drift
// from the declaration and a misspelled method does not compile.
#define SLOT(T, m) {#m, slot_of(&vabi::T::m)}
// The three methods each interface starts from. They are listed again for every interface because
// the table's vtable is compared as a whole, inherited entries included.
#define UNKNOWN(T) SLOT(T, queryInterface), SLOT(T, addRef), SLOT(T, release)

// The interfaces to check. The test walks this list and not the table, so a newly declared
// interface is checked only once it is added here, under the exact key the table uses, with its
// "Vst::" or "Linux::" prefix where it has one.
std::vector<Interface> interfaces() {
    return {
        {"FUnknown", vabi::FUnknown::iid, {UNKNOWN(FUnknown)}},
        {"IBStream", vabi::IBStream::iid,
         {UNKNOWN(IBStream), SLOT(IBStream, read), SLOT(IBStream, write), SLOT(IBStream, seek), SLOT(IBStream, tell)}},
        {"IPluginBase", vabi::IPluginBase::iid,
         {UNKNOWN(IPluginBase), SLOT(IPluginBase, initialize), SLOT(IPluginBase, terminate)}},
        {"IPluginFactory", vabi::IPluginFactory::iid,
         {UNKNOWN(IPluginFactory), SLOT(IPluginFactory, getFactoryInfo), SLOT(IPluginFactory, countClasses),
          SLOT(IPluginFactory, getClassInfo), SLOT(IPluginFactory, createInstance)}},
        {"IPluginFactory2", vabi::IPluginFactory2::iid,
         {UNKNOWN(IPluginFactory2), SLOT(IPluginFactory2, getFactoryInfo), SLOT(IPluginFactory2, countClasses),
          SLOT(IPluginFactory2, getClassInfo), SLOT(IPluginFactory2, createInstance),
          SLOT(IPluginFactory2, getClassInfo2)}},
        {"IPlugView", vabi::IPlugView::iid,
         {UNKNOWN(IPlugView), SLOT(IPlugView, isPlatformTypeSupported), SLOT(IPlugView, attached),
          SLOT(IPlugView, removed), SLOT(IPlugView, onWheel), SLOT(IPlugView, onKeyDown), SLOT(IPlugView, onKeyUp),
          SLOT(IPlugView, getSize), SLOT(IPlugView, onSize), SLOT(IPlugView, onFocus), SLOT(IPlugView, setFrame),
          SLOT(IPlugView, canResize), SLOT(IPlugView, checkSizeConstraint)}},
        {"IPlugFrame", vabi::IPlugFrame::iid, {UNKNOWN(IPlugFrame), SLOT(IPlugFrame, resizeView)}},
        {"Linux::IEventHandler", vabi::IEventHandler::iid, {UNKNOWN(IEventHandler), SLOT(IEventHandler, onFDIsSet)}},
        {"Linux::ITimerHandler", vabi::ITimerHandler::iid, {UNKNOWN(ITimerHandler), SLOT(ITimerHandler, onTimer)}},
        {"Linux::IRunLoop", vabi::IRunLoop::iid,
         {UNKNOWN(IRunLoop), SLOT(IRunLoop, registerEventHandler), SLOT(IRunLoop, unregisterEventHandler),
          SLOT(IRunLoop, registerTimer), SLOT(IRunLoop, unregisterTimer)}},
        {"Vst::IComponent", vabi::IComponent::iid,
         {UNKNOWN(IComponent), SLOT(IComponent, initialize), SLOT(IComponent, terminate),
          SLOT(IComponent, getControllerClassId), SLOT(IComponent, setIoMode), SLOT(IComponent, getBusCount),
          SLOT(IComponent, getBusInfo), SLOT(IComponent, getRoutingInfo), SLOT(IComponent, activateBus),
          SLOT(IComponent, setActive), SLOT(IComponent, setState), SLOT(IComponent, getState)}},
        {"Vst::IAudioProcessor", vabi::IAudioProcessor::iid,
         {UNKNOWN(IAudioProcessor), SLOT(IAudioProcessor, setBusArrangements),
          SLOT(IAudioProcessor, getBusArrangement), SLOT(IAudioProcessor, canProcessSampleSize),
          SLOT(IAudioProcessor, getLatencySamples), SLOT(IAudioProcessor, setupProcessing),
          SLOT(IAudioProcessor, setProcessing), SLOT(IAudioProcessor, process),
          SLOT(IAudioProcessor, getTailSamples)}},
        {"Vst::IComponentHandler", vabi::IComponentHandler::iid,
         {UNKNOWN(IComponentHandler), SLOT(IComponentHandler, beginEdit), SLOT(IComponentHandler, performEdit),
          SLOT(IComponentHandler, endEdit), SLOT(IComponentHandler, restartComponent)}},
        {"Vst::IEditController", vabi::IEditController::iid,
         {UNKNOWN(IEditController), SLOT(IEditController, initialize), SLOT(IEditController, terminate),
          SLOT(IEditController, setComponentState), SLOT(IEditController, setState), SLOT(IEditController, getState),
          SLOT(IEditController, getParameterCount), SLOT(IEditController, getParameterInfo),
          SLOT(IEditController, getParamStringByValue), SLOT(IEditController, getParamValueByString),
          SLOT(IEditController, normalizedParamToPlain), SLOT(IEditController, plainParamToNormalized),
          SLOT(IEditController, getParamNormalized), SLOT(IEditController, setParamNormalized),
          SLOT(IEditController, setComponentHandler), SLOT(IEditController, createView)}},
        {"Vst::IEventList", vabi::IEventList::iid,
         {UNKNOWN(IEventList), SLOT(IEventList, getEventCount), SLOT(IEventList, getEvent),
          SLOT(IEventList, addEvent)}},
        {"Vst::IConnectionPoint", vabi::IConnectionPoint::iid,
         {UNKNOWN(IConnectionPoint), SLOT(IConnectionPoint, connect), SLOT(IConnectionPoint, disconnect),
          SLOT(IConnectionPoint, notify)}},
        {"Vst::IHostApplication", vabi::IHostApplication::iid,
         {UNKNOWN(IHostApplication), SLOT(IHostApplication, getName), SLOT(IHostApplication, createInstance)}},
        {"Vst::IParamValueQueue", vabi::IParamValueQueue::iid,
         {UNKNOWN(IParamValueQueue), SLOT(IParamValueQueue, getParameterId), SLOT(IParamValueQueue, getPointCount),
          SLOT(IParamValueQueue, getPoint), SLOT(IParamValueQueue, addPoint)}},
        {"Vst::IParameterChanges", vabi::IParameterChanges::iid,
         {UNKNOWN(IParameterChanges), SLOT(IParameterChanges, getParameterCount),
          SLOT(IParameterChanges, getParameterData), SLOT(IParameterChanges, addParameterData)}},
    };
}

// Calls across this boundary go by slot number and not by name. If two methods were declared in
// the wrong order, the code would still compile, but a plug-in asking for one would run the other.
// The interface ids matter in the same way, since queryInterface compares them to decide what to
// hand out.
TEST(Vst3Abi, InterfaceIdsAndVtableSlotsMatchTheMeasuredTables) {
    const auto& all = table().at("interfaces");
    for (const auto& face : interfaces()) {
        SCOPED_TRACE(face.name);
        // An assertion and not an expectation, because the lookup on the next line would throw for
        // a missing key.
        ASSERT_TRUE(all.contains(face.name));
        const auto& t = all.at(face.name);
        // Widened to int to match the vector read from JSON, which also makes a mismatch print as
        // readable numbers. The table's Linux byte order is the one compared.
        std::vector<int> bytes(face.iid.bytes, face.iid.bytes + 16);
        EXPECT_EQ(bytes, t.at("iid").at("bytes_linux").get<std::vector<int>>());
        // Every measured slot is declared, at its place, and nothing more.
        const auto& vtable = t.at("vtable");
        // The equal count together with the lookups below works in both directions: an extra
        // method here changes the count, and a missing one is not found. For IBStream, three
        // shared methods and four of its own make seven.
        EXPECT_EQ(face.slots.size(), vtable.size());
        for (const auto& entry : vtable) {
            const auto name = entry.at("name").get<std::string>();
            auto it = face.slots.find(name);
            // Must stop the test here, since the next line reads through the iterator.
            ASSERT_NE(it, face.slots.end()) << name << " is not declared";
            EXPECT_EQ(it->second, entry.at("slot").get<long>()) << name;
        }
        // One vtable pointer, no data of its own.
        EXPECT_EQ(t.at("sizeof").get<std::size_t>(), sizeof(void*));
    }
}

// One member of a record as this program's compiler lays it out, to be held against the measured
// offset and size.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
};
// Alignment is kept beside size because it decides where the record may sit inside another one,
// which the size alone does not show.
struct Record {
    const char* name;
    std::size_t size;
    std::size_t align;
    std::vector<Field> fields;  // the anonymous union appears by its first member
};

// offsetof and sizeof both work on the type, so no object is built. As with SLOT, the name is
// written once and has to exist.
#define FIELD(T, f) Field{#f, offsetof(vabi::T, f), sizeof(vabi::T::f)}
// The table key is given apart from the type because the two can differ: "Vst::BusInfo" in the
// table is BusInfo here. The remaining arguments become the field list.
#define RECORD(key, T, ...) Record{key, sizeof(vabi::T), alignof(vabi::T), {__VA_ARGS__}}

// Fields have to be listed in the order of the table, because the test pairs them by position.
// Event ends with an entry written by hand: its union has no name, so noteOn supplies the offset
// and the union's size is given as a number.
std::vector<Record> records() {
    return {
        RECORD("PFactoryInfo", PFactoryInfo, FIELD(PFactoryInfo, vendor), FIELD(PFactoryInfo, url),
               FIELD(PFactoryInfo, email), FIELD(PFactoryInfo, flags)),
        RECORD("PClassInfo", PClassInfo, FIELD(PClassInfo, cid), FIELD(PClassInfo, cardinality),
               FIELD(PClassInfo, category), FIELD(PClassInfo, name)),
        RECORD("PClassInfo2", PClassInfo2, FIELD(PClassInfo2, cid), FIELD(PClassInfo2, cardinality),
               FIELD(PClassInfo2, category), FIELD(PClassInfo2, name), FIELD(PClassInfo2, classFlags),
               FIELD(PClassInfo2, subCategories), FIELD(PClassInfo2, vendor), FIELD(PClassInfo2, version),
               FIELD(PClassInfo2, sdkVersion)),
        RECORD("ViewRect", ViewRect, FIELD(ViewRect, left), FIELD(ViewRect, top), FIELD(ViewRect, right),
               FIELD(ViewRect, bottom)),
        RECORD("Vst::BusInfo", BusInfo, FIELD(BusInfo, mediaType), FIELD(BusInfo, direction),
               FIELD(BusInfo, channelCount), FIELD(BusInfo, name), FIELD(BusInfo, busType), FIELD(BusInfo, flags)),
        RECORD("Vst::RoutingInfo", RoutingInfo, FIELD(RoutingInfo, mediaType), FIELD(RoutingInfo, busIndex),
               FIELD(RoutingInfo, channel)),
        RECORD("Vst::ProcessSetup", ProcessSetup, FIELD(ProcessSetup, processMode),
               FIELD(ProcessSetup, symbolicSampleSize), FIELD(ProcessSetup, maxSamplesPerBlock),
               FIELD(ProcessSetup, sampleRate)),
        RECORD("Vst::AudioBusBuffers", AudioBusBuffers, FIELD(AudioBusBuffers, numChannels),
               FIELD(AudioBusBuffers, silenceFlags), FIELD(AudioBusBuffers, channelBuffers32)),
        RECORD("Vst::ProcessData", ProcessData, FIELD(ProcessData, processMode),
               FIELD(ProcessData, symbolicSampleSize), FIELD(ProcessData, numSamples), FIELD(ProcessData, numInputs),
               FIELD(ProcessData, numOutputs), FIELD(ProcessData, inputs), FIELD(ProcessData, outputs),
               FIELD(ProcessData, inputParameterChanges), FIELD(ProcessData, outputParameterChanges),
               FIELD(ProcessData, inputEvents), FIELD(ProcessData, outputEvents), FIELD(ProcessData, processContext)),
        RECORD("Vst::ParameterInfo", ParameterInfo, FIELD(ParameterInfo, id), FIELD(ParameterInfo, title),
               FIELD(ParameterInfo, shortTitle), FIELD(ParameterInfo, units), FIELD(ParameterInfo, stepCount),
               FIELD(ParameterInfo, defaultNormalizedValue), FIELD(ParameterInfo, unitId),
               FIELD(ParameterInfo, flags)),
        RECORD("Vst::FrameRate", FrameRate, FIELD(FrameRate, framesPerSecond), FIELD(FrameRate, flags)),
        RECORD("Vst::Chord", Chord, FIELD(Chord, keyNote), FIELD(Chord, rootNote), FIELD(Chord, chordMask)),
        RECORD("Vst::ProcessContext", ProcessContext, FIELD(ProcessContext, state), FIELD(ProcessContext, sampleRate),
               FIELD(ProcessContext, projectTimeSamples), FIELD(ProcessContext, systemTime),
               FIELD(ProcessContext, continousTimeSamples), FIELD(ProcessContext, projectTimeMusic),
               FIELD(ProcessContext, barPositionMusic), FIELD(ProcessContext, cycleStartMusic),
               FIELD(ProcessContext, cycleEndMusic), FIELD(ProcessContext, tempo),
               FIELD(ProcessContext, timeSigNumerator), FIELD(ProcessContext, timeSigDenominator),
               FIELD(ProcessContext, chord), FIELD(ProcessContext, smpteOffsetSubframes),
               FIELD(ProcessContext, frameRate), FIELD(ProcessContext, samplesToNextClock)),
        RECORD("Vst::NoteOnEvent", NoteOnEvent, FIELD(NoteOnEvent, channel), FIELD(NoteOnEvent, pitch),
               FIELD(NoteOnEvent, tuning), FIELD(NoteOnEvent, velocity), FIELD(NoteOnEvent, length),
               FIELD(NoteOnEvent, noteId)),
        RECORD("Vst::NoteOffEvent", NoteOffEvent, FIELD(NoteOffEvent, channel), FIELD(NoteOffEvent, pitch),
               FIELD(NoteOffEvent, velocity), FIELD(NoteOffEvent, noteId), FIELD(NoteOffEvent, tuning)),
        RECORD("Vst::DataEvent", DataEvent, FIELD(DataEvent, size), FIELD(DataEvent, type), FIELD(DataEvent, bytes)),
        RECORD("Vst::Event", Event, FIELD(Event, busIndex), FIELD(Event, sampleOffset), FIELD(Event, ppqPosition),
               FIELD(Event, flags), FIELD(Event, type), Field{"noteOn", offsetof(vabi::Event, noteOn), 24}),
    };
}

// Records are passed to and from plug-ins as raw memory, so both sides must agree on each byte. A
// field at another offset would be read as a different value without any error, which is why the
// layout is compared with measured numbers and not just with the declarations.
TEST(Vst3Abi, RecordLayoutsMatchTheMeasuredTables) {
    const auto& all = table().at("structs");
    for (const auto& rec : records()) {
        SCOPED_TRACE(rec.name);
        ASSERT_TRUE(all.contains(rec.name));
        const auto& t = all.at(rec.name);
        EXPECT_EQ(rec.size, t.at("sizeof").get<std::size_t>());
        EXPECT_EQ(rec.align, t.at("alignof").get<std::size_t>());
        const auto& fields = t.at("fields");
        // Stops the test on a different count, because the loop below uses one index for both
        // lists and would run past the end of the shorter one.
        ASSERT_EQ(rec.fields.size(), fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& f = fields[i];
            // A null name marks the anonymous union in the table. Its members are listed beneath
            // it and need a comparison of their own.
            if (f.at("name").is_null()) {
                // The union: its offset is its members' and its size the widest one's.
                std::size_t widest = 0;
                for (const auto& m : f.at("members")) {
                    // Members of a union share one starting address, so each of them has to report
                    // the same offset as the single entry on our side.
                    EXPECT_EQ(rec.fields[i].offset, m.at("offset").get<std::size_t>());
                    // Starts from 0 and keeps the largest size seen: members of 16, 24 and 20
                    // bytes would give 24.
                    widest = std::max(widest, m.at("size").get<std::size_t>());
                }
                // Compared with the size entered in records() and not with sizeof noteOn, because
                // noteOn need not be the widest member and would then give too small a number.
                EXPECT_EQ(rec.fields[i].size, widest);
                // Skips the named comparison below, where reading the null name as a string would
                // throw.
                continue;
            }
            // Checks the order as well: two fields of equal size that swapped places would keep
            // the same offsets and sizes, and only the names would show it. Comparing with a
            // std::string compares characters, not pointers.
            EXPECT_EQ(rec.fields[i].name, f.at("name").get<std::string>());
            EXPECT_EQ(rec.fields[i].offset, f.at("offset").get<std::size_t>()) << rec.fields[i].name;
            // The size is needed besides the offset. A 4-byte field followed by 4 bytes of padding
            // could grow to 8 bytes without moving the next field or changing the record's size.
            EXPECT_EQ(rec.fields[i].size, f.at("size").get<std::size_t>()) << rec.fields[i].name;
        }
    }
    // These two are arrays and not records, so they are checked by size alone: 128 characters of 2
    // bytes make 256, and an interface id takes 16 bytes.
    EXPECT_EQ(sizeof(vabi::String128), 256u);
    EXPECT_EQ(sizeof(vabi::TUID), 16u);
}

// Covers the plain numbers and texts that cross the boundary, which no layout check would notice:
// a wrong constant has the right type and size and still means something else to the plug-in.
TEST(Vst3Abi, ResultCodesAndConstantsMatch) {
    const auto& r = table().at("tresult").at("values");
    // Each name is listed even where two may share a value, so every spelling is held against the
    // table by itself.
    const std::map<std::string, vabi::tresult> ours = {
        {"kNoInterface", vabi::kNoInterface},       {"kResultOk", vabi::kResultOk},
        {"kResultTrue", vabi::kResultTrue},         {"kResultFalse", vabi::kResultFalse},
        {"kInvalidArgument", vabi::kInvalidArgument}, {"kNotImplemented", vabi::kNotImplemented},
        {"kInternalError", vabi::kInternalError},   {"kNotInitialized", vabi::kNotInitialized},
        {"kOutOfMemory", vabi::kOutOfMemory}};
    // The lookup throws when the table lacks a name, which fails the test instead of skipping the
    // entry.
    for (const auto& [name, value] : ours) EXPECT_EQ(value, r.at(name).get<int>()) << name;

    // Enum constants the host sends, looked up by name wherever the table keeps them.
    const std::map<std::string, long long> constants = {
        {"kAudio", vabi::kAudio},           {"kEvent", vabi::kEvent},
        {"kInput", vabi::kInput},           {"kOutput", vabi::kOutput},
        {"kRealtime", vabi::kRealtime},     {"kSample32", vabi::kSample32},
        {"kSample64", vabi::kSample64},     {"kTempoValid", vabi::kTempoValid},
        {"kTimeSigValid", vabi::kTimeSigValid}, {"kNoteOnEvent", vabi::kNoteOnEvent},
        {"kNoteOffEvent", vabi::kNoteOffEvent}, {"kIsLive", vabi::kIsLive},
        {"kLatencyChanged", vabi::kLatencyChanged}, {"kIsReadOnly", vabi::kIsReadOnly},
        {"kIsHidden", vabi::kIsHidden},     {"kIsBypass", vabi::kIsBypass},
        {"kIBSeekSet", vabi::kIBSeekSet},   {"kIBSeekCur", vabi::kIBSeekCur},
        {"kIBSeekEnd", vabi::kIBSeekEnd},   {"kMono", static_cast<long long>(vabi::kMono)},
        {"kStereo", static_cast<long long>(vabi::kStereo)}};
    // A flat index from name to value, filled from two parts of the table so that the check below
    // need not know where a constant is kept.
    std::map<std::string, long long> found;
    // emplace keeps the first value for a name, so if a name turns up in several groups, the later
    // ones are ignored. Values are held as long long to leave room for 64-bit constants.
    for (const auto& [group, values] : table().at("quick_reference").at("enums").items())
        for (const auto& [name, value] : values.items()) found.emplace(name, value.get<long long>());
    // Speaker arrangements are stored as objects with a "value" inside, unlike the plain numbers
    // above. Entries whose value is not an integer are passed over, since reading them as a number
    // would throw.
    for (const auto& [name, entry] : table().at("numeric_constants").at("Vst::SpeakerArr").items())
        if (entry.at("value").is_number_integer()) found.emplace(name, entry.at("value").get<long long>());
    // Walks our constants and not the table's, so table entries the host does not list here are no
    // failure. Some of these are bit flags used directly: build_info masks with kIsReadOnly,
    // kIsHidden and kIsBypass, and a wrong bit would drop or keep the wrong parameters.
    for (const auto& [name, value] : constants) {
        // Names the constant and stops, because the lookup on the next line would throw without
        // saying which one was missing.
        ASSERT_TRUE(found.contains(name)) << name;
        EXPECT_EQ(value, found.at(name)) << name;
    }
    const auto& quick = table().at("quick_reference");
    // The text has to match exactly: load_bundle skips each class whose category differs from it,
    // so one wrong letter would make bundles look empty.
    EXPECT_EQ(vabi::kVstAudioEffectClass, quick.at("class_categories").at("kVstAudioEffectClass").get<std::string>());
    EXPECT_EQ(vabi::kPlatformTypeX11EmbedWindowID,
              quick.at("platform_types").at("kPlatformTypeX11EmbedWindowID").get<std::string>());
}

}  // namespace

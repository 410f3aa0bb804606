/*
 * Fixes the record layouts, constants and virtual tables through which the host and a separately
 * built plug-in call each other, so the order and width of the declarations are the contract.
 * Control starts at the module's entry points, which lead to a factory; the factory creates
 * components and controllers by 16-byte id, and queryInterface leads from one interface of an
 * object to another. Audio then moves in blocks through IAudioProcessor::process, whose
 * ProcessData ties together buffers, parameter changes, events and transport. Calls also run the
 * other way, into objects the host implements, such as IComponentHandler, IPlugFrame and IRunLoop.
 */
#pragma once
// Our own declarations of the VST3 binary interface (x86-64 and Arm Linux, LP64,
// Itanium C++ ABI, non-COM interface-id byte order). Only what the host uses or
// hands out is declared. The interfaces are classes of pure virtual methods in
// their published slot order and have no virtual destructors: objects are freed
// through `release`, never through `delete` on an interface pointer.
#include <cstdint>

namespace quorvane::vst3_host::abi {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using TBool = uint8;
using tresult = int32;
using FIDString = const char8*;
using TUID = char[16];
using String128 = TChar[128];

using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using Sample32 = float;
using Sample64 = double;
using FileDescriptor = int;
using TimerInterval = uint64;

// Result codes of the non-Windows builds.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
// Same value as kResultOk, so yes is zero and no is one. Compare a yes-or-no answer with
// kResultTrue; used directly as a condition it reads backwards.
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An interface id in memory: each of the four words most significant byte first.
struct Iid {
    // Wrapping the array in a struct lets an id be returned by value and kept as a constexpr
    // member, which a bare array cannot do.
    unsigned char bytes[16];
};
// Shifts by 24, 16, 8 and 0 take each word apart from the top: 0x22888DDB is stored as 22 88 8D
// DB. Because it works on values, the result does not depend on the machine's byte order.
constexpr Iid make_iid(uint32 a, uint32 b, uint32 c, uint32 d) {
    Iid id{};
    const uint32 w[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) id.bytes[i * 4 + k] = static_cast<unsigned char>(w[i] >> (24 - 8 * k));
    return id;
}

// Plain data records (natural layout; the 16-byte packing the published
// interface asks for changes nothing on 64-bit systems).
struct PFactoryInfo {
    // The text sits inside the record rather than behind pointers, so the array lengths are part
    // of the layout: 64 + 256 + 128 puts flags at offset 448.
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

struct PClassInfo {
    // Sixteen raw bytes, not text: they may contain zeros and have no terminator.
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// Starts with the same four fields at the same offsets as PClassInfo; the additions begin at
// offset 116.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Holds edges, not a size: the width is right - left and the height bottom - top.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // 128 UTF-16 units, so 256 bytes in place, which puts busType at offset 268.
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    // The three integers before it end at 12; alignment moves this to offset 16 and makes the
    // record 24 bytes.
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, with channel 0 in the lowest bit. Four bytes of padding precede it.
    uint64 silenceFlags;
    // Nothing in this record says which pointer is valid. That follows from symbolicSampleSize in
    // the ProcessData that refers to it.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct ProcessContext {
    // Bits that say which of the fields below carry meaning: tempo counts only with kTempoValid
    // set, and the time signature only with kTimeSigValid.
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Number of steps, not of states: 0 is continuous, 1 is a switch with two states.
    int32 stepCount;
    // Normalized to 0..1, whatever range the plug-in displays.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// tuning comes before velocity here but after noteId in NoteOffEvent, so the two records cannot be
// filled through one common layout.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;
    // Points at data outside the event, so copying an Event does not copy these bytes.
    const uint8* bytes;
};

// The union starts at offset 24 and takes 24 bytes, making 48 in all. The size matters because the
// other side of the interface may write a whole event through a pointer to one.
struct Event {
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    // Selects the union member: kNoteOnEvent means noteOn and kNoteOffEvent means noteOff.
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        uint8 raw[24];  // the widest member of the published union
    };
};

// ProcessData holds only pointers to these, so a forward declaration is enough until the
// interfaces are defined below.
class IParameterChanges;
class IEventList;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // Length of this block in samples per channel, at most the maxSamplesPerBlock given to
    // setupProcessing.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // An array of numInputs entries, one per bus rather than one per channel; outputs is laid out
    // the same way.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Constants the host uses.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr int32 kRealtime = 0;
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;
// An arrangement has one bit per speaker, so the number of set bits is the channel count: one bit
// here, two in kStereo.
inline constexpr SpeakerArrangement kMono = 0x80000;
inline constexpr SpeakerArrangement kStereo = 3;
inline constexpr uint32 kTempoValid = 1u << 10;
inline constexpr uint32 kTimeSigValid = 1u << 13;
inline constexpr uint16 kNoteOnEvent = 0;
inline constexpr uint16 kNoteOffEvent = 1;
inline constexpr uint16 kIsLive = 1;
// A bit in the flags of restartComponent. Other bits may be set with it, so test it with a mask,
// not for equality.
inline constexpr int32 kLatencyChanged = 8;
// This and the next two are bits of ParameterInfo::flags and can be combined.
inline constexpr int32 kIsReadOnly = 1 << 1;
inline constexpr int32 kIsHidden = 1 << 4;
inline constexpr int32 kIsBypass = 1 << 16;
inline constexpr int32 kIBSeekSet = 0;
inline constexpr int32 kIBSeekCur = 1;
inline constexpr int32 kIBSeekEnd = 2;
// Compared by content with the category of a class record, since the plug-in's copy of the text
// has another address.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kEditor = "editor";
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// Interfaces, each with its id.
class FUnknown {
public:
    // Derived interfaces declare their own iid, which hides this one, so T::iid names the
    // interface T itself. An interface added without an id would silently take its base's.
    static constexpr Iid iid = make_iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
    // The array parameter is really a pointer, so the compiler does not check that 16 bytes are
    // there. On success the caller owns a reference to *obj and must release it.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
};

class IBStream : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
    // Counts are 32-bit although positions are 64-bit, so larger data has to be moved in several
    // calls. The actual count comes back separately from the result code.
    virtual tresult read(void* buffer, int32 num_bytes, int32* num_read) = 0;
    virtual tresult write(void* buffer, int32 num_bytes, int32* num_written) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};

class IPluginBase : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
    // The context is the host's own object; the plug-in can query it for IHostApplication. A
    // successful call is paired with terminate before the last release.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

class IPluginFactory : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both ids are raw 16-byte values in spite of the string type. Pass them through iid_text and
    // never measure or copy them as text.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
public:
    static constexpr Iid iid = make_iid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    // Sits in slot 7, after three slots of FUnknown and four of IPluginFactory. A factory that
    // does not answer for this iid may have nothing there, so query before calling.
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // With kPlatformTypeX11EmbedWindowID, parent carries the window's number as a pointer value;
    // it is not the address of a variable.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 key_code, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 key_code, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* size) = 0;
    virtual tresult onFocus(TBool state) = 0;
    // Call this before attached: on Linux the editor reaches the host's IRunLoop by querying the
    // frame.
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // In and out: the view may change the rectangle to the nearest size it accepts.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
    // The plug-in calls this to ask for a new size; the host resizes its window and then tells the
    // view through onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* new_size) = 0;
};

// The run loop a Linux host lends to plug-in editors.
class IEventHandler : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
    virtual void onFDIsSet(FileDescriptor fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
    virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Names only the handler, so the host has to find the descriptor from its own records.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

class IComponent : public IPluginBase {
public:
    static constexpr Iid iid = make_iid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    // Writes 16 raw bytes, the class id to hand to the factory's createInstance for a separate
    // controller.
    virtual tresult getControllerClassId(TUID class_id) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo* in_info, RoutingInfo* out_info) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    // Comes after setupProcessing and the bus calls, and before setProcessing. Shutting down goes
    // the other way: processing off first, then inactive.
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

class IAudioProcessor : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
    // One speaker mask per bus: a single stereo input is an array holding 3, with num_ins equal to
    // 1.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                                       int32 num_outs) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolic_sample_size) = 0;
    // Returns the value itself, not a result code. It is worth reading again when the plug-in
    // reports kLatencyChanged.
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData* data) = 0;
    virtual uint32 getTailSamples() = 0;
};

class IComponentHandler : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
    // Called by the plug-in on the host. beginEdit and endEdit bracket the performEdit calls of
    // one gesture, so that it can be recorded as a single change.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue value_normalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

class IEditController : public IPluginBase {
public:
    static constexpr Iid iid = make_iid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
    // Takes the state written by the component's getState, which keeps a separate controller in
    // step; setState below is for the controller's own data.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 index, ParameterInfo* info) = 0;
    // The text buffer arrives without a length, so the caller must supply room for a full
    // String128.
    virtual tresult getParamStringByValue(ParamID id, ParamValue value_normalized, TChar* string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue* value_normalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue value_normalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plain) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // Returns the view directly, with a reference the caller must release, or null when there is
    // no editor. kEditor is the name to ask for.
    virtual IPlugView* createView(FIDString name) = 0;
};

class IEventList : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event* e) = 0;
    virtual tresult addEvent(Event* e) = 0;
};

class IAttributeList : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
    using AttrID = const char*;
    virtual tresult setInt(AttrID id, int64 value) = 0;
    // Reference parameters travel as addresses in this ABI, so value occupies the same place as a
    // pointer would.
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size is in bytes, not characters: a String128 buffer is 256.
    virtual tresult getString(AttrID id, TChar* string, uint32 size_in_bytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 size_in_bytes) = 0;
    // Hands back a pointer and a size instead of filling a caller's buffer, unlike getString.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& size_in_bytes) = 0;
};

class IMessage : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};

class IConnectionPoint : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
    // Links one direction only, so joining a component and a controller takes a call on each side.
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

class IHostApplication : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
    virtual tresult getName(TChar* name) = 0;
    // Here, too, the char pointers are 16-byte ids, not strings.
    virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;
};

class IParamValueQueue : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // The offset counts samples from the start of the current block.
    virtual tresult getPoint(int32 index, int32* sample_offset, ParamValue* value) = 0;
    virtual tresult addPoint(int32 sample_offset, ParamValue value, int32* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    static constexpr Iid iid = make_iid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // The id is passed by address, while the queue's position comes back through index.
    virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) = 0;
};

// The module's exported entry points (Linux form).
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// Compares 16 bytes with no stop at zero, which matters because ids contain zeros: FUnknown's
// begins with eight of them. The caller must supply 16 readable bytes; alignment does not matter.
inline bool iid_equal(const void* a, const Iid& b) noexcept {
    const auto* p = static_cast<const unsigned char*>(a);
    for (int i = 0; i < 16; ++i)
        if (p[i] != b.bytes[i]) return false;
    return true;
}
// Changes only the type, for calls that want an FIDString. The result has no terminator and points
// into id, so it must not outlive it; the static iid members meet that.
inline FIDString iid_text(const Iid& id) noexcept { return reinterpret_cast<FIDString>(id.bytes); }

}  // namespace quorvane::vst3_host::abi

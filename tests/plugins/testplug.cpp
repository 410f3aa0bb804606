// A small VST3 test plug-in over the host's own interface declarations. One
// source, built into several bundles: TESTPLUG_MODE picks what the module does
// (a gain effect with a separate controller, an instrument, failing entry
// points, classes that fail one step each, exceptions, garbage, a crash).
// Every call of interest is written to a log that tests read through
// testplug_log (found with dlopen(RTLD_NOLOAD) on the loaded binary).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst3-host/abi.h"

#include <cstdlib>
#ifdef TESTPLUG_X11
// Last: the X headers define macros (None, Bool, Status) that clash with others.
#include <X11/Xlib.h>
#endif

using namespace quorvane::vst3_host::abi;

// Plays the plug-in side of a VST3 session and records what the host does to it. The host enters
// through ModuleEntry and GetPluginFactory, reads the class list, and has createInstance build a
// component and then its controller. A failing step travels in the last byte of the class id, so
// component and controller fail by the same number. These are macros because the preprocessor
// compares them too; enumerators would all count as 0 in an #if.
#define MODE_GAIN 0
#define MODE_INSTRUMENT 1
#define MODE_ENTRY_FAIL 2
#define MODE_NO_FACTORY 3
#define MODE_NULL_FACTORY 4
#define MODE_STEPS 5
#define MODE_THROW 6
#define MODE_CRASH 7
#define MODE_GARBAGE 8
#define MODE_SLOW_ENTRY 9

#ifndef TESTPLUG_MODE
// Without build settings the module is the gain effect, so a bundle defines just what differs from
// it.
#define TESTPLUG_MODE MODE_GAIN
#endif
#ifndef TESTPLUG_NAME
#define TESTPLUG_NAME "Test Gain"
#endif
// The first class-id byte tells bundles apart; the last names the failing step.
#ifndef TESTPLUG_ID
#define TESTPLUG_ID 0x10
#endif

namespace {

// Guards g_log. The host may call in from an audio thread while the test thread reads and clears
// the text.
std::mutex g_log_mutex;
std::string g_log;
std::atomic<bool> g_quiet{false};  // no logging (which allocates) while a test counts allocations
std::atomic<bool> g_entry_released{false};  // the slow entry point's wait is over

// Appends one line per call. The quiet flag stops the append and the lock, but the caller has
// built its argument by then, and that may allocate; this is why process turns to quiet_process
// before it makes any text.
void note(const std::string& line) {
    if (g_quiet.load()) return;
    std::lock_guard lock(g_log_mutex);
    g_log += line;
    g_log += '\n';
}

// The values 1 to 9 are part of the class ids that the steps bundle lists, so renumbering them
// changes which class fails where. kGarbage is not listed there: createInstance passes it to the
// component itself.
enum Step : int {
    kNone = 0,
    kFailCreate = 1,
    kFailInitialize = 2,
    kNoProcessor = 3,
    kFailControllerInit = 4,
    kFailSampleSize = 5,
    kFailSetup = 6,
    kFailActive = 7,
    kFailProcess = 8,
    kRefuseArrangements = 9,
    kGarbage = 10,  // out-of-range counts, unterminated texts, NaNs
};

// An array inside a struct, so that an id can be returned and stored by value.
struct Cid {
    char bytes[16];
};
// Builds the 16 raw bytes of a class id. With TESTPLUG_ID 0x10, kind 1 and step 4 it gives 10, A1
// to AD, 01, 04. createInstance reads bytes 0, 14 and 15 back, so both must keep the same layout.
Cid make_cid(unsigned char kind, unsigned char step) {
    Cid c{};
    c.bytes[0] = static_cast<char>(TESTPLUG_ID);
    for (int i = 1; i < 14; ++i) c.bytes[i] = static_cast<char>(0xA0 + i);
    c.bytes[14] = static_cast<char>(kind);  // 1 = component, 2 = controller
    c.bytes[15] = static_cast<char>(step);
    return c;
}

// Clears the whole field first and copies at most size - 1 characters, so the text ends in a zero
// even when it is cut. The size must be at least 1.
void copy_text(char* dst, std::size_t size, const char* text) {
    std::memset(dst, 0, size);
    std::strncpy(dst, text, size - 1);
}

// Widens each char to one 16-bit unit, which is right for ASCII text only. The target must be a
// whole String128, since all of it is cleared; stopping at 127 characters keeps the last unit
// zero.
void copy_text16(TChar* dst, const char* text) {
    std::memset(dst, 0, sizeof(String128));
    for (int i = 0; text[i] && i < 127; ++i) dst[i] = static_cast<TChar>(text[i]);
}

bool same_iid(const void* a, const Iid& b) { return iid_equal(a, b); }

// Parameters of the gain effect's controller.
struct ParamDef {
    ParamID id;
    const char* title;
    const char* units;
    // 0 means a continuous parameter; otherwise the number of steps, one less than the number of
    // values: 1 is a switch, 3 gives four choices.
    int32 steps;
    // Normalised, 0 to 1, not in the plain unit: 0.5 for Gain is a factor of 1.
    double def;
    int32 flags;
};
// The row number is also the index into Controller::values_, while ids start at 1, so id 4 sits at
// index 3. Gain has to stay in the first row, because setComponentState writes values_[0]. Some
// rows are edge cases for the host: a switch whose default is halfway (5), a hidden one (6), a
// read-only one (7) and one with no title (8).
constexpr ParamDef kParams[] = {
    {1, "Gain", "", 0, 0.5, 1},
    {2, "Bypass", "", 1, 0.0, kIsBypass},
    {3, "Mode", "", 3, 0.0, 1},
    {4, "Freq", "Hz", 0, 0.5, 1},
    {5, "Enable", "", 1, 0.5, 1},
    {6, "Hidden", "", 0, 0.0, kIsHidden},
    {7, "Meter", "", 0, 0.0, kIsReadOnly},
    {8, "", "%", 0, 0.25, 1},
};
constexpr int kParamCount = sizeof(kParams) / sizeof(kParams[0]);
// Indexed by the rounded plain value of parameter 3. The entry at index 2 keeps the later label in
// place but is not handed out by getParamStringByValue.
const char* const kModeLabels[] = {"Soft", "Hard", "Fold", "Clip"};

double plain_of(ParamID id, double n) {
    if (id == 1) return n * 2.0;                      // linear gain 0..2
    if (id == 4) return 20.0 * std::pow(1000.0, n);   // 20..20000 Hz, geometric
    if (id == 3) return std::round(n * 3.0);
    return n;
}
// The inverse of plain_of. A frequency of zero or less has no logarithm and becomes 0. Mode does
// not return to where it began: 0.4 becomes plain 1, which comes back as 1/3.
double normalized_of(ParamID id, double v) {
    if (id == 1) return v / 2.0;
    if (id == 4) return v > 0 ? std::log(v / 20.0) / std::log(1000.0) : 0.0;
    if (id == 3) return v / 3.0;
    return v;
}

// Reference count shared by the objects here. It starts at 1, the reference of whoever called new,
// so a creator that hands the object on through queryInterface must still release its own.
template <class T>
struct Counted {
    std::atomic<uint32> count{1};
    uint32 add() { return ++count; }
    uint32 sub(T* self) {
        // The result is kept in a local because the count is a member of the object and is gone
        // after the delete.
        const uint32 n = --count;
        if (n == 0) delete self;
        return n;
    }
};

// ---- editor view

// The editor's timer, served by the host's run loop.
class Timer final : public ITimerHandler {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (same_iid(iid, FUnknown::iid) || same_iid(iid, ITimerHandler::iid)) {
            // A successful query gives the caller a reference of its own, to be released by the
            // caller.
            addRef();
            *obj = static_cast<ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return c_.add(); }
    uint32 release() override { return c_.sub(this); }
    void onTimer() override { note("timer"); }

private:
    friend struct Counted<Timer>;
    Counted<Timer> c_;
};

// The editor. The frame has to be set before attached, which asks it for the run loop; removed
// then gives back what attached took, and the last release deletes the view.
class View final : public IPlugView {
public:
    explicit View(ViewRect size) : size_(size) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (same_iid(iid, FUnknown::iid) || same_iid(iid, IPlugView::iid)) {
            addRef();
            *obj = static_cast<IPlugView*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return c_.add(); }
    uint32 release() override {
        // A count of 1 means this release is the last. The line is written before sub, since the
        // object may not be touched after it.
        if (c_.count == 1) note("view released");
        return c_.sub(this);
    }
    tresult isPlatformTypeSupported(FIDString type) override {
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
    }
    tresult attached(void* parent, FIDString) override {
        // Writes the parent as a decimal number, so a test can compare it with the window handle
        // it passed in.
        note("view attached " + std::to_string(reinterpret_cast<std::uintptr_t>(parent)));
        draw_into(parent);
        void* loop = nullptr;
        // The run loop is optional: with no frame, or a frame that does not offer one, the view
        // attaches without a timer. The reference from this query is kept in loop_ until removed.
        if (frame_ && frame_->queryInterface(iid_text(IRunLoop::iid), &loop) == kResultOk && loop) {
            loop_ = static_cast<IRunLoop*>(loop);
            // The view holds the timer's first reference itself, so the timer lives at least until
            // removed, whatever the run loop keeps.
            timer_ = new Timer();
            // The interval is in milliseconds. Each call adds a "timer" line to the log, which
            // shows that the host serves its run loop.
            loop_->registerTimer(timer_, 5);
        }
        return parent ? kResultOk : kResultFalse;
    }
    tresult removed() override {
        note("view removed");
        undraw();
        if (loop_) {
            // The timer is unregistered before the view's reference to it goes, so the loop is not
            // left calling a deleted object. The loop is released last because unregistering needs
            // it, and clearing both pointers makes a second removed harmless.
            loop_->unregisterTimer(timer_);
            timer_->release();
            loop_->release();
            loop_ = nullptr;
            timer_ = nullptr;
        }
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultOk; }
    tresult onKeyDown(char16, int16, int16) override { return kResultOk; }
    tresult onKeyUp(char16, int16, int16) override { return kResultOk; }
    tresult getSize(ViewRect* r) override {
        *r = size_;
        return kResultOk;
    }
    tresult onSize(ViewRect* r) override {
        // Logs width and height, not the edges: {0, 0, 320, 200} is written as 320x200.
        note("view onSize " + std::to_string(r->right - r->left) + "x" + std::to_string(r->bottom - r->top));
        size_ = *r;
#ifdef TESTPLUG_X11
        if (child_) {
            // X11 refuses a window with a side of 0, so an empty or inverted rectangle becomes at
            // least 1 by 1.
            XResizeWindow(display_, child_, static_cast<unsigned>(std::max(1, r->right - r->left)),
                          static_cast<unsigned>(std::max(1, r->bottom - r->top)));
            // Xlib keeps requests in a buffer, and no event loop here would send them, so they are
            // pushed out at once.
            XFlush(display_);
        }
#endif
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override {
        note(frame ? "view setFrame" : "view setFrame null");
        // The new frame is taken before the old one is released. In the other order, setting the
        // same frame again could delete it in between. Null drops the frame.
        if (frame) frame->addRef();
        if (frame_) frame_->release();
        frame_ = frame;
        return kResultOk;
    }
    tresult canResize() override { return kResultOk; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultOk; }

    // Asks the host for a new size, as a resizing editor does.
    void request(int w, int h) {
        // Only asks. size_ stays as it was until the host answers with onSize, and without a frame
        // the request goes nowhere.
        ViewRect r{0, 0, w, h};
        if (frame_) frame_->resizeView(this, &r);
    }

private:
    // Not public, so a view ends through release and not by a plain delete. It undraws again for a
    // host that releases the view without calling removed; after removed there is nothing left to
    // undo.
    ~View() {
        undraw();
        if (frame_) frame_->release();
    }
    // With QUORVANE_TESTPLUG_X11 set (only where the parent is a real X11
    // window), the editor is a child window of one colour, (17, 136, 204),
    // painted by the server as its background: plain Xlib, no drawing loop.
    void draw_into(void* parent) {
#ifdef TESTPLUG_X11
        // A test may pass a made-up number as the parent, which Xlib must not be given; hence the
        // variable. A child that already exists is kept rather than made twice.
        if (!parent || !std::getenv("QUORVANE_TESTPLUG_X11") || child_) return;
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        // The parent pointer carries an X11 window id, not an address, so it is turned back into
        // an integer and never followed.
        child_ = XCreateSimpleWindow(display_, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(parent)), 0, 0,
                                     static_cast<unsigned>(std::max(1, size_.right - size_.left)),
                                     static_cast<unsigned>(std::max(1, size_.bottom - size_.top)), 0, 0, 0x1188CC);
        XMapWindow(display_, child_);
        XFlush(display_);
#else
        (void)parent;
#endif
    }
    void undraw() {
#ifdef TESTPLUG_X11
        if (!display_) return;
        // The window goes before the connection it was made on. Both members are then cleared, so
        // that removed and the destructor can each call this.
        if (child_) XDestroyWindow(display_, child_);
        XCloseDisplay(display_);
        display_ = nullptr;
        child_ = 0;
#endif
    }
    // Lets Counted reach the private destructor.
    friend struct Counted<View>;
    Counted<View> c_;
    ViewRect size_;
    IPlugFrame* frame_ = nullptr;
    IRunLoop* loop_ = nullptr;
    Timer* timer_ = nullptr;
#ifdef TESTPLUG_X11
    Display* display_ = nullptr;
    ::Window child_ = 0;
#endif
};

// The newest view, for testplug_resize. It holds no reference, so the view must still be alive
// when a test uses it.
std::atomic<View*> g_last_view{nullptr};

// ---- edit controller (separate object for the gain effect)

class Controller : public IEditController, public IConnectionPoint {
public:
    // Fills values_ in table order with the normalised defaults, so the controller has an answer
    // before any state arrives.
    explicit Controller(int step) : step_(step) {
        for (int i = 0; i < kParamCount; ++i) values_[i] = kParams[i].def;
    }
    tresult queryInterface(const TUID iid, void** obj) override {
        // The class inherits FUnknown through two bases. Answering FUnknown with the same base
        // each time gives the object one identity, which callers may compare by pointer.
        if (same_iid(iid, FUnknown::iid) || same_iid(iid, IEditController::iid) || same_iid(iid, IPluginBase::iid)) {
            addRef();
            *obj = static_cast<IEditController*>(this);
            return kResultOk;
        }
        // The second base sits at another address inside the object, so the cast has to happen
        // before the pointer becomes void.
        if (same_iid(iid, IConnectionPoint::iid)) {
            addRef();
            *obj = static_cast<IConnectionPoint*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return c_.add(); }
    uint32 release() override {
        if (c_.count == 1) note("controller released");
        return c_.sub(this);
    }
    tresult initialize(FUnknown*) override {
        note("controller initialize");
        // Reached through the component: getControllerClassId copies its own step into the
        // controller's id, so component step 4 leads to a controller that fails here. The call is
        // logged first.
        return step_ == kFailControllerInit ? kResultFalse : kResultOk;
    }
    tresult terminate() override {
        note("controller terminate");
        return kResultOk;
    }
    tresult connect(IConnectionPoint*) override {
        note("controller connect");
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override {
        note("controller disconnect");
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

    tresult setComponentState(IBStream* s) override {
        double g = 0;
        int32 n = 0;
        // The component's state is one raw double, the gain, in the machine's byte order. A
        // shorter stream leaves the gain as it was, and the log gives the number of bytes read, 8
        // for a whole state.
        if (s->read(&g, sizeof g, &n) == kResultOk && n == sizeof g) values_[0] = g;
        note("controller setComponentState " + std::to_string(n));
        return kResultOk;
    }
    tresult setState(IBStream* s) override {
        char buf[64] = {};
        int32 n = 0;
        // Reads at most 63 bytes of the 64. The text is then made from the count n, so it needs no
        // ending zero in the stream.
        s->read(buf, sizeof buf - 1, &n);
        note("controller setState " + std::string(buf, static_cast<std::size_t>(n)));
        return kResultOk;
    }
    tresult getState(IBStream* s) override {
        const char text[] = "ctl-state";
        int32 n = 0;
        // Nine characters, without the ending zero, so a host that hands them back makes setState
        // log "ctl-state". The cast is there because write takes a pointer to non-const data.
        return s->write(const_cast<char*>(text), 9, &n);
    }
    int32 getParameterCount() override { return step_ == kGarbage ? 5000 : kParamCount; }
    tresult getParameterInfo(int32 index, ParameterInfo* info) override {
        if (step_ == kGarbage) {
            // The index serves as the id, so the ids at least are distinct. The claimed count is
            // 5000, far above the real table.
            info->id = static_cast<ParamID>(index);
            for (auto& c : info->title) c = u'y';  // no terminating zero
            for (auto& c : info->units) c = u'z';
            info->stepCount = -5;
            // Neither value fits the range 0 to 1: odd indexes give a NaN, even ones 1.5.
            info->defaultNormalizedValue = index % 2 ? std::nan("") : 1.5;
            info->flags = 0;
            // Refuses indexes 999, 1999, 2999, 3999 and 4999, so the host meets gaps in the list
            // as well as bad entries.
            return index % 1000 == 999 ? kResultFalse : kResultOk;
        }
        if (index < 0 || index >= kParamCount) return kInvalidArgument;
        const auto& p = kParams[index];
        info->id = p.id;
        copy_text16(info->title, p.title);
        copy_text16(info->shortTitle, p.title);
        copy_text16(info->units, p.units);
        info->stepCount = p.steps;
        info->defaultNormalizedValue = p.def;
        info->unitId = 0;
        info->flags = p.flags;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID id, ParamValue n, TChar* out) override {
        if (id != 3) return kResultFalse;
        // 0.3 rounds to index 1, "Hard", and 1.0 to index 3, "Clip". The value must lie between 0
        // and 1, since the index is used as it is.
        const int i = static_cast<int>(std::round(n * 3.0));
        if (i == 2) return kResultFalse;  // one label missing: the host writes the index
        copy_text16(out, kModeLabels[i]);
        return kResultOk;
    }
    tresult getParamValueByString(ParamID, TChar*, ParamValue*) override { return kResultFalse; }
    ParamValue normalizedParamToPlain(ParamID id, ParamValue n) override {
        return step_ == kGarbage ? std::nan("") : plain_of(id, n);
    }
    ParamValue plainParamToNormalized(ParamID id, ParamValue v) override { return normalized_of(id, v); }
    ParamValue getParamNormalized(ParamID id) override {
        // Ids are not indexes, so the table is searched. An id that is not in it reads as 0.
        for (int i = 0; i < kParamCount; ++i)
            if (kParams[i].id == id) return values_[i];
        return 0.0;
    }
    tresult setParamNormalized(ParamID id, ParamValue v) override {
        // The value is written with six decimals, such as "1 0.250000". An unknown id is logged
        // and accepted but changes no value.
        note("controller setParamNormalized " + std::to_string(id) + " " + std::to_string(v));
        for (int i = 0; i < kParamCount; ++i)
            if (kParams[i].id == id) values_[i] = v;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* h) override {
        note(h ? "controller setComponentHandler" : "controller setComponentHandler null");
        // Same order as in View::setFrame, for the same reason: the handler may be the one already
        // held.
        if (h) h->addRef();
        if (handler_) handler_->release();
        handler_ = h;
        return kResultOk;
    }
    IPlugView* createView(FIDString name) override {
        if (std::strcmp(name, kEditor) != 0) return nullptr;
        // The caller gets the view's first reference. Any name but the standard editor's gives no
        // view.
        auto* v = new View(ViewRect{0, 0, 320, 200});
        g_last_view.store(v);
        note("createView");
        return v;
    }

    // Public because testplug_edit and testplug_restart call the host through it.
    IComponentHandler* handler_ = nullptr;

protected:
    // Lets go of a handler that the host did not clear with a null setComponentHandler.
    virtual ~Controller() {
        if (handler_) handler_->release();
    }
    friend struct Counted<Controller>;
    Counted<Controller> c_;
    int step_;
    double values_[kParamCount];
};

// The newest controller, for testplug_edit and testplug_restart. It holds no reference, so those
// calls need a controller that is still alive.
std::atomic<Controller*> g_last_controller{nullptr};

// ---- component and processor

class Component : public IComponent, public IAudioProcessor, public IConnectionPoint {
public:
    explicit Component(int step) : step_(step) {}

    tresult queryInterface(const TUID iid, void** obj) override {
        if (TESTPLUG_MODE == MODE_THROW && step_ == kFailCreate) throw std::runtime_error("query");
        if (same_iid(iid, FUnknown::iid) || same_iid(iid, IComponent::iid) || same_iid(iid, IPluginBase::iid)) {
            addRef();
            *obj = static_cast<IComponent*>(this);
            return kResultOk;
        }
        // With kNoProcessor this query falls through to the refusal at the end, so the object is a
        // component that cannot process audio.
        if (same_iid(iid, IAudioProcessor::iid) && step_ != kNoProcessor) {
            addRef();
            *obj = static_cast<IAudioProcessor*>(this);
            return kResultOk;
        }
        if (same_iid(iid, IConnectionPoint::iid)) {
            addRef();
            *obj = static_cast<IConnectionPoint*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return c_.add(); }
    uint32 release() override {
        if (c_.count == 1) note("component released");
        return c_.sub(this);
    }
    tresult initialize(FUnknown* context) override {
        note("component initialize");
        if (context) {
            void* app = nullptr;
            // A host context without IHostApplication is accepted; then no name is logged. The
            // reference from the query is released once the name is read.
            if (context->queryInterface(iid_text(IHostApplication::iid), &app) == kResultOk) {
                String128 name{};
                static_cast<IHostApplication*>(app)->getName(name);
                std::string text;
                // Narrows each 16-bit unit to a char, which keeps ASCII names readable, and stops
                // at the first zero.
                for (int i = 0; name[i]; ++i) text += static_cast<char>(name[i]);
                note("host name " + text);
                static_cast<IHostApplication*>(app)->release();
            }
        }
        return step_ == kFailInitialize ? kResultFalse : kResultOk;
    }
    tresult terminate() override {
        note("component terminate");
        return kResultOk;
    }
    tresult getControllerClassId(TUID id) override {
        // Gives the controller the component's own step: component 01 04 leads to controller 02
        // 04. This is how steps that fail in the controller, and kGarbage, get there.
        const Cid c = make_cid(2, static_cast<unsigned char>(step_));
        std::memcpy(id, c.bytes, 16);
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kResultOk; }
    int32 getBusCount(MediaType type, BusDirection dir) override {
        // A negative count of inputs and more outputs than the effect really has, to see that the
        // host checks both ends.
        if (step_ == kGarbage) return type == kAudio ? (dir == kInput ? -3 : 20) : 0;
        // Notes come in through one event input, which only the instrument has. It has no audio
        // input, and both kinds have one audio output.
        if (type == kEvent) return dir == kInput && instrument() ? 1 : 0;
        if (dir == kInput) return instrument() ? 0 : 1;
        return 1;
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) override {
        if ((index != 0 && step_ != kGarbage) || type != kAudio) return kInvalidArgument;
        bus->mediaType = type;
        bus->direction = dir;
        // The class that refuses arrangements has one channel, so a host that falls back to the
        // plug-in's own layout must cope with mono. The garbage class claims 128.
        bus->channelCount = step_ == kRefuseArrangements ? 1 : step_ == kGarbage ? 128 : 2;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kResultFalse; }
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override {
        note("activateBus " + std::to_string(type) + " " + std::to_string(dir) + " " + std::to_string(index) + " " +
             std::to_string(state));
        return kResultOk;
    }
    tresult setActive(TBool state) override {
        note("setActive " + std::to_string(state));
        // Only switching on fails. Switching off still succeeds, so the host can clean up after
        // the failure.
        return state && step_ == kFailActive ? kResultFalse : kResultOk;
    }
    tresult setState(IBStream* s) override {
        double g = 0;
        int32 n = 0;
        s->read(&g, sizeof g, &n);
        note("component setState " + std::to_string(n));
        // Anything shorter than a whole double is refused and the gain stays. The controller's
        // setComponentState accepts the same short stream, so the two differ on bad data.
        if (n != sizeof g) return kResultFalse;
        gain_ = g;
        return kResultOk;
    }
    tresult getState(IBStream* s) override {
        if (TESTPLUG_MODE == MODE_THROW) throw std::runtime_error("state");
        int32 n = 0;
        // Eight raw bytes of the normalised gain, the form that both setState and the controller's
        // setComponentState read.
        return s->write(&gain_, sizeof gain_, &n);
    }

    tresult setBusArrangements(SpeakerArrangement* ins, int32 num_ins, SpeakerArrangement* outs,
                               int32 num_outs) override {
        // The line is written before any refusal, so the log shows each layout the host tried, not
        // just the accepted one.
        std::string line = "setBusArrangements";
        for (int32 i = 0; i < num_ins; ++i) line += " in" + std::to_string(ins[i]);
        for (int32 i = 0; i < num_outs; ++i) line += " out" + std::to_string(outs[i]);
        note(line);
        if (step_ == kRefuseArrangements) return kResultFalse;
        // The instrument turns mono down and keeps its earlier layout, so the host has to come
        // back with another.
        if (instrument() && num_outs > 0 && outs[0] == kMono) return kResultFalse;  // stereo only
        // Only the first bus on each side is kept, as there is never more than one outside the
        // garbage class.
        if (num_outs > 0) out_arr_ = outs[0];
        if (num_ins > 0) in_arr_ = ins[0];
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) override {
        if (step_ == kRefuseArrangements || step_ == kGarbage || index != 0) return kResultFalse;
        *arr = dir == kInput ? in_arr_ : out_arr_;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) override {
        return size == kSample32 && step_ != kFailSampleSize ? kResultOk : kResultFalse;
    }
    uint32 getLatencySamples() override { return 64; }
    tresult setupProcessing(ProcessSetup* setup) override {
        // The sample rate loses its fraction in the log: 44100.0 is written as 44100.
        note("setupProcessing " + std::to_string(setup->maxSamplesPerBlock) + " " +
             std::to_string(static_cast<long>(setup->sampleRate)));
        return step_ == kFailSetup ? kResultFalse : kResultOk;
    }
    tresult setProcessing(TBool state) override {
        note("setProcessing " + std::to_string(state));
        return kResultOk;
    }
    tresult process(ProcessData* data) override {
        // Comes before everything else, because the normal path builds a string and so allocates.
        if (g_quiet.load()) return quiet_process(data);
        if (TESTPLUG_MODE == MODE_CRASH) {
            // Volatile, so that the compiler must keep the write to address 0 and cannot drop it
            // as undefined.
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
        if (TESTPLUG_MODE == MODE_THROW) throw std::runtime_error("process");
        std::string line = "process " + std::to_string(data->numSamples);
        if (auto* changes = data->inputParameterChanges) {
            for (int32 i = 0; i < changes->getParameterCount(); ++i) {
                auto* q = changes->getParameterData(i);
                int32 offset = 0;
                double v = 0;
                // Takes the last point of each queue, the value at the end of the block, and uses
                // it for the whole block; earlier points and their offsets have no effect.
                if (q->getPoint(q->getPointCount() - 1, &offset, &v) == kResultOk) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, " p%u=%.4f", q->getParameterId(), v);
                    line += buf;
                    // Gain is the only parameter that changes the sound; the others just appear in
                    // the log. The value stays normalised here.
                    if (q->getParameterId() == 1) gain_ = v;
                }
            }
        }
        if (auto* events = data->inputEvents) {
            for (int32 i = 0; i < events->getEventCount(); ++i) {
                Event e{};
                // Notes are logged as pitch and offset within the block, such as "on60@16". Other
                // kinds of event are passed over without a line.
                if (events->getEvent(i, &e) != kResultOk) continue;
                if (e.type == kNoteOnEvent)
                    line += " on" + std::to_string(e.noteOn.pitch) + "@" + std::to_string(e.sampleOffset);
                else if (e.type == kNoteOffEvent)
                    line += " off" + std::to_string(e.noteOff.pitch) + "@" + std::to_string(e.sampleOffset);
            }
        }
        if (data->processContext)
            line += " t" + std::to_string(data->processContext->projectTimeSamples);
        note(line);
        // Fails after the log line and after the gain change, but before any output is written, so
        // the buffers keep what the host put in them.
        if (step_ == kFailProcess) return kResultFalse;
        // The same scale as plain_of: normalised 0.5 gives a factor of 1, and 1.0 gives 2.
        const float g = static_cast<float>(gain_ * 2.0);
        for (int32 b = 0; b < data->numOutputs; ++b) {
            auto& out = data->outputs[b];
            for (int32 c = 0; c < out.numChannels; ++c) {
                float* dst = out.channelBuffers32[c];
                if (instrument() || data->numInputs == 0) {
                    // The instrument answers a note with a single sample of 1 at the note's offset
                    // in otherwise silent output, so a test can read the timing straight from the
                    // buffer. A note-on at offset 16 sets sample 16; offsets past the end of the
                    // block are ignored.
                    for (int32 i = 0; i < data->numSamples; ++i) dst[i] = 0.0f;
                    for (int32 i = 0; data->inputEvents && i < data->inputEvents->getEventCount(); ++i) {
                        Event e{};
                        if (data->inputEvents->getEvent(i, &e) == kResultOk && e.type == kNoteOnEvent &&
                            e.sampleOffset < data->numSamples)
                            dst[e.sampleOffset] = 1.0f;
                    }
                    continue;
                }
                const auto& in = data->inputs[0];
                // An output channel beyond the last input channel takes the last one: with mono in
                // and stereo out, channel 1 reads min(1, 0) = 0. The input bus needs at least one
                // channel.
                const float* src = in.channelBuffers32[std::min(c, in.numChannels - 1)];
                for (int32 i = 0; i < data->numSamples; ++i) dst[i] = src[i] * g;
            }
        }
        return kResultOk;
    }
    uint32 getTailSamples() override { return 100; }

    // The same audio work without the log.
    tresult quiet_process(ProcessData* data) {
        // Uses no strings and no lock, so what a test counts meanwhile is the host's own
        // allocation.
        if (auto* changes = data->inputParameterChanges)
            for (int32 i = 0; i < changes->getParameterCount(); ++i) {
                auto* q = changes->getParameterData(i);
                int32 offset = 0;
                double v = 0;
                if (q->getParameterId() == 1 && q->getPoint(0, &offset, &v) == kResultOk) gain_ = v;
            }
        // Each output channel is filled from input channel 0, or with silence when there is no
        // input bus.
        for (int32 b = 0; b < data->numOutputs; ++b)
            for (int32 c = 0; c < data->outputs[b].numChannels; ++c)
                for (int32 i = 0; i < data->numSamples; ++i)
                    data->outputs[b].channelBuffers32[c][i] =
                        data->numInputs ? data->inputs[0].channelBuffers32[0][i] * static_cast<float>(gain_ * 2) : 0.0f;
        return kResultOk;
    }

    tresult connect(IConnectionPoint*) override {
        note("component connect");
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override {
        note("component disconnect");
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

protected:
    // The one switch between effect and instrument. Bus counts, the refusal of mono and the audio
    // itself all ask it, so Synth needs no copy of that code.
    virtual bool instrument() const { return false; }
    // Virtual because Counted deletes through a Component pointer, which may really be a Synth.
    virtual ~Component() = default;
    friend struct Counted<Component>;
    Counted<Component> c_;
    int step_;
    // Normalised, and equal to the Gain default in kParams, so component and controller agree
    // before any state is exchanged.
    double gain_ = 0.5;
    SpeakerArrangement in_arr_ = kStereo;
    SpeakerArrangement out_arr_ = kStereo;
};

// The instrument is its own controller (one object).
class Synth final : public Component, public IEditController {
public:
    Synth() : Component(kNone) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        // Everything else goes to the base, FUnknown included, so a Synth has one identity and its
        // IPluginBase is the component's.
        if (same_iid(iid, IEditController::iid)) {
            addRef();
            *obj = static_cast<IEditController*>(this);
            return kResultOk;
        }
        return Component::queryInterface(iid, obj);
    }
    // Both bases declare the counting methods. Forwarding them here makes references taken through
    // either interface count on the same object.
    uint32 addRef() override { return Component::addRef(); }
    uint32 release() override { return Component::release(); }
    // The component and controller interfaces share these names, so this and the next three each
    // serve both. The object has one state, and a call through either interface reaches the same
    // gain.
    tresult initialize(FUnknown* c) override { return Component::initialize(c); }
    tresult terminate() override { return Component::terminate(); }
    tresult setState(IBStream* s) override { return Component::setState(s); }
    tresult getState(IBStream* s) override { return Component::getState(s); }
    tresult setComponentState(IBStream*) override {
        note("synth setComponentState");
        return kResultOk;
    }
    int32 getParameterCount() override { return 0; }
    tresult getParameterInfo(int32, ParameterInfo*) override { return kInvalidArgument; }
    tresult getParamStringByValue(ParamID, ParamValue, TChar*) override { return kResultFalse; }
    tresult getParamValueByString(ParamID, TChar*, ParamValue*) override { return kResultFalse; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue n) override { return n; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue getParamNormalized(ParamID) override { return 0.0; }
    tresult setParamNormalized(ParamID, ParamValue) override { return kResultOk; }
    tresult setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* createView(FIDString) override { return nullptr; }

private:
    bool instrument() const override { return true; }
};

// ---- factory

struct ClassDef {
    Cid cid;
    const char* category;
    // A string, since the names of the step classes are put together at run time.
    std::string name;
    const char* sub;
};

// Built anew on each call, so a pointer into it lasts only as long as the caller's copy; the
// factory copies the texts out before it returns.
std::vector<ClassDef> class_list() {
    std::vector<ClassDef> list;
#if TESTPLUG_MODE == MODE_INSTRUMENT
    list.push_back({make_cid(1, 0), kVstAudioEffectClass, TESTPLUG_NAME, "Instrument|Synth"});
#elif TESTPLUG_MODE == MODE_STEPS
    // One class for each failing step, with the step in its id. Their controllers are not listed,
    // but createInstance makes them from the id all the same.
    for (int step = 1; step <= 9; ++step)
        list.push_back({make_cid(1, static_cast<unsigned char>(step)), kVstAudioEffectClass,
                        "Step " + std::to_string(step), "Fx"});
#else
    // The stray spaces and the empty part between the bars are there to test how the host splits
    // sub-categories.
    list.push_back({make_cid(1, 0), kVstAudioEffectClass, TESTPLUG_NAME, " Fx | | Dynamics "});
    // The different category keeps the controller from being taken for an effect, although it
    // stands in the same list.
    list.push_back({make_cid(2, 0), "Component Controller Class", TESTPLUG_NAME " Controller", ""});
#endif
    return list;
}

class Factory final : public IPluginFactory2 {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (same_iid(iid, FUnknown::iid) || same_iid(iid, IPluginFactory::iid) ||
            same_iid(iid, IPluginFactory2::iid)) {
            addRef();
            *obj = static_cast<IPluginFactory2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++count_; }
    uint32 release() override {
        const uint32 n = --count_;
        // Nothing is deleted, so the count may rise again later. Each fall to zero writes the
        // line, which tells a test that the host let go.
        if (n == 0) note("factory released");
        return n;  // static object
    }
    tresult getFactoryInfo(PFactoryInfo* info) override {
        std::memset(info, 0, sizeof *info);
        copy_text(info->vendor, sizeof info->vendor, "Quorvane Tests");
        return kResultOk;
    }
    int32 countClasses() override {
#if TESTPLUG_MODE == MODE_GARBAGE
        return 5000;
#else
        return static_cast<int32>(class_list().size());
#endif
    }
    tresult getClassInfo(int32 index, PClassInfo* info) override {
#if TESTPLUG_MODE == MODE_GARBAGE
        // Every text field filled to its end without a terminating zero.
        std::memset(info, 'x', sizeof *info);
        // Copies the ending zero too, so the category is the one proper text and the host does not
        // pass the class over before it meets the other fields.
        std::memcpy(info->category, kVstAudioEffectClass, std::strlen(kVstAudioEffectClass) + 1);
        info->cid[0] = static_cast<char>(TESTPLUG_ID);
        // The index goes into two bytes, low one first, to keep the ids distinct: 300 becomes 2C,
        // 01.
        info->cid[1] = static_cast<char>(index & 0xFF);
        info->cid[2] = static_cast<char>(index >> 8);
        // Only the first three of the 5000 claimed classes can be read.
        return index < 3 ? kResultOk : kResultFalse;
#else
        const auto list = class_list();
        if (index < 0 || index >= static_cast<int32>(list.size())) return kInvalidArgument;
        std::memcpy(info->cid, list[static_cast<std::size_t>(index)].cid.bytes, 16);
        info->cardinality = 0x7FFFFFFF;
        copy_text(info->category, sizeof info->category, list[static_cast<std::size_t>(index)].category);
        copy_text(info->name, sizeof info->name, list[static_cast<std::size_t>(index)].name.c_str());
        return kResultOk;
#endif
    }
    tresult getClassInfo2(int32 index, PClassInfo2* info) override {
#if TESTPLUG_MODE == MODE_GARBAGE
        (void)index;
        (void)info;
        return kResultFalse;  // the host falls back to getClassInfo
#else
        const auto list = class_list();
        if (index < 0 || index >= static_cast<int32>(list.size())) return kInvalidArgument;
        const auto& c = list[static_cast<std::size_t>(index)];
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, c.cid.bytes, 16);
        info->cardinality = 0x7FFFFFFF;
        copy_text(info->category, sizeof info->category, c.category);
        copy_text(info->name, sizeof info->name, c.name.c_str());
        copy_text(info->subCategories, sizeof info->subCategories, c.sub);
        copy_text(info->vendor, sizeof info->vendor, "   ");  // blank: the factory vendor is used
        copy_text(info->version, sizeof info->version, "1.2.3");
        copy_text(info->sdkVersion, sizeof info->sdkVersion, "VST 3.7.14");
        return kResultOk;
#endif
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        // The id is 16 raw bytes, not text, and may hold zeros, so it is read by position. obj is
        // cleared before this, so any refusal leaves null behind.
        const unsigned char kind = static_cast<unsigned char>(cid[14]);
        const int step = static_cast<unsigned char>(cid[15]);
        if (static_cast<unsigned char>(cid[0]) != TESTPLUG_ID) return kResultFalse;
        // Any kind but 2 makes a component, because the garbage ids are filled with 'x' where the
        // kind would be. That component names a controller with kind 2 and step 10, which goes on
        // below and misbehaves in its turn.
        if (TESTPLUG_MODE == MODE_GARBAGE && kind != 2) {
            auto* made = new Component(kGarbage);
            const tresult r = made->queryInterface(iid, obj);
            made->release();
            return r;
        }
        if (TESTPLUG_MODE == MODE_THROW && kind == 2) throw std::runtime_error("controller");
        if (kind == 1) {
            // Fails before anything is made or logged, so the log has no "create component" line
            // for this step.
            if (step == kFailCreate) return kResultFalse;
            note("create component");
            // The cast to IComponent picks one of several FUnknown bases; without it the
            // conversion would be ambiguous.
            FUnknown* made = TESTPLUG_MODE == MODE_INSTRUMENT ? static_cast<IComponent*>(new Synth())
                                                              : static_cast<IComponent*>(new Component(step));
            const tresult r = made->queryInterface(iid, obj);
            // Drops the reference from new. If the query succeeded, the caller's own keeps the
            // object alive; if not, this deletes it.
            made->release();
            return r;
        }
        if (kind == 2) {
            note("create controller");
            auto* c = new Controller(step);
            // Stored before the query, without a reference of its own.
            g_last_controller.store(c);
            const tresult r = c->queryInterface(iid, obj);
            c->release();
            return r;
        }
        return kResultFalse;
    }

private:
    // Starts at 0, not 1, because no one owns the static factory; GetPluginFactory adds the first
    // reference.
    std::atomic<uint32> count_{0};
};

Factory g_factory;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    note("ModuleEntry");
    if (TESTPLUG_MODE == MODE_SLOW_ENTRY) {
        // Stays inside until the test lets it go (testplug_release_entry), or
        // gives up after two minutes, which only a host that waits for it sees.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Checks once a millisecond, so the wait ends soon after the release. The steady clock
        // keeps the limit right when the system time changes.
        while (!g_entry_released.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        note(g_entry_released.load() ? "ModuleEntry let go" : "ModuleEntry gave up");
    }
    // The failure comes after the log line, so a test can tell an entry that refused from one that
    // was not called.
    return TESTPLUG_MODE != MODE_ENTRY_FAIL;
}

__attribute__((visibility("default"))) bool ModuleExit() {
    note("ModuleExit");
    return true;
}

#if TESTPLUG_MODE != MODE_NO_FACTORY
// Two different failures: in one mode the function does not exist in the binary, so looking it up
// fails, and in the other it exists and returns null.
__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
    if (TESTPLUG_MODE == MODE_NULL_FACTORY) return nullptr;
    // The reference belongs to the caller, who must release it; all callers share the one factory.
    g_factory.addRef();
    return &g_factory;
}
#endif

// Ends the slow entry point's wait, for the tests.
__attribute__((visibility("default"))) void testplug_release_entry() { g_entry_released.store(true); }

// The call log since the last read, for the tests.
__attribute__((visibility("default"))) const char* testplug_log() {
    // Static, so the returned pointer outlives the call. The next call overwrites the text, so a
    // test must copy what it wants to keep and read from one thread at a time.
    static std::string copy;
    std::lock_guard lock(g_log_mutex);
    copy = g_log;
    g_log.clear();
    return copy.c_str();
}

// Lines noted while this is on are lost, not kept for later.
__attribute__((visibility("default"))) void testplug_quiet(bool on) { g_quiet.store(on); }

// What the plug-in's editor does when the user moves a control or resizes it.
__attribute__((visibility("default"))) void testplug_edit(unsigned id, double value) {
    // Tells the host of a new normalised value, as an editor would, and leaves the controller's
    // own values_ alone. Without a controller or a handler it does nothing.
    if (auto* c = g_last_controller.load(); c && c->handler_) c->handler_->performEdit(id, value);
}
__attribute__((visibility("default"))) void testplug_restart(int flags) {
    // The flags go to the host unchanged, so a test chooses what the plug-in claims has changed.
    if (auto* c = g_last_controller.load(); c && c->handler_) c->handler_->restartComponent(flags);
}
__attribute__((visibility("default"))) void testplug_resize(int w, int h) {
    if (auto* v = g_last_view.load()) v->request(w, h);
}

}  // extern "C"

// Test plug-ins for the CLAP host tests, one source built in several modes
// (TESTPLUG_MODE): a well-behaved factory with effects, synths and editors,
// and bundles that break the rules in one way each. Each keeps a call log the
// tests read through testplug_log.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clap-host/abi.h"

#if defined(TESTPLUG_X11)
#include <X11/Xlib.h>
#endif

using namespace quorvane::clap_host::abi;

// C linkage keeps the plain symbol name that dlsym looks up, and default visibility keeps the
// symbol exported even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The preprocessor can't see enumerators, so the guard around clap_entry repeats NoEntry as the
// literal 2. Renumbering the modes means changing that guard and the build's TESTPLUG_MODE values
// as well.
enum Mode { Good = 0, OldVersion = 1, NoEntry = 2, NullFactory = 3, Many = 4, Garbage = 5, Throwing = 6, EntryFail = 7 };
constexpr int kMode = TESTPLUG_MODE;

// Held by note while it appends and by testplug_log while it copies and clears.
std::mutex g_log_mutex;
std::string g_log;
// Counted apart from the log, because testplug_log empties the log on each read while these counts
// run on for as long as the binary stays loaded.
int g_deinits = 0;
int g_inits = 0;
bool g_quiet = false;  // processing keeps no log (allocation-free runs)

// Drops every line while g_quiet is set, lifecycle calls included, not just those from processing.
// Otherwise each call adds one newline-terminated entry, in call order.
void note(const std::string& line) {
    if (g_quiet) return;
    std::lock_guard lock(g_log_mutex);
    g_log += line;
    g_log += '\n';
}

// Kinds of plug-in in the good factory.
enum Kind { Gain, MonoGain, Synth, MidiSynth, InitFail, Embedded, NoShow, NullName, Dup };

// A parameter change queued by testplug_emit and sent to the host by the next process call.
struct Pending {
    std::uint32_t id;
    double value;
};

// One instance. The host holds a pointer to the embedded clap_plugin, whose plugin_data leads back
// to this object through self. f_create allocates it and p_destroy deletes it, so the host's
// destroy call ends the life of both.
struct Plug {
    clap_plugin plugin{};
    const clap_host* host = nullptr;
    Kind kind = Gain;
    double gain = 1.0;
    // Indexed by parameter id. There are more slots than parameters: f_create fills the first nine
    // with the defaults from kParams, and the process code accepts ids up to 15.
    double values[16] = {1.0, 0.0, 1.0, 0, 0, 0, 1, 0, 0};
    std::vector<Pending> emit;
    std::uint32_t timer = 0;
    int timer_fired = 0;
#if defined(TESTPLUG_X11)
    Display* display = nullptr;
    Window window = 0;
    bool shown = false;
#endif
};

// The instance the test hooks act on. f_create sets it to the newest one and p_destroy clears it
// if that one goes. It doesn't fall back to an older instance that is still alive.
Plug* g_last = nullptr;

// CLAP feature lists carry no length; the null pointer at the end is what stops the reader.
const char* const kGainFeatures[] = {"audio-effect", "compressor", nullptr};
const char* const kSynthFeatures[] = {"Instrument", "synthesizer", nullptr};
const char* const kNoFeatures[] = {nullptr};

// Stores the pointers as given and copies no text, so the strings and the feature array must
// outlive the descriptor. Literals do; the generated ids of Many mode are kept in g_many_ids for
// this reason.
clap_plugin_descriptor make_desc(const char* id, const char* name, const char* const* features) {
    clap_plugin_descriptor d{};
    d.clap_version = {1, 2, 2};
    d.id = id;
    d.name = name;
    d.vendor = "Quorvane Tests";
    d.version = "1.0.0";
    d.description = "a test plug-in";
    d.features = features;
    return d;
}

// The first eight rows must stay in the order of the kinds table in f_create, which uses one index
// for both. The last two have no kind of their own: the empty id matches nothing there, and the
// repeated gain id creates the first gain plug-in.
clap_plugin_descriptor g_descs[] = {
    make_desc("org.quorvane.test.gain", TESTPLUG_NAME, kGainFeatures),
    make_desc("org.quorvane.test.gain-mono", "Mono Gain", kGainFeatures),
    make_desc("org.quorvane.test.synth", "Test Synth", kSynthFeatures),
    make_desc("org.quorvane.test.midi-synth", "Midi Synth", kSynthFeatures),
    make_desc("org.quorvane.test.init-fail", "Init Fail", kNoFeatures),
    make_desc("org.quorvane.test.embedded", "Embedded Only", kNoFeatures),
    make_desc("org.quorvane.test.no-show", "No Show", kNoFeatures),
    make_desc("org.quorvane.test.nameless", nullptr, kNoFeatures),
    make_desc("", "Empty Id", kNoFeatures),
    make_desc("org.quorvane.test.gain", "Second Gain", kGainFeatures),
};
constexpr std::uint32_t kDescCount = sizeof g_descs / sizeof g_descs[0];

// Many: 5000 plug-ins, the first with 100 features.
std::vector<clap_plugin_descriptor> g_many;
std::vector<std::string> g_many_ids;
// One slot more than the 100 features, for the closing null.
const char* g_hundred[101];

// Valid for plug-ins made by f_create, which points plugin_data at the Plug.
Plug* self(const clap_plugin* p) { return static_cast<Plug*>(p->plugin_data); }

// --- parameters ---
struct ParamDef {
    std::uint32_t id;
    std::uint32_t flags;
    const char* name;
    const char* module;
    double min, max, def;
};
// Each id equals its row number. params_get_value, the values array and the default loop in
// f_create all rely on that, so new rows go at the end with the next id. The rows vary on purpose
// in what a host has to handle: an Offset range that starts at 1 and not 0, an empty name, and
// hidden and read-only flags.
const ParamDef kParams[] = {
    {0, 0, "Gain", "Main", 0.0, 2.0, 1.0},
    {1, kParamIsStepped, "Bypass", "", 0.0, 1.0, 0.0},
    {2, kParamIsStepped | kParamIsEnum, "Mode", "", 0.0, 3.0, 1.0},
    {3, kParamIsHidden, "Hidden", "", 0.0, 1.0, 0.0},
    {4, kParamIsReadonly, "Meter", "", 0.0, 1.0, 0.0},
    {5, kParamIsStepped, "Steps", "", 0.0, 200.0, 0.0},
    {6, kParamIsStepped, "Offset", "", 1.0, 3.0, 1.0},
    {7, 0, "", "", 0.0, 1.0, 0.5},
    {8, kParamIsStepped | kParamIsEnum, "Switch", "", 0.0, 1.0, 0.0},
};
constexpr std::uint32_t kParamCount = sizeof kParams / sizeof kParams[0];

std::uint32_t params_count(const clap_plugin*) { return kMode == Garbage ? 3 : kParamCount; }
// Garbage mode answers for any index and leaves the flags as the caller had them. The normal path
// refuses an index past the table and cuts long names to the buffer with a closing NUL.
bool params_get_info(const clap_plugin*, std::uint32_t index, clap_param_info* info) {
    if (kMode == Garbage) {
        info->id = index;
        std::memset(info->name, 'x', sizeof info->name);  // no terminating NUL
        std::memset(info->module, 'm', sizeof info->module);
        // Index 0 gets NaN to 1, index 1 gets 0 to infinity, and index 2 a sound range of 0 to 1.
        // All three have NaN as their default.
        info->min_value = index == 0 ? NAN : 0.0;
        info->max_value = index == 1 ? INFINITY : 1.0;
        info->default_value = NAN;
        return true;
    }
    if (index >= kParamCount) return false;
    const auto& d = kParams[index];
    info->id = d.id;
    info->flags = d.flags;
    std::snprintf(info->name, sizeof info->name, "%s", d.name);
    std::snprintf(info->module, sizeof info->module, "%s", d.module);
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}
bool params_get_value(const clap_plugin* p, std::uint32_t id, double* value) {
    // Throws an int through a C callback. A handler for std::exception doesn't match it; only one
    // for int or a catch-all does.
    if (kMode == Throwing) throw 1;
    if (id >= kParamCount) return false;
    *value = self(p)->values[id];
    return true;
}
bool params_value_to_text(const clap_plugin*, std::uint32_t id, double value, char* display, std::uint32_t size) {
    if (id == 2) {
        // Fills the whole buffer without a terminating NUL for the last mode.
        if (value == 3.0) {
            std::memset(display, 'Z', size);
            return true;
        }
        // The value is truncated to an int and added to 'A': 1.0 gives "Mode B" and 2.0 gives
        // "Mode C".
        std::snprintf(display, size, "Mode %c", static_cast<char>('A' + static_cast<int>(value)));
        return true;
    }
    if (id == 8) return false;
    return false;
}
const clap_plugin_params kParamsExt{&params_count, &params_get_info, &params_get_value, &params_value_to_text, nullptr,
                                    nullptr};

// --- audio ports ---
std::uint32_t ports_count(const clap_plugin* p, bool is_input) {
    // Claims 20 ports for inputs and outputs alike, whatever the kind.
    if (kMode == Garbage) return 20;
    const Kind k = self(p)->kind;
    // Synths have no input port. process_audio depends on this, as it takes an input count of zero
    // as the sign to write the synth pattern.
    if (is_input) return (k == Synth || k == MidiSynth) ? 0 : 1;
    return 1;
}
bool ports_get(const clap_plugin* p, std::uint32_t index, bool, clap_audio_port_info* info) {
    if (kMode == Garbage) {
        std::memset(info->name, 'p', sizeof info->name);
        // Port 0 is the stereo main port, port 1 claims 128 channels, and port 3 fails although
        // the count covers it. The other ports are stereo and not main.
        info->channel_count = index == 1 ? 128 : 2;
        info->flags = index == 0 ? kAudioPortIsMain : 0;
        return index != 3;
    }
    info->id = index;
    info->channel_count = self(p)->kind == MonoGain ? 1 : 2;
    info->flags = kAudioPortIsMain;
    return true;
}
const clap_plugin_audio_ports kPortsExt{&ports_count, &ports_get};

// --- note ports ---
std::uint32_t notes_count(const clap_plugin*, bool is_input) { return is_input ? 1 : 0; }
bool notes_get(const clap_plugin* p, std::uint32_t, bool, clap_note_port_info* info) {
    // MidiSynth accepts raw MIDI alone, so a host has to send its notes as MIDI messages. Synth
    // accepts both dialects and leaves the choice to the host. The index isn't checked, as
    // notes_count offers a single input port.
    info->supported_dialects = self(p)->kind == MidiSynth ? kNoteDialectMidi : (kNoteDialectClap | kNoteDialectMidi);
    return true;
}
const clap_plugin_note_ports kNotesExt{&notes_count, &notes_get};

// A reported figure only: process_audio writes each input frame to the same output frame, with no
// delay.
std::uint32_t latency_get(const clap_plugin*) { return 64; }
const clap_plugin_latency kLatencyExt{&latency_get};

// --- state: "TPST" and the gain as a double ---
bool state_save(const clap_plugin* p, const clap_ostream* s) {
    // Four tag bytes and the eight raw bytes of the double. They are in the machine's own byte
    // order, so a saved state is read back correctly on machines that share it.
    char bytes[12];
    std::memcpy(bytes, "TPST", 4);
    std::memcpy(bytes + 4, &self(p)->values[0], 8);
    // A single write call; if the stream takes fewer than 12 bytes, the save is reported as
    // failed.
    return s->write(s, bytes, sizeof bytes) == static_cast<std::int64_t>(sizeof bytes);
}
bool state_load(const clap_plugin* p, const clap_istream* s) {
    char bytes[12];
    std::size_t got = 0;
    // A stream may hand over fewer bytes than asked, for example 5 and then 7, so reading goes on
    // until 12 are in. Zero means the end and a negative count an error; both leave the loop
    // early.
    while (got < sizeof bytes) {
        const auto n = s->read(s, bytes + got, sizeof bytes - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Checked before anything is stored, so a short or foreign state leaves the current gain as it
    // was.
    if (got != sizeof bytes || std::memcmp(bytes, "TPST", 4) != 0) return false;
    std::memcpy(&self(p)->values[0], bytes + 4, 8);
    return true;
}
const clap_plugin_state kStateExt{&state_save, &state_load};

// --- GUI: a floating editor that keeps no window of its own, only its log ---
bool gui_is_api_supported(const clap_plugin* p, const char* api, bool floating) {
    note(std::string("gui.is_api_supported ") + api + (floating ? " floating" : " embedded"));
    // Embedded accepts embedded windows alone, and the other kinds with an editor accept floating
    // ones alone. The api name is logged but has no part in the answer.
    if (self(p)->kind == Embedded) return !floating;
    return floating;
}
#if defined(TESTPLUG_X11)
// The editor's own top-level window: a solid colour the tests look for in a
// screenshot, repainted on exposure through the host-served descriptor.
constexpr unsigned long kEditorColour = 0xCC3311;
void paint(Plug* s) {
    // An Expose event can still be queued after gui_hide, and without a display there is no window
    // to draw on.
    if (!s->display || !s->shown) return;
    GC gc = XCreateGC(s->display, s->window, 0, nullptr);
    XSetForeground(s->display, gc, kEditorColour);
    XFillRectangle(s->display, s->window, gc, 0, 0, 200, 120);
    XFreeGC(s->display, gc);
    XFlush(s->display);
}
#endif

// The host writes the timer's id into s->timer, which on_timer compares and gui_destroy hands
// back. A host without the timer or descriptor extension is accepted: that registration is skipped
// and creation still succeeds.
bool gui_create(const clap_plugin* p, const char* api, bool) {
    note(std::string("gui.create ") + api);
    auto* s = self(p);
    auto* h = s->host;
    if (auto* t = static_cast<const clap_host_timer_support*>(h->get_extension(h, kExtTimerSupport)))
        t->register_timer(h, 0, &s->timer);
#if defined(TESTPLUG_X11)
    // Without a display (tests off X) the editor exists without a window.
    s->display = XOpenDisplay(nullptr);
    if (s->display) {
        const int screen = DefaultScreen(s->display);
        s->window = XCreateSimpleWindow(s->display, RootWindow(s->display, screen), 40, 30, 200, 120, 0, 0,
                                        kEditorColour);
        // Chosen before the window is mapped. Otherwise the first Expose, sent on mapping, would
        // not be delivered to this connection.
        XSelectInput(s->display, s->window, ExposureMask | StructureNotifyMask);
        XStoreName(s->display, s->window, "Test Gain");
        // X events arrive on the connection's socket. With the socket registered, the host's own
        // loop notices them and calls on_fd, so the editor needs no thread or loop of its own.
        if (auto* fds = static_cast<const clap_host_posix_fd_support*>(h->get_extension(h, kExtPosixFdSupport)))
            fds->register_fd(h, ConnectionNumber(s->display), kPosixFdRead);
    }
#endif
    return true;
}
void gui_destroy(const clap_plugin* p) {
    note("gui.destroy");
    auto* s = self(p);
    auto* h = s->host;
    if (auto* t = static_cast<const clap_host_timer_support*>(h->get_extension(h, kExtTimerSupport)))
        t->unregister_timer(h, s->timer);
#if defined(TESTPLUG_X11)
    if (s->display) {
        // Must come before XCloseDisplay: ConnectionNumber reads the open display, and afterwards
        // the host would be watching a closed descriptor.
        if (auto* fds = static_cast<const clap_host_posix_fd_support*>(h->get_extension(h, kExtPosixFdSupport)))
            fds->unregister_fd(h, ConnectionNumber(s->display));
        XDestroyWindow(s->display, s->window);
        XCloseDisplay(s->display);
        // Null tells paint, gui_show, gui_hide and on_fd that there is no window left to use.
        s->display = nullptr;
        s->shown = false;
    }
#endif
}
void gui_suggest_title(const clap_plugin*, const char* title) { note(std::string("gui.suggest_title ") + title); }
bool gui_show(const clap_plugin* p) {
    note("gui.show");
#if defined(TESTPLUG_X11)
    auto* s = self(p);
    // NoShow keeps its window unmapped and returns false below, which gives the tests an editor
    // that is created but can't be shown.
    if (s->display && s->kind != NoShow) {
        // The background is the editor's colour; drawing waits for the
        // exposure that arrives on the descriptor the host watches.
        XMapWindow(s->display, s->window);
        // Xlib buffers requests. Nothing here waits for events, so without the flush the map
        // request could stay in the buffer.
        XFlush(s->display);
        s->shown = true;
    }
#endif
    return self(p)->kind != NoShow;
}
// Unmaps the window but keeps it, so a later gui_show can map it again without a new gui_create.
bool gui_hide(const clap_plugin* p) {
    note("gui.hide");
#if defined(TESTPLUG_X11)
    auto* s = self(p);
    if (s->display) {
        XUnmapWindow(s->display, s->window);
        XFlush(s->display);
        s->shown = false;
    }
#else
    (void)p;
#endif
    return true;
}
// The entries are positional, so a null holds the place of each callback this editor doesn't
// offer. Adding one means filling its own slot.
const clap_plugin_gui kGuiExt{&gui_is_api_supported, nullptr, &gui_create, &gui_destroy, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &gui_suggest_title, &gui_show,
                              &gui_hide};

// Ignores ids other than the one this instance was given. The count belongs to the instance and
// starts at zero with each new one.
void on_timer(const clap_plugin* p, std::uint32_t id) {
    if (id != self(p)->timer) return;
    ++self(p)->timer_fired;
}
const clap_plugin_timer_support kTimerExt{&on_timer};

// Counts for the whole binary, unlike timer_fired, so it keeps its value when an instance is
// destroyed.
int g_fd_calls = 0;
void on_fd(const clap_plugin* p, int, std::uint32_t) {
    ++g_fd_calls;
#if defined(TESTPLUG_X11)
    auto* s = self(p);
    // Takes every waiting event, not just one. Xlib can read several from the socket at once into
    // its own queue, and those left there would not make the descriptor readable again.
    while (s->display && XPending(s->display)) {
        XEvent e;
        XNextEvent(s->display, &e);
        if (e.type == Expose) paint(s);
    }
#else
    (void)p;
#endif
}
const clap_plugin_posix_fd_support kFdExt{&on_fd};

// --- the plug-in ---
bool p_init(const clap_plugin* p) {
    note("init");
    // InitFail is created normally and fails here, so the host already holds an instance and still
    // has to call destroy to free it.
    return self(p)->kind != InitFail;
}
void p_destroy(const clap_plugin* p) {
    note("destroy");
    auto* s = self(p);
    // Cleared before the delete, so the test hooks find no instance and don't reach into freed
    // memory.
    if (g_last == s) g_last = nullptr;
    delete s;
}
bool p_activate(const clap_plugin*, double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    // Thrown before the note, so a failed activation leaves no "activate" line in the log.
    if (kMode == Throwing) throw 2;
    // The rate loses its fraction. At 48000 Hz with 1 to 512 frames the line reads "activate 48000
    // 1 512".
    note("activate " + std::to_string(static_cast<long>(rate)) + " " + std::to_string(min_frames) + " " +
         std::to_string(max_frames));
    return true;
}
void p_deactivate(const clap_plugin*) { note("deactivate"); }
bool p_start(const clap_plugin*) {
    note("start_processing");
    return true;
}
void p_stop(const clap_plugin*) { note("stop_processing"); }
void p_reset(const clap_plugin*) { note("reset"); }

std::int32_t process_audio(Plug* s, const clap_process* pr);

// Logs the whole call as one line, events in queue order, then leaves the sound to process_audio.
// Parameter values are applied in this loop when logging and in process_audio when quiet, so each
// event takes effect once either way.
std::int32_t p_process(const clap_plugin* p, const clap_process* pr) {
    auto* s = self(p);
    // Leaves before any string is built, since building the log line would allocate.
    if (g_quiet) return process_audio(s, pr);
    std::string line = "process " + std::to_string(pr->frames_count) + " @" + std::to_string(pr->steady_time);
    const std::uint32_t n = pr->in_events->size(pr->in_events);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto* h = pr->in_events->get(pr->in_events, i);
        switch (h->type) {
            case kEventParamValue: {
                const auto* e = reinterpret_cast<const clap_event_param_value*>(h);
                // Keeps ids beyond the values array from being written; such events are still
                // logged.
                if (e->param_id < 16) s->values[e->param_id] = e->value;
                // to_string prints six decimals, so 0.5 for parameter 0 at frame 32 appears as "
                // param0=0.500000@32". Tests that compare log lines depend on this form.
                line += " param" + std::to_string(e->param_id) + "=" + std::to_string(e->value) + "@" +
                        std::to_string(h->time);
                break;
            }
            case kEventNoteOn:
            case kEventNoteOff: {
                const auto* e = reinterpret_cast<const clap_event_note*>(h);
                // Velocity is scaled from 0..1 to 0..127 and rounded: 0.5 gives 63.5 and so 64,
                // and key 60 at frame 0 reads " on60v64@0".
                line += std::string(h->type == kEventNoteOn ? " on" : " off") + std::to_string(e->key) + "v" +
                        std::to_string(static_cast<int>(std::lround(e->velocity * 127))) + "@" + std::to_string(h->time);
                break;
            }
            case kEventMidi: {
                const auto* e = reinterpret_cast<const clap_event_midi*>(h);
                char buf[48];
                // The status byte is in hex and the two data bytes in decimal, so 0x90, 60, 100 at
                // frame 0 reads " midi90.60.100@0".
                std::snprintf(buf, sizeof buf, " midi%02X.%d.%d@%u", e->data[0], e->data[1], e->data[2], h->time);
                line += buf;
                break;
            }
            default: line += " other"; break;
        }
    }
    note(line);
    return process_audio(s, pr);
}

std::int32_t process_audio(Plug* s, const clap_process* pr) {
    const std::uint32_t n = pr->in_events->size(pr->in_events);
    // Runs in quiet mode alone; otherwise p_process has already stored these values.
    for (std::uint32_t i = 0; g_quiet && i < n; ++i) {
        const auto* h = pr->in_events->get(pr->in_events, i);
        if (h->type == kEventParamValue) {
            const auto* e = reinterpret_cast<const clap_event_param_value*>(h);
            if (e->param_id < 16) s->values[e->param_id] = e->value;
        }
    }
    // Read once, after all events are applied, so their times don't split the block. With gain 0.5
    // at frame 0 and 2.0 at frame 64, the whole block is played at 2.0.
    const double gain = s->values[0];
    const auto& out = pr->audio_outputs[0];
    if (pr->audio_inputs_count > 0) {
        const auto& in = pr->audio_inputs[0];
        // Channel c is multiplied by c + 1 as well as by the gain, so equal input still gives
        // different channels: at gain 0.5 an input of 1.0 becomes 0.5 on the left and 1.0 on the
        // right. Output channels that the input lacks take its channel 0.
        for (std::uint32_t c = 0; c < out.channel_count; ++c)
            for (std::uint32_t k = 0; k < pr->frames_count; ++k)
                out.data32[c][k] = static_cast<float>(in.data32[c < in.channel_count ? c : 0][k] * gain * (c + 1));
    } else {
        // Synths: each channel holds the frame's index within the call, and
        // a 1000 + key marker where a note starts.
        for (std::uint32_t c = 0; c < out.channel_count; ++c)
            for (std::uint32_t k = 0; k < pr->frames_count; ++k) out.data32[c][k] = static_cast<float>(k);
        // Has to follow the fill above, which would overwrite the markers. A note-on for key 60 at
        // frame 5 puts 1060 at index 5 of every output channel, where the fill had left 5.
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto* h = pr->in_events->get(pr->in_events, i);
            if (h->type == kEventNoteOn)
                for (std::uint32_t c = 0; c < out.channel_count; ++c)
                    out.data32[c][h->time] = 1000.0f + reinterpret_cast<const clap_event_note*>(h)->key;
        }
    }
    // Every queued change goes out at frame 0, in the order testplug_emit received them. The list
    // is then cleared, so a change is offered to the host once, whether or not try_push accepts
    // it.
    for (const auto& e : s->emit) {
        clap_event_param_value ev{};
        ev.header = {sizeof ev, 0, kCoreEventSpace, kEventParamValue, 0};
        ev.param_id = e.id;
        ev.value = e.value;
        pr->out_events->try_push(pr->out_events, &ev.header);
    }
    s->emit.clear();
    return kProcessContinue;
}

// Compares ids by content, as the host's string need not be the same pointer. Parameters, audio
// ports, timer and descriptor support are there for every kind, but state and latency for Gain
// alone, so the other kinds show how a host copes without them.
const void* p_get_extension(const clap_plugin* p, const char* id) {
    const std::string_view e(id);
    const Kind k = self(p)->kind;
    if (e == kExtParams) return &kParamsExt;
    if (e == kExtAudioPorts) return &kPortsExt;
    if (e == kExtLatency && k == Gain) return &kLatencyExt;
    if (e == kExtNotePorts && (k == Synth || k == MidiSynth)) return &kNotesExt;
    if (e == kExtState && k == Gain) return &kStateExt;
    if (e == kExtGui && (k == Gain || k == Embedded || k == NoShow)) return &kGuiExt;
    if (e == kExtTimerSupport) return &kTimerExt;
    if (e == kExtPosixFdSupport) return &kFdExt;
    return nullptr;
}
void p_on_main_thread(const clap_plugin*) { note("on_main_thread"); }

// --- factory and entry ---
std::uint32_t f_count(const clap_plugin_factory*) { return kMode == Many ? 5000 : kDescCount; }
const clap_plugin_descriptor* f_desc(const clap_plugin_factory*, std::uint32_t index) {
    if (kMode == Many) {
        // Each lookup is logged, so the log shows how many of the 5000 descriptors a host has
        // read.
        note("descriptor " + std::to_string(index));
        return index < g_many.size() ? &g_many[index] : nullptr;
    }
    return index < kDescCount ? &g_descs[index] : nullptr;
}
// Returns a new instance that the host must destroy, or null for an id outside the table. It sets
// up the callbacks but doesn't call init; that step is the host's.
const clap_plugin* f_create(const clap_plugin_factory*, const clap_host* host, const char* id) {
    const std::string_view want(id);
    static const std::pair<const char*, Kind> kinds[] = {
        {"org.quorvane.test.gain", Gain},         {"org.quorvane.test.gain-mono", MonoGain},
        {"org.quorvane.test.synth", Synth},       {"org.quorvane.test.midi-synth", MidiSynth},
        {"org.quorvane.test.init-fail", InitFail}, {"org.quorvane.test.embedded", Embedded},
        {"org.quorvane.test.no-show", NoShow},     {"org.quorvane.test.nameless", NullName}};
    for (std::uint32_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        if (want != kinds[i].first) continue;
        auto* s = new Plug();
        s->kind = kinds[i].second;
        s->host = host;
        // Replaces the initial values in Plug, so a new instance agrees with the defaults that
        // params_get_info reports.
        for (std::uint32_t d = 0; d < kParamCount; ++d) s->values[d] = kParams[d].def;
        auto& pl = s->plugin;
        // Row i of the kinds table belongs to row i of g_descs. An entry added to one and not the
        // other gives the plug-ins after it the wrong descriptor.
        pl.desc = &g_descs[i];
        pl.plugin_data = s;
        pl.init = &p_init;
        pl.destroy = &p_destroy;
        pl.activate = &p_activate;
        pl.deactivate = &p_deactivate;
        pl.start_processing = &p_start;
        pl.stop_processing = &p_stop;
        pl.reset = &p_reset;
        pl.process = &p_process;
        pl.get_extension = &p_get_extension;
        pl.on_main_thread = &p_on_main_thread;
        g_last = s;
        note(std::string("create ") + id);
        return &pl;
    }
    return nullptr;
}
const clap_plugin_factory kFactory{&f_count, &f_desc, &f_create};

// Counts and logs the call before deciding the result, so EntryFail's refused init shows up in
// both.
bool e_init(const char* path) {
    ++g_inits;
    note(std::string("entry.init ") + path);
    // The lists outlive e_deinit, so a second init in the same process finds them filled and
    // doesn't add another 5000.
    if (kMode == Many && g_many.empty()) {
        for (int i = 0; i < 100; ++i) g_hundred[i] = "feature";
        g_hundred[100] = nullptr;
        g_many_ids.reserve(5000);
        for (int i = 0; i < 5000; ++i) g_many_ids.push_back("org.quorvane.many." + std::to_string(i));
        // Each descriptor points into the text of g_many_ids, so all ids are in place before the
        // first pointer is taken. Growing that vector later could move the strings and leave the
        // descriptors pointing at freed memory.
        for (int i = 0; i < 5000; ++i) g_many.push_back(make_desc(g_many_ids[i].c_str(), "Many", i == 0 ? g_hundred : kNoFeatures));
    }
    return kMode != EntryFail;
}
void e_deinit() {
    ++g_deinits;
    note("entry.deinit");
}
const void* e_get_factory(const char* id) {
    // The entry loads and initialises normally here; the failure comes when the host asks for the
    // factory.
    if (kMode == NullFactory) return nullptr;
    return std::string_view(id) == kPluginFactoryId ? &kFactory : nullptr;
}

}  // namespace

#if TESTPLUG_MODE != 2
// NoEntry mode leaves the symbol out altogether, so looking up clap_entry finds nothing.
// OldVersion differs from the good entry just in the version it states.
EXPORT const clap_plugin_entry clap_entry = {
    kMode == OldVersion ? clap_version{0, 9, 0} : clap_version{1, 2, 2}, &e_init, &e_deinit, &e_get_factory};
#endif

// Test hooks, found by the tests with dlsym on the loaded binary.
EXPORT const char* testplug_log() {
    // Static, so the returned pointer stays good after the call, until the next one overwrites the
    // text. Since g_log is cleared as well, each call returns the lines added since the one
    // before.
    static std::string copy;
    std::lock_guard lock(g_log_mutex);
    copy = g_log;
    g_log.clear();
    return copy.c_str();
}
EXPORT int testplug_deinits() { return g_deinits; }
EXPORT int testplug_inits() { return g_inits; }
// -1 means there is no instance, which keeps it apart from a timer that hasn't fired.
EXPORT int testplug_timer_fired() { return g_last ? g_last->timer_fired : -1; }
// Host calls of the last created instance: 0 closed, 1 closed (destroyed),
// 2 request_show, 3 request_hide, 4 request_callback, 5 log at info, 6 log at error.
EXPORT bool testplug_call_host(int what) {
    // False can mean that there is no instance, that the number is unknown, or that the host
    // refused a show or hide request. The other calls have no result and report true.
    if (!g_last) return false;
    const clap_host* h = g_last->host;
    const auto* gui = static_cast<const clap_host_gui*>(h->get_extension(h, kExtGui));
    const auto* log = static_cast<const clap_host_log*>(h->get_extension(h, kExtLog));
    // Cases 0 to 3 need a host that offers the GUI extension, and 5 and 6 one that offers the log
    // extension.
    switch (what) {
        case 0: gui->closed(h, false); return true;
        case 1: gui->closed(h, true); return true;
        case 2: return gui->request_show(h);
        case 3: return gui->request_hide(h);
        case 4: h->request_callback(h); return true;
        case 5: log->log(h, kLogInfo, "hello from the plugin"); return true;
        // The byte 0xff makes the message invalid UTF-8, so the host's log has to cope with text
        // it can't decode.
        case 6: log->log(h, kLogError, "broken \xff text"); return true;
        default: return false;
    }
}
EXPORT int testplug_fd_calls() { return g_fd_calls; }
// Stays in force for the whole binary until switched back, across instances.
EXPORT void testplug_quiet(bool on) { g_quiet = on; }
// Parameter values the last instance reports in its next process call.
EXPORT void testplug_emit(std::uint32_t id, double value) {
    // Calls add up until the next process call sends them; without an instance the value is
    // dropped.
    if (g_last) g_last->emit.push_back({id, value});
}

/*
 * Mirrors the records that cross between host and plug-in: plain structs of data and function
 * pointers whose field order and widths are the contract. Control starts at the entry a library
 * exports under kEntrySymbol; its get_factory gives the factory, which lists descriptors and makes
 * a plug-in for a given host record. Host and plug-in then ask each other for extension tables by
 * string id through get_extension. Outside the entry, functions take the record they act on as
 * first argument. While processing, clap_process carries audio buffers and event lists both ways.
 */
#pragma once
// Our declarations of the CLAP binary interface: the C records the host and
// its plug-ins exchange, with the ids and constants the host uses. Layouts are
// checked against the measured tables in tests/data/plugin-abi/clap.json.
#include <cstdint>

namespace quorvane::clap_host::abi {

extern "C" {

struct clap_version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

struct clap_host;
struct clap_plugin;

// init must succeed before get_factory is asked, and deinit pairs with a successful init.
struct clap_plugin_entry {
    clap_version clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// features is an array of C strings ended by a null pointer; it has no count of its own.
struct clap_plugin_descriptor {
    clap_version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;
};

// Descriptors go by index, from 0 to get_plugin_count - 1, but create_plugin picks by id. The host
// record must outlive the plug-in made for it.
struct clap_plugin_factory {
    std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, std::uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// host_data is the host's own pointer, by which its callbacks get from this record back to their
// object. The request_ functions only ask; request_callback, for instance, leads to a later
// on_main_thread.
struct clap_host {
    clap_version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    void (*request_callback)(const clap_host* host);
};

// First member of the event records below, so a reader gets a header pointer and casts it once
// space_id and type tell the record. size counts the whole event, header included; time is a frame
// offset in the block.
struct clap_event_header {
    std::uint32_t size;
    std::uint32_t time;
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

// Serves note on and note off alike; header.type tells which. A note_id of -1 means unspecified.
// With 8-byte alignment the header takes 16 bytes, key ends at 26 and padding puts velocity at 32,
// so the size is 40.
struct clap_event_note {
    clap_event_header header;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double velocity;
};

// cookie is the pointer from clap_param_info, handed back to spare the plug-in a lookup; it may be
// null. With -1 in note_id, port_index, channel and key the value applies to the whole parameter.
struct clap_event_param_value {
    clap_event_header header;
    std::uint32_t param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Header 16, port 2 and data 3 make 21 bytes, which alignment to 4 rounds up to 24.
struct clap_event_midi {
    clap_event_header header;
    std::uint16_t port_index;
    std::uint8_t data[3];
};

// The events must be sorted by header.time. ctx belongs to the maker of the list, whose functions
// find the events through it.
struct clap_input_events {
    void* ctx;
    std::uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

// try_push takes a copy, so the caller may reuse the event's memory; false means it was not taken.
struct clap_output_events {
    void* ctx;
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// One port's audio, with one pointer per channel in data32 or data64. Bit n of constant_mask says
// channel n holds one value throughout: 2 marks only the second channel. It is a hint, and the
// samples must still be filled in.
struct clap_audio_buffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
};

// Only a pointer to it crosses in clap_process, so its layout is not needed; a null pointer means
// there is no transport.
struct clap_event_transport;

// frames_count holds for all buffers of the block and bounds event times: 512 frames allow times 0
// to 511. It must lie within the range given to activate.
struct clap_process {
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

// The calls nest: init once, then activate, start_processing, process, stop_processing,
// deactivate, and destroy last. A new sample rate or block range therefore needs a deactivate
// first.
struct clap_plugin {
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    std::int32_t (*process)(const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

// read returns the bytes delivered, 0 at the end or -1 on error. It may deliver fewer than size,
// so a reader loops.
struct clap_istream {
    void* ctx;
    std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};

// write may take fewer bytes than size, and the writer goes on from there: 100 of 256 taken leaves
// 156. An error gives -1.
struct clap_ostream {
    void* ctx;
    std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};

// id is the stable key that events and get_value use, while an index is only a place in the
// current list.
struct clap_param_info {
    std::uint32_t id;
    std::uint32_t flags;
    void* cookie;
    char name[256];
    char module[1024];
    double min_value;
    double max_value;
    double default_value;
};

// flush exchanges parameter events when process is not running; the two must not overlap.
struct clap_plugin_params {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, std::uint32_t index, clap_param_info* info);
    bool (*get_value)(const clap_plugin* plugin, std::uint32_t id, double* value);
    bool (*value_to_text)(const clap_plugin* plugin, std::uint32_t id, double value, char* display,
                          std::uint32_t size);
    bool (*text_to_value)(const clap_plugin* plugin, std::uint32_t id, const char* display, double* value);
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

struct clap_host_params {
    void (*rescan)(const clap_host* host, std::uint32_t flags);
    void (*clear)(const clap_host* host, std::uint32_t id, std::uint32_t flags);
    void (*request_flush)(const clap_host* host);
};

struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state {
    void (*mark_dirty)(const clap_host* host);
};

// in_place_pair is the id of the opposite port that may share this one's buffer, or kInvalidId for
// none.
struct clap_audio_port_info {
    std::uint32_t id;
    char name[256];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    std::uint32_t in_place_pair;
};

struct clap_plugin_audio_ports {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_audio_port_info* info);
};

// supported_dialects is a mask and preferred_dialect one bit of it: a port that takes both has 1 |
// 2 = 3 in the first.
struct clap_note_port_info {
    std::uint32_t id;
    std::uint32_t supported_dialects;
    std::uint32_t preferred_dialect;
    char name[256];
};

struct clap_plugin_note_ports {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_note_port_info* info);
};

struct clap_plugin_latency {
    std::uint32_t (*get)(const clap_plugin* plugin);
};

struct clap_host_latency {
    void (*changed)(const clap_host* host);
};

// api tells which union member is in use, so both must be set together: kWindowApiX11 goes with
// x11, kWindowApiCocoa with cocoa.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        void* uikit;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints;

// create precedes the size, parent and show calls. An embedded window takes set_parent, a floating
// one set_transient. adjust_size rewrites its arguments to a size the plug-in accepts, for
// set_size to apply.
struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    bool (*adjust_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

// After closed with was_destroyed true the host still calls the plug-in's destroy to acknowledge
// it.
struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host* host);
    bool (*request_resize)(const clap_host* host, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    void (*closed)(const clap_host* host, bool was_destroyed);
};

struct clap_host_log {
    void (*log)(const clap_host* host, std::int32_t severity, const char* message);
};

struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, std::uint32_t timer_id);
};

// register_timer writes the new id through timer_id; on_timer and unregister_timer then use it.
struct clap_host_timer_support {
    bool (*register_timer)(const clap_host* host, std::uint32_t period_ms, std::uint32_t* timer_id);
    bool (*unregister_timer)(const clap_host* host, std::uint32_t timer_id);
};

struct clap_plugin_posix_fd_support {
    void (*on_fd)(const clap_plugin* plugin, int fd, std::uint32_t flags);
};

// The descriptor itself names the registration, so there is no separate id to keep.
struct clap_host_posix_fd_support {
    bool (*register_fd)(const clap_host* host, int fd, std::uint32_t flags);
    bool (*modify_fd)(const clap_host* host, int fd, std::uint32_t flags);
    bool (*unregister_fd)(const clap_host* host, int fd);
};

}  // extern "C"

// The interface version the host declares.
inline constexpr clap_version kHostVersion{1, 2, 2};

inline constexpr char kEntrySymbol[] = "clap_entry";
inline constexpr char kPluginFactoryId[] = "clap.plugin-factory";
inline constexpr char kExtLog[] = "clap.log";
inline constexpr char kExtGui[] = "clap.gui";
inline constexpr char kExtState[] = "clap.state";
inline constexpr char kExtParams[] = "clap.params";
inline constexpr char kExtLatency[] = "clap.latency";
inline constexpr char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr char kExtNotePorts[] = "clap.note-ports";
inline constexpr char kExtTimerSupport[] = "clap.timer-support";
inline constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";
inline constexpr char kWindowApiCocoa[] = "cocoa";
inline constexpr char kWindowApiX11[] = "x11";

// A type has meaning only within its space_id, so test the space first; otherwise type 0 of
// another space would pass for a note on.
inline constexpr std::uint16_t kCoreEventSpace = 0;
inline constexpr std::uint16_t kEventNoteOn = 0;
inline constexpr std::uint16_t kEventNoteOff = 1;
inline constexpr std::uint16_t kEventParamValue = 5;
inline constexpr std::uint16_t kEventParamGestureBegin = 7;
inline constexpr std::uint16_t kEventParamGestureEnd = 8;
inline constexpr std::uint16_t kEventMidi = 10;

inline constexpr std::int32_t kProcessError = 0;
inline constexpr std::int32_t kProcessContinue = 1;

inline constexpr std::uint32_t kAudioPortIsMain = 1;
// Parameter flags are single bits to test with &: 9 means stepped and read-only.
inline constexpr std::uint32_t kParamIsStepped = 1;
inline constexpr std::uint32_t kParamIsHidden = 4;
inline constexpr std::uint32_t kParamIsReadonly = 8;
inline constexpr std::uint32_t kParamIsEnum = 65536;

inline constexpr std::uint32_t kNoteDialectClap = 1;
inline constexpr std::uint32_t kNoteDialectMidi = 2;

inline constexpr std::int32_t kLogDebug = 0;
inline constexpr std::int32_t kLogInfo = 1;
inline constexpr std::int32_t kLogWarning = 2;
inline constexpr std::int32_t kLogError = 3;
inline constexpr std::int32_t kLogFatal = 4;

inline constexpr std::uint32_t kInvalidId = 0xFFFFFFFFu;

// These bits combine: 3 asks for both reading and writing.
inline constexpr std::uint32_t kPosixFdRead = 1;
inline constexpr std::uint32_t kPosixFdWrite = 2;
inline constexpr std::uint32_t kPosixFdError = 4;

}  // namespace quorvane::clap_host::abi

// Our CLAP declarations against the measured tables of the published headers
// (tests/data/plugin-abi/clap.json): record sizes, alignments, field offsets
// and sizes, extension ids and constants.
#include <cstddef>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clap-host/abi.h"

namespace cabi = quorvane::clap_host::abi;
using nlohmann::json;

namespace {

// Parses the file on the first call and keeps the result for the rest of the run, so the tests may
// hold references into it. A static initialiser that throws is tried again on the next call.
const json& table() {
    static const json t = [] {
        // The macro must expand to a string literal, as it is joined to the path at compile time.
        // The file is therefore found whatever the working directory is.
        std::ifstream in(QUORVANE_SOURCE_DIR "/src/clap-host/tests/data/plugin-abi/clap.json");
        // A missing or malformed file makes parse throw, which GoogleTest reports as a failure of
        // the running test.
        return json::parse(in);
    }();
    return t;
}

// One member of a struct as this build lays it out, in bytes, with the offset counted from the
// start of the struct.
struct Field {
    std::string name;
    std::size_t offset;
    std::size_t size;
};
// The name doubles as the key into the table's "structs" object, so it must be spelled as it is
// there.
struct Record {
    std::string name;
    std::size_t size;
    std::size_t align;
    std::vector<Field> fields;
};

#define FIELD(T, f) Field{#f, offsetof(cabi::T, f), sizeof(cabi::T::f)}
// The variable arguments let a whole list of FIELD entries, commas included, become the
// initialiser of the vector.
#define RECORD(T, ...) Record{#T, sizeof(cabi::T), alignof(cabi::T), {__VA_ARGS__}}

// The layout test walks this list and not the table, so a struct added to abi.h is checked only
// once it has an entry here. List every member that the table names, because the test also
// compares the counts. The order of the members does not matter, as they are found by name.
// clap_window lists only its api member, since its union has no name in the table and gets a test
// of its own.
std::vector<Record> records() {
    return {
        RECORD(clap_version, FIELD(clap_version, major), FIELD(clap_version, minor), FIELD(clap_version, revision)),
        RECORD(clap_plugin_entry, FIELD(clap_plugin_entry, clap_version), FIELD(clap_plugin_entry, init),
               FIELD(clap_plugin_entry, deinit), FIELD(clap_plugin_entry, get_factory)),
        RECORD(clap_plugin_factory, FIELD(clap_plugin_factory, get_plugin_count),
               FIELD(clap_plugin_factory, get_plugin_descriptor), FIELD(clap_plugin_factory, create_plugin)),
        RECORD(clap_plugin_descriptor, FIELD(clap_plugin_descriptor, clap_version), FIELD(clap_plugin_descriptor, id),
               FIELD(clap_plugin_descriptor, name), FIELD(clap_plugin_descriptor, vendor),
               FIELD(clap_plugin_descriptor, url), FIELD(clap_plugin_descriptor, manual_url),
               FIELD(clap_plugin_descriptor, support_url), FIELD(clap_plugin_descriptor, version),
               FIELD(clap_plugin_descriptor, description), FIELD(clap_plugin_descriptor, features)),
        RECORD(clap_host, FIELD(clap_host, clap_version), FIELD(clap_host, host_data), FIELD(clap_host, name),
               FIELD(clap_host, vendor), FIELD(clap_host, url), FIELD(clap_host, version),
               FIELD(clap_host, get_extension), FIELD(clap_host, request_restart), FIELD(clap_host, request_process),
               FIELD(clap_host, request_callback)),
        RECORD(clap_plugin, FIELD(clap_plugin, desc), FIELD(clap_plugin, plugin_data), FIELD(clap_plugin, init),
               FIELD(clap_plugin, destroy), FIELD(clap_plugin, activate), FIELD(clap_plugin, deactivate),
               FIELD(clap_plugin, start_processing), FIELD(clap_plugin, stop_processing), FIELD(clap_plugin, reset),
               FIELD(clap_plugin, process), FIELD(clap_plugin, get_extension), FIELD(clap_plugin, on_main_thread)),
        RECORD(clap_process, FIELD(clap_process, steady_time), FIELD(clap_process, frames_count),
               FIELD(clap_process, transport), FIELD(clap_process, audio_inputs), FIELD(clap_process, audio_outputs),
               FIELD(clap_process, audio_inputs_count), FIELD(clap_process, audio_outputs_count),
               FIELD(clap_process, in_events), FIELD(clap_process, out_events)),
        RECORD(clap_audio_buffer, FIELD(clap_audio_buffer, data32), FIELD(clap_audio_buffer, data64),
               FIELD(clap_audio_buffer, channel_count), FIELD(clap_audio_buffer, latency),
               FIELD(clap_audio_buffer, constant_mask)),
        RECORD(clap_event_header, FIELD(clap_event_header, size), FIELD(clap_event_header, time),
               FIELD(clap_event_header, space_id), FIELD(clap_event_header, type), FIELD(clap_event_header, flags)),
        RECORD(clap_event_note, FIELD(clap_event_note, header), FIELD(clap_event_note, note_id),
               FIELD(clap_event_note, port_index), FIELD(clap_event_note, channel), FIELD(clap_event_note, key),
               FIELD(clap_event_note, velocity)),
        RECORD(clap_event_param_value, FIELD(clap_event_param_value, header), FIELD(clap_event_param_value, param_id),
               FIELD(clap_event_param_value, cookie), FIELD(clap_event_param_value, note_id),
               FIELD(clap_event_param_value, port_index), FIELD(clap_event_param_value, channel),
               FIELD(clap_event_param_value, key), FIELD(clap_event_param_value, value)),
        RECORD(clap_event_midi, FIELD(clap_event_midi, header), FIELD(clap_event_midi, port_index),
               FIELD(clap_event_midi, data)),
        RECORD(clap_input_events, FIELD(clap_input_events, ctx), FIELD(clap_input_events, size),
               FIELD(clap_input_events, get)),
        RECORD(clap_output_events, FIELD(clap_output_events, ctx), FIELD(clap_output_events, try_push)),
        RECORD(clap_istream, FIELD(clap_istream, ctx), FIELD(clap_istream, read)),
        RECORD(clap_ostream, FIELD(clap_ostream, ctx), FIELD(clap_ostream, write)),
        RECORD(clap_param_info, FIELD(clap_param_info, id), FIELD(clap_param_info, flags),
               FIELD(clap_param_info, cookie), FIELD(clap_param_info, name), FIELD(clap_param_info, module),
               FIELD(clap_param_info, min_value), FIELD(clap_param_info, max_value),
               FIELD(clap_param_info, default_value)),
        RECORD(clap_plugin_params, FIELD(clap_plugin_params, count), FIELD(clap_plugin_params, get_info),
               FIELD(clap_plugin_params, get_value), FIELD(clap_plugin_params, value_to_text),
               FIELD(clap_plugin_params, text_to_value), FIELD(clap_plugin_params, flush)),
        RECORD(clap_host_params, FIELD(clap_host_params, rescan), FIELD(clap_host_params, clear),
               FIELD(clap_host_params, request_flush)),
        RECORD(clap_plugin_state, FIELD(clap_plugin_state, save), FIELD(clap_plugin_state, load)),
        RECORD(clap_host_state, FIELD(clap_host_state, mark_dirty)),
        RECORD(clap_audio_port_info, FIELD(clap_audio_port_info, id), FIELD(clap_audio_port_info, name),
               FIELD(clap_audio_port_info, flags), FIELD(clap_audio_port_info, channel_count),
               FIELD(clap_audio_port_info, port_type), FIELD(clap_audio_port_info, in_place_pair)),
        RECORD(clap_plugin_audio_ports, FIELD(clap_plugin_audio_ports, count), FIELD(clap_plugin_audio_ports, get)),
        RECORD(clap_note_port_info, FIELD(clap_note_port_info, id), FIELD(clap_note_port_info, supported_dialects),
               FIELD(clap_note_port_info, preferred_dialect), FIELD(clap_note_port_info, name)),
        RECORD(clap_plugin_note_ports, FIELD(clap_plugin_note_ports, count), FIELD(clap_plugin_note_ports, get)),
        RECORD(clap_plugin_latency, FIELD(clap_plugin_latency, get)),
        RECORD(clap_host_latency, FIELD(clap_host_latency, changed)),
        RECORD(clap_plugin_gui, FIELD(clap_plugin_gui, is_api_supported), FIELD(clap_plugin_gui, get_preferred_api),
               FIELD(clap_plugin_gui, create), FIELD(clap_plugin_gui, destroy), FIELD(clap_plugin_gui, set_scale),
               FIELD(clap_plugin_gui, get_size), FIELD(clap_plugin_gui, can_resize),
               FIELD(clap_plugin_gui, get_resize_hints), FIELD(clap_plugin_gui, adjust_size),
               FIELD(clap_plugin_gui, set_size), FIELD(clap_plugin_gui, set_parent),
               FIELD(clap_plugin_gui, set_transient), FIELD(clap_plugin_gui, suggest_title),
               FIELD(clap_plugin_gui, show), FIELD(clap_plugin_gui, hide)),
        RECORD(clap_host_gui, FIELD(clap_host_gui, resize_hints_changed), FIELD(clap_host_gui, request_resize),
               FIELD(clap_host_gui, request_show), FIELD(clap_host_gui, request_hide), FIELD(clap_host_gui, closed)),
        RECORD(clap_host_log, FIELD(clap_host_log, log)),
        RECORD(clap_window, FIELD(clap_window, api)),
        RECORD(clap_plugin_timer_support, FIELD(clap_plugin_timer_support, on_timer)),
        RECORD(clap_host_timer_support, FIELD(clap_host_timer_support, register_timer),
               FIELD(clap_host_timer_support, unregister_timer)),
        RECORD(clap_plugin_posix_fd_support, FIELD(clap_plugin_posix_fd_support, on_fd)),
        RECORD(clap_host_posix_fd_support, FIELD(clap_host_posix_fd_support, register_fd),
               FIELD(clap_host_posix_fd_support, modify_fd), FIELD(clap_host_posix_fd_support, unregister_fd)),
    };
}

// Compares in both directions: each named field of the table must be found among ours, and the
// equal count at the end then rules out extra ones on our side. A layout mismatch would make host
// and plug-in read each other's memory at the wrong places.
TEST(ClapAbi, RecordLayoutsMatchTheMeasuredTables) {
    const auto& structs = table().at("structs");
    for (const auto& r : records()) {
        // Adds the struct's name to each failure below, as the size and alignment checks do not
        // print it themselves.
        SCOPED_TRACE(r.name);
        // Has to stop the test here, because at() on the next line would throw for a struct that
        // the table lacks.
        ASSERT_TRUE(structs.contains(r.name));
        const auto& t = structs.at(r.name);
        EXPECT_EQ(t.at("sizeof").get<std::size_t>(), r.size);
        // Alignment is checked apart from size, since two layouts can agree in size and still
        // differ in alignment.
        EXPECT_EQ(t.at("alignof").get<std::size_t>(), r.align);
        // Every named field of the table is declared, in place and in size.
        std::size_t named = 0;
        for (const auto& f : t.at("fields")) {
            // A null name marks an unnamed member such as a union. It is left out of the count
            // too, as FIELD has no name to give it.
            if (f.at("name").is_null()) continue;
            ++named;
            const auto name = f.at("name").get<std::string>();
            const auto it = std::find_if(r.fields.begin(), r.fields.end(), [&](const Field& x) { return x.name == name; });
            // An assertion and not an expectation, because the iterator is dereferenced right
            // after it.
            ASSERT_NE(it, r.fields.end()) << name;
            EXPECT_EQ(it->offset, f.at("offset").get<std::size_t>()) << name;
            // Offset and size are both needed: a last member that is too small can leave every
            // offset right, and padding may hide it from the struct's size.
            EXPECT_EQ(it->size, f.at("size").get<std::size_t>()) << name;
        }
        // Catches a member that only our side lists. With three named fields in the table and four
        // here, each lookup above succeeds and this check fails with 3 against 4.
        EXPECT_EQ(named, r.fields.size());
    }
}

// Covers the part that the layout test skips. The members of a union share one offset, so each of
// the table's union members is held against our x11 member.
TEST(ClapAbi, WindowUnionSitsAfterTheApiName) {
    const auto& fields = table().at("structs").at("clap_window").at("fields");
    for (const auto& f : fields) {
        if (!f.at("name").is_null()) continue;
        for (const auto& m : f.at("members")) {
            // The table's member offsets must count from the start of clap_window and not from the
            // start of the union, or this comparison would fail. With an 8-byte api pointer in
            // front, an 8-byte x11 would sit at offset 8.
            EXPECT_EQ(m.at("offset").get<std::size_t>(), offsetof(cabi::clap_window, x11));
            // Holds each alternative of the union to the size of x11, so one member can stand for
            // them all in this check.
            EXPECT_EQ(m.at("size").get<std::size_t>(), sizeof(cabi::clap_window::x11));
        }
    }
}

// Checks the values that layouts cannot show: the id texts passed between host and plug-in, and
// the numbers used for events, flags and log levels. A wrong id text would make an extension look
// unsupported without any build error.
TEST(ClapAbi, IdsAndConstantsMatch) {
    const auto& ids = table().at("string_ids");
    // Returns a std::string, so the comparisons below go by text and not by pointer. A key that
    // the table lacks makes at() throw, which fails the test.
    auto ext = [&](const char* key) { return ids.at("extensions").at(key).at("value").get<std::string>(); };
    EXPECT_EQ(ext("CLAP_EXT_LOG"), cabi::kExtLog);
    EXPECT_EQ(ext("CLAP_EXT_GUI"), cabi::kExtGui);
    EXPECT_EQ(ext("CLAP_EXT_STATE"), cabi::kExtState);
    EXPECT_EQ(ext("CLAP_EXT_PARAMS"), cabi::kExtParams);
    EXPECT_EQ(ext("CLAP_EXT_LATENCY"), cabi::kExtLatency);
    EXPECT_EQ(ext("CLAP_EXT_AUDIO_PORTS"), cabi::kExtAudioPorts);
    EXPECT_EQ(ext("CLAP_EXT_NOTE_PORTS"), cabi::kExtNotePorts);
    EXPECT_EQ(ext("CLAP_EXT_TIMER_SUPPORT"), cabi::kExtTimerSupport);
    EXPECT_EQ(ext("CLAP_EXT_POSIX_FD_SUPPORT"), cabi::kExtPosixFdSupport);
    EXPECT_EQ(ids.at("factories").at("CLAP_PLUGIN_FACTORY_ID").at("value").get<std::string>(), cabi::kPluginFactoryId);
    EXPECT_EQ(ids.at("window_apis").at("CLAP_WINDOW_API_X11").at("value").get<std::string>(), cabi::kWindowApiX11);
    EXPECT_EQ(ids.at("window_apis").at("CLAP_WINDOW_API_COCOA").at("value").get<std::string>(), cabi::kWindowApiCocoa);
    // contains() looks up object keys, so "exported_symbols" has to be an object keyed by symbol
    // name; on an array it would return false.
    EXPECT_TRUE(table().at("exported_symbols").contains(cabi::kEntrySymbol));

    // Puts the constants of all enums into one map, so the list below needs no enum names. This
    // works because unscoped C enum constants share one scope and cannot repeat a name there. The
    // type long long holds negative values as well as the full unsigned 32-bit range.
    std::map<std::string, long long> constants;
    for (const auto& e : table().at("enums"))
        for (const auto& c : e.at("constants")) constants[c.at("name").get<std::string>()] = c.at("value").get<long long>();
    // Pairs each published name with our value. A constant added to abi.h is checked only when it
    // gets a line here.
    const std::pair<const char*, long long> ours[] = {
        {"CLAP_EVENT_NOTE_ON", cabi::kEventNoteOn},
        {"CLAP_EVENT_NOTE_OFF", cabi::kEventNoteOff},
        {"CLAP_EVENT_PARAM_VALUE", cabi::kEventParamValue},
        {"CLAP_EVENT_MIDI", cabi::kEventMidi},
        {"CLAP_PROCESS_ERROR", cabi::kProcessError},
        {"CLAP_PROCESS_CONTINUE", cabi::kProcessContinue},
        {"CLAP_AUDIO_PORT_IS_MAIN", cabi::kAudioPortIsMain},
        {"CLAP_PARAM_IS_STEPPED", cabi::kParamIsStepped},
        {"CLAP_PARAM_IS_HIDDEN", cabi::kParamIsHidden},
        {"CLAP_PARAM_IS_READONLY", cabi::kParamIsReadonly},
        {"CLAP_PARAM_IS_ENUM", cabi::kParamIsEnum},
        {"CLAP_NOTE_DIALECT_CLAP", cabi::kNoteDialectClap},
        {"CLAP_NOTE_DIALECT_MIDI", cabi::kNoteDialectMidi},
        {"CLAP_LOG_DEBUG", cabi::kLogDebug},
        {"CLAP_LOG_INFO", cabi::kLogInfo},
        {"CLAP_LOG_WARNING", cabi::kLogWarning},
        {"CLAP_LOG_ERROR", cabi::kLogError},
        {"CLAP_LOG_FATAL", cabi::kLogFatal},
        {"CLAP_POSIX_FD_READ", cabi::kPosixFdRead},
        {"CLAP_POSIX_FD_WRITE", cabi::kPosixFdWrite},
        {"CLAP_POSIX_FD_ERROR", cabi::kPosixFdError},
    };
    for (const auto& [name, value] : ours) {
        // Must come before the lookup with [], which would insert 0 for an unknown name and so let
        // a constant of ours that is 0 pass.
        ASSERT_TRUE(constants.contains(name)) << name;
        EXPECT_EQ(constants[name], value) << name;
    }
    // These two are kept in a section apart from the enums, so the map above does not hold them.
    // The invalid id is the largest unsigned 32-bit value, 4294967295, which would not fit a
    // 32-bit int; hence long long here too.
    EXPECT_EQ(table().at("numeric_constants").at("CLAP_INVALID_ID").at("value").get<long long>(), cabi::kInvalidId);
    EXPECT_EQ(table().at("numeric_constants").at("CLAP_CORE_EVENT_SPACE_ID").at("value").get<long long>(),
              cabi::kCoreEventSpace);
}

}  // namespace

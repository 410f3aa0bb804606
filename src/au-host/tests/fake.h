/*
 * Plays the platform's part in tests: install makes a new FakePlatform current, and each
 * successful open returns a FakeUnit driven by the Script of its component. The script is shared,
 * not copied, so a test that holds it can change the answers while a unit is alive and read the
 * log after the unit is gone. Units opened from the same component share one log, one value map
 * and one input pointer. Since install also empties the registry, descriptions and remembered
 * failures do not carry over from an earlier platform.
 */
#pragma once
// A scripted stand-in for the system's component services: components of the
// three accepted types and units whose answers each test sets, with a log of
// every call the host makes.
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "au-host/ffi.h"
#include "au-host/lib.h"

namespace au_test {

using namespace quorvane::au_host;

// The answers and the recorded state of one component. Most fields are read at the time of the
// call, so a change takes effect on the next one.
struct Script {
    std::vector<std::string> calls;
    // A count outside this set makes set_stream_format return format_status and leaves
    // stream_channels as it was.
    std::set<std::uint32_t> accepted_channels{1, 2, 3, 4, 5, 6, 7, 8};
    std::int32_t format_status = -10868;
    std::int32_t callback_status = 0;
    std::int32_t render_status = 0;
    bool render_nan = false;
    float output_value = 0.5f;  // instruments write this; effects copy their input times 2
    std::optional<double> latency, tail;
    std::vector<std::uint32_t> param_ids;
    // Kept apart from param_ids: an id listed there without an entry here is a parameter the unit
    // refuses to describe.
    std::map<std::uint32_t, ffi::RawParam> params;
    // An id without an entry has no current value, and get_parameter answers none.
    std::map<std::uint32_t, float> values;
    bool accept_state = true;
    std::optional<std::vector<std::uint8_t>> class_info;
    // Not owned. Once set, it also makes render behave as an effect.
    ffi::InputState* input = nullptr;
    std::uint32_t stream_channels = 0;
    bool quiet = false;  // no call log: render and MIDI stay allocation-free
    // Allocated up front so that render itself need not allocate. It bounds a render to 8 channels
    // of 8192 frames.
    std::vector<std::vector<float>> scratch = std::vector<std::vector<float>>(8, std::vector<float>(8192));
    ffi::Buffer scratch_list[8];
};

class FakeUnit final : public ffi::Unit {
public:
    explicit FakeUnit(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    // Logged even when quiet is set.
    ~FakeUnit() override { s_->calls.push_back("dispose"); }
    std::int32_t set_max_frames(std::uint32_t f) override {
        s_->calls.push_back(fmt::format("max_frames {}", f));
        return 0;
    }
    std::int32_t set_input_callback(ffi::InputState* in) override {
        s_->calls.push_back("input_callback");
        // Stored even when callback_status reports a failure.
        s_->input = in;
        return s_->callback_status;
    }
    std::int32_t set_stream_format(bool input_scope, double rate, std::uint32_t ch) override {
        s_->calls.push_back(fmt::format("format {} {} {}", input_scope ? "in" : "out", rate, ch));
        if (!s_->accepted_channels.contains(ch)) return s_->format_status;
        s_->stream_channels = ch;
        return 0;
    }
    std::int32_t initialize() override {
        s_->calls.push_back("initialize");
        return 0;
    }
    void uninitialize() override { s_->calls.push_back("uninitialize"); }
    std::int32_t render(double time, std::uint32_t frames, ffi::BufferList& list) override {
        // Logged before the status check, so a failing render still shows up in the calls.
        if (!s_->quiet) s_->calls.push_back(fmt::format("render {} @{}", frames, time));
        if (s_->render_status) return s_->render_status;
        // Effects pull their input through the host's callback, as a unit does.
        auto& in = s_->scratch;
        auto* bufs = s_->scratch_list;
        // One channel per buffer, with the size in bytes at four per float sample.
        for (std::size_t i = 0; i < list.count; ++i) bufs[i] = {1, frames * 4, in[i].data()};
        const bool effect = s_->input != nullptr;
        if (effect) ffi::input_callback(s_->input, frames, std::span<ffi::Buffer>(bufs, list.count));
        // The channel index is added to tell channels apart: an input of 1 gives 2 on channel 0
        // and 3 on channel 1, and an instrument at 0.5 gives 0.5 and 1.5.
        for (std::size_t i = 0; i < list.count; ++i)
            for (std::uint32_t k = 0; k < frames; ++k)
                list.buffers[i].data[k] = s_->render_nan ? NAN
                                          : effect       ? in[i][k] * 2.0f + static_cast<float>(i)
                                                         : s_->output_value + static_cast<float>(i);
        return 0;
    }
    std::int32_t midi_event(std::uint8_t st, std::uint8_t d1, std::uint8_t d2, std::uint32_t off) override {
        if (!s_->quiet) s_->calls.push_back(fmt::format("midi {:02X} {} {} @{}", st, d1, d2, off));
        return 0;
    }
    std::int32_t reset() override {
        if (!s_->quiet) s_->calls.push_back("reset");
        return 0;
    }
    std::optional<float> get_parameter(std::uint32_t id) override {
        auto it = s_->values.find(id);
        if (it == s_->values.end()) return std::nullopt;
        return it->second;
    }
    std::int32_t set_parameter(std::uint32_t id, float v) override {
        // Building the log text and adding a map entry could allocate, so in quiet mode the value
        // is not stored either.
        if (s_->quiet) return 0;
        s_->calls.push_back(fmt::format("set {} {}", id, v));
        s_->values[id] = v;
        return 0;
    }
    std::optional<double> latency_seconds() override { return s_->latency; }
    std::optional<double> tail_seconds() override { return s_->tail; }
    std::vector<std::uint32_t> parameter_ids() override { return s_->param_ids; }
    std::optional<ffi::RawParam> parameter_info(std::uint32_t id) override {
        auto it = s_->params.find(id);
        if (it == s_->params.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<std::uint8_t>> class_info() override { return s_->class_info; }
    // Only the size is logged; the bytes are not kept, and class_info does not change.
    bool set_class_info(std::span<const std::uint8_t> bytes) override {
        s_->calls.push_back(fmt::format("set_class_info {}", bytes.size()));
        return s_->accept_state;
    }

private:
    std::shared_ptr<Script> s_;
};

struct Component {
    ffi::RawComponent raw;
    // Copying a Component copies this pointer, so the copy inside the platform and the one held by
    // the test share one script.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::string open_error;  // non-empty: creation fails with it
};

class FakePlatform final : public ffi::Platform {
public:
    std::vector<Component> components_;
    // Counts failed attempts too, which lets a test show that a remembered failure does not reach
    // the platform again.
    int opens = 0;

    // Keeps the order of components_ and passes duplicates on, leaving it to the registry to
    // remove them.
    std::vector<ffi::RawComponent> components(std::uint32_t type) override {
        std::vector<ffi::RawComponent> out;
        for (const auto& c : components_)
            if (c.raw.type_code == type) out.push_back(c.raw);
        return out;
    }
    // The first component with matching codes answers, so a later duplicate cannot be opened.
    std::expected<std::unique_ptr<ffi::Unit>, std::string> open(std::uint32_t t, std::uint32_t s,
                                                                std::uint32_t m) override {
        ++opens;
        for (auto& c : components_)
            if (c.raw.type_code == t && c.raw.subtype_code == s && c.raw.manufacturer_code == m) {
                if (!c.open_error.empty()) return std::unexpected(c.open_error);
                return std::make_unique<FakeUnit>(c.script);
            }
        return std::unexpected(std::string("component not registered"));
    }
};

// The array size of five means four characters and the terminator, so a code of another length
// does not compile. The default version reads as 1.2.3.
inline Component component(const char (&type)[5], const char (&sub)[5], const char (&maker)[5], std::string name,
                           std::uint32_t version = 0x00010203) {
    Component c;
    c.raw = {std::move(name), fourcc(type), fourcc(sub), fourcc(maker), version};
    return c;
}

// Installs a fresh fake platform and empties the registry; gives the fake.
inline FakePlatform* install(std::vector<Component> comps);

}  // namespace au_test

#include "au-host/registry.h"

// Ownership moves to the ffi layer, so the returned pointer is good only while this platform stays
// installed. The registry is emptied after the switch, so that the next listing comes from the new
// fake.
inline au_test::FakePlatform* au_test::install(std::vector<Component> comps) {
    auto p = std::make_unique<FakePlatform>();
    p->components_ = std::move(comps);
    auto* raw = p.get();
    ffi::set_platform(std::move(p));
    registry::reset_for_tests();
    return raw;
}

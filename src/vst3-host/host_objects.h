#pragma once
// The objects the host hands to a plug-in: the host context (application and
// component handler), event lists, parameter change lists and their queues,
// and memory streams. Each starts with one reference, the host's.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vst3-host/abi.h"
#include "vst3-host/com.h"

namespace quorvane::vst3_host {

class HostContext final : public abi::IHostApplication, public abi::IComponentHandler {
public:
    static constexpr std::size_t kMaxEdits = 256;
    static Ref<HostContext> make();

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::tresult getName(abi::TChar* name) override;
    abi::tresult createInstance(char* cid, char* iid, void** obj) override;

    abi::tresult beginEdit(abi::ParamID id) override;
    abi::tresult performEdit(abi::ParamID id, abi::ParamValue value) override;
    abi::tresult endEdit(abi::ParamID id) override;
    abi::tresult restartComponent(abi::int32 flags) override;

    // Pending editor edits in the order their ids were first edited; empties the list.
    std::vector<std::pair<abi::ParamID, double>> take_edits();
    // Whether the editor holds a parameter between beginEdit and endEdit: its
    // edits until the endEdit belong to one gesture.
    bool gesture_open();
    // Forgets open gestures (an editor that is closed never ends them).
    void end_gestures();
    std::atomic<bool> latency_changed{false};

    abi::FUnknown* unknown() noexcept { return static_cast<abi::IHostApplication*>(this); }

private:
    HostContext();
    RefCount count_;
    std::mutex edits_mutex_;
    std::vector<std::pair<abi::ParamID, double>> edits_;
    // Ids between beginEdit and endEdit, one entry per begin (at most kMaxEdits).
    std::vector<abi::ParamID> gestures_;
};

// The attribute list of a host message: named integers, floats, UTF-16
// strings and byte strings, bounded in count and size.
class HostAttributeList final : public abi::IAttributeList {
public:
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxBytes = 67108864;
    static Ref<HostAttributeList> make();

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::tresult setInt(AttrID id, abi::int64 value) override;
    abi::tresult getInt(AttrID id, abi::int64& value) override;
    abi::tresult setFloat(AttrID id, double value) override;
    abi::tresult getFloat(AttrID id, double& value) override;
    abi::tresult setString(AttrID id, const abi::TChar* string) override;
    abi::tresult getString(AttrID id, abi::TChar* string, abi::uint32 size_in_bytes) override;
    abi::tresult setBinary(AttrID id, const void* data, abi::uint32 size_in_bytes) override;
    abi::tresult getBinary(AttrID id, const void*& data, abi::uint32& size_in_bytes) override;

private:
    using Value = std::variant<abi::int64, double, std::u16string, std::vector<std::uint8_t>>;
    HostAttributeList() = default;
    abi::tresult store(AttrID id, Value value);
    RefCount count_;
    std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
};

// A message a plug-in's parts send each other through their connection
// points (an editor to its controller, say), made for them by the host.
class HostMessage final : public abi::IMessage {
public:
    static Ref<HostMessage> make();

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::FIDString getMessageID() override;
    void setMessageID(abi::FIDString id) override;
    abi::IAttributeList* getAttributes() override { return attributes_.get(); }

private:
    HostMessage();
    RefCount count_;
    std::mutex mutex_;
    std::string id_;
    bool has_id_ = false;
    Ref<HostAttributeList> attributes_;
};

class EventList final : public abi::IEventList {
public:
    static constexpr std::size_t kLimit = 1024;
    static Ref<EventList> make();

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::int32 getEventCount() override;
    abi::tresult getEvent(abi::int32 index, abi::Event* e) override;
    abi::tresult addEvent(abi::Event* e) override;

    // The host's side: try-locked, never waiting (the audio thread fills it).
    std::mutex mutex;
    std::vector<abi::Event> events;  // capacity kLimit, never grown

private:
    EventList();
    RefCount count_;
};

class ParamQueue final : public abi::IParamValueQueue {
public:
    static Ref<ParamQueue> make();

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::ParamID getParameterId() override { return id; }
    abi::int32 getPointCount() override { return points; }
    abi::tresult getPoint(abi::int32 index, abi::int32* offset, abi::ParamValue* value) override;
    abi::tresult addPoint(abi::int32 offset, abi::ParamValue value, abi::int32* index) override;

    abi::ParamID id = 0;
    abi::int32 offset = 0;
    double value = 0.0;
    abi::int32 points = 0;

private:
    ParamQueue() = default;
    RefCount count_;
};

class ParamChanges final : public abi::IParameterChanges {
public:
    static constexpr std::size_t kQueues = 1024;
    static Ref<ParamChanges> make();

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::int32 getParameterCount() override { return used; }
    abi::IParamValueQueue* getParameterData(abi::int32 index) override;
    abi::IParamValueQueue* addParameterData(const abi::ParamID* id, abi::int32* index) override;

    // The queue for `id` (a used one, else the next free one, emptied); null when all are used.
    ParamQueue* queue_for(abi::ParamID id) noexcept;

    std::vector<Ref<ParamQueue>> queues;
    abi::int32 used = 0;

private:
    ParamChanges();
    RefCount count_;
};

class MemoryStream final : public abi::IBStream {
public:
    static constexpr std::int64_t kMaxSize = 67108864;
    static Ref<MemoryStream> make(std::span<const std::uint8_t> bytes = {});

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override { return count_.add(); }
    abi::uint32 release() override;

    abi::tresult read(void* buffer, abi::int32 num_bytes, abi::int32* num_read) override;
    abi::tresult write(void* buffer, abi::int32 num_bytes, abi::int32* num_written) override;
    abi::tresult seek(abi::int64 pos, abi::int32 mode, abi::int64* result) override;
    abi::tresult tell(abi::int64* pos) override;

    void rewind();
    std::vector<std::uint8_t> take();

private:
    MemoryStream() = default;
    RefCount count_;
    std::mutex mutex_;
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

}  // namespace quorvane::vst3_host

/*
 * Implements the objects the host lends to a plug-in: the context that receives its edits, event
 * and parameter lists for processing, an in-memory stream, and messages with attributes. Each
 * starts with one reference from its `make`, answers interface requests through the shared
 * `answer` helper and deletes itself when `release` brings the count to zero. The processing lists
 * allocate up front and refuse entries beyond a fixed limit, and the event list gives up instead
 * of waiting when its mutex is taken. The context, stream, attribute list and message lock a mutex
 * around their stored data.
 */
#include "vst3-host/host_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/numeric.h"

namespace quorvane::vst3_host {

namespace {

// Looks `iid` up among `Faces`, the interfaces `Self` implements. On success the caller owns one
// new reference; otherwise `*obj` stays null and the count is unchanged.
template <class Self, class... Faces>
abi::tresult answer(Self* self, const abi::TUID iid, void** obj) {
    if (!obj) return abi::kInvalidArgument;
    *obj = nullptr;
    void* found = nullptr;
    if (abi::iid_equal(iid, abi::FUnknown::iid)) {
        // The cast goes through the first interface because a class with several interfaces, such
        // as `HostContext`, has more than one `FUnknown` base and a direct cast would be
        // ambiguous. It also gives the same pointer on each request, which COM-style identity
        // relies on.
        found = static_cast<abi::FUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Faces...>>*>(self));
    } else {
        ((found == nullptr && abi::iid_equal(iid, Faces::iid) ? (found = static_cast<Faces*>(self)) : nullptr), ...);
    }
    if (!found) return abi::kNoInterface;
    self->addRef();
    *obj = found;
    return abi::kResultOk;
}

}  // namespace

// ---- HostContext

HostContext::HostContext() {
    // Reserved up front so that recording edits and gestures up to the limit does not allocate
    // inside a plug-in's callback.
    edits_.reserve(kMaxEdits);
    gestures_.reserve(kMaxEdits);
}

Ref<HostContext> HostContext::make() { return Ref<HostContext>::adopt(new HostContext()); }

abi::tresult HostContext::queryInterface(const abi::TUID iid, void** obj) {
    return answer<HostContext, abi::IHostApplication, abi::IComponentHandler>(this, iid, obj);
}

abi::uint32 HostContext::release() {
    // `n` is read before `delete this`, after which no member may be touched. The other `release`
    // methods here follow the same pattern.
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

abi::tresult HostContext::getName(abi::TChar* name) {
    if (!name) return abi::kInvalidArgument;
    static constexpr char16_t text[] = u"Quorvane";
    // Copies the terminator too: 8 characters and the zero make 9 units, or 18 bytes. The caller's
    // buffer must hold at least that.
    std::memcpy(name, text, sizeof text);
    return abi::kResultOk;
}

abi::tresult HostContext::createInstance(char* cid, char* iid, void** obj) {
    if (!obj) return abi::kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return abi::kResultFalse;
    // Messages and attribute lists: a plug-in whose editor talks to its
    // controller through connection points asks the host to make them.
    if (abi::iid_equal(cid, abi::IMessage::iid)) {
        // `make` gives one reference and `queryInterface` a second. When the local `Ref` goes out
        // of scope the plug-in's reference remains; if the interface was refused, the object is
        // freed there.
        auto message = HostMessage::make();
        return message->queryInterface(iid, obj) == abi::kResultOk ? abi::kResultOk : abi::kResultFalse;
    }
    if (abi::iid_equal(cid, abi::IAttributeList::iid)) {
        auto list = HostAttributeList::make();
        return list->queryInterface(iid, obj) == abi::kResultOk ? abi::kResultOk : abi::kResultFalse;
    }
    return abi::kResultFalse;
}

abi::tresult HostContext::beginEdit(abi::ParamID id) {
    std::lock_guard lock(edits_mutex_);
    // Beyond the limit the gesture is not recorded, yet the plug-in still gets success.
    if (gestures_.size() < kMaxEdits) gestures_.push_back(id);
    return abi::kResultOk;
}

abi::tresult HostContext::endEdit(abi::ParamID id) {
    std::lock_guard lock(edits_mutex_);
    // Removes one entry only, so two `beginEdit` calls for the same id need two `endEdit` calls
    // before that gesture counts as closed. An `endEdit` without a begin is ignored.
    if (auto it = std::find(gestures_.begin(), gestures_.end(), id); it != gestures_.end()) gestures_.erase(it);
    return abi::kResultOk;
}

bool HostContext::gesture_open() {
    std::lock_guard lock(edits_mutex_);
    return !gestures_.empty();
}

void HostContext::end_gestures() {
    std::lock_guard lock(edits_mutex_);
    gestures_.clear();
}

// Keeps one pending value per parameter until `take_edits` collects them. Edits of 0.2 and then
// 0.6 to id 7 leave the single entry (7, 0.6), in the place of the first.
abi::tresult HostContext::performEdit(abi::ParamID id, abi::ParamValue value) {
    // NaN and infinities are ignored before clamping, since `std::clamp` would let NaN through.
    if (!std::isfinite(value)) return abi::kResultOk;
    std::lock_guard lock(edits_mutex_);
    value = std::clamp(value, 0.0, 1.0);
    for (auto& e : edits_)
        if (e.first == id) {
            e.second = value;
            return abi::kResultOk;
        }
    // Checked after the search, so a full list still updates ids it already holds; only new ids
    // are dropped.
    if (edits_.size() < kMaxEdits) edits_.emplace_back(id, value);
    return abi::kResultOk;
}

abi::tresult HostContext::restartComponent(abi::int32 flags) {
    // Only the latency bit is acted on. The flag is raised here and not lowered, so several
    // requests before it is read merge into one.
    if (flags & abi::kLatencyChanged) latency_changed.store(true);
    return abi::kResultOk;
}

std::vector<std::pair<abi::ParamID, double>> HostContext::take_edits() {
    std::lock_guard lock(edits_mutex_);
    // Moving hands the buffer to the caller, so the capacity is reserved again under the same
    // lock, before the next `performEdit` needs it.
    auto out = std::move(edits_);
    edits_.clear();
    edits_.reserve(kMaxEdits);
    return out;
}

// ---- EventList

EventList::EventList() { events.reserve(kLimit); }

Ref<EventList> EventList::make() { return Ref<EventList>::adopt(new EventList()); }

abi::tresult EventList::queryInterface(const abi::TUID iid, void** obj) {
    return answer<EventList, abi::IEventList>(this, iid, obj);
}

abi::uint32 EventList::release() {
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

abi::int32 EventList::getEventCount() {
    // Does not wait, so a reader on the audio thread is not held up. If the mutex is taken, the
    // list reports itself as empty for this call.
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock) return 0;
    return static_cast<abi::int32>(std::min<std::size_t>(events.size(), std::numeric_limits<abi::int32>::max()));
}

abi::tresult EventList::getEvent(abi::int32 index, abi::Event* e) {
    if (index < 0 || !e) return abi::kInvalidArgument;
    std::unique_lock lock(mutex, std::try_to_lock);
    // A busy mutex gives the same answer as an index past the end, so callers cannot tell the two
    // apart.
    if (!lock || static_cast<std::size_t>(index) >= events.size()) return abi::kInvalidArgument;
    *e = events[static_cast<std::size_t>(index)];
    return abi::kResultOk;
}

abi::tresult EventList::addEvent(abi::Event* e) {
    if (!e) return abi::kInvalidArgument;
    std::unique_lock lock(mutex, std::try_to_lock);
    // Refusing at `kLimit` keeps `push_back` within the capacity reserved by the constructor, so
    // adding does not allocate.
    if (!lock || events.size() >= kLimit) return abi::kResultFalse;
    events.push_back(*e);
    return abi::kResultOk;
}

// ---- ParamQueue

Ref<ParamQueue> ParamQueue::make() { return Ref<ParamQueue>::adopt(new ParamQueue()); }

abi::tresult ParamQueue::queryInterface(const abi::TUID iid, void** obj) {
    return answer<ParamQueue, abi::IParamValueQueue>(this, iid, obj);
}

abi::uint32 ParamQueue::release() {
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

abi::tresult ParamQueue::getPoint(abi::int32 index, abi::int32* out_offset, abi::ParamValue* out_value) {
    // At most one point is stored, so only index 0 can be valid, and only after `addPoint` has
    // run.
    if (index != 0 || points == 0 || !out_offset || !out_value) return abi::kInvalidArgument;
    *out_offset = offset;
    *out_value = value;
    return abi::kResultOk;
}

// Replaces the stored point instead of appending. Adding 0.2 at offset 0 and then 0.7 at offset 64
// leaves only 0.7 at 64, and the reported index is 0 both times.
abi::tresult ParamQueue::addPoint(abi::int32 new_offset, abi::ParamValue new_value, abi::int32* index) {
    offset = new_offset;
    value = new_value;
    points = 1;
    if (index) *index = 0;
    return abi::kResultOk;
}

// ---- ParamChanges

ParamChanges::ParamChanges() {
    // All queues are made here and reused, so handing one out during processing needs no
    // allocation. `used` tells how many at the front are in use.
    queues.reserve(kQueues);
    for (std::size_t i = 0; i < kQueues; ++i) queues.push_back(ParamQueue::make());
}

Ref<ParamChanges> ParamChanges::make() { return Ref<ParamChanges>::adopt(new ParamChanges()); }

abi::tresult ParamChanges::queryInterface(const abi::TUID iid, void** obj) {
    return answer<ParamChanges, abi::IParameterChanges>(this, iid, obj);
}

abi::uint32 ParamChanges::release() {
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

abi::IParamValueQueue* ParamChanges::getParameterData(abi::int32 index) {
    // Queues from `used` on may hold data from earlier use and must not be shown to the plug-in.
    if (index < 0 || index >= used) return nullptr;
    return queues[static_cast<std::size_t>(index)].get();
}

// Returns the queue already assigned to `id`, or takes the next free one, so an id has at most one
// queue among the first `used`. Null means that the pool is exhausted.
ParamQueue* ParamChanges::queue_for(abi::ParamID id) noexcept {
    for (abi::int32 i = 0; i < used; ++i)
        if (queues[static_cast<std::size_t>(i)]->id == id) return queues[static_cast<std::size_t>(i)].get();
    if (static_cast<std::size_t>(used) >= queues.size()) return nullptr;
    auto* q = queues[static_cast<std::size_t>(used)].get();
    ++used;
    q->id = id;
    // The queue may carry a point from earlier use; without this reset it would appear under the
    // new id.
    q->points = 0;
    q->offset = 0;
    q->value = 0.0;
    return q;
}

abi::IParamValueQueue* ParamChanges::addParameterData(const abi::ParamID* id, abi::int32* index) {
    if (!id) return nullptr;
    auto* q = queue_for(*id);
    if (!q) return nullptr;
    if (index) {
        // Searches for the position because `queue_for` may have returned an existing queue, not
        // just the last one.
        for (abi::int32 i = 0; i < used; ++i)
            if (queues[static_cast<std::size_t>(i)].get() == q) *index = i;
    }
    return q;
}

// ---- MemoryStream

Ref<MemoryStream> MemoryStream::make(std::span<const std::uint8_t> bytes) {
    auto s = Ref<MemoryStream>::adopt(new MemoryStream());
    s->data_.assign(bytes.begin(), bytes.end());
    return s;
}

abi::tresult MemoryStream::queryInterface(const abi::TUID iid, void** obj) {
    return answer<MemoryStream, abi::IBStream>(this, iid, obj);
}

abi::uint32 MemoryStream::release() {
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

abi::tresult MemoryStream::read(void* buffer, abi::int32 num_bytes, abi::int32* num_read) {
    std::lock_guard lock(mutex_);
    const auto length = static_cast<std::int64_t>(data_.size());
    const std::int64_t left = position_ >= length ? 0 : length - position_;
    // Cuts the request to what is left, and a negative one to zero. With 10 bytes stored and the
    // position at 8, asking for 5 reads 2. A short read still returns success, so callers must
    // look at `num_read`.
    const std::int64_t n = std::min<std::int64_t>(std::max<abi::int32>(num_bytes, 0), left);
    if (buffer && n > 0) {
        std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
    }
    if (num_read) *num_read = static_cast<abi::int32>(n);
    return abi::kResultOk;
}

abi::tresult MemoryStream::write(void* buffer, abi::int32 num_bytes, abi::int32* num_written) {
    std::lock_guard lock(mutex_);
    const std::int64_t n = std::max<abi::int32>(num_bytes, 0);
    const std::int64_t end = base::sat_add(position_, n);
    // All or nothing: a write that would pass `kMaxSize` changes neither the data nor the
    // position.
    if (end > kMaxSize || !buffer) return abi::kResultFalse;
    // Grows only when the write passes the current end; writing in the middle overwrites and keeps
    // the bytes after it.
    if (static_cast<std::int64_t>(data_.size()) < end) data_.resize(static_cast<std::size_t>(end), 0);
    if (n > 0) std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(n));
    position_ = end;
    if (num_written) *num_written = num_bytes;
    return abi::kResultOk;
}

abi::tresult MemoryStream::seek(abi::int64 pos, abi::int32 mode, abi::int64* result) {
    std::lock_guard lock(mutex_);
    const auto length = static_cast<std::int64_t>(data_.size());
    std::int64_t base_pos = 0;
    switch (mode) {
        case abi::kIBSeekSet: base_pos = 0; break;
        case abi::kIBSeekCur: base_pos = position_; break;
        case abi::kIBSeekEnd: base_pos = length; break;
        default: return abi::kInvalidArgument;
    }
    // The position stays within the data, so seeking cannot open a gap. With 10 bytes, -3 from the
    // end gives 7, and 20 from the start gives 10. The call succeeds either way and `result` shows
    // where it landed.
    position_ = std::clamp<std::int64_t>(base::sat_add(base_pos, pos), 0, length);
    if (result) *result = position_;
    return abi::kResultOk;
}

abi::tresult MemoryStream::tell(abi::int64* pos) {
    if (!pos) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    *pos = std::max<std::int64_t>(position_, 0);
    return abi::kResultOk;
}

void MemoryStream::rewind() {
    std::lock_guard lock(mutex_);
    position_ = 0;
}

std::vector<std::uint8_t> MemoryStream::take() {
    std::lock_guard lock(mutex_);
    // The position goes back to zero with the data, since an old position would lie beyond the
    // emptied buffer.
    position_ = 0;
    return std::move(data_);
}

// ---- HostAttributeList

Ref<HostAttributeList> HostAttributeList::make() { return Ref<HostAttributeList>::adopt(new HostAttributeList()); }

abi::tresult HostAttributeList::queryInterface(const abi::TUID iid, void** obj) {
    return answer<HostAttributeList, abi::IAttributeList>(this, iid, obj);
}

abi::uint32 HostAttributeList::release() {
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

// The setters for all value types end here. An existing entry is replaced even when the list is
// full, and its type may change: `setInt` over a string makes later `getString` calls fail.
abi::tresult HostAttributeList::store(AttrID id, Value value) {
    if (!id) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(std::string_view(id)); it != values_.end()) {
        it->second = std::move(value);
        return abi::kResultOk;
    }
    if (values_.size() >= kMaxEntries) return abi::kResultFalse;
    values_.emplace(std::string(id), std::move(value));
    return abi::kResultOk;
}

abi::tresult HostAttributeList::setInt(AttrID id, abi::int64 value) { return store(id, value); }

abi::tresult HostAttributeList::getInt(AttrID id, abi::int64& value) {
    if (!id) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string_view(id));
    // The stored type must match exactly; a float is not converted to an integer. On failure
    // `value` is left as it was.
    if (it == values_.end() || !std::holds_alternative<abi::int64>(it->second)) return abi::kResultFalse;
    value = std::get<abi::int64>(it->second);
    return abi::kResultOk;
}

abi::tresult HostAttributeList::setFloat(AttrID id, double value) { return store(id, value); }

abi::tresult HostAttributeList::getFloat(AttrID id, double& value) {
    if (!id) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string_view(id));
    if (it == values_.end() || !std::holds_alternative<double>(it->second)) return abi::kResultFalse;
    value = std::get<double>(it->second);
    return abi::kResultOk;
}

abi::tresult HostAttributeList::setString(AttrID id, const abi::TChar* string) {
    if (!string) return abi::kInvalidArgument;
    std::size_t n = 0;
    while (string[n] != 0) {
        // The limit is in bytes and each unit takes two, hence the half. It also bounds the scan
        // when a terminator is far away.
        if (++n > kMaxBytes / 2) return abi::kResultFalse;
    }
    return store(id, std::u16string(string, n));
}

abi::tresult HostAttributeList::getString(AttrID id, abi::TChar* string, abi::uint32 size_in_bytes) {
    if (!id || !string) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string_view(id));
    if (it == values_.end() || !std::holds_alternative<std::u16string>(it->second)) return abi::kResultFalse;
    const auto& text = std::get<std::u16string>(it->second);
    // The size is given in bytes. For 10 bytes there is room for 5 units, so an 8-unit text is cut
    // to 4 and the zero goes to index 4. Room for no unit at all fails, as even the terminator
    // would not fit.
    const std::size_t room = size_in_bytes / sizeof(abi::TChar);
    if (room == 0) return abi::kResultFalse;
    // Cut to the room given, always terminated.
    const std::size_t n = std::min(text.size(), room - 1);
    std::copy_n(text.data(), n, string);
    string[n] = 0;
    return abi::kResultOk;
}

abi::tresult HostAttributeList::setBinary(AttrID id, const void* data, abi::uint32 size_in_bytes) {
    // Null data is accepted with size zero and stores an empty value, which still counts as an
    // entry.
    if (!data && size_in_bytes != 0) return abi::kInvalidArgument;
    if (size_in_bytes > kMaxBytes) return abi::kResultFalse;
    const auto* p = static_cast<const std::uint8_t*>(data);
    return store(id, std::vector<std::uint8_t>(p, p + size_in_bytes));
}

abi::tresult HostAttributeList::getBinary(AttrID id, const void*& data, abi::uint32& size_in_bytes) {
    if (!id) return abi::kInvalidArgument;
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string_view(id));
    if (it == values_.end() || !std::holds_alternative<std::vector<std::uint8_t>>(it->second)) return abi::kResultFalse;
    // The bytes stay owned by the list; they live as long as the entry.
    const auto& bytes = std::get<std::vector<std::uint8_t>>(it->second);
    data = bytes.data();
    size_in_bytes = static_cast<abi::uint32>(bytes.size());
    return abi::kResultOk;
}

// ---- HostMessage

HostMessage::HostMessage() : attributes_(HostAttributeList::make()) {}

Ref<HostMessage> HostMessage::make() { return Ref<HostMessage>::adopt(new HostMessage()); }

abi::tresult HostMessage::queryInterface(const abi::TUID iid, void** obj) {
    return answer<HostMessage, abi::IMessage>(this, iid, obj);
}

abi::uint32 HostMessage::release() {
    const auto n = count_.sub();
    if (n == 0) delete this;
    return n;
}

abi::FIDString HostMessage::getMessageID() {
    std::lock_guard lock(mutex_);
    // `has_id_` separates an id that was never set, or set to null, from an empty one. The
    // returned pointer refers to `id_` and is valid only until the next `setMessageID`.
    return has_id_ ? id_.c_str() : nullptr;
}

void HostMessage::setMessageID(abi::FIDString id) {
    std::lock_guard lock(mutex_);
    has_id_ = id != nullptr;
    // The text is copied into a temporary before `id_` changes, so passing the pointer from
    // `getMessageID` back in works.
    id_ = id ? std::string(id) : std::string();
}

}  // namespace quorvane::vst3_host
